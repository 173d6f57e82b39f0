// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "formats/TPinSignalSet.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"

#include "tools/gui/CFormNXStatistic.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLayout>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CFormNXProgress.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "tools/gui/CFormNXSignalDetails.h"
#include "viewer/gui/CFrameNXScope.h"

// Builds the toolbar and a grid that shows what core_ holds. The filters are checked before their
// toggled signals are connected, so setting them up refills nothing.
TfrmStatistic::TfrmStatistic(QWidget* parent) : QWidget(parent) {
  setWindowTitle("Data statistic");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar = new QToolBar(this);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto add = [this](const char* caption, const char* hint) {
    QAction* a = toolbar->addAction(caption);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    return a;
  };
  actExportCSV = add("Export CSV", "Export statistics to Comma delimited file");
  actExportXLS = add("Export to Excel", "Export statistics to Excel file");
  actExportHTML = add("Export to HTML", "Export statistics to HTML file");
  toolbar->addSeparator();
  actItemsLogged = add("Logged items", "Show all items with log data");
  actItemsNotLogged = add("Empty items", "Show all items without log data");
  for (QAction* a : {actItemsLogged, actItemsNotLogged}) {
    a->setCheckable(true);
    a->setChecked(true);
  }
  layout->addWidget(toolbar);

  grid = new QTableWidget(this);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setDefaultSectionSize(20);
  // Long names end in an ellipsis on one line; the columns keep their widths.
  grid->setWordWrap(false);
  grid->setContextMenuPolicy(Qt::ActionsContextMenu);
  actItemProperties = new QAction("Item properties", grid);
  actItemProperties->setToolTip("Show detailed item properties");
  actItemProperties->setShortcut(QKeySequence(Qt::Key_Return));
  // Return triggers the action just while the grid itself has the focus, so the rest of the window
  // keeps the key.
  actItemProperties->setShortcutContext(Qt::WidgetShortcut);
  grid->addAction(actItemProperties);
  layout->addWidget(grid, 1);

  // 1, 2 and 3 stand for CSV, Excel and HTML. They are passed on as the filter index, so they must
  // keep to the order of TnxStatistic::ExportFilter.
  connect(actExportCSV, &QAction::triggered, this, [this] { ExportExecute(1); });
  connect(actExportXLS, &QAction::triggered, this, [this] { ExportExecute(2); });
  connect(actExportHTML, &QAction::triggered, this, [this] { ExportExecute(3); });
  for (QAction* a : {actItemsLogged, actItemsNotLogged})
    connect(a, &QAction::toggled, this, [this] {
      // Either toggle hands over both flags. The core has to refill before FillGrid copies its
      // cells, or the grid would show the old rows.
      core_.ItemsLogged = actItemsLogged->isChecked();
      core_.ItemsNotLogged = actItemsNotLogged->isChecked();
      core_.Fill();
      FillGrid();
    });
  connect(actItemProperties, &QAction::triggered, this, &TfrmStatistic::ItemPropertiesExecute);
  connect(grid, &QTableWidget::cellDoubleClicked, this, [this] { ItemPropertiesExecute(); });
  if (nxApplyColorSchema) nxApplyColorSchema(this);
  FillGrid();
}

void TfrmStatistic::ShowYVDSet(TyvdSignalSet* set, int tab) {
  core_.ShowYVDSet(set, tab);
  FillGrid();
}

void TfrmStatistic::ShowPinSet(TPinSignalSet* set) {
  core_.ShowPinSet(set);
  FillGrid();
}

