// The file layer serves small reads from a window of the file; these cases check that what
// it gives back is always the file as it is, across the window's edges and after writes and
// length changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/File.h"
#include "support/TempFile.h"

namespace mp4tag::platform {
namespace {

// Larger than the window (64 KiB), so reads and writes meet its edges.
constexpr size_t kFileSize = 200 * 1024;

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 31 + i / 251) & 0xFF);
    return bytes;
}

std::unique_ptr<File> OpenForUpdate(const test::TempFile& temp) {
    return std::unique_ptr<File>(File::Open(temp.Path16().c_str(), true));
}

std::vector<uint8_t> ReadAt(File& file, int64_t at, size_t count) {
    std::vector<uint8_t> bytes(count);
    EXPECT_TRUE(file.SetPosition(at));
    bytes.resize(file.Read(bytes.data(), count));
    return bytes;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
    return {bytes.begin() + static_cast<ptrdiff_t>(at),
            bytes.begin() + static_cast<ptrdiff_t>(at + count)};
}

TEST(FileReadCache, ReadsAcrossWindowEdgesGiveTheFile) {
    const std::vector<uint8_t> content = Pattern(kFileSize);
    test::TempFile temp(content);
    std::unique_ptr<File> file = OpenForUpdate(temp);
    ASSERT_NE(file, nullptr);
    struct Case {
        int64_t at;
        size_t count;
    };
    const Case cases[] = {
        {0, 8},              // fills the first window
        {65536 - 3, 8},      // runs over the first window's end
        {100, 65536},        // large: straight into the buffer, over two windows
        {150000, 4},         // behind, then
        {10, 4},             // in front of the window just filled
        {kFileSize - 5, 5},  // the last bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(ReadAt(*file, c.at, c.count), Slice(content, static_cast<size_t>(c.at), c.count));
        int64_t position = 0;
        ASSERT_TRUE(file->GetPosition(position));
        EXPECT_EQ(position, c.at + static_cast<int64_t>(c.count));
    }
    std::vector<uint8_t> sequential;
    ASSERT_TRUE(file->SetPosition(0));
    uint8_t word[7];
    for (size_t got = 0; (got = file->Read(word, sizeof word)) != 0;)
        sequential.insert(sequential.end(), word, word + got);
    EXPECT_EQ(sequential, content);
}

TEST(FileReadCache, ShortReadAtTheEndStopsThere) {
    test::TempFile temp(Pattern(kFileSize));
    std::unique_ptr<File> file = OpenForUpdate(temp);
    ASSERT_NE(file, nullptr);
    for (size_t count : {size_t{10}, size_t{40000}}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(ReadAt(*file, kFileSize - 4, count).size(), 4u);
        int64_t position = 0;
        ASSERT_TRUE(file->GetPosition(position));
        EXPECT_EQ(position, static_cast<int64_t>(kFileSize));
        uint8_t byte = 0;
        EXPECT_EQ(file->Read(&byte, 1), 0u);
    }
    EXPECT_EQ(ReadAt(*file, kFileSize + 100, 4).size(), 0u);
}

// The length taken when the file was opened bounds the reads, so none is spent at the end;
// asking for the length again lets the reads reach what was appended since.
TEST(FileReadCache, ReadsEndAtTheLengthLastAskedFor) {
    std::vector<uint8_t> content = Pattern(1000);
    test::TempFile temp(content);
    std::unique_ptr<File> file = OpenForUpdate(temp);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->SizeAtOpen(), 1000);
    EXPECT_EQ(ReadAt(*file, 990, 20), Slice(content, 990, 10));
    const std::vector<uint8_t> more = Pattern(1500);
    content.insert(content.end(), more.begin() + 1000, more.end());
    temp.Write(content);  // by another writer
    EXPECT_EQ(file->SizeAtOpen(), 1000);
    EXPECT_EQ(ReadAt(*file, 1000, 8).size(), 0u);
    int64_t size = 0;
    ASSERT_TRUE(file->QuerySize(size));
    EXPECT_EQ(size, 1500);
    EXPECT_EQ(ReadAt(*file, 1200, 8), Slice(content, 1200, 8));
    EXPECT_EQ(ReadAt(*file, 1496, 8), Slice(content, 1496, 4));
}

