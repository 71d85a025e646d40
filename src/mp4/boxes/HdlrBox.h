#pragma once

#include <cstdint>

#include "mp4/boxes/Box.h"

namespace mp4tag {

// Handler reference: the four handler-type bytes ("soun", "vide", ...).
class HdlrBox final : public Box {
  public:
    // handlerType: as read from the box (ReadHandlerType).
    HdlrBox(const BoxHeader& header, const BoxLinks& links, BoxType handlerType)
        : Box(header, links), handlerType(handlerType) {}
    ~HdlrBox() override;

    BoxType HandlerType() const { return handlerType; }

  private:
    BoxType handlerType;
};

}  // namespace mp4tag
