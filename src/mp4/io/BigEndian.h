#pragma once

#include <cstdint>
#include <span>

namespace mp4tag {

// Numbers of 1 to 8 bytes, most significant byte first: the order of every number in the file.
// The width is the span's length.
constexpr uint64_t LoadBigEndian(std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    for (const uint8_t byte : bytes)
        value = (value << 8) | byte;
    return value;
}

constexpr void StoreBigEndian(uint64_t value, std::span<uint8_t> bytes) {
    for (size_t i = bytes.size(); i > 0; --i) {
        bytes[i - 1] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

}  // namespace mp4tag
