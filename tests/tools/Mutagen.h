#pragma once

// Tags as mutagen reads them, for the tests that compare what the tool wrote with a peer's
// view. Skipped with a message when Debian's python3-mutagen is missing.

#include <string>

#include "tools/ToolSupport.h"

namespace mp4tag::test {

// The Python that Debian's python3-mutagen is installed for.
inline const char* const kPython = "/usr/bin/python3";

inline bool HaveMutagenPython() {
    static const bool have = CanRun({kPython, "-c", "import mutagen.mp4"});
    return have;
}

#define REQUIRE_MUTAGEN_PYTHON() \
    if (!HaveMutagenPython())    \
    GTEST_SKIP() << "python3-mutagen not installed (apt-get install python3-mutagen)"

// Every item with every value, keys sorted: texts and numbers as mutagen gives them, pairs as
// lists, pictures as [format, bytes, sha256], freeform values as [dataformat, hex].
constexpr const char* kMutagenFullDump = R"(
import hashlib, json, sys
import mutagen.mp4 as m
def shown(v):
    if isinstance(v, m.MP4Cover):
        return ["picture", int(v.imageformat), len(v), hashlib.sha256(bytes(v)).hexdigest()]
    if isinstance(v, m.MP4FreeForm):
        return ["freeform", int(v.dataformat), bytes(v).hex()]
    if isinstance(v, tuple):
        return list(v)
    if isinstance(v, bytes):
        return ["bytes", v.hex()]
    return v
tags = m.MP4(sys.argv[1]).tags or {}
out = {k: [shown(v) for v in vs] if isinstance(vs, list) else shown(vs) for k, vs in tags.items()}
print(json.dumps(out, sort_keys=True, ensure_ascii=False))
)";

// The dump of one file as a line of JSON; fails the test when mutagen cannot read it.
inline std::string MutagenView(const std::filesystem::path& file) {
    const ProcessResult run =
        RunProcess({"/usr/bin/python3", "-c", kMutagenFullDump, file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The same, parsed.
inline JsonValue MutagenTags(const std::filesystem::path& file) {
    const std::string text = MutagenView(file);
    JsonValue value;
    EXPECT_TRUE(JsonReader::Parse(text, value)) << text;
    return value;
}

}  // namespace mp4tag::test
