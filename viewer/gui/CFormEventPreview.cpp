/*
 * Builds a read-only pop-up of formatted event blocks and sizes it from its own font measurements,
 * not from the document's layout. Each AddEvent appends one block and grows textWidth_ and
 * textHeight_; ShowAt then has FormActivate turn the two totals into the form's size, on the first
 * show only. All events must therefore be added before the first ShowAt, since later calls only
 * move and show the form.
 */
#include "viewer/gui/CFormEventPreview.h"

#include <QEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

TfrmEventsPreview::TfrmEventsPreview(QWidget* anchor)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), anchor_(anchor) {
  setWindowTitle("Events preview");
  resize(146, 57);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  memEvents = new QTextEdit(this);
  memEvents->setReadOnly(true);
  memEvents->setLineWrapMode(QTextEdit::NoWrap);
  memEvents->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memEvents->viewport()->setCursor(Qt::ArrowCursor);
  QPalette pal = memEvents->palette();
  pal.setColor(QPalette::Base, QColor(255, 251, 240));  // cream
  memEvents->setPalette(pal);
  setAttribute(Qt::WA_ShowWithoutActivating);
  layout->addWidget(memEvents);
}

void TfrmEventsPreview::AddEvent(const std::string& title, const std::string& action, const std::string& sampleMethod,
                                 const std::string& options, const std::string& preLog, const std::string& postLog) {
  QTextCursor cursor(memEvents->document());
  cursor.movePosition(QTextCursor::End);
  const QFont base = memEvents->font();
  // The metrics must match the character formats used below, because the form's size rests on them
  // alone.
  QFontMetrics regular(base);
  QFont boldFont = base;
  boldFont.setBold(true);
  QFontMetrics bold(boldFont);
  // 1. A gap before every block but the first.
  if (!memEvents->document()->isEmpty()) {
    cursor.insertBlock();
    cursor.insertBlock();
    textHeight_ += 14;
  }
  // 2. The title, centred, navy, bold, one point larger.
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  if (memEvents->document()->isEmpty())
    cursor.setBlockFormat(centred);
  else
    cursor.insertBlock(centred);
  QTextCharFormat titleFormat;
  titleFormat.setForeground(QColor(0, 0, 128));
  titleFormat.setFontWeight(QFont::Bold);
  titleFormat.setFontPointSize(base.pointSizeF() + 1);
  cursor.insertText(QString::fromStdString(title), titleFormat);
  QFont titleFont = boldFont;
  titleFont.setPointSizeF(base.pointSizeF() + 1);
  QFontMetrics titleMetrics(titleFont);
  // The width keeps the widest line so far, while the height adds up line by line. The title is
  // measured in its own larger bold font, or a long one would be cut off.
  textWidth_ = std::max(textWidth_, titleMetrics.horizontalAdvance(QString::fromStdString(title)));
  textHeight_ += titleMetrics.height();
  // 3./4. The fields with a value, or "Info: Not valid data!".
  QTextBlockFormat left;
  left.setAlignment(Qt::AlignLeft);
  QTextCharFormat nameFormat;
  nameFormat.setFontWeight(QFont::Bold);
  nameFormat.setForeground(Qt::black);
  QTextCharFormat valueFormat;
  valueFormat.setFontWeight(QFont::Normal);
  valueFormat.setForeground(Qt::black);
  for (const auto& [name, value] : EventPreviewFields(action, sampleMethod, options, preLog, postLog)) {
    cursor.insertBlock(left);
    const QString n = QString::fromStdString("  " + name + ": ");
    const QString v = QString::fromStdString(value + "  ");
    cursor.insertText(n, nameFormat);
    cursor.insertText(v, valueFormat);
    // Name and value differ in weight, so each part is measured in its own font: a 60 pixel name
    // and a 90 pixel value need 150 pixels.
    textWidth_ = std::max(textWidth_, bold.horizontalAdvance(n) + regular.horizontalAdvance(v));
    textHeight_ += std::max(bold.height(), regular.height());
  }
  // 5. Back to the top.
  memEvents->moveCursor(QTextCursor::Start);
  memEvents->ensureCursorVisible();
}

std::string TfrmEventsPreview::Text() const { return memEvents->toPlainText().toStdString(); }

void TfrmEventsPreview::FormActivate() {
  // The margins are added to the totals in place, so a second pass would count them twice. A text
  // height of 60 gives a form 68 high; 95 becomes 103, which caps the height at 100 and widens the
  // form by a scroll bar.
  if (activated_) return;
  activated_ = true;
  textHeight_ += 8;
  int width = textWidth_ + 10;
  if (textHeight_ > 100) width += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  resize(width, std::min(100, textHeight_));
}

void TfrmEventsPreview::ShowAt(int x, int y) {
  FormActivate();
  // The position is relative to the anchor; without one it is taken as screen coordinates.
  move(anchor_ ? anchor_->mapToGlobal(QPoint(x, y)) : QPoint(x, y));
  show();
  // The chart keeps the focus while the preview shows.
  if (anchor_) anchor_->setFocus();
}

void TfrmEventsPreview::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() && activated_ &&
      !testAttribute(Qt::WA_ShowWithoutActivating))
    hide();
  QWidget::changeEvent(event);
}
