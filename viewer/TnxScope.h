#pragma once
// The scope's logic without a display: the four signal sets whose items it
// shows (MDF channels, recording signals, calculated signals, PIN channels),
// each item's output pin, chart series and per-tab ranges, the time-window
// refresh that reads every set at the chart's pixel width, the deferred
// refresh of panning, recording tabs, the item grid's rows, axis groups and
// scaling, time offsets and the loaded-files list, and the state of the
// frame's actions. The scope frame owns one and shows its state; the command
// line reads through the same refresh.
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/MorlenBasePin.h"
#include "viewer/MorlenRedChart.h"
#include "viewer/MorlenRedChartContainer.h"

class TMDFReader;
class TYVDReader;
class TCCSReader;
class TPinReader;
class TmdfSignalSet;
class TyvdSignalSet;
class TcsSignalSet;
class TPinSignalSet;
class TmdfCN;
class TyvdSignal;
class TyvdRoot;
class TcsData;
class TcsRoot;
class TPinChannel;
class TcsHeadlessCalculation;
class TnxScopePins;
struct TcsItemRecord;
struct TScopeTemplate;

// The readers whose sets the scope borrows; any of them may be missing.
struct TnxScopeReaders {
  TMDFReader* Mdf = nullptr;
  TYVDReader* Yvd = nullptr;
  TCCSReader* Ccs = nullptr;
  TPinReader* Pin = nullptr;
};

enum class TScopeItemKind { Mdf, Recording, Calculated, Pin };

struct TTabValueRange {
  double FullMin = 0, FullMax = 0;
  double MinVal = 0, MaxVal = 0;
  double AxisMin = 0, AxisMax = 0;
  double LiveMin = NAN, LiveMax = NAN;
  long double Offset = 0;
};

struct TTabInfo {
  bool Initialized = false;
  bool DoScale = false;
  bool DoScaleBegin = false;
  bool KeepRange = false;
  double OffsetTime = 0;
  TTabValueRange Hex, Phys, XY;
  std::vector<double> SampleTimes;
  bool NoData = false;
};

struct TScopeTabWindow {
  double ScopeStartTime = 0;
  double ScopeEndTime = -1;
  double Time0 = 0;
  double Time1 = -1;
  int GPSPointCounter = 0;
  bool GPSVisible = false;
};

// One shown item: its pin and series on the chart and its per-tab state.
struct TScopeCustomData {
  TScopeItemKind Kind = TScopeItemKind::Mdf;
  void* Item = nullptr;
  int Number = 0;
  int GroupID = -1;
  std::string GroupName;
  TMorlenRedFastLineInputPin* InputPin = nullptr;
  // The pin that feeds the item's series: a PIN channel's own source pin
  // when it has one, else the scope's pin of the item (OwnOutputPin).
  TMorlenBaseOutputPin* OutputPin = nullptr;
  std::unique_ptr<TMorlenBaseOutputPin> OwnOutputPin;
  bool Visible = true;
  bool HiddenAsXAxis = false;
  uint8_t DisplayMode = 2;  // 0 raw only, 1 decimal, 2 physical
  uint8_t ValueKind = 0;    // 0 numeric, 1 text, 2 raw bytes
  bool Convertible = false;
  TRedFastLineSeries* Series = nullptr;
  // Lap mode: one more curve per lap of the track, lap i + 1 at index i.
  std::vector<TRedFastLineSeries*> LapSeries;
  std::vector<TTabInfo> Tabs;
  // Points of the window being read; they reach the series only when every
  // set has been read, so a stopped read leaves the last window whole.
  std::vector<std::pair<double, double>> Pending;
  // Disposed while the scope holds disposals: it leaves when they end.
  bool Disposed = false;

  TTabValueRange& Block(int tab) { return DisplayMode == 2 ? Tabs[size_t(tab)].Phys : Tabs[size_t(tab)].Hex; }
};

