#pragma once

#include <cstdint>

#include "platform/Com.h"
#include "server/RegistrationLibrary.h"

namespace mp4tag {

// Registers and unregisters every row of the server class table through the host's
// registration library, which is loaded by name for the call and unloaded after it. The
// first failure ends the loop; rows done before it stay done.
class Registration final {
  public:
    Registration() = delete;

    static HRESULT RegisterServer();
    static HRESULT UnregisterServer();
    // The loops over the rows with the library's functions at hand: the reserved strings go
    // reserved2 first, and the row's name is not passed to unregister.
    static HRESULT RegisterRows(RegisterServerFunction registerServer);
    static HRESULT UnregisterRows(UnregisterServerFunction unregisterServer);
    // 0 goes on; 6 or 12 is E_INVALIDARG, 14 E_ACCESSDENIED, anything else E_FAIL.
    static HRESULT MapResult(int32_t libraryResult);
};

}  // namespace mp4tag
