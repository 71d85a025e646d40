/*
 * Wraps POSIX file and process calls in small helpers whose return value tells failure, and walks
 * the boxes of an MP4 image. Helpers that read or write a file open their own descriptor and close
 * it before returning, so calls share no state. FindBox scans one level of sibling boxes, FindPath
 * calls it once per path part to descend, and ShiftChunkOffsets locates moov that way before
 * ShiftTablesIn rewrites the tables inside. FindTopLevel scans a file instead of an image and
 * reads only box headers, so a large box costs no more than a small one.
 */
#include "BenchFiles.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace mp4tag::bench {
namespace {

// Four bytes of size and four of type. A smaller size cannot be valid, and a size of 0 would keep
// a walk from advancing.
constexpr uint64_t kBoxHeader = 8;

// pwrite may take fewer bytes than asked, so the loop goes on from where the last call stopped. A
// count of 0 succeeds without a call.
bool WriteAll(int descriptor, const uint8_t* bytes, size_t count, off_t at) {
    while (count > 0) {
        const ssize_t done = ::pwrite(descriptor, bytes, count, at);
        if (done <= 0)
            return false;
        bytes += done;
        count -= static_cast<size_t>(done);
        at += done;
    }
    return true;
}

// Containers whose children the walk enters, with the bytes to skip before the first child.
bool IsContainer(const char* type, uint64_t& skip) {
    static const char* const kPlain[] = {"moov", "trak", "mdia", "minf", "stbl", "udta", "ilst"};
    for (const char* plain : kPlain) {
        if (std::memcmp(type, plain, 4) == 0) {
            skip = 0;
            return true;
        }
    }
    // Set for unknown types too, so skip means something only when the result is true.
    skip = 4;
    return std::memcmp(type, "meta", 4) == 0;
}

// Walks the siblings in [from, to), recurses into containers and patches stco entries in place. ok
// is only ever cleared here, so a failure deep down reaches the caller even though the outer
// levels walk on. Tables patched before the failure stay changed.
void ShiftTablesIn(Bytes& image, uint64_t from, uint64_t to, int64_t delta, bool& ok) {
    uint64_t at = from;
    // The first test keeps the unsigned subtraction from wrapping. Fewer than 8 bytes left over
    // end the walk without an error.
    while (at < to && to - at >= kBoxHeader) {
        const uint64_t size = ReadU32(&image[at]);
        const char* type = reinterpret_cast<const char*>(&image[at + 4]);
        if (size < kBoxHeader || size > to - at) {
            ok = false;
            return;
        }
        uint64_t skip = 0;
        if (std::memcmp(type, "stco", 4) == 0 && size >= 16) {
            const uint64_t count = ReadU32(&image[at + 12]);
            // The entries start at byte 16, after the header, version and flags, and the count. A
            // box of 28 bytes has room for (28 - 16) / 4 = 3 entries, and a larger count would run
            // past its end.
            if (count > (size - 16) / 4) {
                ok = false;
                return;
            }
            for (uint64_t i = 0; i < count; ++i) {
                uint8_t* entry = &image[at + 16 + 4 * i];
                // The sum is made in signed 64 bits, so a negative delta lowers the offset: 5000
                // with -2048 gives 2952.
                WriteU32(entry, static_cast<uint32_t>(ReadU32(entry) + delta));
            }
        } else if (IsContainer(type, skip) && skip <= size - kBoxHeader) {
            ShiftTablesIn(image, at + kBoxHeader + skip, at + size, delta, ok);
        }
        at += size;
    }
}

}  // namespace

uint32_t ReadU32(const uint8_t* at) {
    // Big-endian, so 00 00 01 10 gives 272. The first bytes are widened to unsigned before the
    // shift, because a promoted int would overflow for a top byte of 0x80 or more. The caller must
    // guarantee four readable bytes.
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

void WriteU32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

bool ReadWholeFile(const std::string& path, Bytes& bytes) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status {};
    bool ok = ::fstat(descriptor, &status) == 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t got = ::pread(descriptor, bytes.data() + done, bytes.size() - done,
                                        static_cast<off_t>(done));
            // A read of 0 bytes means that the file became shorter after fstat, and counts as a
            // failure. An empty file never enters the loop and succeeds.
            ok = got > 0;
            done += ok ? static_cast<size_t>(got) : 0;
        }
    }
    ::close(descriptor);
    return ok;
}

