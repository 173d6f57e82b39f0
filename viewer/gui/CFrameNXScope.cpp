#include "viewer/gui/CFrameNXScope.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "formats/MdfSignalSet.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXCommonDialog.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/ActionList.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/MessageDialogs.h"
#include "platform/NumberCasts.h"
#include "platform/ProgramPlaces.h"
#include "viewer/ScrollUnits.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/TnxScopeSeparate.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFormNXScopeSettings.h"
#include "viewer/gui/CFrameNXScopeMap.h"
#include "viewer/gui/CUnitNXTrackOverlay.h"

namespace {

// Columns of the item grid by their place in the column table.
enum Column {
  colNr = scNr,
  colShow = scShow,
  colColor = scColor,
  colName = scName,
  colUnits = scUnits,
  colValue = scValue,
  colCursor1 = scCursor1,
  colCursor2 = scCursor2,
  colDifference = scDifference,
  colMin = scMin,
  colMax = scMax,
  colHexValue = scHexValue,
  colGroup = scGroup
};

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The colour column: a bar in the item's trace colour, thin and pale when the
// item has nothing to draw in this tab; "ASCII" or "RAW" for items that are
// not curves.
class ColourBarDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty() || !index.data(Qt::UserRole).isValid()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());
    QColor colour = index.data(Qt::UserRole).value<QColor>();
    const bool thin = index.data(Qt::UserRole + 1).toBool();
    if (thin)
      colour = QColor(std::min(255, colour.red() + 128), std::min(255, colour.green() + 128),
                      std::min(255, colour.blue() + 128));
    const int h = thin ? 1 : 2;
    painter->fillRect(QRect(option.rect.left() + 1, option.rect.center().y() - h / 2, option.rect.width() - 3, h),
                      colour);
  }
};

// While a window read lets pending events run, the read walks the signal
// sets and the files behind them: a command run in there (Open, Clear,
// Remove, a file closed, the window closed) would free what it walks. Only
// moving through time reaches the program meanwhile: the chart's right-button
// pan and wheel, and the time scroll bars. Every other press, key, menu,
// drop or close is dropped.
class TReadInputGate : public QObject {
 public:
  TReadInputGate(QWidget* chart, std::initializer_list<QWidget*> bars) : chart_(chart), bars_(bars) {
    qApp->installEventFilter(this);
  }
  ~TReadInputGate() override { qApp->removeEventFilter(this); }
  TReadInputGate(const TReadInputGate&) = delete;
  TReadInputGate& operator=(const TReadInputGate&) = delete;

  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool bar = std::find(bars_.begin(), bars_.end(), watched) != bars_.end();
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease: {
        if (bar) return false;
        // The chart pans with the right button; a left press begun before
        // the read may end.
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        return !(watched == chart_ && (button == Qt::RightButton ||
                                       (button == Qt::LeftButton && event->type() == QEvent::MouseButtonRelease)));
      }
      case QEvent::Wheel:
        return !(bar || watched == chart_);
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::ContextMenu:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return true;
      case QEvent::Close:
        if (!event->spontaneous()) return false;
        event->ignore();
        return true;
      default:
        return false;
    }
  }

 private:
  QWidget* chart_;
  std::vector<QWidget*> bars_;
};

}  // namespace

TnxFrameScope::TnxFrameScope(TnxScopeReaders readers, QWidget* parent) : QWidget(parent) {
  setObjectName("nxFrameScope");
  chartWidget_ = new TMorlenRedChartWidget(this);
  chartWidget_->setObjectName("scope");
  // Room for a value axis title of a long item name beside the time axis.
  chartWidget_->setMinimumSize(200, 190);
  // Hidden while a long read shows its progress, it keeps its place.
  QSizePolicy keep = chartWidget_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  chartWidget_->setSizePolicy(keep);
  Chart().BottomAxis().Title = "Time [seconds]";
  core_ = std::make_unique<TnxScope>(Chart(), readers);
  live_ = std::make_unique<TnxScopeLive>(*core_);
  laps_ = std::make_unique<TnxScopeLaps>(*core_);
  pins_ = std::make_unique<TnxScopePins>(*core_);
  BuildActions();
  BuildLayout();
  BuildToolActions();
  BuildChartLinks();

  timerShowPoints_.setSingleShot(true);
  timerShowPoints_.setInterval(150);
  connect(&timerShowPoints_, &QTimer::timeout, this, [this] {
    // A database host is asked for the window the chart was panned to.
    if (dbPending_) {
      const auto [t0, t1] = *dbPending_;
      dbPending_.reset();
      if (pins_->DbPinMode()) pins_->ShowDBWindow(false, t0, t1);
      chartWidget_->update();
      return;
    }
    core_->ShowPointsTimer();
  });
  timerHideScope_.setSingleShot(true);
  timerHideScope_.setInterval(200);
  connect(&timerHideScope_, &QTimer::timeout, this, [this] { scopeScrollBar_->hide(); });
  core_->OnReading = [this](bool reading) {
    if (reading) {
      timerHideScope_.start();
      return;
    }
    timerHideScope_.stop();
    if (!core_->PlotMode() && pins_->RecordingMode()) scopeScrollBar_->setVisible(ScrollBarWanted());
  };
  core_->OnChanged = [this] { CoreChanged(); };
  // The item data and histogram panels on screen follow every window read.
  core_->OnWindowRead = [this] {
    if (switchingRecording_) return;
    if (!panels_->Panel(TScopePanel::ItemData)->isHidden()) ShowSelectedItemData();
    if (PanelAction(TScopePanel::Histogram)->isChecked() && !panels_->Panel(TScopePanel::Histogram)->isHidden())
      ShowHistogram();
  };
  core_->OnProgress = [this](int percent) { ShowProgress(percent); };
  core_->OnProcessMessages = [this] {
    const TReadInputGate gate(chartWidget_, {scopeScrollBar_, dataScroll_});
    QCoreApplication::processEvents();
  };
  core_->OnEmptyScope = [this] { scopeScrollBar_->hide(); };
  // An item's data table and histogram go with the item, whatever takes it away.
  core_->OnItemRemoved = [this](const void* item) {
    CloseItemDataWindowOf(item);
    if (ForgetHistogramItem) ForgetHistogramItem(PanelBody(TScopePanel::Histogram), item);
  };
  Chart().OnChangeCursors = [this] { CursorsChanged(); };
  Chart().OnMouseSelection = [this](double t0, double t1, double v0, double v1, TTeeZoomDirection direction,
                                    bool reset) {
    if (timerShowPoints_.isActive()) return;
    // A database host is asked for the samples of the new window.
    if (pins_->DbPinMode()) {
      if (direction == TTeeZoomDirection::tzdVertical) return;
      if (reset)
        pins_->ShowDBWindow(false, 0, pins_->WholeSeconds());
      else
        pins_->ShowDBWindow(false, t0, t1);
      chartWidget_->update();
      return;
    }
    // Pins hold all their samples: only the shown range changes.
    if (!pins_->RecordingMode()) {
      if (reset)
        pins_->ZoomReset();
      else if (direction != TTeeZoomDirection::tzdVertical)
        Chart().SetTimeWindow(t0, t1);
      chartWidget_->update();
      return;
    }
    // The values come as offsets on the chart's own 0 .. 100 axis: percent of every item's axis.
    if (direction != TTeeZoomDirection::tzdHorizontal) core_->ZoomValues(v0, v1, reset);
    if (direction == TTeeZoomDirection::tzdVertical) {
      chartWidget_->update();
      return;
    }
    if (reset)
      core_->ZoomReset();
    else
      core_->ZoomTime(t0, t1);
  };
  chartWidget_->installEventFilter(this);
  ChooseOpenFile = [this] {
    return QString::fromStdString(ChooseFile(
        {.Title = "Open",
         .Filter = "All supported files (*.yvd *.ydf *.mdf *.dat *.pin "
                   "*.ccs)|*.yvd;*.ydf;*.mdf;*.dat;*.pin;*.ccs|Recordings (*.yvd *.ydf)|*.yvd;*.ydf|MDF files (*.mdf "
                   "*.dat)|*.mdf;*.dat|PIN files (*.pin)|*.pin|Calculated signals (*.ccs)|*.ccs",
         .Save = false},
        this));
  };
  AskTimeOffset = [this](const QString& proposal, double& value) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(this, "Time offset", "Time offset [sec]:", QLineEdit::Normal, proposal, &ok);
    if (!ok) return false;
    return TryStrToFloat(Trim(text.toStdString()), value);
  };
  // Live view: the chart asks for its last seconds through the span, the
  // timer feeds the curves while online.
  Chart().RunStartTime = NAN;
  Chart().ShowLastHandler = [this](double seconds) { live_->ApplyLiveSpan(seconds); };
  live_->OnStateChanged = [this] { LiveStateChanged(); };
  pins_->OnDBWindowShown = [this](bool whole) { DBWindowShown(whole); };
  // Going online closes what shows the data of a moment.
  live_->OnCloseDataPanels = [this] {
    for (TScopePanel p : {TScopePanel::ItemData, TScopePanel::Statistic, TScopePanel::Histogram})
      if (QAction* a = PanelAction(p); a && a->isChecked()) a->trigger();
    CloseAllItemDataWindows();
    if (core_->PlotMode()) LeaveXYView();
  };
  live_->OnLiveRecordingRefreshed = [this] {
    // The tabs set up again select the first visible one; a recording gone
    // online then shows its last tab.
    const int last = core_->CurrentTab();
    RebuildRecordingTabs();
    if (core_->CurrentTab() == last || last >= yvdTabs_->count()) return;
    filling_ = true;
    yvdTabs_->setCurrentIndex(last);
    filling_ = false;
    RecordingTabChosen(last);
  };
  live_->OnInteraction = [this](bool online) {
    scopeScrollBar_->setVisible(ScrollBarWanted());
    if (online) Action("actCursors")->setChecked(false);
  };
  laps_->Overlay = &trackOverlay_->Core();
  laps_->OnSelectorChanged = [this] { BuildLapSelector(); };
  PanelHandlers[size_t(TScopePanel::TrackOverlay)] = [this](bool on) { return ShowTrackOverlay(on); };
  // The GPS map: its page from the program's Templates folder, made when the
  // panel is first shown.
  map_ = std::make_unique<TnxScopeMap>(*core_);
  mapView_ = new TGpsMapView(panels_->Body(TScopePanel::GPS));
  panels_->Body(TScopePanel::GPS)->layout()->addWidget(mapView_);
  map_->ResetAxes = [this] { return core_->ResetAxes(); };
  map_->InitPage = [this] {
    return !MapPageFile.empty() && mapView_->LoadPage(QString::fromStdString(MapPageFile), MapPageTimeoutMs);
  };
  map_->RunScript = [this](const std::string& script) { mapView_->RunScript(script); };
  PanelHandlers[size_t(TScopePanel::GPS)] = [this](bool on) { return ShowGpsMap(on); };
  BuildRouteActions();
  trackOverlay_->Core().OnTrackMarkerChange = [this] { LapsMayHaveChanged(); };
  timerLive_.setInterval(50);
  connect(&timerLive_, &QTimer::timeout, this, [this] { LiveTick(); });
  if (frmGlobal) {
    const TnxGlobal& g = frmGlobal->Core();
    core_->MaxVisualRecordingTabs = g.MaxVisualRecordingTabs;
    core_->UseHidingChart = g.UseHidingChart;
    core_->ChartMinItemSamples = g.ChartMinItemSamples;
    core_->ScopeGridFileIndicator = g.ScopeGridFileIndicator();
    frmGlobal->RegisterScope(this);
    // Unregistered (embedded in another window), the frame still lets go of
    // a file's items before the file closes, whichever window closes it.
    closingWatcher_ = frmGlobal->Core().AddClosingWatcher([this](const void* root) {
      if (root && frmGlobal && !frmGlobal->IsScopeRegistered(this)) core_->ViewerMessage(WM_SCOPE_REMOVEROOT, root);
    });
    ApplySettings(g.GetSettingsFileName());
  } else {
    ApplySettings({});
  }
  FillItemGrid();
  UpdateActions();
}

