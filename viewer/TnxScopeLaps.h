#pragma once
// Lap mode of the scope: while the track overlay is shown over exactly one
// file, every item is drawn once per lap of the track, each lap's curve
// starting at 0 (seconds from the lap's start, or metres along the lap), so
// that laps lie on top of each other. Keeps the lap selector's state (a check
// and a colour per lap), the data's lap array that the readers read by, the
// lap curves of every item and which of them are shown.
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/CUnitNXUtils.h"
#include "platform/Component.h"

class TnxScope;
class TnxTrackOverlay;
struct TScopeCustomData;

class TnxScopeLaps {
 public:
  explicit TnxScopeLaps(TnxScope& scope);
  ~TnxScopeLaps();
  TnxScopeLaps(const TnxScopeLaps&) = delete;
  TnxScopeLaps& operator=(const TnxScopeLaps&) = delete;

  // The overlay panel's model and whether the panel is shown.
  TnxTrackOverlay* Overlay = nullptr;
  bool OverlayShown = false;
  // Lap curves over the distance along the lap instead of time.
  bool DistanceAxisMode = false;

  bool LapMode() const { return lapMode_; }
  // Starts or ends lap mode; false when starting is refused (no laps).
  bool SetLapMode(bool on);
  // Lap mode can start: the overlay is shown and has laps.
  bool CanStartLapMode() const;
  // The overlay's markers changed, or its track was loaded again: laps may
  // have changed. Lap mode ends when the overlay has no laps left.
  void TrackMarkersChanged();
  // The bottom axis as the settings say: the data's date and time
  // (`fullTimeAxis`) and lap curves over distance (`distanceAxis`). In lap
  // mode a change between time and distance carries the shown window over.
  void ApplyAxisSettings(bool fullTimeAxis, bool distanceAxis);

  // Exactly one file (MDF files and recordings together) is shown.
  bool SingleFile() const;
  // The lap array the readers read by: the recording's current tab's, or the
  // MDF file's; null without a single file.
  TnxLaps* LapArray() const;

  // ---- the lap selector: lap N at index N - 1
  int LapCount() const { return int(checks_.size()); }
  bool LapChecked(int lapNumber) const;
  TColor LapColour(int lapNumber) const;
  void SetLapChecked(int lapNumber, bool checked);
  void SetLapColour(int lapNumber, TColor colour);
  // One entry per overlay lap; new laps take the chart's trace colours, laps
  // that stay keep their check and colour. With selectFirst only lap 1 is checked.
  void BuildLapSelector(bool selectFirst);

  void BuildAllLapSeries();
  void BuildLapSeries(TScopeCustomData& d);
  // Null: every item's.
  void FreeLapSeries(TScopeCustomData* d);
  void StoreLaps();
  void ApplyLapVisibility();
  // Reads the window again lap by lap, keeping cursors and the fitted axes.
  void Redraw();

  // The lap selector must be shown again (laps or their state changed).
  std::function<void()> OnSelectorChanged;

 private:
  TnxScope& scope_;
  bool lapMode_ = false;
  std::vector<bool> checks_;
  std::vector<TColor> colours_;
  void applyReadMode();
};
