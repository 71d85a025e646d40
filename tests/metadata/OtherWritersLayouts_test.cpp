// Layouts other writers leave, read and tagged where the readers of the file find the tags: two
// udta boxes, QuickTime's keyed meta in front of the item list's, a meta without an item list,
// a few zero bytes behind the last box, and a fragmented movie that gives its play time only in
// its extends header.

#include <gtest/gtest.h>

#include <cstring>

#include "WriterSupport.h"
#include "mp4/boxes/Mp4File.h"

namespace mp4tag::test {
namespace {

// QuickTime's keyed meta: handler "mdta", one key, and an ilst whose item is the key's index.
Box KeyedMeta() {
    const std::string key = "com.apple.quicktime.make";
    return Box("meta", FullHeader(),
               {Box("hdlr", Cat({FullHeader(), U32(0), Str("mdta"), Zeros(12), U8(0)})),
                Box("keys", Cat({FullHeader(), U32(1),           // one key
                                 U32(8 + uint32_t(key.size())),  // its size
                                 Str("mdta"), Str(key)})),       // namespace and name
                Box("ilst", {},
                    {Box(std::string("\0\0\0\1", 4), {},  // the item of key 1
                         {Box("data", Cat({U32(1), U32(0), Str("Apple")}))})})});
}

// A udta of QuickTime's own texts: a ©xyz location, no meta.
Box QuickTimeUdta(const std::string& text) {
    return Box("udta", {},
               {Box("\xA9xyz", Cat({U16(uint16_t(text.size())), U16(0x15C7), Str(text)}))});
}

Bytes MetaBody(const Bytes& file, const Found& meta) {
    return Bytes(file.begin() + meta.offset, file.begin() + meta.End());
}

struct LayoutCase {
    const char* name;
    std::vector<Box> moovTail;
    const char* titleBefore;  // what the file reads as; "" for no title
    // Which udta of the movie (from 0) and which meta of that udta (from 0) take the list.
    size_t udtaIndex;
    size_t metaIndex;
};

std::vector<Found> ChildrenOfType(const Bytes& file, const Found& parent, uint32_t skip,
                                  const std::string& type) {
    std::vector<Found> found;
    for (const Found& child : Children(file, parent.offset + 8 + skip, parent.End()))
        if (child.type == type)
            found.push_back(child);
    return found;
}

TEST(OtherWritersLayouts, TheListIsReadAndWrittenWhereItsReadersFindIt) {
    const LayoutCase cases[] = {
        {"list in the first of two udta",
         {Udta({Item(C("nam"), 1, Str("Old"))}, 64), QuickTimeUdta("+48.85+002.35/")},
         "Old",
         0,
         0},
        {"list in the second of two udta",
         {QuickTimeUdta("+48.85+002.35/"), Udta({Item(C("nam"), 1, Str("Old"))}, 64)},
         "Old",
         1,
         0},
        {"two udta without a list: the first takes it",
         {QuickTimeUdta("+48.85+002.35/"), QuickTimeUdta("+01.00+001.00/")},
         "",
         0,
         0},
        // Readers that take the udta's first meta for the list's find it there: the list's
        // meta moves in front (with a box between the two behind it, in its order).
        {"keyed meta in front of the list's",
         {Box("udta", {},
              {KeyedMeta(), Box("name", Str("between")),
               Box("meta", FullHeader(),
                   {MetadataHandler(), Box("ilst", {}, {Item(C("nam"), 1, Str("Old"))})})})},
         "Old",
         0,
         0},
        {"keyed meta alone: a meta of the list's own in front of it",
         {Box("udta", {}, {KeyedMeta()})},
         "",
         0,
         0},
        {"meta without an item list takes one",
         {Box("udta", {}, {Box("meta", FullHeader(), {MetadataHandler()})})},
         "",
         0,
         0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = MovieFile(c.moovTail);
        const TagItemList read = ReadAll(file);
        const TagItem* title = FirstOf(read, FieldTitle);
        if (*c.titleBefore == '\0')
            EXPECT_EQ(title, nullptr);
        else
            EXPECT_EQ(TextOf(title),
                      std::u16string(c.titleBefore, c.titleBefore + std::strlen(c.titleBefore)));
        const Bytes before = file;
        ASSERT_EQ(CommitInMemory(file, List(Text(FieldTitle, u"New title"))), TagResultOk);
        EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldTitle)), u"New title");
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
        const auto moov = FindBox(file, "moov");
        ASSERT_TRUE(moov);
        const std::vector<Found> udtas = ChildrenOfType(file, *moov, 0, "udta");
        ASSERT_GT(udtas.size(), c.udtaIndex);
        const std::vector<Found> metas = ChildrenOfType(file, udtas[c.udtaIndex], 0, "meta");
        ASSERT_GT(metas.size(), c.metaIndex);
        const std::vector<Found> lists = ChildrenOfType(file, metas[c.metaIndex], 4, "ilst");
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(ChildrenOfType(file, lists[0], 0, "\xA9nam").size(), 1u);
        // The keyed meta (whose key has no twin in the list) keeps every byte.
        const auto keyedOf = [](const Bytes& bytes) {
            const auto movie = FindBox(bytes, "moov");
            for (const Found& udta : ChildrenOfType(bytes, *movie, 0, "udta"))
                for (const Found& meta : ChildrenOfType(bytes, udta, 0, "meta"))
                    if (FindBox(MetaBody(bytes, meta), "meta.keys"))
                        return MetaBody(bytes, meta);
            return Bytes();
        };
        EXPECT_EQ(keyedOf(file), keyedOf(before));
    }
}

