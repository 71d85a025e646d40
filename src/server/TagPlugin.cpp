/*
 * Carries out the calls a host makes on the plugin, control, items and chapters interfaces, all of
 * them on one open file held in `store`. Open replaces the store, getters read from it, and
 * setters change it and raise `modified`, which Commit needs before it saves anything. Close
 * commits what is pending and drops the store, after which calls that need one answer
 * TagResultNotFound. Open and Commit also leave their result and failure behind for
 * GetLastFailure, and Open leaves what GetFileEnd reports.
 */
#include "server/TagPlugin.h"

#include <cstring>
#include <new>

#include "mp4/metadata/ItemValues.h"
#include "server/HostBuffers.h"
#include "server/ServerClassTable.h"

namespace mp4tag {
namespace {

constexpr const ComChar* kMediaPatterns = MP4TAG_COM_TEXT("*.m4a|*.mov|*.mp4");
constexpr const ComChar* kPicturePatterns = MP4TAG_COM_TEXT("*.bmp|*.jpg|*.png");
// A duration is handed over as one int64_t, so 8 bytes.
constexpr uint32_t kDurationLength = sizeof(int64_t);

// Looked up in the class table on the first GetDescription and kept; objects on several
// threads may ask at once, so it is set by one thread-safe initialisation.
const ComChar* DisplayName() {
    static const ComChar* const displayName = [] {
        const ServerClassEntry* entry = FindServerClass(kClsidTagPlugin);
        // A missing row or a null name falls back to the constant, so the host gets a usable
        // string either way.
        return entry != nullptr && entry->name != nullptr ? entry->name : kDisplayName;
    }();
    return displayName;
}

// The store's steps are the host's.
static_assert(static_cast<uint32_t>(FailureStepNone) == TagFailureStepNone);
// GetLastFailure casts the store's step straight to the host's number, so a step renumbered on one
// side has to stop the build.
static_assert(static_cast<uint32_t>(FailureStepOpen) == TagFailureStepOpen);
static_assert(static_cast<uint32_t>(FailureStepRead) == TagFailureStepRead);
static_assert(static_cast<uint32_t>(FailureStepLock) == TagFailureStepLock);
static_assert(static_cast<uint32_t>(FailureStepReserve) == TagFailureStepReserve);
static_assert(static_cast<uint32_t>(FailureStepJournal) == TagFailureStepJournal);
static_assert(static_cast<uint32_t>(FailureStepWrite) == TagFailureStepWrite);
static_assert(static_cast<uint32_t>(FailureStepSync) == TagFailureStepSync);
static_assert(static_cast<uint32_t>(FailureStepRecover) == TagFailureStepRecover);
// And so are the chapter forms.
static_assert(static_cast<uint32_t>(ChapterFormNero) == TagChapterFormNero);
// ListOf compares the host's form with the store's bits directly, and GetChapterForms returns the
// store's bits untranslated; both rest on these equalities.
static_assert(static_cast<uint32_t>(ChapterFormQuickTime) == TagChapterFormQuickTime);

// One form's list; none for anything but one of the two form bits.
const ChapterList* ListOf(const TagStore& store, uint32_t form) {
    if (form != ChapterFormNero && form != ChapterFormQuickTime)
        return nullptr;
    // The list is handed out by address, not copied, so callers must be done with it before the
    // store is changed or replaced.
    return &store.Chapters().Of(static_cast<ChapterForm>(form));
}

bool IsRefusedField(uint32_t field) {
    return !IsHostField(field);
}

// Nothing thrown below may reach the host; the standard library throws only when memory
// runs out.
template <typename Step>
TagResult Guarded(Step step) noexcept {
    // The catch takes every exception, whatever its type, and noexcept would end the process if
    // one still got out. A result the step returns normally passes through unchanged.
    try {
        return step();
    } catch (...) {
        return TagResultOutOfMemory;
    }
}

}  // namespace

// Bases are initialised in the order the class declares them, so ComObjectBase has to be declared
// ahead of the four slots, which are given Outer().
TagPlugin::TagPlugin(IUnknown* outerUnknown)
    : ComObjectBase(outerUnknown),
      OuterSlots<ITagPlugin>(Outer()),
      OuterSlots<ITagPluginControl>(Outer()),
      OuterSlots<ITagPluginItems>(Outer()),
      OuterSlots<ITagPluginChapters>(Outer()) {}

TagPlugin::~TagPlugin() = default;

// Each cast picks the address of that interface's own table within the object, so the casts cannot
// be exchanged or dropped. No count is added here, and an identifier outside the four gives null.
IUnknown* TagPlugin::FindInterface(REFIID iid) {
    if (SameGuid(iid, kIidITagPlugin))
        return static_cast<ITagPlugin*>(this);
    if (SameGuid(iid, kIidITagPluginControl))
        return static_cast<ITagPluginControl*>(this);
    if (SameGuid(iid, kIidITagPluginItems))
        return static_cast<ITagPluginItems*>(this);
    if (SameGuid(iid, kIidITagPluginChapters))
        return static_cast<ITagPluginChapters*>(this);
    return nullptr;
}

int32_t TagPlugin::GetInfo(PluginInfo* info) {
    if (info == nullptr)
        return TagResultInvalidData;
    *info = PluginInfo{sizeof(PluginInfo), 1, 1, 3};
    return TagResultOk;
}

// Does nothing but report success, unlike ReservedB and ReservedC, which answer that they are not
// implemented.
int32_t TagPlugin::ReservedA(uint32_t, uint32_t) {
    return TagResultOk;
}

int32_t TagPlugin::ReservedB(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return TagResultNotImplemented;
}

int32_t TagPlugin::ReservedC(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return TagResultNotImplemented;
}

int32_t TagPlugin::GetDescription(PluginDescription* description) {
    if (description == nullptr)
        return TagResultInvalidData;
    // The strings are the module's own static text, handed out by pointer: the host must not free
    // them, and they last as long as the module stays loaded.
    description->mediaPatterns = kMediaPatterns;
    description->picturePatterns = kPicturePatterns;
    description->displayName = DisplayName();
    description->firstFlag = 0;
    description->secondFlag = 1;
    return TagResultOk;
}

int32_t TagPlugin::Open(const ComChar* path) {
    // A stale flag would make the next Commit rewrite the newly opened file.
    modified = 0;
    // The old store goes before the new path is tried, so changes not yet committed are dropped,
    // and a failed Open does not leave the previous file open.
    store.reset();
    // Both records are cleared up front because an exception inside OpenStore skips the lines that
    // fill them. lastFileSize needs no reset, as GetFileEnd reads it only when lastCut has a size.
    lastFailure = Failure{};
    lastCut = BoxHeader{};
    const TagResult result = Guarded([&] { return OpenStore(path); });
    lastResult = result;
    return result;
}

// Takes the same path as Open, with the same reset of the store, the flag and the failure records.
int32_t TagPlugin::OpenAlternate(const ComChar* path) {
    ITagPlugin* table = this;
    return table->Open(path);
}

TagResult TagPlugin::OpenStore(const ComChar* path) {
    OpenNotes notes;
    const TagResult result = TagStore::Open(reinterpret_cast<const char16_t*>(path), store, &notes);
    // The notes are copied before the result is looked at, so a failed open still leaves its step
    // and cut box for the control interface.
    lastFailure = notes.failure;
    lastCut = notes.cut;
    lastFileSize = notes.size;
    return result;
}

// With nothing modified it returns before Remember, so GetLastFailure goes on reporting the
// earlier Open or Commit.
int32_t TagPlugin::Commit() {
    if (modified == 0)
        return TagResultOk;
    TagResult result = TagResultOk;
    Failure failure;
    if (store) {
        // The flag is applied at each save, so SetCommitFlags takes effect up to the moment of the
        // commit, even on a file already open.
        store->SetSync((commitFlags & TagCommitFlagNoSync) == 0);
        result = Guarded([&] { return store->Save(); });
        // Read outside the guarded step, so the store's failure is picked up even when Save threw.
        failure = store->LastFailure();
    }
    Remember(result, failure);
    // The flag falls whatever the result was; another Commit with no successful change in between
    // returns TagResultOk without saving.
    modified = 0;
    return result;
}

// A commit that succeeded without a rollback record keeps the step that kept it out, so the
// control table can say so.
void TagPlugin::Remember(TagResult result, const Failure& failure) {
    lastResult = result;
    // For example, TagResultOk with FailureStepJournal is kept, TagResultOk with any other step is
    // stored as an empty Failure, and a failed result keeps its failure whatever the step.
    const bool unprotected = result == TagResultOk && failure.step == FailureStepJournal;
    lastFailure = result == TagResultOk && !unprotected ? Failure{} : failure;
}

// One unknown bit refuses the whole value and leaves the earlier flags in place. Accepted flags
// outlast Open and Close, neither of which resets them.
int32_t TagPlugin::SetCommitFlags(uint32_t flags) {
    if ((flags & ~static_cast<uint32_t>(TagCommitFlagNoSync)) != 0)
        return TagResultInvalidData;
    commitFlags = flags;
    return TagResultOk;
}

// The caller fills in recordSize beforehand; a different size means another layout, and writing to
// it could run past the caller's record.
int32_t TagPlugin::GetLastFailure(TagFailureInfo* info) {
    if (info == nullptr || info->recordSize != sizeof(TagFailureInfo))
        return TagResultInvalidData;
    // After success lastFailure is clear but for a commit that kept no rollback record.
    info->step = static_cast<uint32_t>(lastFailure.step);
    info->systemError = lastFailure.systemError;
    // This is the result of the last Open, or of the last Commit that had changes to save. Setters
    // and getters do not touch it.
    info->result = lastResult;
    return TagResultOk;
}

int32_t TagPlugin::GetFileEnd(TagFileEnd* end) {
    if (end == nullptr || end->recordSize != sizeof(TagFileEnd))
        return TagResultInvalidData;
    // A size of 0 stands for no cut box, and then all four values are 0. Close leaves lastCut
    // alone, so the answer still describes the last opened file after closing.
    const bool cut = lastCut.size != 0;
    end->boxType = cut ? lastCut.type : 0;
    end->boxOffset = cut ? lastCut.offset : 0;
    end->boxEnd = cut ? lastCut.End() : 0;
    end->fileSize = cut ? lastFileSize : 0;
    return TagResultOk;
}

int32_t TagPlugin::GetVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    // All three pointers are required, and none is written to unless all are there.
    if (major == nullptr || minor == nullptr || patch == nullptr)
        return TagResultInvalidData;
    *major = MP4TAG_VERSION_MAJOR;
    *minor = MP4TAG_VERSION_MINOR;
    *patch = MP4TAG_VERSION_PATCH;
    return TagResultOk;
}