TEST(FileReadCache, WritesAndLengthChangesShowInLaterReads) {
    std::vector<uint8_t> content = Pattern(kFileSize);
    test::TempFile temp(content);
    std::unique_ptr<File> file = OpenForUpdate(temp);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ReadAt(*file, 0, 16).size(), 16u);  // the window now holds the start
    // A write over the window's end: the part inside and the part behind it both show.
    const std::vector<uint8_t> patch(32, 0xEE);
    ASSERT_TRUE(file->SetPosition(65536 - 16));
    ASSERT_EQ(file->Write(patch.data(), patch.size()), patch.size());
    std::copy(patch.begin(), patch.end(), content.begin() + 65536 - 16);
    EXPECT_EQ(ReadAt(*file, 65536 - 20, 40), Slice(content, 65536 - 20, 40));
    EXPECT_EQ(ReadAt(*file, 65536 - 20, 8), Slice(content, 65536 - 20, 8));
    // Cut inside the window: nothing behind the new end is read back, also after growing.
    ASSERT_TRUE(file->SetLength(1000));
    EXPECT_EQ(ReadAt(*file, 990, 20), Slice(content, 990, 10));
    ASSERT_TRUE(file->SetLength(2000));
    EXPECT_EQ(ReadAt(*file, 996, 8), (std::vector<uint8_t>{content[996], content[997], content[998],
                                                           content[999], 0, 0, 0, 0}));
    file.reset();
    content.resize(1000);
    content.resize(2000, 0);
    EXPECT_EQ(temp.Read(), content);
}

// Writes land at the position the reads left, also when the file itself stands at the end of
// the window it just read; runs of small writes read back at once, windowed or straight.
TEST(FileReadCache, WritesGoWhereTheReadsLeftOff) {
    std::vector<uint8_t> content = Pattern(kFileSize);
    test::TempFile temp(content);
    std::unique_ptr<File> file = OpenForUpdate(temp);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ReadAt(*file, 1000, 8).size(), 8u);
    const uint8_t word[4] = {0xD1, 0xD2, 0xD3, 0xD4};
    for (size_t i = 0; i < 2000; ++i) {
        ASSERT_EQ(file->Write(word, sizeof word), sizeof word);
        std::copy(word, word + sizeof word, content.begin() + 1008 + static_cast<ptrdiff_t>(4 * i));
    }
    int64_t position = 0;
    ASSERT_TRUE(file->GetPosition(position));
    EXPECT_EQ(position, 1008 + 4 * 2000);
    EXPECT_EQ(ReadAt(*file, 0, 40000), Slice(content, 0, 40000));  // straight
    EXPECT_EQ(ReadAt(*file, 9000, 40), Slice(content, 9000, 40));  // windowed
    // Back to where the writes ended, after a read elsewhere.
    ASSERT_TRUE(file->SetPosition(position));
    ASSERT_EQ(file->Write(word, sizeof word), sizeof word);
    std::copy(word, word + sizeof word, content.begin() + position);
    // Read then write with no positioning between, behind the window too.
    ASSERT_EQ(ReadAt(*file, 150000, 4).size(), 4u);
    ASSERT_EQ(file->Write(word, 2), 2u);
    std::copy(word, word + 2, content.begin() + 150004);
    ASSERT_TRUE(file->SetLength(160000));
    ASSERT_EQ(file->Write(word, sizeof word), sizeof word);
    std::copy(word, word + sizeof word, content.begin() + 150006);
    EXPECT_EQ(ReadAt(*file, 149990, 40), Slice(content, 149990, 40));
    ASSERT_TRUE(file->Flush());
    int64_t size = 0;
    ASSERT_TRUE(file->QuerySize(size));
    EXPECT_EQ(size, 160000);
    file.reset();
    content.resize(160000);
    EXPECT_EQ(temp.Read(), content);
}

}  // namespace
}  // namespace mp4tag::platform
