// Pin mode in the frame: the item grid of the imported pins, what an import
// shows, and a Start/Stop of pin mode with the commands a run leaves.
#include <QAction>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"
#include "platform/NumberCasts.h"
#include "viewer/ScrollUnits.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/TnxScopeLive.h"
#include "viewer/TnxScopePins.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"

void TnxFrameScope::FillPinGrid() {
  filling_ = true;
  const std::vector<TScopeGridRow> rows = pins_->Rows(Chart().CursorsVisible());
  const std::vector<std::string> values = pins_->LiveValues();
  gridDetails_->setRowCount(int(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    const TScopeGridRow& row = rows[r];
    auto cell = [&](int column, const std::string& text) {
      auto* item = new QTableWidgetItem(QString::fromStdString(text));
      gridDetails_->setItem(int(r), column, item);
      return item;
    };
    cell(scNr, IntToStr(row.Number));
    auto* show = cell(scShow, "");
    show->setFlags(show->flags() | Qt::ItemIsUserCheckable);
    show->setCheckState(pins_->PinShown(int(r)) ? Qt::Checked : Qt::Unchecked);
    auto* colour = cell(scColor, "");
    if (const TRedFastLineSeries* s = pins_->SeriesOfLivePin(int(r))) {
      colour->setData(Qt::UserRole, ToQColor(s->TraceColour));
      colour->setData(Qt::UserRole + 1, false);
    }
    cell(scName, row.Name);
    cell(scUnits, row.Units);
    cell(scValue, live_->OnlineMode() && r < values.size() ? values[r] : std::string("--"));
    cell(scHexValue, "--");
    cell(scGroup, "");
    cell(scCursor1, row.Cursor1);
    cell(scCursor2, row.Cursor2);
    cell(scDifference, row.Difference);
    cell(scMin, row.Min);
    cell(scMax, row.Max);
  }
  const int digits = int(std::to_string(pins_->Count()).size());
  if (!gridDetails_->isColumnHidden(scNr)) gridDetails_->setColumnWidth(scNr, std::max(20, 10 * digits));
  // The rows are made anew: no mark is left but the first row's.
  gridDetails_->clearSelection();
  if (gridDetails_->rowCount() > 0) gridDetails_->selectRow(0);
  filling_ = false;
  ApplyGridSelection();
}

void TnxFrameScope::ShowHidePins(const std::vector<int>& rows, bool show) {
  for (int r : rows) pins_->SetPinShown(r, show);
  filling_ = true;
  for (int r = 0; r < gridDetails_->rowCount(); ++r)
    if (QTableWidgetItem* box = gridDetails_->item(r, scShow))
      box->setCheckState(pins_->PinShown(r) ? Qt::Checked : Qt::Unchecked);
  filling_ = false;
  // Separate mode's stripes are laid out for the pins shown now.
  VisibilityChanged(false);
  UpdateActions();
}

void TnxFrameScope::ColourPins(TColor colour, bool axisToo) {
  for (int r : MarkedRows()) {
    pins_->SetPinColour(r, colour, axisToo);
    if (QTableWidgetItem* cell = gridDetails_->item(r, scColor)) cell->setData(Qt::UserRole, ToQColor(colour));
  }
}

void TnxFrameScope::RemoveMarkedPins(const std::vector<const TMorlenBaseOutputPin*>& pins) {
  for (const TMorlenBaseOutputPin* pin : pins) pins_->RemoveLivePin(pin);
  FillItemGrid();
  // The stripes of separate mode, the active curve and the margin follow the
  // pins left.
  SetSeparate(Chart().Separate());
  UpdateActions();
  chartWidget_->update();
  if (pins_->Count() == 0 && core_->OnEmptyScope) core_->OnEmptyScope();
}

void TnxFrameScope::ShowImportedPins() {
  pins_->ShowPins();
  pins_->MarkEmptySeries();
  FillItemGrid();
  // The new curves' axes are laid out as the chart shows its curves (stacked
  // in separate mode), and the margin fits their labels.
  SetSeparate(Chart().Separate());
  UpdateActions();
  chartWidget_->update();
}

void TnxFrameScope::PinModeOnlineExecute() {
  const bool going = !live_->OnlineMode();
  if (going) {
    live_->EnterOnlineChart();
    Action("actCursors")->setChecked(false);
    Chart().SetCursorsVisible(false);
    // The last 10 s, following the newest sample.
    Chart().ScrollTimeDistance = 10;
    Chart().FollowMode = true;
  } else {
    Chart().FollowMode = false;
    // The run's span ends and the whole time range comes back.
    live_->ApplyLiveSpan(-1);
    live_->LeaveOnlineChart();
    pins_->ZoomReset();
  }
  live_->SetOnlineMode(going);
  if (live_->OnInteraction) live_->OnInteraction(going);
  UpdateActions();
  FillItemGrid();
  chartWidget_->update();
}

void TnxFrameScope::ApplyPinModeActions() {
  if (pins_->RecordingMode()) return;
  const bool running = live_->OnlineMode();
  for (const std::string& name : TnxScopePins::OfflineOnlyActions())
    if (QAction* a = Action(name)) a->setEnabled(!running);
  Action("actClearPointData")->setEnabled(!running);
  if (running) {
    Action("actCursors")->setEnabled(false);
    for (const char* name : {"actLockedCursors", "actPrint"})
      if (QAction* a = Action(name)) a->setEnabled(false);
  }
}

void TnxFrameScope::BuildDataScroll(QVBoxLayout* scopeLayout) {
  dataScroll_ = new QScrollBar(Qt::Horizontal, scopeLayout->parentWidget());
  dataScroll_->setObjectName("DataScroll");
  dataScroll_->hide();
  scopeLayout->addWidget(dataScroll_);
  connect(dataScroll_, &QScrollBar::valueChanged, this, [this](int p) {
    if (settingDataScroll_) return;
    // The pins hold all their samples: only the window the chart shows moves.
    Chart().SetTimeWindow(p / dataScrollPerSecond_, (double(p) + dataScroll_->pageStep()) / dataScrollPerSecond_);
    chartWidget_->update();
  });
}

void TnxFrameScope::SyncDataScroll() {
  if (!dataScroll_) return;
  const bool shown = !pins_->RecordingMode() && !pins_->DbPinMode() && !live_->OnlineMode() && pins_->Count() > 0;
  if (dataScroll_->isVisibleTo(dataScroll_->parentWidget()) != shown) dataScroll_->setVisible(shown);
  if (!shown) return;
  const double t0 = std::max(0.0, Chart().Time0()), t1 = Chart().Time1();
  // Milliseconds, or a whole number of them a count where the times reach
  // past what the bar holds (times in Unix seconds).
  const double end = std::max(pins_->DataEndTime(), t1);
  dataScrollPerSecond_ = 1000 / ScrollUnitMultiple(std::max(end, t1 - t0) * 1000);
  const double page = std::max(1.0, std::round((t1 - t0) * dataScrollPerSecond_));
  settingDataScroll_ = true;
  dataScroll_->setRange(0, ClampedCast<int>(std::max(0.0, std::floor(end * dataScrollPerSecond_) - page)));
  dataScroll_->setPageStep(ClampedCast<int>(page));
  dataScroll_->setSingleStep(std::max(1, ClampedCast<int>(page) / std::max(core_->GetScopeResolution(), 1)));
  dataScroll_->setValue(ClampedCast<int>(std::floor(t0 * dataScrollPerSecond_ + 1e-6)));
  settingDataScroll_ = false;
}
