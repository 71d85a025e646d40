#include "mp4/boxes/HeaderFields.h"

#include <limits>

namespace mp4tag {

TagResult ReadMediaTimes(ByteStream& stream, const BoxHeader& box, uint32_t& timescale,
                         uint64_t& duration) {
    BoxReader fields(stream, box, BoxReader::BoundsStream);
    uint8_t version = 0;
    MP4TAG_TRY(fields.U8(version));
    if (version == 1) {
        // version, flags, creation and modification times (8 bytes each)
        MP4TAG_TRY(fields.SeekBody(20));
        MP4TAG_TRY(fields.U32(timescale));
        return fields.U64(duration);
    }
    MP4TAG_TRY(fields.SeekBody(12));
    MP4TAG_TRY(fields.U32(timescale));
    uint32_t shortDuration = 0;
    MP4TAG_TRY(fields.U32(shortDuration));
    duration = shortDuration;
    return TagResultOk;
}

TagResult ReadFragmentDuration(ByteStream& stream, const BoxHeader& box, uint64_t& duration) {
    BoxReader fields(stream, box, BoxReader::BoundsStream);
    uint8_t version = 0;
    MP4TAG_TRY(fields.U8(version));
    MP4TAG_TRY(fields.SeekBody(4));
    if (version == 1)
        return fields.U64(duration);
    uint32_t shortDuration = 0;
    MP4TAG_TRY(fields.U32(shortDuration));
    duration = shortDuration;
    return TagResultOk;
}

int64_t ScaleDuration(uint64_t duration, uint32_t timescale, uint32_t unitsPerSecond) {
    if (timescale == 0)
        return -1;
    const double scaled =
        static_cast<double>(unitsPerSecond) * static_cast<double>(duration) / timescale + 0.5;
    // 2^63 is the first double beyond the signed 64-bit range.
    if (scaled >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(scaled);
}

TagResult ReadHandlerType(ByteStream& stream, const BoxHeader& box, BoxType& handlerType) {
    // version and flags, pre-defined word, then the handler type
    BoxReader fields(stream, box, BoxReader::BoundsStream);
    MP4TAG_TRY(fields.SeekBody(8));
    return fields.U32(handlerType);
}

}  // namespace mp4tag
