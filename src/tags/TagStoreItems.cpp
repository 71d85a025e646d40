// The item table of the tag store: every item of the list as stored, its changes, and the
// field records that follow an item of their type.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "mp4/boxes/MetaBox.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/io/BufferStream.h"
#include "mp4/io/FileStream.h"
#include "mp4/io/InPlace.h"
#include "mp4/metadata/ItemCodec.h"
#include "mp4/metadata/ItemValues.h"
#include "mp4/metadata/Reader.h"
#include "mp4/metadata/UserDataItems.h"
#include "tags/TagStore.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// Converts zero-terminated UTF-16 to UTF-8. A null pointer counts as empty text and succeeds, so
// callers that need text must test for it themselves, as MakeKey does for the name.
bool TextOf(const char16_t* text, std::string& out) {
    out.clear();
    if (text == nullptr)
        return true;
    uint32_t units = 0;
    while (text[units] != 0) {
        // Stops the scan while four times the unit count still fits in 32 bits; text that reaches
        // the limit is refused, not cut.
        if (units == UINT32_MAX / 4)
            return false;
        ++units;
    }
    return Utf16ToUtf8(text, units, out);
}

// The record the codec reads from the item's first data box; none when it reads none.
std::unique_ptr<TagItem> RecordOf(const StoredItem& item, const ItemRow& row) {
    // The item is first built into a box in memory and then read back with the reader's own
    // functions, so a changed item goes through the same decoding as bytes from a file.
    // ResyncField fills the item before it calls this.
    std::vector<uint8_t> box;
    if (BuildItemBox(item, box) != TagResultOk)
        return nullptr;
    BufferStream stream(box.data(), box.size());
    BoxHeader header;
    if (!ReadBoxHeader(stream, 0, box.size(), 0, header))
        return nullptr;
    DataBox data;
    if (ReadDataBox(stream, header, data) != TagResultOk)
        return nullptr;
    ItemScratch scratch;
    return ReadRecord(row, stream, data, scratch);
}

// The kind a picture's label gives, as GetItem gives it.
uint32_t PictureKind(uint32_t indicator) {
    return indicator == kIndicatorJpeg  ? DataKindJpeg
           : indicator == kIndicatorPng ? DataKindPng
                                        : DataKindBinary;
}

// Labels whose payload GetPicture gives as it is stored (text and numbers are decoded), so
// that a ranged read of the file gives the same bytes.
bool PayloadAsStored(uint32_t indicator) {
    return indicator != kIndicatorText && indicator != kIndicatorInteger &&
           indicator != kIndicatorUnsigned;
}

// Two item types feed the same record only when both the field and descFlag agree; a match on the
// field alone would let one of its records replace the other.
bool SameHalf(const ItemRow& a, const ItemRow& b) {
    return a.field == b.field && a.descFlag == b.descFlag;
}

}  // namespace

TagResult TagStore::MakeKey(uint32_t type, const char16_t* mean, const char16_t* name,
                            ItemKey& key) {
    key = ItemKey{};
    key.type = type;
    if (type == kItemUserData) {
        // A udta text by its box type and language.
        if (name == nullptr || !TextOf(name, key.name) || !TextOf(mean, key.mean))
            return TagResultInvalidData;
        return CanonicalUserDataKey(key);
    }
    if (type == kItemKeyed) {
        // A keyed item by its key alone.
        if (name == nullptr || !TextOf(name, key.name) || key.name.empty() ||
            !TextOf(mean, key.mean) || !key.mean.empty())
            return TagResultInvalidData;
        return TagResultOk;
    }
    if (type != kItemFreeform)
        return mean == nullptr && name == nullptr ? TagResultOk : TagResultInvalidData;
    if (name == nullptr || !TextOf(name, key.name) || key.name.empty() || !TextOf(mean, key.mean))
        return TagResultInvalidData;
    if (key.mean.empty())
        key.mean = kDefaultFreeformMean;
    return TagResultOk;
}

