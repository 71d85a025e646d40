/*
 * Turns the arguments of the program into an Invocation, with a ParseOutcome that tells whether
 * they were understood. ParseCommandLine reads the global options and the command, then
 * ParseCommandArguments walks the rest and passes each option to the parser for that command.
 * Those parsers take a separate value from the walk themselves and gather the changes as edits
 * through AddEdit. Problems go to Fail, which keeps the first one while the walk goes on. What can
 * be judged only with the whole line known is checked last, in CheckPositionals.
 */
#include "Options.h"

#include <algorithm>
#include <regex>
#include <string_view>
#include <thread>

#include "Tables.h"
#include "TextCodec.h"

namespace mp4tag::cli {
namespace {

// Walks the arguments of one command: long options with a value given as "--name value" or
// "--name=value", bundles of one-letter flags ("-qr"), and positional arguments ("-" alone is
// one; everything after "--" is one).
class ArgumentWalk final {
  public:
    // The arguments are held by reference and must outlive the walk.
    ArgumentWalk(const std::vector<std::string>& args, size_t start) : args(args), pos(start) {}

    bool Done() const { return pos >= args.size(); }

    enum Kind { KindMarker, KindPositional, KindOption, KindFlags };

    // Takes the next argument. For a long option `name` holds its name without dashes and
    // `inlineValue` the text after '=', if any; for flags `name` holds the letters; for a
    // positional argument `name` holds it.
    Kind Next(std::string& name, std::string& inlineValue, bool& hasInline) {
        // Needs an argument to be left, so callers ask Done first.
        const std::string& arg = args[pos++];
        hasInline = false;
        // Only the first "--" is the marker; a second one comes after positionalOnly is set and
        // counts as a positional argument.
        if (!positionalOnly && arg == "--") {
            positionalOnly = true;
            return KindMarker;
        }
        if (positionalOnly || arg.size() < 2 || arg[0] != '-') {
            name = arg;
            return KindPositional;
        }
        // One dash and more letters: "-qr" gives the name "qr", which ParseFlags takes apart.
        if (arg[1] != '-') {
            name = arg.substr(1);
            return KindFlags;
        }
        // Only the first "=" splits, so "--item=TYPE=VALUE" gives "item" and "TYPE=VALUE". In
        // "--title=A" it is at index 7, which leaves the 5 letters of the name.
        const size_t equals = arg.find('=');
        name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (equals != std::string::npos) {
            // Set apart from the text, because "--title=" gives an empty value while "--title"
            // takes the next argument.
            hasInline = true;
            inlineValue = arg.substr(equals + 1);
        }
        return KindOption;
    }
    // Takes the next argument whatever it looks like, so a value may begin with a dash: "--title
    // -x" sets the title "-x".
    bool TakeValue(std::string& value) {
        if (pos >= args.size())
            return false;
        value = args[pos++];
        return true;
    }

