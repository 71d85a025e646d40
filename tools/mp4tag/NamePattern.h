#pragma once

// The file-name patterns of `rename --to` and `set --from-name`: text with fields in braces
// ("{track:02} {title}", "{album artist}/{album}/{disc}-{track:02} {title}"), a width after a
// colon (a leading 0 pads with zeros), "{{" and "}}" for the braces themselves, "/" between
// folders.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Fields.h"

namespace mp4tag::cli {

struct PatternPart {
    std::string literal;               // text before the field, or the pattern's end
    const FieldInfo* field = nullptr;  // none for the last part
    uint32_t width = 0;
    bool zeros = false;
};

struct NamePattern {
    std::vector<PatternPart> parts;
    size_t folders = 0;  // how many "/" the pattern holds
};

// A field by the name a pattern gives it: an option name (album-artist), a key of show --json
// (albumArtist) or its label in any letter case (album artist); texts and numbers only.
const FieldInfo* PatternField(const std::string& name);

// False with the message when the pattern cannot be read.
bool ParseNamePattern(const std::string& text, NamePattern& pattern, std::string& message);

// The pattern's name for a file, each field's text made safe for a file name; none, with the
// missing field named in `missing`, when the file lacks one. `value` gives a field's text, or
// none when the file has no value for it.
std::optional<std::string> FillNamePattern(
    const NamePattern& pattern,
    const std::function<std::optional<std::string>(const FieldInfo&)>& value, std::string& missing);

// The fields' texts read out of a name (the file's name without its extension, with as many of
// its folders before it as the pattern has "/"); false when it does not match. Numbers must be
// digits.
bool MatchNamePattern(const NamePattern& pattern, const std::string& name,
                      std::vector<std::pair<const FieldInfo*, std::string>>& values);

// Characters file systems refuse (/ \ : * ? " < > | and control characters) as "_", and the
// dots and spaces Windows drops from a name's end taken off; "_" for a name left empty.
std::string SafeNamePart(const std::string& text);

}  // namespace mp4tag::cli
