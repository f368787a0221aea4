# Builds MarkerFromMsvc.c for the MSVC ABI with clang-cl and lld-link, with
# no MSVC library: kernel32's import library is made from kernel32.def, the
# module's is the one the mingw build made.
#
#   cmake -DCLANG_CL=... -DLLD_LINK=... -DDLLTOOL=... -DIMPORT_LIBRARY=...
#         -DOUTPUT=.../MarkerFromMsvc.exe -P BuildMarkerFromMsvc.cmake
foreach(variable IN ITEMS CLANG_CL LLD_LINK DLLTOOL IMPORT_LIBRARY OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "BuildMarkerFromMsvc.cmake needs -D${variable}=")
  endif()
endforeach()
get_filename_component(here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
set(work "${folder}/MarkerFromMsvc.dir")
file(MAKE_DIRECTORY "${work}")
execute_process(
  COMMAND "${CLANG_CL}" --target=x86_64-pc-windows-msvc -nologo -c -O2 -GS-
          -Zl -W4 -WX "-Fo${work}/MarkerFromMsvc.obj"
          # A path that begins with "/" would read as an option.
          -- "${here}/MarkerFromMsvc.c"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND "${DLLTOOL}" -m i386:x86-64 -d "${here}/kernel32.def"
          -l "${work}/kernel32.lib"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND "${LLD_LINK}" -nologo -entry:Start -subsystem:console
          -nodefaultlib "${work}/MarkerFromMsvc.obj" "${work}/kernel32.lib"
          "${IMPORT_LIBRARY}" "-out:${OUTPUT}"
  COMMAND_ERROR_IS_FATAL ANY)
