#pragma once
// The scope chart: every displayed item as a fast line series with its own
// value axis, the visible time window and live following, overlaid or
// separate layout, two measurement cursors, the sample locator, DTC and event
// lines, notes, and the chart's own mouse and keyboard handling. GUI-free: a
// host paints it through the chart engine's canvas and feeds it input events.
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ActionList.h"
#include "platform/ChartEngine.h"
#include "platform/Component.h"
#include "viewer/MorlenRedChartForms.h"
#include "viewer/MorlenRedChartLineSeries.h"

class TMorlenRedChart;
class TMorlenRedChartContainer;
class TModuleScopeActions;

// Time of a cursor, locator or line label: fixed notation with 3 decimals
// after rounding to 7 significant digits; exponent notation beyond 7 digits.
std::string FormatChartTime(double t);

// mbOther: the mouse's extra buttons (back, forward and the like).
enum TMouseButton { mbLeft, mbRight, mbMiddle, mbOther };

struct TShiftState {
  bool Shift = false, Alt = false, Ctrl = false;
  bool Left = false, Right = false, Middle = false;
  bool Double = false;
};

constexpr int VK_ADD = 107;
constexpr int VK_SUBTRACT = 109;

// One of the two measurement cursors.
class TScopeCursor : public TCursorTool {
 public:
  TScopeCursor(TMorlenRedChart* chart, int number);
  ~TScopeCursor() override;
  int Number() const { return number_; }
  bool MarkVisible() const { return markVisible_; }
  void SetMarkVisible(bool v);
  double XMinimum() const;
  double XMaximum() const;
  double YMinimum() const;
  double YMaximum() const;

  void PlaceDefault();
  void MoveTo(double t);
  void MoveToPixel(int x);
  void UpdatePosition();
  void LayoutLabels();
  // A drag by the user: the line follows x and the chart hears of it.
  void DragTo(int x);
  void BeginDrag();
  // The numbered label at the top of the line, while shown: a handle that
  // drags the cursor as the line does.
  bool HandleAt(int x, int y) const { return markVisible_ && numberLabel_->Rect.Contains(x, y); }
  bool Moved() const { return moved_; }
  int PixelX() const { return pixelX_; }
  TChartShape& NumberLabel() { return *numberLabel_; }
  TChartShape& TimeLabel() { return *timeLabel_; }
  std::function<void(TScopeCursor&)> OnChange;

 private:
  TMorlenRedChart* redChart_;
  int number_;
  bool markVisible_ = false;
  int pixelX_ = 0;
  bool moved_ = false;
  double dragStartTime_ = 0;
  std::unique_ptr<TChartShape> numberLabel_, timeLabel_;
};

// Marks one sample of one item.
class TSampleLocator : public TColorLineTool {
 public:
  explicit TSampleLocator(TMorlenRedChart* chart);
  ~TSampleLocator() override;
  bool MarkVisible() const { return markVisible_; }
  void SetMarkVisible(bool v);
  bool LocationLineVisible() const { return locationLineVisible_; }
  void SetLocationLineVisible(bool v);
  double XMinimum() const;
  double XMaximum() const;
  void Locate(int hexDigits, const std::string& caption, double time, double value, void* item);
  void Show();
  void Hide();
  void Refresh();
  std::string ValueText() const;
  void* Item() const { return item_; }
  int HexDigits = -1;
  TColorLineTool& ValueLine() { return *valueLine_; }
  TChartShape& CaptionLabel() { return *caption_; }
  TChartShape& TimeLabel() { return *timeLabel_; }
  TChartShape& ValueLabel() { return *valueLabel_; }

 private:
  void LayoutLabels();
  TMorlenRedChart* redChart_;
  bool markVisible_ = false;
  bool locationLineVisible_ = true;
  void* item_ = nullptr;
  std::unique_ptr<TColorLineTool> valueLine_;
  std::unique_ptr<TChartShape> caption_, timeLabel_, valueLabel_;
};

