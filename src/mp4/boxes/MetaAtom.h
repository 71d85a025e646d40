#pragma once

#include <cstdint>

#include "mp4/boxes/Atom.h"
#include "tags/FieldCatalogue.h"

namespace mp4tag {

// Metadata box, a full box: its children start after 4 bytes of version and flags. Keeps the
// link to the free box behind the item list.
class MetaAtom final : public Atom {
public:
    static constexpr uint32_t kChildSkip = 4;
    static constexpr uint32_t kTailFreeSize = 2048;
    static constexpr uint32_t kSmallestKeptFree = 256;

    MetaAtom(const AtomHeader& header, const AtomLinks& links, TagResult& err);
    ~MetaAtom() override;

    Atom* FreeBox() const { return freeBox; }

    // Metadata (bodies with the metadata reader, space management and the commit chain).
    TagResult ReadItems(TagItemList& items);
    TagResult WriteItems(const TagItemList& items);
    Atom* PrepareFreeSpace(TagResult& result);
    TagResult ReturnFreeSpace(uint64_t start, uint32_t length);
    TagResult RelocateTail(uint64_t start, uint32_t length);

private:
    Atom* freeBox = nullptr;
};

}  // namespace mp4tag
