#include "tags/TagStore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "mp4/boxes/Mp4File.h"
#include "mp4/io/FileStream.h"
#include "mp4/io/InPlace.h"
#include "mp4/metadata/ChapterReader.h"
#include "mp4/metadata/ChapterWriter.h"
#include "mp4/metadata/Commit.h"
#include "mp4/metadata/ItemCodec.h"
#include "mp4/metadata/Reader.h"
#include "mp4/metadata/UserDataItems.h"

namespace mp4tag {

namespace {

uint32_t ValueLength(const TagItem& value) {
    return value.HasValue() ? value.length : 0;
}

bool IsBlobField(uint32_t field) {
    return field == FieldCoverArt || field == FieldPrivateA || field == FieldPrivateB ||
           field == FieldPrivateC;
}

bool IsPictureKind(uint32_t kind) {
    return kind == DataKindJpeg || kind == DataKindPng || kind == DataKindBinary;
}

std::unique_ptr<uint8_t[]> CopyOf(std::span<const uint8_t> bytes) {
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes.size()]);
    if (copy)
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

}  // namespace

TagStore::TagStore(const char16_t* filePath) {
    if (filePath != nullptr)
        path = filePath;
}

TagResult TagStore::Open(const char16_t* path, std::unique_ptr<TagStore>& store, OpenNotes* notes) {
    store.reset();
    std::unique_ptr<TagStore> opened(new (std::nothrow) TagStore(path));
    if (opened == nullptr)
        return TagResultOutOfMemory;
    const TagResult result = opened->Load();
    if (notes != nullptr)
        *notes = OpenNotes{opened->failure, opened->cutAtOpen, opened->sizeAtOpen};
    if (result == TagResultOk)
        store = std::move(opened);
    return result;
}

TagStore::~TagStore() {
    Clear();
}

// A read that meets a commit waits for it and reads again: a commit holding the lock is waited
// for by the shared lock, one that died is mended first, and a file written during the read (by
// a writer that takes no lock) is read again. Past kLockWaitMs in all the file is busy.
TagResult TagStore::Load() {
    Clear();
    durationMs = 0;
    failure = Failure{};
    const auto start = std::chrono::steady_clock::now();
    bool mended = false;
    for (uint32_t attempt = 0;; ++attempt) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        const uint32_t left =
            waited.count() < kLockWaitMs ? kLockWaitMs - static_cast<uint32_t>(waited.count()) : 0;
        ReadAgain again = ReadAgainNo;
        const TagResult result = LoadSettled(left, mended, again);
        if (again == ReadAgainNo)
            return result;
        Clear();
        if (left == 0) {
            failure = Failure{FailureStepLock, EWOULDBLOCK};
            return TagResultIoError;
        }
        // A commit that ended between the open and the lock needs no pause; anything that keeps
        // happening gets the others' time.
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
        if (again == ReadAgainWait)
            continue;
        MP4TAG_TRY(RecoverBeforeReading(again == ReadAgainMendTorn, mended));
    }
}