// A file's item (MDF channel, recording signal, PIN channel) as the pointer
// alternative of Signal, a std::variant that holds them; a calculated item
// gives the empty alternative.
template <class Signal>
Signal FileItemSignal(const TScopeCustomData& d) {
  switch (d.Kind) {
    case TScopeItemKind::Mdf:
      return static_cast<TmdfCN*>(d.Item);
    case TScopeItemKind::Recording:
      return static_cast<TyvdSignal*>(d.Item);
    case TScopeItemKind::Pin:
      return static_cast<TPinChannel*>(d.Item);
    case TScopeItemKind::Calculated:
      break;
  }
  return std::monostate{};
}

// One row of the item grid.
struct TScopeGridRow {
  int Number = 0;
  // The item (MDF channel, recording signal, ...); its data is looked up on
  // use, since a forced refresh makes the data again.
  void* Item = nullptr;
  std::string Name, Units;
  std::string Cursor1 = "--", Cursor2 = "--", Difference = "--";
  std::string Min, Max;
  std::string ColorText;  // "ASCII" / "RAW" for items that are not drawn as curves
  bool Greyed = false;
};

// One row of the loaded-files grid.
struct TScopeFileRow {
  std::string Path, Name, Folder, Offset;
};

// Visible and enabled state of the frame's actions.
struct TScopeActionState {
  bool Visible = true;
  bool Enabled = false;
};

// What the action state depends on besides the scope's own state.
struct TScopeActionInputs {
  bool RecordingMode = true;
  bool RecordingEmpty = true;
  bool LiveEmpty = true;
  bool Online = false;
  bool PlotMode = false;
  bool LiveDataMode = false;
  bool DbPinMode = false;
  bool LiveChannels = false;
  bool TabMode = false;
  // The scope shows one MDF file, and that file holds a GPS channel.
  bool MdfGpsItem = false;
  bool UseOnlineMode = true;
  bool CursorsChecked = false;
  bool SeparateChecked = false;
  bool ItemsPanelChecked = true;
  bool ItemDataChecked = false;
  bool LapMode = false;
  bool ItemDataPanelVisible = false;
  bool CalculatedSetExists = false;
  bool CalculatedSetHasItems = false;
  bool FocusedIsCalculated = false;
  bool ExportAssigned = false;
  int MarkedRows = 0;
  int ActiveSeries = 0;
};

// What the settings file says of the frame's switches (section nxOscilloscope).
struct TScopeSettings {
  bool SeparateMode = false;
  bool StepMode = false;
  bool AxisMode = false;
  bool ShowPoints = false;
  bool ShowLabels = true;
  bool ShowDTCs = false;
  bool ShowEvents = false;
  bool ShowLocator = true;
  bool DistanceAxis = true;
};

// The action table of the frame as a function of the inputs.
std::map<std::string, TScopeActionState> ComputeScopeActions(const TScopeActionInputs& in);

// The trace colours of the "Color" menu by name ("Maroon" .. "MedGray");
// black for any other name.
TColor NamedTraceColour(const std::string& name);
extern const char* const kNamedTraceColours[19];

// Widens a range: a NaN end takes the other's value, both NaN give 0..0;
// unequal ends move outwards by 10 % of their difference, equal ones by 0.01.
void ExpandRange(double& lo, double& hi);
// Spreadsheet-column letters of a group number: 1 "A", 26 "Z", 27 "AA".
std::string GroupLetters(int number);
// "Oscilloscope [Cursor difference: 1.500 sec]".
std::string CursorDifferenceCaption(double cursor1, double cursor2);
// A scaling bound as the margin measures it: rounded to three decimals,
// "#,##0.000".
std::string AxisMarginText(double value);
// The evaluation times (s) of a calculated signal of a fixed rate (ms) over
// the window [t0, t1] at `resolution` pixels: the first of the rate's steps
// in each pixel column, found column by column.
void FixedRateTimes(double t0, double t1, double rate, int resolution, std::vector<double>& times);

class TnxScope {
 public:
  TnxScope(TMorlenRedChart& chart, TnxScopeReaders readers);
  ~TnxScope();
  TnxScope(const TnxScope&) = delete;
  TnxScope& operator=(const TnxScope&) = delete;

  TMorlenRedChart& Chart() { return chart_; }
  const TnxScopeReaders& Readers() const { return readers_; }

