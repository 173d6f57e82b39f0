#pragma once
// Extraction of recording signals into ".ydd" point caches: the request and
// its correction rules and trigger areas.
#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/CUnitNXFileManipulator.h"

class TyvdRoot;

struct TnxCorrectionRule {
  uint16_t handle = 0;
  double lowerLimit = std::numeric_limits<double>::quiet_NaN();
  double deviationFactor = std::numeric_limits<double>::quiet_NaN();
  double slopeLimit = std::numeric_limits<double>::quiet_NaN();
  double slopeDamping = std::numeric_limits<double>::quiet_NaN();
  bool runningMean = false;
  double runningSum = 0;  // working fields
  int32_t count = 0;
};
using TnxCorrectionRules = std::vector<TnxCorrectionRule>;

struct TnxrcTriggerArea {
  int32_t eventIndex = -1;
  int32_t secondsBefore = 0;
  int32_t secondsAfter = 0;
};
using TnxrcTriggerAreaDynArray = std::vector<TnxrcTriggerArea>;

struct TnxExtractSettings {
  int32_t tab = -1;
  double startTime = std::numeric_limits<double>::quiet_NaN();
  double endTime = std::numeric_limits<double>::quiet_NaN();
  // Each signal keeps its last sample before the range and its first after
  // it, as a row at a fixed rate by the range's edge lies between them.
  bool keepNeighbours = false;
  std::vector<uint16_t> handles;  // 0 names the GPS position signal
  TnxCorrectionRules correctionRules;
  TnxrcTriggerAreaDynArray triggerAreas;
  uint32_t gap = 0;
  int32_t minimumSamples = 0;
};

struct TyvdTimeRange {
  uint32_t start = 0, end = 0;
};
using TyvdTabTimeRanges = std::vector<TyvdTimeRange>;
using TyvdFileTimeRanges = std::vector<TyvdTabTimeRanges>;

// Writes one ".ydd" file per extracted signal into `writers` (open and
// flushed; the caller owns them). False, with nothing left behind, when a
// cache cannot be written whole.
bool ExtractSignals(TyvdRoot& root, TnxExtractSettings& settings, TnxCacheFileProcessorCollection& writers);
