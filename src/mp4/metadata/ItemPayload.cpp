/*
 * Turns a tag record into the payload bytes of an item's data box and picks the type indicator
 * that labels them. BuildPayload decides by item type first and falls back on the record's data
 * kind, and its helpers fill an ItemPayload that owns the buffer. The indicator functions make
 * their own choice and never look at the payload, so a change to how a type is encoded has to be
 * matched there.
 */
#include "mp4/metadata/ItemPayload.h"

#include <cstring>
#include <limits>
#include <new>

#include "mp4/io/BigEndian.h"
#include "platform/Text.h"

namespace mp4tag {
namespace {

constexpr BoxType kGnre = FourCC("gnre");
constexpr BoxType kMood = FourCC("mood");
constexpr BoxType kTmpo = FourCC("tmpo");
constexpr BoxType kRate = FourCC("rate");
constexpr BoxType kTrkn = FourCC("trkn");

// A zero length still allocates one byte, so a null pointer can only mean that memory ran out; the
// recorded length stays 0.
TagResult Allocate(uint32_t length, ItemPayload& payload) {
    payload.bytes.reset(new (std::nothrow) uint8_t[length == 0 ? 1 : length]);
    if (payload.bytes == nullptr)
        return TagResultOutOfMemory;
    payload.length = length;
    return TagResultOk;
}

TagResult Number16(uint16_t value, ItemPayload& payload) {
    MP4TAG_TRY(Allocate(2, payload));
    StoreBigEndian(value, payload.bytes.get(), 2);
    return TagResultOk;
}

// 0, track number, 0, number of sound tracks.
TagResult TrackPayload(uint16_t number, uint32_t trackCount, ItemPayload& payload) {
    MP4TAG_TRY(Allocate(8, payload));
    uint8_t* out = payload.bytes.get();
    std::memset(out, 0, 8);
    StoreBigEndian(number, out + 2, 2);
    // The count field has 16 bits, so larger counts are clamped: 70000 is stored as 65535 instead
    // of wrapping to 4464.
    const uint16_t count = trackCount > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(trackCount);
    StoreBigEndian(count, out + 6, 2);
    return TagResultOk;
}

// The record's length is in bytes and its text in 16-bit units, so an odd last byte is dropped: 7
// bytes give 3 units. Text without a whole unit is refused, not stored as an empty payload.
TagResult Utf8Payload(const TagItem& record, ItemPayload& payload) {
    const uint32_t units = record.length / 2;
    if (units == 0 || units > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        return TagResultInvalidData;
    // Copied so that the units are read aligned, whatever the record's buffer.
    std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[units]);
    if (wide == nullptr)
        return TagResultOutOfMemory;
    std::memcpy(wide.get(), record.data.get(), static_cast<size_t>(units) * 2);
    const int sourceLength = static_cast<int>(units);
    // The first call only measures; the second fills a buffer of exactly that size.
    const int needed =
        platform::WideToMultiByte(platform::CodePageUtf8, wide.get(), sourceLength, nullptr, 0);
    if (needed <= 0)
        return TagResultInvalidData;
    MP4TAG_TRY(Allocate(static_cast<uint32_t>(needed), payload));
    const int written =
        platform::WideToMultiByte(platform::CodePageUtf8, wide.get(), sourceLength,
                                  reinterpret_cast<char*>(payload.bytes.get()), needed);
    if (written <= 0)
        return TagResultInvalidData;
    payload.length = static_cast<uint32_t>(written);
    return TagResultOk;
}

TagResult RawPayload(const TagItem& record, ItemPayload& payload) {
    MP4TAG_TRY(Allocate(record.length, payload));
    // An empty record may have no buffer, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (record.length != 0)
        std::memcpy(payload.bytes.get(), record.data.get(), record.length);
    return TagResultOk;
}

}  // namespace

uint16_t RecordNumber(const TagItem& record) {
    uint16_t value = 0;
    if (record.data == nullptr)
        return 0;
    // Copying bytewise needs no alignment, and a one-byte record leaves the other byte zero. The
    // result is in machine order; StoreBigEndian swaps it later where needed.
    std::memcpy(&value, record.data.get(), record.length < 2 ? record.length : 2);
    return value;
}

TagResult BuildPayload(const TagItem& record, BoxType itemType, uint32_t trackCount,
                       ItemPayload& payload) {
    if (itemType == kGnre)
        return Number16(IndexForName(&record), payload);
    if (itemType == kMood) {
        const uint16_t index = IndexForName(&record);
        // Index 0 is refused here, whereas the genre branch above writes whatever index it gets.
        if (index == 0)
            return TagResultInvalidData;
        return Number16(index, payload);
    }
    if (itemType == kTmpo || itemType == kRate)
        return Number16(RecordNumber(record), payload);
    if (itemType == kTrkn)
        return TrackPayload(RecordNumber(record), trackCount, payload);
    // Reached only by types without a numeric layout, so a genre or mood given as text has already
    // become an index.
    if (record.kind == DataKindText)
        return Utf8Payload(record, payload);
    return RawPayload(record, payload);
}

uint32_t NewItemIndicator(const TagItem& record, BoxType itemType) {
    if (record.field == FieldTempo)
        return kIndicatorTempo;
    if (record.kind == DataKindJpeg)
        return kIndicatorJpeg;
    if (record.kind == DataKindPng)
        return kIndicatorPng;
    const bool textual = record.kind == DataKindText || record.kind == 0;
    // Mood and genre payloads are binary indexes even when the record is text, so they must not be
    // labelled as text.
    if (textual && itemType != kMood && itemType != kGnre)
        return kIndicatorText;
    return 0;
}

uint32_t UpdatedIndicator(const TagItem& record, BoxType itemType, uint32_t stored) {
    if (itemType == kTmpo)
        return kIndicatorTempo;
    // These payloads are binary numbers whatever the record's kind, so the kind tests below must
    // not relabel them.
    if (itemType == kGnre || itemType == kMood || itemType == kTrkn || itemType == kRate)
        return stored;
    if (record.kind == DataKindJpeg)
        return kIndicatorJpeg;
    if (record.kind == DataKindPng)
        return kIndicatorPng;
    if (record.kind == DataKindText || record.kind == 0)
        return kIndicatorText;
    // Bytes set as plain binary must not keep a stored picture label: a bitmap written over a
    // PNG cover would otherwise read back as PNG.
    if (record.kind == DataKindBinary && (stored == kIndicatorJpeg || stored == kIndicatorPng))
        return 0;
    return stored;
}

}  // namespace mp4tag
