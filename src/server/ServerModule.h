#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Com.h"

namespace mp4tag {

// The module-wide state: the handle kept from process attach and the two counters that decide
// whether the module may be unloaded, changed and read atomically.
class ServerModule final {
  public:
    ServerModule() = delete;

    static void KeepHandle(HMODULE handle) { moduleHandle = handle; }
    static HMODULE Handle() { return moduleHandle; }

    static void ObjectCreated();
    static void ObjectDestroyed();
    static void Lock();
    static void Unlock();

    // S_FALSE while an object lives or the server is locked, otherwise S_OK.
    static HRESULT CanUnloadNow();
    // A new class factory for the class, handed out without a QueryInterface.
    static HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);

  private:
    static HMODULE moduleHandle;
    static std::atomic<int32_t> objectCount;
    static std::atomic<int32_t> lockCount;
};

}  // namespace mp4tag
