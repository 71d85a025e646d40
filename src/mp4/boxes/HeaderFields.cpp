#include "mp4/boxes/HeaderFields.h"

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

TagResult ReadHandlerType(ByteStream& stream, const BoxHeader& box, BoxType& handlerType) {
    // version and flags, pre-defined word, then the handler type
    BoxReader fields(stream, box, BoxReader::BoundsStream);
    MP4TAG_TRY(fields.SeekBody(8));
    return fields.U32(handlerType);
}

TagResult ReadTrackHeader(ByteStream& stream, const BoxHeader& box, TrackHeader& header) {
    BoxReader fields(stream, box, BoxReader::BoundsStream);
    uint8_t version = 0;
    MP4TAG_TRY(fields.U8(version));
    if (version == 1) {
        // version, flags, 64-bit creation and modification times; reserved word after the ID
        MP4TAG_TRY(fields.SeekBody(20));
        MP4TAG_TRY(fields.U32(header.trackId));
        MP4TAG_TRY(fields.Skip(4));
        MP4TAG_TRY(fields.U64(header.duration));
    } else {
        MP4TAG_TRY(fields.SeekBody(12));
        MP4TAG_TRY(fields.U32(header.trackId));
        MP4TAG_TRY(fields.Skip(4));
        uint32_t shortDuration = 0;
        MP4TAG_TRY(fields.U32(shortDuration));
        header.duration = shortDuration;
    }
    // reserved, layer, alternate group, volume, reserved, matrix: 52 bytes
    MP4TAG_TRY(fields.Skip(52));
    MP4TAG_TRY(fields.Fixed16_16(header.width));
    return fields.Fixed16_16(header.height);
}

}  // namespace mp4tag
