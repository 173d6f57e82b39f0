/*
 * Shows the channels that share one signal name as rows with tick boxes and returns which of three
 * ways the user decided. core_ owns the rows, the ticks and the rule of which channels go
 * together; the grid only mirrors it, with grid row r standing for core_.Rows()[r]. A click on a
 * tick box goes to core_, and when that reports a change, the boxes and the Merge button are drawn
 * again. The ticks are applied only on Merge, just before the dialog closes.
 */
#include "tools/gui/CFormNXDuplicateSignal.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "foundation/gui/CFormNXProgress.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXSignalDetails.h"

TfrmDuplicateSignal::TfrmDuplicateSignal(TmdfSignalSet& set, const std::string& name, QWidget* owner) : QDialog(owner) {
  // Comes first because the caption, the information text and the rows used below are all read
  // from the opened core_.
  core_.Open(set, name);
  setWindowTitle(QString::fromStdString(core_.Caption()));
  resize(780, 330);
  auto* layout = new QVBoxLayout(this);
  auto* info = new QGroupBox("Information", this);
  auto* infoLayout = new QVBoxLayout(info);
  lblInformation = new QLabel(QString::fromStdString(core_.InformationText()), info);
  lblInformation->setWordWrap(true);
  infoLayout->addWidget(lblInformation);
  layout->addWidget(info);

  auto* group = new QGroupBox("Select and edit signal group for editing", this);
  auto* groupLayout = new QVBoxLayout(group);
  gridSignals = new QTableWidget(group);
  gridSignals->setColumnCount(6);
  gridSignals->setHorizontalHeaderLabels(
      {"", "Source file", "Recording time", "Sampling rate", "Records count", "Conversion formula"});
  gridSignals->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridSignals->setSelectionMode(QAbstractItemView::SingleSelection);
  gridSignals->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gridSignals->verticalHeader()->hide();
  gridSignals->horizontalHeader()->setStretchLastSection(true);
  gridSignals->setColumnWidth(0, 20);
  gridSignals->setColumnWidth(1, 150);
  gridSignals->setColumnWidth(2, 120);
  gridSignals->setColumnWidth(3, 100);
  gridSignals->setColumnWidth(4, 100);
  gridSignals->setContextMenuPolicy(Qt::ActionsContextMenu);
  actSignalProperties = new QAction("Signal properties", gridSignals);
  actSignalProperties->setToolTip("Show detailed signal properties");
  gridSignals->addAction(actSignalProperties);
  groupLayout->addWidget(gridSignals);
  layout->addWidget(group, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnMerge = new QPushButton("Merge", this);
  btnDontMerge = new QPushButton("Don't merge", this);
  btnCancel = new QPushButton("Cancel", this);
  buttons->addWidget(btnMerge);
  buttons->addWidget(btnDontMerge);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  // The selection is applied before done ends the modal loop, so the caller finds it in place when
  // ShowModal returns.
  connect(btnMerge, &QPushButton::clicked, this, [this] {
    core_.ApplySelection();
    done(mrOk);
  });
  // "Don't merge" ends with mrCancel, while the Cancel button ends with mrAbort through reject.
  // Callers must keep the two apart: the first skips this name, the second stops the export.
  connect(btnDontMerge, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(btnCancel, &QPushButton::clicked, this, &TfrmDuplicateSignal::reject);
  connect(gridSignals, &QTableWidget::cellClicked, this, &TfrmDuplicateSignal::CellClicked);
  connect(gridSignals, &QTableWidget::cellDoubleClicked, this, [this] { ShowProperties(); });
  connect(actSignalProperties, &QAction::triggered, this, &TfrmDuplicateSignal::ShowProperties);
  if (nxApplyColorSchema) nxApplyColorSchema(this);
  FillGrid();
}

int TfrmDuplicateSignal::ShowModal() { return exec(); }

// Qt also calls reject for the Escape key and the window's close button, so both count as Cancel.
// Without the override they would return QDialog's own 0, which is none of the three results.
void TfrmDuplicateSignal::reject() { done(mrAbort); }

void TfrmDuplicateSignal::FillGrid() {
  const auto& rows = core_.Rows();
  gridSignals->setRowCount(int(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    const TDuplicateSignalRow& row = rows[r];
    int column = 1;
    for (const std::string* text :
         {&row.SourceFile, &row.RecordingTime, &row.SamplingRate, &row.RecordsCount, &row.Conversion})
      gridSignals->setItem(int(r), column++, new QTableWidgetItem(QString::fromStdString(*text)));
    // The tick-box cell starts empty, but it has to exist before RefreshChecks, which uses the
    // item of column 0 in each row without a null test.
    gridSignals->setItem(int(r), 0, new QTableWidgetItem);
  }
  if (!rows.empty()) gridSignals->selectRow(0);
  RefreshChecks();
}

// Goes over all rows, not just the clicked one, because a tick on one channel can change which
// others still fit.
void TfrmDuplicateSignal::RefreshChecks() {
  for (int r = 0; r < gridSignals->rowCount(); ++r) {
    QTableWidgetItem* item = gridSignals->item(r, 0);
    item->setCheckState(core_.Rows()[size_t(r)].Selected ? Qt::Checked : Qt::Unchecked);
    // A greyed box cannot be ticked: its channel does not fit the ones chosen.
    Qt::ItemFlags flags = Qt::ItemIsSelectable;
    // The flags leave out Qt::ItemIsUserCheckable, so Qt does not flip the box itself. The tick
    // changes only by way of CellClicked and core_.Toggle, which keeps grid and core_ from
    // drifting apart.
    if (!core_.Greyed(r)) flags |= Qt::ItemIsEnabled;
    item->setFlags(flags);
  }
  btnMerge->setEnabled(core_.MergeEnabled());
}

// Column 0 holds the tick boxes; clicks elsewhere merely select the row.
void TfrmDuplicateSignal::CellClicked(int row, int column) {
  if (column != 0) return;
  if (core_.Toggle(row)) RefreshChecks();
}

void TfrmDuplicateSignal::ShowProperties() {
  const int row = gridSignals->currentRow();
  // The current row is -1 when no cell is current, for instance in an empty grid, and the menu
  // action can still be triggered then.
  if (row < 0 || size_t(row) >= core_.Rows().size()) return;
  TfrmSignalDetails details(this);
  // The channel must be handed over before exec, which blocks until the details are closed.
  details.Details().MdfChannel = core_.Rows()[size_t(row)].Channel;
  details.exec();
}
