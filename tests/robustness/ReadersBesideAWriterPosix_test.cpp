// Readers beside a writer whose every commit moves the media: each state the writer leaves has
// a title, an artist and a cover of the same number. Every read that reports success must give
// one such state whole (the one before a commit or the one after it); a read that meets a
// commit waits for it or says the file is busy, and is counted apart.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"

namespace mp4tag::test {
namespace {

constexpr int kCommits = 24;
constexpr int kReaders = 3;

// Each commit grows the cover by more than any free space a commit leaves, so the list outgrows
// its room every time and the media behind the moov moves. The cover stays larger than what
// Open reads with the list, so its bytes come from a later read of the file.
std::u16string TitleOf(int state) {
    return u"title " + std::u16string(static_cast<size_t>(state % 10 + 1), u'0' + state % 10) +
           std::u16string(static_cast<size_t>(state / 10 + 1), u'#');
}

std::u16string ArtistOf(int state) {
    return u"artist of state " + std::u16string(1, static_cast<char16_t>(u'A' + state));
}

Bytes CoverOf(int state) {
    Bytes cover(static_cast<size_t>(70000 + 5000 * state), static_cast<uint8_t>(state));
    cover[0] = 0xFF;
    cover[1] = 0xD8;
    return cover;
}

TagResult SetState(TagStore& store, int state) {
    MP4TAG_TRY(store.SetField(FieldTitle, 0, DataKindText, Utf16(TitleOf(state))));
    MP4TAG_TRY(store.SetField(FieldArtist, 0, DataKindText, Utf16(ArtistOf(state))));
    return store.SetField(FieldCoverArt, 0, DataKindJpeg, CoverOf(state));
}

uint64_t MdatOffset(const TempFile& file) {
    const auto mdat = FindBox(file.Read(), "mdat");
    return mdat ? mdat->offset : 0;
}

// Commits state 1, 2, ... in turn; the exit status is the number
// of commits that did not move the media, or 100 + the result of one that failed.
[[noreturn]] void Writer(const TempFile& file) {
    int stayed = 0;
    for (int state = 1; state <= kCommits; ++state) {
        const uint64_t before = MdatOffset(file);
        TagResult result = TagResultOk;
        std::unique_ptr<TagStore> store;
        result = TagStore::Open(file.Path16().c_str(), store);
        if (result == TagResultOk)
            result = SetState(*store, state);
        if (result == TagResultOk)
            result = store->Save();
        if (result != TagResultOk)
            ::_exit(100 + static_cast<int>(result));
        stayed += MdatOffset(file) == before ? 1 : 0;
    }
    ::_exit(stayed);
}

struct Counts {
    uint64_t reads = 0;
    uint64_t wrong = 0;       // success with a state neither before nor after any commit
    uint64_t busy = 0;        // Load waited its time out
    uint64_t failed = 0;      // a later read failed: the file changed since the open
    uint64_t openFailed = 0;  // Load failed otherwise
};

// A field's bytes, read from the file when the value was left there.
TagResult FieldBytes(TagStore& store, uint32_t field, Bytes& out) {
    ValueView view;
    MP4TAG_TRY(store.FieldValue(field, 0, view));
    if (!view.inFile) {
        out.assign(view.bytes.begin(), view.bytes.end());
        return TagResultOk;
    }
    out.resize(view.length);
    return store.ReadFieldPart(field, 0, 0, out);
}

// The index-th picture of the item table, read from the file when the item was left there.
TagResult PictureBytes(TagStore& store, uint32_t index, Bytes& out) {
    ValueView view;
    MP4TAG_TRY(store.PictureShape(index, view));
    if (view.inFile) {
        out.resize(view.length);
        return store.ReadPicturePart(index, 0, out);
    }
    std::vector<uint8_t> decoded;
    MP4TAG_TRY(store.Picture(index, decoded, view));
    out.assign(view.bytes.begin(), view.bytes.end());
    return TagResultOk;
}

// One read as a host makes it: open, then the fields, then the cover's bytes from the field
// and from the item table. The state it gives is told by the title.
void ReadOnce(const TempFile& file, Counts& counts) {
    ++counts.reads;
    std::unique_ptr<TagStore> store;
    OpenNotes notes;
    const TagResult result = TagStore::Open(file.Path16().c_str(), store, &notes);
    if (result != TagResultOk) {
        const bool busy = result == TagResultIoError && notes.failure.step == FailureStepLock;
        ++(busy ? counts.busy : counts.openFailed);
        return;
    }
    Bytes title;
    int state = -1;
    if (FieldBytes(*store, FieldTitle, title) == TagResultOk) {
        for (int k = 0; k <= kCommits && state < 0; ++k)
            state = Utf16(TitleOf(k)) == title ? k : -1;
    }
    if (state < 0) {
        ++counts.wrong;
        return;
    }
    const Bytes expected = CoverOf(state);
    Bytes cover;
    const TagResult field = FieldBytes(*store, FieldCoverArt, cover);
    Bytes picture;
    uint32_t pictures = 0;
    TagResult listed = store->PictureCount(pictures);
    if (listed == TagResultOk && pictures == 1)
        listed = PictureBytes(*store, 0, picture);
    if (field == TagResultIoError || listed == TagResultIoError) {
        ++counts.failed;
        return;
    }
    Bytes artist;
    const bool whole = field == TagResultOk && listed == TagResultOk && pictures == 1 &&
                       cover == expected && picture == expected &&
                       FieldBytes(*store, FieldArtist, artist) == TagResultOk &&
                       artist == Utf16(ArtistOf(state));
    counts.wrong += whole ? 0 : 1;
}

// Reads until the writer is gone (its end of `done` closes), then hands its counts on.
[[noreturn]] void Reader(const TempFile& file, int done, int report) {
    Counts counts;
    struct pollfd writerGone = {done, POLLIN, 0};
    while (::poll(&writerGone, 1, 0) == 0)
        ReadOnce(file, counts);
    const bool sent = ::write(report, &counts, sizeof counts) == sizeof counts;
    ::_exit(sent ? 0 : 1);
}

TEST(ReadersBesideAWriter, NoReadReportsSuccessWithAStateNeitherBeforeNorAfter) {
    TempFile file = TempFile::CopyOf(kData / "aac_moov_first.m4a");
    {
        std::unique_ptr<TagStore> store;
        ASSERT_EQ(TagStore::Open(file.Path16().c_str(), store), TagResultOk);
        ASSERT_EQ(SetState(*store, 0), TagResultOk);
        ASSERT_EQ(store->Save(), TagResultOk);
    }
    int done[2] = {-1, -1};
    int report[2] = {-1, -1};
    ASSERT_EQ(::pipe(done), 0);
    ASSERT_EQ(::pipe(report), 0);
    std::fflush(nullptr);
    std::array<pid_t, kReaders> readers{};
    for (pid_t& reader : readers) {
        reader = ::fork();
        if (reader == 0) {
            ::close(done[1]);
            ::close(report[0]);
            Reader(file, done[0], report[1]);
        }
    }
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::close(done[0]);
        Writer(file);
    }
    ::close(done[0]);
    ::close(done[1]);
    ::close(report[1]);
    int status = 0;
    ::waitpid(writer, &status, 0);
    const int writerStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Counts total;
    for (const pid_t reader : readers) {
        Counts counts;
        EXPECT_EQ(::read(report[0], &counts, sizeof counts), ssize_t{sizeof counts});
        ::waitpid(reader, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        total.reads += counts.reads;
        total.wrong += counts.wrong;
        total.busy += counts.busy;
        total.failed += counts.failed;
        total.openFailed += counts.openFailed;
    }
    ::close(report[0]);
    std::printf(
        "[readers beside a writer] %d commits moving media, %llu reads: %llu wrong "
        "successes, %llu busy, %llu opens failed, %llu later reads failed\n",
        kCommits, static_cast<unsigned long long>(total.reads),
        static_cast<unsigned long long>(total.wrong), static_cast<unsigned long long>(total.busy),
        static_cast<unsigned long long>(total.openFailed),
        static_cast<unsigned long long>(total.failed));
    // Every commit succeeded and moved the media.
    EXPECT_EQ(writerStatus, 0);
    EXPECT_EQ(total.wrong, 0u);
    EXPECT_GT(total.reads, uint64_t{kReaders});
}

}  // namespace
}  // namespace mp4tag::test