int32_t TagPlugin::Close() {
    if (modified != 0) {
        ITagPlugin* table = this;
        // The commit's result is not returned, since Close answers TagResultOk in any case. It
        // stays readable through GetLastFailure, which Close does not clear.
        table->Commit();
    }
    modified = 0;
    store.reset();
    return TagResultOk;
}

int32_t TagPlugin::GetField(uint32_t field, uint32_t* kind, void* buffer, uint32_t* length) {
    // The field is judged before the store, so a refused field gets TagResultUnsupportedField even
    // with no file open.
    if (IsRefusedField(field))
        return TagResultUnsupportedField;
    if (!store)
        return TagResultNotFound;
    if (field == FieldDuration)
        return GetDuration(kind, buffer, length);
    return Guarded([&] { return GetFieldForHost(*store, field, kind, buffer, length); });
}

int32_t TagPlugin::GetFieldPart(uint32_t field, uint32_t offset, void* buffer, uint32_t* length) {
    if (IsRefusedField(field))
        return TagResultUnsupportedField;
    // A duration is a fixed 8 bytes and is handed over whole by GetField, so a request for part of
    // it is invalid, with or without an open file.
    if (field == FieldDuration)
        return TagResultInvalidData;
    if (!store)
        return TagResultNotFound;
    return Guarded([&] { return GetFieldPartForHost(*store, field, offset, buffer, length); });
}

