/*
 * Shows the GPS track held by the core in a map below a top bar, and turns mouse, list and menu
 * input into calls on that core. Two inner widgets pass their events to the owner, which paints
 * points, colours, markers and lap texts straight from core_. A command changes the core first,
 * then rebuilds the lists or moves the menu ticks, then asks for a repaint. Pixel positions depend
 * on LayoutTrack, so it runs again after a change of map size, scale or track. The marker under a
 * right click stays in menuMarker_ for the marker menu's commands.
 */
#include "viewer/gui/CUnitNXTrackOverlay.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "foundation/gui/CUnitNXCommonDialog.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFormNXScopeSettings.h"
#include "viewer/gui/CFormNXTrackMarkerProperties.h"

namespace {

const QColor kTextColor = ToQColor(0x713800);
const QColor kHoverColor = ToQColor(0x007FE0);
const QColor kTipColor = ToQColor(0x553893);
// White tracks and dark-blue texts both read on this map background, where
// the colour scheme's form colour (white in most schemes) would hide the
// white track.
const QColor kMapBackground(0xAE, 0xB8, 0xC4);

QFont overlayFont(bool bold = false) {
  QFont f("Tahoma");
  f.setPointSize(8);
  f.setBold(bold);
  return f;
}

// An entry's index is cast to TTrackColorMode when it is chosen, so the order here has to follow
// that enum.
const char* const kColorMaps[] = {"Normal", "Speed by GPS", "Direction change"};
// Cast by index to TTrackUnits in the same way, so reordering the names would make an entry select
// another system.
const char* const kUnits[] = {"Metric (SI)", "Imperial", "US"};

}  // namespace

// The drawing surface below the bar. It keeps no state of its own: hover, mouse position and menu
// marker live in the owner, which also does the painting.
class TTrackOverlay::MapView : public QWidget {
 public:
  explicit MapView(TTrackOverlay& owner) : QWidget(&owner), owner_(owner) {
    // Without tracking, Qt sends move events only while a button is held, and neither the hovered
    // point nor the tooltip would follow the mouse.
    setMouseTracking(true);
    setObjectName("TrackMap");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), kMapBackground);
    owner_.paintMap(p);
  }
  void resizeEvent(QResizeEvent*) override {
    // The core converts track coordinates to pixels for a given map size, so the new size has to
    // reach it before the repaint.
    owner_.Core().LayoutTrack(width(), height());
    update();
  }
  void mouseMoveEvent(QMouseEvent* e) override { owner_.mouseAt(e->position().toPoint()); }
  void leaveEvent(QEvent*) override {
    owner_.mouseInside_ = false;
    // -1 means no hovered point; paintMap tests for it before it indexes Points.
    owner_.Core().HoveredPoint = -1;
    // The mouse left every marker with the map.
    for (auto& m : owner_.Core().Markers) m->SetHovered(false);
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Hover is brought up to the release position first, because the click below acts on the
    // hovered marker or point and not on the event's coordinates.
    owner_.mouseAt(e->position().toPoint());
    auto& core = owner_.Core();
    if (e->button() == Qt::LeftButton) {
      // A left click adds a marker only on a free track point; over an existing marker, or away
      // from the track, it does nothing.
      if (!core.MarkerHovered() && core.HoveredPoint >= 0) owner_.NewMarkerAtHover();
      return;
    }
    if (e->button() != Qt::RightButton) return;
    // Stored before the menu opens: popup() returns at once, and the menu's actions read
    // menuMarker_ later, when they are triggered. Null means the click missed the markers and
    // leads to the overlay menu.
    owner_.menuMarker_ = core.MarkerAt(e->position().x(), e->position().y());
    owner_.tickMenus();
    (owner_.menuMarker_ ? owner_.MarkerMenu : owner_.OverlayMenu)->popup(e->globalPosition().toPoint());
  }

 private:
  TTrackOverlay& owner_;
};

