// The scope frame's event and DTC lines, the sample locator switch, the
// event-list grouping and the keyboard's recording-tab actions.
#include <QAction>
#include <QTabBar>
#include <QTableWidget>

#include "viewer/gui/CFrameNXScope.h"

void TnxFrameScope::BuildEventActions() {
  QAction* events = AddAction("actEvents", "Show events", QKeySequence(Qt::Key_F10), true);
  events->setToolTip("Show events on oscilloscope");
  connect(events, &QAction::triggered, this, [this](bool on) {
    if (on == Chart().EventSwitch()) return;
    if (on && core_->ActionInputs().LiveDataMode) core_->BuildEventLines();
    Chart().ShowEventLines(on);
    chartWidget_->update();
  });
  QAction* dtc = AddAction("actDTC", "Show DTCs", QKeySequence(Qt::Key_F11), true);
  dtc->setToolTip("Show DTCs on oscilloscope");
  connect(dtc, &QAction::triggered, this, [this](bool on) {
    if (on == Chart().DTCSwitch()) return;
    if (on && core_->ActionInputs().LiveDataMode) core_->BuildDtcLines();
    Chart().ShowDTCLines(on);
    chartWidget_->update();
  });
  QAction* locator = AddAction("actShowLocator", "Show data location", {}, true);
  locator->setToolTip("Locate data in oscilloscope from item data panel");
  connect(locator, &QAction::triggered, this, [this](bool on) {
    if (on != Chart().LocationLineSwitch()) Chart().ShowLocationLine(on);
    chartWidget_->update();
  });
  // Ctrl+M is "Group by units and rescale"'s, which comes first; while that
  // one is disabled the key goes on to the chart, which toggles following.
  QAction* group = AddAction("actGroupScalingByEventList", "Group by EventList and rescale");
  group->setToolTip("Group items by EventList and rescale each group synchronizing group's axises");
  connect(group, &QAction::triggered, this, [this] {
    core_->GroupScalingByEventList();
    FillItemGrid();
    chartWidget_->update();
  });
  // Ctrl+1 .. Ctrl+9 select the recording tabs while they are shown,
  // counting the visible tabs.
  for (int n = 1; n <= 9; ++n) {
    QAction* tab = AddAction("actScopeTabs" + std::to_string(n), QString("Tab %1").arg(n),
                             QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + n)));
    connect(tab, &QAction::triggered, this, [this, n] {
      if (!panels_->TabBarWanted()) return;
      for (int i = 0, seen = 0; i < yvdTabs_->count(); ++i)
        if (yvdTabs_->isTabVisible(i) && ++seen == n) {
          yvdTabs_->setCurrentIndex(i);
          return;
        }
    });
    addAction(tab);
  }
  for (const char* n : {"actEvents", "actDTC"}) addAction(Action(n));
}

void TnxFrameScope::BuildMarkerLines() {
  // The switches stay as they are: lines made now take the chart's switch.
  core_->BuildDtcLines();
  const bool events = Chart().EventSwitch();
  if (events) Chart().ShowEventLines(false);
  const bool cursors = Chart().CursorsVisible();
  const double c1 = Chart().Cursor1(), c2 = Chart().Cursor2();
  if (cursors) Chart().HideCursors();
  core_->BuildEventLines();
  if (events) Chart().ShowEventLines(true);
  if (cursors) Chart().ShowCursorsAt(c1, c2);
  Chart().ShowDTCLines(Chart().DTCSwitch());
  chartWidget_->update();
}
