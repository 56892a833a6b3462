# What `cmake --install` puts where, and into which package: the component
# "console" is the kestrane package (console, simulator, command-line client,
# desktop entry, icons, documents); "device_server" is a package of its own, so
# that the console's package never depends on the Tango libraries.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME console)
set(KESTRANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrane)

install(TARGETS kestrane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
if(TARGET kestrane-sim)
    install(TARGETS kestrane-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
endif()
if(TARGET kestrane-cli)
    install(TARGETS kestrane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
endif()
if(TARGET kestrane-hall)
    install(TARGETS kestrane-hall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
    install(FILES packaging/kestrane-hall.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications
        COMPONENT console)
endif()
if(TARGET OrvexSupply)
    install(TARGETS OrvexSupply RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT device_server)
    install(FILES packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrane-device-server COMPONENT device_server)
endif()

install(FILES packaging/kestrane.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT console)
install(FILES README.md LICENSE packaging/copyright DESTINATION ${KESTRANE_DOC_DIR} COMPONENT console)
# The pages the README links and their pictures, where the README finds them
# (docs/...); the manual pages' generator stays behind.
install(DIRECTORY docs/ DESTINATION ${KESTRANE_DOC_DIR}/docs COMPONENT console
    FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "man" EXCLUDE)

# The desktop icon in the hicolor theme, drawn at each size by the icon script
# that also made the window icon resources/Logo_Icon.png (its 64-pixel size).
set(KESTRANE_ICON_SIZES 16 22 24 32 48 64 128 256)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
    set(icon_files)
    foreach(size ${KESTRANE_ICON_SIZES})
        set(icon ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/kestrane.png)
        add_custom_command(OUTPUT ${icon}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps
            COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/make_icon.py ${icon} ${size}
            DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/scripts/make_icon.py
            COMMENT "Drawing the ${size}x${size} icon"
            VERBATIM)
        list(APPEND icon_files ${icon})
        # The hall's icon, drawn the same way.
        set(hall_icon ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/kestrane-hall.png)
        add_custom_command(OUTPUT ${hall_icon}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps
            COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/make_hall_icon.py ${hall_icon} ${size}
            DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/scripts/make_hall_icon.py ${CMAKE_CURRENT_SOURCE_DIR}/scripts/make_icon.py
            COMMENT "Drawing the ${size}x${size} hall icon"
            VERBATIM)
        list(APPEND icon_files ${hall_icon})
    endforeach()
    add_custom_target(kestrane_icons ALL DEPENDS ${icon_files})
    install(DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons COMPONENT console)
else()
    message(WARNING "No Python 3 found (scripts/deps.sh installs it): only the 64x64 icon is installed")
    install(FILES resources/Logo_Icon.png DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/64x64/apps
        RENAME kestrane.png COMPONENT console)
    install(FILES resources/kestrane-hall.png DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/64x64/apps
        COMPONENT console)
endif()

# The manual pages, kestrane-cli's bash completion and the changelog, made from
# the built programs by a Python script.
if(Python3_Interpreter_FOUND)
    include(docs/man/Man.cmake)
else()
    message(WARNING "No Python 3 found (scripts/deps.sh installs it): no manual pages, completion or changelog")
endif()
