#pragma once
// A chosen set of signals of one or more recordings, read all at once over a
// time window, thinned to about a number of points, or lap by lap.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/SampleSummary.h"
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

  // The overview of [startTime, endTime] seconds (endTime -1: to the end)
  // in `points` columns from the tabs' summaries: per signal (its index)
  // and column its first, lowest, highest and last sample, times with the
  // signal's TimeShift. A tab without summaries has them built first, in one
  // walk over its blocks (progress to OnReadProgress; false when a stop
  // ended it, and nothing is kept). CanReadOverview: every signal's window
  // holds at least two of the summaries' blocks a column, so that the
  // summaries answer it; otherwise ReadColumns reads it.
  bool CanReadOverview(int points, double startTime, double endTime) const;
  bool ReadOverview(int points, double startTime, double endTime,
                    const std::function<void(int index, const TSummarySample& sample)>& sink);
  // The same overview from the messages of the window, for a window with
  // few samples a column: each column of `(endTime - startTime) / points`
  // seconds from startTime (a signal's samples by their times with its
  // TimeShift), the samples before the window and those after it each as
  // one more column, so that lines join. Progress to OnReadProgress; false
  // when a stop ended it.
  bool ReadColumns(int points, double startTime, double endTime,
                   const std::function<void(int index, const TSummarySample& sample)>& sink);

  TOnYVDReadData OnYvdReadData;
  std::function<void(void* data)> OnDataRelease;
  std::function<void(int progress, bool& stop)> OnReadProgress;

 private:
  void Release(void* data);
  // Sets each tab's readFirstBlock and readLastBlock to the blocks that the
  // window of its signals takes, with a margin; -1 for the tabs it misses.
  void SetReadRanges(double startTime, double endTime);
  // Builds the summaries of `tab` of `root` for this set's signals there;
  // false when a stop ended the walk.
  bool BuildSummaries(TyvdRoot* root, int tab);

  TyvdBlockSource* blocks_;
  std::vector<TyvdSignal*> signals_;
  std::vector<TyvdReadRange> ranges_;
  std::vector<void*> data_;
  std::vector<TyvdRoot*> files_;
};
