# Cross-build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The posix thread flavour of the compiler is used because the C++ library's
# threads and mutexes (which GoogleTest and the standard library lean on)
# are complete only there. Everything of the compiler's own runtime is linked
# statically, so hostcfg.exe imports system DLLs and odbc32.dll only and runs
# from a folder holding nothing but itself and deploy.cfg.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HOSTCFG_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HOSTCFG_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HOSTCFG_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HOSTCFG_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HOSTCFG_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test executables are run through Wine (gtest_discover_tests lists them).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
