# cmake -DFORMAT=elf -DNM=<nm> -DLIBRARY=<shared library>
#       -DHOST=<host library> -DCONTRACT=<list> [-DINSTRUMENTATION=<regex>]
#       -P CheckHostImports.cmake
# cmake -DFORMAT=pe -DOBJDUMP=<objdump> -DCXXFILT=<c++filt> -DLIBRARY=<dll>
#       -DHOST=<host DLL's file name> -DCONTRACT=<list>
#       -P CheckHostImports.cmake
# cmake -DFORMAT=elf|pe -DSOURCES=<sources> -DCXX=<compiler>
#       -DFLAGS=<compile flags> -DOBJECTS=<folder> -DNM=<nm>
#       -DCONTRACT=<list> [-DEVERY=ON] -P CheckHostImports.cmake
#
# Checks that the host symbols a module needs are all in CONTRACT, the list
# of the host operations it may call (the format of CheckExports.cmake's
# lists, without [data]). With LIBRARY, the host symbols are what the built
# library imports from the host: on ELF, its undefined dynamic symbols that
# name a host type or that the host library defines; in a DLL, its imports
# from the host DLL. With SOURCES, each source is compiled with FLAGS (which
# name the folders of the contract's headers in place of the host's) into
# OBJECTS, and the host symbols are those that the objects refer to and
# none of them defines, naming a host type. A host type is one whose name
# starts with QIM but not with QIMFLP, the module's own prefix; symbols of
# the C and C++ runtime are not the host's.
#
# Fails naming every source that does not compile, with the compiler's
# errors, and every host symbol outside the list. With EVERY, fails too
# naming every operation of the list that the objects do not refer to: the
# sources then use the whole contract, and the list holds no name that the
# contract's headers do not declare. Symbols matching INSTRUMENTATION are
# left out: those that an instrumented build adds.
cmake_minimum_required(VERSION 3.25)

