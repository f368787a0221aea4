# Cross-compiles for Windows x86-64 with clang++ and lld, against the C and
# C++ runtime of Debian's mingw-w64 g++ (POSIX threads variant): the
# mingw-w64 headers and libraries, and that g++'s libstdc++, libgcc and
# winpthreads. Programs built so use the same C++ runtime as the DLLs that
# g++ builds (cmake/mingw-w64-x86_64.cmake): they pass strings, lists and
# exceptions across the DLLs' interface. Needs the packages clang, lld and
# g++-mingw-w64-x86-64-posix.
#
#   cmake -B build/clang-mingw -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/clang-mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QIMFLP_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${QIMFLP_MINGW_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${QIMFLP_MINGW_TRIPLET})
set(CMAKE_RC_COMPILER ${QIMFLP_MINGW_TRIPLET}-windres)
# The mingw-w64 headers and libraries, and nothing of the build machine's.
set(CMAKE_SYSROOT /usr/${QIMFLP_MINGW_TRIPLET})

# g++'s own folder holds libstdc++'s headers and the runtime's libraries.
find_program(QIMFLP_MINGW_GXX
  NAMES ${QIMFLP_MINGW_TRIPLET}-g++-posix ${QIMFLP_MINGW_TRIPLET}-g++
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
execute_process(
  COMMAND "${QIMFLP_MINGW_GXX}" -print-libgcc-file-name
  OUTPUT_VARIABLE QIMFLP_MINGW_LIBGCC
  OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(QIMFLP_MINGW_GCC_DIR "${QIMFLP_MINGW_LIBGCC}" DIRECTORY)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
  ${QIMFLP_MINGW_GCC_DIR}/include/c++
  ${QIMFLP_MINGW_GCC_DIR}/include/c++/${QIMFLP_MINGW_TRIPLET}
  ${QIMFLP_MINGW_GCC_DIR}/include/c++/backward)
foreach(kind IN ITEMS EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -L${QIMFLP_MINGW_GCC_DIR}")
endforeach()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QIMFLP_WINE NAMES wine64 wine
  PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QIMFLP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QIMFLP_WINE})
endif()