  private:
    const std::vector<std::string>& args;
    size_t pos;
    bool positionalOnly = false;
};

// Keeps the first problem found; later ones are not reported.
void Fail(ParseOutcome& outcome, std::string message) {
    // Parsers may go on after a problem and call this again, so the message that is shown is the
    // earliest one.
    if (!outcome.ok)
        return;
    outcome.ok = false;
    outcome.message = std::move(message);
}

// Descriptions for the options that carry kNoField instead of a field, so that their edits too
// have an `info`. They are told apart by address, as in SameTarget and AddsValue, and must
// therefore not be copied.
constexpr FieldInfo kItemOption{"item", "item", "Item", kNoField, ValueTypeItemText, false};
constexpr FieldInfo kFreeformOption{"freeform", "freeform",        "Freeform",
                                    kNoField,   ValueTypeItemText, false};
constexpr FieldInfo kAddCover{"addCover", "add-cover", "Cover", kNoField, ValueTypePicture, false};
constexpr FieldInfo kJsonItem{"items", "items", "Item", kNoField, ValueTypeItemText, false};
constexpr FieldInfo kRemoveCover{"removeCover", "remove-cover",   "Cover",
                                 kNoField,      ValueTypePicture, false};

bool SameTarget(const Edit& a, const Edit& b) {
    // Each --add-cover is a target of its own, so several of them add several pictures instead of
    // counting as a repeat.
    if (a.info != b.info || a.info == &kAddCover)
        return false;
    // Edits that share one description, such as two --item options, differ by type, mean, name or
    // position. With --remove-cover, 1 and 2 are two edits, and 1 given twice is a repeat.
    return a.itemType == b.itemType && a.mean == b.mean && a.name == b.name &&
           a.position == b.position;
}

// A text that an item holds several of takes each value given for it (--artist A --artist B).
bool AddsValue(const Edit& existing, const Edit& edit) {
    const bool list =
        ListItemOf(*edit.info) != 0 || edit.info == &kItemOption || edit.info == &kFreeformOption;
    // Only two plain values add up. A removal, a replacement, a text from a file or an empty value
    // beside another edit of the same field is a contradiction, which AddEdit refuses.
    return list && !existing.remove && !edit.remove && !existing.fromFile && !edit.fromFile &&
           !existing.replace && !edit.replace && !existing.value.empty() && !edit.value.empty();
}

void AddEdit(Invocation& invocation, ParseOutcome& outcome, Edit edit) {
    // At most one earlier edit can have the same target, since later ones are merged into it or
    // refused; both branches therefore return at the first hit.
    for (Edit& existing : invocation.edits)
        if (SameTarget(existing, edit) && AddsValue(existing, edit)) {
            // --artist A --artist B ends as one edit with the value "A" and "B" in `more`, in the
            // order given.
            existing.more.push_back(std::move(edit.value));
            return;
        } else if (SameTarget(existing, edit)) {
            Fail(outcome, "the field " + std::string(edit.info->key) + " is given twice");
            return;
        }
    invocation.edits.push_back(std::move(edit));
}

// A number outside 0-largest is named with the nearest end of the range.
void CheckNumber(const std::string& option, uint32_t largest, Edit& edit, ParseOutcome& outcome) {
    // On success the number is in edit.number and the text stays as it was typed.
    if (ParseNumberUpTo(edit.value, largest, edit.number))
        return;
    const std::string& text = edit.value;
    // Tells which end of the range to suggest: with a largest value of 65535, "70000" gets 65535
    // and "-3" gets 0, while "abc" gets no suggestion.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    const bool negative = text.size() > 1 && text[0] == '-' &&
                          text.find_first_not_of("0123456789", 1) == std::string::npos;
    const std::string top = std::to_string(largest);
    std::string message = option + ": '" + text + "' is not a number from 0 to " + top;
    if (digits)
        message += "; the closest is " + top;
    else if (negative)
        message += "; the closest is 0";
    Fail(outcome, message);
}

void CheckMood(const std::string& option, Edit& edit, ParseOutcome& outcome) {
    if (edit.value.empty())
        return;  // removes the mood
    const std::vector<std::string_view> moods = MoodNames();
    const std::string_view spelling = TableSpelling(edit.value, moods);
    if (!spelling.empty()) {
        // The value is replaced by the table's own spelling, so what goes on from here is the name
        // as the table writes it.
        edit.value = std::string(spelling);
        return;
    }
    Fail(outcome, option + ": '" + edit.value + "' is not a mood of the table; the closest are " +
                      ClosestNames(edit.value, moods) + " (mp4tag moods lists them)");
}

void CheckFlag(const std::string& option, Edit& edit, ParseOutcome& outcome) {
    // Only these exact spellings are taken. An empty value is refused too, unlike an empty mood.
    if (edit.value == "yes" || edit.value == "1" || edit.value == "true")
        edit.number = 1;
    else if (edit.value == "no" || edit.value == "0" || edit.value == "false")
        edit.number = 0;
    else
        Fail(outcome, option + ": '" + edit.value + "' is neither yes nor no");
}

// A name of the choices, or the number itself (a kind without a name of its own).
void CheckChoice(const std::string& option, const FieldInfo& info, Edit& edit,
                 ParseOutcome& outcome) {
    // Names are tried before numbers. A number that has no name is still accepted up to 255.
    if (ChoiceNumber(info.item, edit.value, edit.number) ||
        ParseNumberUpTo(edit.value, 0xFF, edit.number))
        return;
    Fail(outcome, option + ": '" + edit.value + "' is none of " + ChoiceNames(info.item) +
                      " (or a number from 0 to 255)");
}

// Checks a value by the type of its field and leaves the result in the edit: numbers, choices and
// flags in edit.number, text in edit.value. CheckFieldValue makes the same checks available
// outside the command line.
void CheckValue(const FieldInfo& info, Edit& edit, ParseOutcome& outcome) {
    const std::string option = "--" + std::string(info.option);
    // An empty text is no number, so a number field cannot be cleared by an empty value here.
    if (info.type == ValueTypeNumber || info.type == ValueTypeItemNumber ||
        info.type == ValueTypeItemInteger) {
        CheckNumber(option, LargestNumber(info), edit, outcome);
        return;
    }
    if (info.type == ValueTypeItemChoice) {
        CheckChoice(option, info, edit, outcome);
        return;
    }
    if (info.type == ValueTypeItemFlag) {
        CheckFlag(option, edit, outcome);
        return;
    }
    // Reached by the types not handled above, whose value goes on as text.
    if (!IsValidUtf8(edit.value)) {
        Fail(outcome, option + ": the text is not valid UTF-8");
        return;
    }
    if (info.field == FieldMood)
        CheckMood(option, edit, outcome);
}

// A field by its option name or its JSON key.
const FieldInfo* FieldNamed(const std::string& name) {
    const FieldInfo* info = FieldByOption(name);
    // The option name comes first; the key is tried only when no option has that name.
    return info != nullptr ? info : FieldByKey(name);
}

void ParseRemove(const std::string& value, Invocation& invocation, ParseOutcome& outcome) {
    Edit edit;
    edit.info = FieldNamed(value);
    edit.remove = true;
    if (edit.info == nullptr) {
        Fail(outcome, "--remove: unknown field '" + value + "'; it takes " + RemovableNames());
        return;
    }
    // The plug-in refuses every private value shorter than 20 bytes, the empty one too.
    if (edit.info->type == ValueTypeBlob) {
        Fail(outcome,
             "--remove " + value + ": the plug-in cannot remove a private blob, only replace it");
        return;
    }
    // Goes through AddEdit like a new value, so setting a field and removing it in one command is
    // refused as giving it twice.
    AddEdit(invocation, outcome, std::move(edit));
}

// --lyrics-file and --description-file: the text of a lyrics half from a file.
const FieldInfo* TextFileField(const std::string& name) {
    const std::string suffix = "-file";
    // A name that is nothing but the suffix is no field either.
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return nullptr;
    // "lyrics-file" loses its last 5 characters and is looked up as "lyrics". A field of another
    // type gives null, so "title-file" is not accepted as a text from a file.
    const FieldInfo* info = FieldByOption(name.substr(0, name.size() - suffix.size()));
    return info != nullptr && info->type == ValueTypeLyrics ? info : nullptr;
}

// The options of `set` that take no value.
bool ParseSetFlag(const std::string& name, Invocation& invocation) {
    // Also used for copy, strip and rename, hence the tests of the command for the two numbering
    // flags. False means that the name is none of these, and the caller tries it elsewhere.
    if (name == "dry-run")
        invocation.dryRun = true;
    else if (name == "no-sync")
        invocation.noSync = true;
    else if (name == "number-tracks" && invocation.command == CommandSet)
        invocation.numberTracks = true;
    else if (name == "number-discs" && invocation.command == CommandSet)
        invocation.numberDiscs = true;
    else
        return false;
    return true;
}

// --item TYPE=VALUE and --freeform [MEAN:]NAME=VALUE; an empty VALUE removes the item.
void ParseItemOption(const std::string& name, const std::string& value, Invocation& invocation,
                     ParseOutcome& outcome) {
    const size_t equals = value.find('=');
    Edit edit;
    edit.info = name == "item" ? &kItemOption : &kFreeformOption;
    // Split at the first "=", so the value may hold more of them and the target none. Without any,
    // this is the whole text, and the next test refuses it.
    const std::string target = value.substr(0, equals);
    if (equals == std::string::npos || target.empty()) {
        Fail(outcome, "--" + name + " takes " + (name == "item" ? "TYPE" : "NAME") + "=VALUE");
        return;
    }
    edit.value = value.substr(equals + 1);
    if (!IsValidUtf8(edit.value) || !IsValidUtf8(target)) {
        Fail(outcome, "--" + name + ": the text is not valid UTF-8");
        return;
    }
    // The prefixed forms are tested before the plain type, since what follows the prefix is a name
    // of any length and not a four-character type.
    if (name == "item" && target.starts_with("mdta:")) {
        edit.itemType = kItemKeyed;
        edit.name = target.substr(5);
        if (edit.name.empty()) {
            Fail(outcome, "--item: '" + target + "' names no key");
            return;
        }
    } else if (name == "item" && target.rfind("udta:", 0) == 0) {
        // udta:BOX[:LANGUAGE], a text of the movie's udta.
        const std::string rest = target.substr(5);
        // In "udta:ABCD:eng" the box is "ABCD" and the language "eng". The language travels in
        // `mean`, the box in `name`.
        const size_t colon = rest.find(':');
        edit.itemType = kItemUserData;
        edit.name = rest.substr(0, colon);
        // Without a language, the file's (ApplyEdits).
        edit.mean = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (edit.name.empty()) {
            Fail(outcome, "--item: '" + target + "' names no udta box (udta:BOX[:LANGUAGE])");
            return;
        }
    } else if (name == "item") {
        // Types that have an option or a prefix of their own are refused here even when they can
        // be read as four characters, so that each is given in one way only.
        if (!ParseItemType(target, edit.itemType) || edit.itemType == kItemFreeform ||
            edit.itemType == kItemCover || edit.itemType == kItemKeyed) {
            Fail(outcome, "--item: '" + target +
                              "' is no item type (four characters; freeform items take "
                              "--freeform, pictures --add-cover, keyed items mdta:KEY)");
            return;
        }
    } else {
        // Split at the last colon, so the mean may hold colons and the name may not: "a:b:NAME"
        // gives "a:b" and "NAME". ParseSelector divides its text in the same way.
        const size_t colon = target.rfind(':');
        edit.itemType = kItemFreeform;
        edit.mean = colon == std::string::npos ? "com.apple.iTunes" : target.substr(0, colon);
        edit.name = colon == std::string::npos ? target : target.substr(colon + 1);
        if (edit.name.empty() || edit.mean.empty()) {
            Fail(outcome, "--freeform: '" + target + "' names no item");
            return;
        }
    }
    // Marked as a removal before AddEdit sees it, so that "TYPE=" beside "TYPE=VALUE" is refused
    // and not taken as a second value.
    edit.remove = edit.value.empty();
    AddEdit(invocation, outcome, std::move(edit));
}

void ParseCoverOption(const std::string& name, const std::string& value, Invocation& invocation,
                      ParseOutcome& outcome) {
    Edit edit;
    edit.value = value;
    if (name == "add-cover") {
        edit.info = &kAddCover;
    } else {
        edit.info = &kRemoveCover;
        uint16_t position = 0;
        // Positions count from 1, so 0 is refused along with what is no number.
        if (!ParseNumber(value, position) || position == 0) {
            Fail(outcome, "--remove-cover: '" + value + "' is not a position from 1");
            return;
        }
        edit.position = position;
    }
    AddEdit(invocation, outcome, std::move(edit));
}

// --track N/TOTAL and --disc N/TOTAL set the total beside the number.
void SplitTotal(const std::string& name, std::string& value, Invocation& invocation,
                ParseOutcome& outcome) {
    // For --track 3/12 this adds an edit of the total with "12" and leaves "3" in `value` for the
    // caller. Without a slash nothing changes.
    const size_t slash = value.find('/');
    // "movement-number" is the one name here that is not its own stem; its total is
    // "movement-total".
    const std::string stem = name == "movement-number" ? "movement" : name;
    if ((stem != "track" && stem != "disc" && stem != "movement") || slash == std::string::npos)
        return;
    Edit total;
    total.info = FieldByOption(stem + "-total");
    total.value = value.substr(slash + 1);
    value.erase(slash);
    CheckValue(*total.info, total, outcome);
    AddEdit(invocation, outcome, std::move(total));
}

bool IsItemOption(const std::string& name) {
    // These names are not looked up as fields, so ParseSetOption needs this list to know them
    // before it takes a value.
    return name == "item" || name == "freeform" || name == "add-cover" || name == "remove-cover" ||
           name == "replace" || name == "from-name";
}

// rename --to and set --from-name: a pattern of fields in braces.
void ParsePattern(const std::string& option, const std::string& value, Invocation& invocation,
                  ParseOutcome& outcome) {
    // The text doubles as the sign that a pattern was given. It is stored only after the pattern
    // was read, and an empty pattern names no field and is refused, so it cannot be empty then.
    if (!invocation.namePatternText.empty()) {
        Fail(outcome, "--" + option + " is given twice");
        return;
    }
    std::string message;
    // Text that is not UTF-8 never reaches ParseNamePattern, so `message` stays empty and selects
    // the other wording below.
    if (!IsValidUtf8(value) || !ParseNamePattern(value, invocation.namePattern, message)) {
        Fail(outcome, "--" + option + ": '" + value +
                          "': " + (message.empty() ? "the text is not valid UTF-8" : message));
        return;
    }
    invocation.namePatternText = value;
}

// One part of s/PATTERN/REPLACEMENT/: up to the next separator that no backslash escapes; an
// escaped separator stands for itself, every other escape stays for the expression.
bool ReplacePart(const std::string& text, size_t& pos, char separator, std::string& part) {
    // Leaves `pos` after the closing separator. With "/" as separator, "a\/b/c" gives "a/b" and
    // leaves "c" for the next call.
    for (; pos < text.size(); ++pos) {
        if (text[pos] == separator) {
            ++pos;
            return true;
        }
        if (text[pos] == '\\' && pos + 1 < text.size()) {
            // The backslash is dropped only before the separator; "\d" is kept as both characters
            // for the regular expression.
            if (text[pos + 1] != separator)
                part += '\\';
            // Takes the escaped character along with its backslash, so in "\\/" the second
            // backslash escapes nothing and the slash ends the part.
            part += text[++pos];
            continue;
        }
        part += text[pos];
    }
    // The text ended without a closing separator, so the part is not complete.
    return false;
}

// --replace FIELD=s/PATTERN/REPLACEMENT/FLAGS, any character after the s separating the parts;
// FLAGS g (every match, not the first only) and i (letter case ignored).
void ParseReplace(const std::string& value, Invocation& invocation, ParseOutcome& outcome) {
    const size_t equals = value.find('=');
    // Split at the first "=", so the pattern and the replacement may hold that character.
    const std::string field = value.substr(0, equals);
    Edit edit;
    edit.info = FieldNamed(field);
    edit.replace = true;
    if (edit.info == nullptr ||
        (edit.info->type != ValueTypeText && edit.info->type != ValueTypeItemText &&
         edit.info->type != ValueTypeLyrics)) {
        Fail(outcome,
             "--replace: '" + field + "' is no text field (title, album-artist, comment, ...)");
        return;
    }
    const std::string expression = equals == std::string::npos ? "" : value.substr(equals + 1);
    // Index 0 is the "s" and index 1 the separator. For "s/a/b/g" the first call reads "a" and
    // stops at 4, the second reads "b" and stops at 6, and "g" is left as the flags.
    size_t pos = 2;
    // The order matters: both calls move the same `pos`, and the second part is read only when the
    // first was closed.
    const bool shaped = expression.size() > 2 && expression[0] == 's' &&
                        ReplacePart(expression, pos, expression[1], edit.pattern) &&
                        ReplacePart(expression, pos, expression[1], edit.value);
    const std::string flags = shaped ? expression.substr(pos) : "";
    if (!shaped || flags.find_first_not_of("gi") != std::string::npos) {
        Fail(outcome, "--replace takes FIELD=s/PATTERN/REPLACEMENT/ with the flags g and i; '" +
                          value + "' is not of that form");
        return;
    }
    edit.global = flags.find('g') != std::string::npos;
    edit.ignoreCase = flags.find('i') != std::string::npos;
    if (!IsValidUtf8(edit.pattern) || !IsValidUtf8(edit.value)) {
        Fail(outcome, "--replace: the text is not valid UTF-8");
        return;
    }
    try {
        // Built only to see whether it throws, so that a bad expression is refused while the
        // command line is read and not at the first file.
        std::regex(edit.pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
        Fail(outcome,
             "--replace: '" + edit.pattern + "' is not a regular expression: " + error.what());
        return;
    }
    AddEdit(invocation, outcome, std::move(edit));
}

void ParseSetOption(const std::string& name, bool hasInline, std::string value, ArgumentWalk& walk,
                    Invocation& invocation, ParseOutcome& outcome) {
    // A flag with "=" and a value is not taken here and ends as an unknown option below.
    if (!hasInline && ParseSetFlag(name, invocation))
        return;
    const FieldInfo* info = FieldByOption(name);
    const FieldInfo* fileInfo = TextFileField(name);
    // The name is checked before a value is taken, so that an unknown option is reported by its
    // own name and does not swallow the next argument.
    if (name != "remove" && name != "from-json" && info == nullptr && fileInfo == nullptr &&
        !IsItemOption(name)) {
        Fail(outcome, "unknown option --" + name);
        return;
    }
    if (!hasInline && !walk.TakeValue(value)) {
        Fail(outcome, "--" + name + " needs a value");
        return;
    }
    if (name == "remove") {
        ParseRemove(value, invocation, outcome);
    } else if (name == "replace") {
        ParseReplace(value, invocation, outcome);
    } else if (name == "from-name") {
        // Set even when the pattern is refused, so a later check does not take the command for one
        // without changes.
        invocation.fromName = true;
        ParsePattern(name, value, invocation, outcome);
    } else if (name == "item" || name == "freeform") {
        ParseItemOption(name, value, invocation, outcome);
    } else if (name == "add-cover" || name == "remove-cover") {
        ParseCoverOption(name, value, invocation, outcome);
    } else if (name == "from-json") {
        if (invocation.fromJson)
            Fail(outcome, "--from-json is given twice");
        invocation.fromJson = true;
        invocation.jsonSource = std::move(value);
    } else {
        Edit edit;
        // By now the name is an ordinary field or the "-file" form of one, so one of the two
        // pointers is set.
        edit.info = info != nullptr ? info : fileInfo;
        // Comes before the value is moved into the edit, since it may shorten it.
        if (fileInfo == nullptr)
            SplitTotal(name, value, invocation, outcome);
        edit.value = std::move(value);
        edit.fromFile = fileInfo != nullptr;
        // With a "-file" option the value names the source of the text and is not the text itself,
        // so the checks for the field do not apply to it.
        if (!edit.fromFile)
            CheckValue(*info, edit, outcome);
        AddEdit(invocation, outcome, std::move(edit));
    }
}

// One name of --only, --except or --keep.
bool ParseSelector(const std::string& text, ItemSelector& selector) {
    // Field names win over item types, so the forms below are tried only for a text that names no
    // field.
    selector.info = FieldNamed(text);
    if (selector.info != nullptr)
        return true;
    if (text.compare(0, 5, "----:") == 0) {
        const size_t colon = text.rfind(':');
        selector.type = kItemFreeform;
        // "----:a:b" has its last colon at 6, which gives the mean "a" and the name "b". With a
        // single colon, at index 4, the mean stays empty and the selector is refused.
        selector.mean = colon > 4 ? text.substr(5, colon - 5) : "";
        selector.name = text.substr(colon + 1);
        return !selector.mean.empty() && !selector.name.empty() && IsValidUtf8(text);
    }
    // mdta:KEY names one keyed item; mdta alone, every one.
    if (text.starts_with("mdta:")) {
        selector.type = kItemKeyed;
        selector.name = text.substr(5);
        return !selector.name.empty() && IsValidUtf8(text);
    }
    return ParseItemType(text, selector.type);
}

// --only, --except, --keep: names of fields or items, separated by commas.
void ParseSelectors(const std::string& option, bool hasInline, std::string value,
                    ArgumentWalk& walk, std::vector<ItemSelector>& selectors,
                    ParseOutcome& outcome) {
    if (!hasInline && !walk.TakeValue(value)) {
        Fail(outcome, "--" + option + " needs a value");
        return;
    }
    size_t start = 0;
    // The test is <= so that a trailing comma gives one more, empty name instead of being passed
    // over. For "title,album" the pieces start at 0 and 6, and the next start, 12, is past the
    // size of 11.
    while (start <= value.size()) {
        // Without another comma `find` gives npos, which is brought down to the end of the text.
        const size_t comma = std::min(value.find(',', start), value.size());
        const std::string text = value.substr(start, comma - start);
        start = comma + 1;
        ItemSelector selector;
        if (!ParseSelector(text, selector)) {
            Fail(outcome, "--" + option + ": '" + text +
                              "' is neither a field (title, album-artist, cover, ...) nor an item "
                              "type (\xC2\xA9too, ----:MEAN:NAME)");
            return;
        }
        selectors.push_back(std::move(selector));
    }
}

// show -j N, --jobs N: a number from 1 to kMostJobs.
void ParseJobs(const std::string& option, bool hasValue, std::string value, ArgumentWalk& walk,
               Invocation& invocation, ParseOutcome& outcome) {
    if (!hasValue && !walk.TakeValue(value)) {
        Fail(outcome, option + " needs a value");
        return;
    }
    uint16_t jobs = 0;
    // The first test reads up to 65535, the others hold the number to the range; a value out of
    // range is refused, not clamped.
    if (!ParseNumber(value, jobs) || jobs == 0 || jobs > kMostJobs) {
        Fail(outcome,
             option + ": '" + value + "' is not a number from 1 to " + std::to_string(kMostJobs));
        return;
    }
    invocation.jobs = jobs;
}

void ParseFlags(const std::string& letters, ArgumentWalk& walk, Invocation& invocation,
                ParseOutcome& outcome) {
    // The letters are handled one by one, so "-qr" equals "-q -r". A wrong letter is noted and the
    // rest are still read.
    for (size_t i = 0; i < letters.size(); ++i) {
        const char letter = letters[i];
        // In "-qj4" the "q" is done first, then "4" is the value. In "-j 4" no letters are left,
        // and ParseJobs takes the next argument.
        if (letter == 'j' && invocation.command == CommandShow) {
            // -j4 and -j 4 alike; the number ends the group of letters.
            ParseJobs("-j", i + 1 < letters.size(), letters.substr(i + 1), walk, invocation,
                      outcome);
            return;
        }
        // The command is known by now, which lets "-r" be refused for the two commands that list
        // tables and work on no files.
        if (letter == 'h')
            invocation.help = true;
        else if (letter == 'q')
            invocation.quiet = true;
        else if (letter == 'r' && invocation.command != CommandGenres &&
                 invocation.command != CommandMoods)
            invocation.recursive = true;
        else
            Fail(outcome, "unknown option -" + std::string(1, letter));
    }
}

// The long options every command that works on files takes.
bool ParseCommonOption(const std::string& name, Invocation& invocation) {
    if (name == "help")
        invocation.help = true;
    else if (name == "quiet")
        invocation.quiet = true;
    else if (name == "recursive" && invocation.command != CommandGenres &&
             invocation.command != CommandMoods)
        invocation.recursive = true;
    else
        return false;
    return true;
}

// cover --index N: the picture's position from 1.
void ParseCoverIndex(bool hasInline, std::string value, ArgumentWalk& walk, Invocation& invocation,
                     ParseOutcome& outcome) {
    uint16_t position = 0;
    if (!hasInline && !walk.TakeValue(value)) {
        Fail(outcome, "--index needs a value");
        return;
    }
    // Zero is refused because positions start at 1.
    if (!ParseNumber(value, position) || position == 0) {
        Fail(outcome, "--index: '" + value + "' is not a position from 1");
        return;
    }
    invocation.coverIndex = position;
}

// rename --to PATTERN.
void ParseTo(bool hasInline, std::string value, ArgumentWalk& walk, Invocation& invocation,
             ParseOutcome& outcome) {
    if (!hasInline && !walk.TakeValue(value)) {
        Fail(outcome, "--to needs a pattern");
        return;
    }
    ParsePattern("to", value, invocation, outcome);
}

// copy and strip change the items of files as stored.
bool IsItemCommand(Command command) {
    return command == CommandCopy || command == CommandStrip;
}

// chapters --set, --from-json, --remove, --form, --dry-run.
void ParseChaptersOption(const std::string& name, bool hasInline, std::string value,
                         ArgumentWalk& walk, Invocation& invocation, ParseOutcome& outcome) {
    // The value is taken before anything else is checked, so that the argument after one of these
    // options is not read as a file.
    const bool takesValue = name == "set" || name == "from-json" || name == "form";
    if (takesValue && !hasInline && !walk.TakeValue(value)) {
        Fail(outcome, "--" + name + " needs a value");
        return;
    }
    if (!takesValue && hasInline) {
        Fail(outcome, "--" + name + " takes no value");
        return;
    }
    const bool edit = name == "set" || name == "from-json" || name == "remove";
    // Each of the three says what becomes of the chapters, so a second one is refused, even the
    // same again. An earlier one shows as a source that is not empty or as the removal flag.
    if (edit && (!invocation.chapterSource.empty() || invocation.removeChapters)) {
        Fail(outcome, "give one of --set, --from-json and --remove");
        return;
    }
    if (name == "set" || name == "from-json") {
        invocation.chapterSource = value;
        // Both options share chapterSource; this flag alone tells which format the source has.
        invocation.chapterJson = name == "from-json";
    } else if (name == "remove") {
        invocation.removeChapters = true;
    } else if (name == "dry-run") {
        invocation.dryRun = true;
    } else if (name == "no-sync") {
        invocation.noSync = true;
    } else if (name == "form") {
        // Kept apart from the forms themselves, so that CheckPositionals can refuse --form when no
        // change goes with it.
        invocation.formGiven = true;
        if (value == "both")
            invocation.chapterForms = TagChapterFormNero | TagChapterFormQuickTime;
        else if (value == "nero")
            invocation.chapterForms = TagChapterFormNero;
        else if (value == "quicktime")
            invocation.chapterForms = TagChapterFormQuickTime;
        else
            Fail(outcome, "--form: '" + value + "': give both, nero or quicktime");
    } else {
        Fail(outcome, "unknown option --" + name);
    }
}

// A long option that only some commands take.
void ParseLongOption(const std::string& name, bool hasInline, const std::string& value,
                     ArgumentWalk& walk, Invocation& invocation, ParseOutcome& outcome) {
    // The order of the branches counts. The options shared by some commands come first, because
    // the branches for chapters and set take every name that is left and report unknown ones
    // themselves.
    if (name == "json" && !hasInline &&
        (invocation.command == CommandShow || invocation.command == CommandChapters))
        invocation.json = true;
    else if (name == "binary" && !hasInline && invocation.command == CommandShow)
        invocation.binary = true;
    else if (name == "jobs" && invocation.command == CommandShow)
        ParseJobs("--jobs", hasInline, value, walk, invocation, outcome);
    else if (name == "index" && invocation.command == CommandCover)
        ParseCoverIndex(hasInline, value, walk, invocation, outcome);
    else if (invocation.command == CommandChapters)
        ParseChaptersOption(name, hasInline, value, walk, invocation, outcome);
    else if (invocation.command == CommandSet)
        ParseSetOption(name, hasInline, value, walk, invocation, outcome);
    else if (IsItemCommand(invocation.command) && !hasInline && ParseSetFlag(name, invocation))
        return;
    else if ((name == "only" || name == "except") && invocation.command == CommandCopy)
        ParseSelectors(name, hasInline, value, walk,
                       name == "only" ? invocation.only : invocation.except, outcome);
    else if (invocation.command == CommandRename && !hasInline && ParseSetFlag(name, invocation))
        return;
    else if (name == "to" && invocation.command == CommandRename)
        ParseTo(hasInline, value, walk, invocation, outcome);
    else if (name == "keep" && invocation.command == CommandStrip)
        ParseSelectors(name, hasInline, value, walk, invocation.except, outcome);
    else
        Fail(outcome, "unknown option --" + name);
}

void ParseCommandArguments(const std::vector<std::string>& args, size_t start,
                           Invocation& invocation, ParseOutcome& outcome) {
    ArgumentWalk walk(args, start);
    // The walk does not stop at a problem, so a --help that comes after a wrong option is still
    // seen.
    while (!walk.Done()) {
        bool hasInline = false;
        std::string name, value;
        const ArgumentWalk::Kind kind = walk.Next(name, value, hasInline);
        if (kind == ArgumentWalk::KindMarker)
            continue;
        if (kind == ArgumentWalk::KindPositional)
            invocation.files.push_back(name);
        else if (kind == ArgumentWalk::KindFlags)
            ParseFlags(name, walk, invocation, outcome);
        else if (hasInline || !ParseCommonOption(name, invocation))
            ParseLongOption(name, hasInline, value, walk, invocation, outcome);
    }
}

void CheckStandardInput(const Invocation& invocation, ParseOutcome& outcome) {
    // Counts how many values ask for "-". Standard input can be read through just once, so a
    // second reader would find it empty.
    int readers = invocation.fromJson && invocation.jsonSource == "-";
    for (const Edit& edit : invocation.edits)
        readers += edit.fromFile && edit.value == "-";
    if (readers > 1)
        Fail(outcome, "standard input (-) can be read for one value only");
}

void CheckSet(const Invocation& invocation, ParseOutcome& outcome) {
    CheckStandardInput(invocation, outcome);
    if (invocation.fromJson) {
        // With --from-json both files and changes come from the JSON, so the checks below, which
        // ask for them on the command line, are passed over.
        if (!invocation.files.empty())
            Fail(outcome, "--from-json names the files itself; give no FILE");
        else if (!invocation.edits.empty())
            Fail(outcome, "--from-json takes the changes from the JSON; give no field options");
        return;
    }
    // Numbering and --from-name count as changes although they add no edit here; their values
    // depend on each file and are worked out later.
    if (invocation.files.empty())
        Fail(outcome, "no file given");
    else if (invocation.edits.empty() && !invocation.numberTracks && !invocation.numberDiscs &&
             !invocation.fromName)
        Fail(outcome, "nothing to change");
    // AddEdit cannot notice this clash, because the edits of --from-name are made for each file by
    // FromNameEdits. Without the option the pattern has no parts and the loop does nothing.
    for (const PatternPart& part : invocation.namePattern.parts)
        for (const Edit& edit : invocation.edits)
            if (part.field != nullptr && edit.info == part.field)
                Fail(outcome, "the field " + std::string(edit.info->key) +
                                  " is given twice (by --from-name too)");
    // The same kind of clash for the numbering flags, told by the key of the field:
    // --number-tracks goes with neither a track number nor a track total.
    for (const Edit& edit : invocation.edits) {
        const std::string_view key = edit.info->key;
        if (invocation.numberTracks && (key == "trackNumber" || key == "trackTotal"))
            Fail(outcome, "--number-tracks sets the track numbers and totals; give no --" +
                              std::string(edit.info->option));
        if (invocation.numberDiscs && (key == "discNumber" || key == "discTotal"))
            Fail(outcome, "--number-discs sets the disc numbers and totals; give no --" +
                              std::string(edit.info->option));
    }
}

void CheckPositionals(const Invocation& invocation, ParseOutcome& outcome) {
    // Runs after the whole line was read, since options and files may come in any order. As Fail
    // keeps the first message, these show only when nothing was wrong before.
    const size_t count = invocation.files.size();
    switch (invocation.command) {
        case CommandShow:
            if (count == 0)
                Fail(outcome, "no file given");
            else if (invocation.binary && !invocation.json)
                Fail(outcome, "--binary adds the bytes to the JSON; give --json too");
            break;
        case CommandSet:
            CheckSet(invocation, outcome);
            break;
        case CommandCover:
            // Two names are needed at least, a media file and the output.
            if (count < 2)
                Fail(outcome, "give the media file and the output file (or folder)");
            break;
        case CommandCopy:
            if (count < 2)
                Fail(outcome, "give the source file and at least one destination");
            else if (!invocation.only.empty() && !invocation.except.empty())
                Fail(outcome, "give --only or --except, not both");
            break;
        case CommandStrip:
            if (count == 0)
                Fail(outcome, "no file given");
            break;
        case CommandRename:
            if (count == 0)
                Fail(outcome, "no file given");
            else if (invocation.namePatternText.empty())
                Fail(outcome, "give the new names' pattern with --to");
            break;
        case CommandChapters:
            if (count == 0)
                Fail(outcome, "no file given");
            else if ((invocation.dryRun || invocation.formGiven) &&
                     invocation.chapterSource.empty() && !invocation.removeChapters)
                Fail(outcome, "--dry-run and --form go with --set, --from-json or --remove");
            else if (invocation.json &&
                     (!invocation.chapterSource.empty() || invocation.removeChapters))
                Fail(outcome, "--json lists chapters; it does not go with a change");
            break;
        case CommandGenres:
        case CommandMoods:
            if (count != 0)
                Fail(outcome, "takes no file");
            break;
        case CommandHelp:
        case CommandNone:
            break;
    }
}

// Read in both directions, by CommandNamed and by CommandName, so a command needs just this one
// entry. CommandNone is left out, which gives it the empty name.
constexpr std::pair<std::string_view, Command> kCommands[] = {
    {"show", CommandShow},         {"set", CommandSet},       {"cover", CommandCover},
    {"chapters", CommandChapters}, {"copy", CommandCopy},     {"strip", CommandStrip},
    {"rename", CommandRename},     {"genres", CommandGenres}, {"moods", CommandMoods},
    {"help", CommandHelp},
};

Command CommandNamed(std::string_view name) {
    for (const auto& [commandName, command] : kCommands)
        if (commandName == name)
            return command;
    return CommandNone;
}

// `help [COMMAND]`.
void ParseHelp(const std::vector<std::string>& args, size_t pos, Invocation& invocation,
               ParseOutcome& outcome) {
    // Set before the arguments are looked at, so a plain `help` is complete without a topic.
    invocation.help = true;
    if (pos >= args.size())
        return;
    invocation.helpTopic = CommandNamed(args[pos]);
    if (invocation.helpTopic == CommandNone || invocation.helpTopic == CommandHelp)
        Fail(outcome, "help: unknown command '" + args[pos] + "'");
    else if (pos + 1 < args.size())
        Fail(outcome, "help: give one command");
}

// Options before the command; false after a failure.
bool ParseGlobalOptions(const std::vector<std::string>& args, size_t& pos, Invocation& invocation,
                        ParseOutcome& outcome) {
    // Stops at the first argument that does not start with a dash, which is the command, or at a
    // lone "-". `pos` is left there for the caller.
    while (pos < args.size() && args[pos].size() > 1 && args[pos][0] == '-') {
        const std::string& arg = args[pos++];
        if (arg == "--help" || arg == "-h") {
            invocation.help = true;
        } else if (arg == "--version") {
            invocation.version = true;
        } else if (arg == "--plugin") {
            if (pos >= args.size()) {
                Fail(outcome, "--plugin needs a path");
                return false;
            }
            invocation.pluginPath = args[pos++];
        } else if (arg.compare(0, 9, "--plugin=") == 0) {
            // The prefix "--plugin=" has 9 characters; the rest is the path, as typed.
            invocation.pluginPath = arg.substr(9);
        } else {
            Fail(outcome, "unknown option " + arg);
            return false;
        }
    }
    return true;
}

}  // namespace

// `type` is written only when the whole text was read, so a caller keeps its value on false.
bool ParseItemType(const std::string& text, uint32_t& type) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\xC2\xA9") == 0) {
            bytes += '\xA9';
            // Steps over the second byte of the sign; the loop itself steps over the first.
            ++i;
        } else if (static_cast<unsigned char>(text[i]) >= 0x20 &&
                   static_cast<unsigned char>(text[i]) < 0x7F) {
            bytes += text[i];
        } else {
            return false;
        }
    }
    // Counted after the conversion, so the sign counts as one character.
    if (bytes.size() != 4)
        return false;
    type = 0;
    for (char c : bytes)
        type = (type << 8) | static_cast<uint8_t>(c);
    return true;
}

