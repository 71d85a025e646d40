#pragma once

// Drives the built plug-in module as a host does: loaded by path, reached only through its
// exports and the tables of the objects it hands out.

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/TagPluginInterface.h"
#include "support/TempFile.h"
#include "vocabulary/FieldCatalogue.h"
#include "vocabulary/TagResult.h"

namespace mp4tag::test {

// The module's four exports, found by name in the module loaded by path.
struct PluginModule {
    void* handle = nullptr;
    DllGetClassObjectFunction getClassObject = nullptr;
    DllCanUnloadNowFunction canUnloadNow = nullptr;
    DllRegisterServerFunction registerServer = nullptr;
    DllUnregisterServerFunction unregisterServer = nullptr;

    // Loaded once per test program and kept, as a host keeps a module it uses.
    static const PluginModule& Get() {
        static const PluginModule module = Load();
        return module;
    }

  private:
    static PluginModule Load() {
        PluginModule module;
        module.handle = Open(MP4TAG_PLUGIN_PATH);
        if (module.handle == nullptr) {
            ADD_FAILURE() << "cannot load " << MP4TAG_PLUGIN_PATH << ": " << LoadError();
            return module;
        }
        module.getClassObject = Find<DllGetClassObjectFunction>(module.handle, "DllGetClassObject");
        module.canUnloadNow = Find<DllCanUnloadNowFunction>(module.handle, "DllCanUnloadNow");
        module.registerServer = Find<DllRegisterServerFunction>(module.handle, "DllRegisterServer");
        module.unregisterServer =
            Find<DllUnregisterServerFunction>(module.handle, "DllUnregisterServer");
        return module;
    }
#if defined(_WIN32)
    // The path as the build gives it (UTF-8), loaded by its UTF-16 form.
    static void* Open(const char* path) {
        const std::filesystem::path wide(std::u8string(path, path + std::strlen(path)));
        return ::LoadLibraryW(wide.wstring().c_str());
    }
    static std::string LoadError() {
        return "error " + std::to_string(::GetLastError());
    }
    static void* Address(void* handle, const char* name) {
        return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
    }
#else
    static void* Open(const char* path) {
        return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    }
    static std::string LoadError() {
        return ::dlerror();
    }
    static void* Address(void* handle, const char* name) {
        return ::dlsym(handle, name);
    }
#endif
    template <typename Function>
    static Function Find(void* handle, const char* name) {
        auto function = reinterpret_cast<Function>(Address(handle, name));
        if (function == nullptr)
            ADD_FAILURE() << "export missing: " << name;
        return function;
    }
};

inline constexpr GUID kUnknownGuid = {
    0x12345678, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

// An out-pointer value no call may leave behind by accident.
inline void* const kUntouched = reinterpret_cast<void*>(uintptr_t{0x5A5A5A5A});

inline IClassFactory* GetFactory() {
    const PluginModule& module = PluginModule::Get();
    void* factory = nullptr;
    EXPECT_EQ(module.getClassObject(kClsidTagPlugin, kIidIClassFactory, &factory), S_OK);
    return static_cast<IClassFactory*>(factory);
}

// An outer object for aggregation that counts its references and the queries it answers.
class CountingOuter final : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        ++queries;
        if (!SameGuid(iid, kIidIUnknown)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    ULONG refs = 1;
    int queries = 0;
};

// A new plug-in object aggregated by `outer`: its inner unknown, or null.
inline IUnknown* CreateAggregated(IUnknown* outer) {
    IClassFactory* factory = GetFactory();
    if (factory == nullptr)
        return nullptr;
    void* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(outer, kIidIUnknown, &object), S_OK);
    factory->Release();
    return static_cast<IUnknown*>(object);
}

// A table other than ITagPlugin on an aggregated object: found through the inner unknown, it
// takes its reference on the outer object and answers for the outer object's identity. The
// reference the table holds is the caller's to release.
template <typename Table>
Table* TableOnOuter(IUnknown* inner, REFIID iid, CountingOuter& outer) {
    void* found = nullptr;
    EXPECT_EQ(inner->QueryInterface(iid, &found), S_OK);
    auto* table = static_cast<Table*>(found);
    if (table == nullptr)
        return nullptr;
    EXPECT_EQ(outer.refs, 2u);
    void* fromTable = nullptr;
    EXPECT_EQ(table->QueryInterface(kIidIUnknown, &fromTable), S_OK);
    EXPECT_EQ(fromTable, &outer);
    EXPECT_EQ(outer.queries, 1);
    return table;
}

// A new plug-in object, not aggregated, through its ITagPlugin interface.
inline ITagPlugin* CreatePlugin() {
    IClassFactory* factory = GetFactory();
    if (factory == nullptr)
        return nullptr;
    void* plugin = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, kIidITagPlugin, &plugin), S_OK);
    factory->Release();
    return static_cast<ITagPlugin*>(plugin);
}

struct ReleasePlugin {
    void operator()(ITagPlugin* plugin) const { plugin->Release(); }
};
using PluginPtr = std::unique_ptr<ITagPlugin, ReleasePlugin>;

inline PluginPtr NewPlugin() {
    return PluginPtr(CreatePlugin());
}

inline HRESULT CanUnloadNow() {
    return PluginModule::Get().canUnloadNow();
}

inline std::filesystem::path DataFile(const char* name) {
    return std::filesystem::path(MP4TAG_TEST_DATA_DIR) / name;
}

inline std::u16string Text16(const ComChar* text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

inline const ComChar* Host(const std::u16string& text) {
    return reinterpret_cast<const ComChar*>(text.c_str());
}

// A writable text buffer as the interface takes it.
inline ComChar* HostBuffer(std::u16string& text) {
    return reinterpret_cast<ComChar*>(text.data());
}

inline uint32_t ByteLength(const std::u16string& text) {
    return static_cast<uint32_t>(text.size() * sizeof(char16_t));
}

// A text field read through the plug-in; the result is kept in `result`.
inline std::u16string ReadText(ITagPlugin* plugin, uint32_t field, int32_t& result) {
    uint32_t kind = 0;
    uint32_t length = 0;
    result = plugin->GetField(field, &kind, nullptr, &length);
    if (result != TagResultOk)
        return {};
    std::u16string text(length / sizeof(char16_t), u'\0');
    result = plugin->GetField(field, &kind, text.data(), &length);
    return text;
}

// A new plug-in object for each test; at the end every object is gone, so the module may unload.
class PluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plugin = NewPlugin();
        ASSERT_NE(plugin, nullptr);
    }
    void TearDown() override {
        plugin.reset();
        EXPECT_EQ(CanUnloadNow(), S_OK);
    }
    // Opens the file in the object; the path is kept for as long as the test runs.
    int32_t Open(const TempFile& file) {
        path = file.Path16();
        return plugin->Open(Host(path));
    }

    PluginPtr plugin;
    std::u16string path;
};

}  // namespace mp4tag::test
