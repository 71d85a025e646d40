#pragma once

// The tool's side of the plug-in module: loading it, making plug-in objects through its class
// factory and calling their methods. This is the only part of the tool that sees COM types.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Stops the calling function at the first call that fails, handing its result up.
#define MP4TAG_CLI_TRY(call)               \
    do {                                   \
        const int32_t cliResult_ = (call); \
        if (cliResult_ != TagResultOk)     \
            return cliResult_;             \
    } while (false)

namespace mp4tag::platform {
class DynamicLibrary;
}

namespace mp4tag::cli {

struct ComHandles;

// Why the last Open or Commit of an object failed, as a module with the control table tells it.
struct FailureDetail {
    bool known = false;      // false: the module has no control table, or told nothing
    bool busy = false;       // another program held the file for longer than the module waits
    std::string_view doing;  // what the module was doing ("reserving room"); empty: nothing said
    int systemError = 0;     // the errno value behind it; 0: none
    // The commit succeeded without a rollback record: a kill or power cut in the middle of it
    // would have left a torn file.
    bool unprotected = false;
};

// Where the file the last Open named was cut short, as a module of version 0.4 or later tells.
struct FileEnd {
    bool cut = false;
    uint32_t boxType = 0;
    uint64_t boxOffset = 0, boxEnd = 0, fileSize = 0;
};

// The module's own version, from its control table.
struct ModuleVersion {
    bool known = false;
    uint32_t major = 0, minor = 0, patch = 0;
};

// An item of the file's item list as the module's item table lists it.
struct ItemEntry {
    uint32_t type = 0;
    std::string mean, name;  // freeform items, UTF-8
    uint64_t size = 0;
    uint32_t dataType = 0;
    uint32_t dataCount = 0;
    uint32_t field = 0xFFFFFFFFu;  // the host field it holds
};

// One chapter as the module's chapter table gives it.
struct ChapterEntry {
    uint64_t startMs = 0;
    std::string title;  // UTF-8

    bool operator==(const ChapterEntry& other) const = default;
};

// Both chapter lists of a file; `forms` has the bit of each form the file holds
// (TagChapterFormNero 1, TagChapterFormQuickTime 2).
struct ChapterLists {
    uint32_t forms = 0;
    std::vector<ChapterEntry> nero;
    std::vector<ChapterEntry> quickTime;
};

// One plug-in object, as the host holds it between Open and Close. Destroying it releases the
// object without Close, which drops anything set but not committed.
class PluginFile final {
  public:
    explicit PluginFile(std::unique_ptr<ComHandles> handles);
    ~PluginFile();
    PluginFile(const PluginFile&) = delete;
    PluginFile& operator=(const PluginFile&) = delete;

    int32_t Open(const std::u16string& path);
    // The value of a field and its kind: asked for into the room `bytes` has and again only when
    // the value is larger, so one vector kept for many values spares most size queries.
    int32_t GetField(uint32_t field, uint32_t& kind, std::vector<uint8_t>& bytes);
    // Only the kind and byte length, without copying the value.
    int32_t GetFieldSize(uint32_t field, uint32_t& kind, uint32_t& length);
    // Whether the module takes ranged reads (GetFieldPart, from version 0.2 of the control
    // table on).
    bool HasFieldParts();
    // Up to `length` bytes of the value from `offset` on; `length` becomes the count given.
    int32_t GetFieldPart(uint32_t field, uint32_t offset, uint8_t* buffer, uint32_t& length);
    int32_t GetLyrics(std::u16string& description, std::u16string& lyrics);
    // Empty data asks for the field to be removed.
    int32_t SetField(uint32_t field, uint32_t kind, const std::vector<uint8_t>& data);
    int32_t SetLyrics(const std::u16string& description, const std::u16string& lyrics);
    int32_t Commit();
    int32_t Close();

