#pragma once

#include "mp4/boxes/Atom.h"
#include "tags/FieldCatalogue.h"

namespace mp4tag {

// User-data box. Reads nothing when made.
class UdtaAtom final : public Atom {
public:
    UdtaAtom(const AtomHeader& header, const AtomLinks& links, TagResult& err);
    ~UdtaAtom() override;

    // Metadata (bodies with the metadata reader and the commit chain).
    TagResult ReadItems(TagItemList& items);
    TagResult WriteItems(const TagItemList& items);
    TagResult CreateMeta();
};

}  // namespace mp4tag
