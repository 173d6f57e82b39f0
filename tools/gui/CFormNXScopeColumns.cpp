/*
 * Edits a set of columns as rows of text in a four-column grid: a check mark for visible, caption,
 * width and description. The rows live in editor_; ShowRows copies them to the grid and ReadRows
 * copies the grid back. Handlers read the grid first, then change the editor, then refill the
 * grid, so typed text is not lost. While the grid is being filled, showing_ stops those changes
 * from being taken as user edits. OK hands the rows to the editor's Apply, while Cancel closes
 * without calling it.
 */
#include "tools/gui/CFormNXScopeColumns.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "foundation/CUnitNXUtils.h"

TfrmScopeColumns::TfrmScopeColumns(TScopeColumns& columns, std::string settingsFileName, QWidget* owner)
    : QDialog(owner), editor_(columns), settingsFileName_(std::move(settingsFileName)) {
  setWindowTitle("Column settings");
  setWindowFlag(Qt::Tool);
  resize(500, 330);
  setMinimumSize(500, 330);
  auto* layout = new QVBoxLayout(this);
  auto* panel = new QGroupBox("Customize scope column settings", this);
  auto* panelLayout = new QVBoxLayout(panel);
  auto* toolbar = new QToolBar(panel);
  // Takes the pointer by reference, so each call fills the member itself; the toolbar owns the new
  // action.
  const auto make = [&](QAction*& action, const char* caption, const char* hint) {
    action = toolbar->addAction(caption);
    action->setToolTip(hint);
  };
  make(actMoveUp, "Move up", "Decrease position index of selected column(s)");
  make(actMoveDown, "Move down", "Increase position index of selected column(s)");
  make(actCheckAll, "Check all", "Set all columns as visible");
  make(actUncheckAll, "Uncheck all", "Set all columns as invisible");
  panelLayout->addWidget(toolbar);
  gridScopeColumns = new QTableWidget(panel);
  gridScopeColumns->setColumnCount(4);
  gridScopeColumns->setHorizontalHeaderLabels({"", "Caption", "Width (px)", "Description"});
  gridScopeColumns->verticalHeader()->hide();
  gridScopeColumns->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridScopeColumns->setSelectionMode(QAbstractItemView::SingleSelection);
  gridScopeColumns->setColumnWidth(0, 20);
  gridScopeColumns->setColumnWidth(1, 120);
  gridScopeColumns->setColumnWidth(2, 80);
  gridScopeColumns->horizontalHeader()->setStretchLastSection(true);
  panelLayout->addWidget(gridScopeColumns, 1);
  layout->addWidget(panel, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton("OK", this);
  btnOK->setToolTip("Save changes");
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setToolTip("Cancel all changes");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  // itemChanged also fires for every cell that ShowRows fills, when the later rows still hold old
  // items or none, hence the showing_ test.
  connect(gridScopeColumns, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (showing_) return;
    ReadRows();
    // Column 2 is the width. The refill shows the rows as EditingDone leaves them; it also
    // replaces item, which must not be used after this call.
    if (item->column() == 2) {
      editor_.EditingDone();
      ShowRows(item->row());
    }
  });
  // Row 0 and -1 (no current row) stop at the test before the cast to size_t. After a move the
  // selection follows the column, so from row 3 it goes to row 2.
  connect(actMoveUp, &QAction::triggered, this, [this] {
    const int row = gridScopeColumns->currentRow();
    ReadRows();
    if (row > 0 && editor_.MoveUp(size_t(row))) ShowRows(row - 1);
  });
  // Only a missing current row is excluded here; MoveDown's result decides whether the grid is
  // refilled.
  connect(actMoveDown, &QAction::triggered, this, [this] {
    const int row = gridScopeColumns->currentRow();
    ReadRows();
    if (row >= 0 && editor_.MoveDown(size_t(row))) ShowRows(row + 1);
  });
  connect(actCheckAll, &QAction::triggered, this, [this] {
    ReadRows();
    editor_.SetAllVisible(true);
    ShowRows(gridScopeColumns->currentRow());
  });
  connect(actUncheckAll, &QAction::triggered, this, [this] {
    ReadRows();
    editor_.SetAllVisible(false);
    ShowRows(gridScopeColumns->currentRow());
  });
  connect(btnOK, &QPushButton::clicked, this, &TfrmScopeColumns::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  ShowRows(0);
}

// Rebuilds all cells from the editor's rows. The table owns the new items and deletes those they
// replace, so no item pointer may be kept across a call. A current of -1 or past the end selects
// nothing new.
void TfrmScopeColumns::ShowRows(int current) {
  showing_ = true;
  const auto& rows = editor_.Rows;
  gridScopeColumns->setRowCount(int(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    auto* mark = new QTableWidgetItem;
    mark->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    mark->setCheckState(rows[r][0] == "1" ? Qt::Checked : Qt::Unchecked);
    gridScopeColumns->setItem(int(r), 0, mark);
    for (int c = 1; c < 4; ++c) {
      auto* cell = new QTableWidgetItem(QString::fromStdString(rows[r][size_t(c)]));
      // Only the caption and the width can be edited.
      Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
      if (c < 3) flags |= Qt::ItemIsEditable;
      cell->setFlags(flags);
      gridScopeColumns->setItem(int(r), c, cell);
    }
  }
  if (current >= 0 && current < int(rows.size())) gridScopeColumns->setCurrentCell(current, 1);
  showing_ = false;
}

// Relies on ShowRows having put an item in each cell. The description is not read back, since it
// cannot be edited.
void TfrmScopeColumns::ReadRows() {
  auto& rows = editor_.Rows;
  for (int r = 0; r < gridScopeColumns->rowCount() && size_t(r) < rows.size(); ++r) {
    rows[size_t(r)][0] = gridScopeColumns->item(r, 0)->checkState() == Qt::Checked ? "1" : "0";
    rows[size_t(r)][1] = gridScopeColumns->item(r, 1)->text().toStdString();
    rows[size_t(r)][2] = gridScopeColumns->item(r, 2)->text().toStdString();
  }
}

void TfrmScopeColumns::resizeEvent(QResizeEvent* event) { QDialog::resizeEvent(event); }

void TfrmScopeColumns::btnOKClick() {
  ReadRows();
  const std::string message = editor_.Apply(settingsFileName_);
  // An empty message means success; otherwise the dialog stays open with the entries intact.
  if (!message.empty()) {
    MessageDlg(message, mtWarning, {mbOK});
    return;
  }
  accept();
}
