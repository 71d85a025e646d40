#include "mp4/boxes/HdlrAtom.h"

#include "mp4/boxes/HeaderFields.h"
#include "mp4/io/ByteStream.h"

namespace mp4tag {

HdlrAtom::HdlrAtom(const AtomHeader& header, const AtomLinks& links, TagResult& err)
    : Atom(header, links, err) {
    if (err != TagResultOk)
        return;
    // version and flags, pre-defined word, then the handler type
    err = PositionInBody(*this, 8, 12);
    if (err != TagResultOk)
        return;
    uint8_t bytes[4] = {};
    int32_t readErr = 0;
    Stream()->Read(bytes, 4, readErr);
    if (readErr != 0) {
        err = TagResultIoError;
        return;
    }
    handlerType = (static_cast<uint32_t>(bytes[0]) << 24) |
                  (static_cast<uint32_t>(bytes[1]) << 16) | (static_cast<uint32_t>(bytes[2]) << 8) |
                  bytes[3];
}

HdlrAtom::~HdlrAtom() = default;

}  // namespace mp4tag
