/*
 * Keeps shared counters with the compiler's atomic builtins, in one order for all threads.
 */
#include "platform/Interlocked.h"

namespace mp4tag::platform {

int32_t InterlockedIncrement(int32_t* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int32_t InterlockedDecrement(int32_t* value) {
    // Two threads racing down from 2 get 1 and 0, never the same value.
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int32_t InterlockedRead(int32_t* value) {
    return __atomic_load_n(value, __ATOMIC_SEQ_CST);
}

}  // namespace mp4tag::platform
