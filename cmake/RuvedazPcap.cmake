# SPDX-License-Identifier: MIT
# libpcap, which reads capture files for the scanner. Without it the scanner
# reads them with its own reader (src/capture/pcap_file.cpp). A native build asks
# pkg-config first; a cross build looks only in its own sysroot, where the
# build machine's pkg-config would name the wrong library.
#
# Sets RUVEDAZ_HAVE_PCAP, RUVEDAZ_PCAP_INCLUDE_DIRS and RUVEDAZ_PCAP_LIBRARIES
# (plain paths, so that an installed static library can name them), and the
# target ruvedaz_libpcap for the tests.
set(RUVEDAZ_PCAP AUTO CACHE STRING
  "Read capture files through libpcap: AUTO (when found), ON (it must be found) or OFF")
set_property(CACHE RUVEDAZ_PCAP PROPERTY STRINGS AUTO ON OFF)
set(RUVEDAZ_HAVE_PCAP FALSE)
string(TOUPPER "${RUVEDAZ_PCAP}" _ruvedaz_pcap)
if(_ruvedaz_pcap STREQUAL "OFF")
  message(STATUS "RUVEDAZ_PCAP is OFF: the scanner reads capture files with its own reader")
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(RUVEDAZ_PCAP_PC QUIET libpcap)
  endif()
endif()
if(RUVEDAZ_PCAP_PC_FOUND)
  set(RUVEDAZ_PCAP_INCLUDE_DIRS ${RUVEDAZ_PCAP_PC_INCLUDE_DIRS})
  set(RUVEDAZ_PCAP_LIBRARIES ${RUVEDAZ_PCAP_PC_LINK_LIBRARIES})
  set(RUVEDAZ_HAVE_PCAP TRUE)
else()
  find_path(RUVEDAZ_PCAP_INCLUDE_DIR pcap/pcap.h)
  find_library(RUVEDAZ_PCAP_LIBRARY NAMES pcap wpcap)
  if(RUVEDAZ_PCAP_INCLUDE_DIR AND RUVEDAZ_PCAP_LIBRARY)
    set(RUVEDAZ_PCAP_INCLUDE_DIRS ${RUVEDAZ_PCAP_INCLUDE_DIR})
    set(RUVEDAZ_PCAP_LIBRARIES ${RUVEDAZ_PCAP_LIBRARY})
    set(RUVEDAZ_HAVE_PCAP TRUE)
  endif()
endif()
if(RUVEDAZ_HAVE_PCAP)
  add_library(ruvedaz_libpcap INTERFACE)
  target_include_directories(ruvedaz_libpcap SYSTEM INTERFACE ${RUVEDAZ_PCAP_INCLUDE_DIRS})
  target_link_libraries(ruvedaz_libpcap INTERFACE ${RUVEDAZ_PCAP_LIBRARIES})
elseif(_ruvedaz_pcap STREQUAL "ON")
  message(FATAL_ERROR "RUVEDAZ_PCAP is ON, but libpcap was not found (Debian: libpcap-dev)")
else()
  message(STATUS "libpcap not found (Debian: libpcap-dev): the scanner reads capture files with its own reader")
endif()
