// The POSIX platform layer below the streams: shared libraries and files.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DynamicLibrary.h"
#include "platform/File.h"
#include "support/TempFile.h"

namespace mp4tag::platform {
namespace {

// Runs the library loader and the file wrapper against the real system: libm, a FIFO, /dev/null
// and files in the temporary folder. The Load and Open calls return raw pointers, which the tests
// that expect success take into a unique_ptr at once; null is how both report a refusal. The
// loader tests keep lookup by name apart from lookup by path, and the file tests go from what Open
// turns away, over long paths, to one handle whose position, content and length change step by
// step.
TEST(DynamicLibrary, LoadsBySystemSearchAndFindsSymbols) {
    std::unique_ptr<DynamicLibrary> math(DynamicLibrary::LoadByName("libm.so.6"));
    ASSERT_NE(math, nullptr);
    auto* cosine = reinterpret_cast<double (*)(double)>(math->Symbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(math->Symbol("no_such_symbol_in_libm"), nullptr);
    EXPECT_EQ(math->Symbol(nullptr), nullptr);
}

TEST(DynamicLibrary, RefusesPathsAndMissingLibraries) {
    // dlopen takes a name with a slash as a path and skips its search, so such names must give
    // null even where the file exists.
    EXPECT_EQ(DynamicLibrary::LoadByName("./libm.so.6"), nullptr);
    EXPECT_EQ(DynamicLibrary::LoadByName("/lib/x86_64-linux-gnu/libm.so.6"), nullptr);
    EXPECT_EQ(DynamicLibrary::LoadByName("libmp4tag-does-not-exist.so"), nullptr);
    EXPECT_EQ(DynamicLibrary::LoadByName(""), nullptr);
    EXPECT_EQ(DynamicLibrary::LoadByName(nullptr), nullptr);
    EXPECT_EQ(DynamicLibrary::LoadByPath("/nonexistent/libmp4tag.so"), nullptr);
}

// The path of a shared library this process has mapped, found through /proc/self/maps.
std::filesystem::path MappedLibrary(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        // The fields in front of the path hold no slash, so the first one starts it. "libm.so"
        // also matches "libm.so.6", and the first mapping that fits wins.
        if (slash != std::string::npos && line.find(name, slash) != std::string::npos) {
            return line.substr(slash);
        }
    }
    return {};
}

TEST(DynamicLibrary, LoadByNameSkipsTheCurrentDirectory) {
    const std::filesystem::path libm = MappedLibrary("libm.so");
    ASSERT_FALSE(libm.empty());
    // A real library under a name the system does not know, in the working directory.
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("mp4tag-dl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const std::filesystem::path decoy = directory / "libmp4tag-decoy.so";
    std::filesystem::copy_file(libm, decoy, std::filesystem::copy_options::overwrite_existing);
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back before the checks.
    std::filesystem::current_path(directory);
    std::unique_ptr<DynamicLibrary> byName(DynamicLibrary::LoadByName("libmp4tag-decoy.so"));
    std::unique_ptr<DynamicLibrary> byPath(DynamicLibrary::LoadByPath(decoy.c_str()));
    std::filesystem::current_path(previous);
    // The same file loads by its path, which shows that the null by name comes from the search and
    // not from a broken copy.
    EXPECT_EQ(byName, nullptr);
    EXPECT_NE(byPath, nullptr);
    byPath.reset();
    std::filesystem::remove_all(directory);
}

TEST(File, OpenNeverCreatesAndRefusesEmptyPaths) {
    const std::filesystem::path missing =
        std::filesystem::temp_directory_path() / "mp4tag-platform-missing.bin";
    std::filesystem::remove(missing);
    for (bool forWriting : {false, true}) {
        EXPECT_EQ(File::Open(missing.u16string().c_str(), forWriting), nullptr);
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    EXPECT_EQ(File::Open(u"", false), nullptr);
    EXPECT_EQ(File::Open(nullptr, false), nullptr);
}

// A FIFO without a writer would hold up a plain open for reading; it, a directory and a device
// are refused at once, for reading and for writing.
TEST(File, RefusesWhatIsNotARegularFileWithoutWaiting) {
    const std::filesystem::path fifo =
        std::filesystem::temp_directory_path() / ("mp4tag-fifo-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path paths[] = {fifo, std::filesystem::temp_directory_path(),
                                           "/dev/null"};
    for (const std::filesystem::path& path : paths) {
        for (bool forWriting : {false, true}) {
            SCOPED_TRACE(path.string() + (forWriting ? " for writing" : " for reading"));
            // The open runs on its own thread so that a wait can be timed. The captures by
            // reference hold because get() below waits for the thread's work within the same
            // round.
            auto opened = std::async(std::launch::async, [&] {
                return std::unique_ptr<File>(File::Open(path.u16string().c_str(), forWriting));
            });
            // The future of std::async waits in its destructor, so without a writer a stuck open
            // would hang the test even after the ten seconds.
            if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                // Lets the open go on, so that the test ends.
                ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
                ADD_FAILURE() << "the open waited for a writer";
            }
            EXPECT_EQ(opened.get(), nullptr);
        }
    }
    std::filesystem::remove(fifo);
}

// Paths of every length open, also around the length converted on the stack (1,023 bytes and
// the zero) and far past it, with characters of several bytes.
TEST(File, OpensByLongPaths) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("mp4tag-long-" + std::to_string(::getpid()));
    const std::u8string component = std::u8string(100, u8'a') + u8"\u00e4\u00e4";  // 104 bytes
    for (size_t total : {size_t{1022}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{3000}}) {
        SCOPED_TRACE(total);
        std::filesystem::path folder = root;
        // Leaves 101 to 205 bytes for the file name, under the usual limit of 255. With a root of
        // 20 bytes and a total of 1022, eight components give 860, and the name gets 1022 - 860 -
        // 1 = 161.
        while (folder.u8string().size() + 1 + component.size() + 1 + 100 < total)
            folder /= component;
        std::filesystem::create_directories(folder);
        const std::filesystem::path path =
            folder / std::string(total - folder.u8string().size() - 1, 'f');
        ASSERT_EQ(path.u8string().size(), total);
        // The temporary stream closes at the end of the statement, so the four bytes are in the
        // file before Open.
        std::ofstream(path, std::ios::binary) << "long";
        std::unique_ptr<File> file(File::Open(path.u16string().c_str(), false));
        ASSERT_NE(file, nullptr);
        char bytes[8] = {};
        EXPECT_EQ(file->Read(bytes, sizeof bytes), 4u);
        EXPECT_EQ(std::string(bytes, 4), "long");
    }
    std::filesystem::remove_all(root);
}

TEST(File, ReadWritePositionAndLength) {
    test::TempFile temp({1, 2, 3, 4});
    std::unique_ptr<File> file(File::Open(temp.Path16().c_str(), true));
    ASSERT_NE(file, nullptr);
    int64_t size = 0;
    ASSERT_TRUE(file->QuerySize(size));
    EXPECT_EQ(size, 4);
    uint8_t bytes[4] = {};
    EXPECT_EQ(file->Read(bytes, 4), 4u);
    EXPECT_EQ(file->Read(bytes, 1), 0u);
    int64_t position = 0;
    ASSERT_TRUE(file->GetPosition(position));
    EXPECT_EQ(position, 4);
    ASSERT_TRUE(file->SetPosition(1));
    EXPECT_EQ(file->Write("\xAA", 1), 1u);
    EXPECT_FALSE(file->SetPosition(-1));
    // Growing from 4 to 6 adds two bytes that read as zero, seen in the last check.
    ASSERT_TRUE(file->SetLength(6));
    ASSERT_TRUE(file->QuerySize(size));
    EXPECT_EQ(size, 6);
    EXPECT_FALSE(file->SetLength(-1));
    // Closes the handle before the content is read back another way.
    file.reset();
    EXPECT_EQ(temp.Read(), (std::vector<uint8_t>{1, 0xAA, 3, 4, 0, 0}));
}

}  // namespace
}  // namespace mp4tag::platform
