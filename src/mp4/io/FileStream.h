#pragma once

#include <cstdint>
#include <memory>

#include "mp4/io/ByteStream.h"

namespace mp4tag {

namespace platform {
class File;
}

// A ByteStream over a file opened by UTF-16 path, read-only or for update. Opening never
// creates a file. The object exists whether or not opening succeeded; err says which.
class FileStream final : public ByteStream {
  public:
    FileStream(const char16_t* path, int32_t forWriting, int32_t& err);
    ~FileStream() override;

    int64_t GetSize() override;
    int32_t SetSize(const int64_t& newSize) override;
    void Read(void* buffer, uint32_t count, int32_t& err) override;
    void Write(const void* buffer, uint32_t count, int32_t& err) override;
    int64_t Tell(int32_t& err) override;
    void SetPosition(int64_t position, int32_t& err) override;
    int32_t Flush() override;

  private:

    std::unique_ptr<platform::File> file;
    int64_t size = 0;
};

}  // namespace mp4tag
