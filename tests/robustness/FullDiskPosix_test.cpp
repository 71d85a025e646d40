// Commits on a small file system of their own (a tmpfs mounted for the test, so only as root):
// a commit that needs more room than is left fails before the file changes, whether the room
// runs out for the file's growth or for its rollback record, and a commit that fits goes through.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"
#include "server/HostBuffers.h"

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

}  // namespace
}  // namespace mp4tag::test
