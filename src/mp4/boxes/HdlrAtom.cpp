/*
 * Reads the handler type while the node is built, reporting failure through err.
 */
#include "mp4/boxes/HdlrAtom.h"

#include "mp4/boxes/HeaderFields.h"

namespace mp4tag {

HdlrAtom::HdlrAtom(const BoxHeader& header, const AtomLinks& links, TagResult& err)
    : Atom(header, links, err) {
    if (err != TagResultOk)
        return;
    // Read into a local, so a failure leaves handlerType at 0xFFFFFFFF.
    BoxType stored = 0;
    err = Stream() != nullptr ? ReadHandlerType(*Stream(), Header(), stored) : TagResultIoError;
    if (err == TagResultOk)
        handlerType = stored;
}

HdlrAtom::~HdlrAtom() = default;

}  // namespace mp4tag
