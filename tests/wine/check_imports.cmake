# Fails unless every program or module in FILES (a ;-list) imports only DLLs
# that every Windows 10 installation has: the programs are linked statically
# and must start on a bare system, without any MinGW runtime DLL beside them.
#
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DFILES=a.exe;b.dll -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed
  advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll gdi32.dll iphlpapi.dll kernel32.dll
  msvcrt.dll normaliz.dll ole32.dll oleaut32.dll secur32.dll shell32.dll shlwapi.dll
  user32.dll userenv.dll uxtheme.dll version.dll winmm.dll ws2_32.dll wsock32.dll
  # What the static Qt of the log assistant links on Windows: window
  # composition, input methods, DirectWrite and Direct2D fonts, Direct3D for
  # its rendering back ends, printing and session queries, and Windows' API
  # sets for address waits and WinRT strings.
  authz.dll d2d1.dll d3d11.dll d3d9.dll dwmapi.dll dwrite.dll dxgi.dll imm32.dll mpr.dll
  netapi32.dll opengl32.dll setupapi.dll shcore.dll winspool.drv wtsapi32.dll
  api-ms-win-core-synch-l1-2-0.dll api-ms-win-core-winrt-l1-1-0.dll
  api-ms-win-core-winrt-string-l1-1-0.dll)
# The C runtime msvcrt.dll is part of Windows itself; the MinGW runtime DLLs
# (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll) are not allowed,
# nor the api-ms-win-crt-* forwarders of the Universal CRT, nor any DLL of a
# third-party library.

if(NOT OBJDUMP OR NOT FILES)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DFILES=... -P check_imports.cmake")
endif()
set(failures "")
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed (${rc})")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
  if(NOT names)
    # Every Windows program imports at least kernel32.dll: no names means
    # that the dump was not read right.
    message(FATAL_ERROR "${file}: no imported DLLs found in the dump")
  endif()
  set(imports "")
  foreach(name IN LISTS names)
    string(REGEX REPLACE "^DLL Name: *" "" name "${name}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" name)
    list(APPEND imports ${name})
    if(NOT name IN_LIST allowed)
      list(APPEND failures "${file} imports ${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES imports)
  message(STATUS "${file}: ${imports}")
endforeach()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "DLLs that a Windows 10 installation need not have:\n${failures}")
endif()
