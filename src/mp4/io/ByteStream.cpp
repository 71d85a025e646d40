/*
 * Builds the number codecs, seeking and the write-and-move step on the primitives that each
 * concrete stream supplies. Integer codecs go through two templates that make one Read or Write
 * call; the fixed-point and float codecs split or reassemble their values around the same
 * big-endian order. Errors travel in err, which the codecs hand on without clearing, so several
 * calls can be made before it is checked.
 */
#include "mp4/io/ByteStream.h"

#include <bit>
#include <memory>
#include <new>

#include "mp4/io/BigEndian.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {
namespace {

template <int Width>
uint64_t ReadBigEndian(ByteStream& stream, int32_t& err) {
    // Read is called even when err is already set; whatever it delivers is then dropped and 0 is
    // returned.
    uint8_t bytes[Width] = {};
    stream.Read(bytes, Width, err);
    return err != 0 ? 0 : LoadBigEndian(bytes, Width);
}

template <int Width>
void WriteBigEndian(ByteStream& stream, uint64_t value, int32_t& err) {
    uint8_t bytes[Width];
    StoreBigEndian(value, bytes, Width);
    stream.Write(bytes, Width, err);
}

// The whole part of a value, truncated toward zero. A float of magnitude 2^63 or more is a
// multiple of 2^40, so its low bits, which are all the codecs store, are zero; NaN stores zero.
int64_t WholePart(float value) {
    constexpr float kLimit = 9223372036854775808.0f;
    // Written as a negated range test so that NaN, which fails both comparisons, also lands here.
    // Casting NaN or an out-of-range float to int64_t is undefined behaviour.
    if (!(value > -kLimit && value < kLimit))
        return 0;
    return static_cast<int64_t>(value);
}

}  // namespace

ByteStream::~ByteStream() = default;

uint8_t ByteStream::ReadU8(int32_t& err) {
    return static_cast<uint8_t>(ReadBigEndian<1>(*this, err));
}
void ByteStream::WriteU8(const uint8_t& value, int32_t& err) {
    WriteBigEndian<1>(*this, value, err);
}
uint16_t ByteStream::ReadU16(int32_t& err) {
    return static_cast<uint16_t>(ReadBigEndian<2>(*this, err));
}
void ByteStream::WriteU16(const uint16_t& value, int32_t& err) {
    WriteBigEndian<2>(*this, value, err);
}
uint32_t ByteStream::ReadU24(int32_t& err) {
    return static_cast<uint32_t>(ReadBigEndian<3>(*this, err));
}
void ByteStream::WriteU24(const uint32_t& value, int32_t& err) {
    // Only the low three bytes are stored: 0x01020304 becomes 02 03 04.
    WriteBigEndian<3>(*this, value & 0xFFFFFFu, err);
}
uint32_t ByteStream::ReadU32(int32_t& err) {
    return static_cast<uint32_t>(ReadBigEndian<4>(*this, err));
}
void ByteStream::WriteU32(const uint32_t& value, int32_t& err) {
    WriteBigEndian<4>(*this, value, err);
}
uint64_t ByteStream::ReadU64(int32_t& err) {
    return ReadBigEndian<8>(*this, err);
}
void ByteStream::WriteU64(const uint64_t& value, int32_t& err) {
    WriteBigEndian<8>(*this, value, err);
}

float ByteStream::ReadFixed8_8(int32_t& err) {
    const uint8_t whole = ReadU8(err);
    if (err != 0)
        return 0.0f;
    const uint8_t fraction = ReadU8(err);
    if (err != 0)
        return 0.0f;
    // The bytes 01 80 give 1 + 128 / 256 = 1.5. Both parts are unsigned, so the result is never
    // negative.
    return static_cast<float>(whole + fraction / 256.0);
}

void ByteStream::WriteFixed8_8(const float& value, int32_t& err) {
    // Truncation toward zero, no range check: the low bits of the parts are what is stored.
    const int64_t whole = WholePart(value);
    // 2.75 leaves 0.75 * 256 = 192 and is stored as 02 C0. 256.5 is stored as 00 80, as the whole
    // part keeps just its low byte.
    const int64_t fraction = WholePart((value - static_cast<float>(whole)) * 256.0f);
    const uint8_t bytes[2] = {static_cast<uint8_t>(whole), static_cast<uint8_t>(fraction)};
    Write(bytes, 2, err);
}

