#pragma once

#include <cstdint>

#include "mp4/boxes/Box.h"

namespace mp4tag {

// Handler reference: the four handler-type bytes ("soun", "vide", ...).
class HdlrBox final : public Box {
  public:
    HdlrBox(const BoxHeader& header, const BoxLinks& links, TagResult& err);
    ~HdlrBox() override;

    // 0xFFFFFFFF stands for no handler type.
    BoxType HandlerType() const { return handlerType; }

  private:
    BoxType handlerType = 0xFFFFFFFF;
};

}  // namespace mp4tag
