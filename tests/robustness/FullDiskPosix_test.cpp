// Commits on a small file system of their own (a tmpfs mounted for the test, so only as root):
// a commit that needs more room than is left fails before the file changes, whether the room
// runs out for the file's growth or for its rollback record, and a commit that fits goes through.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "robustness/ChapterCommits.h"
#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"
#include "server/HostBuffers.h"
#include "support/FileFaults.h"

namespace mp4tag::test {
namespace {

constexpr uint64_t kVolume = 512 * 1024;

class SmallVolume {
  public:
    SmallVolume() {
        folder =
            std::filesystem::temp_directory_path() / ("mp4tag-full-" + std::to_string(::getpid()));
        std::filesystem::create_directory(folder);
        const std::string options = "size=" + std::to_string(kVolume);
        mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted)
            why = std::strerror(errno);
    }
    ~SmallVolume() {
        if (mounted)
            ::umount(folder.c_str());
        std::filesystem::remove_all(folder);
    }
    // Takes up all but `left` bytes of the volume.
    void Fill(uint64_t left) const {
        const std::filesystem::space_info space = std::filesystem::space(folder);
        ASSERT_GT(space.available, left);
        std::ofstream filler(folder / "filler", std::ios::binary | std::ios::trunc);
        const std::vector<char> block(space.available - left, 'f');
        filler.write(block.data(), std::streamsize(block.size()));
    }
    std::filesystem::path folder;
    bool mounted = false;
    std::string why;
};

// Writes the bytes as a file on the volume; TempFile's own folder is elsewhere.
struct VolumeFile {
    VolumeFile(const SmallVolume& volume, const Bytes& bytes) : path(volume.folder / "song.m4a") {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Bytes Read() const {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), {});
    }
    std::filesystem::path path;
};

TagResult SaveTitle(const VolumeFile& file, size_t characters, Failure& failure) {
    TagResult result = TagResultOk;
    std::unique_ptr<TagStore> store;
    result = TagStore::Open(file.path.u16string().c_str(), store);
    if (result != TagResultOk)
        return result;
    const std::u16string title(characters, u't');
    MP4TAG_TRY(SetFieldFromHost(*store, FieldTitle, DataKindText, title.data(),
                                static_cast<uint32_t>(title.size() * 2)));
    result = store->Save();
    failure = store->LastFailure();
    return result;
}

struct DiskCase {
    const char* name;
    uint64_t left;           // bytes left free on the volume before the commit
    size_t titleCharacters;  // the title's length, so the new bytes' size
    TagResult result;
    FailureStep step;
};

TEST(FullDisk, ACommitThatDoesNotFitLeavesTheFileAsItWas) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    SmallVolume volume;
    if (!volume.mounted)
        GTEST_SKIP() << "no small file system could be mounted: " << volume.why;
    const Bytes original = MovieFile({Udta({Item(C("nam"), 1, Str("abc"))}, 300)});
    const DiskCase cases[] = {
        // The file grows by far more than is left: the reservation fails.
        {"file", 64 * 1024, 100 * 1024, TagResultIoError, FailureStepReserve},
        // Not even the rollback record's head fits.
        {"journal", 0, 60 * 1024, TagResultIoError, FailureStepJournal},
        // Room for both: the commit goes through.
        {"enough", 256 * 1024, 60 * 1024, TagResultOk, FailureStepNone},
    };
    for (const DiskCase& each : cases) {
        SCOPED_TRACE(each.name);
        std::filesystem::remove(volume.folder / "filler");
        VolumeFile file(volume, original);
        volume.Fill(each.left);
        Failure failure;
        EXPECT_EQ(SaveTitle(file, each.titleCharacters, failure), each.result);
        EXPECT_EQ(failure.step, each.step);
        if (each.result != TagResultOk) {
            EXPECT_EQ(failure.systemError, ENOSPC);
            EXPECT_EQ(file.Read(), original);
        } else {
            EXPECT_NE(file.Read(), original);
        }
        EXPECT_FALSE(RecordLeft(file.path));
        size_t names = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(volume.folder))
            ++names;
        EXPECT_EQ(names, 2u);  // the file and the filler: a commit makes no file
    }
}

