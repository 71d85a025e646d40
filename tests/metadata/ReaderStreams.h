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

// Over another stream: a Read that touches [failFrom, failTo) fails, and the largest count any
// Read asked for is kept.
class WatchedStream final : public ByteStream {
  public:
    explicit WatchedStream(ByteStream& inner) : inner(inner) {}

    void FailReadsIn(int64_t from, int64_t to) {
        failFrom = from;
        failTo = to;
    }
    uint32_t LargestRead() const { return largestRead; }

    int64_t GetSize() override { return inner.GetSize(); }
    int32_t SetSize(const int64_t& newSize) override { return inner.SetSize(newSize); }
    void Read(void* buffer, uint32_t count, int32_t& err) override {
        largestRead = std::max(largestRead, count);
        int32_t ignored = 0;
        const int64_t at = inner.Tell(ignored);
        if (count != 0 && at < failTo && failFrom < at + int64_t(count)) {
            err = TagResultIoError;
            return;
        }
        inner.Read(buffer, count, err);
    }
    void Write(const void* buffer, uint32_t count, int32_t& err) override {
        inner.Write(buffer, count, err);
    }
    int64_t Tell(int32_t& err) override { return inner.Tell(err); }
    void SetPosition(int64_t p, int32_t& err) override { inner.SetPosition(p, err); }
    int32_t Flush() override { return inner.Flush(); }
    void MoveTail(int64_t from, int64_t to, int32_t& err) override {
        inner.MoveTail(from, to, err);
    }

  private:
    ByteStream& inner;
    int64_t failFrom = 0;
    int64_t failTo = 0;
    uint32_t largestRead = 0;
};

}  // namespace mp4tag::test
