// History caches of the recording reader: per-tab ".ycf" files of a signal's
// running mean, maximum, minimum, integral or plain value.
#include <cmath>
#include <limits>

#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CacheRecords.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TYVDReader.h"

// Makes one file per tab, even for a tab without usable messages, with a record per usable message
// holding the figure reached so far. The names stay in the signal's list for this kind, which
// answers later calls without a walk.
bool TYVDReader::BuildHistoryCache(TyvdSignal* signal, uint8_t kind, std::vector<std::string>& fileNames) {
  TFailureScope failure(lastFailure_);
  fileNames.clear();
  if (!signal || kind > 4) return false;
  auto& list = signal->historyCaches[kind];
  if (!list.empty()) {
    fileNames = list;
    return true;
  }
  TyvdRoot* root = signal->root;
  TByteDynArray raw;
  for (size_t tab = 0; tab < root->tabs.size(); ++tab) {
    const std::string name = nxUtils.GetTempFileName(".ycf");
    TnxCacheFileProcessor out;
    out.SetCacheSize(1 << 20);
    if (name.empty() || !out.CreateFile(name)) {
      for (const auto& f : list) DeleteFile(f);
      list.clear();
      if (!name.empty()) DeleteFile(name);
      return false;
    }
    list.push_back(name);
    uint64_t count = 0;
    long double sum = 0;
    double maximum = -1.7E308, minimum = 1.7E308, integral = 0, previous = 0;
    bool written = true;
    const bool walked = root->WalkSignalMessages(signal, int(tab), [&](const uint8_t* m, uint32_t inTab) {
      if (!signal->ReadMessage(m) || !signal->GetRawValue(raw) || !signal->numeric) return true;
      double v;
      if (signal->hasPhysicalValue ? !signal->GetValue(raw, v) : !signal->GetRawNumber(raw, v)) return true;
      const double time = inTab / 1000.0;
      double value = v;
      ++count;
      sum += v;
      switch (kind) {
        case 0:
          // Samples 2, 4 and 9 are written as 2, 3 and 5.
          value = static_cast<double>(sum / count);
          break;
        case 1:
          value = maximum = std::max(maximum, v);
          break;
        case 2:
          value = minimum = std::min(minimum, v);
          break;
        case 3:
          // A value counts for the time since the one before it, the first since the tab's start:
          // 2 at 1.0 s and 4 at 1.5 s give 2, then 2 + 4 * 0.5 = 4.
          integral += v * (time - previous);
          previous = time;
          value = integral;
          break;
        default:
          break;
      }
      // Dividing and multiplying by 1000 can land just under a whole millisecond; rounding, unlike
      // truncation, brings back inTab.
      THistoryCacheRecord record{static_cast<uint32_t>(std::nearbyint(time * 1000)), value};
      uint8_t bytes[12];
      EncodeHistoryCacheRecord(record, bytes);
      written = out.Write(bytes, 12);
      return written;
    });
    // A cut-off cache must never be reported as built, nor one of a walk
    // that a failed read ended.
    if (!written || !out.Close() || !walked) {
      // The files of earlier tabs go too: a list left with names would pass for a finished build
      // at the next call.
      for (const auto& f : list) DeleteFile(f);
      list.clear();
      return false;
    }
  }
  fileNames = list;
  return true;
}

void TYVDReader::DeleteHistoryCaches() {
  for (auto& f : files_)
    for (auto& s : f->signals)
      for (auto& kind : s->historyCaches) {
        for (const auto& name : kind) DeleteFile(name);
        // Names must go with their files, or BuildHistoryCache would answer with files that are
        // gone.
        kind.clear();
      }
}
