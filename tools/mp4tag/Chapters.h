#pragma once

#include <cstdint>
#include <string>

#include "PluginHost.h"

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

}  // namespace mp4tag::cli
