# What an install holds besides the programs (installed by their own folders): the host
# interface's header, the kit that finds it and the module (CMake package, pkg-config file,
# Python module), the documents, the man page and the bash completion.

# The packages' maintainer: the Debian package's Maintainer and changelog, the copyright file's
# contact and the Windows installer's.
set(MP4TAG_MAINTAINER "The mp4tag developers <packages@mp4tag.org>" CACHE STRING
    "The packages' maintainer, as Name <address>")

set(module_name mp4tag_plugin${CMAKE_SHARED_MODULE_SUFFIX})
if(WIN32)
    set(host_libraries uuid)
else()
    set(host_libraries ${CMAKE_DL_LIBS})
endif()

# The header, the pkg-config file and the Python module name the module's absolute place, which
# only the install knows (cmake --install --prefix, cpack): they are written when installing.
install(CODE "
    set(MP4TAG_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
    set(MP4TAG_STAGING_DIR \"${CMAKE_CURRENT_BINARY_DIR}/install-time\")
    set(MP4TAG_INCLUDEDIR \"${MP4TAG_INSTALL_INCLUDEDIR}\")
    set(MP4TAG_PLUGINDIR \"${MP4TAG_INSTALL_PLUGINDIR}\")
    set(MP4TAG_PKGCONFIGDIR \"${MP4TAG_INSTALL_PKGCONFIGDIR}\")
    set(MP4TAG_MODULE_NAME \"${module_name}\")
    set(MP4TAG_VERSION \"${PROJECT_VERSION}\")
    set(MP4TAG_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
    set(MP4TAG_HOST_LIBRARIES \"${host_libraries}\")
    set(MP4TAG_WINDOWS \"${WIN32}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/Mp4tagInstallPlaces.cmake)

# The CMake package finds its prefix from its own folder, so a zip unpacked anywhere works.
file(RELATIVE_PATH config_to_prefix "/${MP4TAG_INSTALL_CMAKEDIR}" "/")
string(REGEX REPLACE "/$" "" config_to_prefix "${config_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/mp4tagConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/mp4tagConfig.cmake @ONLY)
include(CMakePackageConfigHelpers)
# Slots are only ever added at a table's end, and a host asks GetVersion before using one.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/mp4tagConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mp4tagConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/mp4tagConfigVersion.cmake
    DESTINATION ${MP4TAG_INSTALL_CMAKEDIR})

# The Python module, with the module's place relative to its own folder.
file(RELATIVE_PATH python_to_module "/${MP4TAG_INSTALL_PYTHONDIR}/mp4tag" "/${MP4TAG_INSTALL_PLUGINDIR}")
string(REGEX REPLACE "/$" "" python_to_module "${python_to_module}")
configure_file(${PROJECT_SOURCE_DIR}/python/mp4tag/_place.py.in
    ${CMAKE_CURRENT_BINARY_DIR}/python/_place.py @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/python/mp4tag/__init__.py
    ${CMAKE_CURRENT_BINARY_DIR}/python/_place.py
    DESTINATION ${MP4TAG_INSTALL_PYTHONDIR}/mp4tag)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/host-guide.md
    DESTINATION ${MP4TAG_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/tag_host.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
    DESTINATION ${MP4TAG_INSTALL_DOCDIR}/examples)

if(WIN32)
    # Debian's copyright file holds the licence on Linux.
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${MP4TAG_INSTALL_DOCDIR})
    return()
endif()

# Debian's documents of the package: the copyright file in the machine-readable format (the
# licence's text taken from LICENSE), the changelog (gzip-compressed below), and the overrides
# of lintian's notes that are not faults.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
# The text below the title and the copyright line, one space in, "." for an empty line.
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" licence "${licence}")
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(MP4TAG_LICENCE_TEXT " ${licence}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
    ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright DESTINATION ${MP4TAG_INSTALL_DOCDIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
    ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME mp4tag)

# The man page and the changelog, compressed as Debian keeps them when gzip is there.
find_program(MP4TAG_GZIP gzip)
function(mp4tag_install_compressed source destination name)
    if(NOT MP4TAG_GZIP)
        install(FILES ${source} DESTINATION ${destination} RENAME ${name})
        return()
    endif()
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/compressed
        COMMAND ${MP4TAG_GZIP} -9 -n -c ${source} > ${compressed}
        DEPENDS ${source} VERBATIM)
    add_custom_target(mp4tag_compressed_${name} ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${destination})
endfunction()
mp4tag_install_compressed(${PROJECT_SOURCE_DIR}/docs/mp4tag.1 ${CMAKE_INSTALL_MANDIR}/man1 mp4tag.1)
mp4tag_install_compressed(${CMAKE_CURRENT_BINARY_DIR}/debian/changelog ${MP4TAG_INSTALL_DOCDIR}
    changelog)

# Written with the tool's options; installed when the tree has it.
set(completion ${PROJECT_SOURCE_DIR}/tools/mp4tag/completion/mp4tag.bash)
if(EXISTS ${completion})
    install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME mp4tag)
endif()
