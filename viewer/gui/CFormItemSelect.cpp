/*
 * Shows the curves hit by a click as a pop-up list and reports the one the user double-clicks.
 * ShowHits keeps a copy of the hits and adds one list row for each in the same order, so a row
 * number is also an index into hits_. The delegate draws each row from the label and the colour
 * stored in its item.
 */
#include "viewer/gui/CFormItemSelect.h"

#include <QEvent>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "platform/gui/ChartPainter.h"
#include "viewer/MorlenRedChartLineSeries.h"

namespace {
// Each line: a two-pixel band in the item's trace colour, then its label.
class ItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    p->fillRect(option.rect, selected ? pal.highlight() : pal.base());
    // The band spans two pixels around the middle: in a 13 pixel row starting at 0, middle is 6
    // and rows 5 and 6 are filled. It ends 40 pixels in, leaving a gap of 5 before the label.
    const int middle = option.rect.top() + option.rect.height() / 2;
    p->fillRect(QRect(option.rect.left() + 5, middle - 1, 35, 2), index.data(Qt::UserRole).value<QColor>());
    p->setPen(selected ? pal.highlightedText().color() : pal.text().color());
    p->drawText(option.rect.adjusted(45, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
  }
  // The height of 13 is also used by ShowHits to work out the form's height; change both together.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, 13}; }
};
}  // namespace

TfrmItemSelect::TfrmItemSelect(QWidget* anchor, std::function<void(const TNoteHit&)> chosen)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), anchor_(anchor), chosen_(std::move(chosen)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  lstItems = new QListWidget(this);
  lstItems->setItemDelegate(new ItemDelegate(lstItems));
  lstItems->setUniformItemSizes(true);
  layout->addWidget(lstItems);
  connect(lstItems, &QListWidget::itemDoubleClicked, this, [this] { lstItemsDblClick(); });
}

void TfrmItemSelect::ShowHits(const std::vector<TNoteHit>& hits, int x, int y) {
  hits_ = hits;
  lstItems->clear();
  int widest = 0;
  const QFontMetrics fm(lstItems->font());
  for (const TNoteHit& hit : hits_) {
    const QString label =
        QString::fromStdString(hit.Series && hit.Series->SourcePin() ? hit.Series->SourcePin()->ItemLabel() : "");
    // Constructing the item with the list as parent appends it and hands over its ownership. A hit
    // without a series still gets a row, empty and black, to keep rows and hits_ aligned.
    auto* item = new QListWidgetItem(label, lstItems);
    item->setData(Qt::UserRole, ChartColorToQColor(hit.Series ? hit.Series->TraceColour : clBlack));
    widest = std::max(widest, fm.horizontalAdvance(label));
  }
  if (lstItems->count() > 0) lstItems->setCurrentRow(0);
  const int rows = static_cast<int>(hits_.size());
  // The extra 60 pixels cover the 45 before the label and some room after it. Five hits give a
  // height of 69; twelve would need 160 and are held at 150, so the list scrolls.
  resize(std::max(150, widest + 60), std::min(150, 13 * rows + 4));
  move(anchor_ ? anchor_->mapToGlobal(QPoint(x, y)) : QPoint(x, y));
  show();
}

void TfrmItemSelect::lstItemsDblClick() {
  const int row = lstItems->currentRow();
  // Hidden before the callback runs, so the pop-up is gone while the receiver works. The row is
  // checked because currentRow is -1 when nothing is current.
  hide();
  if (row >= 0 && row < static_cast<int>(hits_.size()) && chosen_) chosen_(hits_[row]);
  close();
}

void TfrmItemSelect::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) close();
  QWidget::changeEvent(event);
}

void TfrmItemSelect::hideEvent(QHideEvent* event) { QWidget::hideEvent(event); }