  // Reads the scope's settings (a missing file or key gives the defaults)
  // and applies the chart's colours, grid, point symbol and modes.
  TScopeSettings ReadSettings(const std::string& fileName, TColor background = clWhite);

  // ---- sets and items ----
  void SetMDFSignalSet(std::unique_ptr<TmdfSignalSet> set);
  void SetYVDSignalSet(std::unique_ptr<TyvdSignalSet> set);
  void SetCSSignalSet(std::unique_ptr<TcsSignalSet> set);
  void SetPinSignalSet(std::unique_ptr<TPinSignalSet> set);
  // Makes an empty set of every kind whose reader exists.
  void AttachEmptySets();
  TmdfSignalSet* MdfSet() const { return mdf_.get(); }
  TyvdSignalSet* YvdSet() const { return yvd_.get(); }
  TcsSignalSet* CsSet() const { return cs_.get(); }
  TPinSignalSet* PinSet() const { return pin_.get(); }

  void AddMDFItems(std::unique_ptr<TmdfSignalSet> set);
  void AddYVDItems(std::unique_ptr<TyvdSignalSet> set);
  void AddCSItems(std::unique_ptr<TcsSignalSet> set);
  void AddPinItems(std::unique_ptr<TPinSignalSet> set);

  // Opens a file with the reader of its extension and shows all its items.
  // On failure the scope is left as it was and `error` holds the reader's
  // message. A file the reader holds already is refused, or with
  // `reuseLoaded` shown from what the reader holds. A file that yields no
  // signal data is refused too (and closed again). What the readers warn of
  // on the way is kept in OpenWarnings().
  bool OpenFile(const std::string& path, std::string& error, bool reuseLoaded = false);
  const std::string& OpenWarnings() const { return openWarnings_; }
  // True while OpenFile runs, or a template's items take the place of those
  // shown: a scope emptied for them is not empty for long.
  bool Opening() const { return opening_; }

  // Removes every item without asking; the XY view ends first.
  void ClearScope();
  // A message the viewer state relays from the readers: 0x8001 a file (its
  // root object) is about to close, so its items leave; 0x8002 a note was
  // read (a TnxmsgNoteRead) and goes onto its item's curve; 0x8003 the grid's
  // file indicator changed. Other messages change nothing here.
  void ViewerMessage(uint32_t message, const void* param);
  // Called when a closed file leaves the scope with no recording items.
  std::function<void()> OnRecordingEmptied;
  // Removes the items (MDF channels, recording signals, calculated signals,
  // PIN channels); each leaves its set and its series the chart.
  void RemoveItems(const std::vector<void*>& items);
  // The "Remove" command on the items marked: the XY view's X item stays,
  // and the XY view ends when fewer than two items are left.
  void RemoveMarkedItems(const std::vector<void*>& items);
  void RemoveRootItems(const std::string& path);
  bool IsRecordingEmpty() const;
  bool IsLiveEmpty() const { return true; }

  // Every shown item in the order of the sets (MDF time channels left out).
  std::vector<TScopeCustomData*> AllItemData() const;
  // The items of the four sets, MDF time channels and items not read yet included.
  int SetItemCount() const;
  TScopeCustomData* FindItemData(const void* item) const;
  std::string GetItemName(const TScopeCustomData& d) const;
  std::string GetItemUnits(const TScopeCustomData& d) const;
  std::string ItemFileName(const TScopeCustomData& d) const;
  TScopeCustomData* ItemDataOfRow(int row) const;
  // The item a grid row shows (row 0 is the header): null when none.
  void* GetRowItem(int row) const;
  // 2 (physical) for an item that is not in the scope.
  uint8_t GetItemDisplayMode(const void* item) const;
  // For the host that shows and hides items of its embedded scope.
  void SetItemVisible(const void* item, bool visible);
  bool GetItemVisible(const void* item) const;

