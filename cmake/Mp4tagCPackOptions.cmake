# Read by cpack for each generator. The zip unpacks into a folder of its name; the installer
# takes every component but the stand-in registration library, which only the zip ships.
if(CPACK_GENERATOR STREQUAL "ZIP")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_COMPONENTS_ALL Unspecified)
endif()