bool ReadProcFile(const std::string& path, Bytes& bytes) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    bytes.clear();
    uint8_t chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(descriptor, chunk, sizeof chunk)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    ::close(descriptor);
    // The loop ends with 0 at the end of the file and with -1 on an error, so this tells a
    // complete read from a broken one.
    return got == 0;
}

bool WriteWholeFile(const std::string& path, const Bytes& bytes) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    const bool ok = WriteAll(descriptor, bytes.data(), bytes.size(), 0);
    // close comes first in the condition so that it runs even after a failed write, and its own
    // error fails the call too.
    return ::close(descriptor) == 0 && ok;
}

bool WriteAt(const std::string& path, int64_t at, const uint8_t* bytes, size_t count) {
    // Without O_CREAT and O_TRUNC a missing file is an error and the bytes around the range
    // survive.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool ok = WriteAll(descriptor, bytes, count, static_cast<off_t>(at));
    return ::close(descriptor) == 0 && ok;
}

bool SyncFile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    // fdatasync may leave out metadata that reading the data back does not need, such as
    // timestamps; FsyncFile flushes that as well.
    const bool ok = ::fdatasync(descriptor) == 0;
    return ::close(descriptor) == 0 && ok;
}

bool FsyncFile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool ok = ::fsync(descriptor) == 0;
    return ::close(descriptor) == 0 && ok;
}

bool DropCachedPages(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    // The sync must come first, as dirty pages would stay cached. A length of 0 reaches to the end
    // of the file, and posix_fadvise returns its error number directly.
    const bool ok =
        ::fdatasync(descriptor) == 0 && ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED) == 0;
    return ::close(descriptor) == 0 && ok;
}

double CachedShare(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    void* mapped = MAP_FAILED;
    // mmap refuses a length of 0, so an empty file gives -1. The mapping outlives the descriptor,
    // which can be closed right after.
    if (::fstat(descriptor, &status) == 0 && status.st_size > 0)
        mapped = ::mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_SHARED,
                        descriptor, 0);
    ::close(descriptor);
    if (mapped == MAP_FAILED)
        return -1;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Rounded up, because mincore fills one byte for each page, a partial last one included: 10000
    // bytes in pages of 4096 make 3.
    const size_t pages = (static_cast<size_t>(status.st_size) + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    const bool asked = ::mincore(mapped, static_cast<size_t>(status.st_size), resident.data()) == 0;
    ::munmap(mapped, static_cast<size_t>(status.st_size));
    if (!asked)
        return -1;
    // Only the lowest bit tells whether the page is resident.
    const auto cached = std::count_if(resident.begin(), resident.end(),
                                      [](unsigned char flags) { return (flags & 1) != 0; });
    return static_cast<double>(cached) / static_cast<double>(pages);
}

bool CopyFile(const std::string& from, const std::string& to) {
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    // This empties the target before the size of the source is read, so the two paths must name
    // different files.
    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat status {};
    bool ok = target >= 0 && ::fstat(source, &status) == 0;
    // With null offsets the kernel advances both file positions itself, so only the remaining
    // count is tracked. A call may copy less than asked; 0 before the end is a failure.
    for (off_t left = status.st_size; ok && left > 0;) {
        const ssize_t done =
            ::copy_file_range(source, nullptr, target, nullptr, static_cast<size_t>(left), 0);
        ok = done > 0;
        left -= ok ? done : 0;
    }
    ::close(source);
    if (target >= 0)
        ok = ::close(target) == 0 && ok;
    return ok;
}

bool FileExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

