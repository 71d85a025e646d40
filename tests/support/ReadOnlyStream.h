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
    int32_t SetSize(const int64_t&) override { return TagResultIoError; }
    void Read(void* buffer, uint32_t count, int32_t& err) override {
        const int64_t available = position < length ? length - position : 0;
        const auto n = static_cast<uint32_t>(std::min<int64_t>(count, available));
        Fill(position, static_cast<uint8_t*>(buffer), n);
        position += n;
        if (n < count)
            err = TagResultIoError;
    }
    void Write(const void*, uint32_t, int32_t& err) override { err = TagResultIoError; }
    int64_t Tell(int32_t& err) override {
        err = TagResultOk;
        return position;
    }
    void SetPosition(int64_t p, int32_t& err) override {
        err = p < 0 ? TagResultIoError : TagResultOk;
        if (p >= 0)
            position = p;
    }
    int32_t Flush() override { return TagResultOk; }
    void MoveTail(int64_t, int64_t, int32_t& err) override { err = TagResultIoError; }

  protected:
    // Puts the count bytes from position at into out; they all lie inside the length.
    virtual void Fill(int64_t at, uint8_t* out, uint32_t count) = 0;

  private:
    int64_t length;
    int64_t position = 0;
};

}  // namespace mp4tag::test
