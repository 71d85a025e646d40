#include "mp4/boxes/MetaAtom.h"

namespace mp4tag {

// Reads nothing when made; the metadata operations read on demand.
MetaAtom::MetaAtom(const AtomHeader& header, const AtomLinks& links, TagResult& err)
    : Atom(header, links, err) {}

MetaAtom::~MetaAtom() = default;

}  // namespace mp4tag
