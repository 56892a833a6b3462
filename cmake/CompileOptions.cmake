# Compile settings shared by every target of the project.
add_library(kestrane_options INTERFACE)
target_compile_options(kestrane_options INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual -pedantic>)
target_compile_definitions(kestrane_options INTERFACE
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_USE_QSTRINGBUILDER
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00)

if(KESTRANE_SANITIZE)
    target_compile_options(kestrane_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(kestrane_options INTERFACE -fsanitize=address,undefined)
endif()

if(KESTRANE_FUZZ)
    # Coverage for libFuzzer in every target, with the sanitizers that turn
    # silent faults into crashes; only the harnesses link the fuzzer's main.
    target_compile_options(kestrane_options INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(kestrane_options INTERFACE -fsanitize=address,undefined)
endif()
