#pragma once

#include <cstdint>
#include <vector>

namespace mp4tag::cli {

enum ImageKind {
    ImageKindUnknown,
    ImageKindJpeg,
    ImageKindPng,
    ImageKindBmp,
};

// The picture format told by the image's own first bytes.
ImageKind SniffImage(const std::vector<uint8_t>& bytes);

}  // namespace mp4tag::cli