// Background widget of the lists and buttons; it paints the colour legend in the free space at its
// right end.
class TTrackOverlay::Bar : public QWidget {
 public:
  explicit Bar(TTrackOverlay& owner) : QWidget(&owner), owner_(owner) { setObjectName("TopBar"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    owner_.paintLegend(p);
  }

 private:
  TTrackOverlay& owner_;
};

TTrackOverlay::TTrackOverlay(QWidget* parent) : QWidget(parent), core_(std::make_unique<TnxTrackOverlay>()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  TopBar = new Bar(*this);
  TopBar->setFixedHeight(30);
  layout->addWidget(TopBar);
  Map = new MapView(*this);
  layout->addWidget(Map, 1);

  SectorBox = new QComboBox(TopBar);
  SectorBox->setObjectName("SectorBox");
  SectorBox->setGeometry(4, 2, 100, 24);
  SectorBox->addItem("Entire lap");
  ModeBox = new QComboBox(TopBar);
  ModeBox->setObjectName("ModeBox");
  // QRect::right() is left + width - 1, hence the + 1. The sector box spans 4 to 103, so the mode
  // box starts at 103 + 1 + 7 = 111; the buttons below follow at 198 and 224.
  ModeBox->setGeometry(SectorBox->geometry().right() + 1 + 7, 2, 80, 24);
  for (const auto& m : TnxTrackOverlay::ModeItems()) ModeBox->addItem(QString::fromStdString(m));
  CsvButton = new QToolButton(TopBar);
  CsvButton->setObjectName("CsvButton");
  CsvButton->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
  CsvButton->setToolTip("CSV");
  HtmlButton = new QToolButton(TopBar);
  HtmlButton->setObjectName("HtmlButton");
  HtmlButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  HtmlButton->setToolTip("HTML");
  CsvButton->setGeometry(ModeBox->geometry().right() + 1 + 7, 1, 24, 24);
  HtmlButton->setGeometry(CsvButton->geometry().right() + 1 + 2, 1, 24, 24);
  // Connected after the boxes are filled, since the first addItem() moves the current index from
  // -1 to 0 and would already call sectorsChanged.
  connect(SectorBox, &QComboBox::currentIndexChanged, this, [this] { sectorsChanged(); });
  connect(ModeBox, &QComboBox::currentIndexChanged, this, [this] { sectorsChanged(); });
  connect(CsvButton, &QToolButton::clicked, this, [this] { ExportCsv(); });
  connect(HtmlButton, &QToolButton::clicked, this, [this] { ExportHtml(); });

  if (frmGlobal) {
    TnxGlobal& g = frmGlobal->Core();
    // Has to come before buildMenus, which takes the initial tick of the scale entries from the
    // core's stored scale.
    core_->ReadSettings(g.GetSettingsFileName());
    // The callback holds a reference to the global core, which therefore has to outlive the use of
    // this callback by the overlay's core.
    core_->RacingTrackFileName = [&g](const std::string& file, int tab) { return g.GetRacingTrackFileName(file, tab); };
  }
  ChooseSaveFile = [this](const std::string& filter, const std::string& proposed) {
    return ChooseFile({.Filter = filter, .FileName = proposed}, this);
  };
  ExecMarkerDialog = [this](TfrmTrackMarkerProperties& d) { return ExecuteCenteredDlg(d, this); };
  ShowSettings = [this] {
    if (!frmGlobal) return;
    TfrmScopeSettings dialog(frmGlobal->Core(), this);
    dialog.SelectTrackPage();
    // Centred on the main window, not on the overlay's panel.
    ExecuteCenteredDlg(dialog, window());
  };
  buildMenus();
  if (frmGlobal) {
    frmGlobal->ApplyColorSchema(this);
    frmGlobal->ApplyColorSchema(TopBar);
  }
}

TTrackOverlay::~TTrackOverlay() = default;

// Builds both menus once. The object names matter: tickMenus and SetScaleRatio find the entries by
// the prefixes popupItemM2Sub, popupItemM3Sub and popupItemM4Sub, and read the value each entry
// stands for from its data.
void TTrackOverlay::buildMenus() {
  MarkerMenu = new QMenu(this);
  auto item = [](QMenu* menu, const char* name, const char* caption, const char* hint) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    a->setStatusTip(hint);
    a->setToolTip(hint);
    return a;
  };
  // The lambdas read menuMarker_ when triggered, not now, so one menu serves whichever marker was
  // clicked last.
  connect(item(MarkerMenu, "popupItem1", "Set start marker", "Set current marker as start marker"), &QAction::triggered,
          this, [this] { SetMarkerType(menuMarker_, 0); });
  connect(item(MarkerMenu, "popupItem2", "Set end marker", "Set current marker as end marker"), &QAction::triggered,
          this, [this] { SetMarkerType(menuMarker_, 1); });
  MarkerMenu->addSeparator()->setObjectName("popupItemD1");
  connect(item(MarkerMenu, "popupItem3", "Delete marker", "Remove selected marker from track overlay"),
          &QAction::triggered, this, [this] { DeleteMarker(menuMarker_); });
  MarkerMenu->addSeparator()->setObjectName("popupItemD2");
  connect(item(MarkerMenu, "popupItem4", "Properties", "Display marker properties"), &QAction::triggered, this,
          [this] { EditMarker(menuMarker_); });