// Open's walk of the list gave its items, so the table describes the file the fields were read
// from, at no cost of the file: a list Open kept whole by the headers the walk found, its items
// lending their bodies from its bytes; a larger list's walk gave the table already.
TagResult TagStore::LoadStored() {
    if (itemTableLoaded)
        return TagResultOk;
    TagResult result = TagResultOk;
    // What a failed read leaves: the items Open's walk gave, which the next try keeps.
    size_t kept = 0;
    if (!tableFromOpen) {
        result = ReadTableFromFile();
    } else {
        itemTableVersion = versionAtOpen;
        kept = listBytes ? 0 : itemTable.size();
        if (listBytes)
            TableFromDirectory();
        if (keyedAtOpen.size != 0)
            result = ReadKeyedAtOpen();
        if (result == TagResultOk)
            TakeTextsAtOpen();
    }
    if (result != TagResultOk) {
        itemTable.resize(std::min(kept, itemTable.size()));
        // No item lends from the table's memory any more: the next try starts it afresh.
        if (itemTable.empty())
            tableBytes.Clear();
        return result;
    }
    itemTableLoaded = true;
    return TagResultOk;
}

void TagStore::TableFromDirectory() {
    BufferStream memory(listBytes.get(), listAtOpen.BodySize());
    itemTable.reserve(listDirectory.size());
    for (const BoxHeader& header : listDirectory)
        itemTable.push_back(
            ReadStoredItem(memory, header, listAtOpen.BodyStart(), nullptr, listBytes.get()));
}

// A commit of another process may be writing the file (the read waits for it), or one may have
// written it since Open or left it unfinished: the table is not read then.
TagResult TagStore::ReadTableFromFile() {
    std::unique_ptr<FileStream> stream;
    MP4TAG_TRY(FileStream::Open(path.c_str(), FileMode::Read, stream, failure));
    if (HoldForReading(*stream) != TagResultOk) {
        failure = stream->FirstFailure();
        return TagResultIoError;
    }
    const FileVersion before = stream->VersionAtOpen();
    MovieBox movie;
    BoxHeader list;
    MP4TAG_TRY(FindMovie(*stream, movie));
    if (FindItemListIn(*stream, movie.header, list))
        MP4TAG_TRY(
            ReadStoredItems(*stream, list.BodyStart(), list.End(), 0, itemTable, &tableBytes));
    BoxHeader keyed;
    if (FindKeyedMetaIn(*stream, movie.header, keyed))
        MP4TAG_TRY(
            ReadKeyedItems(*stream, keyed, MetaChildSkip(*stream, keyed), itemTable, &tableBytes));
    MP4TAG_TRY(ReadUserDataItems(*stream, movie.header, itemTable));
    if (!stream->StillAt(before))
        return TagResultIoError;
    itemTableVersion = before;
    return TagResultOk;
}

// Only a keyed meta box beside the list makes the table from Open's list read the file.
TagResult TagStore::ReadKeyedAtOpen() {
    std::unique_ptr<FileStream> stream;
    Failure ignored;
    if (FileStream::Open(path.c_str(), FileMode::Read, stream, ignored) != TagResultOk ||
        ProbeRecord(*stream) == RecordStatePresent || !stream->StillAt(versionAtOpen))
        return TagResultIoError;
    // The keyed items hold their bodies, so that a failed read drops them with the items while
    // the list's items keep theirs in the table's memory.
    MP4TAG_TRY(
        ReadKeyedItems(*stream, keyedAtOpen, MetaChildSkip(*stream, keyedAtOpen), itemTable));
    return stream->StillAt(versionAtOpen) ? TagResultOk : TagResultIoError;
}

void TagStore::TakeTextsAtOpen() {
    for (std::unique_ptr<StoredItem>& item : textsAtOpen)
        itemTable.push_back(std::move(item));
    textsAtOpen.clear();
}

// A file written since the table was read holds other bytes there: nothing is taken from it.
TagResult TagStore::FillItem(StoredItem& item) {
    if (!item.deferred)
        return TagResultOk;
    std::unique_ptr<FileStream> stream;
    Failure ignored;
    if (FileStream::Open(path.c_str(), FileMode::Read, stream, ignored) != TagResultOk ||
        HoldForReading(*stream) != TagResultOk || !stream->StillAt(itemTableVersion))
        return TagResultIoError;
    MP4TAG_TRY(ReadStoredItemAt(*stream, item.offset, item.size, item));
    if (!stream->StillAt(itemTableVersion)) {
        item.ClearBody();
        return TagResultIoError;
    }
    return TagResultOk;
}

