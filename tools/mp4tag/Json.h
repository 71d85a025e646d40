#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mp4tag::cli {

// A JSON string literal for UTF-8 text: quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view utf8);

// A JSON string literal for a file name of any bytes: well-formed UTF-8 as JsonString gives it,
// each other byte as the escape of an unpaired surrogate (\udc80 + byte - 0x80), which
// `set --from-json` takes back to the byte.
std::string JsonName(std::string_view name);

// Builds one JSON object member by member, in the order the members are added.
class JsonObject final {
  public:
    JsonObject& Text(std::string_view key, std::string_view utf8);
    JsonObject& Number(std::string_view key, int64_t value);
    // A value that is already JSON (a nested object).
    JsonObject& Raw(std::string_view key, std::string_view json);
    std::string Finish() const { return body + "}"; }

  private:
    void Key(std::string_view key);
    std::string body = "{";
};

}  // namespace mp4tag::cli
