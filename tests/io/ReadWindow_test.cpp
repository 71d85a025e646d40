// The window below both file layers, over a file held in memory: what it gives back is always
// the file as it is, and small reads cost one raw read per window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/ReadWindow.h"

namespace mp4tag::platform {
namespace {

constexpr size_t kWindow = ReadWindow::kSize;

// A file in memory that counts its raw reads; a read gives at most `chunk` bytes, and the
// bytes from `failFrom` on cannot be read.
class MemoryFile final : public PositionedReader {
  public:
    explicit MemoryFile(size_t size) : bytes(size) {
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>((i * 31 + i / 251) & 0xFF);
    }

    size_t ReadAt(int64_t at, uint8_t* out, size_t count) override {
        ++reads;
        EXPECT_GE(at, 0);
        EXPECT_LE(count, static_cast<uint64_t>(INT64_MAX - at));
        const int64_t end = std::min(failFrom, static_cast<int64_t>(bytes.size()));
        if (at >= end)
            return 0;
        const size_t take = std::min({count, chunk, static_cast<size_t>(end - at)});
        std::copy_n(bytes.begin() + at, take, out);
        return take;
    }

    std::vector<uint8_t> Slice(size_t at, size_t count) const {
        count = at < bytes.size() ? std::min(count, bytes.size() - at) : 0;
        return {bytes.begin() + static_cast<ptrdiff_t>(at),
                bytes.begin() + static_cast<ptrdiff_t>(at + count)};
    }

    // Writes into the file and tells the window, as a file layer does.
    void Write(ReadWindow& window, size_t at, const std::vector<uint8_t>& data) {
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
        window.Patch(static_cast<int64_t>(at), data.data(), data.size());
    }

    std::vector<uint8_t> bytes;
    size_t chunk = SIZE_MAX;
    int64_t failFrom = INT64_MAX;
    int reads = 0;
};

std::vector<uint8_t> Read(ReadWindow& window, MemoryFile& file, int64_t at, size_t count) {
    std::vector<uint8_t> out(count);
    out.resize(window.Read(file, at, out.data(), count));
    return out;
}

TEST(ReadWindow, SmallReadsAnywhereGiveTheFile) {
    MemoryFile file(3 * kWindow + 100);
    ReadWindow window;
    struct Case {
        int64_t at;
        size_t count;
        int reads;  // raw reads this one costs
    };
    const Case cases[] = {
        {0, 8, 1},                              // fills the first window
        {200, 16, 0},                           // inside it
        {kWindow - 3, 8, 1},                    // over its end: the next window is filled
        {kWindow + 40, 8, 0},                   // inside the new window
        {10, 4, 1},                             // in front of it again
        {2 * kWindow - 2, kWindow / 2 - 1, 1},  // the largest windowed read, over an end
        {3 * kWindow + 96, 10, 2},  // the last four bytes, then a fill that finds the end
        {3 * kWindow + 100, 4, 1},  // at the end: nothing
        {5 * kWindow, 4, 1},        // far behind it: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const int before = file.reads;
        EXPECT_EQ(Read(window, file, c.at, c.count),
                  file.Slice(static_cast<size_t>(c.at), c.count));
        EXPECT_EQ(file.reads - before, c.reads);
    }
}

TEST(ReadWindow, LargeReadsGoStraightAndComeInParts) {
    MemoryFile file(4 * kWindow);
    ReadWindow window;
    ASSERT_EQ(Read(window, file, 0, 4).size(), 4u);
    // A large read that starts inside the window takes its part from there and the rest
    // straight from the file, however short the raw reads come.
    file.chunk = 1000;
    const int before = file.reads;
    EXPECT_EQ(Read(window, file, 100, 2 * kWindow), file.Slice(100, 2 * kWindow));
    EXPECT_EQ(file.reads - before, static_cast<int>((2 * kWindow - (kWindow - 100) + 999) / 1000));
    // A large read behind the window does not replace it.
    EXPECT_EQ(Read(window, file, 3 * kWindow, kWindow), file.Slice(3 * kWindow, kWindow));
    const int after = file.reads;
    EXPECT_EQ(Read(window, file, 50, 8), file.Slice(50, 8));
    EXPECT_EQ(file.reads, after);
}

TEST(ReadWindow, AReadErrorEndsTheRead) {
    MemoryFile file(2 * kWindow);
    ReadWindow window;
    file.failFrom = kWindow;
    EXPECT_EQ(Read(window, file, kWindow - 4, 8), file.Slice(kWindow - 4, 4));
    EXPECT_EQ(Read(window, file, kWindow + 4, 8).size(), 0u);
    EXPECT_EQ(Read(window, file, kWindow - 4, 2 * kWindow), file.Slice(kWindow - 4, 4));
    // Once the file reads again, so does the window.
    file.failFrom = INT64_MAX;
    EXPECT_EQ(Read(window, file, kWindow + 4, 8), file.Slice(kWindow + 4, 8));
}

TEST(ReadWindow, WritesShowInsideAndAcrossTheWindow) {
    MemoryFile file(2 * kWindow);
    ReadWindow window;
    ASSERT_EQ(Read(window, file, 0, 4).size(), 4u);
    struct Case {
        size_t at;
        size_t count;
    };
    const Case cases[] = {
        {100, 8},           // inside
        {kWindow - 6, 12},  // over the window's end
        {kWindow + 10, 4},  // behind it
    };
    uint8_t fill = 0xA0;
    for (const Case& c : cases)
        file.Write(window, c.at, std::vector<uint8_t>(c.count, fill++));
    // The window still starts at 0 and holds the patched bytes: reading it costs nothing.
    const int before = file.reads;
    EXPECT_EQ(Read(window, file, 0, kWindow / 4), file.Slice(0, kWindow / 4));
    EXPECT_EQ(Read(window, file, kWindow - 16, 16), file.Slice(kWindow - 16, 16));
    EXPECT_EQ(file.reads, before);
    // The parts behind it come from the file.
    EXPECT_EQ(Read(window, file, kWindow - 8, 32), file.Slice(kWindow - 8, 32));
}

TEST(ReadWindow, ADroppedWindowReadsTheShortenedFile) {
    MemoryFile file(2 * kWindow);
    ReadWindow window;
    ASSERT_EQ(Read(window, file, 0, 4).size(), 4u);
    file.bytes.resize(1000);  // cut under the window
    window.Drop();
    EXPECT_EQ(Read(window, file, 990, 20), file.Slice(990, 20));
    EXPECT_EQ(Read(window, file, 990, 20).size(), 10u);
    file.bytes.resize(2000, 0);  // grown again with zeros
    window.Drop();
    EXPECT_EQ(Read(window, file, 996, 8), file.Slice(996, 8));
}

TEST(ReadWindow, PositionsNearTheLargestStopThere) {
    MemoryFile file(16);
    ReadWindow window;
    std::vector<uint8_t> out(kWindow);
    // The file reads nothing there; what matters is that no raw read runs past INT64_MAX
    // (MemoryFile checks) and that patches there leave the window alone.
    EXPECT_EQ(window.Read(file, INT64_MAX - 3, out.data(), 8), 0u);
    EXPECT_EQ(window.Read(file, INT64_MAX - 3, out.data(), out.size()), 0u);
    EXPECT_EQ(window.Read(file, -1, out.data(), 8), 0u);
    ASSERT_EQ(Read(window, file, 0, 16), file.Slice(0, 16));
    window.Patch(INT64_MAX - 3, out.data(), out.size());
    EXPECT_EQ(Read(window, file, 0, 16), file.Slice(0, 16));
}

}  // namespace
}  // namespace mp4tag::platform
