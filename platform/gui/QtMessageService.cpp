#include "platform/gui/QtMessageService.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

// A box shows at most this many lines of its text, each at most this long;
// a longer text shows its first kShownLines lines.
constexpr qsizetype kMaxLines = 24, kShownLines = 15, kMaxLineLength = 300;

// A word longer than a box is wide (a path, a run of digits) may break
// anywhere: a zero-width space after every 100 characters without a blank.
QString Breakable(const QString& line) {
  QString out;
  int run = 0;
  for (QChar c : line) {
    run = c.isSpace() ? 0 : run + 1;
    out += c;
    if (run == 100) {
      out += QChar(0x200B);
      run = 0;
    }
  }
  return out;
}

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
  box.setWindowTitle(request.Caption.empty() ? captionOf(request.Type) : QString::fromUtf8(request.Caption.c_str()));
  const QString text = QString::fromUtf8(request.Text.c_str());
  // A text taller or wider than a screen (a whole file shown as a message,
  // a reader's report of many lines) shows its first lines and how many
  // more there are; the whole text is in the box's scrolling details.
  QString body = text;
  while (body.endsWith('\n')) body.chop(1);
  const QStringList lines = body.split('\n');
  const bool longLine =
      std::any_of(lines.begin(), lines.end(), [](const QString& line) { return line.size() > kMaxLineLength; });
  if (lines.size() > kMaxLines || longLine) {
    // The first paragraph when it is short enough, else the first lines.
    qsizetype shown = std::min<qsizetype>(lines.size(), kShownLines);
    const qsizetype paragraph = lines.indexOf(QString());
    if (paragraph > 0 && paragraph <= kShownLines) shown = paragraph;
    QStringList head = lines.mid(0, shown);
    for (QString& line : head)
      line = Breakable(line.size() > kMaxLineLength ? line.left(kMaxLineLength) + QChar(0x2026) : line);
    const qsizetype rest = lines.size() - shown;
    if (rest > 0)
      head << QString()
           << (rest == 1 ? QString("1 more line is in the details.")
                         : QString("%1 more lines are in the details.").arg(rest));
    box.setText(head.join('\n'));
    box.setDetailedText(text);
  } else {
    box.setText(Breakable(text));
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
  // A box that tells its closing apart from its buttons: the close box and
  // Esc press a button of their own that the box does not show (a lone
  // button would otherwise stand for them).
  QPushButton* closer = nullptr;
  if (request.ClosedResult != mrNone) {
    closer = box.addButton(QString(), QMessageBox::RejectRole);
    closer->setObjectName("nxClosedWithoutChoice");
    box.setEscapeButton(closer);
    closer->hide();
  }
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
  // Wherever it was asked to stand, the box stays on the screen, so that its
  // buttons can be reached: placed once it is shown, at the size it takes then.
  box.setWindowModality(Qt::ApplicationModal);
  box.show();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    QRect r = box.frameGeometry();
    r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() + 1 - r.width())));
    r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() + 1 - r.height())));
    box.move(r.topLeft());
  }
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& m : made)
    if (m.first == clicked) return ModalResultOf(m.second);
  return ClosedWithoutChoice(request);
}
