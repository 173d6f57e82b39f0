// The scope frame's item grid columns: laid out from the program's column
// table, switched by the header's menu, and the file links of item names.
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextDocument>
#include <algorithm>

#include "platform/MessageDialogs.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

constexpr int kTextInset = 2;

bool IsHtml(const QString& text) { return text.contains('<'); }

// A name with a file link as a laid-out document: links in navy, the whole
// text greyed when the row's item has nothing to draw here.
void LayOut(QTextDocument& doc, const QString& html, const QFont& font, const QColor& text) {
  doc.setDocumentMargin(0);
  doc.setDefaultFont(font);
  doc.setDefaultStyleSheet(QString("body { color: %1; } a { color: #000080; }").arg(text.name()));
  doc.setHtml("<body>" + html + "</body>");
}

QPointF DocumentOrigin(const QRect& cell, const QTextDocument& doc) {
  return {double(cell.left() + kTextInset), cell.top() + (cell.height() - doc.size().height()) / 2};
}

// The cells of a row whose item has nothing to draw in this tab are grey:
// A0A0A0, or E0E0E0 on a marked row.
class GreyedRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.data(Qt::ForegroundRole).isValid())
      option->palette.setColor(QPalette::HighlightedText, QColor(0xE0, 0xE0, 0xE0));
  }
};

class NameDelegate : public GreyedRowDelegate {
 public:
  using GreyedRowDelegate::GreyedRowDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!IsHtml(text)) {
      GreyedRowDelegate::paint(painter, option, index);
      return;
    }
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) painter->fillRect(option.rect, option.palette.highlight());
    QColor colour = selected ? option.palette.highlightedText().color() : option.palette.text().color();
    if (const QVariant fg = index.data(Qt::ForegroundRole); fg.isValid())
      colour = selected ? QColor(0xE0, 0xE0, 0xE0) : fg.value<QBrush>().color();
    QTextDocument doc;
    LayOut(doc, text, option.font, colour);
    painter->save();
    painter->setClipRect(option.rect);
    painter->translate(DocumentOrigin(option.rect, doc));
    doc.drawContents(painter);
    painter->restore();
  }
};

// A release of the left button over a name cell follows its link.
class LinkClicks : public QObject {
 public:
  LinkClicks(TnxFrameScope& frame, QTableWidget& grid) : QObject(&grid), frame_(frame), grid_(grid) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* e = static_cast<QMouseEvent*>(event);
      const QPoint p = e->position().toPoint();
      const QModelIndex index = grid_.indexAt(p);
      if (e->button() == Qt::LeftButton && index.isValid() && index.column() == scName)
        frame_.FollowGridLink(index.row(), p);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TnxFrameScope& frame_;
  QTableWidget& grid_;
};

}  // namespace

void TnxFrameScope::BuildColumns() {
  QHeaderView* header = gridDetails_->horizontalHeader();
  for (int c = 0; c < scColumnCount; ++c) gridDetails_->setHorizontalHeaderItem(c, new QTableWidgetItem);
  header->setMinimumSectionSize(1);
  header->setSectionResizeMode(scShow, QHeaderView::Fixed);
  header->setSectionResizeMode(scColor, QHeaderView::Fixed);
  gridDetails_->setItemDelegate(new GreyedRowDelegate(gridDetails_));
  gridDetails_->setItemDelegateForColumn(scName, new NameDelegate(gridDetails_));
  gridDetails_->viewport()->installEventFilter(new LinkClicks(*this, *gridDetails_));
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header, &QHeaderView::customContextMenuRequested, this,
          [this, header](const QPoint& p) { ColumnMenu()->popup(header->mapToGlobal(p)); });
  ApplyColumnTable();
}

void TnxFrameScope::ApplyColumnTable() {
  QHeaderView* header = gridDetails_->horizontalHeader();
  // Entries past the frame's own are a host's columns: the grid grows to
  // hold them, and the host fills their cells.
  const int count = int(ScopeColumns.size());
  if (count > gridDetails_->columnCount()) {
    const int from = gridDetails_->columnCount();
    gridDetails_->setColumnCount(count);
    for (int c = from; c < count; ++c) gridDetails_->setHorizontalHeaderItem(c, new QTableWidgetItem);
  }
  for (int id = 0; id < gridDetails_->columnCount(); ++id) {
    const bool shown = id < count && ScopeColumnShown(ScopeColumns, id, LiveValueColumns);
    if (id < count)
      gridDetails_->horizontalHeaderItem(id)->setText(QString::fromStdString(ScopeColumns[size_t(id)].Caption));
    gridDetails_->setColumnHidden(id, !shown);
    if (!shown) continue;
    const int width = id == scShow ? 20 : id == scColor ? 40 : ScopeColumns[size_t(id)].Width;
    gridDetails_->setColumnWidth(id, std::max(width, MinimumColumnWidth(id)));
  }
  const std::vector<int> order = ScopeColumnOrder(ScopeColumns);
  for (size_t place = 0; place < order.size(); ++place)
    if (const int from = header->visualIndex(order[place]); from != int(place)) header->moveSection(from, int(place));
  UpdateWantedLeftWidth();
}

int TnxFrameScope::MinimumColumnWidth(int column) const {
  if (column == scShow || column == scColor || column < 0 || column >= gridDetails_->columnCount()) return 0;
  // A resizable column shows its caption whole ("Hex value").
  const QTableWidgetItem* caption = gridDetails_->horizontalHeaderItem(column);
  int width = caption ? gridDetails_->horizontalHeader()->fontMetrics().horizontalAdvance(caption->text()) + 12 : 0;
  // The value and cursor columns take a value of ten digits whole.
  if (column == scValue || column == scCursor1 || column == scCursor2 || column == scDifference)
    width = std::max(width, CursorValueWidth());
  return width;
}

