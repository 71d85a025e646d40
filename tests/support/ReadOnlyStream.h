#pragma once

// The frame of a stream that stands for a large file without holding it: a subclass says what
// the bytes at a position are; reads stop at the stated length and every change fails.

#include <algorithm>
#include <cstdint>

#include "mp4/io/ByteStream.h"
#include "vocabulary/TagResult.h"

namespace mp4tag::test {

class ReadOnlyStream : public ByteStream {
  public:
    explicit ReadOnlyStream(int64_t length) : length(length) {}

    int64_t GetSize() override { return length; }
    TagResult SetSize(int64_t) override { return TagResultIoError; }
    TagResult ReadAt(uint64_t offset, std::span<uint8_t> bytes) override {
        if (bytes.empty())
            return TagResultOk;
        const auto end = static_cast<uint64_t>(length);
        if (offset >= end)
            return TagResultIoError;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(bytes.size(), end - offset));
        Fill(static_cast<int64_t>(offset), bytes.data(), n);
        return n < bytes.size() ? TagResultIoError : TagResultOk;
    }
    TagResult WriteAt(uint64_t, std::span<const uint8_t>) override { return TagResultIoError; }
    TagResult Flush() override { return TagResultOk; }

  protected:
    // Puts the count bytes from position at into out; they all lie inside the length.
    virtual void Fill(int64_t at, uint8_t* out, uint32_t count) = 0;

  private:
    int64_t length;
};

}  // namespace mp4tag::test
