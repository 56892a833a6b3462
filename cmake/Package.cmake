# `cmake --build <build> --target package` makes the Debian packages: kestrane
# (component console) and, when the device server is built, its own package
# kestrane-device-server. Their library dependencies are read from the
# binaries (dpkg-shlibdeps, from dpkg-dev); the version is the project's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrane)
set(CPACK_PACKAGE_VENDOR Brelloc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.brelloc.example")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME kestrane-${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL console)
if(TARGET OrvexSupply)
    list(APPEND CPACK_COMPONENTS_ALL device_server)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brelloc <kestrane@brelloc.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Both packages are built from the one source, whose changelog they carry.
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrane)

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME kestrane)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SECTION science)
# The first line of a description is the package's synopsis.
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
    "Operator console for Orvex DC current supplies
Kestrane monitors and controls Orvex programmable DC current supplies that
drive magnet loads, over TCP or UDP: readbacks, output switching, set-points
and ramps, the parameter memory and the network module. It comes with
kestrane-sim, a simulator of the supply for trying the console without
hardware, and kestrane-hall, every supply of a hall at a glance with alarms.")

set(CPACK_DEBIAN_DEVICE_SERVER_PACKAGE_NAME kestrane-device-server)
set(CPACK_DEBIAN_DEVICE_SERVER_PACKAGE_SECTION science)
set(CPACK_DEBIAN_DEVICE_SERVER_DESCRIPTION
    "Tango device server for Orvex DC current supplies
OrvexSupply serves Orvex programmable DC current supplies that drive magnet
loads as devices of a Tango control system: every readback as an attribute
with change and archive events, output switching, set-points and ramps, the
parameter memory, and magnet cycling, each supply polled on a thread of its
own.")

include(CPack)