bool TnxFrameScope::OverlayAvailable() const {
  if (core_->TabModeRoot()) return true;
  const TmdfSignalSet* mdf = core_->MdfSet();
  return mdf && mdf->Roots.size() == 1 && laps_->SingleFile() && mdf->Roots.front()->FindChannel("Sorva GPS");
}

bool TnxFrameScope::ShowTrackOverlay(bool on) {
  if (on) {
    bool loaded = false;
    if (TyvdRoot* root = core_->TabModeRoot())
      loaded = trackOverlay_->LoadRecording(root, core_->CurrentTab());
    else if (const TmdfSignalSet* mdf = core_->MdfSet(); mdf && mdf->Roots.size() == 1)
      loaded = trackOverlay_->LoadMdfFile(mdf->Roots.front());
    if (!loaded) return false;
    // A track loaded again (another recording tab) brings its own laps.
    if (laps_->LapMode()) LapsMayHaveChanged();
    // The map and the track overlay exclude each other.
    if (QAction* gps = PanelAction(TScopePanel::GPS); gps && gps->isChecked()) gps->trigger();
  } else if (laps_->LapMode()) {
    // Lap mode lives only while the overlay is shown.
    Action("actLapView")->setChecked(false);
    actLapViewExecute();
  }
  laps_->OverlayShown = on;
  UpdateActions();
  return true;
}

bool TnxFrameScope::ShowGpsMap(bool on) {
  core_->SetGPSVisible(false);
  if (!on) return true;
  // The page of the map provider set when it is first loaded, unless the
  // host named one; route points as the provider set now writes them.
  if (MapPageFile.empty() && !map_->PageInitialised)
    MapPageFile = frmGlobal ? frmGlobal->Core().GetMapTemplateFileName(0)
                            : ProgramPlaces().Data + "Templates/GPSMapCloudMade.html";
  if (frmGlobal) map_->PointConstructor = frmGlobal->Core().LatLngConstructor;
  map_->TemplatesFolder = ExtractFilePath(MapPageFile);
  setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  map_->ClearMap();
  const bool shown = map_->ShowRoute();
  QApplication::restoreOverrideCursor();
  setEnabled(true);
  panels_->Panel(TScopePanel::GPS)->CaptionLabel()->setText(Q(map_->Caption));
  if (!shown) return false;
  // The map and the track overlay exclude each other.
  if (QAction* overlay = PanelAction(TScopePanel::TrackOverlay); overlay && overlay->isChecked()) overlay->trigger();
  if (Chart().CursorsVisible()) map_->SyncMapCursors(true, Chart().Cursor1(), Chart().Cursor2());
  core_->SetGPSVisible(true);
  return true;
}

void TnxFrameScope::actLapViewExecute() {
  QAction* a = Action("actLapView");
  // The laps are drawn over time or distance: the XY view goes first. Each
  // item's laps lie on top of each other on an axis of its own: Separate.
  if (a->isChecked() && laps_->CanStartLapMode()) {
    LeaveXYView();
    if (QAction* separate = Action("actSeparate"); !separate->isChecked()) separate->setChecked(true);
  }
  if (!laps_->SetLapMode(a->isChecked())) a->setChecked(false);
  pnlLapSelector_->setVisible(laps_->LapMode());
  UpdateActions();
  chartWidget_->update();
}

void TnxFrameScope::LapsMayHaveChanged() {
  laps_->TrackMarkersChanged();
  // Lap mode ends with the laps: its button and selector follow.
  if (!laps_->LapMode() && Action("actLapView")->isChecked()) {
    Action("actLapView")->setChecked(false);
    pnlLapSelector_->setVisible(false);
    UpdateActions();
  }
  chartWidget_->update();
}

