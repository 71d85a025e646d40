#include "Commands.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "ImageKind.h"
#include "PluginHost.h"
#include "Report.h"
#include "TextCodec.h"
#include "platform/Text.h"

namespace mp4tag::cli {
namespace {

constexpr size_t kMinimumBlobBytes = 20;

void Complain(CommandContext& context, const std::string& file, const std::string& reason) {
    context.err << "mp4tag: " << file << ": " << reason << "\n";
}

std::string ResultReason(int32_t result) {
    return std::string(ResultName(result)) + " (" + std::string(ResultMeaning(result)) + ")";
}

bool PathUnits(const std::string& file, std::u16string& path, std::string& reason) {
    if (file.empty() || !IsValidUtf8(file)) {
        reason = "the path is not valid UTF-8";
        return false;
    }
    path = platform::Utf8ToUtf16(file);
    return true;
}

// A path from the command line (UTF-8) for the standard streams, which on Windows would take a
// narrow name in the ANSI code page.
std::filesystem::path NativePath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool ReadWholeFile(const std::string& file, std::vector<uint8_t>& bytes, std::string& reason) {
    std::ifstream in(NativePath(file), std::ios::binary | std::ios::ate);
    if (!in) {
        reason = "cannot read " + file;
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || uint64_t(size) > 0xFFFFFFFFu) {
        reason = file + " is too large";
        return false;
    }
    bytes.resize(size_t(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        reason = "cannot read " + file;
        return false;
    }
    return true;
}

// Opens the media file in a new plug-in object; none after a complaint.
std::unique_ptr<PluginFile> OpenPluginFile(CommandContext& context, const std::string& file,
                                           int32_t& result) {
    result = kResultOk;
    std::u16string path;
    std::string reason;
    if (!PathUnits(file, path, reason)) {
        result = kResultInvalidData;
        Complain(context, file, reason);
        return nullptr;
    }
    std::unique_ptr<PluginFile> opened = context.module.NewPluginFile(reason);
    if (opened == nullptr) {
        result = kResultOutOfMemory;  // the only way the factory fails to make an object
        Complain(context, file, reason);
        return nullptr;
    }
    result = opened->Open(path);
    if (result != kResultOk) {
        Complain(context, file, ResultReason(result));
        return nullptr;
    }
    return opened;
}

// A value of `set`, ready for SetField.
struct PreparedEdit {
    const FieldInfo* info = nullptr;
    uint32_t kind = DataKindText;
    std::vector<uint8_t> bytes;  // empty: remove the field
    std::u16string text;         // the lyrics halves; empty: remove the half
};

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
    reason = "--cover: " + edit.value + " is not a JPEG, PNG or BMP picture";
    return false;
}

bool PrepareBlob(const Edit& edit, PreparedEdit& prepared, std::string& reason) {
    if (!ReadWholeFile(edit.value, prepared.bytes, reason))
        return false;
    prepared.kind = DataKindBinary;
    if (prepared.bytes.size() >= kMinimumBlobBytes)
        return true;
    reason = "--" + std::string(edit.info->option) + ": " + edit.value + " holds " +
             std::to_string(prepared.bytes.size()) + " bytes; the plug-in keeps only blobs of " +
             std::to_string(kMinimumBlobBytes) + " bytes or more";
    return false;
}

bool PrepareEdit(const Edit& edit, PreparedEdit& prepared, std::string& reason) {
    prepared.info = edit.info;
    if (edit.remove)
        return true;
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
            return PreparePicture(edit, prepared, reason);
        case ValueTypeBlob:
            return PrepareBlob(edit, prepared, reason);
    }
    return false;
}

// Sets both halves of the lyrics pair: the halves asked for change, the others stay.
int32_t ApplyLyrics(PluginFile& opened, const std::vector<PreparedEdit>& edits, std::string& what) {
    const PreparedEdit* lyricsEdit = nullptr;
    const PreparedEdit* descriptionEdit = nullptr;
    for (const PreparedEdit& edit : edits)
        if (edit.info->type == ValueTypeLyrics)
            (edit.info->descHalf ? descriptionEdit : lyricsEdit) = &edit;
    if (lyricsEdit == nullptr && descriptionEdit == nullptr)
        return kResultOk;
    std::u16string description, lyrics;
    what = "reading the lyrics";
    const int32_t result = opened.GetLyrics(description, lyrics);
    if (result != kResultOk)
        return result;
    if (lyricsEdit != nullptr)
        lyrics = lyricsEdit->text;
    if (descriptionEdit != nullptr)
        description = descriptionEdit->text;
    what = "setting the lyrics";
    return opened.SetLyrics(description, lyrics);
}

int32_t ApplyEdits(PluginFile& opened, const std::vector<PreparedEdit>& edits, std::string& what) {
    for (const PreparedEdit& edit : edits) {
        if (edit.info->type == ValueTypeLyrics)
            continue;
        what = "setting " + std::string(edit.info->key);
        const int32_t result = opened.SetField(edit.info->field, edit.kind, edit.bytes);
        if (result != kResultOk)
            return result;
    }
    return ApplyLyrics(opened, edits, what);
}

// Opens the file, sets every edit, commits and closes: one write for all edits; false after a
// complaint. When an edit fails the object goes without Close, so nothing is written.
bool CommitEdits(CommandContext& context, const std::string& file,
                 const std::vector<PreparedEdit>& edits) {
    int32_t result = kResultOk;
    std::unique_ptr<PluginFile> opened = OpenPluginFile(context, file, result);
    if (opened == nullptr)
        return false;
    std::string what;
    result = ApplyEdits(*opened, edits, what);
    if (result != kResultOk) {
        Complain(context, file, what + " failed: " + ResultReason(result));
        return false;
    }
    result = opened->Commit();
    opened->Close();
    if (result != kResultOk) {
        Complain(context, file, "writing the tags failed: " + ResultReason(result));
        return false;
    }
    return true;
}

}  // namespace

