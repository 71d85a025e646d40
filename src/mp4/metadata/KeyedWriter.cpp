// QuickTime's keyed meta box rebuilt in memory from its bytes and the changes, then written in
// place of the old one; the difference in size comes from free space beside it when there is
// enough.

#include "mp4/metadata/KeyedWriter.h"

#include <algorithm>
#include <cstddef>

#include "mp4/boxes/HdlrBox.h"
#include "mp4/boxes/MetaBox.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/io/BigEndian.h"
#include "mp4/io/BoxReader.h"
#include "mp4/io/BufferStream.h"
#include "mp4/io/ByteStream.h"
#include "mp4/metadata/MovieRoom.h"
#include "mp4/metadata/StoredItems.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

constexpr BoxType kBoxKeys = FourCC("keys");
constexpr BoxType kKeyNamespace = FourCC("mdta");
// An ilst child that is no keyed item (free space) stays where it stands.
constexpr size_t kNoEntry = SIZE_MAX;
constexpr uint32_t kKeyEntryHead = 8;  // an entry's size and namespace

constexpr uint32_t kKeyedSkeletonSize = 65;
// A new keyed meta box in the movie box, in the QuickTime layout that readers expect there (no
// version and flags): a handler "mdta" with an empty name, a keys box of no entries and an empty
// ilst.
constexpr uint8_t kKeyedSkeleton[kKeyedSkeletonSize] = {
    0,   0,   0,   65,  'm', 'e', 't', 'a',  // meta size and type
    0,   0,   0,   33,  'h', 'd', 'l', 'r',  // hdlr size and type
    0,   0,   0,   0,                        // hdlr version and flags
    0,   0,   0,   0,                        // pre-defined word
    'm', 'd', 't', 'a',                      // handler type
    0,   0,   0,   0,   0,   0,   0,   0,    // three reserved words
    0,   0,   0,   0,                        //
    0,                                       // name
    0,   0,   0,   16,  'k', 'e', 'y', 's',  // keys size and type
    0,   0,   0,   0,                        // keys version and flags
    0,   0,   0,   0,                        // entry count
    0,   0,   0,   8,   'i', 'l', 's', 't',  // ilst size and type
};

struct KeyEntry {
    std::string name;
    std::vector<uint8_t> bytes;  // the entry as stored: size, namespace, name
    bool kept = true;
};

struct KeyedItemBox {
    size_t entry = kNoEntry;  // the key's place in the keys box, from 0
    std::vector<uint8_t> bytes;
};

struct MetaChild {
    BoxType type = 0;
    std::vector<uint8_t> bytes;  // empty for the keys box and the ilst, which are rebuilt
};

// The meta box taken apart: the keys and the ilst decoded, every other child as stored.
struct KeyedLayout {
    std::vector<uint8_t> head;  // the meta's header and the bytes in front of its first child
    std::vector<MetaChild> children;
    uint8_t keysVersion[4] = {};
    std::vector<KeyEntry> keys;
    std::vector<KeyedItemBox> items;
};

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, const BoxHeader& box) {
    return {bytes.begin() + static_cast<ptrdiff_t>(box.offset),
            bytes.begin() + static_cast<ptrdiff_t>(box.End())};
}

// The children of [start, end) of the bytes; false when they do not reach exactly to the end.
bool Children(const std::vector<uint8_t>& bytes, uint64_t start, uint64_t end,
              std::vector<BoxHeader>& out) {
    BufferStream stream(bytes.data(), bytes.size());
    BoxHeader header;
    uint64_t at = start;
    while (at < end && ReadBoxHeader(stream, at, end, 0, header)) {
        out.push_back(header);
        at = header.End();
    }
    return at == end;
}

TagResult ParseKeys(const std::vector<uint8_t>& bytes, const BoxHeader& keys, KeyedLayout& layout) {
    const uint64_t body = keys.BodyStart();
    if (keys.BodySize() < 8)
        return TagResultInvalidData;
    std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(body), 4, layout.keysVersion);
    const uint64_t count = LoadBigEndian({bytes.data() + body + 4, 4});
    uint64_t at = body + 8;
    for (uint64_t i = 0; i < count; ++i) {
        if (keys.End() - at < kKeyEntryHead)
            return TagResultInvalidData;
        const uint64_t size = LoadBigEndian({bytes.data() + at, 4});
        if (size < kKeyEntryHead || size > keys.End() - at)
            return TagResultInvalidData;
        KeyEntry entry;
        entry.bytes.assign(bytes.begin() + static_cast<ptrdiff_t>(at),
                           bytes.begin() + static_cast<ptrdiff_t>(at + size));
        entry.name.assign(entry.bytes.begin() + kKeyEntryHead, entry.bytes.end());
        layout.keys.push_back(std::move(entry));
        at += size;
    }
    return TagResultOk;
}

