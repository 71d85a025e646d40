// Part of the module alone: the module gives back what its own C++ runtime kept when it goes.

#if MP4TAG_STATIC_RUNTIME
// The module carries its own C++ runtime, which takes memory for its emergency exception pool
// (about 70 KiB) when the module is loaded and never gives it back: a host that loads and
// unloads the module would lose that much every time. The runtime's own release function
// (the one memory checkers call at exit) gives it back when the module goes.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {
struct RuntimeMemoryRelease final {
    ~RuntimeMemoryRelease() { __gnu_cxx::__freeres(); }
} runtimeMemoryRelease;
}  // namespace
#endif
