# Cross-compiles for Windows x86-64 with Debian's mingw-w64 toolchain, in its
# POSIX threads variant (package g++-mingw-w64-x86-64-posix), whose
# libstdc++ has std::thread and std::mutex.
#
#   cmake -B build/mingw -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Programs built for the tests run under wine (wine64) when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QIMFLP_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QIMFLP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QIMFLP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QIMFLP_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QIMFLP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QIMFLP_WINE NAMES wine64 wine
  PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QIMFLP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QIMFLP_WINE})
endif()
