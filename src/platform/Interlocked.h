#pragma once

#include <cstdint>

#if defined(_WIN32)
// The system headers make InterlockedIncrement and InterlockedDecrement macros for the
// compiler's intrinsics. Taking them out here gives the two names below the same spelling in
// every file, whether or not it sees the system headers.
#include <windows.h>
#undef InterlockedIncrement
#undef InterlockedDecrement
#endif

namespace mp4tag::platform {

// Atomic increment and decrement of a shared counter; each returns the new value.
int32_t InterlockedIncrement(int32_t* value);
int32_t InterlockedDecrement(int32_t* value);
// The counter's value now, as another thread's increment or decrement left it.
int32_t InterlockedRead(int32_t* value);

}  // namespace mp4tag::platform
