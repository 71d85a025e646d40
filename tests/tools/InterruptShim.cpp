// Preloaded into the tool by the interrupt test: the first write of a file's data raises
// SIGINT in the middle of the commit, as a user's Ctrl-C would.

#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>

namespace {

using Write = ssize_t (*)(int, const void*, size_t, off_t);

ssize_t RaiseOnceThenWrite(const char* name, int descriptor, const void* buffer, size_t count,
                           off_t offset) {
    static bool raised = false;
    if (!raised) {
        raised = true;
        ::raise(SIGINT);
    }
    const auto next = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, name));
    return next(descriptor, buffer, count, offset);
}

}  // namespace

// Builds with large file offsets call the second name.
extern "C" ssize_t pwrite(int descriptor, const void* buffer, size_t count, off_t offset) {
    return RaiseOnceThenWrite("pwrite", descriptor, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int descriptor, const void* buffer, size_t count, off_t offset) {
    return RaiseOnceThenWrite("pwrite64", descriptor, buffer, count, offset);
}
