#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "mp4/io/ByteStream.h"
#include "tags/TagResult.h"

namespace mp4tag {

// A view of a base stream that keeps every change in memory: writes, size changes and tail
// moves are recorded, reads see the changed bytes, and the base is not touched until Apply.
// A commit runs against this view and applies it only once every step has succeeded, so a
// failed commit leaves the file as it was. A tail move costs a few bookkeeping entries, not a
// copy, so the memory held is the bytes written plus a small table.
class PendingStream final : public ByteStream {
public:
    explicit PendingStream(ByteStream& base);
    ~PendingStream() override;

    int64_t GetSize() override;
    int32_t SetSize(const int64_t& newSize) override;
    void Read(void* buffer, uint32_t count, int32_t& err) override;
    void Write(const void* buffer, uint32_t count, int32_t& err) override;
    int64_t Tell(int32_t& err) override;
    void SetPosition(int64_t position, int32_t& err) override;
    // Nothing reaches the base before Apply, so there is nothing to hand on.
    int32_t Flush() override;
    void MoveTail(int64_t from, int64_t to, int32_t& err) override;

    bool HasChanges() const;
    // Writes the recorded changes into the base, moving its bytes in chunks of at most
    // chunkSize, sets its size and flushes it. Refuses (TagResultInvalidData) before writing
    // anything if the changes cannot be carried out in place.
    TagResult Apply(uint32_t chunkSize = kDefaultChunkSize);

    static constexpr uint32_t kDefaultChunkSize = 1u << 20;

    // Counters for measurements: bytes read from and written to the base.
    uint64_t BaseBytesRead() const { return baseBytesRead; }
    uint64_t BaseBytesWritten() const { return baseBytesWritten; }

private:
    // One stretch of the view: either bytes of the base from baseOffset, bytes of a buffer of
    // written data, or zeros.
    struct Piece {
        enum class Source : uint8_t { Base, Buffer, Zero };
        Source source = Source::Base;
        uint64_t length = 0;
        int64_t baseOffset = 0;
        uint32_t buffer = 0;
        uint64_t bufferOffset = 0;
    };

    ByteStream& base;
    std::map<int64_t, Piece> pieces;  // keyed by position in the view
    std::vector<std::vector<uint8_t>> buffers;
    int64_t position = 0;
    int64_t size = 0;
    uint64_t baseBytesRead = 0;
    uint64_t baseBytesWritten = 0;
    bool changed = false;
};

}  // namespace mp4tag
