/*
 * Drives the tag store as a host program would and sums up what it read in a TagDigest, so that
 * reads can be timed and compared. Each operation opens a store of its own from a UTF-16 path,
 * works on it through the host calls and drops it on return; a commit chooses its sync mode before
 * it saves. The reads share one static buffer, so two of them must not run at the same time.
 */
#include "EngineOps.h"

#include <algorithm>
#include <vector>

#include "BenchFiles.h"
#include "server/HostBuffers.h"
#include "tags/TagStore.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag::bench {
namespace {

// FieldLyrics is left out because it comes as a pair of texts, which ReadLyrics fetches.
constexpr uint32_t kReadFields[] = {FieldTitle,    FieldArtist,   FieldAlbum,   FieldAlbumArtist,
                                    FieldComposer, FieldYear,     FieldGenre,   FieldTrackNumber,
                                    FieldMood,     FieldRating,   FieldTempo,   FieldCoverArt,
                                    FieldPrivateA, FieldPrivateB, FieldPrivateC};

// One buffer for all reads, grown on demand, as a host keeps one.
std::vector<uint8_t>& ValueBuffer() {
    // Starts at 64 KiB and keeps its largest size for later reads. A resize can move the bytes, so
    // data() has to be taken anew after it.
    static std::vector<uint8_t> buffer(1 << 16);
    return buffer;
}

TagResult ReadField(TagStore& store, uint32_t field, TagDigest& digest) {
    std::vector<uint8_t>& buffer = ValueBuffer();
    uint32_t kind = 0;
    // Carries the buffer's capacity in and the value's byte count out, so a value that is too long
    // tells the size needed for the second try.
    uint32_t length = static_cast<uint32_t>(buffer.size());
    TagResult result = GetFieldForHost(store, field, &kind, buffer.data(), &length);
    if (result == TagResultBufferTooSmall) {
        buffer.resize(length);
        result = GetFieldForHost(store, field, &kind, buffer.data(), &length);
    }
    // A field the file lacks is no failure: the digest stays as it is and the read goes on.
    if (result == TagResultNotFound)
        return TagResultOk;
    if (result != TagResultOk)
        return result;
    digest.valueBytes += length;
    digest.values += 1;
    if (field == FieldCoverArt)
        digest.coverBytes = length;
    // The length counts bytes, so 32 bytes of UTF-16 make a title of 16 units.
    if (field == FieldTitle)
        digest.title.assign(reinterpret_cast<const char16_t*>(buffer.data()), length / 2);
    return TagResultOk;
}

TagResult ReadLyrics(TagStore& store, TagDigest& digest) {
    // A pair with both texts null asks for the two lengths.
    LyricsPair pair{};
    uint32_t kind = 0;
    uint32_t length = sizeof pair;
    TagResult result = GetFieldForHost(store, FieldLyrics, &kind, &pair, &length);
    // Too small is the answer that leads on to the texts; with any other result, TagResultOk
    // included, the read ends here and adds nothing.
    if (result != TagResultBufferTooSmall)
        return result;
    // The pair holds bare pointers into these two strings, so they must outlive the second call.
    // The lengths are in bytes, two to a unit.
    std::u16string desc(pair.descLength / 2, u'\0');
    std::u16string lyrics(pair.lyricsLength / 2, u'\0');
    pair.descText = desc.data();
    pair.lyricsText = lyrics.data();
    result = GetFieldForHost(store, FieldLyrics, &kind, &pair, &length);
    if (result != TagResultOk)
        return result;
    digest.valueBytes += pair.descLength + pair.lyricsLength;
    // An empty text is not counted, so the pair adds 0, 1 or 2 values.
    digest.values += (pair.descLength != 0) + (pair.lyricsLength != 0);
    return TagResultOk;
}

// Every item of the table by its key, the pictures apart, as a host of the table lists them.
TagResult ReadTableItems(TagStore& store, TagDigest& digest) {
    std::vector<uint8_t>& buffer = ValueBuffer();
    uint32_t count = 0;
    MP4TAG_TRY(store.ItemCount(count));
    for (uint32_t i = 0; i < count; ++i) {
        const StoredItem* item = nullptr;
        MP4TAG_TRY(store.ItemAt(i, item));
        // Covers are read by the picture loop below; taking them here too would count their bytes
        // twice.
        if (item->key.type == kItemCover || !item->readable)
            continue;
        uint32_t kind = 0;
        uint32_t length = static_cast<uint32_t>(buffer.size());
        TagResult result = GetItemForHost(store, item->key, &kind, buffer.data(), &length);
        if (result == TagResultBufferTooSmall) {
            buffer.resize(length);
            result = GetItemForHost(store, item->key, &kind, buffer.data(), &length);
        }
        if (result == TagResultNotFound)
            continue;
        MP4TAG_TRY(result);
        digest.valueBytes += length;
        digest.values += 1;
    }
    uint32_t pictures = 0;
    MP4TAG_TRY(store.PictureCount(pictures));
    for (uint32_t i = 0; i < pictures; ++i) {
        uint32_t kind = 0;
        uint32_t length = 0;
        // Asks for the length alone. Unlike the items above, this must succeed without a buffer,
        // and its length then serves as the capacity of the second call.
        MP4TAG_TRY(GetPictureForHost(store, i, &kind, nullptr, &length));
        buffer.resize(std::max<size_t>(buffer.size(), length));
        MP4TAG_TRY(GetPictureForHost(store, i, &kind, buffer.data(), &length));
        digest.valueBytes += length;
        digest.values += 1;
        // With several pictures the last one's size stays.
        digest.coverBytes = length;
    }
    return TagResultOk;
}

}  // namespace