  // ---- refresh ----
  void ShowTimeRange(bool force, double t0, double t1);
  int GetScopeResolution() const;
  double GetTabEndTime() const;
  // In pin mode: the latest last point of the curves holding points.
  double GetDataEndTime() const;
  // The pin mode that lives beside this scope; nullptr when none.
  void SetPins(const TnxScopePins* pins) { pins_ = pins; }
  bool Refreshing() const { return refreshing_; }
  bool FirstRefreshDone() const { return firstRefreshDone_; }
  void ResetFirstRefresh() { firstRefreshDone_ = false; }
  bool BulkChange = false;
  double LastRequestedStart() const { return lastRequestedStart_; }
  // The deferred refresh (the frame runs a timer of this interval while armed).
  bool ShowPointsArmed() const { return showPointsArmed_; }
  int ShowPointsInterval() const { return showPointsInterval_; }
  // The chart was panned to [t0, t1]: arms the deferred refresh.
  void ScopeScroll(double t0, double t1);
  // Arms the deferred refresh for [t0, t1] even when it starts where the
  // last read did (the chart's pixel width changed).
  void ArmRefresh(double t0, double t1);
  // The deferred refresh's timer fired.
  void ShowPointsTimer();
  // A selection or reset from the chart's mouse (times only).
  void ZoomTime(double t0, double t1) { ShowTimeRange(false, t0, t1); }
  void ZoomReset() {
    if (plotMode_)
      ShowXYRange(true, 0, 0);
    else
      ShowTimeRange(false, 0, GetTabEndTime());
  }
  // A selection on the value axes: low and high in percent of each item's
  // axis; reset puts every axis back to its item's scaling range.
  void ZoomValues(double low, double high, bool reset);
  void ZoomInHoriz();
  void ZoomOutHoriz();
  // Every item's value axis (with `everySeries`, as in pin mode: every
  // curve's) narrowed (in) or widened by a tenth of its range at each end;
  // nothing while a deferred refresh is pending.
  void ZoomValueAxes(bool in, bool everySeries = false);
  // Every curve's value axis to the margin-widened range of its points.
  void FitAxesToData();
  // "Fit selected item(s) data": the value axis of every item the grid
  // lists to its scaling range (in the XY view, its XY range).
  void FitListedItems();
  // Milliseconds of a monotonic clock; tests set their own.
  std::function<double()> Clock;
  // Lets pending user input run during a long read (the frame processes its
  // events here); a pan in there arms the deferred refresh, which stops the read.
  std::function<void()> OnProcessMessages;
  // Progress display of long reads: percent, or -1 to hide.
  std::function<void(int percent)> OnProgress;
  bool ProgressVisible() const { return progressVisible_; }
  // A recording read showed the progress bar in place of the chart; the end
  // of the refresh shows the chart again.
  bool ChartHidden() const { return chartHidden_; }
  // Called after every refresh and item change (the frame redraws).
  std::function<void()> OnChanged;
  // After every window read that reached the chart.
  std::function<void()> OnWindowRead;
  // A window read begins (true) and ends (false), also when it stops early.
  std::function<void(bool reading)> OnReading;
  std::function<void()> OnEmptyScope;
  int RefreshCount() const { return refreshCount_; }
  // The last refresh was forced (until the item grid is rebuilt).
  bool LastForce() const { return lastForce_; }

  // ---- tabs ----
  // The recording reader reads the live data of its recordings again; the
  // tabs are set up anew, every item has an entry per tab and the last tab
  // is the current one.
  void RefreshLiveRecording();
  TyvdRoot* TabModeRoot() const { return tabModeRoot_; }
  std::vector<std::string> TabCaptions() const;
  int CurrentTab() const { return currentTab_; }
  // The window shown next is the first after a file, tab, template or
  // explorer change: it takes no axis ranges from the one before, and the
  // map fits its route into view.
  bool ResetAxes() const { return resetAxes_; }
  void SetResetAxes(bool reset = true) { resetAxes_ = reset; }
  void SelectTab(int tab);
  const std::vector<TScopeTabWindow>& TabWindows() const { return tabWindows_; }
  // Whether the GPS map is shown for the current tab.
  void SetGPSVisible(bool visible) { tabWindows_[size_t(currentTab_)].GPSVisible = visible; }
  int MaxVisualRecordingTabs = 500;
  // Tabs in which no signal of the recording has this many samples are
  // hidden while UseHidingChart is set.
  bool UseHidingChart = false;
  int ChartMinItemSamples = 20;
  // Which recording tabs are shown (one entry per tab window).
  std::vector<bool> TabVisibility() const;

