/*
 * Walks a tree of MP4 boxes that is read from the stream on demand, and keeps the recorded sizes
 * in step with the file. FirstChild and NextSibling read one header at a time through ReadBox and
 * hold on to the node made from it; the searches, paths and fill checks are built on those two.
 * Size changes pass the limits in SizeAfter and then go through AdjustSizeThrough, which writes
 * the file before the tree. RemoveChild and ShiftSiblingOffsets change only nodes in memory, so
 * moving the file's bytes is left to the caller.
 */
#include "mp4/boxes/Box.h"

#include <cstring>
#include <limits>

#include "mp4/boxes/BoxFactory.h"
#include "mp4/boxes/TreeBudget.h"
#include "mp4/io/BigEndian.h"
#include "mp4/io/ByteStream.h"

namespace mp4tag {
namespace {

constexpr uint64_t kMaxSmallSize = 0xFFFFFFFFu;

}  // namespace

// The unit of budget a node stands for is taken by BoxFactory::Create before this runs, while the
// destructor gives it back. A node with a budget made around the factory would return a unit that
// was not taken.
Box::Box(const BoxHeader& header, const BoxLinks& links)
    : size(header.size),
      sizeField(header.sizeField),
      offset(header.offset),
      type(header.type),
      parent(links.parent),
      prevSibling(links.prevSibling),
      stream(links.stream),
      budget(links.budget),
      depth(links.parent != nullptr ? links.parent->depth + 1 : 0) {}

Box::~Box() {
    // The sibling chain is taken apart in a loop: a recursive destruction along it would need
    // one stack frame per sibling.
    std::unique_ptr<Box> next = std::move(nextSibling);
    while (next != nullptr) {
        // Detaching the rest of the chain first leaves next without a sibling, so its own
        // destructor skips this loop and the stack grows with the tree's depth, not with the
        // number of siblings.
        std::unique_ptr<Box> after = std::move(next->nextSibling);
        next.reset();
        next = std::move(after);
    }
    firstChild.reset();
    if (budget != nullptr)
        budget->ReturnBox();
}

std::unique_ptr<Box> Box::ReadBox(uint64_t position, Box* boxParent, Box* boxPrev,
                                  ByteStream* boxStream) {
    if (boxStream == nullptr)
        return nullptr;
    // A child must end inside its parent; a top-level box only at a position. A size field of
    // 0 below the top level is no box.
    const uint64_t limit = boxParent != nullptr ? boxParent->End() : kMaxStreamPosition;
    BoxHeader header;
    if (!ReadBoxHeader(*boxStream, position, limit, 0, header))
        return nullptr;
    // The new node shares this node's budget, so a whole tree counts against one limit.
    return BoxFactory::Instance().Create(header, {boxParent, boxPrev, boxStream, budget});
}

// A failed read is not remembered: firstChild stays empty and the next call tries again. Once a
// child is held, skip has no effect.
Box* Box::FirstChild(uint32_t skip) {
    if (firstChild != nullptr)
        return firstChild.get();
    if (depth + 1 >= TreeBudget::kMaxDepth)
        return nullptr;
    const uint64_t start = offset + HeaderSize();
    if (start > kMaxStreamPosition || skip > kMaxStreamPosition - start)
        return nullptr;
    firstChild = ReadBox(start + skip, this, nullptr, stream);
    return firstChild.get();
}

Box* Box::NextSibling() {
    if (nextSibling != nullptr)
        return nextSibling.get();
    ByteStream* siblingStream = parent != nullptr ? parent->stream : stream;
    // The recorded offset and size place the next header, so both must be current before a sibling
    // is read: offset 100 and size 40 lead to position 140.
    if (offset > kMaxStreamPosition || size > kMaxStreamPosition - offset)
        return nullptr;
    nextSibling = ReadBox(offset + size, parent, this, siblingStream);
    return nextSibling.get();
}

Box* Box::LastChild(uint32_t skip) {
    Box* last = FirstChild(skip);
    if (last == nullptr)
        return nullptr;
    for (Box* next = last->NextSibling(); next != nullptr; next = next->NextSibling())
        last = next;
    return last;
}

Box* Box::FindChild(BoxType childType, uint32_t skip) {
    for (Box* child = FirstChild(skip); child != nullptr; child = child->NextSibling())
        if (child->type == childType)
            return child;
    return nullptr;
}

// With no readable child, end stays where the children would start, so the answer is then true
// only for a box with nothing behind its header and skip.
bool Box::ChildrenFill(uint32_t skip) {
    uint64_t end = offset + HeaderSize() + skip;
    for (Box* child = FirstChild(skip); child != nullptr; child = child->NextSibling())
        end = child->End();
    return end == End();
}

TagResult Box::Size32(uint32_t& size32) const {
    if (size > std::numeric_limits<uint32_t>::max())
        return TagResultInvalidData;
    size32 = static_cast<uint32_t>(size);
    return TagResultOk;
}

TagResult Delta32(int64_t change, int32_t& delta) {
    if (change > std::numeric_limits<int32_t>::max() ||
        change < std::numeric_limits<int32_t>::min())
        return TagResultInvalidData;
    delta = static_cast<int32_t>(change);
    return TagResultOk;
}

namespace {

// One component of a dotted path: four type characters and an optional "[n]" index.
bool ParseComponent(const char* text, size_t length, BoxType& componentType, uint64_t& index) {
    if (length < 4)
        return false;
    // Packs the characters the way a header's type is compared: "moov" becomes 0x6D6F6F76.
    componentType =
        static_cast<BoxType>(LoadBigEndian({reinterpret_cast<const uint8_t*>(text), 4}));
    index = 0;
    if (length == 4)
        return true;
    if (text[4] != '[')
        return false;
    size_t pos = 5;
    for (; pos < length && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // An index beyond any chain saturates; the walk then runs out of siblings.
        index = index > (std::numeric_limits<uint64_t>::max() - digit) / 10
                    ? std::numeric_limits<uint64_t>::max()
                    : index * 10 + digit;
    }
    return pos < length && text[pos] == ']';
}

}  // namespace

// Components are split at dots and empty ones are passed over, so an empty path yields this box
// itself. Children are asked for with skip 0, but a node whose children are already in the tree
// keeps them as they were read.
Box* Box::FindPath(const char* path) {
    if (path == nullptr)
        return nullptr;
    char buffer[1024];
    std::strncpy(buffer, path, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    const size_t total = std::strlen(buffer);
    Box* node = this;
    size_t start = 0;
    while (start < total) {
        size_t end = start;
        while (end < total && buffer[end] != '.')
            ++end;
        if (end > start) {
            BoxType componentType = 0;
            uint64_t index = 0;
            if (!ParseComponent(buffer + start, end - start, componentType, index))
                return nullptr;
            Box* match = node->FindChild(componentType);
            // Indexes count from 1 and count only boxes of the same type: no index, [0] and [1]
            // all give the first match, while trak[3] runs this loop twice and ends at the third
            // trak.
            for (uint64_t seen = 1; match != nullptr && seen < index; ++seen) {
                do {
                    match = match->NextSibling();
                } while (match != nullptr && match->type != componentType);
            }
            if (match == nullptr)
                return nullptr;
            node = match;
        }
        start = end + 1;
    }
    return node;
}

TagResult Box::SizeAfter(int32_t delta, uint64_t& newSize) const {
    const uint64_t headerSize = HeaderSize();
    if (delta < 0) {
        // Widening before the negation matters for -2147483648, whose positive value does not fit
        // in 32 bits.
        const uint64_t down = static_cast<uint64_t>(-static_cast<int64_t>(delta));
        // With a size of 100 and an 8-byte header, a delta of -92 leaves the bare header and
        // passes, while -93 is refused.
        if (size < headerSize || down > size - headerSize)
            return TagResultInvalidData;
        newSize = size - down;
    } else {
        const uint64_t up = static_cast<uint64_t>(delta);
        if (up > std::numeric_limits<uint64_t>::max() - size)
            return TagResultInvalidData;
        newSize = size + up;
    }
    // An 8-byte header holds 32 bits; a size field of 0 stands for "to the end of the file"
    // and is never rewritten.
    if (sizeField != 1 && sizeField != 0 && newSize > kMaxSmallSize)
        return TagResultInvalidData;
    return TagResultOk;
}

TagResult Box::AdjustSizeThrough(ByteStream& through, int32_t delta) {
    if (delta == 0)
        return TagResultOk;
    uint64_t newSize = 0;
    MP4TAG_TRY(SizeAfter(delta, newSize));
    uint8_t stored[4];
    MP4TAG_TRY(through.ReadAt(offset, stored));
    const uint64_t fieldNow = LoadBigEndian(stored);
    if (fieldNow == 1) {
        uint8_t large[8];
        StoreBigEndian(newSize, large);
        MP4TAG_TRY(through.WriteAt(offset + 8, large));
    } else if (fieldNow != 0) {
        // The file's field decides; it must not be written truncated either.
        if (newSize > kMaxSmallSize)
            return TagResultInvalidData;
        uint8_t small[4];
        StoreBigEndian(newSize, small);
        MP4TAG_TRY(through.WriteAt(offset, small));
    }
    // Reached only when no write failed, so an error leaves the recorded size as it was. With a
    // field of 0 in the file, this value is all that changes.
    size = newSize;
    return TagResultOk;
}

TagResult Box::AdjustSize(int32_t delta) {
    if (stream == nullptr)
        return TagResultIoError;
    return AdjustSizeThrough(*stream, delta);
}

TagResult Box::AdjustSizeUpward(int32_t delta) {
    if (delta == 0)
        return TagResultOk;
    if (stream == nullptr)
        return TagResultIoError;
    // Every box of the chain is checked first, so that a refusal leaves the file untouched.
    uint64_t ignored = 0;
    for (Box* box = this; box != nullptr; box = box->parent)
        MP4TAG_TRY(box->SizeAfter(delta, ignored));
    for (Box* box = this; box != nullptr; box = box->parent)
        MP4TAG_TRY(box->AdjustSizeThrough(*stream, delta));
    return TagResultOk;
}

void Box::RemoveChild(Box* node) {
    if (node == nullptr)
        return;
    if (node->prevSibling != nullptr) {
        Box* before = node->prevSibling;
        // To remove B from A, B, C, doomed takes B out of A, and C must then move to A before
        // doomed is destroyed, or C and the siblings behind it would go along with B.
        std::unique_ptr<Box> doomed = std::move(before->nextSibling);
        before->nextSibling = std::move(doomed->nextSibling);
        if (before->nextSibling != nullptr)
            before->nextSibling->prevSibling = before;
        doomed->prevSibling = nullptr;
        return;  // doomed goes here, with its subtree
    }
    // A first child: it and the siblings it owns go; the parent reads its children afresh.
    // A first top-level box is owned by its Mp4File and stays.
    if (node->parent != nullptr && node->parent->firstChild.get() == node)
        node->parent->firstChild.reset();
}

void Box::ShiftSiblingOffsets(Box* box, const int32_t& delta) {
    if (box == nullptr || delta == 0)
        return;
    // The sign-extended delta relies on unsigned wrap-around: -8 becomes 2^64 - 8, and adding that
    // lowers an offset by 8.
    const uint64_t shift = static_cast<uint64_t>(static_cast<int64_t>(delta));
    for (Box* next = box->nextSibling.get(); next != nullptr; next = next->nextSibling.get())
        next->offset += shift;
}

bool ReadFirstHeader(ByteStream& stream, BoxHeader& header) {
    // A first box with a size field of 0 covers the whole file.
    const int64_t fileSize = stream.GetSize();
    return ReadBoxHeader(stream, 0, kMaxStreamPosition,
                         fileSize > 0 ? static_cast<uint64_t>(fileSize) : 0, header);
}

std::unique_ptr<Box> ReadTopLevel(ByteStream& stream, TreeBudget* budget) {
    BoxHeader header;
    if (!ReadFirstHeader(stream, header))
        return nullptr;
    return BoxFactory::Instance().Create(header, {nullptr, nullptr, &stream, budget});
}

}  // namespace mp4tag
