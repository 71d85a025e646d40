#pragma once

#include "mp4/boxes/Atom.h"
#include "tags/FieldCatalogue.h"

namespace mp4tag {

// Item list: one child box per item, each holding a data box.
class IlstAtom final : public Atom {
public:
    IlstAtom(const AtomHeader& header, const AtomLinks& links, TagResult& err);
    ~IlstAtom() override;

    // Metadata (bodies with the metadata reader and the item writer).
    TagResult ReadItems(TagItemList& items);
    TagResult WriteItems(const TagItemList& items);
    TagResult FindItem(BoxType itemType, Atom*& box);
    TagResult UpdateItem(const TagItem* record, Atom* box, BoxType itemType);
    TagResult InsertItem(const TagItem* record, BoxType itemType, Atom* after);
    TagResult DeleteItem(Atom* box);
};

}  // namespace mp4tag
