/*
 * Turns key presses and releases into Windows-style messages for nxUtils.AppMessage and stops
 * those it reports as handled. Install needs an existing application object and does nothing
 * without one.
 */
#include "foundation/gui/CUnitNXAltKeyFilter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

#include "foundation/CUnitNXUtils.h"

void TnxAltKeyFilter::Install() {
  QCoreApplication* app = QCoreApplication::instance();
  // Becomes null when the application deletes the filter, so Install can then add a new one.
  static QPointer<TnxAltKeyFilter> installed;
  if (!app || installed) return;
  installed = new TnxAltKeyFilter(app);
  app->installEventFilter(installed);
}

bool TnxAltKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
    return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  TMsg msg;
  msg.message = event->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP;
  msg.wParam = key->key() == Qt::Key_Alt ? VK_MENU : static_cast<uintptr_t>(key->key());
  bool handled = false;
  nxUtils.AppMessage(msg, handled);
  return handled;
}
