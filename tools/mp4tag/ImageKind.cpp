/*
 * Tells a picture's kind from its first bytes alone, comparing them with each known signature in
 * turn.
 */
#include "ImageKind.h"

#include <algorithm>
#include <array>

namespace mp4tag::cli {
namespace {

template <size_t N>
bool StartsWith(const std::vector<uint8_t>& bytes, const std::array<uint8_t, N>& signature) {
    // The size test must come first: std::equal is given no end for bytes and would read past a
    // shorter buffer.
    return bytes.size() >= N && std::equal(signature.begin(), signature.end(), bytes.begin());
}

}  // namespace

ImageKind SniffImage(const std::vector<uint8_t>& bytes) {
    static constexpr std::array<uint8_t, 3> kJpeg = {0xFF, 0xD8, 0xFF};
    static constexpr std::array<uint8_t, 8> kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr std::array<uint8_t, 2> kBmp = {'B', 'M'};
    if (StartsWith(bytes, kJpeg))
        return ImageKindJpeg;
    if (StartsWith(bytes, kPng))
        return ImageKindPng;
    if (StartsWith(bytes, kBmp))
        return ImageKindBmp;
    // Empty input ends up here too.
    return ImageKindUnknown;
}

}  // namespace mp4tag::cli
