# The static libraries of the MinGW sysroot (scripts/build-windows-deps) as
# imported targets that a program can link alone: their "static" defines
# (no dllimport) and the libraries they need in turn, in link order.

# ICU: i18n needs uc, uc needs the data library (only the data items the
# programs use, see scripts/build-windows-deps).
find_library(OLVARA_ICU_DATA_LIBRARY NAMES icudt REQUIRED)
foreach(_olvara_icu ICU::uc ICU::i18n)
  set_property(TARGET ${_olvara_icu} APPEND PROPERTY
    INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
endforeach()
set_property(TARGET ICU::i18n APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::uc)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  ${OLVARA_ICU_DATA_LIBRARY} advapi32)

# libarchive with its compressors; Windows' CNG for its hashes.
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
set_property(TARGET LibArchive::LibArchive APPEND PROPERTY
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
set_property(TARGET LibArchive::LibArchive APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  BZip2::BZip2 LibLZMA::LibLZMA ZLIB::ZLIB bcrypt)

# libcurl's own package file (CURLConfig.cmake) names its system libraries;
# the define is added for the case that it is found some other way.
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
