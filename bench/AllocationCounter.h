#pragma once

#include <cstdint>

namespace mp4tag::bench {

// The number of C++ allocations (operator new in any form) the process has made so far. The
// benchmark program replaces the global operator new to count them, for the engine and TagLib
// alike.
uint64_t AllocationCount();
// The bytes those allocations asked for, all together.
uint64_t AllocatedBytes();

}  // namespace mp4tag::bench