void TnxFrameScope::BuildLapSelector() {
  while (QLayoutItem* item = lapSelectorLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QFontMetrics metrics(pnlLapSelector_->font());
  int widest = 0;
  for (int n = 1; n <= laps_->LapCount(); ++n) {
    const QString caption = "Lap " + QString::number(n);
    widest = std::max(widest, metrics.horizontalAdvance(caption));
    auto* row = new QWidget(pnlLapSelector_);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(3);
    auto* colour = new QToolButton(row);
    colour->setObjectName("clrLap" + QString::number(n));
    colour->setFixedSize(17, 17);
    colour->setStyleSheet("background-color: " + ToQColor(laps_->LapColour(n)).name() + "; border: 1px solid gray");
    colour->setToolTip(ToQColor(laps_->LapColour(n)).name());
    connect(colour, &QToolButton::clicked, this, [this, n] {
      QColorDialog dialog(ToQColor(laps_->LapColour(n)), this);
      if (!ExecuteCenteredDlg(dialog, this)) return;
      const QColor c = dialog.currentColor();
      laps_->SetLapColour(n, TColor(c.red() | c.green() << 8 | c.blue() << 16));
      BuildLapSelector();
      chartWidget_->update();
    });
    auto* check = new QCheckBox(caption, row);
    check->setObjectName("cbLap" + QString::number(n));
    check->setChecked(laps_->LapChecked(n));
    connect(check, &QCheckBox::toggled, this, [this, n](bool on) {
      laps_->SetLapChecked(n, on);
      chartWidget_->update();
    });
    rowLayout->addWidget(colour);
    rowLayout->addWidget(check, 1);
    lapSelectorLayout_->addWidget(row);
  }
  lapSelectorLayout_->addStretch(1);
  pnlLapSelector_->setFixedWidth(widest + 58);
}

void TnxFrameScope::SetOnlineMode(bool value) { live_->SetOnlineMode(value); }

void TnxFrameScope::actOnlineExecute() {
  if (!pins_->RecordingMode())
    PinModeOnlineExecute();
  else
    live_->OnlineExecute();
}

void TnxFrameScope::LiveStateChanged() {
  const bool online = live_->OnlineMode();
  QAction* a = Action("actOnline");
  a->setChecked(online);
  a->setText(TnxScopeLive::Caption(online));
  a->setToolTip(TnxScopeLive::Hint(online));
  a->setStatusTip(TnxScopeLive::Hint(online));
  if (online && live_->HasLiveChannels())
    timerLive_.start();
  else
    timerLive_.stop();
  UpdateActions();
}

void TnxFrameScope::LiveTick() {
  if (live_->FeedLiveSamples() == 0) {
    // The value axes catch up with the last samples of a burst as well.
    if (live_->OnlineMode()) {
      Chart().UpdateRealTimeAxes();
      chartWidget_->update();
    }
    return;
  }
  // The newest values in the grid's value columns (when it shows them).
  for (const TLiveValueCells& cells : live_->LivePoint())
    for (int r = 0; r < int(core_->Rows().size()) && r < gridDetails_->rowCount(); ++r)
      if (core_->Rows()[size_t(r)].Item == cells.Item) {
        if (QTableWidgetItem* v = gridDetails_->item(r, colValue)) {
          // A value too long for its column shows whole in the cell's hint.
          v->setText(Q(cells.Value));
          v->setToolTip(v->text());
        }
        if (QTableWidgetItem* h = gridDetails_->item(r, colHexValue)) h->setText(Q(cells.Hex));
      }
  chartWidget_->update();
}

void TnxFrameScope::ApplySettings(const std::string& fileName) {
  const TScopeSettings s = core_->ReadSettings(fileName, frmGlobal ? frmGlobal->Core().FormColor : clWhite);
  Action("actSeparate")->setChecked(s.SeparateMode);
  Action("actStepMode")->setChecked(s.StepMode);
  Action("actAxisMode")->setChecked(s.AxisMode);
  Action("actShowPoints")->setChecked(s.ShowPoints);
  Action("actTextLabels")->setChecked(s.ShowLabels);
  core_->SetShowLabels(s.ShowLabels);
  Action("actEvents")->setChecked(s.ShowEvents);
  Chart().ShowEventLines(s.ShowEvents);
  Action("actDTC")->setChecked(s.ShowDTCs);
  Chart().ShowDTCLines(s.ShowDTCs);
  Action("actShowLocator")->setChecked(s.ShowLocator);
  Chart().ShowLocationLine(s.ShowLocator);
  laps_->DistanceAxisMode = s.DistanceAxis;
  chartWidget_->update();
}

TnxFrameScope::~TnxFrameScope() {
  if (frmGlobal) frmGlobal->UnregisterScope(this);
  if (frmGlobal && closingWatcher_) frmGlobal->Core().RemoveClosingWatcher(closingWatcher_);
  core_->OnItemRemoved = nullptr;
  timerShowPoints_.stop();
  timerHideScope_.stop();
  core_->OnReading = nullptr;
  core_->OnWindowRead = nullptr;
  timerLive_.stop();
  Chart().ShowLastHandler = nullptr;
  live_->OnCloseDataPanels = nullptr;
  live_->OnLiveRecordingRefreshed = nullptr;
  live_.reset();
  trackOverlay_->Core().OnTrackMarkerChange = nullptr;
  laps_.reset();
  pins_.reset();
  map_.reset();
  core_->OnChanged = nullptr;
  core_->OnProgress = nullptr;
  core_->OnProcessMessages = nullptr;
  core_->OnEmptyScope = nullptr;
  Chart().OnChangeCursors = nullptr;
  Chart().OnMouseSelection = nullptr;
  Chart().OnScopeNoteAdd = nullptr;
  chartWidget_->removeEventFilter(this);
  gridDetails_->removeEventFilter(this);
  UnlinkChart();
  core_.reset();
}

QAction* TnxFrameScope::Action(const std::string& name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

QAction* TnxFrameScope::AddAction(const std::string& name, const QString& caption, const QKeySequence& key,
                                  bool checkable) {
  auto* a = new QAction(caption, this);
  a->setObjectName(Q(name));
  a->setShortcut(key);
  a->setCheckable(checkable);
  a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  actions_[name] = a;
  return a;
}

void TnxFrameScope::BuildActions() {
  BuildXYActions();
  BuildNoteActions();
  BuildTemplateActions();
  BuildEventActions();
  BuildSearchZoomActions();
  BuildImageActions();
  BuildCalculatedActions();
  BuildImportActions();
  QAction* lapView = AddAction("actLapView", "Lap mode", {}, true);
  lapView->setToolTip("Show each lap data per item");
  connect(lapView, &QAction::triggered, this, [this] { actLapViewExecute(); });
  QAction* online = AddAction("actOnline", TnxScopeLive::Caption(false), {}, true);
  online->setToolTip(TnxScopeLive::Hint(false));
  // The state decides the check, not the click.
  connect(online, &QAction::triggered, this, [this] {
    actOnlineExecute();
    LiveStateChanged();
  });
  connect(AddAction("actOpen", "Open", QKeySequence::Open), &QAction::triggered, this, [this] { ExecuteOpen(); });
  connect(AddAction("actClear", "Clear"), &QAction::triggered, this, [this] { ExecuteClear(); });
  connect(AddAction("actExport", "Export"), &QAction::triggered, this, [this] {
    if (OnExport) OnExport();
  });
  Action("actExport")->setToolTip("Export current oscilloscope's signals set");
  connect(AddAction("actCursors", "Cursors", {}, true), &QAction::toggled, this, [this](bool on) {
    Chart().SetCursorsVisible(on);
    Action("actLockedCursors")->setEnabled(on);
    CursorsChanged();
    UpdateActions();
  });
  connect(AddAction("actLockedCursors", "Locked cursors", {}, true), &QAction::toggled, this,
          [this](bool on) { Chart().SetLockedCursors(on); });
  connect(AddAction("actAxisMode", "Axis mode", {}, true), &QAction::toggled, this, [this](bool on) {
    Chart().SetSingleAxisMode(!on);
    core_->RefreshAxisArrowTools();
    ApplyGridSelection();
    UpdateAxisMargin();
    chartWidget_->update();
  });
  connect(AddAction("actSeparate", "Separate", {}, true), &QAction::toggled, this, [this](bool on) {
    // Lap mode draws its curves apart: Separate stays on while it lasts.
    if (!on && laps_->LapMode()) {
      Action("actSeparate")->setChecked(true);
      return;
    }
    SetSeparate(on);
  });
  connect(AddAction("actStepMode", "Step mode", {}, true), &QAction::toggled, this, [this](bool on) {
    Chart().SetStairMode(on);
    for (TScopeCustomData* d : core_->AllItemData())
      if (d->Series) d->Series->SetStairMode(on);
    // The cursors read held values in step mode, interpolated ones otherwise.
    CursorsChanged();
    chartWidget_->update();
  });
  connect(AddAction("actShowPoints", "Show points", {}, true), &QAction::toggled, this, [this](bool on) {
    Chart().SetAnalysisMode(on);
    chartWidget_->update();
  });
  connect(AddAction("actZoomInHoriz", "Zoom in", QKeySequence(Qt::KeypadModifier | Qt::Key_Plus)), &QAction::triggered,
          this, [this] { ZoomHoriz(true); });
  connect(AddAction("actZoomOutHoriz", "Zoom out", QKeySequence(Qt::KeypadModifier | Qt::Key_Minus)),
          &QAction::triggered, this, [this] { ZoomHoriz(false); });
  connect(AddAction("actZoomResetHoriz", "Normal", QKeySequence(Qt::CTRL | Qt::Key_F12)), &QAction::triggered, this,
          [this] {
            // Pins hold all their samples: the chart shows them from 0 to the last one.
            if (!pins_->RecordingMode() && !pins_->DbPinMode()) {
              pins_->ZoomReset();
              chartWidget_->update();
              return;
            }
            // A database host is asked for its whole window.
            if (pins_->DbPinMode()) {
              pins_->ShowDBWindow(false, 0, pins_->WholeSeconds());
              chartWidget_->update();
              return;
            }
            core_->ZoomReset();
          });
  connect(AddAction("actZoomResetVert", "Fit selected item(s) data"), &QAction::triggered, this, [this] {
    if (pins_->RecordingMode()) {
      core_->FitListedItems();
    } else if (core_->MdfSet() && core_->YvdSet() && core_->CsSet() && core_->PinSet()) {
      std::vector<int> rows;
      if (fitFromButton_)
        for (int r = 0; r < gridDetails_->rowCount(); ++r) rows.push_back(r);
      else
        rows = MarkedRows();
      pins_->FitToWindow(rows);
    } else {
      Chart().FitAxesToReceived();
    }
    chartWidget_->update();
  });
  connect(AddAction("actResetScaling", "Reset scaling (ungroup)", QKeySequence(Qt::CTRL | Qt::Key_R)),
          &QAction::triggered, this, [this] {
            if (pins_->RecordingMode()) {
              core_->ResetScaling(MarkedItems());
              return;
            }
            pins_->ResetPinScaling(MarkedRows());
            chartWidget_->update();
          });
  connect(AddAction("actGroupScaling", "Group and rescale", QKeySequence(Qt::CTRL | Qt::Key_G)), &QAction::triggered,
          this, [this] { core_->GroupAndRescale(MarkedItems()); });
  connect(AddAction("actGroupScalingByUnits", "Group by units and rescale", QKeySequence(Qt::CTRL | Qt::Key_M)),
          &QAction::triggered, this, [this] { core_->GroupByUnits(); });
  connect(AddAction("actHide", "Hide item(s)", QKeySequence(Qt::CTRL | Qt::Key_U)), &QAction::triggered, this,
          [this] { ShowHideMarked(false); });
  connect(AddAction("actShow", "Show item(s)", QKeySequence(Qt::CTRL | Qt::Key_S)), &QAction::triggered, this,
          [this] { ShowHideMarked(true); });
  connect(AddAction("actShowAllItems", "Show all items", QKeySequence(Qt::CTRL | Qt::Key_V)), &QAction::triggered, this,
          [this] { ShowHideAll(true); });
  connect(AddAction("actHideAllItems", "Hide all items", QKeySequence(Qt::CTRL | Qt::Key_H)), &QAction::triggered, this,
          [this] { ShowHideAll(false); });
  connect(AddAction("actRemovePin", "Remove", QKeySequence(Qt::Key_Delete)), &QAction::triggered, this,
          [this] { ExecuteRemove(); });
  connect(AddAction("actSelectAll", "Select all", QKeySequence(Qt::CTRL | Qt::Key_A)), &QAction::triggered, this,
          [this] { gridDetails_->selectAll(); });
  connect(AddAction("actDeselectAll", "Deselect all", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)),
          &QAction::triggered, this, [this] {
            gridDetails_->clearSelection();
            if (gridDetails_->rowCount() > 0) gridDetails_->selectRow(0);
          });
  connect(AddAction("actInvertSelection", "Invert selection", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I)),
          &QAction::triggered, this, [this] { InvertSelection(*gridDetails_); });
  connect(AddAction("actPhysical", "Physical", QKeySequence(Qt::CTRL | Qt::Key_P), true), &QAction::triggered, this,
          [this] { core_->SetDisplayMode(MarkedItems(), 2); });
  connect(AddAction("actDecimal", "Decimal", QKeySequence(Qt::CTRL | Qt::Key_D), true), &QAction::triggered, this,
          [this] { core_->SetDisplayMode(MarkedItems(), 1); });
  Action("actPhysical")->setChecked(true);
  connect(AddAction("actCustomTimeOffset", "Time offset", QKeySequence(Qt::CTRL | Qt::Key_T)), &QAction::triggered,
          this, [this] { ExecuteItemOffset(); });
  connect(AddAction("actRemoveFile", "Remove file(s) items", QKeySequence(Qt::Key_Delete)), &QAction::triggered, this,
          [this] { ExecuteRemoveFiles(); });
  connect(AddAction("actSetFileTimeOffset", "Set file(s) items time offset", QKeySequence(Qt::CTRL | Qt::Key_T)),
          &QAction::triggered, this, [this] { ExecuteSetFileOffset(); });
  connect(AddAction("actShowFile", "Show file(s) items", QKeySequence(Qt::CTRL | Qt::Key_S)), &QAction::triggered, this,
          [this] { ShowHideFiles(true); });
  connect(AddAction("actHideFile", "Hide file(s) items", QKeySequence(Qt::CTRL | Qt::Key_U)), &QAction::triggered, this,
          [this] { ShowHideFiles(false); });
  connect(AddAction("actSelectAllFiles", "Select all files", QKeySequence(Qt::CTRL | Qt::Key_A)), &QAction::triggered,
          this, [this] { gridFiles_->selectAll(); });
  connect(AddAction("actDeselectAllFiles", "Deselect all files", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)),
          &QAction::triggered, this, [this] {
            gridFiles_->clearSelection();
            if (gridFiles_->rowCount() > 0) gridFiles_->selectRow(0);
          });
  connect(AddAction("actInvertSelectionFiles", "Invert selection", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I)),
          &QAction::triggered, this, [this] { InvertSelection(*gridFiles_); });
}

