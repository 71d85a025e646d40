/*
 * Moves tag values between the store and memory the host owns. Reads fetch a kind and a byte view
 * from the store, compare the size with the host's room and copy only what fits; values still in
 * the file are read straight into the host's buffer. Writes wrap the host's pointer and length in
 * a span and pass it to the store. Lyrics take their own path, because one field carries two texts
 * in a record.
 */
#include "server/HostBuffers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mp4tag {

// Four fields of 4 bytes make 16; with 8-byte pointers the first clause is true and the size is
// not checked.
static_assert(sizeof(void*) != 4 || sizeof(LyricsPair) == 16,
              "the lyrics pair is 16 bytes on 32-bit targets");

namespace {

// The host's bytes; none when it gave no pointer.
std::span<const uint8_t> HostBytes(const void* data, uint32_t length) {
    if (data == nullptr)
        return {};
    return {static_cast<const uint8_t*>(data), length};
}

// The count a ranged read gives from `offset` of `total` bytes.
uint32_t PartCount(uint32_t total, uint32_t offset, uint32_t wanted) {
    // Testing the offset first keeps the subtraction from wrapping. With 10 bytes in total, offset
    // 8 and 5 wanted give 2, while offset 12 gives 0.
    return offset >= total ? 0 : std::min(wanted, total - offset);
}

// The half's length, 0 without a record or a value.
uint32_t HalfLength(const TagStore& store, uint8_t descFlag, ValueView& half) {
    // Any result but Ok counts as an empty half, so GetLyrics reports length 0 for it instead of
    // an error.
    if (store.FieldValue(FieldLyrics, descFlag, half) != TagResultOk)
        half = ValueView{};
    return half.length;
}

// A copied half keeps the length the caller gave; an empty half gets length 0.
void CopyHalf(const ValueView& half, char16_t* text, uint32_t& textLength) {
    if (half.length == 0) {
        textLength = 0;
    } else if (text != nullptr) {
        // A half with a null pointer is skipped and its length stays as the caller gave it, so the
        // host can fetch one half alone if the stated length is large enough.
        std::memcpy(text, half.bytes.data(), half.length);
    }
}

// The pair is copied in and out, so the host's buffer needs no particular alignment.
TagResult GetLyrics(const TagStore& store, uint32_t* kind, void* buffer, uint32_t length) {
    if (kind != nullptr)
        *kind = DataKindText;
    ValueView desc;
    ValueView lyrics;
    const uint32_t descLength = HalfLength(store, 1, desc);
    const uint32_t lyricsLength = HalfLength(store, 0, lyrics);
    // Unlike other fields, a missing buffer is answered with TagResultBufferTooSmall and no size,
    // since the sizes travel inside the record.
    if (buffer == nullptr || length < sizeof(LyricsPair))
        return TagResultBufferTooSmall;
    LyricsPair pair;
    std::memcpy(&pair, buffer, sizeof(pair));
    TagResult result = TagResultOk;
    // Two null text pointers make this a size query, even when both halves are empty.
    if ((pair.descText == nullptr && pair.lyricsText == nullptr) || descLength > pair.descLength) {
        result = TagResultBufferTooSmall;
    } else {
        CopyHalf(desc, pair.descText, pair.descLength);
        // The desc half may already be copied when the lyrics half fails. With room for 10 and 100
        // bytes and values of 6 and 120, the desc text is written, then both lengths become 6 and
        // 120.
        if (lyricsLength > pair.lyricsLength) {
            result = TagResultBufferTooSmall;
        } else {
            CopyHalf(lyrics, pair.lyricsText, pair.lyricsLength);
        }
    }
    if (result == TagResultBufferTooSmall) {
        pair.descLength = descLength;
        pair.lyricsLength = lyricsLength;
    }
    std::memcpy(buffer, &pair, sizeof(pair));
    return result;
}

}  // namespace

TagResult CopyToHost(uint32_t kind, std::span<const uint8_t> bytes, uint32_t* kindOut, void* buffer,
                     uint32_t* length) {
    // A size above 32 bits is refused because the cast below would cut it to a wrong, smaller
    // length.
    if (length == nullptr || bytes.size() > UINT32_MAX)
        return TagResultInvalidData;
    const auto needed = static_cast<uint32_t>(bytes.size());
    if (kindOut != nullptr)
        *kindOut = kind;
    // A null buffer skips this test and ends in Ok with the size. For 10 bytes and room for 4,
    // *length becomes 10 and the buffer is left untouched.
    if (buffer != nullptr && needed > *length) {
        *length = needed;
        return TagResultBufferTooSmall;
    }
    *length = needed;
    // An empty span may hold a null pointer, which memcpy must not be given even for 0 bytes.
    if (buffer != nullptr && needed != 0)
        std::memcpy(buffer, bytes.data(), needed);
    return TagResultOk;
}

TagResult GetFieldForHost(TagStore& store, uint32_t field, uint32_t* kind, void* buffer,
                          uint32_t* length) {
    if (length == nullptr)
        return TagResultInvalidData;
    // The length goes in by value, so *length is left as it was for lyrics; the needed sizes come
    // back in the record.
    if (field == FieldLyrics)
        return GetLyrics(store, kind, buffer, *length);
    ValueView value;
    MP4TAG_TRY(store.FieldValue(field, 0, value));
    if (kind != nullptr)
        *kind = value.kind;
    const uint32_t needed = value.length;
    if (buffer == nullptr) {
        *length = needed;
        return TagResultOk;
    }
    if (needed > *length) {
        *length = needed;
        return TagResultBufferTooSmall;
    }
    *length = needed;
    // The bytes are still in the file, so the store reads them directly into the host's buffer,
    // without a copy in between. Kind and *length are already set by then, even if the read fails.
    if (value.inFile)
        return store.ReadFieldPart(field, 0, 0, {static_cast<uint8_t*>(buffer), needed});
    if (needed != 0)
        std::memcpy(buffer, value.bytes.data(), needed);
    return TagResultOk;
}

