/*
 * Loads a plug-in module, makes tag objects through its COM class factory, and wraps their
 * interface tables in calls that take standard strings and vectors. Control goes from
 * PluginModule::Load to NewPluginFile, then Open, the reads and changes, Commit and Close on the
 * PluginFile. The control, item and chapter tables are optional, so calls either answer
 * TagResultNotImplemented without one or rely on a Has... method asked first. Reads of unknown
 * length pass through FetchValue, and Noted keeps the first real read failure since Open. A
 * PluginFile runs the module's code even in its destructor, so it must go before its PluginModule.
 */
#include "PluginHost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Fields.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"
#include "server/TagPluginInterface.h"

namespace mp4tag::cli {

// The interface tables of one plug-in object. Each pointer that is not null owns one reference,
// which ~PluginFile gives back.
struct ComHandles {
    ITagPlugin* plugin = nullptr;
    ITagPluginControl* control = nullptr;  // none when the module has no control table
    ITagPluginItems* items = nullptr;      // none when the module has no item table
    // Asked for at the first use; none when the module has no chapter table.
    ITagPluginChapters* chapters = nullptr;
    // Tells a module not yet asked from one that refused: `chapters` is null in both cases.
    bool chaptersAsked = false;
};

namespace {

// Printed as unsigned, so a failure code keeps its usual form: E_FAIL gives 0x80004005 rather than
// a negative number.
std::string HexResult(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

// Gives null for an empty text. The pointer leads into `text` itself and holds only while that
// string lives and keeps its size; GetLyrics lets the module write through it, so it must be given
// a string that may change.
ComChar* Units(const std::u16string& text) {
    static_assert(sizeof(ComChar) == sizeof(char16_t));
    return text.empty() ? nullptr : reinterpret_cast<ComChar*>(const_cast<char16_t*>(text.data()));
}

// ": " and the loader's reason, without the path it repeats at its start.
std::string LoaderReason(const std::string& path) {
    // The 2 counts the ": " after the path. A reason that does not start with the path is kept
    // whole, and an empty one adds nothing to the message.
    std::string reason = platform::DynamicLibrary::LastLoadError();
    if (reason.compare(0, path.size() + 2, path + ": ") == 0)
        reason.erase(0, path.size() + 2);
    return reason.empty() ? "" : ": " + reason;
}

// The interface counts texts in bytes, not in units: "Intro" is 5 units and gives 10.
uint32_t ByteLength(const std::u16string& text) {
    return static_cast<uint32_t>(text.size() * sizeof(char16_t));
}

std::string_view StepDoing(uint32_t step) {
    switch (step) {
        case TagFailureStepOpen:
            return {};  // what the tool says it was doing already
        case TagFailureStepRead:
            return "reading it";
        case TagFailureStepLock:
            return "waiting for another writer";
        case TagFailureStepReserve:
            return "reserving room";
        case TagFailureStepJournal:
            return "writing the rollback record";
        case TagFailureStepWrite:
            return "writing it";
        case TagFailureStepSync:
            return "waiting for the disk";
        case TagFailureStepRecover:
            return "rolling back a commit an earlier run left unfinished";
        default:
            return {};
    }
}

// Room for a value asked for at first, kept by each thread: most values are short texts and
// numbers, which then come in one call instead of a size query and a copy, and are copied out at
// their length (room of the caller's own would be cleared first).
constexpr size_t kFirstRoom = 4096;

// A value asked for into the thread's room, and asked for again at its length only when it is
// larger.
template <typename Get>
int32_t FetchValue(Get get, uint32_t& kind, std::vector<uint8_t>& bytes) {
    // Each lambda type makes its own instantiation, so each place that calls FetchValue has a
    // separate room in each thread, and one fetch cannot overwrite another's.
    thread_local uint8_t room[kFirstRoom];
    // Goes in as the size of the room and comes back as the size of the value.
    uint32_t length = kFirstRoom;
    int32_t result = get(&kind, room, &length);
    if (result == TagResultOk) {
        // The bound keeps the copy inside the room even if the module reports a greater length
        // along with success.
        bytes.assign(room, room + std::min<size_t>(length, kFirstRoom));
        return result;
    }
    // A value of 10000 bytes fails the first call and sets `length` to 10000; the vector grows to
    // that and the second call fills it. Without a length above the room's there is nothing to
    // gain from asking again, and the failure stands.
    if (result == TagResultBufferTooSmall && length > kFirstRoom) {
        bytes.resize(length);
        result = get(&kind, bytes.data(), &length);
    }
    // A failure on either call leaves `bytes` empty, so callers never see half a value. After
    // success the length can only shrink the vector, not add bytes the module did not write.
    if (result != TagResultOk)
        bytes.clear();
    else
        bytes.resize(std::min<size_t>(length, bytes.size()));
    return result;
}

}  // namespace

PluginFile::PluginFile(std::unique_ptr<ComHandles> handles) : handles(std::move(handles)) {}

// A read that fails as a read of the file does is kept; the other answers (no value, no table)
// say only that there is nothing to read.
int32_t PluginFile::Noted(int32_t result) {
    // Only the first such failure since Open is kept, as later ones may just follow from it. The
    // result is passed on unchanged, so a call can be wrapped in place, and wrapping it twice does
    // no harm.
    if ((result == TagResultIoError || result == TagResultOutOfMemory) &&
        readFailure == TagResultOk)
        readFailure = result;
    return result;
}

// QueryInterface gave each optional table a reference of its own, so releasing the plug-in alone
// would keep the object alive. The plug-in pointer is not checked: NewPluginFile sets it before it
// builds a PluginFile.
PluginFile::~PluginFile() {
    if (handles->control != nullptr)
        handles->control->Release();
    if (handles->items != nullptr)
        handles->items->Release();
    if (handles->chapters != nullptr)
        handles->chapters->Release();
    handles->plugin->Release();
}

int32_t PluginFile::Open(const std::u16string& path) {
    // Forgets the failure of a file opened before, which would otherwise be taken for one of this
    // file.
    readFailure = TagResultOk;
    std::u16string terminated = path;
    terminated.push_back(u'\0');
    return handles->plugin->Open(reinterpret_cast<const ComChar*>(terminated.c_str()));
}

int32_t PluginFile::GetFieldSize(uint32_t field, uint32_t& kind, uint32_t& length) {
    // No buffer and a length of 0 ask for the kind and size alone, which spares copying a large
    // picture just to report it.
    length = 0;
    return Noted(handles->plugin->GetField(field, &kind, nullptr, &length));
}

// Must be true before GetFieldPart is called. Version 0.1.9 fails the test; 0.2.0 and 1.0.0 pass.
// A known version also proves there is a control table, which GetFieldPart uses without a check.
bool PluginFile::HasFieldParts() {
    const ModuleVersion version = Version();
    return version.known && (version.major > 0 || version.minor >= 2);
}

int32_t PluginFile::GetFieldPart(uint32_t field, uint32_t offset, uint8_t* buffer,
                                 uint32_t& length) {
    return Noted(handles->control->GetFieldPart(field, offset, buffer, &length));
}

int32_t PluginFile::GetField(uint32_t field, uint32_t& kind, std::vector<uint8_t>& bytes) {
    return Noted(FetchValue(
        [&](uint32_t* k, void* buffer, uint32_t* length) {
            return handles->plugin->GetField(field, k, buffer, length);
        },
        kind, bytes));
}

// Lyrics are two texts in one record, so FetchValue does not fit. The first call, with no buffers,
// brings both byte lengths; the second fills strings of that size.
int32_t PluginFile::GetLyrics(std::u16string& description, std::u16string& lyrics) {
    description.clear();
    lyrics.clear();
    PluginLyricsPair pair{};
    uint32_t kind = 0;
    uint32_t length = sizeof pair;
    int32_t result = handles->plugin->GetField(FieldLyrics, &kind, &pair, &length);
    if (result != TagResultOk && result != TagResultBufferTooSmall)
        return Noted(result);
    // With both texts empty Units would give two null pointers, and the second call would be the
    // same size query again.
    if (pair.descLength == 0 && pair.lyricsLength == 0)
        return Noted(TagResultOk);
    // Room for an odd last byte too; whole units are kept.
    description.resize((size_t(pair.descLength) + 1) / 2);
    // A length of 8 bytes gives 4 units of room, and 7 bytes also give 4; the division at the end
    // then keeps 3 whole units of the 7.
    lyrics.resize((size_t(pair.lyricsLength) + 1) / 2);
    pair.descText = Units(description);
    pair.lyricsText = Units(lyrics);
    result = handles->plugin->GetField(FieldLyrics, &kind, &pair, &length);
    if (result != TagResultOk) {
        description.clear();
        lyrics.clear();
        return Noted(result);
    }
    // The lengths are taken from the second call, which reports what was really written.
    description.resize(pair.descLength / 2);
    lyrics.resize(pair.lyricsLength / 2);
    return Noted(TagResultOk);
}

int32_t PluginFile::SetField(uint32_t field, uint32_t kind, const std::vector<uint8_t>& data) {
    return handles->plugin->SetField(field, kind, data.empty() ? nullptr : data.data(),
                                     static_cast<uint32_t>(data.size()));
}

// The data handed over is the record, so its size is that of the pair; the byte lengths of the
// texts travel inside it. An empty text goes as null with length 0.
int32_t PluginFile::SetLyrics(const std::u16string& description, const std::u16string& lyrics) {
    PluginLyricsPair pair{Units(description), ByteLength(description), Units(lyrics),
                          ByteLength(lyrics)};
    return handles->plugin->SetField(FieldLyrics, DataKindText, &pair, sizeof pair);
}

int32_t PluginFile::Commit() {
    return handles->plugin->Commit();
}

int32_t PluginFile::Close() {
    return handles->plugin->Close();
}

namespace {

// A key with its texts held for the call.
struct HeldKey {
    std::u16string mean, name;
    TagItemKey key{};

