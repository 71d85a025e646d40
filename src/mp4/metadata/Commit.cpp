// The commit chain from the movie box down to the item list, the udta and meta skeletons for
// files that lack them, and the all-or-nothing commit over a pending view of the file.

#include "mp4/metadata/Commit.h"

#include <cstdint>
#include <memory>

#include "mp4/boxes/HdlrBox.h"
#include "mp4/boxes/MetaBox.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/io/ByteStream.h"
#include "mp4/io/PendingStream.h"
#include "mp4/metadata/ChapterTrackWriter.h"
#include "mp4/metadata/ChapterWriter.h"
#include "mp4/metadata/FreeSpace.h"
#include "mp4/metadata/ItemWriter.h"
#include "mp4/metadata/UserDataItems.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

constexpr uint32_t kUdtaSkeletonSize = 72;
constexpr uint32_t kMetaSkeletonSize = 64;
constexpr uint32_t kListSkeletonSize = 16;

// udta > meta (version and flags) > hdlr "mdir" with the manufacturer "zelk" and an empty
// name, and an ilst holding one 8-byte free box, so that a new list has a last child.
// The meta skeleton is the same bytes without the first eight.
constexpr uint8_t kUdtaSkeleton[kUdtaSkeletonSize] = {
    0,   0,   0,   72,  'u', 'd', 't', 'a',  // udta size and type
    0,   0,   0,   64,  'm', 'e', 't', 'a',  // meta size and type
    0,   0,   0,   0,                        // meta version and flags
    0,   0,   0,   36,  'h', 'd', 'l', 'r',  // hdlr size and type
    0,   0,   0,   0,                        // hdlr version and flags
    0,   0,   0,   0,                        // pre-defined word
    'm', 'd', 'i', 'r',                      // handler type
    'z', 'e', 'l', 'k',                      // manufacturer, first reserved word
    0,   0,   0,   0,   0,   0,   0,   0,    // second and third reserved words
    0,   0,   0,   0,                        // name
    0,   0,   0,   16,  'i', 'l', 's', 't',  // ilst size and type
    0,   0,   0,   8,   'f', 'r', 'e', 'e',  // free box inside the ilst
};

// Where new child bytes go: behind the last child, whose siblings must reach to the parent's
// end (or the new box would land outside it), or, when emptyTakesChildren allows it, at the
// start of a parent that holds nothing at all. The children start `skip` bytes into the body,
// as the readers walk them: bytes they cannot walk as boxes take no new child.
TagResult PlaceForChild(Box& parent, uint32_t skip, bool emptyTakesChildren, uint64_t& at) {
    if (Box* last = parent.LastChild(skip)) {
        if (!parent.ChildrenFill(skip))
            return TagResultInvalidData;
        at = last->End();
        return TagResultOk;
    }
    if (!emptyTakesChildren || parent.Size() != parent.HeaderSize() + skip)
        return TagResultIoError;
    at = parent.Offset() + parent.HeaderSize() + skip;
    return TagResultOk;
}

// Makes room for `count` bytes behind the parent's children and writes them there.
TagResult AppendChildBytes(Box& parent, uint32_t skip, const uint8_t* bytes, uint32_t count,
                           bool emptyTakesChildren) {
    ByteStream* stream = parent.Stream();
    if (stream == nullptr)
        return TagResultIoError;
    uint64_t at = 0;
    MP4TAG_TRY(PlaceForChild(parent, skip, emptyTakesChildren, at));
    MP4TAG_TRY(stream->MoveTail(at, at + count));
    return stream->WriteAt(at, {bytes, count});
}

// A udta skeleton behind the movie's last child.
TagResult CreateUdta(MoovBox& moov) {
    MP4TAG_TRY(AppendChildBytes(moov, 0, kUdtaSkeleton, kUdtaSkeletonSize, false));
    MP4TAG_TRY(moov.AdjustSize(static_cast<int32_t>(kUdtaSkeletonSize)));
    MP4TAG_TRY(moov.Stream()->Flush());
    Box* last = moov.LastChild();
    if (last == nullptr || last->Type() != kBoxUdta)
        return TagResultIoError;
    moov.SetUdta(last);
    return TagResultOk;
}

