// The scope frame's side panels: their actions, the item data panel with one
// data table per tab, and the statistic and histogram panels.
// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"

#include <QAction>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"

void TnxFrameScope::BuildPanels() {
  std::array<QAction*, kScopePanelCount> actions{};
  for (int i = 0; i < kScopePanelCount; ++i) {
    const TScopePanel p = ScopePanelAt(i);
    const TScopePanelInfo& info = ScopePanelInfo(p);
    QAction* a = AddAction(info.Action, info.ActionCaption, {}, true);
    a->setToolTip(info.Hint);
    a->setChecked(p == TScopePanel::Grid || p == TScopePanel::Scope);
    connect(a, &QAction::triggered, this, [this, p](bool on) { PanelActionExecuted(p, on); });
    // The close box of a panel switches it off as its button does.
    connect(panels_->Panel(p), &TCaptionPanel::closeRequested, this, [this, p] {
      if (PanelAction(p)->isChecked() && panels_->Layout().CanSwitch(p)) PanelAction(p)->trigger();
    });
    actions[size_t(i)] = a;
  }
  panels_->SetActions(actions);
  // The item panel's own surface (its caption) answers a double click.
  TCaptionPanel* grid = panels_->Panel(TScopePanel::Grid);
  for (QWidget* w :
       {static_cast<QWidget*>(grid), grid->CaptionLabel()->parentWidget(), static_cast<QWidget*>(grid->CaptionLabel())})
    w->installEventFilter(this);
  QAction* showData = AddAction("actShowItemData", "Show item(s) data");
  connect(showData, &QAction::triggered, this, [this] { ShowItemsData(); });

  QWidget* body = panels_->Body(TScopePanel::ItemData);
  pgItemData_ = new QTabBar(body);
  pgItemData_->setObjectName("pgItemData");
  pgItemData_->setTabsClosable(true);
  pgItemData_->setExpanding(false);
  itemDataStack_ = new QStackedWidget(body);
  body->layout()->addWidget(pgItemData_);
  body->layout()->addWidget(itemDataStack_);
  connect(pgItemData_, &QTabBar::currentChanged, this, [this](int index) {
    if (filling_ || index < 0) return;
    ShowItemDataWindow(pgItemData_->tabData(index).value<QWidget*>());
  });
  connect(pgItemData_, &QTabBar::tabCloseRequested, this,
          [this](int index) { CloseItemDataWindow(pgItemData_->tabData(index).value<QWidget*>()); });
}

void TnxFrameScope::LayoutPanels() {
  panels_->LayoutPanels();
  // The sample locator points at a row of a data table: it goes with them.
  if (!PanelAction(TScopePanel::ItemData)->isChecked()) Chart().RemoveSampleLocator();
  // Lap mode lives in the track overlay panel.
  if (QAction* lap = Action("actLapView")) {
    const bool on = PanelAction(TScopePanel::TrackOverlay)->isChecked();
    if (!on && lap->isEnabled() && lap->isChecked()) lap->trigger();
    lap->setEnabled(on);
  }
}

bool TnxFrameScope::RecordingTabVisible() const {
  if (!panels_->TabBarWanted()) return false;
  for (int i = 0; i < yvdTabs_->count(); ++i)
    if (yvdTabs_->isTabVisible(i)) return true;
  return false;
}

void TnxFrameScope::PanelActionExecuted(TScopePanel p, bool on) {
  QAction* a = PanelAction(p);
  // Whatever switched it, one panel stays on screen.
  if (!on && CountShownPanels() == 0) {
    a->setChecked(true);
    return;
  }
  panels_->Layout().SetChecked(p, on);
  auto refuse = [&] {
    a->setChecked(false);
    panels_->Layout().SetChecked(p, false);
    LayoutPanels();
  };
  // The tool panels show what a visible recording tab holds.
  const bool tool = !ScopePanelInfo(p).Left && p != TScopePanel::Scope;
  // A single MDF file has no recording tab but may hold a GPS track.
  const bool track = p == TScopePanel::GPS || p == TScopePanel::TrackOverlay;
  if (tool && on && !RecordingTabVisible() && !(track && OverlayAvailable())) {
    refuse();
    return;
  }
  switch (p) {
    case TScopePanel::ItemData:
      if (on && !ShowSelectedItemData()) {
        refuse();
        return;
      }
      LayoutPanels();
      UpdateActions();
      return;
    case TScopePanel::Statistic:
      if (on && !ShowStatistics()) {
        refuse();
        return;
      }
      LayoutPanels();
      UpdateActions();
      return;
    case TScopePanel::Histogram:
      if (on && !ShowHistogram()) {
        refuse();
        return;
      }
      LayoutPanels();
      return;
    default:
      break;
  }
  if (const auto& handler = PanelHandlers[size_t(p)]; handler && !handler(on) && on) {
    refuse();
    return;
  }
  LayoutPanels();
}

