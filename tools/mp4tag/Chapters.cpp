/*
 * Reads chapter lists from text or JSON and writes them back out in both formats. The two parsers
 * reduce each entry to a start in milliseconds and a title, then pass it through AddChapter, which
 * applies one set of limits and records the source line for later messages. On the output side a
 * file may hold a Nero list, a QuickTime list or both; ChaptersAgree decides whether one list is
 * shown or the two separately. ChapterClock writes starts in the notation that ParseClock reads.
 */
#include "Chapters.h"

#include <cstdio>

#include "Json.h"
#include "JsonInput.h"
#include "mp4tag/mp4tag_plugin.h"

namespace mp4tag::cli {
namespace {

constexpr uint32_t kBothForms = TagChapterFormNero | TagChapterFormQuickTime;

// Meant for lists that agree, where either one would do when both are present.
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
        // The string starts as "[", so a size of 1 means no element yet. Testing the size rather
        // than the loop position also puts the comma between two lists added one after the other.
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

std::string LineLabel(size_t line) {
    return "line " + std::to_string(line) + ": ";
}

// Digits only, at most `most` of them; false for none.
bool Digits(std::string_view text, size_t most, uint64_t& value) {
    // The cap on length keeps the sum far from overflow. After a failure the value may hold the
    // digits read so far.
    if (text.empty() || text.size() > most)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// H:MM:SS[.fff] to milliseconds.
bool ParseClock(std::string_view text, uint64_t& ms) {
    const size_t first = text.find(':');
    const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return false;
    // Searched from the second colon on, so a dot further left stays in the hours or minutes and
    // fails there as a non-digit.
    const size_t dot = text.find('.', second);
    uint64_t hours = 0, minutes = 0, seconds = 0, fraction = 0;
    const std::string_view fractionText =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // Hours take one to six digits, minutes and seconds one or two. A dot with nothing after it is
    // refused, because Digits rejects empty text.
    if (!Digits(text.substr(0, first), 6, hours) ||
        !Digits(text.substr(first + 1, second - first - 1), 2, minutes) || minutes > 59 ||
        !Digits(text.substr(second + 1, dot == std::string_view::npos ? dot : dot - second - 1), 2,
                seconds) ||
        seconds > 59 || (dot != std::string_view::npos && !Digits(fractionText, 3, fraction)))
        return false;
    // Scales a short fraction to milliseconds: "1:02:03.5" has the fraction 5, which becomes 500,
    // and the result is 3723 * 1000 + 500 = 3723500. Without a dot the fraction stays 0.
    for (size_t i = fractionText.size(); i < 3; ++i)
        fraction *= 10;
    ms = ((hours * 60 + minutes) * 60 + seconds) * 1000 + fraction;
    return true;
}

// One chapter more, checked against the one before it and the form's limits.
bool AddChapter(ChapterEntry chapter, size_t line, ChapterInput& input, std::string& message) {
    // The message must be empty on entry, since text in it after these checks is what signals a
    // refusal. Title length is in bytes, not characters, and a start equal to the one before is
    // refused, which keeps starts strictly ascending.
    if (chapter.title.empty())
        message = LineLabel(line) + "no title";
    else if (chapter.title.size() > kLongestNeroTitle)
        message = LineLabel(line) + "the title is longer than " +
                  std::to_string(kLongestNeroTitle) + " bytes";
    else if (!input.chapters.empty() && chapter.startMs <= input.chapters.back().startMs)
        message = LineLabel(line) + "starts at " + ChapterClock(chapter.startMs) +
                  ", not after the chapter before it (" +
                  ChapterClock(input.chapters.back().startMs) + ")";
    else if (input.chapters.size() == kMostNeroChapters)
        message = LineLabel(line) + "more than " + std::to_string(kMostNeroChapters) + " chapters";
    if (!message.empty())
        return false;
    // Both vectors grow together, so lines[i] belongs to chapters[i]; PastTheEnd relies on that.
    input.chapters.push_back(std::move(chapter));
    input.lines.push_back(line);
    return true;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Dropping a carriage return at the back lets text with CRLF line ends parse like the rest.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool ParseChapterText(std::string_view text, ChapterInput& input, std::string& message) {
    input = ChapterInput{};
    size_t line = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so messages match the numbering of the text as given.
        ++line;
        const size_t end = text.find('\n');
        const std::string_view whole = Trimmed(text.substr(0, end));
        // The last line may lack a newline; the whole remainder is taken then, which ends the
        // loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (whole.empty() || whole.front() == '#')
            continue;
        // The first blank ends the start, and later ones belong to the title. With no blank the
        // title stays empty and AddChapter refuses the line.
        const size_t gap = whole.find_first_of(" \t");
        ChapterEntry chapter;
        if (!ParseClock(whole.substr(0, gap), chapter.startMs)) {
            message = LineLabel(line) + "'" + std::string(whole.substr(0, gap)) +
                      "' is not a start (HH:MM:SS.mmm)";
            return false;
        }
        if (gap != std::string_view::npos)
            chapter.title = std::string(Trimmed(whole.substr(gap)));
        if (!AddChapter(std::move(chapter), line, input, message))
            return false;
    }
    return true;
}

bool ParseChapterJson(std::string_view text, ChapterInput& input, std::string& message) {
    JsonNode root;
    return ParseJson(text, root, message) && ChaptersFromJson(root, input, message);
}

bool HoldsAlready(const ChapterLists& lists, uint32_t forms,
                  const std::vector<ChapterEntry>& list) {
    for (const uint32_t form : {uint32_t{TagChapterFormNero}, uint32_t{TagChapterFormQuickTime}}) {
        if ((forms & form) == 0)
            continue;
        const std::vector<ChapterEntry>& held =
            form == TagChapterFormNero ? lists.nero : lists.quickTime;
        // Besides equal contents, the form's bit must be set exactly when the list is non-empty. A
        // form that is present but empty therefore does not count as already holding an empty
        // list.
        if (held != list || ((lists.forms & form) != 0) == list.empty())
            return false;
    }
    return true;
}

bool ChaptersFromJson(const JsonNode& root, ChapterInput& input, std::string& message) {
    input = ChapterInput{};
    if (root.type != JsonNode::TypeArray) {
        message = LineLabel(root.line) + "not an array of chapters";
        return false;
    }
    // A list of two forms that differ gives its Nero chapters.
    bool twoForms = false;
    // This takes a pass of its own, because QuickTime entries may come before the first Nero one.
    // Entries marked "both" or without a form are kept either way, and a list with no Nero entry
    // keeps its QuickTime ones.
    for (const JsonNode& item : root.items) {
        const JsonNode* form = item.Member("form");
        twoForms |= form != nullptr && form->type == JsonNode::TypeString && form->text == "nero";
    }
    for (const JsonNode& item : root.items) {
        const JsonNode* form = item.Member("form");
        if (twoForms && form != nullptr && form->text == "quicktime")
            continue;
        const JsonNode* startMs = item.Member("startMs");
        const JsonNode* start = item.Member("start");
        const JsonNode* title = item.Member("title");
        ChapterEntry chapter;
        bool timed = false;
        // A whole, non-negative "startMs" wins over "start"; a negative or fractional one falls
        // back to the clock text.
        if (startMs != nullptr && startMs->type == JsonNode::TypeNumber && startMs->integral &&
            startMs->integer >= 0) {
            chapter.startMs = static_cast<uint64_t>(startMs->integer);
            timed = true;
        } else if (start != nullptr && start->type == JsonNode::TypeString) {
            timed = ParseClock(start->text, chapter.startMs);
        }
        if (item.type != JsonNode::TypeObject || !timed) {
            message =
                LineLabel(item.line) + "a chapter needs \"startMs\" or \"start\" (HH:MM:SS.mmm)";
            return false;
        }
        // A missing title or one that is not a string stays empty, which AddChapter refuses.
        if (title != nullptr && title->type == JsonNode::TypeString)
            chapter.title = title->text;
        if (!AddChapter(std::move(chapter), item.line, input, message))
            return false;
    }
    return true;
}

std::string PastTheEnd(const ChapterInput& input, int64_t durationMs) {
    // A duration of zero or less turns the check off, and the casts below need a positive value.
    // With 60000, a start of 59999 passes and 60000 is reported.
    if (durationMs <= 0)
        return {};
    for (size_t i = 0; i < input.chapters.size(); ++i)
        if (input.chapters[i].startMs >= static_cast<uint64_t>(durationMs))
            return LineLabel(input.lines[i]) + "starts at " +
                   ChapterClock(input.chapters[i].startMs) + ", at or past the end of the file (" +
                   ChapterClock(static_cast<uint64_t>(durationMs)) + ")";
    return {};
}

std::string ChapterClock(uint64_t ms) {
    // Hours are not wrapped and may outgrow two digits, but even the largest 64-bit input needs 13
    // of them, so the buffer suffices. 3723500 gives "01:02:03.500".
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

bool ChaptersAgree(const ChapterLists& lists) {
    // Lists also agree when neither form is present, so callers that must tell that case apart
    // test the forms for 0.
    return lists.forms != kBothForms || lists.nero == lists.quickTime;
}

size_t ShownChapterCount(const ChapterLists& lists) {
    if (ChaptersAgree(lists))
        return lists.forms == 0 ? 0 : OneList(lists).size();
    // Differing lists are both shown, so 3 and 4 chapters count as 7.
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
    // The parser skips lines starting with "#", so these headings never read as chapters.
    out += "# nero\n";
    AddLines(lists.nero, out);
    out += "# quicktime\n";
    AddLines(lists.quickTime, out);
    return out;
}

std::string ChaptersJson(const ChapterLists& lists) {
    std::string out = "[";
    // With no form present neither branch runs and the result is "[]".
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
