/*
 * Gives objects their reference count and interface lookup, and tells ServerModule when each one
 * is created and destroyed. A derived class adds interfaces by overriding FindInterface; the
 * Release that reaches zero deletes the object.
 */
#include "server/ComObjectBase.h"

#include "server/ServerModule.h"

namespace mp4tag {

ComObjectBase::ComObjectBase(IUnknown* outerUnknown)
    : outer(outerUnknown != nullptr ? outerUnknown : this) {
    ServerModule::ObjectCreated();
}

ComObjectBase::~ComObjectBase() {
    ServerModule::ObjectDestroyed();
}

HRESULT STDMETHODCALLTYPE ComObjectBase::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    IUnknown* inner = this;
    IUnknown* table = SameGuid(iid, kIidIUnknown) ? inner : FindInterface(iid);
    *object = table;
    if (table == nullptr)
        return E_NOINTERFACE;
    // Counts through the table handed out, so an added interface that forwards its counting raises
    // the outer count, which its later Release lowers again.
    table->AddRef();
    return S_OK;
}

IUnknown* ComObjectBase::FindInterface(REFIID) {
    return nullptr;
}

ULONG STDMETHODCALLTYPE ComObjectBase::AddRef() {
    return static_cast<ULONG>(++refCount);
}

ULONG STDMETHODCALLTYPE ComObjectBase::Release() {
    const int32_t remaining = --refCount;
    if (remaining != 0)
        return static_cast<ULONG>(remaining);
    // Runs before delete because virtual calls still reach the derived class here, which they no
    // longer do in the base destructor.
    PrepareDestroy();
    delete this;
    return 0;
}

HRESULT ComObjectBase::CompleteCreation() {
    return S_OK;
}

void ComObjectBase::PrepareDestroy() {
    refCount = 1;
}

}  // namespace mp4tag
