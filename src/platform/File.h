#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace mp4tag::platform {

struct WindowedFile;
class File;

// A File over a handle a file layer has opened; none when there is no memory for it (the
// handle is then still the caller's).
File* AdoptFile(WindowedFile* handle);

// What names a file on its volume, whatever path reached it: device and inode, or on Windows
// the volume serial number and the file index.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
};

// What tells one state of a file from another without reading it: its identity, its length
// and the times the system sets when it is written (nanoseconds where the system keeps them;
// Windows keeps no change time that a handle's information gives, so it is 0 there).
struct FileStamp {
    FileIdentity identity;
    int64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
};

inline bool SameStamp(const FileStamp& a, const FileStamp& b) {
    return a.identity.volume == b.identity.volume && a.identity.index == b.identity.index &&
           a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

// The system calls of the file layer, as a fault hook sees them.
enum FileCall : uint8_t {
    FileCallOpen,
    FileCallRead,
    FileCallWrite,
    FileCallResize,
    FileCallReserve,
    FileCallSync,
    FileCallLock,
    FileCallRemove,
};

// Called before every system call of the file layer that can fail. A non-zero answer is the
// error number the call then fails with, without being made; a hook may also lower `count`
// (bytes of a write), so that the call is cut short as a killed process cuts it. Tests break
// a commit at each of its calls in turn with it; nothing else sets one.
using FileFaultHook = int (*)(FileCall call, size_t& count, void* context);
void SetFileFaultHook(FileFaultHook hook, void* context);

// What a trace hook hears after each call of the file layer that changed what the disk holds or
// waited for it: a write (`at`, `bytes`, `count`: what went down), a new length (`at`), a
// reservation (`at`: the length it asked for), a sync of `file`, or of the folder holding
// `path` (`file` none), a file made or emptied under `path`, a removal of `path`. A power-cut
// sweep records a commit with it; nothing else sets one. Only the POSIX layer reports: the
// Windows one writes through the C runtime's buffer, which holds no exact account of what
// went down when.
struct FileTraceEvent {
    FileCall call = FileCallWrite;
    File* file = nullptr;
    int64_t at = 0;
    const void* bytes = nullptr;
    size_t count = 0;
    const char16_t* path = nullptr;
};
using FileTraceHook = void (*)(const FileTraceEvent& event, void* context);
void SetFileTraceHook(FileTraceHook hook, void* context);

// The error number of the last failing call of this layer on the calling thread (errno, or
// the Win32 error mapped to errno); 0 when none failed since ClearLastError.
int LastError();
void ClearLastError();

// Creates or empties a file by UTF-16 path for writing it through the C library, as
// fopen(path, "wb") does: with the usual permissions and attributes, where File::Create makes
// the journal's. None when that fails, with LastError telling why.
std::FILE* CreateOutputFile(const char16_t* path);

// Gives a file a new name, which must not exist yet: an existing file there is never replaced
// (EEXIST), also when one appears meanwhile. False with LastError telling why.
bool MoveWithoutReplacing(const char16_t* from, const char16_t* to);

// A file opened by UTF-16 path, in the manner of the C runtime's wide-path functions: opening
// never creates a file (except through Create), positions and sizes are 64-bit. Small reads
// are served from a window of the file; the position is kept as a number, and the layer
// positions the file itself whenever it switches between reading and writing.
class File final {
  public:
    // None when the file does not exist or cannot be opened in the requested mode.
    static File* Open(const char16_t* path, bool forWriting);
    // Opens the file for update, creating it empty or emptying it; none when that fails. On
    // Windows the file is made hidden, as a name starting with a dot is elsewhere: it is the
    // journal's call.
    static File* Create(const char16_t* path);
    // True when something exists under the path.
    static bool Exists(const char16_t* path);
    static bool Remove(const char16_t* path);
    // Waits until the folder holding the path has its entries (a created or removed name) on
    // the disk. True where the system offers no such wait.
    static bool SyncFolderOf(const char16_t* path);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The length of the file from its status; false when the status cannot be had.
    bool QuerySize(int64_t& size);
    bool QueryIdentity(FileIdentity& identity);
    // The length from the status taken when the file was opened (which checked that it is a
    // regular file); asks the system nothing.
    int64_t SizeAtOpen() const;
    // The stamp from the status taken when the file was opened; asks the system nothing.
    const FileStamp& StampAtOpen() const;
    bool QueryStamp(FileStamp& stamp);
    size_t Read(void* buffer, size_t count);
    // The same at `at`, the position left behind what was read: positioning and reading in one
    // call, as most reads of a walk are a few bytes served from the window.
    size_t ReadAt(int64_t at, void* buffer, size_t count);
    size_t Write(const void* buffer, size_t count);
    // The reads that follow lie before `until`: the window reads nothing at or past it.
    void ExpectReadsBefore(int64_t until);
    bool GetPosition(int64_t& position);
    bool SetPosition(int64_t position);
    // Makes the file exactly that long, cut or extended with zeros; any 64-bit length.
    bool SetLength(int64_t length);
    // Makes the file at least that long with its blocks allocated, so that writing inside it
    // cannot run out of room; where the file system cannot allocate ahead, the new part is
    // written with zeros.
    bool Reserve(int64_t length);
    bool Flush();
    // Waits until the file's data and length are on the disk.
    bool Sync();
    // Takes the exclusive commit lock of this open file, waiting up to waitMs for another
    // holder to let go. It goes with the file when it is closed or the process ends, and
    // keeps out no read, only the shared side below. Where the file system has no locks it
    // succeeds with noLocks set: nobody else can hold one either, so it proves nothing.
    bool Lock(uint32_t waitMs, bool& noLocks);
    // Takes the shared side of the commit lock, waiting up to waitMs for a commit that holds
    // it: while a reader holds it, no commit writes the file. Readers share it with each other.
    // Where the file system has no locks it is had at once with noLocks set, as the commit's is.
    bool LockShared(uint32_t waitMs, bool& noLocks);

  private:
    friend File* AdoptFile(WindowedFile* handle);
    explicit File(WindowedFile* handle) : handle(handle) {}
    WindowedFile* handle;
};

}  // namespace mp4tag::platform
