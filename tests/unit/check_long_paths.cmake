# Fails when a Win32 file function of the platform layer gets a path that did
# not pass platform/win32/long_path.hpp: beyond 260 characters only the
# extended-length form reaches the file on a Windows without the system's
# long-path setting, and Wine, which has no such limit, cannot show the fault.
#
# A path argument passes when it is long_path(...) itself, a text literal
# (a device such as L"NUL"), or a variable that the same file sets from
# long_path(...) ("std::wstring os_path = long_path(path);").
#
#   cmake -DSOURCE_DIR=<checkout> -P check_long_paths.cmake
#       checks platform/win32/; prints "file:line: text" for each finding.
#   cmake -DSOURCE_DIR=<folder> -DFOLDER=<folder> -DMARKED=ON -P check_long_paths.cmake
#       checks the check: passes when exactly the lines that end in
#       "// found" are found.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/source_check_report.cmake)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=... [-DFOLDER=...] [-DMARKED=ON] -P check_long_paths.cmake")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
if(NOT DEFINED FOLDER)
  set(FOLDER platform/win32)
endif()

# Functions that take one or two paths of files or folders.
set(calls
  "CreateFileW|GetFileAttributesW|GetFileAttributesExW|SetFileAttributesW|FindFirstFileW"
  "FindFirstFileExW|CreateDirectoryW|CreateDirectoryExW|RemoveDirectoryW|DeleteFileW|MoveFileW"
  "MoveFileExW|CopyFileW|CopyFileExW|ReplaceFileW")
list(JOIN calls "|" calls)

file(GLOB files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${FOLDER}/*.cpp"
     "${SOURCE_DIR}/${FOLDER}/*.hpp")
list(SORT files)

set(findings "")
set(mismatches "")
foreach(name IN LISTS files)
  file(READ "${SOURCE_DIR}/${name}" content)
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REPLACE "[" "<open>" content "${content}")
  string(REPLACE "]" "<close>" content "${content}")
  # Variables that hold a long form: "x = long_path(" or "x(long_path(".
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*( = |[(])(win32::)?long_path[(]" long_vars
         "${content}")
  list(TRANSFORM long_vars REPLACE "^([A-Za-z_][A-Za-z0-9_]*).*$" "\\1")
  string(REPLACE "\n" ";" lines "${content}")
  list(LENGTH lines count)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "(^|[ \t<>{}()])//.*$" "\\1" code "${line}")
    set(hit FALSE)
    if(code MATCHES "(^|[^A-Za-z0-9_])(${calls})[(](.*)$")
      set(arguments "${CMAKE_MATCH_3}")
      if(NOT arguments MATCHES "[^ ]")  # the arguments begin on the next line
        if(number LESS count)
          list(GET lines ${number} next)
          set(arguments "${next}")
        endif()
      endif()
      # Every path handed over as ".c_str()" of a variable must hold a long form;
      # the first argument must be one of the forms that pass.
      string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_.]*[.]c_str[(][)]" handed "${arguments}")
      foreach(expression IN LISTS handed)
        string(REGEX REPLACE "[.]c_str[(][)]$" "" variable "${expression}")
        string(REGEX REPLACE "^.*[.]" "" variable "${variable}")  # a member's own name
        if(NOT variable IN_LIST long_vars)
          set(hit TRUE)
        endif()
      endforeach()
      string(STRIP "${arguments}" arguments)
      if(NOT arguments MATCHES "^((win32::)?long_path[(]|L\"|[A-Za-z_][A-Za-z0-9_.]*[.]c_str[(][)])")
        set(hit TRUE)
      endif()
    endif()
    report_checked_line("${name}" "${number}" line hit)
  endforeach()
endforeach()

list(LENGTH files file_count)
if(NOT file_count GREATER 0)
  message(FATAL_ERROR "no sources in ${SOURCE_DIR}/${FOLDER}")
endif()
if(MARKED)
  if(mismatches)
    message(NOTICE "${mismatches}")
    message(FATAL_ERROR "The check does not find what it should (above)")
  endif()
  message(STATUS "long path check finds exactly the marked lines:\n${findings}")
  return()
endif()
if(findings)
  message(NOTICE "${findings}")
  message(FATAL_ERROR
    "Win32 file functions with a path that did not pass long_path() (above): such a path "
    "fails beyond 260 characters on a Windows without the long-path setting")
endif()
message(STATUS "every path of a Win32 file function passes long_path(): ${file_count} files checked")