// This and the functions after it return the constants themselves, so that the address of a
// description stays the same wherever it is used.
const FieldInfo& JsonItemInfo() {
    return kJsonItem;
}

const FieldInfo& ItemOptionInfo() {
    return kItemOption;
}

const FieldInfo& FreeformOptionInfo() {
    return kFreeformOption;
}

const FieldInfo& AddCoverInfo() {
    return kAddCover;
}

const FieldInfo& RemoveCoverInfo() {
    return kRemoveCover;
}

bool ParseNumber(const std::string& text, uint16_t& number) {
    uint32_t value = 0;
    // Read into a wider variable first; `number` is changed only when the value fits 16 bits.
    if (!ParseNumberUpTo(text, 0xFFFF, value))
        return false;
    number = static_cast<uint16_t>(value);
    return true;
}

bool ParseNumberUpTo(const std::string& text, uint32_t largest, uint32_t& number) {
    // Ten digits are enough for every 32-bit number, the largest being 4294967295, and any ten
    // digits fit the 64-bit sum, so it cannot overflow. Leading zeros count towards the limit.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        // Signs and spaces are refused as well, since only digits pass.
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > largest)
        return false;
    number = static_cast<uint32_t>(value);
    return true;
}

bool CheckFieldValue(const FieldInfo& info, Edit& edit, std::string& message) {
    // Uses an outcome of its own, so that a problem with one value can be handed back as text. The
    // edit may be changed too, such as by a mood's spelling or the number read.
    ParseOutcome outcome;
    CheckValue(info, edit, outcome);
    message = outcome.message;
    return outcome.ok;
}

