// The scope frame's smaller tools: value and combined zoom, the item search
// bar, sorting and clearing the live points.
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "formats/TPinSignalSet.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "viewer/TnxScopePins.h"
#include "viewer/TnxScopeSearch.h"
#include "viewer/gui/CFrameNXScope.h"

// Adds the actions for value and combined zoom, item search, sorting and clearing, and builds the
// search bar over the item grid. The bar's buttons look their actions up by name while they are
// built, so BuildSearchZoomActions has to run before BuildSearchBar. The arrow buttons and the
// Return key both lead to FindItem, which searches the recording's rows or the pins' rows and
// hands a one-based row to SelectOnlyRow.
void TnxFrameScope::BuildSearchZoomActions() {
  // The zoom keys are those of the numeric keypad, as the time zooms' are.
  auto zoom = [this](const char* name, const QString& caption, const QString& hint, const QKeySequence& key,
                     std::function<void()> run) {
    QAction* a = AddAction(name, caption, key);
    a->setToolTip(hint);
    connect(a, &QAction::triggered, this, std::move(run));
    addAction(a);
  };
  zoom("actZoomInVert", "Zoom in", "Zoom in value axises",
       QKeySequence(Qt::ShiftModifier | Qt::KeypadModifier | Qt::Key_Plus), [this] {
         // While timerShowPoints_ is pending the zoom is dropped and the chart is only repainted.
         // The second argument is true in pin mode.
         if (!timerShowPoints_.isActive()) core_->ZoomValueAxes(true, !pins_->RecordingMode());
         chartWidget_->update();
       });
  zoom("actZoomOutVert", "Zoom out", "Zoom out value axises",
       QKeySequence(Qt::ShiftModifier | Qt::KeypadModifier | Qt::Key_Minus), [this] {
         if (!timerShowPoints_.isActive()) core_->ZoomValueAxes(false, !pins_->RecordingMode());
         chartWidget_->update();
       });
  zoom("actZoomInBoth", "Zoom in", "Zoom in all axises",
       QKeySequence(Qt::AltModifier | Qt::KeypadModifier | Qt::Key_Plus), [this] {
         // Both halves run through their own actions, so the value half keeps its check of
         // timerShowPoints_.
         Action("actZoomInHoriz")->trigger();
         Action("actZoomInVert")->trigger();
       });
  zoom("actZoomOutBoth", "Zoom out", "Zoom out all axises",
       QKeySequence(Qt::AltModifier | Qt::KeypadModifier | Qt::Key_Minus), [this] {
         Action("actZoomOutHoriz")->trigger();
         Action("actZoomOutVert")->trigger();
       });
  zoom("actZoomResetBoth", "Best fit", "Reset all axis zoom factors", QKeySequence(Qt::ALT | Qt::Key_F12), [this] {
    Action("actZoomResetHoriz")->trigger();
    Action("actZoomResetVert")->trigger();
  });

  QAction* search = AddAction("actItemSearch", "Search", {}, true);
  search->setToolTip("Show item search panel");
  // Connected to toggled, not triggered, so the bar also follows a setChecked from code. The
  // handler uses pnlSearch_ and edtFind_, so the bar must be built before the action is first
  // toggled.
  connect(search, &QAction::toggled, this, [this](bool on) {
    pnlSearch_->setVisible(on);
    if (on) edtFind_->setFocus();
  });
  connect(AddAction("actFindNext", QString()), &QAction::triggered, this, [this] { FindItem(true); });
  Action("actFindNext")->setToolTip("Find next occurence");
  connect(AddAction("actFindPrev", QString()), &QAction::triggered, this, [this] { FindItem(false); });
  Action("actFindPrev")->setToolTip("Find previous occurence");
  // Flipping the search action hides the bar through its toggled handler and keeps the check mark
  // in step with it.
  connect(AddAction("actCloseSearch", QString()), &QAction::triggered, this,
          [this] { Action("actItemSearch")->trigger(); });
  Action("actCloseSearch")->setToolTip("Close search panel");

  for (const char* name : {"actSortAZ", "actSortZA"}) {
    const bool az = std::string(name) == "actSortAZ";
    QAction* a = AddAction(name, az ? "Sort order A-Z" : "Sort order Z-A");
    a->setToolTip(az ? "Sort items alphabetically from A to Z" : "Sort items alphabetically from Z to A");
    connect(a, &QAction::triggered, this, [this] {
      gridDetails_->clearSelection();
      FillItemGrid();
    });
  }
  QAction* clear = AddAction("actClearPointData", "Clear");
  clear->setToolTip("Clear oscilloscope data");
  connect(clear, &QAction::triggered, this, [this] {
    if (MessageDlg("This operation will clear all logged data!", mtWarning, TMsgDlgButtons{mbOK, mbCancel}) != mrOk)
      return;
    Action("actCursors")->setChecked(false);
    // Every curve of the chart: the items', their laps' and the pins'.
    Chart().ClearAllSeries();
    // NaN stands for no start time. It compares unequal to everything, itself included, so a check
    // for it needs std::isnan.
    Chart().RunStartTime = NAN;
    // The next window starts at the first sample logged from now on, not
    // over the cleared ones.
    if (TPinSignalSet* pins = core_->PinSet()) pins->ResetLiveWindow();
    chartWidget_->update();
  });
}

