# Packages made by cpack from the install rules: a Debian package on Linux, a zip on Windows.
set(CPACK_PACKAGE_NAME mp4tag)
set(CPACK_PACKAGE_VENDOR "The mp4tag developers")
set(CPACK_PACKAGE_CONTACT "The mp4tag developers <mp4tag@invalid>" CACHE STRING
    "The packages' maintainer")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Kept in lines of Debian's width; the first line of the control file is the summary.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "mp4tag reads and writes the descriptive tags of MPEG-4 files in place: title,"
    "artist, album, album artist, composer, year, genre, mood, track number, tempo,"
    "rating, lyrics and description, a cover picture and the play time. The engine"
    "is an in-process COM plug-in module; the mp4tag command loads it and shows or"
    "sets the tags of files. The package also holds the public header of the host"
    "interface and a guide for hosts."
    "Licence: MIT.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win32)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION sound)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The C and C++ runtimes the tool and the module link, found by dpkg-shlibdeps.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
