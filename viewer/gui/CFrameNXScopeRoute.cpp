// The GPS map's route menu with its export, and what the panels that show a
// recording tab's data do when the user picks another tab.
#include "recording/CDLLStructure.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CFrameNXScopeMap.h"

void TnxFrameScope::BuildRouteActions() {
  QAction* exportRoute = AddAction("actExportRoute", "Export GPS Route data");
  exportRoute->setToolTip("Export GPS route data");
  exportRoute->setStatusTip("Export GPS route data");
  connect(exportRoute, &QAction::triggered, this, [this] { actExportRouteExecute(); });
  popupRoute_ = new QMenu(this);
  popupRoute_->setObjectName("popupRoute");
  popupRoute_->addAction(exportRoute);
}

bool TnxFrameScope::ShowRouteMenu(const QPoint& globalPos) {
  // Only a recording's route can be exported.
  if (!core_->TabModeRoot()) return false;
  popupRoute_->popup(globalPos);
  return true;
}

bool TnxFrameScope::actExportRouteExecute() {
  const TyvdSignalSet* set = core_->YvdSet();
  TyvdRoot* recording = set && set->GetCount() > 0 ? set->GetSignal(0)->root : core_->TabModeRoot();
  if (!recording || !ExportGpsRoute) return false;
  return ExportGpsRoute(scopeName_, recording);
}

void TnxFrameScope::RecordingTabChanged() {
  auto close = [this](TScopePanel p) {
    PanelAction(p)->setChecked(false);
    panels_->Layout().SetChecked(p, false);
  };
  auto shown = [this](TScopePanel p) { return PanelAction(p)->isChecked(); };
  // A panel that fails on the new tab is closed without a message of its own.
  try {
    if (shown(TScopePanel::GPS) && !ShowGpsMap(true)) close(TScopePanel::GPS);
  } catch (...) {
    close(TScopePanel::GPS);
  }
  try {
    if (shown(TScopePanel::Statistic) && !ShowStatistics()) close(TScopePanel::Statistic);
  } catch (...) {
    close(TScopePanel::Statistic);
  }
  try {
    if (shown(TScopePanel::Histogram) && !ShowHistogram()) close(TScopePanel::Histogram);
  } catch (...) {
    close(TScopePanel::Histogram);
  }
  try {
    if (shown(TScopePanel::TrackOverlay) && !ShowTrackOverlay(true)) {
      close(TScopePanel::TrackOverlay);
      ShowTrackOverlay(false);
    }
  } catch (...) {
    close(TScopePanel::TrackOverlay);
  }
  LayoutPanels();
}

bool TnxFrameScope::GpsCommandsAllowed() const {
  // A recording reader that reads no GPS bus offers neither map nor track.
  const TYVDReader* yvd = core_->Readers().Yvd;
  return !yvd || yvd->AllowedBusses.empty() || yvd->AllowedBusses.count(yvdbtGps) > 0;
}
