// The explorer panel: the recordings of the shown recording's folder with
// the same structure, the loaded one in bold; a double click shows the same
// items of another one in place of the shown recording's.
// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/MessageDialogs.h"
#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CFrameNXScopeMap.h"
#include "viewer/gui/CUnitNXTrackOverlay.h"

void TnxFrameScope::BuildExplorer() {
  explorer_ = std::make_unique<TnxScopeExplorer>(*core_);
  QWidget* body = panels_->Body(TScopePanel::Explorer);
  gridExplorer_ = new QTableWidget(0, 2, body);
  gridExplorer_->setObjectName("gridExplorer");
  gridExplorer_->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridExplorer_->setSelectionMode(QAbstractItemView::SingleSelection);
  gridExplorer_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gridExplorer_->setShowGrid(false);
  gridExplorer_->verticalHeader()->hide();
  gridExplorer_->verticalHeader()->setDefaultSectionSize(18);
  gridExplorer_->horizontalHeader()->setFixedHeight(18);
  gridExplorer_->setHorizontalHeaderLabels({QString(), "File name"});
  // The icon column keeps its width; the names take the rest.
  gridExplorer_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
  gridExplorer_->horizontalHeader()->setStretchLastSection(true);
  gridExplorer_->setColumnWidth(0, 20);
  body->layout()->addWidget(gridExplorer_);
  connect(gridExplorer_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { SwitchExplorerTo(row); });
  PanelHandlers[size_t(TScopePanel::Explorer)] = [this](bool on) { return !on || FillExplorer(); };
}

bool TnxFrameScope::FillExplorer() {
  if (!explorer_->LoadedRecording()) return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool listed = explorer_->Fill();
  QApplication::restoreOverrideCursor();
  if (!listed) {
    MessageDlg("There are no other files in that folder with same structure!", mtInformation, TMsgDlgButtons{mbOK});
    return false;
  }
  PaintExplorer();
  if (const int loaded = explorer_->LoadedIndex(); loaded >= 0) gridExplorer_->selectRow(loaded);
  return true;
}

void TnxFrameScope::PaintExplorer() {
  const std::vector<std::string> texts = explorer_->RowTexts();
  const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
  gridExplorer_->setRowCount(int(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    auto* glyph = new QTableWidgetItem(icon, QString());
    auto* name = new QTableWidgetItem(QString::fromStdString(texts[i]));
    QFont font = gridExplorer_->font();
    font.setBold(explorer_->IsLoaded(i));
    name->setFont(font);
    name->setToolTip(QString::fromStdString(explorer_->PathOf(i)));
    gridExplorer_->setItem(int(i), 0, glyph);
    gridExplorer_->setItem(int(i), 1, name);
  }
}

bool TnxFrameScope::SwitchExplorerTo(int row) {
  if (row < 0 || size_t(row) >= explorer_->Count()) return false;
  // The file is opened first: one that cannot be, or the one shown, changes
  // nothing.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TyvdRoot* recording = explorer_->OpenListed(size_t(row));
  if (!recording || recording == explorer_->LoadedRecording()) {
    QApplication::restoreOverrideCursor();
    if (!recording) MessageDlg("This file cannot be loaded!", mtError, TMsgDlgButtons{mbOK});
    return false;
  }
  // 1. The XY view and lap mode are left.
  if (core_->PlotMode()) LeaveXYView();
  if (QAction* lap = Action("actLapView"); lap->isChecked()) {
    lap->setChecked(false);
    actLapViewExecute();
  }
  // 2. What the user set up is remembered; the data windows of recording
  // signals follow their items by handle.
  const int currentRow = gridDetails_->currentRow();
  QAction* events = Action("actEvents");
  QAction* cursors = Action("actCursors");
  const bool eventsOn = events->isChecked(), cursorsOn = cursors->isChecked();
  auto showEvents = [&](bool on) {
    events->setChecked(on);
    Chart().ShowEventLines(on);
  };
  if (eventsOn) showEvents(false);
  if (cursorsOn) cursors->setChecked(false);
  std::vector<std::pair<QWidget*, uint16_t>> windows;
  for (const auto& [window, item] : itemDataWindows_)
    if (core_->YvdSet() && core_->YvdSet()->IndexOf(static_cast<const TyvdSignal*>(item)) >= 0)
      windows.emplace_back(window, static_cast<const TyvdSignal*>(item)->itemHandle);
  // 3. The other recording is shown.
  panels_->Panel(TScopePanel::ItemData)->hide();
  if (PanelAction(TScopePanel::TrackOverlay)->isChecked()) trackOverlay_->Clear();
  switchingRecording_ = true;
  core_->SwitchRecording(recording);
  switchingRecording_ = false;
  // 4. The frame shows it as it showed the one before.
  // The switch itself refreshed the grid, axes and actions.
  RetargetDataWindowsToRecording(windows);
  RebuildRecordingTabs();
  UpdateScopeCaption();
  BuildMarkerLines();
  if (eventsOn) showEvents(true);
  if (cursorsOn) cursors->setChecked(true);
  LayoutPanels();
  if (currentRow >= 0 && currentRow < gridDetails_->rowCount()) gridDetails_->selectRow(currentRow);
  GridSelectionChanged();
  // 5. The tool panels show the new recording.
  if (PanelAction(TScopePanel::GPS)->isChecked()) {
    // The map fits the new recording's route into view.
    core_->SetResetAxes();
    if (!ShowGpsMap(true)) PanelAction(TScopePanel::GPS)->trigger();
  }
  if (PanelAction(TScopePanel::Statistic)->isChecked()) ShowStatistics();
  if (PanelAction(TScopePanel::Histogram)->isChecked()) ShowHistogram();
  if (PanelAction(TScopePanel::TrackOverlay)->isChecked()) ShowTrackOverlay(true);
  PaintExplorer();
  QApplication::restoreOverrideCursor();
  return true;
}

void TnxFrameScope::RetargetDataWindowsToRecording(const std::vector<std::pair<QWidget*, uint16_t>>& windows) {
  TyvdRoot* root = core_->TabModeRoot();
  for (const auto& [old, handle] : windows) {
    TyvdSignal* signal = root ? root->FindSignalByHandle(handle) : nullptr;
    TScopeCustomData* d = signal ? core_->FindItemData(signal) : nullptr;
    QWidget* fresh = d && CreateItemDataWindow ? CreateItemDataWindow(itemDataStack_, *d) : nullptr;
    if (!fresh) {
      CloseItemDataWindow(old);
      continue;
    }
    // The new window takes the old one's place and tab.
    const int tab = FindItemDataTab(old);
    const bool current = itemDataStack_->currentWidget() == old;
    itemDataStack_->insertWidget(itemDataStack_->indexOf(old), fresh);
    itemDataStack_->removeWidget(old);
    itemDataWindows_.erase(old);
    delete old;  // a child of the stack until now
    itemDataWindows_[fresh] = signal;
    filling_ = true;
    pgItemData_->setTabData(tab, QVariant::fromValue(fresh));
    pgItemData_->setTabText(tab, QString::fromStdString(core_->GetItemName(*d)));
    filling_ = false;
    if (current) itemDataStack_->setCurrentWidget(fresh);
  }
}
