// The number codecs and Seek that every ByteStream shares, run over a stream in memory.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/MemoryStream.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {
namespace {

using test::MemoryStream;
using Bytes = std::vector<uint8_t>;

// One encoded value and the reader for it. The bytes are exactly as long as the value, so dropping
// the last one gives a short read.
struct ReadCase {
    std::string name;
    Bytes bytes;
    // Results are widened to double so that integer and floating-point readers fit one table. A
    // double is exact for integers up to 2^53, which the 64-bit case (2^32 + 16) respects.
    std::function<double(ByteStream&, int32_t&)> read;
    double expected;
    int64_t width;
};

// Shared by the three tests that loop over the readers. No expected value is zero, so a returned
// zero can be told from a decoded one. Fixed point is the integer divided by its scale: 01 C0 is
// 448 / 256 = 1.75, and 00 01 80 00 is 98304 / 65536 = 1.5. The largest 16.16 value needs 32
// significant bits, more than a float has, so the expected value is rounded to float as well.
std::vector<ReadCase> ReadCases() {
    return {
        {"U8", {0xFE}, [](ByteStream& s, int32_t& e) { return s.ReadU8(e); }, 0xFE, 1},
        {"U16", {0x12, 0x34}, [](ByteStream& s, int32_t& e) { return s.ReadU16(e); }, 0x1234, 2},
        {"U24",
         {0x01, 0x02, 0x03},
         [](ByteStream& s, int32_t& e) { return s.ReadU24(e); },
         1 * 65536 + 2 * 256 + 3,
         3},
        {"U32",
         {0xDE, 0xAD, 0xBE, 0xEF},
         [](ByteStream& s, int32_t& e) { return s.ReadU32(e); },
         0xDEADBEEFu,
         4},
        {"U64",
         {0, 0, 0, 1, 0, 0, 0, 0x10},
         [](ByteStream& s, int32_t& e) { return static_cast<double>(s.ReadU64(e)); },
         4294967296.0 + 16,
         8},
        {"Fixed8_8",
         {0x01, 0xC0},
         [](ByteStream& s, int32_t& e) { return s.ReadFixed8_8(e); },
         1.75,
         2},
        {"Fixed16_16",
         {0x00, 0x01, 0x80, 0x00},
         [](ByteStream& s, int32_t& e) { return s.ReadFixed16_16(e); },
         1.5,
         4},
        {"Fixed16_16Max",
         {0xFF, 0xFF, 0xFF, 0xFF},
         [](ByteStream& s, int32_t& e) { return s.ReadFixed16_16(e); },
         static_cast<float>(65535 + 65535 / 65536.0),
         4},
        {"Float32",
         {0xC0, 0x20, 0x00, 0x00},
         [](ByteStream& s, int32_t& e) { return s.ReadFloat32(e); },
         -2.5,
         4},
        {"Float64",
         {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
         [](ByteStream& s, int32_t& e) { return s.ReadFloat64(e); },
         1.0,
         8},
    };
}

TEST(ByteStreamCodecs, ReadersDecodeBigEndianAndAdvanceByTheirWidth) {
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        bytes.push_back(0x77);  // a byte behind the value, which must stay unread
        MemoryStream stream(bytes);
        int32_t err = 0;
        EXPECT_EQ(c.read(stream, err), c.expected);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(stream.Tell(err), c.width);
    }
}

// For U8 the shortened input is empty; for the wider readers some bytes arrive before the stream
// ends, and none of them may show up in the result.
TEST(ByteStreamCodecs, ReadersReturnZeroWhenTheBytesRunOut) {
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        // All but the last byte of the value: a short read. The bytes are non-zero so a reader
        // that ignored the error would return something else.
        Bytes bytes(c.bytes.begin(), c.bytes.end() - 1);
        // Setting bits turns the zero bytes of cases such as U64 and Float64 into 0x11.
        for (uint8_t& b : bytes)
            b |= 0x11;
        MemoryStream stream(bytes);
        int32_t err = 0;
        EXPECT_EQ(c.read(stream, err), 0.0);
        EXPECT_EQ(err, TagResultIoError);
    }
}

// The value is complete here, so the error passed in is the one cause of the zero. The reader must
// also hand that error back uncleared.
TEST(ByteStreamCodecs, ReadersReturnZeroWhenErrWasAlreadySet) {
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        MemoryStream stream(c.bytes);
        int32_t err = TagResultIoError;
        EXPECT_EQ(c.read(stream, err), 0.0);
        EXPECT_EQ(err, TagResultIoError);
    }
}

TEST(ByteStreamCodecs, ReadU8WithErrSetStillConsumesItsByte) {
    MemoryStream stream({0x42, 0x43});
    int32_t err = TagResultIoError;
    EXPECT_EQ(stream.ReadU8(err), 0);
    // Cleared so that the second read returns its byte; with the error still set it would give 0
    // and show nothing about the position.
    err = 0;
    EXPECT_EQ(stream.ReadU8(err), 0x43);
}

