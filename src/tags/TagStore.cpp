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
#include "mp4/io/BigEndian.h"
#include "mp4/io/FileStream.h"
#include "mp4/io/InPlace.h"
#include "mp4/metadata/Commit.h"
#include "mp4/metadata/ItemCodec.h"
#include "mp4/metadata/Reader.h"

namespace mp4tag {

static_assert(sizeof(void*) != 4 || sizeof(LyricsPair) == 16,
              "the lyrics pair is 16 bytes on 32-bit targets");

namespace {

bool HasBytes(const void* data, uint32_t length) {
    return data != nullptr && length != 0;
}

uint32_t ValueLength(const TagItem* record) {
    return record != nullptr && record->HasValue() ? record->length : 0;
}

bool IsBlobField(uint32_t field) {
    return field == FieldCoverArt || field == FieldPrivateA || field == FieldPrivateB ||
           field == FieldPrivateC;
}

bool IsPictureKind(uint32_t kind) {
    return kind == DataKindJpeg || kind == DataKindPng || kind == DataKindBinary;
}

std::unique_ptr<uint8_t[]> CopyOf(const void* data, uint32_t length) {
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length]);
    if (copy)
        std::memcpy(copy.get(), data, length);
    return copy;
}

}  // namespace

TagStore::TagStore(const char16_t* filePath, TagResult& result) {
    if (filePath != nullptr)
        path = filePath;
    Load(result);
}

TagStore::~TagStore() {
    Clear();
}

// A read that meets a commit waits for it and reads again: a commit holding the lock is waited
// for by the shared lock, one that died is mended first, and a file written during the read (by
// a writer that takes no lock) is read again. Past kLockWaitMs in all the file is busy.
void TagStore::Load(TagResult& result) {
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
        result = LoadSettled(left, mended, again);
        if (again == ReadAgainNo)
            return;
        Clear();
        if (left == 0) {
            failure = Failure{FailureStepLock, EWOULDBLOCK};
            result = TagResultIoError;
            return;
        }
        // A commit that ended between the open and the lock needs no pause; anything that keeps
        // happening gets the others' time.
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
        if (again == ReadAgainWait)
            continue;
        result = RecoverBeforeReading(again == ReadAgainMendTorn, mended);
        if (result != TagResultOk)
            return;
    }
}

