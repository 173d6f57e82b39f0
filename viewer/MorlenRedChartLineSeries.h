#pragma once
// The chart side of a displayed item: its fast line series, the sink pin that
// feeds it from the item's source pin, its own value axis and its point
// overlay for analysis mode.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/MorlenBasePin.h"
#include "platform/ChartEngine.h"

class TMorlenRedChart;
class TRedFastLineSeries;
class TSampleNote;

// Fired with the new note as Sender after a note was added.
using TNotifyEvent = std::function<void(void* Sender)>;
// A note was entered in the note editor; the owner stores it.
using TOnNoteProcess = std::function<void(TRedFastLineSeries* Sender, double Time, const std::string& Note)>;

class TMorlenRedFastLineInputPin : public TMorlenBaseInputPin {
 public:
  // `sampleAdded` is the per-sample callback the series' creator passes in.
  TMorlenRedFastLineInputPin(TMorlenRedChart* chart, std::function<void(double)> sampleAdded);
  ~TMorlenRedFastLineInputPin() override;

  TRedFastLineSeries* Series() const { return series_; }
  TMorlenRedChart* OwnerChart() const { return chart_; }
  // The connected source pin as the item's output pin; null when unconnected.
  TMorlenBaseOutputPin* SourceOutputPin() const;

  // These setters keep the value on the chart side and hand it to the series;
  // they never write back to the source pin (the Do... operations do that).
  void SetItemLabel(const std::string& v);
  void SetItemUnits(const std::string& v);
  double Minimum() const { return minimum_; }
  void SetMinimum(double v);
  double Maximum() const { return maximum_; }
  void SetMaximum(double v);
  TColor Colour() const { return colour_; }
  void SetColour(TColor v);
  bool Selected() const { return selected_; }
  void SetSelected(bool v);
  bool ActiveSeries() const { return activeSeries_; }
  void SetActiveSeries(bool v);
  bool Active() const { return active_; }
  void SetActive(bool v);
  bool StairsActive() const { return stairsActive_; }
  void SetStairsActive(bool v);
  bool NotesShow() const { return notesShow_; }
  void SetNotesShow(bool v);
  bool FixedAxis() const { return fixedAxis_; }
  void SetFixedAxis(bool v);
  bool FixedAxisColor() const { return fixedAxisColor_; }
  void SetFixedAxisColor(bool v);
  bool RealTimeMode() const { return realTimeMode_; }
  void SetRealTimeMode(bool v);

  bool SilentMode = false;
  bool FastDisplayMode = false;
  bool RealTimeRunMode = false;

 private:
  friend class TRedFastLineSeries;
  void ReceiveValue(double value);
  TMorlenRedChart* chart_;
  TRedFastLineSeries* series_ = nullptr;
  std::function<void(double)> sampleAdded_;
  double minimum_ = 0, maximum_ = 0;
  TColor colour_ = clBlack;
  bool selected_ = false, activeSeries_ = false, active_ = true, stairsActive_ = false, notesShow_ = false;
  bool fixedAxis_ = false, fixedAxisColor_ = false, realTimeMode_ = false;
};

// The value axis of one item (shared by the series of the same source pin).
class TRedFastChartAxis : public TChartAxis {
 public:
  TRedFastChartAxis(TMorlenRedChart* chart, TRedFastLineSeries* series);
  ~TRedFastChartAxis() override;

  TRedFastLineSeries* Series() const { return series_; }
  void SetSeries(TRedFastLineSeries* s) { series_ = s; }
  const std::string& ItemLabel() const { return itemLabel_; }
  // The label lower-cased, as the chart sorts its axes by it.
  const std::string& LabelKey() const { return labelKey_; }
  void SetItemLabel(const std::string& v);
  const std::string& ItemUnits() const { return itemUnits_; }
  void SetItemUnits(const std::string& v);
  // How many item series draw on this axis.
  int Users() const { return users_; }
  void SetAxisBandsOn(bool v);
  bool AxisBandsOn() const { return band_->Active; }
  bool Selected() const { return selected_; }
  void SetSelected(bool v);
  bool ActiveSeries() const { return activeSeries_; }
  void SetActiveSeries(bool v);
  TColor Colour() const { return colour_; }
  void SetColour(TColor v);
  TColor TextColor() const { return textColor_; }
  void SetTextColor(TColor v);
  int Zoom() const { return zoom_; }
  void SetZoom(int v);
  bool FixedAxis = false;
  bool FixedAxisColor = false;
  bool SingleAxisMode() const { return singleAxisMode_; }
  void SetSingleAxisMode(bool v);
  double OwnPosition = 0;  // percent; where the axis returns when leaving single-axis mode
  TColorBandTool& BandTool() { return *band_; }
  TAxisArrowTool& ArrowTool() { return *arrows_; }
  // Applies the pale or chart colour to the band by the active state.
  void UpdateBandColour();

