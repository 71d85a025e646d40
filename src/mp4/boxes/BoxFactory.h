#pragma once

#include <memory>

#include "mp4/boxes/Box.h"

namespace mp4tag {

// Picks the node class for a box type, at any depth. Holds no state; one instance serves the
// whole module.
class BoxFactory final {
  public:
    // A new node, or none when the stream is missing, memory runs out, the tree's depth or
    // node limit is reached, or the fields the node's class holds cannot be read.
    std::unique_ptr<Box> Create(const BoxHeader& header, const BoxLinks& links) const;

    static const BoxFactory& Instance();
};

}  // namespace mp4tag
