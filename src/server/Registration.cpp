#include "server/Registration.h"

#include <memory>

#include "platform/DynamicLibrary.h"
#include "server/RegistrationLibrary.h"
#include "server/ServerClassTable.h"
#include "server/ServerModule.h"

namespace mp4tag {

namespace {

// Loads the registration library for one call, hands its function of that name to `rows` and
// unloads it again; E_FAIL without the library or the function.
template <typename Function>
HRESULT WithLibraryFunction(const char* name, HRESULT (*rows)(Function)) {
    // Owns the library until the return, so the function pointer is good only while rows runs and
    // must not be kept.
    const std::unique_ptr<platform::DynamicLibrary> library(
        platform::DynamicLibrary::LoadByName(kRegistrationLibraryName));
    if (!library)
        return E_FAIL;
    const auto function = reinterpret_cast<Function>(library->Symbol(name));
    if (function == nullptr)
        return E_FAIL;
    return rows(function);
}

}  // namespace

// For example, an answer of 12 becomes E_INVALIDARG, which ends the loop in RegisterRows or
// UnregisterRows and reaches the caller as it is.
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

// The function type is deduced from RegisterRows. The symbol is cast to it unchecked, so the name
// and the loop must belong together.
HRESULT Registration::RegisterServer() {
    return WithLibraryFunction(kRegisterServerName, &RegisterRows);
}

namespace {

// Each row in turn, until the library answers one with anything but 0.
template <typename Call>
HRESULT EachRow(Call call) {
    for (int32_t i = 0; i < serverClassCount; ++i) {
        const HRESULT result = Registration::MapResult(call(serverClasses[i]));
        if (result != S_OK)
            return result;
    }
    return S_OK;
}

}  // namespace

HRESULT Registration::RegisterRows(RegisterServerFunction registerServer) {
    return EachRow([&](const ServerClassEntry& row) {
        return registerServer(ServerModule::Handle(), *row.clsid, row.name, row.category,
                              row.reserved2, row.reserved1, 1);
    });
}

HRESULT Registration::UnregisterServer() {
    return WithLibraryFunction(kUnregisterServerName, &UnregisterRows);
}

HRESULT Registration::UnregisterRows(UnregisterServerFunction unregisterServer) {
    return EachRow([&](const ServerClassEntry& row) {
        return unregisterServer(*row.clsid, row.category, row.reserved2, row.reserved1);
    });
}

}  // namespace mp4tag
