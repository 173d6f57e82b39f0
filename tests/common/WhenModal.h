#pragma once
// Answers a modal dialog from a GUI test while the code under test waits in
// its exec().
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <functional>

namespace qdektest {

// Runs `act` on the first modal dialog of type T that shows; polls the event
// loop, so it works while a caller waits in exec().
template <class T>
void WhenModal(std::function<void(T&)> act) {
  // Owned by the application, so a dialog that never shows leaves nothing behind.
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(*dialog);
    }
  });
  timer->start();
}

}  // namespace qdektest
