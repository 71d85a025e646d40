/*
 * Keeps the counts that hold the module in memory and makes class factories from the server class
 * table.
 */
#include "server/ServerModule.h"

#include <new>

#include "server/ClassFactory.h"
#include "server/ServerClassTable.h"

namespace mp4tag {

HMODULE ServerModule::moduleHandle = nullptr;
std::atomic<int32_t> ServerModule::objectCount{0};
std::atomic<int32_t> ServerModule::lockCount{0};

void ServerModule::ObjectCreated() {
    ++objectCount;
}

void ServerModule::ObjectDestroyed() {
    --objectCount;
}

void ServerModule::Lock() {
    ++lockCount;
}

void ServerModule::Unlock() {
    --lockCount;
}

// The tests differ for a negative count: one Unlock too many gives a lockCount of -1, which does
// not hold the module.
HRESULT ServerModule::CanUnloadNow() {
    // Objects may come and go on other threads meanwhile.
    return objectCount.load() != 0 || lockCount.load() > 0 ? S_FALSE : S_OK;
}

HRESULT ServerModule::GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!SameGuid(iid, kIidIUnknown) && !SameGuid(iid, kIidIClassFactory))
        return E_NOINTERFACE;
    const ServerClassEntry* entry = FindServerClass(clsid);
    if (entry == nullptr)
        return CLASS_E_CLASSNOTAVAILABLE;
    if (object == nullptr)
        return E_POINTER;
    // A failed allocation gives a null factory, which the cast keeps null, so *object is null
    // alongside E_OUTOFMEMORY.
    auto* factory = new (std::nothrow) ClassFactory(*entry);
    *object = static_cast<IClassFactory*>(factory);
    return factory != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace mp4tag
