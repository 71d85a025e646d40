#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Fields.h"
#include "PluginHost.h"

namespace mp4tag::cli {

class PluginFile;

// One field that has a value, as read from the plug-in.
struct ShownValue {
    const FieldInfo* info = nullptr;
    std::string text;  // texts as UTF-8, trailing zero units dropped
    uint32_t number = 0;
    uint32_t kind = 0;   // pictures and blobs
    uint32_t size = 0;   // pictures and blobs: the byte length
    std::string sha256;  // pictures and blobs, when hashes were asked for
};

// What `show` prints for one file.
struct FileReport {
    std::string file;
    int32_t error = TagResultOk;  // the plug-in's answer to Open when it failed
    int64_t durationMs = 0;       // 0: none
    std::vector<ShownValue> values;
    std::vector<ItemEntry> items;    // every item as stored, in file order
    std::vector<ShownValue> covers;  // every picture of the cover item (kind, size, digest)
};

// Reads every field that has a value from a file open in the plug-in. Pictures and blobs are
// read only with `withHashes` (for their digests); otherwise only their sizes are asked for.
// Gives the first read that failed (TagResultIoError when the file changed since it was
// opened), else TagResultOk: a report with a value left out is no report of the file.
int32_t ReadReport(PluginFile& opened, bool withHashes, FileReport& report);

// Takes a UTF-16 text from the plug-in: trailing zero units dropped, then UTF-8.
std::string TextFromUnits(const char16_t* units, size_t count);

// An item type as people write it: its four characters, the byte 0xA9 as "©".
std::string ItemTypeName(uint32_t type);

// "jpeg", "png" or "binary".
std::string_view PictureKindName(uint32_t kind);

std::string ReportJson(const FileReport& report);
std::string ReportText(const FileReport& report);

}  // namespace mp4tag::cli
