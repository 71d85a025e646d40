#pragma once

// The changes of `set --from-json`: the array that `show --json` writes, read back.

#include <optional>
#include <string>
#include <vector>

#include "Chapters.h"
#include "Options.h"

namespace mp4tag::cli {

// The changes for one file: a key present sets its field, null removes it, an absent key
// leaves it. A picture or blob is a path to a file, or the summary `show --json` wrote (which
// keeps the value when the file still holds it).
struct JsonTagging {
    std::string file;
    std::vector<Edit> edits;
    // The chapter list to write in the same commit (empty: the chapters go); none without
    // the key: the chapters stay as they are.
    std::optional<ChapterInput> chapters;
    std::string problem;  // non-empty: the object records a file that could not be read
};

// Reads the whole array from `text`; false with the message (naming the object and its line)
// at the first thing wrong, before any file is touched.
bool TaggingsFromJson(const std::string& text, std::vector<JsonTagging>& taggings,
                      std::string& message);

}  // namespace mp4tag::cli
