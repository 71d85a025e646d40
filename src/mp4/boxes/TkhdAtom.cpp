#include "mp4/boxes/TkhdAtom.h"

#include "mp4/boxes/HeaderFields.h"
#include "mp4/io/ByteStream.h"

namespace mp4tag {

TkhdAtom::TkhdAtom(const BoxHeader& header, const AtomLinks& links, TagResult& err)
    : Atom(header, links, err) {
    if (err != TagResultOk)
        return;
    err = ReadFields();
}

TkhdAtom::~TkhdAtom() = default;

TagResult TkhdAtom::ReadFields() {
    uint8_t version = 0;
    MP4TAG_TRY(ReadVersion(*this, version));
    ByteStream& stream = *Stream();
    int32_t err = 0;
    if (version == 1) {
        // version, flags, 64-bit creation and modification times; reserved word after the ID
        MP4TAG_TRY(PositionInBody(*this, 20));
        trackId = stream.ReadU32(err);
        stream.Seek(4, 1, err);
        if (err != 0)
            return TagResultIoError;
        duration = stream.ReadU64(err);
    } else {
        MP4TAG_TRY(PositionInBody(*this, 12));
        trackId = stream.ReadU32(err);
        stream.Seek(4, 1, err);
        if (err != 0)
            return TagResultIoError;
        duration = stream.ReadU32(err);
    }
    // reserved, layer, alternate group, volume, reserved, matrix: 52 bytes
    stream.Seek(52, 1, err);
    if (err != 0)
        return TagResultIoError;
    width = stream.ReadFixed16_16(err);
    height = stream.ReadFixed16_16(err);
    return err == 0 ? TagResultOk : TagResultIoError;
}

}  // namespace mp4tag
