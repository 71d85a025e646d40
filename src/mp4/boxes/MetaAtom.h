#pragma once

#include <cstdint>

#include "mp4/boxes/Atom.h"

namespace mp4tag {

// Metadata box. Usually a full box, whose children follow 4 bytes of version and flags; some
// writers leave those out (the QuickTime layout), so that the first child's header stands where
// the version would be. The layout is told from the bytes behind the header and kept as found.
// The bytes in front of the first child of the meta box: MetaAtom::kFullBoxSkip, or 0 in the
// QuickTime layout.
uint32_t MetaChildSkip(ByteStream& stream, const BoxHeader& meta);

class MetaAtom final : public Atom {
  public:
    static constexpr uint32_t kFullBoxSkip = 4;

    MetaAtom(const BoxHeader& header, const AtomLinks& links, TagResult& err);
    ~MetaAtom() override;

    // The bytes in front of the first child: 4, or 0 in the QuickTime layout. Read at the
    // first call.
    uint32_t ChildSkip();

  private:
    uint32_t childSkip = kFullBoxSkip;
    bool layoutKnown = false;
};

}  // namespace mp4tag