  OverlayMenu = new QMenu(this);
  connect(item(OverlayMenu, "popupItemM1", "Delete all markers", "Remove all markers from track overlay"),
          &QAction::triggered, this, [this] { DeleteAllMarkers(); });
  OverlayMenu->addSeparator()->setObjectName("popupItemMD1");
  QMenu* colors = OverlayMenu->addMenu("Color map");
  colors->menuAction()->setObjectName("popupItemM2");
  colors->menuAction()->setStatusTip("Change track coloring");
  for (int i = 0; i < 3; ++i) {
    const std::string caption = kColorMaps[i];
    // The name and hint are temporary strings; their c_str() pointers last until the call ends, by
    // which time item() has copied them into QStrings.
    QAction* a = item(colors, ("popupItemM2Sub" + std::to_string(i)).c_str(), kColorMaps[i],
                      ("Change track coloring to " + caption).c_str());
    a->setCheckable(true);
    a->setData(i);
    connect(a, &QAction::triggered, this, [this, i] { SetColorMode(static_cast<TTrackColorMode>(i)); });
  }
  QMenu* scales = OverlayMenu->addMenu("Scale ratio");
  scales->menuAction()->setObjectName("popupItemM3");
  scales->menuAction()->setStatusTip("Change track scaling");
  for (int i = 0; i < 5; ++i) {
    // Gives 20, 40, 60, 80 and 100 for i = 0 to 4. With a stored scale that is none of these, no
    // entry starts ticked.
    const int tag = 20 + 20 * i;
    const std::string caption = std::to_string(tag) + " %";
    QAction* a = item(scales, ("popupItemM3Sub" + std::to_string(i)).c_str(), caption.c_str(),
                      ("Change track scaling to " + caption).c_str());
    a->setCheckable(true);
    a->setData(tag);
    // The stored scale is ticked; a choice made here moves the tick.
    a->setChecked(tag == core_->TrackScale());
    connect(a, &QAction::triggered, this, [this, tag] { SetScaleRatio(tag); });
  }
  QMenu* units = OverlayMenu->addMenu("Measure system");
  units->menuAction()->setObjectName("popupItemM4");
  units->menuAction()->setStatusTip("Change measure system");
  for (int i = 0; i < 3; ++i) {
    const std::string caption = kUnits[i];
    QAction* a = item(units, ("popupItemM4Sub" + std::to_string(i)).c_str(), kUnits[i],
                      ("Change measure system to " + caption).c_str());
    a->setCheckable(true);
    a->setData(i);
    connect(a, &QAction::triggered, this, [this, i] { SetUnits(static_cast<TTrackUnits>(i)); });
  }
  OverlayMenu->addSeparator()->setObjectName("popupItemMD2");
  connect(item(OverlayMenu, "popupItemM5", "Settings", "Display track overlay settings"), &QAction::triggered, this,
          [this] {
            if (ShowSettings) ShowSettings();
          });
  // The colour and unit entries were created unticked; this sets their first ticks from the core.
  tickMenus();
}

// Ticks the colour and unit entries that match the core. The search is recursive, so it reaches
// the actions inside the submenus. Scale entries are left alone here; SetScaleRatio moves their
// tick.
void TTrackOverlay::tickMenus() {
  for (QAction* a : OverlayMenu->findChildren<QAction*>()) {
    const QString n = a->objectName();
    if (n.startsWith("popupItemM2Sub")) a->setChecked(a->data().toInt() == core_->TrackColorMode());
    if (n.startsWith("popupItemM4Sub")) a->setChecked(a->data().toInt() == core_->TrackUnits());
  }
}

