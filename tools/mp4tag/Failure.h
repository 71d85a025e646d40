#pragma once

#include <cstdint>
#include <string>

namespace mp4tag::cli {

struct FileEnd;

class PluginFile;

// Why a call of the module failed, for a message line: the system's reason when there is one
// (from the module's control table, else found by trying the file the same way), then the
// result name: "No such file or directory (IoError)", "busy: another program is writing it
// (IoError)", "not an MPEG-4 file: no moov box (NotMp4)".
// `opened` is the object that failed, or none; `forWriting` tells how the module opened the
// file when it failed.
// "the file is truncated: its moov box at byte 28 declares 906 bytes, but the file ends at byte
// 300", and with `noMovie` that no movie box was found before it.
std::string TruncationReason(const FileEnd& end, bool noMovie);

std::string FailureReason(PluginFile* opened, int32_t result, const std::string& name,
                          bool forWriting);

// Why values could not be read from a file that opened: IoError means it changed each time
// between the open and the reads, as while another program commits to it again and again.
std::string ReadFailureReason(int32_t result);

// The system's reason for an errno value, with the value itself when the system has no text.
std::string SystemReason(int errorNumber);

}  // namespace mp4tag::cli
