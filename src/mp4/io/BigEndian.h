#pragma once

#include <cstdint>

namespace mp4tag {

// Numbers of 1 to 8 bytes in a buffer, most significant byte first: the order of every number
// in the file.
constexpr uint64_t LoadBigEndian(const uint8_t* bytes, uint32_t width) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

constexpr void StoreBigEndian(uint64_t value, uint8_t* bytes, uint32_t width) {
    for (uint32_t i = width; i > 0; --i) {
        bytes[i - 1] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

}  // namespace mp4tag
