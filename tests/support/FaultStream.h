#pragma once

// A ByteStream over another one that counts every operation that can fail and makes a chosen
// one fail, so that a test can break a run at each of its steps in turn.
//
// Usage: run once with no failure set and read Count(); then, for every k in 1..Count(), run
// again on a fresh copy with FailAt(k). The codecs go through Read and Write and are counted
// there. A failing Read or Write moves half of the bytes and sets err to 13, positioning sets
// err to 13 without moving, SetSize and Flush return 13 without acting.

#include <array>
#include <cstdint>

#include "mp4/io/ByteStream.h"
#include "vocabulary/TagResult.h"

namespace mp4tag::test {

enum class FaultOp : uint8_t {
    Read,
    Write,
    SetPosition,
    Seek,
    Tell,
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
    int32_t SetSize(const int64_t& newSize) override {
        if (Fails(FaultOp::SetSize))
            return TagResultIoError;
        return inner.SetSize(newSize);
    }
    void Read(void* buffer, uint32_t count, int32_t& err) override {
        if (Fails(FaultOp::Read)) {
            inner.Read(buffer, count / 2, err);
            err = TagResultIoError;
            return;
        }
        inner.Read(buffer, count, err);
    }
    void Write(const void* buffer, uint32_t count, int32_t& err) override {
        if (Fails(FaultOp::Write)) {
            inner.Write(buffer, count / 2, err);
            err = TagResultIoError;
            return;
        }
        inner.Write(buffer, count, err);
    }
    int64_t Tell(int32_t& err) override {
        if (Fails(FaultOp::Tell)) {
            err = TagResultIoError;
            return -1;
        }
        return inner.Tell(err);
    }
    void SetPosition(int64_t position, int32_t& err) override {
        if (Fails(FaultOp::SetPosition)) {
            err = TagResultIoError;
            return;
        }
        inner.SetPosition(position, err);
    }
    int64_t Seek(int64_t offset, int32_t origin, int32_t& err) override {
        if (Fails(FaultOp::Seek)) {
            err = TagResultIoError;
            return -1;
        }
        return inner.Seek(offset, origin, err);
    }
    int32_t Flush() override {
        if (Fails(FaultOp::Flush))
            return TagResultIoError;
        return inner.Flush();
    }
    void MoveTail(int64_t from, int64_t to, int32_t& err) override {
        if (Fails(FaultOp::MoveTail)) {
            err = TagResultIoError;
            return;
        }
        inner.MoveTail(from, to, err);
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
    std::array<uint64_t, 8> perOp = {};
    uint64_t failAt = 0;
    bool failSticky = false;
    uint64_t failures = 0;
    uint64_t firstChange = 0;
};

}  // namespace mp4tag::test
