#pragma once
// Runs the system's open, save and colour boxes (any dialog) centred over the
// window that opened them.
#include <QObject>

class QDialog;
class QWidget;

class TnxCommonDialog : public QObject {
 public:
  TnxCommonDialog(QDialog& dialog, QWidget* owner);
  // Shows the dialog modally; True when it was accepted.
  bool Execute();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QDialog& dialog_;
  QWidget* owner_;
  bool hooked_ = false;
};

// The dialog centred over the owner, or over GetDlgOwnerWindow() for none.
bool ExecuteCenteredDlg(QDialog& dialog, QWidget* owner);
// The application's active dialog when one is visible, else the active window.
QWidget* GetDlgOwnerWindow();
// Places the window over the owner's centre, kept inside the owner's screen.
void CenterWindowOnOwner(QWidget* owner, QWidget* window);
// The application's main window, the owner of the progress windows of long
// operations whichever window is active (none while another program is).
// The main window names itself when it is made; null until then and after
// it is gone.
void SetApplicationMainWindow(QWidget* window);
QWidget* ApplicationMainWindow();
