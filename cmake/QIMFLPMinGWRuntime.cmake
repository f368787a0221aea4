# qimflp_copy_mingw_runtime(<folder>): copies the C++ runtime DLLs of the
# MinGW toolchain in use (libgcc, libstdc++, winpthreads) into <folder>, so
# that the programs built there start with no PATH set up: under wine, or
# on a Windows machine without the toolchain.
function(qimflp_copy_mingw_runtime folder)
  foreach(dll IN ITEMS libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(
      COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
      OUTPUT_VARIABLE path
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}")
      file(COPY "${path}" DESTINATION "${folder}")
    endif()
  endforeach()
endfunction()