// Common part of DTC and event lines: a vertical line with a caption at the
// top and a time label below the plot, shown inside the window only.
class TScopeMarkerLine : public TColorLineTool {
 public:
  TScopeMarkerLine(TMorlenRedChart* chart, const std::string& caption, double time, TColor colour);
  ~TScopeMarkerLine() override;
  bool MarkVisible() const { return markVisible_; }
  void SetMarkVisible(bool v);
  double Time() const { return Value; }
  void Show();
  void Hide();
  void Refresh();
  // Mouse over either label shows the preview, leaving hides it.
  bool LabelsContain(int x, int y) const;
  virtual void ShowPreview(int x, int y) = 0;
  virtual void HidePreview() = 0;
  TChartShape& CaptionLabel() { return *caption_; }
  TChartShape& TimeLabel() { return *timeLabel_; }

 protected:
  virtual bool SwitchedOn() const = 0;
  virtual int CaptionBottom() const = 0;
  void LayoutLabels();
  TMorlenRedChart* redChart_;
  bool markVisible_ = false;
  std::unique_ptr<TChartShape> caption_, timeLabel_;
};

class TScopeDTCLine : public TScopeMarkerLine {
 public:
  TScopeDTCLine(TMorlenRedChart* chart, const std::string& caption, double time);
  bool dtcLineVisible() const { return visible_; }
  void SetdtcLineVisible(bool v);
  void SetPreviewRow(int row, const std::string& code, const std::string& description, const std::string& state);
  void SetPreviewRowCount(int rows);
  void FitPreviewColumns();
  void ShowPreview(int x, int y) override;
  void HidePreview() override;
  IDTCPreview& Preview() { return *preview_; }

 protected:
  bool SwitchedOn() const override { return visible_; }
  int CaptionBottom() const override { return 13; }

 private:
  bool visible_ = false;
  std::unique_ptr<IDTCPreview> preview_;
};

class TScopeEvent : public TScopeMarkerLine {
 public:
  TScopeEvent(TMorlenRedChart* chart, const std::string& caption, double time);
  bool EventLineVisible() const { return visible_; }
  void SetEventLineVisible(bool v);
  std::string EventCaption() const { return caption_->Text(); }
  void SetEventCaption(const std::string& text);
  int LineCount() const { return lineCount_; }
  void AddPreviewEvent(const std::string& title, const std::string& action, const std::string& sampleMethod,
                       const std::string& options, const std::string& preLog, const std::string& postLog);
  void ShowPreview(int x, int y) override;
  void HidePreview() override;
  IEventsPreview& Preview() { return *preview_; }

 protected:
  bool SwitchedOn() const override { return visible_; }
  int CaptionBottom() const override { return lineCount_ * 12 + 1; }

 private:
  bool visible_ = false;
  int lineCount_ = 1;
  std::unique_ptr<IEventsPreview> preview_;
};

// A note of one series at one time, with an arrow to the curve.
class TSampleNote : public TAnnotationTool {
 public:
  TSampleNote(TMorlenRedChart* chart, double time, const std::string& text, TRedFastLineSeries* series);
  ~TSampleNote() override;
  TSampleNote(const TSampleNote&) = delete;
  TSampleNote& operator=(const TSampleNote&) = delete;
  TRedFastLineSeries* Series() const { return series_; }
  double Time() const { return time_; }
  bool MarkVisible() const { return markVisible_; }
  void SetMarkVisible(bool v);
  double ValueAt(double t) const;
  void Reposition();

 private:
  TMorlenRedChart* redChart_;
  TRedFastLineSeries* series_;
  double time_;
  bool markVisible_ = false;
};

// A note of the chart at a (time, value) place; can be dragged.
class TScopeNote : public TAnnotationTool {
 public:
  TScopeNote(TMorlenRedChart* chart, double time, double value, const std::string& text);
  ~TScopeNote() override;
  TScopeNote(const TScopeNote&) = delete;
  TScopeNote& operator=(const TScopeNote&) = delete;
  double Time = 0;
  double NoteValue = 0;
  std::string NoteText;
  bool MarkVisible() const { return markVisible_; }
  void SetMarkVisible(bool v);
  void Reposition();
  void MoveBy(int dx, int dy);

 private:
  TMorlenRedChart* redChart_;
  bool markVisible_ = false;
};

using TOnChangeCursors = std::function<void()>;
using TOnMouseSelection = std::function<void(double Time0, double Time1, double Value0, double Value1,
                                             TTeeZoomDirection ZoomType, bool Reset)>;
using TOnCustomScopeFormInit = std::function<void(TChartForm* ACustomScopeForm)>;

