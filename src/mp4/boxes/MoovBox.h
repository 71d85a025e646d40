#pragma once

#include <cstdint>

#include "mp4/boxes/Box.h"

namespace mp4tag {

// What every read of a movie box starts with: the reads that follow are expected inside it (the
// media behind it is never read), and its play time comes from its first mvhd, read in place.
// 0 when there is none.
int64_t ReadMovieStart(ByteStream& stream, const BoxHeader& moov);

// Movie box: the play time, the sound tracks, and the entry to the metadata.
class MoovBox final : public Box {
  public:
    MoovBox(const BoxHeader& header, const BoxLinks& links);
    ~MoovBox() override;

    int64_t DurationMs() const { return durationMs; }
    // The number of sound tracks, counted at the first call: reading tags never needs it.
    uint32_t TrackCount();
    // The movie's udta node (the last udta child), found at the first call.
    Box* Udta();
    void SetUdta(Box* box) {
        udta = box;
        udtaFound = true;
    }

    // Moves every chunk offset of the file that points behind the start of the udta box by
    // delta: stco and co64 of every track, fragment base offsets and random-access offsets.
    // Checks every table before it changes any; TagResultInvalidData, with nothing written,
    // when a table cannot be shifted safely.
    TagResult ShiftChunkOffsets(const int32_t& delta);
    // The same for a change that moved every byte from `from` on, as a udta inserted at
    // `from` does: an offset of exactly `from` moves too.
    TagResult ShiftChunkOffsetsFrom(uint64_t from, const int32_t& delta);

  private:
    int64_t durationMs = 0;
    uint32_t soundTracks = 0;
    bool tracksCounted = false;
    Box* udta = nullptr;
    bool udtaFound = false;
};

}  // namespace mp4tag
