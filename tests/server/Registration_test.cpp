// Registration through the stand-in registration library, which the module finds by its bare
// name on the library search path.

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "PluginHost.h"

namespace mp4tag::test {
namespace {

#if defined(_WIN32)
// Checks the module's register and unregister exports against a library steered by two environment
// variables: one names the text file that receives the records, the other the result the library
// answers with. The fixture prepares both variables for each of its tests and reads the file back.
// The last two suites stand outside the fixture and need other search paths, one without the
// library and one with a library that lacks the functions, so no single run can pass them all.
// Both probe their own precondition before they call the module.
void SetVariable(const char* name, const char* value) {
    ::_putenv_s(name, value);
}
// An empty value removes the variable.
void ClearVariable(const char* name) {
    ::_putenv_s(name, "");
}
int ProcessId() {
    return static_cast<int>(::GetCurrentProcessId());
}
void* FindLibrary() {
    return ::LoadLibraryW(L"QuorIntrfu.dll");
}
void* LibrarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) {
    ::FreeLibrary(static_cast<HMODULE>(library));
}
#else
void SetVariable(const char* name, const char* value) {
    ::setenv(name, value, 1);
}
void ClearVariable(const char* name) {
    ::unsetenv(name);
}
int ProcessId() {
    return static_cast<int>(::getpid());
}
// A name without a slash makes dlopen go through the library search path instead of opening one
// fixed file.
void* FindLibrary() {
    return ::dlopen("QuorIntrfu.so", RTLD_NOW | RTLD_LOCAL);
}
void* LibrarySymbol(void* library, const char* name) {
    return ::dlsym(library, name);
}
void CloseLibrary(void* library) {
    ::dlclose(library);
}
#endif

// Only the start of a record, up to and including the tab after the third field; what follows that
// tab is not compared.
const char* const kRegistrationLine =
    "{381905FF-E245-4535-9CE6-EAAD3E65029E}\tCATEGORY_Tag_Unicode\tMarlune Plugin\t";

class Registration : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time from sharing one record
        // file.
        registry = std::filesystem::temp_directory_path() /
                   ("mp4tag-registry-" + std::to_string(ProcessId()) + ".txt");
        // A file left by an earlier process with the same id would break the checks that no file
        // exists; removing a missing file is no error.
        std::filesystem::remove(registry);
        SetVariable("MP4TAG_REGISTRY_FILE", registry.string().c_str());
        ClearVariable("MP4TAG_REGISTRY_RESULT");
    }
    void TearDown() override {
        ClearVariable("MP4TAG_REGISTRY_FILE");
        ClearVariable("MP4TAG_REGISTRY_RESULT");
        // With an error code the removal cannot throw out of the teardown.
        std::error_code ignored;
        std::filesystem::remove(registry, ignored);
    }
    // A file that is missing and one that is empty both read as "", so a check against "" accepts
    // either.
    std::string Recorded() const {
        std::ifstream in(registry);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path registry;
};

TEST_F(Registration, RegisterRecordsTheClassAndUnregisterRemovesIt) {
    const PluginModule& module = PluginModule::Get();
    ASSERT_EQ(module.registerServer(), S_OK);
    const std::string recorded = Recorded();
    // A search limited to position 0 is a test for "starts with".
    EXPECT_EQ(recorded.rfind(kRegistrationLine, 0), 0u) << recorded;
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 1);

    // Registering again keeps one record.
    ASSERT_EQ(module.registerServer(), S_OK);
    const std::string again = Recorded();
    EXPECT_EQ(again, recorded);

    ASSERT_EQ(module.unregisterServer(), S_OK);
    EXPECT_EQ(Recorded(), "");
    // Unregistering what is not registered succeeds.
    EXPECT_EQ(module.unregisterServer(), S_OK);
}

TEST_F(Registration, LibraryResultsAreMapped) {
    struct Case {
        const char* libraryResult;
        HRESULT expected;
    };
    // 6 and 12 become E_INVALIDARG and 14 becomes E_ACCESSDENIED; the other failures, -1 included,
    // fall to E_FAIL.
    const Case cases[] = {
        {"6", E_INVALIDARG}, {"12", E_INVALIDARG}, {"14", E_ACCESSDENIED}, {"3", E_FAIL},
        {"1", E_FAIL},       {"13", E_FAIL},       {"-1", E_FAIL},
    };
    const PluginModule& module = PluginModule::Get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libraryResult);
        // The value changes between calls within one process, so the library has to read it anew
        // on every call.
        SetVariable("MP4TAG_REGISTRY_RESULT", c.libraryResult);
        EXPECT_EQ(module.registerServer(), c.expected);
        EXPECT_EQ(module.unregisterServer(), c.expected);
        // A refused registration may not leave a record file behind; this relies on the fixture
        // having removed any older one.
        EXPECT_FALSE(std::filesystem::exists(registry));
    }
    SetVariable("MP4TAG_REGISTRY_RESULT", "0");
    EXPECT_EQ(module.registerServer(), S_OK);
    EXPECT_TRUE(std::filesystem::exists(registry));
    EXPECT_EQ(module.unregisterServer(), S_OK);
}

TEST_F(Registration, RegistrationCreatesNoObject) {
    ASSERT_EQ(PluginModule::Get().registerServer(), S_OK);
    // The unload answer turns S_FALSE while an object lives, so S_OK here shows that registering
    // left none behind.
    EXPECT_EQ(CanUnloadNow(), S_OK);
    ASSERT_EQ(PluginModule::Get().unregisterServer(), S_OK);
}

// Run without the stand-in on the search path.
TEST(RegistrationWithoutLibrary, MissingLibraryFails) {
    // The test first looks for the library itself: were it found, the calls below would reach it
    // and say nothing about a missing one.
    void* found = FindLibrary();
    if (found != nullptr)
        CloseLibrary(found);
    ASSERT_EQ(found, nullptr) << "the registration library must not be on the search path";
    EXPECT_EQ(PluginModule::Get().registerServer(), E_FAIL);
    EXPECT_EQ(PluginModule::Get().unregisterServer(), E_FAIL);
}

// Run with a library of that name on the search path that lacks both functions.
TEST(RegistrationWithoutFunctions, MissingFunctionsFail) {
    void* found = FindLibrary();
    ASSERT_NE(found, nullptr) << "a library of that name must be on the search path";
    // Either function alone spoils the precondition. The lookups must come before the library is
    // closed, since they need its handle.
    const bool hasFunctions = LibrarySymbol(found, "QuorRegisterServerEx") != nullptr ||
                              LibrarySymbol(found, "QuorUnregisterServer") != nullptr;
    CloseLibrary(found);
    ASSERT_FALSE(hasFunctions);
    EXPECT_EQ(PluginModule::Get().registerServer(), E_FAIL);
    EXPECT_EQ(PluginModule::Get().unregisterServer(), E_FAIL);
}

}  // namespace
}  // namespace mp4tag::test
