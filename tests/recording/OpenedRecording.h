#pragma once
// The shared test recording, written into a temporary folder and opened.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "YvdTestRecording.h"
#include "recording/TYVDReader.h"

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

}  // namespace yvdtest
