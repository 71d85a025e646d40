/*
 * Fills timescale and duration while the node is built, reporting failure through err.
 */
#include "mp4/boxes/MdhdAtom.h"

#include "mp4/boxes/HeaderFields.h"

namespace mp4tag {

MdhdAtom::MdhdAtom(const BoxHeader& header, const AtomLinks& links, TagResult& err)
    : Atom(header, links, err) {
    // An error from the base constructor is kept, and nothing is read.
    if (err != TagResultOk)
        return;
    err = Stream() != nullptr ? ReadMediaTimes(*Stream(), Header(), timescale, duration)
                              : TagResultIoError;
}

MdhdAtom::~MdhdAtom() = default;

}  // namespace mp4tag
