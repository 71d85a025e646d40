// The four exports of the module; each only hands the call on.

#include "platform/Com.h"
#include "server/Registration.h"
#include "server/ServerModule.h"

#if defined(_WIN32)
#define MP4TAG_EXPORT extern "C"
#else
#define MP4TAG_EXPORT extern "C" __attribute__((visibility("default")))
#endif

MP4TAG_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    return mp4tag::ServerModule::GetClassObject(clsid, iid, object);
}

MP4TAG_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return mp4tag::ServerModule::CanUnloadNow();
}

MP4TAG_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
    return mp4tag::Registration::RegisterServer();
}

MP4TAG_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return mp4tag::Registration::UnregisterServer();
}

#if defined(_WIN32)
// Keeps the module handle for registration; does nothing else of its own.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        mp4tag::ServerModule::KeepHandle(instance);
    return TRUE;
}
#endif