// Dereferences the store without a test; GetField has made sure there is one.
TagResult TagPlugin::GetDuration(uint32_t* kind, void* buffer, uint32_t* length) const {
    if (kind == nullptr || length == nullptr)
        return TagResultInvalidData;
    *kind = DataKindInteger;
    // A null buffer asks for the size alone. With a buffer and *length of 4, *length becomes 8,
    // nothing is copied and the host can call again with enough room.
    if (buffer != nullptr && *length < kDurationLength) {
        *length = kDurationLength;
        return TagResultBufferTooSmall;
    }
    *length = kDurationLength;
    const int64_t durationMs = store->DurationMs();
    if (buffer != nullptr)
        std::memcpy(buffer, &durationMs, sizeof(durationMs));
    // A duration of 0 counts as not found, although kind, length and any buffer have been filled
    // in by then.
    return durationMs == 0 ? TagResultNotFound : TagResultOk;
}

int32_t TagPlugin::SetField(uint32_t field, uint32_t kind, const void* data, uint32_t length) {
    if (!store)
        return TagResultNotFound;
    const TagResult result =
        Guarded([&] { return SetFieldFromHost(*store, field, kind, data, length); });
    // A failed set leaves the flag as it was: it neither causes a save by itself nor cancels one
    // already due for an earlier change.
    if (result == TagResultOk)
        modified = 1;
    return result;
}

