/*
 * Makes tree nodes from box headers, with classes of their own for moov, hdlr and meta and a plain
 * Box for other types. Create checks the stream, the depth and the budget in that order before
 * MakeFor allocates, so a box refused for its stream or depth takes nothing from the budget.
 */
#include "mp4/boxes/BoxFactory.h"

#include <new>

#include "mp4/boxes/HdlrBox.h"
#include "mp4/boxes/HeaderFields.h"
#include "mp4/boxes/MetaBox.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/TreeBudget.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

const BoxFactory factory;

template <typename Node, typename... Fields>
Box* Make(const BoxHeader& header, const BoxLinks& links, Fields... fields) {
    return new (std::nothrow) Node(header, links, fields...);
}

// None when memory runs out or the fields a node holds cannot be read.
Box* MakeFor(const BoxHeader& header, const BoxLinks& links) {
    switch (header.type) {
        case kBoxMoov:
            return Make<MoovBox>(header, links);
        case kBoxHdlr: {
            BoxType handlerType = 0;
            // Read before the node is allocated, so that HdlrBox gets its handler type at
            // construction. Create has already refused a null stream.
            if (ReadHandlerType(*links.stream, header, handlerType) != TagResultOk)
                return nullptr;
            return Make<HdlrBox>(header, links, handlerType);
        }
        case kBoxMeta:
            return Make<MetaBox>(header, links);
        default:
            return Make<Box>(header, links);
    }
}

}  // namespace

const BoxFactory& BoxFactory::Instance() {
    return factory;
}

std::unique_ptr<Box> BoxFactory::Create(const BoxHeader& header, const BoxLinks& links) const {
    if (links.stream == nullptr)
        return nullptr;
    const uint32_t depth = links.parent != nullptr ? links.parent->Depth() + 1 : 0;
    if (depth >= TreeBudget::kMaxDepth)
        return nullptr;
    // The node takes one box of the tree's budget; its destructor gives it back.
    if (links.budget != nullptr && !links.budget->TakeBox())
        return nullptr;
    std::unique_ptr<Box> node(MakeFor(header, links));
    // Without a node no destructor will run, so the box taken above has to go back here, or each
    // failure would shrink the budget for good.
    if (node == nullptr && links.budget != nullptr)
        links.budget->ReturnBox();
    return node;
}

}  // namespace mp4tag
