// The scope frame's calculated-signal tool bar: a new signal from the
// editor, editing one, loading a container in place of the shown signals
// and clearing them. The editor belongs to the layer above (hooks).
// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "formats/TcsData.h"
#include "recording/TyvdRoot.h"

#include <QAction>
#include <QMenu>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"

void TnxFrameScope::BuildCalculatedActions() {
  auto add = [this](const char* name, const QString& caption, const QString& hint, std::function<void()> run) {
    QAction* a = AddAction(name, caption);
    a->setToolTip(hint);
    connect(a, &QAction::triggered, this, std::move(run));
    return a;
  };
  add("actAddCalculated", "Add custom", "Add new calculated signal to chart", [this] {
    if (!NewCalculatedSignal) return;
    const std::string preselect =
        core_->TabModeRoot() ? ExtractFileName(core_->TabModeRoot()->fileName) : std::string();
    std::unique_ptr<TcsData> signal = NewCalculatedSignal(preselect);
    if (!signal) return;
    // A new signal is read window by window: imported pins give way to it.
    if (!pins_->RecordingMode()) pins_->SetRecordingMode(true);
    core_->AddCalculatedSignal(std::move(signal));
    CoreChanged();
  });
  add("actEditCalculated", "Edit calculated signal", "Edit selected calculated signal", [this] {
    const std::vector<TScopeCustomData*> items = MarkedItems();
    if (items.empty() || items.front()->Kind != TScopeItemKind::Calculated || !EditCalculatedSignal) return;
    auto* signal = static_cast<TcsData*>(items.front()->Item);
    const bool changed = EditCalculatedSignal(signal);
    // The editor's item picker may have closed the signal's file, and the
    // scope let go of the signal: whether it still shows it is asked again.
    const bool shown = core_->FindItemData(signal) != nullptr;
    // A changed signal of a container file: its file may take the change.
    if (changed) {
      if (shown && frmGlobal) frmGlobal->Core().SaveChangedContainer(signal->Root);
      FillItemGrid();
    }
    // The signal's ranges are found again, also after a cancel.
    if (TScopeCustomData* d = shown ? core_->FindItemData(signal) : nullptr) {
      TTabValueRange& b = d->Tabs[size_t(core_->CurrentTab())].Phys;
      b.FullMin = b.FullMax = b.MinVal = b.MaxVal = b.AxisMin = b.AxisMax = NAN;
    }
    core_->ShowTimeRange(false, Chart().Time0(), Chart().Time1());
    CoreChanged();
  });
  QAction* load = add("actLoadCalculatedSignals", "Load calculated signals",
                      "Load calculated signals from container (CCS)", [this] { LoadCalculatedSignals({}); });
  // The recent containers drop down from the load button; an entry's hint
  // holds its file.
  popupCCS_ = new QMenu(this);
  popupCCS_->setObjectName("popupCCS");
  for (int i = 1; i <= 10; ++i) {
    QAction* entry = popupCCS_->addAction(QString());
    entry->setObjectName(QString("Calculated%1").arg(i));
    entry->setVisible(false);
    connect(entry, &QAction::triggered, this, [this, entry] {
      const std::string file = entry->toolTip().toStdString();
      if (frmGlobal) frmGlobal->Core().AddRecentCalculatedFile(file);
      FillRecentCalculated();
      LoadCalculatedSignals(file);
    });
  }
  load->setMenu(popupCCS_);
  connect(popupCCS_, &QMenu::aboutToShow, this, [this] { FillRecentCalculated(); });
  FillRecentCalculated();
  add("actSaveCalculatedSignals", "Save calculated signals", "Save calculated signals in container (CCS)", [this] {
    if (!frmGlobal) return;
    // The recording's vehicle name is the proposed file name.
    const TyvdRoot* root = core_->TabModeRoot();
    frmGlobal->Core().SaveUnsavedCalculatedSignals(
        root && root->yvs ? CharsToString(root->yvs->Structure().vehicle_info.vehicle_name) : std::string());
    FillRecentCalculated();
  });
  add("actClearCalculatedSignals", "Clear calculated signals",
      "Remove all loaded calculated signals in oscilloscope window", [this] {
        if (!core_->CsSet() || core_->CsSet()->GetCount() == 0) return;
        if (MessageDlg("This operation will remove all calculated signals from the oscilloscope. Do you want to "
                       "continue?",
                       mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) != mrYes)
          return;
        const bool plot = core_->PlotMode();
        core_->ClearCalculatedSignals();
        if (plot && !core_->PlotMode()) LeaveXYView();
        CoreChanged();
      });
  QAction* bar = AddAction("actCalculatedSignals", "Calculated signals", {}, true);
  bar->setToolTip("Show calculated signals toolbar");
  ChooseCalculatedFile = [this]() -> std::string {
    if (frmGlobal) return frmGlobal->ChooseSettingsFile(2, {}, false, this);
    return ChooseFile({.Title = "Load calculated signals", .Filter = "Calculated signals (*.ccs)|*.ccs", .Save = false},
                      this);
  };
}

void TnxFrameScope::BuildCalculatedToolbar(QVBoxLayout* gridLayout) {
  calcToolbar_ = new QToolBar("Item management", gridLayout->parentWidget());
  calcToolbar_->setObjectName("calcToolbar");
  for (const char* n : {"actAddCalculated", "actEditCalculated", "actSaveCalculatedSignals", "actLoadCalculatedSignals",
                        "actClearCalculatedSignals"})
    calcToolbar_->addAction(Action(n));
  calcToolbar_->addSeparator();
  calcToolbar_->addAction(Action("actImportSignalsDBC"));
  calcToolbar_->addAction(Action("actImportMUX"));
  calcToolbar_->hide();
  gridLayout->insertWidget(0, calcToolbar_);
  connect(Action("actCalculatedSignals"), &QAction::toggled, calcToolbar_, &QWidget::setVisible);
}

void TnxFrameScope::FillRecentCalculated() {
  if (frmGlobal) frmGlobal->FillRecentCalculatedMenu(popupCCS_);
}

bool TnxFrameScope::LoadCalculatedSignals(const std::string& fileName) {
  // Calculated signals are read window by window: not among imported pins.
  if (!pins_->RecordingMode()) return false;
  if (core_->CsSet() && core_->CsSet()->GetCount() > 0 &&
      MessageDlg("This operation will replace all calculated signals from the oscilloscope with new ones. Do you "
                 "want to continue?",
                 mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) != mrYes)
    return false;
  const std::string file = fileName.empty() && ChooseCalculatedFile ? ChooseCalculatedFile() : fileName;
  if (file.empty()) return false;
  std::string error;
  const bool ok = core_->LoadCalculatedSignals(file, error);
  if (!ok && !error.empty()) MessageDlg(error, mtError, TMsgDlgButtons{mbOK});
  // CoreChanged paints the chart again where a box was.
  CoreChanged();
  return ok;
}
