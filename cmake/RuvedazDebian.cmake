# SPDX-License-Identifier: MIT
# The Debian packages, one per install component:
#   libruvedaz1     runtime      the shared library
#   libruvedaz-dev  development  headers, .so link, static library, CMake and
#                                pkg-config files
#   ruvedaz-tools   tools        the ruvedaz tool and its man page
#   ruvedaz-wireshark wireshark  the Wireshark plugin (when it is built)
# Build them from the package preset (Release, prefix /usr so that the
# libraries land in the multiarch directory, no install RPATH):
#   cmake --workflow --preset package
set(RUVEDAZ_DEB_RELEASE 1)
set(RUVEDAZ_DEB_VERSION "${PROJECT_VERSION}-${RUVEDAZ_DEB_RELEASE}")
set(RUVEDAZ_DEB_RUNTIME "libruvedaz${PROJECT_VERSION_MAJOR}")

# The copyright file and the compressed changelog of every package. Outside a
# component install (a plain `cmake --install`) they are left out: they
# belong to the packages, not to a tree installed under some prefix.
set(RUVEDAZ_DEB_SOURCE_DIR "${PROJECT_SOURCE_DIR}/cmake/debian")
# The changelog's entry takes the version from the project.
set(RUVEDAZ_DEB_CHANGELOG_TEXT "${PROJECT_BINARY_DIR}/debian/changelog")
configure_file("${RUVEDAZ_DEB_SOURCE_DIR}/changelog.in" "${RUVEDAZ_DEB_CHANGELOG_TEXT}" @ONLY)
set(RUVEDAZ_DEB_CHANGELOG "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz")
find_program(RUVEDAZ_GZIP gzip)
if(RUVEDAZ_GZIP)
  add_custom_command(OUTPUT "${RUVEDAZ_DEB_CHANGELOG}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/debian"
    COMMAND "${RUVEDAZ_GZIP}" -9nc "${RUVEDAZ_DEB_CHANGELOG_TEXT}" > "${RUVEDAZ_DEB_CHANGELOG}"
    DEPENDS "${RUVEDAZ_DEB_CHANGELOG_TEXT}"
    COMMENT "Compressing the Debian changelog")
  add_custom_target(ruvedaz_deb_changelog ALL DEPENDS "${RUVEDAZ_DEB_CHANGELOG}")
  set(RUVEDAZ_DEB_DOC_PACKAGES "runtime:${RUVEDAZ_DEB_RUNTIME}" "development:libruvedaz-dev"
    "tools:ruvedaz-tools")
  if(TARGET ruvedaz_wireshark)
    list(APPEND RUVEDAZ_DEB_DOC_PACKAGES "wireshark:ruvedaz-wireshark")
  endif()
  foreach(entry IN LISTS RUVEDAZ_DEB_DOC_PACKAGES)
    string(REPLACE ":" ";" pair "${entry}")
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES "${RUVEDAZ_DEB_SOURCE_DIR}/copyright" "${RUVEDAZ_DEB_CHANGELOG}"
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
# Each package's first description line is its own synopsis. CPack puts the
# project summary in front of it unless the summary is CPack's default one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET ruvedaz_cli)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
if(TARGET ruvedaz_wireshark)
  list(APPEND CPACK_COMPONENTS_ALL wireshark)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${RUVEDAZ_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE ruvedaz)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool's NEEDED libruvedaz.so.1 is resolved in the build tree; its
