// The commit chain from the movie box down to the item list, the udta and meta skeletons for
// files that lack them, and the all-or-nothing commit over a pending view of the file.

#include "mp4/metadata/Commit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mp4/boxes/MetaBox.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/io/BigEndian.h"
#include "mp4/io/BufferStream.h"
#include "mp4/io/ByteStream.h"
#include "mp4/io/PendingStream.h"
#include "mp4/metadata/ChapterTrackWriter.h"
#include "mp4/metadata/ChapterWriter.h"
#include "mp4/metadata/FreeSpace.h"
#include "mp4/metadata/ItemCodec.h"
#include "mp4/metadata/ItemValues.h"
#include "mp4/metadata/ItemWriter.h"
#include "mp4/metadata/KeyedWriter.h"
#include "mp4/metadata/MovieRoom.h"
#include "mp4/metadata/Reader.h"
#include "mp4/metadata/UserDataItems.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

constexpr uint32_t kUdtaSkeletonSize = 72;
constexpr uint32_t kMetaSkeletonSize = 64;
constexpr uint32_t kListSkeletonSize = 16;

// udta > meta (version and flags) > hdlr "mdir" with the manufacturer "zelk" and an empty
// name, and an ilst holding one 8-byte free box, so that a new list has a last child.
// The meta skeleton is the same bytes without the first eight.
constexpr uint8_t kUdtaSkeleton[kUdtaSkeletonSize] = {
    0,   0,   0,   72,  'u', 'd', 't', 'a',  // udta size and type
    0,   0,   0,   64,  'm', 'e', 't', 'a',  // meta size and type
    0,   0,   0,   0,                        // meta version and flags
    0,   0,   0,   36,  'h', 'd', 'l', 'r',  // hdlr size and type
    0,   0,   0,   0,                        // hdlr version and flags
    0,   0,   0,   0,                        // pre-defined word
    'm', 'd', 'i', 'r',                      // handler type
    'z', 'e', 'l', 'k',                      // manufacturer, first reserved word
    0,   0,   0,   0,   0,   0,   0,   0,    // second and third reserved words
    0,   0,   0,   0,                        // name
    0,   0,   0,   16,  'i', 'l', 's', 't',  // ilst size and type
    0,   0,   0,   8,   'f', 'r', 'e', 'e',  // free box inside the ilst
};

// Makes room for `count` bytes behind the parent's children and writes them there.
TagResult AppendChildBytes(Box& parent, uint32_t skip, const uint8_t* bytes, uint32_t count,
                           bool emptyTakesChildren) {
    ByteStream* stream = parent.Stream();
    if (stream == nullptr)
        return TagResultIoError;
    uint64_t at = 0;
    MP4TAG_TRY(PlaceNewChild(parent, skip, emptyTakesChildren, at));
    MP4TAG_TRY(stream->MoveTail(at, at + count));
    return stream->WriteAt(at, {bytes, count});
}

// A udta skeleton behind the movie's last child.
TagResult CreateUdta(MoovBox& moov) {
    MP4TAG_TRY(AppendChildBytes(moov, 0, kUdtaSkeleton, kUdtaSkeletonSize, false));
    MP4TAG_TRY(moov.AdjustSize(static_cast<int32_t>(kUdtaSkeletonSize)));
    MP4TAG_TRY(moov.Stream()->Flush());
    Box* last = moov.LastChild();
    if (last == nullptr || last->Type() != kBoxUdta)
        return TagResultIoError;
    moov.SetUdta(last);
    return TagResultOk;
}

// The udta's QuickTime keyed meta; none when it has none.
Box* KeyedMetaIn(Box& udta) {
    for (Box* child = udta.FirstChild(0); child != nullptr; child = child->NextSibling()) {
        if (child->Type() == kBoxMeta && IsKeyedMeta(*static_cast<MetaBox*>(child)))
            return child;
    }
    return nullptr;
}

