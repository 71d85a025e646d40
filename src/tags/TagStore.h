#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mp4/io/BoxReader.h"
#include "mp4/io/FileStream.h"
#include "mp4/metadata/ChapterList.h"
#include "mp4/metadata/StoredItems.h"
#include "mp4/metadata/TagItem.h"
#include "vocabulary/FieldCatalogue.h"

namespace mp4tag {

// One record of the store: the field's value now, what Open read of it, and where Open found
// it in the file.
struct FieldRecord {
    std::unique_ptr<TagItem> value;
    // Open read the record (every record behind the last of those was added since).
    bool readAtOpen = false;
    // The value changed since Open read it; `original` then holds the kind, length and bytes
    // Open read.
    bool changed = false;
    TagItem original;
    // Where the value Open found lies in the file while its bytes have not been read (a large
    // cover or blob); 0 for every other record.
    uint64_t storedAt = 0;
};

// A value as the store answers it: its kind and length, and its bytes when they are in
// memory. A value still in the file has no bytes here (inFile); the store reads them into a
// buffer on request.
struct ValueView {
    uint32_t kind = DataKindText;
    uint32_t length = 0;
    std::span<const uint8_t> bytes;
    bool inFile = false;
};

// What an open found of the file, told whether or not it could read the tags.
struct OpenNotes {
    // The step and system error of a failed open; none after a success.
    Failure failure;
    // The top-level box found ending past the end of the file (size 0: none).
    BoxHeader cut;
    // The file's length at the open.
    uint64_t size = 0;
};

// The tags of one file between open and close. The file is open only inside Load, Save and
// the reads of a cover's or private blob's bytes: Load notes where those lie and how long they
// are, ReadFieldPart reads them when asked for the bytes, and only from the file Load read,
// under the shared side of the commit lock: same identity, length and write times, no commit's
// record at its end, the data box in front of the bytes as it was. A file written since gives
// TagResultIoError for them (Load again to read the new file). A commit reads them under its lock
// before it writes. SetField gives its value to every record of the field (a file may hold two
// boxes for one field); a picture kind given for the cover or a private blob replaces the record's
// kind.
class TagStore final {
  public:
    // Copies the path (any length) and reads the file under the shared side of the commit
    // lock, so never in the middle of a commit: one that is running is waited for, and the
    // record left at the file's end by one that did not finish is applied first, so the tags
    // read are the original's (or the complete result's). A file written during the read is
    // read again. When that takes longer than kLockWaitMs in all, the file is busy:
    // TagResultIoError, step "lock". `store` is set only on success; `notes`, when given, tell
    // what the open found either way.
    static TagResult Open(const char16_t* path, std::unique_ptr<TagStore>& store,
                          OpenNotes* notes = nullptr);
    ~TagStore();
    TagStore(const TagStore&) = delete;
    TagStore& operator=(const TagStore&) = delete;

    // Holds the file's commit lock (waiting kLockWaitMs for another writer) from the first
    // read of the commit to its last write.
    TagResult Save();
    // Off: commits do not wait for the disk.
    void SetSync(bool on) { sync = on; }
    // The step and system error of the last failing Save or read of the file; none after a
    // success.
    const Failure& LastFailure() const { return failure; }

    static constexpr uint32_t kLockWaitMs = 5000;
    // Between two reads of a file that was written during the first.
    static constexpr uint32_t kRetryPauseMs = 10;
    void Clear();

    // The value of the first record of (field, descFlag); TagResultNotFound without one. A
    // record without a value answers length 0.
    TagResult FieldValue(uint32_t field, uint8_t descFlag, ValueView& view) const;
    // The bytes of that value from `offset` on into `out`, which must lie inside the value;
    // a value left in the file is read from it.
    TagResult ReadFieldPart(uint32_t field, uint8_t descFlag, uint32_t offset,
                            std::span<uint8_t> out);
    // An empty value removes the field at the next Save.
    TagResult SetField(uint32_t field, uint8_t descFlag, uint32_t kind,
                       std::span<const uint8_t> value);

