#pragma once

#include <cstdint>

#include "mp4/io/ByteStream.h"

namespace mp4tag {

// A read-only stream over bytes held elsewhere, so that the item codec can decode an item box
// that is in memory as it decodes one in the file. Writes fail.
class BufferStream final : public ByteStream {
  public:
    BufferStream(const uint8_t* bytes, uint64_t length) : bytes(bytes), length(length) {}

    int64_t GetSize() override { return static_cast<int64_t>(length); }
    int32_t SetSize(const int64_t&) override;
    void Read(void* buffer, uint32_t count, int32_t& err) override;
    void Write(const void* buffer, uint32_t count, int32_t& err) override;
    int64_t Tell(int32_t& err) override;
    void SetPosition(int64_t position, int32_t& err) override;
    int32_t Flush() override { return 0; }

  private:
    const uint8_t* bytes;
    uint64_t length;
    uint64_t position = 0;
};

}  // namespace mp4tag
