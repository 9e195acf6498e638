# Cross-builds the Windows programs (batch, assistant, installer) and the
# tests that run under Wine with MinGW-w64 into ${CMAKE_BINARY_DIR}/win32, as
# part of the normal build, and registers one test (label wine) that runs that
# tree's tests under Wine. The third-party libraries come from the static
# sysroot that scripts/build-windows-deps builds and prints
# (OLVARA_WINDOWS_DEPS), Qt from the prefix of scripts/build-windows-qt
# (OLVARA_WINDOWS_QT).
include(ExternalProject)

set(OLVARA_WINDOWS_DEPS "$ENV{OLVARA_WINDOWS_DEPS}" CACHE PATH
    "Sysroot of the static Windows libraries (the output of scripts/build-windows-deps)")
if(NOT EXISTS "${OLVARA_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "OLVARA_WINE_TESTS needs the Windows libraries: configure with "
                      "-DOLVARA_WINDOWS_DEPS=$(scripts/build-windows-deps) "
                      "(now '${OLVARA_WINDOWS_DEPS}'), or with -DOLVARA_WINE_TESTS=OFF")
endif()

set(OLVARA_WINDOWS_QT "$ENV{OLVARA_WINDOWS_QT}" CACHE PATH
    "Prefix of the static Windows Qt (the output of scripts/build-windows-qt)")
# The log assistant joins the cross tree only where that Qt is given.
if(OLVARA_WINDOWS_QT AND NOT EXISTS "${OLVARA_WINDOWS_QT}/.complete")
  message(FATAL_ERROR "OLVARA_WINDOWS_QT is not a complete Windows Qt: configure with "
                      "-DOLVARA_WINDOWS_QT=$(scripts/build-windows-qt) or leave it empty "
                      "(now '${OLVARA_WINDOWS_QT}')")
endif()

find_program(OLVARA_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(OLVARA_WINE wine)
if(NOT OLVARA_MINGW_CXX OR NOT OLVARA_WINE)
  message(FATAL_ERROR "OLVARA_WINE_TESTS needs MinGW-w64 (posix) and Wine "
                      "(scripts/install-deps), or configure with -DOLVARA_WINE_TESTS=OFF")
endif()

set(OLVARA_WIN32_BINARY_DIR ${CMAKE_BINARY_DIR}/win32)
ExternalProject_Add(olvara_win32
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${OLVARA_WIN32_BINARY_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/win32-external
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DOLVARA_WINDOWS_DEPS=${OLVARA_WINDOWS_DEPS}
    -DOLVARA_WINDOWS_QT=${OLVARA_WINDOWS_QT}
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    # No debug information: static programs with it take long to link and
    # Wine shows no source lines anyway.
    -DCMAKE_C_FLAGS_DEBUG=-O0
    -DCMAKE_CXX_FLAGS_DEBUG=-O0
    -DOLVARA_WINDOWS_CROSS_TREE=ON
    -DOLVARA_BUILD_TESTS=ON
    -DOLVARA_BUILD_BENCH=OFF
    -DOLVARA_BUILD_FUZZ=OFF
    -DOLVARA_WINE_TESTS=OFF
    -DOLVARA_WARNINGS_AS_ERRORS=${OLVARA_WARNINGS_AS_ERRORS}
    # The installer's settings, so that the cross-built one says the same.
    -DOLVARA_PUBLISHER=${OLVARA_PUBLISHER}
    -DOLVARA_PRODUCT_URL=${OLVARA_PRODUCT_URL}
    -DOLVARA_REPORT_URL=${OLVARA_REPORT_URL}
  # The sources are this tree's own: rebuild whenever the outer build runs,
  # Ninja inside decides what is out of date.
  BUILD_ALWAYS ON
  # Ninja inside would take as many jobs as it likes; keep to the outer -j.
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 2
  INSTALL_COMMAND ""
)

add_test(NAME wine_platform
  COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${OLVARA_WIN32_BINARY_DIR}
          --output-on-failure --no-tests=error)
set_tests_properties(wine_platform PROPERTIES LABELS wine TIMEOUT 1200)

# Whole runs of the cross-built batch under Wine against the demo portal and
# the real Chromium (a Wine prefix of their own).
option(OLVARA_WINE_RUN_TESTS "Run the cross-built batch end to end under Wine" ON)
if(OLVARA_WINE_RUN_TESTS)
  set(OLVARA_WINE_RUN_PREFIX ${CMAKE_BINARY_DIR}/wineprefix-run)
  olvara_add_test(NAME wine_batch_run LABEL wine TIMEOUT 1200
    SOURCES ${PROJECT_SOURCE_DIR}/tests/wine/test_batch_under_wine.cpp
    LIBS olvara_batch olvara_demo_portal_lib olvara_test_support PkgConfig::HTTPLIB)
  target_compile_definitions(wine_batch_run PRIVATE
    OLVARA_WINE_RUN="${PROJECT_SOURCE_DIR}/scripts/wine-run"
    OLVARA_WINE_RUN_PREFIX="${OLVARA_WINE_RUN_PREFIX}"
    OLVARA_WIN32_BATCH="${OLVARA_WIN32_BINARY_DIR}/batch/OlvaraLogBatch.exe")
  add_dependencies(wine_batch_run olvara_win32)
  target_compile_definitions(wine_batch_run PRIVATE
    OLVARA_WIN32_BATCH_HELPER="${OLVARA_WIN32_BINARY_DIR}/batch/batch_helper.exe")
endif()