    HeldKey(uint32_t type, const std::string& meanText, const std::string& nameText) {
        key.type = type;
        // An empty name makes a key of the type alone, with null texts; a mean given without a
        // name is left out.
        if (nameText.empty())
            return;
        mean = platform::Utf8ToUtf16(meanText);
        name = platform::Utf8ToUtf16(nameText);
        // The terminators are added before the pointers are taken, since growing a string may move
        // its text.
        mean.push_back(u'\0');
        name.push_back(u'\0');
        key.mean = reinterpret_cast<const TagChar*>(mean.c_str());
        key.name = reinterpret_cast<const TagChar*>(name.c_str());
    }
};

}  // namespace

bool PluginFile::HasItems() const {
    return handles->items != nullptr;
}

int32_t PluginFile::GetItem(uint32_t type, const std::string& mean, const std::string& name,
                            uint32_t& kind, std::vector<uint8_t>& bytes) {
    if (handles->items == nullptr)
        return Noted(TagResultNotImplemented);
    HeldKey held(type, mean, name);
    return Noted(FetchValue(
        [&](uint32_t* k, void* buffer, uint32_t* length) {
            return handles->items->GetItem(&held.key, k, buffer, length);
        },
        kind, bytes));
}

int32_t PluginFile::SetItem(uint32_t type, const std::string& mean, const std::string& name,
                            uint32_t kind, const std::vector<uint8_t>& data) {
    if (handles->items == nullptr)
        return TagResultNotImplemented;
    HeldKey held(type, mean, name);
    // Empty data means removal here, so an item cannot be set to an empty value through this call.
    if (data.empty())
        return handles->items->RemoveItem(&held.key);
    return handles->items->SetItem(&held.key, kind, data.data(),
                                   static_cast<uint32_t>(data.size()));
}

// Must hold before values beyond the first are read or added; GetItemValue and AddItemValue ask it
// themselves.
bool PluginFile::HasItemValues() {
    const ModuleVersion version = Version();
    return handles->items != nullptr && version.known && (version.major > 0 || version.minor >= 4);
}

int32_t PluginFile::GetItemValue(uint32_t type, const std::string& mean, const std::string& name,
                                 uint32_t index, uint32_t& kind, std::vector<uint8_t>& bytes) {
    // The first value goes by the plain call, so modules before 0.4 can answer it too; only index
    // 1 and up need the newer table.
    if (index == 0)
        return Noted(GetItem(type, mean, name, kind, bytes));
    if (!HasItemValues())
        return Noted(TagResultNotImplemented);
    HeldKey held(type, mean, name);
    return Noted(FetchValue(
        [&](uint32_t* k, void* buffer, uint32_t* length) {
            return handles->items->GetItemValue(&held.key, index, k, buffer, length);
        },
        kind, bytes));
}

// Unlike SetItem, empty data is passed on as it is and removes nothing.
int32_t PluginFile::AddItemValue(uint32_t type, const std::string& mean, const std::string& name,
                                 uint32_t kind, const std::vector<uint8_t>& data) {
    if (!HasItemValues())
        return TagResultNotImplemented;
    HeldKey held(type, mean, name);
    return handles->items->AddItemValue(&held.key, kind, data.data(),
                                        static_cast<uint32_t>(data.size()));
}

int32_t PluginFile::ListItems(std::vector<ItemEntry>& items) {
    items.clear();
    if (handles->items == nullptr)
        return Noted(TagResultNotImplemented);
    uint32_t count = 0;
    int32_t result = handles->items->GetItemCount(&count);
    if (result == TagResultOk)
        items.reserve(count);
    // A failure ends the loop but leaves the entries read so far in `items`, so the result has to
    // be checked before the list is taken as complete.
    for (uint32_t i = 0; result == TagResultOk && i < count; ++i) {
        TagItemInfo info{};
        // The record tells the module its own size, so this must be set before the call.
        info.recordSize = sizeof info;
        result = handles->items->GetItemInfo(i, &info);
        if (result != TagResultOk)
            break;
        ItemEntry entry{info.type, {}, {}, info.size, info.dataType, info.dataCount, info.field};
        // Freeform items have a mean and a name, udta texts a language and a box type, keyed
        // items a key as their name.
        const bool twoParts = info.type == 0x2D2D2D2Du || info.type == 0x75647461u;
        const bool named = twoParts || info.type == 0x6D647461u;
        // Part 0 fills `mean` and part 1 fills `name`. Keyed items start at part 1, so their
        // `mean` stays empty, and other types skip the loop.
        for (uint32_t part = twoParts ? 0 : 1; part < 2 && named; ++part) {
            uint32_t kind = 0;
            std::vector<uint8_t> bytes;
            result = FetchValue(
                [&](uint32_t*, void* buffer, uint32_t* length) {
                    return Noted(handles->items->GetItemName(i, part, static_cast<TagChar*>(buffer),
                                                             length));
                },
                kind, bytes);
            // Halving drops an odd last byte. The bytes are copied rather than cast, as a byte
            // vector may not be read through a char16_t pointer.
            std::u16string units(bytes.size() / 2, u'\0');
            if (!units.empty())
                std::memcpy(units.data(), bytes.data(), units.size() * 2);
            (part == 0 ? entry.mean : entry.name) = platform::Utf16ToUtf8(units);
        }
        items.push_back(std::move(entry));
    }
    return Noted(result);
}

int32_t PluginFile::PictureCount(uint32_t& count) {
    count = 0;
    if (handles->items == nullptr)
        return Noted(TagResultNotImplemented);
    return Noted(handles->items->GetPictureCount(&count));
}

int32_t PluginFile::GetPicture(uint32_t index, uint32_t& kind, std::vector<uint8_t>& bytes) {
    if (handles->items == nullptr)
        return TagResultNotImplemented;
    return Noted(FetchValue(
        [&](uint32_t* k, void* buffer, uint32_t* length) {
            return handles->items->GetPicture(index, k, buffer, length);
        },
        kind, bytes));
}

int32_t PluginFile::GetPictureSize(uint32_t index, uint32_t& kind, uint32_t& length) {
    length = 0;
    if (handles->items == nullptr)
        return Noted(TagResultNotImplemented);
    return Noted(handles->items->GetPicture(index, &kind, nullptr, &length));
}

// Must be true before GetPicturePart is called, which uses the item table without a check; the
// module has to be 0.3 or later.
bool PluginFile::HasPictureParts() {
    const ModuleVersion version = Version();
    return handles->items != nullptr && version.known && (version.major > 0 || version.minor >= 3);
}

int32_t PluginFile::GetPicturePart(uint32_t index, uint32_t offset, uint8_t* buffer,
                                   uint32_t& length) {
    return Noted(handles->items->GetPicturePart(index, offset, buffer, &length));
}

// Needs an item table, which is not checked here. A lookup that fails counts as no.
bool PluginFile::PictureIsCoverField(uint32_t index) {
    uint32_t field = 0xFFFFFFFFu;
    return handles->items->GetPictureField(index, &field) == TagResultOk && field == FieldCoverArt;
}

int32_t PluginFile::SetPicture(uint32_t index, uint32_t kind, const std::vector<uint8_t>& data) {
    if (handles->items == nullptr)
        return TagResultNotImplemented;
    return handles->items->SetPicture(index, kind, data.data(), static_cast<uint32_t>(data.size()));
}

// Must be true before GetItemBox or SetItemBox is called, as neither checks for the item table.
bool PluginFile::HasItemBoxes() {
    const ModuleVersion version = Version();
    return handles->items != nullptr && version.known && (version.major > 0 || version.minor >= 4);
}

int32_t PluginFile::GetItemBox(uint32_t index, std::vector<uint8_t>& box) {
    uint32_t kind = 0;
    return FetchValue(
        [&](uint32_t*, void* buffer, uint32_t* length) {
            return handles->items->GetItemBox(index, buffer, length);
        },
        kind, box);
}

int32_t PluginFile::SetItemBox(const std::vector<uint8_t>& box) {
    return handles->items->SetItemBox(box.data(), static_cast<uint32_t>(box.size()));
}

int32_t PluginFile::RemovePicture(uint32_t index) {
    if (handles->items == nullptr)
        return TagResultNotImplemented;
    return handles->items->RemovePicture(index);
}

std::vector<std::string> PluginFile::MediaExtensions() {
    PluginDescription description{};
    std::vector<std::string> extensions;
    if (handles->plugin->GetDescription(&description) != TagResultOk ||
        description.mediaPatterns == nullptr)
        return extensions;
    const auto* units = reinterpret_cast<const char16_t*>(description.mediaPatterns);
    std::string patterns = platform::Utf16ToUtf8(units);
    // "*.m4a|*.mov|*.mp4"
    size_t start = 0;
    // For "*.m4a|*.mov" the first round cuts at 5 and gives ".m4a", the second starts at 6, finds
    // no bar, ends at 11 and gives ".mov"; start is then 12 and the loop ends. An empty piece, as
    // after a trailing bar, is dropped.
    while (start <= patterns.size()) {
        size_t end = patterns.find('|', start);
        if (end == std::string::npos)
            end = patterns.size();
        std::string pattern = patterns.substr(start, end - start);
        start = end + 1;
        if (pattern.compare(0, 1, "*") == 0)
            pattern.erase(0, 1);
        // ExpandFiles compares these with lower-cased extensions, so they must be lower case as
        // well.
        for (char& c : pattern)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (!pattern.empty())
            extensions.push_back(pattern);
    }
    return extensions;
}

// False when there is no control table or the module refuses the flag.
bool PluginFile::SkipSync() {
    return handles->control != nullptr &&
           handles->control->SetCommitFlags(TagCommitFlagNoSync) == TagResultOk;
}

FailureDetail PluginFile::LastFailure() {
    FailureDetail detail;
    if (handles->control == nullptr)
        return detail;
    TagFailureInfo info{};
    info.recordSize = sizeof info;
    if (handles->control->GetLastFailure(&info) != TagResultOk || info.step == TagFailureStepNone)
        return detail;
    detail.known = true;
    // A result of Ok that still names the journal step means the work itself went through and only
    // the rollback record did not.
    detail.unprotected = info.result == TagResultOk && info.step == TagFailureStepJournal;
    detail.busy = info.step == TagFailureStepLock;
    detail.doing = StepDoing(info.step);
    detail.systemError = info.systemError;
    return detail;
}

FileEnd PluginFile::LastFileEnd() {
    FileEnd end;
    const ModuleVersion version = Version();
    // A known version proves there is a control table, so it is used below without a check; 0.3.9
    // stops here and 0.4.0 goes on.
    if (!version.known || (version.major == 0 && version.minor < 4))
        return end;
    TagFileEnd info{};
    info.recordSize = sizeof info;
    if (handles->control->GetFileEnd(&info) != TagResultOk || info.boxType == 0)
        return end;
    end = {true, info.boxType, info.boxOffset, info.boxEnd, info.fileSize};
    return end;
}

// `known` turns true only when a control table exists and answers. The module is asked anew on
// each call, as nothing is stored.
ModuleVersion PluginFile::Version() {
    ModuleVersion version;
    if (handles->control != nullptr)
        version.known = handles->control->GetVersion(&version.major, &version.minor,
                                                     &version.patch) == TagResultOk;
    return version;
}

PluginModule::PluginModule(std::unique_ptr<platform::DynamicLibrary> library, void* factory)
    : library(std::move(library)), factory(factory) {}

PluginModule::~PluginModule() {
    // The factory's code lies in the module, so it has to be released while the library is still
    // loaded.
    static_cast<IClassFactory*>(factory)->Release();
    if (stayLoaded) {
        // Held where nothing unloads it, and reachable, so that memory checkers see no leak.
        static auto* const kept = new std::vector<std::unique_ptr<platform::DynamicLibrary>>;
        // The vector is made with new and never destroyed, so not even the end of the process runs
        // the library's destructor.
        kept->push_back(std::move(library));
        return;
    }
    // The module stays loaded when it says it is still in use: until the process ends, held
    // where it can still be reached rather than dropped.
    auto canUnload = reinterpret_cast<DllCanUnloadNowFunction>(library->Symbol("DllCanUnloadNow"));
    // A module without this export is treated as free to go, and the library is let go with this
    // object.
    if (canUnload != nullptr && canUnload() != S_OK) {
        static std::vector<std::unique_ptr<platform::DynamicLibrary>> inUse;
        inUse.push_back(std::move(library));
    }
}

// Gives null with `error` set when any step fails; the library is then dropped on return. On
// success the new object owns both the library and the factory's reference.
std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string& error) {
    std::unique_ptr<platform::DynamicLibrary> library(
        platform::DynamicLibrary::LoadByPath(path.c_str()));
    if (library == nullptr) {
        error = "cannot load the plug-in module " + path + LoaderReason(path);
        return nullptr;
    }
    auto getClassObject =
        reinterpret_cast<DllGetClassObjectFunction>(library->Symbol("DllGetClassObject"));
    if (getClassObject == nullptr) {
        error = path + " does not export DllGetClassObject";
        return nullptr;
    }
    void* factory = nullptr;
    const HRESULT result = getClassObject(kClsidTagPlugin, kIidIClassFactory, &factory);
    // Success without an object is refused too; the message then shows 0x00000000.
    if (result != S_OK || factory == nullptr) {
        error = path + ": DllGetClassObject failed with " + HexResult(result);
        return nullptr;
    }
    return std::unique_ptr<PluginModule>(new PluginModule(std::move(library), factory));
}

std::unique_ptr<PluginFile> PluginModule::NewPluginFile(std::string& error) {
    auto handles = std::make_unique<ComHandles>();
    void* object = nullptr;
    const HRESULT result =
        static_cast<IClassFactory*>(factory)->CreateInstance(nullptr, kIidITagPlugin, &object);
    if (result != S_OK || object == nullptr) {
        error = "the plug-in's class factory failed with " + HexResult(result);
        return nullptr;
    }
    handles->plugin = static_cast<ITagPlugin*>(object);
    void* control = nullptr;
    // A refused interface is no error: the pointer stays null, and the calls that need it say so.
    if (handles->plugin->QueryInterface(kIidITagPluginControl, &control) == S_OK)
        handles->control = static_cast<ITagPluginControl*>(control);
    void* items = nullptr;
    if (handles->plugin->QueryInterface(kIidITagPluginItems, &items) == S_OK)
        handles->items = static_cast<ITagPluginItems*>(items);
    return std::make_unique<PluginFile>(std::move(handles));
}

bool PluginFile::HasChapters() {
    if (!handles->chaptersAsked) {
        // Set before asking, so a refusal is remembered as well and the module is asked only once.
        handles->chaptersAsked = true;
        void* chapters = nullptr;
        if (handles->plugin->QueryInterface(kIidITagPluginChapters, &chapters) == S_OK)
            handles->chapters = static_cast<ITagPluginChapters*>(chapters);
    }
    return handles->chapters != nullptr;
}

// The first failure skips the steps after it, so on a bad result the lists may be filled in part.
int32_t PluginFile::ReadChapters(ChapterLists& lists) {
    lists = ChapterLists{};
    if (!HasChapters())
        return TagResultNotImplemented;
    int32_t result = handles->chapters->GetChapterForms(&lists.forms);
    if (result == TagResultOk)
        result = ReadChapterList(TagChapterFormNero, lists.nero);
    if (result == TagResultOk)
        result = ReadChapterList(TagChapterFormQuickTime, lists.quickTime);
    return Noted(result);
}

// Called only after HasChapters was true, since the table is used unchecked.
int32_t PluginFile::ReadChapterList(uint32_t form, std::vector<ChapterEntry>& list) {
    ITagPluginChapters& table = *handles->chapters;
    uint32_t count = 0;
    int32_t result = table.GetChapterCount(form, &count);
    for (uint32_t i = 0; result == TagResultOk && i < count; ++i) {
        ChapterEntry entry;
        uint32_t kind = 0;
        std::vector<uint8_t> bytes;
        // The start time is written straight into the entry, again if the title needs a second
        // call; only the title passes through the room.
        result = FetchValue(
            [&](uint32_t*, void* buffer, uint32_t* length) {
                return table.GetChapter(form, i, &entry.startMs, static_cast<TagChar*>(buffer),
                                        length);
            },
            kind, bytes);
        std::u16string units(bytes.size() / sizeof(char16_t), u'\0');
        if (!units.empty())
            std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));
        entry.title = platform::Utf16ToUtf8(units);
        list.push_back(std::move(entry));
    }
    return result;
}

