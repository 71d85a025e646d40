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
    TagResult SetSize(int64_t newSize) override;
    TagResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    TagResult WriteAt(uint64_t offset, std::span<const uint8_t> in) override;
    TagResult Flush() override { return TagResultOk; }

  private:
    const uint8_t* bytes;
    uint64_t length;
};

}  // namespace mp4tag
