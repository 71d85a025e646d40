/*
 * Parses a JSON text by recursive descent into a tree of JsonValue, which tests then index by key,
 * compare and print. Parse builds one reader for the call; its methods share a single position in
 * the text and move it forward as they accept characters, each filling the value handed to it in
 * place. The first false goes straight up to Parse without stepping back, so after a failure the
 * tree may be half filled. Lookups in the finished tree never fail: a missing key gives a null
 * value.
 */
#pragma once

// A small strict JSON reader for checking the tool's output: objects, arrays, strings (with
// every escape, surrogate pairs joined), integers, true, false and null.

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mp4tag::test {

struct JsonMember;

// `type` tells which field carries the value; the others keep their defaults. Comparison relies on
// that, since it looks at all of them.
struct JsonValue {
    enum Type { TypeNull, TypeBool, TypeNumber, TypeString, TypeArray, TypeObject };
    Type type = TypeNull;
    bool boolean = false;
    int64_t number = 0;
    std::string text;  // UTF-8
    std::vector<JsonValue> items;
    // In document order. A member type of its own: std::pair may not hold the incomplete
    // JsonValue, which clang's library checks refuse.
    std::vector<JsonMember> members;

    bool Has(const std::string& key) const { return Find(key) != nullptr; }
    const JsonValue* Find(const std::string& key) const;
    const JsonValue& operator[](const std::string& key) const;
    std::vector<std::string> Keys() const;
    void Erase(const std::string& key);
    // The same value: members compared in order.
    bool operator==(const JsonValue& other) const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Defined below JsonMember because walking the vector needs the complete type. The pointer holds
// until `members` changes.
inline const JsonValue* JsonValue::Find(const std::string& key) const {
    for (const JsonMember& member : members)
        if (member.key == key)
            return &member.value;
    return nullptr;
}

// A missing key, or a value that is not an object, gives a shared null, so a chain such as
// v["a"]["b"] is allowed on any input. A key that is present with null looks the same; Has tells
// them apart.
inline const JsonValue& JsonValue::operator[](const std::string& key) const {
    static const JsonValue none;
    const JsonValue* value = Find(key);
    return value != nullptr ? *value : none;
}

inline std::vector<std::string> JsonValue::Keys() const {
    std::vector<std::string> keys;
    for (const JsonMember& member : members)
        keys.push_back(member.key);
    return keys;
}

// Stops at the first match, which is enough because the reader refuses a key given twice. A
// missing key changes nothing.
inline void JsonValue::Erase(const std::string& key) {
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i].key == key) {
            members.erase(members.begin() + std::ptrdiff_t(i));
            return;
        }
}

// The sizes are compared before the loop, so other.members[i] is in range. Nested values come back
// to this operator. {"a":1,"b":2} and {"b":2,"a":1} are different here.
inline bool JsonValue::operator==(const JsonValue& other) const {
    if (type != other.type || boolean != other.boolean || number != other.number ||
        text != other.text || items != other.items || members.size() != other.members.size())
        return false;
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i].key != other.members[i].key || !(members[i].value == other.members[i].value))
            return false;
    return true;
}

// Prints a value in one line, for failure messages.
inline std::ostream& operator<<(std::ostream& out, const JsonValue& value) {
    switch (value.type) {
        case JsonValue::TypeNull:
            return out << "null";
        case JsonValue::TypeBool:
            return out << (value.boolean ? "true" : "false");
        case JsonValue::TypeNumber:
            return out << value.number;
        case JsonValue::TypeString:
            // The text is printed without escapes and lists keep a comma after the last item,
            // [1,2] as "[1,2,]", so the output is for people and cannot be parsed again.
            return out << '"' << value.text << '"';
        case JsonValue::TypeArray:
            out << "[";
            for (const JsonValue& item : value.items)
                out << item << ",";
            return out << "]";
        case JsonValue::TypeObject:
            out << "{";
            for (const JsonMember& member : value.members)
                out << member.key << ": " << member.value << ", ";
            return out << "}";
    }
    return out;
}

class JsonReader final {
  public:
    // False when `text` is not one complete JSON value (blanks around it allowed).
    static bool Parse(const std::string& text, JsonValue& value) {
        // `value` has to come in fresh, because digits and characters are added to what it holds:
        // reading "3" into a value whose number is 12 would give 123.
        JsonReader reader(text);
        if (!reader.Value(value, 0))
            return false;
        reader.Blanks();
        // Anything left over is an error: "1 2" stops at the 2 and is refused.
        return reader.pos == text.size();
    }

  private:
    explicit JsonReader(const std::string& text) : text(text) {}

