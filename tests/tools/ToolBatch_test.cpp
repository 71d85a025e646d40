// The built tool over many files: batches with bad files among them, folders, the JSON round
// trip, dry runs, values from files and standard input, covers written out, the tables, and
// Ctrl-C during a commit.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/ToolSupport.h"

#include <fcntl.h>
#include <unistd.h>

namespace mp4tag::test {
namespace {

// Runs the built tool on sample files and checks what its user would meet: the exit status, both
// output streams and the bytes left on disk. A test makes its files in a temporary place, runs the
// tool, then reads them back through the tool's own JSON or byte by byte. The statuses expected
// are 0 for success, 1 when a file, an input or the output failed, and 2 for arguments or JSON
// that cannot be used. Many messages are compared in full, so new wording in the tool needs new
// wording here. Some tests put another module or a preloaded library in place through the child's
// environment, and some skip when the module or the system lacks what they need.
JsonValue ParseArray(const ProcessResult& run) {
    JsonValue array;
    EXPECT_TRUE(JsonReader::Parse(run.out, array)) << run.out;
    EXPECT_EQ(array.type, JsonValue::TypeArray) << run.out;
    return array;
}

// Splits at newlines and drops them. "a\n\nb\n" gives "a", "" and "b": an empty line inside is
// kept, the last newline adds no entry, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Without a further newline, end is npos and the length is far too large; substr cuts it
        // to what is left, and the next line ends the loop.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Replaces a file that is already there. The stream closes on return, so the tool sees the whole
// text.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Six arguments with failures in third and last place: the run must go on past the first failure
// and still end with status 1.
TEST(ToolBatchTest, ABadFileInTheMiddleIsReportedAndTheOthersAreChanged) {
    TempFolder folder;
    std::vector<std::string> files;
    for (const char* name : {"01.m4a", "02.m4a", "04.m4a", "05.m4a"})
        files.push_back(folder.Sample(name));
    const std::string bad = folder / "03.m4a";
    WriteText(bad, "not a movie");
    const std::string missing = folder / "06.m4a";
    const ProcessResult run =
        Tool({"set", files[0], files[1], bad, files[2], files[3], missing, "--album", "Album"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Failures come in the order of the arguments and the summary last. The name in brackets is
    // the result, the text before it the reason.
    EXPECT_EQ(
        Lines(run.err),
        (std::vector<std::string>{
            "mp4tag: " + bad + ": cannot read the tags: not an MPEG-4 file: no moov box (NotMp4)",
            "mp4tag: " + missing + ": cannot read the tags: No such file or directory (IoError)",
            "4 files changed, 2 failed"}));
    for (const std::string& file : files)
        EXPECT_EQ(ShowJson(file)["album"].text, "Album") << file;
    // The failed file keeps its content as well.
    EXPECT_EQ(ReadText(bad), "not a movie");

    // Again: nothing differs, so nothing is written; -q leaves only the failures.
    std::vector<std::vector<uint8_t>> before;
    // Taken after the first change, so the runs below are compared with files that already hold
    // the album.
    for (const std::string& file : files)
        before.push_back(ReadBytes(file));
    // Options come first here, and "--" ends them, so what follows is taken as file names.
    const ProcessResult again =
        Tool({"set", "-q", "--album", "Album", "--", files[0], files[1], bad, files[2], files[3]});
    EXPECT_EQ(again.status, 1);
    // The one line is the bad file's. The summary is gone, while the status still tells of the
    // failure.
    EXPECT_EQ(LineCount(again.err), 1u) << again.err;
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(ReadBytes(files[i]), before[i]) << files[i];
    // Files that need no change are not failures, so the status is 0.
    const ProcessResult unchanged = Tool({"set", files[0], files[1], "--album", "Album"});
    EXPECT_EQ(unchanged.status, 0);
    EXPECT_EQ(unchanged.err, "0 files changed, 2 unchanged\n");

    // A dry run lists the files that would change and counts the others.
    const ProcessResult dry =
        Tool({"set", "--dry-run", files[0], files[1], "--album", "Album", "--title", "New"});
    EXPECT_EQ(dry.status, 0);
    // The list goes to standard output and the summary to standard error. The album is given too,
    // but it already has that value, so just the title is listed.
    EXPECT_EQ(dry.out, files[0] + "\n  Title:          \"Sample tone\" -> \"New\"\n" + files[1] +
                           "\n  Title:          \"Sample tone\" -> \"New\"\n");
    EXPECT_EQ(dry.err, "2 files would change\n");
    const ProcessResult dryNone = Tool({"set", "--dry-run", files[0], "--album", "Album"});
    // The file would not change, so it is not even named in the list.
    EXPECT_EQ(dryNone.out, "");
    EXPECT_EQ(dryNone.err, "0 files would change, 1 unchanged\n");
    // Neither the dry runs nor the runs without a difference may have touched a byte.
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(ReadBytes(files[i]), before[i]) << files[i];
}

// The samples are made out of order, "b" before "a", so that output in the order of creation would
// show.
TEST(ToolBatchTest, FoldersGiveTheirMediaFilesInNameOrder) {
    TempFolder folder;
    folder.Sample("b/02.m4a");
    // The capital extension checks that letter case does not matter.
    folder.Sample("a/01.MP4");
    folder.Sample("b/03.m4b");
    folder.Sample("b/c/04.3gp");
    folder.Sample("b/05.m4v");
    folder.Sample("b/06.mov");
    // Made in the same way as the media files, so it is the extension that keeps it out.
    folder.Sample("b/skipped.wav");
    WriteText(folder / "b/notes.txt", "text");
    const ProcessResult run = Tool({"show", "--json", "-r", folder.Path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const JsonValue array = ParseArray(run);
    std::vector<std::string> shown;
    for (const JsonValue& item : array.items)
        shown.push_back(item["file"].text);
    // Names are sorted through the whole tree: "b/06.mov" stands before "b/c/04.3gp" because "0"
    // sorts before "c".
    EXPECT_EQ(shown, (std::vector<std::string>{folder / "a/01.MP4", folder / "b/02.m4a",
                                               folder / "b/03.m4b", folder / "b/05.m4v",
                                               folder / "b/06.mov", folder / "b/c/04.3gp"}));

    const ProcessResult tagged = Tool({"set", "--recursive", folder / "b", "--genre", "Jazz"});
    EXPECT_EQ(tagged.status, 0) << tagged.err;
    // Five files: four directly in "b" and one in "b/c". The text file and the .wav are neither
    // changed nor counted as failed.
    EXPECT_EQ(tagged.err, "5 files changed\n");
    EXPECT_EQ(ShowJson(folder / "b/c/04.3gp")["genre"].text, "Jazz");
    // The file beside the given folder stays as it was.
    EXPECT_FALSE(ShowJson(folder / "a/01.MP4").Has("genre"));

    // Without -r a folder is a failed file with status 1, not a usage error with status 2, and the
    // message names the option to give.
    const ProcessResult plain = Tool({"show", folder.Path().string()});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, "mp4tag: " + folder.Path().string() +
                             ": is a folder; give -r to take the media files in it\n");
}

// Tags every file of a folder, exports them, edits the export and imports it again.
TEST(ToolBatchTest, AnEditedExportChangesExactlyWhatWasEdited) {
    TempFolder folder;
    const std::vector<std::string> files = {folder.Sample("01.m4a"), folder.Sample("02.m4a"),
                                            folder.Sample("03.m4a")};
    const TempFile blob = PatternFile(64, 5);
    Set(TempFile::CopyOf(kSamples / "sample.m4a"), {"--title", "warm-up"});
    for (const std::string& file : files) {
        // The three files get equal values, so a later difference can come from the edit alone.
        // The album's spelling is what the edit corrects.
        const ProcessResult run =
            Tool({"set", file, "--album", "Albun", "--mood", "Happy", "--track", "3", "--cover",
                  (kSamples / "cover.jpg").string(), "--private-a", blob.Path().string(),
                  "--lyrics", "words"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const ProcessResult exported = Tool({"show", "--json", files[0], files[1], files[2]});
    ASSERT_EQ(exported.status, 0) << exported.err;

    // Fed back as it is, the export changes nothing.
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& file : files)
        before.push_back(ReadBytes(file));
    // The name "-" reads the JSON from standard input. The export gives the cover as an object
    // with its digest, which has to count as the cover the file already holds.
    const ProcessResult same = Tool({"set", "--from-json", "-"}, {}, exported.out);
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err, "0 files changed, 3 unchanged\n");
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(ReadBytes(files[i]), before[i]);

    // One edit of each kind: a text, a removal, a number, a new cover by its path.
    std::string edited = exported.out;
    // In the object of the file `index`.
    auto replace = [&](size_t index, const std::string& from, const std::string& to) {
        // The three objects hold the same texts, so the search starts at the file's name;
        // otherwise an edit for the second file would land in the first. It does not stop at the
        // object's end, so the text must occur in that object.
        const size_t at = edited.find(from, edited.find(files[index]));
        // A failed ASSERT leaves the lambda alone; the test itself would go on.
        ASSERT_NE(at, std::string::npos) << from;
        edited.replace(at, from.size(), to);
    };
    replace(0, "\"album\": \"Albun\"", "\"album\": \"Album\"");
    replace(1, "\"mood\": \"Happy\"", "\"mood\": null");
    replace(1, "\"trackNumber\": 3", "\"trackNumber\": 9");
    const size_t third = edited.find(files[2]);
    const size_t coverAt = edited.find("\"cover\": {", third);
    // Replaces from the key to the first closing brace, which is the cover's own because that
    // object holds no other. With the key at 100 and the brace at 180, 180 + 1 - 100 = 81
    // characters go. A string in place of the object is taken as a picture's path.
    edited.replace(coverAt, edited.find('}', coverAt) + 1 - coverAt,
                   "\"cover\": " + JsonStringOf((kSamples / "cover.png").string()));
    const std::string exportPath = folder / "tags.json";
    WriteText(exportPath, edited);

    const ProcessResult dry = Tool({"set", "--from-json", exportPath, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    // Each file lists just its own edits, though its object in the JSON carries the other values
    // too.
    EXPECT_EQ(dry.out, files[0] + "\n  Album:          \"Albun\" -> \"Album\"\n" +  //
                           files[1] + "\n  Mood:           \"Happy\" -> (none)\n" +
                           "  Track number:   3 -> 9\n" +  //
                           files[2] + "\n  Cover:          jpeg, 1816 bytes -> png, " +
                           std::to_string(ReadBytes(kSamples / "cover.png").size()) + " bytes\n");
    EXPECT_EQ(dry.err, "3 files would change\n");
    // The dry run reads the edited JSON but must leave the files alone.
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(ReadBytes(files[i]), before[i]);

    const ProcessResult imported = Tool({"set", "--from-json", exportPath});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "3 files changed\n");
    const JsonValue after = ParseArray(Tool({"show", "--json", files[0], files[1], files[2]}));
    JsonValue expected;
    // The edited text itself serves as the expected result, so keys that nobody edited are checked
    // as well.
    ASSERT_TRUE(JsonReader::Parse(edited, expected));
    // The cover of the third file is now the PNG's; every other key reads back as edited.
    ASSERT_EQ(after.items.size(), 3u);
    // An import and a listing do not write everything alike, so the two differences are taken out
    // before comparing. The null mood means removal, and a file without a mood lists no such key.
    for (size_t i = 0; i < 3; ++i) {
        JsonValue want = expected.items[i];
        if (i == 1)
            want.Erase("mood");
        if (i == 2)
            want.Erase("cover");
        JsonValue got = after.items[i];
        // The listings show the file as it now stands.
        for (JsonValue* value : {&want, &got}) {
            value->Erase("items");
            value->Erase("covers");
        }
        if (i == 2) {
            // The JSON names the cover by its path while the listing describes it, so it is
            // checked by its digest and then left out of the comparison.
            EXPECT_EQ(got["cover"]["sha256"].text, HashOf(ReadBytes(kSamples / "cover.png")));
            got.Erase("cover");
        }
        EXPECT_EQ(got, want) << i;
    }
}

TEST(ToolBatchTest, JsonThatCannotBeReadBackIsAUsageErrorAndWritesNothing) {
    const TempFile file = SampleCopy();
    const std::vector<uint8_t> before = file.Read();
    const std::string name = JsonStringOf(file.Path().string());
    // Pairs of input and a part of the message it must give. The parts stop early where the tool
    // goes on to list more names.
    const std::pair<std::string, std::string> cases[] = {
        {"{}", "line 1: expected an array of objects, as show --json writes"},
        {"[\n  {\"file\": " + name + ", \"titel\": \"x\"}\n]",
         "line 2: unknown key 'titel'; the keys are file, title, artist,"},
        {"[{\"file\": " + name + ", \"trackNumber\": \"7\"}]",
         "trackNumber: is not a number from 0 to 65535"},
        {"[{\"file\": " + name + ", \"tempo\": 70000}]",
         "tempo: is not a number from 0 to 65535; the closest is 65535"},
        {"[{\"file\": " + name + ", \"mood\": \"Grumpy\"}]",
         "mood: 'Grumpy' is not a mood of the table; the closest are Happy"},
        {"[{\"file\": " + name + ", \"privateA\": null}]",
         "privateA: a private blob cannot be removed"},
        {"[{\"title\": \"x\"}]", "each item must be an object with the file's name"},
        {"[{\"file\": " + name + ", \"title\": \"x\"},\n{\"file\": " + name + ",}]",
         "line 2: expected a key in quotes"},
        {"[{\"file\": " + name + ", \"title\": \"\\ud800\"}]", "unpaired surrogate"},
        {"[{\"file\": " + name + ", \"title\": \"x\", \"title\": \"y\"}]", "given twice"},
        {std::string(100, '[') + std::string(100, ']'), "nested too deeply"},
    };
    // The file's bytes are checked after each case. This matters most where a good first object is
    // followed by a broken second one: the whole input has to be read before the first write.
    for (const auto& [json, message] : cases) {
        const ProcessResult run = Tool({"set", "--from-json", "-"}, {}, json);
        EXPECT_EQ(run.status, 2) << json;
        // With 0 as its last argument, rfind looks at the start alone, so this tests for a prefix.
        EXPECT_EQ(run.err.rfind("mp4tag: --from-json: standard input: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << json << "\ngave: " << run.err;
        EXPECT_NE(run.err.find("(see mp4tag set --help)\n"), std::string::npos) << run.err;
        EXPECT_EQ(file.Read(), before) << json;
    }
    // An object for a file show could not read fails that file alone.
    const TempFile other = SampleCopy();
    // Unlike the cases above, this is valid JSON: the object with "error" fails its own file with
    // status 1, and the next object is still carried out.
    const ProcessResult recorded =
        Tool({"set", "--from-json", "-"}, {},
             "[{\"file\": " + name + ", \"error\": \"IoError\"}, {\"file\": " +
                 JsonStringOf(other.Path().string()) + ", \"title\": \"Next\"}]");
    EXPECT_EQ(recorded.status, 1);
    EXPECT_EQ(recorded.err,
              "mp4tag: " + file.Path().string() +
                  ": the JSON holds no tags for it: IoError\n1 file changed, 1 failed\n");
    EXPECT_EQ(ShowJson(other.Path())["title"].text, "Next");
    // A digest of a cover the file does not hold cannot set one.
    const ProcessResult digest =
        Tool({"set", "--from-json", "-"}, {},
             "[{\"file\": " + name + ", \"cover\": {\"sha256\": \"00\"}}]");
    EXPECT_EQ(digest.status, 1);
    EXPECT_NE(digest.err.find("cover: the JSON gives the digest of bytes the file does not hold"),
              std::string::npos)
        << digest.err;
    EXPECT_EQ(file.Read(), before);
}

TEST(ToolBatchTest, ValuesFromFilesAndStandardInput) {
    const TempFile file = SampleCopy();
    // Lyrics longer than an argument may be.
    std::string lyrics;
    // Linux takes at most 128 KiB in a single argument, so such a text has to come from a file.
    // Each line carries the length so far, which makes the lines differ and a lost or repeated
    // piece visible.
    while (lyrics.size() < 128 * 1024)
        lyrics += "la la la, line " + std::to_string(lyrics.size()) + "\n";
    const TempFile lyricsFile(std::vector<uint8_t>(lyrics.begin(), lyrics.end()), ".txt");
    // The literal is in two parts because a hex escape takes in as many hex digits as follow: in
    // one piece, the "caf" would be read as part of the escape for BF.
    const std::string withMark =
        "\xEF\xBB\xBF"
        "caf\xC3\xA9";
    // Two fields from two sources in one run: the lyrics from a named file, the description from
    // standard input.
    const ProcessResult run = Tool({"set", file.Path().string(), "--lyrics-file",
                                    lyricsFile.Path().string(), "--description-file", "-"},
                                   {}, withMark);
    ASSERT_EQ(run.status, 0) << run.err;
    const JsonValue shown = ShowJson(file.Path());
    EXPECT_EQ(shown["lyrics"].text, lyrics);
    EXPECT_EQ(shown["description"].text, "caf\xC3\xA9");  // without the byte order mark

    // In UTF-8 the byte E9 starts a sequence of three bytes, and here nothing follows it. The
    // message names the option and the source, not the media file.
    const ProcessResult latin1 =
        Tool({"set", file.Path().string(), "--lyrics-file", "-"}, {}, "caf\xE9");
    EXPECT_EQ(latin1.status, 1);
    EXPECT_EQ(latin1.err, "mp4tag: --lyrics-file: standard input is not UTF-8 text\n");
}

TEST(ToolBatchTest, CoverGoesToStandardOutputAFolderOrAFileButNeverOverItsSource) {
    TempFolder folder;
    const std::string song = folder.Sample("song.m4a");
    const std::string other = folder.Sample("other.m4a");
    const std::vector<uint8_t> jpeg = ReadBytes(kSamples / "cover.jpg");
    const std::vector<uint8_t> png = ReadBytes(kSamples / "cover.png");
    Set(TempFile::CopyOf(kSamples / "sample.m4a"), {"--title", "warm-up"});
    ASSERT_EQ(Tool({"set", song, "--cover", (kSamples / "cover.jpg").string()}).status, 0);
    ASSERT_EQ(Tool({"set", other, "--cover", (kSamples / "cover.png").string()}).status, 0);

    // The name "-" sends the picture's raw bytes to standard output with nothing added.
    const ProcessResult toOutput = Tool({"cover", song, "-"});
    EXPECT_EQ(toOutput.status, 0) << toOutput.err;
    EXPECT_EQ(std::vector<uint8_t>(toOutput.out.begin(), toOutput.out.end()), jpeg);

    const std::vector<uint8_t> songBytes = ReadBytes(song);
    const std::string link = folder / "link.m4a";
    // The link is another path to the same file, so comparing the names would not be enough to
    // notice it.
    std::filesystem::create_symlink(song, link);
    for (const std::string& out : {song, link}) {
        const ProcessResult run = Tool({"cover", song, out});
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_EQ(run.err,
                  "mp4tag: " + song + ": will not write the cover over the file it comes from\n");
        // Compared after each attempt, because a refusal that came after opening the file for
        // writing would already have emptied it.
        EXPECT_EQ(ReadBytes(song), songBytes);
    }

    const std::string pictures = folder / "pictures";
    std::filesystem::create_directory(pictures);
    // With several songs the last argument is a folder. A picture takes its song's name and an
    // extension for its format, so a JPEG from song.m4a becomes song.jpg.
    const ProcessResult many = Tool({"cover", song, other, pictures});
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.err, "2 covers written\n");
    EXPECT_EQ(ReadBytes(pictures + "/song.jpg"), jpeg);
    EXPECT_EQ(ReadBytes(pictures + "/other.png"), png);
    // Only the two pictures: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pictures), {}), 2);

    // Two covers cannot go into one file, and x.jpg is no folder, so this is a usage error, status
    // 2.
    const ProcessResult notFolder = Tool({"cover", song, other, folder / "x.jpg"});
    EXPECT_EQ(notFolder.status, 2);
    EXPECT_NE(notFolder.err.find("OUT must be an existing folder"), std::string::npos);
}

TEST(ToolBatchTest, OutputThatCannotBeWrittenFailsTheRun) {
    const TempFile file = SampleCopy();
    Set(file, {"--cover", (kSamples / "cover.jpg").string()});
    const std::string tool = MP4TAG_TOOL_PATH;
    // The commands cover text, JSON, binary and the tool's own tables. A short text may sit in a
    // buffer until the end, so the last flush has to be checked too.
    for (const std::string& command :
         {tool + " show " + file.Path().string(), tool + " show --json " + file.Path().string(),
          tool + " cover " + file.Path().string() + " -", tool + " --help", tool + " genres"}) {
        // Writes to /dev/full fail as on a full disk. The shell makes the redirection and exec
        // then puts the tool in its place, so the status is the tool's own.
        const ProcessResult run = RunProcess({"sh", "-c", "exec " + command + " > /dev/full"});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_NE(run.err.find("writing to standard output failed: No space left on device"),
                  std::string::npos)
            << command << ": " << run.err;
    }
}

TEST(ToolBatchTest, TheGenreAndMoodTables) {
    const ProcessResult genres = Tool({"genres"});
    EXPECT_EQ(genres.status, 0);
    const std::vector<std::string> genreLines = Lines(genres.out);
    ASSERT_EQ(genreLines.size(), 148u);
    EXPECT_EQ(genreLines[0], "Blues");
    // Position 17 is index 18, so the indices start at 1 while the printed lines are counted from
    // 0 here.
    EXPECT_EQ(genreLines[17], "Rock");  // index 18
    EXPECT_EQ(genreLines[147], "SynthPop");
    const ProcessResult moods = Tool({"moods"});
    const std::vector<std::string> moodLines = Lines(moods.out);
    ASSERT_EQ(moodLines.size(), 17u);
    EXPECT_EQ(moodLines[0], "Aggressive");
    EXPECT_EQ(moodLines[16], "Warm");
    // The tables need no module.
    EXPECT_EQ(Tool({"--plugin", "/nonexistent.so", "moods"}).out, moods.out);

    // A mood in another letter case is stored in the table's spelling.
    const TempFile file = SampleCopy();
    // Read back through the JSON, which shows what was stored and not what was typed.
    Set(file, {"--mood", "mELLOW"});
    EXPECT_EQ(ShowJson(file.Path())["mood"].text, "Mellow");
}

// SIGINT arrives at the commit's first write of the first file: the commit still finishes,
// then the tool ends by the signal before it starts on the second file.
TEST(ToolBatchTest, CtrlCDuringACommitTakesEffectOnceTheFileIsWritten) {
    TempFolder folder;
    const std::string first = folder.Sample("01.m4a");
    const std::string second = folder.Sample("02.m4a");
    const std::vector<uint8_t> secondBefore = ReadBytes(second);
    // The preloaded library is what brings the signal during the write. The second entry lets a
    // tool built with AddressSanitizer start although another library is loaded before its
    // runtime.
    const ProcessResult run = Tool({"set", first, second, "--title", "Finished"},
                                   {std::string("LD_PRELOAD=") + MP4TAG_INTERRUPT_SHIM,
                                    "ASAN_OPTIONS=verify_asan_link_order=0"});
    // The process must die by the signal and not exit with a number, so that a calling shell sees
    // an interrupted command. The status then stays -1 in the result.
    EXPECT_EQ(run.signal, SIGINT) << run.status << ": " << run.err;
    EXPECT_EQ(ShowJson(first)["title"].text, "Finished");
    // Unchanged bytes show that the second file was not begun.
    EXPECT_EQ(ReadBytes(second), secondBefore);
}

// The module's control table tells why a commit failed; without it the tool has only the
// result names, and these checks do not apply.
bool ModuleHasControlTable() {
    // Goes by the text of the version output. If the tool printed nothing the answer would be
    // true, so the tests that ask would run and fail rather than be skipped.
    return Tool({"--version"}).out.find("no control table") == std::string::npos;
}

// Another writer's lock, as the module's own commit takes it, held on `descriptor` until the
// caller closes it.
void LockAsAnotherWriter(const TempFile& file, int& descriptor) {
    // The descriptor comes back through a parameter because ASSERT needs a function that returns
    // void.
    descriptor = ::open(file.Path().c_str(), O_RDWR);
    ASSERT_GE(descriptor, 0);
    // Zeroed, so start and length are 0; a length of 0 reaches to the end of the file, however
    // long it grows. Locks of this kind also need the process field to be 0.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    // The lock belongs to this open descriptor and not to the process. The tool opens the file for
    // itself and so meets it as another's, and reading the file elsewhere in this process does not
    // drop it. The call does not wait: it fails at once if the range is taken.
    ASSERT_EQ(::fcntl(descriptor, F_OFD_SETLK, &range), 0);
}

TEST(ToolBatchTest, AFileAnotherProgramIsWritingIsReportedBusy) {
    if (!ModuleHasControlTable())
        GTEST_SKIP() << "the module has no control table to tell a busy file";
    const TempFile file = SampleCopy();
    const std::vector<uint8_t> before = file.Read();
    int descriptor = -1;
    // An ASSERT that fails in the helper leaves just the helper; this wrapper ends the test too,
    // which would otherwise run without the lock.
    ASSERT_NO_FATAL_FAILURE(LockAsAnotherWriter(file, descriptor));
    // Reading too waits for the other writer, as long as a commit would.
    const ProcessResult set = Tool({"set", file.Path().string(), "--title", "x"});
    // Both runs must end before the descriptor is closed, since closing it releases the lock.
    const ProcessResult show = Tool({"show", "--json", file.Path().string()});
    ::close(descriptor);
    for (const ProcessResult& run : {set, show}) {
        EXPECT_EQ(run.status, 1);
        // The same message serves both commands, because set reads the tags first and fails there
        // before it gets to a commit.
        EXPECT_EQ(run.err, "mp4tag: " + file.Path().string() +
                               ": cannot read the tags: busy: another program is writing it "
                               "(IoError)\n");
    }
    EXPECT_EQ(file.Read(), before);
}

TEST(ToolBatchTest, NoSyncLeavesOutTheWaitsForTheDisk) {
    if (!ModuleHasControlTable())
        GTEST_SKIP() << "the module has no control table to take the option";
    if (!CanRun({"strace", "-V"}))
        GTEST_SKIP() << "strace not installed (apt-get install strace)";
    const TempFile file = SampleCopy();
    // The run with syncs comes first as a control: it shows that the calls can be counted here,
    // without which the 0 below would prove nothing.
    EXPECT_GT(SyncCalls({"set", file.Path().string(), "--title", "synced"}), 0u);
    EXPECT_EQ(SyncCalls({"set", "--no-sync", file.Path().string(), "--title", "not synced"}), 0u);
    // The title must have been written all the same; the option drops the waiting, not the write.
    EXPECT_EQ(ShowJson(file.Path())["title"].text, "not synced");
}

// Progress goes to standard error only when that is a terminal (here a pseudo-terminal of
// `script`), and each line is cleared before the next message.
TEST(ToolBatchTest, ProgressOnATerminalOnly) {
    if (!CanRun({"script", "-V"}))
        GTEST_SKIP() << "script (util-linux) not installed, which gives the tool a terminal";
    TempFolder folder;
    const std::string first = folder.Sample("01.m4a");
    const std::string second = folder.Sample("02.m4a");
    // The order of the redirections counts: standard error goes to the terminal first, and then
    // standard output is thrown away. The other way round both would end in /dev/null.
    const std::string command = std::string(MP4TAG_TOOL_PATH) + " set " + first + " " + second +
                                " --title P 2>&1 >/dev/null";
    // With -q script adds no lines of its own, with -e it returns the command's status, and -c
    // gives the command. Its record goes to /dev/null; what the terminal showed comes out on its
    // standard output.
    const ProcessResult terminal = RunProcess({"script", "-qec", command, "/dev/null"});
    EXPECT_EQ(terminal.status, 0) << terminal.err;
    // "\r\x1b[K" goes back to the start of the line and clears it, so each step replaces the one
    // before and the summary replaces the last. The terminal turns the final newline into "\r\n".
    EXPECT_EQ(terminal.out,
              "\r\x1b[K[1/2] " + first + "\r\x1b[K[2/2] " + second + "\r\x1b[K2 files changed\r\n");
    // With -q both the progress and the summary are left out, even on a terminal.
    const ProcessResult quiet = RunProcess({"script", "-qec", command + " -q", "/dev/null"});
    EXPECT_EQ(quiet.out, "");
    // Not a terminal: the summary alone.
    EXPECT_EQ(Tool({"set", first, second, "--title", "Q"}).err, "2 files changed\n");
}

// A module without the control table still does everything; the tool then finds the system's
// reason by trying the file itself, and has only the result name for what it cannot find.
TEST(ToolBatchTest, AModuleWithoutTheControlTableStillWorks) {
    const std::string real =
        (std::filesystem::path(MP4TAG_TOOL_PATH).parent_path() / "mp4tag_plugin.so").string();
    // The first entry makes the tool load the stand-alone wrapper module, and the second tells
    // that module which one to forward to. MP4TAG_OLDER_TABLES is left out, so neither table is
    // offered.
    const std::vector<std::string> plain = {std::string("MP4TAG_PLUGIN=") + MP4TAG_PLAIN_MODULE,
                                            "MP4TAG_REAL_PLUGIN=" + real};
    const ProcessResult version = Tool({"--version"}, plain);
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find(": version not told (the module has no control table)\n"),
              std::string::npos)
        << version.out;

    const TempFile file = SampleCopy();
    // The option to skip syncs has to be accepted even though there is no control table to pass it
    // to.
    const ProcessResult set =
        Tool({"set", "--no-sync", file.Path().string(), "--title", "Plain"}, plain);
    EXPECT_EQ(set.status, 0) << set.err;
    // Read back without the extra environment, so the result does not rest on the wrapper alone.
    EXPECT_EQ(ShowJson(file.Path())["title"].text, "Plain");

    const std::string missing = file.Path().string() + "-gone.m4a";
    const ProcessResult show = Tool({"show", missing}, plain);
    // The wrapper cannot give the reason, yet the message is the same as with the control table.
    EXPECT_EQ(show.err, "mp4tag: " + missing +
                            ": cannot read the tags: No such file or directory (IoError)\n");

    int descriptor = -1;
    ASSERT_NO_FATAL_FAILURE(LockAsAnotherWriter(file, descriptor));
    const ProcessResult busy = Tool({"set", file.Path().string(), "--title", "x"}, plain);
    ::close(descriptor);
    EXPECT_EQ(busy.status, 1);
    // The lock does not stop an ordinary open, so the tool's own try finds no reason from the
    // system. What remains is the general text for IoError, where the control table would have
    // told "busy".
    EXPECT_EQ(busy.err, "mp4tag: " + file.Path().string() +
                            ": cannot read the tags: the file could not be opened, read or "
                            "written (IoError)\n");
}

// A JPEG of `size` bytes, as the tool sniffs one.
std::string WriteJpeg(const TempFolder& folder, const std::string& name, size_t size,
                      uint8_t seed) {
    std::string bytes(size, '\0');
    // The products alone repeat every 256 bytes; the division shifts the pattern by one each 3011
    // bytes. Position 0 gives the seed, while position 3072, a multiple of 256, gives the seed
    // plus 1. Blocks read twice or swapped thus change the digest, and the seed sets two pictures
    // apart.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(uint8_t(i * 29 + i / 3011 + seed));
    // The first three bytes of a JPEG. The rest is no real picture, so this suits just code that
    // looks at the start; the size must be at least 3.
    bytes[0] = char(0xFF);
    bytes[1] = char(0xD8);
    bytes[2] = char(0xFF);
    WriteText(folder / name, bytes);
    return folder / name;
}

// Files read side by side print exactly as one after another: the same reports in the order
// given, the failures among them in their places, whatever the number of jobs.
TEST(ToolBatchTest, ShowReadsFilesSideBySideAndPrintsThemInOrder) {
    TempFolder folder;
    const std::string large = WriteJpeg(folder, "large.jpg", 300 * 1024, 1);
    const std::string other = WriteJpeg(folder, "other.jpg", 200 * 1024, 2);
    std::vector<std::string> files;
    // Fourteen songs. Those with i = 2, 5, 8 and 11 get no cover in this first run; of the others,
    // the even ones get the large picture and the odd ones the other.
    for (int i = 0; i < 14; ++i) {
        const std::string name = folder.Sample("song" + std::to_string(100 + i) + ".m4a");
        std::vector<std::string> set = {"set", "--no-sync", name, "--title",
                                        "Song " + std::to_string(i)};
        // Large covers on some, a second picture on some, none on the rest.
        if (i % 3 != 2)
            set.insert(set.end(), {"--cover", i % 2 == 0 ? large : other});
        ASSERT_EQ(Tool(set).status, 0) << name;
        // Applies to i = 1, 5, 9 and 13. Song 5 had no cover, so this becomes its first picture;
        // the other three now hold two.
        if (i % 4 == 1) {
            ASSERT_EQ(Tool({"set", "--no-sync", name, "--add-cover", large}).status, 0) << name;
        }
        files.push_back(name);
    }
    const std::string bad = folder / "bad.m4a";
    WriteText(bad, "not a movie");
    // The failures go in after the first two songs, which keep positions 0 and 1 for the checks of
    // the digests below. The second position counts the bad file already put in, and the list now
    // has 16 names.
    files.insert(files.begin() + 5, bad);
    files.insert(files.begin() + 9, folder / "missing.m4a");
    for (const bool json : {true, false}) {
        std::vector<std::string> args = {"show"};
        if (json)
            args.push_back("--json");
        args.insert(args.end(), files.begin(), files.end());
        std::vector<std::string> one = args;
        // One job is the yardstick for the runs below. It goes in right after the command's name.
        one.insert(one.begin() + 1, {"-j", "1"});
        const ProcessResult alone = Tool(one);
        EXPECT_EQ(alone.status, 1);
        // One line for each of the two failures, and no summary.
        EXPECT_EQ(LineCount(alone.err), 2u) << alone.err;
        // The short form, the long form with as many jobs as there are files, and no option at
        // all, which leaves the number to the tool.
        for (const std::vector<std::string>& jobs :
             {std::vector<std::string>{"-j3"}, {"--jobs", "16"}, {}}) {
            std::vector<std::string> parallel = args;
            parallel.insert(parallel.begin() + 1, jobs.begin(), jobs.end());
            const ProcessResult side = Tool(parallel);
            EXPECT_EQ(side.status, alone.status);
            EXPECT_EQ(side.out, alone.out) << (jobs.empty() ? "default" : jobs[0]);
            EXPECT_EQ(side.err, alone.err) << (jobs.empty() ? "default" : jobs[0]);
        }
        if (!json)
            continue;
        // The digests are those of the pictures' bytes, the second picture's too.
        const JsonValue reports = ParseArray(alone);
        // As many objects as names: a file that failed has its place in the array too.
        ASSERT_EQ(reports.items.size(), files.size());
        const JsonValue& first = reports.items[0];
        EXPECT_EQ(first["cover"]["sha256"].text, HashOf(ReadBytes(large)));
        EXPECT_EQ(first["covers"].items.at(0)["sha256"].text, HashOf(ReadBytes(large)));
        // Song 1 had the other picture set and the large one added, so the order of its covers is
        // known.
        const JsonValue& twoPictures = reports.items[1];
        EXPECT_EQ(twoPictures["cover"]["sha256"].text, HashOf(ReadBytes(other)));
        ASSERT_EQ(twoPictures["covers"].items.size(), 2u);
        EXPECT_EQ(twoPictures["covers"].items[1]["sha256"].text, HashOf(ReadBytes(large)));
        // The full 307200 bytes, so a picture cut short would be noticed.
        EXPECT_EQ(twoPictures["covers"].items[1]["bytes"].number, 300 * 1024);
    }
}

// A module of version 0.2, whose item table has no ranged reads of pictures: show takes
// each picture whole and prints the same bytes as with the module of today.
TEST(ToolBatchTest, AnOlderModuleIsShownAsTheModuleOfToday) {
    TempFolder folder;
    const std::string large = WriteJpeg(folder, "large.jpg", 300 * 1024, 3);
    const std::string song = folder.Sample("song.m4a");
    ASSERT_EQ(Tool({"set", "--no-sync", song, "--cover", large}).status, 0);
    // A second picture, so the fallback is tried on more than the first one.
    ASSERT_EQ(
        Tool({"set", "--no-sync", song, "--add-cover", (kSamples / "cover.png").string()}).status,
        0);
    const std::string real =
        (std::filesystem::path(MP4TAG_TOOL_PATH).parent_path() / "mp4tag_plugin.so").string();
    // The last entry gives both tables in their 0.2 form. Their newer slots abort, so a status of
    // 0 below also shows that the tool did not call them.
    const std::vector<std::string> older = {std::string("MP4TAG_PLUGIN=") + MP4TAG_PLAIN_MODULE,
                                            "MP4TAG_REAL_PLUGIN=" + real, "MP4TAG_OLDER_TABLES=1"};
    EXPECT_NE(Tool({"--version"}, older).out.find("0.2.0"), std::string::npos);
    for (const char* json : {"--json", "-q"}) {
        const ProcessResult today = Tool({"show", json, song});
        const ProcessResult before = Tool({"show", json, song}, older);
        EXPECT_EQ(before.status, 0) << before.err;
        EXPECT_EQ(before.out, today.out);
        // Guards against two outputs that agree because both are empty. The second character tells
        // the options apart: "--json" must show the large picture's digest, "-q" the heading of
        // the second cover.
        EXPECT_NE(today.out.find(json[1] == '-' ? HashOf(ReadBytes(large)) : "Cover 2:"),
                  std::string::npos)
            << today.out;
    }
}

// The words the completion script offers for a command line whose last word is being typed.
std::string Completions(const std::string& words, int current) {
    const std::filesystem::path script =
        kSamples.parent_path() / "tools" / "mp4tag" / "completion" / "mp4tag.bash";
    const std::string tool = MP4TAG_TOOL_PATH;
    // Does by hand what the shell does on Tab: sets the words and the index of the one being
    // typed, with "mp4tag" as 0, and calls the function. A bar follows each offer. With no offers
    // printf still runs its format once, so a lone "|" means none.
    const std::string program = "source '" + script.string() + "'; COMP_WORDS=(" + words +
                                "); COMP_CWORD=" + std::to_string(current) +
                                "; _mp4tag; printf '%s|' \"${COMPREPLY[@]}\"";
    // The tool's folder comes first in PATH, so the name mp4tag leads to the built one. The new
    // PATH is also the one used to find bash, hence the two system folders.
    const ProcessResult run = RunProcess(
        {"bash", "-c", program},
        {"PATH=" + std::filesystem::path(tool).parent_path().string() + ":/usr/bin:/bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

TEST(ToolBatchTest, TheCompletionScriptOffersCommandsOptionsFieldsAndTableNames) {
    // The offers come in the script's own order, not the alphabet's.
    EXPECT_EQ(Completions("mp4tag s", 1), "show|set|strip|");
    EXPECT_EQ(Completions("mp4tag show --j", 2), "--json|--jobs|");
    // A number of jobs is the user's to type.
    EXPECT_EQ(Completions("mp4tag show -j ''", 3), "|");
    EXPECT_EQ(Completions("mp4tag set a.m4a --no", 3), "--no-sync|");
    // After --remove the names of fields are offered, without the dashes they have as options.
    EXPECT_EQ(Completions("mp4tag set a.m4a --remove alb", 4), "album|album-artist|");
    EXPECT_EQ(Completions("mp4tag set a.m4a --mood Me", 4), "Meditative|Melancholic|Mellow|");
    // The quotes make "Classic " one word with its space, and its index is 6 because the option
    // before the command takes two places. The command must still be recognised after them.
    EXPECT_EQ(Completions("mp4tag --plugin p.so set a.m4a --genre 'Classic '", 6), "Classic Rock|");
    EXPECT_EQ(Completions("mp4tag help c", 2), "cover|chapters|copy|");
    // Several names after a comma.
    EXPECT_EQ(Completions("mp4tag copy a.m4a b.m4a --only title,alb", 5),
              "title,album|title,album-artist|");
    EXPECT_EQ(Completions("mp4tag strip a.m4a --k", 3), "--keep|");
}

}  // namespace
}  // namespace mp4tag::test
