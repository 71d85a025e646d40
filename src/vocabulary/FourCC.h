#pragma once

#include <cstdint>

namespace mp4tag {

// A box or item type: its four bytes as stored, read as one big-endian 32-bit value, so that
// ReadU32 on a header yields the same number. "\xA9nam" is the item type written ©nam.
using BoxType = uint32_t;

constexpr BoxType FourCC(const char (&text)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}

}  // namespace mp4tag