class TMorlenRedChart : public TComponent, public TCustomChart {
 public:
  explicit TMorlenRedChart(TComponent* owner = nullptr);
  ~TMorlenRedChart() override;

  // Published properties.
  TColor BackgroundColor = clWhite;
  TColor ForegroundColor = clBlack;
  int TraceColorCount() const { return 18; }
  bool AnalysisMode() const { return analysisMode_; }
  void SetAnalysisMode(bool v);
  bool AutoScaleMode() const { return autoScaleMode_; }
  void SetAutoScaleMode(bool v);
  bool AxisBandsOn() const { return axisBandsOn_; }
  void SetAxisBandsOn(bool v);
  int PinCount() const;
  int NumberOfSeries() const { return static_cast<int>(series_.size()); }
  TColor BandColor = 0xFFB3B3;
  TColor MainBandColor = 0x00FFFF;
  double ScrollTimeDistance = 10.0;
  bool CursorsVisible() const { return cursorsVisible_; }
  void SetCursorsVisible(bool v);
  void SetCursorsUpDown(bool v);
  std::string Version = "2.3";
  double Time0() const { return BottomAxis().Minimum; }
  void SetTime0(double x);
  double Time1() const { return BottomAxis().Maximum; }
  void SetTime1(double x);
  double MaxTime() const { return BottomAxis().Maximum; }
  double Cursor1() const;
  double Cursor2() const;
  bool SilentMode() const { return silentMode_; }
  void SetSilentMode(bool v);
  TColor DefaultColor() const { return BottomAxis().AxisPen.Color; }
  void SetDefaultColor(TColor v);
  void SetPrintMode(bool v) { LegendVisible = v; }
  bool SingleAxisMode() const { return singleAxisMode_; }
  void SetSingleAxisMode(bool v);
  bool StairMode() const { return stairMode_; }
  void SetStairMode(bool v);
  bool LockedCursors() const { return lockedCursors_; }
  void SetLockedCursors(bool v);
  void SetFastDisplayMode(bool v);
  bool RealTimeMode() const { return realTimeMode_; }
  void SetRealTimeMode(bool v);
  bool RealTimeRunMode() const { return realTimeRunMode_; }
  void SetRealTimeRunMode(bool v);
  double LastTime = 0;
  int MinZoomPixels = 8;
  bool PointsOnly() const { return pointsOnly_; }
  void SetPointsOnly(bool v);

  TOnChangeCursors OnChangeCursors;
  TOnChangeCursors OnCursorChanged;
  TOnMouseSelection OnMouseSelection;
  TOnCustomScopeFormInit OnCustomScopeFormInit;
  std::function<void(TRedFastLineSeries* Sender)> OnLivePoint;
  std::function<void(TScopeNote* Sender)> OnScopeNoteAdd;

  // Action links; the owner points them at its own actions.
  TAction* extClearScopeAction = nullptr;
  TAction* extSeparateAction = nullptr;
  TAction* extStepModeAction = nullptr;
  TAction* extAxisModeAction = nullptr;
  TAction* extShowPointsAction = nullptr;
  TAction* extCursorsModeAction = nullptr;
  TAction* extCursorsLockedModeAction = nullptr;
  TAction* extShowLabelsAction = nullptr;
  TAction* extPrintAction = nullptr;
  TAction* extZoomResetAction = nullptr;
  TAction* extZoomInAction = nullptr;
  TAction* extZoomOutAction = nullptr;
  TAction* extBackgroundColorChange = nullptr;
  TAction* extAxisColorChange = nullptr;
  TAction* extScopeToFile = nullptr;
  TAction* extScopeToClipboard = nullptr;

