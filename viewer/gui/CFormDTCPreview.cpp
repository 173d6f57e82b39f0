#include "viewer/gui/CFormDTCPreview.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
constexpr int kRowHeight = 18;
constexpr int kVisibleRows = 11;
}  // namespace

TfrmDTCPreview::TfrmDTCPreview(QWidget* anchor)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), anchor_(anchor) {
  setWindowTitle("DTC preview");
  resize(410, 189);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  gridDTC = new QTableWidget(1, 3, this);
  gridDTC->setHorizontalHeaderLabels({"OBD", "Description", "Sensor state"});
  gridDTC->verticalHeader()->setVisible(false);
  gridDTC->verticalHeader()->setDefaultSectionSize(kRowHeight);
  gridDTC->horizontalHeader()->setFixedHeight(kRowHeight);
  gridDTC->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridDTC->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gridDTC->setRowCount(0);
  layout->addWidget(gridDTC);
  // Only a column the user resized gives the form the columns' width; the
  // program's own sizing and hiding of columns leaves the form as it is.
  connect(gridDTC->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
    if (!fitting_) gridDTCEndColumnSize();
  });
}

int TfrmDTCPreview::ScrollBarWidth() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent); }

void TfrmDTCPreview::SetRow(int row, const std::string& code, const std::string& description,
                            const std::string& state) {
  // Row 0 is the header row of the grid; data rows follow it.
  if (row < 1) return;
  if (row > gridDTC->rowCount()) gridDTC->setRowCount(row);
  const std::string texts[3] = {code, description, state};
  for (int c = 0; c < 3; ++c) gridDTC->setItem(row - 1, c, new QTableWidgetItem(QString::fromStdString(texts[c])));
}

void TfrmDTCPreview::SetRowCount(int rows) {
  gridDTC->setRowCount(std::max(rows, 0));
  const int all = rows + 1;
  setFixedHeight(std::min(kVisibleRows, all) * kRowHeight + 4);
}

void TfrmDTCPreview::FitColumns() {
  bool anyState = false;
  for (int r = 0; r < gridDTC->rowCount(); ++r)
    if (auto* item = gridDTC->item(r, 2); item && !item->text().isEmpty()) anyState = true;
  fitting_ = true;
  gridDTC->setColumnHidden(2, !anyState);
  // The grid fills the form, so its width is the form's, also before the
  // form was first shown and laid out.
  int width = this->width() - gridDTC->columnWidth(0) - 4;
  if (gridDTC->rowCount() + 1 > kVisibleRows) width -= ScrollBarWidth();
  if (anyState) width -= gridDTC->columnWidth(2);
  gridDTC->setColumnWidth(1, std::max(width, 20));
  fitting_ = false;
}

void TfrmDTCPreview::gridDTCEndColumnSize() {
  int width = 4;
  for (int c = 0; c < 3; ++c)
    if (!gridDTC->isColumnHidden(c)) width += gridDTC->columnWidth(c);
  if (gridDTC->rowCount() + 1 > kVisibleRows) width += ScrollBarWidth();
  resize(width, height());
}

void TfrmDTCPreview::ShowAt(int x, int y) {
  move(anchor_ ? anchor_->mapToGlobal(QPoint(x, y)) : QPoint(x, y));
  show();
}

void TfrmDTCPreview::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) hide();
  QWidget::changeEvent(event);
}
