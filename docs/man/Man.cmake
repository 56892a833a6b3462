# The manual pages and kestrane-cli's bash completion, made at build time by
# docs/man/make_pages.py from the built programs' own --help (and the device
# server's --interface), so that they say what the programs do; and the
# changelog, compressed for the packages. Included by cmake/Install.cmake once
# Python 3 is found.
set(KESTRANE_MAN_GENERATOR ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/make_pages.py)
set(KESTRANE_MAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
set(KESTRANE_COMPLETION_FILE ${CMAKE_CURRENT_BINARY_DIR}/completion/kestrane-cli)
set(KESTRANE_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)

# A page from a program's help; ARGN: the generator's mode and its arguments before OUT.
function(kestrane_manual target page)
    set(out ${KESTRANE_MAN_DIR}/${page}.1.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E env KESTRANE_VERSION=${PROJECT_VERSION}
                ${Python3_EXECUTABLE} ${KESTRANE_MAN_GENERATOR} ${ARGN} ${out}
        DEPENDS ${target} ${KESTRANE_MAN_GENERATOR}
        COMMENT "Making the manual page ${page}(1) from ${page}'s own text"
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY KESTRANE_MANUALS ${out})
endfunction()

kestrane_manual(kestrane kestrane help $<TARGET_FILE:kestrane> kestrane
    "operator console of the Orvex DC current supplies")
install(FILES ${KESTRANE_MAN_DIR}/kestrane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT console)
if(TARGET kestrane-sim)
    kestrane_manual(kestrane-sim kestrane-sim help $<TARGET_FILE:kestrane-sim> kestrane-sim
        "simulator of an Orvex DC current supply and its network module")
    install(FILES ${KESTRANE_MAN_DIR}/kestrane-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT console)
endif()
if(TARGET kestrane-cli)
    kestrane_manual(kestrane-cli kestrane-cli cli $<TARGET_FILE:kestrane-cli>
        "the Orvex DC current supplies' commands, for scripts")
    install(FILES ${KESTRANE_MAN_DIR}/kestrane-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT console)
    add_custom_command(OUTPUT ${KESTRANE_COMPLETION_FILE}
        COMMAND ${Python3_EXECUTABLE} ${KESTRANE_MAN_GENERATOR} completion $<TARGET_FILE:kestrane-cli>
                ${KESTRANE_COMPLETION_FILE}
        DEPENDS kestrane-cli ${KESTRANE_MAN_GENERATOR}
        COMMENT "Making kestrane-cli's bash completion from its own help"
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY KESTRANE_MANUALS ${KESTRANE_COMPLETION_FILE})
    install(FILES ${KESTRANE_COMPLETION_FILE}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT console)
endif()
if(TARGET kestrane-hall)
    kestrane_manual(kestrane-hall kestrane-hall help $<TARGET_FILE:kestrane-hall> kestrane-hall
        "every Orvex DC current supply of a hall at a glance, with alarms")
    install(FILES ${KESTRANE_MAN_DIR}/kestrane-hall.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT console)
endif()
if(TARGET OrvexSupply)
    kestrane_manual(OrvexSupply OrvexSupply server $<TARGET_FILE:OrvexSupply>
        "Tango device server of Orvex DC current supplies")
    install(FILES ${KESTRANE_MAN_DIR}/OrvexSupply.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT device_server)
endif()

# The changelog of both packages; its latest entry is the project's version.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^kestrane \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with \"${changelog_top}\": "
        "its first entry must be the version ${PROJECT_VERSION} (add an entry for it)")
endif()
add_custom_command(OUTPUT ${KESTRANE_CHANGELOG_FILE}
    COMMAND ${Python3_EXECUTABLE} ${KESTRANE_MAN_GENERATOR} gzip ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
            ${KESTRANE_CHANGELOG_FILE}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog ${KESTRANE_MAN_GENERATOR}
    COMMENT "Compressing the changelog"
    VERBATIM)
set_property(GLOBAL APPEND PROPERTY KESTRANE_MANUALS ${KESTRANE_CHANGELOG_FILE})
install(FILES ${KESTRANE_CHANGELOG_FILE} DESTINATION ${KESTRANE_DOC_DIR} COMPONENT console)
if(TARGET OrvexSupply)
    install(FILES ${KESTRANE_CHANGELOG_FILE}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrane-device-server COMPONENT device_server)
endif()

get_property(manuals GLOBAL PROPERTY KESTRANE_MANUALS)
add_custom_target(kestrane_manuals ALL DEPENDS ${manuals})

# The manuals' test reads them, and runs kestrane-cli, where the build puts them.
if(TARGET tst_manuals)
    add_dependencies(tst_manuals kestrane_manuals)
    target_compile_definitions(tst_manuals PRIVATE
        KESTRANE_MANUAL_DIR="${KESTRANE_MAN_DIR}"
        KESTRANE_COMPLETION_FILE="${KESTRANE_COMPLETION_FILE}"
        KESTRANE_CLI_PROGRAM="$<TARGET_FILE:kestrane-cli>")
    if(TARGET OrvexSupply)
        target_compile_definitions(tst_manuals PRIVATE KESTRANE_SERVER_PAGE)
    endif()
endif()
if(TARGET tst_server_manual)
    add_dependencies(tst_server_manual kestrane_manuals)
    target_compile_definitions(tst_server_manual PRIVATE KESTRANE_SERVER_MANUAL="${KESTRANE_MAN_DIR}/OrvexSupply.1.gz")
endif()