  // Unpublished state the owner and the other chart parts use.
  std::array<TColor, 18> TraceColor{};
  std::vector<TMorlenBaseOutputPin*> ChartedPins;
  bool FollowMode = false;
  double LastFollowedTime = -1.0;
  double RunStartTime = NAN;
  double LockDistance = 1.0;
  double PendingCursor1 = NAN;
  double PendingCursor2 = NAN;
  int SeparateAxesPerPage = 10;
  int SeparateFirstAxis = 0;
  int PointSymbol = 0;
  int SymbolSize = 3;
  bool ShowLastBusy = false;
  bool ZoomDirectionSwitch = true;
  std::function<void(double Seconds)> ShowLastHandler;
  // A drag of an item's axis out of the plot starts a drag of the chart.
  std::function<void(TRedFastLineSeries* series)> OnStartDrag;
  // Shown when the chart is visible; the layout is only redone then.
  bool ChartVisible = true;
  bool Overlaid() const { return overlaid_; }
  bool Separate() const { return separate_; }
  // Milliseconds of a monotonic clock; tests inject their own.
  std::function<double()> Clock;
  // Pop-up forms; the headless forms until the host installs its own.
  IChartFormFactory& Forms() { return *forms_; }
  void SetForms(IChartFormFactory* forms);
  // Text width of labels in pixels (the host installs its font's measure).
  std::function<int(const std::string&)> MeasureText;
  int TextWidth(const std::string& text) const;
  // Custom labels of the top axis, set by the owner.
  std::vector<std::pair<double, std::string>> TopAxisLabels;
  TModuleScopeActions& Actions() { return *actions_; }

  // Series.
  TMorlenRedFastLineInputPin* AddSeries(TMorlenBaseOutputPin* pin);
  void RemoveSeries(TMorlenRedFastLineInputPin* sink);
  void ClearAllSeries();
  void ResetSeries();
  void AddPins(const std::vector<TMorlenBaseOutputPin*>& pins, TMorlenRedChartContainer& container);
  void SortSeriesByLabel();
  TColor GetTraceColor(int index) const { return TraceColor[static_cast<std::size_t>(index) % 18]; }
  void SetTraceColor(int index, TColor c);
  TRedFastChartAxis* FindSharedAxis(TMorlenBaseOutputPin* pin) const;
  int CountAxisUsers(const TChartAxis* axis) const;
  // Item series in series-list order (overlays left out).
  std::vector<TRedFastLineSeries*> ItemSeries() const;
  // Series added between these calls are laid out as they come, the series
  // added before them once, when the last call ends (or before anything
  // else changes the list): an overlaid layout per added series rewrites
  // every series, which made adding thousands take the square of their
  // number. The result is the one each add's own layout gives. Nests.
  void BeginAddingSeries();
  void EndAddingSeries();
  // Series taken out between these calls (RemoveSeries) leave without a walk
  // of the lists each: the lists, the axes they leave unused and the layout
  // are brought in step once, when the last call ends, as taking them out
  // one at a time leaves them. Nothing else may change the chart in between.
  // Nests.
  void BeginRemovingSeries();
  void EndRemovingSeries();
  bool IsItemShown(void* item) const;
  void HighlightItem(void* item);
  void RestoreSeriesColours();
  TRedFastChartAxis* FindItemAxis(void* item) const;
  // Takes ownership of an axis the series creates.
  TRedFastChartAxis* AdoptAxis(std::unique_ptr<TRedFastChartAxis> axis);
  void FreeAxis(TRedFastChartAxis* axis);
  // A series is going: its axes pass to another user or are freed.
  void ForgetSeries(TRedFastLineSeries* series);

  // Time window.
  void SetTimeWindow(double t0, double t1);
  void SampleAdded(double t);
  void ScrollToTime(double t);
  void ExtendToTime(double t);
  void ShowLastSeconds(int seconds);
  void ZoomIn();
  void ZoomOut();
  void ZoomReset();

  // Real time.
  void StartRealTime();
  void StopRealTime();
  void PauseRealTime();
  void UpdateRealTimeAxes();
  // Every series' value axis to the widened range of the values it received
  // in a live run (series that received none keep theirs).
  void FitAxesToReceived();
  void FreezeValueAxes();

  // Layout.
  void ShowOverlaid();
  void ShowSeparate();
  void ArrangeAxesOverlaid();
  void ArrangeAxesSeparate();
  void ResetColorBands();
  int CountVisibleSeriesAxes() const;

  // Drawing hooks and repaint control.
  void ChartBeforeDrawAxes();
  void ChartBeforeDrawSeries();
  void ChartAfterDraw();
  void ChartResize();
  void SetRepaintEnabled(bool on);
  bool RepaintEnabled() const { return repaintEnabled_; }
  void BeginSeriesUpdate();
  void EndSeriesUpdate();
  // Asks the host to paint; nothing while repainting is off. A failing paint
  // is swallowed: the chart stays drawable.
  void Repaint();
  // The host's paint routine, run by Repaint.
  std::function<void()> OnRepaint;
  // Paints on a canvas; an exception from a hook or series is swallowed and
  // the chart's own state is left drawable.
  bool SafeDraw(TChartCanvas& canvas);

