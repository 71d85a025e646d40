#include "Edits.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "Failure.h"
#include "ImageKind.h"
#include "Json.h"
#include "Paths.h"
#include "PluginHost.h"
#include "Report.h"
#include "Sha256.h"
#include "TextCodec.h"
#include "platform/Text.h"

namespace mp4tag::cli {
namespace {

constexpr size_t kMinimumBlobBytes = 20;
constexpr uint64_t kLargestValue = 0xFFFFFFFFu;  // a value's length is 32 bits at the interface

std::string ReadFailure(const std::string& name, int errorNumber) {
    return "cannot read " + Printable(name) + ": " + SystemReason(errorNumber);
}

bool ReadStandardInput(std::vector<uint8_t>& bytes, std::string& reason) {
    char chunk[65536];
    while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
        if (bytes.size() + size_t(std::cin.gcount()) > kLargestValue) {
            reason = "standard input holds more than 4 GiB";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + std::cin.gcount());
    }
    if (std::cin.bad()) {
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
    reason = "--cover: " + Printable(edit.value) + " is not a JPEG, PNG or BMP picture";
    return false;
}

bool PrepareBlob(const Edit& edit, PreparedEdit& prepared, std::string& reason) {
    if (!ReadWholeFile(edit.value, prepared.bytes, reason))
        return false;
    prepared.kind = DataKindBinary;
    if (prepared.bytes.size() >= kMinimumBlobBytes)
        return true;
    reason = "--" + std::string(edit.info->option) + ": " + Printable(edit.value) + " holds " +
             std::to_string(prepared.bytes.size()) + " bytes; the plug-in keeps only blobs of " +
             std::to_string(kMinimumBlobBytes) + " bytes or more";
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
    if (edit.remove)
        return true;
    if (edit.fromFile)
        return PrepareTextFile(edit, prepared, reason);
    switch (edit.info->type) {
        case ValueTypeText:
            prepared.bytes = BytesOf(platform::Utf8ToUtf16(edit.value));
            return true;
        case ValueTypeLyrics:
            prepared.text = platform::Utf8ToUtf16(edit.value);
            return true;
        case ValueTypeNumber:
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
            return JsonString(platform::Utf16ToUtf8(UnitsOf(bytes)));
        case ValueTypeNumber: {
            uint16_t number = 0;
            std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
            return std::to_string(number);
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
    if (info.type == ValueTypeText)
        return UnitsOf(current.bytes) == UnitsOf(edit.bytes);
    if (info.type == ValueTypeNumber)
        return current.bytes.size() >= 2 &&
               std::memcmp(current.bytes.data(), edit.bytes.data(), 2) == 0;
    return current.kind == edit.kind && current.bytes == edit.bytes;
}

int32_t ApplyField(PluginFile& opened, const PreparedEdit& edit, bool dryRun,
                   std::vector<FieldChange>& changes, std::string& what) {
    const FieldInfo& info = *edit.info;
    what = "reading " + std::string(info.key);
    Current current;
    int32_t result = opened.GetField(info.field, current.kind, current.bytes);
    if (result != kResultOk && result != kResultNotFound)
        return result;
    current.present =
        result == kResultOk &&
        (info.type == ValueTypeText ? !UnitsOf(current.bytes).empty() : !current.bytes.empty());
    if (edit.summary) {
        const bool same = current.present &&
                          Sha256::Hex(current.bytes.data(), current.bytes.size()) == edit.sha256;
        what = std::string(info.key) +
               ": the JSON gives the digest of bytes the file does not hold; give the path of "
               "a file to set it";
        return same ? kResultOk : kResultSummaryMismatch;
    }
    // An empty text removes the field, as an explicit removal does.
    const bool removing = edit.remove || (info.type == ValueTypeText && edit.bytes.empty());
    if (removing ? !current.present : current.present && SameValue(info, current, edit))
        return kResultOk;
    changes.push_back({&info, Shown(info, current.present, current.kind, current.bytes),
                       Shown(info, !removing, edit.kind, edit.bytes)});
    if (dryRun)
        return kResultOk;
    what = "setting " + std::string(info.key);
    static const std::vector<uint8_t> kNone;
    return opened.SetField(info.field, edit.kind, removing ? kNone : edit.bytes);
}

// Sets both halves of the lyrics pair: the halves asked for change, the others stay.
int32_t ApplyLyrics(PluginFile& opened, const std::vector<PreparedEdit>& edits, bool dryRun,
                    std::vector<FieldChange>& changes, std::string& what) {
    const PreparedEdit* halves[2] = {nullptr, nullptr};  // lyrics, description
    for (const PreparedEdit& edit : edits)
        if (edit.info->type == ValueTypeLyrics)
            halves[edit.info->descHalf ? 1 : 0] = &edit;
    if (halves[0] == nullptr && halves[1] == nullptr)
        return kResultOk;
    std::u16string current[2];
    what = "reading the lyrics";
    const int32_t result = opened.GetLyrics(current[1], current[0]);
    if (result != kResultOk)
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
        changes.push_back({halves[half]->info, shown(before), shown(after)});
    }
    if (dryRun || (wanted[0] == current[0] && wanted[1] == current[1]))
        return kResultOk;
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
    errno = 0;
    std::ifstream in(NativePath(name), std::ios::binary | std::ios::ate);
    if (!in) {
        reason = errno != 0 ? ReadFailure(name, errno) : "cannot read " + Printable(name);
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || uint64_t(size) > kLargestValue) {
        reason = Printable(name) + " is too large";
        return false;
    }
    bytes.resize(size_t(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        reason = errno != 0 ? ReadFailure(name, errno) : "cannot read " + Printable(name);
        return false;
    }
    return true;
}

bool PrepareEdits(const std::vector<Edit>& edits, std::vector<PreparedEdit>& prepared,
                  std::string& reason) {
    // In the order of the field table, so that every file gets its changes the same way.
    prepared.clear();
    for (const FieldInfo& info : AllFields())
        for (const Edit& edit : edits) {
            if (edit.info != &info)
                continue;
            prepared.emplace_back();
            if (!PrepareEdit(edit, prepared.back(), reason))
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
        const int32_t result = ApplyField(opened, edit, dryRun, changes, what);
        if (result != kResultOk)
            return result;
    }
    return ApplyLyrics(opened, edits, dryRun, changes, what);
}

}  // namespace mp4tag::cli
