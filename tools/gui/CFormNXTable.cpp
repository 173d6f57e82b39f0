/*
 * Shows the samples of one item as a page of rows and keeps grid, scroll bar and the scope's
 * sample locator in step. Scroll bar, keys, wheel and menu entries first move the position in
 * table_, then ShowRows copies the new page into the grid and brings the scroll bar and the
 * locator after it. The owner creates the widget, sets the scope and then calls LoadTable or
 * SetRecording. Resizing asks table_ for as many rows as fit. When the item's file is removed, the
 * widget closes and deletes itself.
 */
#include "tools/gui/CFormNXTable.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "recording/TyvdSignal.h"
#include "tools/gui/CUnitNXConverterWindows.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

// Room beside a cell's text: the style's margins on both sides.
constexpr int kCellPadding = 12;

// The CAN message cell with the item's own bytes in bold: the bytes before
// them and after them in grey.
class TMessageCellDelegate : public QStyledItemDelegate {
 public:
  // Both arguments count bytes, not characters; the table takes them from the recording signal's
  // byteOffset and byteCount.
  TMessageCellDelegate(int firstByte, int byteCount, QObject* parent)
      : QStyledItemDelegate(parent), first_(firstByte), count_(byteCount) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QString text = index.data().toString();
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
    // Each byte takes three characters, two digits and a space. With first_ 2 and count_ 2, "AA BB
    // CC DD EE" splits into "AA BB ", "CC DD" and " EE". A count of 0 gives an empty middle part,
    // and the whole text is drawn in grey.
    const QString head = text.left(3 * first_);
    const QString own = text.mid(3 * first_, std::max(0, 3 * count_ - 1));
    const QString tail = text.mid(3 * first_ + std::max(0, 3 * count_ - 1));
    QFont regular = option.font;
    QFont bold = option.font;
    bold.setBold(true);
    const QColor grey = selected ? QColor(0xE0, 0xE0, 0xE0) : QColor(0xA0, 0xA0, 0xA0);
    int x = option.rect.left() + 2;
    const QRect line(x, option.rect.top(), option.rect.width(), option.rect.height());
    const auto draw = [&](const QString& part, const QFont& font, const QColor& colour) {
      painter->setFont(font);
      painter->setPen(colour);
      painter->drawText(QRect(x, line.top(), option.rect.right() - x, line.height()), Qt::AlignVCenter | Qt::AlignLeft,
                        part);
      // The next part starts where this one ends in its own font, since bold text is wider than
      // regular text.
      x += QFontMetrics(font).horizontalAdvance(part) + 1;
    };
    draw(head, regular, grey);
    draw(own, bold, selected ? Qt::white : Qt::black);
    draw(tail, regular, grey);
    painter->restore();
  }

 private:
  int first_;
  int count_;
};

}  // namespace