// An item whose index names no key would name another key once the keys change: refused.
TagResult ParseItems(const std::vector<uint8_t>& bytes, const BoxHeader& ilst,
                     KeyedLayout& layout) {
    std::vector<BoxHeader> boxes;
    if (!Children(bytes, ilst.BodyStart(), ilst.End(), boxes))
        return TagResultInvalidData;
    for (const BoxHeader& box : boxes) {
        KeyedItemBox item;
        item.bytes = Slice(bytes, box);
        if (box.type != kBoxFree) {
            if (box.type == 0 || box.type > layout.keys.size())
                return TagResultInvalidData;
            item.entry = box.type - 1;
        }
        layout.items.push_back(std::move(item));
    }
    return TagResultOk;
}

// The keys box is decoded before the ilst, wherever each stands; one missing is made, the keys
// box in front of the ilst.
TagResult ParseLayout(const std::vector<uint8_t>& bytes, uint32_t skip, KeyedLayout& layout) {
    const uint64_t start = 8 + static_cast<uint64_t>(skip);
    if (bytes.size() < start)
        return TagResultInvalidData;
    layout.head.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(start));
    std::vector<BoxHeader> boxes;
    if (!Children(bytes, start, bytes.size(), boxes))
        return TagResultInvalidData;
    const auto first = [&](BoxType type) {
        return std::find_if(boxes.begin(), boxes.end(),
                            [&](const BoxHeader& box) { return box.type == type; });
    };
    const auto keys = first(kBoxKeys);
    const auto ilst = first(kBoxIlst);
    if (keys != boxes.end())
        MP4TAG_TRY(ParseKeys(bytes, *keys, layout));
    if (ilst != boxes.end())
        MP4TAG_TRY(ParseItems(bytes, *ilst, layout));
    for (auto box = boxes.begin(); box != boxes.end(); ++box) {
        if (box == ilst && keys == boxes.end())
            layout.children.push_back({kBoxKeys, {}});
        const bool rebuilt = box == keys || box == ilst;
        layout.children.push_back(
            {rebuilt ? box->type : 0, rebuilt ? std::vector<uint8_t>{} : Slice(bytes, *box)});
    }
    if (keys == boxes.end() && ilst == boxes.end())
        layout.children.push_back({kBoxKeys, {}});
    if (ilst == boxes.end())
        layout.children.push_back({kBoxIlst, {}});
    return TagResultOk;
}

KeyEntry NewEntry(const std::string& key) {
    KeyEntry entry;
    entry.name = key;
    entry.bytes.resize(kKeyEntryHead);
    StoreBigEndian(kKeyEntryHead + key.size(), {entry.bytes.data(), 4});
    StoreBigEndian(kKeyNamespace, {entry.bytes.data() + 4, 4});
    entry.bytes.insert(entry.bytes.end(), key.begin(), key.end());
    return entry;
}

// The key's first kept entry, when not removed, keeps its place; every other entry of the key
// goes. A new item stands where the key's first item stood, or behind the others.
void Apply(KeyedLayout& layout, const KeyedChange& change) {
    size_t first = kNoEntry;
    for (size_t e = 0; e < layout.keys.size(); ++e) {
        KeyEntry& entry = layout.keys[e];
        if (!entry.kept || entry.name != change.key)
            continue;
        if (first == kNoEntry && !change.remove)
            first = e;
        else
            entry.kept = false;
    }
    if (change.remove || (first == kNoEntry && change.onlyIfPresent))
        return;
    if (first == kNoEntry) {
        first = layout.keys.size();
        layout.keys.push_back(NewEntry(change.key));
    }
    KeyedItemBox item{first, std::vector<uint8_t>(kItemHeaderBytes, 0)};
    item.bytes.insert(item.bytes.end(), change.body.begin(), change.body.end());
    auto& items = layout.items;
    auto at = std::find_if(items.begin(), items.end(),
                           [&](const KeyedItemBox& held) { return held.entry == first; });
    if (at == items.end()) {
        items.push_back(std::move(item));
        return;
    }
    *at = std::move(item);
    items.erase(std::remove_if(at + 1, items.end(),
                               [&](const KeyedItemBox& held) { return held.entry == first; }),
                items.end());
}

TagResult StoreSize(std::vector<uint8_t>& box, uint64_t from) {
    const uint64_t size = box.size() - from;
    if (size > UINT32_MAX)
        return TagResultInvalidData;
    StoreBigEndian(size, {box.data() + from, 4});
    return TagResultOk;
}

void AppendHeader(std::vector<uint8_t>& out, BoxType type) {
    uint8_t head[8] = {};
    StoreBigEndian(type, {head + 4, 4});
    out.insert(out.end(), head, head + 8);
}

TagResult AppendKeys(const KeyedLayout& layout, std::vector<uint8_t>& out) {
    const uint64_t start = out.size();
    AppendHeader(out, kBoxKeys);
    out.insert(out.end(), layout.keysVersion, layout.keysVersion + 4);
    const uint64_t countAt = out.size();
    out.resize(out.size() + 4);
    uint32_t count = 0;
    for (const KeyEntry& entry : layout.keys) {
        if (!entry.kept)
            continue;
        out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
        ++count;
    }
    StoreBigEndian(count, {out.data() + countAt, 4});
    return StoreSize(out, start);
}

