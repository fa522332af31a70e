# Warnings for our own targets: tv_warnings(<target>).
function(tv_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor -Wcast-align -Wformat=2
    -Wimplicit-fallthrough -Wno-unused-parameter)
  if(TV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
option(TV_WERROR "Treat warnings as errors" ON)
