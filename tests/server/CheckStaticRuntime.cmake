# Fails when a built program or module needs the shared C++ runtime (libstdc++, libgcc_s):
# with the runtime linked in, only the C library and the loader (and sanitizer runtimes) are
# left to bind at start.
foreach(file IN LISTS FILES)
    execute_process(COMMAND readelf -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "readelf failed on ${file}")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
    foreach(entry IN LISTS needed)
        if(entry MATCHES "libstdc\\+\\+|libgcc_s")
            message(FATAL_ERROR "${file} needs the shared runtime: ${entry}")
        endif()
    endforeach()
    message(STATUS "${file}: ${needed}")
endforeach()