std::string_view CommandName(Command command) {
    for (const auto& [name, known] : kCommands)
        if (known == command)
            return name;
    return "";
}

std::string RemovableNames() {
    std::string names;
    for (const FieldInfo& info : AllFields()) {
        // Left out because ParseRemove refuses these fields, and this list is what its message
        // offers.
        if (info.type == ValueTypeBlob)
            continue;
        names += (names.empty() ? "" : ", ") + std::string(info.option);
        // The key follows in brackets only where it differs, as in "album-artist (albumArtist)",
        // since --remove takes either.
        if (info.key != info.option)
            names += " (" + std::string(info.key) + ")";
    }
    return names;
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation) {
    ParseOutcome outcome;
    size_t pos = 0;
    if (!ParseGlobalOptions(args, pos, invocation, outcome))
        return outcome;
    if (pos >= args.size()) {
        // --help and --version are complete without a command.
        if (!invocation.help && !invocation.version)
            Fail(outcome, "no command given");
        return outcome;
    }
    invocation.command = CommandNamed(args[pos]);
    if (invocation.command == CommandNone) {
        Fail(outcome, "unknown command '" + args[pos] + "'");
        return outcome;
    }
    if (invocation.command == CommandHelp) {
        ParseHelp(args, pos + 1, invocation, outcome);
        return outcome;
    }
    // Set for every other command, so that --help after the command has that command as its topic.
    invocation.helpTopic = invocation.command;
    outcome.command = invocation.command;
    ParseCommandArguments(args, pos + 1, invocation, outcome);
    // Only a single file is passed on with the outcome; with several, none can be named as the one
    // concerned.
    if (invocation.files.size() == 1)
        outcome.file = invocation.files.front();
    // Someone asking for help need not give files, so missing ones are no error then. Wrong
    // options were already noted above and still count.
    if (!invocation.help)
        CheckPositionals(invocation, outcome);
    return outcome;
}

uint32_t DefaultJobs() {
    const unsigned threads = std::thread::hardware_concurrency();
    // The library gives 0 when the number of threads is not known, and one job is used then.
    // Otherwise it is the number of threads, held to kMostDefaultJobs.
    return threads == 0 ? 1 : std::min<uint32_t>(threads, kMostDefaultJobs);
}

}  // namespace mp4tag::cli