// Removed items stay in the table with both flags set, which is why a removal counts as a change
// here too.
bool TagStore::ItemTableChanged() const {
    for (const std::unique_ptr<StoredItem>& item : itemTable)
        if (item->changed)
            return true;
    return false;
}

// Gives the first item of the key that is not removed, so of two items with one key the earlier is
// used. The table owns the item; since it holds pointers, adding entries does not move an item
// that was already found.
StoredItem* TagStore::FindStored(const ItemKey& key) {
    for (const std::unique_ptr<StoredItem>& item : itemTable)
        if (!item->removed && item->key == key)
            return item.get();
    return nullptr;
}

TagResult TagStore::GetItem(const ItemKey& key, uint32_t& kind, std::vector<uint8_t>& bytes) {
    return GetItemValue(key, 0, kind, bytes);
}

TagResult TagStore::GetItemValue(const ItemKey& key, uint32_t index, uint32_t& kind,
                                 std::vector<uint8_t>& bytes) {
    MP4TAG_TRY(LoadStored());
    StoredItem* item = FindStored(key);
    if (item == nullptr || !item->readable)
        return TagResultNotFound;
    MP4TAG_TRY(FillItem(*item));
    ItemValue value;
    if (!item->Value(index, value))
        return TagResultNotFound;
    return DecodeItemValue(key.type, value, kind, bytes);
}

// values: the item's new data boxes; none removes the item. Every other box of the key goes.
TagResult TagStore::ChangeStored(const ItemKey& key, std::vector<ItemValue>* values) {
    if (key.type == kItemUserData && values != nullptr)
        MP4TAG_TRY(CheckUserDataValues(key, *values));
    StoredItem* item = FindStored(key);
    if (item != nullptr && !item->readable)
        return TagResultInvalidData;
    if (item == nullptr && values == nullptr)
        return TagResultOk;
    if (item != nullptr && values != nullptr)
        MP4TAG_TRY(FillItem(*item));
    if (item == nullptr) {
        itemTable.push_back(std::unique_ptr<StoredItem>(new StoredItem));
        item = itemTable.back().get();
        item->key = key;
        if (key.type == kItemFreeform) {
            std::vector<uint8_t> body;
            for (const auto& [type, text] :
                 {std::pair{kBoxMean, &key.mean}, {kBoxName, &key.name}}) {
                std::vector<uint8_t> child(4, 0);  // version and flags
                child.insert(child.end(), text->begin(), text->end());
                AppendChildBox(body, type, child);
            }
            item->HoldBody(std::move(body));
        }
    }
    item->changed = true;
    if (values == nullptr || values->empty()) {
        item->removed = true;
    } else {
        item->SetValues(*values);
    }
    return FollowFieldItem(key.type);
}

TagResult TagStore::SetItem(const ItemKey& key, uint32_t kind, std::span<const uint8_t> value) {
    MP4TAG_TRY(LoadStored());
    std::vector<ItemValue> values(1);
    MP4TAG_TRY(EncodeItemValue(key.type, kind, value.data(), static_cast<uint32_t>(value.size()),
                               values[0]));
    // Keeps the locale and version of the value it replaces.
    ItemValue old;
    StoredItem* item = FindStored(key);
    if (item != nullptr && item->readable)
        MP4TAG_TRY(FillItem(*item));
    if (item != nullptr && item->Value(0, old)) {
        values[0].version = old.version;
        values[0].locale = old.locale;
    }
    return ChangeStored(key, &values);
}

