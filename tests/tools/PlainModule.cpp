// A module as an older one would be: it hands out the real module's plug-in objects, but
// without the control table, so that the tool's tests can check how it does without one. The
// real module's path comes from MP4TAG_REAL_PLUGIN. With MP4TAG_OLDER_TABLES set it is a 0.2
// module instead: the control table tells version 0.2.0, and the item table's slots that came
// with 0.3 end the process, as calling past the end of an older table would go wrong.

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "server/TagPluginInterface.h"

namespace {

// The real control table, telling version 0.2.0.
class OlderControl final : public ITagPluginControl {
  public:
    // Takes over the reference that QueryInterface gave to PlainPlugin's constructor, so no AddRef
    // is made here. The owner is kept without counting it.
    OlderControl(IUnknown& owner, ITagPluginControl* real) : owner(owner), real(real) {}
    // Runs when PlainPlugin deletes its tables. A caller's Release on this table cannot start it
    // directly, because the table has no count of its own.
    ~OlderControl() { real->Release(); }

    // Goes to the owner, so that the plug-in and its tables answer alike and share one IUnknown.
    // Asking the real table instead would hand out real interfaces and lead the caller past these
    // wrappers.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return owner.QueryInterface(iid, object);
    }
    // The count is the plug-in object's, so a caller that holds just this table keeps the whole
    // object alive.
    ULONG STDMETHODCALLTYPE AddRef() override { return owner.AddRef(); }
    // When this drops the last reference, the owner deletes this table before the call returns. No
    // member may be touched after it.
    ULONG STDMETHODCALLTYPE Release() override { return owner.Release(); }
    int32_t STDMETHODCALLTYPE SetCommitFlags(uint32_t flags) override {
        return real->SetCommitFlags(flags);
    }
    int32_t STDMETHODCALLTYPE GetLastFailure(TagFailureInfo* info) override {
        return real->GetLastFailure(info);
    }
    // Answers by itself instead of asking the real module, whose version would differ. The caller
    // must give three valid pointers.
    int32_t STDMETHODCALLTYPE GetVersion(uint32_t* major, uint32_t* minor,
                                         uint32_t* patch) override {
        *major = 0;
        *minor = 2;
        *patch = 0;
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetFieldPart(uint32_t field, uint32_t offset, void* buffer,
                                           uint32_t* length) override {
        return real->GetFieldPart(field, offset, buffer, length);
    }
    // Ends the process by SIGABRT, so a tool that ignores the version shows up as killed by a
    // signal, not as an ordinary error result it might handle.
    int32_t STDMETHODCALLTYPE GetFileEnd(TagFileEnd*) override { std::abort(); }

  private:
    // Not counted on purpose of lifetime: the owner owns this table, and a counted reference back
    // would keep the owner's count from reaching zero.
    IUnknown& owner;
    ITagPluginControl* real;
};

// The real item table as 0.2 had it.
class OlderItems final : public ITagPluginItems {
  public:
    // Ownership is as in OlderControl: the real table's reference is taken over, the owner's is
    // not counted.
    OlderItems(IUnknown& owner, ITagPluginItems* real) : owner(owner), real(real) {}
    ~OlderItems() { real->Release(); }

    // The owner answers here too, so the control table can be reached from the item table and the
    // other way round.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return owner.QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner.Release(); }
    int32_t STDMETHODCALLTYPE GetItem(const TagItemKey* key, uint32_t* kind, void* buffer,
                                      uint32_t* length) override {
        return real->GetItem(key, kind, buffer, length);
    }
    int32_t STDMETHODCALLTYPE SetItem(const TagItemKey* key, uint32_t kind, const void* data,
                                      uint32_t length) override {
        return real->SetItem(key, kind, data, length);
    }
    int32_t STDMETHODCALLTYPE RemoveItem(const TagItemKey* key) override {
        return real->RemoveItem(key);
    }
    int32_t STDMETHODCALLTYPE GetItemCount(uint32_t* count) override {
        return real->GetItemCount(count);
    }
    int32_t STDMETHODCALLTYPE GetItemInfo(uint32_t index, TagItemInfo* info) override {
        return real->GetItemInfo(index, info);
    }
    int32_t STDMETHODCALLTYPE GetItemName(uint32_t index, uint32_t part, TagChar* buffer,
                                          uint32_t* length) override {
        return real->GetItemName(index, part, buffer, length);
    }
    int32_t STDMETHODCALLTYPE GetPictureCount(uint32_t* count) override {
        return real->GetPictureCount(count);
    }
    int32_t STDMETHODCALLTYPE GetPicture(uint32_t index, uint32_t* kind, void* buffer,
                                         uint32_t* length) override {
        return real->GetPicture(index, kind, buffer, length);
    }
    int32_t STDMETHODCALLTYPE SetPicture(uint32_t index, uint32_t kind, const void* data,
                                         uint32_t length) override {
        return real->SetPicture(index, kind, data, length);
    }
    int32_t STDMETHODCALLTYPE RemovePicture(uint32_t index) override {
        return real->RemovePicture(index);
    }
    // With this slot closed, a picture has to be read whole through GetPicture, which is still
    // forwarded.
    int32_t STDMETHODCALLTYPE GetPicturePart(uint32_t, uint32_t, void*, uint32_t*) override {
        std::abort();
    }
    int32_t STDMETHODCALLTYPE GetPictureField(uint32_t, uint32_t*) override { std::abort(); }
    // The slots for an item's separate values abort too. GetItem and SetItem remain for items.
    int32_t STDMETHODCALLTYPE GetItemValue(const TagItemKey*, uint32_t, uint32_t*, void*,
                                           uint32_t*) override {
        std::abort();
    }
    int32_t STDMETHODCALLTYPE AddItemValue(const TagItemKey*, uint32_t, const void*,
                                           uint32_t) override {
        std::abort();
    }
    int32_t STDMETHODCALLTYPE GetItemBox(uint32_t, void*, uint32_t*) override { std::abort(); }
    int32_t STDMETHODCALLTYPE SetItemBox(const void*, uint32_t) override { std::abort(); }