TfrmTable::TfrmTable(TDataTableItem item, QWidget* parent)
    : QWidget(parent), table_(std::make_unique<TnxDataTable>(item)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  gridData_ = new QTableWidget(this);
  gridData_->setColumnCount(dtcColumnCount);
  gridData_->verticalHeader()->hide();
  // The grid holds just one page, so its own bar could not reach the other samples; dataScroll_
  // covers them all.
  gridData_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  gridData_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gridData_->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridData_->setSelectionMode(QAbstractItemView::SingleSelection);
  gridData_->horizontalHeader()->setStretchLastSection(true);
  gridData_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Both objects are watched because key presses arrive at the grid, while wheel and resize events
  // arrive at its viewport.
  gridData_->installEventFilter(this);
  gridData_->viewport()->installEventFilter(this);
  layout->addWidget(gridData_, 1);
  dataScroll_ = new QScrollBar(Qt::Vertical, this);
  layout->addWidget(dataScroll_);

  const auto make = [this](QAction*& action, const char* caption, const char* hint) {
    action = new QAction(caption, this);
    action->setToolTip(hint);
    action->setStatusTip(hint);
    addAction(action);
  };
  make(actGoToCursor1, "Go to Cursor 1", "Find item data which corresponds to Cursor 1");
  make(actGoToCursor2, "Go to Cursor 2", "Find item data which corresponds to Cursor 2");
  make(actGoToFirstPoint, "Go to first point", "Find item data which corresponds to the first point");
  make(actGoToLastPoint, "Go to last point", "Find item data which corresponds to the last point");
  make(actShowHex, "Show Hex values", "Switch decimal values to Hex");
  actShowHex->setCheckable(true);
  make(actExport, "Export", "Export current oscilloscope's signals set");
  make(actSignalProperties, "Item properties", "Show detailed item properties");
  menu_ = new QMenu(this);
  menu_->addAction(actGoToCursor1);
  menu_->addAction(actGoToCursor2);
  menu_->addAction(actGoToFirstPoint);
  menu_->addAction(actGoToLastPoint);
  menu_->addSeparator();
  menu_->addAction(actShowHex);
  menu_->addSeparator();
  menu_->addAction(actExport);
  menu_->addSeparator();
  menu_->addAction(actSignalProperties);

  connect(gridData_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    UpdateMenu();
    menu_->popup(gridData_->viewport()->mapToGlobal(at));
  });
  connect(actGoToCursor1, &QAction::triggered, this, [this] {
    // CursorTime is empty for a table without a scope, and calling an empty std::function would
    // throw.
    if (CursorTime) GoToTime(CursorTime(1));
  });
  connect(actGoToCursor2, &QAction::triggered, this, [this] {
    if (CursorTime) GoToTime(CursorTime(2));
  });
  connect(actGoToFirstPoint, &QAction::triggered, this, [this] {
    if (table_->GoToFirstPoint()) {
      ShowRows();
      // After the jump the first row of the page is selected, which also moves the sample locator
      // there.
      SelectRow(0);
    }
  });
  connect(actGoToLastPoint, &QAction::triggered, this, [this] {
    if (table_->GoToLastPoint()) {
      ShowRows();
      SelectRow(gridData_->rowCount() - 1);
    }
  });
  connect(actShowHex, &QAction::toggled, this, [this](bool on) {
    table_->SetShowHex(on);
    ShowRows();
  });
  connect(actExport, &QAction::triggered, this, &TfrmTable::ExportExecute);
  connect(actSignalProperties, &QAction::triggered, this, [this] {
    if (std::holds_alternative<TPinChannel*>(table_->Item))
      MessageDlg("not supported", mtInformation, {mbOK});
    else if (ShowItemProperties)
      ShowItemProperties();
  });
  connect(gridData_, &QTableWidget::cellDoubleClicked, this, [this] { actSignalProperties->trigger(); });
  connect(gridData_, &QTableWidget::currentCellChanged, this, [this] { SyncSampleLocator(); });
  connect(dataScroll_, &QScrollBar::valueChanged, this, [this](int value) {
    // SyncScroll sets the bar from the table's position. Without this check that change would come
    // back here and load the page a second time.
    if (syncing_) return;
    table_->SetPosition(value);
    ShowRows();
  });
  // The delegate needs the signal's place within the message, which is taken from a recording
  // signal; other items keep the default drawing.
  if (auto* s = std::get_if<TyvdSignal*>(&table_->Item); s && *s)
    gridData_->setItemDelegateForColumn(dtcMessage, new TMessageCellDelegate((*s)->byteOffset, (*s)->byteCount, this));
  if (frmGlobal) {
    // "Table values" of the settings: only 0 (hexadecimal) starts with hex values.
    const TMemIniFile ini(frmGlobal->Core().GetSettingsFileName());
    // The toggled handler is already connected, so a stored 0 also switches table_ to hex here. A
    // missing entry reads as 2 and leaves the values decimal.
    actShowHex->setChecked(ini.ReadInteger("nxOscilloscope", "TableValues", 2) == 0);
    // Registered with the viewer state, which relays file removals and notes;
    // a viewer state that goes first takes the registration with it.
    SetGlobal(&frmGlobal->Core());
    // Clearing the pointer keeps the destructor and SetGlobal from calling UnregisterTable on an
    // object that is gone.
    connect(frmGlobal, &QObject::destroyed, this, [this] { global_ = nullptr; });
  }
}

