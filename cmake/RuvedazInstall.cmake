# SPDX-License-Identifier: MIT
# Install rules, the CMake package, pkg-config and the Debian package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RUVEDAZ_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/ruvedaz")

install(TARGETS ruvedaz ruvedaz_static
  EXPORT ruvedazTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/ruvedaz.h include/ruvedaz.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET ruvedaz_cli)
  # Finds the library beside it wherever the tree is installed.
  set_target_properties(ruvedaz_cli PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ruvedaz_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT ruvedazTargets NAMESPACE ruvedaz:: DESTINATION ${RUVEDAZ_CMAKE_DIR})
configure_package_config_file(cmake/ruvedazConfig.cmake.in
  "${PROJECT_BINARY_DIR}/ruvedazConfig.cmake"
  INSTALL_DESTINATION ${RUVEDAZ_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/ruvedazConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/ruvedazConfig.cmake"
              "${PROJECT_BINARY_DIR}/ruvedazConfigVersion.cmake"
  DESTINATION ${RUVEDAZ_CMAKE_DIR})

# Relative to the .pc file, so the tree can be installed under any prefix.
file(RELATIVE_PATH RUVEDAZ_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" RUVEDAZ_PC_TO_PREFIX "${RUVEDAZ_PC_TO_PREFIX}")
configure_file(cmake/ruvedaz.pc.in "${PROJECT_BINARY_DIR}/ruvedaz.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/ruvedaz.pc"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME ruvedaz)
set(CPACK_PACKAGE_VENDOR "ruvedaz maintainers")
set(CPACK_PACKAGE_CONTACT "ruvedaz maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool needs the library the same package installs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}")
if(WIN32)
  include(RuvedazWindowsPackage)
endif()
include(CPack)