// Refuses a null key or a type of 0 itself and leaves the rest, including null mean and name
// pointers, to TagStore::MakeKey, whose result it returns.
TagResult TagPlugin::Key(const TagItemKey* key, ItemKey& out) const {
    if (key == nullptr || key->type == 0)
        return TagResultInvalidData;
    return TagStore::MakeKey(key->type, reinterpret_cast<const char16_t*>(key->mean),
                             reinterpret_cast<const char16_t*>(key->name), out);
}

// Common frame of the item and picture setters: the store is checked first, so `change` may
// dereference it, and the file is marked for saving only when the change succeeds.
template <typename Change>
int32_t TagPlugin::ChangeItems(Change change) {
    if (!store)
        return TagResultNotFound;
    const TagResult result = Guarded(change);
    if (result == TagResultOk)
        modified = 1;
    return result;
}

int32_t TagPlugin::GetItem(const TagItemKey* key, uint32_t* kind, void* buffer, uint32_t* length) {
    if (!store)
        return TagResultNotFound;
    // The key is built inside the guarded step, so running out of memory there is caught too. A
    // refused key ends the step before the store is searched.
    return Guarded([&] {
        ItemKey found;
        MP4TAG_TRY(Key(key, found));
        return GetItemForHost(*store, found, kind, buffer, length);
    });
}

int32_t TagPlugin::SetItem(const TagItemKey* key, uint32_t kind, const void* data,
                           uint32_t length) {
    return ChangeItems([&] {
        ItemKey found;
        MP4TAG_TRY(Key(key, found));
        return SetItemFromHost(*store, found, kind, data, length);
    });
}

// `index` picks one value of the item the key names, where GetItem takes no index.
int32_t TagPlugin::GetItemValue(const TagItemKey* key, uint32_t index, uint32_t* kind, void* buffer,
                                uint32_t* length) {
    if (!store)
        return TagResultNotFound;
    return Guarded([&] {
        ItemKey found;
        MP4TAG_TRY(Key(key, found));
        return GetItemValueForHost(*store, found, index, kind, buffer, length);
    });
}

int32_t TagPlugin::AddItemValue(const TagItemKey* key, uint32_t kind, const void* data,
                                uint32_t length) {
    return ChangeItems([&] {
        ItemKey found;
        MP4TAG_TRY(Key(key, found));
        return AddItemValueFromHost(*store, found, kind, data, length);
    });
}

int32_t TagPlugin::RemoveItem(const TagItemKey* key) {
    return ChangeItems([&] {
        ItemKey found;
        MP4TAG_TRY(Key(key, found));
        return store->RemoveItem(found);
    });
}

int32_t TagPlugin::GetItemCount(uint32_t* count) {
    if (count == nullptr)
        return TagResultInvalidData;
    if (!store)
        return TagResultNotFound;
    return Guarded([&] { return store->ItemCount(*count); });
}

int32_t TagPlugin::GetItemInfo(uint32_t index, TagItemInfo* info) {
    if (info == nullptr || info->recordSize != sizeof(TagItemInfo))
        return TagResultInvalidData;
    if (!store)
        return TagResultNotFound;
    return Guarded([&] {
        const StoredItem* item = nullptr;
        // The item is found before anything is written, so an index the store refuses leaves the
        // caller's record untouched.
        MP4TAG_TRY(store->ItemAt(index, item));
        DeferredValue first;
        info->type = item->key.type;
        info->size = item->size;
        // The type is that of the item's first value, or 0 when value 0 has no shape to read. The
        // next line likewise gives 0 values for an unreadable item, while its type and size are
        // still reported.
        info->dataType = item->ValueShape(0, first) ? first.indicator : 0;
        info->dataCount = item->readable ? item->DataCount() : 0;
        info->field = store->FieldOfItem(item->key.type);
        info->reserved = 0;
        return TagResultOk;
    });
}

