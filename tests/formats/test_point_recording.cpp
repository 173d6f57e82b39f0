// Recording signals in the point reader: read directly, message by message in
// their tab, and through point caches extracted for the export; both ways
// must give the same samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "../recording/YvdTestRecording.h"
#include "TestSupport.h"
#include "formats/CUnitNXPointReader.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXUtils.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdSignalSet.h"

using namespace yvdtest;

namespace {

using qdektest::kNaN;

// Equality is exact: times and values are compared as plain doubles, and an empty optional equals
// only another empty one, so a row without a value differs from a row holding 0.
struct Sample {
  double time;
  std::optional<double> a, b;
  bool operator==(const Sample&) const = default;
};

// Plain merge of two items, every row.
std::vector<Sample> PlainRows(TnxPointReader& reader) {
  // Each row reads values[0] and values[1], so the reader must hold at least two items. A test
  // with one signal adds an empty second item.
  std::vector<Sample> rows;
  TValueList values;
  double progress = 0;
  // NextRow can return true together with a last valid row, so the flag is tested only after that
  // row is stored. A NaN RowTime means the call gave no row, and the loop ends without storing
  // one.
  for (bool finished = false; !finished;) {
    finished = reader.NextRow(values, progress);
    if (std::isnan(reader.Settings.RowTime)) break;
    auto at = [&](size_t i) {
      // A null entry means the item has no value at this row's time. Otherwise the double is
      // copied out before the next NextRow call.
      return values[i] ? std::optional<double>(*static_cast<const double*>(values[i])) : std::nullopt;
    };
    rows.push_back({reader.Settings.RowTime, at(0), at(1)});
  }
  return rows;
}

struct PointRecordingTest : ::testing::Test {
  qdektest::TempDir dir;
  // Initialised before SetUp redirects the global temp folder, so it holds the folder that
  // TearDown puts back for the tests that follow.
  std::string savedTemp = nxUtils.TempFolder();
  TYVDReader reader;
  TyvdRoot* root = nullptr;
  TyvdSignal *speed = nullptr, *load = nullptr, *torque = nullptr;

  void SetUp() override {
    reader.SetIndexFolder(dir.file("Indexes"));
    nxUtils.SetTempFolder(dir.file("Temp"));
    ASSERT_TRUE(fy::WriteRecording(dir.file("run.yvd"), Recording(300, true)));
    ASSERT_TRUE(reader.OpenFile(dir.file("run.yvd")));
    root = reader.FindFile(dir.file("run.yvd"));
    ASSERT_NE(root, nullptr);
    speed = root->FindSignalByName("Speed");
    load = root->FindSignalByName("Load");
    torque = root->FindSignalByName("Torque");
    ASSERT_TRUE(speed && load && torque);
  }
  void TearDown() override { nxUtils.SetTempFolder(savedTemp); }
};

TEST_F(PointRecordingTest, DirectItemsGiveEveryMessageOfTheirTabAtItsTime) {
  TnxPointReader points;
  points.AddItem(speed, 0);
  points.AddItem(load, 0);
  EXPECT_EQ(points.GetItem(0)->SourceKind, pskRecording);
  EXPECT_EQ(points.GetItem(0)->TotalCount, 300u);
  EXPECT_EQ(points.GetItem(1)->TotalCount, 150u);
  const auto rows = PlainRows(points);
  ASSERT_EQ(rows.size(), 300u);
  for (uint32_t i = 0; i < rows.size(); ++i) {
    // Stamps start at 5000 and grow by 10, which is 0.01 s, and rows count from the first message:
    // row 3 has stamp 5030 and time 0.03. Load comes with every second message, so row 3 has no b.
    const uint32_t stamp = 5000 + 10 * i;
    EXPECT_NEAR(rows[i].time, i * 0.01, 1e-12);
    EXPECT_EQ(rows[i].a, Speed(stamp)) << i;
    EXPECT_EQ(rows[i].b, i % 2 == 0 ? std::optional<double>(Load(stamp)) : std::nullopt) << i;
  }
  // The second tab starts its own time line.
  TnxPointReader second;
  second.AddItem(torque, 1);
  // Fills the second slot that PlainRows reads; its values are not checked here.
  second.AddItem(TPointSignal{});
  const auto tab1 = PlainRows(second);
  ASSERT_EQ(tab1.size(), 150u);
  EXPECT_EQ(tab1[3].time, 0.03);
  // Row 3 lies 30 after the tab's first message, so stamp 100000 is time zero here, whatever the
  // times in tab 0.
  EXPECT_EQ(tab1[3].a, Torque(100030));
  // A tab the recording does not have holds nothing.
  TnxPointReader missing;
  missing.AddItem(speed, 7);
  EXPECT_TRUE(missing.GetItem(0)->Empty);
}

TEST_F(PointRecordingTest, ExtractedCachesGiveTheSameRowsAsDirectReading) {
  TyvdSignalSet set(&reader);
  ASSERT_GE(set.Add(speed), 0);
  ASSERT_GE(set.Add(load), 0);
  ASSERT_GE(set.Add(torque), 0);
  set.GetTabRange(0)->tab = 0;
  set.GetTabRange(1)->tab = 0;
  // One signal with tab -1 holds back the whole set: the call still returns true, but speed and
  // load, which have a tab, get no root either.
  set.GetTabRange(2)->tab = -1;
  TyddSignalSet ydd;
  // A signal without tab: nothing is extracted.
  ASSERT_TRUE(ydd.ExtractRecordingSignals(&set, kNaN, kNaN));
  EXPECT_TRUE(ydd.Roots.empty());

  set.GetTabRange(2)->tab = 1;
  ASSERT_TRUE(ydd.ExtractRecordingSignals(&set, kNaN, kNaN));
  ASSERT_EQ(ydd.Roots.size(), 3u);
  // One group per recording and tab, in set order within it.
  const TyvdSignal* order[] = {speed, load, torque};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::get<TyvdSignal*>(ydd.Roots[i]->SourceItem), order[i]);
    // The caches are left open in reading mode, so the point reader below can take the roots as
    // they are.
    ASSERT_TRUE(ydd.Roots[i]->Cache);
    EXPECT_EQ(ydd.Roots[i]->Cache->Mode(), cfpReading);
    // The key is the message handle plus 65536 times the multiplex mark: handle 5 with mark 2
    // would give 131077. Signals of one message that differ in their mark therefore get different
    // keys.
    EXPECT_EQ(ydd.Roots[i]->GroupKey, uint32_t(order[i]->messageHandle) + 65536u * order[i]->multiplexMark);
  }
  EXPECT_FALSE(ydd.RecordingCachesEmpty());

  // The cached reader is given plain pointers to roots that ydd owns. Being declared after ydd, it
  // is destroyed first.
  TnxPointReader cached, direct;
  cached.AddItem(ydd.Roots[0].get());
  cached.AddItem(ydd.Roots[1].get());
  direct.AddItem(speed, 0);
  direct.AddItem(load, 0);
  EXPECT_EQ(cached.GetItem(0)->SourceKind, pskCacheFile);
  const auto fromCaches = PlainRows(cached);
  EXPECT_EQ(fromCaches.size(), 300u);
  // No tolerance here: both ways must arrive at the same doubles, for times as well as values.
  EXPECT_EQ(fromCaches, PlainRows(direct));

  // Start and end limit the extraction.
  TyddSignalSet limited;
  ASSERT_TRUE(limited.ExtractRecordingSignals(&set, 0.5, 0.995));
  ASSERT_EQ(limited.Roots.size(), 3u);
  // Speed has a message every 0.01 s, so 0.5 to 0.995 covers 0.50, 0.51 and so on to 0.99: 50
  // records, the one at the start limit included.
  EXPECT_EQ(limited.Roots[0]->Cache->GetRecordCount(), 50);
}

}  // namespace

