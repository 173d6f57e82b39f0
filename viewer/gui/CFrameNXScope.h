#pragma once
// The scope frame: the item grid and the loaded-files grid on the left, the
// chart with its tool bar, time scroll bar, load progress and recording tabs
// on the right. It owns the scope core and shows its state; every command
// ends in a core call.
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/gui/CUnitNXFileChoice.h"
#include "viewer/TnxScope.h"
#include "viewer/TnxScopeExplorer.h"
#include "viewer/TnxScopeImports.h"
#include "viewer/TnxScopeLaps.h"
#include "viewer/TnxScopeLive.h"
#include "viewer/TnxScopeMap.h"
#include "viewer/TnxScopePanels.h"
#include "viewer/TnxScopePins.h"
#include "viewer/gui/CScopeItemGrid.h"
#include "viewer/gui/CScopePanelHost.h"
#include "viewer/gui/MorlenRedChartWidget.h"

class QAction;
class QDrag;
class QDragMoveEvent;
class QDropEvent;
class QHBoxLayout;
class QImage;
class QToolButton;
class QKeyEvent;
class QPrinter;
class TAction;
class TcsData;
class TnxScopeSeparate;
class TyvdRoot;
struct Tmonitor_remote_list_struct;
class QLabel;
class QLineEdit;
class QMainWindow;
class QVBoxLayout;
class QMenu;
class QProgressBar;
class QScrollBar;
class QStackedWidget;
class QTabBar;
class QTableWidget;
class QToolBar;
class TmdfRoot;
class TyvdRoot;
class QVBoxLayout;
class TTrackOverlay;
class TGpsMapView;

class TnxFrameScope : public QWidget {
  Q_OBJECT
 public:
  explicit TnxFrameScope(TnxScopeReaders readers, QWidget* parent = nullptr);
  ~TnxFrameScope() override;

  TnxScope& Core() { return *core_; }
  TMorlenRedChartWidget& ChartWidget() { return *chartWidget_; }
  TMorlenRedChart& Chart() { return chartWidget_->Chart(); }
  QTableWidget& Grid() { return *gridDetails_; }
  QTableWidget& FilesGrid() { return *gridFiles_; }
  QTabBar& RecordingTabs() { return *yvdTabs_; }
  QTabBar& AxisGroupTabs() { return *pgAxisGroups_; }
  QScrollBar& ScrollBar() { return *scopeScrollBar_; }
  // Pin mode's time scroll bar (milliseconds over the pins' samples).
  QScrollBar& DataScroll() { return *dataScroll_; }
  QProgressBar& ProgressBar() { return *progressLoad_; }
  QLabel& ScopeCaption() { return *scopeCaption_; }
  QTimer& ShowPointsTimer() { return timerShowPoints_; }
  QTimer& HideScopeTimer() { return timerHideScope_; }
  // The frame's action of that name ("actClear", "actCursors", ...).
  QAction* Action(const std::string& name) const;

  // Opens a file through the reader of its extension; a failure is shown in
  // a message box and leaves the frame as it was.
  bool OpenFile(const QString& path);
  // Chooses the file of the open action; empty when cancelled. The default
  // shows the open box centred over the frame.
  std::function<QString()> ChooseOpenFile;
  // Asks for a time offset (seconds) with the proposal in the field (empty
  // for NaN); false when cancelled.
  std::function<bool(const QString& proposal, double& value)> AskTimeOffset;
  // Fired by "Export"; the action shows only while one is set. The layer
  // above fills it with the converter's export of the frame's items.
  std::function<void()> OnExport;