    void Blanks() {
        while (pos < text.size() &&
               (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t'))
            ++pos;
    }
    // Skips blanks even when the character then does not match; the character itself stays for the
    // next attempt.
    bool Take(char c) {
        Blanks();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Does not skip blanks, which Escape needs: the second half of a surrogate pair has to follow
    // at once.
    bool Word(const char* word) {
        const std::string w(word);
        if (text.compare(pos, w.size(), w) != 0)
            return false;
        pos += w.size();
        return true;
    }
    bool Value(JsonValue& value, int depth) {
        // Limits the recursion, so deeply nested input gives false instead of using up the stack.
        // The outermost value has depth 0.
        if (depth > 64)
            return false;
        Blanks();
        if (pos >= text.size())
            return false;
        const char c = text[pos];
        if (c == '{')
            return Object(value, depth);
        if (c == '[')
            return Array(value, depth);
        if (c == '"') {
            value.type = JsonValue::TypeString;
            return String(value.text);
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return Number(value);
        if (Word("true") || Word("false")) {
            value.type = JsonValue::TypeBool;
            value.boolean = text[pos - 1] == 'e' && text[pos - 2] == 'u';  // "true" ends "ue"
            return true;
        }
        if (Word("null")) {
            value.type = JsonValue::TypeNull;
            return true;
        }
        return false;
    }
    bool Number(JsonValue& value) {
        value.type = JsonValue::TypeNumber;
        bool negative = text[pos] == '-';
        if (negative)
            ++pos;
        const size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            value.number = value.number * 10 + (text[pos++] - '0');
        // Refuses a minus sign without digits and leading zeros: "-" and "007" fail, "0" and "-5"
        // pass.
        if (pos == start || (text[start] == '0' && pos - start > 1))
            return false;
        if (negative)
            value.number = -value.number;
        // A fraction or exponent makes the parse fail, so 1.5 is not taken for 1.
        return pos >= text.size() || (text[pos] != '.' && text[pos] != 'e' && text[pos] != 'E');
    }
    // Puts the leading bits of the code point in the first byte and six bits in each byte after
    // it. For U+00E9, 0xE9 >> 6 is 3 and gives C3, and the low six bits, 0x29, give A9.
    static void PutUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | cp >> 6);
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | cp >> 12);
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | cp >> 18);
            out += char(0x80 | (cp >> 12 & 0x3F));
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    bool Hex4(uint32_t& unit) {
        if (text.size() - pos < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text[pos++];
            unit <<= 4;
            if (h >= '0' && h <= '9')
                unit |= uint32_t(h - '0');
            else if (h >= 'a' && h <= 'f')
                unit |= uint32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                unit |= uint32_t(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    bool Escape(std::string& out) {
        if (pos >= text.size())
            return false;
        const char e = text[pos++];
        // The two strings run in parallel: 'n' is at index 5 of the first, and index 5 of the
        // second is the line break.
        static const std::string simple = "\"\\/bfnrt";
        static const std::string meaning = "\"\\/\b\f\n\r\t";
        const size_t at = simple.find(e);
        if (at != std::string::npos) {
            out += meaning[at];
            return true;
        }
        uint32_t unit = 0;
        if (e != 'u' || !Hex4(unit))
            return false;
        // A file name's byte that is not UTF-8, as the tool writes it (Python's surrogateescape).
        if (unit >= 0xDC80 && unit <= 0xDCFF) {
            // 0xDCE9 becomes the single byte 0xE9, so the text need not be valid UTF-8 afterwards.
            // This has to come before the next check, which refuses the remaining low surrogates.
            out += static_cast<char>(unit - 0xDC00);
            return true;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        PutUtf8(out, unit);
        return true;
    }
    bool String(std::string& out) {
        ++pos;  // the opening quote
        while (pos < text.size()) {
            // Unsigned, because as a signed char the bytes of UTF-8 text would be negative and
            // fall under the control character check below.
            const auto c = static_cast<unsigned char>(text[pos++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;  // control characters must be escaped
            if (c == '\\') {
                if (!Escape(out))
                    return false;
            } else {
                out += char(c);
            }
        }
        return false;
    }
    bool Array(JsonValue& value, int depth) {
        value.type = JsonValue::TypeArray;
        ++pos;
        if (Take(']'))
            return true;
        do {
            // The item is added first and then filled in place. After a comma another value must
            // follow, so "[1,]" fails when Value meets the bracket.
            value.items.emplace_back();
            if (!Value(value.items.back(), depth + 1))
                return false;
        } while (Take(','));
        return Take(']');
    }
    bool Object(JsonValue& value, int depth) {
        value.type = JsonValue::TypeObject;
        ++pos;
        if (Take('}'))
            return true;
        do {
            Blanks();
            std::string key;
            // String expects to stand on the opening quote, so the quote is checked here first;
            // Take then allows blanks before the colon.
            if (pos >= text.size() || text[pos] != '"' || !String(key) || !Take(':'))
                return false;
            if (value.Has(key))
                return false;  // a key twice
            value.members.push_back({key, JsonValue{}});
            if (!Value(value.members.back().value, depth + 1))
                return false;
        } while (Take(','));
        return Take('}');
    }

    // A reference, so the text has to outlive the reader. The private constructor keeps readers
    // inside Parse, where it does.
    const std::string& text;
    size_t pos = 0;
};

}  // namespace mp4tag::test
