// A module as an older one would be: it hands out the real module's plug-in objects, but
// without the control table, so that the tool's tests can check how it does without one. The
// real module's path comes from MP4TAG_REAL_PLUGIN.

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "server/TagPluginInterface.h"

namespace {

// Forwards every slot of ITagPlugin to the real object; QueryInterface knows only ITagPlugin.
class PlainPlugin final : public ITagPlugin {
  public:
    explicit PlainPlugin(ITagPlugin* real) : real(real) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (!SameGuid(iid, kIidIUnknown) && !SameGuid(iid, kIidITagPlugin))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<ITagPlugin*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references;
        if (left == 0) {
            real->Release();
            delete this;
        }
        return left;
    }
    int32_t STDMETHODCALLTYPE GetInfo(PluginInfo* info) override { return real->GetInfo(info); }
    int32_t STDMETHODCALLTYPE ReservedA(uint32_t a, uint32_t b) override {
        return real->ReservedA(a, b);
    }
    int32_t STDMETHODCALLTYPE GetDescription(PluginDescription* description) override {
        return real->GetDescription(description);
    }
    int32_t STDMETHODCALLTYPE Open(const ComChar* path) override { return real->Open(path); }
    int32_t STDMETHODCALLTYPE OpenAlternate(const ComChar* path) override {
        return real->OpenAlternate(path);
    }
    int32_t STDMETHODCALLTYPE Commit() override { return real->Commit(); }
    int32_t STDMETHODCALLTYPE Close() override { return real->Close(); }
    int32_t STDMETHODCALLTYPE GetField(uint32_t field, uint32_t* kind, void* buffer,
                                       uint32_t* length) override {
        return real->GetField(field, kind, buffer, length);
    }
    int32_t STDMETHODCALLTYPE ReservedB(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                        uint32_t f) override {
        return real->ReservedB(a, b, c, d, e, f);
    }
    int32_t STDMETHODCALLTYPE SetField(uint32_t field, uint32_t kind, const void* data,
                                       uint32_t length) override {
        return real->SetField(field, kind, data, length);
    }
    int32_t STDMETHODCALLTYPE ReservedC(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                        uint32_t f) override {
        return real->ReservedC(a, b, c, d, e, f);
    }

  private:
    ITagPlugin* real;
    std::atomic<ULONG> references{1};
};

// Makes plain objects around the real factory's.
class PlainFactory final : public IClassFactory {
  public:
    explicit PlainFactory(IClassFactory* real) : real(real) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (!SameGuid(iid, kIidIUnknown) && !SameGuid(iid, kIidIClassFactory))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references;
        if (left == 0) {
            real->Release();
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (!SameGuid(iid, kIidITagPlugin))
            return E_NOINTERFACE;
        void* made = nullptr;
        const HRESULT result = real->CreateInstance(outer, iid, &made);
        if (result != S_OK)
            return result;
        *object = static_cast<ITagPlugin*>(new PlainPlugin(static_cast<ITagPlugin*>(made)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override { return real->LockServer(lock); }

  private:
    IClassFactory* real;
    std::atomic<ULONG> references{1};
};

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    const char* path = std::getenv("MP4TAG_REAL_PLUGIN");
    void* library = path != nullptr ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    auto getClassObject =
        library != nullptr
            ? reinterpret_cast<DllGetClassObjectFunction>(::dlsym(library, "DllGetClassObject"))
            : nullptr;
    if (getClassObject == nullptr || object == nullptr)
        return E_FAIL;
    void* real = nullptr;
    const HRESULT result = getClassObject(clsid, iid, &real);
    if (result != S_OK)
        return result;
    *object = static_cast<IClassFactory*>(new PlainFactory(static_cast<IClassFactory*>(real)));
    return S_OK;
}

// The real module stays loaded for the process's life; so does this one.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return S_FALSE;
}