  // The grid may show the "Value", "Hex value" and "Group" columns (the
  // module tool's window sets it for the frame it embeds).
  bool LiveValueColumns = false;
  // Lays the item grid's columns out from the program's column table.
  void ApplyColumnTable();
  void UpdateWantedLeftWidth();
  // A double click on the item panel: the left group widens or narrows so
  // that the grid shows every column, leaving the right group its least width.
  void FitLeftPanelsToGrid();
  // The width of a cursor column: a value of ten digits and a sign.
  int CursorValueWidth() const;
  // The least width of a resizable grid column: its caption whole, and for
  // the value and cursor columns a value of ten digits; 0 for the fixed
  // "show" and colour columns.
  int MinimumColumnWidth(int column) const;
  // The cursor columns' texts of the grid's rows, each whole in its hint.
  void SetCursorCells(const std::vector<TScopeGridRow>& rows);
  // The header's menu: one entry per column, checked when shown, and
  // "Customize columns".
  QMenu* ColumnMenu();
  // Shows or hides the column of table entry `n` (1-based), keeping one.
  void ToggleColumn(int n);
  // The column settings dialog; true when closed with OK.
  std::function<bool()> CustomizeColumns;
  // ---- a host that embeds the frame and shows its own values in the item
  // grid (columns of its own in the column table)
  // After every rebuild of the item grid's rows: the host writes its cells.
  std::function<void()> OnItemGridFilled;
  // After a click on a show box changed the visibility of the items of these
  // grid rows (0-based).
  std::function<void(const std::vector<int>& rows)> OnShowBoxClicked;
  // The host gives the left group its width: the grid's columns no longer
  // widen it (the user's splitter still moves it).
  void SetLeftPanelWidth(int width);
  // Shows the loaded files' details (a file link in the grid was clicked).
  std::function<void(const std::string& path)> ShowFileDetails;
  // A click at `pos` in the item grid's name cell of `row`: the file link
  // there, if any, is followed.
  bool FollowGridLink(int row, const QPoint& pos);
  // ---- windows of the signal tools ----
  // The tools sit above the viewer, so the layer that creates the frame fills
  // these (WireScopeTools); an empty one leaves its action without effect.
  // The details of an item with its display record in the current tab; true
  // when OK changed what the window must read again.
  std::function<bool(TScopeCustomData& data, int tab)> ShowItemDetails;
  // The analysis name, edited in place; false when cancelled.
  std::function<bool(std::string& name)> AskScopeName;
  // A range for "Group and scale to..." starting from the proposal; a colour
  // (true in `recolour`) when the user asked for one.
  std::function<bool(double& lo, double& hi, TColor& colour, bool& recolour)> AskScaleRange;
  // A time window for the custom zoom starting from the chart's.
  std::function<bool(double& t0, double& t1)> AskTimeWindow;
  // "Add": the host adds items to the frame.
  std::function<void()> OnAddItem;
  // Called after the analysis name changed, so the owner can retitle itself.
  std::function<void()> OnScopeNameChanged;

  // ---- live view: Start/Stop (actOnline) and the live feed. A host adds
  // live PIN channels to the pin set (Core().AddPinItems or
  // Core().PinSet()->AddLiveChannel), calls actOnlineExecute and writes
  // samples to its live channels; the live timer moves them onto the curves.
  TnxScopeLive& Live() { return *live_; }
  bool OnlineMode() const { return live_->OnlineMode(); }
  void SetOnlineMode(bool value);
  void actOnlineExecute();
  QTimer& LiveTimer() { return timerLive_; }
  // One tick of the live timer: feed, live grid cells, repaint.
  void LiveTick();

  // ---- track overlay panel and lap mode (actControlTrackOverlay, actLapView)
  TTrackOverlay& TrackOverlay() { return *trackOverlay_; }
  TnxScopeLaps& Laps() { return *laps_; }
  QWidget& TrackOverlayPanel() { return *pnlTrackOverlay_; }
  QWidget& LapSelectorPanel() { return *pnlLapSelector_; }
  // ---- GPS map panel (actControlGPS)
  TnxScopeMap& Map() { return *map_; }
  TGpsMapView& MapView() { return *mapView_; }
  // The map page (empty: the program's page of the map provider set when
  // the page is first loaded) and how long its loading may take.
  std::string MapPageFile;
  int MapPageTimeoutMs = 15000;
  // The map panel's handler: writes and shows the route when shown.
  bool ShowGpsMap(bool on);

  // ---- pin mode (CFrameNXScopePins.cpp): files imported whole (".csv",
  // ".mat") shown as pins, and database pin mode for a host that supplies
  // the samples of the shown window.
  TnxScopePins& Pins() { return *pins_; }
  // After an import put its pins in: draws them, the grid and the actions.
  void ShowImportedPins();

