#include "platform/gui/QtMessageService.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <utility>
#include <vector>

namespace {

struct ButtonInfo {
  TMsgDlgBtn button;
  const char* caption;
  QMessageBox::ButtonRole role;
};

const ButtonInfo kButtons[] = {
    {mbYes, "&Yes", QMessageBox::YesRole},          {mbNo, "&No", QMessageBox::NoRole},
    {mbOK, "OK", QMessageBox::AcceptRole},          {mbCancel, "Cancel", QMessageBox::RejectRole},
    {mbAbort, "&Abort", QMessageBox::RejectRole},   {mbRetry, "&Retry", QMessageBox::AcceptRole},
    {mbIgnore, "&Ignore", QMessageBox::AcceptRole}, {mbAll, "&All", QMessageBox::YesRole},
    {mbNoToAll, "N&o to All", QMessageBox::NoRole}, {mbYesToAll, "Yes to &All", QMessageBox::YesRole},
    {mbHelp, "&Help", QMessageBox::HelpRole},       {mbClose, "&Close", QMessageBox::RejectRole},
};

QString captionOf(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return "Warning";
    case mtError:
      return "Error";
    case mtInformation:
      return "Information";
    case mtConfirmation:
      return "Confirm";
    case mtCustom:
      break;
  }
  return QGuiApplication::applicationDisplayName();
}

}  // namespace

TModalResult TQtMessageService::ShowMessageDialog(const TMessageDialogRequest& request) {
  QMessageBox box(parent_);
  box.setWindowTitle(captionOf(request.Type));
  const QString text = QString::fromUtf8(request.Text.c_str());
  // A text taller than a screen (a whole file shown as a message) keeps its
  // first paragraph in the box and the rest in the box's scrolling details.
  const int paragraph = text.indexOf("\n\n");
  if (text.count('\n') > 30 && paragraph > 0) {
    box.setText(text.left(paragraph));
    box.setDetailedText(text.mid(paragraph + 2));
  } else {
    box.setText(text);
  }
  switch (request.Type) {
    case mtWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case mtError:
      box.setIcon(QMessageBox::Critical);
      break;
    case mtInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case mtConfirmation:
      box.setIcon(QMessageBox::Question);
      break;
    case mtCustom:
      box.setIcon(QMessageBox::NoIcon);
      break;
  }
  std::vector<std::pair<QAbstractButton*, TMsgDlgBtn>> made;
  for (const auto& b : kButtons)
    if (request.Buttons.Contains(b.button)) made.emplace_back(box.addButton(b.caption, b.role), b.button);
  if (made.empty()) made.emplace_back(box.addButton("OK", QMessageBox::AcceptRole), mbOK);
  if (request.Color >= 0) {
    QPalette pal = box.palette();
    int c = request.Color;
    pal.setColor(QPalette::Window, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    box.setPalette(pal);
    box.setAutoFillBackground(true);
  }
  if (request.X >= 0 || request.Y >= 0) {
    box.adjustSize();
    QPoint p = box.pos();
    if (request.X >= 0) p.setX(request.X);
    if (request.Y >= 0) p.setY(request.Y);
    box.move(p);
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    box.adjustSize();
    QRect r = box.frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    box.move(r.topLeft());
  }
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& m : made)
    if (m.first == clicked) return ModalResultOf(m.second);
  return DefaultModalResult(request.Buttons);
}