void TnxFrameScope::BuildLayout() {
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  panels_ = new TScopePanelHost(this);
  outer->addWidget(panels_);
  BuildPanels();
  BuildExplorer();

  // Left: item information and loaded files.
  QWidget* pnlGrid = panels_->Body(TScopePanel::Grid);
  auto* gridLayout = static_cast<QVBoxLayout*>(pnlGrid->layout());
  pgAxisGroups_ = new QTabBar(pnlGrid);
  pgAxisGroups_->setObjectName("pgAxisGroups");
  pgAxisGroups_->setTabsClosable(true);
  pgAxisGroups_->setExpanding(false);
  pgAxisGroups_->hide();
  gridLayout->addWidget(pgAxisGroups_);
  gridDetails_ = new TScopeItemGrid(0, scColumnCount, pnlGrid);
  gridDetails_->setObjectName("gridDetails");
  gridDetails_->OnMarksChanged = [this] { GridSelectionChanged(); };
  gridDetails_->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridDetails_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  gridDetails_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // One line per item: a value too long for its cell is cut at its end
  // ("0.006169..."), where a wrapped line showed only what came before its
  // first dot ("0....").
  gridDetails_->setWordWrap(false);
  gridDetails_->verticalHeader()->hide();
  gridDetails_->verticalHeader()->setDefaultSectionSize(18);
  gridDetails_->horizontalHeader()->setFixedHeight(18);
  gridDetails_->setItemDelegateForColumn(colColor, new ColourBarDelegate(gridDetails_));
  BuildColumns();
  gridDetails_->setContextMenuPolicy(Qt::ActionsContextMenu);
  for (const char* n : {"actHide",
                        "actShow",
                        "actShowAllItems",
                        "actHideAllItems",
                        "actRemovePin",
                        "actSelectAll",
                        "actDeselectAll",
                        "actInvertSelection",
                        "actPhysical",
                        "actDecimal",
                        "actGroupScaling",
                        "actGroupScalingByUnits",
                        "actGroupScalingByEventList",
                        "actResetScaling",
                        "actCustomTimeOffset",
                        "actTextLabels",
                        "actZoomResetVert",
                        "actItemSearch",
                        "actCalculatedSignals",
                        "actShowItemData",
                        "actImportSignalsDBC",
                        "actImportMUX"})
    gridDetails_->addAction(Action(n));
  auto* colourMenu = new QMenu("Color", gridDetails_);
  colourMenu->setObjectName("pmColor");
  QAction* customColour = AddAction("actCustomColor", "Custom");
  colourMenu->addAction(customColour);
  connect(customColour, &QAction::triggered, this, [this] {
    const std::vector<TScopeCustomData*> items = MarkedItems();
    const std::vector<int> rows = MarkedRows();
    const TRedFastLineSeries* last = !pins_->RecordingMode()
                                         ? (rows.empty() ? nullptr : pins_->SeriesOfLivePin(rows.back()))
                                     : items.empty() ? nullptr
                                                     : items.back()->Series;
    if (!last) return;
    QColorDialog dialog(ToQColor(last->TraceColour), this);
    if (!ExecuteCenteredDlg(dialog, this)) return;
    const QColor c = dialog.currentColor();
    const TColor colour = TColor(c.red() | c.green() << 8 | c.blue() << 16);
    if (!pins_->RecordingMode()) {
      ColourPins(colour, false);
    } else {
      core_->SetItemsColour(items, colour);
      FillItemGrid();
    }
    chartWidget_->update();
  });
  colourMenu->addSeparator();
  for (const char* name : kNamedTraceColours) {
    QAction* a = colourMenu->addAction(name);
    a->setObjectName(QString("pm") + name);
    QPixmap glyph(16, 16);
    glyph.fill(Qt::black);
    QPainter(&glyph).fillRect(0, 7, 16, 2, ToQColor(NamedTraceColour(name)));
    a->setIcon(QIcon(glyph));
    connect(a, &QAction::triggered, this, [this, name] {
      if (!pins_->RecordingMode()) {
        ColourPins(NamedTraceColour(name), true);
      } else {
        core_->SetItemsColour(MarkedItems(), NamedTraceColour(name));
        FillItemGrid();
      }
      chartWidget_->update();
    });
  }
  gridDetails_->addAction(colourMenu->menuAction());
  gridLayout->addWidget(gridDetails_);
  BuildSearchBar(gridLayout);
  BuildCalculatedToolbar(gridLayout);
  gridDetails_->installEventFilter(this);
  gridDetails_->viewport()->installEventFilter(this);
  connect(gridDetails_, &QTableWidget::itemSelectionChanged, this, [this] { GridSelectionChanged(); });
  connect(gridDetails_, &QTableWidget::cellClicked, this, [this](int r, int c) { GridClicked(r, c); });
  connect(pgAxisGroups_, &QTabBar::currentChanged, this, [this](int index) {
    if (filling_) return;
    core_->SelectedGroup = index <= 0 ? std::string() : pgAxisGroups_->tabText(index).toStdString();
    FillItemGrid();
    if (gridDetails_->rowCount() > 0) gridDetails_->selectRow(0);
  });
  connect(pgAxisGroups_, &QTabBar::tabCloseRequested, this, [this](int index) {
    if (index > 0) core_->CloseGroup(pgAxisGroups_->tabText(index).toStdString());
  });

  QWidget* pnlFiles = panels_->Body(TScopePanel::Files);
  auto* filesLayout = static_cast<QVBoxLayout*>(pnlFiles->layout());
  // The file rows are marked by the mouse as the item rows are, except that
  // a press with Shift keeps the other marks.
  auto* files = new TScopeItemGrid(0, 4, pnlFiles);
  files->SetShiftKeepsMarks(true);
  gridFiles_ = files;
  gridFiles_->setObjectName("gridFiles");
  gridFiles_->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridFiles_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  gridFiles_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gridFiles_->verticalHeader()->hide();
  gridFiles_->verticalHeader()->setDefaultSectionSize(18);
  gridFiles_->horizontalHeader()->setFixedHeight(18);
  const char* fileCaptions[] = {"ID", "File name", "Time offset", "File path"};
  const int fileWidths[] = {20, 80, 100, 200};
  for (int c = 0; c < 4; ++c) {
    gridFiles_->setHorizontalHeaderItem(c, new QTableWidgetItem(fileCaptions[c]));
    gridFiles_->setColumnWidth(c, fileWidths[c]);
  }
  gridFiles_->setContextMenuPolicy(Qt::ActionsContextMenu);
  for (const char* n : {"actRemoveFile", "actSetFileTimeOffset", "actShowFile", "actHideFile", "actSelectAllFiles",
                        "actDeselectAllFiles", "actInvertSelectionFiles", "actExport"})
    gridFiles_->addAction(Action(n));
  filesLayout->addWidget(gridFiles_);

  // Right: the oscilloscope.
  QWidget* pnlScope = panels_->Body(TScopePanel::Scope);
  auto* scopeLayout = static_cast<QVBoxLayout*>(pnlScope->layout());
  scopeCaption_ = panels_->Panel(TScopePanel::Scope)->CaptionLabel();
  scopeCaption_->setObjectName("pnlScopeCaption");
  // The chart and its tool bars sit in a dock of their own, so the bars can
  // be moved to any side of the chart or float.
  scopeDockUp_ = new QMainWindow(pnlScope);
  scopeDockUp_->setObjectName("scopeDockUp");
  scopeDockUp_->setWindowFlags(Qt::Widget);
  toolbar_ = new QToolBar("Oscilloscope", scopeDockUp_);
  toolbar_->setObjectName("scopeToolbar");
  for (const char* n : std::vector<const char*>{"actOnline",
                                                nullptr,
                                                "actOpen",
                                                "actClear",
                                                "actExport",
                                                nullptr,
                                                "actCursors",
                                                "actLockedCursors",
                                                "actAxisMode",
                                                "actSeparate",
                                                "actStepMode",
                                                "actShowPoints",
                                                "actTextLabels",
                                                "actPlot",
                                                "actEvents",
                                                "actDTC",
                                                nullptr,
                                                "actZoomInHoriz",
                                                "actZoomOutHoriz",
                                                "actZoomResetHoriz",
                                                "actZoomResetVert",
                                                nullptr,
                                                "actTemplateSave",
                                                "actTemplate",
                                                nullptr,
                                                "actGroupScaling",
                                                "actGroupScalingByUnits",
                                                "actResetScaling",
                                                nullptr,
                                                "actLapView"}) {
    if (n)
      toolbar_->addAction(Action(n));
    else
      toolbar_->addSeparator();
  }
  scopeDockUp_->addToolBar(Qt::TopToolBarArea, toolbar_);
  if (QWidget* fit = toolbar_->widgetForAction(Action("actZoomResetVert"))) fit->installEventFilter(this);
  // The lap selector of lap mode on the chart's left, hidden until used.
  auto* chartRow = new QWidget(scopeDockUp_);
  chartRow->setObjectName("pnlChartRow");
  auto* chartRowLayout = new QHBoxLayout(chartRow);
  chartRowLayout->setContentsMargins(0, 0, 0, 0);
  chartRowLayout->setSpacing(0);
  pnlLapSelector_ = new QWidget(chartRow);
  pnlLapSelector_->setObjectName("pnlLapSelector");
  lapSelectorLayout_ = new QVBoxLayout(pnlLapSelector_);
  lapSelectorLayout_->setContentsMargins(8, 8, 4, 4);
  lapSelectorLayout_->setSpacing(0);
  lapSelectorLayout_->addStretch(1);
  pnlLapSelector_->hide();
  chartRowLayout->addWidget(pnlLapSelector_);
  chartRowLayout->addWidget(chartWidget_, 1);
  BuildSeparatePageBar(chartRowLayout);
  scopeDockUp_->setCentralWidget(chartRow);
  scopeLayout->addWidget(scopeDockUp_, 1);
  // The track overlay in its side panel.
  pnlTrackOverlay_ = panels_->Body(TScopePanel::TrackOverlay);
  trackOverlay_ = new TTrackOverlay(pnlTrackOverlay_);
  pnlTrackOverlay_->layout()->addWidget(trackOverlay_);
  progressLoad_ = new QProgressBar(pnlScope);
  progressLoad_->setObjectName("progressLoad");
  progressLoad_->setRange(0, 100);
  progressLoad_->hide();
  scopeScrollBar_ = new QScrollBar(Qt::Horizontal, pnlScope);
  scopeScrollBar_->setObjectName("scopeScrollBar");
  scopeScrollBar_->hide();
  scopeLayout->addWidget(scopeScrollBar_);
  BuildDataScroll(scopeLayout);
  connect(scopeScrollBar_, &QScrollBar::valueChanged, this, [this](int p) {
    if (settingScroll_) return;
    const int g = scopeScrollBar_->pageStep();
    // A database host is asked for the window of the bar.
    if (pins_->DbPinMode()) {
      pins_->ScrollPosition = p;
      pins_->RequestDBWindow();
      chartWidget_->update();
      return;
    }
    if (core_->PlotMode()) {
      XYScrolled(p, g);
      return;
    }
    const double t0 = p * scrollUnit_, t1 = (double(p) + g) * scrollUnit_;
    if (t0 == core_->LastRequestedStart()) return;
    // The window is read at once; while a read runs, the bar stops it and
    // its window is read next, as a pan's is.
    if (core_->Refreshing()) {
      PanTo(t0, t1);
      return;
    }
    core_->ShowTimeRange(false, t0, t1);
  });
  yvdTabs_ = new QTabBar(panels_);
  yvdTabs_->setObjectName("yvdTabs");
  yvdTabs_->setShape(QTabBar::RoundedSouth);
  yvdTabs_->hide();
  panels_->SetTabBar(yvdTabs_);
  connect(yvdTabs_, &QTabBar::currentChanged, this, [this](int index) {
    if (filling_ || index < 0) return;
    RecordingTabChosen(index);
  });
  for (QAction* a : toolbar_->actions()) addAction(a);
  BuildToolbarDocking();
  LayoutPanels();
}