  // ---- GPS route menu and recording-tab changes (CFrameNXScopeRoute.cpp)
  // "Export GPS Route data": the layer above exports the route of a
  // recording, named after the scope; true when a file was written.
  std::function<bool(const std::string& scopeName, TyvdRoot* recording)> ExportGpsRoute;
  QMenu& RouteMenu() { return *popupRoute_; }
  // Opens the route menu at a screen position; only a tab-mode recording has one.
  bool ShowRouteMenu(const QPoint& globalPos);
  bool actExportRouteExecute();
  // The map, the track overlay, the statistic and the histogram panels
  // follow the recording tab the user chose; a panel that has nothing to
  // show for it is closed.
  void RecordingTabChanged();

  // The track overlay panel's handler: loads the track when shown.
  bool ShowTrackOverlay(bool on);
  void actLapViewExecute();
  // A single MDF file with a GPS position channel, or a tab-mode recording.

  std::string ScopeName() const { return scopeName_; }
  void SetScopeName(const std::string& name);
  std::string OwnerCaption() const;
  // The caption of the window holding the frame follows the name and the
  // loaded files while the frame is registered with the viewer state form.
  void UpdateScopeCaption();

  // Reads the settings file (a missing one gives the defaults) and sets the
  // chart and the switches of the frame's actions from it.
  void ApplySettings(const std::string& fileName);
  void UpdateActions();
  // After every action update: a host that took over some of the actions
  // sets their state.
  std::function<void()> OnActionsUpdated;
  // Recording tabs as the core decides them, those with too few samples
  // hidden; with no tab left the oscilloscope is hidden.
  void RebuildRecordingTabs();
  void UpdateTabVisibility();
  // Rebuilds the DTC and event lines after a load or a tab change.
  void BuildMarkerLines();
  // What follows the recording tab shown (the user's choice, or a template
  // laid over the items): its lines, its panels and the item data windows.
  void TabShown();
  // The user (or the frame) chose recording tab `index`: refused in the XY
  // view when its X item has no values there, else shown.
  void RecordingTabChosen(int index);
  // The chart's left margin fits the widest scaling bound.
  void UpdateAxisMargin();
  // The time axis in seconds or in the data's date and time, as the
  // settings file says (frames registered with the viewer state form only).
  void ApplyAxisSettings();
  void FillItemGrid();
  void FillFilesGrid();
  // The marked rows of the item grid (0-based), in order, and their items.
  std::vector<int> MarkedRows() const;
  std::vector<TScopeCustomData*> MarkedItems() const;
  std::vector<std::string> MarkedFiles() const;
  // The chart was panned to [t0, t1] (right-button drag or the scroll bar).
  void PanTo(double t0, double t1);
  // "Zoom in" (in) or "Zoom out" of the time axis.
  void ZoomHoriz(bool in);
  // A database window shown (whole) or asked for by the scroll bar.
  void DBWindowShown(bool whole);