TfrmTable::~TfrmTable() {
  if (global_) global_->UnregisterTable(this);
}

// Keeps the table registered with one viewer state at a time; null just ends the registration.
void TfrmTable::SetGlobal(TnxGlobal* global) {
  if (global_) global_->UnregisterTable(this);
  global_ = global;
  if (global_) global_->RegisterTable(this);
}

// The meaning of param depends on the message: for a removal it is the root to compare with the
// item's, for a note it points to a TnxmsgNoteRead.
void TfrmTable::ViewerMessage(uint32_t message, const void* param) {
  if (message == WM_SCOPE_REMOVEROOT && table_->BelongsTo(param)) {
    // The item's file goes: so does the table, embedded or not.
    SetGlobal(nullptr);
    close();
    // Deletion waits for the event loop, because this method is still running on the object.
    deleteLater();
  } else if (message == WM_SCOPE_NOTEREAD && param) {
    const auto* note = static_cast<const TnxmsgNoteRead*>(param);
    if (table_->NoteRead(note->Signal, note->TabIndex)) ShowRows();
  }
}

void TfrmTable::UpdateMenu() {
  const bool scope = bool(CursorTime);
  // The two cursor entries are enabled together: one cursor at NaN disables both, and without
  // CursorTime both are hidden.
  const bool both = scope && !std::isnan(CursorTime(1)) && !std::isnan(CursorTime(2));
  actGoToCursor1->setVisible(scope);
  actGoToCursor2->setVisible(scope);
  actGoToCursor1->setEnabled(both);
  actGoToCursor2->setEnabled(both);
}

// Counts whole rows: 205 px at 30 px a row give 6. The inner limit prevents a division by zero,
// the outer one yields one row even for a viewport without height.
int TfrmTable::RowsThatFit() const {
  const int rowHeight = gridData_->verticalHeader()->defaultSectionSize();
  const int available = gridData_->viewport()->height();
  return std::max(1, available / std::max(1, rowHeight));
}

void TfrmTable::LoadTable() {
  // One row more than fits, so that the strip left at the bottom is filled too. The count must be
  // set before table_ loads its page.
  table_->RowCount = RowsThatFit() + 1;
  table_->LoadTable();
  setWindowTitle(QString::fromStdString(table_->Caption));
  QStringList headers;
  for (const std::string& h : table_->Headers) headers << QString::fromStdString(h);
  gridData_->setHorizontalHeaderLabels(headers);
  for (int c = 0; c < dtcColumnCount; ++c) {
    // kHidden hides the column and a positive width is applied; with other values the column keeps
    // the width it has.
    const int32_t width = table_->Widths[size_t(c)];
    gridData_->setColumnHidden(c, width == TnxDataTable::kHidden);
    if (width > 0) gridData_->setColumnWidth(c, width);
  }
  ShowRows();
}

// Switches a recording signal to another of its recordings and loads the page again. For other
// kinds of item, or a null signal, it does nothing.
void TfrmTable::SetRecording(int recordingIndex) {
  auto* s = std::get_if<TyvdSignal*>(&table_->Item);
  if (!s || !*s) return;
  table_->RecordingIndex = recordingIndex;
  LoadTable();
}

void TfrmTable::GoToTime(double time) {
  table_->GoToTime(time);
  ShowRows();
  // Recording and PIN items start over at data row 1; an MDF item keeps its row.
  const auto& item = table_->Item;
  if (std::holds_alternative<TyvdSignal*>(item) || std::holds_alternative<TPinChannel*>(item)) SelectRow(0);
}

int TfrmTable::SelectedRow() const { return gridData_->currentRow(); }

