#pragma once
// Pin mode of the scope: files imported whole (".csv", ".mat") shown as pins
// that hold all their samples, listed apart from the four signal sets, with
// the commands a live run of them leaves; and database pin mode, in which a
// host supplies the samples of the window the chart shows when asked, the
// time axis counting seconds from the start of the host's date-time window.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/MorlenBasePin.h"

class TnxScope;
class TRedFastLineSeries;
class TMorlenRedFastLineInputPin;
struct TScopeGridRow;

class TnxScopePins {
 public:
  explicit TnxScopePins(TnxScope& scope);
  ~TnxScopePins();
  TnxScopePins(const TnxScopePins&) = delete;
  TnxScopePins& operator=(const TnxScopePins&) = delete;

  // ---- imported files
  // True while no imported file is listed and the host did not ask for
  // database pin mode.
  bool RecordingMode() const { return imported_.empty() && !dbPinMode_; }
  // Lists a file once; names differing only in letter case are the same.
  void AddImportedFile(const std::string& fileName);
  const std::vector<std::string>& ImportedFiles() const { return imported_; }
  // False: the MDF, recording and calculated items leave, the chart shows
  // what the pins hold. True: the pins leave and the file list empties.
  void SetRecordingMode(bool value);
  // Every curve of the chart without points is an empty item: its value axis
  // line goes.
  void MarkEmptySeries();

  // ---- the pins shown in pin mode
  // Takes a pin an import makes; it is drawn when the import shows the pins.
  void AddPin(std::unique_ptr<TMorlenBaseOutputPin> pin);
  // Draws the pins not drawn yet with all their samples, then shows the
  // whole time range with every value axis fitted to its pin's points.
  void ShowPins();
  int Count() const { return int(entries_.size()); }
  TMorlenBaseOutputPin* Pin(int index) const;
  TRedFastLineSeries* SeriesOfLivePin(int index) const;
  // A pin's curve shown or hidden with its value axis, the axis' line,
  // arrows and bands (an empty one keeps its axis hidden); false for no such
  // pin. Separate mode's stripes count the axis lines shown.
  bool SetPinShown(int index, bool shown);
  bool PinShown(int index) const;
  // "Reset scaling": each pin's value axis spans its curve's values.
  void ResetPinScaling(const std::vector<int>& indexes);
  // A pin's curve in a colour; `axisToo` colours its value axis as well.
  void SetPinColour(int index, TColor colour, bool axisToo);
  // Takes one pin and its series out of the chart; false for a pin not listed.
  bool RemoveLivePin(const TMorlenBaseOutputPin* pin);
  void ClearLivePins();
  // One grid row per pin (numbered from 1) with its name, units, with
  // `ranges` the lowest and highest value of its curve and, with `cursors`,
  // its values at the chart's cursors.
  std::vector<TScopeGridRow> Rows(bool cursors, bool ranges = true) const;
  // The pin of the focused row (by index) gives the active curve when it is
  // shown, else the first pin shown does. Axis mode off (one value axis at a
  // time): only the active curve's axis shows. Axis mode on: every shown
  // pin's axis shows unless its curve is empty. The active curve's axis is
  // the selected one. Nothing changes for a row without a curve.
  void ApplyGridSelection(int focusedIndex);
  // The chart's left margin in pixels: the widest of every pin axis' minimum
  // and maximum as `measure` finds them (at least 5) plus 20; 5 in axis
  // mode without separate mode.
  int AxisMargin(const std::function<int(const std::string&)>& measure) const;
  // The latest sample time of all pins (0 without samples).
  double DataEndTime() const;
  // The whole time range.
  void ZoomReset();
  // The value axis of each pin (by index) to the lowest and highest of its
  // points inside the chart's time window; one value alone spans 0.02. A pin
  // without a point there keeps its axis.
  void FitToWindow(const std::vector<int>& indexes);
  // The value column of each row: the pin's newest value, "--" without one.
  std::vector<std::string> LiveValues() const;
  // Commands that a run in pin mode disables and stopping it enables again.
  static const std::vector<std::string>& OfflineOnlyActions();

  // ---- database pin mode
  bool DbPinMode() const { return dbPinMode_; }
  void SetDbPinMode(bool value);
  // The host's window (TDateTime values).
  double DbStart = 0, DbEnd = 0;
  // The time scroll bar of the window: position, page and small step in
  // seconds from DbStart, and its end.
  int ScrollPosition = 0, ScrollMax = 0, ScrollPage = 0, ScrollStep = 1;
  // Initial: the host's window [t0, t1] (TDateTime) in whole seconds. Else
  // [t0, t1] in seconds from DbStart, at least a third of the chart's pixel
  // count wide, then the samples of it are asked for.
  void ShowDBWindow(bool initial, double t0, double t1);
  // The host's whole span in seconds (0 without one).
  int WholeSeconds() const;
  // Asks the host for the samples of the scroll bar's window.
  void RequestDBWindow();
  // A database window was shown (`whole`: by ShowDBWindow) or asked for by
  // the scroll bar: the frame shows the scroll bar and, for a whole window,
  // lays the chart out again.
  std::function<void(bool whole)> OnDBWindowShown;
  // The chart shows less than the whole database window.
  bool DbZoomed() const;
  // The window to fill (TDateTime) and how many milliseconds one pixel spans.
  std::function<void(double startDate, double endDate, int millisecondsPerPixel)> OnUpdateDataDB;
  // The cursors as date-times: shown or not, and whether one is being dragged.
  std::function<void(bool visible, bool moving, double cursor1, double cursor2)> OnCursorStatusChange;
  void ReportCursors(bool moving);

 private:
  struct TEntry {
    std::unique_ptr<TMorlenBaseOutputPin> Pin;
    TMorlenRedFastLineInputPin* Sink = nullptr;
  };
  TnxScope& scope_;
  std::vector<std::string> imported_;
  std::vector<TEntry> entries_;
  bool dbPinMode_ = false;
};
