# QIMFLP_SANITIZE: the sanitizers every target of this build is compiled and
# linked with, as -fsanitize takes them ("address,undefined", "thread"), or
# empty for none. Any report stops the program, so a test cannot pass with
# one: ASan and TSan halt on their own, UBSan is told not to recover.
set(QIMFLP_SANITIZE "" CACHE STRING
  "Sanitizers to build with, as -fsanitize takes them (empty: none)")

if(QIMFLP_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "QIMFLP_SANITIZE needs g++ or clang++")
  endif()
  add_compile_options(-fsanitize=${QIMFLP_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QIMFLP_SANITIZE})
endif()

# QIMFLP_LIBFUZZER: builds the fuzz targets of tests/fuzz on libFuzzer, with
# every target instrumented for its coverage. Needs clang++.
option(QIMFLP_LIBFUZZER "Build the fuzz targets on libFuzzer (clang++)" OFF)

if(QIMFLP_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QIMFLP_LIBFUZZER needs clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