 private:
  friend class TRedFastLineSeries;
  void UpdateTitle();
  TMorlenRedChart* redChart_;
  TRedFastLineSeries* series_;
  std::unique_ptr<TColorBandTool> band_;
  std::unique_ptr<TAxisArrowTool> arrows_;
  std::string itemLabel_, itemUnits_, labelKey_;
  int users_ = 0;
  bool selected_ = false, activeSeries_ = false, singleAxisMode_ = true;
  TColor colour_ = clBlack, textColor_ = clBlack;
  int zoom_ = 0;
};

// Marks the owner's points in analysis mode; draws the owner's storage.
class TRedAnalysisLineSeries : public TPointSeries {
 public:
  TRedAnalysisLineSeries(TMorlenRedChart* chart, TRedFastLineSeries* owner);
  TRedFastLineSeries* OwnerSeries() const { return owner_; }
  bool Selected = false;
  bool ActiveSeries() const { return activeSeries_; }
  void SetActiveSeries(bool v);
  TColor Colour() const { return Pen.Color; }
  void SetColour(TColor v) { Pen.Color = v; }
  // Shares the owner's X and Y storage (no copy).
  void CopyPoints();

 private:
  TRedFastLineSeries* owner_;
  bool activeSeries_ = false;
};

class TRedFastLineSeries : public TFastLineSeries {
 public:
  TRedFastLineSeries(TMorlenRedChart* chart, std::function<void(double)> sampleAdded, TMorlenBaseOutputPin* source);
  ~TRedFastLineSeries() override;

  TMorlenRedChart* Chart() const { return redChart_; }
  TRedAnalysisLineSeries* AnalysisSeries() const { return analysis_.get(); }
  TRedFastChartAxis* Axis() const { return axis_; }
  void SetAxis(TRedFastChartAxis* axis);
  TMorlenBaseOutputPin* SourcePin() const { return sourcePin_; }
  TMorlenRedFastLineInputPin* InputPin() const { return inputPin_.get(); }

  bool AnalysisMode() const { return analysisMode_; }
  void SetAnalysisMode(bool v);
  void SetAxisBandsOn(bool v);
  void SetAutoScaleMode(bool v);
  bool Selected() const { return selected_; }
  void SetSelected(bool v);
  bool ActiveSeries() const { return activeSeries_; }
  void SetActiveSeries(bool v);
  TColor Colour() const { return Pen.Color; }
  void SetColour(TColor v);
  TColor DefaultColour() const;
  void SetDefaultColour(TColor v);
  int Zoom() const;
  void SetZoom(int v);
  double Minimum() const { return minimum_; }
  void SetMinimum(double v);
  double Maximum() const { return maximum_; }
  void SetMaximum(double v);
  bool ColorBand() const;
  void SetColorBand(bool v);
  void SetCursor1(double t) { SetCursor(0, t); }
  void SetCursor2(double t) { SetCursor(1, t); }
  bool FixedAxis() const { return fixedAxis_; }
  void SetFixedAxis(bool v);
  bool FixedAxisColor() const { return fixedAxisColor_; }
  void SetFixedAxisColor(bool v);
  bool SilentMode() const { return inputPin_->SilentMode; }
  void SetSilentMode(bool v) { inputPin_->SilentMode = v; }
  bool FastDisplayMode() const { return inputPin_->FastDisplayMode; }
  void SetFastDisplayMode(bool v) { inputPin_->FastDisplayMode = v; }
  bool RealTimeMode() const { return inputPin_->RealTimeMode(); }
  void SetRealTimeMode(bool v) { inputPin_->SetRealTimeMode(v); }
  bool RealTimeRunMode() const { return inputPin_->RealTimeRunMode; }
  void SetRealTimeRunMode(bool v) { inputPin_->RealTimeRunMode = v; }
  void SetSingleAxisMode(bool v);
  void SetStairMode(bool v) { SetStairsActive(v); }
  const std::string& ItemLabel() const { return itemLabel_; }
  // The label lower-cased, as the chart sorts its series by it.
  const std::string& LabelKey() const { return labelKey_; }
  void SetItemLabel(const std::string& v);
  const std::string& ItemUnits() const { return itemUnits_; }
  void SetItemUnits(const std::string& v);
  bool StairsActive() const { return Stairs; }
  void SetStairsActive(bool v);
  bool NotesVisible() const { return notesVisible_; }
  void SetNotesVisible(bool v);
  int LineWidth() const { return lineWidth_; }
  void SetLineWidth(int v);
  TPenStyle LineStyle() const { return lineStyle_; }
  void SetLineStyle(TPenStyle v);
  bool EmptyItem() const { return emptyItem_; }
  void SetEmptyItem(bool v);
  bool PointsOnly() const { return pointsOnly_; }
  void SetPointsOnly(bool v);

