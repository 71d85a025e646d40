// The chapter text track written in the commit: added with its samples where no media moves,
// replaced, and taken out with every reference and sample, leaving the file as it would be had
// the track never been there; the sound track's media found where its chunk offsets say
// throughout, with the movie first or last.

#include "mp4/metadata/ChapterTrackWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/ChapterSupport.h"
#include "metadata/WriterSupport.h"
#include "mp4/metadata/ChapterReader.h"
#include "mp4/metadata/Commit.h"
#include "support/MemoryStream.h"

namespace mp4tag::test {
namespace {

const std::vector<Chapter> kFour = {
    {0, "One"}, {1000, "Two \xC3\xA9"}, {2500, std::string(255, 't')}, {19999, "Four"}};
const std::vector<Chapter> kOne = {{0, "Only"}};
// Starts after 0: the track is held back by an empty edit.
const std::vector<Chapter> kLate = {{3000, "Late"}, {9000, "Later"}};

const std::string kFirstAudio = "FIRST-AUDIO";
const std::string kSecondAudio = "SECOND-AUDIO";

struct Layout {
    const char* name;
    bool moovFirst;
    bool chapterTrack;   // a text track of another writer's, its samples between the chunks
    bool syncReference;  // the sound track's tref holds a sync reference beside chap
};

// By name: gtest's fallback prints the record's bytes, padding included, which memcheck reports.
void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

Box Tkhd(uint32_t id) {
    // version 0, flags "enabled", creation and modification times, the id, then the rest
    return Box("tkhd", Cat({FullHeader(0, 1), U32(0), U32(0), U32(id), Zeros(68)}));
}

Box Handler(const std::string& type) {
    return Box("hdlr", Cat({FullHeader(), U32(0), Str(type), Zeros(12), U8(0)}));
}

Box Stbl(std::vector<Box> tables) {
    return Box("minf", {}, {Box("stbl", {}, std::move(tables))});
}

// Two samples of another writer: a 16-bit length and the title.
const Bytes kPeerSamples = Cat({U16(5), Str("Intro"), U16(4), Str("Main")});

// ftyp, then the movie and its mdat in the layout's order. The sound track (id 1) has two
// chunks, kFirstAudio and kSecondAudio; the chapter track (id 2) has its two samples in one
// chunk between them, its handler `handler`, and the sound track's tref/chap names it unless
// `named` is false.
Bytes Book(const Layout& layout, const char* handler = "text", bool named = true) {
    auto movie = [&](uint32_t mediaAt) {
        const uint32_t textAt = mediaAt + uint32_t(kFirstAudio.size());
        const uint32_t secondAt =
            textAt + (layout.chapterTrack ? uint32_t(kPeerSamples.size()) : 0);
        std::vector<Box> references;
        if (layout.syncReference)
            references.push_back(Box("sync", U32(7)));
        if (layout.chapterTrack && named)
            references.push_back(Box("chap", U32(2)));
        std::vector<Box> sound = {Tkhd(1)};
        if (!references.empty())
            sound.push_back(Box("tref", {}, references));
        sound.push_back(
            Box("mdia", {}, {Handler("soun"), Stbl({ChunkTable("stco", {mediaAt, secondAt})})}));
        std::vector<Box> tracks = {Mvhd(1000, 20000), Box("trak", {}, sound)};
        if (layout.chapterTrack) {
            const Box mdhd("mdhd",
                           Cat({FullHeader(), U32(0), U32(0), U32(1000), U32(20000), U32(0)}));
            tracks.push_back(Box(
                "trak", {},
                {Tkhd(2),
                 Box("mdia", {},
                     {mdhd, Handler(handler),
                      Stbl({Box("stts",
                                Cat({FullHeader(), U32(2), U32(1), U32(5000), U32(1), U32(15000)})),
                            Box("stsz", Cat({FullHeader(), U32(0), U32(2), U32(7), U32(6)})),
                            Box("stsc", Cat({FullHeader(), U32(1), U32(1), U32(2), U32(1)})),
                            ChunkTable("stco", {textAt})})})}));
        }
        return Box("moov", {}, tracks);
    };
    Bytes media = Str(kFirstAudio);
    if (layout.chapterTrack)
        Append(media, kPeerSamples);
    Append(media, Str(kSecondAudio));
    const Bytes ftyp = Build(Ftyp());
    const uint32_t moovSize = uint32_t(Build(movie(0)).size());
    if (layout.moovFirst)
        return Build({Ftyp(), movie(uint32_t(ftyp.size()) + moovSize + 8), Box("mdat", media)});
    return Build({Ftyp(), Box("mdat", media), movie(uint32_t(ftyp.size()) + 8)});
}

// The media at the sound track's two chunk offsets.
std::string SoundMedia(const Bytes& bytes) {
    const auto stco = FindBox(bytes, "moov.trak.mdia.minf.stbl.stco");
    if (!stco)
        return {};
    std::string out;
    const size_t lengths[2] = {kFirstAudio.size(), kSecondAudio.size()};
    for (size_t i = 0; i < 2; ++i) {
        const uint32_t at = U32At(bytes, stco->offset + 16 + 4 * i);
        if (at + lengths[i] > bytes.size())
            return {};
        out.append(bytes.begin() + at, bytes.begin() + at + lengths[i]);
    }
    return out;
}

// mvhd's next track id: the one field a removal leaves changed.
size_t NextTrackIdAt(const Bytes& bytes) {
    const auto mvhd = FindBox(bytes, "moov.mvhd");
    return mvhd ? mvhd->offset + 8 + 96 : 0;
}

class ChapterTrackLayouts : public testing::TestWithParam<Layout> {};

// Added (or replacing another writer's track), replaced by a shorter list and by one that starts
// late, then removed: the list reads back each time, the sound track's media stays where its
// offsets say, and in the end the file is byte for byte the one without a chapter track.
TEST_P(ChapterTrackLayouts, AddReplaceRemoveLeaveNothingBehind) {
    Bytes file = Book(GetParam());
    Layout without = GetParam();
    without.chapterTrack = false;
    for (const std::vector<Chapter>* list : {&kFour, &kOne, &kLate, &kFour}) {
        ASSERT_EQ(CommitChapterForms(file, nullptr, list), TagResultOk);
        const FileChapters read = ReadBack(file);
        EXPECT_TRUE(read.quickTime.present);
        EXPECT_EQ(read.quickTime.chapters, *list);
        EXPECT_FALSE(read.nero.present);
        EXPECT_EQ(SoundMedia(file), kFirstAudio + kSecondAudio);
    }
    const std::vector<Chapter> none;
    ASSERT_EQ(CommitChapterForms(file, nullptr, &none), TagResultOk);
    EXPECT_FALSE(ReadBack(file).quickTime.present);
    Bytes expected = Book(without);
    ASSERT_EQ(file.size(), expected.size());
    const size_t at = NextTrackIdAt(file);
    ASSERT_NE(at, 0u);
    std::copy(file.begin() + at, file.begin() + at + 4, expected.begin() + at);
    EXPECT_EQ(file, expected);
}

INSTANTIATE_TEST_SUITE_P(Books, ChapterTrackLayouts,
                         testing::Values(Layout{"MoovFirst", true, false, false},
                                         Layout{"MoovLast", false, false, false},
                                         Layout{"MoovFirstPeerTrack", true, true, false},
                                         Layout{"MoovLastPeerTrack", false, true, false},
                                         Layout{"PeerTrackBesideASyncReference", false, true, true},
                                         Layout{"SyncReferenceKept", true, false, true}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.name);
                         });

// The child of `parent` of the dotted path ("mdia.hdlr").
std::optional<Found> Within(const Bytes& bytes, const Found& parent, const std::string& path) {
    std::optional<Found> at = parent;
    size_t start = 0;
    while (at && start < path.size()) {
        const size_t dot = std::min(path.find('.', start), path.size());
        const std::string type = path.substr(start, dot - start);
        std::optional<Found> child;
        for (const Found& box : Children(bytes, at->offset + 8, at->End()))
            if (box.type == type && !child)
                child = box;
        at = child;
        start = dot + 1;
    }
    return at;
}

// The subtitle track (the second trak) is still one, its two samples at its chunk offset.
bool SubtitlesInPlace(const Bytes& bytes) {
    const auto moov = FindBox(bytes, "moov");
    std::vector<Found> traks;
    for (const Found& box : Children(bytes, moov->offset + 8, moov->End()))
        if (box.type == "trak")
            traks.push_back(box);
    if (traks.size() < 2)
        return false;
    const auto hdlr = Within(bytes, traks[1], "mdia.hdlr");
    const auto stco = Within(bytes, traks[1], "mdia.minf.stbl.stco");
    if (!hdlr || !stco ||
        !std::equal(bytes.begin() + hdlr->offset + 16, bytes.begin() + hdlr->offset + 20, "sbtl"))
        return false;
    const uint32_t at = U32At(bytes, stco->offset + 16);
    return at + kPeerSamples.size() <= bytes.size() &&
           std::equal(kPeerSamples.begin(), kPeerSamples.end(), bytes.begin() + at);
}

// A subtitle track that the sound track's tref/chap names is read as chapters, but it is media of
// its own: replacing the chapters adds a text track beside it and removing them takes out only the
// references, so the subtitles and their samples stay byte for byte.
TEST(ChapterTrackWriter, KeepsASubtitleTrackTheChaptersNamed) {
    for (const bool moovFirst : {true, false}) {
        const Layout layout{"", moovFirst, true, false};
        const Bytes named = Book(layout, "sbtl");
        const Bytes unnamed = Book(layout, "sbtl", false);
        ASSERT_EQ(ReadBack(named).quickTime.chapters,
                  (std::vector<Chapter>{{0, "Intro"}, {5000, "Main"}}));

        const std::vector<Chapter> none;
        Bytes removed = named;
        ASSERT_EQ(CommitChapterForms(removed, nullptr, &none), TagResultOk);
        EXPECT_FALSE(ReadBack(removed).quickTime.present);
        EXPECT_EQ(removed, unnamed) << moovFirst;

        Bytes replaced = named;
        ASSERT_EQ(CommitChapterForms(replaced, nullptr, &kFour), TagResultOk);
        EXPECT_EQ(ReadBack(replaced).quickTime.chapters, kFour);
        EXPECT_TRUE(SubtitlesInPlace(replaced)) << moovFirst;
        EXPECT_EQ(SoundMedia(replaced), kFirstAudio + kSecondAudio);
        ASSERT_EQ(CommitChapterForms(replaced, nullptr, &none), TagResultOk);
        Bytes expected = unnamed;
        const size_t at = NextTrackIdAt(replaced);
        ASSERT_EQ(replaced.size(), expected.size());
        std::copy(replaced.begin() + at, replaced.begin() + at + 4, expected.begin() + at);
        EXPECT_EQ(replaced, expected) << moovFirst;
    }
}

// With the movie last nothing but the movie box moves: the media keeps its offsets and the
// samples' mdat goes in front of the movie; with the movie first, the media moves by the
// track's size and the samples go to the file's end.
TEST(ChapterTrackWriter, PlacesTheSamplesWhereNoMediaMoves) {
    Bytes last = Book({"", false, false, false});
    const Bytes before = last;
    ASSERT_EQ(CommitChapterForms(last, nullptr, &kOne), TagResultOk);
    const auto mdat = FindBox(before, "mdat");
    ASSERT_TRUE(mdat.has_value());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + mdat->End(), last.begin()));
    const std::vector<Found> top = Children(last, 0, last.size());
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[2].type, "mdat");
    EXPECT_EQ(top[3].type, "moov");
    // the sample: length, title, and the encd box that says UTF-8
    const Bytes sample = Cat({U16(4), Str("Only"), U32(12), Str("encd"), U32(0x100)});
    EXPECT_TRUE(std::equal(sample.begin(), sample.end(), last.begin() + top[2].offset + 8));
    EXPECT_EQ(top[2].size, 8 + sample.size());

    Bytes first = Book({"", true, false, false});
    ASSERT_EQ(CommitChapterForms(first, nullptr, &kOne), TagResultOk);
    const std::vector<Found> boxes = Children(first, 0, first.size());
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[1].type, "moov");
    EXPECT_EQ(boxes[3].type, "mdat");
    EXPECT_EQ(boxes[3].End(), first.size());
    EXPECT_EQ(SoundMedia(first), kFirstAudio + kSecondAudio);
}

