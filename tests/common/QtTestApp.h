#pragma once
// The one QApplication of a GUI test program, made on first use. Inline, so
// every test file of the program shares the same instance. It is never
// destroyed: tearing it down among the exit handlers races Qt's own globals.
#include <QApplication>

// Font configuration keeps a cache for the life of the process, and so does
// the web view's engine of the map panel; with the application never torn
// down, the leak checker would count them.
extern "C" inline __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt6WebEngineCore\n";
}

namespace qdektest {

inline QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "qdek-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace qdektest
