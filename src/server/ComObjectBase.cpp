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
    if (!SameGuid(iid, kIidIUnknown)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    IUnknown* inner = this;
    *object = inner;
    inner->AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE ComObjectBase::AddRef() {
    return static_cast<ULONG>(++refCount);
}

ULONG STDMETHODCALLTYPE ComObjectBase::Release() {
    const int32_t remaining = --refCount;
    if (remaining != 0)
        return static_cast<ULONG>(remaining);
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
