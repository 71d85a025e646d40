#pragma once

#include <cstdint>

#include "mp4/boxes/Atom.h"

namespace mp4tag {

// Handler reference: the four handler-type bytes ("soun", "vide", ...).
class HdlrAtom final : public Atom {
  public:
    HdlrAtom(const BoxHeader& header, const AtomLinks& links, TagResult& err);
    ~HdlrAtom() override;

    // 0xFFFFFFFF stands for no handler type.
    BoxType HandlerType() const { return handlerType; }

  private:
    BoxType handlerType = 0xFFFFFFFF;
};

}  // namespace mp4tag
