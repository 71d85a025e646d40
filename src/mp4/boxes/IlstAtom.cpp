#include "mp4/boxes/IlstAtom.h"

namespace mp4tag {

// Reads nothing when made; the metadata operations read on demand.
IlstAtom::IlstAtom(const AtomHeader& header, const AtomLinks& links, TagResult& err)
    : Atom(header, links, err) {}

IlstAtom::~IlstAtom() = default;

}  // namespace mp4tag
