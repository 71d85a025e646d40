#include "mp4/boxes/MetaBox.h"

#include "mp4/io/BigEndian.h"
#include "mp4/io/BoxReader.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {

MetaBox::MetaBox(const BoxHeader& header, const BoxLinks& links) : Box(header, links) {}

MetaBox::~MetaBox() = default;

// In the QuickTime layout the body starts with a child's size and type. A full box holds a
// child size there instead, and no size a meta could hold spells "hdlr" or "ilst". A body too
// short or unreadable is taken as the usual full box.
uint32_t MetaChildSkip(ByteStream& stream, const BoxHeader& meta) {
    BoxReader fields(stream, meta);
    uint8_t head[8];
    if (fields.Bytes(head, sizeof head) != TagResultOk)
        return MetaBox::kFullBoxSkip;
    const BoxType second = static_cast<BoxType>(LoadBigEndian({head + 4, 4}));
    if ((second == kBoxHdlr || second == kBoxIlst) && LoadBigEndian({head, 4}) >= 8)
        return 0;
    return MetaBox::kFullBoxSkip;
}

uint32_t MetaBox::ChildSkip() {
    if (!layoutKnown && Stream() != nullptr) {
        childSkip = MetaChildSkip(*Stream(), Header());
        layoutKnown = true;
    }
    return childSkip;
}

}  // namespace mp4tag
