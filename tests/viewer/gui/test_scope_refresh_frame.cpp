// What a window read of the scope frame leaves on screen, and what the
// frame's commands show around it, driven through its actions offscreen:
// separate mode's stripes after a read, live channels' axes after a live
// run, and the commands that follow the scope's mode.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "../ScopeTestFiles.h"
#include "ScopeFixture.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QTest>
#include <cmath>

#include "MdfFixture.h"
#include "TestSupport.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

struct ScopeRefresh : scopetest::ShownScopeTest {};

// "Temp" and "Load" with a text channel "Tag" beside them, 0.1 s apart.
bool WriteTaggedMdf(const std::string& path) {
  mdffix::Channel temp;
  temp.name = "Temp";
  temp.dataType = 3;
  temp.startBit = 64;
  temp.bits = 64;
  mdffix::Channel load = temp;
  load.name = "Load";
  load.startBit = 128;
  mdffix::Channel tag;
  tag.name = "Tag";
  tag.dataType = 7;
  tag.startBit = 192;
  tag.bits = 32;
  mdffix::File file;
  file.groups.push_back(
      mdffix::TimedGroup(0.1, 50, {temp, load, tag}, 28, [](uint32_t r, std::vector<uint8_t>& record) {
        mdffix::PutF64(record, 8, 20.0 + r);
        mdffix::PutF64(record, 16, 100.0 - r);
        for (size_t i = 0; i < 4; ++i) record[24 + i] = uint8_t('a' + (r + i) % 26);
      }));
  return mdffix::WriteFile(file, path);
}

// Separate mode stacks the items that have something to draw: a text
// channel, which draws nothing, takes no stripe after the read.
TEST_F(ScopeRefresh, SeparateStripesGoToTheItemsDrawn) {
  qdektest::writeAll(dir.file("settings.ini"), "[nxOscilloscope]\nSeparateMode=1\n");
  frame->ApplySettings(dir.file("settings.ini"));
  ASSERT_TRUE(WriteTaggedMdf(dir.file("tagged.dat")));
  Open(dir.file("tagged.dat"));
  ASSERT_TRUE(Chart().Separate());
  ASSERT_EQ(frame->Grid().rowCount(), 3);
  std::vector<std::pair<int, int>> stripes;
  for (const char* name : {"Load", "Temp"}) {
    const TRedFastChartAxis* axis = Item(name)->Series->Axis();
    stripes.emplace_back(int(std::lround(axis->StartPosition)), int(std::lround(axis->EndPosition)));
  }
  std::sort(stripes.begin(), stripes.end());
  EXPECT_EQ(stripes, (std::vector<std::pair<int, int>>{{0, 50}, {50, 100}}));
}

}  // namespace
