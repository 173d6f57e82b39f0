/*
 * Lists the recording files of a signal set in order and lets the user move the selected one up or
 * down. core_ holds the order and the selected row; after each move the whole grid is rebuilt from
 * it, and the selection is put back. In the other direction, a selection made in the grid is
 * written to core_.Selected, except while the grid is being filled. Apply and Cancel only close
 * the dialog with their result.
 */
#include "tools/gui/CFormNXFileOrder.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "foundation/gui/CFormNXProgress.h"
#include "platform/FixedFormats.h"
#include "tools/gui/CFormNXSignalDetails.h"

TfrmFileOrder::TfrmFileOrder(TmdfSignalSet& set, QWidget* owner) : QDialog(owner) {
  // The rows must be loaded before FillGrid, called at the end of the constructor, reads them.
  core_.Open(set);
  setWindowTitle("File order");
  resize(560, 340);
  auto* layout = new QVBoxLayout(this);
  auto* order = new QGroupBox("Modify file order", this);
  auto* orderLayout = new QVBoxLayout(order);
  auto* tools = new QToolBar(order);
  tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
  actMoveUp = tools->addAction("Move up");
  actMoveUp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
  actMoveUp->setToolTip("Move selected recording file upside");
  actMoveDown = tools->addAction("Move down");
  actMoveDown->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
  actMoveDown->setToolTip("Move selected recording file downside");
  tools->addSeparator();
  actRecordingProperties = tools->addAction("Regording properties");
  actRecordingProperties->setToolTip("Show detailed recording properties");
  orderLayout->addWidget(tools);
  gridFiles = new QTableWidget(order);
  gridFiles->setColumnCount(3);
  gridFiles->setHorizontalHeaderLabels({"Nr", "File name", "Recording time"});
  gridFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  gridFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gridFiles->verticalHeader()->hide();
  gridFiles->setColumnWidth(0, 40);
  gridFiles->setColumnWidth(2, 150);
  // "File name" takes what the other columns leave, also when the dialog is resized.
  gridFiles->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  gridFiles->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* separator = new QAction(gridFiles);
  separator->setSeparator(true);
  // The toolbar and the context menu share the same action objects, so enabling or disabling a
  // move in UpdateActions shows in both, and its shortcut follows too.
  gridFiles->addActions({actMoveUp, actMoveDown, separator, actRecordingProperties});
  orderLayout->addWidget(gridFiles);
  layout->addWidget(order, 1);

  auto* info = new QGroupBox("Information", this);
  auto* infoLayout = new QVBoxLayout(info);
  QString text = QString::fromStdString(TnxFileOrder::InformationText);
  // The text uses CR LF line ends; they are reduced to plain line feeds for the label.
  text.replace("\r\n", "\n");
  lblInformation = new QLabel(text, info);
  lblInformation->setWordWrap(true);
  infoLayout->addWidget(lblInformation);
  layout->addWidget(info);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnApply = new QPushButton("Apply", this);
  btnApply->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  buttons->addWidget(btnApply);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  // The move acts on core_.Selected, not on the grid. FillGrid then renumbers the rows and selects
  // whatever row core_ names after the move.
  connect(actMoveUp, &QAction::triggered, this, [this] {
    core_.MoveUp();
    FillGrid();
  });
  connect(actMoveDown, &QAction::triggered, this, [this] {
    core_.MoveDown();
    FillGrid();
  });
  connect(actRecordingProperties, &QAction::triggered, this, &TfrmFileOrder::ShowProperties);
  connect(gridFiles, &QTableWidget::cellDoubleClicked, this, [this] { ShowProperties(); });
  connect(gridFiles, &QTableWidget::itemSelectionChanged, this, &TfrmFileOrder::SelectionChanged);
  connect(btnApply, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  if (nxApplyColorSchema) nxApplyColorSchema(this);
  FillGrid();
}

// Rebuilding and selecting can emit itemSelectionChanged. The filling_ flag makes SelectionChanged
// ignore that, as it would otherwise copy a passing grid row over core_.Selected, the value this
// method still needs for its own selectRow.
void TfrmFileOrder::FillGrid() {
  filling_ = true;
  const auto& rows = core_.Rows();
  gridFiles->setRowCount(int(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    // Numbers are shown from 1, so row 0 reads "1". They give the place in the current order and
    // do not travel with a file.
    gridFiles->setItem(int(r), 0, new QTableWidgetItem(QString::fromStdString(IntToStr(int64_t(r + 1)))));
    gridFiles->setItem(int(r), 1, new QTableWidgetItem(QString::fromStdString(rows[r].FileName)));
    gridFiles->setItem(int(r), 2, new QTableWidgetItem(QString::fromStdString(rows[r].RecordingTime)));
  }
  // A negative value means no selection, and the grid is then left as it is.
  if (core_.Selected >= 0) gridFiles->selectRow(core_.Selected);
  filling_ = false;
  // SelectionChanged returned early during the fill, so the move actions are updated here. This
  // also sets their first state when the constructor calls FillGrid.
  UpdateActions();
}

void TfrmFileOrder::SelectionChanged() {
  if (filling_) return;
  const int row = gridFiles->currentRow();
  // With no current row the last selection in core_ is kept instead of being overwritten with -1.
  if (row >= 0) core_.Selected = row;
  UpdateActions();
}

// Must run after each change of order or selection, since whether a move is possible depends on
// both.
void TfrmFileOrder::UpdateActions() {
  actMoveUp->setEnabled(core_.CanMoveUp());
  actMoveDown->setEnabled(core_.CanMoveDown());
}

// Reached from the toolbar, the context menu and a double click. It takes the row from
// core_.Selected, which SelectionChanged keeps equal to the grid's current row, and does nothing
// when that lies outside the list, as with no files.
void TfrmFileOrder::ShowProperties() {
  const int row = core_.Selected;
  if (row < 0 || size_t(row) >= core_.Rows().size()) return;
  TfrmSignalDetails details(this);
  // Set before exec, which returns only once the details dialog is closed.
  details.Details().MdfFile = core_.Rows()[size_t(row)].File;
  details.exec();
}
