// FileStream over real temporary files: opening, reads and writes at offsets, the cached size,
// resizing and tail moves.

#include "mp4/io/FileStream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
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
    // Takes bits 16 to 23 of a linear congruential step, because the low bits of such a generator
    // repeat after very few steps. The same seed and length give the same bytes, so tests call it
    // again to get the expected content, and seed 7 gives bytes unlike the default ones.
    Bytes bytes(length);
    uint32_t state = seed;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// A failed open is recorded here but does not stop the calling test, since a function that returns
// a value cannot use the ASSERT macros. Use it where the file is known to exist.
std::unique_ptr<FileStream> Open(const TempFile& file, bool forWriting) {
    std::unique_ptr<FileStream> stream;
    Failure failure;
    EXPECT_EQ(FileStream::Open(file.Path16().c_str(),
                               forWriting ? FileMode::Update : FileMode::Read, stream, failure),
              TagResultOk);
    return stream;
}

TEST(FileStreamOpen, ExistingFileHasItsSizeAndBytes) {
    TempFile file(Pattern(100));
    for (bool forWriting : {false, true}) {
        auto stream = Open(file, forWriting);
        EXPECT_EQ(stream->GetSize(), 100);
        uint8_t first[2] = {};
        ASSERT_EQ(stream->ReadAt(0, first), TagResultOk);
        EXPECT_EQ(first[0], Pattern(100)[0]);
        EXPECT_EQ(first[1], Pattern(100)[1]);
    }
}

TEST(FileStreamOpen, MissingPathReportsIoErrorAndCreatesNothing) {
    const std::filesystem::path missing =
        std::filesystem::temp_directory_path() / "mp4tag-missing-file-for-open.m4a";
    // A file left behind under this name would let the open succeed, so it goes first.
    std::filesystem::remove(missing);
    // Update mode is tried too: opening for writing must not create the missing file.
    for (FileMode mode : {FileMode::Read, FileMode::Update}) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::unique_ptr<FileStream> stream;
        Failure failure;
        EXPECT_EQ(FileStream::Open(missing.u16string().c_str(), mode, stream, failure),
                  TagResultIoError);
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(failure.step, FailureStepOpen);
        EXPECT_EQ(failure.systemError, ENOENT);
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
}

// POSIX systems let a directory be opened for reading, so a successful system open is not proof
// enough that there is a file to read.
TEST(FileStreamOpen, DirectoryIsRefused) {
    std::unique_ptr<FileStream> stream;
    Failure failure;
    EXPECT_EQ(FileStream::Open(std::filesystem::temp_directory_path().u16string().c_str(),
                               FileMode::Read, stream, failure),
              TagResultIoError);
    EXPECT_EQ(stream, nullptr);
}

TEST(FileStreamOpen, NonAsciiPath) {
    // The suffix mixes characters that take two, three and four bytes in UTF-8; the last one is a
    // surrogate pair in UTF-16. A conversion that handles just part of the range would miss the
    // file.
    TempFile file(Pattern(16), "-\u00e9t\u00e9-\u65e5\u672c-\U0001F3B5.m4a");
    const std::u16string path = file.Path16();
    // Makes sure the path really carries the characters, else the test would pass on a plain name.
    ASSERT_NE(path.find(u"\u65e5\u672c"), std::u16string::npos);
    std::unique_ptr<FileStream> opened;
    Failure failure;
    ASSERT_EQ(FileStream::Open(path.c_str(), FileMode::Update, opened, failure), TagResultOk);
    FileStream& stream = *opened;
    EXPECT_EQ(stream.GetSize(), 16);
    const uint8_t word[] = {0xCA, 0xFE, 0xBA, 0xBE};
    EXPECT_EQ(stream.WriteAt(0, word), TagResultOk);
    EXPECT_EQ(stream.Flush(), 0);
    const Bytes after = file.Read();
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 4), (Bytes{0xCA, 0xFE, 0xBA, 0xBE}));
}

TEST(FileStreamIo, ReadOnlyStreamRefusesWrites) {
    TempFile file(Pattern(32));
    auto stream = Open(file, false);
    const uint8_t word[] = {1, 2, 3, 4};
    EXPECT_EQ(stream->WriteAt(0, word), TagResultIoError);
    EXPECT_EQ(stream->SetSize(8), TagResultIoError);
    EXPECT_EQ(stream->GetSize(), 32);
    // The stream is let go before the content is compared, so nothing it still held can escape the
    // check.
    stream.reset();
    EXPECT_EQ(file.Read(), Pattern(32));
}

