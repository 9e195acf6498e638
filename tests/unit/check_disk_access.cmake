# Fails when a source file of the programs reaches the disk past the platform
# layer: a std::filesystem call that touches the disk, a file stream, a C or
# POSIX file call, or a Win32 file function. On Windows only platform/ hands
# paths to the system in the form that reaches beyond 260 characters without
# the system's long-path setting; pure path arithmetic (operator/,
# filename(), parent_path(), lexically_*) is fine anywhere.
#
#   cmake -DSOURCE_DIR=<checkout> -P check_disk_access.cmake
#       checks core/, batch/, assistant/ and setup/ (not platform/, tests/,
#       bench/, fuzz/, tools/); prints "file:line: text" for each finding.
#   cmake -DSOURCE_DIR=<folder> -DFOLDERS=<list> -DMARKED=ON -P check_disk_access.cmake
#       checks the check: passes when exactly the lines that end in
#       "// found" are found.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/source_check_report.cmake)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=... [-DFOLDERS=...] [-DMARKED=ON] -P check_disk_access.cmake")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
if(NOT DEFINED FOLDERS)
  set(FOLDERS core batch assistant setup)
endif()

# Files that may still reach the disk on their own, each with the reason
# (none now).
set(allowed)

set(not_id "[^A-Za-z0-9_]")
set(end "(${not_id}|$)")
set(filesystem_calls
  "exists|is_regular_file|is_directory|is_symlink|is_empty|is_other|is_block_file"
  "is_character_file|is_fifo|is_socket|status|symlink_status|create_directory"
  "create_directories|create_directory_symlink|create_hard_link|create_symlink|copy"
  "copy_file|copy_symlink|remove|remove_all|rename|resize_file|file_size|hard_link_count"
  "last_write_time|permissions|read_symlink|space|canonical|weakly_canonical|absolute"
  "relative|proximate|current_path|temp_directory_path|equivalent|directory_iterator"
  "recursive_directory_iterator|directory_entry")
list(JOIN filesystem_calls "|" filesystem_calls)
set(win32_calls
  "CreateFile|CreateFile2|DeleteFile|MoveFile|MoveFileEx|CopyFile|CopyFileEx|CopyFile2"
  "ReplaceFile|FindFirstFile|FindFirstFileEx|GetFileAttributes|GetFileAttributesEx"
  "SetFileAttributes|CreateDirectory|CreateDirectoryEx|RemoveDirectory")
list(JOIN win32_calls "|" win32_calls)
set(patterns
  # std::filesystem, also through a using-declaration
  "(fs|std::filesystem)::(${filesystem_calls})${end}"
  "using +namespace +std::filesystem"
  "using +std::filesystem::"
  # file streams and their buffers
  "(^|${not_id})(basic_)?w?[io]?fstream${end}"
  "(^|${not_id})(basic_)?w?filebuf${end}"
  # C runtime and POSIX
  "(^|${not_id})(fopen|fopen_s|_wfopen|_wfopen_s|freopen|_wfreopen|_wopen|_open|opendir|_wopendir)[ \t]*[(]"
  "(^|[^A-Za-z0-9_:])::(open|stat|lstat|mkdir|rmdir|unlink|creat|rename)[ \t]*[(]"
  # Win32 file functions
  "(^|${not_id})(${win32_calls})[AW]?[ \t]*[(]")

# True in `out` when `text` matches one of the patterns (CMake's regular
# expressions take only a few groups, so they are tried one by one).
function(matches_any text out)
  foreach(pattern IN LISTS patterns)
    if(text MATCHES "${pattern}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

set(files "")
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*")
  list(FILTER found INCLUDE REGEX "\\.(cpp|hpp|h|c|cc|in)$")
  list(APPEND files ${found})
endforeach()
list(SORT files)

set(findings "")
set(mismatches "")
foreach(name IN LISTS files)
  if(name IN_LIST allowed)
    continue()
  endif()
  file(READ "${SOURCE_DIR}/${name}" content)
  matches_any("${content}" suspect)
  if(NOT MARKED AND NOT suspect)
    continue()  # the common case, without the walk through the lines
  endif()
  # One list element per line: list separators and brackets (which stop
  # CMake's list splitting) are masked first.
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REPLACE "[" "<open>" content "${content}")
  string(REPLACE "]" "<close>" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # Literals and comments name calls without making them.
    string(REGEX REPLACE "'([^'\\]|\\\\.)'" "''" code "${line}")
    string(REGEX REPLACE "\"([^\"\\]|\\\\.)*\"" "\"\"" code "${code}")
    string(REGEX REPLACE "(^|[ \t<>{}()])//.*$" "\\1" code "${code}")
    matches_any("${code}" hit)
    report_checked_line("${name}" "${number}" line hit)
  endforeach()
endforeach()

list(LENGTH files count)
if(MARKED)
  if(NOT count GREATER 0)
    message(FATAL_ERROR "no sources below ${SOURCE_DIR} in ${FOLDERS}")
  endif()
  if(mismatches)
    message(NOTICE "${mismatches}")
    message(FATAL_ERROR "The check does not find what it should (above)")
  endif()
  message(STATUS "disk access check finds exactly the marked lines:\n${findings}")
  return()
endif()
if(findings)
  message(NOTICE "${findings}")
  message(FATAL_ERROR
    "Disk access past platform/ (above): use platform/file_tree.hpp, file_write.hpp or "
    "file_append.hpp, which reach paths beyond 260 characters on Windows")
endif()
message(STATUS "disk access only through platform/: ${count} files checked")