    // The item table: every item of the list as stored, as Open's walk of the list found it
    // (made on first use from the list Open kept in memory, or by Open's walk of a larger list,
    // its large values left in the file, read on demand) and, after a commit, from the file as
    // it then stands when first used. Its changes join
    // the fields' in the next Save, which writes them first; an item of a type that holds a field
    // gives the field its value.
    static TagResult MakeKey(uint32_t type, const char16_t* mean, const char16_t* name,
                             ItemKey& key);
    // The item's first value, decoded.
    TagResult GetItem(const ItemKey& key, uint32_t& kind, std::vector<uint8_t>& bytes);
    // The value of the item's index-th data box (0: GetItem's), decoded; TagResultNotFound past
    // its last.
    TagResult GetItemValue(const ItemKey& key, uint32_t index, uint32_t& kind,
                           std::vector<uint8_t>& bytes);
    // A further data box behind the item's others, in the form of its type; a new item when the
    // list has none of the key.
    TagResult AddItemValue(const ItemKey& key, uint32_t kind, std::span<const uint8_t> value);
    TagResult SetItem(const ItemKey& key, uint32_t kind, std::span<const uint8_t> value);
    TagResult RemoveItem(const ItemKey& key);
    TagResult ItemCount(uint32_t& count);
    // The index-th item that is not removed; none past the end.
    TagResult ItemAt(uint32_t index, const StoredItem*& item);
    // The field an item of the type holds; 0xFFFFFFFF for none.
    static uint32_t FieldOfItem(uint32_t type);
    // part 0: the mean, 1: the name of the index-th item, as UTF-16.
    TagResult ItemName(uint32_t index, uint32_t part, std::u16string& text);
    TagResult PictureCount(uint32_t& count);
    // The index-th picture's kind and stored length, reading nothing of a picture left in the
    // file; inFile when its bytes are read from the file piece by piece (ReadPicturePart).
    TagResult PictureShape(uint32_t index, ValueView& view);
    // The index-th picture's kind and bytes: lent from the item when its label gives them as
    // stored, else decoded into `decoded`. A picture of an item left in the file is read from
    // the file the table was read from.
    TagResult Picture(uint32_t index, std::vector<uint8_t>& decoded, ValueView& view);
    // The bytes from `offset` on of a picture whose shape says inFile, into `out`, which must
    // lie inside the picture.
    TagResult ReadPicturePart(uint32_t index, uint32_t offset, std::span<uint8_t> out);
    // same: GetField(FieldCoverArt) gives the index-th picture's bytes now. False whenever that
    // is not certain: both values lie at one place of one version of the file, or both are in
    // memory and compare equal.
    TagResult PictureIsCoverField(uint32_t index, bool& same);
    // The index-th item as one box, its children as stored.
    TagResult GetItemBox(uint32_t index, std::vector<uint8_t>& box);
    // One whole item box in place of the item of its key, or behind the others.
    TagResult SetItemBox(std::span<const uint8_t> box);
    // An index equal to the count adds a picture behind the others.
    TagResult SetPicture(uint32_t index, uint32_t kind, std::span<const uint8_t> value);
    TagResult RemovePicture(uint32_t index);

    int64_t DurationMs() const { return durationMs; }
    // Both chapter lists of the file as Open read them, or as the last commit wrote them.
    const FileChapters& Chapters() const { return chapters; }
    // The list the next Save writes in the forms given (ChapterForm bits; empty: the form's
    // chapters go); a form that holds the list already changes nothing. TagResultInvalidData
    // for a list CheckChapterList refuses, with nothing changed.
    TagResult SetChapters(uint32_t forms, const std::vector<Chapter>& list);
    const std::vector<FieldRecord>& Records() const { return records; }
    const std::u16string& Path() const { return path; }