// The items, the Nero list and the track in one commit, each read back.
TEST(ChapterTrackWriter, BothFormsAndTheItemsGoInOneCommit) {
    for (const bool moovFirst : {true, false}) {
        Bytes file = Book({"", moovFirst, true, false});
        ASSERT_EQ(CommitChapterForms(file, &kFour, &kFour,
                                     List(Text(FieldTitle, std::u16string(300, u'x')))),
                  TagResultOk);
        const FileChapters read = ReadBack(file);
        EXPECT_EQ(read.nero.chapters, kFour);
        EXPECT_EQ(read.quickTime.chapters, kFour);
        EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldTitle)), std::u16string(300, u'x'));
        EXPECT_EQ(SoundMedia(file), kFirstAudio + kSecondAudio);
    }
}

// What the form cannot be written into is refused whole, the file left as it was.
TEST(ChapterTrackWriter, RefusesWhatItCannotWriteAndChangesNothing) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<Chapter> list;
    };
    auto movie = [](uint32_t duration, std::vector<Box> more) {
        std::vector<Box> children = {Mvhd(1000, duration)};
        children.insert(children.end(), more.begin(), more.end());
        return Build({Ftyp(), Box("moov", {}, children), Box("mdat", Str("x"))});
    };
    auto track = [](const std::string& handler) {
        return Box("trak", {}, {Tkhd(1), Box("mdia", {}, {Handler(handler)})});
    };
    // an mvex box makes it a movie of fragments
    const Bytes fragmented =
        movie(20000, {track("soun"), Box("mvex", {}, {Box("trex", Zeros(24))})});
    const Bytes silent = movie(20000, {track("hint")});
    const Bytes timeless = movie(0, {track("soun")});
    // the peer track's chunk offset turned to point into the ftyp: its samples are in no mdat
    Bytes astray = Book({"", false, true, false});
    {
        // the chapter track's stco is the last of the file
        size_t last = 0;
        for (size_t at = 0; at + 4 <= astray.size(); ++at)
            if (std::equal(astray.begin() + at, astray.begin() + at + 4, "stco"))
                last = at;
        const Bytes into = U32(2);
        std::copy(into.begin(), into.end(), astray.begin() + last + 4 + 4 + 4);
    }
    // the sound track's tref holds a box that claims more than the tref: a chap put behind it
    // would be read by no one
    Bytes brokenReference = Book({"", false, false, true});
    {
        const std::string_view type = "sync";
        const auto sync =
            std::search(brokenReference.begin(), brokenReference.end(), type.begin(), type.end());
        const Bytes size = U32(252);
        std::copy(size.begin(), size.end(), sync - 4);
    }
    const Case cases[] = {
        {"fragmented", fragmented, kOne},
        {"a tref that cannot be walked", brokenReference, kOne},
        {"no sound or video track", silent, kOne},
        {"no play time", timeless, kOne},
        {"samples outside any mdat", astray, kOne},
        {"removing samples outside any mdat", astray, {}},
    };
    for (const Case& c : cases) {
        Bytes file = c.file;
        EXPECT_EQ(CommitChapterForms(file, nullptr, &c.list), TagResultInvalidData) << c.name;
        EXPECT_EQ(file, c.file) << c.name;
    }
}

