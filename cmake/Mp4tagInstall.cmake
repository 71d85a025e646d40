# What an install holds besides the programs (installed by their own folders): the host
# interface's header, the documents, the man page and the bash completion.
install(FILES ${PROJECT_SOURCE_DIR}/include/mp4tag/mp4tag_plugin.h
    DESTINATION ${MP4TAG_INSTALL_INCLUDEDIR}/mp4tag)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/docs/host-guide.md
    DESTINATION ${MP4TAG_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/tag_host.c
    DESTINATION ${MP4TAG_INSTALL_DOCDIR}/examples)

if(WIN32)
    return()
endif()

# The man page, compressed as Debian keeps man pages when gzip is there.
set(man_page ${PROJECT_SOURCE_DIR}/docs/mp4tag.1)
find_program(MP4TAG_GZIP gzip)
if(MP4TAG_GZIP)
    set(man_gz ${CMAKE_CURRENT_BINARY_DIR}/mp4tag.1.gz)
    add_custom_command(OUTPUT ${man_gz}
        COMMAND ${MP4TAG_GZIP} -9 -n -c ${man_page} > ${man_gz}
        DEPENDS ${man_page} VERBATIM)
    add_custom_target(mp4tag_man_page ALL DEPENDS ${man_gz})
    install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Written with the tool's options; installed when the tree has it.
set(completion ${PROJECT_SOURCE_DIR}/tools/mp4tag/completion/mp4tag.bash)
if(EXISTS ${completion})
    install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME mp4tag)
endif()
