/*
 * Checks a view that keeps writes, resizes and tail moves to itself until Apply carries them into
 * the stream below. Tests make changes through small helpers, read the view back, confirm that the
 * base is still as it was, then apply and compare the base. A plain in-memory stream given the
 * same calls often serves as the reference, most widely in the random runs. Other bases count or
 * fail operations, make up bytes for huge lengths, or are sparse files on disk. Chunk sizes passed
 * to Apply change how the copying is split but must not change the result.
 */
#include "mp4/io/PendingStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mp4/io/BigEndian.h"
#include "mp4/io/FileStream.h"
#include "support/FaultStream.h"
#include "support/MemoryStream.h"
#include "support/OpenStream.h"
#include "support/ReadOnlyStream.h"
#include "support/TempFile.h"

namespace mp4tag {
namespace {

using test::FaultOp;
using test::FaultStream;
using test::MemoryStream;
using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// 0, 1, 2, ... wrapping at 251 so that moved bytes do not line up with their old places by
// accident.
Bytes Pattern(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

// The bytes at `at`, 0xEE where nothing was read; err is the read's result.
Bytes ReadAt(ByteStream& stream, int64_t at, uint32_t count, int32_t& err) {
    // The buffer is returned even when the read fails, so a caller can see that nothing was put
    // into it: a failed read of four bytes must give four times 0xEE.
    Bytes out(count, 0xEE);
    err = stream.ReadAt(static_cast<uint64_t>(at), out);
    return out;
}

uint32_t ReadU32At(ByteStream& stream, int64_t at, int32_t& err) {
    const Bytes bytes = ReadAt(stream, at, 4, err);
    // A failed read gives 0 rather than a number made of the 0xEE filler, so look at err before
    // trusting a 0.
    return err == TagResultOk ? static_cast<uint32_t>(LoadBigEndian(bytes)) : 0;
}

int32_t WriteU32At(ByteStream& stream, int64_t at, uint32_t value) {
    uint8_t bytes[4];
    StoreBigEndian(value, bytes);
    return stream.WriteAt(static_cast<uint64_t>(at), bytes);
}

int32_t MoveTail(ByteStream& stream, int64_t from, int64_t to) {
    return stream.MoveTail(static_cast<uint64_t>(from), static_cast<uint64_t>(to));
}

// Everything the view shows up to its extent; a further byte must not be there.
Bytes ReadWhole(PendingStream& view, size_t expectedLength) {
    int32_t err = 0;
    Bytes whole = ReadAt(view, 0, static_cast<uint32_t>(expectedLength), err);
    EXPECT_EQ(err, 0);
    uint8_t extra[1] = {};
    // One byte at the expected length has to fail. Without this, a view with surplus bytes at its
    // end would pass, as the read above asks for no more than expected.
    EXPECT_EQ(view.ReadAt(expectedLength, extra), TagResultIoError)
        << "the view is longer than expected";
    return whole;
}

// Returns void because ASSERT needs it. A failure leaves this helper alone, and the caller goes on
// unless it wraps the call in ASSERT_NO_FATAL_FAILURE.
void WriteAt(ByteStream& stream, int64_t at, const Bytes& bytes) {
    ASSERT_EQ(stream.WriteAt(static_cast<uint64_t>(at), bytes), TagResultOk);
}

// ---- randomized comparison with the in-memory stream ----

class ModelRun {
  public:
    // The reference and the base start as separate copies of the same bytes: the reference takes
    // every change at once, the base not before Apply.
    ModelRun(uint32_t seed, Bytes original)
        : random(seed), original(original), reference(original), base(original), view(base) {}

    void Step() {
        // Out of eight equal draws, writes, tail moves and reads get two each (6 and 7 fall to the
        // default), a resize and a number access one each.
        switch (Pick(0, 7)) {
            case 0:
            case 1:
                RandomWrite();
                break;
            case 2:
                RandomSetSize();
                break;
            case 3:
            case 4:
                RandomMoveTail();
                break;
            case 5:
                RandomCodec();
                break;
            default:
                RandomRead();
                break;
        }
        // Compared after every step, since a wrong size would make later steps differ far from
        // their cause.
        ASSERT_EQ(view.GetSize(), reference.GetSize());
    }

    void Finish(uint32_t chunkSize) {
        // The order matters: the base has to be checked before Apply, and the view is read in full
        // while its bytes still come from its pending changes.
        ASSERT_EQ(base.Bytes(), original) << "the base changed before Apply";
        ASSERT_EQ(ReadWhole(view, reference.Bytes().size()), reference.Bytes());
        // Holds in one direction only. A view without changes must equal the original, but changes
        // may also happen to produce the same bytes again.
        if (!view.HasChanges()) {
            ASSERT_EQ(reference.Bytes(), original);
        }
        ASSERT_EQ(view.Apply(chunkSize), TagResultOk);
        // Compares the bytes held, not just those up to the size, so bytes written past the size
        // must have reached the base too.
        ASSERT_EQ(base.Bytes(), reference.Bytes());
        ASSERT_FALSE(view.HasChanges());
        // The view stays usable after Apply: its size is unchanged and its content now has to
        // agree with the changed base.
        ASSERT_EQ(view.GetSize(), reference.GetSize());
        ASSERT_EQ(ReadWhole(view, reference.Bytes().size()), reference.Bytes());
    }

    // The changes made so far as short text, such as W12+5 for five bytes written at 12 or M40>25
    // for a tail move, printed with the seed on failure. Plain reads are left out, as they change
    // nothing. An entry is added before its call runs, so the last one names the step that failed.
    std::string trace;

  private:
    int64_t Pick(int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    }
    // The end of the bytes held, which lies behind GetSize after a write past the size. Reads are
    // allowed up to here, so the read steps choose their offsets by it.
    int64_t Extent() { return static_cast<int64_t>(reference.Bytes().size()); }

    void RandomWrite() {
        // Up to 20 bytes past the size, so that some writes leave a gap that both streams must
        // show as zeros.
        const int64_t at = Pick(0, reference.GetSize() + 20);
        Bytes bytes(static_cast<size_t>(Pick(0, 40)));
        // Written values are never zero, so a written byte cannot be mistaken for one of a
        // zero-filled gap.
        for (auto& b : bytes)
            b = static_cast<uint8_t>(Pick(1, 255));
        trace += 'W';
        trace += std::to_string(at) + "+" + std::to_string(bytes.size()) + " ";
        WriteAt(reference, at, bytes);
        WriteAt(view, at, bytes);
    }
    void RandomSetSize() {
        // Ranges from a cut to nothing up to 40 bytes of growth.
        const int64_t n = Pick(0, reference.GetSize() + 40);
        trace += 'S';
        trace += std::to_string(n) + " ";
        ASSERT_EQ(view.SetSize(n), reference.SetSize(n));
    }
    void RandomMoveTail() {
        // Now and then a start past the size, which both must refuse.
        const int64_t from = Pick(0, reference.GetSize() + (Pick(0, 9) == 0 ? 5 : 0));
        // Moves by at most 60 bytes either way; a target that would fall below the start is raised
        // to 0.
        const int64_t to = std::max<int64_t>(0, from + Pick(-60, 60));
        trace += 'M';
        trace += std::to_string(from) + ">" + std::to_string(to) + " ";
        // The result codes are compared as well, so a start past the size must be refused by both
        // with the same code.
        ASSERT_EQ(MoveTail(view, from, to), MoveTail(reference, from, to));
    }
    void RandomCodec() {
        // Offsets from three before the end onwards cannot hold four bytes, so both reads must
        // fail alike there.
        const int64_t at = Pick(0, Extent() + 2);
        const auto value = static_cast<uint32_t>(Pick(0, 0xFFFFFFFF));
        trace += 'C';
        trace += std::to_string(at) + " ";
        int32_t viewErr = 0;
        int32_t referenceErr = 0;
        ASSERT_EQ(ReadU32At(view, at, viewErr), ReadU32At(reference, at, referenceErr));
        ASSERT_EQ(viewErr, referenceErr);
        // The write follows even when the read failed, so a number may run over the end and
        // lengthen the content.
        ASSERT_EQ(WriteU32At(view, at, value), WriteU32At(reference, at, value));
    }
    void RandomRead() {
        const int64_t at = Pick(0, Extent() + 10);
        const auto count = static_cast<uint32_t>(Pick(0, 80));
        int32_t viewErr = 0;
        int32_t referenceErr = 0;
        const Bytes fromView = ReadAt(view, at, count, viewErr);
        const Bytes fromReference = ReadAt(reference, at, count, referenceErr);
        ASSERT_EQ(viewErr, referenceErr) << "read " << count << " at " << at;
        // Also meaningful after a failure: both buffers must then hold the same bytes, filler
        // included.
        ASSERT_EQ(fromView, fromReference) << "read " << count << " at " << at;
    }

    std::mt19937 random;
    Bytes original;
    MemoryStream reference;
    MemoryStream base;
    // Built over base, so it has to be declared after it: members are initialized in the order of
    // their declaration.
    PendingStream view;
};

TEST(PendingStreamModel, RandomSequencesMatchTheMemoryStreamAndApplyToTheSameBytes) {
    const uint32_t chunkSizes[] = {1, 3, 7, 64, PendingStream::kDefaultChunkSize};
    // The engine's sequence is fixed by the C++ standard but the distributions' is not, so a
    // printed seed repeats a run with the same standard library.
    std::mt19937 seeds(20240611);
    for (int run = 0; run < 3000; ++run) {
        const uint32_t seed = seeds();
        std::mt19937 shape(seed);
        // Empty originals are included, which gives a view that starts with nothing below it.
        Bytes original(std::uniform_int_distribution<size_t>(0, 300)(shape));
        for (auto& b : original)
            b = static_cast<uint8_t>(shape());
        ModelRun model(seed, original);
        const int steps = std::uniform_int_distribution<int>(1, 40)(shape);
        for (int step = 0; step < steps; ++step) {
            // An ASSERT inside Step merely returns from there. This wrapper ends the test at the
            // first difference and prints what is needed to replay it.
            ASSERT_NO_FATAL_FAILURE(model.Step()) << "seed " << seed << ": " << model.trace;
        }
        // Goes through the chunk sizes in turn, so each of the five ends 600 of the 3000 runs.
        ASSERT_NO_FATAL_FAILURE(model.Finish(chunkSizes[run % std::size(chunkSizes)]))
            << "seed " << seed << ": " << model.trace;
    }
}

// ---- read bounds ----

// A bound reaches the base only while the view's bytes up to it are the base's own at the same
// offsets; a bound given past a change would name other bytes of the base.
TEST(PendingStreamRead, HandsOnReadBoundsOnlyWhereTheViewIsStillTheBase) {
    enum class Change { None, WriteBehind, WriteInFront, MoveInFront, Cut };
    struct Case {
        const char* name;
        Change change;
        uint64_t bound;
        bool handedOn;
    };
    // The deciding point is where the first change lies. Moving the tail from 20 to 30 leaves
    // offsets below 20 as they were, so bound 15 is handed on and 40 is not. After a cut at 50,
    // bound 80 is kept back although the base still has bytes there.
    const Case cases[] = {
        {"unchanged view", Change::None, 40, true},
        {"unchanged view, bound past the end", Change::None, 200, true},
        {"write behind the bound", Change::WriteBehind, 40, true},
        {"write in front of the bound", Change::WriteInFront, 40, false},
        {"tail moved in front of the bound", Change::MoveInFront, 40, false},
        {"tail moved behind the bound", Change::MoveInFront, 15, true},
        {"bound past a cut", Change::Cut, 80, false},
        {"cut behind the bound", Change::Cut, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream base(Pattern(100));
        PendingStream view(base);
        int32_t err = 0;
        if (c.change == Change::WriteBehind)
            WriteAt(view, 60, Text("abc"));
        if (c.change == Change::WriteInFront)
            WriteAt(view, 10, Text("abc"));
        if (c.change == Change::MoveInFront)
            err = MoveTail(view, 20, 30);
        if (c.change == Change::Cut)
            err = view.SetSize(50);
        ASSERT_EQ(err, 0);
        // Has to come after the change, as the view judges the bound by its state at this call.
        view.ExpectReadsBefore(c.bound);
        // An expected end of 0 means that no bound has reached the base.
        EXPECT_EQ(base.ExpectedEnd(), c.handedOn ? c.bound : 0u);
    }
}

// ---- a write with the bytes behind it moved along ----

// The view must give what the plain stream gives (the moved bytes as they were before the
// call, also where the written stretch covers them) and keep the stretch as one write.
TEST(PendingStreamWrite, WriteAndMoveMatchesThePlainStreamAndIsOneWrite) {
    struct Case {
        const char* name;
        int64_t at;
        std::string head;
        std::string body;
        int64_t from;
        uint32_t length;
        bool writtenFirst;  // the moved bytes were written into the view before
    };
    // In the first case the eleven item bytes fill 10 to 20 and the moved ones go from 20..59 to
    // 21..60. The item thus covers offset 20, the first byte to be moved, so its old value has to
    // be taken before the item is written. In the last case the item fills 98 to 101, and the
    // eight bytes from 90 land at 102 to 109.
    const Case cases[] = {
        {"grown item, the moved bytes under its new end", 10, "ABCD", "EFGHIJK", 20, 40, false},
        {"shrunk item", 10, "AB", "", 20, 40, false},
        {"no item, the bytes move down over a deleted one", 10, "", "", 20, 40, false},
        {"nothing moves", 10, "ABC", "DE", 20, 0, false},
        {"moved bytes written before", 10, "ABCD", "EFGHIJK", 20, 40, true},
        {"written behind the end", 98, "ABCD", "", 90, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream plain(Pattern(100));
        MemoryStream base(Pattern(100));
        PendingStream view(base);
        if (c.writtenFirst) {
            // The text fills 30 to 36, inside the moved range 20 to 59, so the move has to pick up
            // pending bytes between bytes of the base.
            WriteAt(plain, 30, Text("written"));
            WriteAt(view, 30, Text("written"));
        }
        const Bytes head = Text(c.head);
        const Bytes body = Text(c.body);
        const WritePart parts[] = {{head.data(), static_cast<uint32_t>(head.size())},
                                   {body.data(), static_cast<uint32_t>(body.size())}};
        // The parts are laid down one behind the other at c.at, and the moved bytes follow
        // directly. An empty part adds nothing, so with two empty parts the moved bytes start at
        // c.at itself.
        ASSERT_EQ(plain.WriteAndMove(c.at, parts, c.from, c.length), TagResultOk);
        ASSERT_EQ(view.WriteAndMove(c.at, parts, c.from, c.length), TagResultOk);
        const size_t length = plain.Bytes().size();
        EXPECT_EQ(ReadWhole(view, length), plain.Bytes());
        // Asks for the planned writes without carrying them out. Item and moved bytes touch each
        // other and must be planned as one write, not as one per part.
        EXPECT_EQ(view.Plan(PendingStream::kDefaultChunkSize).writes.size(), 1u);
    }
}

// Items resized one after another in one commit rewrite the same stretch: its memory must
// not grow with every resize (with a cover behind the items, each would hold the cover again).
TEST(PendingStreamWrite, WriteAndMoveOverWrittenBytesHoldsNoMoreMemory) {
    MemoryStream plain(Pattern(1000));
    MemoryStream base(Pattern(1000));
    PendingStream view(base);
    const Bytes item = Text("ITEM");
    const WritePart part{item.data(), static_cast<uint32_t>(item.size())};
    ASSERT_EQ(plain.WriteAndMove(100, {&part, 1}, 102, 800), TagResultOk);
    // The item fills 100 to 103 and the 800 bytes from 102 land behind it, so the view now holds
    // one stretch from 100 to 903.
    ASSERT_EQ(view.WriteAndMove(100, {&part, 1}, 102, 800), TagResultOk);
    const uint64_t held = view.HeldBytes();
    for (uint64_t at = 110; at < 150; at += 10) {
        // The bytes from at + 4 land where they already stand, and the rewritten stretch stays
        // inside the one held: the last round covers 140 to 843. Hence no new memory may be
        // needed.
        ASSERT_EQ(plain.WriteAndMove(at, {&part, 1}, at + 4, 700), TagResultOk);
        ASSERT_EQ(view.WriteAndMove(at, {&part, 1}, at + 4, 700), TagResultOk);
    }
    EXPECT_EQ(view.HeldBytes(), held);
    EXPECT_EQ(ReadWhole(view, plain.Bytes().size()), plain.Bytes());
}

TEST(PendingStreamWrite, WriteAndMoveOfBytesPastTheViewFailsAndWritesNothing) {
    MemoryStream base(Pattern(100));
    PendingStream view(base);
    const Bytes head = Text("AB");
    const WritePart part{head.data(), static_cast<uint32_t>(head.size())};
    // The range 90 to 109 ends ten bytes past the view. The call must refuse before it changes
    // anything, so that the item is not left written without the bytes that belong behind it.
    EXPECT_EQ(view.WriteAndMove(10, {&part, 1}, 90, 20), TagResultIoError);
    EXPECT_FALSE(view.HasChanges());
}

// ---- tail moves ----

TEST(PendingStreamMoveTail, MovesUpAndDownAtTheStartMiddleAndEnd) {
    struct Case {
        int64_t from;
        int64_t to;
        std::string expected;  // '.' stands for a zero byte
    };
    // The length becomes the old size plus to minus from. Moving up leaves a gap of zeros, as 4 to
    // 6 gives two; moving down drops the bytes between, as 6 to 4 loses 4 and 5. A start at the
    // very end has no tail to carry, so it just grows or cuts the stream.
    const Case cases[] = {
        {0, 3, "...0123456789"},
        {3, 0, "3456789"},
        {10, 13, "0123456789..."},
        {10, 7, "0123456"},
        {4, 6, "0123..456789"},
        {6, 4, "01236789"},
        {0, 0, "0123456789"},
        {5, 5, "0123456789"},
        {0, 10, "..........0123456789"},
        {10, 0, ""},
    };
    for (const Case& c : cases) {
        // Small chunks split the overlapping copy into several steps. When a tail moves up,
        // copying it from the front would overwrite bytes not yet read, which one large chunk
        // would hide.
        for (uint32_t chunk : {1u, 3u, PendingStream::kDefaultChunkSize}) {
            SCOPED_TRACE("from " + std::to_string(c.from) + " to " + std::to_string(c.to) +
                         " chunk " + std::to_string(chunk));
            Bytes expected = Text(c.expected);
            // The dots become zero bytes, which cannot be typed visibly in the table.
            for (auto& b : expected)
                b = b == '.' ? 0 : b;
            MemoryStream base(Text("0123456789"));
            PendingStream view(base);
            ASSERT_EQ(MoveTail(view, c.from, c.to), TagResultOk);
            EXPECT_EQ(view.GetSize(), static_cast<int64_t>(expected.size()));
            EXPECT_EQ(ReadWhole(view, expected.size()), expected);
            EXPECT_EQ(base.Bytes(), Text("0123456789"));
            ASSERT_EQ(view.Apply(chunk), TagResultOk);
            EXPECT_EQ(base.Bytes(), expected);
            EXPECT_EQ(base.GetSize(), static_cast<int64_t>(expected.size()));
        }
    }
}

TEST(PendingStreamMoveTail, RefusesStartsPastTheSizeAndPositionsBeyondTheLargest) {
    MemoryStream base(Pattern(10));
    PendingStream view(base);
    struct Case {
        uint64_t from;
        uint64_t to;
        TagResult result;
    };
    // A start of 11 is past the size of 10, even though the move goes nowhere. In the last case
    // both offsets are allowed by themselves, but the five bytes of the tail would end beyond the
    // largest position.
    const Case cases[] = {
        {11, 11, TagResultIoError},
        {kMaxStreamPosition + 1, 0, TagResultInvalidData},
        {0, kMaxStreamPosition + 1, TagResultInvalidData},
        {5, kMaxStreamPosition, TagResultInvalidData},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view.MoveTail(c.from, c.to), c.result) << c.from << " to " << c.to;
    EXPECT_EQ(view.GetSize(), 10);
    EXPECT_FALSE(view.HasChanges());
}

// The first move opens a gap of ten zeros at 50 and the second takes it away. The two runs of base
// bytes are then neighbours again and must join into one piece, which is how the view can tell
// that nothing is left to do.
TEST(PendingStreamMoveTail, AMoveAndItsInverseLeaveNothingToWrite) {
    MemoryStream base(Pattern(100));
    FaultStream counted(base);
    PendingStream view(counted);
    ASSERT_EQ(MoveTail(view, 50, 60), TagResultOk);
    ASSERT_TRUE(view.HasChanges());
    ASSERT_EQ(MoveTail(view, 60, 50), TagResultOk);
    EXPECT_FALSE(view.HasChanges());
    EXPECT_EQ(view.PieceCount(), 1u);
    EXPECT_EQ(view.Apply(), TagResultOk);
    EXPECT_EQ(counted.Count(FaultOp::Write), 0u);
    EXPECT_EQ(counted.Count(FaultOp::SetSize), 0u);
}

TEST(PendingStreamMoveTail, DropsBytesWrittenPastTheSize) {
    MemoryStream base(Pattern(10));
    PendingStream view(base);
    // These bytes lie behind the size of 10. The tail ends at the size, so the move carries 8 and
    // 9 alone; the three letters are gone and the result has eleven bytes.
    WriteAt(view, 10, Text("xyz"));
    ASSERT_EQ(MoveTail(view, 8, 9), TagResultOk);
    const Bytes expected = {0, 1, 2, 3, 4, 5, 6, 7, 0, 8, 9};
    EXPECT_EQ(ReadWhole(view, expected.size()), expected);
}

// A read-only base of a given length whose bytes are a function of their position, so that
// tail moves across many gigabytes can be checked without memory or disk.
class PatternBase final : public test::ReadOnlyStream {
  public:
    explicit PatternBase(int64_t length) : ReadOnlyStream(length) {}
    // Positions 4 GiB apart get different bytes, as their sums differ by 62 modulo 253. An offset
    // cut to 32 bits would therefore show.
    static uint8_t At(int64_t p) { return static_cast<uint8_t>((p * 7 + (p >> 32)) % 253); }

  protected:
    void Fill(int64_t at, uint8_t* out, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = At(at + i);
    }
};

TEST(PendingStreamMoveTail, MovesAHugeTailWithoutCopyingIt) {
    constexpr int64_t kGiB = int64_t{1} << 30;
    PatternBase base(6 * kGiB);
    PendingStream view(base);
    int32_t err = 0;
    // Up by 4 KiB from just below 4 GiB, then the region from 5 GiB down to 1 GiB.
    const int64_t from = 4 * kGiB - 100;
    ASSERT_EQ(MoveTail(view, from, from + 4096), TagResultOk);
    // The first move made the view 4096 bytes longer. This one drops 1 GiB to 5 GiB of the view,
    // and the gap of zeros just below 4 GiB goes with it.
    ASSERT_EQ(MoveTail(view, 5 * kGiB, 1 * kGiB), TagResultOk);
    EXPECT_EQ(view.GetSize(), 6 * kGiB + 4096 - 4 * kGiB);
    // What remains are two runs of the base, below 1 GiB and from 5 GiB - 4096 on. Moves have to
    // rearrange pieces without reading bytes.
    EXPECT_LE(view.PieceCount(), 3u);
    EXPECT_EQ(view.BaseBytesRead(), 0u);

    // At 1 GiB the view shows what was at 5 GiB - 4096 in the base.
    const Bytes got = ReadAt(view, kGiB - 2, 4, err);
    ASSERT_EQ(err, 0);
    const int64_t source = 5 * kGiB - 4096;
    EXPECT_EQ(got, (Bytes{PatternBase::At(kGiB - 2), PatternBase::At(kGiB - 1),
                          PatternBase::At(source), PatternBase::At(source + 1)}));
    const Bytes tail = ReadAt(view, view.GetSize() - 2, 2, err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(tail, (Bytes{PatternBase::At(6 * kGiB - 2), PatternBase::At(6 * kGiB - 1)}));
    // Four bytes and then two: the view reads from the base just what was asked for.
    EXPECT_EQ(view.BaseBytesRead(), 6u);
}

// ---- writes and sizes ----

TEST(PendingStreamWrite, WritesPastTheEndKeepTheCachedSizeUntilSetSize) {
    MemoryStream base(Pattern(10));
    PendingStream view(base);
    // Leaves offsets 10 and 11 unwritten. They read as zeros, and the content ends at 14 although
    // the size stays 10.
    WriteAt(view, 12, Text("AB"));
    EXPECT_EQ(view.GetSize(), 10);
    int32_t err = 0;
    const Bytes past = ReadAt(view, 10, 4, err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(past, (Bytes{0, 0, 'A', 'B'}));
    ReadAt(view, 14, 1, err);
    EXPECT_EQ(err, TagResultIoError);
    // Raising the size over bytes already written must keep them; zeros belong only where nothing
    // was written.
    ASSERT_EQ(view.SetSize(14), 0);
    EXPECT_EQ(view.GetSize(), 14);
    ASSERT_EQ(view.Apply(), TagResultOk);
    Bytes expected = Pattern(10);
    expected.insert(expected.end(), {0, 0, 'A', 'B'});
    EXPECT_EQ(base.Bytes(), expected);
    EXPECT_EQ(base.GetSize(), 14);
}

TEST(PendingStreamWrite, ApplyWritesBytesPastTheSizeAsAFileWould) {
    MemoryStream base(Pattern(10));
    PendingStream view(base);
    WriteAt(view, 10, Text("xyz"));
    // No SetSize came before, so the view still says 10 while the base ends up with 13 bytes. A
    // file stream behaves the same when it is written past its end.
    ASSERT_EQ(view.Apply(), TagResultOk);
    Bytes expected = Pattern(10);
    expected.insert(expected.end(), {'x', 'y', 'z'});
    EXPECT_EQ(base.Bytes(), expected);
    EXPECT_EQ(view.GetSize(), 10);
}

TEST(PendingStreamWrite, LaterWritesWinWhereTheyOverlap) {
    struct Step {
        int64_t at;
        std::string text;
    };
    // The cases cover a write inside an earlier one, over its front, over all of it, over the
    // whole content and past its end, and inside a write that itself ran past the end. In the
    // last, three writes touch each other and J then replaces just the first of them.
    struct Case {
        std::vector<Step> steps;
        std::string expected;
    };
    const Case cases[] = {
        {{{2, "AAAA"}, {4, "BB"}}, "01AABB6789"},
        {{{2, "AAAA"}, {1, "CC"}}, "0CCAAA6789"},
        {{{4, "BB"}, {2, "AAAAAA"}}, "01AAAAAA89"},
        {{{2, "AAAA"}, {0, "DDDDDDDDDDDD"}}, "DDDDDDDDDDDD"},
        {{{8, "EEEE"}, {9, "F"}}, "01234567EFEE"},
        {{{3, "G"}, {4, "H"}, {5, "I"}, {3, "J"}}, "012JHI6789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        MemoryStream base(Text("0123456789"));
        PendingStream view(base);
        for (const Step& step : c.steps)
            WriteAt(view, step.at, Text(step.text));
        EXPECT_EQ(ReadWhole(view, c.expected.size()), Text(c.expected));
        ASSERT_EQ(view.Apply(3), TagResultOk);
        EXPECT_EQ(base.Bytes(), Text(c.expected));
    }
}

TEST(PendingStreamWrite, ManySmallConsecutiveWritesStayFewPieces) {
    MemoryStream base(Pattern(50));
    PendingStream view(base);
    // The numbers fill 100 to 40099 without a gap. Keeping a piece for each call would give 10000
    // of them, so a write that touches the one before has to extend its piece.
    for (uint32_t i = 0; i < 10000; ++i)
        ASSERT_EQ(WriteU32At(view, 100 + 4 * i, i), TagResultOk);
    EXPECT_LE(view.PieceCount(), 10u);
    int32_t err = 0;
    EXPECT_EQ(ReadU32At(view, 100 + 4 * 1234, err), 1234u);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(view.Apply(), TagResultOk);
    EXPECT_EQ(base.Bytes().size(), 100u + 40000u);
    EXPECT_EQ(ReadU32At(base, 100 + 4 * 9999, err), 9999u);
}

TEST(PendingStreamWrite, RewritingWrittenBytesHoldsNoMoreMemory) {
    MemoryStream base(Pattern(50));
    PendingStream view(base);
    WriteAt(view, 10, Text("abcdefgh"));
    // Offsets 12 to 15 lie inside the eight bytes held at 10 to 17, so the numbers must go into
    // that memory in place.
    for (uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(WriteU32At(view, 12, i), TagResultOk);
    int32_t err = 0;
    EXPECT_EQ(view.HeldBytes(), 8u);
    // A rewrite that runs past the written bytes is new data.
    WriteAt(view, 16, Text("XYZ"));
    // All three bytes count as new, although the first two cover bytes already held: 8 + 3 = 11.
    EXPECT_EQ(view.HeldBytes(), 11u);
    // The last number was 999, or 0x3E7, stored with its high byte first. The closing 19 is the
    // base's own byte behind the written ones.
    const Bytes expected = {'a', 'b', 0, 0, 3, 0xE7, 'X', 'Y', 'Z', 19};
    EXPECT_EQ(ReadAt(view, 10, 10, err), expected);
    ASSERT_EQ(view.Apply(), TagResultOk);
    EXPECT_EQ(Bytes(base.Bytes().begin() + 10, base.Bytes().begin() + 20), expected);
}

TEST(PendingStreamWrite, SetSizeCutsAndZeroExtends) {
    MemoryStream base(Pattern(20));
    PendingStream view(base);
    ASSERT_EQ(view.SetSize(5), 0);
    // Base bytes 5 to 7 still exist below the view, but after the cut they must not come back: the
    // regrown part is zeros.
    ASSERT_EQ(view.SetSize(8), 0);
    EXPECT_EQ(view.GetSize(), 8);
    const Bytes expected = {0, 1, 2, 3, 4, 0, 0, 0};
    EXPECT_EQ(ReadWhole(view, 8), expected);
    EXPECT_EQ(view.SetSize(-1), TagResultIoError);
    EXPECT_EQ(view.GetSize(), 8);
    ASSERT_EQ(view.Apply(), TagResultOk);
    EXPECT_EQ(base.Bytes(), expected);
}

// ---- reads and positions ----

TEST(PendingStreamRead, ReadsSpanBaseWrittenAndZeroPieces) {
    MemoryStream base(Pattern(100));
    PendingStream view(base);
    // Together with the move below this gives base bytes 0 to 9, the two letters, base bytes from
    // 12 to 49, three zeros and then the base from 50 on.
    WriteAt(view, 10, Text("xy"));
    ASSERT_EQ(MoveTail(view, 50, 53), TagResultOk);
    int32_t err = 0;
    Bytes expected = {8, 9, 'x', 'y', 12, 13};
    EXPECT_EQ(ReadAt(view, 8, 6, err), expected);
    EXPECT_EQ(err, 0);
    expected = {48, 49, 0, 0, 0, 50, 51};
    EXPECT_EQ(ReadAt(view, 48, 7, err), expected);
    EXPECT_EQ(err, 0);
    // A number across a piece edge.
    EXPECT_EQ(ReadU32At(view, 9, err), 0x0978790Cu);
    EXPECT_EQ(err, 0);
}

TEST(PendingStreamRead, AReadPastTheEndFailsWhole) {
    MemoryStream base(Pattern(10));
    PendingStream view(base);
    int32_t err = 0;
    // Offsets 8 and 9 exist, but not even they may be handed out when the rest is not there.
    EXPECT_EQ(ReadAt(view, 8, 4, err), Bytes(4, 0xEE));
    EXPECT_EQ(err, TagResultIoError);
    EXPECT_EQ(ReadU32At(view, 8, err), 0u);
    EXPECT_EQ(err, TagResultIoError);
    ReadAt(view, 50, 1, err);
    EXPECT_EQ(err, TagResultIoError);
    // A failure is not remembered: a read that fits succeeds afterwards.
    EXPECT_EQ(ReadAt(view, 8, 2, err), (Bytes{8, 9}));
    EXPECT_EQ(err, TagResultOk);
}

TEST(PendingStreamRead, ZeroLengthCallsSucceedAndChangeNothing) {
    MemoryStream base(Pattern(10));
    PendingStream view(base);
    EXPECT_EQ(view.ReadAt(500, {}), TagResultOk);
    // With no bytes to write, the gap from 10 to 500 must not be filled with zeros either, or the
    // view would count as changed.
    EXPECT_EQ(view.WriteAt(500, {}), TagResultOk);
    EXPECT_EQ(view.WriteAndMove(3, {}, 0, 0), TagResultOk);
    EXPECT_EQ(view.Flush(), TagResultOk);
    EXPECT_FALSE(view.HasChanges());
}

TEST(PendingStreamRead, OffsetsBeyondTheLargestPositionAreInvalid) {
    MemoryStream base(Pattern(10));
    PendingStream view(base);
    uint8_t byte[1] = {7};
    EXPECT_EQ(view.ReadAt(kMaxStreamPosition + 1, byte), TagResultInvalidData);
    EXPECT_EQ(view.WriteAt(kMaxStreamPosition + 1, byte), TagResultInvalidData);
    // The largest position is itself allowed as an offset, but a byte there would end one past it.
    // That is reported as an I/O error, unlike an offset already out of range.
    EXPECT_EQ(view.WriteAt(kMaxStreamPosition, byte), TagResultIoError);
    EXPECT_FALSE(view.HasChanges());
}

TEST(PendingStreamRead, AFailingBaseReadReports13) {
    MemoryStream base(Pattern(100));
    FaultStream faulty(base);
    PendingStream view(faulty);
    faulty.FailAt(1);  // the base read behind the view's read
    int32_t err = 0;
    ReadAt(view, 10, 4, err);
    EXPECT_EQ(err, TagResultIoError);
    // Confirms that the planned failure was really met, so that the error came from the base and
    // not from the view's own checks.
    EXPECT_TRUE(faulty.Failed());
}

// ---- Apply ----

TEST(PendingStreamApply, LeavesTheBaseUntouchedUntilApply) {
    MemoryStream base(Pattern(300));
    FaultStream counted(base);
    PendingStream view(counted);
    WriteAt(view, 20, Text("hello"));
    ASSERT_EQ(MoveTail(view, 100, 140), TagResultOk);
    ASSERT_EQ(MoveTail(view, 200, 150), TagResultOk);
    // The two moves leave 290 bytes, so the growth to 400 adds zeros, and the text at 390 lies
    // inside them.
    ASSERT_EQ(view.SetSize(400), 0);
    WriteAt(view, 390, Text("end"));
    EXPECT_EQ(base.Bytes(), Pattern(300));
    EXPECT_EQ(counted.Count(FaultOp::Write), 0u);
    EXPECT_EQ(counted.Count(FaultOp::SetSize), 0u);
    EXPECT_EQ(counted.Count(FaultOp::Flush), 0u);
    ASSERT_EQ(view.Apply(5), TagResultOk);
    EXPECT_NE(base.Bytes(), Pattern(300));
    // One flush for the whole Apply, however many chunks of five bytes it writes.
    EXPECT_EQ(counted.Count(FaultOp::Flush), 1u);
}

TEST(PendingStreamApply, WithoutChangesWritesNothing) {
    MemoryStream base(Pattern(100));
    FaultStream counted(base);
    PendingStream view(counted);
    int32_t err = 0;
    ReadAt(view, 10, 20, err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(view.SetSize(100), 0);
    ASSERT_EQ(MoveTail(view, 100, 100), TagResultOk);
    ASSERT_EQ(MoveTail(view, 30, 30), TagResultOk);
    EXPECT_FALSE(view.HasChanges());
    // The read above reached the base, so counting starts again here. Without changes Apply must
    // do nothing to the base at all, not even flush it.
    counted.ResetCount();
    EXPECT_EQ(view.Apply(), TagResultOk);
    EXPECT_EQ(counted.Count(), 0u);
    EXPECT_EQ(view.BaseBytesWritten(), 0u);
    EXPECT_EQ(base.Bytes(), Pattern(100));
}

TEST(PendingStreamApply, CountsTheBytesItMovesAndLeavesResizedZerosToTheResize) {
    MemoryStream base(Pattern(100));
    PendingStream view(base);
    ASSERT_EQ(MoveTail(view, 60, 70), TagResultOk);
    ASSERT_EQ(view.Apply(16), TagResultOk);
    EXPECT_EQ(view.BaseBytesRead(), 40u);     // the tail
    // The gap at 60 to 69 lies inside the old content, where stale bytes stand, so its zeros have
    // to be written: 40 + 10.
    EXPECT_EQ(view.BaseBytesWritten(), 50u);  // the tail and the ten zeros of the gap
    EXPECT_EQ(base.GetSize(), 110);

    MemoryStream grown(Pattern(100));
    PendingStream longer(grown);
    // All the new bytes lie past the base's old end. Resizing the base makes them zeros, so none
    // needs writing.
    ASSERT_EQ(longer.SetSize(1000), 0);
    ASSERT_EQ(longer.Apply(), TagResultOk);
    EXPECT_EQ(longer.BaseBytesWritten(), 0u);
    Bytes expected = Pattern(100);
    expected.resize(1000, 0);
    EXPECT_EQ(grown.Bytes(), expected);
}

TEST(PendingStreamApply, RefusesBeforeWritingWhenTheBaseShrankUnderTheView) {
    MemoryStream base(Pattern(100));
    FaultStream counted(base);
    PendingStream view(counted);
    ASSERT_EQ(MoveTail(view, 50, 60), TagResultOk);
    // The base is cut directly, behind the view's back. The view still counts on base bytes 50 to
    // 99 for its tail, and 70 to 99 no longer exist.
    ASSERT_EQ(base.SetSize(70), 0);
    counted.ResetCount();
    // The missing bytes have to be noticed before the first write or resize, because a base
    // changed halfway could not be brought back.
    EXPECT_EQ(view.Apply(), TagResultInvalidData);
    EXPECT_EQ(counted.Count(FaultOp::Write), 0u);
    EXPECT_EQ(counted.Count(FaultOp::SetSize), 0u);
    Bytes expected = Pattern(70);
    EXPECT_EQ(base.Bytes(), expected);
}

// A commit-like set of changes: item bytes rewritten, the tail moved up and down, the end cut
// and regrown, bytes written past the size.
void MakeChanges(ByteStream& view) {
    // The size goes from 200 to 215 with the move up and to 195 with the move down, then to 180
    // and 190, the last ten bytes zeros. The text at 62 falls into the gap at 60 to 74, and the
    // number at 190 to 193 lies past the size. Taking any ByteStream lets the same calls run on
    // the plain reference.
    WriteAt(view, 5, Text("item"));
    ASSERT_EQ(MoveTail(view, 60, 75), TagResultOk);
    ASSERT_EQ(MoveTail(view, 150, 130), TagResultOk);
    WriteAt(view, 62, Text("free"));
    ASSERT_EQ(view.SetSize(180), 0);
    ASSERT_EQ(view.SetSize(190), 0);
    ASSERT_EQ(WriteU32At(view, 190, 0xA1B2C3D4), TagResultOk);
}

TEST(PendingStreamApply, EveryFailingBaseOperationFailsTheApply) {
    for (uint32_t chunk : {7u, PendingStream::kDefaultChunkSize}) {
        MemoryStream reference(Pattern(200));
        MemoryStream cleanBase(Pattern(200));
        FaultStream clean(cleanBase);
        PendingStream cleanView(clean);
        ASSERT_NO_FATAL_FAILURE(MakeChanges(cleanView));
        ASSERT_NO_FATAL_FAILURE(MakeChanges(reference));
        // Operations made while the changes were set up do not count, so number 1 is the first one
        // Apply makes.
        clean.ResetCount();
        ASSERT_EQ(cleanView.Apply(chunk), TagResultOk);
        EXPECT_EQ(cleanBase.Bytes(), reference.Bytes());
        // The number of operations in a clean run tells the loop below how many places there are
        // to fail. The lower bound on it keeps the loop from passing with hardly anything tried.
        const uint64_t operations = clean.Count();
        ASSERT_GT(operations, 10u);

        for (uint64_t k = 1; k <= operations; ++k) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", failing operation " +
                         std::to_string(k));
            MemoryStream base(Pattern(200));
            FaultStream faulty(base);
            PendingStream view(faulty);
            ASSERT_NO_FATAL_FAILURE(MakeChanges(view));
            faulty.ResetCount();
            faulty.FailAt(k);
            // Failing operations up to the very last must reach the caller; an error swallowed in
            // the middle would make a half-written base look finished.
            EXPECT_EQ(view.Apply(chunk), TagResultIoError);
            EXPECT_TRUE(faulty.Failed());
        }
    }
}

// ---- over a real file ----

std::unique_ptr<FileStream> OpenForUpdate(const test::TempFile& file) {
    // As this check does not end the calling test, a failed open shows up here as a null stream.
    std::unique_ptr<FileStream> stream = test::OpenStream(file.Path16(), FileMode::Update);
    EXPECT_NE(stream, nullptr);
    return stream;
}

TEST(PendingStreamFile, MovesTailsAboveAndAcrossFourGibibytesOfASparseFile) {
    constexpr int64_t kFourGiB = int64_t{1} << 32;
    // 5 GiB in total, so offsets near the end do not fit in 32 bits. The stages below work in
    // scopes of their own, so the file is opened afresh for the next one and its size and bytes
    // come from disk.
    constexpr int64_t kLength = kFourGiB + (int64_t{1} << 30);
    const Bytes tail = Pattern(1000);
    test::TempFile file(Text("head"), ".bin");
    {
        auto stream = OpenForUpdate(file);
        ASSERT_EQ(stream->SetSize(kLength), 0);  // a hole, not real blocks
        WriteAt(*stream, kLength - 1000, tail);
        // The mark ends exactly at 4 GiB, where the tail is put in the last move. A copy that
        // starts too early would damage it.
        WriteAt(*stream, kFourGiB - 4, Text("edge"));
        ASSERT_EQ(stream->Flush(), 0);
    }
    // Up by 300 bytes at 1000 bytes before the end, with an item written above 4 GiB.
    {
        auto stream = OpenForUpdate(file);
        PendingStream view(*stream);
        ASSERT_EQ(MoveTail(view, kLength - 1000, kLength - 700), TagResultOk);
        WriteAt(view, kFourGiB + 10, Text("item"));
        ASSERT_EQ(view.Apply(64), TagResultOk);
        // Only the tail needs reading. The zeros of the gap and the new item are known without the
        // file, and the hole in front stays where it is.
        EXPECT_EQ(view.BaseBytesRead(), 1000u);
        EXPECT_EQ(stream->GetSize(), kLength + 300);
    }
    {
        auto stream = OpenForUpdate(file);
        EXPECT_EQ(stream->GetSize(), kLength + 300);
        int32_t err = 0;
        EXPECT_EQ(ReadAt(*stream, kLength - 700, 1000, err), tail);
        // The first 300 bytes of the old tail stood here; the gap must have overwritten them with
        // zeros.
        EXPECT_EQ(ReadAt(*stream, kLength - 1000, 300, err), Bytes(300, 0));
        EXPECT_EQ(ReadAt(*stream, kFourGiB + 10, 4, err), Text("item"));
        EXPECT_EQ(ReadAt(*stream, 0, 4, err), Text("head"));
        // Each read sets err anew, so this is the last one's result. An earlier failure would show
        // in its own comparison, as the bytes would not match.
        EXPECT_EQ(err, 0);
    }
    // Down across 4 GiB: the last 1000 bytes land right behind the "edge" marker.
    {
        auto stream = OpenForUpdate(file);
        PendingStream view(*stream);
        // Everything between 4 GiB and the tail is dropped, the item written at 4 GiB + 10
        // included, so the file ends at 4 GiB + 1000.
        ASSERT_EQ(MoveTail(view, kLength - 700, kFourGiB), TagResultOk);
        ASSERT_EQ(view.Apply(), TagResultOk);
        // Just the tail is written; the shorter length comes from a resize and costs no bytes.
        EXPECT_EQ(view.BaseBytesWritten(), 1000u);
    }
    {
        auto stream = OpenForUpdate(file);
        EXPECT_EQ(stream->GetSize(), kFourGiB + 1000);
        int32_t err = 0;
        EXPECT_EQ(ReadAt(*stream, kFourGiB - 4, 4, err), Text("edge"));
        EXPECT_EQ(ReadAt(*stream, kFourGiB, 1000, err), tail);
        EXPECT_EQ(err, 0);
    }
}

}  // namespace
}  // namespace mp4tag
