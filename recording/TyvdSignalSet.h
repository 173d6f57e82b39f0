#pragma once
// A chosen set of signals of one or more recordings, read all at once over a
// time window, thinned to about a number of points, or lap by lap.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "recording/TyvdSignal.h"

class TyvdBlockSource;
class TyvdRoot;
struct TyvdReaderEvents;

struct TyvdReadRange {
  int32_t tab = -1;
  int32_t firstBlock = -1;
  int32_t lastBlock = -1;
};

class TyvdSignalSet {
 public:
  using TOnYVDReadData = std::function<void(int signalIndex, int lapId, const TByteDynArray& raw, double realTime,
                                            const uint8_t* message)>;

  // `events` gives the set its OnYvdReadData.
  explicit TyvdSignalSet(TyvdBlockSource* blocks, const TyvdReaderEvents* events = nullptr);
  ~TyvdSignalSet();
  TyvdSignalSet(const TyvdSignalSet&) = delete;
  TyvdSignalSet& operator=(const TyvdSignalSet&) = delete;

  int Add(TyvdSignal* signal);
  bool Delete(int index);
  bool Remove(TyvdSignal* signal);
  void Clear();
  int GetCount() const { return static_cast<int>(signals_.size()); }
  TyvdSignal* GetSignal(int index) const { return signals_[index]; }
  void* GetData(int index) const { return data_[index]; }
  TyvdReadRange* GetTabRange(int index) { return &ranges_[index]; }
  int IndexOf(const TyvdSignal* signal) const;
  void* FindData(const TyvdSignal* signal) const;
  TyvdReadRange* FindTabRange(const TyvdSignal* signal);
  bool SetData(int index, void* data);
  void SetTabForAll(int tab);
  void SortByName();
  std::vector<uint16_t> GetHandles() const;
  double GetMaxDuration() const;
  const std::vector<TyvdRoot*>& Files() const { return files_; }

  // Fires OnYvdReadData for about `points` values per signal over
  // [startTime, endTime] seconds of each signal's tab (endTime -1: to the end).
  void ReadData(int points, double startTime, double endTime);
  // The same, lap by lap over the laps of the tab of the first signal (a set
  // of one recording only): times from each lap's start, LapID the lap's index.
  void ReadLaps(int points, double startTime, double endTime);

  TOnYVDReadData OnYvdReadData;
  // A thinned ReadData that walks every message also passes on, per signal
  // and point, the lowest and highest sample after the point's first (as a
  // drawn overview keeps them).
  bool KeepExtremes = false;
  std::function<void(void* data)> OnDataRelease;
  std::function<void(int progress, bool& stop)> OnReadProgress;

 private:
  void Release(void* data);

  TyvdBlockSource* blocks_;
  std::vector<TyvdSignal*> signals_;
  std::vector<TyvdReadRange> ranges_;
  std::vector<void*> data_;
  std::vector<TyvdRoot*> files_;
};
