# SPDX-License-Identifier: MIT
# libpcap, which reads capture files for the scanner. Without it the scanner
# still builds and says so when it is handed a capture. A native build asks
# pkg-config first; a cross build looks only in its own sysroot, where the
# build machine's pkg-config would name the wrong library.
set(RUVEDAZ_HAVE_PCAP FALSE)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(RUVEDAZ_PCAP QUIET IMPORTED_TARGET libpcap)
  endif()
endif()
if(TARGET PkgConfig::RUVEDAZ_PCAP)
  add_library(ruvedaz_libpcap INTERFACE)
  target_link_libraries(ruvedaz_libpcap INTERFACE PkgConfig::RUVEDAZ_PCAP)
  set(RUVEDAZ_HAVE_PCAP TRUE)
else()
  find_path(RUVEDAZ_PCAP_INCLUDE_DIR pcap/pcap.h)
  find_library(RUVEDAZ_PCAP_LIBRARY NAMES pcap wpcap)
  if(RUVEDAZ_PCAP_INCLUDE_DIR AND RUVEDAZ_PCAP_LIBRARY)
    add_library(ruvedaz_libpcap INTERFACE)
    target_include_directories(ruvedaz_libpcap SYSTEM INTERFACE ${RUVEDAZ_PCAP_INCLUDE_DIR})
    target_link_libraries(ruvedaz_libpcap INTERFACE ${RUVEDAZ_PCAP_LIBRARY})
    set(RUVEDAZ_HAVE_PCAP TRUE)
  endif()
endif()
if(NOT RUVEDAZ_HAVE_PCAP)
  message(STATUS "libpcap not found (Debian: libpcap-dev): the scanner will read no capture files")
endif()
