#pragma once

#include <cstdint>
#include <string>
#include <vector>

// File helpers of the benchmarks: whole-file reads and writes, fast copies, a minimal box walk
// for preparing fixtures, and running a tool.
namespace mp4tag::bench {

using Bytes = std::vector<uint8_t>;

bool ReadWholeFile(const std::string& path, Bytes& bytes);
// Reads a file whose size its status does not tell, such as one under /proc.
bool ReadProcFile(const std::string& path, Bytes& bytes);
// Runs a program with its arguments and gives what it printed; false unless it exits with 0.
bool RunForOutput(const std::vector<std::string>& argv, std::string& output);
bool WriteWholeFile(const std::string& path, const Bytes& bytes);
// Copies in the kernel (no trip through user memory); the target is replaced.
bool CopyFile(const std::string& from, const std::string& to);
bool FileExists(const std::string& path);
int64_t FileSize(const std::string& path);
bool MakeDirectories(const std::string& path);
// Hands the file's written pages to the disk and waits for them.
bool SyncFile(const std::string& path);
// Writes the file's pages back and drops them from the page cache, so that its next read comes
// from the disk (only clean pages can be dropped).
bool DropCachedPages(const std::string& path);
// The share of the file's pages in the page cache, from 0 to 1; -1 when it cannot be told.
double CachedShare(const std::string& path);
// Asks the disk to keep what was written to the file (fsync), as a program that saves with
// TagLib or mutagen and wants it durable must do after them.
bool FsyncFile(const std::string& path);
// Writes bytes at a position of an existing file without changing its length otherwise.
bool WriteAt(const std::string& path, int64_t at, const uint8_t* bytes, size_t count);

// The UTF-16 form of a UTF-8 path or text.
std::u16string Utf16(const std::string& utf8);

// Runs a program found on PATH with its arguments; true when it exits with 0.
bool RunTool(const std::vector<std::string>& argv);

// One box of a byte image: where it starts, its whole size and where its content starts.
struct BoxSpan {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t content = 0;
    bool found = false;
};

// The first box of `type` among the boxes in [from, to) of the image.
BoxSpan FindBox(const Bytes& image, uint64_t from, uint64_t to, const char* type);
// The first top-level box of `type` in a file, read header by header.
BoxSpan FindTopLevel(const std::string& path, const char* type);
// Follows a dotted path ("moov.udta.meta.ilst") from the top level; meta skips its 4 bytes of
// version and flags.
BoxSpan FindPath(const Bytes& image, const std::string& path);
// Adds delta to every entry of every stco table in the moov of the image.
bool ShiftChunkOffsets(Bytes& image, int64_t delta);
// Where `text` occurs in the image; -1 unless it occurs exactly once.
int64_t FindUnique(const Bytes& image, const std::string& text);

uint32_t ReadU32(const uint8_t* at);
void WriteU32(uint8_t* at, uint32_t value);

}  // namespace mp4tag::bench
