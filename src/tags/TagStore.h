#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp4/io/BoxReader.h"
#include "mp4/io/FileStream.h"
#include "mp4/metadata/StoredItems.h"
#include "vocabulary/FieldCatalogue.h"

namespace mp4tag {

// The record exchanged for FieldLyrics instead of a value buffer. On 32-bit targets it is 16
// bytes with its fields at 0, 4, 8 and 12; elsewhere the pointers are native.
struct LyricsPair {
    char16_t* descText;     // the half kept in the desc item
    uint32_t descLength;    // bytes
    char16_t* lyricsText;   // the half kept in the lyrics item
    uint32_t lyricsLength;  // bytes
};

// The tags of one file between open and close. The file is open only inside Load, Save and
// the reads of a cover's or private blob's bytes: Load notes where those lie and how long they
// are, GetField reads them when asked for the bytes (a size query reads nothing), and only from
// the file Load read, under the shared side of the commit lock: same identity, length and write
// times, no commit's record at its end, the data box in front of the bytes as it was. A file
// written since gives TagResultIoError for them (Load again to read the new file). A commit
// reads them under its lock before it writes.
// SetField gives its value to every record of the field (a file may hold two boxes for one
// field); a picture kind given for the cover or a private blob replaces the record's kind.
class TagStore final {
  public:
    // Copies the path (any length) and loads the file; result says whether the store is usable.
    TagStore(const char16_t* path, TagResult& result);
    virtual ~TagStore();
    TagStore(const TagStore&) = delete;
    TagStore& operator=(const TagStore&) = delete;

    // Reads the file under the shared side of the commit lock, so never in the middle of a
    // commit: one that is running is waited for, and the record left at the file's end by one
    // that did not finish is applied first, so the tags read are the original's (or the
    // complete result's). A file written during the read is read again. When that takes longer
    // than kLockWaitMs in all, the file is busy: TagResultIoError, step "lock".
    void Load(TagResult& result);
    // Holds the file's commit lock (waiting kLockWaitMs for another writer) from the first
    // read of the commit to its last write.
    TagResult Save();
    // Off: commits do not wait for the disk.
    void SetSync(bool on) { sync = on; }
    // The step and system error of the last failing Load or Save; none after a success.
    const Failure& LastFailure() const { return failure; }

    static constexpr uint32_t kLockWaitMs = 5000;
    // Between two reads of a file that was written during the first.
    static constexpr uint32_t kRetryPauseMs = 10;
    void Clear();

    TagResult GetField(uint32_t field, uint32_t* kind, void* buffer, uint32_t* length);
    // Up to *length bytes of the field's value from byte `offset` on; *length becomes the count
    // given (0 at or past the end). A cover or blob left in the file is read from it as
    // GetField reads it. Not for the lyrics pair (TagResultInvalidData).
    TagResult GetFieldPart(uint32_t field, uint32_t offset, void* buffer, uint32_t* length);
    TagResult SetField(uint32_t field, uint32_t kind, const void* data, uint32_t length);

    TagItem* Find(uint32_t field, uint8_t descFlag);
    TagResult ReplaceData(TagItem* record, const void* data, uint32_t length);
    TagResult AddItem(uint32_t field, uint32_t kind, const void* data, uint32_t length,
                      uint8_t descFlag);

