#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mp4/boxes/Atom.h"
#include "mp4/boxes/Track.h"
#include "tags/FieldCatalogue.h"

namespace mp4tag {

// Movie box: the play time, the sound tracks, and the entry to the metadata.
class MoovAtom final : public Atom {
public:
    MoovAtom(const AtomHeader& header, const AtomLinks& links, TagResult& err);
    ~MoovAtom() override;

    int64_t DurationMs() const { return durationMs; }
    uint32_t TrackCount() const { return static_cast<uint32_t>(tracks.size()); }
    Atom* Udta() const { return udta; }
    void SetUdta(Atom* box) { udta = box; }

    // Moves every chunk offset of the file that points behind the start of the udta box by
    // delta: stco and co64 of every track, fragment base offsets and random-access offsets.
    // Checks every table before it changes any; TagResultInvalidData, with nothing written,
    // when a table cannot be shifted safely.
    TagResult ShiftChunkOffsets(const int32_t& delta);
    // The same for a change that moved every byte from `from` on, as a udta inserted at
    // `from` does: an offset of exactly `from` moves too.
    TagResult ShiftChunkOffsetsFrom(uint64_t from, const int32_t& delta);

    // Metadata (bodies with the metadata reader and the commit chain).
    TagResult ReadItems(TagItemList& items);
    TagResult WriteItems(const TagItemList& items);
    TagResult CreateUdta();

private:
    int64_t durationMs = 0;
    std::vector<std::unique_ptr<Track>> tracks;
    Atom* udta = nullptr;
};

}  // namespace mp4tag