// The table does not own the scope. Null takes the cursor function away again, which hides the
// cursor entries at the next opening of the menu.
void TfrmTable::SetScope(TnxFrameScope* scope) {
  scope_ = scope;
  if (!scope) {
    CursorTime = nullptr;
    return;
  }
  // scope_ is read at each call and is a QPointer, so a deleted frame gives NaN here instead of a
  // dangling pointer.
  CursorTime = [this](int cursor) {
    if (!scope_ || !scope_->Chart().CursorsVisible()) return std::numeric_limits<double>::quiet_NaN();
    return cursor == 1 ? scope_->Chart().Cursor1() : scope_->Chart().Cursor2();
  };
}

// Does nothing without a scope or while the chart's location line is switched off. LocatorSample
// turns the selected row into time, value and digits; when it returns false, the locator stays
// where it was.
void TfrmTable::SyncSampleLocator() {
  if (!scope_ || !scope_->Chart().LocationLineSwitch()) return;
  void* item = table_->ItemObject();
  double time = 0, value = 0;
  int32_t digits = -1;
  // An item the scope keeps no display state for counts as physical.
  if (!table_->LocatorSample(SelectedRow(), scope_->Core().GetItemDisplayMode(item), time, value, digits)) return;
  scope_->Chart().ShowSampleLocator(digits, table_->ItemText, time, value, item);
  scope_->ChartWidget().update();
}

void TfrmTable::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Another table of the same scope may have moved the locator while this one was hidden.
  SyncSampleLocator();
}

// A row outside the grid, such as -1, leaves the selection alone. The locator is updated in any
// case, because the same row may now show another sample and currentCellChanged stays silent then.
void TfrmTable::SelectRow(int row) {
  if (row >= 0 && row < gridData_->rowCount()) gridData_->setCurrentCell(row, std::max(0, gridData_->currentColumn()));
  SyncSampleLocator();
}

void TfrmTable::SyncScroll() {
  syncing_ = true;
  // The range comes before the value, since the bar clips a value to the range it has at that
  // moment.
  dataScroll_->setRange(0, table_->MaxPosition());
  dataScroll_->setPageStep(std::max(1, table_->PageSize()));
  dataScroll_->setValue(table_->Position);
  syncing_ = false;
}

// Copies the loaded page into the grid; call it after each change of table_. Existing cells are
// kept and get a new text just where it differs.
void TfrmTable::ShowRows() {
  const auto& rows = table_->Rows;
  gridData_->setHorizontalHeaderItem(dtcRaw, new QTableWidgetItem(QString::fromStdString(table_->Headers[dtcRaw])));
  // Shrinking deletes the surplus cells, and added rows start without items, hence the null check
  // in the loop.
  gridData_->setRowCount(int(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r)
    for (int c = 0; c < dtcColumnCount; ++c) {
      QTableWidgetItem* cell = gridData_->item(int(r), c);
      const QString text = QString::fromStdString(rows[r][size_t(c)]);
      if (!cell)
        gridData_->setItem(int(r), c, new QTableWidgetItem(text));
      else if (cell->text() != text)
        cell->setText(text);
    }
  // The value columns grow to their longest text, so that every digit of a
  // number stays in view (a 64-bit integer has up to 20).
  const QFontMetrics metrics(gridData_->font());
  // Widths grow here and do not shrink: a text of 130 px needs 142, so a column of 100 widens, and
  // a later page with shorter numbers leaves it at 142.
  for (int c : {int(dtcRaw), int(dtcPhysical)}) {
    if (gridData_->isColumnHidden(c)) continue;
    int needed = 0;
    for (size_t r = 0; r < rows.size(); ++r)
      needed = std::max(needed, metrics.horizontalAdvance(QString::fromStdString(rows[r][size_t(c)])));
    needed += kCellPadding;
    if (needed > gridData_->columnWidth(c)) gridData_->setColumnWidth(c, needed);
  }
  SyncScroll();
  SyncSampleLocator();
}

void TfrmTable::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitRows();
}

