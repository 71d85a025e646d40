#include "Edits.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Failure.h"
#include "ImageKind.h"
#include "Json.h"
#include "Paths.h"
#include "PluginHost.h"
#include "Report.h"
#include "Sha256.h"
#include "TextCodec.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace mp4tag::cli {
namespace {

// Stops the calling function at the first call that fails.
#define MP4TAG_CLI_TRY(call)               \
    do {                                   \
        const int32_t cliResult_ = (call); \
        if (cliResult_ != TagResultOk)     \
            return cliResult_;             \
    } while (false)

uint32_t RecordNumber(const std::vector<uint8_t>& bytes) {
    uint16_t number = 0;
    if (!bytes.empty())
        std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
    return number;
}

constexpr uint64_t kLargestValue = 0xFFFFFFFFu;  // a value's length is 32 bits at the interface

std::string ReadFailure(const std::string& name, int errorNumber) {
    return "cannot read " + Printable(name) + ": " + SystemReason(errorNumber);
}

bool ReadStandardInput(std::vector<uint8_t>& bytes, std::string& reason) {
    char chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) {
        if (got > kLargestValue - bytes.size()) {
            reason = "standard input holds more than 4 GiB";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (std::ferror(stdin) != 0) {
        reason = "cannot read standard input";
        return false;
    }
    return true;
}

std::vector<uint8_t> BytesOf(const std::u16string& text) {
    std::vector<uint8_t> bytes(text.size() * sizeof(char16_t));
    if (!bytes.empty())
        std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

bool PreparePicture(const Edit& edit, PreparedEdit& prepared, std::string& reason) {
    if (!ReadWholeFile(edit.value, prepared.bytes, reason))
        return false;
    switch (SniffImage(prepared.bytes)) {
        case ImageKindJpeg:
            prepared.kind = DataKindJpeg;
            return true;
        case ImageKindPng:
            prepared.kind = DataKindPng;
            return true;
        case ImageKindBmp:
            prepared.kind = DataKindBinary;
            return true;
        case ImageKindUnknown:
            break;
    }
    reason = "--" + std::string(edit.info->option) + ": " + Printable(edit.value) +
             " is not a JPEG, PNG or BMP picture";
    return false;
}

bool PrepareBlob(const Edit& edit, PreparedEdit& prepared, std::string& reason) {
    if (!ReadWholeFile(edit.value, prepared.bytes, reason))
        return false;
    prepared.kind = DataKindBinary;
    if (prepared.bytes.size() >= size_t(TagSmallestPrivateBlob))
        return true;
    reason = "--" + std::string(edit.info->option) + ": " + Printable(edit.value) + " holds " +
             std::to_string(prepared.bytes.size()) + " bytes; the plug-in keeps only blobs of " +
             std::to_string(size_t(TagSmallestPrivateBlob)) + " bytes or more";
    return false;
}

// The text of --lyrics-file and --description-file: UTF-8, a leading byte order mark dropped.
bool PrepareTextFile(const Edit& edit, PreparedEdit& prepared, std::string& reason) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(edit.value, bytes, reason))
        return false;
    std::string text(bytes.begin(), bytes.end());
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    if (!IsValidUtf8(text)) {
        reason = "--" + std::string(edit.info->option) + "-file: " +
                 (edit.value == "-" ? std::string("standard input") : Printable(edit.value)) +
                 " is not UTF-8 text";
        return false;
    }
    prepared.text = platform::Utf8ToUtf16(text);
    return true;
}

bool PrepareEdit(const Edit& edit, PreparedEdit& prepared, std::string& reason) {
    prepared.info = edit.info;
    prepared.remove = edit.remove;
    prepared.itemType = edit.itemType;
    prepared.mean = edit.mean;
    prepared.name = edit.name;
    prepared.position = edit.position;
    if (edit.remove || edit.info == &RemoveCoverInfo())
        return true;
    if (edit.fromFile)
        return PrepareTextFile(edit, prepared, reason);
    if (edit.info == &AddCoverInfo())
        return PreparePicture(edit, prepared, reason);
    switch (edit.info->type) {
        case ValueTypeText:
        case ValueTypeItemText:
            prepared.bytes = BytesOf(platform::Utf8ToUtf16(edit.value));
            return true;
        case ValueTypeLyrics:
            prepared.text = platform::Utf8ToUtf16(edit.value);
            return true;
        case ValueTypeItemNumber:
        case ValueTypeItemFlag:
        case ValueTypeNumber: {
            // The fields take 16 bits.
            const uint16_t number = static_cast<uint16_t>(edit.number);
            prepared.kind = DataKindInteger;
            prepared.bytes.resize(sizeof number);
            std::memcpy(prepared.bytes.data(), &number, sizeof number);
            return true;
        }
        case ValueTypeItemInteger:
        case ValueTypeItemChoice:
            prepared.kind = DataKindInteger;
            prepared.bytes.resize(sizeof edit.number);
            std::memcpy(prepared.bytes.data(), &edit.number, sizeof edit.number);
            return true;
        case ValueTypePicture:
        case ValueTypeBlob:
            if (edit.summary) {
                prepared.summary = true;
                prepared.sha256 = edit.value;
                return true;
            }
            return edit.info->type == ValueTypePicture ? PreparePicture(edit, prepared, reason)
                                                       : PrepareBlob(edit, prepared, reason);
    }
    return false;
}

// What a field holds now, for comparing and showing.
struct Current {
    bool present = false;
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
};

// A number the tool passes or the module gives as 4 bytes (a wider one as its low half).
uint32_t Number32(const std::vector<uint8_t>& bytes) {
    uint32_t number = 0;
    std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
    return number;
}

std::u16string UnitsOf(const std::vector<uint8_t>& bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));
    while (!units.empty() && units.back() == u'\0')
        units.pop_back();
    return units;
}