    // The item table: every item of the list as stored, made on first use from the list Open
    // read (its bytes kept in memory, or a larger list read again from the file Open read) and,
    // after a commit, from the file as it then stands. Its changes join the fields' in the next
    // Save, which writes them first; an item of a type that holds a field gives the field its
    // value.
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
    // Up to *length bytes of the index-th picture from byte `offset` on, as GetFieldPart gives
    // a field's; *length becomes the count given. A picture of an item left in the file is read
    // from the file the table was read from, as GetPicture reads it.
    TagResult GetPicturePart(uint32_t index, uint32_t offset, void* buffer, uint32_t* length);
    // same: GetField(FieldCoverArt) gives the index-th picture's bytes now. False whenever that
    // is not certain: both values lie at one place of one version of the file, or both are in
    // memory and compare equal.
    TagResult PictureIsCoverField(uint32_t index, bool& same);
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
        ValueBytes data;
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
    // Why a read of the file must be made again: it ends in a commit's record the recovery has
    // not seen (whose bytes below may be torn, or are the original's), or a commit may be at
    // work (it changed during the read, or the record's process still runs).
    enum ReadAgain : uint8_t { ReadAgainNo, ReadAgainMendTorn, ReadAgainMend, ReadAgainWait };
    TagResult RecoverBeforeReading(bool mayBeTorn, bool& mended);
    TagResult LoadSettled(uint32_t waitMs, bool mended, ReadAgain& again);
    // Asked under the shared lock, where no commit runs (unless the file system has no locks).
    static ReadAgain CommitLeftRecord(FileStream& stream, bool mended);
    // Holds the shared lock of a stream just opened (openError: its error) for a later read of
    // what Open found: TagResultIoError when it cannot be had in kLockWaitMs or a commit left
    // its record.
    TagResult HoldForReading(FileStream& stream, int32_t openError) const;
    TagResult SaveLocked(FileStream& stream);
    // True when some record's kind or value may differ from what Open read.
    bool MayDiffer() const;
    size_t IndexOf(uint32_t field, uint8_t descFlag) const;
    // The record's value is still in the file (Open read no bytes of it).
    bool InFile(size_t index) const;
    // The value Open read for a record changed since is still in the file.
    bool OriginalInFile(size_t index) const;
    uint32_t LengthOf(size_t index) const;
    // count bytes from `offset` on of the value in the file at `at`, `length` long.
    TagResult ReadStored(size_t index, uint32_t offset, uint8_t* out, uint32_t count);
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
    // The list read again from the file, with no journal beside it and the same version before
    // the read and after it: the version Open read while the table is to come from Open's list.
    TagResult ReadTableFromFile();
    bool ItemTableChanged() const;
    // Reads the children of an item left in the file, from the file the table was read from.
    TagResult FillItem(StoredItem& item);
    StoredItem* FindStored(const ItemKey& key);
    TagResult ChangeStored(const ItemKey& key, std::vector<ItemValue>* values);
    TagResult ResyncField(BoxType type);
    TagResult CoverItem(StoredItem*& cover, bool create);
    // The index-th picture as GetPicture gives it, read from the file when it is left there:
    // lent from the item when its label gives it as stored, else decoded into `decoded`.
    TagResult PictureBytes(StoredItem& cover, uint32_t index, uint32_t& kind,
                           std::vector<uint8_t>& decoded, const uint8_t*& bytes, size_t& length);

    TagItemList items;
    // The item list as Open read it, when it was small enough to be read whole: the records of
    // its pictures and blobs point into it. Goes after the records (Clear).
    std::unique_ptr<uint8_t[]> listBytes;
    // One entry per record read at Open, in list order; records behind them were added since.
    std::vector<Original> originals;
    // One entry per record read at Open (none at all when Open read every value): where the
    // value Open found lies in the file, for a cover or blob whose bytes have not been read; 0
    // for every other record.
    std::vector<uint64_t> storedAt;
    // The file as Open read it: the values left in it are read only from this version.
    FileVersion versionAtOpen;
    int64_t durationMs = 0;
    std::u16string path;
    bool sync = true;
    Failure failure;
    // Where Open found the item list (size 0: none).
    BoxHeader listAtOpen;
    // The item table, made on its first use.
    bool itemTableLoaded = false;
    StoredItemList itemTable;
    // The file the table was read from: the values of its items left there come only from it.
    FileVersion itemTableVersion;
    // The table is to come from the list Open read; after a commit, from the file as it stands
    // when the table is first used.
    bool tableFromOpen = false;
};

}  // namespace mp4tag
