// The Windows platform layer below the streams: shared libraries and files.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mp4/io/FileStream.h"
#include "mp4/io/InPlace.h"
#include "mp4/io/PendingStream.h"
#include "platform/DynamicLibrary.h"
#include "platform/File.h"
#include "support/FileFaults.h"
#include "support/OpenStream.h"
#include "support/TempFile.h"

namespace mp4tag::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder in the temporary folder, removed with everything in it.
class TempFolder final {
  public:
    // The process id in the name keeps two test processes apart. Within one process, two live
    // objects need different names, because the constructor empties whatever already lies at its
    // path.
    explicit TempFolder(const std::u8string& name) {
        path = fs::temp_directory_path() /
               (name + u8"-" +
                reinterpret_cast<const char8_t*>(std::to_string(::GetCurrentProcessId()).c_str()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // Locals declared after the folder are destroyed before this runs. Declare the folder first,
    // since Windows does not delete a library file that is still loaded.
    ~TempFolder() { test::RemoveTree(path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    fs::path path;
};

// A real library of the system under a name the system does not know.
fs::path CopySystemLibrary(const fs::path& target) {
    wchar_t system[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_GT(length, 0u);
    // The tests look up "malloc" in the copy, so the source has to be a library that exports it.
    fs::copy_file(fs::path(system) / L"msvcrt.dll", target, fs::copy_options::overwrite_existing);
    return target;
}

// LoadByPath takes a const char*, while u8string() gives char8_t units. They are copied one by
// one, so the UTF-8 bytes stay as they are; path.string() would convert to the ANSI code page
// instead.
std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Sets PATH for the life of the object and puts the old value back.
class ScopedSearchPath final {
  public:
    explicit ScopedSearchPath(const std::wstring& value) {
        // With no buffer the call returns the size including the terminator; with one it returns
        // the length without it. For a PATH of "C:\a" that is 5, then 4, so the second resize cuts
        // the terminator off.
        const DWORD needed = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
        previous.resize(needed);
        previous.resize(::GetEnvironmentVariableW(L"PATH", previous.data(), needed));
        ::SetEnvironmentVariableW(L"PATH", value.c_str());
    }
    // PATH belongs to the whole process, so objects of this class must end in the reverse order of
    // their creation, or an older value comes back too early.
    ~ScopedSearchPath() { ::SetEnvironmentVariableW(L"PATH", previous.c_str()); }
    ScopedSearchPath(const ScopedSearchPath&) = delete;
    ScopedSearchPath& operator=(const ScopedSearchPath&) = delete;

  private:
    std::wstring previous;
};

TEST(DynamicLibrary, LoadsBySystemSearchAndFindsSymbols) {
    std::unique_ptr<DynamicLibrary> kernel(DynamicLibrary::LoadByName("kernel32.dll"));
    ASSERT_NE(kernel, nullptr);
    // The cast has to match the export's real signature, WINAPI included: on 32-bit x86 a wrong
    // calling convention would upset the stack.
    auto* processId = reinterpret_cast<DWORD(WINAPI*)()>(kernel->Symbol("GetCurrentProcessId"));
    ASSERT_NE(processId, nullptr);
    EXPECT_EQ(processId(), ::GetCurrentProcessId());
    EXPECT_EQ(kernel->Symbol("NoSuchExportInKernel32"), nullptr);
    EXPECT_EQ(kernel->Symbol(nullptr), nullptr);
}

TEST(DynamicLibrary, RefusesPathsAndMissingLibraries) {
    // "C:kernel32.dll" has no slash but is still a path, relative to the current directory of
    // drive C.
    const char* refused[] = {
        ".\\kernel32.dll",
        "./kernel32.dll",
        "C:kernel32.dll",
        "C:\\windows\\system32\\kernel32.dll",
        "mp4tag-does-not-exist.dll",
        "",
        nullptr,
    };
    for (const char* name : refused) {
        SCOPED_TRACE(name == nullptr ? "(null)" : name);
        EXPECT_EQ(DynamicLibrary::LoadByName(name), nullptr);
    }
    EXPECT_EQ(DynamicLibrary::LoadByPath("C:\\nonexistent\\mp4tag.dll"), nullptr);
    EXPECT_EQ(DynamicLibrary::LoadByPath(""), nullptr);
    EXPECT_EQ(DynamicLibrary::LoadByPath(nullptr), nullptr);
}

TEST(DynamicLibrary, LoadByNameSkipsTheCurrentDirectory) {
    TempFolder folder(u8"mp4tag-dl");
    const fs::path decoy = CopySystemLibrary(folder.path / "mp4tag-decoy.dll");
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path);
    std::unique_ptr<DynamicLibrary> byName(DynamicLibrary::LoadByName("mp4tag-decoy.dll"));
    std::unique_ptr<DynamicLibrary> relativePath;
    {
        // A relative entry of PATH means the current directory and is passed over.
        ScopedSearchPath search(L".;mp4tag-no-such-folder");
        relativePath.reset(DynamicLibrary::LoadByName("mp4tag-decoy.dll"));
    }
    // This shows that the decoy can be loaded, so the two nulls mean it was not found rather than
    // that it is broken. It comes last because Windows can satisfy a bare name with a module of
    // that name already loaded.
    std::unique_ptr<DynamicLibrary> byPath(DynamicLibrary::LoadByPath(Utf8(decoy).c_str()));
    // Restored before the folder goes away, as Windows does not remove a directory that is a
    // process's current one.
    fs::current_path(previous);
    EXPECT_EQ(byName, nullptr);
    EXPECT_EQ(relativePath, nullptr);
    EXPECT_NE(byPath, nullptr);
}

TEST(DynamicLibrary, LoadByNameSearchesTheAbsoluteFoldersOfPath) {
    TempFolder folder(u8"mp4tag-dl-path");
    CopySystemLibrary(folder.path / "mp4tag-on-path.dll");
    // The missing folder comes first, so the search has to carry on after an entry that yields
    // nothing.
    ScopedSearchPath search(L"C:\\mp4tag-no-such-folder;" + folder.path.wstring());
    std::unique_ptr<DynamicLibrary> library(DynamicLibrary::LoadByName("mp4tag-on-path.dll"));
    ASSERT_NE(library, nullptr);
    EXPECT_NE(library->Symbol("malloc"), nullptr);
}

TEST(DynamicLibrary, LoadByPathTakesUtf8) {
    TempFolder folder(u8"mp4tag-dl-\u00FC\u97F3\u697D");
    const fs::path library = CopySystemLibrary(folder.path / u8"d\u00E9cor-\u03A9.dll");
    std::unique_ptr<DynamicLibrary> loaded(DynamicLibrary::LoadByPath(Utf8(library).c_str()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded->Symbol("malloc"), nullptr);
}

TEST(File, RefusesDevicesAndFolders) {
    TempFolder folder(u8"mp4tag-file-kinds");
    // Kept in a named string because the list in the loop below holds only a pointer into it.
    const std::u16string folderPath = folder.path.u16string();
    for (const char16_t* path : {u"NUL", u"CON", u"\\\\.\\NUL", folderPath.c_str()}) {
        for (bool forWriting : {false, true}) {
            std::unique_ptr<File> file(File::Open(path, forWriting));
            EXPECT_EQ(file, nullptr);
        }
    }
}

// Reads the four bytes and replaces the second one through the platform file.
void RoundTrip(const std::u16string& path) {
    std::unique_ptr<File> file(File::Open(path.c_str(), true));
    ASSERT_NE(file, nullptr);
    int64_t size = 0;
    ASSERT_TRUE(file->QuerySize(size));
    EXPECT_EQ(size, 4);
    uint8_t bytes[4] = {};
    EXPECT_EQ(file->Read(bytes, 4), 4u);
    // The last byte is checked rather than the second, which an earlier call on the same file has
    // already changed to 0xAA.
    EXPECT_EQ(bytes[3], 4);
    // The read left the position at 4. Without this step the write would append a fifth byte, and
    // the next call would find the wrong size.
    ASSERT_TRUE(file->SetPosition(1));
    EXPECT_EQ(file->Write("\xAA", 1), 1u);
    EXPECT_TRUE(file->Flush());
}

// Deep folders whose file path is far beyond MAX_PATH, made one level at a time in the
// extended form.
fs::path MakeLongFolder(const fs::path& base) {
    fs::path folder = base;
    for (int i = 0; i < 6; ++i) {
        // Each level adds 61 characters with its separator, so six add 366 whatever the length of
        // the base, while each single name stays within the 255 a file system allows.
        folder /= std::string(60, static_cast<char>('a' + i));
        const std::wstring extended = L"\\\\?\\" + folder.wstring();
        EXPECT_TRUE(::CreateDirectoryW(extended.c_str(), nullptr));
    }
    return folder;
}

TEST(File, PathsLongerThanMaxPath) {
    TempFolder base(u8"mp4tag-long");
    const fs::path folder = MakeLongFolder(base.path);
    const fs::path target = folder / "long-name.m4a";
    ASSERT_GT(target.wstring().size(), 300u);
    const std::wstring targetExtended = L"\\\\?\\" + target.wstring();
    {
        // The file is made through the C runtime, so the test of File::Open does not rest on File
        // itself. The block's end closes it, which writes out the four buffered bytes before
        // RoundTrip asks for the size.
        std::unique_ptr<FILE, int (*)(FILE*)> out(::_wfopen(targetExtended.c_str(), L"wb"),
                                                  &std::fclose);
        ASSERT_NE(out, nullptr);
        std::fwrite("\x01\x02\x03\x04", 1, 4, out.get());
    }
    std::u16string plain = target.u16string();
    RoundTrip(plain);
    // With '/' as separator and a "." step, the way a caller may spell it.
    std::u16string spelled = (folder / "." / "long-name.m4a").u16string();
    for (char16_t& unit : spelled) {
        if (unit == u'\\')
            unit = u'/';
    }
    RoundTrip(spelled);
    // Already in the extended form.
    const std::u16string given(targetExtended.begin(), targetExtended.end());
    RoundTrip(given);
    EXPECT_EQ(File::Open((folder / "missing.m4a").u16string().c_str(), true), nullptr);
    // Opening for writing must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(L"\\\\?\\" + (folder / "missing.m4a").wstring()));
}

// The commit's own calls through Win32 at a path beyond MAX_PATH with a non-ASCII name: the
// lock keeps a second writer out but no reader, the room is reserved, the file's identity is
// the same through two handles, and the record left in the file by a commit that stopped for
// good is found there and rolls the file back.
TEST(File, CommitCallsAndTheRecordOnALongNonAsciiPath) {
    TempFolder base(u8"mp4tag-record");
    const fs::path folder = MakeLongFolder(base.path);
    const std::u16string path = (folder / u8"caf\u00e9-\u266b.m4a").u16string();
    // The pattern makes a shifted copy visible: bytes 100 apart differ by 700 or 701, which is 188
    // or 189 modulo 256 and never 0. Offset 1100 holds 24, but 91 once the byte from offset 1000
    // has moved there.
    std::vector<uint8_t> original(3000);
    for (size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<uint8_t>(i * 7 + i / 251);
    auto write = [&] {
        std::unique_ptr<File> created(File::Create(path.c_str()));
        return created && created->Write(original.data(), original.size()) == original.size();
    };
    ASSERT_TRUE(write());
    std::unique_ptr<File> writer(File::Open(path.c_str(), true));
    std::unique_ptr<File> second(File::Open(path.c_str(), true));
    std::unique_ptr<File> reader(File::Open(path.c_str(), false));
    ASSERT_TRUE(writer && second && reader);
    // Starts as true so that the false expected below must have been written by Lock.
    bool noLocks = true;
    ASSERT_TRUE(writer->Lock(0, noLocks));
    EXPECT_FALSE(noLocks);
    EXPECT_FALSE(second->Lock(50, noLocks));
    EXPECT_EQ(LastError(), EWOULDBLOCK);
    uint8_t head[4] = {};
    // A Windows byte-range lock can also stop reads through other handles, so this read shows that
    // the lock leaves the start of the file readable.
    EXPECT_EQ(reader->Read(head, 4), 4u);
    FileIdentity one;
    FileIdentity two;
    ASSERT_TRUE(writer->QueryIdentity(one));
    ASSERT_TRUE(reader->QueryIdentity(two));
    EXPECT_EQ(one.volume, two.volume);
    EXPECT_EQ(one.index, two.index);
    ASSERT_TRUE(writer->Reserve(4000));
    int64_t size = 0;
    ASSERT_TRUE(writer->QuerySize(size));
    EXPECT_EQ(size, 4000);
    // Reserve made the file itself 4000 bytes long, so the length is set back to the real content.
    ASSERT_TRUE(writer->SetLength(3000));
    EXPECT_TRUE(writer->Sync());
    // All three handles are closed, and the lock with them, before the commit opens the same file.
    writer.reset();
    second.reset();
    reader.reset();

    // A commit moving the tail up by less than a chunk, stopped for good halfway.
    auto commit = [&] {
        const std::unique_ptr<FileStream> opened = test::OpenStream(path, FileMode::Update);
        if (!opened)
            return TagResultIoError;
        FileStream& stream = *opened;
        PendingStream view(stream);
        // The tail moves by 100 bytes, less than the 256 passed to Apply, so its old and new
        // places overlap and a half-done move has already overwritten original bytes.
        if (view.MoveTail(1000, 1100) != TagResultOk)
            return TagResultIoError;
        ApplyOptions options;
        options.file = &stream;
        Failure failure;
        return view.Apply(256, options, failure);
    };
    uint64_t calls = 0;
    {
        // A run without faults counts the file calls of a whole commit, which gives the midpoint
        // for the failing run.
        test::FileFaults faults;
        ASSERT_EQ(commit(), TagResultOk);
        calls = faults.Count();
    }
    // The second commit must start from the same 3000 bytes, or the call at calls / 2 would fall
    // on a different step. This runs outside both fault scopes, so its own calls are not counted.
    ASSERT_TRUE(write());
    {
        test::FileFaults faults;
        faults.At(calls / 2, test::FileFault::Fail, true);
        EXPECT_EQ(commit(), TagResultIoError);
    }
    {
        const std::unique_ptr<FileStream> streamOpened = test::OpenStream(path, FileMode::Update);
        ASSERT_NE(streamOpened, nullptr);
        FileStream& stream = *streamOpened;
        EXPECT_EQ(ProbeRecord(stream), RecordStatePresent);
        // The lock is taken before RecoverFile changes the file.
        ASSERT_EQ(stream.Lock(0), TagResultOk);
        Failure failure;
        bool applied = false;
        ASSERT_EQ(RecoverFile(stream, true, failure, applied), TagResultOk);
        EXPECT_TRUE(applied);
    }
    std::unique_ptr<File> check(File::Open(path.c_str(), false));
    ASSERT_NE(check, nullptr);
    // Ten bytes more than the original, so that a read of exactly 3000 also proves that nothing of
    // the moved tail is left behind the old end.
    std::vector<uint8_t> after(original.size() + 10);
    EXPECT_EQ(check->Read(after.data(), after.size()), original.size());
    after.resize(original.size());
    EXPECT_EQ(after, original);
}

}  // namespace
}  // namespace mp4tag::platform