// The list's meta and what stood between it and the keyed meta keep their bytes and order; the
// keyed meta goes behind them. A title of the same length then changes nothing else.
TEST(OtherWritersLayouts, AListBehindAKeyedMetaMovesInFrontOfIt) {
    const Box between("name", Str("between"));
    const Box list("meta", FullHeader(),
                   {MetadataHandler(), Box("ilst", {}, {Item(C("nam"), 1, Str("Old"))})});
    Bytes file = MovieFile({Box("udta", {}, {KeyedMeta(), between, list})});
    const size_t size = file.size();
    ASSERT_EQ(CommitInMemory(file, List(Text(FieldTitle, u"New"))), TagResultOk);
    EXPECT_EQ(file.size(), size);
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    const auto udta = FindBox(file, "moov.udta");
    ASSERT_TRUE(udta);
    const std::vector<Found> children = Children(file, udta->offset + 8, udta->End());
    ASSERT_EQ(children.size(), 3u);
    const Box newList("meta", FullHeader(),
                      {MetadataHandler(), Box("ilst", {}, {Item(C("nam"), 1, Str("New"))})});
    EXPECT_EQ(MetaBody(file, children[0]), Build(newList));
    EXPECT_EQ(MetaBody(file, children[1]), Build(KeyedMeta()));
    EXPECT_EQ(MetaBody(file, children[2]), Build(between));
}

TEST(OtherWritersLayouts, AFewZeroBytesBehindTheLastBoxLetTheMediaMove) {
    struct Case {
        const char* name;
        Bytes tail;
        TagResult expected;
    };
    const Case cases[] = {
        {"four zero bytes", Zeros(4), TagResultOk},
        {"seven zero bytes", Zeros(7), TagResultOk},
        // Bytes that are no box may hide anything: the media does not move over them.
        {"four other bytes", Str("junk"), TagResultInvalidData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = MovieFile({Udta({Item(C("nam"), 1, Str("Old"))})});
        Append(file, c.tail);
        const Bytes before = file;
        // A title longer than the free space moves the media behind the moov.
        const std::u16string title(100, u'x');
        EXPECT_EQ(CommitInMemory(file, List(Text(FieldTitle, title))), c.expected);
        if (c.expected != TagResultOk) {
            EXPECT_EQ(file, before);
            continue;
        }
        EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldTitle)), title);
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
        EXPECT_EQ(Bytes(file.end() - std::ptrdiff_t(c.tail.size()), file.end()), c.tail);
    }
}

// A meta whose children the readers walk behind its version and flags, where the first header
// runs far past the meta's end, while the same bytes read from the body's start look like one
// box that fills it. A list put behind that "box" is one no reader finds: the commit that
// reported success for it left the title unreadable. It is refused as a udta of bytes that
// are no box is: a layout refused (the file was read well), the file unchanged.
TEST(OtherWritersLayouts, AMetaWhoseChildrenCannotBeWalkedTakesNoList) {
    constexpr uint32_t kBody = 40;
    const Box meta("meta", Cat({U32(kBody),                     // version 0, flags = kBody
                                U32(0x61000072),                // the first child's size
                                Str(std::string("a\0\0r", 4)),  // and its type
                                Zeros(kBody - 12)}));
    Bytes file = MovieFile({Box("udta", {}, {meta})});
    EXPECT_EQ(FirstOf(ReadAll(file), FieldTitle), nullptr);
    const Bytes before = file;
    EXPECT_EQ(CommitInMemory(file, List(Text(FieldTitle, u"New title"))), TagResultInvalidData);
    EXPECT_EQ(file, before);
}

// mvex > mehd: version, flags and the fragment duration (32 bits, or 64 in version 1).
Box Mvex(uint8_t version, uint64_t duration) {
    const Bytes time = version == 1 ? U64(duration) : U32(uint32_t(duration));
    return Box("mvex", {}, {Box("mehd", Cat({FullHeader(version), time}))});
}

TEST(OtherWritersLayouts, AFragmentedMovieTakesItsPlayTimeFromTheExtendsHeader) {
    struct Case {
        const char* name;
        uint32_t movieDuration;
        std::vector<Box> extends;
        int64_t expectedMs;
    };
    const Case cases[] = {
        {"mehd version 0", 0, {Mvex(0, 2023)}, 2023},
        {"mehd version 1", 0, {Mvex(1, 7200000)}, 7200000},
        {"the movie header's time wins", 5000, {Mvex(0, 9999)}, 5000},
        {"no mehd", 0, {Box("mvex", {}, {Box("trex", Zeros(24))})}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Box> moov = {Mvhd(1000, c.movieDuration)};
        moov.insert(moov.end(), c.extends.begin(), c.extends.end());
        MemoryStream stream(Build({Box("ftyp", Str("iso6")), Box("moov", {}, moov)}));
        std::unique_ptr<Mp4File> file;
        ASSERT_EQ(Mp4File::Open(stream, file), TagResultOk);
        EXPECT_EQ(file->DurationMs(), c.expectedMs);
        MovieBox movie;
        ASSERT_EQ(FindMovie(stream, movie), TagResultOk);
        EXPECT_EQ(movie.durationMs, c.expectedMs);
    }
}

}  // namespace
}  // namespace mp4tag::test