// Copies the core's cells into the grid. Row 0 of the cells holds the headings and gives the
// column count, so 5 cell rows become 4 grid rows; with no cells the grid ends up with neither
// rows nor columns.
void TfrmStatistic::FillGrid() {
  const TGridCells& cells = core_.Cells();
  const int columns = cells.empty() ? 0 : int(cells[0].size());
  grid->clear();
  grid->setColumnCount(columns);
  grid->setRowCount(cells.empty() ? 0 : int(cells.size()) - 1);
  for (int c = 0; c < columns; ++c) {
    grid->setHorizontalHeaderItem(c, new QTableWidgetItem(QString::fromStdString(cells[0][size_t(c)])));
    grid->setColumnWidth(c, core_.Widths()[size_t(c)]);
  }
  for (size_t r = 1; r < cells.size(); ++r)
    for (size_t c = 0; c < cells[r].size(); ++c) {
      auto* item = new QTableWidgetItem(QString::fromStdString(cells[r][c]));
      // Figures read from the right, names from the left.
      const bool figure = cells[0][c] != "Bus" && cells[0][c] != "Module" && cells[0][c] != "Protocol" &&
                          cells[0][c] != "Name" && cells[0][c] != "Units";
      item->setTextAlignment(Qt::AlignVCenter | (figure ? Qt::AlignRight : Qt::AlignLeft));
      grid->setItem(int(r - 1), int(c), item);
    }
}

// The index suggests a format and a name with its extension. The export reads both back from
// choice, so what counts is what stands there after the dialog.
void TfrmStatistic::ExportExecute(int filterIndex) {
  TFileChoice choice;
  choice.Filter = TnxStatistic::ExportFilter;
  choice.FilterIndex = filterIndex;
  choice.FileName = core_.DefaultExportName() + TnxStatistic::FilterExtension(filterIndex);
  if (!ExecuteFileChoice(choice, this)) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool written = core_.Export(choice.FileName, choice.FilterIndex);
  // Restored before the message, which would otherwise appear under the wait cursor.
  QApplication::restoreOverrideCursor();
  if (written)
    MessageDlg(TnxStatistic::TextExported, mtInformation, {mbOK});
  else
    MessageDlg(TnxStatistic::TextCannotCreate, mtWarning, {mbOK});
}

void TfrmStatistic::ItemPropertiesExecute() {
  // Cell rows count from 1 below the headings. With nothing selected currentRow() is -1, which
  // asks for row 0; a null signal opens no window.
  TyvdSignal* signal = core_.RowSignal(grid->currentRow() + 1);
  if (!signal) return;
  TfrmSignalDetails details(this);
  details.Details().YvdSignal = signal;
  details.exec();
}

// Stores a callback in the frame that fills a given body widget and tells whether there was
// anything to show. A recording takes precedence over live PIN channels.
void WireScopeStatistics(TnxFrameScope& frame) {
  TnxFrameScope* f = &frame;
  frame.FillStatistics = [f](QWidget* body) {
    TnxScope& scope = f->Core();
    TyvdSignalSet* recording = scope.YvdSet();
    TyvdRoot* root = scope.TabModeRoot();
    TPinSignalSet* pins = scope.PinSet();
    // At least one signal is required because signal 0 is read below, and at least one tab because
    // the figures are kept per tab.
    const bool hasRecording = recording && recording->GetCount() > 0 && root && !root->tabs.empty();
    if (!hasRecording && !(pins && pins->HasLiveChannels())) return false;
    // A view that an earlier call left in this body is used again.
    auto* view = body->findChild<TfrmStatistic*>(QString(), Qt::FindDirectChildrenOnly);
    if (!view) {
      view = new TfrmStatistic(body);
      if (body->layout()) body->layout()->addWidget(view);
    }
    // Signal 0 speaks for the whole set: with 3 tabs and no statistics entries the sizes differ,
    // and the figures are built before the view reads them.
    if (hasRecording) {
      // The per-tab figures come with the recording; they are gathered only when missing.
      if (recording->GetSignal(0)->statistics.size() != root->tabs.size()) root->BuildTabPointInfo();
      view->ShowYVDSet(recording, scope.CurrentTab());
    } else {
      view->ShowPinSet(pins);
    }
    return true;
  };
}
