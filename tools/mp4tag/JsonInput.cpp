/*
 * Reads a JSON text into a tree of JsonNode by recursive descent. ParseJson empties the output and
 * hands the text to a JsonParser, whose methods share one cursor and one line count. Each parse
 * method starts at the cursor and leaves it just after what it read. White space is skipped by the
 * callers, before and after a value, and not by ParseValue itself. The first refusal sets the
 * message, and its false travels up through the calls until ParseJson returns it.
 */
#include "JsonInput.h"

#include "TextCodec.h"
#include "platform/Text.h"

namespace mp4tag::cli {
namespace {

// Deeper nesting than any export holds is refused, so that no input exhausts the stack.
constexpr int kMaxDepth = 64;

// Keeps a view of the text, not a copy, so the text must outlive the parser. The cursor and the
// line count are not reset, so one parser reads one document.
class JsonParser final {
  public:
    explicit JsonParser(std::string_view text) : text(text) {}

    // UTF-8 is checked over the whole text first, so that the runs ParseString converts later are
    // well formed.
    bool ParseDocument(JsonNode& root, std::string& error) {
        if (!IsValidUtf8(text))
            return Refuse("the text is not valid UTF-8", error);
        SkipSpace();
        if (!ParseValue(root, 0, error))
            return false;
        SkipSpace();
        if (pos != text.size())
            return Refuse("unexpected text after the value", error);
        return true;
    }

  private:
    bool Refuse(const std::string& what, std::string& error) {
        // Only the first message is kept, which needs `error` to be empty when parsing starts;
        // ParseJson clears it.
        if (error.empty())
            error = "line " + std::to_string(line) + ": " + what;
        return false;
    }

