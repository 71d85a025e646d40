#pragma once

// The bytes the item writer puts into one item box: the payload of its data box and the type
// indicator, worked out from a record and the item type it is written as.

#include <cstdint>
#include <memory>

#include "tags/FieldCatalogue.h"
#include "tags/FourCC.h"
#include "tags/TagResult.h"

namespace mp4tag {

// Layout of an item box as read and written: an 8-byte item header, then one data box whose header
// is size, "data", version, 24-bit type indicator and four zero bytes.
constexpr uint32_t kItemHeaderBytes = 8;
constexpr uint32_t kDataHeaderBytes = 16;
constexpr uint32_t kItemOverhead = kItemHeaderBytes + kDataHeaderBytes;

constexpr uint32_t kIndicatorTempo = 21;
constexpr uint32_t kIndicatorJpeg = 13;
constexpr uint32_t kIndicatorPng = 14;
constexpr uint32_t kIndicatorText = 1;

struct ItemPayload {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
};

// The record's number: its first two bytes in the machine's byte order (a single byte counts
// as the low-address byte of the two).
uint16_t RecordNumber(const TagItem& record);

// Builds the payload of the item type for the record. trackCount goes into a trkn box.
// TagResultInvalidData for a mood that is not in the mood table or text that converts to no
// UTF-8 bytes; TagResultOutOfMemory when the buffer cannot be had.
TagResult BuildPayload(const TagItem& record, BoxType itemType, uint32_t trackCount,
                       ItemPayload& payload);

// The type indicator of a new item box.
uint32_t NewItemIndicator(const TagItem& record, BoxType itemType);

// The type indicator an update writes over the stored one.
uint32_t UpdatedIndicator(const TagItem& record, BoxType itemType, uint32_t stored);

}  // namespace mp4tag
