#pragma once

#include <cstdint>

#include "mp4/boxes/Atom.h"

namespace mp4tag {

// 32-bit chunk offset table; works on the table in the file, nothing is kept.
class StcoAtom final : public Atom {
public:
    StcoAtom(const AtomHeader& header, const AtomLinks& links, TagResult& err);
    ~StcoAtom() override;

    TagResult FirstChunkOffset(uint32_t& out);
    TagResult ShiftChunkOffsets(const int32_t& delta);
};

}  // namespace mp4tag
