#pragma once

// Positional reads and writes of whole stretches over a ByteStream, in pieces a single call
// takes: what the commit's record and its moves are written with.

#include <algorithm>
#include <cstdint>

#include "mp4/io/ByteStream.h"

namespace mp4tag {

inline constexpr int64_t kSpanPiece = int64_t{1} << 20;

inline bool ReadSpan(ByteStream& stream, int64_t at, uint8_t* out, int64_t count) {
    int32_t err = 0;
    stream.SetPosition(at, err);
    for (int64_t done = 0; err == 0 && done < count;) {
        const auto n = static_cast<uint32_t>(std::min(count - done, kSpanPiece));
        stream.Read(out + done, n, err);
        done += n;
    }
    return err == 0;
}

inline bool WriteSpan(ByteStream& stream, int64_t at, const uint8_t* bytes, int64_t count) {
    int32_t err = 0;
    stream.SetPosition(at, err);
    for (int64_t done = 0; err == 0 && done < count;) {
        const auto n = static_cast<uint32_t>(std::min(count - done, kSpanPiece));
        stream.Write(bytes + done, n, err);
        done += n;
    }
    return err == 0;
}

}  // namespace mp4tag
