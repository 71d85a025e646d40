#pragma once

#include <cstdint>

namespace mp4tag {

// The largest position of any stream, unsigned, for checks on box offsets and sizes read from
// a file.
constexpr uint64_t kMaxStreamPosition = static_cast<uint64_t>(INT64_MAX);

// Bytes handed to a write in parts.
struct WritePart {
    const void* bytes = nullptr;
    uint32_t length = 0;
};

// Random-access byte stream with 64-bit positions and big-endian number codecs.
//
// Error convention: Read, Write and every codec built on them only ever set err to 13
// (TagResultIoError), so an error stays until something resets it; a reader returns 0 when err
// is non-zero after its bytes were read, also when it was non-zero on entry. Tell, SetPosition
// and Seek always overwrite err. SetSize and Flush return 0 or 13.
//
// The size is a cached value: a Write past the end makes the stream longer without changing
// GetSize, until SetSize is called.
class ByteStream {
  public:
    ByteStream() = default;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;
    virtual ~ByteStream();

    virtual int64_t GetSize() = 0;
    virtual int32_t SetSize(const int64_t& newSize) = 0;
    virtual void Read(void* buffer, uint32_t count, int32_t& err) = 0;
    virtual void Write(const void* buffer, uint32_t count, int32_t& err) = 0;

    // The codecs are shared by every stream: each integer codec is one Read or Write call.
    virtual uint8_t ReadU8(int32_t& err);
    virtual void WriteU8(const uint8_t& value, int32_t& err);
    virtual uint16_t ReadU16(int32_t& err);
    virtual void WriteU16(const uint16_t& value, int32_t& err);
    virtual uint32_t ReadU24(int32_t& err);
    virtual void WriteU24(const uint32_t& value, int32_t& err);
    virtual uint32_t ReadU32(int32_t& err);
    virtual void WriteU32(const uint32_t& value, int32_t& err);
    virtual uint64_t ReadU64(int32_t& err);
    virtual void WriteU64(const uint64_t& value, int32_t& err);
    virtual float ReadFixed8_8(int32_t& err);
    virtual void WriteFixed8_8(const float& value, int32_t& err);
    virtual float ReadFixed16_16(int32_t& err);
    virtual void WriteFixed16_16(const float& value, int32_t& err);
    virtual float ReadFloat32(int32_t& err);
    virtual void WriteFloat32(const float& value, int32_t& err);
    virtual double ReadFloat64(int32_t& err);
    virtual void WriteFloat64(const double& value, int32_t& err);

    virtual int64_t Tell(int32_t& err) = 0;
    virtual void SetPosition(int64_t position, int32_t& err) = 0;
    // origin 0: from the start; 1: from the current position; 2: backwards from the cached end
    // (Seek(8, 2) on a 100-byte stream goes to 92). Returns the new position, -1 on failure.
    virtual int64_t Seek(int64_t offset, int32_t origin, int32_t& err);
    virtual int32_t Flush() = 0;
    // The reads that follow lie before `until` (the end of the box being walked): a stream
    // that reads ahead need read nothing past it. Only a hint; reads past it still work.
    virtual void ExpectReadsBefore(uint64_t until);

    // Writes the parts one after the other at `at` and, right behind them, the `length` bytes
    // that lay at `from` before the call (they may overlap what is written): the bytes behind a
    // resized box move with it. The position ends behind them. This one holds the moved bytes
    // in memory between the read and the write; a stream that keeps its writes in memory reads
    // them straight into their place. Sets err to 13 on any failure.
    virtual void WriteAndMove(int64_t at, const WritePart* parts, uint32_t partCount, int64_t from,
                              uint32_t length, int32_t& err);

    // Moves every byte from `from` to the end of the stream so that it starts at `to`, and sets
    // the size to to + (GetSize() - from). When the bytes move up, the stretch [from, to) reads
    // as zeros afterwards. The position is undefined afterwards. Works in bounded memory.
    // A commit moves bytes only in its pending view, so a stream over a file does not: the
    // default sets err to TagResultIoError and changes nothing.
    virtual void MoveTail(int64_t from, int64_t to, int32_t& err);
};

}  // namespace mp4tag
