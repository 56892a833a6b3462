# The one source of the program's version is project(VERSION ...). The About
# box reads it from two text resources, the major number and the rest
# ("1" and "5.0" for 1.5.0); the other programs include kestrane_version.h.
set(KESTRANE_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(resources/files/version.in ${KESTRANE_GENERATED_DIR}/files/version @ONLY)
configure_file(resources/files/buildnumber.in ${KESTRANE_GENERATED_DIR}/files/buildnumber @ONLY)
configure_file(resources/resources.qrc.in ${KESTRANE_GENERATED_DIR}/resources.qrc @ONLY)
configure_file(cmake/kestrane_version.h.in ${KESTRANE_GENERATED_DIR}/kestrane_version.h @ONLY)
target_include_directories(kestrane_options INTERFACE ${KESTRANE_GENERATED_DIR})
