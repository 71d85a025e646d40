/*
 * Writes JSON text: strings become quoted, escaped literals, and an object grows as one string to
 * which each member appends its key and value. JsonName builds on JsonString, and JsonObject sends
 * its keys and text values through it as well. Numbers and ready-made JSON are appended unescaped,
 * so Raw relies on its caller to pass valid JSON.
 */
#include "Json.h"

#include <cstdio>

#include "platform/Text.h"

namespace mp4tag::cli {

std::string JsonString(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string JsonName(std::string_view name) {
    const std::u16string units = platform::PathToUtf16(name);
    std::string out = "\"";
    std::u16string run;
    auto flush = [&] {
        // JsonString adds its own quotes, so the first and last characters are dropped; an empty
        // run yields just the two quotes and appends nothing.
        const std::string literal = JsonString(platform::Utf16ToUtf8(run));
        out.append(literal, 1, literal.size() - 2);
        run.clear();
    };
    for (char16_t unit : units) {
        if (unit < 0xDC80 || unit > 0xDCFF) {
            run.push_back(unit);
            continue;
        }
        flush();
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(unit));
        out += escape;
    }
    flush();
    return out + "\"";
}

void JsonObject::Key(std::string_view key) {
    // The body starts as "{", so anything longer already holds a member and needs a comma first.
    if (body.size() > 1)
        body += ", ";
    body += JsonString(key);
    body += ": ";
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view utf8) {
    Key(key);
    body += JsonString(utf8);
    return *this;
}

JsonObject& JsonObject::Number(std::string_view key, int64_t value) {
    Key(key);
    body += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
    Key(key);
    body += json;
    return *this;
}

}  // namespace mp4tag::cli
