#include "mp4/boxes/BoxFactory.h"

#include <new>

#include "mp4/boxes/HdlrBox.h"
#include "mp4/boxes/MetaBox.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/TreeBudget.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

const BoxFactory factory;

template <typename Node>
Box* Make(const BoxHeader& header, const BoxLinks& links, TagResult& err) {
    return new (std::nothrow) Node(header, links, err);
}

Box* MakeFor(const BoxHeader& header, const BoxLinks& links, TagResult& err) {
    switch (header.type) {
        case kBoxMoov:
            return Make<MoovBox>(header, links, err);
        case kBoxHdlr:
            return Make<HdlrBox>(header, links, err);
        case kBoxMeta:
            return Make<MetaBox>(header, links, err);
        default:
            return Make<Box>(header, links, err);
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
    TagResult err = TagResultOk;
    std::unique_ptr<Box> node(MakeFor(header, links, err));
    if (node == nullptr) {
        if (links.budget != nullptr)
            links.budget->ReturnBox();
        return nullptr;
    }
    if (err != TagResultOk)
        return nullptr;
    return node;
}

}  // namespace mp4tag