// One read of the file under the shared lock. `again` stays ReadAgainNo when the read is final
// (done or failed); else it tells why the file must be read again.
TagResult TagStore::LoadSettled(uint32_t waitMs, bool mended, ReadAgain& again) {
    std::unique_ptr<FileStream> stream;
    TagResult result = FileStream::Open(path.c_str(), FileMode::Read, stream, failure);
    // No memory for the open file is no memory, whichever layer ran out.
    if (result == TagResultIoError && failure.systemError == ENOMEM)
        result = TagResultOutOfMemory;
    if (result != TagResultOk)
        return result;
    if (stream->LockShared(waitMs) != TagResultOk) {
        failure = stream->FirstFailure();
        return TagResultIoError;
    }
    again = CommitLeftRecord(*stream, mended);
    if (again != ReadAgainNo)
        return TagResultOk;
    // No tree of the file is needed to read its tags: the movie box is found by its header.
    MovieBox movie;
    TagResult opened = FindMovie(*stream, movie);
    cutAtOpen = movie.cut;
    sizeAtOpen = static_cast<uint64_t>(std::max<int64_t>(stream->GetSize(), 0));
    // The keyed meta box, the chapters and the udta texts are looked for first, while the window
    // still holds the movie's first boxes: behind a large list the window holds the list's end.
    keyedAtOpen = BoxHeader{};
    if (opened == TagResultOk)
        FindKeyedMetaIn(*stream, movie.header, keyedAtOpen);
    if (opened == TagResultOk)
        opened = ReadChapters(*stream, movie.header, chapters);
    textsAtOpen.clear();
    if (opened == TagResultOk)
        opened = ReadUserDataItems(*stream, movie.header, textsAtOpen);
    TagItemList items;
    std::vector<StoredValue> stored;
    if (opened == TagResultOk)
        opened = ReadItemsDeferred(*stream, movie.header, items, stored, listBytes, listAtOpen,
                                   itemTable, tableBytes, listDirectory);
    // What a writer without the lock left half-written says nothing about the file.
    FileVersion now;
    if (!stream->QueryVersion(now)) {
        failure = stream->FirstFailure();
        Clear();
        return TagResultIoError;
    }
    if (!(now == stream->VersionAtOpen())) {
        again = ReadAgainWait;
        return TagResultOk;
    }
    // The walks take a read that failed for the end of a box, so what they found (or did not
    // find: a movie, a list) may be short of what the file holds: a read inside the file that
    // failed fails the open.
    if (opened != TagResultOutOfMemory && stream->ReadFault().step != FailureStepNone) {
        failure = stream->ReadFault();
        Clear();
        return TagResultIoError;
    }
    if (opened != TagResultOk) {
        if (opened == TagResultIoError)
            failure = stream->FirstFailure();
        Clear();
        return opened;
    }
    records.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        records[i].value = std::move(items[i]);
        records[i].readAtOpen = true;
    }
    for (const StoredValue& value : stored)
        records[value.index].storedAt = value.at;
    versionAtOpen = stream->VersionAtOpen();
    durationMs = movie.durationMs;
    tableFromOpen = true;
    // A list walked in the file gave the table in the same walk; the items of a keyed meta box
    // beside it are added when the table is first used, and so are those of a list in memory.
    if (listAtOpen.size != 0 && !listBytes && keyedAtOpen.size == 0) {
        itemTableVersion = versionAtOpen;
        itemTableLoaded = true;
        TakeTextsAtOpen();
    }
    return TagResultOk;
}

// Under the shared lock no commit is running, so a record at the file's end is a dead commit's,
// to be mended first; where the file system has no locks, one whose process still runs is a live
// commit's, waited for. A record the recovery has seen and left alone (the file was changed by
// other means since) is read past, as the bytes below it stand. One read at the file's end.
TagStore::ReadAgain TagStore::CommitLeftRecord(FileStream& stream, bool mended) {
    const RecordState record = ProbeRecord(stream);
    if (record == RecordStateNone)
        return ReadAgainNo;
    if (stream.LocksMissing() && RecordOwnerAlive(stream))
        return ReadAgainWait;
    if (mended)
        return ReadAgainNo;
    return record == RecordStatePresent ? ReadAgainMendTorn : ReadAgainMend;
}

// The file ends in a commit's record, or maybe in one cut short. A commit that holds the lock
// is alive and ends its commit itself, and so does one that still runs where the file system has
// no locks: the read waits for them. `mended`: the recovery ran under the lock.
TagResult TagStore::RecoverBeforeReading(bool mayBeTorn, bool& mended) {
    std::unique_ptr<FileStream> stream;
    Failure opening;
    const TagResult opened = FileStream::Open(path.c_str(), FileMode::Update, stream, opening);
    if (opened == TagResultOutOfMemory)
        return opened;
    if (opened != TagResultOk && !mayBeTorn) {
        mended = true;  // below a record cut short lies the original: it is read as it is
        return TagResultOk;
    }
    if (opened != TagResultOk) {
        // A file that may be torn and cannot be mended is not read.
        failure = Failure{FailureStepRecover, opening.systemError};
        return TagResultIoError;
    }
    // Held by another reader for a moment, or by a commit that just began: asked again.
    if (stream->Lock(0) != TagResultOk)
        return TagResultOk;
    if (stream->LocksMissing() && RecordOwnerAlive(*stream))
        return TagResultOk;
    bool applied = false;
    Failure mending;
    const TagResult result = RecoverFile(*stream, true, mending, applied);
    mended = true;
    if (result == TagResultOk || !mayBeTorn)
        return TagResultOk;
    failure = mending;
    return result;
}

