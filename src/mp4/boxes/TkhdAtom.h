/*
 * Keeps a track's id, duration and size as read at construction; the accessors return the stored
 * values without touching the stream.
 */
#pragma once

#include <cstdint>

#include "mp4/boxes/Atom.h"

namespace mp4tag {

// Track header, version-0 or version-1 layout.
class TkhdAtom final : public Atom {
  public:
    TkhdAtom(const BoxHeader& header, const AtomLinks& links, TagResult& err);
    ~TkhdAtom() override;

    uint32_t TrackId() const { return trackId; }
    uint64_t Duration() const { return duration; }
    float Width() const { return width; }
    float Height() const { return height; }

  private:
    TagResult ReadFields();

    // These defaults remain when construction reports an error, so check that before using them.
    uint32_t trackId = 0xFFFFFFFF;
    uint64_t duration = 0xFFFFFFFF;
    float width = -1.0f;
    float height = -1.0f;
};

}  // namespace mp4tag
