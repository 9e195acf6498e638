# Fails unless each program in FILES carries the application manifest that
# declares it long-path aware (platform/win32/long_path_aware.manifest or the
# installer's own), embedded as a resource.
#   cmake "-DFILES=a.exe;b.exe" -P check_manifest.cmake
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" hits REGEX "<ws2:longPathAware>true</ws2:longPathAware>")
  if(NOT hits)
    message(FATAL_ERROR "${file}: no long-path-aware application manifest")
  endif()
  message(STATUS "${file}: long-path aware")
endforeach()
