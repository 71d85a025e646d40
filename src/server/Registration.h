#pragma once

#include <cstdint>

#include "platform/Com.h"

namespace mp4tag {

// Registers and unregisters every row of the server class table through the host's
// registration library, which is loaded by name for the call and unloaded after it. The
// first failure ends the loop; rows done before it stay done.
class Registration final {
  public:
    Registration() = delete;

    static HRESULT RegisterServer();
    static HRESULT UnregisterServer();
    // 0 goes on; 6 or 12 is E_INVALIDARG, 14 E_ACCESSDENIED, anything else E_FAIL.
    static HRESULT MapResult(int32_t libraryResult);
};

}  // namespace mp4tag
