/*
 * Builds the node object for one box header. Create first checks the stream, the depth and the box
 * budget, then MakeFor picks the class by box type and its constructor reads what it needs. A
 * constructor cannot return failure, so it reports through err, which Create turns into a null
 * result.
 */
#include "mp4/boxes/AtomFactory.h"

#include <new>

#include "mp4/boxes/HdlrAtom.h"
#include "mp4/boxes/MdhdAtom.h"
#include "mp4/boxes/MetaAtom.h"
#include "mp4/boxes/MoovAtom.h"
#include "mp4/boxes/MvhdAtom.h"
#include "mp4/boxes/TkhdAtom.h"
#include "mp4/boxes/TreeBudget.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

const AtomFactory factory;

template <typename Node>
Atom* Make(const BoxHeader& header, const AtomLinks& links, TagResult& err) {
    // The nothrow form yields null when memory runs out, which Create must tell apart from a
    // constructor error.
    return new (std::nothrow) Node(header, links, err);
}

Atom* MakeFor(const BoxHeader& header, const AtomLinks& links, TagResult& err) {
    switch (header.type) {
        case kBoxMoov:
            return Make<MoovAtom>(header, links, err);
        case kBoxMvhd:
            return Make<MvhdAtom>(header, links, err);
        case kBoxTkhd:
            return Make<TkhdAtom>(header, links, err);
        case kBoxMdhd:
            return Make<MdhdAtom>(header, links, err);
        case kBoxHdlr:
            return Make<HdlrAtom>(header, links, err);
        case kBoxMeta:
            return Make<MetaAtom>(header, links, err);
        default:
            return Make<Atom>(header, links, err);
    }
}

}  // namespace

const AtomFactory& AtomFactory::Instance() {
    return factory;
}

std::unique_ptr<Atom> AtomFactory::Create(const BoxHeader& header, const AtomLinks& links) const {
    if (links.stream == nullptr)
        return nullptr;
    // A node without a parent has depth 0, so the deepest node allowed is at kMaxDepth - 1.
    const uint32_t depth = links.parent != nullptr ? links.parent->Depth() + 1 : 0;
    if (depth >= TreeBudget::kMaxDepth)
        return nullptr;
    // The node takes one box of the tree's budget; its destructor gives it back.
    if (links.budget != nullptr && !links.budget->TakeBox())
        return nullptr;
    TagResult err = TagResultOk;
    std::unique_ptr<Atom> node(MakeFor(header, links, err));
    if (node == nullptr) {
        // No node exists, so no destructor will give the box back.
        if (links.budget != nullptr)
            links.budget->ReturnBox();
        return nullptr;
    }
    // The node is destroyed here and returns its own box; returning it by hand would count it
    // twice.
    if (err != TagResultOk)
        return nullptr;
    return node;
}

}  // namespace mp4tag
