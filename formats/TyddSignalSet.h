#pragma once
// The signals of one export, each described by a TyddRoot with, for recording
// and calculated signals, a point cache file (".ydd": 16-byte records of a
// time and a value in seconds, or the time and the item's raw bytes) and, while
// the converter resamples, two temporary item files (".ymd").
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "foundation/CUnitNXFileManipulator.h"

class TyvdSignal;
class TPinChannel;
class TcsData;
class TcsSignalSet;
class TmdfCN;
class TyvdRoot;
class TyvdSignalSet;

using TyddSourceItem = std::variant<std::monostate, TyvdSignal*, TPinChannel*, TcsData*, TmdfCN*>;

enum : int32_t { ydkNone = 0, ydkMdf = 1, ydkRecording = 2, ydkCalculated = 4, ydkPin = 8 };

// Caches and temporary files go through buffers of this size.
constexpr int32_t yddCacheSize = 0x50000;

class TyddRoot {
 public:
  explicit TyddRoot(TyddSourceItem sourceItem);
  ~TyddRoot();
  TyddRoot(const TyddRoot&) = delete;
  TyddRoot& operator=(const TyddRoot&) = delete;

  TyddSourceItem SourceItem;
  int32_t SourceKind = ydkNone;
  std::unique_ptr<TnxCacheFileProcessor> Cache;
  std::unique_ptr<TnxCacheFileProcessor> TempFile1;
  std::unique_ptr<TnxCacheFileProcessor> TempFile2;
  std::string Name;
  std::string Units;
  bool TwoColumn = false;
  bool RawValues = false;
  double MinValue;
  double MaxValue;
  uint32_t GroupKey = 0;

  void DescribeSource();
  // Closes and deletes every file the root owns.
  void Close();
};

using TyddRootDynArray = std::vector<TyddRoot*>;
using TyddRootDynArrayArray = std::vector<TyddRootDynArray>;

class TyddSignalSet {
 public:
  TyddSignalSet() = default;
  ~TyddSignalSet();
  TyddSignalSet(const TyddSignalSet&) = delete;
  TyddSignalSet& operator=(const TyddSignalSet&) = delete;

  std::vector<std::unique_ptr<TyddRoot>> Roots;
  int32_t MinSamples = -1;
  // Recording caches keep each signal's samples next to the range (for rows
  // at a fixed rate, which lie between them).
  bool KeepNeighbours = false;

  void Clear();
  // The root owns the cache from here on.
  TyddRoot* AddRoot(TyddSourceItem sourceItem, std::unique_ptr<TnxCacheFileProcessor> cache);
  // Extracts the signals of a recording set into point caches, one root per
  // signal found, for every recording and tab the set reads from; start and
  // end in seconds, NaN for no limit. Nothing when any signal has no tab.
  // False when an extraction failed (its caches are not kept).
  bool ExtractRecordingSignals(TyvdSignalSet* set, double startTime, double endTime);
  bool ExtractRecordingGroup(TyvdRoot& recording, int32_t tab, const std::vector<uint16_t>& itemHandles,
                             double startTime, double endTime);
  // False when a cache could not be written completely (reported on the
  // error channel); the signals done before keep their roots.
  bool BuildCalculatedCaches(const TcsSignalSet* set, int32_t tab);
  // False when a cache could not be finished (its write failed).
  bool FinishCaches();
  bool RecordingCachesEmpty();
  bool CreateTempFiles();
  bool RecreateTempFiles();
  bool ReopenTempFiles();
  int32_t CountColumns(int32_t twoColumnWidth);
  int32_t GetSourceTypes() const;
  void RemoveRawRoots();

 private:
  bool BuildFixedRateCache(TcsData& signal, int32_t tab);
  bool BuildRateItemCache(TcsData& signal);
  TyddRoot* FindRecordingRoot(uint16_t itemHandle, bool withCache) const;
};
