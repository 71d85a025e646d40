#pragma once

// Reading JSON, for `set --from-json`.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mp4tag::cli {

struct JsonMember;

struct JsonNode {
    enum Type { TypeNull, TypeBool, TypeNumber, TypeString, TypeArray, TypeObject };
    Type type = TypeNull;
    bool boolean = false;
    bool integral = false;  // a number without fraction or exponent that fits `integer`
    int64_t integer = 0;
    std::string text;           // strings: UTF-8, except the bytes escaped as \udc80-\udcff
    bool escapedBytes = false;  // the string held such escapes (only file names may)
    std::vector<JsonNode> items;
    // In the order given. A type of its own: std::pair may not hold the incomplete JsonNode,
    // which clang's library checks refuse.
    std::vector<JsonMember> members;
    size_t line = 1;  // where the value starts, for messages

    const JsonNode* Member(std::string_view key) const;
};

struct JsonMember {
    std::string key;
    JsonNode value;
};

// Parses one JSON value filling the whole text (white space around it allowed). On failure
// `error` says what is wrong and on which line.
bool ParseJson(std::string_view text, JsonNode& root, std::string& error);

}  // namespace mp4tag::cli