// A meta skeleton behind the udta's last child. An empty udta (tag removers leave one) takes
// it as its first child. Beside a keyed meta it goes in front of it: readers that take the
// udta's first meta for the item list's then find the list.
TagResult CreateMeta(Box& udta) {
    const uint8_t* skeleton = kUdtaSkeleton + (kUdtaSkeletonSize - kMetaSkeletonSize);
    if (Box* keyed = KeyedMetaIn(udta)) {
        const uint64_t at = keyed->Offset();
        MP4TAG_TRY(udta.Stream()->MoveTail(at, at + kMetaSkeletonSize));
        MP4TAG_TRY(udta.Stream()->WriteAt(at, {skeleton, kMetaSkeletonSize}));
        // The children behind it moved: they are read again.
        udta.RemoveChild(udta.FirstChild(0));
    } else {
        MP4TAG_TRY(AppendChildBytes(udta, 0, skeleton, kMetaSkeletonSize, true));
    }
    MP4TAG_TRY(udta.AdjustSizeUpward(static_cast<int32_t>(kMetaSkeletonSize)));
    return udta.Stream()->Flush();
}

// Whole items first, then the records: a field set through the host's fields after an item of
// its type was set is written over that item.
TagResult WriteIntoMeta(MetaBox& meta, const ItemChanges& changes, uint32_t trackCount) {
    Box* ilst = meta.FindChild(kBoxIlst, meta.ChildSkip());
    if (ilst == nullptr)
        return TagResultIoError;
    FreeSpace space(meta);
    ItemListWriter writer(*ilst, space, trackCount);
    if (changes.stored != nullptr) {
        for (const std::unique_ptr<StoredItem>& item : *changes.stored) {
            if (item != nullptr && item->changed && item->key.type != kItemKeyed &&
                item->key.type != kItemUserData)
                MP4TAG_TRY(writer.WriteStored(*item));
        }
    }
    return writer.WriteAll(changes.records);
}

// The meta box of the item list in a udta: its first that is not QuickTime's keyed meta (the
// factory makes every meta box a MetaBox); none when it has none.
MetaBox* ListMeta(Box& udta) {
    for (Box* child = udta.FirstChild(0); child != nullptr; child = child->NextSibling()) {
        if (child->Type() == kBoxMeta && !IsKeyedMeta(*static_cast<MetaBox*>(child)))
            return static_cast<MetaBox*>(child);
    }
    return nullptr;
}

bool HoldsList(Box& udta) {
    MetaBox* meta = ListMeta(udta);
    return meta != nullptr && meta->FindChild(kBoxIlst, meta->ChildSkip()) != nullptr;
}

// The udta the list is written into, as the reader finds it: the last that holds a list;
// without one, the first udta of the movie, where other readers look for it.
void ChooseUdta(MoovBox& moov) {
    Box* first = nullptr;
    Box* withList = nullptr;
    for (Box* child = moov.FirstChild(0); child != nullptr; child = child->NextSibling()) {
        if (child->Type() != kBoxUdta)
            continue;
        if (first == nullptr)
            first = child;
        if (HoldsList(*child))
            withList = child;
    }
    if (first != nullptr)
        moov.SetUdta(withList != nullptr ? withList : first);
}

// A meta box without an item list (what some tag removers leave) takes an empty one behind its
// last child.
TagResult CreateList(MetaBox& meta) {
    const uint8_t* skeleton = kUdtaSkeleton + (kUdtaSkeletonSize - kListSkeletonSize);
    MP4TAG_TRY(AppendChildBytes(meta, meta.ChildSkip(), skeleton, kListSkeletonSize, false));
    MP4TAG_TRY(meta.AdjustSizeUpward(static_cast<int32_t>(kListSkeletonSize)));
    return meta.Stream()->Flush();
}

