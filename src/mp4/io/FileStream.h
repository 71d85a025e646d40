#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mp4/io/ByteStream.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

namespace platform {
class File;
struct FileIdentity;
}  // namespace platform

// One state of a file: which file it is, its length and the times the system sets when it is
// written. Equal versions taken at two moments mean nobody wrote the file in between, as far
// as the system's clock tells: a write within the clock's tick that keeps the length too goes
// unseen.
struct FileVersion {
    uint64_t volume = 0;
    uint64_t index = 0;
    int64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    bool operator==(const FileVersion&) const = default;
};

// How a file is opened: read-only or for update. Opening never creates a file.
enum class FileMode : uint8_t { Read, Update };

// A ByteStream over a file opened by UTF-16 path. Beside the bytes it offers what a commit in
// place needs: the room reserved ahead, the wait for the disk, the commit lock and the file's
// identity. The first failure of the stream is kept with the step it belongs to and the
// system's error.
class FileStream final : public ByteStream {
  public:
    // TagResultIoError when the file cannot be opened so, with `failure` saying why (the step
    // FailureStepOpen and the system's error); TagResultOutOfMemory when the stream cannot be
    // had.
    static TagResult Open(const char16_t* path, FileMode mode, std::unique_ptr<FileStream>& stream,
                          Failure& failure);
    ~FileStream() override;

    int64_t GetSize() override;
    TagResult SetSize(int64_t newSize) override;
    TagResult ReadAt(uint64_t offset, std::span<uint8_t> bytes) override;
    TagResult WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override;
    TagResult Flush() override;
    void ExpectReadsBefore(uint64_t until) override;

    // Makes the file at least `length` long with its blocks allocated, so a full disk shows
    // here and not in the middle of a move.
    TagResult Reserve(int64_t length);
    TagResult Sync();
    // Waits up to waitMs for the exclusive commit lock; TagResultIoError when it runs out.
    TagResult Lock(uint32_t waitMs);
    // Waits up to waitMs for a commit that holds the lock to end; while the shared side is held
    // no commit writes the file. TagResultIoError, step "lock", when the wait runs out.
    TagResult LockShared(uint32_t waitMs);
    // True when the last Lock or LockShared succeeded on a file system that has no locks:
    // another commit may be running all the same.
    bool LocksMissing() const { return noLocks; }
    bool Identify(platform::FileIdentity& identity);
    // The version from the status taken at the open (no call), and the version now.
    FileVersion VersionAtOpen() const;
    bool QueryVersion(FileVersion& version);
    // True when the file is still at `version` now: a read between two such checks took the
    // bytes of that version.
    bool StillAt(const FileVersion& version);
    const std::u16string& Path() const { return path; }
    const Failure& FirstFailure() const { return failure; }
    // The first read of bytes the file's length says it holds that failed all the same: the
    // system's error, where a read past the end only finds the end.
    const Failure& ReadFault() const { return readFault; }
    // Keeps the step with the system's last error, unless a failure is kept already.
    void NoteFailure(FailureStep step);

  private:
    explicit FileStream(const char16_t* path);

    std::unique_ptr<platform::File> file;
    std::u16string path;
    int64_t size = 0;
    Failure failure;
    Failure readFault;
    bool noLocks = false;
};

}  // namespace mp4tag