TagResult EngineReadTable(const std::string& path, TagDigest& digest) {
    // The helpers add to the digest, so figures from an earlier read must go first. The title
    // stays empty here, since the table read does not fill it.
    digest = {};
    const std::u16string wide = Utf16(path);
    std::unique_ptr<TagStore> store;
    MP4TAG_TRY(TagStore::Open(wide.c_str(), store));
    MP4TAG_TRY(ReadTableItems(*store, digest));
    digest.durationMs = store->DurationMs();
    return TagResultOk;
}

TagResult EngineReadAll(const std::string& path, TagDigest& digest) {
    digest = {};
    const std::u16string wide = Utf16(path);
    std::unique_ptr<TagStore> store;
    MP4TAG_TRY(TagStore::Open(wide.c_str(), store));
    for (uint32_t field : kReadFields)
        MP4TAG_TRY(ReadField(*store, field, digest));
    MP4TAG_TRY(ReadLyrics(*store, digest));
    digest.durationMs = store->DurationMs();
    return TagResultOk;
}

TagResult EngineSetTitle(const std::string& path, const std::u16string& title, bool sync) {
    const std::u16string wide = Utf16(path);
    std::unique_ptr<TagStore> store;
    MP4TAG_TRY(TagStore::Open(wide.c_str(), store));
    // The host call takes bytes without a terminator: 16 characters are passed as 32.
    const auto bytes = static_cast<uint32_t>(title.size() * sizeof(char16_t));
    MP4TAG_TRY(SetFieldFromHost(*store, FieldTitle, DataKindText, title.data(), bytes));
    store->SetSync(sync);
    return store->Save();
}

TagResult EngineSetCover(const std::string& path, const std::vector<uint8_t>& cover) {
    const std::u16string wide = Utf16(path);
    std::unique_ptr<TagStore> store;
    MP4TAG_TRY(TagStore::Open(wide.c_str(), store));
    // An empty cover is passed with length 0, which MakeCoverVariant uses to remove the picture.
    MP4TAG_TRY(SetFieldFromHost(*store, FieldCoverArt, DataKindJpeg, cover.data(),
                                static_cast<uint32_t>(cover.size())));
    store->SetSync(false);
    return store->Save();
}

}  // namespace mp4tag::bench
