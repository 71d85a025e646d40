// The plug-in object through its ITagPlugin table: description, the open file's fields, and
// when the file is written.

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PluginHost.h"
#include "support/BoxBuilder.h"

namespace mp4tag::test {
namespace {

// The title of the tagged fixture, as ffmpeg wrote it.
const std::u16string kFixtureTitle = u"Grüße aus Köln";

// A file with boxes but no movie box.
Bytes NoMovie() {
    // Open answers TagResultNotMp4 for these bytes. Tests also write them over a file that is
    // already open: a commit that goes back to the file then fails, while one with nothing to do
    // succeeds and leaves the bytes as they are.
    return Build({Box("ftyp", Str("M4A ")), Box("free", Zeros(8))});
}

// A movie box whose header gives a timescale and a duration, without tracks or tags.
Bytes MovieOnly(uint32_t timescale, uint32_t duration) {
    return Build({Box("ftyp", Str("M4A ")), Box("moov", {}, {Mvhd(timescale, duration)})});
}

// Most tests follow one path: open a temporary copy, set a value, swap or compare the bytes on
// disk, then Commit or Close. The result code and the bytes left behind together show whether the
// object went back to the file. Values are checked through a second object when they have to come
// from the disk rather than from the memory of the object that set them.
class TagPluginObject : public PluginTest {
  protected:
    // The length handed over counts bytes, not UTF-16 units. The result code goes back unchecked,
    // because some tests expect a refusal.
    int32_t SetTitle(const std::u16string& title) {
        return plugin->SetField(FieldTitle, DataKindText, title.data(), ByteLength(title));
    }
    std::u16string Title(int32_t& result) { return ReadText(plugin.get(), FieldTitle, result); }
};

TEST_F(TagPluginObject, GetInfoWritesTheFixedRecord) {
    // The record goes in with recordSize 0 and comes back with 16, so GetInfo does not rely on the
    // caller to fill in the size first.
    PluginInfo info{0, 0, 0, 0};
    EXPECT_EQ(plugin->GetInfo(&info), TagResultOk);
    EXPECT_EQ(info.recordSize, 16u);
    EXPECT_EQ(info.valueB, 1u);
    EXPECT_EQ(info.valueC, 1u);
    EXPECT_EQ(info.valueD, 3u);
}

TEST_F(TagPluginObject, GetDescriptionGivesTheSameStringsEveryTime) {
    PluginDescription first{};
    // A pattern other than zero makes a member that GetDescription leaves out visible. In a zeroed
    // record the check for firstFlag equal to 0 would pass even if nothing had been written.
    std::memset(&first, 0xCC, sizeof(first));
    ASSERT_EQ(plugin->GetDescription(&first), TagResultOk);
    EXPECT_EQ(Text16(first.mediaPatterns), u"*.m4a|*.mov|*.mp4");
    EXPECT_EQ(Text16(first.picturePatterns), u"*.bmp|*.jpg|*.png");
    EXPECT_EQ(Text16(first.displayName), u"Marlune Plugin");
    EXPECT_EQ(first.firstFlag, 0);
    EXPECT_EQ(first.secondFlag, 1);

    PluginDescription second{};
    ASSERT_EQ(plugin->GetDescription(&second), TagResultOk);
    // The members are compared directly here, not through Text16, so a repeated call has to hand
    // back the very same members and not just equal text.
    EXPECT_EQ(second.mediaPatterns, first.mediaPatterns);
    EXPECT_EQ(second.picturePatterns, first.picturePatterns);
    EXPECT_EQ(second.displayName, first.displayName);

    // Another object shares the module's strings.
    PluginPtr other = NewPlugin();
    PluginDescription third{};
    ASSERT_EQ(other->GetDescription(&third), TagResultOk);
    EXPECT_EQ(third.displayName, first.displayName);
}

TEST_F(TagPluginObject, ReservedSlotsIgnoreTheirArguments) {
    // The values cover both ends of the unsigned range and the largest signed value. Mixing v with
    // ~v gives the arguments of one call different values, for example 0 beside 0xFFFFFFFF.
    const uint32_t values[] = {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu};
    for (uint32_t v : values) {
        SCOPED_TRACE(v);
        EXPECT_EQ(plugin->ReservedA(v, ~v), TagResultOk);
        EXPECT_EQ(plugin->ReservedB(v, v, ~v, v, ~v, v), TagResultNotImplemented);
        EXPECT_EQ(plugin->ReservedC(~v, v, v, ~v, v, v), TagResultNotImplemented);
    }
}

TEST_F(TagPluginObject, WithoutAFileFieldsAreNotFoundAndRefusedFieldsUnsupported) {
    uint32_t kind = 0;
    uint32_t length = 0;
    // These numbers get TagResultUnsupportedField even though no file is open, so GetField has to
    // check the field before it checks for a file.
    const uint32_t refused[] = {2, 8, 9, 12, 14, 17, 23, 24, 1000, 0xFFFFFFFFu};
    for (uint32_t field : refused) {
        SCOPED_TRACE(field);
        EXPECT_EQ(plugin->GetField(field, &kind, nullptr, &length), TagResultUnsupportedField);
    }
    // These fields pass the field check and then stop at the missing file, hence TagResultNotFound
    // instead of the unsupported code.
    const uint32_t answered[] = {FieldAlbum, FieldTitle, FieldDuration, FieldLyrics, FieldComposer};
    for (uint32_t field : answered) {
        SCOPED_TRACE(field);
        EXPECT_EQ(plugin->GetField(field, &kind, nullptr, &length), TagResultNotFound);
    }
    const std::u16string title = u"x";
    EXPECT_EQ(SetTitle(title), TagResultNotFound);
    // The refused SetField left no change behind, so Commit and Close have nothing to write and
    // succeed without a file.
    EXPECT_EQ(plugin->Commit(), TagResultOk);
    EXPECT_EQ(plugin->Close(), TagResultOk);
}

TEST_F(TagPluginObject, OpenAndOpenAlternateGiveTheSameResults) {
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t expected;
    };
    const Case cases[] = {
        {"no movie box", NoMovie(), TagResultNotMp4},
        {"empty file", Bytes{}, TagResultNotMp4},
        {"movie without tags", MovieOnly(1000, 5000), TagResultOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.bytes);
        const std::u16string filePath = file.Path16();
        EXPECT_EQ(plugin->Open(Host(filePath)), c.expected);
        // The second open runs without a Close in between, so it also covers opening over a file
        // that is already open. The state checked below is the one OpenAlternate leaves.
        EXPECT_EQ(plugin->OpenAlternate(Host(filePath)), c.expected);
        // A failed open leaves no file open; the movie's play time shows an open one.
        uint32_t kind = 0;
        uint32_t length = 0;
        // The play time works as a sign of an open file only because it is not zero here (5000
        // units at 1000 per second). A zero play time would also answer TagResultNotFound.
        EXPECT_EQ(plugin->GetField(FieldDuration, &kind, nullptr, &length),
                  c.expected == TagResultOk ? TagResultOk : TagResultNotFound);
        EXPECT_EQ(plugin->Close(), TagResultOk);
    }
    const std::u16string missing = u"/nonexistent/mp4tag/missing.m4a";
    // A path that cannot be opened gives TagResultIoError, which keeps it apart from the empty
    // file above: that one opens but holds no movie.
    EXPECT_EQ(plugin->Open(Host(missing)), TagResultIoError);
    EXPECT_EQ(plugin->OpenAlternate(Host(missing)), TagResultIoError);
}

TEST_F(TagPluginObject, FailedOpenDropsTheFileOpenBefore) {
    TempFile good = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    ASSERT_EQ(Open(good), TagResultOk);
    int32_t result = TagResultOk;
    // Reading the title first proves that the object held this file's values, so the
    // TagResultNotFound further down can only come from the failed open.
    EXPECT_EQ(Title(result), kFixtureTitle);
    TempFile bad(NoMovie());
    EXPECT_EQ(Open(bad), TagResultNotMp4);
    uint32_t kind = 0;
    uint32_t length = 0;
    EXPECT_EQ(plugin->GetField(FieldTitle, &kind, nullptr, &length), TagResultNotFound);
    EXPECT_EQ(SetTitle(u"x"), TagResultNotFound);
}

TEST_F(TagPluginObject, ReadsTextOfTheOpenFile) {
    TempFile file = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    ASSERT_EQ(Open(file), TagResultOk);
    uint32_t kind = 0;
    uint32_t length = 0;
    // A null buffer asks for the size: the call succeeds with length 0 going in and gives back the
    // kind and the number of bytes needed.
    ASSERT_EQ(plugin->GetField(FieldTitle, &kind, nullptr, &length), TagResultOk);
    EXPECT_EQ(kind, DataKindText);
    // The count is in bytes and has no room for a terminating zero: the title has 14 units, so 28
    // bytes. The buffer below has 13 units, 26 bytes, and is refused.
    EXPECT_EQ(length, ByteLength(kFixtureTitle));

    // One unit too short: the needed length comes back and the buffer stays as it was.
    std::u16string shortBuffer(kFixtureTitle.size() - 1, u'#');
    uint32_t shortLength = ByteLength(shortBuffer);
    EXPECT_EQ(plugin->GetField(FieldTitle, &kind, shortBuffer.data(), &shortLength),
              TagResultBufferTooSmall);
    EXPECT_EQ(shortLength, ByteLength(kFixtureTitle));
    EXPECT_EQ(shortBuffer, std::u16string(kFixtureTitle.size() - 1, u'#'));

    int32_t result = TagResultOk;
    EXPECT_EQ(Title(result), kFixtureTitle);
    EXPECT_EQ(result, TagResultOk);
    // Mood is a field GetField can answer, but this file has no value for it. That gives
    // TagResultNotFound, not TagResultUnsupportedField.
    EXPECT_EQ(plugin->GetField(FieldMood, &kind, nullptr, &length), TagResultNotFound);
}

TEST_F(TagPluginObject, DurationComesFromTheMovieHeader) {
    TempFile file(MovieOnly(600, 1500));  // 2.5 s
    ASSERT_EQ(Open(file), TagResultOk);
    uint32_t kind = 0;
    uint32_t length = 0;
    ASSERT_EQ(plugin->GetField(FieldDuration, &kind, nullptr, &length), TagResultOk);
    EXPECT_EQ(kind, DataKindInteger);
    EXPECT_EQ(length, 8u);

    int64_t duration = -7;
    // Four bytes cannot hold the 64-bit value. The call raises length to the 8 it needs and leaves
    // the buffer alone, so the -7 has to survive.
    length = 4;
    EXPECT_EQ(plugin->GetField(FieldDuration, &kind, &duration, &length), TagResultBufferTooSmall);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(duration, -7);

    // A length above 8 is accepted and lowered to the bytes written. The variable itself has just
    // eight bytes, so this call depends on GetField writing no more than that, whatever length it
    // is offered.
    length = 12;
    EXPECT_EQ(plugin->GetField(FieldDuration, &kind, &duration, &length), TagResultOk);
    EXPECT_EQ(length, 8u);
    // The value is in milliseconds: 1500 units at 600 per second are 2.5 seconds, so 2500.
    EXPECT_EQ(duration, 2500);
}

TEST_F(TagPluginObject, ZeroDurationIsNotFoundButStillReported) {
    TempFile file(MovieOnly(1000, 0));
    ASSERT_EQ(Open(file), TagResultOk);
    uint32_t kind = 0;
    uint32_t length = 0;
    // The start value differs from 0, so the 0 expected below must have been copied by the call. A
    // caller that looks only at the result code would miss that the kind, length and value were
    // all filled in.
    int64_t duration = -7;
    length = sizeof(duration);
    EXPECT_EQ(plugin->GetField(FieldDuration, &kind, &duration, &length), TagResultNotFound);
    EXPECT_EQ(kind, DataKindInteger);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(duration, 0);
}

TEST_F(TagPluginObject, DurationWithoutTimescaleIsReportedAsMinusOne) {
    TempFile file(MovieOnly(0, 1500));
    ASSERT_EQ(Open(file), TagResultOk);
    uint32_t kind = 0;
    int64_t duration = 0;
    uint32_t length = sizeof(duration);
    // With a timescale of 0 there is nothing to divide by. The call still succeeds, so a host has
    // to look for -1 in the value and cannot rely on the result code.
    EXPECT_EQ(plugin->GetField(FieldDuration, &kind, &duration, &length), TagResultOk);
    EXPECT_EQ(duration, -1);
}

TEST_F(TagPluginObject, DurationOfARealFile) {
    TempFile file = TempFile::CopyOf(DataFile("aac_moov_last.m4a"));
    ASSERT_EQ(Open(file), TagResultOk);
    uint32_t kind = 0;
    int64_t duration = 0;
    uint32_t length = sizeof(duration);
    ASSERT_EQ(plugin->GetField(FieldDuration, &kind, &duration, &length), TagResultOk);
    // ffmpeg made one second of sound; the movie may be a few packets longer.
    EXPECT_GE(duration, 950);
    EXPECT_LE(duration, 1100);
}

TEST_F(TagPluginObject, CommitRightAfterOpenDoesNotTouchTheFile) {
    TempFile file = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    ASSERT_EQ(Open(file), TagResultOk);
    // Were the file read again now, this content would fail the commit.
    file.Write(NoMovie());
    EXPECT_EQ(plugin->Commit(), TagResultOk);
    EXPECT_EQ(plugin->Close(), TagResultOk);
    // The replacement bytes are still there, so neither Commit nor Close wrote anything back from
    // memory.
    EXPECT_EQ(file.Read(), NoMovie());
}

TEST_F(TagPluginObject, CloseWritesWhatWasSet) {
    TempFile file = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    const Bytes before = file.Read();
    ASSERT_EQ(Open(file), TagResultOk);
    const std::u16string title = u"Neuer Titel — 2";
    ASSERT_EQ(SetTitle(title), TagResultOk);
    EXPECT_EQ(file.Read(), before);  // nothing is written before Commit or Close
    EXPECT_EQ(plugin->Close(), TagResultOk);
    EXPECT_NE(file.Read(), before);

    // A second object has to read the title from the disk. The first one could have answered from
    // the values it was given.
    PluginPtr reader = NewPlugin();
    ASSERT_EQ(reader->Open(Host(path)), TagResultOk);
    int32_t result = TagResultOk;
    EXPECT_EQ(ReadText(reader.get(), FieldTitle, result), title);
    EXPECT_EQ(result, TagResultOk);
}

TEST_F(TagPluginObject, ReleaseWithoutCloseDiscardsTheChange) {
    TempFile file = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    const Bytes before = file.Read();
    ASSERT_EQ(Open(file), TagResultOk);
    ASSERT_EQ(SetTitle(u"Never written"), TagResultOk);
    // A result of 0 means this was the last reference, so the object is gone without having passed
    // through Close, the call that would have written the title.
    EXPECT_EQ(plugin->Release(), 0u);
    // The smart pointer has to let go of the address without calling its deleter, or the object
    // just destroyed would be released a second time.
    plugin.release();
    EXPECT_EQ(file.Read(), before);
    // The fixture holds a live object again by the time the test ends.
    plugin = NewPlugin();
}

TEST_F(TagPluginObject, CommitWritesOnceAndKeepsTheFileOpen) {
    TempFile file = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    ASSERT_EQ(Open(file), TagResultOk);
    const std::u16string title = u"Committed";
    ASSERT_EQ(SetTitle(title), TagResultOk);
    ASSERT_EQ(plugin->Commit(), TagResultOk);
    // This copy of the committed file is put back later, because the test overwrites the file in
    // between to catch a second write.
    const Bytes written = file.Read();
    int32_t result = TagResultOk;
    // The title can still be read after Commit, which shows that the file stays open, unlike after
    // Close.
    EXPECT_EQ(Title(result), title);

    // Nothing changed since: neither a second Commit nor Close reads or writes the file.
    file.Write(NoMovie());
    EXPECT_EQ(plugin->Commit(), TagResultOk);
    EXPECT_EQ(plugin->Close(), TagResultOk);
    EXPECT_EQ(file.Read(), NoMovie());

    file.Write(written);
    PluginPtr reader = NewPlugin();
    ASSERT_EQ(reader->Open(Host(path)), TagResultOk);
    EXPECT_EQ(ReadText(reader.get(), FieldTitle, result), title);
}

TEST_F(TagPluginObject, FailedCommitIsNotTriedAgainByClose) {
    TempFile file = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    const Bytes original = file.Read();
    ASSERT_EQ(Open(file), TagResultOk);
    ASSERT_EQ(SetTitle(u"Lost"), TagResultOk);
    file.Write(NoMovie());
    // Commit reads the file again before it writes, so it meets the bytes without a movie. The
    // failure also ends the pending state of the change, which is why Close below succeeds and
    // writes nothing.
    EXPECT_EQ(plugin->Commit(), TagResultNotMp4);
    // The file could be written now, but the change was already given up.
    file.Write(original);
    EXPECT_EQ(plugin->Close(), TagResultOk);
    EXPECT_EQ(file.Read(), original);
}

TEST_F(TagPluginObject, FailedCommitKeepsTheValuesSet) {
    TempFile file = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    ASSERT_EQ(Open(file), TagResultOk);
    const std::u16string title = u"Kept";
    ASSERT_EQ(SetTitle(title), TagResultOk);
    // SetField does not write to the disk, so these are still the bytes of the untouched copy.
    const Bytes original = file.Read();
    file.Write(NoMovie());
    EXPECT_EQ(plugin->Commit(), TagResultNotMp4);
    int32_t result = TagResultOk;
    // The file on disk has no movie at this point, so the title comes from the values the object
    // holds in memory.
    EXPECT_EQ(Title(result), title);
    // A new change makes the next commit write all the values again.
    file.Write(original);
    // The failed commit left no pending change, so a Commit at this point would do nothing.
    // Setting the composer marks a change again, and the title set earlier is written along with
    // it.
    ASSERT_EQ(plugin->SetField(FieldComposer, DataKindText, title.data(), ByteLength(title)),
              TagResultOk);
    EXPECT_EQ(plugin->Commit(), TagResultOk);
    PluginPtr reader = NewPlugin();
    ASSERT_EQ(reader->Open(Host(path)), TagResultOk);
    EXPECT_EQ(ReadText(reader.get(), FieldTitle, result), title);
    EXPECT_EQ(ReadText(reader.get(), FieldComposer, result), title);
}

TEST_F(TagPluginObject, OpenForgetsTheChangesOfTheFileBefore) {
    TempFile first = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    TempFile second = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    const Bytes original = first.Read();
    ASSERT_EQ(Open(first), TagResultOk);
    ASSERT_EQ(SetTitle(u"Dropped"), TagResultOk);
    // Opening another file neither commits nor carries over the pending title. The first file is
    // compared with its original bytes below, and the second one must not be written either.
    ASSERT_EQ(Open(second), TagResultOk);
    // A commit now would have to read the file again and fail on it.
    second.Write(NoMovie());
    EXPECT_EQ(plugin->Commit(), TagResultOk);
    EXPECT_EQ(plugin->Close(), TagResultOk);
    EXPECT_EQ(second.Read(), NoMovie());
    EXPECT_EQ(first.Read(), original);

    // The same after an open that failed.
    ASSERT_EQ(Open(first), TagResultOk);
    ASSERT_EQ(SetTitle(u"Dropped"), TagResultOk);
    // The second file still holds the bytes without a movie, so this open fails after the title
    // was set. If the pending change outlived it, the last Commit would read the overwritten first
    // file and fail.
    EXPECT_EQ(Open(second), TagResultNotMp4);
    ASSERT_EQ(Open(first), TagResultOk);
    first.Write(NoMovie());
    EXPECT_EQ(plugin->Commit(), TagResultOk);
}

TEST_F(TagPluginObject, RefusedValuesLeaveTheObjectUnchanged) {
    TempFile file = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    const Bytes original = file.Read();
    ASSERT_EQ(Open(file), TagResultOk);
    PluginLyricsPair pair{};
    // The three refusals differ: too few bytes for a pair, a null pointer with the right length,
    // and a binary value of a length the field does not take.
    EXPECT_EQ(plugin->SetField(FieldLyrics, DataKindText, &pair, 15), TagResultInvalidData);
    EXPECT_EQ(plugin->SetField(FieldLyrics, DataKindText, nullptr, sizeof(pair)),
              TagResultInvalidData);
    const Bytes blob(19, 0xAB);
    EXPECT_EQ(plugin->SetField(FieldPrivateA, DataKindBinary, blob.data(), 19),
              TagResultInvalidData);
    file.Write(NoMovie());
    // Success on a file without a movie proves that no refused call marked a change. Had one done
    // so, the commit would have gone to the file and returned TagResultNotMp4.
    EXPECT_EQ(plugin->Commit(), TagResultOk);
    EXPECT_EQ(file.Read(), NoMovie());
}

TEST_F(TagPluginObject, ValuesForFieldsTheWriterDoesNotKnowStillMarkAChange) {
    // SetField takes a value even for numbers that GetField refuses, such as 2, and for the play
    // time, which GetField takes from the movie header.
    const uint32_t fields[] = {FieldDuration, 30, 2};
    for (uint32_t field : fields) {
        SCOPED_TRACE(field);
        TempFile file = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
        ASSERT_EQ(Open(file), TagResultOk);
        const uint16_t value = 7;
        EXPECT_EQ(plugin->SetField(field, DataKindInteger, &value, sizeof(value)), TagResultOk);
        // The commit goes to the file, which no longer holds a movie.
        file.Write(NoMovie());
        EXPECT_EQ(plugin->Commit(), TagResultNotMp4);
        EXPECT_EQ(plugin->Close(), TagResultOk);
    }
}

TEST_F(TagPluginObject, LyricsPairRoundTrip) {
    // The file starts without any tags, so the commit has to create the place for the lyrics and
    // not just replace an item.
    TempFile file(MovieOnly(1000, 3000));
    ASSERT_EQ(Open(file), TagResultOk);
    std::u16string desc = u"Vers 1";
    // The last character lies outside the 16-bit range and takes two units. The text therefore has
    // 14 units, 28 bytes, and a count by characters would cut it short.
    std::u16string lyrics = u"La la lá, ♪ 𝄞";
    PluginLyricsPair pair{HostBuffer(desc), ByteLength(desc), HostBuffer(lyrics),
                          ByteLength(lyrics)};
    ASSERT_EQ(plugin->SetField(FieldLyrics, DataKindText, &pair, sizeof(pair)), TagResultOk);
    EXPECT_EQ(plugin->Close(), TagResultOk);

    // Close wrote the pair and dropped the file, so opening it again makes the texts below come
    // from the disk.
    ASSERT_EQ(Open(file), TagResultOk);
    uint32_t kind = 0;
    uint32_t length = sizeof(PluginLyricsPair);
    PluginLyricsPair query{nullptr, 0, nullptr, 0};
    // Both texts null asks for the sizes.
    EXPECT_EQ(plugin->GetField(FieldLyrics, &kind, &query, &length), TagResultBufferTooSmall);
    EXPECT_EQ(kind, DataKindText);
    EXPECT_EQ(query.descLength, ByteLength(desc));
    EXPECT_EQ(query.lyricsLength, ByteLength(lyrics));
    // length describes the pair record and not the texts, whose sizes come back inside the pair.
    // It is unchanged and can be passed again in the second call.
    EXPECT_EQ(length, sizeof(PluginLyricsPair));

    std::u16string descRead(desc.size(), u'\0');
    std::u16string lyricsRead(lyrics.size(), u'\0');
    PluginLyricsPair answer{HostBuffer(descRead), query.descLength, HostBuffer(lyricsRead),
                            query.lyricsLength};
    EXPECT_EQ(plugin->GetField(FieldLyrics, &kind, &answer, &length), TagResultOk);
    EXPECT_EQ(descRead, desc);
    EXPECT_EQ(lyricsRead, lyrics);
}

TEST_F(TagPluginObject, WrittenTitleIsWhatAnotherReaderSees) {
    TempFile file = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    ASSERT_EQ(Open(file), TagResultOk);
    ASSERT_EQ(SetTitle(u"Oracle Ünïcode"), TagResultOk);
    // The object keeps the file open after Commit, so ffprobe reads it while the plug-in still has
    // it.
    ASSERT_EQ(plugin->Commit(), TagResultOk);
    const std::string command =
        "ffprobe -v error -show_entries format_tags=title -of "
        "default=noprint_wrappers=1:nokey=1 '" +
        file.Path().string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
    // pclose waits for the command to end and gives its status, so it has to come after the output
    // was read.
    const int status = ::pclose(pipe);
    // The test is skipped only if the command failed and also printed nothing, as when the shell
    // finds no ffprobe. A run that succeeds without printing a title leaves the line empty and
    // fails the comparison.
    if (status != 0 && !read)
        GTEST_SKIP() << "ffprobe is not available";
    EXPECT_STREQ(line, "Oracle Ünïcode\n");
}

}  // namespace
}  // namespace mp4tag::test
