# Installs the build into PREFIX (emptied first), then sets and shows a title with the installed
# tool on a copy of SAMPLE, with no module beside the tool and none named by the environment.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(installed bin/mp4tag ${PLUGIN_DIR}/mp4tag_plugin.so include/mp4tag/mp4tag_plugin.h)
    if(NOT EXISTS ${PREFIX}/${installed})
        message(FATAL_ERROR "not installed: ${installed}")
    endif()
endforeach()
if(EXISTS ${PREFIX}/bin/mp4tag_plugin.so)
    message(FATAL_ERROR "the module is installed beside the tool")
endif()

set(work ${PREFIX}/work.m4a)
file(COPY_FILE ${SAMPLE} ${work})
set(ENV{MP4TAG_PLUGIN} "")
execute_process(COMMAND ${PREFIX}/bin/mp4tag set ${work} --title "Installed title"
    RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "set failed (${status}): ${error}")
endif()
execute_process(COMMAND ${PREFIX}/bin/mp4tag show ${work} RESULT_VARIABLE status
    OUTPUT_VARIABLE shown ERROR_VARIABLE error)
if(NOT status EQUAL 0 OR NOT shown MATCHES "Title: +Installed title\n")
    message(FATAL_ERROR "show gave ${status}: ${shown}${error}")
endif()
