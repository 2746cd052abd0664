# SPDX-License-Identifier: MIT
# Run by cpack before and after it builds the Debian packages.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

if(NOT CPACK_PACKAGE_FILES)
  # Before the build: only a tree from the package preset gives Debian packages.
  if(CPACK_RUVEDAZ_DEB_UNFIT)
    message(FATAL_ERROR "the Debian packages come from the package preset "
                        "(cmake --workflow --preset package):${CPACK_RUVEDAZ_DEB_UNFIT}")
  endif()
  # Manual pages go into a Debian package compressed with gzip -9n.
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
  foreach(page IN LISTS files)
    if(page MATCHES "/usr/share/man/" AND NOT page MATCHES "\\.gz$" AND NOT IS_SYMLINK "${page}")
      execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
  return()
endif()

# After the build: CPack gives every package with a library under /usr/lib a
# postinst and postrm that call ldconfig. The library package has the
# ldconfig trigger instead, and the Wireshark plugin is no library that
# ldconfig knows, so the scripts are taken out again.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^${CPACK_RUVEDAZ_DEB_RUNTIME}_" AND
     NOT (CPACK_RUVEDAZ_DEB_WIRESHARK AND name MATCHES "^${CPACK_RUVEDAZ_DEB_WIRESHARK}_"))
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/ruvedaz-deb-repack")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
