# The C and C++ runtime DLLs of the MinGW toolchain in use (libgcc,
# libstdc++, winpthreads), which every DLL and program it builds needs.

# qimflp_mingw_runtime_dlls(<variable>): sets <variable> to their paths.
function(qimflp_mingw_runtime_dlls variable)
  set(paths "")
  foreach(dll IN ITEMS libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(
      COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
      OUTPUT_VARIABLE path
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}")
      list(APPEND paths "${path}")
    endif()
  endforeach()
  set(${variable} "${paths}" PARENT_SCOPE)
endfunction()

# qimflp_copy_mingw_runtime(<folder>): copies them into <folder>, so that
# the programs built there start with no PATH set up: under wine, or on a
# Windows machine without the toolchain.
function(qimflp_copy_mingw_runtime folder)
  qimflp_mingw_runtime_dlls(dlls)
  foreach(dll IN LISTS dlls)
    file(COPY "${dll}" DESTINATION "${folder}")
  endforeach()
endfunction()
