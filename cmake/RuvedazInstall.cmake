# SPDX-License-Identifier: MIT
# Install rules, the CMake package, pkg-config and the Debian packages.
# Components: runtime (the shared library), development (headers, static
# library, .so link, CMake and pkg-config files), tools (the tool).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RUVEDAZ_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/ruvedaz")

install(TARGETS ruvedaz ruvedaz_static
  EXPORT ruvedazTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/ruvedaz.h include/ruvedaz.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
# The scanner (ruvedaz::scan): its static library, which carries the
# library's objects, and its C++ header.
install(TARGETS ruvedaz_scan
  EXPORT ruvedazTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/ruvedaz/scan.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ruvedaz
  COMPONENT development)
# ruvedaz.hpp states no format rule of its own: it includes this one.
install(FILES include/ruvedaz/detail/format.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ruvedaz/detail COMPONENT development)

if(TARGET ruvedaz_cli)
  # Finds the library beside it wherever the tree is installed.
  set_target_properties(ruvedaz_cli PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ruvedaz_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

install(EXPORT ruvedazTargets NAMESPACE ruvedaz:: DESTINATION ${RUVEDAZ_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(cmake/ruvedazConfig.cmake.in
  "${PROJECT_BINARY_DIR}/ruvedazConfig.cmake"
  INSTALL_DESTINATION ${RUVEDAZ_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/ruvedazConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/ruvedazConfig.cmake"
              "${PROJECT_BINARY_DIR}/ruvedazConfigVersion.cmake"
  DESTINATION ${RUVEDAZ_CMAKE_DIR} COMPONENT development)

# Relative to the .pc file, so the tree can be installed under any prefix.
file(RELATIVE_PATH RUVEDAZ_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" RUVEDAZ_PC_TO_PREFIX "${RUVEDAZ_PC_TO_PREFIX}")
# ruvedaz.pc gives the static library's define under --static;
# ruvedaz-static.pc names the archive itself, for every pkg-config.
get_target_property(RUVEDAZ_STATIC_NAME ruvedaz_static OUTPUT_NAME)
if(NOT RUVEDAZ_STATIC_NAME)
  set(RUVEDAZ_STATIC_NAME ruvedaz_static)
endif()
set(RUVEDAZ_STATIC_LIBRARY_FILE
  "${CMAKE_STATIC_LIBRARY_PREFIX}${RUVEDAZ_STATIC_NAME}${CMAKE_STATIC_LIBRARY_SUFFIX}")
configure_file(cmake/ruvedaz.pc.in "${PROJECT_BINARY_DIR}/ruvedaz.pc" @ONLY)
configure_file(cmake/ruvedaz-static.pc.in "${PROJECT_BINARY_DIR}/ruvedaz-static.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/ruvedaz.pc" "${PROJECT_BINARY_DIR}/ruvedaz-static.pc"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

set(CPACK_PACKAGE_NAME ruvedaz)
set(CPACK_PACKAGE_VENDOR "ruvedaz maintainers")
set(CPACK_PACKAGE_CONTACT "ruvedaz maintainers <maintainers@ruvedaz.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  include(RuvedazWindowsPackage)
else()
  include(RuvedazDebian)
endif()
include(CPack)
