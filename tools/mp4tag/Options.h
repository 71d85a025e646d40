#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Fields.h"
#include "NamePattern.h"

namespace mp4tag::cli {

enum Command {
    CommandNone,
    CommandShow,
    CommandSet,
    CommandCover,
    CommandChapters,
    CommandCopy,
    CommandStrip,
    CommandRename,
    CommandGenres,
    CommandMoods,
    CommandHelp,  // `help [COMMAND]`: the help of `helpTopic`
};

// One change asked of `set`: a new value, or the removal of the field.
struct Edit {
    const FieldInfo* info = nullptr;
    bool remove = false;
    bool fromFile = false;  // `value` names a file holding the text; "-" is standard input
    bool summary = false;   // pictures and blobs: `value` is the SHA-256 of the bytes to keep
    std::string value;      // UTF-8 text, a file path for pictures and blobs
    std::vector<std::string> more;  // the further values of a text given more than once
    // set --from-json: the values of an item (or the bytes of a picture or blob) given in the
    // JSON; where `keep` holds a digest for one, the value is the file's of that digest.
    std::vector<ItemValueData> values;
    std::vector<std::string> keep;
    uint32_t number = 0;  // numbers, flags (0 or 1) and the numbers of choices
    // --item and --freeform: the item named; --remove-cover: the picture's position from 1.
    uint32_t itemType = 0;
    std::string mean, name;
    uint32_t position = 0;
    // --replace FIELD=s/PATTERN/REPLACEMENT/FLAGS: `value` is the replacement.
    bool replace = false;
    std::string pattern;
    bool global = false, ignoreCase = false;
};

// The options of `set` that name an item or a picture instead of a field; `info` of their
// edits points to one of these.
const FieldInfo& ItemOptionInfo();
const FieldInfo& FreeformOptionInfo();
const FieldInfo& AddCoverInfo();
const FieldInfo& RemoveCoverInfo();
// An item of the items (or the pictures of covers) of set --from-json.
const FieldInfo& JsonItemInfo();

// "©too", "cpil": four characters, "©" standing for the byte 0xA9; false for anything else.
bool ParseItemType(const std::string& text, uint32_t& type);

// An item named by --only, --except or --keep: a field (the items that hold it), an item type,
// or a freeform item by its mean and name.
struct ItemSelector {
    const FieldInfo* info = nullptr;
    uint32_t type = 0;
    std::string mean, name;
};

struct Invocation {
    Command command = CommandNone;
    Command helpTopic = CommandNone;  // for CommandHelp and --help
    bool help = false;
    bool version = false;
    std::string pluginPath;  // empty: the environment or the executable's folder decides
    bool json = false;
    bool binary = false;  // show --json --binary: pictures and bytes carry their bytes
    bool recursive = false;
    bool quiet = false;
    bool dryRun = false;
    bool noSync = false;
    bool fromJson = false;
    std::string jsonSource;          // --from-json FILE, "-" for standard input
    std::vector<std::string> files;  // show, set: media files and folders; cover: then OUT
    std::vector<Edit> edits;
    uint32_t coverIndex = 0;  // cover --index N: the picture's position from 1; 0: the first
    uint32_t jobs = 0;        // show -j N: files read at once; 0: none given
    // chapters --set FILE, --from-json FILE ("-": standard input) or --remove: the new list.
    std::string chapterSource;
    bool chapterJson = false;
    bool removeChapters = false;
    // chapters --form: the TagChapterForm bits written (both unless one is asked for).
    uint32_t chapterForms = 3;
    bool formGiven = false;
    // rename --to, set --from-name.
    bool fromName = false;
    NamePattern namePattern;
    std::string namePatternText;
    // set: --number-tracks, --number-discs.
    bool numberTracks = false, numberDiscs = false;
    // copy: --only and --except; strip: --keep (as `except`).
    std::vector<ItemSelector> only, except;
};

// The files `show --json` reads at once without -j: the hardware threads, at most
// kMostDefaultJobs.
constexpr uint32_t kMostDefaultJobs = 8;
// -j takes at most this many.
constexpr uint32_t kMostJobs = 64;
uint32_t DefaultJobs();

// The outcome of reading the command line. On failure `message` says what is wrong, `command`
// whose help to point to, and `file` names the media file when exactly one was given.
struct ParseOutcome {
    bool ok = true;
    std::string message;
    std::string file;
    Command command = CommandNone;
};

ParseOutcome ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation);

// A decimal number 0 to 65535, digits only.
bool ParseNumber(const std::string& text, uint16_t& number);
// A decimal number 0 to `largest`, digits only.
bool ParseNumberUpTo(const std::string& text, uint32_t largest, uint32_t& number);

// Checks a value given for a field (a number in range, UTF-8 text, a mood of the table) and
// takes a mood to the table's spelling; false with the message when it is not valid.
bool CheckFieldValue(const FieldInfo& info, Edit& edit, std::string& message);

// The name a command is called by ("show"); "" for CommandNone.
std::string_view CommandName(Command command);

// "--title, --artist, ..., lyrics, ...": the names `--remove` takes, for messages.
std::string RemovableNames();

}  // namespace mp4tag::cli
