/*
 * Reads the movie's timescale and duration at construction, and converts durations between units.
 */
#include "mp4/boxes/MvhdAtom.h"

#include <limits>

#include "mp4/boxes/HeaderFields.h"

namespace mp4tag {

int64_t ScaleDuration(uint64_t duration, uint32_t timescale, uint32_t unitsPerSecond) {
    // Without a timescale no time can be computed; -1 also avoids the division by zero.
    if (timescale == 0)
        return -1;
    // Adding 0.5 rounds to nearest: 5 at timescale 3 in milliseconds gives 1667.17, cut to 1667.
    const double scaled =
        static_cast<double>(unitsPerSecond) * static_cast<double>(duration) / timescale + 0.5;
    // 2^63 is the first double beyond the signed 64-bit range.
    if (scaled >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(scaled);
}

MvhdAtom::MvhdAtom(const BoxHeader& header, const AtomLinks& links, TagResult& err)
    : Atom(header, links, err) {
    if (err != TagResultOk)
        return;
    err = Stream() != nullptr ? ReadMediaTimes(*Stream(), Header(), timescale, duration)
                              : TagResultIoError;
}

MvhdAtom::~MvhdAtom() = default;

}  // namespace mp4tag