// ------------------------------------------------------------------ state shown

void TnxFrameScope::CoreChanged() {
  // The tabs of a recording that went (its file closed, its items removed)
  // go with it.
  if (!core_->TabModeRoot() && yvdTabs_->count() > 0) RebuildRecordingTabs();
  FillItemGrid();
  ApplyAxisSettings();
  UpdateAxisMargin();
  // The chart keeps its cursors on their pixels when its layout changes.
  if (Chart().CursorsVisible()) CursorsChanged();
  ConfigureScrollBar();
  UpdateSeparateBar();
  UpdateActions();
  chartWidget_->update();
}

void TnxFrameScope::UpdateAxisMargin() {
  // Pin mode measures the pins' axes.
  const auto measure = [this](const std::string& text) { return Chart().TextWidth(text); };
  const int margin = pins_->RecordingMode() ? core_->AxisMargin(measure) : pins_->AxisMargin(measure);
  if (Chart().LeftMargin == margin) return;
  Chart().LeftMargin = margin;
  Chart().Invalidate();
}

// ------------------------------------------------------------------ viewer messages

bool TnxFrameScope::event(QEvent* event) {
  const auto type = uint32_t(event->type());
  if (TnxViewerEvent::IsViewerEvent(event) || type == WM_SCOPE_APPLYSETTINGS) {
    const auto* e = static_cast<TnxViewerEvent*>(event);
    ViewerMessage(e->Message(), e->Param());
    return true;
  }
  return QWidget::event(event);
}

void TnxFrameScope::ViewerMessage(uint32_t message, const void* param) {
  switch (message) {
    case WM_SCOPE_REMOVEROOT: {
      if (!param) return;
      const bool hadItems = !core_->IsRecordingEmpty();
      core_->ViewerMessage(message, param);
      if (!hadItems || !core_->IsRecordingEmpty()) return;
      panels_->SetTabBarWanted(false);
      LayoutPanels();
      if (frmGlobal && frmGlobal->Core().KeepEmptyScope) return;
      // The window holding the frame goes once the relay has left it; a frame
      // standing alone goes itself.
      if (QWidget* owner = window(); owner != this)
        owner->deleteLater();
      else
        deleteLater();
      return;
    }
    case WM_SCOPE_NOTEREAD:
      if (param) core_->ViewerMessage(message, param);
      return;
    case WM_SCOPE_GRIDINDICATOR:
      if (frmGlobal) core_->ScopeGridFileIndicator = frmGlobal->Core().ScopeGridFileIndicator();
      FillItemGrid();
      return;
    case WM_SCOPE_APPLYSETTINGS:
      SettingsApplied();
      return;
    case WM_SCOPE_MAPCLICK:
      // The right button over this frame's map, with the mouse still on it.
      if (param == mapView_ && mapView_->rect().contains(mapView_->mapFromGlobal(QCursor::pos())))
        ShowRouteMenu(QCursor::pos());
      return;
    default:
      return;
  }
}

void TnxFrameScope::SettingsApplied() {
  if (frmGlobal) {
    const TnxGlobal& g = frmGlobal->Core();
    core_->UseHidingChart = g.UseHidingChart;
    core_->ChartMinItemSamples = g.ChartMinItemSamples;
  }
  UpdateTabVisibility();
  FillItemGrid();
  ApplyAxisSettings();
  chartWidget_->update();
}

void TnxFrameScope::ApplyAxisSettings() {
  if (!frmGlobal || !frmGlobal->IsScopeRegistered(this)) return;
  const TMemIniFile ini(frmGlobal->Core().GetSettingsFileName());
  laps_->ApplyAxisSettings(ini.ReadBool("nxOscilloscope", "FullTimeAxis", false),
                           ini.ReadBool("nxTrackOverlay", "DistanceAxis", true));
  // Database pin mode counts its time axis from the host's window.
  if (pins_->DbPinMode() && core_->UseRealDateTime()) core_->SetUseRealDateTime(true, pins_->DbStart);
}

// ------------------------------------------------------------------ recording tabs

void TnxFrameScope::RecordingTabChosen(int index) {
  // The XY view needs its X item's values in the tab chosen.
  if (!core_->XItemUsableInTab(index)) {
    filling_ = true;
    yvdTabs_->setCurrentIndex(core_->CurrentTab());
    filling_ = false;
    MessageDlg(
        "This tab can not be viewed as XY plot, because item selected for X axis does not contain data which "
        "can be used!",
        mtInformation, TMsgDlgButtons{mbOK});
    return;
  }
  core_->SelectTab(index);
  TabShown();
}

void TnxFrameScope::TabShown() {
  BuildMarkerLines();
  RecordingTabChanged();
  RetargetItemDataWindows();
}

void TnxFrameScope::RebuildRecordingTabs() {
  filling_ = true;
  while (yvdTabs_->count() > 0) yvdTabs_->removeTab(0);
  for (const std::string& caption : core_->TabCaptions()) yvdTabs_->addTab(Q(caption));
  yvdTabs_->setCurrentIndex(core_->CurrentTab());
  panels_->SetTabBarWanted(core_->TabModeRoot() != nullptr);
  filling_ = false;
  LayoutPanels();
  UpdateTabVisibility();
}

void TnxFrameScope::UpdateTabVisibility() {
  const std::vector<bool> visible = core_->TabVisibility();
  filling_ = true;
  int first = -1;
  for (int i = 0; i < yvdTabs_->count(); ++i) {
    const bool shown = size_t(i) < visible.size() && visible[size_t(i)];
    yvdTabs_->setTabVisible(i, shown);
    if (shown && first < 0) first = i;
  }
  if (yvdTabs_->count() == 0) {
    filling_ = false;
    return;
  }
  // The first visible tab is selected, with the change of tab when it is
  // not the current one.
  if (first >= 0) {
    yvdTabs_->setCurrentIndex(first);
    filling_ = false;
    if (core_->CurrentTab() != first) RecordingTabChosen(first);
  }
  filling_ = false;
  // A tab to show brings the oscilloscope back; none closes it and the
  // panels that show a tab's data.
  if (first >= 0) {
    if (!PanelAction(TScopePanel::Scope)->isChecked()) PanelAction(TScopePanel::Scope)->trigger();
    return;
  }
  for (TScopePanel p : {TScopePanel::Scope, TScopePanel::ItemData, TScopePanel::Statistic, TScopePanel::Histogram,
                        TScopePanel::GPS, TScopePanel::TrackOverlay})
    if (PanelAction(p)->isChecked() && panels_->Layout().CanSwitch(p)) PanelAction(p)->trigger();
}

void TnxFrameScope::ShowProgress(int percent) {
  if (percent < 0) {
    progressLoad_->hide();
    chartWidget_->show();
    return;
  }
  // The bar sits in the middle of the oscilloscope panel; a recording's read
  // shows it alone.
  const QWidget* panel = progressLoad_->parentWidget();
  const int w = panel->width() / 2;
  progressLoad_->setGeometry(w / 2, (panel->height() - 25) / 2, w, 25);
  progressLoad_->setValue(std::min(percent, 100));
  chartWidget_->setVisible(!core_->ChartHidden());
  progressLoad_->show();
  progressLoad_->raise();
}

bool TnxFrameScope::ScrollBarWanted() const {
  // A database window is scrolled while pins show it.
  if (pins_->DbPinMode()) return pins_->Count() > 0;
  // A live run follows the newest sample: no time scroll bar.
  return !core_->IsRecordingEmpty() && !live_->OnlineMode();
}

void TnxFrameScope::ConfigureScrollBar() {
  if (pins_->DbPinMode()) {
    scopeScrollBar_->setVisible(ScrollBarWanted());
    settingScroll_ = true;
    scopeScrollBar_->setRange(0, std::max(0, pins_->ScrollMax - pins_->ScrollPage));
    scopeScrollBar_->setPageStep(std::max(pins_->ScrollPage, 1));
    scopeScrollBar_->setSingleStep(pins_->ScrollStep);
    scopeScrollBar_->setValue(pins_->ScrollPosition);
    settingScroll_ = false;
    return;
  }
  const bool empty = core_->IsRecordingEmpty();
  scopeScrollBar_->setVisible(ScrollBarWanted());
  if (empty) return;
  if (core_->PlotMode()) {
    ConfigureXYScrollBar();
    return;
  }
  settingScroll_ = true;
  const double t0 = std::max(0.0, Chart().Time0()), t1 = Chart().Time1();
  // With MDF items the bar counts the MDF set's time steps, else milliseconds;
  // over more of them than the bar holds, a whole number of them a count.
  const TmdfSignalSet* mdf = core_->MdfSet();
  const bool steps = mdf && mdf->GetSignalCount() > 0 && mdf->SmallestPeriod > 0 && mdf->StepCount > 0;
  const double base = steps ? mdf->SmallestPeriod : 0.001;
  const double span = steps ? mdf->LongestDuration : core_->GetTabEndTime();
  const double multiple = ScrollUnitMultiple(std::max(span, t1 - t0) / base);
  scrollUnit_ = base * multiple;
  const double page = std::round((t1 - t0) / scrollUnit_);
  const double end = multiple > 1 ? std::floor(span / scrollUnit_) - (steps ? 1 : 0)
                     : steps      ? mdf->StepCount - 1.0
                                  : std::floor(core_->GetTabEndTime() * 1000);
  const int pageStep = std::max(ClampedCast<int>(page), 1);
  scopeScrollBar_->setRange(0, ClampedCast<int>(std::max(0.0, end - page)));
  scopeScrollBar_->setPageStep(pageStep);
  scopeScrollBar_->setSingleStep(std::max(1, ClampedCast<int>(page) / std::max(core_->GetScopeResolution(), 1)));
  scopeScrollBar_->setValue(std::max(0, ClampedCast<int>(std::floor(t0 / scrollUnit_ + 1e-4))));
  settingScroll_ = false;
}

