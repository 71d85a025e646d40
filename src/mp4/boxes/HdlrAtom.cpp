#include "mp4/boxes/HdlrAtom.h"

#include "mp4/boxes/HeaderFields.h"
#include "mp4/io/ByteStream.h"

namespace mp4tag {

HdlrAtom::HdlrAtom(const BoxHeader& header, const AtomLinks& links, TagResult& err)
    : Atom(header, links, err) {
    if (err != TagResultOk)
        return;
    // version and flags, pre-defined word, then the handler type
    err = PositionInBody(*this, 8);
    if (err != TagResultOk)
        return;
    int32_t readErr = 0;
    const BoxType stored = Stream()->ReadU32(readErr);
    if (readErr != 0) {
        err = TagResultIoError;
        return;
    }
    handlerType = stored;
}

HdlrAtom::~HdlrAtom() = default;

}  // namespace mp4tag
