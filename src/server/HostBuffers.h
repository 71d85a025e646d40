#pragma once

// The host's way of exchanging values with the tag store: a size query without a buffer, a
// buffer too small answered with the needed length (TagResultBufferTooSmall), the lyrics pair,
// and every copy into a buffer the host gave. The store answers with a kind and a byte view;
// the host's pointers go no further than this.

#include <cstdint>

#include "tags/TagStore.h"

namespace mp4tag {

// The record exchanged for FieldLyrics instead of a value buffer. On 32-bit targets it is 16
// bytes with its fields at 0, 4, 8 and 12; elsewhere the pointers are native.
struct LyricsPair {
    char16_t* descText;     // the half kept in the desc item
    uint32_t descLength;    // bytes
    char16_t* lyricsText;   // the half kept in the lyrics item
    uint32_t lyricsLength;  // bytes
};

// Gives kind and bytes as a getter answers the host: with no buffer only *length (the bytes
// needed), with one too small *length and TagResultBufferTooSmall, else the bytes and their
// count. TagResultInvalidData without a length.
TagResult CopyToHost(uint32_t kind, std::span<const uint8_t> bytes, uint32_t* kindOut, void* buffer,
                     uint32_t* length);

TagResult GetFieldForHost(TagStore& store, uint32_t field, uint32_t* kind, void* buffer,
                          uint32_t* length);
// Up to *length bytes of the field's value from byte `offset` on; *length becomes the count
// given (0 at or past the end). Not for the lyrics pair (TagResultInvalidData).
TagResult GetFieldPartForHost(TagStore& store, uint32_t field, uint32_t offset, void* buffer,
                              uint32_t* length);
TagResult SetFieldFromHost(TagStore& store, uint32_t field, uint32_t kind, const void* data,
                           uint32_t length);

TagResult GetItemForHost(TagStore& store, const ItemKey& key, uint32_t* kind, void* buffer,
                         uint32_t* length);
TagResult SetItemFromHost(TagStore& store, const ItemKey& key, uint32_t kind, const void* data,
                          uint32_t length);
TagResult GetItemValueForHost(TagStore& store, const ItemKey& key, uint32_t index, uint32_t* kind,
                              void* buffer, uint32_t* length);
TagResult AddItemValueFromHost(TagStore& store, const ItemKey& key, uint32_t kind, const void* data,
                               uint32_t length);

// A size query reads nothing of a picture left in the file.
TagResult GetPictureForHost(TagStore& store, uint32_t index, uint32_t* kind, void* buffer,
                            uint32_t* length);
// Up to *length bytes of the index-th picture from byte `offset` on, as GetFieldPartForHost
// gives a field's.
TagResult GetPicturePartForHost(TagStore& store, uint32_t index, uint32_t offset, void* buffer,
                                uint32_t* length);
TagResult SetPictureFromHost(TagStore& store, uint32_t index, uint32_t kind, const void* data,
                             uint32_t length);

}  // namespace mp4tag
