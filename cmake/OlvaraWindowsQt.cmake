# The static Qt for Windows in the MinGW cross tree: its libraries and the
# Windows platform plugin from OLVARA_WINDOWS_QT (the prefix that
# scripts/build-windows-qt prints), Qt's tools (moc, uic, rcc) from Debian's
# Qt 6 of the same version on this machine.
if(NOT EXISTS "${OLVARA_WINDOWS_QT}/.complete")
  message(FATAL_ERROR "OLVARA_WINDOWS_QT must name a complete prefix of scripts/build-windows-qt, "
                      "not '${OLVARA_WINDOWS_QT}'")
endif()
list(PREPEND CMAKE_FIND_ROOT_PATH ${OLVARA_WINDOWS_QT})
list(PREPEND CMAKE_PREFIX_PATH ${OLVARA_WINDOWS_QT})
set(QT_HOST_PATH /usr CACHE PATH "Host Qt whose tools serve the cross build")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH
    "CMake packages of the host Qt")
