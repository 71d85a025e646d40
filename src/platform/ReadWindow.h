#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/File.h"

namespace mp4tag::platform {

// The raw read of a file layer: up to count bytes at a position, in one operation of the
// system. Fewer bytes mean the end of the file or an error; 0 means nothing more can be had,
// and then the buffer is as it was.
class PositionedReader {
  public:
    virtual ~PositionedReader() = default;
    virtual size_t ReadAt(int64_t at, uint8_t* bytes, size_t count) = 0;
};

// How many bytes fit between a position and the largest file position.
size_t RoomBehind(int64_t position);

// One window of a file for small reads. Box headers are read a few bytes at a time at
// scattered positions; serving them from one window costs one raw read per window instead of a
// seek and a read per header. Large reads go straight into the caller's buffer. The window
// also knows where the file ends (from its status, or from a read that came short), so that
// no raw read is spent at or past the end. The owner keeps the window equal to the file: Patch
// after every write, Drop when the length changes, SetEnd when it learns the length.
class ReadWindow final {
  public:
    static constexpr size_t kSize = size_t{64} << 10;

    // Reads up to count bytes at `at`; gives the bytes read, fewer only at the end of the file
    // or on an error. Most reads are box headers inside the window: they cost one copy.
    size_t Read(PositionedReader& source, int64_t at, uint8_t* out, size_t count) {
        if (length != 0 && at >= start && count <= length &&
            static_cast<uint64_t>(at - start) <= length - count) {
            std::memcpy(out, bytes.get() + (at - start), count);
            return count;
        }
        return ReadThrough(source, at, out, count);
    }
    // Bytes written at `at` replace those the window holds for the same positions; a write
    // past the end moves the end.
    void Patch(int64_t at, const uint8_t* bytes, size_t count);
    // Forgets the bytes and the end.
    void Drop();
    // The file is `length` bytes long now.
    void SetEnd(int64_t length);
    // The reads that follow lie before `until` (a box being walked ends there): a fill then
    // reads no bytes at or past it, as copying bytes nobody reads costs more than a second
    // read would. Reads past it are served all the same; once one comes, the window fills as
    // it would without the bound. A bound of 0 lifts it.
    void ExpectReadsBefore(int64_t until) { expectedEnd = until; }

  private:
    // Returns a window's memory to the spares when its file is closed.
    struct Release final {
        void operator()(uint8_t* memory) const;
    };
    static constexpr int64_t kEndUnknown = -1;

    // Every read the window alone cannot serve.
    size_t ReadThrough(PositionedReader& source, int64_t at, uint8_t* out, size_t count);
    bool Holds(int64_t at) const;
    // Bytes a read at `at` can find before the known end; all when the end is not known.
    size_t Before(int64_t at, size_t count) const;
    bool Fill(PositionedReader& source, int64_t at);
    // Retries short reads: a large read may come in parts.
    static size_t ReadDirect(PositionedReader& source, int64_t at, uint8_t* out, size_t count);

    std::unique_ptr<uint8_t[], Release> bytes;
    int64_t start = 0;
    size_t length = 0;
    int64_t end = kEndUnknown;
    int64_t expectedEnd = 0;
};

// What both file layers keep beside their system handle: the logical position and the window
// in front of the raw read. Reads and positioning are the same on every system (File.cpp).
struct WindowedFile : PositionedReader {
    int64_t position = 0;
    // The length from the status taken when the file was opened.
    int64_t sizeAtOpen = 0;
    FileStamp stampAtOpen;
    ReadWindow window;
};

}  // namespace mp4tag::platform

namespace mp4tag::platform {

// Shared by both file layers (File.cpp). Records the error number of a failing call.
void NoteError(int error);
// Asks the fault hook about a call; non-zero: fail it with that error (already noted).
int InjectedFault(FileCall call, size_t& count);
// Tells the trace hook, if one is set, of a call that succeeded.
void TraceFileCall(const FileTraceEvent& event);
// '/' everywhere, and '\\' where the system takes it for one too.
bool IsFolderSeparator(char16_t unit);

}  // namespace mp4tag::platform
