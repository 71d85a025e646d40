/* The settings every program of the sanitizer build starts with (ASAN_OPTIONS still changes
 * each of them).
 *
 * intercept_tls_get_addr=0: the runtime of GCC 12 (and clang up to 16), told of a thread-local
 * block of a loaded module that malloc placed 16 bytes into a page, takes the 16 bytes before
 * it for the block header of C libraries older than 2.25 and reads a start and a length out
 * of the allocator's own chunk header. The leak check at exit then scans that range, and its
 * tracer dies of SIGSEGV ("Tracer caught signal 11"). The plug-in's block lands there in
 * about one run in 128, wherever the allocations before it leave it. Without the
 * interception the leak check scans no module's thread-local blocks; the plug-in's hold no
 * pointers. */
const char* __asan_default_options(void);

const char* __asan_default_options(void) {
    return "intercept_tls_get_addr=0";
}