  private:
    IUnknown& owner;
    ITagPluginItems* real;
};

// Forwards every slot of ITagPlugin to the real object; QueryInterface knows only ITagPlugin.
class PlainPlugin final : public ITagPlugin {
  public:
    // Takes over the reference that CreateInstance got from the real factory. Without the variable
    // both table pointers stay null, and QueryInterface then refuses the two table interfaces.
    explicit PlainPlugin(ITagPlugin* real) : real(real) {
        // The variable's presence decides, not its value: "0" or an empty value also turns the
        // older tables on.
        if (std::getenv("MP4TAG_OLDER_TABLES") == nullptr)
            return;
        void* control = nullptr;
        void* items = nullptr;
        // If the real object lacks the table, the pointer stays null and this object refuses the
        // interface as well. Passing *this from the constructor works because OlderControl just
        // stores the reference.
        if (real->QueryInterface(kIidITagPluginControl, &control) == S_OK)
            olderControl = new OlderControl(*this, static_cast<ITagPluginControl*>(control));
        if (real->QueryInterface(kIidITagPluginItems, &items) == S_OK)
            olderItems = new OlderItems(*this, static_cast<ITagPluginItems*>(items));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        // The tables must be tried before the test below, which refuses whatever is neither
        // IUnknown nor ITagPlugin.
        if (olderControl != nullptr && SameGuid(iid, kIidITagPluginControl)) {
            // Counts this object, the same count that the table's own Release lowers. The cast
            // comes before the store because a void pointer no longer knows which interface it
            // points to.
            AddRef();
            *object = static_cast<ITagPluginControl*>(olderControl);
            return S_OK;
        }
        if (olderItems != nullptr && SameGuid(iid, kIidITagPluginItems)) {
            AddRef();
            *object = static_cast<ITagPluginItems*>(olderItems);
            return S_OK;
        }
        // IUnknown and ITagPlugin give the same pointer, as COM asks of an object's identity.
        if (!SameGuid(iid, kIidIUnknown) && !SameGuid(iid, kIidITagPlugin))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<ITagPlugin*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because the object, and its counter with it, is gone by the time the
        // value is returned.
        const ULONG left = --references;
        if (left == 0) {
            // The real tables go first: each holds a reference on the real object.
            delete olderControl;
            delete olderItems;
            // Gives back the reference taken over in the constructor. It must come before the
            // deletion of this object, which holds the pointer.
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
    // Owned by this object and deleted in its last Release. Null means that the interface is not
    // offered.
    OlderControl* olderControl = nullptr;
    OlderItems* olderItems = nullptr;
    // Starts at 1 for the caller of CreateInstance, which receives the new object without a
    // further AddRef.
    std::atomic<ULONG> references{1};
};

// Makes plain objects around the real factory's.
class PlainFactory final : public IClassFactory {
  public:
    // Takes over the class object's reference from DllGetClassObject and gives it back in the last
    // Release.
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
        // Any other interface is refused, IUnknown included. The real factory is then asked for
        // ITagPlugin, which is what makes the cast of its void pointer below valid.
        if (!SameGuid(iid, kIidITagPlugin))
            return E_NOINTERFACE;
        void* made = nullptr;
        const HRESULT result = real->CreateInstance(outer, iid, &made);
        // The real factory's error is passed on as it is. The caller's pointer is already null and
        // no wrapper has been made.
        if (result != S_OK)
            return result;
        *object = static_cast<ITagPlugin*>(new PlainPlugin(static_cast<ITagPlugin*>(made)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override { return real->LockServer(lock); }

  private:
    IClassFactory* real;
    // Starts at 1 for the caller of DllGetClassObject.
    std::atomic<ULONG> references{1};
};

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    const char* path = std::getenv("MP4TAG_REAL_PLUGIN");
    // RTLD_NOW makes a module with unresolved symbols fail here and not at a later call.
    // RTLD_LOCAL keeps its symbols, among them another DllGetClassObject, out of the global scope;
    // dlsym finds that one through the handle.
    void* library = path != nullptr ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    auto getClassObject =
        library != nullptr
            ? reinterpret_cast<DllGetClassObjectFunction>(::dlsym(library, "DllGetClassObject"))
            : nullptr;
    // One result covers an unset variable, a module that does not load, a missing entry point and
    // a null out pointer.
    if (getClassObject == nullptr || object == nullptr)
        return E_FAIL;
    void* real = nullptr;
    // On success real holds one reference, which the PlainFactory made below takes over.
    const HRESULT result = getClassObject(clsid, iid, &real);
    if (result != S_OK)
        return result;
    *object = static_cast<IClassFactory*>(new PlainFactory(static_cast<IClassFactory*>(real)));
    return S_OK;
}

// The real module stays loaded for the process's life; so does this one.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    // S_FALSE tells the host to keep the module loaded, so the code of objects still in use stays
    // in memory.
    return S_FALSE;
}