// A list meta behind a keyed meta of its udta takes the keyed meta's place, and whatever stood
// between them follows it: readers that take the udta's first meta for the list's then find the
// list. The udta keeps its size, so nothing else moves; a range too large to be held in memory
// is left as it is.
TagResult PutListInFront(Box& udta, MetaBox*& meta) {
    Box* keyed = KeyedMetaIn(udta);
    if (keyed == nullptr || keyed->Offset() > meta->Offset())
        return TagResultOk;
    const uint64_t start = keyed->Offset();
    const uint64_t listAt = meta->Offset() - start;
    if (meta->End() - start > kLargestStoredItem)
        return TagResultOk;
    const size_t size = static_cast<size_t>(meta->End() - start);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
    if (bytes == nullptr)
        return TagResultOutOfMemory;
    ByteStream& stream = *udta.Stream();
    MP4TAG_TRY(stream.ReadAt(start, {bytes.get(), size}));
    std::rotate(bytes.get(), bytes.get() + listAt, bytes.get() + size);
    MP4TAG_TRY(stream.WriteAt(start, {bytes.get(), size}));
    MP4TAG_TRY(stream.Flush());
    // The children moved: they are read again.
    udta.RemoveChild(udta.FirstChild(0));
    meta = ListMeta(udta);
    return meta != nullptr ? TagResultOk : TagResultIoError;
}

TagResult WriteIntoUdta(Box& udta, const ItemChanges& items, uint32_t trackCount) {
    MetaBox* meta = ListMeta(udta);
    if (meta != nullptr)
        MP4TAG_TRY(PutListInFront(udta, meta));
    if (meta == nullptr) {
        MP4TAG_TRY(CreateMeta(udta));
        meta = ListMeta(udta);
    }
    if (meta == nullptr)
        return TagResultIoError;
    if (meta->FindChild(kBoxIlst, meta->ChildSkip()) == nullptr)
        MP4TAG_TRY(CreateList(*meta));
    return WriteIntoMeta(*meta, items, trackCount);
}

// The list's item types that QuickTime also names by a key, where both are text: Apple's keys,
// and the names ffmpeg gives its keys (-movflags use_metadata_tags), which ffprobe and exiftool
// read as the same fields.
struct KeyedTwin {
    BoxType type;
    const char* key;
};
constexpr KeyedTwin kKeyedTwins[] = {
    {kItemTitle, "com.apple.quicktime.title"},
    {kItemArtist, "com.apple.quicktime.artist"},
    {kItemAlbum, "com.apple.quicktime.album"},
    {kItemComment, "com.apple.quicktime.comment"},
    {kItemGenreText, "com.apple.quicktime.genre"},
    {kItemYear, "com.apple.quicktime.year"},
    {kItemComposer, "com.apple.quicktime.composer"},
    {kItemCopyright, "com.apple.quicktime.copyright"},
    {kItemDescription, "com.apple.quicktime.description"},
    {kItemTitle, "title"},
    {kItemArtist, "artist"},
    {kItemAlbum, "album"},
    {kItemAlbumArtist, "album_artist"},
    {kItemComment, "comment"},
    {kItemGenreText, "genre"},
    {kItemYear, "date"},
    {kItemComposer, "composer"},
    {kItemCopyright, "copyright"},
    {kItemDescription, "description"},
};

bool TwinChanged(const KeyedTwin& twin, const ItemChanges& items) {
    for (const std::unique_ptr<TagItem>& record : items.records)
        if (record != nullptr && HoldsRecordField(*record, twin.type))
            return true;
    if (items.stored != nullptr)
        for (const std::unique_ptr<StoredItem>& item : *items.stored)
            if (item != nullptr && item->changed && item->key.type == twin.type)
                return true;
    return false;
}

// The body of the list's item of the type as the commit left it, when every child is a text
// data box; found false when the list holds none.
TagResult TextItemBody(ByteStream& stream, const BoxHeader& ilst, BoxType type, bool& found,
                       bool& text, std::vector<uint8_t>& body) {
    BoxHeader item;
    found = ilst.size != 0 && FindChildHeader(stream, ilst, 0, type, BoxMatchFirst, item);
    text = false;
    if (!found || item.BodySize() > kReadAtOnce)
        return TagResultOk;
    body.resize(static_cast<size_t>(item.BodySize()));
    MP4TAG_TRY(stream.ReadAt(item.BodyStart(), body));
    BoxHeader data;
    BufferStream children(body.data(), body.size());
    uint64_t at = 0;
    for (; ReadBoxHeader(children, at, body.size(), 0, data); at = data.End()) {
        DataBox value;
        if (data.type != kBoxData || ReadDataBoxAt(children, at, data.size, value) != TagResultOk ||
            value.indicator != kIndicatorText)
            return TagResultOk;
    }
    text = at == body.size() && at != 0;
    return TagResultOk;
}

