# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model).
# The runtime is linked statically so that the programs start under wine, or on
# a bare Windows, without any DLL beside them. Dependencies come from Debian
# alone: see windows-deps/windows-deps.cmake, included right after project().
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DVEDO_BUILD_WINDOW=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEDO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEDO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEDO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEDO_MINGW_TRIPLE}-windres)

# Libraries and headers only from the mingw root (and what the build itself
# makes); never the build machine's own /usr/include or /usr/lib.
set(CMAKE_FIND_ROOT_PATH /usr/${VEDO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs (and gtest discovery) run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

set(CMAKE_PROJECT_vedozerud_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/windows-deps/windows-deps.cmake)
