#include <windows.h>

#include "platform/Interlocked.h"

static_assert(sizeof(LONG) == sizeof(int32_t), "the counters are 32-bit");

// The Win32 InterlockedIncrement and InterlockedDecrement, under the intrinsic names the system
// headers give them (Interlocked.h takes the macros away).

namespace mp4tag::platform {

int32_t InterlockedIncrement(int32_t* value) {
    return ::_InterlockedIncrement(reinterpret_cast<volatile LONG*>(value));
}

int32_t InterlockedDecrement(int32_t* value) {
    return ::_InterlockedDecrement(reinterpret_cast<volatile LONG*>(value));
}

// An exchange that changes nothing reads the counter with a full barrier.
int32_t InterlockedRead(int32_t* value) {
    return ::_InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(value), 0, 0);
}

}  // namespace mp4tag::platform
