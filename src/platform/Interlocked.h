#pragma once

#include <cstdint>

namespace mp4tag::platform {

// Atomic increment and decrement of a shared counter; each returns the new value.
int32_t InterlockedIncrement(int32_t* value);
int32_t InterlockedDecrement(int32_t* value);

}  // namespace mp4tag::platform