  // ---- side panels (CFrameNXScopePanels.cpp) ----
  TScopePanelHost& PanelHost() { return *panels_; }
  // Where a panel's content goes (a widget with a vertical box layout).
  QWidget* PanelBody(TScopePanel p) const { return panels_->Body(p); }
  QAction* PanelAction(TScopePanel p) const { return Action(ScopePanelInfo(p).Action); }
  void LayoutPanels();
  int CountShownPanels() const { return panels_->Layout().CountShownPanels(); }
  // What a panel does when its action is executed, after the recording-tab
  // test of the tool panels: with `on` it fills the panel and returns false
  // when it cannot (the panel is then switched off again). The layer above
  // fills these for the GPS map and the track overlay; the item data,
  // statistic and histogram panels have their own.
  std::array<std::function<bool(bool on)>, kScopePanelCount> PanelHandlers;
  // Makes the data table window of an item inside `parent` and loads it;
  // null when the item cannot have one. Filled by the layer above.
  std::function<QWidget*(QWidget* parent, TScopeCustomData& item)> CreateItemDataWindow;
  // Fills the statistic panel's body for the scope's recording or live set;
  // false when there is nothing to show.
  std::function<bool(QWidget* body)> FillStatistics;
  // Shows an item's histogram in the histogram panel's body (tab = the
  // current recording tab); false when it cannot.
  std::function<bool(QWidget* body, TScopeCustomData& item, int tab)> FillHistogram;
  // An item leaves the scope: the histogram panel's body forgets it when it
  // shows it (its samples are read from the item's file).
  std::function<void(QWidget* body, const void* item)> ForgetHistogramItem;
  bool ShowSelectedItemData();
  QWidget* FindItemDataWindow(const void* item) const;
  void ShowItemDataWindow(QWidget* window);
  int FindItemDataTab(QWidget* window) const;
  void CloseItemDataWindow(QWidget* window);
  void CloseItemDataWindowOf(const void* item);
  void CloseAllItemDataWindows();
  QTabBar& ItemDataTabs() { return *pgItemData_; }
  bool ShowStatistics();
  bool ShowHistogram();

  // ---- templates (CFrameNXScopeTemplates.cpp) ----
  // Saves the scope's look; false when refused, cancelled or not written.
  bool SaveTemplate();
  // Lays a template over the scope's items; false when the file is not one.
  bool LoadTemplate(const std::string& file);
  // Sets the view actions' ticks from the chart's modes.
  void SyncViewActions();
  // The template file to save (with a proposed name) or to open; empty when
  // cancelled. The default asks through the viewer state form's dialog.
  std::function<std::string(bool save, const std::string& defaultName)> ChooseTemplateFile;

  // ---- search and zoom (CFrameNXScopeSearch.cpp) ----
  // Finds the next or previous grid row whose name or units hold the search
  // text, wrapping round; false (with the system's sound) when none does.
  bool FindItem(bool forward);
  void SelectOnlyRow(int row);
  QLineEdit& SearchEdit() { return *edtFind_; }
  QWidget& SearchBar() { return *pnlSearch_; }

  // ---- calculated signals (CFrameNXScopeCalculated.cpp) ----
  // Replaces the shown calculated signals by a container's (asked for when
  // the name is empty); false when refused, cancelled or unreadable.
  bool LoadCalculatedSignals(const std::string& fileName);
  // The editor of the layer above: a new signal (the file the item picker
  // opens on), null when cancelled; editing a signal in place.
  std::function<std::unique_ptr<TcsData>(const std::string& preselectFile)> NewCalculatedSignal;
  std::function<bool(TcsData* signal)> EditCalculatedSignal;
  // The container to load; empty when cancelled.
  std::function<std::string()> ChooseCalculatedFile;

  // ---- chart image (CFrameNXScopeImage.cpp) ----
  // The chart as drawn, on white, without the measuring cursors (they stay
  // where they were on screen).
  QImage ChartImage();
  // A PNG file for a name ending in ".png", else a JPEG file of quality 80
  // (named with ".jpg" after it unless its name is a JPEG one); false (after
  // the error box) when not written.
  bool SaveChartImage(const std::string& file);
  void CopyChartToClipboard();
  void PrintChart(QPrinter& printer);
  // "Print": the chart in the print preview (with at least one curve shown).
  void PrintPreview();
  // The image file to write; empty when cancelled.
  std::function<std::string()> ChooseImageFile;

  // ---- XY scatter view (CFrameNXScopeXY.cpp) ----
  void SelectXItem(int row);
  void LeaveXYView();
  // Builds the X item menu of the XY button anew from the rows shown.
  void ShowPlotDropDown();
  QMenu& PlotItemsMenu() { return *popupPlotItems_; }