// The genre the list names by its index, as one text data box; found false without one, the body
// empty when it names no genre.
TagResult IndexedGenreBody(ByteStream& stream, const BoxHeader& ilst, bool& found,
                           std::vector<uint8_t>& body) {
    BoxHeader item;
    body.clear();
    found =
        ilst.size != 0 && FindChildHeader(stream, ilst, 0, kItemGenreIndex, BoxMatchFirst, item);
    const ItemRow* row = FindItemRow(kItemGenreIndex);
    DataBox data;
    if (!found || row == nullptr || ReadDataBox(stream, item, data) != TagResultOk)
        return TagResultOk;
    ItemScratch scratch;
    const std::unique_ptr<TagItem> record = ReadRecord(*row, stream, data, scratch);
    if (record == nullptr || !record->HasValue() || record->kind != DataKindText)
        return TagResultOk;
    std::u16string units(record->length / 2, u'\0');
    std::memcpy(units.data(), record->data.get(), units.size() * 2);
    // The genre table's names come with their terminating zero.
    while (!units.empty() && units.back() == u'\0')
        units.pop_back();
    std::string text;
    if (!Utf16ToUtf8(units.data(), static_cast<uint32_t>(units.size()), text) || text.empty())
        return TagResultOk;
    uint8_t head[kDataHeaderBytes] = {};
    StoreBigEndian(kDataHeaderBytes + text.size(), {head, 4});
    StoreBigEndian(kBoxData, {head + 4, 4});
    StoreBigEndian(kIndicatorText, {head + 8, 4});
    body.assign(head, head + kDataHeaderBytes);
    body.insert(body.end(), text.begin(), text.end());
    return TagResultOk;
}

// A field written into the list goes to its keyed twin too, when the file has one: readers take
// either as the field. A text the list no longer holds removes the twin; a value of another kind
// (a genre by its index) leaves it alone.
TagResult TwinChanges(ByteStream& stream, const ItemChanges& items,
                      std::vector<KeyedChange>& changes) {
    MovieBox movie;
    MP4TAG_TRY(FindMovie(stream, movie));
    BoxHeader ilst;
    if (!FindItemListIn(stream, movie.header, ilst))
        ilst = BoxHeader{};
    for (const KeyedTwin& twin : kKeyedTwins) {
        const bool given = std::any_of(changes.begin(), changes.end(),
                                       [&](const KeyedChange& c) { return c.key == twin.key; });
        if (given || !TwinChanged(twin, items))
            continue;
        KeyedChange change{twin.key, false, {}, true};
        bool found = false, text = false;
        MP4TAG_TRY(TextItemBody(stream, ilst, twin.type, found, text, change.body));
        if (!found && twin.type == kItemGenreText) {
            MP4TAG_TRY(IndexedGenreBody(stream, ilst, found, change.body));
            text = !change.body.empty();
        }
        if (found && !text)
            continue;
        change.remove = !found;
        changes.push_back(std::move(change));
    }
    return TagResultOk;
}

// The table's keyed items that changed, then the twins of the list's fields.
TagResult KeyedChanges(ByteStream& stream, const ItemChanges& items,
                       std::vector<KeyedChange>& changes) {
    if (items.stored != nullptr) {
        for (const std::unique_ptr<StoredItem>& item : *items.stored) {
            if (item == nullptr || !item->changed || item->key.type != kItemKeyed)
                continue;
            KeyedChange change{item->key.name, item->removed, {}, false};
            std::vector<uint8_t> box;
            MP4TAG_TRY(BuildItemBox(*item, box));
            change.body.assign(box.begin() + kItemHeaderBytes, box.end());
            changes.push_back(std::move(change));
        }
    }
    BoxHeader keyed;
    MovieBox movie;
    MP4TAG_TRY(FindMovie(stream, movie));
    if (!FindKeyedMetaIn(stream, movie.header, keyed))
        return TagResultOk;
    return TwinChanges(stream, items, changes);
}