// Only the fields that changed are written: every other item keeps its boxes and bytes as the
// file holds them, whatever shape they have, and a change another writer made meanwhile stays.
TagResult TagStore::Save() {
    failure = Failure{};
    if ((records.empty() || !MayDiffer()) && !ItemTableChanged() && !neroChange && !quickTimeChange)
        return TagResultOk;
    std::unique_ptr<FileStream> stream;
    MP4TAG_TRY(FileStream::Open(path.c_str(), FileMode::Update, stream, failure));
    const TagResult result = SaveLocked(*stream);
    if (result != TagResultOk && failure.step == FailureStepNone)
        failure = stream->FirstFailure();
    return result;
}

// The lock is held until the stream closes, after the last write. A commit that another
// process left unfinished is rolled back first, so this one starts from a whole file. What
// changed is decided under the lock, once the values left in the file have been read.
TagResult TagStore::SaveLocked(FileStream& stream) {
    MP4TAG_TRY(stream.Lock(kLockWaitMs));
    // Without locks, a live commit of another process is told by its record: this one waits
    // for nobody and takes nothing from it.
    if (stream.LocksMissing() && RecordOwnerAlive(stream)) {
        failure = Failure{FailureStepLock, 0};
        return TagResultIoError;
    }
    bool applied = false;
    MP4TAG_TRY(RecoverFile(stream, sync, failure, applied));
    MP4TAG_TRY(FillStored(stream));
    TagItemList changed;
    MP4TAG_TRY(ChangedRecords(changed));
    if (changed.empty() && !ItemTableChanged() && !neroChange && !quickTimeChange)
        return TagResultOk;
    CommitOptions options;
    options.apply.file = &stream;
    options.apply.sync = sync;
    bool unprotected = false;
    options.apply.unprotected = &unprotected;
    const TagResult result =
        CommitItems(stream,
                    ItemChanges{changed, &itemTable, neroChange ? &*neroChange : nullptr,
                                quickTimeChange ? &*quickTimeChange : nullptr},
                    options, failure);
    // A failed read inside the walk is the stream's own failure, with its error number.
    if (failure.step == FailureStepRead && failure.systemError == 0 &&
        stream.FirstFailure().step == FailureStepRead) {
        failure = stream.FirstFailure();
    }
    MP4TAG_TRY(result);
    // Done, but with nothing that could have undone it: the failure that kept the record out
    // is told all the same.
    if (unprotected)
        failure = Failure{FailureStepJournal, EFBIG};
    // The file now holds every value of the list; the item table is read afresh from it when
    // next asked.
    ForgetOriginals();
    itemTable.clear();
    tableBytes.Clear();
    itemTableLoaded = false;
    tableFromOpen = false;
    TakeChange(neroChange, chapters.nero);
    TakeChange(quickTimeChange, chapters.quickTime);
    return TagResultOk;
}

namespace {

// A list the form holds already is no change.
void NoteChange(const ChapterList& held, const std::vector<Chapter>& list,
                std::optional<std::vector<Chapter>>& change) {
    if (held.present == !list.empty() && held.chapters == list)
        change.reset();
    else
        change = list;
}

}  // namespace

void TagStore::TakeChange(std::optional<std::vector<Chapter>>& change, ChapterList& held) {
    if (!change)
        return;
    held.present = !change->empty();
    held.chapters = std::move(*change);
    change.reset();
}

TagResult TagStore::SetChapters(uint32_t forms, const std::vector<Chapter>& list) {
    MP4TAG_TRY(CheckChapterList(list, durationMs));
    if ((forms & ChapterFormNero) != 0)
        NoteChange(chapters.nero, list, neroChange);
    if ((forms & ChapterFormQuickTime) != 0)
        NoteChange(chapters.quickTime, list, quickTimeChange);
    return TagResultOk;
}

void TagStore::Clear() {
    records.clear();
    listBytes.reset();
    listDirectory.clear();
    itemTable.clear();
    tableBytes.Clear();
    textsAtOpen.clear();
    itemTableLoaded = false;
    listAtOpen = BoxHeader{};
    keyedAtOpen = BoxHeader{};
    tableFromOpen = false;
    chapters = FileChapters{};
    neroChange.reset();
    quickTimeChange.reset();
}

// A value Open read that the list no longer holds is no longer wanted from the file either.
void TagStore::ForgetOriginals() {
    for (FieldRecord& record : records) {
        if (record.changed)
            record.storedAt = 0;
        record.readAtOpen = true;
        record.changed = false;
        record.original = TagItem{};
    }
}

bool TagStore::InFile(const FieldRecord& record) {
    return record.storedAt != 0 && !record.changed;
}

bool TagStore::OriginalInFile(const FieldRecord& record) {
    return record.storedAt != 0 && record.changed;
}

