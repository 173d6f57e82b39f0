// The scope frame's actions that open the signal tools' windows: item and
// file properties, the analysis name, "Group and scale to...", the custom
// time zoom and the column settings. The windows themselves live above the
// viewer and reach the frame through its hooks.
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>
#include <QToolBar>
#include <cmath>

#include "platform/Files.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/gui/CFrameNXScope.h"

void TnxFrameScope::BuildToolActions() {
  connect(AddAction("actSignalProperties", "Item properties"), &QAction::triggered, this,
          [this] { ExecuteItemProperties(); });
  connect(AddAction("actEditScopeName", "Edit current analysis name", QKeySequence(Qt::CTRL | Qt::Key_F3)),
          &QAction::triggered, this, [this] { ExecuteEditScopeName(); });
  connect(AddAction("actGroupScalingTo", "Group and scale to..."), &QAction::triggered, this,
          [this] { ExecuteGroupScaleTo(); });
  connect(AddAction("actZoomCustomHoriz", "Custom time zoom"), &QAction::triggered, this,
          [this] { ExecuteZoomCustomHoriz(); });
  Action("actZoomCustomHoriz")->setToolTip("Set custom time zoom range");
  connect(AddAction("actFileProperties", "File properties"), &QAction::triggered, this,
          [this] { ExecuteFileProperties(); });
  Action("actFileProperties")->setToolTip("Show detailed file properties");
  connect(AddAction("actAddPin", "Add", QKeySequence(Qt::Key_Insert)), &QAction::triggered, this, [this] {
    if (!OnAddItem) return;
    OnAddItem();
    FillItemGrid();
    UpdateActions();
    chartWidget_->update();
  });
  for (const char* n : {"actAddPin", "actSignalProperties", "actGroupScalingTo", "actEditScopeName"})
    gridDetails_->addAction(Action(n));
  // The files' menu also reaches the items' fit, show, hide and the analysis name.
  for (const char* n : {"actZoomResetVert", "actShowAllItems", "actHideAllItems", "actEditScopeName"})
    gridFiles_->addAction(Action(n));
  gridFiles_->addAction(Action("actFileProperties"));
  toolbar_->addAction(Action("actZoomCustomHoriz"));
  addAction(Action("actZoomCustomHoriz"));
  connect(gridDetails_, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
    if (row < 0 || gridDetails_->rowCount() == 0) return;
    // The colour cell picks a colour, while the grid's menu offers the
    // colours; any other cell but the show box (which takes its own clicks)
    // opens the item's details, while that command is offered. A host that
    // takes either away keeps the double click from running it.
    if (column == scColor) {
      const auto* colours = findChild<QMenu*>("pmColor");
      if (colours && gridDetails_->actions().contains(colours->menuAction())) Action("actCustomColor")->trigger();
    } else if (column != scShow && Action("actSignalProperties")->isVisible()) {
      Action("actSignalProperties")->trigger();
    }
  });
  connect(gridFiles_, &QTableWidget::cellDoubleClicked, this, [this] { ExecuteFileProperties(); });
}

void TnxFrameScope::ReadVisibleWindow() { core_->ShowTimeRange(false, Chart().Time0(), Chart().Time1()); }

void TnxFrameScope::ExecuteItemProperties() {
  // A pin item has no details; only items of the three file kinds open them.
  TScopeCustomData* d = core_->ItemDataOfRow(gridDetails_->currentRow() + 1);
  if (!d || d->Kind == TScopeItemKind::Pin || !ShowItemDetails) return;
  if (ShowItemDetails(*d, core_->CurrentTab())) ReadVisibleWindow();
  // The refresh may have made the item's record again.
  d = core_->ItemDataOfRow(gridDetails_->currentRow() + 1);
  if (d && d->GroupID >= 0) core_->ApplyItemAxisRange(*d);
  FillItemGrid();
  chartWidget_->update();
}

void TnxFrameScope::ExecuteFileProperties() {
  const int row = gridFiles_->currentRow();
  if (row < 0 || !ShowFileDetails || !gridFiles_->item(row, 1)) return;
  ShowFileDetails(gridFiles_->item(row, 1)->data(Qt::UserRole).toString().toStdString());
}

void TnxFrameScope::ExecuteEditScopeName() {
  std::string name = scopeName_;
  if (!AskScopeName || !AskScopeName(name)) return;
  SetScopeName(name);
  if (OnScopeNameChanged) OnScopeNameChanged();
}

void TnxFrameScope::ExecuteGroupScaleTo() {
  const std::vector<TScopeCustomData*> items = MarkedItems();
  if (items.empty() || !AskScaleRange) return;
  double lo = NAN, hi = NAN;
  core_->ProposeScaleTo(items, lo, hi);
  TColor colour = items.back()->Series ? items.back()->Series->Colour() : clBlack;
  bool recolour = false;
  if (!AskScaleRange(lo, hi, colour, recolour)) return;
  // Only the drawn colour changes; the item keeps its trace colour and its
  // pale variant, as a custom colour would not.
  if (recolour)
    for (TScopeCustomData* d : items)
      if (d->Series) d->Series->SetColour(colour);
  core_->GroupAndScaleTo(items, lo, hi);
  FillItemGrid();
  chartWidget_->update();
}

void TnxFrameScope::ExecuteZoomCustomHoriz() {
  if (!AskTimeWindow) return;
  double t0 = Chart().Time0(), t1 = Chart().Time1();
  // After Cancel the old window is read again.
  AskTimeWindow(t0, t1);
  if (core_->IsRecordingEmpty()) {
    Chart().SetTimeWindow(t0, t1);
    chartWidget_->update();
    return;
  }
  core_->ShowTimeRange(false, t0, t1);
}