void TfrmTable::FitRows() {
  // An empty first heading is taken to mean that LoadTable has not run, so a resize before that
  // loads nothing.
  if (std::holds_alternative<std::monostate>(table_->Item) || table_->Headers[0].empty()) return;
  // Many resizes change the height by less than a row and need no new page.
  if (RowsThatFit() + 1 == table_->RowCount) return;
  const int current = gridData_->currentRow();
  table_->SetRowCount(RowsThatFit() + 1);
  ShowRows();
  // Going from 10 rows to 7 moves a selection on row 9 to row 6; with no selection the -1 is
  // passed on and ignored.
  SelectRow(std::min(current, gridData_->rowCount() - 1));
}

bool TfrmTable::eventFilter(QObject* watched, QEvent* event) {
  // A table laid out while hidden (in a panel's stack) learns its height only
  // when the grid's viewport gets its own size.
  if (watched == gridData_->viewport() && event->type() == QEvent::Resize) FitRows();
  if (watched == gridData_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const int row = gridData_->currentRow();
    const int last = gridData_->rowCount() - 1;
    bool moved = false;
    // Inside the page the grid handles the key itself; at its edge the data moves instead. A grid
    // without a selection has row -1 and counts as being at the top edge.
    if (key == Qt::Key_Up && row <= 0)
      moved = table_->LineUp();
    else if (key == Qt::Key_Down && row >= last)
      moved = table_->LineDown();
    else if (key == Qt::Key_PageUp && row <= 0)
      moved = table_->PageUp();
    else if (key == Qt::Key_PageDown && row >= last)
      moved = table_->PageDown();
    else
      return false;
    if (moved) ShowRows();
    // The key is consumed at the edge even if the data could not move any further.
    return true;
  }
  if (watched == gridData_->viewport() && event->type() == QEvent::Wheel) {
    // A wheel step is an arrow key: the selection moves, and only at the
    // edge row does the page scroll by one sample.
    const bool down = static_cast<QWheelEvent*>(event)->angleDelta().y() < 0;
    const int row = gridData_->currentRow();
    const int last = gridData_->rowCount() - 1;
    // At an edge the selection stays on its row while the samples shift beneath it; ShowRows then
    // updates the locator.
    if (down && row >= last) {
      if (table_->LineDown()) ShowRows();
    } else if (!down && row <= 0) {
      if (table_->LineUp()) ShowRows();
    } else {
      SelectRow(down ? row + 1 : row - 1);
    }
    // Consumed, so that the grid does not scroll by itself as well.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmTable::ExportExecute() {
  TFileChoice choice;
  choice.Title = "Export item data";
  choice.Filter = "Text file (*.txt)|*.txt";
  std::string name;
  // Characters that Windows does not allow in file names are left out of the suggestion: "Speed
  // km/h" becomes "Speed kmh".
  for (char c : table_->ItemText)
    if (std::string("\\/:*?\"<>|").find(c) == std::string::npos) name += c;
  choice.FileName = name;
  if (!ExecuteFileChoice(choice, this)) return;
  // A calculated item ends here with a message, and no file is written.
  if (table_->IsCalculated()) {
    MessageDlg(TnxDataTable::kNotImplemented, mtInformation, {mbOK});
    return;
  }
  // Every chosen name gets the text table, whatever its extension, with the
  // progress window over this window.
  TConverterProgressWindow progress(window());
  // Both results are declared outside the block, because the capture has to end before MessageDlg
  // speaks to the user below.
  bool written = false;
  std::string reason;
  {
    // What the writer reports on the way is said once, by this window.
    TnxMessageCapture capture;
    written = table_->Export(choice.FileName, &progress);
    reason = capture.Text();
  }
  if (written) return;
  MessageDlg(
      reason.empty() ? "File cannot be created! Please ensure file is not in use by other applications!" : reason,
      mtWarning, {mbOK});
}
