#pragma once
// The scope's live view: the online switch (Start/Stop), the chart's
// real-time set-up, the live span the user asks for, the live value cells of
// the item grid, and the feed that moves the newest samples of every live PIN
// channel of the scope's pin set onto its item's curve. The frame runs the
// feed on its live timer; a host (the module tool's live measurement) adds
// its live channels to the pin set, calls OnlineExecute and writes samples.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class TnxScope;
class TPinChannel;

// One live value pair of the item grid.
struct TLiveValueCells {
  void* Item = nullptr;  // the PIN channel of the row
  std::string Value = "--";
  std::string Hex = "--";
};

class TnxScopeLive {
 public:
  explicit TnxScopeLive(TnxScope& scope);

  bool OnlineMode() const { return online_; }
  void SetOnlineMode(bool value);
  // The Start/Stop command; calls while it runs are ignored.
  void OnlineExecute();
  // The user asked for the last `seconds` of a live run.
  void ApplyLiveSpan(double seconds);
  void EnterOnlineChart();
  void LeaveOnlineChart();

  // Whether the pin set has live channels.
  bool HasLiveChannels() const;
  // Moves every live sample that arrived since the last call onto its item's
  // curve (only while online); returns how many were fed.
  int FeedLiveSamples();
  // The grid's live value cells after a new point: only the rows that change.
  std::vector<TLiveValueCells> LivePoint();
  // The cells as they stand, by item.
  const std::map<void*, TLiveValueCells>& LiveCells() const { return cells_; }
  // The grid was rebuilt: its value cells read "--" again, and the next live
  // point writes every channel's newest value, changed or not.
  void CellsCleared();

  // Caption, hint and image of the Start/Stop action for the state.
  static const char* Caption(bool online) { return online ? "Stop" : "Start"; }
  static const char* Hint(bool online) { return online ? "Stop logging" : "Start logging"; }
  static int ImageIndex(bool online) { return online ? 56 : 57; }

  // The frame's part of the switch: closes the item data, statistic and
  // histogram panels before a live run starts.
  std::function<void()> OnCloseDataPanels;
  // A recording without live channels went online: its live data was read
  // again (the frame sets its tabs up anew and shows the newest).
  std::function<void()> OnLiveRecordingRefreshed;
  // Mouse zoom, panning, the chart's own mouse handlers and the time scroll
  // bar are on exactly while offline.
  std::function<void(bool online)> OnInteraction;
  // After every change of the online state (the frame updates its actions).
  std::function<void()> OnStateChanged;

 private:
  TnxScope& scope_;
  bool online_ = false;
  bool busy_ = false;
  // Per live channel: the live channel's sample count already fed.
  std::map<const TPinChannel*, uint32_t> fed_;
  // The time (ms) of the newest sample fed per channel, to find the pauses
  // of its source between it and the next.
  std::map<const TPinChannel*, uint32_t> fedTime_;
  std::map<void*, TLiveValueCells> cells_;
  std::map<const TPinChannel*, double> lastLook_;
  void MarkFed();
};
