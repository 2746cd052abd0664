# SPDX-License-Identifier: MIT
# Warning flags shared by every target of the project.
function(ruvedaz_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(RUVEDAZ_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
      -Wcast-qual -Wformat=2 -Wundef)
    if(RUVEDAZ_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
