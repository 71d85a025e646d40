#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> allocatedBytes{0};

}  // namespace

namespace mp4tag::bench {

uint64_t AllocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

uint64_t AllocatedBytes() {
    return allocatedBytes.load(std::memory_order_relaxed);
}

}  // namespace mp4tag::bench

// The array and nothrow forms of the standard library call these, so counting here counts all.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