void TnxFrameScope::RebuildGroupTabs() {
  filling_ = true;
  const std::vector<std::string> groups = core_->AxisGroupTabs();
  while (pgAxisGroups_->count() > 0) pgAxisGroups_->removeTab(0);
  pgAxisGroups_->addTab("All");
  int selected = 0;
  for (const std::string& g : groups) {
    const int i = pgAxisGroups_->addTab(Q(g));
    if (SameText(g, core_->SelectedGroup)) selected = i;
  }
  if (selected == 0) core_->SelectedGroup.clear();
  if (QWidget* b = pgAxisGroups_->tabButton(0, QTabBar::RightSide)) b->hide();
  pgAxisGroups_->setCurrentIndex(selected);
  pgAxisGroups_->setVisible(pgAxisGroups_->count() > 1);
  filling_ = false;
}

void TnxFrameScope::FillItemGrid() {
  if (filling_) return;
  ApplyColumnTable();
  if (!pins_->RecordingMode()) {
    FillPinGrid();
    if (OnItemGridFilled) OnItemGridFilled();
    return;
  }
  // Another axis group listed, or the items made anew: the marks go and the
  // first row takes the focus.
  auto groupShown = [this] {
    return pgAxisGroups_->currentIndex() > 0 ? pgAxisGroups_->tabText(pgAxisGroups_->currentIndex()).toLower()
                                             : QString();
  };
  const QString groupBefore = groupShown();
  RebuildGroupTabs();
  // A grouping command with a group listed starts at the first row as well.
  const bool marksReset = core_->TakeMarksReset();
  const bool firstRow = groupShown() != groupBefore || core_->LastForce() || marksReset;
  filling_ = true;
  const int focused = firstRow ? -1 : gridDetails_->currentRow();
  if (firstRow) gridDetails_->clearSelection();
  const std::vector<TScopeGridRow>& rows = core_->FillItemGrid();
  gridDetails_->setRowCount(int(rows.size()));
  const QColor grey(0xA0, 0xA0, 0xA0);
  for (size_t r = 0; r < rows.size(); ++r) {
    const TScopeGridRow& row = rows[r];
    const TScopeCustomData* custom = core_->FindItemData(row.Item);
    auto cell = [&](int column, const std::string& text) {
      auto* item = new QTableWidgetItem(Q(text));
      if (row.Greyed) item->setForeground(grey);
      gridDetails_->setItem(int(r), column, item);
      return item;
    };
    cell(colNr, IntToStr(row.Number));
    auto* show = cell(colShow, "");
    // Text and raw items have no box, nor has the XY view's X item (it
    // stays hidden).
    if (custom && custom->ValueKind == 0 && !(core_->PlotMode() && custom == core_->XItem())) {
      show->setFlags(show->flags() | Qt::ItemIsUserCheckable);
      show->setCheckState(custom->Visible ? Qt::Checked : Qt::Unchecked);
    } else {
      show->setFlags(show->flags() & ~Qt::ItemIsUserCheckable);
    }
    auto* colour = cell(colColor, row.ColorText);
    if (custom && custom->Series && row.ColorText.empty()) {
      colour->setData(Qt::UserRole, ToQColor(custom->Series->TraceColour));
      colour->setData(Qt::UserRole + 1, row.Greyed);
    }
    cell(colName, row.Name);
    cell(colUnits, row.Units);
    cell(colValue, "--");
    cell(colHexValue, "--");
    cell(colGroup, "");
    cell(colCursor1, row.Cursor1);
    cell(colCursor2, row.Cursor2);
    cell(colDifference, row.Difference);
    cell(colMin, row.Min);
    cell(colMax, row.Max);
  }
  const int digits = int(std::to_string(core_->SetItemCount()).size());
  if (!gridDetails_->isColumnHidden(colNr)) gridDetails_->setColumnWidth(colNr, std::max(20, 10 * digits));
  if (focused >= 0 && focused < gridDetails_->rowCount())
    gridDetails_->setCurrentCell(focused, colName, QItemSelectionModel::NoUpdate);
  else if (gridDetails_->rowCount() > 0)
    gridDetails_->selectRow(0);
  filling_ = false;
  // The live values come back with the next live point.
  live_->CellsCleared();
  FillFilesGrid();
  if (OnItemGridFilled) OnItemGridFilled();
  ApplyGridSelection();
}