// A message whose value does not decode (a float of NaN bits) gives no
// sample; the messages after it still do.
TEST(PointRecording, AMessageThatDoesNotDecodeGivesNoSample) {
  qdektest::TempDir dir;
  fy::Recording r = Recording(5);
  fy::Structure st = Structure();
  st.modules[0].canMessages[0].items.push_back(CanItem(5, "Level", 32, 32, true, 2, 1.0f));
  // The added item exists only in st until the description is built again into r.yvs. The entry
  // below then places its value at byte 4 of the message, the same place the memcpy writes to.
  r.yvs = fy::BuildYvs(st);
  r.daq.entries.push_back({.item = 5, .message = kCanHandle, .position = 4});
  for (auto& m : r.tabs[0].messages)
    if (m.handle == kCanHandle) {
      // The stamp gives the message number: 5020 is step 2 and gets the NaN, 5030 is step 3 and
      // gets 3.5.
      const uint32_t step = (m.time - 5000) / 10;
      const float level = step == 2 ? std::numeric_limits<float>::quiet_NaN() : 0.5f + float(step);
      std::memcpy(m.data.data() + 4, &level, 4);
    }
  TYVDReader reader;
  reader.SetIndexFolder(dir.file("Indexes"));
  ASSERT_TRUE(fy::WriteRecording(dir.file("run.yvd"), r));
  ASSERT_TRUE(reader.OpenFile(dir.file("run.yvd")));
  TyvdSignal* level = reader.FindFile(dir.file("run.yvd"))->FindSignalByName("Level");
  ASSERT_NE(level, nullptr);
  TnxPointReader points;
  points.AddItem(level, 0);
  points.AddItem(TPointSignal{});
  const auto rows = PlainRows(points);
  std::vector<std::pair<double, double>> got;
  // Times are rounded to whole milliseconds so that they compare exactly. A row without a value
  // would show up as -1, which is not among the expected pairs.
  for (const Sample& s : rows) got.push_back({std::round(s.time * 1000), s.a.value_or(-1)});
  // The pair for 20 ms is absent altogether: the undecodable message produces no row, not a row
  // with an empty value.
  EXPECT_EQ(got, (std::vector<std::pair<double, double>>{{0, 0.5}, {10, 1.5}, {30, 3.5}, {40, 4.5}}));
}
