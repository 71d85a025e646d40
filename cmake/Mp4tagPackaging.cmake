# Packages made by cpack from the install rules: a Debian package on Linux; on Windows a zip and
# an installer (NSIS).
set(CPACK_PACKAGE_NAME mp4tag)
set(CPACK_PACKAGE_VENDOR "The mp4tag developers")
set(CPACK_PACKAGE_CONTACT "${MP4TAG_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Kept in lines of Debian's width; the first line of the control file is the summary.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "mp4tag reads and writes the descriptive tags of MPEG-4 files in place: title,"
    "artist, album, album artist, composer, year, genre, mood, track number, tempo,"
    "rating, lyrics and description, pictures, every other item of the item list,"
    "and the play time. A commit is all or nothing. The engine is an in-process"
    "COM plug-in module; the mp4tag command loads it and shows or sets the tags of"
    "files. For hosts the package holds the public header of the interface, a"
    "pkg-config file, a CMake package and a guide; for Python programs the module"
    "mp4tag, which drives the plug-in through ctypes."
    "Licence: MIT.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/")

if(WIN32)
    set(CPACK_GENERATOR ZIP NSIS)
    set(CPACK_SYSTEM_NAME win32)
    # The installer: one folder under Program Files (or one the user picks: /D=FOLDER), the
    # module registered, its place recorded and the folder on PATH (packaging/windows/mp4tag.nsh);
    # the uninstaller undoes each. The per-generator settings are in Mp4tagCPackOptions.cmake.
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/Mp4tagCPackOptions.cmake)
    set(CPACK_PACKAGE_INSTALL_DIRECTORY mp4tag)
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY mp4tag)
    set(CPACK_NSIS_PACKAGE_NAME "mp4tag ${PROJECT_VERSION}")
    set(CPACK_NSIS_DISPLAY_NAME "mp4tag ${PROJECT_VERSION}")
    set(CPACK_NSIS_CONTACT "${MP4TAG_MAINTAINER}")
    set(CPACK_NSIS_MODIFY_PATH OFF)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(nsis_include "!include '${PROJECT_SOURCE_DIR}/packaging/windows/mp4tag.nsh'")
    set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "${nsis_include}\n!insertmacro Mp4tagInstall")
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "${nsis_include}\n!insertmacro Mp4tagUninstall")
    set(CPACK_COMPONENT_UNSPECIFIED_DISPLAY_NAME "mp4tag")
    set(CPACK_COMPONENT_UNSPECIFIED_REQUIRED ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION sound)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The C and C++ runtimes the tool and the module link, found by dpkg-shlibdeps.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Only the Python module needs Python; the tool and the module do not.
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")
endif()

include(CPack)
