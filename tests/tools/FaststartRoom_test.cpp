// Commits on a moov-first (faststart) file after a first one has left free room beside the list:
// chapters, udta texts and keyed items change without moving the media, the room going back to
// the free box when they shrink or go; and the peers read what was written.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/BoxBuilder.h"
#include "tools/ChapterFiles.h"
#include "tools/ToolSupport.h"

namespace mp4tag::test {
namespace {

// The top-level mdat: where it starts, and a hash of all its bytes.
struct Media {
    uint64_t offset = 0;
    std::string hash;
    bool operator==(const Media&) const = default;
};

void PrintTo(const Media& media, std::ostream* out) {
    *out << "mdat at " << media.offset << " " << media.hash;
}

Media MediaOf(const TempFile& file) {
    const std::vector<uint8_t> bytes = file.Read();
    for (uint64_t at = 0; at + 8 <= bytes.size();) {
        const uint32_t size = U32At(bytes, at);
        if (size < 8 || size > bytes.size() - at)
            break;
        if (std::string(bytes.begin() + at + 4, bytes.begin() + at + 8) == "mdat")
            return {at,
                    HashOf(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + size))};
        at += size;
    }
    return {};
}

// The moov-first sample after `set --title`, which leaves a free box of some 2 KB behind the list.
TempFile Faststart() {
    TempFile file = TempFile::CopyOf(kTestData / "aac_moov_first.m4a");
    Set(file, {"--title", "Hello"});
    return file;
}

void RunTool(const std::vector<std::string>& args) {
    const ProcessResult run = Tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string ProbeTag(const TempFile& file, const std::string& tag) {
    return Trimmed(RunProcess({"ffprobe", "-v", "error", "-show_entries", "format_tags=" + tag,
                               "-of", "default=nw=1:nk=1", file.Path().string()})
                       .out);
}

std::string ExifTag(const TempFile& file, const std::string& tag) {
    return Trimmed(RunProcess({"exiftool", "-s3", "-" + tag, file.Path().string()}).out);
}

TEST(FaststartRoom, ChaptersChangeWithoutMovingTheMedia) {
    REQUIRE_FFMPEG_TOOLS();
    const TempFile file = Faststart();
    const std::vector<uint8_t> tagged = file.Read();
    const Media media = MediaOf(file);
    ASSERT_NE(media.offset, 0u);
    const std::vector<std::vector<PeerChapter>> lists = {
        {{0, "One"}, {500, "Two"}},
        {{0, "The first, longer"}, {300, "Two"}, {600, "Three \xC3\xA9"}},
        {{0, "Only"}},
    };
    for (const std::vector<PeerChapter>& list : lists) {
        std::string text;
        for (const auto& [ms, title] : list) {
            char start[32];
            std::snprintf(start, sizeof start, "00:00:%02d.%03d ", static_cast<int>(ms / 1000),
                          static_cast<int>(ms % 1000));
            text += start + title + "\n";
        }
        const TempFile chapters(std::vector<uint8_t>(text.begin(), text.end()), ".txt");
        RunTool({"chapters", file.Path().string(), "--form", "nero", "--set",
                 chapters.Path().string()});
        EXPECT_EQ(MediaOf(file), media);
        EXPECT_EQ(file.Read().size(), tagged.size());
        EXPECT_EQ(FfprobeChapters(file.Path()), list);
        if (HaveMutagenPython()) {
            EXPECT_EQ(MutagenChapters(file.Path()), list);
        }
        if (HaveExiftool()) {
            EXPECT_EQ(ExiftoolChapters(file.Path()).nero, list);
        }
    }
    // The room goes back where it was taken from: the file is the tagged one again.
    RunTool({"chapters", file.Path().string(), "--form", "nero", "--remove"});
    EXPECT_EQ(file.Read(), tagged);
}

TEST(FaststartRoom, UdtaTextsAndKeyedItemsChangeWithoutMovingTheMedia) {
    REQUIRE_FFMPEG_TOOLS();
    const TempFile file = Faststart();
    const std::vector<uint8_t> tagged = file.Read();
    const Media media = MediaOf(file);
    RunTool({"set", file.Path().string(), "--item", "udta:titl:eng=Asset title", "--item",
             "udta:\xC2\xA9"
             "day=2024"});
    EXPECT_EQ(MediaOf(file), media);
    EXPECT_EQ(ProbeTag(file, "date"), "2024");
    RunTool({"set", file.Path().string(), "--item", "mdta:com.apple.quicktime.comment=Keyed note"});
    EXPECT_EQ(MediaOf(file), media);
    EXPECT_EQ(ProbeTag(file, "com.apple.quicktime.comment"), "Keyed note");
    EXPECT_EQ(ProbeTag(file, "title"), "Hello");
    if (HaveExiftool()) {
        EXPECT_EQ(ExifTag(file, "UserData:Title"), "Asset title");
        EXPECT_EQ(ExifTag(file, "Keys:Comment"), "Keyed note");
    }
    if (HaveMutagenPython()) {
        EXPECT_EQ(MutagenTags(file.Path())["\xC2\xA9nam"].items.at(0).text, "Hello");
    }
    // Everything removed gives the room back: the file is as large as before, the media still.
    RunTool({"set", file.Path().string(), "--item", "udta:titl:eng=", "--item",
             "udta:\xC2\xA9"
             "day=",
             "--item", "mdta:com.apple.quicktime.comment="});
    EXPECT_EQ(MediaOf(file), media);
    EXPECT_EQ(file.Read().size(), tagged.size());
    EXPECT_EQ(ProbeTag(file, "date"), "");
}

// A text larger than all the free room moves the media once; the sound decodes as before and
// the next change finds the room the move left behind the moov.
TEST(FaststartRoom, ATextLargerThanTheRoomMovesTheMediaOnce) {
    REQUIRE_FFMPEG_TOOLS();
    const TempFile file = Faststart();
    const Media media = MediaOf(file);
    const auto decoded = [&] {
        return RunProcess({"ffmpeg", "-v", "error", "-i", file.Path().string(), "-map", "0:a", "-f",
                           "md5", "-"})
            .out;
    };
    const std::string sound = decoded();
    RunTool({"set", file.Path().string(), "--item", "udta:dscp:eng=" + std::string(5000, 'd')});
    const Media moved = MediaOf(file);
    EXPECT_GT(moved.offset, media.offset);
    EXPECT_EQ(moved.hash, media.hash);
    EXPECT_EQ(decoded(), sound);
    RunTool({"set", file.Path().string(), "--item", "udta:dscp:eng=" + std::string(5500, 'e')});
    EXPECT_EQ(MediaOf(file), moved);
    EXPECT_EQ(decoded(), sound);
}

}  // namespace
}  // namespace mp4tag::test