TagResult GetFieldPartForHost(TagStore& store, uint32_t field, uint32_t offset, void* buffer,
                              uint32_t* length) {
    // A null buffer is accepted only with *length 0. The count is then 0 as well, and the return
    // below comes before any read or copy.
    if (length == nullptr || field == FieldLyrics || (buffer == nullptr && *length != 0))
        return TagResultInvalidData;
    ValueView value;
    MP4TAG_TRY(store.FieldValue(field, 0, value));
    const uint32_t count = PartCount(value.length, offset, *length);
    *length = count;
    if (count == 0)
        return TagResultOk;
    if (value.inFile)
        return store.ReadFieldPart(field, 0, offset, {static_cast<uint8_t*>(buffer), count});
    // PartCount has kept offset plus count within the value, so the copy cannot run past its end.
    std::memcpy(buffer, value.bytes.data() + offset, count);
    return TagResultOk;
}

TagResult SetFieldFromHost(TagStore& store, uint32_t field, uint32_t kind, const void* data,
                           uint32_t length) {
    if (field == FieldLyrics) {
        if (data == nullptr || length < sizeof(LyricsPair))
            return TagResultInvalidData;
        LyricsPair pair;
        std::memcpy(&pair, data, sizeof(pair));
        // The lyrics half goes first, and if the store refuses it the desc half is not touched.
        // The record is copied out beforehand because the host's data may be unaligned.
        MP4TAG_TRY(
            store.SetField(FieldLyrics, 0, kind, HostBytes(pair.lyricsText, pair.lyricsLength)));
        return store.SetField(FieldLyrics, 1, kind, HostBytes(pair.descText, pair.descLength));
    }
    if ((field == FieldPrivateA || field == FieldPrivateB || field == FieldPrivateC) &&
        length < TagSmallestPrivateBlob) {
        return TagResultInvalidData;
    }
    return store.SetField(field, 0, kind, HostBytes(data, length));
}

TagResult GetItemForHost(TagStore& store, const ItemKey& key, uint32_t* kind, void* buffer,
                         uint32_t* length) {
    return GetItemValueForHost(store, key, 0, kind, buffer, length);
}

TagResult GetItemValueForHost(TagStore& store, const ItemKey& key, uint32_t index, uint32_t* kind,
                              void* buffer, uint32_t* length) {
    uint32_t valueKind = 0;
    std::vector<uint8_t> bytes;
    // The value lands in a local vector first, so the host's buffer is written only after
    // CopyToHost has checked its size.
    MP4TAG_TRY(store.GetItemValue(key, index, valueKind, bytes));
    return CopyToHost(valueKind, bytes, kind, buffer, length);
}

TagResult AddItemValueFromHost(TagStore& store, const ItemKey& key, uint32_t kind, const void* data,
                               uint32_t length) {
    return store.AddItemValue(key, kind, HostBytes(data, length));
}

TagResult SetItemFromHost(TagStore& store, const ItemKey& key, uint32_t kind, const void* data,
                          uint32_t length) {
    return store.SetItem(key, kind, HostBytes(data, length));
}

TagResult GetPictureForHost(TagStore& store, uint32_t index, uint32_t* kind, void* buffer,
                            uint32_t* length) {
    // The shape alone answers a size query, so the picture is not fetched. With both pointers null
    // the call goes on to CopyToHost, which refuses a missing length.
    if (buffer == nullptr && length != nullptr) {
        ValueView shape;
        MP4TAG_TRY(store.PictureShape(index, shape));
        if (kind != nullptr)
            *kind = shape.kind;
        *length = shape.length;
        return TagResultOk;
    }
    // The vector is handed to the store together with the view and must stay in scope until the
    // copy is done, as the view may point into it.
    std::vector<uint8_t> decoded;
    ValueView picture;
    MP4TAG_TRY(store.Picture(index, decoded, picture));
    return CopyToHost(picture.kind, picture.bytes, kind, buffer, length);
}

TagResult GetPicturePartForHost(TagStore& store, uint32_t index, uint32_t offset, void* buffer,
                                uint32_t* length) {
    if (length == nullptr || (buffer == nullptr && *length != 0))
        return TagResultInvalidData;
    ValueView shape;
    MP4TAG_TRY(store.PictureShape(index, shape));
    auto* out = static_cast<uint8_t*>(buffer);
    // For a picture in the file the shape's length bounds the range, and only the wanted part is
    // read.
    if (shape.inFile) {
        const uint32_t count = PartCount(shape.length, offset, *length);
        *length = count;
        if (count == 0)
            return TagResultOk;
        return store.ReadPicturePart(index, offset, {out, count});
    }
    std::vector<uint8_t> decoded;
    ValueView picture;
    MP4TAG_TRY(store.Picture(index, decoded, picture));
    // The range is measured again on the fetched picture, because that is what gets copied. Each
    // such call fetches the whole picture, however small the part.
    const uint32_t count = PartCount(picture.length, offset, *length);
    *length = count;
    if (count != 0)
        std::memcpy(out, picture.bytes.data() + offset, count);
    return TagResultOk;
}

TagResult SetPictureFromHost(TagStore& store, uint32_t index, uint32_t kind, const void* data,
                             uint32_t length) {
    // A null pointer reaches the store as an empty span, whatever length the host stated.
    return store.SetPicture(index, kind, HostBytes(data, length));
}

}  // namespace mp4tag