int RunShow(CommandContext& context, const Invocation& invocation) {
    int status = ExitOk;
    std::vector<std::string> shown;
    for (const std::string& file : invocation.files) {
        FileReport report;
        report.file = file;
        std::unique_ptr<PluginFile> opened = OpenPluginFile(context, file, report.error);
        if (opened == nullptr) {
            status = ExitFileFailed;
        } else {
            ReadReport(*opened, report);
            opened->Close();
        }
        if (invocation.json)
            shown.push_back(ReportJson(report));
        else if (report.error == kResultOk)
            shown.push_back(ReportText(report));
    }
    if (invocation.json) {
        context.out << "[";
        for (size_t i = 0; i < shown.size(); ++i)
            context.out << (i == 0 ? "\n  " : ",\n  ") << shown[i];
        context.out << "\n]\n";
        return status;
    }
    for (size_t i = 0; i < shown.size(); ++i)
        context.out << (i == 0 ? "" : "\n") << shown[i];
    return status;
}

int RunSet(CommandContext& context, const Invocation& invocation) {
    const std::string& file = invocation.files.front();
    std::vector<PreparedEdit> edits;
    for (const FieldInfo& info : AllFields()) {
        for (const Edit& edit : invocation.edits) {
            if (edit.info != &info)
                continue;
            PreparedEdit prepared;
            std::string reason;
            if (!PrepareEdit(edit, prepared, reason)) {
                Complain(context, file, reason);
                return ExitFileFailed;
            }
            edits.push_back(std::move(prepared));
        }
    }
    if (!CommitEdits(context, file, edits))
        return ExitFileFailed;
    return ExitOk;
}

int RunCover(CommandContext& context, const Invocation& invocation) {
    const std::string& file = invocation.files[0];
    const std::string& outFile = invocation.files[1];
    int32_t result = kResultOk;
    std::unique_ptr<PluginFile> opened = OpenPluginFile(context, file, result);
    if (opened == nullptr)
        return ExitFileFailed;
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
    result = opened->GetField(FieldCoverArt, kind, bytes);
    opened->Close();
    if (result == kResultOk && bytes.empty())
        result = kResultNotFound;
    if (result != kResultOk) {
        Complain(context, file,
                 result == kResultNotFound ? "has no cover picture (NotFound)"
                                           : "reading the cover failed: " + ResultReason(result));
        return ExitFileFailed;
    }
    std::ofstream out(NativePath(outFile), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        Complain(context, outFile, "cannot write the cover picture");
        return ExitFileFailed;
    }
    return ExitOk;
}

}  // namespace mp4tag::cli