int64_t FileSize(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

bool MakeDirectories(const std::string& path) {
    // Starting at 1 passes over a leading slash: "/a/b" makes "/a", then "/a/b". The last round
    // has no slash left, and substr then gives the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

std::u16string Utf16(const std::string& utf8) {
    std::u16string text;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        const size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1F for width 2, 0x0F for 3, 0x07 for
        // 4. C3 A9 becomes (3 << 6) | 0x29 = 0xE9.
        uint32_t point = width == 1 ? lead : lead & (0x7F >> width);
        for (size_t k = 1; k < width && i + k < utf8.size(); ++k)
            point = (point << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        if (point >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed. U+1F600 leaves 0xF600, whose upper part
            // 0x3D gives D83D and whose lower ten bits 0x200 give DE00.
            point -= 0x10000;
            text.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            text.push_back(static_cast<char16_t>(point));
        }
        i += width;
    }
    return text;
}

bool RunTool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // The list must end in null. Its pointers borrow from argv, which has to stay unchanged until
    // the spawn returns.
    args.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    int status = 0;
    // A child ended by a signal did not exit, so it counts as failed whatever its status holds.
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunForOutput(const std::vector<std::string>& argv, std::string& output) {
    int pipe[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 makes as descriptor
    // 1 does not inherit the flag and stays open as its output.
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    pid_t child = 0;
    const bool spawned =
        ::posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    output.clear();
    char chunk[256];
    ssize_t got = 0;
    // The output is drained before waitpid, since a child that fills the pipe would block and
    // never exit. The end is seen only because the parent has closed its own write end.
    while (spawned && (got = ::read(pipe[0], chunk, sizeof chunk)) > 0)
        output.append(chunk, static_cast<size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    return spawned && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

BoxSpan FindBox(const Bytes& image, uint64_t from, uint64_t to, const char* type) {
    to = std::min<uint64_t>(to, image.size());
    for (uint64_t at = from; at < to && to - at >= kBoxHeader;) {
        uint64_t size = ReadU32(&image[at]);
        uint64_t header = kBoxHeader;
        // A size of 1 announces a 64-bit size after the type, which makes the header 16 bytes. A
        // size of 0 means that the box reaches to the end of the range.
        if (size == 1 && to - at >= 16) {
            size = (uint64_t{ReadU32(&image[at + 8])} << 32) | ReadU32(&image[at + 12]);
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        // A box must hold its own header and stay inside the range; otherwise the position of the
        // next one is unknown and the search gives up.
        if (size < header || size > to - at)
            return {};
        if (std::memcmp(&image[at + 4], type, 4) == 0)
            return {at, size, at + header, true};
        at += size;
    }
    return {};
}

BoxSpan FindTopLevel(const std::string& path, const char* type) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    struct stat status {};
    const auto end = ::fstat(descriptor, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    BoxSpan found;
    uint8_t header[16];
    for (uint64_t at = 0; at < end && end - at >= 16;) {
        // Sixteen bytes cover both header forms, so one read per box is enough.
        if (::pread(descriptor, header, sizeof header, static_cast<off_t>(at)) != 16)
            break;
        uint64_t size = ReadU32(header);
        uint64_t headerSize = kBoxHeader;
        if (size == 1) {
            size = (uint64_t{ReadU32(&header[8])} << 32) | ReadU32(&header[12]);
            headerSize = 16;
        }
        if (size < headerSize || size > end - at)
            break;
        if (std::memcmp(&header[4], type, 4) == 0) {
            found = {at, size, at + headerSize, true};
            break;
        }
        at += size;
    }
    ::close(descriptor);
    return found;
}

BoxSpan FindPath(const Bytes& image, const std::string& path) {
    // The whole image stands in as the outermost box, so the first part is searched like the
    // others.
    BoxSpan span{0, image.size(), 0, true};
    for (size_t start = 0; start <= path.size();) {
        // Clamping turns a missing dot into the end of the path. For "moov.udta" start goes 0, 5,
        // 10, and 10 is past the length of 9, which ends the loop.
        const size_t dot = std::min(path.find('.', start), path.size());
        const std::string type = path.substr(start, dot - start);
        span = FindBox(image, span.content, span.offset + span.size, type.c_str());
        if (!span.found)
            return span;
        // Only content moves; offset + size must still give the end of the box for the next
        // search.
        if (type == "meta")
            span.content += 4;
        start = dot + 1;
    }
    return span;
}

bool ShiftChunkOffsets(Bytes& image, int64_t delta) {
    const BoxSpan moov = FindPath(image, "moov");
    if (!moov.found)
        return false;
    bool ok = true;
    // When this fails, the image may already be partly shifted and should not be used further.
    ShiftTablesIn(image, moov.content, moov.offset + moov.size, delta, ok);
    return ok;
}

int64_t FindUnique(const Bytes& image, const std::string& text) {
    const auto begin = image.begin();
    const auto first = std::search(begin, image.end(), text.begin(), text.end());
    if (first == image.end())
        return -1;
    // Searching from one byte after the first match also catches overlapping ones: "aa" in "aaa"
    // gives -1.
    const auto again = std::search(first + 1, image.end(), text.begin(), text.end());
    return again == image.end() ? first - begin : -1;
}

}  // namespace mp4tag::bench