std::string Shown(const FieldInfo& info, bool present, uint32_t kind,
                  const std::vector<uint8_t>& bytes) {
    if (!present)
        return "(none)";
    switch (info.type) {
        case ValueTypeText:
        case ValueTypeItemText:
            return JsonString(platform::Utf16ToUtf8(UnitsOf(bytes)));
        case ValueTypeItemFlag:
            return bytes.size() >= 1 && (bytes[0] != 0 || (bytes.size() > 1 && bytes[1] != 0))
                       ? "yes"
                       : "no";
        case ValueTypeItemNumber:
        case ValueTypeNumber: {
            uint16_t number = 0;
            std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
            return std::to_string(number);
        }
        case ValueTypeItemInteger:
            return std::to_string(Number32(bytes));
        case ValueTypeItemChoice: {
            const std::string_view name = ChoiceName(info.item, Number32(bytes));
            return name.empty() ? std::to_string(Number32(bytes)) : std::string(name);
        }
        case ValueTypePicture:
            return std::string(PictureKindName(kind)) + ", " + std::to_string(bytes.size()) +
                   " bytes";
        case ValueTypeBlob:
            return std::to_string(bytes.size()) + " bytes";
        case ValueTypeLyrics:
            break;
    }
    return {};
}

bool SameValue(const FieldInfo& info, const Current& current, const PreparedEdit& edit) {
    if (info.type == ValueTypeText || info.type == ValueTypeItemText)
        return UnitsOf(current.bytes) == UnitsOf(edit.bytes);
    if (info.type == ValueTypeItemInteger || info.type == ValueTypeItemChoice)
        return Number32(current.bytes) == Number32(edit.bytes);
    if (info.type == ValueTypeNumber || info.type == ValueTypeItemNumber ||
        info.type == ValueTypeItemFlag)
        return current.bytes.size() >= 2 &&
               std::memcmp(current.bytes.data(), edit.bytes.data(), 2) == 0;
    return current.kind == edit.kind && current.bytes == edit.bytes;
}

std::vector<uint8_t> Number16Bytes(uint32_t value) {
    const uint16_t number = static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value);
    std::vector<uint8_t> bytes(sizeof number);
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

// The number pair of an item; 0 and 0 when it has none.
int32_t ReadPair(PluginFile& opened, uint32_t type, uint32_t (&pair)[2]) {
    pair[0] = pair[1] = 0;
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
    const int32_t result = opened.GetItem(type, {}, {}, kind, bytes);
    if (result == TagResultNotFound || (result == TagResultOk && kind != DataKindNumberPair))
        return TagResultOk;
    if (result == TagResultOk && bytes.size() == sizeof pair)
        std::memcpy(pair, bytes.data(), sizeof pair);
    return result;
}