  // ---- explorer, DBC imports, separate-mode paging, item data of marked
  // rows (CFrameNXScopeExplorer.cpp, CFrameNXScopeImports.cpp,
  // CFrameNXScopeSeparate.cpp, CFrameNXScopePanels.cpp) ----
  TnxScopeExplorer& Explorer() { return *explorer_; }
  QTableWidget& ExplorerGrid() { return *gridExplorer_; }
  // Lists the recordings beside the shown one; false (after telling the
  // user when the folder holds no other) when there is nothing to list.
  bool FillExplorer();
  // Shows the same items of the listed recording of `row`; false when it is
  // the shown one or cannot be loaded (said in a message box).
  bool SwitchExplorerTo(int row);
  // "Import signals": the layer above asks for the DBC signals to monitor in
  // the recording and returns their list, null when cancelled.
  std::function<std::unique_ptr<Tmonitor_remote_list_struct>(TyvdRoot* recording)> ChooseDbcSignals;
  // "Import MUX": the DBC file to read (empty when cancelled) and its
  // multiplexer marks (false when it cannot be read), the reader being the
  // layer above's.
  std::function<std::string()> ChooseDbcFile;
  std::function<bool(const std::string& file, std::vector<TMuxMark>& marks)> ReadMuxMarks;
  bool ImportSignalsDBC();
  bool ImportMUX();
  TnxScopeSeparate& SeparatePaging() { return *separate_; }
  QWidget& SeparatePageBar() { return *pnlSeparateTrackBar_; }
  QToolButton& SeparateItemsButton() { return *btnSeparateItems_; }
  QScrollBar& SeparateScrollBar() { return *scrollSeparateMode_; }
  QMenu& SeparateItemsMenu() { return *popupSeparateItems_; }
  QTimer& SeparatorChangeTimer() { return timerSeparatorChange_; }
  // Separate mode on or off, with its page bar.
  void SetSeparate(bool on);
  void ChooseSeparatePageSize(const std::string& menuItemName);
  // The page that holds the active item's axis is shown.
  void ShowActiveAxisPage();
  // "Show item(s) data": the host's handler per marked item when set (the
  // action shows only then), else a data table per item in the item data panel.
  std::function<void(TScopeCustomData& item)> OnShowData;
  void ShowItemsData();
  // Points a data window of a recording signal at a recording tab (filled by
  // the layer above, whose tables they are).
  std::function<void(QWidget* window, int tab)> SetItemDataWindowTab;
  // After a tab change: the data windows of recording signals read the tab
  // of the frame's first recording signal.
  void RetargetItemDataWindows();
  // The dock of the chart's tool bars (the scope and the zoom tool bar),
  // which the user may move to any side of the chart or float.
  QMainWindow& ScopeDock() { return *scopeDockUp_; }
  QToolBar& ScopeToolbar() { return *toolbar_; }
  QToolBar& ZoomToolbar() { return *zoomToolbar_; }
  // The zoom tool bar beside the scope tool bar while it fits, else on a
  // row of its own (only while both sit in the top dock).
  void ArrangeScopeToolbars();
  // The chart's drag events, passed on unchanged when set (a drop of items
  // from a tree of the host, for instance).
  std::function<void(QDragMoveEvent* event)> OnScopeDragOver;
  std::function<void(QDropEvent* event)> OnScopeDragDrop;
  // A value axis dragged out of the plot starts a drag of its item: the
  // data names the item (text: its label; kScopeItemMimeType: its label and
  // the source frame), and the drop targets of the program receive it.
  static constexpr const char* kScopeItemMimeType = "application/x-qdekcal-scope-item";
  // Runs the drag; a test sees it here instead of the platform's drag loop.
  std::function<void(QDrag& drag)> ExecItemDrag;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The viewer messages the viewer state form relays.
  bool event(QEvent* event) override;

