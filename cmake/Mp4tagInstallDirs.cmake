# Where an install puts each part. On Linux the GNU folders, with the plug-in module in a
# private library folder (lib/mp4tag) where only the tool looks for it. On Windows one folder
# holds the tool, the module and the registration library, as a host would ship them, with the
# header and the documents beside.
include(GNUInstallDirs)
if(WIN32)
    set(MP4TAG_INSTALL_BINDIR .)
    set(MP4TAG_INSTALL_PLUGINDIR .)
    set(MP4TAG_INSTALL_DOCDIR .)
else()
    set(MP4TAG_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
    set(MP4TAG_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/mp4tag)
    set(MP4TAG_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
set(MP4TAG_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})

# The module's folder as seen from the tool's, for the tool's lookup once installed.
file(RELATIVE_PATH MP4TAG_PLUGIN_FROM_TOOL
    "/${MP4TAG_INSTALL_BINDIR}" "/${MP4TAG_INSTALL_PLUGINDIR}")
if(MP4TAG_PLUGIN_FROM_TOOL STREQUAL "")
    set(MP4TAG_PLUGIN_FROM_TOOL .)
endif()

# The kit for hosts: the CMake package, the pkg-config file (not on Windows) and the Python
# module, which Debian's python3 finds in /usr/lib/python3/dist-packages.
if(WIN32)
    set(MP4TAG_INSTALL_CMAKEDIR cmake)
    set(MP4TAG_INSTALL_PYTHONDIR python)
else()
    set(MP4TAG_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/mp4tag)
    set(MP4TAG_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    set(MP4TAG_INSTALL_PYTHONDIR lib/python3/dist-packages)
endif()
