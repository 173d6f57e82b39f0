/*
 * Sends an Alt press and an Alt+F press to a widget that logs its keys, and expects the installed
 * filter to swallow only the first: F must still arrive although it carries the Alt modifier.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "QtTestApp.h"
#include "foundation/gui/CUnitNXAltKeyFilter.h"

namespace {

class KeyLog : public QWidget {
 public:
  std::vector<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* e) override { keys.push_back(e->key()); }
};

}  // namespace

TEST(AltKeyFilter, AltItselfNeverReachesAWindow) {
  qdektest::qtApp();
  TnxAltKeyFilter::Install();
  TnxAltKeyFilter::Install();  // once is enough
  KeyLog w;
  QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  QKeyEvent altF(QEvent::KeyPress, Qt::Key_F, Qt::AltModifier);
  QApplication::sendEvent(&w, &alt);
  QApplication::sendEvent(&w, &altF);
  EXPECT_EQ(w.keys, std::vector<int>{Qt::Key_F});
}