TagResult TagStore::AddItemValue(const ItemKey& key, uint32_t kind,
                                 std::span<const uint8_t> value) {
    MP4TAG_TRY(LoadStored());
    ItemValue added;
    MP4TAG_TRY(
        EncodeItemValue(key.type, kind, value.data(), static_cast<uint32_t>(value.size()), added));
    StoredItem* item = FindStored(key);
    if (item != nullptr && !item->readable)
        return TagResultInvalidData;
    if (item != nullptr)
        MP4TAG_TRY(FillItem(*item));
    const uint32_t count = item != nullptr ? item->DataCount() : 0;
    std::vector<ItemValue> values(count);
    for (uint32_t i = 0; i < count; ++i)
        item->Value(i, values[i]);
    values.push_back(std::move(added));
    return ChangeStored(key, &values);
}

TagResult TagStore::RemoveItem(const ItemKey& key) {
    MP4TAG_TRY(LoadStored());
    return ChangeStored(key, nullptr);
}

TagResult TagStore::GetItemBox(uint32_t index, std::vector<uint8_t>& box) {
    const StoredItem* listed = nullptr;
    MP4TAG_TRY(ItemAt(index, listed));
    // A udta text is no box of the list: its values are had one by one.
    if (!listed->readable || listed->key.type == kItemUserData)
        return TagResultInvalidData;
    StoredItem& item = const_cast<StoredItem&>(*listed);
    MP4TAG_TRY(FillItem(item));
    return BuildItemBox(item, box);
}

TagResult TagStore::SetItemBox(std::span<const uint8_t> box) {
    MP4TAG_TRY(LoadStored());
    const uint64_t length = box.size();
    BufferStream stream(box.data(), length);
    StoredItemList given;
    MP4TAG_TRY(ReadStoredItems(stream, 0, length, 0, given));
    if (given.size() != 1 || given[0]->size != length || !given[0]->readable)
        return TagResultInvalidData;
    StoredItem& read = *given[0];
    if (read.deferred)
        MP4TAG_TRY(ReadStoredItemAt(stream, 0, length, read));
    // A keyed item's box is typed by its index in its own file's keys: no key of this one.
    if (read.DataCount() == 0 || read.key.type == kItemKeyed ||
        (read.key.type == kItemFreeform && read.key.name.empty()) || read.key.type == kItemUserData)
        return TagResultInvalidData;
    StoredItem* item = FindStored(read.key);
    if (item != nullptr && !item->readable)
        return TagResultInvalidData;
    if (item == nullptr) {
        itemTable.push_back(std::unique_ptr<StoredItem>(new StoredItem));
        item = itemTable.back().get();
        item->key = read.key;
    }
    item->HoldBody({read.Body().begin(), read.Body().end()});
    item->deferred = false;
    item->deferredValues.clear();
    item->changed = true;
    return FollowFieldItem(read.key.type);
}

TagResult TagStore::ItemCount(uint32_t& count) {
    MP4TAG_TRY(LoadStored());
    count = 0;
    // Removed items are left out, so the count matches the indexes that ItemAt accepts.
    for (const std::unique_ptr<StoredItem>& item : itemTable)
        count += item->removed ? 0 : 1;
    return TagResultOk;
}

TagResult TagStore::ItemAt(uint32_t index, const StoredItem*& found) {
    MP4TAG_TRY(LoadStored());
    found = nullptr;
    for (const std::unique_ptr<StoredItem>& item : itemTable) {
        if (item->removed)
            continue;
        // The index goes down only for items that are not removed. With a removed item followed by
        // A and B, index 1 passes A, drops to 0 and finds B. Indexes therefore shift after a
        // removal and should not be kept across one.
        if (index-- == 0) {
            found = item.get();
            return TagResultOk;
        }
    }
    return TagResultNotFound;
}

uint32_t TagStore::FieldOfItem(uint32_t type) {
    const ItemRow* row = FindItemRow(type);
    // A type without a row belongs to no field and gives 0xFFFFFFFF, so callers must test for that
    // before using the result as a field.
    return row != nullptr ? static_cast<uint32_t>(row->field) : 0xFFFFFFFFu;
}

TagResult TagStore::ItemName(uint32_t index, uint32_t part, std::u16string& text) {
    const StoredItem* item = nullptr;
    MP4TAG_TRY(ItemAt(index, item));
    // Part 0 is the mean; any other part number gives the name.
    return Utf8ToUtf16(part == 0 ? item->key.mean : item->key.name, text) ? TagResultOk
                                                                          : TagResultInvalidData;
}