  // ---- grid ----
  // Rebuilds the rows; with an axis-group tab selected only its items.
  const std::vector<TScopeGridRow>& FillItemGrid();
  const std::vector<TScopeGridRow>& Rows() const { return rows_; }
  void RefreshCursorColumns();
  // An item's value at a time as its file holds it, whatever the zoom:
  // recording and MDF items read the samples around the time from their
  // file, interpolated or held as the chart draws them (`linear`); other
  // items take it from their points. The item's display mode and offset
  // apply; NaN where it has no value.
  double CursorValueAt(const TScopeCustomData& d, double time, bool linear);
  std::string SelectedGroup;  // "" = "All"
  // A grouping or scaling command ran while an axis-group tab other than
  // "All" was shown: the grid rebuilt after it starts with no marks and the
  // first row focused and marked. Reading it clears it.
  bool TakeMarksReset() { return std::exchange(marksReset_, false); }
  std::vector<std::string> AxisGroupTabs() const;
  bool ScopeGridFileIndicator = false;

  // ---- visibility and display ----
  void ApplyItemVisibility(TScopeCustomData& d, bool visible);
  void ApplyGridSelection(int focusedRow);
  // In axis mode every item's axis arrows work while its curve is shown.
  void RefreshAxisArrowTools();
  void SetDisplayMode(const std::vector<TScopeCustomData*>& items, uint8_t mode);
  // A trace colour for the items; the pale variant is faded towards the
  // chart's background.
  void SetItemsColour(const std::vector<TScopeCustomData*>& items, TColor colour);
  void RefreshItemVisibility();
  int CountActiveSeries() const;

  // ---- axis labels ----
  // The time axis in the date and time of the data: the labels count from
  // `base` (a TDateTime); negative times have none.
  bool UseRealDateTime() const { return useRealDateTime_; }
  void SetUseRealDateTime(bool on, double base = 0);
  // The settings file's FullTimeAxis applied: with one file loaded the time
  // axis shows the date and time from the start of its data (the recording's
  // tab, else the MDF file, else the PIN file), with more files it stays as
  // it is; off shows seconds. The axis title follows ("Distance [meters]"
  // with `distanceTitle`, for lap curves over distance). False when the axis
  // was left as it was (more files, or the XY view).
  bool ApplyAxisSettings(bool fullTimeAxis, bool distanceTitle = false);
  // The label of the time axis at `seconds`, whose fixed-format text is
  // `text`: empty before 0, the data's date with the date-time axis.
  std::string TimeAxisLabel(double seconds, const std::string& text) const;
  // A label of an item's value axis: items shown raw only read in
  // hexadecimal, two digits per byte of their raw value.
  std::string ValueAxisLabel(const TChartAxis& axis, double value, const std::string& text) const;

  // ---- axes and groups ----
  // Left margin of the chart in pixels: wide enough for the widest scaling
  // bound of the current tab, measured with `measure`; 5 in axis mode.
  int AxisMargin(const std::function<int(const std::string&)>& measure) const;
  // The arrows of an item's value axis scrolled it: its scaling range (and
  // its group's) takes the axis' new range.
  void AxisArrowClicked(const TChartAxis* axis);
  TScopeCustomData* FindItemByAxis(const TChartAxis* axis) const;
  void ApplyItemAxisRange(TScopeCustomData& d);
  void GetItemAxisRange(TScopeCustomData& d, uint8_t mode, double& lo, double& hi);
  void GroupAndRescale(const std::vector<TScopeCustomData*>& items);
  void GroupAndScaleTo(const std::vector<TScopeCustomData*>& items, double lo, double hi);
  void ProposeScaleTo(const std::vector<TScopeCustomData*>& items, double& lo, double& hi);
  void GroupByUnits();
  void ResetScaling(const std::vector<TScopeCustomData*>& items);
  void CloseGroup(const std::string& name);
  void SyncAxisGroups();
  int NextGroupNumber() const;
  bool GroupByUnitsSetting = false;