// The sound track's one chunk, which begins as a text sample would.
const Bytes kSoundChunk = Cat({U16(5), Str("Intro"), Str("-AUDIO")});

// ftyp, the mdat (the sound's chunk, then a text sample of 7 bytes), the movie. The sound track
// (id 1) refers to the text track (id 2), whose one sample is `textAt` bytes into the mdat's
// body; `soundSizes` false leaves the sound track its chunk offsets alone.
Bytes SharedBook(uint32_t textAt, bool soundSizes) {
    const uint32_t body = uint32_t(Build(Ftyp()).size()) + 8;
    std::vector<Box> soundTables = {ChunkTable("stco", {body})};
    if (soundSizes) {
        // one sample of the chunk's 13 bytes, from the first chunk on
        soundTables.push_back(Box("stsz", Cat({FullHeader(), U32(0), U32(1), U32(13)})));
        soundTables.push_back(Box("stsc", Cat({FullHeader(), U32(1), U32(1), U32(1), U32(1)})));
    }
    const Box mdhd("mdhd", Cat({FullHeader(), U32(0), U32(0), U32(1000), U32(20000), U32(0)}));
    const Box text(
        "trak", {},
        {Tkhd(2), Box("mdia", {},
                      {mdhd, Handler("text"),
                       Stbl({Box("stts", Cat({FullHeader(), U32(1), U32(1), U32(20000)})),
                             Box("stsz", Cat({FullHeader(), U32(0), U32(1), U32(7)})),
                             Box("stsc", Cat({FullHeader(), U32(1), U32(1), U32(1), U32(1)})),
                             ChunkTable("stco", {body + textAt})})})});
    const Box sound("trak", {},
                    {Tkhd(1), Box("tref", {}, {Box("chap", U32(2))}),
                     Box("mdia", {}, {Handler("soun"), Stbl(soundTables)})});
    return Build({Ftyp(), Box("mdat", Cat({kSoundChunk, U16(5), Str("Intro")})),
                  Box("moov", {}, {Mvhd(1000, 20000), sound, text})});
}

