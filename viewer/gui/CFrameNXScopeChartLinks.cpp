// The chart's own pop-up menu runs the frame's commands: each of the chart's
// action links points at one of the frame's actions and follows its caption,
// hint and state, so the menu shows what the tool bar shows.
#include <QAction>

#include "platform/ActionList.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

struct TChartLink {
  TAction* TMorlenRedChart::*Link;
  const char* Action;
};

const TChartLink kChartLinks[] = {
    {&TMorlenRedChart::extClearScopeAction, "actClear"},
    {&TMorlenRedChart::extSeparateAction, "actSeparate"},
    {&TMorlenRedChart::extStepModeAction, "actStepMode"},
    {&TMorlenRedChart::extAxisModeAction, "actAxisMode"},
    {&TMorlenRedChart::extShowPointsAction, "actShowPoints"},
    {&TMorlenRedChart::extCursorsModeAction, "actCursors"},
    {&TMorlenRedChart::extCursorsLockedModeAction, "actLockedCursors"},
    {&TMorlenRedChart::extShowLabelsAction, "actTextLabels"},
    {&TMorlenRedChart::extPrintAction, "actPrint"},
    {&TMorlenRedChart::extZoomResetAction, "actZoomResetHoriz"},
    {&TMorlenRedChart::extZoomInAction, "actZoomInHoriz"},
    {&TMorlenRedChart::extZoomOutAction, "actZoomOutHoriz"},
    {&TMorlenRedChart::extBackgroundColorChange, "actScopeBackground"},
    {&TMorlenRedChart::extAxisColorChange, "actAxisColor"},
    {&TMorlenRedChart::extScopeToFile, "actSaveImage"},
    {&TMorlenRedChart::extScopeToClipboard, "actCopyToClipboard"},
};

void CopyState(const QAction& from, TAction& to) {
  to.Caption = from.text().remove('&').toStdString();
  to.Hint = from.toolTip().toStdString();
  to.Visible = from.isVisible();
  to.Enabled = from.isEnabled();
  to.AutoCheck = from.isCheckable();
  to.Checked = from.isChecked();
}

}  // namespace

void TnxFrameScope::BuildChartLinks() {
  for (const TChartLink& l : kChartLinks) {
    QAction* qa = Action(l.Action);
    if (!qa || Chart().*l.Link) continue;
    auto owned = std::make_unique<TAction>();
    TAction* link = owned.get();
    link->Name = l.Action;
    CopyState(*qa, *link);
    chartLinkSync_.push_back(connect(qa, &QAction::changed, this, [qa, link] { CopyState(*qa, *link); }));
    if (link->Name == "actZoomInHoriz")
      // The chart's scale commands narrow the window themselves and call
      // this without a sender: the window is only read again.
      link->OnExecute = [this, qa](TAction* sender) {
        if (sender)
          qa->trigger();
        else if (!pins_->RecordingMode())
          chartWidget_->update();
        else if (core_->PlotMode())
          core_->ShowXYRange(false, Chart().Time0(), Chart().Time1());
        else
          ReadVisibleWindow();
      };
    else
      link->OnExecute = [qa](TAction*) { qa->trigger(); };
    Chart().*l.Link = link;
    chartActions_.push_back(std::move(owned));
  }
}

void TnxFrameScope::UnlinkChart() {
  for (const QMetaObject::Connection& c : chartLinkSync_) disconnect(c);
  chartLinkSync_.clear();
  for (const TChartLink& l : kChartLinks)
    for (const auto& own : chartActions_)
      if (Chart().*l.Link == own.get()) Chart().*l.Link = nullptr;
}
