// The one QApplication of a window test program. Header-only and kept out of
// olvara_test_support, so that only tests that link Qt include Qt.
#pragma once

#include <QApplication>
#include <string>

namespace olvara::test {

// Made on the first call, with `program` as its program name, and never
// destroyed (Qt's widgets may still refer to it when the program ends).
inline QApplication& qt_application(const char* program) {
  static int argc = 1;
  static std::string name = program;
  static char* argv[] = {name.data(), nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

}  // namespace olvara::test
