#pragma once
// Point-cache sets as an export hands them to its writers: each item with its
// spooled time file (Doubles) and value file (Singles or Doubles, pairs for a
// GPS position item), written from plain vectors.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"

namespace qdektest {

struct SpooledItem {
  std::string name;
  std::string units;
  std::vector<double> times;
  std::vector<double> values;  // latitude and longitude alternate for a GPS item
  bool gps = false;
};

// Adds the items to `set` with temporary files in nxUtils' temp folder;
// precision 7 spools Singles, 9 Doubles. Minimum and maximum are those of the values.
inline void SpoolItems(TyddSignalSet& set, const std::vector<SpooledItem>& items, int precision) {
  for (const SpooledItem& item : items) {
    TyddRoot* root = set.AddRoot(TyddSourceItem{}, nullptr);
    root->Name = item.name;
    root->Units = item.units;
    root->TwoColumn = item.gps;
  }
  set.CreateTempFiles();
  for (size_t i = 0; i < items.size(); ++i) {
    TyddRoot& root = *set.Roots[set.Roots.size() - items.size() + i];
    for (double t : items[i].times) root.TempFile1->WriteDouble(t);
    for (double v : items[i].values) {
      if (precision == 7)
        root.TempFile2->WriteSingle(float(v));
      else
        root.TempFile2->WriteDouble(v);
      if (std::isnan(root.MinValue) || v < root.MinValue) root.MinValue = v;
      if (std::isnan(root.MaxValue) || v > root.MaxValue) root.MaxValue = v;
    }
    root.TempFile1->Flush();
    root.TempFile2->Flush();
  }
}

}  // namespace qdektest
