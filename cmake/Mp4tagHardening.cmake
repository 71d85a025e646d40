# The hardening Debian builds its packages with: fortified C library calls, a stack protector,
# read-only relocations bound at load time. The module keeps its load rules: it imports only
# the C library (its C++ runtime is linked in), so binding every import when it is loaded costs
# a few symbols and fails no load that would have worked. Left out of the sanitizer builds,
# whose runtimes intercept the same calls, and of Windows, whose loader has no such flags.
option(MP4TAG_HARDENING "Build with fortified calls, a stack protector, relro and BIND_NOW" ON)
if(MP4TAG_HARDENING AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"
        AND NOT MP4TAG_SANITIZE AND NOT MP4TAG_TSAN)
    # Fortification needs the optimiser; a debug build would only get the C library's warning.
    add_compile_options(-fstack-protector-strong
        "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
    add_link_options("LINKER:-z,relro" "LINKER:-z,now")
endif()
