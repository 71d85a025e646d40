#pragma once

#include <cstdint>

#include "mp4/boxes/Atom.h"

namespace mp4tag {

// (unitsPerSecond * duration) / timescale rounded to the nearest unit, halves up; -1 for a
// timescale of 0.
int64_t ScaleDuration(uint64_t duration, uint32_t timescale, uint32_t unitsPerSecond);

// Movie header: timescale and duration, read in the version-0 or version-1 layout.
class MvhdAtom final : public Atom {
  public:
    MvhdAtom(const BoxHeader& header, const AtomLinks& links, TagResult& err);
    ~MvhdAtom() override;

    uint32_t Timescale() const { return timescale; }
    uint64_t Duration() const { return duration; }
    int64_t ScaledDuration(uint32_t unitsPerSecond) const {
        return ScaleDuration(duration, timescale, unitsPerSecond);
    }

  private:
    uint32_t timescale = 0xFFFFFFFF;
    uint64_t duration = 0xFFFFFFFF;
};

}  // namespace mp4tag