  private:
    explicit TagStore(const char16_t* path);
    TagResult Load();
    // Keeps the kind and value of the record as Open read them, before its first change.
    static void KeepOriginal(FieldRecord& record);
    static bool Differs(const FieldRecord& record);
    // Copies of the records of every field that has a record whose kind or value differs from
    // what Open read, and of the records added since, in list order.
    TagResult ChangedRecords(TagItemList& changed) const;
    void ForgetOriginals();
    // After a commit: the form now holds the list it was given.
    static void TakeChange(std::optional<std::vector<Chapter>>& change, ChapterList& held);
    TagResult AddRecord(uint32_t field, uint32_t kind, std::span<const uint8_t> value,
                        uint8_t descFlag);
    // Why a read of the file must be made again: it ends in a commit's record the recovery has
    // not seen (whose bytes below may be torn, or are the original's), or a commit may be at
    // work (it changed during the read, or the record's process still runs).
    enum ReadAgain : uint8_t { ReadAgainNo, ReadAgainMendTorn, ReadAgainMend, ReadAgainWait };
    TagResult RecoverBeforeReading(bool mayBeTorn, bool& mended);
    TagResult LoadSettled(uint32_t waitMs, bool mended, ReadAgain& again);
    // Asked under the shared lock, where no commit runs (unless the file system has no locks).
    static ReadAgain CommitLeftRecord(FileStream& stream, bool mended);
    // Holds the shared lock of a stream just opened for a later read of what Open found:
    // TagResultIoError when it cannot be had in kLockWaitMs or a commit left its record.
    TagResult HoldForReading(FileStream& stream) const;
    TagResult SaveLocked(FileStream& stream);
    // True when some record's kind or value may differ from what Open read.
    bool MayDiffer() const;
    size_t IndexOf(uint32_t field, uint8_t descFlag) const;
    // The record's value is still in the file (Open read no bytes of it).
    static bool InFile(const FieldRecord& record);
    // The value Open read for a record changed since is still in the file.
    static bool OriginalInFile(const FieldRecord& record);
    static uint32_t LengthOf(const FieldRecord& record);
    // count bytes from `offset` on of the value in the file at `at`, `length` long.
    TagResult ReadStored(const FieldRecord& record, uint32_t offset, uint8_t* out, uint32_t count);
    // The same through an open stream of the file, which must be at `version`.
    static TagResult ReadValueFrom(FileStream& stream, const FileVersion& version, uint64_t at,
                                   uint32_t length, uint32_t offset, uint8_t* out, uint32_t count);
    // The same from the file at `path` as it stood at `version`, for a field's or a picture's
    // value; a journal beside it (a commit at work) gives TagResultIoError.
    TagResult ReadValueAt(const FileVersion& version, uint64_t at, uint32_t length, uint32_t offset,
                          uint8_t* out, uint32_t count);
    // Under the commit's lock: every value still in the file is read into memory when the
    // file is the one Open read; when it is not, they stay as they are.
    TagResult FillStored(FileStream& stream);
    TagResult LoadStored();
    // The table's items of the list Open kept in memory, by the headers its walk found.
    void TableFromDirectory();
    // The list read again from the file, with no journal beside it and the same version before
    // the read and after it: the version Open read while the table is to come from Open's list.
    TagResult ReadTableFromFile();
    // The keyed items of the file Open read, from the file, as long as it is that version.
    TagResult ReadKeyedAtOpen();
    // The udta texts Open read join the table, behind the list's items.
    void TakeTextsAtOpen();
    bool ItemTableChanged() const;
    // Reads the children of an item left in the file, from the file the table was read from.
    TagResult FillItem(StoredItem& item);
    StoredItem* FindStored(const ItemKey& key);
    TagResult ChangeStored(const ItemKey& key, std::vector<ItemValue>* values);
    TagResult FollowFieldItem(BoxType type);
    TagResult CoverItem(StoredItem*& cover, bool create);
    TagResult PictureBytes(StoredItem& cover, uint32_t index, std::vector<uint8_t>& decoded,
                           ValueView& view);

    // In list order: the records Open read, then those added since.
    std::vector<FieldRecord> records;
    // The item list as Open read it, when it was small enough to be read whole: the records of
    // its pictures and blobs and the items of the table point into it. Goes after the records
    // (Clear).
    std::unique_ptr<uint8_t[]> listBytes;
    // The headers of its items as Open's walk found them, for the table.
    std::vector<BoxHeader> listDirectory;
    // The file as Open read it: the values left in it are read only from this version.
    FileVersion versionAtOpen;
    int64_t durationMs = 0;
    FileChapters chapters;
    // New lists of each form for the next Save.
    std::optional<std::vector<Chapter>> neroChange;
    std::optional<std::vector<Chapter>> quickTimeChange;
    std::u16string path;
    bool sync = true;
    Failure failure;
    BoxHeader cutAtOpen;
    uint64_t sizeAtOpen = 0;
    // Where Open found the item list (size 0: none).
    BoxHeader listAtOpen;
    // Where Open found QuickTime's keyed meta box (size 0: none), whose items the table lists.
    BoxHeader keyedAtOpen;
    // The udta texts Open read (asset boxes, QuickTime texts), until the table takes them.
    StoredItemList textsAtOpen;
    // The item table, made on its first use.
    bool itemTableLoaded = false;
    StoredItemList itemTable;
    // The bodies of the table's items as read, which the items lend.
    ItemBodies tableBytes;
    // The file the table was read from: the values of its items left there come only from it.
    FileVersion itemTableVersion;
    // The table is to come from the list Open read; after a commit, from the file as it stands
    // when the table is first used.
    bool tableFromOpen = false;
};

}  // namespace mp4tag
