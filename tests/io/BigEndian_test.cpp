// Numbers in the file's byte order, and the writes every ByteStream shares, over a stream in
// memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mp4/io/BigEndian.h"
#include "support/MemoryStream.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {
namespace {

using test::MemoryStream;
using Bytes = std::vector<uint8_t>;

TEST(BigEndian, LoadsAndStoresMostSignificantByteFirst) {
    struct Case {
        std::string name;
        Bytes bytes;
        uint64_t value;
    };
    // The U64 case has bits in both halves, so arithmetic in 32 bits would lose the upper one.
    // U64High sets the top bit.
    const std::vector<Case> cases = {
        {"U8", {0xFE}, 0xFE},
        {"U16", {0x12, 0x34}, 0x1234},
        {"U24", {0x01, 0x02, 0x03}, 0x010203},
        {"U32", {0xDE, 0xAD, 0xBE, 0xEF}, 0xDEADBEEFu},
        {"U64", {0, 0, 0, 1, 0, 0, 0, 0x10}, 0x0000000100000010ull},
        {"U64High", {0xFF, 1, 2, 3, 4, 5, 6, 7}, 0xFF01020304050607ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadBigEndian(c.bytes), c.value);
        // Filled with 0xAA, a value absent from the cases, so that a byte the store leaves out
        // shows up.
        Bytes stored(c.bytes.size(), 0xAA);
        StoreBigEndian(c.value, stored);
        EXPECT_EQ(stored, c.bytes);
    }
}

// The span's length sets the width: with three bytes, 0xAABBCCDD loses its top byte 0xAA without
// an error.
TEST(BigEndian, StoreKeepsTheLowBytesThatFit) {
    Bytes three(3);
    StoreBigEndian(0xAABBCCDD, three);
    EXPECT_EQ(three, (Bytes{0xBB, 0xCC, 0xDD}));
}

TEST(BigEndian, LoadReadsOnlyTheSpan) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(LoadBigEndian({bytes + 1, 2}), 0x0203u);
    // An empty span loads as 0.
    EXPECT_EQ(LoadBigEndian({bytes, 0}), 0u);
}

TEST(ByteStreamWrites, WriteAndMoveWritesThePartsAndMovesTheBytesBehindThem) {
    // The moved bytes overlap what the parts overwrite: they must be read first.
    MemoryStream stream({0, 1, 2, 3, 4, 5, 6, 7});
    const uint8_t first[] = {0xA0, 0xA1};
    const uint8_t second[] = {0xB0};
    const WritePart parts[] = {{first, 2}, {second, 1}};
    // The qualified name runs the base class's own version, even if the stream overrides it. Three
    // bytes from position 2 (2, 3, 4) land behind the three bytes of parts, at 4 to 6. Byte 7
    // stays where it was.
    ASSERT_EQ(stream.ByteStream::WriteAndMove(1, parts, 2, 3), TagResultOk);
    EXPECT_EQ(stream.Bytes(), (Bytes{0, 0xA0, 0xA1, 0xB0, 2, 3, 4, 7}));
}

TEST(ByteStreamWrites, WriteAndMoveFailsWhenTheMovedBytesCannotBeRead) {
    MemoryStream stream({0, 1, 2, 3});
    const uint8_t part[] = {9};
    const WritePart parts[] = {{part, 1}};
    // Eight bytes from position 2 run past the four-byte stream. The unchanged contents show that
    // the read fails before any part is written.
    EXPECT_EQ(stream.ByteStream::WriteAndMove(0, parts, 2, 8), TagResultIoError);
    EXPECT_EQ(stream.Bytes(), (Bytes{0, 1, 2, 3}));
}

TEST(ByteStreamWrites, WriteZerosCoversLongStretchesInPieces) {
    MemoryStream stream(Bytes(10000, 0xEE));
    // Zeros fill positions 3 to 9002. The bytes at 2 and 9003 must keep 0xEE, which catches a
    // piece that starts early or runs over.
    ASSERT_EQ(WriteZerosAt(stream, 3, 9000), TagResultOk);
    const Bytes& bytes = stream.Bytes();
    EXPECT_EQ(bytes[2], 0xEE);
    EXPECT_EQ(std::count(bytes.begin() + 3, bytes.begin() + 9003, 0), 9000);
    EXPECT_EQ(bytes[9003], 0xEE);
}

TEST(ByteStreamWrites, AWritePastTheEndKeepsTheCachedSizeUntilSetSize) {
    MemoryStream stream(Bytes(100, 0));
    const uint8_t more[10] = {};
    ASSERT_EQ(stream.WriteAt(100, more), TagResultOk);
    // The write has succeeded, yet the size still reads 100: a caller that appends must call
    // SetSize before relying on GetSize.
    EXPECT_EQ(stream.GetSize(), 100);
    ASSERT_EQ(stream.SetSize(110), TagResultOk);
    EXPECT_EQ(stream.GetSize(), 110);
}

TEST(ByteStreamWrites, OffsetsBeyondTheLargestPositionAreInvalid) {
    MemoryStream stream(Bytes(4, 0));
    const uint8_t byte[1] = {1};
    // The position itself is refused, as invalid data and not as an I/O error.
    EXPECT_EQ(stream.WriteAt(kMaxStreamPosition + 1, byte), TagResultInvalidData);
    EXPECT_EQ(WriteZerosAt(stream, kMaxStreamPosition + 1, 1), TagResultInvalidData);
}

}  // namespace
}  // namespace mp4tag
