/*
 * Loads the track header's fields once, during construction, and reports failure through the
 * constructor's err.
 */
#include "mp4/boxes/TkhdAtom.h"

#include "mp4/boxes/HeaderFields.h"

namespace mp4tag {

TkhdAtom::TkhdAtom(const BoxHeader& header, const AtomLinks& links, TagResult& err)
    : Atom(header, links, err) {
    // An error from the base constructor is kept; reading would overwrite it.
    if (err != TagResultOk)
        return;
    err = ReadFields();
}

TkhdAtom::~TkhdAtom() = default;

TagResult TkhdAtom::ReadFields() {
    if (Stream() == nullptr)
        return TagResultIoError;
    TrackHeader fields;
    MP4TAG_TRY(ReadTrackHeader(*Stream(), Header(), fields));
    // Copied only after the whole read succeeded.
    trackId = fields.trackId;
    duration = fields.duration;
    width = fields.width;
    height = fields.height;
    return TagResultOk;
}

}  // namespace mp4tag