// One read of the file under the shared lock. `again` stays ReadAgainNo when the read is final
// (done or failed); else it tells why the file must be read again.
TagResult TagStore::LoadSettled(uint32_t waitMs, bool mended, ReadAgain& again) {
    int32_t err = 0;
    FileStream stream(path.c_str(), 0, err);
    if (err != 0) {
        // No memory for the open file is no memory, whichever layer ran out.
        failure = stream.FirstFailure();
        return failure.systemError == ENOMEM ? TagResultOutOfMemory : TagResultIoError;
    }
    if (stream.LockShared(waitMs) != TagResultOk) {
        failure = stream.FirstFailure();
        return TagResultIoError;
    }
    again = CommitLeftRecord(stream, mended);
    if (again != ReadAgainNo)
        return TagResultOk;
    // No tree of the file is needed to read its tags: the movie box is found by its header.
    MovieBox movie;
    TagResult opened = FindMovie(stream, movie);
    std::vector<StoredValue> stored;
    if (opened == TagResultOk)
        opened = ReadItemsDeferred(stream, movie.header, items, stored, listBytes, listAtOpen);
    // What a writer without the lock left half-written says nothing about the file.
    FileVersion now;
    if (!stream.QueryVersion(now)) {
        failure = stream.FirstFailure();
        Clear();
        return TagResultIoError;
    }
    if (!(now == stream.VersionAtOpen())) {
        again = ReadAgainWait;
        return TagResultOk;
    }
    if (opened != TagResultOk) {
        if (opened == TagResultIoError)
            failure = stream.FirstFailure();
        Clear();
        return opened;
    }
    ForgetOriginals();
    // Most files have no value left in the file: they need no table of positions.
    if (!stored.empty())
        storedAt.assign(items.size(), 0);
    for (const StoredValue& value : stored)
        storedAt[value.index] = value.at;
    versionAtOpen = stream.VersionAtOpen();
    durationMs = movie.durationMs;
    tableFromOpen = true;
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
    int32_t err = 0;
    std::unique_ptr<FileStream> stream(new (std::nothrow) FileStream(path.c_str(), 1, err));
    if (!stream)
        return TagResultOutOfMemory;
    if (err != 0 && !mayBeTorn) {
        mended = true;  // below a record cut short lies the original: it is read as it is
        return TagResultOk;
    }
    if (err != 0) {
        // A file that may be torn and cannot be mended is not read.
        failure = Failure{FailureStepRecover, stream->FirstFailure().systemError};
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
    if ((items.empty() || !MayDiffer()) && !ItemTableChanged())
        return TagResultOk;
    int32_t err = 0;
    std::unique_ptr<FileStream> stream(new (std::nothrow) FileStream(path.c_str(), 1, err));
    if (!stream)
        return TagResultOutOfMemory;
    if (err != 0) {
        failure = stream->FirstFailure();
        return TagResultIoError;
    }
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
    if (changed.empty() && !ItemTableChanged())
        return TagResultOk;
    CommitOptions options;
    options.apply.file = &stream;
    options.apply.sync = sync;
    bool unprotected = false;
    options.apply.unprotected = &unprotected;
    const TagResult result =
        CommitItems(stream, ItemChanges{changed, &itemTable}, options, failure);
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
    itemTableLoaded = false;
    tableFromOpen = false;
    return TagResultOk;
}

void TagStore::Clear() {
    items.clear();
    originals.clear();
    listBytes.reset();
    storedAt.clear();
    itemTable.clear();
    itemTableLoaded = false;
    listAtOpen = BoxHeader{};
    tableFromOpen = false;
}

// A value Open read that the list no longer holds is no longer wanted from the file either.
void TagStore::ForgetOriginals() {
    for (size_t i = 0; i < originals.size() && i < storedAt.size(); ++i) {
        if (originals[i].kept)
            storedAt[i] = 0;
    }
    originals.clear();
    originals.resize(items.size());
}

bool TagStore::InFile(size_t index) const {
    return index < storedAt.size() && storedAt[index] != 0 &&
           !(index < originals.size() && originals[index].kept);
}

bool TagStore::OriginalInFile(size_t index) const {
    return index < storedAt.size() && storedAt[index] != 0 && index < originals.size() &&
           originals[index].kept;
}

uint32_t TagStore::LengthOf(size_t index) const {
    return InFile(index) ? items[index]->length : ValueLength(items[index].get());
}

bool TagStore::MayDiffer() const {
    if (items.size() > originals.size())
        return true;
    for (size_t i = 0; i < items.size(); ++i) {
        if (Differs(i))
            return true;
    }
    return false;
}

TagResult TagStore::FillStored(FileStream& stream) {
    bool any = false;
    for (const uint64_t at : storedAt)
        any = any || at != 0;
    if (!any)
        return TagResultOk;
    FileVersion now;
    if (!stream.QueryVersion(now))
        return TagResultIoError;
    if (!(now == versionAtOpen))
        return TagResultOk;
    for (size_t i = 0; i < storedAt.size(); ++i) {
        if (storedAt[i] == 0)
            continue;
        const bool kept = OriginalInFile(i);
        const uint32_t length = kept ? originals[i].length : items[i]->length;
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length]);
        if (!bytes)
            return TagResultOutOfMemory;
        MP4TAG_TRY(
            ReadValueFrom(stream, versionAtOpen, storedAt[i], length, 0, bytes.get(), length));
        if (kept) {
            originals[i].data = std::move(bytes);
        } else {
            items[i]->data = std::move(bytes);
        }
        storedAt[i] = 0;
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
    uint8_t header[kDataHeaderBytes] = {};
    if (stream.ReadAt(at - kDataHeaderBytes, header) != TagResultOk)
        return TagResultIoError;
    const bool isData = (header[4] | 0x20) == 'd' && (header[5] | 0x20) == 'a' &&
                        (header[6] | 0x20) == 't' && (header[7] | 0x20) == 'a';
    if (!isData || LoadBigEndian({header, 4}) != uint64_t{length} + kDataHeaderBytes)
        return TagResultIoError;
    if (stream.ReadAt(at + offset, {out, count}) != TagResultOk || !stream.StillAt(version))
        return TagResultIoError;
    return TagResultOk;
}

// A commit of another process may be writing the file (its record ends it): the bytes are not
// taken then.
TagResult TagStore::ReadStored(size_t index, uint32_t offset, uint8_t* out, uint32_t count) {
    return ReadValueAt(versionAtOpen, storedAt[index], items[index]->length, offset, out, count);
}

TagResult TagStore::ReadValueAt(const FileVersion& version, uint64_t at, uint32_t length,
                                uint32_t offset, uint8_t* out, uint32_t count) {
    int32_t err = 0;
    FileStream stream(path.c_str(), 0, err);
    MP4TAG_TRY(HoldForReading(stream, err));
    return ReadValueFrom(stream, version, at, length, offset, out, count);
}

// Any record at the file's end keeps these reads out: what Open read is no longer certain to be
// what the file holds.
TagResult TagStore::HoldForReading(FileStream& stream, int32_t openError) const {
    if (openError != 0)
        return TagResultIoError;
    MP4TAG_TRY(stream.LockShared(kLockWaitMs));
    return ProbeRecord(stream) == RecordStatePresent ? TagResultIoError : TagResultOk;
}

