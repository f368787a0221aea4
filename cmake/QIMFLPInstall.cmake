# Install rules: headers, both libraries, the CMake package
# (QIMFLPDebugTracesConfig.cmake, its version file, the targets QIM::Host
# and QIM::FLPDebugTraces) and a pkg-config file. Included from the root
# CMakeLists.txt after both libraries are defined.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Headers stay flat in a folder of their own, as the modules include them.
set(QIMFLP_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/QIMFLPDebugTraces")
set(QIMFLP_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/QIMFLPDebugTraces")

foreach(target IN ITEMS QIMHost QIMFLPDebugTraces)
  target_include_directories(${target} PUBLIC
    $<INSTALL_INTERFACE:${QIMFLP_INSTALL_INCLUDEDIR}>)
endforeach()
set_target_properties(QIMHost PROPERTIES EXPORT_NAME Host)
set_target_properties(QIMFLPDebugTraces PROPERTIES EXPORT_NAME FLPDebugTraces)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The installed module finds the host beside it.
  set_target_properties(QIMFLPDebugTraces PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS QIMHost QIMFLPDebugTraces
  EXPORT QIMFLPDebugTracesTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
    NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)

if(WIN32)
  # The installed DLLs carry no debug information; it goes to a file of its
  # own in the .debug folder beside them, where gdb looks for the file
  # that a DLL's .gnu_debuglink section names. Both come from the DLL of
  # the build tree, so that installing again never strips a stripped DLL.
  set(QIMFLP_OBJCOPY "${CMAKE_OBJCOPY}")
  set(separate OFF)
  if(QIMFLP_OBJCOPY)
    set(separate ON)
  endif()
  option(QIMFLP_INSTALL_SEPARATE_DEBUG
    "Install stripped DLLs, their debug information in separate files"
    ${separate})
  if(QIMFLP_INSTALL_SEPARATE_DEBUG)
    foreach(target IN ITEMS QIMHost QIMFLPDebugTraces)
      install(CODE "
        set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        set(dll \"\${bin}/$<TARGET_FILE_NAME:${target}>\")
        set(debug \"\${bin}/.debug/$<TARGET_FILE_NAME:${target}>.debug\")
        message(STATUS \"Separating the debug information: \${debug}\")
        file(MAKE_DIRECTORY \"\${bin}/.debug\")
        execute_process(
          COMMAND \"${QIMFLP_OBJCOPY}\" --only-keep-debug
                  \"$<TARGET_FILE:${target}>\" \"\${debug}\"
          COMMAND_ERROR_IS_FATAL ANY)
        execute_process(
          COMMAND \"${QIMFLP_OBJCOPY}\" --strip-unneeded
                  \"--add-gnu-debuglink=\${debug}\"
                  \"$<TARGET_FILE:${target}>\" \"\${dll}\"
          COMMAND_ERROR_IS_FATAL ANY)
        " COMPONENT Runtime)
    endforeach()
  endif()
endif()

if(MINGW)
  # The DLLs run where they are installed: the toolchain's runtime DLLs go
  # beside them, unless a package ships its own.
  option(QIMFLP_INSTALL_MINGW_RUNTIME
    "Install the MinGW C and C++ runtime DLLs beside the library's" ON)
  if(QIMFLP_INSTALL_MINGW_RUNTIME)
    include(QIMFLPMinGWRuntime)
    qimflp_mingw_runtime_dlls(QIMFLP_RUNTIME_DLLS)
    if(QIMFLP_INSTALL_SEPARATE_DEBUG)
      # Stripped too: the toolchain's copies carry their full debug
      # information (libstdc++ 23 MB of Debian's 25 MB).
      foreach(dll IN LISTS QIMFLP_RUNTIME_DLLS)
        get_filename_component(name "${dll}" NAME)
        install(CODE "
          set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
          message(STATUS \"Installing stripped: \${bin}/${name}\")
          file(MAKE_DIRECTORY \"\${bin}\")
          execute_process(
            COMMAND \"${QIMFLP_OBJCOPY}\" --strip-unneeded \"${dll}\"
                    \"\${bin}/${name}\"
            COMMAND_ERROR_IS_FATAL ANY)
          " COMPONENT Runtime)
      endforeach()
    else()
      install(FILES ${QIMFLP_RUNTIME_DLLS}
        DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
    endif()
  endif()
endif()

# Every header beside the sources of host/ and traces/ is interface, and
# nothing of host/internal/ is: the trace facility is the host's own.
file(GLOB QIMFLP_PUBLIC_HEADERS CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/host/*.h"
  "${PROJECT_SOURCE_DIR}/traces/*.h")
install(FILES ${QIMFLP_PUBLIC_HEADERS}
  DESTINATION ${QIMFLP_INSTALL_INCLUDEDIR} COMPONENT Development)

install(EXPORT QIMFLPDebugTracesTargets
  NAMESPACE QIM::
  DESTINATION ${QIMFLP_INSTALL_CMAKEDIR}
  COMPONENT Development)
configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/QIMFLPDebugTracesConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/QIMFLPDebugTracesConfig.cmake"
  INSTALL_DESTINATION ${QIMFLP_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/QIMFLPDebugTracesConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/QIMFLPDebugTracesConfig.cmake"
  "${PROJECT_BINARY_DIR}/QIMFLPDebugTracesConfigVersion.cmake"
  DESTINATION ${QIMFLP_INSTALL_CMAKEDIR} COMPONENT Development)

# The pkg-config file finds the prefix from where it lies, so that the
# package may be installed anywhere (cmake --install --prefix).
file(RELATIVE_PATH QIMFLP_PC_TO_PREFIX
  "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" QIMFLP_PC_TO_PREFIX "${QIMFLP_PC_TO_PREFIX}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/QIMFLPDebugTraces.pc.in"
  "${PROJECT_BINARY_DIR}/QIMFLPDebugTraces.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/QIMFLPDebugTraces.pc"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
