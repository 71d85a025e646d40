/*
 * Keeps a whole file image in one vector, with the reported size held apart from it. WriteAt can
 * grow the vector without moving that size; SetSize and MoveTail bring the two level again. Reads
 * go by the vector, so bytes written past the reported size can be read back at once.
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
    TagResult SetSize(int64_t newSize) override {
        if (newSize < 0)
            return TagResultIoError;
        data.resize(static_cast<size_t>(newSize));
        size = newSize;
        return TagResultOk;
    }
    TagResult ReadAt(uint64_t offset, std::span<uint8_t> bytes) override {
        if (bytes.empty())
            return TagResultOk;
        // Nothing is copied unless the whole range fits. Testing offset first keeps the
        // subtraction from wrapping.
        if (offset > data.size() || bytes.size() > data.size() - offset)
            return TagResultIoError;
        std::memcpy(bytes.data(), data.data() + offset, bytes.size());
        return TagResultOk;
    }
    TagResult WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override {
        if (bytes.empty())
            return TagResultOk;
        if (offset > kMaxStreamPosition)
            return TagResultInvalidData;
        // Two bytes written at 10 into 6 leave 12, with 6 to 9 zero, while GetSize still answers
        // 6.
        if (data.size() < offset + bytes.size())
            data.resize(offset + bytes.size());
        std::memcpy(data.data() + offset, bytes.data(), bytes.size());
        return TagResultOk;
    }
    TagResult Flush() override { return TagResultOk; }
    void ExpectReadsBefore(uint64_t until) override { expectedEnd = until; }
    TagResult MoveTail(uint64_t from, uint64_t to) override {
        if (from > static_cast<uint64_t>(size) || to > kMaxStreamPosition)
            return TagResultIoError;
        // The tail is copied out first, since the resize may cut it off. It ends at the reported
        // size, so bytes written beyond that are dropped.
        std::vector<uint8_t> tail(data.begin() + static_cast<int64_t>(from), data.begin() + size);
        data.resize(static_cast<size_t>(to));
        // Resizing zeroes only new bytes; old ones left in the gap need clearing. Moving 4 to 6 in
        // 10 bytes clears 4 and 5 and gives 12.
        if (to > from)
            std::fill(data.begin() + static_cast<int64_t>(from),
                      data.begin() + static_cast<int64_t>(to), 0);
        data.insert(data.end(), tail.begin(), tail.end());
        size = static_cast<int64_t>(data.size());
        return TagResultOk;
    }

  private:
    // Declared before size, which the constructor computes from the vector already filled.
    std::vector<uint8_t> data;
    int64_t size;
    uint64_t expectedEnd = 0;
};

}  // namespace mp4tag::test
