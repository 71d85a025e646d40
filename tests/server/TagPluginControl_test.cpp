// The control interface of the built module: found beside ITagPlugin (also aggregated), commit
// flags checked, the reason of the last failing Open, OpenAlternate or Commit, the version.

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "server/PluginHost.h"

namespace mp4tag::test {
namespace {

// Calls a built plug-in object as a host does and checks what its control table answers. A test
// takes the plug-in from the PluginTest fixture, or an aggregated one, gets the control table from
// it, then opens and commits through ITagPlugin and reads the outcome through the control. Both
// tables belong to one object, so a failure met on the one is reported by the other. The failure
// record follows the latest Open or Commit, so a test reads it before it makes the next such call.
// Lock conflicts are made by a second open of the same file inside the test process.
struct ReleaseControl {
    void operator()(ITagPluginControl* control) const { control->Release(); }
};
using ControlPtr = std::unique_ptr<ITagPluginControl, ReleaseControl>;

// QueryInterface hands out a counted reference, and the returned pointer takes it over without a
// further AddRef; its deleter gives it back. EXPECT does not stop the test, so callers that go on
// to use the pointer may assert it first.
ControlPtr ControlOf(ITagPlugin* plugin) {
    void* found = nullptr;
    EXPECT_EQ(plugin->QueryInterface(kIidITagPluginControl, &found), S_OK);
    return ControlPtr(static_cast<ITagPluginControl*>(found));
}

// recordSize has to be filled in before the call, since GetLastFailure refuses a record of another
// size. The rest starts at zero, so a refused call is reported here and returns an empty record.
TagFailureInfo LastFailure(ITagPluginControl* control) {
    TagFailureInfo info{};
    info.recordSize = sizeof(info);
    EXPECT_EQ(control->GetLastFailure(&info), TagResultOk);
    return info;
}

// The commit lock as another writer holds it: on its own open of the file.
class OtherWriter final {
  public:
    // Opens the file a second time, because the lock has to belong to another open than the
    // module's to conflict with it within one process. A constructor cannot return a failure, so
    // the outcome is left in `locked`, and a test must assert it before it expects a conflict.
    explicit OtherWriter(const TempFile& file) {
#if defined(_WIN32)
        handle = ::CreateFileW(file.Path().wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        OVERLAPPED at{};
        // The byte the module locks: far past any file's end, so that no read is kept out.
        at.Offset = 0xFFFFFFFEu;
        // The two halves join to the 64-bit offset 0x7FFFFFFFFFFFFFFE, and the call below locks
        // one byte there.
        at.OffsetHigh = 0x7FFFFFFFu;
        locked = ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
#else
        descriptor = ::open(file.Path().c_str(), O_RDWR);
        // Zeroed on purpose: start 0 with length 0 means the whole file however far it grows, and
        // an F_OFD_SETLK request must carry a process id of 0. Such a lock belongs to the open
        // file, not to the process.
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        locked = ::fcntl(descriptor, F_OFD_SETLK, &range) == 0;
#endif
    }
    // Closing the one descriptor or handle drops the lock with it, so the end of the scope is the
    // moment the file becomes free again.
    ~OtherWriter() {
#if defined(_WIN32)
        ::CloseHandle(handle);
#else
        ::close(descriptor);
#endif
    }
    bool locked = false;

  private:
#if defined(_WIN32)
    HANDLE handle = INVALID_HANDLE_VALUE;
#else
    int descriptor = -1;
#endif
};

using TagPluginControl = PluginTest;

TEST_F(TagPluginControl, IsATableOfTheSameObject) {
    ControlPtr control = ControlOf(plugin.get());
    ASSERT_NE(control, nullptr);
    void* back = nullptr;
    ASSERT_EQ(control->QueryInterface(kIidITagPlugin, &back), S_OK);
    EXPECT_EQ(back, plugin.get());
    plugin->Release();
    void* unknownFromControl = nullptr;
    void* unknownFromPlugin = nullptr;
    ASSERT_EQ(control->QueryInterface(kIidIUnknown, &unknownFromControl), S_OK);
    ASSERT_EQ(plugin->QueryInterface(kIidIUnknown, &unknownFromPlugin), S_OK);
    EXPECT_EQ(unknownFromControl, unknownFromPlugin);
    // Both references go back before the count is looked at; with them still held, the AddRef
    // below would give 5 instead of 3.
    static_cast<IUnknown*>(unknownFromControl)->Release();
    static_cast<IUnknown*>(unknownFromPlugin)->Release();
    // Both tables count on one object: the plug-in's reference and the control's are two.
    EXPECT_EQ(control->AddRef(), 3u);
    EXPECT_EQ(control->Release(), 2u);
}

TEST(TagPluginControlAggregated, CountsAndAsksOnTheOuterObject) {
    CountingOuter outer;
    IUnknown* inner = CreateAggregated(&outer);
    ASSERT_NE(inner, nullptr);
    auto* control = TableOnOuter<ITagPluginControl>(inner, kIidITagPluginControl, outer);
    ASSERT_NE(control, nullptr);
    outer.Release();
    // The 1 is the outer object's count, to which an aggregated table passes its AddRef and
    // Release. The inner object is kept alive by the separate reference in `inner`, so the table
    // can still be called until that one is released.
    EXPECT_EQ(control->Release(), 1u);
    uint32_t major = 0, minor = 0, patch = 0;
    EXPECT_EQ(control->GetVersion(&major, &minor, &patch), TagResultOk);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(TagPluginControl, TakesOnlyTheFlagsItKnows) {
    ControlPtr control = ControlOf(plugin.get());
    EXPECT_EQ(control->SetCommitFlags(0), TagResultOk);
    EXPECT_EQ(control->SetCommitFlags(TagCommitFlagNoSync), TagResultOk);
    // 3 contains the refused bit 2 beside another one, which shows that a set with one unknown bit
    // is refused as a whole instead of being masked.
    for (const uint32_t unknown : {2u, 0x80000000u, 3u})
        EXPECT_EQ(control->SetCommitFlags(unknown), TagResultInvalidData) << unknown;
    // The flag set before the refusals still holds, and a commit without syncs is a commit.
    TempFile file = TempFile::CopyOf(DataFile("aac_moov_first.m4a"));
    ASSERT_EQ(Open(file), TagResultOk);
    std::u16string title = u"batch";
    ASSERT_EQ(plugin->SetField(FieldTitle, DataKindText, title.data(), ByteLength(title)),
              TagResultOk);
    ASSERT_EQ(plugin->Commit(), TagResultOk);
    ASSERT_EQ(Open(file), TagResultOk);
    int32_t result = 0;
    EXPECT_EQ(ReadText(plugin.get(), FieldTitle, result), title);
}

// A cover larger than the pieces taken, committed, then read back in pieces from the file.
TEST_F(TagPluginControl, GivesAValueInPiecesThatJoinToIt) {
    ControlPtr control = ControlOf(plugin.get());
    uint8_t piece[4096];
    uint32_t length = sizeof(piece);
    EXPECT_EQ(control->GetFieldPart(FieldCoverArt, 0, piece, &length), TagResultNotFound);
    TempFile file = TempFile::CopyOf(DataFile("aac_moov_first.m4a"));
    ASSERT_EQ(Open(file), TagResultOk);
    std::vector<uint8_t> cover(25 * sizeof(piece) + 7);
    // The term i / 256 keeps the pattern from repeating: i * 7 alone starts again after 256 bytes,
    // so a piece taken from a wrong offset could look right. Byte 256 is 1 here where byte 0 would
    // be 0.
    for (size_t i = 0; i < cover.size(); ++i)
        cover[i] = uint8_t(i * 7 + i / 256);
    cover[0] = 0xFF;
    ASSERT_EQ(plugin->SetField(FieldCoverArt, DataKindJpeg, cover.data(), uint32_t(cover.size())),
              TagResultOk);
    ASSERT_EQ(plugin->Commit(), TagResultOk);
    ASSERT_EQ(Open(file), TagResultOk);
    std::vector<uint8_t> joined;
    // The offset advances by what was delivered, not by the size asked for. The cover has 102407
    // bytes, so full pieces of 4096 leave a last one of 7, and the call at the very end succeeds
    // with length 0, which ends the loop.
    for (uint32_t offset = 0;;) {
        length = sizeof(piece);
        ASSERT_EQ(control->GetFieldPart(FieldCoverArt, offset, piece, &length), TagResultOk);
        if (length == 0)
            break;
        joined.insert(joined.end(), piece, piece + length);
        offset += length;
    }
    EXPECT_EQ(joined, cover);
    const struct {
        uint32_t field;
        void* buffer;
        uint32_t length;
        int32_t result;
    } refused[] = {
        {FieldDuration, piece, sizeof(piece), TagResultInvalidData},
        {FieldLyrics, piece, sizeof(piece), TagResultInvalidData},
        {FieldCoverArt, nullptr, 1, TagResultInvalidData},
        {2, piece, sizeof(piece), TagResultUnsupportedField},
    };
    for (const auto& r : refused) {
        // The call writes to its length argument, so it gets a copy of the constant table's value.
        length = r.length;
        EXPECT_EQ(control->GetFieldPart(r.field, 0, r.buffer, &length), r.result) << r.field;
    }
    EXPECT_EQ(control->GetFieldPart(FieldCoverArt, 0, piece, nullptr), TagResultInvalidData);
}

TEST_F(TagPluginControl, GivesTheVersionTheProjectIsBuiltAs) {
    ControlPtr control = ControlOf(plugin.get());
    uint32_t major = 99, minor = 99, patch = 99;
    ASSERT_EQ(control->GetVersion(&major, &minor, &patch), TagResultOk);
    EXPECT_EQ(major, MP4TAG_EXPECTED_MAJOR);
    EXPECT_EQ(minor, MP4TAG_EXPECTED_MINOR);
    EXPECT_EQ(patch, MP4TAG_EXPECTED_PATCH);
    EXPECT_EQ(control->GetVersion(nullptr, &minor, &patch), TagResultInvalidData);
}

TEST_F(TagPluginControl, LastFailureNeedsItsRecordSize) {
    ControlPtr control = ControlOf(plugin.get());
    EXPECT_EQ(control->GetLastFailure(nullptr), TagResultInvalidData);
    TagFailureInfo info{};
    for (const uint32_t size : {0u, 12u, 20u}) {
        info.recordSize = size;
        EXPECT_EQ(control->GetLastFailure(&info), TagResultInvalidData) << size;
    }
    const TagFailureInfo fresh = LastFailure(control.get());
    EXPECT_EQ(fresh.step, TagFailureStepNone);
    EXPECT_EQ(fresh.systemError, 0);
    EXPECT_EQ(fresh.result, TagResultOk);
}

// A copy of a test file cut after `length` bytes.
TempFile CutCopy(const char* name, size_t length) {
    std::vector<uint8_t> bytes = TempFile::CopyOf(DataFile(name)).Read();
    // The length must lie below the file's size: a larger one would make resize append zeros
    // instead of cutting.
    bytes.resize(length);
    return TempFile(bytes);
}

TEST_F(TagPluginControl, FileEndTellsWhereAFileWasCutShort) {
    ControlPtr control = ControlOf(plugin.get());
    TagFileEnd end{};
    EXPECT_EQ(control->GetFileEnd(nullptr), TagResultInvalidData);
    end.recordSize = 16;
    EXPECT_EQ(control->GetFileEnd(&end), TagResultInvalidData);
    struct Case {
        const char* name;
        size_t length;  // 0: whole
        int32_t opened;
        const char* type;  // of the box cut; "" for none
        uint64_t offset, boxEnd;
    };
    // moov first: ftyp 0-28, moov 28-934, free, mdat 942-5096; moov last: ftyp, free 28-36,
    // mdat 36-4190, moov 4190-5096.
    const Case cases[] = {
        {"aac_moov_first.m4a", 0, TagResultOk, "", 0, 0},
        {"aac_moov_first.m4a", 300, TagResultOk, "moov", 28, 934},
        {"aac_moov_last.m4a", 2000, TagResultNotMp4, "mdat", 36, 4190},
        {"aac_moov_last.m4a", 5000, TagResultOk, "moov", 4190, 5096},
    };
    // Whether a cut file opens depends on where the cut falls. At 300 it lies inside a moov that
    // comes first, and Open still succeeds; at 2000 it lies inside mdat, so the moov behind it is
    // lost and the file is refused. In both cases the record gives the box's start and the end its
    // header claims, 934 and 4190, beside the real file size.
    for (const Case& c : cases) {
        const TempFile file =
            c.length == 0 ? TempFile::CopyOf(DataFile(c.name)) : CutCopy(c.name, c.length);
        const std::u16string path = file.Path16();
        EXPECT_EQ(plugin->Open(Host(path)), c.opened) << c.name << " " << c.length;
        end = TagFileEnd{};
        end.recordSize = sizeof end;
        ASSERT_EQ(control->GetFileEnd(&end), TagResultOk);
        // Packs the four letters with the first one highest, as a box header stores them: "moov"
        // becomes 0x6D6F6F76. No name stands for 0, no cut box.
        const uint32_t type = *c.type == '\0'
                                  ? 0u
                                  : uint32_t(uint8_t(c.type[0])) << 24 |
                                        uint32_t(uint8_t(c.type[1])) << 16 |
                                        uint32_t(uint8_t(c.type[2])) << 8 | uint8_t(c.type[3]);
        EXPECT_EQ(end.boxType, type) << c.name << " " << c.length;
        EXPECT_EQ(end.boxOffset, c.offset) << c.name << " " << c.length;
        EXPECT_EQ(end.boxEnd, c.boxEnd) << c.name << " " << c.length;
        EXPECT_EQ(end.fileSize, type == 0 ? 0u : c.length) << c.name << " " << c.length;
        plugin->Close();
    }
    // Other bytes are no cut MPEG-4 file.
    const TempFile text(
        std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    const std::u16string path = text.Path16();
    EXPECT_EQ(plugin->Open(Host(path)), TagResultNotMp4);
    end = TagFileEnd{};
    end.recordSize = sizeof end;
    ASSERT_EQ(control->GetFileEnd(&end), TagResultOk);
    EXPECT_EQ(end.boxType, 0u);
}

TEST_F(TagPluginControl, LastFailureFollowsEachOpenAndCommit) {
    ControlPtr control = ControlOf(plugin.get());
    const std::u16string missing = u"/no/such/folder/song.m4a";
    EXPECT_EQ(plugin->OpenAlternate(Host(missing)), TagResultIoError);
    TagFailureInfo info = LastFailure(control.get());
    EXPECT_EQ(info.step, TagFailureStepOpen);
    // The same errno value is expected on every platform, as the test has no branch for Windows
    // here.
    EXPECT_EQ(info.systemError, ENOENT);
    EXPECT_EQ(info.result, TagResultIoError);

    // A failure on the file's contents is not the system's.
    TempFile notMp4(std::vector<uint8_t>(64, 0x11));
    EXPECT_EQ(Open(notMp4), TagResultNotMp4);
    info = LastFailure(control.get());
    EXPECT_EQ(info.step, TagFailureStepNone);
    EXPECT_EQ(info.systemError, 0);
    EXPECT_EQ(info.result, TagResultNotMp4);

    TempFile file = TempFile::CopyOf(DataFile("aac_moov_first.m4a"));
    ASSERT_EQ(Open(file), TagResultOk);
    EXPECT_EQ(LastFailure(control.get()).step, TagFailureStepNone);
}

// The other writer keeps the lock for longer than the commit waits (some seconds).
TEST_F(TagPluginControl, ABusyFileIsALockFailureAndStaysAsItWas) {
    ControlPtr control = ControlOf(plugin.get());
    TempFile file = TempFile::CopyOf(DataFile("aac_moov_first.m4a"));
    const std::vector<uint8_t> before = file.Read();
    ASSERT_EQ(Open(file), TagResultOk);
    std::u16string title = u"waits";
    ASSERT_EQ(plugin->SetField(FieldTitle, DataKindText, title.data(), ByteLength(title)),
              TagResultOk);
    {
        OtherWriter other(file);
        ASSERT_TRUE(other.locked);
        EXPECT_EQ(plugin->Commit(), TagResultIoError);
        const TagFailureInfo info = LastFailure(control.get());
        EXPECT_EQ(info.step, TagFailureStepLock);
        // Systems differ in the error they give for a lock held elsewhere, so the usual ones are
        // all accepted.
        EXPECT_TRUE(info.systemError == EAGAIN || info.systemError == EWOULDBLOCK ||
                    info.systemError == EACCES)
            << info.systemError;
        EXPECT_EQ(info.result, TagResultIoError);
        EXPECT_EQ(file.Read(), before);
        // A reader waits for the writer as long, then the file is busy for it too.
        EXPECT_EQ(Open(file), TagResultIoError);
        EXPECT_EQ(LastFailure(control.get()).step, TagFailureStepLock);
    }
    // The other writer went out of scope with the block above, so its lock is gone and the same
    // object can open the file again.
    ASSERT_EQ(Open(file), TagResultOk);
}

}  // namespace
}  // namespace mp4tag::test
