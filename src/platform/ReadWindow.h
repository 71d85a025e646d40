#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/File.h"

namespace mp4tag::platform {

// The raw read of a file layer: up to count bytes at a position, in one operation of the
// system. Fewer bytes mean the end of the file or an error; 0 means nothing more can be had.
class PositionedReader {
  public:
    virtual ~PositionedReader() = default;
    virtual size_t ReadAt(int64_t at, uint8_t* bytes, size_t count) = 0;
};

// How many bytes fit between a position and the largest file position.
size_t RoomBehind(int64_t position);

// One window of a file for small reads. Box headers are read a few bytes at a time at
// scattered positions; serving them from one window costs one raw read per window instead of a
// seek and a read per header. Large reads go straight into the caller's buffer. The owner keeps
// the window equal to the file: Patch after every write, Drop when the length changes.
class ReadWindow final {
  public:
    static constexpr size_t kSize = size_t{64} << 10;

    // Reads up to count bytes at `at`; gives the bytes read, fewer only at the end of the file
    // or on an error.
    size_t Read(PositionedReader& source, int64_t at, uint8_t* out, size_t count);
    // Bytes written at `at` replace those the window holds for the same positions.
    void Patch(int64_t at, const uint8_t* bytes, size_t count);
    void Drop() { length = 0; }

  private:
    bool Holds(int64_t at) const;
    bool Fill(PositionedReader& source, int64_t at);
    // Retries short reads: a large read may come in parts.
    static size_t ReadDirect(PositionedReader& source, int64_t at, uint8_t* out, size_t count);

    std::unique_ptr<uint8_t[]> bytes;
    int64_t start = 0;
    size_t length = 0;
};

// What both file layers keep beside their system handle: the logical position and the window
// in front of the raw read. Reads and positioning are the same on every system (File.cpp).
struct WindowedFile : PositionedReader {
    int64_t position = 0;
    ReadWindow window;
};

}  // namespace mp4tag::platform

namespace mp4tag::platform {

// Shared by both file layers (File.cpp). Records the error number of a failing call.
void NoteError(int error);
// Asks the fault hook about a call; non-zero: fail it with that error (already noted).
int InjectedFault(FileCall call, size_t& count);
// '/' everywhere, and '\\' where the system takes it for one too.
bool IsFolderSeparator(char16_t unit);

}  // namespace mp4tag::platform
