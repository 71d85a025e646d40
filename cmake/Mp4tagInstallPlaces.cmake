# Run by the install (cmake --install, cpack), after the variables MP4TAG_* that
# Mp4tagInstall.cmake sets: writes the files that name the module's absolute place under the
# install's prefix, and installs them. DESTDIR, as cpack uses it, stays out of the places named.
set(module "${CMAKE_INSTALL_PREFIX}/${MP4TAG_PLUGINDIR}/${MP4TAG_MODULE_NAME}")
file(MAKE_DIRECTORY "${MP4TAG_STAGING_DIR}")

# The header, with its default place. Windows keeps the header as it is: the module's default
# there is the name alone.
file(READ "${MP4TAG_SOURCE_DIR}/include/mp4tag/mp4tag_plugin.h" header)
if(NOT MP4TAG_WINDOWS)
    set(default_line
        "#define MP4TAG_PLUGIN_DEFAULT_PATH \"/usr/local/lib/mp4tag/\" MP4TAG_PLUGIN_MODULE_NAME")
    string(FIND "${header}" "${default_line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "mp4tag_plugin.h has no line of the default place to rewrite")
    endif()
    string(REPLACE "${default_line}" "#define MP4TAG_PLUGIN_DEFAULT_PATH \"${module}\"" header
        "${header}")
endif()
file(WRITE "${MP4TAG_STAGING_DIR}/mp4tag_plugin.h" "${header}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${MP4TAG_INCLUDEDIR}/mp4tag" TYPE FILE
    FILES "${MP4TAG_STAGING_DIR}/mp4tag_plugin.h")
if(MP4TAG_WINDOWS)
    return()
endif()

# The pkg-config file: the header's folder, the library a host loads modules with, and the
# module's place in the variables plugindir and plugin.
set(libs "")
foreach(library ${MP4TAG_HOST_LIBRARIES})
    string(APPEND libs " -l${library}")
endforeach()
string(STRIP "${libs}" libs)
file(WRITE "${MP4TAG_STAGING_DIR}/mp4tag.pc" "prefix=${CMAKE_INSTALL_PREFIX}
includedir=\${prefix}/${MP4TAG_INCLUDEDIR}
plugindir=\${prefix}/${MP4TAG_PLUGINDIR}
plugin=\${plugindir}/${MP4TAG_MODULE_NAME}

Name: mp4tag
Description: ${MP4TAG_DESCRIPTION}: the plug-in module's host interface
Version: ${MP4TAG_VERSION}
Cflags: -I\${includedir}
Libs: ${libs}
")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${MP4TAG_PKGCONFIGDIR}" TYPE FILE
    FILES "${MP4TAG_STAGING_DIR}/mp4tag.pc")