  TNotifyEvent OnAddLabel;
  TOnNoteProcess OnNoteProcess;
  void* Item = nullptr;
  TColor TraceColour = clBlack;
  TColor PaleColour = clWhite;
  int LapNumber = 0;
  // Set while the destructor runs, so chart hooks leave the series alone.
  bool Destroying() const { return destroying_; }

  // The item's value at time t, interpolated (linear) or held (step); NaN
  // outside the points' span.
  double ValueAtTime(double t, bool linear);
  void RefreshCursorValues();
  void FitAxisToData();
  void Clear() override;
  // A run that starts on points the series already holds (a window read
  // after a pause or a new live span put them back) counts their values as
  // received, so the value axis covers the curve on screen.
  void ReceiveHeldPoints();
  // The range of values counted as received (a live channel's whole run).
  void SetReceivedRange(double lo, double hi) {
    receivedMin_ = lo;
    receivedMax_ = hi;
  }
  double ReceivedMinimum() const { return receivedMin_; }
  double ReceivedMaximum() const { return receivedMax_; }
  double CursorTime(int index) const { return cursorTime_[index]; }

  // Notes.
  void EditSampleNote(int x, int y);
  void SetNote(const std::string& text, double time);
  TSampleNote* FindNote(double time) const;
  void ClearNotes();
  void RepositionNotes();
  const std::vector<std::unique_ptr<TSampleNote>>& Notes() const { return notes_; }
  // A note's click: stores its box for the double-click rule and opens it.
  void NoteClicked(TSampleNote& note, bool leftButton, bool doubleClick);

 private:
  friend class TMorlenRedFastLineInputPin;
  friend class TMorlenRedChart;
  void Receive(double value);
  void SetCursor(int index, double t);
  void ApplyPen();
  TMorlenRedChart* redChart_;
  TMorlenBaseOutputPin* sourcePin_;
  std::unique_ptr<TMorlenRedFastLineInputPin> inputPin_;
  std::unique_ptr<TRedAnalysisLineSeries> analysis_;
  TRedFastChartAxis* axis_ = nullptr;
  std::vector<std::unique_ptr<TSampleNote>> notes_;
  std::string itemLabel_, itemUnits_, labelKey_;
  bool analysisMode_ = false, selected_ = false, activeSeries_ = false;
  bool fixedAxis_ = false, fixedAxisColor_ = false, notesVisible_ = true, emptyItem_ = false, pointsOnly_ = false;
  double minimum_ = 0, maximum_ = 0;
  int lineWidth_ = 1;
  TPenStyle lineStyle_ = TPenStyle::psSolid;
  double cursorTime_[2] = {NAN, NAN};
  double cursorLinear_[2] = {NAN, NAN};
  double cursorStep_[2] = {NAN, NAN};
  double lookupTime_ = NAN, lookupLinear_ = NAN, lookupStep_ = NAN;
  std::uint64_t lookupGeneration_ = 0;
  double receivedMin_ = NAN, receivedMax_ = NAN;
  bool destroying_ = false;
  // Marked to go when the chart's removals end.
  bool removing_ = false;
};
