#pragma once
// Keys of the numeric keypad as X11 hands them to a program: Qt matches no
// shortcut for them there (its X11 key mapper leaves the keypad out), so the
// key reaches the widget that has the focus. Offscreen, the keypad's keys do
// match shortcuts; while one of these lives, the widget takes them first, as
// a widget does that accepts the shortcut override.
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace scopetest {

class TKeypadWithoutShortcuts : public QObject {
 public:
  explicit TKeypadWithoutShortcuts(QWidget& widget) : widget_(widget) { widget_.installEventFilter(this); }
  ~TKeypadWithoutShortcuts() override { widget_.removeEventFilter(this); }
  TKeypadWithoutShortcuts(const TKeypadWithoutShortcuts&) = delete;
  TKeypadWithoutShortcuts& operator=(const TKeypadWithoutShortcuts&) = delete;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride &&
        (static_cast<QKeyEvent*>(event)->modifiers() & Qt::KeypadModifier)) {
      event->accept();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget& widget_;
};

}  // namespace scopetest