// Gives the core the map size, loads under a wait cursor and refreshes the view. The refresh also
// runs when loading fails, so the lists and map show what the core holds afterwards; the result
// only tells the caller.
bool TTrackOverlay::LoadRecording(TyvdRoot* root, int tabIndex) {
  core_->LayoutTrack(Map->width(), Map->height());
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = core_->LoadRecording(root, tabIndex);
  // Override cursors are stacked by Qt, so each set needs its restore or the wait cursor would
  // stay on.
  QApplication::restoreOverrideCursor();
  TrackLoaded();
  return ok;
}

// Same sequence as LoadRecording, with an MDF root as the source.
bool TTrackOverlay::LoadMdfFile(TmdfRoot* root) {
  core_->LayoutTrack(Map->width(), Map->height());
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = core_->LoadMdfFile(root);
  QApplication::restoreOverrideCursor();
  TrackLoaded();
  return ok;
}

void TTrackOverlay::TrackLoaded() {
  // Laid out again because the layout made before loading could not take the new points into
  // account.
  core_->LayoutTrack(Map->width(), Map->height());
  refreshSectors();
  TopBar->update();
  Map->update();
}

void TTrackOverlay::Clear() {
  core_->Clear();
  // The pointer refers to a marker from before the clear, so it is dropped together with the
  // track.
  menuMarker_ = nullptr;
  refreshSectors();
  Map->update();
}

// Fills the sector list from the core, restores both selections and moves the controls behind the
// sector box to suit its new width. The marker commands call it because the list of sectors comes
// from the core, which may change it with the markers.
void TTrackOverlay::refreshSectors() {
  // Clearing and refilling change the current index; unblocked, sectorsChanged would run in
  // between and overwrite the core's selection with a passing value.
  const QSignalBlocker b1(SectorBox), b2(ModeBox);
  SectorBox->clear();
  int w = 100;
  for (const auto& s : core_->SectorItems) {
    const QString t = QString::fromStdString(s);
    SectorBox->addItem(t);
    // The box is as wide as its longest text plus 30, but at least 100. A text of 120 pixels gives
    // 150, which puts the mode box at 4 + 150 + 7 = 161.
    w = std::max(w, SectorBox->fontMetrics().horizontalAdvance(t) + 30);
  }
  SectorBox->setCurrentIndex(std::clamp(core_->SelectedSector, 0, SectorBox->count() - 1));
  ModeBox->setCurrentIndex(core_->SelectedMode);
  SectorBox->setGeometry(4, 2, w, 24);
  ModeBox->move(SectorBox->geometry().right() + 1 + 7, 2);
  CsvButton->move(ModeBox->geometry().right() + 1 + 7, 1);
  HtmlButton->move(CsvButton->geometry().right() + 1 + 2, 1);
}

// Copies the selection of both lists to the core and computes the values for it. An index of -1,
// which Qt reports for no selection, is stored as 0.
void TTrackOverlay::sectorsChanged() {
  core_->SelectedSector = std::max(SectorBox->currentIndex(), 0);
  core_->SelectedMode = std::max(ModeBox->currentIndex(), 0);
  core_->ComputeSectorValues(core_->SelectedSector, core_->SelectedMode);
  Map->update();
}

// Common entry for mouse moves and releases. The position is kept because paintMap places the
// tooltip beside it.
void TTrackOverlay::mouseAt(QPoint p) {
  mouse_ = p;
  mouseInside_ = true;
  TTrackMarker* over = core_->MarkerAt(p.x(), p.y());
  // At most one marker ends up hovered; when MarkerAt finds none, the comparison with null clears
  // the state of each of them.
  for (auto& m : core_->Markers) m->SetHovered(m.get() == over);
  core_->UpdateHover(p.x(), p.y());
  Map->update();
}

// ---------------------------------------------------------------- commands

void TTrackOverlay::NewMarkerAtHover() {
  // Copied before the dialog opens: its event loop can deliver a leave event to the map, which
  // sets HoveredPoint to -1.
  const int32_t point = core_->HoveredPoint;
  if (point < 0) return;
  TfrmTrackMarkerProperties dialog(this);
  // Style 0 is drawn as a solid line, and type 2 is a plain marker without a start or end flag.
  dialog.SetValues(core_->NewMarkerName(), clMaroon, 0, 2);
  dialog.CheckName = [this](const std::string& name) { return core_->CheckMarkerName(name, nullptr); };
  if (!ExecMarkerDialog(dialog)) return;
  core_->AddMarker(dialog.MarkerName(), dialog.MarkerColor(), dialog.MarkerStyle(), point, dialog.MarkerType());
  refreshSectors();
  Map->update();
}

