# cmake -DFORMAT=elf -DNM=<nm> -DLIBRARY=<shared library>
#       -DEXPECTED=<list> [-DINSTRUMENTATION=<regex>] -P CheckExports.cmake
# cmake -DFORMAT=pe -DOBJDUMP=<objdump> -DCXXFILT=<c++filt> -DLIBRARY=<dll>
#       -DEXPECTED=<list> -P CheckExports.cmake
#
# Compares what LIBRARY exports, demangled, with the list in EXPECTED: the
# dynamic symbols that an ELF library defines (nm), or the export table of
# a DLL (objdump). Each line of the list is a name, after tags that narrow
# or qualify it ('#' starts a comment):
#   [data]  exported as data, not code
#   [elf]   exported by the ELF library only
#   [pe]    exported by the DLL only
# Fails naming every symbol missing from the library, every one it should
# not export, and every one exported as the wrong kind. Symbols matching
# INSTRUMENTATION are left out: those that an instrumented build adds.
#
# With -DTEST_CODE=<objects> -DNM=<nm> -DFORBIDDEN=<regex> in place of
# EXPECTED, checks instead that LIBRARY exports no test code: none of the
# functions and data that the test code's objects define, and no name
# matching FORBIDDEN (which must match some of the test code's own, so that
# it names what the test code really holds).
cmake_minimum_required(VERSION 3.25)

foreach(variable FORMAT LIBRARY)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CheckExports.cmake needs -D${variable}=...")
  endif()
endforeach()
if(NOT DEFINED EXPECTED AND NOT DEFINED TEST_CODE)
  message(FATAL_ERROR "CheckExports.cmake needs -DEXPECTED=... or "
    "-DTEST_CODE=...")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/QIMFLPSymbols.cmake")

