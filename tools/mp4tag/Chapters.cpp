#include "Chapters.h"

#include <cstdio>

#include "Json.h"
#include "mp4tag/mp4tag_plugin.h"

namespace mp4tag::cli {
namespace {

constexpr uint32_t kBothForms = TagChapterFormNero | TagChapterFormQuickTime;

const std::vector<ChapterEntry>& OneList(const ChapterLists& lists) {
    return (lists.forms & TagChapterFormNero) != 0 ? lists.nero : lists.quickTime;
}

std::string_view FormName(uint32_t forms) {
    if (forms == kBothForms)
        return "both";
    return forms == TagChapterFormNero ? "nero" : "quicktime";
}

// A title on one line: a line break inside it would start another chapter.
std::string OneLine(const std::string& title) {
    std::string line = title;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    return line;
}

void AddLines(const std::vector<ChapterEntry>& list, std::string& out) {
    for (const ChapterEntry& chapter : list)
        out += ChapterClock(chapter.startMs) + " " + OneLine(chapter.title) + "\n";
}

void AddJson(const std::vector<ChapterEntry>& list, std::string_view form, std::string& out) {
    for (const ChapterEntry& chapter : list) {
        if (out.size() > 1)
            out += ',';
        out += JsonObject()
                   .Text("start", ChapterClock(chapter.startMs))
                   .Number("startMs", static_cast<int64_t>(chapter.startMs))
                   .Text("title", chapter.title)
                   .Text("form", form)
                   .Finish();
    }
}

}  // namespace

std::string ChapterClock(uint64_t ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

bool ChaptersAgree(const ChapterLists& lists) {
    return lists.forms != kBothForms || lists.nero == lists.quickTime;
}

size_t ShownChapterCount(const ChapterLists& lists) {
    if (ChaptersAgree(lists))
        return lists.forms == 0 ? 0 : OneList(lists).size();
    return lists.nero.size() + lists.quickTime.size();
}

std::string ChaptersText(const ChapterLists& lists) {
    std::string out;
    if (lists.forms == 0)
        return out;
    if (ChaptersAgree(lists)) {
        AddLines(OneList(lists), out);
        return out;
    }
    out += "# nero\n";
    AddLines(lists.nero, out);
    out += "# quicktime\n";
    AddLines(lists.quickTime, out);
    return out;
}

std::string ChaptersJson(const ChapterLists& lists) {
    std::string out = "[";
    if (lists.forms != 0 && ChaptersAgree(lists)) {
        AddJson(OneList(lists), FormName(lists.forms), out);
    } else if (lists.forms != 0) {
        AddJson(lists.nero, FormName(TagChapterFormNero), out);
        AddJson(lists.quickTime, FormName(TagChapterFormQuickTime), out);
    }
    return out + "]";
}

std::string ChaptersSummary(const ChapterLists& lists) {
    if (!ChaptersAgree(lists))
        return std::to_string(lists.nero.size()) + " Nero, " +
               std::to_string(lists.quickTime.size()) + " QuickTime (the lists differ)";
    std::string out = std::to_string(OneList(lists).size());
    if (lists.forms == kBothForms)
        return out + " (Nero and QuickTime)";
    return out + (lists.forms == TagChapterFormNero ? " (Nero)" : " (QuickTime)");
}

}  // namespace mp4tag::cli