// An item entry's value in a field's shape: text units, or a 16-bit number.
int32_t ReadItemEntry(PluginFile& opened, const FieldInfo& info, Current& current) {
    if (info.type == ValueTypeItemNumber) {
        uint32_t pair[2];
        MP4TAG_CLI_TRY(ReadPair(opened, info.item, pair));
        current.present = pair[info.part] != 0;
        current.bytes = Number16Bytes(pair[info.part]);
        return TagResultOk;
    }
    const int32_t result = opened.GetItem(info.item, {}, {}, current.kind, current.bytes);
    if (result == TagResultNotFound)
        return TagResultOk;
    if (result != TagResultOk)
        return result;
    if (info.type == ValueTypeItemFlag) {
        uint32_t value = 0;
        current.present = current.kind == DataKindInteger && current.bytes.size() == sizeof value;
        if (current.present)
            std::memcpy(&value, current.bytes.data(), sizeof value);
        current.bytes = Number16Bytes(value);
        return TagResultOk;
    }
    if (info.type == ValueTypeItemInteger || info.type == ValueTypeItemChoice) {
        current.present = current.kind == DataKindInteger && current.bytes.size() >= 4;
        return TagResultOk;
    }
    current.present = current.kind == DataKindText && !UnitsOf(current.bytes).empty();
    return TagResultOk;
}

int32_t WriteItemEntry(PluginFile& opened, const FieldInfo& info, bool removing,
                       const PreparedEdit& edit) {
    static const std::vector<uint8_t> kNone;
    switch (info.type) {
        case ValueTypeItemNumber: {
            uint32_t pair[2];
            MP4TAG_CLI_TRY(ReadPair(opened, info.item, pair));
            pair[info.part] = removing ? 0 : RecordNumber(edit.bytes);
            std::vector<uint8_t> bytes(sizeof pair);
            std::memcpy(bytes.data(), pair, sizeof pair);
            const bool none = pair[0] == 0 && pair[1] == 0;
            return opened.SetItem(info.item, {}, {}, DataKindNumberPair, none ? kNone : bytes);
        }
        case ValueTypeItemFlag: {
            const std::vector<uint8_t> flag{static_cast<uint8_t>(RecordNumber(edit.bytes) != 0)};
            return opened.SetItem(info.item, {}, {}, DataKindInteger, removing ? kNone : flag);
        }
        case ValueTypeItemInteger:
        case ValueTypeItemChoice:
            return opened.SetItem(info.item, {}, {}, DataKindInteger,
                                  removing ? kNone : edit.bytes);
        default:
            return opened.SetItem(info.item, {}, {}, DataKindText, removing ? kNone : edit.bytes);
    }
}

int32_t ReadCurrent(PluginFile& opened, const FieldInfo& info, Current& current) {
    if (IsItemEntry(info))
        return ReadItemEntry(opened, info, current);
    const int32_t result = opened.GetField(info.field, current.kind, current.bytes);
    if (result != TagResultOk && result != TagResultNotFound)
        return result;
    current.present =
        result == TagResultOk &&
        (info.type == ValueTypeText ? !UnitsOf(current.bytes).empty() : !current.bytes.empty());
    return TagResultOk;
}

int32_t ApplyField(PluginFile& opened, const PreparedEdit& edit, bool dryRun,
                   std::vector<FieldChange>& changes, std::string& what) {
    const FieldInfo& info = *edit.info;
    what = "reading " + std::string(info.key);
    Current current;
    MP4TAG_CLI_TRY(ReadCurrent(opened, info, current));
    if (edit.summary) {
        const bool same = current.present &&
                          Sha256::Hex(current.bytes.data(), current.bytes.size()) == edit.sha256;
        what = std::string(info.key) +
               ": the JSON gives the digest of bytes the file does not hold; give the path of "
               "a file to set it";
        return same ? TagResultOk : kResultSummaryMismatch;
    }
    // An empty text removes the field, as an explicit removal does.
    const bool removing =
        edit.remove ||
        ((info.type == ValueTypeText || info.type == ValueTypeItemText) && edit.bytes.empty());
    if (removing ? !current.present : current.present && SameValue(info, current, edit))
        return TagResultOk;
    changes.push_back({&info,
                       Shown(info, current.present, current.kind, current.bytes),
                       Shown(info, !removing, edit.kind, edit.bytes),
                       {}});
    if (dryRun)
        return TagResultOk;
    what = "setting " + std::string(info.key);
    if (IsItemEntry(info))
        return WriteItemEntry(opened, info, removing, edit);
    static const std::vector<uint8_t> kNone;
    return opened.SetField(info.field, edit.kind, removing ? kNone : edit.bytes);
}

