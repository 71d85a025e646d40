// FileStream over real temporary files: opening, the error convention, the cached size,
// resizing and tail moves.

#include "mp4/io/FileStream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TempFile.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {
namespace {

using test::TempFile;
using Bytes = std::vector<uint8_t>;

// Bytes whose value depends on their position, so a misplaced chunk shows.
Bytes Pattern(size_t length, uint32_t seed = 1) {
    // Each byte comes from bits 16 to 23 of a generator whose state wraps at 32 bits. The lowest
    // bits of such a generator repeat after a few steps, so they would make a poor position mark.
    // With seed 1 the first state is 0x41C67EA6, so the first byte is 0xC6.
    Bytes bytes(length);
    uint32_t state = seed;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// The error starts at -1, so the check for 0 shows that the constructor stored a result itself.
// The check is an EXPECT because an ASSERT cannot leave a function that returns a value.
std::unique_ptr<FileStream> Open(const TempFile& file, bool forWriting) {
    int32_t err = -1;
    auto stream = std::make_unique<FileStream>(file.Path16().c_str(), forWriting ? 1 : 0, err);
    EXPECT_EQ(err, 0);
    return stream;
}

TEST(FileStreamOpen, ExistingFileIsAtZeroWithItsSize) {
    TempFile file(Pattern(100));
    for (bool forWriting : {false, true}) {
        auto stream = Open(file, forWriting);
        // Starting from an error shows that Tell overwrites it with 0. ReadU8 depends on that:
        // with the error still set it would return 0, not the pattern's first byte 0xC6.
        int32_t err = TagResultIoError;
        EXPECT_EQ(stream->GetSize(), 100);
        EXPECT_EQ(stream->Tell(err), 0);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(stream->ReadU8(err), Pattern(100)[0]);
    }
}

TEST(FileStreamOpen, MissingPathReportsIoErrorAndCreatesNothing) {
    const std::filesystem::path missing =
        std::filesystem::temp_directory_path() / "mp4tag-missing-file-for-open.m4a";
    // A leftover from an earlier run would make the existence check below say nothing about the
    // constructor.
    std::filesystem::remove(missing);
    for (int32_t forWriting : {0, 1}) {
        SCOPED_TRACE(forWriting);
        int32_t err = 0;
        FileStream stream(missing.u16string().c_str(), forWriting, err);
        EXPECT_EQ(err, TagResultIoError);
        EXPECT_FALSE(std::filesystem::exists(missing));
        // Every later call fails cleanly instead of touching a file.
        uint8_t byte = 0;
        // The constructor left an error here. It is cleared first, so that the error seen after
        // Read is one that Read itself set.
        err = 0;
        stream.Read(&byte, 1, err);
        EXPECT_EQ(err, TagResultIoError);
        stream.Tell(err);
        EXPECT_EQ(err, TagResultIoError);
        EXPECT_EQ(stream.SetSize(10), TagResultIoError);
        EXPECT_EQ(stream.Flush(), TagResultIoError);
    }
}

TEST(FileStreamOpen, DirectoryIsRefused) {
    int32_t err = 0;
    // The path string is a temporary, so its pointer holds only until this statement ends.
    FileStream stream(std::filesystem::temp_directory_path().u16string().c_str(), 0, err);
    EXPECT_EQ(err, TagResultIoError);
}

TEST(FileStreamOpen, NonAsciiPath) {
    // The name mixes accented Latin, Japanese and a character above U+FFFF, which takes a
    // surrogate pair in UTF-16 and four bytes in UTF-8.
    TempFile file(Pattern(16), "-\u00e9t\u00e9-\u65e5\u672c-\U0001F3B5.m4a");
    const std::u16string path = file.Path16();
    ASSERT_NE(path.find(u"\u65e5\u672c"), std::u16string::npos);
    int32_t err = -1;
    FileStream stream(path.c_str(), 1, err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(stream.GetSize(), 16);
    // Numbers are stored with the highest byte first. The file is read back while the stream is
    // still open, so the flush has to come before it.
    stream.WriteU32(0xCAFEBABE, err);
    EXPECT_EQ(stream.Flush(), 0);
    const Bytes after = file.Read();
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 4), (Bytes{0xCA, 0xFE, 0xBA, 0xBE}));
}

TEST(FileStreamIo, ReadOnlyStreamRefusesWrites) {
    TempFile file(Pattern(32));
    auto stream = Open(file, false);
    int32_t err = 0;
    stream->WriteU32(0x01020304, err);
    EXPECT_EQ(err, TagResultIoError);
    EXPECT_EQ(stream->SetSize(8), TagResultIoError);
    EXPECT_EQ(stream->GetSize(), 32);
    // The stream is closed before the file is compared, so bytes written late by closing would
    // show as well.
    stream.reset();
    EXPECT_EQ(file.Read(), Pattern(32));
}

TEST(FileStreamIo, ShortReadSetsErrAndTheErrorStays) {
    TempFile file({1, 2, 3, 4, 5, 6});
    auto stream = Open(file, false);
    int32_t err = 0;
    stream->SetPosition(4, err);
    // Only the bytes 5 and 6 are left at position 4. A number that cannot be read whole comes back
    // as 0, not as a part of it.
    EXPECT_EQ(stream->ReadU32(err), 0u);
    EXPECT_EQ(err, TagResultIoError);
    // A later read that finds its bytes neither clears the error nor returns them.
    int32_t positionErr = 0;
    // Positioning overwrites the error it is given. It gets a variable of its own here, or it
    // would clear the very error whose staying is being checked. The byte at position 1 is 2, so
    // the 0 returned below shows that it was held back.
    stream->SetPosition(1, positionErr);
    ASSERT_EQ(positionErr, 0);
    EXPECT_EQ(stream->ReadU8(err), 0);
    EXPECT_EQ(err, TagResultIoError);
    // Positioning always overwrites it.
    stream->SetPosition(1, err);
    EXPECT_EQ(err, 0);
    err = TagResultIoError;
    EXPECT_EQ(stream->Tell(err), 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(stream->ReadU8(err), 2);
}

TEST(FileStreamIo, ZeroLengthReadAndWriteLeaveErrUnchanged) {
    TempFile file({1, 2});
    auto stream = Open(file, true);
    for (int32_t before : {0, static_cast<int32_t>(TagResultIoError)}) {
        int32_t err = 0;
        stream->SetPosition(2, err);  // at the end, where any real read would fail
        // The value is set after positioning, which would have replaced it with 0.
        err = before;
        uint8_t byte = 0;
        stream->Read(&byte, 0, err);
        EXPECT_EQ(err, before);
        stream->Write(&byte, 0, err);
        EXPECT_EQ(err, before);
    }
}

TEST(FileStreamIo, NegativePositionFails) {
    TempFile file({1, 2});
    auto stream = Open(file, false);
    int32_t err = 0;
    stream->SetPosition(-1, err);
    EXPECT_EQ(err, TagResultIoError);
    // Origin 0 counts from the start, so the target is -5. A refused seek returns -1 as well as
    // setting the error.
    EXPECT_EQ(stream->Seek(-5, 0, err), -1);
    EXPECT_EQ(err, TagResultIoError);
}

TEST(FileStreamSize, WritePastTheEndKeepsTheCachedSizeUntilSetSize) {
    TempFile file(Pattern(100));
    auto stream = Open(file, true);
    int32_t err = 0;
    // Origin 2 counts backwards from the cached size: 100 - 8 = 92.
    EXPECT_EQ(stream->Seek(8, 2, err), 92);
    EXPECT_EQ(stream->Seek(0, 2, err), 100);
    const Bytes more = Pattern(10, 7);
    stream->Write(more.data(), 10, err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(stream->Flush(), 0);
    EXPECT_EQ(std::filesystem::file_size(file.Path()), 110u);
    // The file now has 110 bytes, but the stream still answers 100 and seeks from there. Code that
    // appends has to call SetSize before it relies on the end.
    EXPECT_EQ(stream->GetSize(), 100);
    EXPECT_EQ(stream->Seek(0, 2, err), 100);
    ASSERT_EQ(stream->SetSize(110), 0);
    EXPECT_EQ(stream->GetSize(), 110);
    EXPECT_EQ(stream->Seek(0, 2, err), 110);
}

TEST(FileStreamSize, SetSizeCutsAndExtendsWithZeros) {
    const Bytes original = Pattern(100);
    TempFile file(original);
    auto stream = Open(file, true);
    ASSERT_EQ(stream->SetSize(40), 0);
    Bytes expected(original.begin(), original.begin() + 40);
    // The file is read without a Flush, so SetSize has to reach the file by itself.
    EXPECT_EQ(file.Read(), expected);
    ASSERT_EQ(stream->SetSize(60), 0);
    expected.resize(60, 0);
    EXPECT_EQ(file.Read(), expected);
    EXPECT_EQ(stream->SetSize(-1), TagResultIoError);
    EXPECT_EQ(stream->GetSize(), 60);
}

TEST(FileStreamSize, SizesBeyondTwoGigabytesAreExact) {
    TempFile file(Pattern(64));
    auto stream = Open(file, true);
    // Sparse extension: no data blocks are written.
    for (int64_t size : {int64_t{2147483648}, int64_t{4294967296} + 17, int64_t{2147483647}}) {
        // The sizes sit on both sides of 2^31 and above 2^32. Cut to 32 bits, the second would
        // become 17. The last one shrinks the file again, and the steps after the loop build on
        // it.
        SCOPED_TRACE(size);
        ASSERT_EQ(stream->SetSize(size), 0);
        EXPECT_EQ(stream->GetSize(), size);
        EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(file.Path())), size);
    }
    int32_t err = 0;
    // The position lies far behind the end, which is now at 2^31 - 1. Positioning there succeeds,
    // and the write that follows makes the file longer.
    stream->SetPosition(int64_t{4294967296} + 5, err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(stream->Tell(err), int64_t{4294967296} + 5);
    stream->WriteU8(0x5A, err);
    stream->SetPosition(int64_t{4294967296} + 5, err);
    EXPECT_EQ(stream->ReadU8(err), 0x5A);
    // The write left the cached size at 2147483647, so one byte before the end is 2147483646,
    // although the file itself now reaches past 4 GiB.
    EXPECT_EQ(stream->Seek(1, 2, err), int64_t{2147483646});
    EXPECT_EQ(err, 0);
}

// A commit moves bytes only in its pending view: the file's own stream refuses a move and
// leaves the file as it was.
TEST(FileStream, RefusesToMoveItsTail) {
    TempFile file(Pattern(100));
    auto stream = Open(file, true);
    int32_t err = 0;
    stream->MoveTail(10, 20, err);
    EXPECT_EQ(err, TagResultIoError);
    EXPECT_EQ(stream->GetSize(), 100);
    stream.reset();
    EXPECT_EQ(file.Read(), Pattern(100));
}

}  // namespace
}  // namespace mp4tag
