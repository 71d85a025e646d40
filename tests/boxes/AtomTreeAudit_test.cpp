// Path lookups at the length limit and in odd forms, and size repairs that follow the size
// field as it stands in the file or stop at a stream failure.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mp4/boxes/Atom.h"
#include "mp4/boxes/MoovAtom.h"
#include "mp4/boxes/Mp4File.h"
#include "support/BoxBuilder.h"
#include "support/FaultStream.h"
#include "support/MemoryStream.h"

namespace mp4tag {
namespace {

using test::Box;
using test::Build;
using test::Bytes;
using test::Cat;
using test::FaultStream;
using test::MemoryStream;
using test::Mvhd;
using test::Str;
using test::U32;
using test::U64;
using test::Zeros;

uint32_t U32At(const Bytes& bytes, size_t at) {
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) |
           (uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
}

TEST(AtomTreeAuditTest, FindPathTakesTheFirst1023Characters) {
    MemoryStream stream(Build(Box("moov", {}, {Box("trak", {}, {Box("mdia")})})));
    std::unique_ptr<Atom> moov = ReadTopLevel(stream, nullptr);
    ASSERT_NE(moov, nullptr);
    Atom* trak = moov->FindChild(FourCC("trak"));
    ASSERT_NE(trak, nullptr);

    // 1019 dots and "trak": 1023 characters, all of them count.
    const std::string fits = std::string(1019, '.') + "trak";
    EXPECT_EQ(moov->FindPath(fits.c_str()), trak);
    // What lies behind the 1023rd character is not looked at.
    EXPECT_EQ(moov->FindPath((fits + ".mdia").c_str()), trak);
    EXPECT_EQ(moov->FindPath((fits + "[2]").c_str()), trak);
    // One dot more leaves "tra", a name of three characters.
    const std::string cut = std::string(1020, '.') + "trak";
    EXPECT_EQ(moov->FindPath(cut.c_str()), nullptr);
    // Only dots inside the limit: the node itself.
    EXPECT_EQ(moov->FindPath((std::string(1023, '.') + "trak").c_str()), moov.get());
}

TEST(AtomTreeAuditTest, FindPathRefusesOtherComponentForms) {
    Box trak("trak", {}, {Box("mdia")});
    MemoryStream stream(Build(Box("moov", {}, {trak, trak})));
    std::unique_ptr<Atom> moov = ReadTopLevel(stream, nullptr);
    ASSERT_NE(moov, nullptr);
    Atom* first = moov->FindChild(FourCC("trak"));
    Atom* second = first->NextSibling();
    struct Case {
        const char* path;
        Atom* expected;
    };
    const Case cases[] = {
        {"trak[2]]", second},  {"trak[02]", second},      {"trak[2].mdia", second->FirstChild(0)},
        {"trak[1x]", nullptr}, {"trak[-1]", nullptr},     {"trak[ 2]", nullptr},
        {"trak(2)", nullptr},  {"trak]", nullptr},        {"TRAK", nullptr},
        {"trak.mdi", nullptr}, {"trak.mdia[2]", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(moov->FindPath(c.path), c.expected) << c.path;
}

TEST(AtomTreeAuditTest, AdjustSizeFollowsTheSizeFieldInTheFile) {
    // A first top-level box with size field 0 runs to the end of the file; nothing is written
    // for it, and its recorded size follows the change.
    {
        MemoryStream stream(Build(Box("mdat", Zeros(24)).StoredSize(0)));
        const Bytes before = stream.Bytes();
        std::unique_ptr<Atom> top = ReadTopLevel(stream, nullptr);
        ASSERT_NE(top, nullptr);
        ASSERT_EQ(top->Size(), 32u);
        const int32_t grow = 16;
        EXPECT_EQ(top->AdjustSize(grow), 0);
        EXPECT_EQ(top->Size(), 48u);
        EXPECT_EQ(stream.Bytes(), before);
    }
    // The box was read with an 8-byte header, but the file now says a 64-bit size follows:
    // the new size goes there, all 64 bits.
    {
        MemoryStream stream(Build(Box("wrap", Zeros(16))));
        std::unique_ptr<Atom> top = ReadTopLevel(stream, nullptr);
        ASSERT_NE(top, nullptr);
        int32_t err = 0;
        stream.SetPosition(0, err);
        stream.WriteU32(1, err);
        const int32_t shrink = -4;
        EXPECT_EQ(top->AdjustSize(shrink), 0);
        EXPECT_EQ(top->Size(), 20u);
        EXPECT_EQ(U32At(stream.Bytes(), 0), 1u);
        EXPECT_EQ(U32At(stream.Bytes(), 8), 0u);
        EXPECT_EQ(U32At(stream.Bytes(), 12), 20u);
    }
}

TEST(AtomTreeAuditTest, TopLevelBoxMayRunPastTheEndOfTheFile) {
    // A cut-off file: the moov claims 4000 bytes more than there are. It is still the movie;
    // the chain ends behind it because the next header cannot be read.
    Box moov("moov", {}, {Mvhd(1000, 3000)});
    const size_t moovSize = Build(moov).size();
    MemoryStream stream(Build({Box("ftyp", Str("M4A ")), moov.StoredSize(moovSize + 4000)}));
    TagResult err = TagResultNotMp4;
    Mp4File file(stream, err);
    ASSERT_EQ(err, TagResultOk);
    ASSERT_NE(file.Moov(), nullptr);
    EXPECT_EQ(file.Moov()->Size(), moovSize + 4000);
    EXPECT_EQ(file.DurationMs(), 3000);
    EXPECT_EQ(file.Moov()->NextSibling(), nullptr);
}

// A box holding one child, read through a stream that can be made to fail.
struct FaultyChain {
    FaultyChain() : memory(Build(Box("wrap", {}, {Box("kid1", Zeros(4))}))), fault(memory) {
        top = ReadTopLevel(fault, nullptr);
        child = top != nullptr ? top->FirstChild(0) : nullptr;
        fault.ResetCount();
    }
    MemoryStream memory;
    FaultStream fault;
    std::unique_ptr<Atom> top;
    Atom* child = nullptr;
};

TEST(AtomTreeAuditTest, AdjustSizeStopsAtAStreamFailure) {
    // One repair positions, reads the size field, positions again and writes it.
    {
        FaultyChain chain;
        ASSERT_NE(chain.child, nullptr);
        const int32_t grow = 2;
        ASSERT_EQ(chain.child->AdjustSize(grow), 0);
        EXPECT_EQ(chain.fault.Count(), 4u);
    }
    struct Case {
        const char* name;
        uint64_t failAt;
    };
    const Case cases[] = {
        {"positioning", 1},
        {"reading the size field", 2},
        {"positioning to write", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyChain chain;
        ASSERT_NE(chain.child, nullptr);
        const Bytes before = chain.memory.Bytes();
        chain.fault.FailAt(c.failAt);
        const int32_t grow = 2;
        EXPECT_EQ(chain.child->AdjustSize(grow), TagResultIoError);
        EXPECT_EQ(chain.child->Size(), 12u);
        EXPECT_EQ(chain.memory.Bytes(), before);
    }
}

TEST(AtomTreeAuditTest, AdjustSizeUpwardKeepsWhatWasDoneBeforeAFailure) {
    FaultyChain chain;
    ASSERT_NE(chain.child, nullptr);
    // The child's four steps succeed; the parent's read of its size field fails.
    chain.fault.FailAt(6);
    const int32_t grow = 2;
    EXPECT_EQ(chain.child->AdjustSizeUpward(grow), TagResultIoError);
    EXPECT_EQ(chain.child->Size(), 14u);
    EXPECT_EQ(U32At(chain.memory.Bytes(), 8), 14u);
    EXPECT_EQ(chain.top->Size(), 20u);
    EXPECT_EQ(U32At(chain.memory.Bytes(), 0), 20u);
}

}  // namespace
}  // namespace mp4tag
