# qimflp_target_defaults(<target>): the language level, warnings and symbol
# visibility every target of this project is built with.
function(qimflp_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(QIMFLP_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# qimflp_fast_calls(<shared library>): on ELF, calls into other libraries go
# straight through the GOT (no PLT stub), and calls to the library's own
# exported functions are bound inside it, so the compiler may inline them.
# A trace line makes a few dozen such calls; no program replaces (interposes)
# the host's or the module's functions.
function(qimflp_fast_calls target)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND
     CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fno-plt
                           -fno-semantic-interposition)
  endif()
endfunction()

# qimflp_shared_library(<target> <building symbol>): what both of the
# project's shared libraries are built with: the defaults and fast calls
# above, the symbol that tells their export macro it builds the library, the
# version, the DLL named without "lib" on Windows (its import library keeps
# it), and the folder of the calling CMakeLists.txt as the include folder.
function(qimflp_shared_library target building_symbol)
  qimflp_target_defaults(${target})
  qimflp_fast_calls(${target})
  set_target_properties(${target} PROPERTIES
    DEFINE_SYMBOL ${building_symbol}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
endfunction()
