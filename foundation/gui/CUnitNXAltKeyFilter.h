#pragma once
// Puts nxUtils' message-loop filter in front of the program's windows: key
// messages of the Alt key itself never reach them.
#include <QObject>

class TnxAltKeyFilter : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // Installs one filter on the application (owned by it).
  static void Install();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
