#pragma once

#include <cstddef>
#include <cstdint>

namespace mp4tag::platform {

struct WindowedFile;

// A file opened by UTF-16 path, in the manner of the C runtime's wide-path functions: opening
// never creates a file, positions and sizes are 64-bit. Small reads are served from a window of
// the file; the position is kept as a number, and the layer positions the file itself whenever
// it switches between reading and writing.
class File final {
  public:
    // None when the file does not exist or cannot be opened in the requested mode.
    static File* Open(const char16_t* path, bool forWriting);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The length of the file from its status; false when the status cannot be had.
    bool QuerySize(int64_t& size);
    // The length from the status taken when the file was opened (which checked that it is a
    // regular file); asks the system nothing.
    int64_t SizeAtOpen() const;
    size_t Read(void* buffer, size_t count);
    size_t Write(const void* buffer, size_t count);
    bool GetPosition(int64_t& position);
    bool SetPosition(int64_t position);
    // Makes the file exactly that long, cut or extended with zeros; any 64-bit length.
    bool SetLength(int64_t length);
    bool Flush();

  private:
    explicit File(WindowedFile* handle) : handle(handle) {}
    WindowedFile* handle;
};

}  // namespace mp4tag::platform