// ------------------------------------------------------------------ item data

bool TnxFrameScope::ShowSelectedItemData() {
  QAction* a = PanelAction(TScopePanel::ItemData);
  if (!a->isChecked()) return false;
  const int row = gridDetails_->currentRow();
  if (row < 0 || row >= gridDetails_->rowCount()) {
    a->trigger();
    return false;
  }
  if (!gridDetails_->selectionModel()->isRowSelected(row, QModelIndex())) return false;
  TScopeCustomData* d = core_->ItemDataOfRow(row + 1);
  if (!d || d->Kind == TScopeItemKind::Calculated) return false;
  QWidget* window = OpenItemDataWindow(*d);
  if (!window) return false;
  ShowItemDataWindow(window);
  LayoutPanels();
  return true;
}

QWidget* TnxFrameScope::OpenItemDataWindow(TScopeCustomData& d) {
  if (QWidget* window = FindItemDataWindow(d.Item)) return window;
  if (!CreateItemDataWindow) return nullptr;
  // A table inside a scope that gets no relayed messages gets none either:
  // its scope lets go of a closing file's items and closes it with them.
  const bool registered = frmGlobal && frmGlobal->IsScopeRegistered(this);
  if (frmGlobal) frmGlobal->Core().RegistrationEnabled = registered;
  QWidget* window = CreateItemDataWindow(itemDataStack_, d);
  if (frmGlobal) frmGlobal->Core().RegistrationEnabled = true;
  if (!window) return nullptr;
  itemDataStack_->addWidget(window);
  itemDataWindows_[window] = d.Item;
  filling_ = true;
  const int tab = pgItemData_->addTab(QString::fromStdString(core_->GetItemName(d)));
  pgItemData_->setTabData(tab, QVariant::fromValue(window));
  pgItemData_->setCurrentIndex(tab);
  pgItemData_->setMinimumHeight(pgItemData_->sizeHint().height());
  filling_ = false;
  return window;
}

void TnxFrameScope::RetargetItemDataWindows() {
  const TyvdSignalSet* set = core_->YvdSet();
  if (!set || set->GetCount() == 0 || !SetItemDataWindowTab) return;
  // The recording signals read the tab shown (one recording in tab mode).
  const int tab = core_->TabModeRoot() ? core_->CurrentTab() : set->GetSignal(0)->recordingIndex;
  for (const auto& [window, item] : itemDataWindows_)
    if (set->IndexOf(static_cast<const TyvdSignal*>(item)) >= 0) SetItemDataWindowTab(window, tab);
}

void TnxFrameScope::ShowItemsData() {
  const std::vector<TScopeCustomData*> items = MarkedItems();
  if (items.empty()) return;
  if (OnShowData) {
    for (TScopeCustomData* d : items) {
      // A recording signal is handed over reading the tab it is shown from.
      if (d->Kind == TScopeItemKind::Recording)
        static_cast<TyvdSignal*>(d->Item)->SetRecordingIndex(core_->TabModeRoot() ? core_->CurrentTab() : 0);
      OnShowData(*d);
    }
    return;
  }
  // Calculated signals have no data table; the rows after them still get theirs.
  QWidget* last = nullptr;
  for (TScopeCustomData* d : items)
    if (d->Kind != TScopeItemKind::Calculated)
      if (QWidget* window = OpenItemDataWindow(*d)) last = window;
  if (!last) return;
  QAction* a = PanelAction(TScopePanel::ItemData);
  a->setChecked(true);
  panels_->Layout().SetChecked(TScopePanel::ItemData, true);
  ShowItemDataWindow(last);
  LayoutPanels();
  UpdateActions();
}

