# Cross-builds the platform layer and its tests for Windows with MinGW-w64
# into ${CMAKE_BINARY_DIR}/win32, as part of the normal build, and registers
# one test (label wine) that runs that tree's tests under Wine.
include(ExternalProject)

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
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DOLVARA_PLATFORM_ONLY=ON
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
  INSTALL_COMMAND ""
)

add_test(NAME wine_platform
  COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${OLVARA_WIN32_BINARY_DIR}
          --output-on-failure --no-tests=error)
set_tests_properties(wine_platform PROPERTIES LABELS wine TIMEOUT 1200)
