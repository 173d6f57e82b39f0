// The chart's tool bars in their dock: the zoom tool bar beside the scope
// tool bar or on a row of its own, and button sizes for the side a bar is
// docked at; the chart area's resizing and drag events, and the drag of an
// item whose value axis leaves the plot.
#include <QAction>
#include <QDrag>
#include <QDropEvent>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "viewer/MorlenRedChartLineSeries.h"
#include "viewer/TnxScope.h"
#include "viewer/TnxScopeToolbars.h"
#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CScopeZoomGlyphs.h"

namespace {

// Calls back when the watched widget is resized.
class TResizeWatcher : public QObject {
 public:
  TResizeWatcher(QObject* parent, std::function<void()> changed) : QObject(parent), changed_(std::move(changed)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) changed_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> changed_;
};

// Hands the chart's drag events to the frame's handlers.
class TDragRelay : public QObject {
 public:
  TDragRelay(QObject* parent, const TnxFrameScope& frame) : QObject(parent), frame_(frame) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
        if (!frame_.OnScopeDragOver) break;
        frame_.OnScopeDragOver(static_cast<QDragMoveEvent*>(event));
        return true;
      case QEvent::Drop:
        if (!frame_.OnScopeDragDrop) break;
        frame_.OnScopeDragDrop(static_cast<QDropEvent*>(event));
        return true;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  const TnxFrameScope& frame_;
};

}  // namespace

void TnxFrameScope::BuildToolbarDocking() {
  zoomToolbar_ = new QToolBar("Zoom", scopeDockUp_);
  zoomToolbar_->setObjectName("zoomToolbar");
  for (const char* n :
       {"actZoomInVert", "actZoomOutVert", "", "actZoomInBoth", "actZoomOutBoth", "", "actZoomResetBoth"})
    if (*n)
      zoomToolbar_->addAction(Action(n));
    else
      zoomToolbar_->addSeparator();
  // The value and combined zooms share their captions with the time zooms:
  // glyphs beside the captions show the axes, the hints name them.
  const struct {
    const char* Name;
    TZoomAxes Axes;
    bool In;
  } glyphs[] = {{"actZoomInHoriz", TZoomAxes::Time, true}, {"actZoomOutHoriz", TZoomAxes::Time, false},
                {"actZoomInVert", TZoomAxes::Value, true}, {"actZoomOutVert", TZoomAxes::Value, false},
                {"actZoomInBoth", TZoomAxes::All, true},   {"actZoomOutBoth", TZoomAxes::All, false}};
  for (const auto& g : glyphs) Action(g.Name)->setIcon(ZoomGlyph(g.Axes, g.In));
  for (QToolBar* bar : {toolbar_, zoomToolbar_}) {
    bar->setIconSize(QSize(24, 16));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  for (QAction* a : zoomToolbar_->actions())
    if (auto* b = qobject_cast<QToolButton*>(zoomToolbar_->widgetForAction(a))) b->setToolTip(a->toolTip());
  scopeDockUp_->addToolBar(Qt::TopToolBarArea, zoomToolbar_);
  for (QToolBar* bar : {toolbar_, zoomToolbar_, calcToolbar_}) {
    connect(bar, &QToolBar::orientationChanged, this, [this, bar] { SizeToolbarButtons(bar); });
    connect(bar, &QToolBar::topLevelChanged, this, [this, bar] {
      SizeToolbarButtons(bar);
      arrangedWidth_ = -1;
      ArrangeScopeToolbars();
    });
    SizeToolbarButtons(bar);
  }
  scopeDockUp_->installEventFilter(new TResizeWatcher(scopeDockUp_, [this] { ScopeResized(); }));
  chartWidget_->setAcceptDrops(true);
  chartWidget_->installEventFilter(new TDragRelay(chartWidget_, *this));
  Chart().OnStartDrag = [this](TRedFastLineSeries* series) {
    TScopeCustomData* d = series ? core_->FindItemData(series->Item) : nullptr;
    const QString label = QString::fromStdString(d ? core_->GetItemName(*d) : series ? series->Title : std::string());
    auto* mime = new QMimeData;
    mime->setText(label);
    mime->setData(kScopeItemMimeType, (label + '\n' + objectName()).toUtf8());
    QDrag drag(chartWidget_);
    drag.setMimeData(mime);
    if (ExecItemDrag)
      ExecItemDrag(drag);
    else
      drag.exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  };
}

void TnxFrameScope::ScopeResized() {
  ArrangeScopeToolbars();
  const int width = scopeDockUp_->width();
  if (width == resizedWidth_) return;
  resizedWidth_ = width;
  // Live channels follow their own feed; an empty scope has nothing to read.
  const TScopeActionInputs in = core_->ActionInputs();
  if (!core_->YvdSet() || !core_->MdfSet() || !core_->CsSet() || !core_->PinSet() || in.LiveChannels ||
      in.RecordingEmpty)
    return;
  double t0 = Chart().Time0(), t1 = Chart().Time1();
  if (!core_->PlotMode()) {
    const TScopeTabWindow& w = core_->TabWindows()[size_t(core_->CurrentTab())];
    t0 = w.ScopeStartTime;
    t1 = w.ScopeEndTime;
  }
  core_->ArmRefresh(t0, t1);
  timerShowPoints_.start(core_->ShowPointsInterval());
}

void TnxFrameScope::SizeToolbarButtons(QToolBar* bar) {
  // A floating bar lines its buttons up as a horizontal one.
  const bool vertical = !bar->isFloating() && bar->orientation() == Qt::Vertical;
  for (QAction* a : bar->actions()) {
    auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(a));
    if (!b) continue;
    const bool dropDown = b->popupMode() == QToolButton::MenuButtonPopup && (b->menu() || a->menu());
    const TToolButtonSize size = DockedButtonSize(vertical, dropDown);
    // Buttons show their captions: the sizes are the least they take, and a
    // bar too short for its buttons moves the last ones into its extension
    // menu rather than squeezing their captions.
    b->setMinimumSize(std::max(size.Width, b->sizeHint().width()), std::max(size.Height, b->sizeHint().height()));
  }
}

void TnxFrameScope::ArrangeScopeToolbars() {
  if (!zoomToolbar_ || zoomToolbar_->isFloating() || scopeDockUp_->toolBarArea(zoomToolbar_) != Qt::TopToolBarArea ||
      toolbar_->isFloating() || scopeDockUp_->toolBarArea(toolbar_) != Qt::TopToolBarArea)
    return;
  const int width = scopeDockUp_->width();
  if (width == arrangedWidth_) return;
  arrangedWidth_ = width;
  const bool fits =
      ZoomToolbarFitsBeside(width, toolbar_->x(), toolbar_->sizeHint().width(), zoomToolbar_->sizeHint().width());
  const bool ownRow = scopeDockUp_->toolBarBreak(zoomToolbar_);
  if (fits && ownRow)
    scopeDockUp_->removeToolBarBreak(zoomToolbar_);
  else if (!fits && !ownRow)
    scopeDockUp_->insertToolBarBreak(zoomToolbar_);
}