# dependency on libruvedaz1 is stated below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${RUVEDAZ_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "keyed stream transform, time-seeded key and Bk blob
ruvedaz speaks an existing wire format byte for byte: a keyed byte-wise
stream transform, a 12-byte key that two parties reach from a shared time
seed, a check value that ends a piece of member text, and a self-keyed Bk
blob. It hides data from casual view and protects nothing against an
attacker.
.
This package holds the shared library.")
# ldconfig runs once after the library is installed or removed, and the
# shlibs file gives the packages linked against it their dependency.
set(RUVEDAZ_DEB_CONTROL_DIR "${PROJECT_BINARY_DIR}/debian/control")
file(WRITE "${RUVEDAZ_DEB_CONTROL_DIR}/triggers" "activate-noawait ldconfig\n")
file(WRITE "${RUVEDAZ_DEB_CONTROL_DIR}/shlibs"
  "libruvedaz ${PROJECT_VERSION_MAJOR} ${RUVEDAZ_DEB_RUNTIME} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  "${RUVEDAZ_DEB_CONTROL_DIR}/shlibs;${RUVEDAZ_DEB_CONTROL_DIR}/triggers")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libruvedaz-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${RUVEDAZ_DEB_RUNTIME} (= ${RUVEDAZ_DEB_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "keyed stream transform and Bk blob - development files
ruvedaz speaks an existing wire format byte for byte: a keyed byte-wise
stream transform, a 12-byte key that two parties reach from a shared time
seed, a check value that ends a piece of member text, and a self-keyed Bk
blob.
.
This package holds the C header, the header-only C++20 interface, the
static library and the files for CMake's find_package and for pkg-config.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ruvedaz-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${RUVEDAZ_DEB_RUNTIME} (= ${RUVEDAZ_DEB_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "keyed stream transform and Bk blob - command-line tool
The ruvedaz tool makes and reads KeySeeds, encodes and decodes streams, packs
and opens Bk blobs and checks the check value of member text, from files or
pipes, through the ruvedaz library.")

# The plugin carries the library and the scanner in itself. Wireshark loads
# a plugin only into the release series it was built for, whose library
# package (libwireshark16 for 4.0) owns the plugin folder: the package
# depends on that series, beside what dpkg-shlibdeps finds.
if(TARGET ruvedaz_wireshark)
  get_target_property(RUVEDAZ_EPAN_SONAME epan IMPORTED_SONAME_NONE)
  if(NOT RUVEDAZ_EPAN_SONAME)
    get_target_property(RUVEDAZ_EPAN_SONAME epan IMPORTED_SONAME_RELEASE)
  endif()
  string(REGEX REPLACE "^libwireshark\\.so\\.([0-9]+)$" "libwireshark\\1"
    RUVEDAZ_DEB_EPAN "${RUVEDAZ_EPAN_SONAME}")
  math(EXPR RUVEDAZ_WIRESHARK_NEXT_MINOR "${Wireshark_MINOR_VERSION} + 1")
  set(RUVEDAZ_WIRESHARK_SERIES "${Wireshark_MAJOR_VERSION}.${Wireshark_MINOR_VERSION}")
  set(CPACK_DEBIAN_WIRESHARK_PACKAGE_NAME ruvedaz-wireshark)
  set(CPACK_DEBIAN_WIRESHARK_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_WIRESHARK_PACKAGE_DEPENDS
    "${RUVEDAZ_DEB_EPAN} (>= ${RUVEDAZ_WIRESHARK_SERIES}), ${RUVEDAZ_DEB_EPAN} (<< ${Wireshark_MAJOR_VERSION}.${RUVEDAZ_WIRESHARK_NEXT_MINOR})")
  set(CPACK_DEBIAN_WIRESHARK_PACKAGE_ENHANCES "wireshark, tshark")
  set(CPACK_COMPONENT_WIRESHARK_DESCRIPTION "ruvedaz format - Wireshark and tshark plugin
A dissector plugin for Wireshark ${RUVEDAZ_WIRESHARK_SERIES} that finds the ruvedaz format's
KeySeeds, Bk blobs and messages in TCP and UDP payload, decodes them and
verifies their check values, with display filter fields (ruvedaz.kind,
ruvedaz.verified, ...) and expert info for check values that do not match.
It hides data from casual view and protects nothing against an attacker.")
  set(CPACK_RUVEDAZ_DEB_WIRESHARK ruvedaz-wireshark)
endif()

# Packages from a tree configured for another prefix or with an install
# RPATH would not be Debian packages; cpack stops instead of building them.
set(RUVEDAZ_DEB_UNFIT "")
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  string(APPEND RUVEDAZ_DEB_UNFIT " CMAKE_INSTALL_PREFIX is not /usr.")
endif()
if(NOT CMAKE_SKIP_INSTALL_RPATH)
  string(APPEND RUVEDAZ_DEB_UNFIT " CMAKE_SKIP_INSTALL_RPATH is not set.")
endif()
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  string(APPEND RUVEDAZ_DEB_UNFIT " CMAKE_BUILD_TYPE is not Release.")
endif()
if(NOT RUVEDAZ_GZIP)
  string(APPEND RUVEDAZ_DEB_UNFIT " gzip was not found.")
endif()
set(CPACK_RUVEDAZ_DEB_UNFIT "${RUVEDAZ_DEB_UNFIT}")
set(CPACK_RUVEDAZ_DEB_RUNTIME "${RUVEDAZ_DEB_RUNTIME}")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/RuvedazDebianScripts.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/RuvedazDebianScripts.cmake")