int TnxFrameScope::CursorValueWidth() const {
  return QFontMetrics(gridDetails_->font()).horizontalAdvance("-12345.6789") + 12;
}

void TnxFrameScope::SetLeftPanelWidth(int width) {
  hostLeftWidth_ = true;
  panels_->Layout().SetWantedLeftWidth(0);
  panels_->Layout().SetLeftWidth(width);
  panels_->LayoutPanels();
}

void TnxFrameScope::UpdateWantedLeftWidth() {
  if (hostLeftWidth_) {
    panels_->LayoutPanels();
    return;
  }
  // The left group opens wide enough for the columns up to the cursor values.
  QHeaderView* header = gridDetails_->horizontalHeader();
  const int last = !gridDetails_->isColumnHidden(scCursor2)   ? scCursor2
                   : !gridDetails_->isColumnHidden(scCursor1) ? scCursor1
                                                              : -1;
  int wanted = 0;
  if (last >= 0) {
    for (int place = 0; place <= header->visualIndex(last); ++place)
      if (const int id = header->logicalIndex(place); !gridDetails_->isColumnHidden(id))
        wanted += gridDetails_->columnWidth(id);
    // The grid's frame, its scroll bar and the panel's border.
    wanted += 2 * gridDetails_->frameWidth() + gridDetails_->verticalScrollBar()->sizeHint().width() + 6;
  }
  panels_->Layout().SetWantedLeftWidth(wanted);
  panels_->LayoutPanels();
}

void TnxFrameScope::FitLeftPanelsToGrid() {
  // Every column shown whole: their widths (the grid lines lie inside them),
  // the vertical scroll bar when it shows and the grid's frame.
  int wanted = 2 * gridDetails_->frameWidth();
  for (int c = 0; c < gridDetails_->columnCount(); ++c)
    if (!gridDetails_->isColumnHidden(c) && gridDetails_->columnWidth(c) > 0) wanted += gridDetails_->columnWidth(c);
  if (gridDetails_->verticalScrollBar()->isVisible()) wanted += gridDetails_->verticalScrollBar()->width();
  // The splitter keeps the right group its least width (the host clamps).
  panels_->Layout().DragMainSplitter(wanted - gridDetails_->width());
  LayoutPanels();
}

void TnxFrameScope::SetCursorCells(const std::vector<TScopeGridRow>& rows) {
  // A value too long for its cursor column shows whole in the cell's hint.
  for (size_t r = 0; r < rows.size() && int(r) < gridDetails_->rowCount(); ++r)
    for (const auto& [column, text] :
         {std::pair{int(scCursor1), &rows[r].Cursor1}, std::pair{int(scCursor2), &rows[r].Cursor2},
          std::pair{int(scDifference), &rows[r].Difference}})
      if (QTableWidgetItem* item = gridDetails_->item(int(r), column)) {
        item->setText(QString::fromStdString(*text));
        item->setToolTip(item->text());
      }
}

QMenu* TnxFrameScope::ColumnMenu() {
  if (!columnMenu_) {
    columnMenu_ = new QMenu(this);
    columnMenu_->setObjectName("popupCaption");
  }
  columnMenu_->clear();
  for (int id : kScopeColumnMenuOrder) {
    if (size_t(id) >= ScopeColumns.size()) continue;
    const TScopeColumn& c = ScopeColumns[size_t(id)];
    QAction* a = columnMenu_->addAction(QString::fromStdString(c.Caption.empty() ? c.Hint : c.Caption));
    a->setObjectName(QString("popupCol%1").arg(id + 1));
    a->setToolTip(QString::fromStdString(c.Hint));
    a->setCheckable(true);
    a->setChecked(c.Visible);
    a->setEnabled(LiveValueColumns || !IsLiveValueColumn(id));
    connect(a, &QAction::triggered, this, [this, id] { ToggleColumn(id + 1); });
  }
  columnMenu_->addSeparator();
  QAction* customize = columnMenu_->addAction("Customize columns");
  customize->setObjectName("actCustomizeColumns");
  customize->setEnabled(bool(CustomizeColumns));
  connect(customize, &QAction::triggered, this, [this] {
    if (CustomizeColumns && CustomizeColumns()) FillItemGrid();
  });
  return columnMenu_;
}

void TnxFrameScope::ToggleColumn(int n) {
  const std::string settings = frmGlobal ? frmGlobal->Core().GetSettingsFileName() : std::string();
  switch (ToggleScopeColumn(ScopeColumns, n, settings)) {
    case TScopeColumnToggle::LastVisible:
      MessageDlg("You have to leave at least one visible column!", mtWarning, TMsgDlgButtons{mbOK});
      return;
    case TScopeColumnToggle::Toggled:
      FillItemGrid();
      return;
    case TScopeColumnToggle::Unknown:
      return;
  }
}

bool TnxFrameScope::FollowGridLink(int row, const QPoint& pos) {
  QTableWidgetItem* item = gridDetails_->item(row, scName);
  if (!item || !IsHtml(item->text())) return false;
  QTextDocument doc;
  LayOut(doc, item->text(), gridDetails_->font(), Qt::black);
  const QRect cell = gridDetails_->visualItemRect(item);
  const QString anchor = doc.documentLayout()->anchorAt(QPointF(pos) - DocumentOrigin(cell, doc));
  if (anchor.isEmpty()) return false;
  const std::string path = anchor.toStdString();
  const std::vector<std::string> files = core_->CollectFileNames();
  // Only the files the scope shows: the link is never followed as an address.
  if (std::none_of(files.begin(), files.end(), [&](const std::string& f) { return f == path; })) return false;
  if (ShowFileDetails) ShowFileDetails(path);
  return true;
}