int32_t PluginFile::SetChapters(uint32_t forms, const std::vector<ChapterEntry>& chapters) {
    if (!HasChapters())
        return TagResultNotImplemented;
    // An empty list removes the chapters of the forms named instead of writing an empty table.
    if (chapters.empty())
        return handles->chapters->RemoveChapters(forms);
    std::vector<std::u16string> titles;
    std::vector<TagChapter> list;
    // Needed for more than speed: `list` holds pointers into these strings, and a vector that grew
    // would move them, with short texts stored inside the string objects themselves.
    titles.reserve(chapters.size());
    for (const ChapterEntry& chapter : chapters) {
        // A start past 32 bits of milliseconds (49 days) is no chapter of a file.
        if (chapter.startMs > UINT32_MAX)
            return TagResultInvalidData;
        titles.push_back(platform::Utf8ToUtf16(chapter.title));
        list.push_back({static_cast<uint32_t>(chapter.startMs),
                        static_cast<uint32_t>(titles.back().size() * sizeof(char16_t)),
                        Units(titles.back())});
    }
    // The module reads the titles through `list`, so both vectors must live until this call
    // returns.
    return handles->chapters->SetChapters(forms, list.data(), static_cast<uint32_t>(list.size()));
}

}  // namespace mp4tag::cli
