/*
 * Finds the boxes of interest below one trak box and keeps plain pointers to them, so the box tree
 * must outlive the Track. Create resolves the paths first, then lets the handler type decide
 * whether a Track is returned. Chunk offset calls are passed on to the stco box.
 */
#include "mp4/boxes/Track.h"

#include <new>

#include "mp4/boxes/HdlrAtom.h"
#include "mp4/boxes/StcoAtom.h"

namespace mp4tag {

Track::Track(Atom* trakBox) : trak(trakBox) {}

Track::~Track() = default;

std::unique_ptr<Track> Track::Create(Atom* trak) {
    if (trak == nullptr)
        return nullptr;
    std::unique_ptr<Track> track(new (std::nothrow) Track(trak));
    if (track == nullptr)
        return nullptr;
    track->tkhd = trak->FindPath("tkhd");
    track->mdhd = trak->FindPath("mdia.mdhd");
    track->hdlr = trak->FindPath("mdia.hdlr");
    track->meta = trak->FindPath("udta.meta");
    track->stco = trak->FindPath("mdia.minf.stbl.stco");
    // Kind() reads hdlr, so this must follow the lookups. A trak without that box yields
    // MediaKindNone and is turned away as well.
    if (track->Kind() != MediaKindSound)
        return nullptr;
    return track;
}

MediaKind Track::Kind() {
    if (kind != MediaKindNone)
        return kind;
    const BoxType handler = HandlerType();
    if (handler == FourCC("vide")) {
        kind = MediaKindVideo;
    } else if (handler == FourCC("soun")) {
        kind = MediaKindSound;
    } else if (handler != 0xFFFFFFFF) {
        kind = MediaKindOther;
    }
    // With no handler type, kind stays MediaKindNone and the next call looks again.
    return kind;
}

BoxType Track::HandlerType() const {
    return hdlr != nullptr ? static_cast<const HdlrAtom*>(hdlr)->HandlerType() : 0xFFFFFFFF;
}

TagResult Track::FirstChunkOffset(uint32_t& out) {
    if (stco == nullptr)
        return TagResultIoError;
    return static_cast<StcoAtom*>(stco)->FirstChunkOffset(out);
}

TagResult Track::ShiftChunkOffsets(const int32_t& delta) {
    if (stco == nullptr)
        return TagResultIoError;
    return static_cast<StcoAtom*>(stco)->ShiftChunkOffsets(delta);
}

}  // namespace mp4tag
