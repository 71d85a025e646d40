#pragma once

#include <cstdint>
#include <memory>

#include "mp4/io/BoxReader.h"
#include "vocabulary/FourCC.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

class ByteStream;
class TreeBudget;

// Where a new node hangs in the tree.
struct BoxLinks {
    class Box* parent = nullptr;
    class Box* prevSibling = nullptr;
    ByteStream* stream = nullptr;
    TreeBudget* budget = nullptr;  // none for a node made outside an Mp4File
};

// One node of the lazily read box tree. A node owns its first child and its next sibling;
// every other link is a plain reference. Nodes are made only by BoxFactory.
class Box {
  public:
    Box(const BoxHeader& header, const BoxLinks& links);
    virtual ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    uint64_t Size() const { return size; }
    uint64_t Offset() const { return offset; }
    uint64_t End() const { return offset + size; }
    BoxType Type() const { return type; }
    uint32_t SizeField() const { return sizeField; }
    // The header as recorded now, for the box reader.
    BoxHeader Header() const { return {offset, size, sizeField, type}; }
    uint32_t HeaderSize() const { return sizeField == 1 ? 16 : 8; }
    Box* Parent() const { return parent; }
    Box* PrevSibling() const { return prevSibling; }
    ByteStream* Stream() const { return stream; }
    bool HasNextSibling() const { return nextSibling != nullptr; }
    // The node's level: 0 for a top-level box.
    uint32_t Depth() const { return depth; }

    void SetRecordedSize(uint64_t newSize) { size = newSize; }
    void SetOffset(uint64_t newOffset) { offset = newOffset; }

    // Navigation reads each header once; none means there is no such box (a read failure, a
    // size field of 0, a box past its parent's end or smaller than its header, the tree's
    // depth or node limit, or a failed construction all end a walk). The children are read
    // once, from the skip first asked for: a box whose children start behind fields of its own
    // (a meta's version and flags) is walked with that skip by every call.
    Box* FirstChild(uint32_t skip);
    Box* NextSibling();
    Box* LastChild(uint32_t skip = 0);
    // The first child of the type, walking from FirstChild(skip).
    Box* FindChild(BoxType childType, uint32_t skip = 0);
    // True when the children, read from FirstChild(skip), reach exactly to the box's end: no
    // bytes behind the last child and no walk cut short by a malformed child.
    bool ChildrenFill(uint32_t skip);
    // The size as a 32-bit count; TagResultInvalidData when it does not fit.
    TagResult Size32(uint32_t& size32) const;
    Box* FindPath(const char* path);

    // Rewrites the size of this box (and of its ancestors) in the file and in the tree.
    // TagResultInvalidData when an 8-byte header would have to hold a size above 4294967295
    // (nothing is written then).
    TagResult AdjustSize(int32_t delta);
    TagResult AdjustSizeUpward(int32_t delta);

    // Takes node out of its sibling chain and destroys it with its subtree. When node was its
    // parent's first child, the siblings behind it go too and are read again on demand.
    void RemoveChild(Box* node);
    // Adds delta to the recorded offsets of the siblings behind box that are in the tree.
    void ShiftSiblingOffsets(Box* box, const int32_t& delta);

  private:
    friend class BoxFactory;
    friend std::unique_ptr<Box> ReadTopLevel(ByteStream& stream, TreeBudget* budget);

    // The size this box would have after delta, or TagResultInvalidData when its header
    // cannot hold it or it would fall below the header.
    TagResult SizeAfter(int32_t delta, uint64_t& newSize) const;
    TagResult AdjustSizeThrough(ByteStream& through, int32_t delta);
    // Reads the header at position as a box of this node's parent and makes the node.
    std::unique_ptr<Box> ReadBox(uint64_t position, Box* boxParent, Box* boxPrev,
                                 ByteStream* boxStream);

    uint64_t size;
    uint32_t sizeField;
    uint64_t offset;
    BoxType type;
    std::unique_ptr<Box> firstChild;
    Box* parent;
    Box* prevSibling;
    std::unique_ptr<Box> nextSibling;
    ByteStream* stream;
    TreeBudget* budget;
    uint32_t depth;
};

// Sign-extends a growth of up to 31 bits into a size change; TagResultInvalidData above that.
TagResult Delta32(int64_t change, int32_t& delta);

// The header of the first top-level box (at position 0); false when it cannot be read.
bool ReadFirstHeader(ByteStream& stream, BoxHeader& header);
// Reads the first top-level box (at position 0); none when it cannot be read.
std::unique_ptr<Box> ReadTopLevel(ByteStream& stream, TreeBudget* budget);

}  // namespace mp4tag