int32_t TagPlugin::GetItemName(uint32_t index, uint32_t part, TagChar* buffer, uint32_t* length) {
    if (length == nullptr || part > 1)
        return TagResultInvalidData;
    if (!store)
        return TagResultNotFound;
    return Guarded([&] {
        std::u16string text;
        MP4TAG_TRY(store->ItemName(index, part, text));
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        // The length is counted in bytes, not characters: a name of 5 UTF-16 units goes out as 10
        // bytes. The null stands for the kind, which this call has no place for.
        return CopyToHost(0, {bytes, text.size() * sizeof(char16_t)}, nullptr, buffer, length);
    });
}

int32_t TagPlugin::GetPictureCount(uint32_t* count) {
    if (count == nullptr)
        return TagResultInvalidData;
    if (!store)
        return TagResultNotFound;
    return Guarded([&] { return store->PictureCount(*count); });
}

int32_t TagPlugin::GetPicture(uint32_t index, uint32_t* kind, void* buffer, uint32_t* length) {
    if (!store)
        return TagResultNotFound;
    return Guarded([&] { return GetPictureForHost(*store, index, kind, buffer, length); });
}

int32_t TagPlugin::SetPicture(uint32_t index, uint32_t kind, const void* data, uint32_t length) {
    return ChangeItems([&] { return SetPictureFromHost(*store, index, kind, data, length); });
}

int32_t TagPlugin::RemovePicture(uint32_t index) {
    return ChangeItems([&] { return store->RemovePicture(index); });
}

int32_t TagPlugin::GetPicturePart(uint32_t index, uint32_t offset, void* buffer, uint32_t* length) {
    if (!store)
        return TagResultNotFound;
    return Guarded([&] { return GetPicturePartForHost(*store, index, offset, buffer, length); });
}

// *field is set to 0xFFFFFFFF before the store is looked at, so every failure after the null check
// leaves that value too. It becomes FieldCoverArt only if the store says this picture is the one
// behind that field.
int32_t TagPlugin::GetPictureField(uint32_t index, uint32_t* field) {
    if (field == nullptr)
        return TagResultInvalidData;
    *field = 0xFFFFFFFFu;
    if (!store)
        return TagResultNotFound;
    return Guarded([&] {
        bool same = false;
        MP4TAG_TRY(store->PictureIsCoverField(index, same));
        if (same)
            *field = FieldCoverArt;
        return TagResultOk;
    });
}

int32_t TagPlugin::GetItemBox(uint32_t index, void* buffer, uint32_t* length) {
    if (!store)
        return TagResultNotFound;
    return Guarded([&] {
        std::vector<uint8_t> box;
        MP4TAG_TRY(store->GetItemBox(index, box));
        return CopyToHost(0, box, nullptr, buffer, length);
    });
}

int32_t TagPlugin::SetItemBox(const void* box, uint32_t length) {
    // Null is refused even with a length of 0, while an empty box at a non-null address goes on to
    // the store. The span below copies nothing, so the caller's bytes must stay valid during the
    // call.
    if (box == nullptr)
        return TagResultInvalidData;
    return ChangeItems([&] {
        return store->SetItemBox(
            std::span<const uint8_t>(static_cast<const uint8_t*>(box), length));
    });
}

