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

# Every header beside the sources of host/ and traces/ is interface. Of
# host/internal/ only the inline text that the public strings hold goes
# along; the trace facility is the host's own.
file(GLOB QIMFLP_PUBLIC_HEADERS CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/host/*.h"
  "${PROJECT_SOURCE_DIR}/traces/*.h")
install(FILES ${QIMFLP_PUBLIC_HEADERS}
  DESTINATION ${QIMFLP_INSTALL_INCLUDEDIR} COMPONENT Development)
install(FILES "${PROJECT_SOURCE_DIR}/host/internal/QIMInlineText.h"
  DESTINATION ${QIMFLP_INSTALL_INCLUDEDIR}/internal COMPONENT Development)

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