// Unlike the readers' results, the written bytes do not depend on the incoming error. Callers can
// chain writes and check err once at the end, but bytes after a failure may still reach the
// stream.
TEST(ByteStreamCodecs, WritersWithErrSetStillWriteAndLeaveIt) {
    MemoryStream stream;
    int32_t err = TagResultIoError;
    stream.WriteU16(0xABCD, err);
    stream.WriteU24(0x010203, err);
    EXPECT_EQ(err, TagResultIoError);
    EXPECT_EQ(stream.Bytes(), (Bytes{0xAB, 0xCD, 0x01, 0x02, 0x03}));
}

TEST(ByteStreamCodecs, ReadU32TwoBytesBeforeTheEndFails) {
    MemoryStream stream({1, 2, 3, 4, 5, 6});
    int32_t err = 0;
    // Two of the six bytes remain, half of what the read needs; the result must be 0, not a number
    // made from 5 and 6.
    stream.SetPosition(4, err);
    EXPECT_EQ(stream.ReadU32(err), 0u);
    EXPECT_EQ(err, TagResultIoError);
}

TEST(ByteStreamCodecs, ReadFloat64StopsAtTheFirstFailingByte) {
    // A stream that counts reads shows that no byte is asked for after the short one.
    class CountingStream final : public ByteStream {
      public:
        int64_t GetSize() override { return 0; }
        int32_t SetSize(const int64_t&) override { return 0; }
        void Read(void* buffer, uint32_t count, int32_t& err) override {
            ++reads;
            // Three calls succeed and the fourth fails. The counter goes up before the check, so
            // the failing call is counted too.
            if (reads > 3) {
                err = TagResultIoError;
                return;
            }
            // Non-zero filler: a reader that kept the bytes it already had would not return 0.0.
            std::memset(buffer, 0x3F, count);
        }
        void Write(const void*, uint32_t, int32_t& err) override {
            // The third write fails, so a total of 3 shows that no further write follows it.
            if (++writes > 2)
                err = TagResultIoError;
        }
        // The assignment clears err and its value, 0, is the position returned.
        int64_t Tell(int32_t& err) override { return err = 0; }
        void SetPosition(int64_t, int32_t& err) override { err = 0; }
        int32_t Flush() override { return 0; }
        void MoveTail(int64_t, int64_t, int32_t&) override {}
        int reads = 0;
        int writes = 0;
    } stream;
    int32_t err = 0;
    EXPECT_EQ(stream.ReadFloat64(err), 0.0);
    EXPECT_EQ(err, TagResultIoError);
    EXPECT_EQ(stream.reads, 4);
    err = 0;
    stream.WriteFloat64(2.5, err);
    EXPECT_EQ(err, TagResultIoError);
    EXPECT_EQ(stream.writes, 3);
}

struct WriteCase {
    std::string name;
    std::function<void(ByteStream&, int32_t&)> write;
    Bytes expected;
};

