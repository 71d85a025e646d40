#include "mp4/io/BoxReader.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/BoxBuilder.h"
#include "support/MemoryStream.h"

namespace mp4tag::test {
namespace {

// Headers as the walks meet them: the sizes a box may state, the room it must fit in.
TEST(BoxReader, ReadsAHeaderOnlyWhereABoxCanBe) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint64_t position;
        uint64_t limit;
        uint64_t zeroSizeEnd;
        std::optional<BoxHeader> expected;  // none: no box there
    };
    const Bytes body = Zeros(8);
    const Case cases[] = {
        {"plain", Build(Box("free", body)), 0, 100, 0, BoxHeader{0, 16, 16, FourCC("free")}},
        {"ends at the limit", Build(Box("free", body)), 0, 16, 0,
         BoxHeader{0, 16, 16, FourCC("free")}},
        {"one byte past the limit", Build(Box("free", body)), 0, 15, 0, std::nullopt},
        {"64-bit size", Build(Box("free", body).Large()), 0, 24, 0,
         BoxHeader{0, 24, 1, FourCC("free")}},
        {"smaller than its header", Build(Box("free").StoredSize(7)), 0, 100, 0, std::nullopt},
        {"64-bit size below 16", Build(Box("free", body).Large().StoredSize(15)), 0, 100, 0,
         std::nullopt},
        {"size 0 reaches to the end given", Build(Box("mdat", body).StoredSize(0)), 0, 100, 40,
         BoxHeader{0, 40, 0, FourCC("mdat")}},
        {"size 0 without an end", Build(Box("mdat", body).StoredSize(0)), 0, 100, 0, std::nullopt},
        {"header cut short", Cat({U32(16), Str("fr")}), 0, 100, 0, std::nullopt},
        {"behind another box", Cat({Zeros(4), Build(Box("moov"))}), 4, 12, 0,
         BoxHeader{4, 8, 8, FourCC("moov")}},
        {"past any position", Build(Box("free")), kMaxStreamPosition + 1, UINT64_MAX, 0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        MemoryStream stream(c.bytes);
        BoxHeader header;
        const bool found = ReadBoxHeader(stream, c.position, c.limit, c.zeroSizeEnd, header);
        ASSERT_EQ(found, c.expected.has_value()) << c.name;
        if (!found)
            continue;
        EXPECT_EQ(header.offset, c.expected->offset) << c.name;
        EXPECT_EQ(header.size, c.expected->size) << c.name;
        EXPECT_EQ(header.sizeField, c.expected->sizeField) << c.name;
        EXPECT_EQ(header.type, c.expected->type) << c.name;
    }
}

// Fields in order from the first body byte; a box that states too small a size keeps its
// fields inside it, unless the fields sit at fixed places whatever the size (lenient mode).
TEST(BoxReader, ReadsFieldsInOrderInsideTheBoxOrTheStream) {
    // A box of 12 bytes stated as 10, followed by 6 more bytes in the stream.
    MemoryStream stream(
        Cat({U32(10), Str("abcd"), U16(0x0102), U16(0x0304), U32(0x05060708), U16(9)}));
    BoxHeader box;
    ASSERT_TRUE(ReadBoxHeader(stream, 0, 100, 0, box));
    BoxReader strict(stream, box);
    uint16_t first = 0;
    ASSERT_EQ(strict.U16(first), TagResultOk);
    EXPECT_EQ(first, 0x0102);
    EXPECT_EQ(strict.Remaining(), 0u);
    uint16_t beyond = 0;
    EXPECT_EQ(strict.U16(beyond), TagResultInvalidData);

    BoxReader lenient(stream, box, BoxReader::BoundsStream);
    uint32_t skipped = 0;
    ASSERT_EQ(lenient.SeekBody(4), TagResultOk);
    ASSERT_EQ(lenient.U32(skipped), TagResultOk);
    EXPECT_EQ(skipped, 0x05060708u);
    uint16_t last = 0;
    ASSERT_EQ(lenient.U16(last), TagResultOk);
    EXPECT_EQ(last, 9);
    // Only the stream's end stops it.
    uint8_t past = 0;
    EXPECT_EQ(lenient.U8(past), TagResultIoError);
}

}  // namespace
}  // namespace mp4tag::test