// How an item's value is shown: text quoted, numbers and pairs as digits, bytes by size.
std::string ItemShown(int32_t result, uint32_t kind, const std::vector<uint8_t>& bytes) {
    if (result != TagResultOk || bytes.empty())
        return "(none)";
    if (kind == DataKindText)
        return JsonString(platform::Utf16ToUtf8(UnitsOf(bytes)));
    if (kind == DataKindInteger && bytes.size() == 4) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data(), 4);
        return std::to_string(value);
    }
    if (kind == DataKindInteger && bytes.size() == 8) {
        uint64_t value = 0;
        std::memcpy(&value, bytes.data(), 8);
        return std::to_string(value);
    }
    if (kind == DataKindNumberPair && bytes.size() == 8) {
        uint32_t pair[2];
        std::memcpy(pair, bytes.data(), 8);
        return std::to_string(pair[0]) + "/" + std::to_string(pair[1]);
    }
    return std::to_string(bytes.size()) + " bytes";
}

// --item and --freeform: the text given, which the module takes in the form the type uses.
int32_t ApplyNamedItem(PluginFile& opened, const PreparedEdit& edit, bool dryRun,
                       std::vector<FieldChange>& changes, std::string& what) {
    const std::string label = edit.itemType == kItemFreeform ? "----:" + edit.mean + ":" + edit.name
                                                             : ItemTypeName(edit.itemType);
    what = "reading " + label;
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
    const int32_t result = opened.GetItem(edit.itemType, edit.mean, edit.name, kind, bytes);
    if (result != TagResultOk && result != TagResultNotFound)
        return result;
    const std::string before = ItemShown(result, kind, bytes);
    const bool removing = edit.remove || edit.bytes.empty();
    const std::string text = platform::Utf16ToUtf8(UnitsOf(edit.bytes));
    const std::string after = removing                                        ? "(none)"
                              : result == TagResultOk && kind != DataKindText ? text
                                                                              : JsonString(text);
    if (before == after)
        return TagResultOk;
    changes.push_back({edit.info, before, after, label});
    if (dryRun)
        return TagResultOk;
    what = "setting " + label;
    static const std::vector<uint8_t> kNone;
    return opened.SetItem(edit.itemType, edit.mean, edit.name, DataKindText,
                          removing ? kNone : edit.bytes);
}

// --add-cover adds a picture behind the others; --remove-cover takes one out by position.
int32_t ApplyPicture(PluginFile& opened, const PreparedEdit& edit, bool dryRun,
                     std::vector<FieldChange>& changes, std::string& what) {
    what = "reading the covers";
    uint32_t count = 0;
    MP4TAG_CLI_TRY(opened.PictureCount(count));
    if (edit.info == &AddCoverInfo()) {
        const std::string label = "Cover " + std::to_string(count + 1);
        changes.push_back({edit.info, "(none)",
                           std::string(PictureKindName(edit.kind)) + ", " +
                               std::to_string(edit.bytes.size()) + " bytes",
                           label});
        what = "adding a cover";
        return dryRun ? TagResultOk : opened.SetPicture(count, edit.kind, edit.bytes);
    }
    if (edit.position == 0 || edit.position > count) {
        what = "--remove-cover " + std::to_string(edit.position) + ": the file holds " +
               std::to_string(count) + (count == 1 ? " cover" : " covers");
        return TagResultNotFound;
    }
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
    MP4TAG_CLI_TRY(opened.GetPicture(edit.position - 1, kind, bytes));
    changes.push_back(
        {edit.info,
         std::string(PictureKindName(kind)) + ", " + std::to_string(bytes.size()) + " bytes",
         "(none)", "Cover " + std::to_string(edit.position)});
    what = "removing cover " + std::to_string(edit.position);
    return dryRun ? TagResultOk : opened.RemovePicture(edit.position - 1);
}

bool IsNamedItemEdit(const PreparedEdit& edit) {
    return edit.info == &ItemOptionInfo() || edit.info == &FreeformOptionInfo();
}

bool IsPictureEdit(const PreparedEdit& edit) {
    return edit.info == &AddCoverInfo() || edit.info == &RemoveCoverInfo();
}