foreach(variable FORMAT CONTRACT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CheckHostImports.cmake needs -D${variable}=...")
  endif()
endforeach()
if(DEFINED LIBRARY AND NOT DEFINED HOST)
  message(FATAL_ERROR "CheckHostImports.cmake needs -DHOST=... with "
    "-DLIBRARY=...")
elseif(NOT DEFINED LIBRARY AND NOT DEFINED SOURCES)
  message(FATAL_ERROR "CheckHostImports.cmake needs -DLIBRARY=... or "
    "-DSOURCES=...")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/QIMFLPSymbols.cmake")

# nm_symbols(<output variable> <nm options> <file>): the names of the lines
# "<address> <type> <name>" or "<type> <name>" that nm prints.
function(nm_symbols out options file)
  qimflp_run(listing "${NM}" ${options} -C "${file}")
  string(REPLACE "\n" ";" listing "${listing}")
  set(names "")
  foreach(line IN LISTS listing)
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# compile_errors(<output variable> <compiler output>): the lines of the
# compiler's output that report an error, each after the verdict. Read line
# by line: a CMake list would take the semicolons and brackets of the
# diagnostics for its own.
function(compile_errors out output)
  set(errors "")
  while(NOT output STREQUAL "")
    string(FIND "${output}" "\n" end)
    if(end EQUAL -1)
      set(line "${output}")
      set(output "")
    else()
      string(SUBSTRING "${output}" 0 ${end} line)
      math(EXPR next "${end} + 1")
      string(SUBSTRING "${output}" ${next} -1 output)
    endif()
    if(line MATCHES ": error: ")
      string(APPEND errors
        "\ndoes not compile against the host contract: ${line}")
    endif()
  endwhile()
  set(${out} "${errors}" PARENT_SCOPE)
endfunction()

set(hostType "(^|[^A-Za-z0-9_])QIM")
set(moduleType "(^|[^A-Za-z0-9_])QIMFLP")

qimflp_read_symbol_list("${CONTRACT}" "${FORMAT}" contract listedAsData)

# Fills `needed` with the host symbols, `outside` with those of them that
# the contract does not have (after the source that refers to each, with
# SOURCES), and `errors` with the verdicts on the sources that do not
# compile.
set(needed "")
set(outside "")
set(errors "")
if(DEFINED SOURCES)
  file(REMOVE_RECURSE "${OBJECTS}")
  file(MAKE_DIRECTORY "${OBJECTS}")
  set(objects "")
  set(defined "")
  set(index 0)
  foreach(source IN LISTS SOURCES)
    math(EXPR index "${index} + 1")
    get_filename_component(name "${source}" NAME)
    set(object "${OBJECTS}/${index}-${name}.o")
    # In the C locale, the compilers quote names with plain quotes.
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C
              "${CXX}" ${FLAGS} -c "${source}" -o "${object}"
      OUTPUT_VARIABLE output
      ERROR_VARIABLE output
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message("${output}")
      compile_errors(sourceErrors "${output}")
      if(sourceErrors STREQUAL "")
        set(sourceErrors
          "\ndoes not compile against the host contract: ${source}")
      endif()
      string(APPEND errors "${sourceErrors}")
      continue()
    endif()
    list(APPEND objects "${object}")
    nm_symbols(objectDefined --defined-only "${object}")
    list(APPEND defined ${objectDefined})
  endforeach()
  foreach(object IN LISTS objects)
    get_filename_component(name "${object}" NAME)
    string(REGEX REPLACE "^[0-9]+-(.*)\\.o$" "\\1" name "${name}")
    nm_symbols(referenced --undefined-only "${object}")
    list(FILTER referenced INCLUDE REGEX "${hostType}")
    list(FILTER referenced EXCLUDE REGEX "${moduleType}")
    foreach(symbol IN LISTS referenced)
      if(NOT symbol IN_LIST defined)
        list(APPEND needed "${symbol}")
        if(NOT symbol IN_LIST contract)
          list(APPEND outside "${symbol} (${name})")
        endif()
      endif()
    endforeach()
  endforeach()
else()
  if(FORMAT STREQUAL "elf")
    # Symbols that carry a version are the runtime's: the host's carry
    # none.
    nm_symbols(undefined "-D;--undefined-only" "${LIBRARY}")
    list(FILTER undefined EXCLUDE REGEX "@")
    nm_symbols(hostDefined "-D;--defined-only" "${HOST}")
    foreach(symbol IN LISTS undefined)
      if((symbol MATCHES "${hostType}" AND NOT symbol MATCHES "${moduleType}")
         OR symbol IN_LIST hostDefined)
        list(APPEND needed "${symbol}")
      endif()
    endforeach()
  elseif(FORMAT STREQUAL "pe")
    # The import tables: "DLL Name: <file name>", then a line a symbol,
    # "<address> <hint> <name>", up to the blank line that ends the table.
    qimflp_run(headers "${OBJDUMP}" -p "${LIBRARY}")
    string(REPLACE "\n" ";" headers "${headers}")
    string(TOLOWER "${HOST}" host)
    set(fromHost FALSE)
    set(mangled "")
    foreach(line IN LISTS headers)
      if(line MATCHES "^\tDLL Name: (.+)$")
        string(TOLOWER "${CMAKE_MATCH_1}" dll)
        string(COMPARE EQUAL "${dll}" "${host}" fromHost)
      elseif(fromHost AND line MATCHES "^\t[0-9a-fA-F]+\t +[0-9]+  (.+)$")
        list(APPEND mangled "${CMAKE_MATCH_1}")
      elseif(line STREQUAL "")
        set(fromHost FALSE)
      endif()
    endforeach()
    qimflp_demangle(needed "${CXXFILT}" ${mangled})
  else()
    message(FATAL_ERROR "FORMAT must be elf or pe, not ${FORMAT}")
  endif()
  foreach(symbol IN LISTS needed)
    if(NOT symbol IN_LIST contract)
      list(APPEND outside "${symbol}")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES needed)
list(REMOVE_DUPLICATES outside)
if(INSTRUMENTATION)
  list(FILTER needed EXCLUDE REGEX "${INSTRUMENTATION}")
  list(FILTER outside EXCLUDE REGEX "${INSTRUMENTATION}")
endif()
list(SORT outside)

set(unused "")
if(EVERY)
  foreach(operation IN LISTS contract)
    if(NOT operation IN_LIST needed)
      list(APPEND unused "${operation}")
    endif()
  endforeach()
endif()

if(NOT errors STREQUAL "" OR outside OR unused)
  if(NOT errors STREQUAL "")
    string(SUBSTRING "${errors}" 1 -1 errors)
    message("${errors}")
  endif()
  if(outside)
    list(TRANSFORM outside PREPEND "not in the host contract: ")
    list(JOIN outside "\n" outside)
    message("${outside}")
  endif()
  if(unused)
    qimflp_print_names("in the host contract, not used:" ${unused})
  endif()
  message(FATAL_ERROR "the host contract does not hold (see above)")
endif()
list(LENGTH needed count)
list(LENGTH contract operations)
message(STATUS "${count} host symbols, all of them among the "
  "${operations} operations of the host contract")
