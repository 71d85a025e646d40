/*
 * Reads a file-name pattern into parts and uses these both ways: FillNamePattern joins them into a
 * name, and MatchNamePattern makes one regular expression of them to read texts back out. Both
 * rely on the shape ParseNamePattern gives: each part is literal text followed by a field, and the
 * last part is literal text alone. PatternField decides which fields a pattern may name, and the
 * field's type decides whether matching wants digits or free text.
 */
#include "NamePattern.h"

#include <algorithm>
#include <regex>

namespace mp4tag::cli {
namespace {

std::string Lower(std::string text) {
    // Changes ASCII letters only, so the bytes of longer UTF-8 characters stay as they are.
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

bool IsNumber(const FieldInfo& info) {
    return info.type == ValueTypeNumber || info.type == ValueTypeItemNumber;
}

// "{name}" or "{name:02}" from just after the brace; false when it names no field.
bool ParseField(const std::string& text, size_t& pos, PatternPart& part, std::string& message) {
    const size_t close = text.find('}', pos);
    if (close == std::string::npos) {
        message = "the '{' at " + std::to_string(pos) + " is not closed";
        return false;
    }
    std::string name = text.substr(pos, close - pos);
    pos = close + 1;
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        const std::string width = name.substr(colon + 1);
        name.erase(colon);
        // At most three digits, so std::stoul cannot fail and the padding stays below 1000
        // characters.
        if (width.empty() || width.size() > 3 ||
            width.find_first_not_of("0123456789") != std::string::npos) {
            message = "'" + width + "' is not a width (as in {track:02})";
            return false;
        }
        // A leading zero selects the fill: for 7, "{track:02}" gives "07" and "{track:2}" gives "
        // 7".
        part.zeros = width[0] == '0';
        part.width = static_cast<uint32_t>(std::stoul(width));
    }
    part.field = PatternField(name);
    if (part.field == nullptr) {
        message = "{" + name + "} names no text or number field (title, album artist, track, ...)";
        return false;
    }
    return true;
}

std::string Padded(const PatternPart& part, std::string text) {
    // Pads on the left and never shortens: 123 with a width of 2 stays "123". The width counts
    // bytes.
    if (text.size() < part.width)
        text.insert(0, part.width - text.size(), part.zeros ? '0' : ' ');
    return text;
}

std::string RegexEscaped(const std::string& text) {
    // Literal text must match only itself, so "(Live)" becomes "\(Live\)" and adds no group that
    // would shift the numbering in MatchNamePattern.
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

const FieldInfo* PatternField(const std::string& name) {
    const FieldInfo* info = FieldByOption(name);
    if (info == nullptr)
        info = FieldByKey(name);
    // Tried after the exact names: "Album Artist" becomes "album-artist" and is looked up as an
    // option name. The labels come last, and the first match wins.
    std::string dashed = Lower(name);
    std::replace(dashed.begin(), dashed.end(), ' ', '-');
    if (info == nullptr)
        info = FieldByOption(dashed);
    for (const FieldInfo& known : AllFields())
        if (info == nullptr && Lower(std::string(known.label)) == Lower(name))
            info = &known;
    // A field of another type gives null just like an unknown name.
    const bool usable = info != nullptr && (info->type == ValueTypeText ||
                                            info->type == ValueTypeItemText || IsNumber(*info));
    return usable ? info : nullptr;
}

bool ParseNamePattern(const std::string& text, NamePattern& pattern, std::string& message) {
    pattern = NamePattern{};
    PatternPart part;
    for (size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        // Doubled braces are tested before single ones, otherwise "{{" would start a field.
        // "{{{title}" is thus a literal brace followed by the field.
        if ((c == '{' || c == '}') && pos + 1 < text.size() && text[pos + 1] == c) {
            part.literal += c;
            pos += 2;
        } else if (c == '}') {
            message = "the '}' at " + std::to_string(pos) + " opens nothing (write }} for one)";
            return false;
        } else if (c == '{') {
            ++pos;
            if (!ParseField(text, pos, part, message))
                return false;
            pattern.parts.push_back(std::move(part));
            // A fresh part, so that the width and fill of one field do not carry over to the next.
            part = PatternPart{};
        } else {
            pattern.folders += c == '/' ? 1 : 0;
            part.literal += c;
            ++pos;
        }
    }
    // The last part is added even when its text is empty, so a single part means that no field was
    // found.
    pattern.parts.push_back(std::move(part));
    if (pattern.parts.size() == 1) {
        message = "the pattern names no field";
        return false;
    }
    return true;
}

std::optional<std::string> FillNamePattern(
    const NamePattern& pattern,
    const std::function<std::optional<std::string>(const FieldInfo&)>& value,
    std::string& missing) {
    std::string name;
    for (const PatternPart& part : pattern.parts) {
        name += part.literal;
        if (part.field == nullptr)
            continue;
        const std::optional<std::string> text = value(*part.field);
        if (!text) {
            missing = std::string(part.field->label);
            return std::nullopt;
        }
        // Only the field's text is cleaned. A "/" in the pattern makes a folder, while a title
        // "A/B" becomes "A_B".
        name += SafeNamePart(Padded(part, *text));
    }
    return name;
}

bool MatchNamePattern(const NamePattern& pattern, const std::string& name,
                      std::vector<std::pair<const FieldInfo*, std::string>>& values) {
    std::string expression;
    for (const PatternPart& part : pattern.parts) {
        expression += RegexEscaped(part.literal);
        // Numbers may follow spaces, as a width without zeros writes them. A text needs at least
        // one character, stays inside its folder and takes as little as it can: "{artist} -
        // {title}" on "A - B - C" gives "A" and "B - C".
        if (part.field != nullptr)
            expression += IsNumber(*part.field) ? " *([0-9]+)" : "([^/]+?)";
    }
    std::smatch match;
    const std::regex whole(expression, std::regex::ECMAScript);
    if (!std::regex_match(name, match, whole))
        return false;
    values.clear();
    // Group 0 is the whole match; the fields' groups follow from 1 in the order of the parts.
    size_t group = 1;
    for (const PatternPart& part : pattern.parts)
        if (part.field != nullptr)
            values.emplace_back(part.field, match[group++].str());
    return true;
}

std::string SafeNamePart(const std::string& text) {
    std::string safe;
    for (char c : text) {
        const bool refused = static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
                             std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        safe += refused ? '_' : c;
    }
    // Runs after the replacement and before the test for an empty text: ".." loses both dots and
    // becomes "_", so a field cannot name the parent folder.
    while (!safe.empty() && (safe.back() == '.' || safe.back() == ' '))
        safe.pop_back();
    return safe.empty() ? "_" : safe;
}

}  // namespace mp4tag::cli
