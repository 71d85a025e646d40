#pragma once

#include <cstdint>

#include "mp4/boxes/Atom.h"

namespace mp4tag {

// Media header: the track's timescale and duration, version-0 or version-1 layout.
class MdhdAtom final : public Atom {
  public:
    MdhdAtom(const BoxHeader& header, const AtomLinks& links, TagResult& err);
    ~MdhdAtom() override;

    uint32_t Timescale() const { return timescale; }
    uint64_t Duration() const { return duration; }

  private:
    uint32_t timescale = 0xFFFFFFFF;
    uint64_t duration = 0xFFFFFFFF;
};

}  // namespace mp4tag
