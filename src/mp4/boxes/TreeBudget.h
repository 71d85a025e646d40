#pragma once

#include <cstdint>

namespace mp4tag {

// Bounds what one tree may hold, so that a hostile file cannot exhaust memory or stack.
class TreeBudget final {
  public:
    static constexpr uint32_t kMaxDepth = 64;
    static constexpr uint32_t kMaxBoxes = 100000;

    // False when the tree already holds the most boxes it may.
    bool TakeBox() {
        if (liveBoxes >= kMaxBoxes)
            return false;
        ++liveBoxes;
        return true;
    }
    void ReturnBox() { --liveBoxes; }
    uint32_t LiveBoxes() const { return liveBoxes; }

  private:
    uint32_t liveBoxes = 0;
};

}  // namespace mp4tag