// Puts the bar at index 0 of the grid's layout, above what is already there. It starts hidden and
// is shown by actItemSearch.
void TnxFrameScope::BuildSearchBar(QVBoxLayout* gridLayout) {
  pnlSearch_ = new QWidget(gridLayout->parentWidget());
  pnlSearch_->setObjectName("pnlSearch");
  pnlSearch_->setFixedHeight(28);
  auto* row = new QHBoxLayout(pnlSearch_);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(2);
  edtFind_ = new QLineEdit(pnlSearch_);
  edtFind_->setObjectName("edtFind");
  // The frame gets the field's events, key presses among them, before the field handles them.
  edtFind_->installEventFilter(this);
  row->addWidget(edtFind_, 1);
  auto button = [&](const char* name, const char* action, const QString& text) {
    auto* b = new QToolButton(pnlSearch_);
    b->setObjectName(name);
    b->setDefaultAction(Action(action));
    // Has to come after setDefaultAction, which puts the action's own text on the button; these
    // actions have none, so the symbol would be lost.
    b->setText(text);
    b->setAutoRaise(true);
    row->addWidget(b);
  };
  button("btnFindPrev", "actFindPrev", QString::fromUtf8("\u25B2"));
  button("btnFindNext", "actFindNext", QString::fromUtf8("\u25BC"));
  button("btnFindClose", "actCloseSearch", QString::fromUtf8("\u00D7"));
  pnlSearch_->hide();
  gridLayout->insertWidget(0, pnlSearch_);
}

// Passes the current row one-based: grid row 4 goes in as 5, and no current row (-1) as 0. The
// answer is one-based too; anything below 1 is no match, which beeps and leaves the selection as
// it was.
bool TnxFrameScope::FindItem(bool forward) {
  // The rows the grid lists: the items', or in pin mode the pins'.
  std::vector<std::pair<std::string, std::string>> rows;
  // Only names and units are searched, so the pins' rows are asked for with false where
  // FillPinGrid passes whether the cursors are visible.
  for (const TScopeGridRow& r : pins_->RecordingMode() ? core_->Rows() : pins_->Rows(false))
    rows.emplace_back(r.Name, r.Units);
  const int found = FindScopeRow(rows, edtFind_->text().toStdString(), gridDetails_->currentRow() + 1, forward);
  if (found < 1) {
    QApplication::beep();
    return false;
  }
  SelectOnlyRow(found);
  return true;
}

// Takes a one-based row, as FindItem gets it: 1 selects grid row 0. The row also becomes the
// current one, from which the next search goes on.
void TnxFrameScope::SelectOnlyRow(int row) {
  gridDetails_->clearSelection();
  // Column 3 only decides which cell is current; the Rows flag marks the whole line.
  gridDetails_->setCurrentCell(row - 1, 3, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Return and the keypad's Enter search forward. True means the key was used, even if nothing was
// found; false leaves any other key to the caller.
bool TnxFrameScope::SearchKey(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  Action("actFindNext")->trigger();
  return true;
}
