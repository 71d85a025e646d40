// Commits on real files: every field round trip on the ffmpeg-made fixtures with the decoded
// media compared before and after, all-or-nothing on temporary files, read errors at every
// step, and 64-bit positions in a sparse file above 4 GiB.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "WriterSupport.h"
#include "mp4/io/FileStream.h"
#include "mp4/io/PendingStream.h"
#include "support/FaultStream.h"
#include "support/OpenStream.h"
#include "support/TempFile.h"

namespace mp4tag::test {
namespace {

const std::filesystem::path kData = MP4TAG_TEST_DATA_DIR;

bool HaveFfmpeg() {
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

// The MD5 of one decoded stream, or "" when the file has no such stream.
std::string DecodedMd5(const std::filesystem::path& file, int stream) {
    const std::string command = "ffmpeg -v error -i '" + file.string() +
                                "' -map 0:" + std::to_string(stream) + " -f md5 - 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::array<char, 256> line{};
    std::string out;
    while (fgets(line.data(), line.size(), pipe.get()) != nullptr)
        out += line.data();
    return out;
}

std::vector<std::string> DecodedStreams(const std::filesystem::path& file) {
    std::vector<std::string> sums;
    for (int stream = 0; stream < 4; ++stream) {
        std::string sum = DecodedMd5(file, stream);
        if (sum.empty())
            break;
        sums.push_back(sum);
    }
    return sums;
}

TagResult CommitFile(const TempFile& file, const TagItemList& items, uint32_t chunkSize = 4096) {
    const std::unique_ptr<FileStream> streamOpened = OpenStream(file.Path16(), FileMode::Update);
    if (!streamOpened)
        return TagResultIoError;
    FileStream& stream = *streamOpened;
    CommitOptions options;
    options.chunkSize = chunkSize;
    return CommitItems(stream, items, options);
}

TagItemList ReadFile(const TempFile& file) {
    TagItemList items;
    const std::unique_ptr<FileStream> streamOpened = OpenStream(file.Path16(), FileMode::Read);
    if (!streamOpened)
        return items;
    FileStream& stream = *streamOpened;
    TagResult result = TagResultOk;
    std::unique_ptr<Mp4File> tree;
    result = Mp4File::Open(stream, tree);
    if (result == TagResultOk)
        ReadItems(*tree, items);
    return items;
}

// One record for every field that has an item type; the title is long enough to move the
// media of a file whose moov comes first.
TagItemList EveryField() {
    const Bytes blob = Str("opaque-bytes-twenty!!");
    return List(
        Text(FieldAlbum, u"Album \u00e5"), Text(FieldArtist, u"Artist"), Text(FieldGenre, u"Jazz"),
        Text(FieldTitle, std::u16string(3000, u'\u00e9')), Text(FieldYear, u"2024"),
        Number(FieldTrackNumber, 7), Record(FieldCoverArt, DataKindPng, Str("\x89PNG-not-really")),
        Text(FieldLyrics, u"la la \U0001D11E"), Text(FieldLyrics, u"about", 1),
        Text(FieldMood, u"Happy"), Number(FieldRating, 60), Number(FieldTempo, 128),
        Record(FieldPrivateA, DataKindBinary, blob), Record(FieldPrivateB, DataKindBinary, blob),
        Record(FieldPrivateC, DataKindBinary, blob), Text(FieldAlbumArtist, u"Various"),
        Text(FieldComposer, u"Dvo\u0159\u00e1k"));
}

void ExpectReadsBack(const TagItemList& set, const TagItemList& read) {
    for (const auto& record : set) {
        SCOPED_TRACE(record->field);
        const TagItem* back = FirstOf(read, record->field, record->descFlag);
        ASSERT_NE(back, nullptr);
        if (record->kind == DataKindText) {
            EXPECT_EQ(TextOf(back), TextOf(record.get()));
        } else if (record->kind == DataKindInteger) {
            EXPECT_EQ(NumberOf(back), NumberOf(record.get()));
        } else {
            EXPECT_EQ(Bytes(back->data.get(), back->data.get() + back->length),
                      Bytes(record->data.get(), record->data.get() + record->length));
        }
        EXPECT_EQ(CountOf(read, record->field), record->field == FieldLyrics ? 2u : 1u);
    }
}

TEST(CommitFiles, EveryFieldRoundTripsAndTheMediaStaysIntact) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed; the decoded media cannot be compared";
    for (const char* name :
         {"aac_moov_first.m4a", "aac_moov_last.m4a", "video_audio.mp4", "aac_tagged.m4a"}) {
        SCOPED_TRACE(name);
        if (!std::filesystem::exists(kData / name))
            GTEST_SKIP() << "missing fixture " << name;
        TempFile file = TempFile::CopyOf(kData / name);
        const std::vector<std::string> before = DecodedStreams(file.Path());
        ASSERT_FALSE(before.empty());

        const TagItemList set = EveryField();
        ASSERT_EQ(CommitFile(file, set), TagResultOk);
        ExpectReadsBack(set, ReadFile(file));
        EXPECT_EQ(DecodedStreams(file.Path()), before);

        TagItemList cleared;
        for (const auto& record : set)
            cleared.push_back(Cleared(record->field, record->descFlag));
        ASSERT_EQ(CommitFile(file, cleared, 1000), TagResultOk);
        const TagItemList read = ReadFile(file);
        for (const auto& record : set)
            EXPECT_EQ(FirstOf(read, record->field, record->descFlag), nullptr) << record->field;
        EXPECT_EQ(DecodedStreams(file.Path()), before);
    }
}

// The fifth record fails after the first moved the media: the file keeps every byte.
TEST(CommitFiles, FailingRecordLeavesTheFileAsItWas) {
    for (const char* name : {"aac_moov_first.m4a", "aac_tagged.m4a"}) {
        SCOPED_TRACE(name);
        if (!std::filesystem::exists(kData / name))
            GTEST_SKIP() << "missing fixture " << name;
        TempFile file = TempFile::CopyOf(kData / name);
        const Bytes before = file.Read();
        const TagItemList records =
            List(Text(FieldTitle, std::u16string(5000, u'x')), Text(FieldArtist, u"a"),
                 Number(FieldTrackNumber, 2), Text(FieldGenre, u"Rock"), Text(FieldMood, u"Grumpy"),
                 Text(FieldYear, u"1999"));
        EXPECT_EQ(CommitFile(file, records), TagResultInvalidData);
        EXPECT_EQ(file.Read(), before);
    }
}

// A failing stream operation at any step of the commit's work, before anything is applied,
// leaves the file as it was. (A failure the lazily read tree passes over may let the commit
// succeed; it must then be a whole, readable commit.)
TEST(CommitFiles, StreamErrorAtEveryStepLeavesTheFileAsItWas) {
    const Bytes original = MovieFile(
        {Udta({Item(C("nam"), 1, Str("abc")), Item("gnre", 0, U16(3))}, 300)}, Bytes(3000, 0x42));
    const TagItemList records =
        List(Text(FieldTitle, std::u16string(400, u'n')), Cleared(FieldGenre),
             Number(FieldTempo, 90), Text(FieldArtist, u"who"));
    // How many operations the work takes before anything would be applied.
    uint64_t operations = 0;
    {
        TempFile file(original);
        const std::unique_ptr<FileStream> streamOpened =
            OpenStream(file.Path16(), FileMode::Update);
        ASSERT_NE(streamOpened, nullptr);
        FileStream& stream = *streamOpened;
        FaultStream fault(stream);
        PendingStream pending(fault);
        std::unique_ptr<Mp4File> tree;
        ASSERT_EQ(Mp4File::Open(pending, tree), TagResultOk);
        ASSERT_EQ(WriteItems(*tree, records), TagResultOk);
        operations = fault.Count();
    }
    ASSERT_GT(operations, 0u);
    uint64_t failures = 0;
    for (uint64_t k = 1; k <= operations; ++k) {
        TempFile file(original);
        TagResult result = TagResultOk;
        {
            const std::unique_ptr<FileStream> streamOpened =
                OpenStream(file.Path16(), FileMode::Update);
            ASSERT_NE(streamOpened, nullptr);
            FileStream& stream = *streamOpened;
            FaultStream fault(stream);
            fault.FailAt(k);
            result = CommitItems(fault, records);
        }
        if (result != TagResultOk) {
            ++failures;
            EXPECT_EQ(file.Read(), original) << "operation " << k;
        } else {
            EXPECT_EQ(TextOf(FirstOf(ReadFile(file), FieldTitle)), std::u16string(400, u'n'));
        }
    }
    EXPECT_GT(failures, 0u);
}

// The moov lies behind more than 4 GiB of media: every position the commit touches is a
// 64-bit one. The file is sparse, so it takes no real room.
TEST(CommitFiles, MoovBehindFourGibibytesOfMedia) {
    const uint64_t mediaSize = (uint64_t(1) << 32) + 4096;
    const Box ftyp("ftyp", Cat({Str("M4A "), U32(0)}));
    const Bytes head = Cat({Build(ftyp), U32(1), Str("mdat"), U64(16 + mediaSize), Str("MEDIA")});
    const Bytes moov = Build(Box("moov", {}, {Mvhd(1000, 5000), Trak("soun", {16 + 16})}));
    const uint64_t moovAt = 16 + 16 + mediaSize;
    TempFile file(head);
    std::filesystem::resize_file(file.Path(), moovAt);
    {
        std::fstream out(file.Path(), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(moovAt));
        out.write(reinterpret_cast<const char*>(moov.data()), std::streamsize(moov.size()));
    }
    ASSERT_EQ(std::filesystem::file_size(file.Path()), moovAt + moov.size());
    ASSERT_EQ(
        CommitFile(file, List(Text(FieldTitle, u"big"), Number(FieldTrackNumber, 1)), 1u << 16),
        TagResultOk);
    // The udta skeleton and a 2048-byte free box that takes both items.
    EXPECT_EQ(std::filesystem::file_size(file.Path()), moovAt + moov.size() + 2120);
    const TagItemList read = ReadFile(file);
    EXPECT_EQ(TextOf(FirstOf(read, FieldTitle)), u"big");
    EXPECT_EQ(NumberOf(FirstOf(read, FieldTrackNumber)), 1);
    // The media and its chunk offset are where they were.
    std::ifstream in(file.Path(), std::ios::binary);
    Bytes start(37);
    in.read(reinterpret_cast<char*>(start.data()), 37);
    EXPECT_EQ(start, head);
    in.seekg(static_cast<std::streamoff>(moovAt));
    Bytes moovHead(8);
    in.read(reinterpret_cast<char*>(moovHead.data()), 8);
    EXPECT_EQ(moovHead, Cat({U32(static_cast<uint32_t>(moov.size() + 2120)), Str("moov")}));
}

}  // namespace
}  // namespace mp4tag::test
