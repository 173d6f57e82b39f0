#pragma once
// The summaries of a recording tab's signals for the scope's overview: per
// signal a TSampleSummary whose positions are the signal's samples in the
// tab, in order, with the time of each block's first sample. Built in one
// walk over the tab's blocks; kept with the tab while the recording is open.
#include <cstdint>
#include <map>
#include <vector>

#include "foundation/SampleSummary.h"

class TyvdSignal;

struct TyvdSignalSummary {
  TSampleSummary summary;
  // Seconds in the tab (without the signal's TimeShift) of the first sample
  // of each block of the finest level.
  std::vector<double> blockTimes;
  TSummaryBlock open;
  uint32_t openCount = 0;

  void Add(const TSummarySample& s) {
    if (openCount == 0) blockTimes.push_back(s.time);
    open.Take(s);
    if (++openCount < TSampleSummary::kBase) return;
    summary.Base().push_back(open);
    open = TSummaryBlock();
    openCount = 0;
  }
  void Finish() {
    if (openCount > 0) summary.Base().push_back(open);
    open = TSummaryBlock();
    openCount = 0;
    summary.BuildLevels();
  }
};

struct TyvdTabSummary {
  std::map<const TyvdSignal*, TyvdSignalSummary> signals;
};