  // Cursors and locator.
  void ShowCursors();
  void ShowCursorsAt(double t1, double t2);
  void RefreshCursors();
  void HideCursors();
  void ApplyCursors(TScopeCursor* moved);
  TScopeCursor* Cursor(int number) const;  // 1 or 2; null when hidden
  void ShowSampleLocator(int hexDigits, const std::string& caption, double time, double value, void* item);
  // Frees the locator (when shown) and gives every series its own colour back.
  void RemoveSampleLocator();
  void ShowLocationLine(bool v);
  bool LocationLineSwitch() const { return locationLine_; }
  TSampleLocator* Locator() const { return locator_.get(); }

  // DTC and event lines (the owner creates them and appends them here).
  TScopeDTCLine* AddDTCLine(const std::string& caption, double time);
  TScopeEvent* AddEventLine(const std::string& caption, double time);
  const std::vector<std::unique_ptr<TScopeDTCLine>>& DTCLines() const { return dtcLines_; }
  const std::vector<std::unique_ptr<TScopeEvent>>& EventLines() const { return eventLines_; }
  void ShowDTCLines(bool on);
  void ClearDTCLines();
  void ShowEventLines(bool on);
  void ClearEventLines();
  bool DTCSwitch() const { return dtcSwitch_; }
  bool EventSwitch() const { return eventSwitch_; }
  // Mouse over a line's labels shows its preview; elsewhere hides them.
  void HoverLines(int x, int y);

  // Notes.
  bool EditNoteAt(int x, int y);
  void AddScopeNoteAt(int x, int y);
  void ClearScopeNotes();
  void RepositionScopeNotes();
  void ShowScopeNotes(bool on);
  std::vector<std::unique_ptr<TScopeNote>>& ScopeNotes() { return scopeNotes_; }
  // Adds a free note (the template reader uses it too).
  TScopeNote* AddScopeNote(double time, double value, const std::string& text);
  // The series under the 5 x 5 pixels around (x, y), one hit per series.
  std::vector<TNoteHit> FindNoteHits(int x, int y) const;
  void ChooseNote(TAnnotationTool* note, bool sampleNote);
  bool NoteTimerActive() const { return noteTimer_; }
  // The 200-ms note timer fired (the host runs the timer).
  void NoteTimerFire();
  // A note is freed: it is no longer the one chosen for editing.
  void NoteGone(const TAnnotationTool* note);
  std::function<void(bool start)> OnNoteTimer;
  void SetNoteRect(std::optional<TPixelRect> r) { noteRect_ = r; }

  // Mouse and keyboard.
  TRedFastChartAxis* SelectAxisAt(int x, int y);
  void ChartMouseDown(TMouseButton button, TShiftState shift, int x, int y);
  void ChartMouseUp(TMouseButton button, TShiftState shift, int x, int y);
  void ChartMouseMove(TShiftState shift, int x, int y);
  void ChartKeyDown(int& key, TShiftState shift);
  int CursorShape = 0;  // 0 default, 2020 the hand while a note is dragged
  bool HintVisible = false;
  TScopeNote* GrabbedNote() const { return grabbedNote_; }
  TRedFastChartAxis* GrabbedAxis() const { return grabbedAxis_; }

 protected:
  void SeriesAppended(TChartSeries* s) override;
  void SeriesRemoved(TChartSeries* s) override;
  void SeriesRemovedMany() override;
  void SeriesReordered() override;
  void CustomAxisRemoved(std::size_t index) override;
  void CustomAxesReordered() override;