    // Through the item table; TagResultNotImplemented when the module has none. mean and name
    // are UTF-8 and empty except for freeform items.
    bool HasItems() const;
    int32_t GetItem(uint32_t type, const std::string& mean, const std::string& name, uint32_t& kind,
                    std::vector<uint8_t>& bytes);
    // Empty data removes the item.
    int32_t SetItem(uint32_t type, const std::string& mean, const std::string& name, uint32_t kind,
                    const std::vector<uint8_t>& data);
    // Items of several values (a data box each), from version 0.4 of the item table on: the
    // index-th value (0 is GetItem's), and one more behind the others. An older module gives
    // TagResultNotImplemented, for index 0 too only when it has no item table.
    bool HasItemValues();
    int32_t GetItemValue(uint32_t type, const std::string& mean, const std::string& name,
                         uint32_t index, uint32_t& kind, std::vector<uint8_t>& bytes);
    int32_t AddItemValue(uint32_t type, const std::string& mean, const std::string& name,
                         uint32_t kind, const std::vector<uint8_t>& data);
    int32_t ListItems(std::vector<ItemEntry>& items);
    int32_t PictureCount(uint32_t& count);
    int32_t GetPicture(uint32_t index, uint32_t& kind, std::vector<uint8_t>& bytes);
    // Only the kind and byte length, without copying the picture.
    int32_t GetPictureSize(uint32_t index, uint32_t& kind, uint32_t& length);
    // Whether the item table takes ranged reads of pictures and tells which picture the cover
    // field is (from version 0.3 on).
    bool HasPictureParts();
    // Up to `length` bytes of the picture from `offset` on; `length` becomes the count given.
    int32_t GetPicturePart(uint32_t index, uint32_t offset, uint8_t* buffer, uint32_t& length);
    // True only when the module says the cover field gives the picture's bytes.
    bool PictureIsCoverField(uint32_t index);
    int32_t SetPicture(uint32_t index, uint32_t kind, const std::vector<uint8_t>& data);
    // Whether the item table gives and takes whole item boxes (from version 0.4 on).
    bool HasItemBoxes();
    // The index-th item as one box, every child as stored.
    int32_t GetItemBox(uint32_t index, std::vector<uint8_t>& box);
    // A whole item box in place of the item of its key.
    int32_t SetItemBox(const std::vector<uint8_t>& box);
    int32_t RemovePicture(uint32_t index);

    // Through the chapter table (from version 0.5 on); TagResultNotImplemented without one.
    bool HasChapters();
    int32_t ReadChapters(ChapterLists& lists);
    // The list the next Commit writes in the forms given (TagChapterForm bits); an empty list
    // removes them.
    int32_t SetChapters(uint32_t forms, const std::vector<ChapterEntry>& chapters);

    // The extensions of the module's media patterns, lower case with their dot (".m4a").
    std::vector<std::string> MediaExtensions();

    // Through the control table, when the module has one. Without it the commit waits for
    // the disk as the module always does, the failure is unknown and the version too.
    bool SkipSync();
    FailureDetail LastFailure();
    // Nothing cut when the module cannot tell.
    FileEnd LastFileEnd();
    ModuleVersion Version();

    // The first read since Open that failed as a read of the file fails (TagResultIoError: the
    // file changed since it was opened or cannot be read; TagResultOutOfMemory), else
    // TagResultOk. A report that left such a value out would show a state the file never had.
    int32_t ReadFailure() const { return readFailure; }

  private:
    int32_t ReadChapterList(uint32_t form, std::vector<ChapterEntry>& list);
    int32_t Noted(int32_t result);
    int32_t readFailure = 0;
    std::unique_ptr<ComHandles> handles;
};

// The loaded module and its class factory.
class PluginModule final {
  public:
    // Loads the module at `path`; on failure gives none and says why in `error`.
    static std::unique_ptr<PluginModule> Load(const std::string& path, std::string& error);
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // A new plug-in object; none, with the reason in `error`, when the factory refuses.
    std::unique_ptr<PluginFile> NewPluginFile(std::string& error);
    // Leaves the module loaded when this object goes, for a process that ends next: the
    // system drops the module with the process, and unloading it first only costs time.
    void StayLoaded() { stayLoaded = true; }

  private:
    PluginModule(std::unique_ptr<platform::DynamicLibrary> library, void* factory);
    std::unique_ptr<platform::DynamicLibrary> library;
    void* factory;  // the module's IClassFactory
    bool stayLoaded = false;
};

}  // namespace mp4tag::cli
