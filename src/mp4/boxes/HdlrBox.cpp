#include "mp4/boxes/HdlrBox.h"

namespace mp4tag {

HdlrBox::~HdlrBox() = default;

}  // namespace mp4tag