void TagStore::KeepOriginal(size_t index) {
    if (index >= originals.size() || originals[index].kept)
        return;
    Original& original = originals[index];
    original.kept = true;
    original.kind = items[index]->kind;
    original.length = items[index]->length;
    original.data = std::move(items[index]->data);
}

bool TagStore::Differs(size_t index) const {
    if (index >= originals.size())
        return true;
    const Original& original = originals[index];
    if (!original.kept)
        return false;
    const TagItem& record = *items[index];
    const uint32_t length = ValueLength(&record);
    // Bytes still in the file cannot be compared; the file's own length is compared.
    const bool inFile = OriginalInFile(index);
    const uint32_t originalLength = original.data != nullptr || inFile ? original.length : 0;
    if (record.kind != original.kind || length != originalLength)
        return true;
    if (inFile)
        return length != 0;
    return length != 0 && std::memcmp(record.data.get(), original.data.get(), length) != 0;
}

TagResult TagStore::ChangedRecords(TagItemList& changed) const {
    std::set<std::pair<uint32_t, uint8_t>> fields;
    for (size_t i = 0; i < items.size(); ++i) {
        if (Differs(i))
            fields.emplace(items[i]->field, items[i]->descFlag);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const std::unique_ptr<TagItem>& record = items[i];
        if (fields.count({record->field, record->descFlag}) == 0)
            continue;
        // Its bytes could not be read: the file is no longer the one Open read.
        if (InFile(i))
            return TagResultIoError;
        std::unique_ptr<TagItem> copy(new (std::nothrow) TagItem);
        if (!copy)
            return TagResultOutOfMemory;
        copy->marker = record->marker;
        copy->field = record->field;
        copy->kind = record->kind;
        copy->descFlag = record->descFlag;
        if (record->HasValue()) {
            copy->data = CopyOf(record->data.get(), record->length);
            if (!copy->data)
                return TagResultOutOfMemory;
            copy->length = record->length;
        }
        changed.push_back(std::move(copy));
    }
    return TagResultOk;
}

size_t TagStore::IndexOf(uint32_t field, uint8_t descFlag) const {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->field == field && items[i]->descFlag == descFlag)
            return i;
    }
    return items.size();
}

TagItem* TagStore::Find(uint32_t field, uint8_t descFlag) {
    for (const std::unique_ptr<TagItem>& record : items) {
        if (record->field == field && record->descFlag == descFlag)
            return record.get();
    }
    return nullptr;
}

// The new buffer is had before the old one goes, so a failure leaves the record as it was.
TagResult TagStore::ReplaceData(TagItem* record, const void* data, uint32_t length) {
    if (record == nullptr)
        return TagResultOk;
    std::unique_ptr<uint8_t[]> copy;
    if (HasBytes(data, length)) {
        copy = CopyOf(data, length);
        if (!copy)
            return TagResultOutOfMemory;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].get() == record)
            KeepOriginal(i);
    }
    record->data = std::move(copy);
    record->length = record->data ? length : 0;
    return TagResultOk;
}

TagResult TagStore::AddItem(uint32_t field, uint32_t kind, const void* data, uint32_t length,
                            uint8_t descFlag) {
    std::unique_ptr<TagItem> record(new (std::nothrow) TagItem);
    if (!record)
        return TagResultOutOfMemory;
    record->marker = 1;
    record->field = static_cast<FieldId>(field);
    record->kind = static_cast<DataKind>(kind);
    record->descFlag = descFlag;
    if (HasBytes(data, length)) {
        record->data = CopyOf(data, length);
        if (!record->data)
            return TagResultOutOfMemory;
        record->length = length;
    }
    items.push_back(std::move(record));
    return TagResultOk;
}

// Gives every record of (field, descFlag) the value, or adds one when there is none. Buffers
// are had for all records before any record changes, so running out of memory changes none.
TagResult TagStore::SetRecords(uint32_t field, uint32_t kind, const void* data, uint32_t length,
                               uint8_t descFlag) {
    size_t count = 0;
    for (const std::unique_ptr<TagItem>& record : items) {
        if (record->field == field && record->descFlag == descFlag)
            ++count;
    }
    if (count == 0)
        return AddItem(field, kind, data, length, descFlag);
    const bool hasBytes = HasBytes(data, length);
    std::unique_ptr<std::unique_ptr<uint8_t[]>[]> copies(new (std::nothrow)
                                                             std::unique_ptr<uint8_t[]>[count]);
    if (!copies)
        return TagResultOutOfMemory;
    for (size_t i = 0; i < count && hasBytes; ++i) {
        copies[i] = CopyOf(data, length);
        if (!copies[i])
            return TagResultOutOfMemory;
    }
    const bool takesKind = IsBlobField(field) && IsPictureKind(kind);
    size_t next = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        TagItem* record = items[i].get();
        if (record->field != field || record->descFlag != descFlag)
            continue;
        KeepOriginal(i);
        record->data = std::move(copies[next++]);
        record->length = hasBytes ? length : 0;
        if (takesKind)
            record->kind = static_cast<DataKind>(kind);
    }
    return TagResultOk;
}