// A chapter list saved as a host saves it: through the store, waiting for the disk.
TagResult SaveChapters(const std::filesystem::path& path, const ChapterCommit& commit,
                       Failure& failure) {
    std::unique_ptr<TagStore> store;
    MP4TAG_TRY(TagStore::Open(path.u16string().c_str(), store));
    MP4TAG_TRY(store->SetChapters(commit.forms, commit.list));
    const TagResult result = store->Save();
    failure = store->LastFailure();
    return result;
}

// The names on the volume beside the filler.
size_t NamesBesideTheFiller(const SmallVolume& volume) {
    size_t names = 0;
    for (const auto& entry : std::filesystem::directory_iterator(volume.folder))
        names += entry.path().filename() != "filler" ? 1 : 0;
    return names;
}

// Each chapter commit of the sweeps on the volume left with no room, then a page more each
// time, until it goes through twice: every run ends as the original with the room's failure,
// or as the complete result with Ok, and the next open leaves it so, with nothing beside it.
TEST(FullDisk, AChapterCommitEndsAsTheOriginalOrTheResultAtEveryRoomLeft) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    SmallVolume volume;
    if (!volume.mounted)
        GTEST_SKIP() << "no small file system could be mounted: " << volume.why;
    constexpr uint64_t kPage = 4096;
    for (const ChapterCommit& commit : ChapterCommits()) {
        SCOPED_TRACE(commit.name);
        const TempFile done(commit.original);
        Failure ignored;
        ASSERT_EQ(SaveChapters(done.Path(), commit, ignored), TagResultOk);
        const Bytes complete = done.Read();
        uint64_t rooms = 0, original = 0, completed = 0, torn = 0;
        for (uint64_t left = 0; completed < 2; left += kPage) {
            ASSERT_LT(left, kVolume / 2) << "no room left was enough";
            SCOPED_TRACE("room left " + std::to_string(left));
            std::filesystem::remove(volume.folder / "filler");
            VolumeFile file(volume, commit.original);
            volume.Fill(left);
            Failure failure;
            const TagResult result = SaveChapters(file.path, commit, failure);
            const bool recordLeft = RecordLeft(file.path);
            std::unique_ptr<TagStore> reopened;
            EXPECT_EQ(TagStore::Open(file.path.u16string().c_str(), reopened), TagResultOk);
            reopened.reset();
            const Bytes after = file.Read();
            ++rooms;
            if (result == TagResultOk && after == complete) {
                ++completed;
            } else if (result != TagResultOk && after == commit.original) {
                ++original;
                EXPECT_EQ(failure.systemError, ENOSPC);
            } else {
                ++torn;
                ADD_FAILURE() << "the commit answered " << result << " and left neither file";
            }
            EXPECT_FALSE(recordLeft) << "the commit left its record for the next open";
            EXPECT_FALSE(RecordLeft(file.path));
            EXPECT_EQ(NamesBesideTheFiller(volume), 1u) << "a commit makes no file";
        }
        std::printf(
            "[full-disk sweep] %-31s %3llu rooms: original %llu, complete %llu, torn %llu\n",
            commit.name.c_str(), static_cast<unsigned long long>(rooms),
            static_cast<unsigned long long>(original), static_cast<unsigned long long>(completed),
            static_cast<unsigned long long>(torn));
        // A list that grows the file needs room the full volume does not have.
        if (complete.size() > commit.original.size()) {
            EXPECT_GT(original, 0u) << "no room left was too small: the sweep broke nothing";
        }
    }
}