// Sets both halves of the lyrics pair: the halves asked for change, the others stay.
int32_t ApplyLyrics(PluginFile& opened, const std::vector<PreparedEdit>& edits, bool dryRun,
                    std::vector<FieldChange>& changes, std::string& what) {
    const PreparedEdit* halves[2] = {nullptr, nullptr};  // lyrics, description
    for (const PreparedEdit& edit : edits)
        if (edit.info->type == ValueTypeLyrics)
            halves[edit.info->descHalf ? 1 : 0] = &edit;
    if (halves[0] == nullptr && halves[1] == nullptr)
        return TagResultOk;
    std::u16string current[2];
    what = "reading the lyrics";
    const int32_t result = opened.GetLyrics(current[1], current[0]);
    if (result != TagResultOk)
        return result;
    std::u16string wanted[2] = {current[0], current[1]};
    for (int half = 0; half < 2; ++half) {
        if (halves[half] == nullptr)
            continue;
        wanted[half] = halves[half]->remove ? std::u16string() : halves[half]->text;
        const std::u16string before = UnitsOf(BytesOf(current[half]));
        const std::u16string after = UnitsOf(BytesOf(wanted[half]));
        if (before == after)
            continue;
        auto shown = [](const std::u16string& text) {
            return text.empty() ? std::string("(none)") : JsonString(platform::Utf16ToUtf8(text));
        };
        changes.push_back({halves[half]->info, shown(before), shown(after), {}});
    }
    if (dryRun || (wanted[0] == current[0] && wanted[1] == current[1]))
        return TagResultOk;
    what = "setting the lyrics";
    return opened.SetLyrics(wanted[1], wanted[0]);
}

}  // namespace

bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes, std::string& reason) {
    bytes.clear();
    if (name == "-")
        return ReadStandardInput(bytes, reason);
    std::error_code error;
    if (std::filesystem::is_directory(NativePath(name), error)) {
        reason = ReadFailure(name, EISDIR);
        return false;
    }
    platform::ClearLastError();
    std::unique_ptr<platform::File> file(platform::File::Open(ModulePath(name).c_str(), false));
    int64_t size = 0;
    if (file == nullptr || !file->QuerySize(size)) {
        const int number = platform::LastError();
        reason = number != 0 ? ReadFailure(name, number) : "cannot read " + Printable(name);
        return false;
    }
    if (size < 0 || uint64_t(size) > kLargestValue) {
        reason = Printable(name) + " is too large";
        return false;
    }
    bytes.resize(size_t(size));
    size_t done = 0;
    for (size_t got = 1; done < bytes.size() && got > 0; done += got)
        got = file->Read(bytes.data() + done, bytes.size() - done);
    if (done != bytes.size()) {
        const int number = platform::LastError();
        reason = number != 0 ? ReadFailure(name, number) : "cannot read " + Printable(name);
        return false;
    }
    return true;
}

bool PrepareEdits(const std::vector<Edit>& edits, std::vector<PreparedEdit>& prepared,
                  std::string& reason) {
    // Items first, as given (pictures removed from the last position down, so that the
    // positions name the pictures the file holds); then the item entries and last the
    // fields, each in the order of the field table, so that every file gets its changes the
    // same way and a field set over an item of its type (--track over --track-total) wins.
    prepared.clear();
    std::vector<const Edit*> order;
    for (const Edit& edit : edits)
        if (edit.info == &ItemOptionInfo() || edit.info == &FreeformOptionInfo() ||
            edit.info == &AddCoverInfo())
            order.push_back(&edit);
    std::vector<const Edit*> removals;
    for (const Edit& edit : edits)
        if (edit.info == &RemoveCoverInfo())
            removals.push_back(&edit);
    std::sort(removals.begin(), removals.end(),
              [](const Edit* a, const Edit* b) { return a->position > b->position; });
    order.insert(order.end(), removals.begin(), removals.end());
    for (bool items : {true, false})
        for (const FieldInfo& info : AllFields())
            for (const Edit& edit : edits)
                if (edit.info == &info && IsItemEntry(info) == items)
                    order.push_back(&edit);
    for (const Edit* edit : order) {
        prepared.emplace_back();
        if (!PrepareEdit(*edit, prepared.back(), reason))
            return false;
    }
    return true;
}

int32_t ApplyEdits(PluginFile& opened, const std::vector<PreparedEdit>& edits, bool dryRun,
                   std::vector<FieldChange>& changes, std::string& what) {
    changes.clear();
    for (const PreparedEdit& edit : edits) {
        if (edit.info->type == ValueTypeLyrics)
            continue;
        const int32_t result =
            IsNamedItemEdit(edit) ? ApplyNamedItem(opened, edit, dryRun, changes, what)
            : IsPictureEdit(edit) ? ApplyPicture(opened, edit, dryRun, changes, what)
                                  : ApplyField(opened, edit, dryRun, changes, what);
        if (result != TagResultOk)
            return result;
    }
    return ApplyLyrics(opened, edits, dryRun, changes, what);
}

}  // namespace mp4tag::cli