// Each writer starts on an empty stream, so the whole content is the encoding. Values too large
// for the field lose their high bits: 300.5 * 256 is 0x12C80, of which 2C 80 is stored. 2.99999 *
// 65536 is about 196607.3 and is stored as 0x0002FFFF. 1e30 as a float is a multiple of a high
// power of two, so its low 32 bits are zero.
TEST(ByteStreamCodecs, WritersEncodeBigEndian) {
    const std::vector<WriteCase> cases = {
        {"U8", [](ByteStream& s, int32_t& e) { s.WriteU8(0xAB, e); }, {0xAB}},
        {"U16", [](ByteStream& s, int32_t& e) { s.WriteU16(0xABCD, e); }, {0xAB, 0xCD}},
        {"U24DropsTopByte",
         [](ByteStream& s, int32_t& e) { s.WriteU24(0xAABBCCDD, e); },
         {0xBB, 0xCC, 0xDD}},
        {"U32", [](ByteStream& s, int32_t& e) { s.WriteU32(0x01020304, e); }, {1, 2, 3, 4}},
        {"U64",
         [](ByteStream& s, int32_t& e) { s.WriteU64(0x0102030405060708ull, e); },
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Fixed8_8", [](ByteStream& s, int32_t& e) { s.WriteFixed8_8(1.75f, e); }, {0x01, 0xC0}},
        {"Fixed8_8KeepsLowBits",
         [](ByteStream& s, int32_t& e) { s.WriteFixed8_8(300.5f, e); },
         {0x2C, 0x80}},
        {"Fixed16_16",
         [](ByteStream& s, int32_t& e) { s.WriteFixed16_16(1.5f, e); },
         {0x00, 0x01, 0x80, 0x00}},
        {"Fixed16_16Truncates",
         [](ByteStream& s, int32_t& e) { s.WriteFixed16_16(2.99999f, e); },
         {0x00, 0x02, 0xFF, 0xFF}},
        {"Fixed8_8NaNIsZero",
         [](ByteStream& s, int32_t& e) {
             // C++ leaves the conversion of NaN to an integer undefined, so the writer has to
             // settle on a result itself; it is zero.
             s.WriteFixed8_8(std::numeric_limits<float>::quiet_NaN(), e);
         },
         {0x00, 0x00}},
        {"Fixed16_16HugeKeepsZeroLowBits",
         [](ByteStream& s, int32_t& e) { s.WriteFixed16_16(1e30f, e); },
         {0x00, 0x00, 0x00, 0x00}},
        {"Float32",
         [](ByteStream& s, int32_t& e) { s.WriteFloat32(-2.0f, e); },
         {0xC0, 0x00, 0x00, 0x00}},
        {"Float64",
         [](ByteStream& s, int32_t& e) { s.WriteFloat64(1.0, e); },
         {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream stream;
        int32_t err = 0;
        c.write(stream, err);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(stream.Bytes(), c.expected);
        EXPECT_EQ(stream.Tell(err), static_cast<int64_t>(c.expected.size()));
    }
}

// Exact comparison works because each value is a multiple of 1/256, and so is its hundredfold,
// which a float still holds exactly. 255.99609375 is 255 + 255/256, the largest 8.8 number.
TEST(ByteStreamCodecs, FixedPointRoundTrips) {
    for (float value : {0.0f, 0.5f, 1.75f, 128.25f, 255.99609375f}) {
        MemoryStream stream;
        int32_t err = 0;
        stream.WriteFixed8_8(value, err);
        stream.WriteFixed16_16(value * 100, err);
        stream.SetPosition(0, err);
        EXPECT_EQ(stream.ReadFixed8_8(err), value);
        EXPECT_EQ(stream.ReadFixed16_16(err), value * 100);
        EXPECT_EQ(err, 0);
    }
}

// Origin 0 counts from the start, 1 from the current position and 2 backwards from the end: 100 -
// 8 = 92. Origins 0 and 1 drop an incoming error, while origin 2 gives up on it. A failed seek
// returns -1 and leaves the position at 50, also when the sum would overflow, as in 50 + INT64_MAX
// or 100 - INT64_MIN.
TEST(ByteStreamSeek, OriginsAndFailures) {
    struct Case {
        std::string name;
        int64_t start;
        int32_t errIn;
        int64_t offset;
        int32_t origin;
        int64_t result;
        int32_t errOut;
        int64_t positionAfter;
    };
    const std::vector<Case> cases = {
        {"StartIgnoresErr", 50, TagResultIoError, 10, 0, 10, 0, 10},
        {"Current", 50, 0, -20, 1, 30, 0, 30},
        {"CurrentTellResetsErr", 50, TagResultIoError, 5, 1, 55, 0, 55},
        {"EndCountsBackwards", 50, 0, 8, 2, 92, 0, 92},
        {"EndWithErrSetDoesNotMove", 50, TagResultIoError, 8, 2, -1, TagResultIoError, 50},
        {"UnknownOrigin", 50, 0, 0, 3, -1, TagResultIoError, 50},
        {"NegativeTarget", 50, 0, -60, 1, -1, TagResultIoError, 50},
        {"CurrentOverflow", 50, 0, INT64_MAX, 1, -1, TagResultIoError, 50},
        {"EndOverflow", 50, 0, INT64_MIN, 2, -1, TagResultIoError, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parentheses matter: braces would make a vector of the two bytes 100 and 0.
        MemoryStream stream(Bytes(100, 0));
        int32_t err = 0;
        stream.SetPosition(c.start, err);
        // Set after the positioning, so that the setup itself runs without an error.
        err = c.errIn;
        EXPECT_EQ(stream.Seek(c.offset, c.origin, err), c.result);
        EXPECT_EQ(err, c.errOut);
        // A separate variable keeps the error left by Seek out of the position check.
        int32_t tellErr = 0;
        EXPECT_EQ(stream.Tell(tellErr), c.positionAfter);
    }
}

// Writing 10 bytes at the end leaves GetSize at 100, and a seek from the end follows that number,
// not the bytes present. SetSize brings it up to 110, so code that appends has to call it before
// seeking from the end.
TEST(ByteStreamSeek, EndUsesTheCachedSize) {
    MemoryStream stream(Bytes(100, 0));
    int32_t err = 0;
    stream.SetPosition(100, err);
    const uint8_t more[10] = {};
    stream.Write(more, 10, err);
    EXPECT_EQ(stream.GetSize(), 100);
    EXPECT_EQ(stream.Seek(0, 2, err), 100);
    ASSERT_EQ(stream.SetSize(110), 0);
    EXPECT_EQ(stream.Seek(0, 2, err), 110);
}

}  // namespace
}  // namespace mp4tag