// Opens the dialog with the marker's present values and writes them back only on OK. The marker is
// passed to the name check so the core knows which one is being edited.
void TTrackOverlay::EditMarker(TTrackMarker* marker) {
  if (marker == nullptr) return;
  TfrmTrackMarkerProperties dialog(this);
  dialog.SetValues(marker->MarkerName, marker->MarkerColor, marker->MarkerStyle, marker->MarkerType);
  dialog.CheckName = [this, marker](const std::string& name) { return core_->CheckMarkerName(name, marker); };
  const uint8_t oldType = marker->MarkerType;
  if (ExecMarkerDialog(dialog)) {
    marker->MarkerName = dialog.MarkerName();
    marker->MarkerColor = dialog.MarkerColor();
    marker->SetMarkerType(dialog.MarkerType());
    marker->MarkerStyle = dialog.MarkerStyle();
  }
  // The core is told whether the type changed. After a cancel the type still equals oldType, so
  // the argument is false.
  core_->MarkerEdited(marker->MarkerType != oldType);
  refreshSectors();
  Map->update();
}

void TTrackOverlay::DeleteMarker(TTrackMarker* marker) {
  if (marker == nullptr) return;
  // menuMarker_ is usually this very marker, so it is reset once the core reports the deletion; if
  // nothing was deleted the pointer is kept.
  if (core_->DeleteMarker(marker)) menuMarker_ = nullptr;
  refreshSectors();
  Map->update();
}

void TTrackOverlay::DeleteAllMarkers() {
  // Same rule as for a single marker: the menu's pointer is dropped only when the core reports
  // success.
  if (core_->DeleteAllMarkers()) menuMarker_ = nullptr;
  refreshSectors();
  Map->update();
}

// Type 0 makes the marker the start, type 1 the end, as the two menu entries pass them.
void TTrackOverlay::SetMarkerType(TTrackMarker* marker, uint8_t type) {
  core_->SetMarkerTypeCommand(marker, type);
  refreshSectors();
  Map->update();
}

void TTrackOverlay::SetColorMode(TTrackColorMode mode) {
  if (mode != core_->TrackColorMode()) core_->SetTrackColorMode(mode);
  // Needed even when the mode is unchanged: a click toggles a checkable action, so choosing the
  // active entry again would leave it unticked.
  tickMenus();
  TopBar->update();
  Map->update();
}

// Sets the factor and lays the track out anew, since the pixel positions depend on it. Comparing
// every scale entry with the percentage keeps a single tick, also when the active entry is clicked
// again.
void TTrackOverlay::SetScaleRatio(int percent) {
  core_->ScaleFactor = TnxTrackOverlay::ScaleFactorOf(percent);
  core_->LayoutTrack(Map->width(), Map->height());
  for (QAction* a : OverlayMenu->findChildren<QAction*>())
    if (a->objectName().startsWith("popupItemM3Sub")) a->setChecked(a->data().toInt() == percent);
  Map->update();
}

void TTrackOverlay::SetUnits(TTrackUnits units) {
  if (units != core_->TrackUnits()) {
    core_->SetTrackUnits(units);
    // Only for the second mode are the sector values computed again after a change of units; for
    // other modes the present values are kept.
    if (ModeBox->currentIndex() == 1) core_->ComputeSectorValues(core_->SelectedSector, core_->SelectedMode);
  }
  tickMenus();
  TopBar->update();
  Map->update();
}

void TTrackOverlay::ExportCsv() {
  const std::string file =
      ChooseSaveFile("Comma delimited (*.csv)|*.csv", core_->ExportBaseName() + "_TrackSectors.csv");
  // An empty name means the box was cancelled. The flag selects the format: false here for CSV,
  // true in ExportHtml.
  if (!file.empty()) core_->ExportSectors(file, false);
}

void TTrackOverlay::ExportHtml() {
  const std::string file = ChooseSaveFile("HTML Files (*.html)|*.html", core_->ExportBaseName() + "_TrackSectors.html");
  if (!file.empty()) core_->ExportSectors(file, true);
}

// ---------------------------------------------------------------- drawing