void TnxFrameScope::FillFilesGrid() {
  const std::vector<TScopeFileRow> rows = core_->FilesRows();
  gridFiles_->setRowCount(int(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    gridFiles_->setItem(int(r), 0, new QTableWidgetItem(Q(IntToStr(int64_t(r) + 1))));
    gridFiles_->setItem(int(r), 1, new QTableWidgetItem(Q(rows[r].Name)));
    gridFiles_->setItem(int(r), 2, new QTableWidgetItem(Q(rows[r].Offset)));
    gridFiles_->setItem(int(r), 3, new QTableWidgetItem(Q(rows[r].Folder)));
    gridFiles_->item(int(r), 1)->setData(Qt::UserRole, Q(rows[r].Path));
  }
}

void TnxFrameScope::UpdateActions() {
  TScopeActionInputs in = core_->ActionInputs();
  in.MarkedRows = int(gridDetails_->selectionModel()->selectedRows().size());
  in.CursorsChecked = Action("actCursors")->isChecked();
  in.SeparateChecked = Action("actSeparate")->isChecked();
  in.PlotMode = core_->PlotMode();
  in.ItemDataChecked = Action("actControlItemData")->isChecked();
  in.ItemsPanelChecked = PanelAction(TScopePanel::Grid)->isChecked();
  in.ItemDataPanelVisible = in.ItemDataChecked;
  in.LapMode = laps_->LapMode();
  // "Edit calculated signal" edits the item of the grid's current row.
  if (const int row = gridDetails_->currentRow(); row >= 0 && pins_->RecordingMode())
    if (const TScopeCustomData* d = core_->ItemDataOfRow(row + 1))
      in.FocusedIsCalculated = d->Kind == TScopeItemKind::Calculated;
  in.ExportAssigned = bool(OnExport);
  in.Online = live_->OnlineMode();
  in.LiveDataMode = !in.TabMode && in.LiveChannels;
  if (!pins_->RecordingMode()) {
    in.RecordingMode = false;
    in.DbPinMode = pins_->DbPinMode();
    in.RecordingEmpty = true;
    in.LiveEmpty = pins_->Count() == 0;
    in.LiveDataMode = !in.DbPinMode;
  }
  // No cursors on an empty scope or while online: their command runs (and
  // comes back here). A file replacing the one shown is no empty scope.
  if (((in.RecordingEmpty && in.LiveEmpty && !core_->Opening()) || in.Online) && in.CursorsChecked) {
    Action("actCursors")->setChecked(false);
    return;
  }
  // What showed the figures of a recording goes with the last item: its
  // action is disabled from here on, so neither its button nor its close box
  // could shut it later. A file replacing the one shown keeps them.
  if (in.RecordingEmpty && !core_->Opening())
    for (TScopePanel p : {TScopePanel::Statistic, TScopePanel::Histogram, TScopePanel::GPS, TScopePanel::TrackOverlay})
      if (QAction* a = PanelAction(p); a && a->isChecked()) {
        a->setEnabled(true);
        a->trigger();
      }
  for (const auto& [name, state] : ComputeScopeActions(in))
    if (QAction* a = Action(name)) {
      a->setEnabled(state.Enabled);
      a->setVisible(state.Visible);
    }
  Action("actShowItemData")->setVisible(bool(OnShowData));
  ArrangeScopeToolbars();
  // A left panel whose action is disabled while on is closed.
  for (TScopePanel p : {TScopePanel::Files, TScopePanel::Explorer})
    if (QAction* a = PanelAction(p); !a->isEnabled() && a->isChecked() && panels_->Layout().CanSwitch(p)) {
      a->setEnabled(true);
      a->trigger();
      a->setEnabled(false);
    }
  Action("actExport")->setVisible(bool(OnExport));
  // The separator after Start/Stop comes and goes with it.
  const QList<QAction*> bar = toolbar_->actions();
  if (const qsizetype i = bar.indexOf(Action("actOnline")); i >= 0 && i + 1 < bar.size() && bar[i + 1]->isSeparator())
    bar[i + 1]->setVisible(Action("actOnline")->isVisible());
  const bool files = gridFiles_->rowCount() > 0;
  for (const char* n : {"actRemoveFile", "actShowFile", "actHideFile", "actSelectAllFiles", "actDeselectAllFiles",
                        "actInvertSelectionFiles"})
    Action(n)->setEnabled(files);
  Action("actOpen")->setEnabled(true);
  // Clearing the live samples waits until the run ends.
  Action("actClearPointData")->setEnabled(!in.Online);
  Action("actPhysical")->setEnabled(!in.RecordingEmpty);
  Action("actDecimal")->setEnabled(!in.RecordingEmpty);
  Action("actDecimal")->setVisible(!in.PlotMode);
  Action("actPhysical")->setVisible(!in.PlotMode);
  Action("actPlot")->setChecked(in.PlotMode);
  if (in.PlotMode) Action("actShowPoints")->setEnabled(false);
  // A map or track shown stays closable when what it showed changes.
  for (const char* n : {"actControlGPS", "actControlTrackOverlay"})
    if (QAction* a = Action(n); a->isChecked()) a->setEnabled(true);
  const bool gps = GpsCommandsAllowed() && !in.LiveChannels && !in.DbPinMode;
  for (const char* n : {"actControlGPS", "actControlTrackOverlay", "actLapView"}) Action(n)->setVisible(gps);
  // The panel control bars serve recordings; the separators go with the
  // buttons beside them.
  panels_->SetControlBarsVisible(pins_->RecordingMode());
  for (const char* n : {"toolbarPCSeparator5", "toolbarPCSeparator6"})
    if (QAction* s = panels_->RightControlBar()->findChild<QAction*>(n)) s->setVisible(gps);
  if (QAction* s = panels_->LeftControlBar()->findChild<QAction*>("toolbarLPCSeparator1"))
    s->setVisible(!in.LiveChannels);
  ApplyPinModeActions();
  SyncDataScroll();
  // The colour menu, its named colours included, follows "Custom".
  if (auto* colours = findChild<QMenu*>("pmColor")) {
    const bool enabled = Action("actCustomColor")->isEnabled();
    colours->menuAction()->setEnabled(enabled);
    for (QAction* a : colours->actions()) a->setEnabled(enabled);
  }
  UpdateScopeCaption();
  if (OnActionsUpdated) OnActionsUpdated();
}

void TnxFrameScope::SetScopeName(const std::string& name) {
  scopeName_ = name;
  UpdateScopeCaption();
}

void TnxFrameScope::UpdateScopeCaption() {
  if (!frmGlobal || !frmGlobal->IsScopeRegistered(this) || frmGlobal->Core().Variant == TnxVariant::Dastrel) return;
  if (QWidget* owner = window(); owner != this) owner->setWindowTitle(Q(OwnerCaption()));
}

std::string TnxFrameScope::OwnerCaption() const {
  // The files shown are named in recording mode only, and not while live
  // data runs beside them.
  const bool live = core_->PinSet() && core_->PinSet()->HasLiveChannels();
  if (!pins_->RecordingMode() || (!core_->TabModeRoot() && live)) return scopeName_;
  const bool sets = core_->MdfSet() && core_->YvdSet() && core_->CsSet() && core_->PinSet();
  const std::vector<std::string> files = sets ? core_->CollectFileNames() : std::vector<std::string>{};
  if (files.empty()) return scopeName_ + " [Empty]";
  if (files.size() == 1) return scopeName_ + " [" + ExtractFileName(files.front()) + "]";
  return scopeName_ + " [" + IntToStr(int64_t(files.size())) + " files analysed]";
}

void TnxFrameScope::CursorsChanged() {
  if (QAction* gps = map_ ? PanelAction(TScopePanel::GPS) : nullptr; gps && gps->isChecked())
    map_->SyncMapCursors(Chart().CursorsVisible(), Chart().Cursor1(), Chart().Cursor2());
  if (Chart().CursorsVisible())
    scopeCaption_->setText(Q(CursorDifferenceCaption(Chart().Cursor1(), Chart().Cursor2())));
  else
    scopeCaption_->setText("Oscilloscope");
  core_->RefreshCursorColumns();
  SetCursorCells(core_->Rows());
  if (!pins_->RecordingMode()) {
    SetCursorCells(pins_->Rows(Chart().CursorsVisible(), false));
    // A host of database pin mode follows the cursors by date and time.
    pins_->ReportCursors(QApplication::mouseButtons() != Qt::NoButton);
  }
}

// ------------------------------------------------------------------ grid

void TnxFrameScope::InvertSelection(QTableWidget& grid) {
  // The first row that was not marked takes the focus and its mark; every
  // other row's mark flips. With every row marked, only the first stays. A
  // row that lost the focus ends unmarked.
  const int count = grid.rowCount();
  if (count == 0) return;
  std::vector<bool> marked(static_cast<size_t>(count));
  for (const QModelIndex& i : grid.selectionModel()->selectedRows()) marked[size_t(i.row())] = true;
  const int before = grid.currentRow();
  int focus = -1;
  for (int r = 0; r < count; ++r)
    if (!marked[size_t(r)] && focus < 0) {
      focus = r;
      marked[size_t(r)] = true;
    } else {
      marked[size_t(r)] = !marked[size_t(r)];
    }
  if (focus < 0) {
    focus = 0;
    marked.assign(size_t(count), false);
    marked[0] = true;
  }
  if (before >= 0 && before < count && before != focus) marked[size_t(before)] = false;
  QItemSelection selection;
  for (int r = 0; r < count; ++r)
    if (marked[size_t(r)]) selection.select(grid.model()->index(r, 0), grid.model()->index(r, 0));
  grid.selectionModel()->setCurrentIndex(grid.model()->index(focus, std::max(grid.currentColumn(), 0)),
                                         QItemSelectionModel::NoUpdate);
  grid.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

std::vector<int> TnxFrameScope::MarkedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& i : gridDetails_->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<TScopeCustomData*> TnxFrameScope::MarkedItems() const {
  std::vector<TScopeCustomData*> items;
  for (int r : MarkedRows())
    if (TScopeCustomData* d = core_->ItemDataOfRow(r + 1)) items.push_back(d);
  return items;
}

std::vector<std::string> TnxFrameScope::MarkedFiles() const {
  std::vector<int> rows;
  for (const QModelIndex& i : gridFiles_->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> files;
  for (int r : rows) files.push_back(gridFiles_->item(r, 1)->data(Qt::UserRole).toString().toStdString());
  return files;
}

void TnxFrameScope::ApplyGridSelection() {
  if (pins_->RecordingMode()) {
    core_->ApplyGridSelection(gridDetails_->currentRow() + 1);
    return;
  }
  pins_->ApplyGridSelection(gridDetails_->currentRow());
  // A live run prints nothing.
  if (QAction* print = Action("actPrint")) print->setEnabled(core_->CountActiveSeries() > 0 && !live_->OnlineMode());
}

void TnxFrameScope::GridSelectionChanged() {
  // A press of the mouse reports its marks once, when it has set them all.
  if (filling_ || gridDetails_->Marking()) return;
  ApplyGridSelection();
  ShowActiveAxisPage();
  UpdateActions();
  // The item data and histogram panels show the focused row's item.
  ShowSelectedItemData();
  if (PanelAction(TScopePanel::Histogram)->isChecked()) ShowHistogram();
  chartWidget_->update();
}

void TnxFrameScope::GridClicked(int row, int column) {
  if (column != colShow) return;
  // A marked pin's box shows or hides every marked pin as the clicked one
  // was not; another pin's box only its own.
  if (!pins_->RecordingMode()) {
    std::vector<int> rows = MarkedRows();
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows = {row};
    ShowHidePins(rows, !pins_->PinShown(row));
    if (OnShowBoxClicked) OnShowBoxClicked(rows);
    return;
  }
  TScopeCustomData* d = core_->ItemDataOfRow(row + 1);
  if (!d || d->ValueKind != 0) return;
  core_->ApplyItemVisibility(*d, !d->Visible);
  filling_ = true;
  gridDetails_->item(row, colShow)->setCheckState(d->Visible ? Qt::Checked : Qt::Unchecked);
  filling_ = false;
  VisibilityChanged(false);
  if (OnShowBoxClicked) OnShowBoxClicked({row});
}

bool TnxFrameScope::ShowBoxOfMarkedRowPressed(const QPoint& at) {
  const QModelIndex index = gridDetails_->indexAt(at);
  if (!index.isValid() || index.column() != colShow ||
      !gridDetails_->selectionModel()->isRowSelected(index.row(), QModelIndex()))
    return false;
  // The box of a marked row shows or hides every marked row as the clicked
  // one was not; the marks stay.
  bool shown = false;
  if (!pins_->RecordingMode()) {
    shown = pins_->PinShown(index.row());
  } else if (const TScopeCustomData* d = core_->ItemDataOfRow(index.row() + 1)) {
    shown = d->Visible;
  } else {
    return false;
  }
  const std::vector<int> rows = MarkedRows();
  ShowHideMarked(!shown);
  if (OnShowBoxClicked) OnShowBoxClicked(rows);
  return true;
}

void TnxFrameScope::PrepareGridPopup() {
  fitFromButton_ = false;
  // The commands on all items name the axis group they act on.
  const QString group = QString::fromStdString(core_->SelectedGroup);
  Action("actShowAllItems")->setText(group.isEmpty() ? "Show all items" : "Show all items [" + group + "]");
  Action("actHideAllItems")->setText(group.isEmpty() ? "Hide all items" : "Hide all items [" + group + "]");
  if (!pins_->RecordingMode() || core_->PlotMode()) return;
  // The display mode ticks follow the one marked item.
  const std::vector<TScopeCustomData*> items = MarkedItems();
  const int mode = items.size() == 1 ? items.front()->DisplayMode : -1;
  Action("actPhysical")->setEnabled(!MarkedRows().empty());
  Action("actDecimal")->setEnabled(!MarkedRows().empty());
  Action("actPhysical")->setChecked(mode == 2);
  Action("actDecimal")->setChecked(mode == 1);
}

void TnxFrameScope::ShowHideMarked(bool show) {
  if (!pins_->RecordingMode()) {
    ShowHidePins(MarkedRows(), show);
    return;
  }
  for (TScopeCustomData* d : MarkedItems()) core_->ApplyItemVisibility(*d, show);
  VisibilityChanged();
}

void TnxFrameScope::VisibilityChanged(bool fillGrid) {
  // Separate mode's bands and pages count the items shown.
  if (Chart().Separate()) Chart().ArrangeAxesSeparate();
  if (fillGrid) FillItemGrid();
  ApplyGridSelection();
  ShowActiveAxisPage();
  UpdateSeparateBar();
  chartWidget_->update();
}

void TnxFrameScope::ShowHideAll(bool show) {
  if (!pins_->RecordingMode()) {
    std::vector<int> rows(size_t(pins_->Count()));
    for (size_t r = 0; r < rows.size(); ++r) rows[r] = int(r);
    ShowHidePins(rows, show);
    return;
  }
  for (TScopeCustomData* d : core_->AllItemData())
    if (core_->SelectedGroup.empty() || SameText(d->GroupName, core_->SelectedGroup))
      core_->ApplyItemVisibility(*d, show);
  VisibilityChanged();
}

void TnxFrameScope::ShowHideFiles(bool show) {
  for (const std::string& f : MarkedFiles())
    for (TScopeCustomData* d : core_->FileItems(f)) core_->ApplyItemVisibility(*d, show);
  VisibilityChanged();
}

// ------------------------------------------------------------------ commands

bool TnxFrameScope::OpenFile(const QString& path) {
  std::string error;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = core_->OpenFile(path.toStdString(), error);
  QApplication::restoreOverrideCursor();
  if (!ok) MessageDlg(error, mtError, TMsgDlgButtons{mbOK});
  // What the reader warned of while the file opened reaches the user too.
  if (ok && !core_->OpenWarnings().empty()) MessageDlg(core_->OpenWarnings(), mtWarning, TMsgDlgButtons{mbOK});
  // CoreChanged paints the chart again where a box was.
  CoreChanged();
  RebuildRecordingTabs();
  UpdateScopeCaption();
  if (ok) BuildMarkerLines();
  return ok;
}

void TnxFrameScope::ExecuteOpen() {
  const QString path = ChooseOpenFile ? ChooseOpenFile() : QString();
  // Where the box was, the chart is painted again before the file is read.
  chartWidget_->repaint();
  if (!path.isEmpty()) OpenFile(path);
}

void TnxFrameScope::ExecuteClear() {
  Action("actCursors")->setChecked(false);
  if (MessageDlg("This operation will remove all items from the oscilloscope. Do you want to continue?", mtConfirmation,
                 TMsgDlgButtons{mbYes, mbNo}) != mrYes)
    return;
  // The imported pins go as well, with the list of imported files: the
  // scope is back in recording mode (a host's database window stays).
  if (pins_->DbPinMode())
    pins_->ClearLivePins();
  else
    pins_->SetRecordingMode(true);
  core_->ClearScope();
  filling_ = true;
  while (yvdTabs_->count() > 0) yvdTabs_->removeTab(0);
  panels_->SetTabBarWanted(false);
  filling_ = false;
  LayoutPanels();
}

void TnxFrameScope::ExecuteRemove() {
  // Pin mode lists the imported pins, one row each, in place of the items.
  const bool pinMode = !pins_->RecordingMode();
  std::vector<const TMorlenBaseOutputPin*> pins;
  if (pinMode)
    for (int r : MarkedRows())
      if (const TMorlenBaseOutputPin* pin = pins_->Pin(r)) pins.push_back(pin);
  const std::vector<TScopeCustomData*> items = pinMode ? std::vector<TScopeCustomData*>{} : MarkedItems();
  if (items.empty() && pins.empty()) return;
  if (MessageDlg("This operation will remove selected items from the oscilloscope. Do you want to continue?",
                 mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) != mrYes)
    return;
  if (pinMode) {
    RemoveMarkedPins(pins);
    return;
  }
  std::vector<void*> objects;
  for (TScopeCustomData* d : items) objects.push_back(d->Item);
  core_->RemoveMarkedItems(objects);
}

void TnxFrameScope::ExecuteRemoveFiles() {
  for (const std::string& f : MarkedFiles()) core_->RemoveRootItems(f);
  FillItemGrid();
}

void TnxFrameScope::ExecuteSetFileOffset() {
  std::vector<TScopeCustomData*> items;
  for (const std::string& f : MarkedFiles())
    for (TScopeCustomData* d : core_->FileItems(f)) items.push_back(d);
  if (items.empty() || !AskTimeOffset) return;
  const double proposal = core_->CommonTimeOffset(items);
  double value = proposal;
  if (!AskTimeOffset(std::isnan(proposal) ? QString() : Q(FloatToStr(proposal)), value)) return;
  core_->SetTimeOffset(items, value);
  FillFilesGrid();
}

void TnxFrameScope::ExecuteItemOffset() {
  const std::vector<TScopeCustomData*> items = MarkedItems();
  if (items.empty() || !AskTimeOffset) return;
  const double proposal = core_->CommonTimeOffset(items);
  double value = proposal;
  if (!AskTimeOffset(std::isnan(proposal) ? QString() : Q(FloatToStr(proposal)), value)) return;
  core_->SetTimeOffset(items, value);
}

// ------------------------------------------------------------------ panning

void TnxFrameScope::ZoomHoriz(bool in) {
  if (pins_->RecordingMode()) {
    if (in)
      core_->ZoomInHoriz();
    else
      core_->ZoomOutHoriz();
    return;
  }
  // Pins hold all their samples: only the chart's window changes, and a
  // database host is asked for the new one.
  const double t0 = Chart().Time0(), t1 = Chart().Time1(), span = t1 - t0;
  const double a = in ? t0 + span * 0.1 : std::max(0.0, t0 - span * 0.1);
  const double b = in ? t1 - span * 0.1 : t1 + span * 0.1;
  if (pins_->DbPinMode()) {
    pins_->ShowDBWindow(false, a, b);
  } else {
    Chart().SetTimeWindow(a, b);
    SyncDataScroll();
  }
  chartWidget_->update();
}

void TnxFrameScope::DBWindowShown(bool whole) {
  timerHideScope_.stop();
  ConfigureScrollBar();
  if (!whole) return;
  ApplyGridSelection();
  if (Chart().Separate()) Chart().ArrangeAxesSeparate();
  ApplyAxisSettings();
  UpdateAxisMargin();
  chartWidget_->update();
}

void TnxFrameScope::PanTo(double t0, double t1) {
  Chart().SetTimeWindow(t0, t1);
  chartWidget_->update();
  if (!pins_->RecordingMode()) {
    // Pins hold all their samples: only the chart's window moves, and the
    // data scroll bar with it; a database host is asked for the window once
    // the pan rests.
    if (pins_->DbPinMode()) {
      dbPending_ = std::make_pair(t0, t1);
      if (!timerShowPoints_.isActive()) timerShowPoints_.start(core_->ShowPointsInterval());
    }
    SyncDataScroll();
    return;
  }
  core_->ScopeScroll(t0, t1);
  if (core_->ShowPointsArmed() && !timerShowPoints_.isActive()) timerShowPoints_.start(core_->ShowPointsInterval());
}

bool TnxFrameScope::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the search field finds the next item and goes no further.
  if (watched == edtFind_ && event->type() == QEvent::KeyPress && SearchKey(static_cast<QKeyEvent*>(event)))
    return true;
  // The space key changes nothing in the item grid (no check box toggles).
  if (watched == gridDetails_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space)
    return true;
  if ((watched == gridDetails_ || watched == gridDetails_->viewport()) && event->type() == QEvent::ContextMenu)
    PrepareGridPopup();
  if (event->type() == QEvent::MouseButtonDblClick && panels_) {
    const TCaptionPanel* grid = panels_->Panel(TScopePanel::Grid);
    if (watched == grid || watched == grid->CaptionLabel() || watched == grid->CaptionLabel()->parentWidget()) {
      FitLeftPanelsToGrid();
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonRelease && toolbar_ &&
      watched == toolbar_->widgetForAction(Action("actZoomResetVert")))
    fitFromButton_ = true;
  if (watched == gridDetails_->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* e = static_cast<QMouseEvent*>(event);
    showBoxPressed_ = e->button() == Qt::LeftButton && e->modifiers() == Qt::NoModifier &&
                      ShowBoxOfMarkedRowPressed(e->position().toPoint());
    if (showBoxPressed_) return true;
  }
  // Its release is no click of the box (the grid saw no press of it).
  if (watched == gridDetails_->viewport() && event->type() == QEvent::MouseButtonRelease && showBoxPressed_) {
    showBoxPressed_ = false;
    return true;
  }
  if (watched != chartWidget_) return QWidget::eventFilter(watched, event);
  // Pin mode's scroll bar follows whatever moved the chart's window.
  if (event->type() == QEvent::Paint) SyncDataScroll();
  // A live run follows the newest sample: no zooming, panning or cursor drags.
  if (live_->OnlineMode() && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
                              event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Wheel ||
                              event->type() == QEvent::MouseButtonDblClick))
    return true;
  switch (event->type()) {
    case QEvent::KeyPress: {
      // The numeric keypad's plus and minus (with Shift or Alt) are the keys
      // of the zoom actions; where the platform leaves the keypad out of
      // shortcuts (X11), they reach the chart, which runs the action here.
      // An action without its key, or disabled (online), leaves the key to
      // the chart's own handling.
      const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
      for (const char* name :
           {"actZoomInHoriz", "actZoomOutHoriz", "actZoomInVert", "actZoomOutVert", "actZoomInBoth", "actZoomOutBoth"})
        if (QAction* a = Action(name); a && a->isEnabled() && !a->shortcut().isEmpty() && a->shortcut() == pressed) {
          a->trigger();
          return true;
        }
      break;
    }
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      // A right press while the left drags a selection pans nothing (the
      // menu it asks for ends the selection, below).
      if (e->button() != Qt::RightButton || (e->buttons() & Qt::LeftButton)) break;
      panning_ = true;
      panned_ = false;
      panX_ = int(e->position().x());
      panT0_ = Chart().Time0();
      panT1_ = Chart().Time1();
      // The chart sees the press as well: its pointer takes the default shape.
      break;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!panning_ || !(e->buttons() & Qt::RightButton)) break;
      const int dx = int(e->position().x()) - panX_;
      if (std::abs(dx) < 3 && !panned_) return true;
      panned_ = true;
      const int width = std::max(1, Chart().ChartRect().Width());
      const double dt = -double(dx) / width * (panT1_ - panT0_);
      PanTo(panT0_ + dt, panT1_ + dt);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::RightButton) break;
      panning_ = false;
      // A menu asked for at the press comes now, unless the button dragged.
      if (menuPending_) {
        menuPending_ = false;
        if (!panned_) {
          QContextMenuEvent menu(QContextMenuEvent::Mouse, menuAt_, chartWidget_->mapToGlobal(menuAt_));
          QApplication::sendEvent(chartWidget_, &menu);
        }
        panned_ = false;
      }
      return true;
    }
    case QEvent::ContextMenu:
      // While the left button drags a selection, the menu asked for ends it
      // there, as a release of the left button would, and does not show.
      if (QGuiApplication::mouseButtons() & Qt::LeftButton) {
        const QPoint at = static_cast<QContextMenuEvent*>(event)->pos();
        Chart().Zoom.Active = false;
        Chart().ChartMouseUp(
            mbLeft, ChartShiftState(QGuiApplication::mouseButtons(), QGuiApplication::keyboardModifiers(), false),
            at.x(), at.y());
        chartWidget_->update();
        return true;
      }
      // A right-button drag pans; only a right click opens the menu. Where
      // the window system asks for the menu at the press (X11), it waits for
      // the release.
      if (panning_) {
        menuPending_ = true;
        menuAt_ = static_cast<QContextMenuEvent*>(event)->pos();
        return true;
      }
      if (panned_) {
        panned_ = false;
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}
