#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Fields.h"
#include "ItemValues.h"
#include "PluginHost.h"

namespace mp4tag::cli {

class PluginFile;

// One field that has a value, as read from the plug-in.
struct ShownValue {
    const FieldInfo* info = nullptr;
    std::string text;  // texts as UTF-8, trailing zero units dropped
    uint32_t number = 0;
    uint32_t kind = 0;              // pictures and blobs
    uint32_t size = 0;              // pictures and blobs: the byte length
    std::string sha256;             // pictures and blobs, when hashes were asked for
    std::vector<uint8_t> bytes;     // pictures and blobs, when their bytes were asked for
    std::vector<std::string> more;  // texts: the further values of an item of several
};

// What `show` prints for one file.
struct FileReport {
    std::string file;
    int32_t error = TagResultOk;  // the plug-in's answer to Open when it failed
    int64_t durationMs = 0;       // 0: none
    std::vector<ShownValue> values;
    std::vector<ItemEntry> items;  // every item as stored, in file order
    // The values of each item (beside `items`); none for an item whose values were not read.
    std::vector<std::vector<ItemValueData>> itemValues;
    std::vector<ShownValue> covers;  // every picture of the cover item (kind, size, digest)
    bool withBytes = false;          // pictures and blobs carry their bytes
    ChapterLists chapters;           // none read from a module without a chapter table
};

// What a report reads beside the fields' values.
enum ReportDepth {
    ReportDepthPlain,   // the sizes of pictures and blobs, the values of the items shown by type
    ReportDepthHashes,  // their digests too, and the values of every item
    ReportDepthBytes,   // their bytes too
};

// The play time in milliseconds; 0 when the file tells none.
int64_t ReadDuration(PluginFile& opened);

// Reads every field that has a value from a file open in the plug-in, and the item table. Gives
// the first read that failed as a read of the file fails (TagResultIoError when the file changed
// since it was opened), else TagResultOk: a report with a value left out is no report of the
// file.
int32_t ReadReport(PluginFile& opened, ReportDepth depth, FileReport& report);

// True when the tool shows the item under a name of its own (a field's or an entry's key).
bool HasOwnName(const ItemEntry& item);

// Takes a UTF-16 text from the plug-in: trailing zero units dropped, then UTF-8.
std::string TextFromUnits(const char16_t* units, size_t count);

// An item type as people write it: its four characters, the byte 0xA9 as "©".
std::string ItemTypeName(uint32_t type);
// How show names an item: "©nam", "----:MEAN:NAME", "mdta:KEY", "udta:BOX:LANGUAGE".
std::string ItemLabel(uint32_t type, const std::string& mean, const std::string& name);

// "jpeg", "png" or "binary".
std::string_view PictureKindName(uint32_t kind);

std::string ReportJson(const FileReport& report);
std::string ReportText(const FileReport& report);

}  // namespace mp4tag::cli