    void SkipSpace() {
        while (pos < text.size() &&
               (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
            // Lines are counted only here. That is enough because ParseString refuses a raw line
            // break inside a string.
            line += text[pos] == '\n';
            ++pos;
        }
    }

    bool Take(char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }

    // Does not look at what follows the word: for "nullx" it takes "null", and the "x" is refused
    // by the caller, which expects a separator or the end.
    bool TakeWord(std::string_view word) {
        if (text.substr(pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    bool ParseValue(JsonNode& node, int depth, std::string& error) {
        node.line = line;
        // The root has depth 0, so 64 nested arrays are read, the innermost at depth 63, and a
        // value inside that one is refused.
        if (depth >= kMaxDepth)
            return Refuse("nested too deeply", error);
        if (pos >= text.size())
            return Refuse("a value is missing", error);
        switch (text[pos]) {
            case '{':
                return ParseObject(node, depth, error);
            case '[':
                return ParseArray(node, depth, error);
            case '"':
                node.type = JsonNode::TypeString;
                return ParseString(node.text, node.escapedBytes, error);
            default:
                break;
        }
        if (TakeWord("null")) {
            node.type = JsonNode::TypeNull;
            return true;
        }
        if (TakeWord("true") || TakeWord("false")) {
            node.type = JsonNode::TypeBool;
            // Both words end in "e"; the letter before it is "u" in "true" and "s" in "false".
            node.boolean = text[pos - 1] == 'e' && text[pos - 2] == 'u';
            return true;
        }
        return ParseNumber(node, error);
    }

    bool ParseObject(JsonNode& node, int depth, std::string& error) {
        node.type = JsonNode::TypeObject;
        ++pos;
        SkipSpace();
        // The empty object is taken before the loop, so inside the loop a key is required; this
        // also refuses a comma just before the closing brace.
        if (Take('}'))
            return true;
        while (true) {
            SkipSpace();
            if (pos >= text.size() || text[pos] != '"')
                return Refuse("expected a key in quotes", error);
            std::string key;
            bool escaped = false;
            if (!ParseString(key, escaped, error))
                return false;
            // A key may not hold byte escapes, and a second key of the same name is refused rather
            // than replacing the first.
            if (escaped || node.Member(key) != nullptr)
                return Refuse("the key '" + key + "' is given twice or is not text", error);
            SkipSpace();
            if (!Take(':'))
                return Refuse("expected ':' after the key", error);
            SkipSpace();
            node.members.push_back({std::move(key), JsonNode{}});
            // The value is parsed in place. The reference stays good because the nested calls add
            // to the new node's own vectors, not to this one.
            if (!ParseValue(node.members.back().value, depth + 1, error))
                return false;
            SkipSpace();
            if (Take('}'))
                return true;
            if (!Take(','))
                return Refuse("expected ',' or '}'", error);
        }
    }

    bool ParseArray(JsonNode& node, int depth, std::string& error) {
        node.type = JsonNode::TypeArray;
        ++pos;
        SkipSpace();
        if (Take(']'))
            return true;
        while (true) {
            SkipSpace();
            node.items.emplace_back();
            // After a trailing comma this call meets "]", which ParseNumber refuses as a missing
            // value.
            if (!ParseValue(node.items.back(), depth + 1, error))
                return false;
            SkipSpace();
            if (Take(']'))
                return true;
            if (!Take(','))
                return Refuse("expected ',' or ']'", error);
        }
    }

    bool HexUnit(char16_t& unit) {
        if (text.size() - pos < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[pos++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 0xE and then
            // 0xE9.
            unit = static_cast<char16_t>(unit << 4 | digit);
        }
        return true;
    }

    // A \u escape, with the second half of a surrogate pair when one follows.
    bool ParseUnitEscape(std::u16string& units, bool& escapedBytes, std::string& error) {
        char16_t unit = 0;
        if (!HexUnit(unit))
            return Refuse("a \\u escape needs four hex digits", error);
        units.push_back(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF && text.substr(pos, 2) == "\\u") {
            pos += 2;
            char16_t low = 0;
            if (!HexUnit(low))
                return Refuse("a \\u escape needs four hex digits", error);
            units.push_back(low);
        }
        escapedBytes = escapedBytes || (unit >= 0xDC80 && unit <= 0xDCFF);
        return true;
    }

    bool ParseEscape(std::u16string& units, bool& escapedBytes, std::string& error) {
        if (pos >= text.size())
            return Refuse("the text ends inside a string", error);
        const char c = text[pos++];
        static constexpr std::string_view kFrom = "\"\\/bfnrt";
        static constexpr std::u16string_view kTo = u"\"\\/\b\f\n\r\t";
        // The two tables run in step: "n" is at index 5 of kFrom, and index 5 of kTo is the line
        // feed.
        const size_t simple = kFrom.find(c);
        if (simple != std::string_view::npos) {
            units.push_back(kTo[simple]);
            return true;
        }
        if (c == 'u')
            return ParseUnitEscape(units, escapedBytes, error);
        return Refuse(std::string("unknown escape \\") + c, error);
    }

    // The units are kept as UTF-16 until the end, so that pairs given as two escapes join; an
    // unpaired surrogate is kept only in the range that stands for a byte.
    bool ParseString(std::string& out, bool& escapedBytes, std::string& error) {
        ++pos;
        std::u16string units;
        size_t runStart = pos;
        // Plain text is converted a run at a time. Runs are cut only at a quote or a backslash,
        // both single bytes, so no UTF-8 character is split.
        auto flushRun = [&] {
            units += platform::Utf8ToUtf16(text.substr(runStart, pos - runStart));
        };
        while (true) {
            if (pos >= text.size())
                return Refuse("the text ends inside a string", error);
            const char c = text[pos];
            if (c == '"' || c == '\\') {
                // The run is flushed before the cursor moves, so that it ends before the quote or
                // backslash.
                flushRun();
                ++pos;
                if (c == '"')
                    break;
                if (!ParseEscape(units, escapedBytes, error))
                    return false;
                runStart = pos;
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return Refuse("a control character inside a string must be escaped", error);
            ++pos;
        }
        out = platform::PathFromUtf16(units);
        // An empty result from units that were not empty is taken as a failed conversion; the
        // string "" has no units and passes.
        if (out.empty() && !units.empty())
            return Refuse("a string holds an unpaired surrogate", error);
        return true;
    }

    bool ParseNumber(JsonNode& node, std::string& error) {
        const size_t start = pos;
        Take('-');
        const size_t digitsStart = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        // Whatever ParseValue did not recognise ends here, hence a message about a value and not
        // about a number.
        if (pos == digitsStart)
            return Refuse("expected a value", error);
        bool integral = true;
        if (Take('.')) {
            integral = false;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
                ++pos;
        }
        if (Take('e') || Take('E')) {
            integral = false;
            if (!Take('+'))
                Take('-');
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
                ++pos;
        }
        node.type = JsonNode::TypeNumber;
        // Integers of up to 18 characters fit int64_t (an 8-byte item holds ids of 13 digits);
        // longer ones are kept as not integral.
        const std::string_view number = text.substr(start, pos - start);
        // The sign counts among the 18 characters, so a negative integer may have 17 digits. The
        // limit also keeps std::stoll from throwing for a number out of range.
        node.integral = integral && number.size() <= 18;
        if (node.integral)
            node.integer = std::stoll(std::string(number));
        return true;
    }

    std::string_view text;
    size_t pos = 0;
    size_t line = 1;
};

}  // namespace

// A node that is no object has no members and gives null. The pointer leads into the tree and is
// good only while `members` is not changed.
const JsonNode* JsonNode::Member(std::string_view key) const {
    for (const JsonMember& member : members)
        if (member.key == key)
            return &member.value;
    return nullptr;
}

bool ParseJson(std::string_view text, JsonNode& root, std::string& error) {
    error.clear();
    // A node used before is emptied, so old members cannot mix with new ones. After a failure it
    // holds what was read up to that point.
    root = JsonNode{};
    return JsonParser(text).ParseDocument(root, error);
}

}  // namespace mp4tag::cli