  // ---- files and offsets ----
  // withCalculated false: the files of calculated signals left out.
  std::vector<std::string> CollectFileNames(bool withCalculated = true) const;
  std::vector<TScopeFileRow> FilesRows() const;
  std::vector<TScopeCustomData*> FileItems(const std::string& path) const;
  double GetFileTimeOffset(const std::string& path) const;
  // The common offset of the items, NaN when they differ or there are none.
  double CommonTimeOffset(const std::vector<TScopeCustomData*>& items) const;
  void SetTimeOffset(const std::vector<TScopeCustomData*>& items, double offset);

  // ---- actions ----
  TScopeActionInputs ActionInputs() const;

  // ---- calculated signals (TnxScopeCalculated.cpp) ----
  // Puts a new signal into the built-in container and shows it; an empty
  // scope then shows its whole range.
  bool AddCalculatedSignal(std::unique_ptr<TcsData> signal);
  // Replaces the shown calculated signals by those of a container (loaded
  // when needed); false when it cannot be read, with the reader's texts (or
  // a text of its own) in `error`. The shown signals are gone either way.
  bool LoadCalculatedSignals(const std::string& file, std::string& error);
  void ClearCalculatedSignals();

  // ---- notes (TnxScopeNotes.cpp) ----
  // The notes kept beside the files reach the items' curves: each item's
  // notes are read when its curve is made, and all again by ReloadItemNotes
  // (a recording signal's of the tab shown). The readers deliver them through
  // their note events, which the viewer state relays as 0x8002.
  void ReloadItemNotes();
  void LoadItemNotes(TScopeCustomData& d);
  // A note typed on an item's curve (the series' note handler): stored with
  // the item's reader beside its file and set on the curve. An empty note
  // removes the one at that time. False for a curve of no item.
  bool StoreItemNote(TRedFastLineSeries* series, double time, const std::string& note);
  // Called before a typed note is stored while the labels are off (the
  // frame ticks "Show labels").
  std::function<void()> OnLabelsWanted;
  // A note read by a reader onto the curve of the item, when the scope shows
  // it (a recording signal's only for the tab it is read from).
  void AddRecordingNote(const TyvdSignal* signal, int tab, const std::string& note, double time);
  void AddMdfNote(const TmdfCN* channel, const std::string& note, double time);
  void AddCSNote(const TcsData* signal, const std::string& note, double time);
  void AddPinNote(const TPinChannel* channel, const std::string& note, double time);
  // The curves' notes and the chart's free notes shown ("Show labels").
  bool ShowLabels() const { return showLabels_; }
  // Notes are drawn while the labels are on, in the time view only.
  bool NotesShown() const { return showLabels_ && !plotMode_; }
  void SetShowLabels(bool on);
  // Shows or hides the curves' and the chart's notes as NotesShown() says.
  void ApplyNotesShown();

  // ---- event and DTC lines (TnxScopeEvents.cpp) ----
  // The chart's DTC lines for the current tab of the tab-mode recording.
  void BuildDtcLines();
  // The chart's event lines from the tab-mode recording (shown by the
  // chart's event switch) or from a single MDF file with events (shown);
  // false when neither is there.
  bool BuildEventLines();
  // Items of event lists grouped by their protocol text, each group's range
  // spanning its members', in every recording tab.
  void GroupScalingByEventList();

  // ---- templates (TnxScopeTemplate.cpp) ----
  // Distinct files behind the MDF channels, recording signals and PIN
  // channels; 0 when a set is missing. Calculated signals do not count.
  int CountSourceFiles() const;
  // The items, their display state, the tab windows, colours, cursors and
  // notes; the frame adds its switches and panels.
  void CaptureTemplate(TScopeTemplate& t) const;
  // Lays the template's items over the file of the scope's first MDF
  // channel, else of its first recording signal (none: the scope is
  // emptied), with their display state, tab windows, colours and notes.
  // False when the template's notes end at a damaged key: what came before
  // stays, and the axis groups and the window are not read again.
  bool LoadTemplateItems(const TScopeTemplate& t);

  // ---- explorer (TnxScopeExplorer.cpp) ----
  // Shows the same items (by handle) of another recording in place of the
  // shown recording's: the tabs are set up anew and the whole first tab is
  // read; each item keeps its visibility.
  void SwitchRecording(TyvdRoot* recording);

