#pragma once

#include <cstdint>

#include "mp4/boxes/Box.h"

namespace mp4tag {

// Metadata box. Usually a full box, whose children follow 4 bytes of version and flags; some
// writers leave those out (the QuickTime layout), so that the first child's header stands where
// the version would be. The layout is told from the bytes behind the header and kept as found.
// The bytes in front of the first child of the meta box: MetaBox::kFullBoxSkip, or 0 in the
// QuickTime layout.
uint32_t MetaChildSkip(ByteStream& stream, const BoxHeader& meta);

class MetaBox final : public Box {
  public:
    static constexpr uint32_t kFullBoxSkip = 4;

    MetaBox(const BoxHeader& header, const BoxLinks& links);
    ~MetaBox() override;

    // The bytes in front of the first child: 4, or 0 in the QuickTime layout. Read at the
    // first call.
    uint32_t ChildSkip();

  private:
    uint32_t childSkip = kFullBoxSkip;
    bool layoutKnown = false;
};

}  // namespace mp4tag
