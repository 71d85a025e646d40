#include "mp4/boxes/UdtaAtom.h"

namespace mp4tag {

// Reads nothing when made; the metadata operations read on demand.
UdtaAtom::UdtaAtom(const AtomHeader& header, const AtomLinks& links, TagResult& err)
    : Atom(header, links, err) {}

UdtaAtom::~UdtaAtom() = default;

}  // namespace mp4tag