// A meta skeleton behind the udta's last child. An empty udta (tag removers leave one) takes
// it as its first child.
TagResult CreateMeta(Box& udta) {
    const uint8_t* skeleton = kUdtaSkeleton + (kUdtaSkeletonSize - kMetaSkeletonSize);
    MP4TAG_TRY(AppendChildBytes(udta, 0, skeleton, kMetaSkeletonSize, true));
    MP4TAG_TRY(udta.AdjustSizeUpward(static_cast<int32_t>(kMetaSkeletonSize)));
    return udta.Stream()->Flush();
}

// Whole items first, then the records: a field set through the host's fields after an item of
// its type was set is written over that item.
TagResult WriteIntoMeta(MetaBox& meta, const ItemChanges& changes, uint32_t trackCount) {
    Box* ilst = meta.FindChild(kBoxIlst, meta.ChildSkip());
    if (ilst == nullptr)
        return TagResultIoError;
    FreeSpace space(meta);
    ItemListWriter writer(*ilst, space, trackCount);
    if (changes.stored != nullptr) {
        for (const std::unique_ptr<StoredItem>& item : *changes.stored) {
            if (item != nullptr && item->changed && item->key.type != kItemUserData)
                MP4TAG_TRY(writer.WriteStored(*item));
        }
    }
    return writer.WriteAll(changes.records);
}

bool IsKeyedMeta(MetaBox& meta) {
    const Box* hdlr = meta.FindChild(kBoxHdlr, meta.ChildSkip());
    return hdlr != nullptr &&
           static_cast<const HdlrBox*>(hdlr)->HandlerType() == kHandlerKeyedItems;
}

// The meta box of the item list in a udta: its first that is not QuickTime's keyed meta (the
// factory makes every meta box a MetaBox); none when it has none.
MetaBox* ListMeta(Box& udta) {
    for (Box* child = udta.FirstChild(0); child != nullptr; child = child->NextSibling()) {
        if (child->Type() == kBoxMeta && !IsKeyedMeta(*static_cast<MetaBox*>(child)))
            return static_cast<MetaBox*>(child);
    }
    return nullptr;
}

bool HoldsList(Box& udta) {
    MetaBox* meta = ListMeta(udta);
    return meta != nullptr && meta->FindChild(kBoxIlst, meta->ChildSkip()) != nullptr;
}

// The udta the list is written into, as the reader finds it: the last that holds a list;
// without one, the first udta of the movie, where other readers look for it.
void ChooseUdta(MoovBox& moov) {
    Box* first = nullptr;
    Box* withList = nullptr;
    for (Box* child = moov.FirstChild(0); child != nullptr; child = child->NextSibling()) {
        if (child->Type() != kBoxUdta)
            continue;
        if (first == nullptr)
            first = child;
        if (HoldsList(*child))
            withList = child;
    }
    if (first != nullptr)
        moov.SetUdta(withList != nullptr ? withList : first);
}

// A meta box without an item list (what some tag removers leave) takes an empty one behind its
// last child.
TagResult CreateList(MetaBox& meta) {
    const uint8_t* skeleton = kUdtaSkeleton + (kUdtaSkeletonSize - kListSkeletonSize);
    MP4TAG_TRY(AppendChildBytes(meta, meta.ChildSkip(), skeleton, kListSkeletonSize, false));
    MP4TAG_TRY(meta.AdjustSizeUpward(static_cast<int32_t>(kListSkeletonSize)));
    return meta.Stream()->Flush();
}

TagResult WriteIntoUdta(Box& udta, const ItemChanges& items, uint32_t trackCount) {
    MetaBox* meta = ListMeta(udta);
    if (meta == nullptr) {
        MP4TAG_TRY(CreateMeta(udta));
        meta = ListMeta(udta);
    }
    if (meta == nullptr)
        return TagResultIoError;
    if (meta->FindChild(kBoxIlst, meta->ChildSkip()) == nullptr)
        MP4TAG_TRY(CreateList(*meta));
    return WriteIntoMeta(*meta, items, trackCount);
}

