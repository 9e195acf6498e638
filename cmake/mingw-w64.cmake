# Toolchain for the Windows build with MinGW-w64 (x86_64, POSIX thread model).
# Programs are linked statically against libgcc, libstdc++ and winpthread, so
# they run without any MinGW DLL beside them; tests run under Wine through
# scripts/wine-run.
#
# OLVARA_WINDOWS_DEPS (cache or environment variable) names the sysroot of
# static third-party libraries that scripts/build-windows-deps prints; the
# libraries are looked up there first, then in MinGW's own folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OLVARA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OLVARA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OLVARA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OLVARA_MINGW_TRIPLE}-windres)

if(NOT OLVARA_WINDOWS_DEPS AND DEFINED ENV{OLVARA_WINDOWS_DEPS})
  set(OLVARA_WINDOWS_DEPS $ENV{OLVARA_WINDOWS_DEPS})
endif()
# try_compile projects see the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OLVARA_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${OLVARA_WINDOWS_DEPS} /usr/${OLVARA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run ABSOLUTE)
