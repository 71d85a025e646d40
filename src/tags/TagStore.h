#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp4/metadata/StoredItems.h"
#include "tags/FieldCatalogue.h"

namespace mp4tag {

class FileStream;

// The record exchanged for FieldLyrics instead of a value buffer. On 32-bit targets it is 16
// bytes with its fields at 0, 4, 8 and 12; elsewhere the pointers are native.
struct LyricsPair {
    char16_t* descText;     // the half kept in the desc item
    uint32_t descLength;    // bytes
    char16_t* lyricsText;   // the half kept in the lyrics item
    uint32_t lyricsLength;  // bytes
};

// The tags of one file between open and close. The file is open only inside Load and Save.
// SetField gives its value to every record of the field (a file may hold two boxes for one
// field); a picture kind given for the cover or a private blob replaces the record's kind.
class TagStore final {
  public:
    // Copies the path (any length) and loads the file; result says whether the store is usable.
    TagStore(const char16_t* path, TagResult& result);
    virtual ~TagStore();
    TagStore(const TagStore&) = delete;
    TagStore& operator=(const TagStore&) = delete;

    // A journal left beside the file by a commit that did not finish is applied first (unless a
    // commit of another process is running right now), so the tags read are the original's.
    void Load(TagResult& result);
    // Holds the file's commit lock (waiting kLockWaitMs for another writer) from the first
    // read of the commit to its last write.
    TagResult Save();
    // Off: commits do not wait for the disk.
    void SetSync(bool on) { sync = on; }
    // The step and system error of the last failing Load or Save; none after a success.
    const Failure& LastFailure() const { return failure; }

    static constexpr uint32_t kLockWaitMs = 5000;
    void Clear();

    TagResult GetField(uint32_t field, uint32_t* kind, void* buffer, uint32_t* length);
    TagResult SetField(uint32_t field, uint32_t kind, const void* data, uint32_t length);

    TagItem* Find(uint32_t field, uint8_t descFlag);
    TagResult ReplaceData(TagItem* record, const void* data, uint32_t length);
    TagResult AddItem(uint32_t field, uint32_t kind, const void* data, uint32_t length,
                      uint8_t descFlag);

    // The item table: every item of the list as stored, read from the file on first use. Its
    // changes join the fields' in the next Save, which writes them first; an item of a type
    // that holds a field gives the field its value.
    static TagResult MakeKey(uint32_t type, const char16_t* mean, const char16_t* name,
                             ItemKey& key);
    TagResult GetItem(const ItemKey& key, uint32_t* kind, void* buffer, uint32_t* length);
    TagResult SetItem(const ItemKey& key, uint32_t kind, const void* data, uint32_t length);
    TagResult RemoveItem(const ItemKey& key);
    TagResult ItemCount(uint32_t& count);
    // The index-th item that is not removed; none past the end.
    TagResult ItemAt(uint32_t index, const StoredItem*& item);
    // The field an item of the type holds; 0xFFFFFFFF for none.
    static uint32_t FieldOfItem(uint32_t type);
    // part 0: the mean, 1: the name of the index-th item, as UTF-16.
    TagResult ItemName(uint32_t index, uint32_t part, std::u16string& text);
    TagResult PictureCount(uint32_t& count);
    TagResult GetPicture(uint32_t index, uint32_t* kind, void* buffer, uint32_t* length);
    // An index equal to the count adds a picture behind the others.
    TagResult SetPicture(uint32_t index, uint32_t kind, const void* data, uint32_t length);
    TagResult RemovePicture(uint32_t index);

    int64_t DurationMs() const { return durationMs; }
    const TagItemList& Items() const { return items; }
    const std::u16string& Path() const { return path; }

  private:
    // What Open read of one record, kept from the moment the record first changes.
    struct Original {
        bool kept = false;
        DataKind kind = DataKindText;
        uint32_t length = 0;
        std::unique_ptr<uint8_t[]> data;
    };

    // Keeps the kind and value of the record at index as Open read them, before its first
    // change.
    void KeepOriginal(size_t index);
    bool Differs(size_t index) const;
    // Copies of the records of every field that has a record whose kind or value differs from
    // what Open read, and of the records added since, in list order.
    TagResult ChangedRecords(TagItemList& changed) const;
    void ForgetOriginals();
    TagResult SetRecords(uint32_t field, uint32_t kind, const void* data, uint32_t length,
                         uint8_t descFlag);
    TagResult GetLyrics(uint32_t* kind, void* buffer, uint32_t length);
    static void CopyHalf(const TagItem* record, char16_t* text, uint32_t& textLength);
    TagResult RecoverBeforeReading();
    TagResult SaveLocked(FileStream& stream, const TagItemList& changed);
    TagResult LoadStored();
    bool StoredChanged() const;
    StoredItem* FindStored(const ItemKey& key);
    TagResult ChangeStored(const ItemKey& key, std::vector<ItemValue>* values);
    TagResult ResyncField(BoxType type);
    TagResult CoverItem(StoredItem*& cover, bool create);

    TagItemList items;
    // One entry per record read at Open, in list order; records behind them were added since.
    std::vector<Original> originals;
    int64_t durationMs = 0;
    std::u16string path;
    bool sync = true;
    Failure failure;
    bool storedLoaded = false;
    StoredItemList stored;
};

}  // namespace mp4tag