 private:
  friend class TRedFastLineSeries;
  friend class TRedFastChartAxis;
  friend class TMorlenRedFastLineInputPin;
  void ForEachSeries(const std::function<void(TRedFastLineSeries&)>& fn);
  // The item series in list order, brought in step with the list first.
  const std::vector<TRedFastLineSeries*>& ItemSeriesInOrder() const;
  // The overlaid layout of one series at `index` of the series list.
  void ArrangeOverlaid(TRedFastLineSeries& s, std::size_t index);
  // The overlaid layout of the series added last, the others' owed (SettleLayout).
  void ArrangeAddedOverlaid(TRedFastLineSeries& s);
  // Gives the series the layout the last add owed them.
  void SettleLayout();
  // A label of an item series or axis changed: the lists may be out of order.
  void LabelChanged() { sortedItems_ = sortedAxes_ = 0; }
  // Source pins of the item series, with how many series each feeds.
  void CountSourcePin(const TMorlenBaseOutputPin* pin, int change);
  void CursorMoved(TScopeCursor& cursor);
  void FreeLocator();
  void OpenChosenNote();
  bool AskYesNo(const std::string& text);
  void RedoLayout();
  void ScaleBottomOnce();

  // What the chart keeps beside its lists to avoid walking them per series
  // (declared first: the lists' last changes reach it while the chart goes).
  // The item series of the series list in its order, while valid.
  mutable std::vector<TRedFastLineSeries*> itemSeries_;
  mutable bool itemSeriesValid_ = true;
  // How many leading item series, and leading custom axes, stand in label
  // order since the last sort (the lists changed only by adding and removing).
  std::size_t sortedItems_ = 0, sortedAxes_ = 0;
  // The series a drawing put on top (the active one and its overlay) with
  // the places they had, in the order of those places, and the count of
  // sorted item series then: the end of the drawing puts them back.
  std::vector<std::pair<TChartSeries*, std::size_t>> drawnOnTop_;
  std::size_t sortedBeforeDrawing_ = 0;
  std::unordered_map<const TMorlenBaseOutputPin*, int> sourcePins_;
  int addingSeries_ = 0;
  // Series added while adding series owe the layout of the series added
  // last (`lastAdded_`, laid out as it came) to every other series.
  bool layoutOwed_ = false;
  TRedFastLineSeries* lastAdded_ = nullptr;
  // While series are being removed: how many series are marked to go, and
  // the series gone, whose axes are seen to at the end.
  int removingSeries_ = 0;
  std::size_t seriesMarked_ = 0;
  std::vector<const TRedFastLineSeries*> forgottenSeries_;

  std::vector<std::unique_ptr<TRedFastLineSeries>> series_;
  std::vector<std::unique_ptr<TRedFastChartAxis>> axes_;
  std::array<std::unique_ptr<TScopeCursor>, 2> cursors_;
  std::unique_ptr<TSampleLocator> locator_;
  std::vector<std::unique_ptr<TScopeDTCLine>> dtcLines_;
  std::vector<std::unique_ptr<TScopeEvent>> eventLines_;
  std::vector<std::unique_ptr<TScopeNote>> scopeNotes_;
  std::unique_ptr<THeadlessChartForms> headlessForms_;
  IChartFormFactory* forms_ = nullptr;
  std::unique_ptr<TModuleScopeActions> actions_;
  std::unique_ptr<IItemSelect> itemSelect_;
  INoteEditor* openEditor_ = nullptr;
  TAnnotationTool* chosenNote_ = nullptr;
  bool chosenIsSample_ = false;
  // Keys and buttons of the last press, as a note's click handler sees them.
  TShiftState clickShift_;
  bool noteTimer_ = false;

  bool analysisMode_ = false, autoScaleMode_ = false, axisBandsOn_ = false;
  bool cursorsVisible_ = false, silentMode_ = false, singleAxisMode_ = true, stairMode_ = false;
  bool lockedCursors_ = false, realTimeMode_ = false, realTimeRunMode_ = false, pointsOnly_ = false;
  bool overlaid_ = true, separate_ = false, hasSeries_ = false;
  bool repaintEnabled_ = true;
  bool locationLine_ = true;
  bool dtcSwitch_ = false, eventSwitch_ = false;
  double lastRealTimeAxes_ = -1e300;

  // Mouse drag state.
  int dragX_ = 0, dragY_ = 0;
  double startTime_ = 0, endTime_ = 0, startValue_ = 0, endValue_ = 0;
  TRedFastChartAxis* grabbedAxis_ = nullptr;
  TScopeNote* grabbedNote_ = nullptr;
  TScopeCursor* draggedCursor_ = nullptr;
  TTeeZoomDirection zoomDirection_ = TTeeZoomDirection::tzdHorizontal;
  bool leftDown_ = false;
  std::optional<TPixelRect> noteRect_;
};
