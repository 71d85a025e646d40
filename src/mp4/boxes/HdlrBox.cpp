#include "mp4/boxes/HdlrBox.h"

#include "mp4/boxes/HeaderFields.h"

namespace mp4tag {

HdlrBox::HdlrBox(const BoxHeader& header, const BoxLinks& links, TagResult& err)
    : Box(header, links, err) {
    if (err != TagResultOk)
        return;
    BoxType stored = 0;
    err = Stream() != nullptr ? ReadHandlerType(*Stream(), Header(), stored) : TagResultIoError;
    if (err == TagResultOk)
        handlerType = stored;
}

HdlrBox::~HdlrBox() = default;

}  // namespace mp4tag
