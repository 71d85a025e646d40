/*
 * Works on the chunk offset table where it lies in the stream, going back to the bytes on each
 * call. A shift hands the box to an OffsetShifter twice, first to check and then to write.
 */
#include "mp4/boxes/StcoAtom.h"

#include "mp4/boxes/ChunkOffsets.h"
#include "mp4/io/ByteStream.h"

namespace mp4tag {

StcoAtom::StcoAtom(const AtomHeader& header, const AtomLinks& links, TagResult& err)
    : Atom(header, links, err) {}

StcoAtom::~StcoAtom() = default;

TagResult StcoAtom::FirstChunkOffset(uint32_t& out) {
    if (Stream() == nullptr)
        return TagResultIoError;
    int32_t err = 0;
    // version and flags, entry count, then the first entry
    Stream()->SetPosition(static_cast<int64_t>(Offset() + HeaderSize() + 8), err);
    if (err != 0)
        return TagResultIoError;
    const uint32_t value = Stream()->ReadU32(err);
    if (err != 0)
        return TagResultIoError;
    // out is set only after the read succeeded, so a failure leaves the caller's value alone.
    out = value;
    return TagResultOk;
}

TagResult StcoAtom::ShiftChunkOffsets(const int32_t& delta) {
    if (delta == 0)
        return TagResultOk;
    if (Stream() == nullptr)
        return TagResultIoError;
    const BoxSpan box{Offset(), Size(), HeaderSize(), Type()};
    // Every entry moves; the whole table is checked before anything is written.
    OffsetShifter check(*Stream(), 0, delta, OffsetShifter::ModeCheck, true, true);
    // A failed check returns here, before the writing shifter is even made. The 4 is the width of
    // an entry in bytes.
    MP4TAG_TRY(check.ChunkTable(box, 4));
    OffsetShifter shift(*Stream(), 0, delta, OffsetShifter::ModeWrite, true, true);
    return shift.ChunkTable(box, 4);
}

}  // namespace mp4tag
