#pragma once

// A ByteStream over another one that counts every operation that can fail and makes a chosen
// one fail, so that a test can break a run at each of its steps in turn.
//
// Usage: run once with no failure set and read Count(); then, for every k in 1..Count(), run
// again on a fresh copy with FailAt(k). A failing read or write moves half of the bytes and
// answers TagResultIoError; SetSize, Flush and MoveTail answer it without acting.

#include <array>
#include <cstdint>

#include "mp4/io/ByteStream.h"
#include "vocabulary/TagResult.h"

namespace mp4tag::test {

enum class FaultOp : uint8_t {
    Read,
    Write,
    SetSize,
    Flush,
    MoveTail,
};

class FaultStream final : public ByteStream {
  public:
    explicit FaultStream(ByteStream& inner) : inner(inner) {}

    // The k-th counted operation (1-based) fails; 0 means none does. With sticky set, every
    // operation from the k-th on fails, as when a device goes away.
    void FailAt(uint64_t k, bool sticky = false) {
        failAt = k;
        failSticky = sticky;
    }
    // Operations counted so far, all kinds together or of one kind.
    uint64_t Count() const { return count; }
    uint64_t Count(FaultOp op) const { return perOp[static_cast<size_t>(op)]; }
    // Starts counting from zero again; the failure index refers to the new count.
    void ResetCount() {
        count = 0;
        perOp = {};
        firstChange = 0;
    }
    bool Failed() const { return failures != 0; }
    // The number (1-based, as for FailAt) of the first operation that changes the inner stream:
    // a Write, SetSize or MoveTail; 0 while there has been none.
    uint64_t FirstChangeAt() const { return firstChange; }

    int64_t GetSize() override { return inner.GetSize(); }
    TagResult SetSize(int64_t newSize) override {
        if (Fails(FaultOp::SetSize))
            return TagResultIoError;
        return inner.SetSize(newSize);
    }
    TagResult ReadAt(uint64_t offset, std::span<uint8_t> bytes) override {
        if (Fails(FaultOp::Read)) {
            (void)inner.ReadAt(offset, bytes.first(bytes.size() / 2));
            return TagResultIoError;
        }
        return inner.ReadAt(offset, bytes);
    }
    TagResult WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override {
        if (Fails(FaultOp::Write)) {
            (void)inner.WriteAt(offset, bytes.first(bytes.size() / 2));
            return TagResultIoError;
        }
        return inner.WriteAt(offset, bytes);
    }
    TagResult Flush() override {
        if (Fails(FaultOp::Flush))
            return TagResultIoError;
        return inner.Flush();
    }
    TagResult MoveTail(uint64_t from, uint64_t to) override {
        if (Fails(FaultOp::MoveTail))
            return TagResultIoError;
        return inner.MoveTail(from, to);
    }

  private:
    bool Fails(FaultOp op) {
        ++count;
        ++perOp[static_cast<size_t>(op)];
        const bool changes =
            op == FaultOp::Write || op == FaultOp::SetSize || op == FaultOp::MoveTail;
        if (changes && firstChange == 0)
            firstChange = count;
        const bool fails = failAt != 0 && (failSticky ? count >= failAt : count == failAt);
        if (fails)
            ++failures;
        return fails;
    }

    ByteStream& inner;
    uint64_t count = 0;
    std::array<uint64_t, 5> perOp = {};
    uint64_t failAt = 0;
    bool failSticky = false;
    uint64_t failures = 0;
    uint64_t firstChange = 0;
};

}  // namespace mp4tag::test