// A text track whose samples another track's chunk holds too: replacing or removing it would cut
// the other track's media out, so the commit is refused and the file left as it was. Samples
// beside the chunk are cut, and the sound's bytes stay whole.
TEST(ChapterTrackWriter, RefusesToCutBytesAnotherTrackUses) {
    struct Case {
        const char* name;
        uint32_t textAt;
        bool soundSizes;
        TagResult expected;
    };
    const Case cases[] = {
        {"on the sound's chunk", 0, true, TagResultInvalidData},
        {"on the sound's last byte", 12, true, TagResultInvalidData},
        {"on the first byte of a chunk without sizes", 0, false, TagResultInvalidData},
        {"behind the sound's chunk", 13, true, TagResultOk},
    };
    const std::vector<Chapter> none;
    for (const Case& c : cases) {
        for (const std::vector<Chapter>* list : {&kOne, &none}) {
            const Bytes before = SharedBook(c.textAt, c.soundSizes);
            Bytes file = before;
            ASSERT_EQ(CommitChapterForms(file, nullptr, list), c.expected) << c.name;
            if (c.expected != TagResultOk) {
                EXPECT_EQ(file, before) << c.name;
                continue;
            }
            EXPECT_EQ(ReadBack(file).quickTime.chapters, *list) << c.name;
            const auto stco = FindBox(file, "moov.trak.mdia.minf.stbl.stco");
            ASSERT_TRUE(stco.has_value());
            const uint32_t at = U32At(file, stco->offset + 16);
            ASSERT_LE(at + kSoundChunk.size(), file.size());
            EXPECT_TRUE(std::equal(kSoundChunk.begin(), kSoundChunk.end(), file.begin() + at))
                << c.name;
        }
    }
}

}  // namespace
}  // namespace mp4tag::test
