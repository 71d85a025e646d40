// Another local user who can write the folder but not the file puts objects of her own at
// every name a commit might use beside it, in a shared folder with the sticky bit: links to a
// file of the owner's, links to nothing, a folder, a FIFO, a file of her own, and a record she
// put together from what anyone can read (the file's status and bytes). The owner then reads
// the file (the tool's show, a host's open) and tags it. A read must leave the file as it was,
// neither may be kept from its work, and the other user's object must stay as she left it.
// Also root reading a user's folder in which the file is a link to a file only root may
// write, with such a record beside it. Needs root, to act as the other user.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"
#include "robustness/DiskRecords.h"
#include "robustness/FolderStates.h"
#include "robustness/KillRuns.h"
#include "tools/Process.h"

namespace mp4tag::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;
// The name earlier versions kept their rollback record under.
const std::string kEarlierRecord = std::string(".") + SweepFolder::kName + ".mp4tag-journal";

// Runs `work` in a child as the other user; true when it gave true.
template <typename Work>
bool AsOtherUser(Work work) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const bool became = ::setgid(kOther) == 0 && ::setuid(kOther) == 0;
        ::_exit(became && work() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `work` in a child that may take 30 seconds: a call that blocks on a FIFO fails the run
// instead of the suite. True when it gave true.
template <typename Work>
bool Bounded(Work work) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(30);
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What tells an object at a name apart from any change to it.
struct ObjectState {
    bool exists = false;
    struct stat status {};
    std::string content;  // a link's target, a file's bytes

    bool operator==(const ObjectState& other) const {
        return exists == other.exists && status.st_mode == other.status.st_mode &&
               status.st_uid == other.status.st_uid && status.st_ino == other.status.st_ino &&
               status.st_size == other.status.st_size &&
               status.st_mtim.tv_sec == other.status.st_mtim.tv_sec &&
               status.st_mtim.tv_nsec == other.status.st_mtim.tv_nsec && content == other.content;
    }
};

ObjectState StateOf(const fs::path& path) {
    ObjectState state;
    state.exists = ::lstat(path.c_str(), &state.status) == 0;
    if (!state.exists)
        return state;
    if (S_ISLNK(state.status.st_mode)) {
        state.content = fs::read_symlink(path).string();
    } else if (S_ISREG(state.status.st_mode)) {
        state.content = ReadText(path);
    }
    return state;
}

enum class Foreign { Link, DanglingLink, Folder, Fifo, OwnFile, CraftedRecord };

const char* NameOf(Foreign kind) {
    switch (kind) {
        case Foreign::Link:
            return "a link to another file of the owner";
        case Foreign::DanglingLink:
            return "a link to nothing";
        case Foreign::Folder:
            return "a folder";
        case Foreign::Fifo:
            return "a FIFO";
        case Foreign::OwnFile:
            return "a file of the other user";
        case Foreign::CraftedRecord:
            return "a record made for the file";
    }
    return "";
}

// Puts the object at `path` as the other user.
bool Plant(Foreign kind, const fs::path& path, const fs::path& linkTarget, const Bytes& record) {
    return AsOtherUser([&] {
        switch (kind) {
            case Foreign::Link:
                return ::symlink(linkTarget.c_str(), path.c_str()) == 0;
            case Foreign::DanglingLink:
                return ::symlink((path.parent_path() / "gone").c_str(), path.c_str()) == 0;
            case Foreign::Folder:
                return ::mkdir(path.c_str(), 0755) == 0;
            case Foreign::Fifo:
                return ::mkfifo(path.c_str(), 0644) == 0;
            case Foreign::OwnFile:
            case Foreign::CraftedRecord: {
                const Bytes bytes = kind == Foreign::OwnFile ? Str("not yours") : record;
                const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                const bool written = out >= 0 && ::write(out, bytes.data(), bytes.size()) ==
                                                     static_cast<ssize_t>(bytes.size());
                return ::close(out) == 0 && written;
            }
        }
        return false;
    });
}

bool IsRoot() {
    return ::geteuid() == 0;
}

void MakeSticky(const fs::path& folder) {
    ::chmod(folder.c_str(), 01777);
}

ProcessResult Tool(const std::vector<std::string>& args) {
    std::vector<std::string> all{MP4TAG_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess(all);
}

// What a commit writes into this folder besides the file, and what a commit killed at any call
// leaves there: every name a commit might use. Also a record such a kill left that the next
// open takes for one of the file as it stands untouched: what a neighbour who can read the
// file and its status could put together (none when the commit keeps its record where only
// who can write the file can put one).
struct CommitNames {
    std::set<std::string> names;
    std::string recordName;
    Bytes record;
};

CommitNames NamesOfCommits(SweepFolder& folder, const Bytes& original) {
    CommitNames found;
    found.names.insert(kEarlierRecord);
    const TagItemList items = EveryKind();
    folder.Lay(original);
    {
        DiskRecorder recorder(folder);
        CommitFile(folder.File(), items, true);
        for (const DiskCall& call : recorder.Calls()) {
            if (ChangesName(call) && call.name != SweepFolder::kName)
                found.names.insert(call.name);
        }
    }
    folder.Lay(original);
    const auto calls = CallsOf([&] { CommitFile(folder.File(), items, true); });
    std::vector<FolderState> left;
    for (const KillPoint& point : KillPoints(calls)) {
        folder.Lay(original);
        if (KilledAt(point.call, point.how, [&] { CommitFile(folder.File(), items, true); }))
            left.push_back(folder.Read());
    }
    for (const FolderState& state : left) {
        for (const auto& [name, bytes] : state) {
            if (name == SweepFolder::kName)
                continue;
            found.names.insert(name);
            FolderState beside{{SweepFolder::kName, original}, {name, bytes}};
            folder.Lay(beside);
            OpenAgain(folder.File());
            if (folder.Read() != beside) {
                found.recordName = name;
                found.record = bytes;
            }
        }
    }
    folder.Lay(original);
    return found;
}

TEST(ForeignObjects, NeitherReadsNorCommitsHeedAnotherUsersObjectsBesideTheFile) {
    if (!IsRoot())
        GTEST_SKIP() << "acting as another user needs root";
    SweepFolder folder;
    SweepFolder owners;  // the owner's other file, which only she may write
    MakeSticky(folder.Path());
    const Bytes original = TempFile::CopyOf(kData / "aac_moov_first.m4a").Read();
    const CommitNames commit = NamesOfCommits(folder, original);
    // What the owner's tagging gives when nothing lies beside the file.
    folder.Lay(original);
    ASSERT_EQ(Tool({"set", "--title", "Mine", folder.FilePath().string()}).status, 0);
    const Bytes tagged = folder.File().Read();
    ASSERT_NE(tagged, original);
    uint64_t runs = 0;
    uint64_t changedByRead = 0;
    uint64_t blocked = 0;
    uint64_t wrongResult = 0;
    uint64_t touched = 0;
    for (const std::string& name : commit.names) {
        for (const Foreign kind : {Foreign::Link, Foreign::DanglingLink, Foreign::Folder,
                                   Foreign::Fifo, Foreign::OwnFile, Foreign::CraftedRecord}) {
            if (kind == Foreign::CraftedRecord && name != commit.recordName)
                continue;  // nothing a neighbour could make: the file's own bytes hold it
            for (const char* action : {"show", "open", "set"}) {
                SCOPED_TRACE(std::string(NameOf(kind)) + " at " + name + ", then " + action);
                ++runs;
                folder.Lay(original);
                owners.Lay(original);
                const fs::path at = folder.Path() / name;
                ASSERT_TRUE(Plant(kind, at, owners.FilePath(), commit.record));
                const ObjectState planted = StateOf(at);
                const std::string file = folder.FilePath().string();
                bool done = false;
                if (std::string(action) == "show") {
                    done = Bounded([&] { return Tool({"show", file}).status == 0; });
                } else if (std::string(action) == "open") {
                    done = Bounded([&] { return OpenAgain(folder.File()) == TagResultOk; });
                } else {
                    done = Bounded([&] {
                        return Tool({"set", "--title", "Mine", file}).status == 0;
                    });
                }
                const Bytes after = folder.File().Read();
                const bool reading = std::string(action) != "set";
                EXPECT_TRUE(done);
                blocked += done ? 0 : 1;
                if (reading) {
                    EXPECT_EQ(after, original);
                    changedByRead += after != original ? 1 : 0;
                } else if (done) {
                    EXPECT_EQ(after, tagged);
                    wrongResult += after != tagged ? 1 : 0;
                }
                const bool same = StateOf(at) == planted && owners.File().Read() == original;
                EXPECT_TRUE(same) << "the other user's object was touched";
                touched += same ? 0 : 1;
            }
        }
    }
    std::printf(
        "[foreign objects] %llu runs over %zu names: a read changed the file %llu times, the "
        "owner was kept from her work %llu times, a commit gave a wrong file %llu times, the "
        "other user's object was touched %llu times\n",
        static_cast<unsigned long long>(runs), commit.names.size(),
        static_cast<unsigned long long>(changedByRead), static_cast<unsigned long long>(blocked),
        static_cast<unsigned long long>(wrongResult), static_cast<unsigned long long>(touched));
}

// A user's folder, where the file is a link to a file only root may write, and beside it a
// record made for that file; root reads the folder.
TEST(ForeignObjects, RootReadingAUsersFolderNeverWritesThroughALink) {
    if (!IsRoot())
        GTEST_SKIP() << "acting as another user needs root";
    SweepFolder secret;  // root's own, closed to everyone else
    ::chmod(secret.Path().c_str(), 0700);
    const Bytes original = TempFile::CopyOf(kData / "aac_moov_first.m4a").Read();
    const CommitNames commit = NamesOfCommits(secret, original);
    ::chmod(secret.FilePath().c_str(), 0600);
    SweepFolder users;
    ASSERT_EQ(::chown(users.Path().c_str(), kOther, kOther), 0);
    ::remove(users.FilePath().c_str());
    ASSERT_TRUE(AsOtherUser([&] {
        bool planted = ::symlink(secret.FilePath().c_str(), users.FilePath().c_str()) == 0;
        for (const std::string& name : commit.names) {
            const int out =
                ::open((users.Path() / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            const Bytes bytes = name == commit.recordName ? commit.record : Str("not yours");
            planted =
                planted && out >= 0 &&
                ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            ::close(out);
        }
        return planted;
    }));
    std::vector<ObjectState> planted;
    for (const std::string& name : commit.names)
        planted.push_back(StateOf(users.Path() / name));
    const ProcessResult shown = Tool({"show", "-r", users.Path().string()});
    EXPECT_EQ(secret.File().Read(), original) << shown.err;
    size_t i = 0;
    for (const std::string& name : commit.names) {
        EXPECT_TRUE(StateOf(users.Path() / name) == planted[i++]) << name << " was touched";
    }
    std::printf(
        "[foreign objects] root's show -r through a link beside %zu records: the "
        "root-only file %s\n",
        commit.names.size(), secret.File().Read() == original ? "kept" : "changed");
}

}  // namespace
}  // namespace mp4tag::test
