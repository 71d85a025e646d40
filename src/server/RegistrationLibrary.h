#pragma once

// The two functions of the host's registration library that the module calls, as the
// library exports them. Each answers 0 on success and a failure code otherwise.

#include <cstdint>

#include "platform/Com.h"

namespace mp4tag {

#if defined(_WIN32)
inline constexpr const char* kRegistrationLibraryName = "QuorIntrfu.dll";
#else
inline constexpr const char* kRegistrationLibraryName = "QuorIntrfu.so";
#endif
inline constexpr const char* kRegisterServerName = "QuorRegisterServerEx";
inline constexpr const char* kUnregisterServerName = "QuorUnregisterServer";

using RegisterServerFunction = int32_t(STDAPICALLTYPE*)(HMODULE module, REFCLSID clsid,
                                                        const ComChar* name,
                                                        const ComChar* category,
                                                        const ComChar* further1,
                                                        const ComChar* further2, int32_t flag);
using UnregisterServerFunction = int32_t(STDAPICALLTYPE*)(REFCLSID clsid, const ComChar* category,
                                                          const ComChar* further1,
                                                          const ComChar* further2);

}  // namespace mp4tag
