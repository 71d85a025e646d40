#pragma once

// The offset fields of a file that point at media: chunk offset tables (stco, co64), the base
// data offsets of track fragments (tfhd) and the fragment offsets of the random-access index
// (tfra). They are read where they stand in the file, through the box reader, so that
// boxes that moved since the tree was read are found at their present place.

#include <cstdint>
#include <vector>

#include "mp4/boxes/LenientWalk.h"
#include "mp4/io/BoxReader.h"
#include "vocabulary/FourCC.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

// One pass over offset fields. In ModeCheck it only reads and refuses (TagResultInvalidData)
// any table that cannot be shifted; in ModeWrite it moves the fields that point behind `after`
// (or every field, with everyEntry) by delta. Works in fixed-size pieces. With wholeWalks every
// box walked must be walked to its end, or the pass refuses (TagResultInvalidData): a table
// behind a malformed box would be missed.
class OffsetShifter final {
  public:
    enum Mode : uint8_t { ModeCheck, ModeWrite };

    OffsetShifter(ByteStream& stream, uint64_t after, int32_t delta, Mode mode, bool everyEntry,
                  bool wholeWalks);

    // From now on every trak, stbl, offset table, moof, traf and mfra the pass uses is added to
    // `boxes`, for comparing with what a tolerant reader finds.
    void NoteBoxesIn(std::vector<PlacingBox>* boxes) { used = boxes; }

    // stco (width 4) or co64 (width 8).
    TagResult ChunkTable(const BoxHeader& box, uint32_t width);
    TagResult FragmentHeader(const BoxHeader& tfhd);
    TagResult RandomAccessTable(const BoxHeader& tfra);

    // Every stco and co64 of every trak of the moov, and every tfhd of a top-level moof and
    // tfra of a top-level mfra.
    TagResult MovieTables(const BoxHeader& moov);
    TagResult FragmentTables();

  private:
    // count fields of `width` bytes, `stride` bytes apart, the first at start + field.
    TagResult Fields(uint64_t start, uint64_t count, uint32_t stride, uint32_t field,
                     uint32_t width);
    bool Shifted(uint64_t value, uint32_t width, uint64_t& shifted) const;
    void Note(const BoxHeader& box);

    ByteStream& stream;
    uint64_t after;
    int32_t delta;
    Mode mode;
    bool everyEntry;
    bool wholeWalks;
    std::vector<PlacingBox>* used = nullptr;
};

}  // namespace mp4tag
