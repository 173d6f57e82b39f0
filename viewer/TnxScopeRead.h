#pragma once
// The one window read of every kind of signal set: the samples of the set's
// items over [start, end] seconds, thinned by the set to about `points`
// values per item, handed over one by one with the item's index in the set,
// the lap (-1 outside lap curves), the time and both the raw and the
// physical value. The scope frame and the command line read through it.
#include <functional>

class TmdfSignalSet;
class TyvdSignalSet;
class TPinSignalSet;

struct TScopeSample {
  int Index = -1;
  int Lap = -1;
  double Time = 0;  // seconds, the item's own read offset included
  double Raw = 0;
  double Phys = 0;
  // No value: the item's source paused here, and its curve breaks.
  bool Break = false;
};

using TScopeSampleSink = std::function<void(const TScopeSample& sample)>;
// Percent of the read done (-1: no change); setting abort stops the read.
using TScopeReadProgress = std::function<void(int percent, bool& abort)>;

// end < 0 reads up to the end of the set's data. Samples whose value cannot
// be decoded or is not finite are left out; a live PIN channel whose source
// paused between two samples hands a break over between them. False when the progress answer
// stopped the read. With `laps` the set reads the window in every lap of its
// file and the samples carry their lap.
bool ReadScopeWindow(TmdfSignalSet& set, int points, double start, double end, const TScopeSampleSink& sink,
                     const TScopeReadProgress& progress = {}, bool laps = false);
bool ReadScopeWindow(TyvdSignalSet& set, int points, double start, double end, const TScopeSampleSink& sink,
                     const TScopeReadProgress& progress = {}, bool laps = false);
bool ReadScopeWindow(TPinSignalSet& set, int points, double start, double end, const TScopeSampleSink& sink,
                     const TScopeReadProgress& progress = {});

// The end of a set's data in seconds (what an open window ends at).
double ScopeSetEndTime(const TmdfSignalSet& set);
double ScopeSetEndTime(const TyvdSignalSet& set);
double ScopeSetEndTime(const TPinSignalSet& set);