 private:
  QAction* AddAction(const std::string& name, const QString& caption, const QKeySequence& key = {},
                     bool checkable = false);
  void BuildActions();
  void BuildLayout();
  void BuildColumns();
  void ConfigureScrollBar();
  void CoreChanged();
  void ViewerMessage(uint32_t message, const void* param);
  void SettingsApplied();
  void ShowProgress(int percent);
  void CursorsChanged();
  void GridSelectionChanged();
  // The focused row's item (in pin mode its pin) gives the active curve;
  // "Print" follows the curves shown.
  void ApplyGridSelection();
  void GridClicked(int row, int column);
  void RebuildGroupTabs();
  void ExecuteOpen();
  void ExecuteClear();
  void ExecuteRemove();
  void ExecuteSetFileOffset();
  void ExecuteItemOffset();
  void ExecuteRemoveFiles();
  void ShowHideMarked(bool show);
  // After items were shown or hidden: separate mode's bands, the grid, the
  // active item and the page bar.
  void VisibilityChanged(bool fillGrid = true);
  // A press on the show box of a marked row shows or hides all marked rows;
  // true when it did (the press goes no further).
  bool ShowBoxOfMarkedRowPressed(const QPoint& at);
  bool showBoxPressed_ = false;
  // Captions and ticks of the item grid's pop-up menu as it opens.
  void PrepareGridPopup();
  void InvertSelection(QTableWidget& grid);
  void ShowHideAll(bool show);
  void ShowHideFiles(bool show);
  void BuildPanels();
  void BuildXYActions();
  void BuildTemplateActions();
  void BuildEventActions();
  void BuildSearchZoomActions();
  void BuildImageActions();
  void BuildCalculatedActions();
  void BuildCalculatedToolbar(QVBoxLayout* gridLayout);
  void BuildSearchBar(QVBoxLayout* gridLayout);
  bool SearchKey(QKeyEvent* event);
  void FillRecentTemplates();
  void ConfigureXYScrollBar();
  void XYScrolled(int position, int page);
  void PanelActionExecuted(TScopePanel p, bool on);
  bool RecordingTabVisible() const;
  // The actions that open the signal tools' windows (CFrameNXScopeTools.cpp).
  void BuildToolActions();
  void ExecuteItemProperties();
  void ExecuteFileProperties();
  void ExecuteEditScopeName();
  void ExecuteGroupScaleTo();
  void ExecuteZoomCustomHoriz();
  void ReadVisibleWindow();
  void BuildExplorer();
  void PaintExplorer();
  void RetargetDataWindowsToRecording(const std::vector<std::pair<QWidget*, uint16_t>>& windows);
  void BuildImportActions();
  void BuildSeparatePageBar(QHBoxLayout* chartRowLayout);
  void UpdateSeparateBar();
  void BuildToolbarDocking();
  // Button sizes for the side a tool bar is docked at.
  void SizeToolbarButtons(QToolBar* bar);
  QMainWindow* scopeDockUp_ = nullptr;
  QToolBar* zoomToolbar_ = nullptr;
  int arrangedWidth_ = -1;
  int resizedWidth_ = -1;
  // The chart area changed its width: the window is read again at the new
  // pixel width once the resizing settles.
  void ScopeResized();
  QMenu* popupCCS_ = nullptr;
  void FillRecentCalculated();
  QWidget* OpenItemDataWindow(TScopeCustomData& item);
  std::unique_ptr<TnxScopeExplorer> explorer_;
  QTableWidget* gridExplorer_ = nullptr;
  std::unique_ptr<TnxScopeImports> imports_;
  std::unique_ptr<TnxScopeSeparate> separate_;
  QWidget* pnlSeparateTrackBar_ = nullptr;
  QToolButton* btnSeparateItems_ = nullptr;
  QScrollBar* scrollSeparateMode_ = nullptr;
  QMenu* popupSeparateItems_ = nullptr;
  QTimer timerSeparatorChange_;
  bool settingSeparate_ = false;

