// The window below both file layers, over a file held in memory: what it gives back is always
// the file as it is, small reads cost one raw read per window, and nothing is read at or past
// the end of the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ReadWindow.h"

namespace mp4tag::platform {
namespace {

constexpr size_t kWindow = ReadWindow::kSize;

// A file in memory that counts its raw reads; a read gives at most `chunk` bytes, the bytes
// from `failFrom` on cannot be read, and while `failing` nothing can.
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
        if (failing || at >= end)
            return 0;
        const size_t take = std::min({count, chunk, static_cast<size_t>(end - at)});
        std::copy_n(bytes.begin() + at, take, out);
        bytesRead += take;
        return take;
    }

    std::vector<uint8_t> Slice(size_t at, size_t count) const {
        count = at < bytes.size() ? std::min(count, bytes.size() - at) : 0;
        return {bytes.begin() + static_cast<ptrdiff_t>(at),
                bytes.begin() + static_cast<ptrdiff_t>(at + count)};
    }

    // Writes into the file, growing it as needed, and tells the window, as a file layer does.
    void Write(ReadWindow& window, size_t at, const std::vector<uint8_t>& data) {
        bytes.resize(std::max(bytes.size(), at + data.size()));
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
        window.Patch(static_cast<int64_t>(at), data.data(), data.size());
    }

