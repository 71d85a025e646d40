#pragma once

#include <cstdint>
#include <span>

#include "vocabulary/TagResult.h"

namespace mp4tag {

// The largest position of any stream, unsigned, for checks on box offsets and sizes read from
// a file.
constexpr uint64_t kMaxStreamPosition = static_cast<uint64_t>(INT64_MAX);

// Bytes handed to a write in parts.
struct WritePart {
    const void* bytes = nullptr;
    uint32_t length = 0;
};

// Random-access byte stream with 64-bit offsets. Every read and write names its offset and
// answers a TagResult: TagResultIoError when the stream fails or a read runs past its end,
// TagResultInvalidData for an offset beyond kMaxStreamPosition. A read or write of no bytes
// succeeds without touching the stream.
//
// The size is a cached value: a write past the end makes the stream longer without changing
// GetSize, until SetSize is called.
class ByteStream {
  public:
    ByteStream() = default;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;
    virtual ~ByteStream();

    virtual int64_t GetSize() = 0;
    virtual TagResult SetSize(int64_t newSize) = 0;
    virtual TagResult ReadAt(uint64_t offset, std::span<uint8_t> bytes) = 0;
    virtual TagResult WriteAt(uint64_t offset, std::span<const uint8_t> bytes) = 0;
    virtual TagResult Flush() = 0;
    // The reads that follow lie before `until` (the end of the box being walked): a stream
    // that reads ahead need read nothing past it. Only a hint; reads past it still work.
    virtual void ExpectReadsBefore(uint64_t until);

    // Writes the parts one after the other at `at` and, right behind them, the `length` bytes
    // that lay at `from` before the call (they may overlap what is written): the bytes behind a
    // resized box move with it. This one holds the moved bytes in memory between the read and
    // the write; a stream that keeps its writes in memory reads them straight into their place.
    virtual TagResult WriteAndMove(uint64_t at, std::span<const WritePart> parts, uint64_t from,
                                   uint32_t length);

    // Moves every byte from `from` to the end of the stream so that it starts at `to`, and sets
    // the size to to + (GetSize() - from). When the bytes move up, the stretch [from, to) reads
    // as zeros afterwards. Works in bounded memory. A commit moves bytes only in its pending
    // view, so a stream over a file does not: the default fails (TagResultIoError) and changes
    // nothing.
    virtual TagResult MoveTail(uint64_t from, uint64_t to);
};

// Writes count zero bytes at offset.
TagResult WriteZerosAt(ByteStream& stream, uint64_t offset, uint64_t count);

}  // namespace mp4tag
