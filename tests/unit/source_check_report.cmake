# Shared by the source checks (check_disk_access.cmake, check_long_paths.cmake):
# records one checked line. A hit goes into `findings` as "file:line: text";
# with MARKED (a fixture run) a line's "// found" mark must agree with the
# check, else the line goes into `mismatches`.
macro(report_checked_line name number line hit)
  set(_marked FALSE)
  if(${line} MATCHES "// found$")
    set(_marked TRUE)
  endif()
  if(${hit})
    string(STRIP "${${line}}" _shown)
    string(REPLACE "<semicolon>" ";" _shown "${_shown}")
    string(REPLACE "<open>" "[" _shown "${_shown}")
    string(REPLACE "<close>" "]" _shown "${_shown}")
    string(APPEND findings "${name}:${number}: ${_shown}\n")
  endif()
  if(MARKED AND NOT ${hit} STREQUAL _marked)
    if(${hit})
      string(APPEND mismatches "${name}:${number}: found, but not marked\n")
    else()
      string(APPEND mismatches "${name}:${number}: marked, but not found\n")
    endif()
  endif()
endmacro()
