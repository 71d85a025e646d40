#pragma once

// The texts a movie keeps in its udta beside (not inside) a meta box, as items of the item
// table: the asset boxes of .3gp files (titl, auth, albm, loci...) and QuickTime's © texts
// (©nam, ©ART, ©day...). They are listed under the type kItemUserData, named by their box type
// ("titl", "©nam") with their language as the mean ("eng"; a Macintosh language code of a
// QuickTime text as its decimal number, "0" for English), so that no key of theirs is ever
// the key of an item of the list. An asset box is one item; a QuickTime text box gives one item
// per language it holds. The values of an item are the box's fields: its main text first (each
// keyword of kywd), then its other fields in the box's order (AssetFields); texts are UTF-8,
// small numbers integers, codes and fixed-point coordinates text ("MPAA", "-122.084").

#include <cstdint>
#include <string>
#include <vector>

#include "mp4/io/BoxReader.h"
#include "mp4/metadata/StoredItems.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

class ByteStream;

constexpr BoxType kItemUserData = FourCC("udta");

// The language of an item whose box has none (yrrc), and the one taken when none is given.
inline constexpr char kNoLanguage[] = "";
inline constexpr char kUndeterminedLanguage[] = "und";

// Checks a key of kItemUserData and puts its language in the form the table lists it: an
// empty language becomes "und" for a box that has one; yrrc takes none.
TagResult CanonicalUserDataKey(ItemKey& key);

// TagResultInvalidData unless the values make a box of the key's type (kinds, counts, ranges).
TagResult CheckUserDataValues(const ItemKey& key, const std::vector<ItemValue>& values);

// Appends the items of every udta of the movie at moov, in file order. A box that does not
// follow its type's layout is passed over; one whose text does not decode is listed only.
TagResult ReadUserDataItems(ByteStream& stream, const BoxHeader& moov, StoredItemList& items);

// Writes every changed item of kItemUserData into the movie's udta boxes: each box of the key
// is rewritten, or removed, and a new one goes first into the movie's first udta (a udta of its
// own when the movie has none). Every other byte of the udta stays as it is.
TagResult WriteUserDataItems(ByteStream& stream, const StoredItemList& items);

}  // namespace mp4tag