QWidget* TnxFrameScope::FindItemDataWindow(const void* item) const {
  for (const auto& [window, shown] : itemDataWindows_)
    if (shown == item) return window;
  return nullptr;
}

int TnxFrameScope::FindItemDataTab(QWidget* window) const {
  for (int i = 0; i < pgItemData_->count(); ++i)
    if (pgItemData_->tabData(i).value<QWidget*>() == window) return i;
  return -1;
}

void TnxFrameScope::ShowItemDataWindow(QWidget* window) {
  if (itemDataStack_->count() == 0) {
    if (PanelAction(TScopePanel::ItemData)->isChecked()) PanelAction(TScopePanel::ItemData)->trigger();
    return;
  }
  if (!window || itemDataWindows_.count(window) == 0) window = itemDataStack_->widget(itemDataStack_->count() - 1);
  itemDataStack_->setCurrentWidget(window);
  filling_ = true;
  pgItemData_->setCurrentIndex(FindItemDataTab(window));
  filling_ = false;
  // The grid follows to the window's item when it is shown in the scope.
  TScopeCustomData* d = core_->FindItemData(itemDataWindows_[window]);
  if (!d || !d->Visible) return;
  const std::vector<TScopeGridRow>& rows = core_->Rows();
  for (size_t r = 0; r < rows.size(); ++r)
    if (rows[r].Number == d->Number && int(r) != gridDetails_->currentRow()) {
      filling_ = true;
      gridDetails_->selectRow(int(r));
      filling_ = false;
      core_->ApplyGridSelection(int(r) + 1);
      chartWidget_->update();
      break;
    }
}

void TnxFrameScope::CloseItemDataWindow(QWidget* window) {
  if (!window || itemDataWindows_.count(window) == 0) return;
  filling_ = true;
  pgItemData_->removeTab(FindItemDataTab(window));
  filling_ = false;
  itemDataWindows_.erase(window);
  itemDataStack_->removeWidget(window);
  delete window;  // a child of the stack until now
  if (PanelAction(TScopePanel::ItemData)->isChecked()) ShowItemDataWindow(nullptr);
}

void TnxFrameScope::CloseItemDataWindowOf(const void* item) { CloseItemDataWindow(FindItemDataWindow(item)); }

void TnxFrameScope::CloseAllItemDataWindows() {
  filling_ = true;
  while (pgItemData_->count() > 0) pgItemData_->removeTab(0);
  filling_ = false;
  for (auto& [window, item] : itemDataWindows_) {
    itemDataStack_->removeWidget(window);
    delete window;
  }
  itemDataWindows_.clear();
  Chart().RemoveSampleLocator();
  if (PanelAction(TScopePanel::ItemData)->isChecked()) {
    PanelAction(TScopePanel::ItemData)->setChecked(false);
    LayoutPanels();
  }
}

// ------------------------------------------------------------------ statistic, histogram

bool TnxFrameScope::ShowStatistics() {
  const TScopeActionInputs in = core_->ActionInputs();
  const bool recording = core_->TabModeRoot() != nullptr && !in.RecordingEmpty;
  if (!recording && !in.LiveChannels) return false;
  if (QAction* online = Action("actOnline"); online && online->isVisible() && online->isChecked()) {
    MessageDlg("Statistic data is available in offline mode only!", mtWarning, TMsgDlgButtons{mbOK});
    return false;
  }
  return FillStatistics && FillStatistics(PanelBody(TScopePanel::Statistic));
}

bool TnxFrameScope::ShowHistogram() {
  const int row = gridDetails_->currentRow();
  if (row < 0 || row >= gridDetails_->rowCount() || !gridDetails_->selectionModel()->isRowSelected(row, QModelIndex()))
    return false;
  TScopeCustomData* d = core_->ItemDataOfRow(row + 1);
  if (!d || d->Kind == TScopeItemKind::Calculated) return false;
  return FillHistogram && FillHistogram(PanelBody(TScopePanel::Histogram), *d, core_->CurrentTab());
}
