# Helpers of the symbol checks, the scripts run with cmake -P that compare
# what a library or an object holds with a list of demangled names:
# CheckExports.cmake and CheckHostImports.cmake.

# qimflp_run(<output variable> COMMAND...): the standard output of the
# command, which must succeed.
function(qimflp_run out)
  execute_process(COMMAND ${ARGN}
    OUTPUT_VARIABLE output
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed: ${command}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# qimflp_demangle(<output variable> <c++filt> <name>...): the names
# demangled, in their order; c++filt demangles each argument on a line of
# its own and leaves other names as they are.
function(qimflp_demangle out cxxfilt)
  set(demangled "")
  if(ARGN)
    qimflp_run(demangled "${cxxfilt}" ${ARGN})
    string(REGEX REPLACE "\n$" "" demangled "${demangled}")
    string(REPLACE "\n" ";" demangled "${demangled}")
  endif()
  set(${out} "${demangled}" PARENT_SCOPE)
endfunction()

# qimflp_read_symbol_list(<list file> <format> <names variable>
#                         <data variable>): the names of the list that apply
# to <format> (elf or pe), and those of them listed as data. Each line of
# the list is a name, after tags that narrow or qualify it ('#' starts a
# comment):
#   [data]  data, not code
#   [elf]   for the ELF library only
#   [pe]    for the DLL only
function(qimflp_read_symbol_list file format names_out data_out)
  file(STRINGS "${file}" lines REGEX "^[^#]")
  set(names "")
  set(data "")
  foreach(line IN LISTS lines)
    set(applies TRUE)
    set(isData FALSE)
    while(line MATCHES "^\\[([a-z]+)\\] +(.*)$")
      set(tag "${CMAKE_MATCH_1}")
      set(line "${CMAKE_MATCH_2}")
      if(tag STREQUAL "data")
        set(isData TRUE)
      elseif(tag STREQUAL "elf" OR tag STREQUAL "pe")
        if(NOT tag STREQUAL format)
          set(applies FALSE)
        endif()
      else()
        message(FATAL_ERROR "${file}: unknown tag [${tag}]")
      endif()
    endwhile()
    if(applies)
      list(APPEND names "${line}")
      if(isData)
        list(APPEND data "${line}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${names_out} "${names}" PARENT_SCOPE)
  set(${data_out} "${data}" PARENT_SCOPE)
endfunction()

# qimflp_print_names(<heading> <name>...): the heading, then each name on a
# line of its own after two blanks. A findings' text goes out this way, not
# as the text of a fatal error, which CMake wraps at blanks: a long folder
# path would then cut a heading or a name in two, and the tests that match
# these lines would fail for where the sources are.
function(qimflp_print_names heading)
  set(text "${heading}")
  foreach(name IN LISTS ARGN)
    string(APPEND text "\n  ${name}")
  endforeach()
  message("${text}")
endfunction()
