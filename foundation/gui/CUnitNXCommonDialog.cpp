#include "foundation/gui/CUnitNXCommonDialog.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include "foundation/CUnitNXSystem.h"

namespace {

TRect rectOf(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

QPointer<QWidget>& mainWindow() {
  static QPointer<QWidget> window;
  return window;
}

}  // namespace

void SetApplicationMainWindow(QWidget* window) { mainWindow() = window; }

QWidget* ApplicationMainWindow() { return mainWindow(); }

TnxCommonDialog::TnxCommonDialog(QDialog& dialog, QWidget* owner) : dialog_(dialog), owner_(owner) {}

bool TnxCommonDialog::Execute() {
  // Centred once, when the dialog first shows; the filter then removes itself.
  dialog_.installEventFilter(this);
  hooked_ = true;
  int result = dialog_.exec();
  if (hooked_) dialog_.removeEventFilter(this);
  hooked_ = false;
  return result == QDialog::Accepted;
}

bool TnxCommonDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &dialog_ && event->type() == QEvent::Show) {
    CenterWindowOnOwner(owner_, &dialog_);
    dialog_.raise();
    dialog_.removeEventFilter(this);
    hooked_ = false;
  }
  return false;
}

QWidget* GetDlgOwnerWindow() {
  // The last active owned window (a dialog over the main window) when visible.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) return modal;
  return QApplication::activeWindow();
}

void CenterWindowOnOwner(QWidget* owner, QWidget* window) {
  if (!window) return;
  QRect ownerRect;
  QScreen* screen = nullptr;
  if (owner) {
    // A window's frame is on the screen; a widget inside one (a page, a
    // frame) has its place in its parent, so it is taken on the screen.
    ownerRect = owner->isWindow() ? owner->frameGeometry() : QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
    screen = owner->screen();
  }
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  if (!owner) ownerRect = screen->availableGeometry();
  QRect windowRect = window->frameGeometry();
  TPoint p = CenterRectOnOwner(rectOf(ownerRect), rectOf(windowRect), rectOf(screen->availableGeometry()));
  window->move(p.X, p.Y);
}

bool ExecuteCenteredDlg(QDialog& dialog, QWidget* owner) {
  TnxCommonDialog centred(dialog, owner ? owner : GetDlgOwnerWindow());
  return centred.Execute();
}
