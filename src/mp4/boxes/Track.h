#pragma once

#include <memory>

#include "mp4/boxes/Atom.h"

namespace mp4tag {

class HdlrAtom;
class StcoAtom;

enum MediaKind : uint8_t {
    MediaKindVideo = 0,
    MediaKindSound = 1,
    MediaKindOther = 2,
    MediaKindNone = 3,
};

// One trak box and the boxes of it that are looked up. Not a box itself.
class Track final {
public:
    // A track for a sound trak; none for every other handler or when memory runs out.
    static std::unique_ptr<Track> Create(Atom* trak);
    virtual ~Track();

    MediaKind Kind();
    BoxType HandlerType() const;
    TagResult FirstChunkOffset(uint32_t& out);
    TagResult ShiftChunkOffsets(const int32_t& delta);

    Atom* Trak() const { return trak; }

private:
    explicit Track(Atom* trak);

    MediaKind kind = MediaKindNone;
    Atom* trak;
    Atom* tkhd = nullptr;
    Atom* mdhd = nullptr;
    Atom* hdlr = nullptr;
    Atom* meta = nullptr;
    Atom* stco = nullptr;
};

}  // namespace mp4tag
