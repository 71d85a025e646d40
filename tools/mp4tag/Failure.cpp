/*
 * Builds the reason part of a message about a failed module call, with the result name in
 * parentheses at its end. FailureReason goes from the most exact source to the most general: what
 * the opened object recorded, where the file was cut, a fresh attempt to open it, then the fixed
 * meaning of the result. The first source with something to say decides, so the order of the tests
 * matters.
 */
#include "Failure.h"

#include <cerrno>
#include <filesystem>
#include <memory>

#include "Fields.h"
#include "Paths.h"
#include "PluginHost.h"
#include "Report.h"
#include "platform/Console.h"
#include "platform/File.h"

namespace mp4tag::cli {
namespace {

// The errno value that opening the file as the module does gives now; 0 when it opens or the
// system said nothing.
int ProbeFile(const std::string& name, bool forWriting) {
    const std::filesystem::path path = NativePath(name);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error)
        return error.default_error_condition().value();
    // Asked before opening, because on some systems a directory can be opened for reading and the
    // probe would then find nothing wrong.
    if (std::filesystem::is_directory(status))
        return EISDIR;
    // Cleared so that a failed open which sets no errno yields 0, not the value left by an earlier
    // call.
    errno = 0;
    const std::u16string units = ModulePath(name);
    std::unique_ptr<platform::File> file(platform::File::Open(units.c_str(), forWriting));
    if (file == nullptr)
        return errno;
    return 0;
}

constexpr const char* kBusy = "busy: another program is writing it";

std::string WithResult(const std::string& reason, int32_t result) {
    return reason + " (" + std::string(ResultName(result)) + ")";
}

}  // namespace

std::string SystemReason(int errorNumber) {
    const char* text = platform::ErrorText(errorNumber);
    if (text == nullptr || *text == '\0')
        return "system error " + std::to_string(errorNumber);
    return text;
}

std::string ReadFailureReason(int32_t result) {
    return WithResult(
        result == TagResultIoError ? std::string(kBusy) : std::string(ResultMeaning(result)),
        result);
}

// The declared size is boxEnd less boxOffset: a box from byte 28 to byte 934 declares 906 bytes.
std::string TruncationReason(const FileEnd& end, bool noMovie) {
    return "the file is truncated: its " + Printable(ItemTypeName(end.boxType)) + " box at byte " +
           std::to_string(end.boxOffset) + " declares " +
           std::to_string(end.boxEnd - end.boxOffset) + " bytes, but the file ends at byte " +
           std::to_string(end.fileSize) + (noMovie ? ", and no moov box comes before it" : "");
}

std::string FailureReason(PluginFile* opened, int32_t result, const std::string& name,
                          bool forWriting) {
    const FailureDetail detail = opened != nullptr ? opened->LastFailure() : FailureDetail{};
    if (detail.busy)
        return WithResult(kBusy, result);
    if (detail.known && detail.systemError != 0) {
        const std::string doing = detail.doing.empty() ? "" : ", " + std::string(detail.doing);
        return WithResult(SystemReason(detail.systemError) + doing, result);
    }
    const FileEnd end = opened != nullptr ? opened->LastFileEnd() : FileEnd{};
    if (end.cut)
        return WithResult(TruncationReason(end, result == TagResultNotMp4), result);
    if (detail.known && !detail.doing.empty() && result == TagResultIoError)
        return WithResult("failed " + std::string(detail.doing), result);
    // The probe runs after the failure, so the cause may be gone by now; 0 then leads to the
    // general meaning below.
    if (result == TagResultIoError) {
        const int probed = ProbeFile(name, forWriting);
        if (probed != 0)
            return WithResult(SystemReason(probed), result);
    }
    return WithResult(std::string(ResultMeaning(result)), result);
}

}  // namespace mp4tag::cli