// Whether the commit changes the item list: udta texts and the chapter track are written
// beside it, and a commit of those alone leaves the list and its udta as they are. The chpl box
// goes into the udta the item writer makes.
bool ChangesList(const ItemChanges& items) {
    if (!items.records.empty() || items.neroChapters != nullptr)
        return true;
    if (items.stored == nullptr)
        return items.quickTimeChapters == nullptr;
    for (const std::unique_ptr<StoredItem>& item : *items.stored)
        if (item != nullptr && item->changed && item->key.type != kItemUserData)
            return true;
    return false;
}

}  // namespace

TagResult WriteItems(Mp4File& file, const TagItemList& items) {
    return WriteItems(file, ItemChanges{items, nullptr});
}

TagResult WriteItems(Mp4File& file, const ItemChanges& items) {
    MoovBox* moov = file.Moov();
    if (moov == nullptr)
        return TagResultNotMp4;
    if (!ChangesList(items))
        return TagResultOk;
    // Counted before anything moves: the tracks are read where the tree found the movie.
    const uint32_t trackCount = moov->TrackCount();
    uint64_t oldSize = 0;
    ChooseUdta(*moov);
    const bool created = moov->Udta() == nullptr;
    if (created) {
        MP4TAG_TRY(CreateUdta(*moov));
    } else {
        oldSize = moov->Udta()->Size();
    }
    Box* udta = moov->Udta();
    MP4TAG_TRY(WriteIntoUdta(*udta, items, trackCount));
    int32_t delta = 0;
    MP4TAG_TRY(Delta32(static_cast<int64_t>(udta->Size()) - static_cast<int64_t>(oldSize), delta));
    // A new udta moved every byte from its own offset on, the byte it starts at included.
    return created ? moov->ShiftChunkOffsetsFrom(udta->Offset(), delta)
                   : moov->ShiftChunkOffsets(delta);
}

TagResult CommitItems(ByteStream& file, const TagItemList& items, const CommitOptions& options) {
    Failure failure;
    return CommitItems(file, items, options, failure);
}

TagResult CommitItems(ByteStream& file, const TagItemList& items, const CommitOptions& options,
                      Failure& failure) {
    return CommitItems(file, ItemChanges{items, nullptr}, options, failure);
}

TagResult CommitItems(ByteStream& file, const ItemChanges& items, const CommitOptions& options,
                      Failure& failure) {
    PendingStream pending(file);
    TagResult result = TagResultOk;
    {
        std::unique_ptr<Mp4File> tree;
        result = Mp4File::Open(pending, tree);
        if (result == TagResultOk)
            result = WriteItems(*tree, items);
    }
    // The chapters go through a tree read afresh from the pending view: the item writer's tree
    // no longer knows where the udta's other children lie.
    if (result == TagResultOk && items.neroChapters != nullptr) {
        std::unique_ptr<Mp4File> tree;
        result = Mp4File::Open(pending, tree);
        if (result == TagResultOk)
            result = WriteNeroChapters(*tree, *items.neroChapters);
    }
    // The udta texts on a tree of their own, read after the list's writes.
    if (result == TagResultOk && items.stored != nullptr && !pending.BaseFailed())
        result = WriteUserDataItems(pending, *items.stored);
    if (result == TagResultOk && items.quickTimeChapters != nullptr)
        result = WriteQuickTimeChapters(pending, *items.quickTimeChapters);
    // A walk that met a failed read took the file for other than it is: whatever it concluded
    // (no moov, a misshapen list, nothing to change) is not believed, and nothing is written.
    if (pending.BaseFailed()) {
        failure = Failure{FailureStepRead, 0};
        return TagResultIoError;
    }
    if (result != TagResultOk)
        return result;
    if (!pending.HasChanges())
        return TagResultOk;
    return pending.Apply(options.chunkSize, options.apply, failure);
}

}  // namespace mp4tag
