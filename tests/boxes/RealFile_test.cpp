/*
 * Runs the movie reader on media files from the test data directory, opened as real files. Tests
 * work on a temporary copy, so the stored originals stay as they are. One test compares what
 * Mp4File reports with known values. The other takes the steps of a commit through a
 * PendingStream, applies them, and then compares the bytes of the copy before and after.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/io/FileStream.h"
#include "mp4/io/PendingStream.h"
#include "support/BoxBuilder.h"
#include "support/OpenStream.h"
#include "support/TempFile.h"

namespace mp4tag {
namespace {

using test::U32At;

std::string DataPath(const char* name) {
    return std::string(MP4TAG_TEST_DATA_DIR) + "/" + name;
}

TEST(RealFileTest, DurationsAndSoundTrackCountsMatchFfprobe) {
    struct Case {
        const char* name;
        int64_t durationMs;  // ffprobe: 1.000000 s
        uint32_t soundTracks;
        bool hasVideo;
    };
    const Case cases[] = {
        {"aac_moov_last.m4a", 1000, 1, false},
        {"aac_moov_first.m4a", 1000, 1, false},
        {"video_audio.mp4", 1000, 1, true},
    };
    for (const Case& c : cases) {
        test::TempFile copy = test::TempFile::CopyOf(DataPath(c.name));
        // A copy that came out empty or cut fails here under its own name, not later as a parse
        // error.
        ASSERT_GT(copy.Read().size(), 1000u) << c.name;
        const std::unique_ptr<FileStream> streamOpened =
            test::OpenStream(copy.Path16(), FileMode::Read);
        ASSERT_NE(streamOpened, nullptr) << c.name;
        FileStream& stream = *streamOpened;
        std::unique_ptr<Mp4File> file;
        ASSERT_EQ(Mp4File::Open(stream, file), TagResultOk) << c.name;
        EXPECT_EQ(file->DurationMs(), c.durationMs) << c.name;
        EXPECT_EQ(file->TrackCount(), c.soundTracks) << c.name;
        EXPECT_NE(file->Moov()->Udta(), nullptr) << c.name;
        // The index counts from 1 and takes in tracks of every kind, so a second trak shows up
        // here although TrackCount() stays at 1 for the file with video.
        EXPECT_EQ(file->Moov()->FindPath("trak[2]") != nullptr, c.hasVideo) << c.name;
    }
}

TEST(RealFileTest, FixupOnAMoovFirstFileKeepsTheMediaFindable) {
    test::TempFile copy = test::TempFile::CopyOf(DataPath("aac_moov_first.m4a"));
    const std::vector<uint8_t> before = copy.Read();
    uint64_t stcoAt = 0;
    uint32_t firstBefore = 0;
    {
        const std::unique_ptr<FileStream> fileStreamOpened =
            test::OpenStream(copy.Path16(), FileMode::Update);
        ASSERT_NE(fileStreamOpened, nullptr);
        FileStream& fileStream = *fileStreamOpened;
        PendingStream stream(fileStream);
        std::unique_ptr<Mp4File> file;
        ASSERT_EQ(Mp4File::Open(stream, file), TagResultOk);
        MoovBox* moov = file->Moov();
        Box* stco = moov->FindPath("trak.mdia.minf.stbl.stco");
        ASSERT_NE(stco, nullptr);
        stcoAt = stco->Offset();
        // The first chunk offset lies 16 bytes into the stco: 8 of header, 4 of version and flags,
        // 4 of entry count.
        firstBefore = U32At(before, stcoAt + 16);
        // The media must lie behind the udta. Otherwise moving the tail would leave it in place,
        // and adding 32 to its offsets would be wrong.
        ASSERT_GT(firstBefore, moov->Udta()->Offset());
        // Grow the udta by 32 zero bytes the way a commit does, then fix the offsets.
        const uint64_t udtaEnd = moov->Udta()->End();
        ASSERT_EQ(stream.MoveTail(udtaEnd, udtaEnd + 32), TagResultOk);
        const int32_t delta = 32;
        ASSERT_EQ(moov->Udta()->AdjustSizeUpward(delta), 0);
        ASSERT_EQ(moov->ShiftChunkOffsets(delta), TagResultOk);
        ASSERT_EQ(stream.Apply(PendingStream::kDefaultChunkSize), TagResultOk);
    }
    const std::vector<uint8_t> after = copy.Read();
    ASSERT_EQ(after.size(), before.size() + 32);
    // The same position serves again because the table lies ahead of the inserted bytes.
    const uint32_t firstAfter = U32At(after, stcoAt + 16);
    EXPECT_EQ(firstAfter, firstBefore + 32);
    // The first chunk's bytes are found where the shifted table says.
    EXPECT_TRUE(std::equal(before.begin() + firstBefore, before.begin() + firstBefore + 64,
                           after.begin() + firstAfter));
}

}  // namespace
}  // namespace mp4tag
