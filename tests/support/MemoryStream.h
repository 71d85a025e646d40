/*
 * Keeps a byte vector, a position and a separately held size, and serves the stream calls from
 * them. Reads and writes start at the shared position and advance it by the bytes moved. A Write
 * past the end lengthens the vector but not the held size, so GetSize gives the old length until
 * SetSize or MoveTail updates it.
 */
#pragma once

// A ByteStream over bytes in memory, with the same cached-size rule as a file stream.

#include <algorithm>
#include <cstring>
#include <vector>

#include "mp4/io/ByteStream.h"
#include "vocabulary/TagResult.h"

namespace mp4tag::test {

class MemoryStream final : public ByteStream {
  public:
    explicit MemoryStream(std::vector<uint8_t> bytes = {})
        : data(std::move(bytes)), size(static_cast<int64_t>(data.size())) {}

    const std::vector<uint8_t>& Bytes() const { return data; }
    // The last bound handed in by ExpectReadsBefore (0: none yet).
    uint64_t ExpectedEnd() const { return expectedEnd; }

    int64_t GetSize() override { return size; }
    int32_t SetSize(const int64_t& newSize) override {
        if (newSize < 0)
            return TagResultIoError;
        data.resize(static_cast<size_t>(newSize));
        size = newSize;
        return 0;
    }
    // A short read still delivers what there is: with 10 bytes, position 8 and count 4, it copies
    // 2, moves to 10 and sets err. On success err is left as it was.
    void Read(void* buffer, uint32_t count, int32_t& err) override {
        const uint64_t available = position < static_cast<int64_t>(data.size())
                                       ? data.size() - static_cast<uint64_t>(position)
                                       : 0;
        const uint64_t n = std::min<uint64_t>(count, available);
        if (n != 0)
            std::memcpy(buffer, data.data() + position, n);
        position += static_cast<int64_t>(n);
        if (n < count)
            err = TagResultIoError;
    }
    void Write(const void* buffer, uint32_t count, int32_t& err) override {
        (void)err;
        // Returns before the resize, so an empty write beyond the end doesn't lengthen the data.
        if (count == 0)
            return;
        // A gap before the position is filled with zeros: 4 bytes, position 6 and count 2 give 8
        // bytes.
        if (data.size() < static_cast<uint64_t>(position) + count)
            data.resize(position + count);
        std::memcpy(data.data() + position, buffer, count);
        position += count;
    }
    int64_t Tell(int32_t& err) override {
        err = 0;
        return position;
    }
    void SetPosition(int64_t p, int32_t& err) override {
        // Positions past the end are accepted; a negative one sets err and leaves the position
        // alone.
        err = p < 0 ? TagResultIoError : 0;
        if (p >= 0)
            position = p;
    }
    int32_t Flush() override { return 0; }
    void ExpectReadsBefore(uint64_t until) override { expectedEnd = until; }
    void MoveTail(int64_t from, int64_t to, int32_t& err) override {
        if (from < 0 || to < 0 || from > size) {
            err = TagResultIoError;
            return;
        }
        // Copied out first, because the resize may cut the tail off. With size 10, from 4 and to
        // 7, the 6 tail bytes land behind three zeros, making 13.
        std::vector<uint8_t> tail(data.begin() + from, data.begin() + size);
        data.resize(static_cast<size_t>(to));
        if (to > from)
            std::fill(data.begin() + from, data.begin() + to, 0);
        data.insert(data.end(), tail.begin(), tail.end());
        size = static_cast<int64_t>(data.size());
    }

  private:
    std::vector<uint8_t> data;
    int64_t size;
    int64_t position = 0;
    uint64_t expectedEnd = 0;
};

}  // namespace mp4tag::test
