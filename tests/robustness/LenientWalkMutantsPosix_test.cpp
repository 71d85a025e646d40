// Real files with one box's size a few bytes wrong, each of which a tolerant player still plays:
// a box too large runs into the header of its next sibling (an edts into the mdia, a dinf into
// the stbl, an mdat into the next moof), one too small leaves its last children to its parent.
// A commit that moves the media of such a file either keeps it playing as before or is refused
// with every byte kept; it never leaves an offset pointing at the old place.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"

namespace mp4tag::test {
namespace {

bool HaveFfmpeg() {
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

// The MD5 of the decoded sound; empty when ffmpeg cannot play the file through.
std::string DecodedSound(const TempFile& file) {
    const std::string command =
        "ffmpeg -v error -xerror -i '" + file.Path().string() + "' -map 0:a -f md5 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::array<char, 256> line{};
    std::string out;
    while (fgets(line.data(), line.size(), pipe) != nullptr)
        out += line.data();
    const int status = pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string{};
}

struct Sized {
    size_t offset;
    uint32_t size;
};

// Every box of the tree a player walks, with its stored size, but the file type, which no
// player needs to be right, and the metadata's insides, which the commit rewrites anyway.
void CollectBoxes(const Bytes& file, uint64_t from, uint64_t to, std::vector<Sized>& out) {
    for (const Found& box : Children(file, from, to)) {
        if (box.type == "ftyp" || box.type == "meta")
            continue;
        out.push_back({static_cast<size_t>(box.offset), static_cast<uint32_t>(box.size)});
        for (const char* container : {"moov", "trak", "edts", "mdia", "minf", "dinf", "stbl",
                                      "mvex", "moof", "traf", "mfra", "udta"}) {
            if (box.type == container)
                CollectBoxes(file, box.offset + 8, box.End(), out);
        }
    }
}

struct Figures {
    int mutants = 0;
    int playing = 0;
    int refused = 0;
    int committed = 0;
    int damaged = 0;
    int changedOnRefusal = 0;
};

TEST(LenientWalkMutants, AMoveNeverLeavesAPlayableFileUnplayable) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed; whether a file plays cannot be told";
    Figures figures;
    for (const char* name : {"aac_moov_first.m4a", "aac_fragmented.m4a"}) {
        const Bytes original = TempFile::CopyOf(kData / name).Read();
        std::vector<Sized> boxes;
        CollectBoxes(original, 0, original.size(), boxes);
        ASSERT_GT(boxes.size(), 10u) << name;
        for (const Sized& box : boxes) {
            for (const int64_t wrongBy : {4, 8, 16, -8}) {
                SCOPED_TRACE(std::string(name) + " box at " + std::to_string(box.offset) + " by " +
                             std::to_string(wrongBy));
                Bytes mutant = original;
                const uint32_t size = static_cast<uint32_t>(int64_t{box.size} + wrongBy);
                for (int i = 0; i < 4; ++i)
                    mutant[box.offset + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
                ++figures.mutants;
                TempFile file(mutant);
                const std::string before = DecodedSound(file);
                if (before.empty())
                    continue;
                ++figures.playing;
                // 3,000 characters outgrow any room the moov has: the media behind it moves.
                const TagResult result =
                    CommitFile(file, List(Text(FieldTitle, std::u16string(3000, u't'))), true);
                if (result != TagResultOk) {
                    ++figures.refused;
                    const bool kept = file.Read() == mutant;
                    figures.changedOnRefusal += kept ? 0 : 1;
                    EXPECT_TRUE(kept);
                    continue;
                }
                ++figures.committed;
                EXPECT_GT(file.Read().size(), mutant.size());
                const bool plays = DecodedSound(file) == before;
                figures.damaged += plays ? 0 : 1;
                EXPECT_TRUE(plays);
            }
        }
    }
    std::printf(
        "mutants %d, playing %d, refused %d, committed %d, damaged %d, changed when "
        "refused %d\n",
        figures.mutants, figures.playing, figures.refused, figures.committed, figures.damaged,
        figures.changedOnRefusal);
    // The set holds hidden tables, and files whose commits must still go ahead.
    EXPECT_GT(figures.refused, 0);
    EXPECT_GT(figures.committed, 0);
}

}  // namespace
}  // namespace mp4tag::test
