#pragma once
// The one QApplication of a GUI test program, made on first use. Inline, so
// every test file of the program shares the same instance.
#include <QApplication>

namespace qdektest {

inline QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "qdek-test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

}  // namespace qdektest
