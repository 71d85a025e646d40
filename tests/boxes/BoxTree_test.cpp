/*
 * Pins down how raw file bytes become a tree of boxes and how callers move through it. Each test
 * lays out bytes with the builder helpers or by hand, puts them in a MemoryStream and enters
 * through Mp4File::Open, which looks for a top-level moov, or through ReadTopLevel, which hands
 * back the first box. From there the sibling, child and path calls yield raw node pointers,
 * compared by identity, so the root's unique_ptr is held for as long as they are used. The stream
 * is declared before the tree, so it is also destroyed after it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mp4/boxes/Box.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/boxes/TreeBudget.h"
#include "support/BoxBuilder.h"
#include "support/MemoryStream.h"

namespace mp4tag {
namespace {

using test::Box;
using test::Build;
using test::Bytes;
using test::Cat;
using test::Ftyp;
using test::MemoryStream;
using test::Mvhd;
using test::Str;
using test::U32;
using test::U64;
using test::Zeros;

TEST(Mp4FileTest, FindsTheTopLevelMoovOrReportsNotMp4) {
    struct Case {
        const char* name;
        Bytes file;
        TagResult expected;
    };
    const Case cases[] = {
        {"shorter than a header", Bytes{0, 0, 0, 8, 'f', 't'}, TagResultNotMp4},
        {"no moov", Build({Ftyp(), Box("free"), Box("mdat", Zeros(4))}), TagResultNotMp4},
        {"moov only inside another box", Build({Ftyp(), Box("wrap", {}, {Box("moov")})}),
         TagResultNotMp4},
        {"moov third", Build({Ftyp(), Box("mdat", Zeros(4)), Box("moov", {}, {Mvhd(1000, 1)})}),
         TagResultOk},
    };
    for (const Case& c : cases) {
        MemoryStream stream(c.file);
        std::unique_ptr<Mp4File> file;
        EXPECT_EQ(Mp4File::Open(stream, file), c.expected) << c.name;
        // The out pointer must be filled exactly when Open succeeds. ASSERT leaves the whole test
        // on a mismatch, so the later cases do not run.
        ASSERT_EQ(file != nullptr, c.expected == TagResultOk) << c.name;
        if (file != nullptr) {
            EXPECT_NE(file->Moov(), nullptr) << c.name;
            EXPECT_NE(file->FirstBox(), nullptr) << c.name;
        }
    }
}

TEST(Mp4FileTest, MoovIsTheThirdTopLevelBox) {
    MemoryStream stream(Build({Ftyp(), Box("mdat", Zeros(4)), Box("moov", {}, {Mvhd(1000, 1)})}));
    std::unique_ptr<Mp4File> file;
    ASSERT_EQ(Mp4File::Open(stream, file), TagResultOk);
    EXPECT_EQ(file->Moov(), file->FirstBox()->NextSibling()->NextSibling());
    EXPECT_EQ(file->Moov()->Offset(), 12u + 12u);  // ftyp 12 bytes, mdat 12
}

TEST(Mp4FileTest, FirstBoxWithSizeFieldZeroCoversTheFile) {
    // The stored size field is 0 while the bytes keep their real length, so the size checked below
    // has to come from the stream's length.
    Bytes moovToEnd = Build(Box("moov", {}, {Mvhd(600, 1200)}).StoredSize(0));
    MemoryStream stream(moovToEnd);
    std::unique_ptr<Mp4File> file;
    ASSERT_EQ(Mp4File::Open(stream, file), TagResultOk);
    EXPECT_EQ(file->Moov()->Size(), moovToEnd.size());
    // 1200 units at 600 per second are 2 seconds, hence 2000 ms.
    EXPECT_EQ(file->DurationMs(), 2000);

    // An mdat that reaches to the end of the file leaves no room for a moov behind it.
    MemoryStream notMoov(Build(Box("mdat", Zeros(40)).StoredSize(0)));
    std::unique_ptr<Mp4File> other;
    EXPECT_EQ(Mp4File::Open(notMoov, other), TagResultNotMp4);
    EXPECT_EQ(other, nullptr);
}

TEST(BoxTreeTest, LargeSizeMovesTheHeaderAndTheFirstChild) {
    // A box with size field 1 claiming 2^32 + 16 bytes: only the header is ever read.
    Bytes file = Cat({U32(1), Str("wide"), U64((uint64_t(1) << 32) + 16), U32(8), Str("kid1")});
    MemoryStream stream(file);
    // Plain Box means the builder type here, because the using-declaration hides the class of the
    // same name; tree nodes therefore need the mp4tag:: prefix.
    std::unique_ptr<mp4tag::Box> top = ReadTopLevel(stream, nullptr);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->HeaderSize(), 16u);
    // Cut to 32 bits this size would be 16, just the header, and the child at offset 16 would fall
    // outside its parent.
    EXPECT_EQ(top->Size(), (uint64_t(1) << 32) + 16);
    mp4tag::Box* child = top->FirstChild(0);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Offset(), 16u);
    EXPECT_EQ(child->Type(), FourCC("kid1"));
    EXPECT_EQ(child->Parent(), top.get());
}

TEST(BoxTreeTest, SkipCountsOnlyAtTheReadingCall) {
    MemoryStream stream(Build(Box("meta", test::FullHeader(), {Box("hdlr", Zeros(12))})));
    std::unique_ptr<mp4tag::Box> meta = ReadTopLevel(stream, nullptr);
    // The 4 skipped bytes are the full header's fields between the 8-byte box header and the first
    // child, which puts the child at 8 + 4 = 12.
    mp4tag::Box* child = meta->FirstChild(4);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Offset(), 12u);
    // The child has been read by now, so the different skip is ignored and the same node comes
    // back. Whoever asks first must pass the right skip.
    EXPECT_EQ(meta->FirstChild(0), child);
}

// A child must be at least as large as its own header, 8 bytes or 16 with a 64-bit size, and must
// not end behind its parent. In the first case the parent is 8 + 8 + 12 = 28 bytes long and the
// second child runs from 16 to 28; with size 13 it would end at 29 and is refused.
TEST(BoxTreeTest, ChildBoundsAndMalformedSizesEndTheWalk) {
    struct Case {
        const char* name;
        Bytes secondChild;  // follows one well-formed 8-byte child inside a parent
        bool found;
    };
    const Case cases[] = {
        {"ends exactly at the parent's end", Cat({U32(12), Str("fits"), Zeros(4)}), true},
        {"ends one byte beyond", Cat({U32(13), Str("over"), Zeros(4)}), false},
        {"size field 0", Cat({U32(0), Str("zero"), Zeros(4)}), false},
        {"size field 4, smaller than its header", Cat({U32(4), Str("tiny"), Zeros(4)}), false},
        {"size field 7", Cat({U32(7), Str("tiny"), Zeros(4)}), false},
        {"64-bit size 0 would point at itself", Cat({U32(1), Str("loop"), U64(0)}), false},
        {"64-bit size 15", Cat({U32(1), Str("loop"), U64(15)}), false},
        {"64-bit size 16", Cat({U32(1), Str("wide"), U64(16)}), true},
    };
    for (const Case& c : cases) {
        Bytes body = Cat({U32(8), Str("kid1"), c.secondChild});
        // The parent's size is computed from the body, so it is right in all cases and only the
        // second child decides the outcome.
        Bytes file = Cat({U32(uint32_t(8 + body.size())), Str("boxx"), body});
        MemoryStream stream(file);
        std::unique_ptr<mp4tag::Box> top = ReadTopLevel(stream, nullptr);
        ASSERT_NE(top, nullptr) << c.name;
        mp4tag::Box* first = top->FirstChild(0);
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_EQ(first->NextSibling() != nullptr, c.found) << c.name;
        // A refused child leaves no node behind: the last child is then the well-formed one before
        // it.
        EXPECT_EQ(top->LastChild(), c.found ? first->NextSibling() : first) << c.name;
    }
}

TEST(BoxTreeTest, MalformedTopLevelSizesEndTheChain) {
    const Bytes seconds[] = {
        Cat({U32(3), Str("tiny")}),
        Cat({U32(1), Str("loop"), U64(0)}),
        Cat({U32(1), Str("loop"), U64(8)}),
        Cat({U32(0), Str("zero")}),
    };
    for (const Bytes& second : seconds) {
        // An intact moov follows the bad box, so NotMp4 shows that the walk stops there and does
        // not search on for the next header.
        MemoryStream stream(Cat({Build(Ftyp()), second, Build(Box("moov"))}));
        std::unique_ptr<Mp4File> file;
        EXPECT_EQ(Mp4File::Open(stream, file), TagResultNotMp4);
    }
    // With a malformed first box there is no node at all, so the result is null and not an empty
    // tree.
    MemoryStream tinyFirst(Cat({U32(1), Str("loop"), U64(4)}));
    EXPECT_EQ(ReadTopLevel(tinyFirst, nullptr), nullptr);
}

TEST(BoxTreeTest, HugeTopLevelSizeEndsTheChainWithoutWrapping) {
    // The second box's end would wrap around the 64-bit range back to the start of the file.
    Bytes file = Cat({Build(Ftyp()), U32(1), Str("huge"), U64(~uint64_t(0) - 11)});
    MemoryStream stream(file);
    std::unique_ptr<mp4tag::Box> top = ReadTopLevel(stream, nullptr);
    ASSERT_NE(top, nullptr);
    // The second box starts at 12 and claims 2^64 - 12 bytes, so the plain 64-bit sum of the two
    // is 0. A bounds check on that sum would take the box for one that ends early.
    EXPECT_EQ(top->NextSibling(), nullptr);
}

TEST(BoxTreeTest, NavigationAnswersFromTheTreeOnceRead) {
    MemoryStream stream(Build({Box("aaaa"), Box("bbbb")}));
    std::unique_ptr<mp4tag::Box> top = ReadTopLevel(stream, nullptr);
    mp4tag::Box* next = top->NextSibling();
    ASSERT_NE(next, nullptr);
    // Changing the bytes on disk no longer matters for the node already read.
    const uint8_t zeroSize[] = {0, 0, 0, 0};
    // Offset 8 is the size field of the second box. NextSibling has to be called before this
    // write, since a second box with size field 0 would not be accepted on a fresh read.
    ASSERT_EQ(stream.WriteAt(8, zeroSize), TagResultOk);
    EXPECT_EQ(top->NextSibling(), next);
    EXPECT_EQ(next->PrevSibling(), top.get());
}

TEST(BoxTreeTest, FindPathComponentsAndIndexes) {
    Box trak1("trak", {}, {Box("mdia", {}, {Box("minf", {}, {Box("stbl", {}, {Box("stco")})})})});
    Box trak2("trak", {}, {Box("tkhd", Zeros(92))});
    MemoryStream stream(Build(Box("moov", {}, {Box("free"), trak1, Box("free"), trak2})));
    std::unique_ptr<mp4tag::Box> moov = ReadTopLevel(stream, nullptr);
    ASSERT_NE(moov, nullptr);
    mp4tag::Box* first = moov->FindChild(FourCC("trak"));
    ASSERT_NE(first, nullptr);
    // The two steps pass over the free box between the tracks.
    mp4tag::Box* second = first->NextSibling()->NextSibling();
    ASSERT_EQ(second->Type(), FourCC("trak"));

    struct Case {
        const char* path;
        mp4tag::Box* expected;
    };
    // The index counts from 1 among children of the same type, so trak[2] is the moov's fourth
    // child. Index 0, empty brackets and no brackets all mean the first. Empty components are
    // skipped, and text between the closing bracket and the next dot is dropped. An index too
    // large for an integer must find nothing instead of wrapping to a small one.
    const Case cases[] = {
        {"trak[2]", second},
        {"trak[1]", first},
        {"trak[0]", first},
        {"trak[]", first},
        {"trak", first},
        {"trak[3]", nullptr},
        {"trak[99999999999999999999999]", nullptr},
        {"tra", nullptr},
        {"trak[2", nullptr},
        {"trak[x]", nullptr},
        {"trakx", nullptr},
        {"", moov.get()},
        {"..", moov.get()},
        {".trak..", first},
        {"trak[2]ignored.tkhd", second->FirstChild(0)},
        {"trak.mdia.minf.stbl.stco",
         first->FirstChild(0)->FirstChild(0)->FirstChild(0)->FirstChild(0)},
        {"trak.mdia.minf.stbl.co64", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(moov->FindPath(c.path), c.expected) << c.path;
    EXPECT_EQ(moov->FindPath(nullptr), nullptr);
    EXPECT_EQ(moov->FindPath("trak.mdia.minf.stbl.stco")->Type(), FourCC("stco"));
}

TEST(BoxTreeTest, FailedConstructionEndsTheChain) {
    // A truncated hdlr (the file ends inside its fields) is no box; the walk stops before it.
    Bytes moov = Build(Box("moov", {}, {Box("free"), Box("hdlr", Zeros(8)).StoredSize(120)})
                           .StoredSize(8 + 8 + 120));  // moov and hdlr claim more than is there
    // The hdlr starts at 16 and claims to end at 136, exactly where the moov claims to end. The
    // parent's bounds therefore allow it, and only the failed read of its fields can stop the
    // walk.
    MemoryStream stream(moov);
    std::unique_ptr<mp4tag::Box> top = ReadTopLevel(stream, nullptr);
    // The moov's own reads fail too, but a moov never fails to be made.
    ASSERT_NE(top, nullptr);
    mp4tag::Box* free = top->FirstChild(0);
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->NextSibling(), nullptr);
}

TEST(BoxTreeTest, FindPathTakesTheFirst1023Characters) {
    MemoryStream stream(Build(Box("moov", {}, {Box("trak", {}, {Box("mdia")})})));
    std::unique_ptr<mp4tag::Box> moov = ReadTopLevel(stream, nullptr);
    ASSERT_NE(moov, nullptr);
    mp4tag::Box* trak = moov->FindChild(FourCC("trak"));
    ASSERT_NE(trak, nullptr);

    // 1019 dots and "trak": 1023 characters, all of them count.
    const std::string fits = std::string(1019, '.') + "trak";
    // The ignored tails would change the answer if they were read: .mdia would lead to the child,
    // and [2] would find nothing because there is only one trak.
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

TEST(BoxTreeTest, FindPathRefusesOtherComponentForms) {
    Box trak("trak", {}, {Box("mdia")});
    MemoryStream stream(Build(Box("moov", {}, {trak, trak})));
    std::unique_ptr<mp4tag::Box> moov = ReadTopLevel(stream, nullptr);
    ASSERT_NE(moov, nullptr);
    mp4tag::Box* first = moov->FindChild(FourCC("trak"));
    mp4tag::Box* second = first->NextSibling();
    struct Case {
        const char* path;
        mp4tag::Box* expected;
    };
    // Digits are read as decimal, so 02 is 2, while a sign, a blank or a letter inside the
    // brackets makes the component match nothing. Types are compared case-sensitively. In the last
    // case the path enters the first trak, which holds a single mdia.
    const Case cases[] = {
        {"trak[2]]", second},  {"trak[02]", second},      {"trak[2].mdia", second->FirstChild(0)},
        {"trak[1x]", nullptr}, {"trak[-1]", nullptr},     {"trak[ 2]", nullptr},
        {"trak(2)", nullptr},  {"trak]", nullptr},        {"TRAK", nullptr},
        {"trak.mdi", nullptr}, {"trak.mdia[2]", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(moov->FindPath(c.path), c.expected) << c.path;
}

TEST(BoxTreeTest, TopLevelBoxMayRunPastTheEndOfTheFile) {
    // A cut-off file: the moov claims 4000 bytes more than there are. It is still the movie;
    // the chain ends behind it because the next header cannot be read.
    Box moov("moov", {}, {Mvhd(1000, 3000)});
    // Measured before the false size is stored, so the claim is exactly 4000 bytes too long.
    const size_t moovSize = Build(moov).size();
    MemoryStream stream(Build({Box("ftyp", Str("M4A ")), moov.StoredSize(moovSize + 4000)}));
    std::unique_ptr<Mp4File> file;
    ASSERT_EQ(Mp4File::Open(stream, file), TagResultOk);
    ASSERT_NE(file->Moov(), nullptr);
    // The claimed size is kept as stored and not trimmed to the file. This differs from a child,
    // which is refused when it runs past its parent.
    EXPECT_EQ(file->Moov()->Size(), moovSize + 4000);
    EXPECT_EQ(file->DurationMs(), 3000);
    EXPECT_EQ(file->Moov()->NextSibling(), nullptr);
}

}  // namespace
}  // namespace mp4tag
