#include "server/Registration.h"

#include <memory>

#include "platform/DynamicLibrary.h"
#include "server/RegistrationLibrary.h"
#include "server/ServerClassTable.h"
#include "server/ServerModule.h"

namespace mp4tag {

namespace {

std::unique_ptr<platform::DynamicLibrary> LoadRegistrationLibrary() {
    return std::unique_ptr<platform::DynamicLibrary>(
        platform::DynamicLibrary::LoadByName(kRegistrationLibraryName));
}

}  // namespace

HRESULT Registration::MapResult(int32_t libraryResult) {
    switch (libraryResult) {
        case 0:
            return S_OK;
        case 6:
        case 12:
            return E_INVALIDARG;
        case 14:
            return E_ACCESSDENIED;
        default:
            return E_FAIL;
    }
}

HRESULT Registration::RegisterServer() {
    const auto library = LoadRegistrationLibrary();
    if (!library)
        return E_FAIL;
    const auto registerServer =
        reinterpret_cast<RegisterServerFunction>(library->Symbol(kRegisterServerName));
    if (registerServer == nullptr)
        return E_FAIL;
    return RegisterRows(registerServer);
}

HRESULT Registration::RegisterRows(RegisterServerFunction registerServer) {
    for (int32_t i = 0; i < serverClassCount; ++i) {
        const ServerClassEntry& row = serverClasses[i];
        const HRESULT result =
            MapResult(registerServer(ServerModule::Handle(), *row.clsid, row.name, row.category,
                                     row.reserved2, row.reserved1, 1));
        if (result != S_OK)
            return result;
    }
    return S_OK;
}

HRESULT Registration::UnregisterServer() {
    const auto library = LoadRegistrationLibrary();
    if (!library)
        return E_FAIL;
    const auto unregisterServer =
        reinterpret_cast<UnregisterServerFunction>(library->Symbol(kUnregisterServerName));
    if (unregisterServer == nullptr)
        return E_FAIL;
    return UnregisterRows(unregisterServer);
}

HRESULT Registration::UnregisterRows(UnregisterServerFunction unregisterServer) {
    for (int32_t i = 0; i < serverClassCount; ++i) {
        const ServerClassEntry& row = serverClasses[i];
        const HRESULT result =
            MapResult(unregisterServer(*row.clsid, row.category, row.reserved2, row.reserved1));
        if (result != S_OK)
            return result;
    }
    return S_OK;
}

}  // namespace mp4tag
