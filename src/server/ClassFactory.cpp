/*
 * Creates objects for one entry of the class table: the entry's creator builds the object, the
 * object completes itself, and only then is it asked for the wanted interface. The factory counts
 * its own references apart from the module lock and deletes itself at zero, so it has to be made
 * with new.
 */
#include "server/ClassFactory.h"

#include "server/ComObjectBase.h"
#include "server/ServerModule.h"

namespace mp4tag {

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    if (!SameGuid(iid, kIidIUnknown) && !SameGuid(iid, kIidIClassFactory)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
}

ULONG STDMETHODCALLTYPE ClassFactory::AddRef() {
    return static_cast<ULONG>(++refCount);
}

ULONG STDMETHODCALLTYPE ClassFactory::Release() {
    const int32_t remaining = --refCount;
    if (remaining != 0)
        return static_cast<ULONG>(remaining);
    delete this;
    return 0;
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    // An aggregating caller must first get the inner unknown, because other interfaces count on
    // the outer one.
    if (outer != nullptr && !SameGuid(iid, kIidIUnknown))
        return CLASS_E_NOAGGREGATION;
    if (object == nullptr)
        return E_POINTER;
    ComObjectBase* created = nullptr;
    HRESULT result = entry.creator(outer, &created);
    if (result < 0)
        return result;
    // The object starts with one reference; a successful QueryInterface hands the caller a
    // second one, and the Release below leaves the caller with the only one.
    result = created->CompleteCreation();
    // A failed completion skips the query, and the Release below then drops the starting reference
    // and destroys the object.
    if (result >= 0)
        result = created->QueryInterface(iid, object);
    created->Release();
    return result;
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock) {
    if (lock != FALSE)
        ServerModule::Lock();
    else
        ServerModule::Unlock();
    return S_OK;
}

}  // namespace mp4tag
