#pragma once
// The track overlay panel: the GPS track of one recording tab drawn to
// scale, its colouring, scale bar, markers, lap list, hover tooltip and
// totals, with the top bar of sector and mode lists, export buttons and the
// colour legend. A scope frame hosts it with
//   auto* overlay = new TTrackOverlay(pnlTrackOverlay);
//   layout->addWidget(overlay);  overlay->LoadRecording(root, tab);
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "viewer/TnxTrackOverlay.h"

class QComboBox;
class QMenu;
class QToolButton;
class TfrmTrackMarkerProperties;
class TyvdRoot;
class TmdfRoot;

class TTrackOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit TTrackOverlay(QWidget* parent = nullptr);
  ~TTrackOverlay() override;

  TnxTrackOverlay& Core() { return *core_; }

  bool LoadRecording(TyvdRoot* root, int tabIndex);
  bool LoadMdfFile(TmdfRoot* root);
  // After the core loaded a track: sector list, layout and repaint.
  void TrackLoaded();
  void Clear();

  // The save box of the exports ("Description (*.ext)|*.ext" filter); an empty answer
  // cancels. Replaced by tests.
  std::function<std::string(const std::string& filter, const std::string& proposed)> ChooseSaveFile;
  // Runs the marker dialog modally; True on OK. Replaced by tests.
  std::function<bool(TfrmTrackMarkerProperties&)> ExecMarkerDialog;
  // Runs the scope settings dialog opened on its track page.
  std::function<void()> ShowSettings;

  QWidget* TopBar;
  QComboBox* SectorBox;
  QComboBox* ModeBox;
  QToolButton* CsvButton;
  QToolButton* HtmlButton;
  QWidget* Map;
  QMenu* MarkerMenu;
  QMenu* OverlayMenu;

  // The commands of the menus and the map, callable directly.
  void NewMarkerAtHover();
  void EditMarker(TTrackMarker* marker);
  void DeleteMarker(TTrackMarker* marker);
  void DeleteAllMarkers();
  void SetMarkerType(TTrackMarker* marker, uint8_t type);
  void SetColorMode(TTrackColorMode mode);
  void SetScaleRatio(int percent);
  void SetUnits(TTrackUnits units);
  void ExportCsv();
  void ExportHtml();
  // The marker under the mouse when a menu opened.
  TTrackMarker* MenuMarker() const { return menuMarker_; }

 private:
  class MapView;
  class Bar;
  friend class MapView;
  friend class Bar;
  void buildMenus();
  void refreshSectors();
  void sectorsChanged();
  void tickMenus();
  void mouseAt(QPoint p);
  void paintMap(QPainter& p);
  void paintLegend(QPainter& p);

  std::unique_ptr<TnxTrackOverlay> core_;
  TTrackMarker* menuMarker_ = nullptr;
  QPoint mouse_;
  bool mouseInside_ = false;
};
