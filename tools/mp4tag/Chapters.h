#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "PluginHost.h"
#include "mp4tag/mp4tag_plugin.h"

namespace mp4tag::cli {

// "01:02:03.456": hours, minutes, seconds and milliseconds, as chapter files write a start.
std::string ChapterClock(uint64_t ms);

// Both forms present with the same starts and titles, or only one of them: one list to show.
bool ChaptersAgree(const ChapterLists& lists);

// The chapters a file shows: one of each start when the forms agree, both lists otherwise.
size_t ShownChapterCount(const ChapterLists& lists);

// One line per chapter, "HH:MM:SS.mmm TITLE"; when the forms disagree, each list behind a
// comment line ("# nero", "# quicktime").
std::string ChaptersText(const ChapterLists& lists);

// A JSON array of {"start", "startMs", "title", "form"}: the form "both" when they agree, else
// every chapter of each list with its own form ("nero", "quicktime").
std::string ChaptersJson(const ChapterLists& lists);

// What `show` prints: "4", "4 (Nero and QuickTime)", or both counts when the forms disagree.
std::string ChaptersSummary(const ChapterLists& lists);

// A list given to `chapters --set` or `--from-json`, with the line each chapter came from.
struct ChapterInput {
    std::vector<ChapterEntry> chapters;
    std::vector<size_t> lines;
};

// The most chapters and the longest title (UTF-8 bytes) the Nero form holds, as the plug-in
// publishes them.
constexpr size_t kMostNeroChapters = TagMostNeroChapters;
constexpr size_t kLongestNeroTitle = TagLongestNeroTitle;

// "HH:MM:SS.mmm TITLE" a line (hours of any width, the fraction optional, up to three digits);
// blank lines and lines starting with "#" are passed over. False, with "line N: ...", for a line
// without a start or a title, a start at or before the one above, or more than the form holds.
bool ParseChapterText(std::string_view text, ChapterInput& input, std::string& message);

// A JSON array of {"start" or "startMs", "title"} as `chapters --json` gives it; of a list
// whose forms differ, the chapters of the Nero form. The same checks as the text's.
bool ParseChapterJson(std::string_view text, ChapterInput& input, std::string& message);

struct JsonNode;

// The same of an array already read: the `chapters` of show --json's object for a file, given
// to set --from-json. The lines named are those of the whole text.
bool ChaptersFromJson(const JsonNode& array, ChapterInput& input, std::string& message);

// True when every form of `forms` (TagChapterForm bits) holds the list already, none of them
// for an empty list.
bool HoldsAlready(const ChapterLists& lists, uint32_t forms, const std::vector<ChapterEntry>& list);

// "line N: starts at or past the end of the file (HH:MM:SS.mmm)" for the first chapter that
// does, or empty.
std::string PastTheEnd(const ChapterInput& input, int64_t durationMs);

}  // namespace mp4tag::cli