uint32_t TagStore::LengthOf(const FieldRecord& record) {
    return InFile(record) ? record.value->length : ValueLength(*record.value);
}

bool TagStore::MayDiffer() const {
    for (const FieldRecord& record : records) {
        if (Differs(record))
            return true;
    }
    return false;
}

TagResult TagStore::FillStored(FileStream& stream) {
    bool any = false;
    for (const FieldRecord& record : records)
        any = any || record.storedAt != 0;
    if (!any)
        return TagResultOk;
    FileVersion now;
    if (!stream.QueryVersion(now))
        return TagResultIoError;
    if (!(now == versionAtOpen))
        return TagResultOk;
    for (FieldRecord& record : records) {
        if (record.storedAt == 0)
            continue;
        TagItem& held = record.changed ? record.original : *record.value;
        const uint32_t length = held.length;
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length]);
        if (!bytes)
            return TagResultOutOfMemory;
        MP4TAG_TRY(
            ReadValueFrom(stream, versionAtOpen, record.storedAt, length, 0, bytes.get(), length));
        held.data = std::move(bytes);
        record.storedAt = 0;
    }
    return TagResultOk;
}

// A data box header of the value's length must stand in front of the bytes, and the file must
// be the version the value was found in before the read and after it, so that neither a
// changed file nor one written during the read gives its bytes as the value found.
TagResult TagStore::ReadValueFrom(FileStream& stream, const FileVersion& version, uint64_t at,
                                  uint32_t length, uint32_t offset, uint8_t* out, uint32_t count) {
    if (!(stream.VersionAtOpen() == version) || at < kDataHeaderBytes || offset > length ||
        count > length - offset)
        return TagResultIoError;
    DataBox data;
    if (ReadDataBoxAt(stream, at - kDataHeaderBytes, uint64_t{length} + kDataHeaderBytes, data) !=
            TagResultOk ||
        data.payloadLength != length)
        return TagResultIoError;
    if (stream.ReadAt(at + offset, {out, count}) != TagResultOk || !stream.StillAt(version))
        return TagResultIoError;
    return TagResultOk;
}

// A commit of another process may be writing the file (its record ends it): the bytes are not
// taken then.
TagResult TagStore::ReadStored(const FieldRecord& record, uint32_t offset, uint8_t* out,
                               uint32_t count) {
    return ReadValueAt(versionAtOpen, record.storedAt, record.value->length, offset, out, count);
}

TagResult TagStore::ReadValueAt(const FileVersion& version, uint64_t at, uint32_t length,
                                uint32_t offset, uint8_t* out, uint32_t count) {
    std::unique_ptr<FileStream> stream;
    Failure ignored;
    MP4TAG_TRY(FileStream::Open(path.c_str(), FileMode::Read, stream, ignored) == TagResultOk
                   ? HoldForReading(*stream)
                   : TagResultIoError);
    return ReadValueFrom(*stream, version, at, length, offset, out, count);
}

// Any record at the file's end keeps these reads out: what Open read is no longer certain to be
// what the file holds.
TagResult TagStore::HoldForReading(FileStream& stream) const {
    MP4TAG_TRY(stream.LockShared(kLockWaitMs));
    return ProbeRecord(stream) == RecordStatePresent ? TagResultIoError : TagResultOk;
}

void TagStore::KeepOriginal(FieldRecord& record) {
    if (!record.readAtOpen || record.changed)
        return;
    record.changed = true;
    record.original.kind = record.value->kind;
    record.original.length = record.value->length;
    record.original.data = std::move(record.value->data);
}

bool TagStore::Differs(const FieldRecord& record) {
    if (!record.readAtOpen)
        return true;
    if (!record.changed)
        return false;
    const TagItem& value = *record.value;
    const TagItem& original = record.original;
    const uint32_t length = ValueLength(value);
    // Bytes still in the file cannot be compared; the file's own length is compared.
    const bool inFile = OriginalInFile(record);
    const uint32_t originalLength = original.data != nullptr || inFile ? original.length : 0;
    if (value.kind != original.kind || length != originalLength)
        return true;
    if (inFile)
        return length != 0;
    return length != 0 && std::memcmp(value.data.get(), original.data.get(), length) != 0;
}