  // ---- XY scatter view (TnxScopeXY.cpp) ----
  enum class TXYChoice { Accepted, Refused, NoData, Calculated };
  // Makes the item of a grid row (from 1) the X axis and shows the XY view.
  // A refused item leaves the XY view shown before.
  TXYChoice SelectXItem(int row);
  // The XY refresh: with reset the X item's whole range with every range
  // collected anew, else the window x0 .. x1 with the ranges kept.
  void ShowXYRange(bool reset, double x0, double x1);
  // Back to the time view, whose whole data range is read; also when the X
  // item has left the scope.
  void LeaveXYView();
  // Whether the XY view's X item (a recording signal or MDF channel) holds
  // values it can use in a recording tab; true outside the XY view.
  bool XItemUsableInTab(int tab) const;
  bool PlotMode() const { return plotMode_; }
  TScopeCustomData* XItem() const { return xItem_ ? FindItemData(xItem_) : nullptr; }
  // The X scroll bar of the last XY refresh (XYScrollPerUnit counts an X
  // unit: a thousand, fewer over X values spanning more than the bar holds).
  int XYScrollMax = 0, XYScrollPage = 0, XYScrollStep = 1, XYScrollPosition = 0;
  double XYScrollPerUnit = 1000;

  // ---- lap mode ----
  // While set, MDF and recording windows are read lap by lap and each lap's
  // samples go to the item's lap curve of that lap.
  bool LapRead = false;
  // X of a lap sample on its curve from the lap number and the seconds since
  // the lap's start; unset: those seconds.
  std::function<double(int lap, double seconds)> LapX;
  // Whether the lap curve at `index` (lap index + 1) is to be drawn for a
  // shown item: its lap is selected; unset: none is.
  std::function<bool(size_t index)> LapShown;
  // The lap read's window in seconds from each lap's start, from the shown
  // window (metres while lap curves run over distance); unset: the same.
  std::function<void(double& start, double& end)> LapReadWindow;
  // The end of the data while laps are read: the longest lap (metres while
  // lap curves run over distance, else seconds); unset: the data's own end.
  std::function<double()> LapEnd;
  // A new item data was made by a refresh (lap curves are made for it), and
  // an item data is about to go (its lap curves go first).
  std::function<void(TScopeCustomData&)> OnItemDataCreated;
  std::function<void(TScopeCustomData&)> OnItemDataDisposing;
  // An item is about to leave the scope (removed, or its file closing).
  std::function<void(const void* item)> OnItemRemoved;

 private:
  TScopeCustomData& CreateItemData(TScopeItemKind kind, void* item);
  void DisposeItemData(void* data);
  // Item data disposed between these calls leave data_ and the chart in one
  // pass when the last call ends (they stay in data_, marked Disposed, until
  // then). Nest.
  void BeginDisposals();
  void EndDisposals();
  void InitTabs(TScopeCustomData& d);
  bool RemoveItem(TScopeCustomData& d);
  // RemoveItem of each, the MDF channels taken out of their set at once;
  // true when any left a set.
  bool RemoveItemData(const std::vector<TScopeCustomData*>& items);
  void PrepareItems(TScopeItemKind kind, bool force);
  void FinishItems(TScopeItemKind kind);
  void FinishTabRange(TTabInfo& tab, bool scaled);
  void Sample(TScopeCustomData& d, double time, double raw, double phys);
  void LapSample(TScopeCustomData& d, int lap, double time, double raw, double phys);
  bool ReadMDFWindow(bool force);
  bool ReadYVDWindow(bool force);
  bool ReadCSWindow(bool force);
  bool ReadPinWindow(bool force);
  void CollectCSTimes(TcsData& signal, std::vector<double>& times);
  // Binds every input of the shown calculated signals to the scope's own
  // items (MDF channels by file and name, by name alone when their file is
  // not shown; recording signals by handle,
  // calculated signals by name), the PIN channels to the loaded files; a
  // signal with an input left unbound, or one that leads back to itself, is
  // not evaluated.
  void ResolveCalculatedReferences();
  void SetupRecordingTabs();
  void RememberTabView();
  void Progress(int percent, bool& abort);
  void AfterItemsAdded(bool beforeFirstRefresh = false);
  void Changed();
  void CheckEmpty();
  int ItemTab(const TyvdSignal* s) const;
  double Now() const;
  bool IsTimeChannel(const TmdfCN* c) const;