// The same commits with the disk full at each write and each change of length in turn, the
// page-sized steps of the volume above being too coarse to reach each of them.
TEST(FullDisk, AChapterCommitRefusedRoomAtEachCallEndsAsTheOriginal) {
    for (const ChapterCommit& commit : ChapterCommits()) {
        SCOPED_TRACE(commit.name);
        uint64_t calls[2] = {};
        {
            const TempFile file(commit.original);
            FileFaults faults;
            Failure failure;
            ASSERT_EQ(SaveChapters(file.Path(), commit, failure), TagResultOk);
            calls[0] = faults.Count(platform::FileCallWrite);
            calls[1] = faults.Count(platform::FileCallResize);
        }
        uint64_t runs = 0, original = 0;
        for (const platform::FileCall kind : {platform::FileCallWrite, platform::FileCallResize}) {
            for (uint64_t n = 1; n <= calls[kind == platform::FileCallResize ? 1 : 0]; ++n) {
                SCOPED_TRACE((kind == platform::FileCallWrite ? "write " : "length change ") +
                             std::to_string(n));
                const TempFile file(commit.original);
                Failure failure;
                TagResult result = TagResultOk;
                {
                    FileFaults faults;
                    faults.Refuse(kind, n, ENOSPC);
                    result = SaveChapters(file.Path(), commit, failure);
                }
                ++runs;
                EXPECT_EQ(result, TagResultIoError);
                EXPECT_EQ(failure.systemError, ENOSPC);
                EXPECT_EQ(OpenAgain(file), TagResultOk);
                const bool wasOriginal = file.Read() == commit.original;
                original += wasOriginal ? 1 : 0;
                EXPECT_TRUE(wasOriginal);
                EXPECT_FALSE(RecordLeft(file.Path()));
            }
        }
        std::printf("[full-disk sweep] %-31s %3llu calls refused room: original %llu\n",
                    commit.name.c_str(), static_cast<unsigned long long>(runs),
                    static_cast<unsigned long long>(original));
    }
}

// Both chapter forms added to the real file whose moov comes first (a new trak moves the
// media), with less and less room left: each commit goes through whole or fails with the disk
// full and the file as it was.
TEST(FullDisk, AChapterTrackCommitGoesThroughWholeOrLeavesTheFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    SmallVolume volume;
    if (!volume.mounted)
        GTEST_SKIP() << "no small file system could be mounted: " << volume.why;
    const Bytes original = TempFile::CopyOf(kData / "aac_moov_first.m4a").Read();
    const std::vector<Chapter> chapters = {{0, "One"}, {500, std::string(200, 't')}};
    uint64_t refused = 0;
    uint64_t written = 0;
    for (uint64_t left = 0; left <= 64 * 1024; left += 4096) {
        SCOPED_TRACE(left);
        std::filesystem::remove(volume.folder / "filler");
        VolumeFile file(volume, original);
        volume.Fill(left);
        std::unique_ptr<TagStore> store;
        ASSERT_EQ(TagStore::Open(file.path.u16string().c_str(), store), TagResultOk);
        ASSERT_EQ(store->SetChapters(ChapterFormNero | ChapterFormQuickTime, chapters),
                  TagResultOk);
        const TagResult result = store->Save();
        if (result == TagResultOk) {
            ++written;
            std::unique_ptr<TagStore> again;
            ASSERT_EQ(TagStore::Open(file.path.u16string().c_str(), again), TagResultOk);
            EXPECT_EQ(again->Chapters().quickTime.chapters, chapters);
            EXPECT_EQ(again->Chapters().nero.chapters, chapters);
        } else {
            ++refused;
            EXPECT_EQ(result, TagResultIoError);
            EXPECT_EQ(store->LastFailure().systemError, ENOSPC);
            EXPECT_EQ(file.Read(), original);
        }
        EXPECT_FALSE(RecordLeft(file.path));
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(written, 0u);
}

}  // namespace
}  // namespace mp4tag::test