float ByteStream::ReadFixed16_16(int32_t& err) {
    const uint16_t whole = ReadU16(err);
    if (err != 0)
        return 0.0f;
    const uint16_t fraction = ReadU16(err);
    if (err != 0)
        return 0.0f;
    // Summed as double and rounded once by the cast, since 32 significant bits do not fit in a
    // float. The bytes 00 02 80 00 give 2.5.
    return static_cast<float>(whole + fraction / 65536.0);
}

void ByteStream::WriteFixed16_16(const float& value, int32_t& err) {
    const int64_t whole = WholePart(value);
    const int64_t fraction = WholePart((value - static_cast<float>(whole)) * 65536.0f);
    uint8_t bytes[4];
    StoreBigEndian(static_cast<uint16_t>(whole), bytes, 2);
    StoreBigEndian(static_cast<uint16_t>(fraction), bytes + 2, 2);
    // Both halves go out in a single Write: 1.25 is stored as 00 01 40 00.
    Write(bytes, 4, err);
}

float ByteStream::ReadFloat32(int32_t& err) {
    const uint32_t bits = ReadU32(err);
    // The bits are reinterpreted, not converted: 0x3F800000 reads as 1.0.
    return err != 0 ? 0.0f : std::bit_cast<float>(bits);
}

void ByteStream::WriteFloat32(const float& value, int32_t& err) {
    WriteU32(std::bit_cast<uint32_t>(value), err);
}

double ByteStream::ReadFloat64(int32_t& err) {
    uint64_t bits = 0;
    // Eight one-byte reads, stopping at the first failure, so the stream may be left partway
    // through the number.
    for (int i = 0; i < 8; ++i) {
        uint8_t byte = 0;
        Read(&byte, 1, err);
        if (err != 0)
            return 0.0;
        bits = (bits << 8) | byte;
    }
    return std::bit_cast<double>(bits);
}

void ByteStream::WriteFloat64(const double& value, int32_t& err) {
    const auto bits = std::bit_cast<uint64_t>(value);
    // Most significant byte first: 1.0 starts with 3F F0. Bytes written before a failure stay
    // written.
    for (int shift = 56; shift >= 0; shift -= 8) {
        const auto byte = static_cast<uint8_t>(bits >> shift);
        Write(&byte, 1, err);
        if (err != 0)
            return;
    }
}

void ByteStream::ExpectReadsBefore(uint64_t) {}

void ByteStream::WriteAndMove(int64_t at, const WritePart* parts, uint32_t partCount, int64_t from,
                              uint32_t length, int32_t& err) {
    std::unique_ptr<uint8_t[]> moved;
    // The moved bytes are read before anything is written, because the parts may cover the place
    // they come from.
    if (length != 0) {
        moved.reset(new (std::nothrow) uint8_t[length]);
        if (moved == nullptr) {
            err = TagResultIoError;
            return;
        }
        SetPosition(from, err);
        if (err == 0)
            Read(moved.get(), length, err);
    }
    // Skipped after a failed read: SetPosition overwrites err, which would hide the failure and
    // let the writes go ahead.
    if (err == 0)
        SetPosition(at, err);
    // Stops at the first failed part; the parts before it have already been written.
    for (uint32_t i = 0; i < partCount && err == 0; ++i)
        Write(parts[i].bytes, parts[i].length, err);
    if (err == 0 && length != 0)
        Write(moved.get(), length, err);
}

void ByteStream::MoveTail(int64_t, int64_t, int32_t& err) {
    err = TagResultIoError;
}

int64_t ByteStream::Seek(int64_t offset, int32_t origin, int32_t& err) {
    int64_t target = 0;
    switch (origin) {
        case 0:
            target = offset;
            break;
        case 1: {
            const int64_t current = Tell(err);
            if (err != 0)
                return -1;
            // Offsets come from the file: a target that does not fit is a failure, not a wrap.
            if (__builtin_add_overflow(current, offset, &target)) {
                err = TagResultIoError;
                return -1;
            }
            break;
        }
        case 2:
            // GetSize reports no error, so an err seen here was set before the call; it ends the
            // seek without moving.
            if (err != 0)
                return -1;
            // The offset counts back from the end, so a negative one aims past it.
            if (__builtin_sub_overflow(GetSize(), offset, &target)) {
                err = TagResultIoError;
                return -1;
            }
            break;
        default:
            err = TagResultIoError;
            return -1;
    }
    // A negative target is not caught above; it is left to the stream's SetPosition to judge.
    SetPosition(target, err);
    return err != 0 ? -1 : target;
}

}  // namespace mp4tag