void TTrackOverlay::paintLegend(QPainter& p) {
  if (core_->TrackColorMode() == tcmNormal) return;
  // The 150-pixel ramp ends 11 pixels before the right edge, level with the end of the high text.
  // In a bar 600 wide it covers x = 439 to 588.
  const int x0 = TopBar->width() - 161, y0 = SectorBox->y();
  for (int i = 0; i < 150; ++i) {
    p.setPen(ToQColor(TnxTrackOverlay::RampColor(i / 150.0)));
    p.drawLine(x0 + i, y0, x0 + i, y0 + 6);
  }
  p.setFont(overlayFont());
  p.setPen(kTextColor);
  const QFontMetrics fm(p.font());
  const QString lo = QString::fromStdString(core_->LegendLowText), hi = QString::fromStdString(core_->LegendHighText);
  // drawText takes the baseline, so the ascent is added to the wanted top edge; the other texts
  // are placed the same way.
  p.drawText(x0, y0 + 7 + fm.ascent(), lo);
  p.drawText(width() - fm.horizontalAdvance(hi) - 11, y0 + 7 + fm.ascent(), hi);
}

// Paints in layers, later ones over earlier ones: track, scale bar, markers, hovered point, lap
// list, tooltip, totals. Without points or a valid scale nothing is drawn beyond the background.
void TTrackOverlay::paintMap(QPainter& p) {
  auto& c = *core_;
  if (c.PointCount() == 0 || c.PixelsPerUnit <= 0) return;
  p.setRenderHint(QPainter::Antialiasing);
  auto px = [&](double x, double y) {
    const auto q = c.ToPixels(x, y);
    return QPointF(q.X, q.Y);
  };
  // The track, each segment in the colour of its end point.
  for (int32_t i = 1; i < c.PointCount(); ++i) {
    // A point without a computed colour falls back to white, so the track can be drawn even if
    // PointColors is shorter than Points.
    const TColor col = i < static_cast<int32_t>(c.PointColors.size()) ? c.PointColors[i] : clWhite;
    p.setPen(QPen(ToQColor(col), 2));
    p.drawLine(px(c.Points[i - 1].Longitude, c.Points[i - 1].Latitude),
               px(c.Points[i].Longitude, c.Points[i].Latitude));
  }
  // The scale bar.
  p.setPen(QPen(kTextColor, 2));
  // The bar's corners are in track coordinates and go through the same conversion as the track, so
  // its length stays true to the scale.
  for (size_t i = 1; i < c.ScalePoints.size(); ++i)
    p.drawLine(px(c.ScalePoints[i - 1].X, c.ScalePoints[i - 1].Y), px(c.ScalePoints[i].X, c.ScalePoints[i].Y));
  p.setFont(overlayFont());
  const QFontMetrics fm(p.font());
  const int h = fm.height();
  const int H = Map->height(), W = Map->width();
  // Both texts hang from the bottom edge with 3 pixels between them: at H = 400 and h = 13 the
  // metric one covers 369 to 382 and the imperial one starts at 385.
  p.drawText(8, H - h - 18 + fm.ascent(), QString::fromStdString(c.MetricScaleText));
  p.drawText(8, H - 15 + fm.ascent(), QString::fromStdString(c.ImperialScaleText));

  // Markers: the line, the arrow, the name and the start or end flag.
  const TColor background = FromQColor(kMapBackground);
  for (const auto& m : c.Markers) {
    const auto fig = m->Figure();
    // Shorter figures are skipped, which also guarantees the first two points read below.
    if (fig.size() < 6) continue;
    // Marker styles count from 0 for a solid line, while Qt::PenStyle has NoPen at 0 and SolidLine
    // at 1, hence the + 1.
    QPen pen(ToQColor(m->DrawColor(background)), m->PenWidth(), static_cast<Qt::PenStyle>(m->MarkerStyle + 1));
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    QPolygonF poly;
    for (const auto& f : fig) poly << px(f.X, f.Y);
    p.drawPolyline(poly);
    const QString name = QString::fromStdString(m->MarkerName);
    const QPointF p0 = poly[0], p1 = poly[1];
    const int tw = fm.horizontalAdvance(name) + 4, th = fm.height();
    double left;
    // The name goes on the side away from the line. To the right of the point, a flagged marker
    // leaves 20 pixels instead of 4: the flag then takes 2 to 16 and the name begins at 20.
    if (p1.x() > p0.x())
      left = p0.x() - tw - 4;
    else
      left = p0.x() + (m->MarkerType == 2 ? 4 : 20);
    const QRectF box(left, p0.y() - th / 2.0, tw, th);
    p.setPen(ToQColor(m->DrawColor(background)));
    p.drawText(box, Qt::AlignCenter, name);
    if (m->MarkerType != 2) {
      const QRectF flag(box.left() - 18, box.top() - 2, 14, 14);
      p.setPen(Qt::black);
      p.setBrush(m->MarkerType == 0 ? QColor(0, 160, 0) : QColor(200, 0, 0));
      p.drawRect(flag.adjusted(2, 1, -2, -5));
      p.drawLine(flag.bottomLeft() + QPointF(2, 0), flag.topLeft() + QPointF(2, 1));
      // Cleared again, or the circle of the hovered point would be filled with the last flag's
      // colour.
      p.setBrush(Qt::NoBrush);
    }
  }
  // The hovered point.
  if (c.HoveredPoint >= 0) {
    p.setPen(QPen(kHoverColor, 4));
    const auto& hp = c.Points[c.HoveredPoint];
    p.drawEllipse(px(hp.Longitude, hp.Latitude), 7, 7);
  }

  // The lap list, best lap in bold.
  if (!c.Laps.empty()) {
    // The texts are computed on the first paint that finds them missing.
    if (c.LapTexts.empty()) c.ComputeSectorValues(c.SelectedSector, c.SelectedMode);
    const int a = fm.height(), b = fm.height();
    // Limits the list to the rows that fit above the scale texts. With H = 400 and a font height
    // of 13 this is (400 - 13 - 26) / 15 = 24; in a very low map the result is zero or negative
    // and the loop does not run.
    const int rows = std::min<int>(static_cast<int>(c.Laps.size()), (H - a - 26) / (b + 2));
    for (int i = 0; i < rows && i < static_cast<int>(c.LapTexts.size()); ++i) {
      const int y = (b + 2) * i + fm.ascent() + 2;
      p.setFont(overlayFont());
      p.setPen(kTextColor);
      const QString head = QString("Lap %1: ").arg(i + 1);
      p.drawText(8, y, head);
      // BestLap is an index from 0, while the captions count from 1. Only the value turns bold, so
      // the caption's width from the regular metrics still places it correctly.
      p.setFont(overlayFont(i == c.BestLap));
      p.drawText(8 + fm.horizontalAdvance(head), y, QString::fromStdString(c.LapTexts[i]));
    }
    p.setFont(overlayFont());
  }
  // The tooltip of the hovered point.
  if (c.HoveredPoint >= 0 && mouseInside_) {
    const auto lines = c.HoverLines(c.HoveredPoint);
    if (!lines.empty()) {
      int w = 0;
      for (const auto& l : lines) w = std::max(w, fm.horizontalAdvance(QString::fromStdString(l)));
      // Starts 15 pixels right of the mouse; the extra 10 in width and height leave a margin of 5
      // on each side of the text.
      const QRectF r(mouse_.x() + 15, mouse_.y(), w + 10, fm.height() * static_cast<int>(lines.size()) + 10);
      const QColor back = kMapBackground;
      p.setBrush(ToQColor(TnxGlobal::ShiftColor(FromQColor(back), 10)));
      p.setPen(QPen(ToQColor(TnxGlobal::ShiftColor(FromQColor(back), -30)), 1));
      p.drawRoundedRect(r, 5, 5);
      p.setPen(kTipColor);
      for (size_t i = 0; i < lines.size(); ++i)
        p.drawText(QPointF(r.left() + 5, r.top() + 5 + fm.ascent() + fm.height() * static_cast<int>(i)),
                   QString::fromStdString(lines[i]));
      p.setBrush(Qt::NoBrush);
    }
  }
  // Totals.
  if (!c.Laps.empty()) {
    const QString avg = QString::fromStdString("Avg lap run: " + c.AverageLapText());
    const QString total = QString::fromStdString("Total run: " + c.TotalRunText());
    // Both lines start at the same x, chosen so that the longer one ends 8 pixels before the right
    // edge.
    const int w = std::max(fm.horizontalAdvance(avg), fm.horizontalAdvance(total));
    p.setPen(kTextColor);
    p.drawText(W - w - 8, H - 2 * h - 8 + fm.ascent(), avg);
    p.drawText(W - w - 8, H - h - 8 + fm.ascent(), total);
  }
}
