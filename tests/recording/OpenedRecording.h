#pragma once
// The shared test recording, written into a temporary folder and opened.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "YvdTestRecording.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdMessagesReader.h"

namespace yvdtest {

// A recording written into a temporary folder and opened by its own reader.
struct OpenedRecording {
  qdektest::TempDir dir;
  TYVDReader reader;
  std::string path;
  TyvdRoot* root = nullptr;
  explicit OpenedRecording(const fy::Recording& r, const std::string& name = "run.yvd", bool fixedGps = false)
      : path(dir.file(name)) {
    reader.SetIndexFolder(dir.file("Indexes"));
    reader.UseFixedGPSHandle = fixedGps;
    EXPECT_TRUE(fy::WriteRecording(path, r));
    Reopen();
  }
  void Reopen() {
    root = reader.OpenFile(path) ? reader.FindFile(path) : nullptr;
    EXPECT_NE(root, nullptr);
  }
};

// The values a signal reads from its messages in one tab: (ms in the tab, value).
inline std::vector<std::pair<uint32_t, double>> SignalValues(TyvdSignal* s, int tab = 0) {
  std::vector<std::pair<uint32_t, double>> out;
  auto* r = s->AddMessagesReader(tab);
  const uint8_t* m;
  double t;
  TByteDynArray raw;
  if (r->First())
    while (r->Next(m, t)) {
      double v;
      if (s->ReadMessage(m) && s->GetRawValue(raw) && s->GetValue(raw, v))
        out.push_back({static_cast<uint32_t>(t * 1000 + 0.5), v});
    }
  s->RemoveMessagesReader(r);
  return out;
}

}  // namespace yvdtest
