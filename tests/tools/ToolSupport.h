#pragma once

// Running the built tool on copies of the samples, and reading its JSON back.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Sha256.h"
#include "support/TempFile.h"
#include "tools/JsonValue.h"
#include "tools/Process.h"

namespace mp4tag::test {

inline const std::filesystem::path kSamples = MP4TAG_SAMPLES_DIR;
inline const std::filesystem::path kTestData = MP4TAG_TEST_DATA_DIR;

// A folder of its own in the temporary folder, removed with everything in it.
class TempFolder final {
  public:
    TempFolder() {
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("mp4tag-folder-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() { RemoveTree(path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // A copy of the sample at `name` inside the folder; its path.
    std::string Sample(const std::string& name) const {
        const std::filesystem::path target = path / name;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(kSamples / "sample.m4a", target);
        return target.string();
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    const std::filesystem::path& Path() const { return path; }

  private:
    std::filesystem::path path;
};

inline ProcessResult Tool(std::vector<std::string> args,
                          const std::vector<std::string>& environment = {},
                          const std::string& input = "") {
    args.insert(args.begin(), MP4TAG_TOOL_PATH);
    return RunProcess(args, environment, input);
}

inline TempFile SampleCopy() {
    return TempFile::CopyOf(kSamples / "sample.m4a");
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    const std::string text = ReadText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string HashOf(const std::vector<uint8_t>& bytes) {
    return cli::Sha256::Hex(bytes.data(), bytes.size());
}

// The object `show --json` gives for one file; fails the test when the output is not a JSON
// array of one object.
inline JsonValue ShowJson(const std::filesystem::path& file) {
    const ProcessResult run = Tool({"show", "--json", file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    JsonValue array;
    EXPECT_TRUE(JsonReader::Parse(run.out, array)) << run.out;
    EXPECT_EQ(array.type, JsonValue::TypeArray);
    if (array.items.size() != 1) {
        ADD_FAILURE() << "expected one object: " << run.out;
        return {};
    }
    return array.items[0];
}

// A JSON string literal of a plain name (quotes and backslashes escaped).
inline std::string JsonStringOf(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The calls of `trace` (strace's -e trace= list) that a run of the tool makes whose line holds
// `needle`.
inline size_t TracedCalls(const std::vector<std::string>& args, const std::string& trace,
                          const std::string& needle, const std::string& input = "") {
    std::vector<std::string> traced = {"strace",         "-f", "-e",
                                       "trace=" + trace, "--", MP4TAG_TOOL_PATH};
    traced.insert(traced.end(), args.begin(), args.end());
    // LeakSanitizer cannot work under a tracer.
    const ProcessResult run = RunProcess(traced, {"ASAN_OPTIONS=detect_leaks=0"}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    size_t calls = 0;
    for (size_t at = run.err.find(needle); at != std::string::npos;
         at = run.err.find(needle, at + 1))
        ++calls;
    return calls;
}

// The calls of a run of the tool that wait for the disk, counted by strace.
inline size_t SyncCalls(const std::vector<std::string>& args, const std::string& input = "") {
    return TracedCalls(args, "fsync,fdatasync", "sync(", input);
}

// Runs `set` and expects it to succeed.
inline void Set(const std::string& file, std::vector<std::string> options) {
    options.insert(options.begin(), {"set", file});
    const ProcessResult run = Tool(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

inline void Set(const TempFile& file, std::vector<std::string> options) {
    Set(file.Path().string(), std::move(options));
}

// A file of `count` bytes with a repeating pattern, starting at `seed`.
inline TempFile PatternFile(size_t count, uint8_t seed, const std::string& suffix = ".bin") {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(seed + i * 7);
    return TempFile(bytes, suffix);
}

// The lines KEY=VALUE of a peer's dump, by key (the value is what follows the first '=').
inline std::map<std::string, std::string> KeyValueLines(const std::string& out) {
    std::map<std::string, std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return lines;
}

// A tiny BMP: the 14-byte file header and the 40-byte info header of a 1x1 24-bit picture.
inline TempFile BmpFile() {
    std::vector<uint8_t> bytes = {
        'B',  'M',                        // signature
        58,   0,    0,    0,              // file size
        0,    0,    0,    0,              // reserved
        54,   0,    0,    0,              // offset of the pixels
        40,   0,    0,    0,              // info header size
        1,    0,    0,    0, 1, 0, 0, 0,  // width 1, height 1
        1,    0,    24,   0,              // one plane, 24 bits per pixel
        0,    0,    0,    0, 4, 0, 0, 0,  // no compression, 4 bytes of pixels
        0,    0,    0,    0, 0, 0, 0, 0,  // resolution
        0,    0,    0,    0, 0, 0, 0, 0,  // palette sizes
        0x20, 0x40, 0x80, 0,              // one pixel and its row padding
    };
    return TempFile(bytes, ".bmp");
}

}  // namespace mp4tag::test
