#pragma once

// The changes of `set`, made ready once and applied to each file: what the file holds now is
// compared with each change, and only the fields that differ are set.

#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Options.h"

namespace mp4tag::cli {

class PluginFile;

// A value of `set`, ready for SetField.
struct PreparedEdit {
    const FieldInfo* info = nullptr;
    bool remove = false;
    uint32_t kind = DataKindText;
    std::vector<uint8_t> bytes;              // texts as UTF-16 units, numbers, pictures, blobs
    std::vector<std::vector<uint8_t>> more;  // the further values of a text, as UTF-16 units
    std::vector<ItemValueData> values;       // set --from-json: as Edit has them
    std::vector<std::string> keep;
    std::u16string text;  // the lyrics halves
    // A picture or blob given by its digest (as `show --json` wrote it): the field stays as it
    // is when the file still holds those bytes, and cannot be set from it.
    bool summary = false;
    std::string sha256;
    uint32_t itemType = 0;  // --item, --freeform
    std::string mean, name;
    uint32_t position = 0;  // --remove-cover
    std::string given;      // the value as the command line gave it, for messages
    // --replace: the expression and the replacement, applied to what the file holds.
    std::shared_ptr<const std::regex> pattern;
    std::string replacement;
    bool global = false;
};

// Reads what the edits name (pictures, blobs, texts from files or standard input); false with
// the reason when one cannot be had.
bool PrepareEdits(const std::vector<Edit>& edits, std::vector<PreparedEdit>& prepared,
                  std::string& reason);

// Answers of ApplyEdits beside the plug-in's: `what` then says it in full. A digest that does
// not match, or a picture position the file does not hold, fails the file; a value the plug-in
// refuses is an error of the command line.
inline constexpr int32_t kResultExplained = -1;
inline constexpr int32_t kResultRefused = -2;

// One field that a commit changes, as shown by --dry-run.
struct FieldChange {
    const FieldInfo* info = nullptr;
    std::string before;  // "(none)" when the file has no value
    std::string after;   // "(none)" when the field goes
    std::string label;   // for an item or picture; empty: the field's label
};

// Sets the fields whose value differs from what the file holds, or with `dryRun` only finds
// them. On failure `what` says what was being done.
int32_t ApplyEdits(PluginFile& opened, const std::vector<PreparedEdit>& edits, bool dryRun,
                   std::vector<FieldChange>& changes, std::string& what);

// Makes the item of the key hold the values (at least one), in order; kResultRefused with the
// value the plug-in refused in `refused` (when not null).
int32_t WriteItemValues(PluginFile& opened, uint32_t type, const std::string& mean,
                        const std::string& name, const std::vector<ItemValueData>& values,
                        std::string* refused);

struct ChapterInput;

// The chapter list of set --from-json in both forms, for the same commit as the fields (empty:
// the chapters go), when a form differs from it. A start at or past the file's end, or a list
// the plug-in refuses, is an error of the command line (kResultRefused); a module that keeps no
// chapters is kResultExplained.
int32_t ApplyChapters(PluginFile& opened, const ChapterInput& input, bool dryRun,
                      std::vector<FieldChange>& changes, std::string& what);

// A text or number field's value as a file name takes it: the text, or the number in decimal;
// none when the file has no value for it.
int32_t ReadFieldText(PluginFile& opened, const FieldInfo& info, std::optional<std::string>& text);

// How an item's value as GetItem gives it is shown: text quoted, numbers and pairs as digits,
// bytes by size; "(none)" when the answer is not Ok.
std::string ItemValueShown(int32_t result, uint32_t kind, const std::vector<uint8_t>& bytes);

// Reads a whole file (or standard input for "-"); false with the system's reason.
bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes, std::string& reason);

}  // namespace mp4tag::cli