  // Children of the frame (Qt parent ownership).
  TScopeItemGrid* gridDetails_ = nullptr;
  QTableWidget* gridFiles_ = nullptr;
  QTabBar* yvdTabs_ = nullptr;
  QTabBar* pgAxisGroups_ = nullptr;
  QScrollBar* scopeScrollBar_ = nullptr;
  QProgressBar* progressLoad_ = nullptr;
  QLabel* scopeCaption_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QMenu* popupPlotItems_ = nullptr;
  QMenu* popupRoute_ = nullptr;
  std::unique_ptr<TnxScopePins> pins_;
  // Ends with every mark cleared and the first row focused and marked.
  void FillPinGrid();
  // Pin mode: the curves of grid rows (0-based) shown or hidden, and the
  // marked rows' curves coloured (their axes too for a named colour); the
  // grid keeps its rows and marks.
  void ShowHidePins(const std::vector<int>& rows, bool show);
  void ColourPins(TColor colour, bool axisToo);
  // Pin mode's "Remove" of the marked rows' pins (asked before).
  void RemoveMarkedPins(const std::vector<const TMorlenBaseOutputPin*>& pins);
  void PinModeOnlineExecute();
  void ApplyPinModeActions();
  // Pin mode's time scroll bar: shown offline while pins are listed, its
  // thumb following the chart's window; only a move by the user pans the chart.
  QScrollBar* dataScroll_ = nullptr;
  bool settingDataScroll_ = false;
  // Counts of dataScroll_ a second: 1000, fewer over times past its range.
  double dataScrollPerSecond_ = 1000;
  void BuildDataScroll(QVBoxLayout* scopeLayout);
  void SyncDataScroll();
  void BuildRouteActions();
  QMenu* popupTemplates_ = nullptr;
  QWidget* pnlSearch_ = nullptr;
  QToolBar* calcToolbar_ = nullptr;
  // The chart's action links (its pop-up menu) point at the frame's actions
  // and follow their state (CFrameNXScopeChartLinks.cpp).
  void BuildChartLinks();
  void UnlinkChart();
  std::vector<std::unique_ptr<TAction>> chartActions_;
  std::vector<QMetaObject::Connection> chartLinkSync_;
  // "Show labels" and the notes typed on the curves (CFrameNXScopeNotes.cpp).
  void BuildNoteActions();
  QLineEdit* edtFind_ = nullptr;
  TScopePanelHost* panels_ = nullptr;
  QTabBar* pgItemData_ = nullptr;
  QStackedWidget* itemDataStack_ = nullptr;
  std::map<QWidget*, const void*> itemDataWindows_;
  QMenu* columnMenu_ = nullptr;
  bool hostLeftWidth_ = false;
  TMorlenRedChartWidget* chartWidget_ = nullptr;
  std::unique_ptr<TnxScope> core_;
  std::unique_ptr<TnxScopeLive> live_;
  std::unique_ptr<TnxScopeLaps> laps_;
  std::unique_ptr<TnxScopeMap> map_;
  TGpsMapView* mapView_ = nullptr;
  TTrackOverlay* trackOverlay_ = nullptr;
  QWidget* pnlTrackOverlay_ = nullptr;
  QWidget* pnlLapSelector_ = nullptr;
  QVBoxLayout* lapSelectorLayout_ = nullptr;
  void BuildLapSelector();
  // The track's markers changed or it was loaded again.
  void LapsMayHaveChanged();
  bool OverlayAvailable() const;
  bool GpsCommandsAllowed() const;
  QTimer timerLive_;
  void LiveStateChanged();
  std::map<std::string, QAction*> actions_;
  QTimer timerShowPoints_;
  // Hides the time scroll bar while a window read takes longer than 200 ms.
  QTimer timerHideScope_;
  bool ScrollBarWanted() const;
  std::string scopeName_;
  bool filling_ = false;
  // While another recording takes the place of the one shown, its item data
  // panel is held hidden: window reads leave the data panels alone.
  bool switchingRecording_ = false;
  bool settingScroll_ = false;
  // Seconds per step of the time scroll bar: the MDF time step while MDF items
  // are shown, else a millisecond (a whole number of them over a span of more
  // than the bar holds).
  double scrollUnit_ = 0.001;
  bool panning_ = false;
  // The window a pan in database pin mode asks the host for when it rests.
  std::optional<std::pair<double, double>> dbPending_;
  // "Fit selected item(s) data" came from its tool button (every pin is
  // fitted), not from the grid's pop-up menu (the marked ones).
  bool fitFromButton_ = false;
  bool panned_ = false;
  // The chart's menu asked for at a right press, shown at its release.
  bool menuPending_ = false;
  QPoint menuAt_;
  int panX_ = 0;
  double panT0_ = 0, panT1_ = 0;
  // Told of every file about to close while the frame takes no relays.
  int closingWatcher_ = 0;
};