  // The time view's state back, without reading a window.
  void EndXYView();
  // The XY view whose X item left the scope goes back to the time view.
  void LeaveXYViewOfLostXItem();

  bool plotMode_ = false;
  // The X item while it is in the scope: it is forgotten the moment it
  // leaves its set, so it never names an item that may be freed.
  void* xItem_ = nullptr;
  // Set while a forced refresh makes an item's data again (the item stays).
  bool remakingData_ = false;
  bool showLabels_ = true;
  void SetItemNote(TScopeCustomData* d, const std::string& note, double time);

  TMorlenRedChart& chart_;
  TnxScopeReaders readers_;
  TMorlenRedChartContainer container_;
  std::unique_ptr<TmdfSignalSet> mdf_;
  std::unique_ptr<TyvdSignalSet> yvd_;
  std::unique_ptr<TcsSignalSet> cs_;
  std::unique_ptr<TPinSignalSet> pin_;
  const TnxScopePins* pins_ = nullptr;
  std::unique_ptr<TcsHeadlessCalculation> calc_;
  std::vector<std::unique_ptr<TScopeCustomData>> data_;
  // Each item's data, kept in step with data_ (with an item's data made
  // twice, the lookups walk data_ for the first, as they did).
  std::unordered_map<const void*, TScopeCustomData*> dataOfItem_;
  bool itemDataTwice_ = false;
  // While disposals are held: the item data of data_ (by address, in order),
  // how many of them are marked Disposed, and their pins.
  int disposals_ = 0;
  std::vector<const TScopeCustomData*> heldData_;
  size_t disposedCount_ = 0;
  std::vector<TMorlenBaseOutputPin*> disposedPins_;
  std::vector<TScopeGridRow> rows_;
  std::vector<TScopeTabWindow> tabWindows_{TScopeTabWindow{}};
  TyvdRoot* tabModeRoot_ = nullptr;
  int currentTab_ = 0;
  bool refreshing_ = false;
  bool firstRefreshDone_ = false;
  bool resetAxes_ = true;
  bool rangesInitialised_ = true;
  bool lastForce_ = false;
  bool marksReset_ = false;
  // The end of a grouping or scaling command: the grid is rebuilt, with the
  // marks reset when asked and a group other than "All" is listed.
  void GroupingDone(bool resetMarks = true);
  // The items leave their groups with their full ranges back.
  void Ungroup(const std::vector<TScopeCustomData*>& items);
  // Item data made by the refresh running, and whether its pin read stopped
  // after the prepare step (an online pin set outside "last seconds").
  std::unordered_set<const TScopeCustomData*> madeNow_;
  bool pinFeedOnly_ = false;
  bool showPointsArmed_ = false;
  int showPointsInterval_ = 150;
  bool progressVisible_ = false;
  bool chartHidden_ = false;
  // The kind of set being read (its progress may hide the chart).
  TScopeItemKind readingKind_ = TScopeItemKind::Mdf;
  bool destroying_ = false;
  bool opening_ = false;
  // Sets opening_ for its life.
  struct TOpening {
    bool& flag;
    bool was;
    explicit TOpening(bool& f) : flag(f), was(f) { flag = true; }
    ~TOpening() { flag = was; }
    TOpening(const TOpening&) = delete;
    TOpening& operator=(const TOpening&) = delete;
  };
  std::string openWarnings_;
  double lastRequestedStart_ = 0;
  double appliedStart_ = 0;
  double refreshStart_ = 0;
  int resolution_ = 0;
  double pendingStart_ = 0, pendingEnd_ = -1;
  int refreshCount_ = 0;
  // Each item keeps its trace colour when its series is made again.
  std::map<const void*, TColor> colours_;
  int nextColour_ = 0;
  bool useRealDateTime_ = false;
  double realDateTimeBase_ = 0;
};
