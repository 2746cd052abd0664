# SPDX-License-Identifier: MIT
# The environment of every Wine run of the tests: the prefix PREFIX, of the
# width WINEARCH when given, no debug output, no Mono or Gecko install prompt
# while the prefix is set up, and no window.
set(ENV{WINEPREFIX} "${PREFIX}")
if(WINEARCH)
  set(ENV{WINEARCH} "${WINEARCH}")
endif()
set(ENV{WINEDEBUG} "-all")
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