// Whether the commit changes the item list: udta texts, keyed items and the chapter track are
// written beside it, and a commit of those alone leaves the list and its udta as they are. The
// chpl box goes into the udta the item writer makes.
bool ChangesList(const ItemChanges& items) {
    if (!items.records.empty() || items.neroChapters != nullptr)
        return true;
    if (items.stored == nullptr)
        return items.quickTimeChapters == nullptr;
    for (const std::unique_ptr<StoredItem>& item : *items.stored)
        if (item != nullptr && item->changed && item->key.type != kItemUserData &&
            item->key.type != kItemKeyed)
            return true;
    return false;
}

}  // namespace

TagResult WriteItems(Mp4File& file, const TagItemList& items) {
    return WriteItems(file, ItemChanges{items, nullptr});
}

TagResult WriteItems(Mp4File& file, const ItemChanges& items) {
    MoovBox* moov = file.Moov();
    if (moov == nullptr)
        return TagResultNotMp4;
    if (!ChangesList(items))
        return TagResultOk;
    // Counted before anything moves: the tracks are read where the tree found the movie.
    const uint32_t trackCount = moov->TrackCount();
    uint64_t oldSize = 0;
    ChooseUdta(*moov);
    const bool created = moov->Udta() == nullptr;
    if (created) {
        MP4TAG_TRY(CreateUdta(*moov));
    } else {
        oldSize = moov->Udta()->Size();
    }
    Box* udta = moov->Udta();
    MP4TAG_TRY(WriteIntoUdta(*udta, items, trackCount));
    int32_t delta = 0;
    MP4TAG_TRY(Delta32(static_cast<int64_t>(udta->Size()) - static_cast<int64_t>(oldSize), delta));
    // A new udta moved every byte from its own offset on, the byte it starts at included.
    return created ? moov->ShiftChunkOffsetsFrom(udta->Offset(), delta)
                   : moov->ShiftChunkOffsets(delta);
}

TagResult CommitItems(ByteStream& file, const TagItemList& items, const CommitOptions& options) {
    Failure failure;
    return CommitItems(file, items, options, failure);
}

TagResult CommitItems(ByteStream& file, const TagItemList& items, const CommitOptions& options,
                      Failure& failure) {
    return CommitItems(file, ItemChanges{items, nullptr}, options, failure);
}

TagResult CommitItems(ByteStream& file, const ItemChanges& items, const CommitOptions& options,
                      Failure& failure) {
    PendingStream pending(file);
    TagResult result = TagResultOk;
    {
        std::unique_ptr<Mp4File> tree;
        result = Mp4File::Open(pending, tree);
        if (result == TagResultOk)
            result = WriteItems(*tree, items);
    }
    // The chapters go through a tree read afresh from the pending view: the item writer's tree
    // no longer knows where the udta's other children lie.
    if (result == TagResultOk && items.neroChapters != nullptr) {
        std::unique_ptr<Mp4File> tree;
        result = Mp4File::Open(pending, tree);
        if (result == TagResultOk)
            result = WriteNeroChapters(*tree, *items.neroChapters);
    }
    // The udta texts on a tree of their own, read after the list's writes.
    if (result == TagResultOk && items.stored != nullptr && !pending.BaseFailed())
        result = WriteUserDataItems(pending, *items.stored);
    if (result == TagResultOk && items.quickTimeChapters != nullptr)
        result = WriteQuickTimeChapters(pending, *items.quickTimeChapters);
    // The keyed meta on a tree of its own too.
    std::vector<KeyedChange> keyed;
    if (result == TagResultOk)
        result = KeyedChanges(pending, items, keyed);
    if (result == TagResultOk && !keyed.empty()) {
        std::unique_ptr<Mp4File> tree;
        result = Mp4File::Open(pending, tree);
        if (result == TagResultOk)
            result = WriteKeyedItems(*tree, keyed);
    }
    // A walk that met a failed read took the file for other than it is: whatever it concluded
    // (no moov, a misshapen list, nothing to change) is not believed, and nothing is written.
    if (pending.BaseFailed()) {
        failure = Failure{FailureStepRead, 0};
        return TagResultIoError;
    }
    if (result != TagResultOk)
        return result;
    if (!pending.HasChanges())
        return TagResultOk;
    return pending.Apply(options.chunkSize, options.apply, failure);
}

}  // namespace mp4tag
