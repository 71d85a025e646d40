#pragma once

// Streams for the reader's hostile-input tests: a sparse stream that stands for a file of many
// gigabytes, and a stream over memory that fails the reads touching one stretch of bytes and
// remembers the largest read it was asked for.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "mp4/io/ByteStream.h"
#include "support/ReadOnlyStream.h"
#include "vocabulary/TagResult.h"

namespace mp4tag::test {

// Reads only. Bytes outside the placed pieces read as zeros up to the stated size.
class SparseStream final : public ReadOnlyStream {
  public:
    explicit SparseStream(int64_t size) : ReadOnlyStream(size) {}

    void Place(int64_t at, std::vector<uint8_t> bytes) { pieces[at] = std::move(bytes); }

  protected:
    void Fill(int64_t position, uint8_t* out, uint32_t count) override {
        std::memset(out, 0, count);
        for (const auto& [at, bytes] : pieces) {
            const int64_t from = std::max(at, position);
            const int64_t to = std::min<int64_t>(at + int64_t(bytes.size()), position + count);
            if (from < to)
                std::memcpy(out + (from - position), bytes.data() + (from - at), to - from);
        }
    }

  private:
    std::map<int64_t, std::vector<uint8_t>> pieces;
};

// Over another stream: a read that touches [failFrom, failTo) fails, and the largest count any
// read asked for is kept.
class WatchedStream final : public ByteStream {
  public:
    explicit WatchedStream(ByteStream& inner) : inner(inner) {}

    void FailReadsIn(int64_t from, int64_t to) {
        failFrom = from;
        failTo = to;
    }
    uint64_t LargestRead() const { return largestRead; }

    int64_t GetSize() override { return inner.GetSize(); }
    TagResult SetSize(int64_t newSize) override { return inner.SetSize(newSize); }
    TagResult ReadAt(uint64_t offset, std::span<uint8_t> bytes) override {
        largestRead = std::max<uint64_t>(largestRead, bytes.size());
        const auto at = static_cast<int64_t>(offset);
        if (!bytes.empty() && at < failTo && failFrom < at + int64_t(bytes.size()))
            return TagResultIoError;
        return inner.ReadAt(offset, bytes);
    }
    TagResult WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override {
        return inner.WriteAt(offset, bytes);
    }
    TagResult Flush() override { return inner.Flush(); }
    TagResult MoveTail(uint64_t from, uint64_t to) override { return inner.MoveTail(from, to); }

  private:
    ByteStream& inner;
    int64_t failFrom = 0;
    int64_t failTo = 0;
    uint64_t largestRead = 0;
};

}  // namespace mp4tag::test
