// Both chapter lists read from movies built box by box: the chpl box of the udta, and the text
// track a tref/chap names, with its samples placed through its tables. Tables that say more than
// their boxes hold, and reads that fail, never give chapters that are not in the file.

#include "mp4/metadata/ChapterReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "mp4/boxes/Mp4File.h"
#include "support/BoxBuilder.h"
#include "support/FaultStream.h"
#include "support/MemoryStream.h"

namespace mp4tag::test {
namespace {

struct Sample {
    uint32_t duration;  // in the track's units
    Bytes text;         // the whole sample
};

Bytes TextSample(const std::string& title) {
    return Cat({U16(uint16_t(title.size())), Str(title)});
}

// A chpl box: version, flags, (version 1) a reserved word, the count, then start and title.
Box Chpl(uint8_t version, const std::vector<std::pair<uint64_t, std::string>>& chapters,
         uint8_t count) {
    Bytes body = FullHeader(version);
    if (version == 1)
        Append(body, U32(0));
    Append(body, U8(count));
    for (const auto& [units, title] : chapters)
        Append(body, Cat({U64(units), U8(uint8_t(title.size())), Str(title)}));
    return Box("chpl", body);
}

Box Tkhd(uint32_t id) {
    // version 0: flags, creation and modification times, then the track id
    return Box("tkhd", Cat({FullHeader(0, 1), U32(0), U32(0), U32(id), Zeros(68)}));
}

Box Handler(const std::string& type) {
    return Box("hdlr", Cat({FullHeader(), U32(0), Str(type), Zeros(12), U8(0)}));
}

// What a test may change in the text track's tables before the movie is built.
struct TextTables {
    uint32_t timescale = 1000;
    std::string handler = "text";
    uint32_t sizeCount = 0;     // 0: the number of samples
    uint32_t firstChunk = 1;    // of the first run of chunks
    int64_t offsetShift = 0;    // added to every chunk offset
    uint32_t chapterTrack = 2;  // the id tref/chap names
};

// ftyp, moov (mvhd, a sound track referring to the text track, the text track, udta with
// chpl), mdat with the samples: the first two samples in chunk 1, the rest in chunk 2.
Bytes Movie(const std::vector<Sample>& samples, const std::vector<Box>& udtaChildren,
            const TextTables& tables = {}) {
    auto moovWith = [&](uint64_t dataAt) {
        Bytes stts = Cat({FullHeader(), U32(uint32_t(samples.size()))});
        Bytes stsz =
            Cat({FullHeader(), U32(0),
                 U32(tables.sizeCount != 0 ? tables.sizeCount : uint32_t(samples.size()))});
        std::vector<uint64_t> chunks;
        uint64_t at = dataAt;
        for (size_t i = 0; i < samples.size(); ++i) {
            Append(stts, Cat({U32(1), U32(samples[i].duration)}));
            Append(stsz, U32(uint32_t(samples[i].text.size())));
            if (i == 0 || i == 2)
                chunks.push_back(uint64_t(int64_t(at) + tables.offsetShift));
            at += samples[i].text.size();
        }
        // first chunk, samples per chunk, sample description
        Bytes stsc = Cat({FullHeader(), U32(2), U32(tables.firstChunk), U32(2), U32(1), U32(2),
                          U32(samples.size() > 2 ? uint32_t(samples.size() - 2) : 1), U32(1)});
        Box stbl(
            "stbl", {},
            {Box("stts", stts), Box("stsz", stsz), Box("stsc", stsc), ChunkTable("stco", chunks)});
        Box mdhd("mdhd",
                 Cat({FullHeader(), U32(0), U32(0), U32(tables.timescale), U32(0), U32(0)}));
        Box text(
            "trak", {},
            {Tkhd(2), Box("mdia", {}, {mdhd, Handler(tables.handler), Box("minf", {}, {stbl})})});
        Box sound("trak", {},
                  {Tkhd(1), Box("tref", {}, {Box("chap", U32(tables.chapterTrack))}),
                   Box("mdia", {}, {Handler("soun")})});
        return Box("moov", {}, {Mvhd(1000, 60000), sound, text, Box("udta", {}, udtaChildren)});
    };
    const uint64_t ftypSize = Build(Ftyp()).size();
    const uint64_t moovSize = Build(moovWith(0)).size();
    Bytes mdatBody;
    for (const Sample& sample : samples)
        Append(mdatBody, sample.text);
    return Build({Ftyp(), moovWith(ftypSize + moovSize + 8), Box("mdat", mdatBody)});
}

FileChapters Read(ByteStream& stream, TagResult expected = TagResultOk) {
    MovieBox movie;
    EXPECT_EQ(FindMovie(stream, movie), TagResultOk);
    FileChapters chapters;
    EXPECT_EQ(ReadChapters(stream, movie.header, chapters), expected);
    return chapters;
}

FileChapters Read(const Bytes& bytes) {
    MemoryStream stream(bytes);
    return Read(stream);
}

const std::vector<Sample> kThree = {
    {5000, TextSample("Opening")},
    {7500, TextSample("Middle \xC3\xA9")},
    // UTF-16 behind a byte order mark: "Ωx"
    {1000, Cat({U16(6), U8(0xFE), U8(0xFF), U16(0x03A9), U16('x')})},
};

const std::vector<Chapter> kThreeRead = {
    {0, "Opening"}, {5000, "Middle \xC3\xA9"}, {12500, "\xCE\xA9x"}};

TEST(ChapterReader, ReadsBothFormsWithTheirStartsAndTitles) {
    const Bytes file =
        Movie(kThree, {Chpl(1, {{0, "One"}, {50'000'000, "Two"}, {125'004'999, "Three"}}, 3)});
    const FileChapters chapters = Read(file);
    ASSERT_TRUE(chapters.nero.present);
    // 100-nanosecond units, rounded to the nearest millisecond
    EXPECT_EQ(chapters.nero.chapters,
              (std::vector<Chapter>{{0, "One"}, {5000, "Two"}, {12500, "Three"}}));
    ASSERT_TRUE(chapters.quickTime.present);
    EXPECT_EQ(chapters.quickTime.chapters, kThreeRead);
    EXPECT_EQ(chapters.Forms(), uint32_t{ChapterFormNero | ChapterFormQuickTime});
}

TEST(ChapterReader, TimesScaleFromTheTracksUnits) {
    TextTables tables;
    tables.timescale = 44100;
    const FileChapters chapters = Read(Movie(
        {{44100, TextSample("A")}, {22050, TextSample("B")}, {1, TextSample("C")}}, {}, tables));
    EXPECT_EQ(chapters.quickTime.chapters,
              (std::vector<Chapter>{{0, "A"}, {1000, "B"}, {1500, "C"}}));
    EXPECT_FALSE(chapters.nero.present);
}

TEST(ChapterReader, NeroVersionZeroHasNoReservedWord) {
    const FileChapters chapters = Read(Movie({}, {Chpl(0, {{10'000, "A"}}, 1)}, {0, "soun"}));
    EXPECT_EQ(chapters.nero.chapters, (std::vector<Chapter>{{1, "A"}}));
    EXPECT_FALSE(chapters.quickTime.present);
}

TEST(ChapterReader, AFileWithoutChaptersHasNoForms) {
    const Bytes file = Build({Ftyp(), Box("moov", {}, {Mvhd(1000, 1000), Udta({})})});
    EXPECT_EQ(Read(file).Forms(), 0u);
}

// Each case spoils one count, size, offset or reference; the reader keeps what the file truly
// holds and never reads past a box or the file.
struct Spoilt {
    const char* name;
    std::function<Bytes()> file;
    bool neroPresent;
    size_t neroCount;
    bool quickTimePresent;
    size_t quickTimeCount;
};

// By name: the bytes of the record (its padding among them) are no name.
void PrintTo(const Spoilt& spoilt, std::ostream* out) {
    *out << spoilt.name;
}

class ChapterReaderSpoilt : public testing::TestWithParam<Spoilt> {};

TEST_P(ChapterReaderSpoilt, KeepsOnlyWhatTheBoxesHold) {
    const Spoilt& spoilt = GetParam();
    const FileChapters chapters = Read(spoilt.file());
    EXPECT_EQ(chapters.nero.present, spoilt.neroPresent);
    EXPECT_EQ(chapters.nero.chapters.size(), spoilt.neroCount);
    EXPECT_EQ(chapters.quickTime.present, spoilt.quickTimePresent);
    EXPECT_EQ(chapters.quickTime.chapters.size(), spoilt.quickTimeCount);
    for (size_t i = 0; i < chapters.quickTime.chapters.size(); ++i)
        EXPECT_EQ(chapters.quickTime.chapters[i], kThreeRead[i]);
}

TextTables With(std::function<void(TextTables&)> change) {
    TextTables tables;
    change(tables);
    return tables;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ChapterReaderSpoilt,
    testing::Values(
        Spoilt{"NeroCountBeyondItsBox",
               [] {
                   return Movie(kThree, {Chpl(1, {{0, "A"}, {1, "B"}}, 200)});
               },
               true, 2, true, 3},
        Spoilt{"NeroTitleBeyondItsBox",
               [] {
                   return Movie(kThree, {Box("chpl", Cat({FullHeader(1), U32(0), U8(1), U64(0),
                                                          U8(50), Str("short")}))});
               },
               true, 0, true, 3},
        Spoilt{
            "SampleCountBeyondItsTable",
            [] { return Movie(kThree, {}, With([](TextTables& t) { t.sizeCount = 0xFFFFFFFF; })); },
            false, 0, false, 0},
        Spoilt{"ChunkRunFromChunkZero",
               [] { return Movie(kThree, {}, With([](TextTables& t) { t.firstChunk = 0; })); },
               false, 0, false, 0},
        Spoilt{
            "ChunkPastTheFile",
            [] { return Movie(kThree, {}, With([](TextTables& t) { t.offsetShift = 1 << 20; })); },
            false, 0, true, 0},
        Spoilt{"ReferenceToNoTrack",
               [] { return Movie(kThree, {}, With([](TextTables& t) { t.chapterTrack = 9; })); },
               false, 0, false, 0},
        Spoilt{"ReferenceToASoundTrack",
               [] { return Movie(kThree, {}, With([](TextTables& t) { t.handler = "soun"; })); },
               false, 0, false, 0},
        Spoilt{"TimescaleZero",
               [] { return Movie(kThree, {}, With([](TextTables& t) { t.timescale = 0; })); },
               false, 0, false, 0},
        Spoilt{"TitleLongerThanItsSample",
               [] {
                   std::vector<Sample> samples = kThree;
                   samples[2].text = Cat({U16(400), Str("xy")});
                   return Movie(samples, {});
               },
               false, 0, true, 2}),
    [](const testing::TestParamInfo<Spoilt>& info) { return std::string(info.param.name); });

// A read that fails part way either fails the whole read or leaves out what it could not read:
// it never gives a chapter the file does not hold.
TEST(ChapterReader, EveryFailedReadFailsOrLeavesOut) {
    const Bytes file = Movie(kThree, {Chpl(1, {{0, "One"}, {50'000'000, "Two"}}, 2)});
    MemoryStream clean(file);
    const FileChapters whole = Read(clean);
    MovieBox movie;
    ASSERT_EQ(FindMovie(clean, movie), TagResultOk);
    for (uint64_t k = 1;; ++k) {
        MemoryStream memory(file);
        FaultStream stream(memory);
        stream.FailAt(k);
        FileChapters chapters;
        const TagResult result = ReadChapters(stream, movie.header, chapters);
        if (!stream.Failed()) {
            EXPECT_EQ(result, TagResultOk);
            EXPECT_EQ(chapters.nero.chapters, whole.nero.chapters);
            EXPECT_EQ(chapters.quickTime.chapters, whole.quickTime.chapters);
            break;
        }
        if (result != TagResultOk)
            continue;
        for (const ChapterForm form : {ChapterFormNero, ChapterFormQuickTime}) {
            const std::vector<Chapter>& got = chapters.Of(form).chapters;
            const std::vector<Chapter>& all = whole.Of(form).chapters;
            ASSERT_LE(got.size(), all.size()) << "read " << k;
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i], all[i]) << "read " << k;
        }
    }
}

}  // namespace
}  // namespace mp4tag::test