TEST(FileStreamIo, AShortReadFailsAndALaterReadStandsOnItsOwn) {
    TempFile file({1, 2, 3, 4, 5, 6});
    auto stream = Open(file, false);
    uint8_t word[4] = {};
    // Two of the four bytes exist (offsets 4 and 5), yet the call fails as a whole instead of
    // giving back a shorter count.
    EXPECT_EQ(stream->ReadAt(4, word), TagResultIoError);
    EXPECT_EQ(stream->FirstFailure().step, FailureStepRead);
    uint8_t byte[1] = {};
    // The offset comes with the call, so the failed read leaves no position behind that could
    // shift this one.
    ASSERT_EQ(stream->ReadAt(1, byte), TagResultOk);
    EXPECT_EQ(byte[0], 2);
}

TEST(FileStreamIo, ZeroLengthReadAndWriteSucceedAnywhere) {
    TempFile file({1, 2});
    auto stream = Open(file, true);
    // The end, a place past it and an offset above the largest position: with no bytes to carry,
    // even the last is accepted, while one byte there is invalid data.
    for (uint64_t at : {uint64_t{2}, uint64_t{1000}, kMaxStreamPosition + 1}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(stream->ReadAt(at, {}), TagResultOk);
        EXPECT_EQ(stream->WriteAt(at, {}), TagResultOk);
    }
    stream.reset();
    EXPECT_EQ(file.Read(), (Bytes{1, 2}));
}

TEST(FileStreamIo, OffsetsBeyondTheLargestPositionAreInvalid) {
    TempFile file({1, 2});
    auto stream = Open(file, true);
    uint8_t byte[1] = {9};
    // An offset that can never be valid gives a different result from a valid one where the file
    // has no bytes, which is an I/O error.
    EXPECT_EQ(stream->ReadAt(kMaxStreamPosition + 1, byte), TagResultInvalidData);
    EXPECT_EQ(stream->WriteAt(kMaxStreamPosition + 1, byte), TagResultInvalidData);
    stream.reset();
    EXPECT_EQ(file.Read(), (Bytes{1, 2}));
}

TEST(FileStreamSize, WritePastTheEndKeepsTheCachedSizeUntilSetSize) {
    TempFile file(Pattern(100));
    auto stream = Open(file, true);
    const Bytes more = Pattern(10, 7);
    ASSERT_EQ(stream->WriteAt(100, more), TagResultOk);
    // The flush comes first so that the file system's own size can be compared: the file has 110
    // bytes while the stream still answers 100.
    ASSERT_EQ(stream->Flush(), 0);
    EXPECT_EQ(std::filesystem::file_size(file.Path()), 110u);
    EXPECT_EQ(stream->GetSize(), 100);
    ASSERT_EQ(stream->SetSize(110), 0);
    EXPECT_EQ(stream->GetSize(), 110);
}

TEST(FileStreamSize, SetSizeCutsAndExtendsWithZeros) {
    const Bytes original = Pattern(100);
    TempFile file(original);
    auto stream = Open(file, true);
    ASSERT_EQ(stream->SetSize(40), 0);
    Bytes expected(original.begin(), original.begin() + 40);
    EXPECT_EQ(file.Read(), expected);
    // Growing again after the cut must show zeros at 40 to 59, not the bytes that stood there
    // before.
    ASSERT_EQ(stream->SetSize(60), 0);
    expected.resize(60, 0);
    EXPECT_EQ(file.Read(), expected);
    // A negative size is refused and leaves both the file and the cached size at 60.
    EXPECT_EQ(stream->SetSize(-1), TagResultIoError);
    EXPECT_EQ(stream->GetSize(), 60);
}

// 2147483648 is one more than a signed 32-bit number holds, and 4294967296 + 17 would become 17 if
// cut to 32 bits. The last size shrinks the file back to the largest signed 32-bit value.
TEST(FileStreamSize, SizesBeyondTwoGigabytesAreExact) {
    TempFile file(Pattern(64));
    auto stream = Open(file, true);
    // Sparse extension: no data blocks are written.
    for (int64_t size : {int64_t{2147483648}, int64_t{4294967296} + 17, int64_t{2147483647}}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(stream->SetSize(size), 0);
        EXPECT_EQ(stream->GetSize(), size);
        EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(file.Path())), size);
    }
    const uint8_t marker[1] = {0x5A};
    // The last size set was 2147483647, so this write lies far past the cached size. The read
    // behind it must still succeed: the cached size does not bound reads.
    ASSERT_EQ(stream->WriteAt(uint64_t{4294967296} + 5, marker), TagResultOk);
    uint8_t back[1] = {};
    ASSERT_EQ(stream->ReadAt(uint64_t{4294967296} + 5, back), TagResultOk);
    EXPECT_EQ(back[0], 0x5A);
}

// A commit moves bytes only in its pending view: the file's own stream refuses a move and
// leaves the file as it was.
TEST(FileStream, RefusesToMoveItsTail) {
    TempFile file(Pattern(100));
    auto stream = Open(file, true);
    EXPECT_EQ(stream->MoveTail(10, 20), TagResultIoError);
    EXPECT_EQ(stream->GetSize(), 100);
    stream.reset();
    EXPECT_EQ(file.Read(), Pattern(100));
}

}  // namespace
}  // namespace mp4tag
