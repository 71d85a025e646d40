# Cross-builds the 32-bit Windows module and tools with MinGW-w64 (i686). The POSIX thread
# flavour of the compiler provides std::mutex and friends, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MP4TAG_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MP4TAG_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MP4TAG_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MP4TAG_MINGW_PREFIX}-windres)

# Libraries and headers come from the cross root only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MP4TAG_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every module and program carries its own C++ runtime, so that only system DLLs are needed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# windows.h must leave std::min and std::max alone.
set(CMAKE_CXX_FLAGS_INIT "-DNOMINMAX")

# Tests run under Wine when ctest is used.
find_program(MP4TAG_WINE wine)
if(MP4TAG_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MP4TAG_WINE})
endif()
