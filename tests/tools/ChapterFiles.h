#pragma once

// Chapter files made at test time by ffmpeg, and the chapters peers read from a file: ffprobe
// (either form), mutagen (the chpl list), exiftool (its text of both).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/Mutagen.h"
#include "tools/ToolSupport.h"

namespace mp4tag::test {

// A chapter as peers give it: the start in milliseconds and the title.
using PeerChapter = std::pair<int64_t, std::string>;

inline bool HaveFfmpegTools() {
    static const bool have = CanRun({"ffprobe", "-version"}) && CanRun({"ffmpeg", "-version"});
    return have;
}

#define REQUIRE_FFMPEG_TOOLS() \
    if (!HaveFfmpegTools())    \
    GTEST_SKIP() << "ffmpeg/ffprobe not installed (apt-get install ffmpeg)"

// 20 seconds of sound, with the chapters (start ms, title; each ends where the next starts,
// the last at the end) in both forms, as ffmpeg writes them; `faststart` puts the moov first.
inline TempFile FfmpegBook(const std::vector<PeerChapter>& chapters, bool faststart = false) {
    std::string meta = ";FFMETADATA1\ntitle=Book\n";
    for (size_t i = 0; i < chapters.size(); ++i) {
        const int64_t end = i + 1 < chapters.size() ? chapters[i + 1].first : 20000;
        meta += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(chapters[i].first) +
                "\nEND=" + std::to_string(end) + "\ntitle=" + chapters[i].second + "\n";
    }
    const std::vector<uint8_t> metaBytes(meta.begin(), meta.end());
    const TempFile metaFile(metaBytes, ".ffmeta");
    TempFile book(std::vector<uint8_t>{}, ".m4b");
    std::vector<std::string> args = {"ffmpeg",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:duration=20",
                                     "-i",
                                     metaFile.Path().string(),
                                     "-map",
                                     "0",
                                     "-map_metadata",
                                     "1",
                                     "-map_chapters",
                                     "1",
                                     "-c:a",
                                     "aac",
                                     "-b:a",
                                     "32k"};
    if (faststart)
        args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(book.Path().string());
    const ProcessResult run = RunProcess(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return book;
}

// The first `from` in the file's bytes replaced by `to` of the same length: a chpl renamed
// "free" leaves the QuickTime form alone, a chap renamed leaves the Nero form alone, a title's
// byte changed makes the forms disagree.
inline void ReplaceFirst(const TempFile& file, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    std::string text = ReadText(file.Path());
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, to.size(), to);
    std::ofstream out(file.Path(), std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
}

inline std::vector<PeerChapter> FfprobeChapters(const std::filesystem::path& file) {
    const ProcessResult run =
        RunProcess({"ffprobe", "-v", "error", "-show_chapters", "-of", "json", file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    JsonValue value;
    EXPECT_TRUE(JsonReader::Parse(run.out, value)) << run.out;
    std::vector<PeerChapter> chapters;
    for (const JsonValue& chapter : value["chapters"].items) {
        // start in the chapter's time base, "1/1000" or "1/10000000"
        const std::string base = chapter["time_base"].text;
        const int64_t denominator = std::stoll(base.substr(base.find('/') + 1));
        const int64_t start = chapter["start"].number;
        chapters.emplace_back((start * 1000 + denominator / 2) / denominator,
                              chapter["tags"]["title"].text);
    }
    return chapters;
}

// mutagen's MP4Chapters: the chpl list.
inline std::vector<PeerChapter> MutagenChapters(const std::filesystem::path& file) {
    const ProcessResult run = RunProcess(
        {"/usr/bin/python3", "-c",
         "import json, sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
         "print(json.dumps([[round(c.start * 1000), c.title] for c in (f.chapters or [])],"
         " ensure_ascii=False))",
         file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    JsonValue value;
    EXPECT_TRUE(JsonReader::Parse(run.out, value)) << run.out;
    std::vector<PeerChapter> chapters;
    for (const JsonValue& chapter : value.items)
        chapters.emplace_back(chapter.items.at(0).number, chapter.items.at(1).text);
    return chapters;
}

inline bool HaveExiftool() {
    static const bool have = CanRun({"exiftool", "-ver"});
    return have;
}

#define REQUIRE_EXIFTOOL() \
    if (!HaveExiftool())   \
    GTEST_SKIP() << "exiftool not installed (apt-get install libimage-exiftool-perl)"

// Lines "SECONDS TITLE" or "SECONDS|TITLE" as exiftool prints them, in milliseconds.
inline std::vector<PeerChapter> SecondsLines(const std::string& text, char separator) {
    std::vector<PeerChapter> chapters;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t split = line.find(separator);
        if (split == std::string::npos)
            continue;
        const double seconds = std::stod(line.substr(0, split));
        chapters.emplace_back(static_cast<int64_t>(seconds * 1000 + 0.5), line.substr(split + 1));
    }
    return chapters;
}

// exiftool's two readings: the chpl list, and the text track's samples with their times.
struct ExiftoolLists {
    std::vector<PeerChapter> nero;
    std::vector<PeerChapter> quickTime;
};

inline ExiftoolLists ExiftoolChapters(const std::filesystem::path& file) {
    const ProcessResult nero = RunProcess(
        {"exiftool", "-q", "-q", "-n", "-sep", "\n", "-p", "$ChapterList", file.string()});
    const ProcessResult track =
        RunProcess({"exiftool", "-q", "-q", "-ee", "-n", "-p", "$SampleTime|$Text", file.string()});
    return {SecondsLines(nero.out, ' '), SecondsLines(track.out, '|')};
}

// The streams ffprobe finds in the file, by their codec type ("audio", "subtitle", "data").
inline std::vector<std::string> FfprobeStreams(const std::filesystem::path& file) {
    const ProcessResult run = RunProcess({"ffprobe", "-v", "error", "-show_entries",
                                          "stream=codec_type", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> streams;
    size_t at = 0;
    while (at < run.out.size()) {
        size_t end = run.out.find('\n', at);
        if (end == std::string::npos)
            end = run.out.size();
        if (end > at)
            streams.push_back(run.out.substr(at, end - at));
        at = end + 1;
    }
    return streams;
}

// What `mp4tag chapters --json` gives for one file, as (start, title, form).
struct ToolChapter {
    int64_t startMs;
    std::string title;
    std::string form;
    bool operator==(const ToolChapter& other) const = default;
};

inline std::vector<ToolChapter> ToolChapters(const std::filesystem::path& file) {
    const ProcessResult run = Tool({"chapters", "--json", file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    JsonValue value;
    EXPECT_TRUE(JsonReader::Parse(run.out, value)) << run.out;
    std::vector<ToolChapter> chapters;
    for (const JsonValue& chapter : value.items)
        chapters.push_back(
            {chapter["startMs"].number, chapter["title"].text, chapter["form"].text});
    return chapters;
}

inline std::vector<ToolChapter> WithForm(const std::vector<PeerChapter>& chapters,
                                         const std::string& form) {
    std::vector<ToolChapter> out;
    for (const auto& [start, title] : chapters)
        out.push_back({start, title, form});
    return out;
}

// The packets of the sound track, as ffmpeg copies them out.
inline std::string MediaDigest(const TempFile& file) {
    const ProcessResult run = RunProcess({"ffmpeg", "-v", "error", "-i", file.Path().string(),
                                          "-map", "0:a", "-c", "copy", "-f", "md5", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// A chapter list the tool refuses, as a row of a table: its text (a --set list, or the entries
// of a JSON array) and part of what the tool says.
struct RefusedList {
    const char* name;
    std::string text;
    std::string message;
};

// By name: gtest's fallback prints the record's bytes, the strings' unused room among them,
// which memcheck reports.
inline void PrintTo(const RefusedList& refused, std::ostream* out) {
    *out << refused.name;
}

inline std::string RefusedListName(const testing::TestParamInfo<RefusedList>& info) {
    return info.param.name;
}

}  // namespace mp4tag::test