# Fills `exported` with the demangled names and `data` with those of them
# exported as data; `count` is the number of exports before demangling
# merged any.
set(exported "")
set(data "")
if(FORMAT STREQUAL "elf")
  qimflp_run(listing "${NM}" -D --defined-only -C "${LIBRARY}")
  string(REPLACE "\n" ";" listing "${listing}")
  set(count 0)
  foreach(line IN LISTS listing)
    # "<address> <type> <name>"; text symbols are T, t, W or i.
    if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
      set(type "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      math(EXPR count "${count} + 1")
      list(APPEND exported "${name}")
      if(NOT type MATCHES "^[TtWi]$")
        list(APPEND data "${name}")
      endif()
    endif()
  endforeach()
elseif(FORMAT STREQUAL "pe")
  qimflp_run(headers "${OBJDUMP}" -p "${LIBRARY}")
  qimflp_run(sections "${OBJDUMP}" -h "${LIBRARY}")
  if(NOT headers MATCHES "\nImageBase[ \t]+([0-9a-fA-F]+)")
    message(FATAL_ERROR "${LIBRARY}: no ImageBase in its headers")
  endif()
  set(base "0x${CMAKE_MATCH_1}")

  # The sections that hold code, as "first;end" pairs of addresses relative
  # to the image base.
  string(REPLACE "\n" ";" sections "${sections}")
  set(codeRanges "")
  set(pending "")
  foreach(line IN LISTS sections)
    if(line MATCHES "^ +[0-9]+ [^ ]+ +([0-9a-fA-F]+) +([0-9a-fA-F]+) ")
      math(EXPR first "0x${CMAKE_MATCH_2} - ${base}")
      math(EXPR end "${first} + 0x${CMAKE_MATCH_1}")
      set(pending "${first};${end}")
    elseif(pending AND line MATCHES "CODE")
      list(APPEND codeRanges ${pending})
      set(pending "")
    else()
      set(pending "")
    endif()
  endforeach()

  # The export address table ("[index] +base[ordinal] RVA Export RVA") and
  # the name table ("[index] name").
  string(REGEX MATCH "\n\\[Ordinal/Name Pointer\\] Table[^\n]*\n(.*)" names
    "${headers}")
  set(names "${CMAKE_MATCH_1}")
  string(REPLACE "\n" ";" headers "${headers}")
  foreach(line IN LISTS headers)
    if(line MATCHES "^\t\\[ *([0-9]+)\\] \\+base\\[ *[0-9]+\\] +([0-9a-fA-F]+) ")
      math(EXPR rva_${CMAKE_MATCH_1} "0x${CMAKE_MATCH_2}")
    endif()
  endforeach()
  string(REPLACE "\n" ";" names "${names}")
  set(mangled "")
  set(dataMangled "")
  foreach(line IN LISTS names)
    if(NOT line MATCHES "^\t\\[ *([0-9]+)\\] ([^ ]+)$")
      break()
    endif()
    set(name "${CMAKE_MATCH_2}")
    set(rva "${rva_${CMAKE_MATCH_1}}")
    if(rva STREQUAL "")
      message(FATAL_ERROR "${LIBRARY}: no address for the export ${name}")
    endif()
    list(APPEND mangled "${name}")
    set(inCode FALSE)
    set(ranges ${codeRanges})
    while(ranges)
      list(POP_FRONT ranges first end)
      if(rva GREATER_EQUAL first AND rva LESS end)
        set(inCode TRUE)
      endif()
    endwhile()
    if(NOT inCode)
      list(APPEND dataMangled "${name}")
    endif()
  endforeach()
  list(LENGTH mangled count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${LIBRARY} exports nothing")
  endif()

  qimflp_demangle(demangled "${CXXFILT}" ${mangled})
  set(exported ${demangled})
  foreach(name IN LISTS mangled)
    list(POP_FRONT demangled plain)
    if(name IN_LIST dataMangled)
      list(APPEND data "${plain}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "FORMAT must be elf or pe, not ${FORMAT}")
endif()
list(REMOVE_DUPLICATES exported)
list(REMOVE_DUPLICATES data)
if(INSTRUMENTATION)
  list(FILTER exported EXCLUDE REGEX "${INSTRUMENTATION}")
  list(FILTER data EXCLUDE REGEX "${INSTRUMENTATION}")
endif()

if(DEFINED TEST_CODE)
  # The functions and data that the test code's objects define ("T", "D",
  # "B", "R"): its own code, not the inline and template functions of the
  # headers it includes, which are weak ("W") and may well be in LIBRARY
  # too.
  qimflp_run(listing "${NM}" --defined-only -C ${TEST_CODE})
  string(REPLACE "\n" ";" listing "${listing}")
  set(testCode "")
  foreach(line IN LISTS listing)
    if(line MATCHES "^[0-9a-fA-F]+ [TDBR] (.+)$")
      list(APPEND testCode "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(named ${testCode})
  list(FILTER named INCLUDE REGEX "${FORBIDDEN}")
  if(NOT named)
    message(FATAL_ERROR "${TEST_CODE} defines nothing that matches "
      "\"${FORBIDDEN}\"")
  endif()
  set(leaked ${exported})
  list(FILTER leaked INCLUDE REGEX "${FORBIDDEN}")
  foreach(name IN LISTS exported)
    if(name IN_LIST testCode)
      list(APPEND leaked "${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES leaked)
  if(leaked)
    qimflp_print_names("${LIBRARY} exports test code:" ${leaked})
    message(FATAL_ERROR "the library exports test code")
  endif()
  list(LENGTH testCode testNames)
  message(STATUS "${count} exports, none of the ${testNames} names of "
    "${TEST_CODE} nor any matching \"${FORBIDDEN}\"")
  return()
endif()

qimflp_read_symbol_list("${EXPECTED}" "${FORMAT}" wanted wantedData)

set(missing ${wanted})
list(REMOVE_ITEM missing ${exported})
set(unexpected ${exported})
list(REMOVE_ITEM unexpected ${wanted})
set(wrongKind "")
foreach(name IN LISTS exported)
  if(NOT name IN_LIST wanted)
    continue()
  endif()
  set(listedData FALSE)
  set(isData FALSE)
  if(name IN_LIST wantedData)
    set(listedData TRUE)
  endif()
  if(name IN_LIST data)
    set(isData TRUE)
  endif()
  if(NOT listedData STREQUAL isData)
    list(APPEND wrongKind "${name}")
  endif()
endforeach()

if(missing OR unexpected OR wrongKind)
  message("exports of ${LIBRARY} differ from ${EXPECTED}")
  qimflp_print_names("missing:" ${missing})
  qimflp_print_names("not to be exported:" ${unexpected})
  qimflp_print_names(
    "exported as code where listed as data, or the other way:" ${wrongKind})
  message(FATAL_ERROR "the exports differ from the list")
endif()
list(LENGTH exported names)
list(LENGTH data dataNames)
message(STATUS "${count} exports (${names} names, ${dataNames} of them data), "
  "as listed")