// The field records of the type's field follow the first item that holds the field, as a
// fresh Open would read them; they count as unchanged, so the field's writer leaves the item
// as the table wrote it.
TagResult TagStore::FollowFieldItem(BoxType type) {
    const ItemRow* row = FindItemRow(type);
    if (row == nullptr)
        return TagResultOk;
    std::unique_ptr<TagItem> record;
    for (const std::unique_ptr<StoredItem>& item : itemTable) {
        const ItemRow* other = FindItemRow(item->key.type);
        if (item->removed || !item->readable || other == nullptr || !SameHalf(*row, *other))
            continue;
        MP4TAG_TRY(FillItem(*item));
        record = RecordOf(*item, *other);
        break;
    }
    std::erase_if(records, [&](const FieldRecord& held) {
        return held.value->field == row->field && held.value->descFlag == row->descFlag;
    });
    if (record == nullptr)
        return TagResultOk;
    // Counted as read at Open, with its value in memory: behind the others Open read.
    const auto at = std::find_if(records.begin(), records.end(),
                                 [](const FieldRecord& held) { return !held.readAtOpen; });
    FieldRecord resynced;
    resynced.value = std::move(record);
    resynced.readAtOpen = true;
    records.insert(at, std::move(resynced));
    return TagResultOk;
}

// Finds the cover item for the picture methods without reading its content. With create false, a
// missing cover is TagResultOk with a null pointer, so callers must test the pointer as well as
// the result.
TagResult TagStore::CoverItem(StoredItem*& cover, bool create) {
    MP4TAG_TRY(LoadStored());
    ItemKey key;
    key.type = kItemCover;
    cover = FindStored(key);
    if (cover != nullptr && !cover->readable)
        return TagResultInvalidData;
    if (cover != nullptr && !create)
        return TagResultOk;
    if (cover == nullptr && create) {
        itemTable.push_back(std::unique_ptr<StoredItem>(new StoredItem));
        cover = itemTable.back().get();
        cover->key = key;
    }
    return TagResultOk;
}

TagResult TagStore::PictureCount(uint32_t& count) {
    StoredItem* cover = nullptr;
    MP4TAG_TRY(CoverItem(cover, false));
    // The count comes from the item as listed, without a call to FillItem.
    count = cover != nullptr ? cover->DataCount() : 0;
    return TagResultOk;
}

TagResult TagStore::PictureShape(uint32_t index, ValueView& view) {
    StoredItem* cover = nullptr;
    MP4TAG_TRY(CoverItem(cover, false));
    DeferredValue shape;
    if (cover == nullptr || !cover->ValueShape(index, shape))
        return TagResultNotFound;
    view = ValueView{};
    view.kind = PictureKind(shape.indicator);
    view.length = shape.length;
    // A large picture is read piece by piece from where the listing found it.
    view.inFile = cover->deferred && PayloadAsStored(shape.indicator);
    return TagResultOk;
}

TagResult TagStore::Picture(uint32_t index, std::vector<uint8_t>& decoded, ValueView& view) {
    StoredItem* cover = nullptr;
    MP4TAG_TRY(CoverItem(cover, false));
    DeferredValue shape;
    if (cover == nullptr || !cover->ValueShape(index, shape))
        return TagResultNotFound;
    return PictureBytes(*cover, index, decoded, view);
}

TagResult TagStore::PictureBytes(StoredItem& cover, uint32_t index, std::vector<uint8_t>& decoded,
                                 ValueView& view) {
    MP4TAG_TRY(FillItem(cover));
    view = ValueView{};
    DeferredValue shape;
    const uint8_t* lent = nullptr;
    uint32_t lentLength = 0;
    if (cover.ValueShape(index, shape) && PayloadAsStored(shape.indicator) &&
        cover.Payload(index, lent, lentLength)) {
        view.kind = PictureKind(shape.indicator);
        view.bytes = {lent, lentLength};
        view.length = lentLength;
        return TagResultOk;
    }
    ItemValue value;
    if (!cover.Value(index, value))
        return TagResultNotFound;
    MP4TAG_TRY(DecodeItemValue(kItemCover, value, view.kind, decoded));
    if (decoded.size() > UINT32_MAX)
        return TagResultInvalidData;
    view.bytes = decoded;
    view.length = static_cast<uint32_t>(decoded.size());
    return TagResultOk;
}

