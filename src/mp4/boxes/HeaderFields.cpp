#include "mp4/boxes/HeaderFields.h"

#include "mp4/io/ByteStream.h"

namespace mp4tag {

TagResult PositionInBody(const Atom& box, uint32_t at) {
    if (box.Stream() == nullptr)
        return TagResultIoError;
    int32_t err = 0;
    box.Stream()->SetPosition(static_cast<int64_t>(box.Offset() + box.HeaderSize() + at), err);
    return err == 0 ? TagResultOk : TagResultIoError;
}

TagResult ReadVersion(const Atom& box, uint8_t& version) {
    MP4TAG_TRY(PositionInBody(box, 0));
    int32_t err = 0;
    version = box.Stream()->ReadU8(err);
    return err == 0 ? TagResultOk : TagResultIoError;
}

TagResult ReadMediaTimes(const Atom& box, uint32_t& timescale, uint64_t& duration) {
    uint8_t version = 0;
    MP4TAG_TRY(ReadVersion(box, version));
    ByteStream& stream = *box.Stream();
    int32_t err = 0;
    if (version == 1) {
        // version, flags, creation and modification times (8 bytes each)
        MP4TAG_TRY(PositionInBody(box, 20));
        timescale = stream.ReadU32(err);
        duration = stream.ReadU64(err);
    } else {
        MP4TAG_TRY(PositionInBody(box, 12));
        timescale = stream.ReadU32(err);
        duration = stream.ReadU32(err);
    }
    return err == 0 ? TagResultOk : TagResultIoError;
}

}  // namespace mp4tag