    std::vector<uint8_t> bytes;
    size_t chunk = SIZE_MAX;
    int64_t failFrom = INT64_MAX;
    bool failing = false;
    int reads = 0;
    size_t bytesRead = 0;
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
        {3 * kWindow + 96, 10, 1},              // the last four bytes: the short fill shows the end
        {3 * kWindow + 100, 4, 0},              // at the end: nothing, and no read to find that out
        {5 * kWindow, 4, 0},                    // far behind it: the same
        {2 * kWindow + 20, 8, 1},               // in front of the window near the end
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

// Once the window knows the end, from the file's status or from a read that came short,
// reads stop there without asking the file, and a window near the end holds the file's last
// bytes.
TEST(ReadWindow, TheKnownEndCostsNoRead) {
    const size_t size = 3 * kWindow + 100;
    const auto end = static_cast<int64_t>(size);
    MemoryFile file(size);
    ReadWindow window;
    window.SetEnd(end);
    struct Case {
        int64_t at;
        size_t count;
        int reads;
    };
    const Case cases[] = {
        {end, 8, 0},                          // at the end
        {end + 5000, 8, 0},                   // past it
        {end - 4, 8, 1},                      // over it: the window is the file's last bytes,
        {end - int64_t{kWindow} + 10, 8, 0},  // so stepping back a little costs nothing
        {end - 3000, 3000, 0},                // up to the end, from the window
        {end - 2 * int64_t{kWindow}, 4 * kWindow, 1},  // large, cut at the end: one read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const int before = file.reads;
        EXPECT_EQ(Read(window, file, c.at, c.count),
                  file.Slice(static_cast<size_t>(c.at), c.count));
        EXPECT_EQ(file.reads - before, c.reads);
    }
    // A large read in parts up to the end stops with its last part, not with a read that
    // finds nothing.
    file.chunk = 1000;
    const int before = file.reads;
    const size_t tail = kWindow + 30000;  // starts in front of the window
    EXPECT_EQ(Read(window, file, end - int64_t{tail}, 4 * kWindow), file.Slice(size - tail, tail));
    EXPECT_EQ(file.reads - before, static_cast<int>((tail + 999) / 1000));
}

// A refill that reads nothing (an error) keeps the window: what it holds is still served
// without a read, and once the file reads again, so does the window.
TEST(ReadWindow, AFailedFillKeepsTheWindow) {
    MemoryFile file(2 * kWindow);
    ReadWindow window;
    ASSERT_EQ(Read(window, file, 0, 8), file.Slice(0, 8));
    file.failing = true;
    EXPECT_EQ(Read(window, file, kWindow + 4, 8).size(), 0u);
    EXPECT_EQ(Read(window, file, kWindow - 4, 8), file.Slice(kWindow - 4, 4));
    EXPECT_EQ(Read(window, file, kWindow - 4, 2 * kWindow), file.Slice(kWindow - 4, 4));
    const int before = file.reads;
    EXPECT_EQ(Read(window, file, 100, 16), file.Slice(100, 16));
    EXPECT_EQ(file.reads, before);
    file.failing = false;
    EXPECT_EQ(Read(window, file, kWindow + 4, 8), file.Slice(kWindow + 4, 8));
}

// Reads said to lie before a bound (a box being walked) fill no bytes past it, and a walk that
// skips ahead inside the box keeps the bytes it read of the box's start: the movie box of a
// small file costs two reads of its own bytes, whatever the file holds behind it. Reads past
// the bound are served as without it.
TEST(ReadWindow, FillsStopAtTheExpectedEnd) {
    const size_t size = 3 * kWindow;
    MemoryFile file(size);
    ReadWindow window;
    window.SetEnd(static_cast<int64_t>(size));
    struct Case {
        int64_t bound;  // given before the read; 0 lifts it
        int64_t at;
        size_t count;
        int reads;
        size_t bytes;  // read from the file for it
    };
    const int64_t box = 35000;  // a box that ends there
    const Case cases[] = {
        {4096, 0, 8, 1, 4096},            // the first page only
        {box, 36, 100, 0, 0},             // inside it
        {box, 33000, 30, 1, box - 4096},  // ahead in the box: the rest of it, behind the page
        {box, 1000, 8, 0, 0},             // back at its start: still held
        {box, box - 4, 8, 1, kWindow},    // over its end: filled as without the bound
        {0, 2 * kWindow, 8, 1, kWindow},  // no bound
        {2 * kWindow + 100, 2 * kWindow + 50, 100, 0, 0},   // held already
        {2 * kWindow + 9000, 2 * kWindow + 8000, 8, 0, 0},  // a bound inside the held bytes
        {5 * kWindow, 100, 8, 1, kWindow},  // a bound farther than a window: a window
        // A header just before a bound is filled up to it, the next one is then held.
        {2 * kWindow + 1000, 2 * kWindow + 990, 8, 1, 10},
        {2 * kWindow + 1000, 2 * kWindow + 994, 6, 0, 0},
        // A read of a list that takes most of what is left goes straight to the caller and
        // leaves the window as it was.
        {2 * kWindow + 30000, 2 * kWindow + 1000, 20000, 1, 20000},
        {2 * kWindow + 30000, 2 * kWindow + 992, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        window.ExpectReadsBefore(c.bound);
        const int reads = file.reads;
        const size_t bytes = file.bytesRead;
        EXPECT_EQ(Read(window, file, c.at, c.count),
                  file.Slice(static_cast<size_t>(c.at), c.count));
        EXPECT_EQ(file.reads - reads, c.reads);
        EXPECT_EQ(file.bytesRead - bytes, c.bytes);
    }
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

// A new end given to the window cuts what it holds behind that end; writes past the end move
// it, and the written bytes read back.
TEST(ReadWindow, TheEndFollowsLengthChangesAndWrites) {
    MemoryFile file(2 * kWindow);
    ReadWindow window;
    window.SetEnd(2 * kWindow);
    ASSERT_EQ(Read(window, file, 0, 4).size(), 4u);
    file.bytes.resize(1000);
    window.SetEnd(1000);
    int before = file.reads;
    EXPECT_EQ(Read(window, file, 990, 20), file.Slice(990, 20));
    EXPECT_EQ(file.reads, before);
    file.Write(window, 1000, std::vector<uint8_t>(40, 0xC3));  // appended
    file.Write(window, 1100, std::vector<uint8_t>(8, 0xC4));   // behind a gap
    file.bytes.resize(1108, 0);
    EXPECT_EQ(Read(window, file, 980, 200), file.Slice(980, 200));
    EXPECT_EQ(Read(window, file, 1104, 8), file.Slice(1104, 4));
}

// Windows of closed files serve the next ones; files read side by side on several threads
// each see their own bytes.
TEST(ReadWindow, SpareWindowsServeTheNextFilesOnAnyThread) {
    constexpr int kThreads = 6;
    constexpr int kFilesEach = 300;
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            MemoryFile file(kWindow + 500 + static_cast<size_t>(t));
            for (int i = 0; i < kFilesEach; ++i) {
                const auto at = static_cast<size_t>((i * 7919) % kWindow);
                for (int pass = 0; pass < 2; ++pass) {
                    // The second window must not show the bytes the first one held.
                    auto window = std::make_unique<ReadWindow>();
                    const auto got = Read(*window, file, static_cast<int64_t>(at), 64);
                    wrong[t] += got != file.Slice(at, 64);
                    file.bytes[at] ^= 0x5A;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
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