// `object` must not be null, as it is written without a test. The nothrow form gives null instead
// of throwing when memory runs out, so *object is then null beside E_OUTOFMEMORY.
HRESULT CreateTagPlugin(IUnknown* outer, ComObjectBase** object) {
    auto* plugin = new (std::nothrow) TagPlugin(outer);
    *object = plugin;
    return plugin != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Tells two failures apart: TagResultNotFound for no open file, TagResultInvalidData for a form
// that is not exactly one of the two bits, such as both together.
TagResult TagPlugin::ChapterListOf(uint32_t form, const ChapterList*& list) const {
    if (!store)
        return TagResultNotFound;
    list = ListOf(*store, form);
    return list != nullptr ? TagResultOk : TagResultInvalidData;
}

int32_t TagPlugin::GetChapterForms(uint32_t* forms) {
    if (forms == nullptr)
        return TagResultInvalidData;
    if (!store)
        return TagResultNotFound;
    *forms = store->Chapters().Forms();
    return TagResultOk;
}

int32_t TagPlugin::GetChapterCount(uint32_t form, uint32_t* count) {
    if (count == nullptr)
        return TagResultInvalidData;
    const ChapterList* list = nullptr;
    MP4TAG_TRY(ChapterListOf(form, list));
    *count = static_cast<uint32_t>(list->chapters.size());
    return TagResultOk;
}

int32_t TagPlugin::GetChapter(uint32_t form, uint32_t index, uint64_t* startMs, TagChar* title,
                              uint32_t* length) {
    if (startMs == nullptr || length == nullptr)
        return TagResultInvalidData;
    const ChapterList* list = nullptr;
    MP4TAG_TRY(ChapterListOf(form, list));
    if (index >= list->chapters.size())
        return TagResultNotFound;
    return Guarded([&] {
        const Chapter& chapter = list->chapters[index];
        std::u16string text;
        // A title that is not UTF-8 is passed as the bytes it is, each taken for one unit.
        if (!Utf8ToUtf16(chapter.title, text)) {
            // The failed conversion may have left part of its output in `text`, so it is emptied
            // before the bytes go in.
            text.clear();
            // The unsigned cast below prevents sign extension: byte 0xE9 becomes unit 0x00E9,
            // where a signed char would give 0xFFE9.
            for (const char byte : chapter.title)
                text.push_back(static_cast<unsigned char>(byte));
        }
        *startMs = chapter.startMs;
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()),
                                             text.size() * sizeof(char16_t));
        // The host's length is 32 bits wide, so a longer title could not be described. By now
        // *startMs is written, and it stays so even when the title does not fit the buffer.
        if (bytes.size() > UINT32_MAX)
            return TagResultInvalidData;
        return CopyToHost(DataKindText, bytes, nullptr, title, length);
    });
}

int32_t TagPlugin::SetChapters(uint32_t forms, const TagChapter* chapters, uint32_t count) {
    // At least one form bit is needed and no others are allowed. Null chapters are accepted with a
    // count of 0, which RemoveChapters relies on, and the upper limit holds for both forms and
    // caps the memory reserved below.
    if (forms == 0 || (forms & ~uint32_t{TagChapterFormNero | TagChapterFormQuickTime}) != 0 ||
        (chapters == nullptr && count != 0) || count > TagMostNeroChapters)
        return TagResultInvalidData;
    if (!store)
        return TagResultNotFound;
    return Guarded([&] {
        // The whole list is checked and converted before the store is touched, so a bad title in
        // the third chapter leaves the existing chapters as they were.
        std::vector<Chapter> list;
        list.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const TagChapter& given = chapters[i];
            // titleLength is in bytes: 10 gives 5 units, while 7 would split a unit and is
            // refused. A null title is accepted when its length is 0.
            if (given.titleLength % sizeof(char16_t) != 0 ||
                (given.title == nullptr && given.titleLength != 0))
                return TagResultInvalidData;
            Chapter chapter;
            chapter.startMs = given.startMs;
            if (!Utf16ToUtf8(reinterpret_cast<const char16_t*>(given.title),
                             given.titleLength / sizeof(char16_t), chapter.title))
                return TagResultInvalidData;
            list.push_back(std::move(chapter));
        }
        const uint32_t engineForms =
            ((forms & TagChapterFormNero) != 0 ? uint32_t{ChapterFormNero} : 0u) |
            ((forms & TagChapterFormQuickTime) != 0 ? uint32_t{ChapterFormQuickTime} : 0u);
        // A failure returns from the step here, so `modified` is raised only once the store has
        // taken the list.
        MP4TAG_TRY(store->SetChapters(engineForms, list));
        modified = 1;
        return TagResultOk;
    });
}

// Removal is setting an empty list, so the checks on `forms` and the open store are those of
// SetChapters, and a success marks the file for saving.
int32_t TagPlugin::RemoveChapters(uint32_t forms) {
    return SetChapters(forms, nullptr, 0);
}

}  // namespace mp4tag