TagResult TagStore::ChangedRecords(TagItemList& changed) const {
    std::set<std::pair<uint32_t, uint8_t>> fields;
    for (const FieldRecord& record : records) {
        if (Differs(record))
            fields.emplace(record.value->field, record.value->descFlag);
    }
    for (const FieldRecord& record : records) {
        const TagItem& value = *record.value;
        if (fields.count({value.field, value.descFlag}) == 0)
            continue;
        // Its bytes could not be read: the file is no longer the one Open read.
        if (InFile(record))
            return TagResultIoError;
        std::unique_ptr<TagItem> copy(new (std::nothrow) TagItem);
        if (!copy)
            return TagResultOutOfMemory;
        copy->marker = value.marker;
        copy->field = value.field;
        copy->kind = value.kind;
        copy->descFlag = value.descFlag;
        if (value.HasValue()) {
            copy->data = CopyOf(value.Bytes());
            if (!copy->data)
                return TagResultOutOfMemory;
            copy->length = value.length;
        }
        changed.push_back(std::move(copy));
    }
    return TagResultOk;
}

size_t TagStore::IndexOf(uint32_t field, uint8_t descFlag) const {
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].value->field == field && records[i].value->descFlag == descFlag)
            return i;
    }
    return records.size();
}

TagResult TagStore::AddRecord(uint32_t field, uint32_t kind, std::span<const uint8_t> value,
                              uint8_t descFlag) {
    std::unique_ptr<TagItem> added(new (std::nothrow) TagItem);
    if (!added)
        return TagResultOutOfMemory;
    added->marker = 1;
    added->field = static_cast<FieldId>(field);
    added->kind = static_cast<DataKind>(kind);
    added->descFlag = descFlag;
    if (!value.empty()) {
        added->data = CopyOf(value);
        if (!added->data)
            return TagResultOutOfMemory;
        added->length = static_cast<uint32_t>(value.size());
    }
    FieldRecord record;
    record.value = std::move(added);
    records.push_back(std::move(record));
    return TagResultOk;
}

// Gives every record of (field, descFlag) the value, or adds one when there is none. Buffers
// are had for all records before any record changes, so running out of memory changes none.
TagResult TagStore::SetField(uint32_t field, uint8_t descFlag, uint32_t kind,
                             std::span<const uint8_t> value) {
    size_t count = 0;
    for (const FieldRecord& record : records) {
        if (record.value->field == field && record.value->descFlag == descFlag)
            ++count;
    }
    if (count == 0)
        return AddRecord(field, kind, value, descFlag);
    const bool hasBytes = !value.empty();
    std::unique_ptr<std::unique_ptr<uint8_t[]>[]> copies(new (std::nothrow)
                                                             std::unique_ptr<uint8_t[]>[count]);
    if (!copies)
        return TagResultOutOfMemory;
    for (size_t i = 0; i < count && hasBytes; ++i) {
        copies[i] = CopyOf(value);
        if (!copies[i])
            return TagResultOutOfMemory;
    }
    const bool takesKind = IsBlobField(field) && IsPictureKind(kind);
    size_t next = 0;
    for (FieldRecord& record : records) {
        TagItem& held = *record.value;
        if (held.field != field || held.descFlag != descFlag)
            continue;
        KeepOriginal(record);
        held.data = std::move(copies[next++]);
        held.length = hasBytes ? static_cast<uint32_t>(value.size()) : 0;
        if (takesKind)
            held.kind = static_cast<DataKind>(kind);
    }
    return TagResultOk;
}

TagResult TagStore::FieldValue(uint32_t field, uint8_t descFlag, ValueView& view) const {
    const size_t index = IndexOf(field, descFlag);
    if (index == records.size())
        return TagResultNotFound;
    const FieldRecord& record = records[index];
    view = ValueView{};
    view.kind = record.value->kind;
    view.length = LengthOf(record);
    view.inFile = InFile(record);
    if (!view.inFile)
        view.bytes = record.value->Bytes();
    return TagResultOk;
}

TagResult TagStore::ReadFieldPart(uint32_t field, uint8_t descFlag, uint32_t offset,
                                  std::span<uint8_t> out) {
    const size_t index = IndexOf(field, descFlag);
    if (index == records.size())
        return TagResultNotFound;
    const FieldRecord& record = records[index];
    const uint32_t total = LengthOf(record);
    if (offset > total || out.size() > total - offset)
        return TagResultInvalidData;
    if (out.empty())
        return TagResultOk;
    const auto count = static_cast<uint32_t>(out.size());
    if (InFile(record))
        return ReadStored(record, offset, out.data(), count);
    std::memcpy(out.data(), record.value->data.get() + offset, count);
    return TagResultOk;
}

}  // namespace mp4tag