TagResult TagStore::ReadPicturePart(uint32_t index, uint32_t offset, std::span<uint8_t> out) {
    ValueView shape;
    MP4TAG_TRY(PictureShape(index, shape));
    StoredItem* cover = nullptr;
    MP4TAG_TRY(CoverItem(cover, false));
    DeferredValue stored;
    if (!shape.inFile || !cover->ValueShape(index, stored))
        return TagResultInvalidData;
    if (offset > stored.length || out.size() > stored.length - offset)
        return TagResultInvalidData;
    if (out.empty())
        return TagResultOk;
    return ReadValueAt(itemTableVersion, stored.at, stored.length, offset, out.data(),
                       static_cast<uint32_t>(out.size()));
}

TagResult TagStore::PictureIsCoverField(uint32_t index, bool& same) {
    same = false;
    StoredItem* cover = nullptr;
    MP4TAG_TRY(CoverItem(cover, false));
    DeferredValue shape;
    if (cover == nullptr || !cover->ValueShape(index, shape))
        return TagResultNotFound;
    const size_t field = IndexOf(FieldCoverArt, 0);
    if (cover->changed || field == records.size())
        return TagResultOk;
    const FieldRecord& held = records[field];
    const TagItem& record = *held.value;
    // Both left in the file: one place in one version of it holds both.
    if (cover->deferred) {
        same = InFile(held) && PayloadAsStored(shape.indicator) && shape.at == held.storedAt &&
               shape.length == record.length && itemTableVersion == versionAtOpen;
        return TagResultOk;
    }
    // Both in memory (small, or read since): compared.
    if (InFile(held))
        return TagResultOk;
    std::vector<uint8_t> decoded;
    ValueView view;
    MP4TAG_TRY(PictureBytes(*cover, index, decoded, view));
    const size_t size = view.bytes.size();
    same = record.HasValue() && size != 0 && size == record.length &&
           std::memcmp(view.bytes.data(), record.data.get(), size) == 0;
    return TagResultOk;
}

TagResult TagStore::SetPicture(uint32_t index, uint32_t kind, std::span<const uint8_t> value) {
    ItemValue picture;
    MP4TAG_TRY(EncodeItemValue(kItemCover, kind, value.data(), static_cast<uint32_t>(value.size()),
                               picture));
    StoredItem* cover = nullptr;
    MP4TAG_TRY(CoverItem(cover, false));
    if (cover != nullptr)
        MP4TAG_TRY(FillItem(*cover));
    const uint32_t count = cover != nullptr ? cover->DataCount() : 0;
    if (index > count)
        return TagResultInvalidData;
    std::vector<ItemValue> values(count);
    for (uint32_t i = 0; i < count; ++i)
        cover->Value(i, values[i]);
    if (index == count)
        values.push_back(std::move(picture));
    else
        values[index] = std::move(picture);
    return ChangeStored(ItemKey{kItemCover, {}, {}}, &values);
}

TagResult TagStore::RemovePicture(uint32_t index) {
    StoredItem* cover = nullptr;
    MP4TAG_TRY(CoverItem(cover, false));
    const uint32_t count = cover != nullptr ? cover->DataCount() : 0;
    // This covers a missing cover too: its count is 0, so every index returns here and the pointer
    // is not null below.
    if (index >= count)
        return TagResultNotFound;
    MP4TAG_TRY(FillItem(*cover));
    std::vector<ItemValue> values;
    for (uint32_t i = 0; i < count; ++i) {
        ItemValue value;
        cover->Value(i, value);
        if (i != index)
            values.push_back(std::move(value));
    }
    // Taking out the last picture removes the whole item rather than leaving a cover without data.
    return ChangeStored(ItemKey{kItemCover, {}, {}}, values.empty() ? nullptr : &values);
}

}  // namespace mp4tag