// Each item takes its key's index among the keys that stay.
TagResult AppendItems(const KeyedLayout& layout, std::vector<uint8_t>& out) {
    std::vector<uint32_t> index(layout.keys.size(), 0);
    uint32_t next = 0;
    for (size_t e = 0; e < layout.keys.size(); ++e)
        index[e] = layout.keys[e].kept ? ++next : 0;
    const uint64_t start = out.size();
    AppendHeader(out, kBoxIlst);
    for (const KeyedItemBox& item : layout.items) {
        if (item.entry != kNoEntry && index[item.entry] == 0)
            continue;
        const uint64_t at = out.size();
        out.insert(out.end(), item.bytes.begin(), item.bytes.end());
        if (item.entry == kNoEntry)
            continue;
        StoreBigEndian(index[item.entry], {out.data() + at + 4, 4});
        // A new item's size; a stored one's header is kept as it was.
        if (LoadBigEndian({out.data() + at, 4}) == 0)
            MP4TAG_TRY(StoreSize(out, at));
    }
    return StoreSize(out, start);
}

TagResult Rebuild(const KeyedLayout& layout, std::vector<uint8_t>& out) {
    out = layout.head;
    for (const MetaChild& child : layout.children) {
        if (child.type == kBoxKeys)
            MP4TAG_TRY(AppendKeys(layout, out));
        else if (child.type == kBoxIlst)
            MP4TAG_TRY(AppendItems(layout, out));
        else
            out.insert(out.end(), child.bytes.begin(), child.bytes.end());
    }
    return StoreSize(out, 0);
}

// The first keyed meta of the movie, or of one of its udta boxes, in file order, as the reader
// finds it.
MetaBox* FindKeyedMeta(MoovBox& moov) {
    for (Box* child = moov.FirstChild(0); child != nullptr; child = child->NextSibling()) {
        if (child->Type() == kBoxMeta && IsKeyedMeta(*static_cast<MetaBox*>(child)))
            return static_cast<MetaBox*>(child);
        if (child->Type() != kBoxUdta)
            continue;
        for (Box* inner = child->FirstChild(0); inner != nullptr; inner = inner->NextSibling())
            if (inner->Type() == kBoxMeta && IsKeyedMeta(*static_cast<MetaBox*>(inner)))
                return static_cast<MetaBox*>(inner);
    }
    return nullptr;
}

bool HasKeys(const KeyedLayout& layout) {
    return std::any_of(layout.keys.begin(), layout.keys.end(),
                       [](const KeyEntry& entry) { return entry.kept; });
}

// The meta box rewritten where it stands, or a new one behind the movie's last child, whose
// siblings must reach to the movie's end.
TagResult ReplaceMeta(MoovBox& moov, MetaBox& meta, const std::vector<uint8_t>& bytes) {
    return ReplaceInMovie(moov, MovieEdit{meta.Parent(), meta.Offset(), meta.Size(), bytes});
}

TagResult AppendMeta(MoovBox& moov, const std::vector<uint8_t>& bytes) {
    Box* last = moov.LastChild();
    if (last == nullptr || !moov.ChildrenFill(0) || moov.Stream() == nullptr)
        return TagResultInvalidData;
    return ReplaceInMovie(moov, MovieEdit{&moov, last->End(), 0, bytes});
}

TagResult ReadMeta(MetaBox& meta, std::vector<uint8_t>& bytes) {
    if (meta.SizeField() == 1 || meta.Size() > kLargestStoredItem || meta.Stream() == nullptr ||
        meta.Parent() == nullptr)
        return TagResultInvalidData;
    bytes.resize(static_cast<size_t>(meta.Size()));
    return meta.Stream()->ReadAt(meta.Offset(), bytes);
}

}  // namespace

bool IsKeyedMeta(MetaBox& meta) {
    const Box* hdlr = meta.FindChild(kBoxHdlr, meta.ChildSkip());
    return hdlr != nullptr &&
           static_cast<const HdlrBox*>(hdlr)->HandlerType() == kHandlerKeyedItems;
}

TagResult WriteKeyedItems(Mp4File& file, const std::vector<KeyedChange>& changes) {
    MoovBox* moov = file.Moov();
    if (changes.empty() || moov == nullptr)
        return moov == nullptr ? TagResultNotMp4 : TagResultOk;
    MetaBox* meta = FindKeyedMeta(*moov);
    std::vector<uint8_t> before(kKeyedSkeleton, kKeyedSkeleton + kKeyedSkeletonSize);
    if (meta != nullptr)
        MP4TAG_TRY(ReadMeta(*meta, before));
    KeyedLayout layout;
    MP4TAG_TRY(ParseLayout(before, meta != nullptr ? meta->ChildSkip() : 0, layout));
    for (const KeyedChange& change : changes)
        Apply(layout, change);
    std::vector<uint8_t> after;
    MP4TAG_TRY(Rebuild(layout, after));
    if (meta == nullptr)
        return HasKeys(layout) ? AppendMeta(*moov, after) : TagResultOk;
    return after == before ? TagResultOk : ReplaceMeta(*moov, *meta, after);
}

}  // namespace mp4tag