TagResult TagStore::GetField(uint32_t field, uint32_t* kind, void* buffer, uint32_t* length) {
    if (length == nullptr)
        return TagResultInvalidData;
    if (field == FieldLyrics)
        return GetLyrics(kind, buffer, *length);
    const size_t index = IndexOf(field, 0);
    if (index == items.size())
        return TagResultNotFound;
    const TagItem* record = items[index].get();
    if (kind != nullptr)
        *kind = record->kind;
    const uint32_t needed = LengthOf(index);
    if (buffer == nullptr) {
        *length = needed;
        return TagResultOk;
    }
    if (needed > *length) {
        *length = needed;
        return TagResultBufferTooSmall;
    }
    *length = needed;
    if (InFile(index))
        return ReadStored(index, 0, static_cast<uint8_t*>(buffer), needed);
    if (needed != 0)
        std::memcpy(buffer, record->data.get(), needed);
    return TagResultOk;
}

TagResult TagStore::GetFieldPart(uint32_t field, uint32_t offset, void* buffer, uint32_t* length) {
    if (length == nullptr || field == FieldLyrics || (buffer == nullptr && *length != 0))
        return TagResultInvalidData;
    const size_t index = IndexOf(field, 0);
    if (index == items.size())
        return TagResultNotFound;
    const uint32_t total = LengthOf(index);
    const uint32_t count = offset >= total ? 0 : std::min(*length, total - offset);
    *length = count;
    if (count == 0)
        return TagResultOk;
    if (InFile(index))
        return ReadStored(index, offset, static_cast<uint8_t*>(buffer), count);
    std::memcpy(buffer, items[index]->data.get() + offset, count);
    return TagResultOk;
}

// The pair is copied in and out, so the host's buffer needs no particular alignment.
TagResult TagStore::GetLyrics(uint32_t* kind, void* buffer, uint32_t length) {
    if (kind != nullptr)
        *kind = DataKindText;
    const TagItem* desc = Find(FieldLyrics, 1);
    const TagItem* lyrics = Find(FieldLyrics, 0);
    const uint32_t descLength = ValueLength(desc);
    const uint32_t lyricsLength = ValueLength(lyrics);
    if (buffer == nullptr || length < sizeof(LyricsPair))
        return TagResultBufferTooSmall;
    LyricsPair pair;
    std::memcpy(&pair, buffer, sizeof(pair));
    TagResult result = TagResultOk;
    if ((pair.descText == nullptr && pair.lyricsText == nullptr) || descLength > pair.descLength) {
        result = TagResultBufferTooSmall;
    } else {
        CopyHalf(desc, pair.descText, pair.descLength);
        if (lyricsLength > pair.lyricsLength) {
            result = TagResultBufferTooSmall;
        } else {
            CopyHalf(lyrics, pair.lyricsText, pair.lyricsLength);
        }
    }
    if (result == TagResultBufferTooSmall) {
        pair.descLength = descLength;
        pair.lyricsLength = lyricsLength;
    }
    std::memcpy(buffer, &pair, sizeof(pair));
    return result;
}

// A copied half keeps the length the caller gave; an empty half gets length 0.
void TagStore::CopyHalf(const TagItem* record, char16_t* text, uint32_t& textLength) {
    const uint32_t length = ValueLength(record);
    if (length == 0) {
        textLength = 0;
    } else if (text != nullptr) {
        std::memcpy(text, record->data.get(), length);
    }
}

TagResult TagStore::SetField(uint32_t field, uint32_t kind, const void* data, uint32_t length) {
    if (field == FieldLyrics) {
        if (data == nullptr || length < sizeof(LyricsPair))
            return TagResultInvalidData;
        LyricsPair pair;
        std::memcpy(&pair, data, sizeof(pair));
        MP4TAG_TRY(SetRecords(FieldLyrics, kind, pair.lyricsText, pair.lyricsLength, 0));
        return SetRecords(FieldLyrics, kind, pair.descText, pair.descLength, 1);
    }
    if ((field == FieldPrivateA || field == FieldPrivateB || field == FieldPrivateC) &&
        length < TagSmallestPrivateBlob) {
        return TagResultInvalidData;
    }
    return SetRecords(field, kind, data, length, 0);
}

}  // namespace mp4tag
