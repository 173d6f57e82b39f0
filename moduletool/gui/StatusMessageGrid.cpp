/*
 * Mirrors a status message list in a six-column table and offers Clear and Save on a context menu.
 * The list holds the entries and drives the grid through four callbacks: the constructor installs
 * them and copies in the entries already there, and the destructor takes them out again, so the
 * list must outlive the grid. Clear is passed to the list, and the rows go when the list calls
 * OnReset. Save lets the list write the file and then opens it.
 */
#include "moduletool/gui/StatusMessageGrid.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QUrl>
#include <algorithm>

#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"

using qdek::moduletool::TStatusEntry;
using qdek::moduletool::TStatusMessageList;

namespace {

// The status image list: one standard icon per kind of message.
QIcon typeIcon(int icon) {
  QStyle* s = QApplication::style();
  switch (icon) {
    case 4:
      return s->standardIcon(QStyle::SP_MessageBoxWarning);
    case 5:
      return s->standardIcon(QStyle::SP_DialogApplyButton);
    case 6:
    case 8:
      return s->standardIcon(QStyle::SP_MessageBoxCritical);
    case 7:
    case 9:
      return s->standardIcon(QStyle::SP_MessageBoxInformation);
    case 10:
      return s->standardIcon(QStyle::SP_MessageBoxQuestion);
    // An unlisted number gives a null icon, so the cell stays blank.
    default:
      return {};
  }
}

}  // namespace

TStatusMessageGrid::TStatusMessageGrid(TStatusMessageList& list, QWidget* parent) : QTableWidget(parent), list_(list) {
  setObjectName("asgStatusMessages");
  setColumnCount(6);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(18);
  horizontalHeader()->setHighlightSections(false);
  // The icon column is 18 pixels wide, below the style's smallest section;
  // wider, the columns would no longer fit the width the data column leaves.
  horizontalHeader()->setMinimumSectionSize(18);
  // The data column takes the rest of the grid's width, also once the rows
  // need a vertical scroll bar: a width counted before it came pushed the
  // time column out of sight behind a horizontal one.
  horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setWordWrap(false);

  apmStatusMessages = new QMenu(this);
  apmStatusMessages->setObjectName("apmStatusMessages");
  actStatMsgClear = apmStatusMessages->addAction("Clear");
  actStatMsgSave = apmStatusMessages->addAction("Save ...");
  connect(actStatMsgClear, &QAction::triggered, this, [this] { list_.ResetStatusList(); });
  connect(actStatMsgSave, &QAction::triggered, this, [this] { actStatMsgSaveExecute(); });
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    apmStatusMessagesPopup();
    apmStatusMessages->popup(viewport()->mapToGlobal(at));
  });

  // Each callback has one holder, so a list serves one grid at a time.
  list_.OnAdded = [this](const TStatusEntry& e) { append(e); };
  list_.OnReset = [this] { ResetStatusList(); };
  list_.OnScroll = [this] {
    if (isVisible()) scrollToBottom();
  };
  list_.OnRowSelection = [this](bool on) { showRowSelection(on); };
  reloadAll();
  // The list may have switched row selection off before this grid existed, so its state is taken
  // over here.
  if (!list_.RowSelection()) showRowSelection(false);
}

TStatusMessageGrid::~TStatusMessageGrid() {
  // The lambdas hold this grid's pointer, so a message added after the grid is gone would call
  // into a deleted object.
  list_.OnAdded = nullptr;
  list_.OnReset = nullptr;
  list_.OnScroll = nullptr;
  list_.OnRowSelection = nullptr;
}

void TStatusMessageGrid::showRowSelection(bool on) {
  if (!on) {
    // The rows are noted before clearSelection() empties the selection. The model returns one
    // index per selected cell, so a full row comes up several times and is stored once.
    hiddenRows_.clear();
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
      if (std::find(hiddenRows_.begin(), hiddenRows_.end(), index.row()) == hiddenRows_.end())
        hiddenRows_.push_back(index.row());
    clearSelection();
    setSelectionMode(QAbstractItemView::NoSelection);
    return;
  }
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A remembered row past the end is skipped. Select adds to the selection instead of replacing
  // it, so with rows 2 and 5 remembered both end up selected.
  for (int row : hiddenRows_)
    if (row < rowCount())
      selectionModel()->select(model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  hiddenRows_.clear();
}

void TStatusMessageGrid::RestoreColumnWidths() {
  // The four fixed columns take 18 + 60 + 280 + 80 = 438 pixels, so a viewport of 800 leaves 362
  // for column 2. The zeros belong to that stretched column and to column 4, which is hidden.
  const int widths[6] = {18, 60, 0, 280, 0, 80};
  for (int c = 0; c < 6; ++c)
    if (c != 2) setColumnWidth(c, widths[c]);
  setColumnHidden(4, true);
}

void TStatusMessageGrid::ResetStatusList() {
  // The rows selected before are gone.
  hiddenRows_.clear();
  setRowCount(0);
  setHorizontalHeaderLabels({"", "Ident", "Data", "Comment", "Type", "Time"});
  RestoreColumnWidths();
}

void TStatusMessageGrid::reloadAll() {
  ResetStatusList();
  for (const auto& e : list_.Entries()) append(e);
}

void TStatusMessageGrid::append(const TStatusEntry& e) {
  // Repainting waits until all six cells are set.
  setUpdatesEnabled(false);
  const int row = rowCount();
  insertRow(row);
  auto* icon = new QTableWidgetItem();
  icon->setIcon(typeIcon(e.Icon));
  setItem(row, 0, icon);
  setItem(row, 1, new QTableWidgetItem(QString::fromStdString(e.Ident)));
  setItem(row, 2, new QTableWidgetItem(QString::fromStdString(e.Data)));
  setItem(row, 3, new QTableWidgetItem(QString::fromStdString(e.Comment)));
  setItem(row, 4, new QTableWidgetItem(QString::fromStdString(e.TypeName)));
  setItem(row, 5, new QTableWidgetItem(QString::fromStdString(e.Time)));
  setUpdatesEnabled(true);
}

void TStatusMessageGrid::apmStatusMessagesPopup() {
  const bool any = list_.HasMessages();
  actStatMsgClear->setEnabled(any);
  actStatMsgSave->setEnabled(any);
}

void TStatusMessageGrid::actStatMsgSaveExecute() {
  // Joined without a separator, so LogFolder must be empty or end with one.
  const std::string proposed = LogFolder + list_.ProposedFileName();
  std::string chosen;
  if (ChooseSaveFile) {
    chosen = ChooseSaveFile(proposed);
  } else {
    chosen = ChooseFile({.Filter = "Text File (*.txt)|*.txt", .FileName = proposed, .DefaultExt = "txt"}, window());
  }
  if (chosen.empty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool written = list_.SaveToFile(chosen);
  // Taken back before any message box, so the box does not show the wait cursor.
  QApplication::restoreOverrideCursor();
  if (!written) {
    MessageDlg("File '" + chosen + "' cannot be written.", mtError, {mbOK});
    return;
  }
  if (OpenDocument)
    OpenDocument(chosen);
  else
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(chosen)));
}
