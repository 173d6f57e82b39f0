// The scope's overview of a long file: every pixel column shows its lowest
// and highest sample and lines join, at full view and zoomed, whether the
// window is drawn from the file's records or from its summaries; every
// point drawn is one of the file's own samples.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "MdfFixture.h"
#include "TestSupport.h"
#include "YvdFixture.h"
#include "formats/MdfSignalSet.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"
#include "viewer/TnxScopeRead.h"

namespace {

constexpr uint32_t kSamples = 1000000;
constexpr uint32_t kSpikeUp = 123457, kSpikeDown = 876543;

// A staircase between 100 and 149 with two one-sample spikes.
int Wave(uint32_t i) {
  if (i == kSpikeUp) return 30000;
  if (i == kSpikeDown) return -30000;
  return 100 + int(i / 1000 % 50);
}
int Counter(uint32_t i) { return int(i % 256); }

// A million records a millisecond apart: Wave (signed 16-bit) and Counter
// (8-bit).
bool WriteLongMdf(const std::string& path) {
  std::vector<mdffix::Channel> channels{mdffix::Ch("Wave", 1, 64, 16), mdffix::Ch("Counter", 0, 80, 8)};
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(0.001, kSamples, channels, 11, [](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutBits(rec, 64, 16, uint16_t(int16_t(Wave(r))));
    mdffix::PutBits(rec, 80, 8, uint64_t(Counter(r)));
  }));
  return mdffix::WriteFile(file, path);
}

// The same samples in a recording: each millisecond a message of each.
bool WriteLongRecording(const std::string& path) {
  namespace fy = fixture::yvd;
  fy::Structure s = fy::Structure::Simple();
  fy::Recording r;
  for (const auto& [handle, name, kind] : {std::tuple{1, "Wave", 1}, std::tuple{2, "Counter", 0}}) {
    fy::Message message;
    message.identifier = uint32_t(0x100 + handle);
    message.handle = uint16_t(0x20 + handle);
    fy::Item it;
    it.handle = uint16_t(handle);
    it.name = name;
    it.sourceKind = 4;
    it.valueType = uint8_t(kind);
    it.bitLength = 16;
    it.bitFlags = 1;  // little-endian
    it.dataLength = 8;
    message.items.push_back(it);
    s.modules[0].canMessages.push_back(message);
    r.daq.entries.push_back({.item = it.handle, .message = message.handle, .position = 0});
  }
  r.yvs = fy::BuildYvs(s);
  fy::Tab tab;
  tab.generatedCount = 2 * kSamples;
  tab.generate = [](uint64_t n) {
    const auto i = uint32_t(n / 2);
    const bool wave = n % 2 == 0;
    fy::Message14 m{uint16_t(wave ? 0x21 : 0x22), 1000 + i, {}};
    const auto value = wave ? uint16_t(int16_t(Wave(i))) : uint16_t(Counter(i));
    m.data[0] = uint8_t(value);
    m.data[1] = uint8_t(value >> 8);
    return m;
  };
  r.tabs.push_back(std::move(tab));
  return fy::WriteRecording(path, r);
}

using Points = std::map<std::string, std::vector<std::pair<double, double>>>;

template <class Set>
Points Overview(Set& set, int columns, double start, double end, const std::function<std::string(int)>& name) {
  Points points;
  EXPECT_TRUE(ReadScopeWindow(set, columns, start, end,
                              [&](const TScopeSample& s) { points[name(s.Index)].emplace_back(s.Time, s.Phys); }));
  return points;
}

// Every column of the window (`width` seconds) holds a point of each of the
// values asked for.
void ExpectEveryColumnHolds(const std::vector<std::pair<double, double>>& points, double start, double end, int columns,
                            const std::vector<double>& values) {
  const double width = (end - start) / columns;
  std::vector<std::map<double, bool>> seen(static_cast<size_t>(columns));
  for (const auto& [t, v] : points) {
    const double c = std::floor((t - start) / width);
    if (c >= 0 && c < columns) seen[size_t(c)][v] = true;
  }
  for (int c = 0; c < columns; ++c)
    for (double v : values) ASSERT_TRUE(seen[size_t(c)].count(v)) << "column " << c << " lacks " << v;
}

// Each column of the window holds its first and last sample and a sample of
// its lowest and of its highest value; `sample` gives the value of sample r,
// r being a time's milliseconds less `offset`. A column with an edge on a
// sample's time is left out: which side the sample falls is rounding's.
void ExpectTrueColumns(const std::vector<std::pair<double, double>>& points, double start, double end, int columns,
                       int64_t offset, const std::function<int(uint32_t)>& sample) {
  const double width = (end - start) / columns;
  const auto columnOf = [&](double t) { return std::floor((t - start) / width); };
  struct Column {
    bool any = false;
    double firstTime = 0, lastTime = 0;
    int low = 0, high = 0;
    std::vector<std::pair<double, double>> drawn;
  };
  std::vector<Column> expected(static_cast<size_t>(columns));
  for (uint32_t r = 0; r < kSamples; ++r) {
    const double t = double(int64_t(r) + offset) / 1000.0;
    const double c = columnOf(t);
    if (c < 0 || c >= columns) continue;
    Column& e = expected[size_t(c)];
    const int v = sample(r);
    if (!e.any) {
      e.firstTime = t;
      e.low = e.high = v;
    }
    e.any = true;
    e.lastTime = t;
    e.low = std::min(e.low, v);
    e.high = std::max(e.high, v);
  }
  for (const auto& p : points)
    if (const double c = columnOf(p.first); c >= 0 && c < columns) expected[size_t(c)].drawn.push_back(p);
  const auto onSample = [&](double edge) {
    const double ms = edge * 1000;
    return std::fabs(ms - std::round(ms)) < 1e-6;
  };
  for (int c = 0; c < columns; ++c) {
    const Column& e = expected[size_t(c)];
    if (!e.any || onSample(start + c * width) || onSample(start + (c + 1) * width)) continue;
    ASSERT_FALSE(e.drawn.empty()) << "column " << c;
    EXPECT_EQ(e.drawn.front().first, e.firstTime) << "column " << c;
    EXPECT_EQ(e.drawn.back().first, e.lastTime) << "column " << c;
    const auto [low, high] = std::minmax_element(e.drawn.begin(), e.drawn.end(),
                                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(low->second, e.low) << "column " << c;
    EXPECT_EQ(high->second, e.high) << "column " << c;
  }
}

class ScopeOverview : public ::testing::Test {
 protected:
  qdektest::TempDir dir;
};

TEST_F(ScopeOverview, EveryColumnShowsItsExtremesInAMillionSamples) {
  ASSERT_TRUE(WriteLongMdf(dir.file("long.dat")));
  ASSERT_TRUE(WriteLongRecording(dir.file("long.yvd")));
  TMDFReader mdf;
  ASSERT_TRUE(mdf.OpenFile(dir.file("long.dat")));
  auto mdfSet = mdf.CreateSignalSet();
  for (TmdfCN* c : mdf.GetFile(0)->channels)
    if (c->kind == 0) mdfSet->Add(c);
  TYVDReader yvd;
  yvd.SetIndexFolder(dir.file("Indexes"));
  ASSERT_TRUE(yvd.OpenFile(dir.file("long.yvd")));
  auto yvdSet = yvd.CreateSignalSet();
  TyvdRoot* root = yvd.FindFile(dir.file("long.yvd"));
  ASSERT_NE(root, nullptr);
  // Milliseconds from the tab's start to the first message.
  const int64_t offsets[] = {0, 1000 - int64_t(root->tabs.at(0).firstTimeStamp)};
  for (const auto& s : root->signals) {
    if (s->Name != "Wave" && s->Name != "Counter") continue;
    if (s->recordingIndex < 0) s->SetRecordingIndex(0);
    yvdSet->Add(s.get());
  }
  ASSERT_EQ(yvdSet->GetCount(), 2);
  const std::function<Points(int, double, double)> readers[] = {
      [&](int columns, double start, double end) {
        return Overview(*mdfSet, columns, start, end, [&](int i) { return mdfSet->GetSignal(i)->name; });
      },
      [&](int columns, double start, double end) {
        return Overview(*yvdSet, columns, start, end, [&](int i) { return yvdSet->GetSignal(i)->Name; });
      }};
  const double end = (kSamples - 1) / 1000.0;
  struct Case {
    int columns;
    double start, end;
  };
  // Full view and zoomed, with few and with many samples a column: the
  // latter drawn from the summaries (enough columns of them in runs on
  // several threads), the former from the records.
  const Case cases[] = {{1000, 0, end},          {100, 0, end},    {1000, 100.0005, 900.25},
                        {150, 100.0005, 900.25}, {1000, 120, 130}, {450, 0.0005, 999.9}};
  for (int format = 0; format < 2; ++format)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(format == 0 ? "MDF, " : "recording, ") + std::to_string(c.columns) + " columns " +
                   std::to_string(c.start) + " to " + std::to_string(c.end));
      Points p = readers[format](c.columns, c.start, c.end);
      const auto& wave = p["Wave"];
      const auto& counter = p["Counter"];
      ASSERT_FALSE(wave.empty());
      ASSERT_FALSE(counter.empty());
      // The file's own samples, in time order, from before the window to after it.
      for (const auto* series : {&wave, &counter}) {
        const bool isWave = series == &wave;
        for (size_t i = 0; i < series->size(); ++i) {
          const auto [t, v] = (*series)[i];
          const auto r = uint32_t(std::lround(t * 1000) - offsets[format]);
          ASSERT_EQ(v, isWave ? Wave(r) : Counter(r)) << "at " << t;
          if (i > 0) {
            ASSERT_GT(t, (*series)[i - 1].first);
          }
        }
        EXPECT_LE(series->front().first, c.start);
        EXPECT_GE(series->back().first, std::min(c.end, end));
      }
      const auto has = [&](double v) {
        return std::any_of(wave.begin(), wave.end(), [v](const auto& q) { return q.second == v; });
      };
      EXPECT_EQ(has(30000), c.start <= kSpikeUp / 1000.0 && kSpikeUp / 1000.0 <= c.end);
      EXPECT_EQ(has(-30000), c.start <= kSpikeDown / 1000.0 && kSpikeDown / 1000.0 <= c.end);
      // Each column of at least one turn of the counter shows its whole band.
      if ((c.end - c.start) / c.columns >= 0.256) ExpectEveryColumnHolds(counter, c.start, c.end, c.columns, {0, 255});
      // Each column its own first, lowest, highest and last sample. A
      // recording's summaries answer columns of more than a thousand
      // samples a column block by block, a block across a column's edge in
      // one of the two.
      if (format == 0 || (c.end - c.start) * 1000 / c.columns < 1024) {
        ExpectTrueColumns(wave, c.start, c.end, c.columns, offsets[format], Wave);
        ExpectTrueColumns(counter, c.start, c.end, c.columns, offsets[format], Counter);
      }
      // A thinned read, not every record.
      EXPECT_LE(wave.size(), size_t(4 * c.columns + 8));
    }
}

// A file another tool wrote: the overview of its 8-bit counter shows the
// whole band in one column and in many, with the first and last samples.
TEST_F(ScopeOverview, AFileOfAnotherToolShowsItsCountersBand) {
  std::string path;
  for (const char* up : {"/../shared", "/../../shared"}) {
    const std::string p = std::string(QDEK_SOURCE_DIR) + up + "/fixtures/field/asammdf-330-three-groups.mdf";
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) path = p;
  }
  if (path.empty()) GTEST_SKIP() << "the field's files are not beside the checkout";
  TMDFReader reader;
  ASSERT_TRUE(reader.OpenFile(path));
  auto set = reader.CreateSignalSet();
  for (TmdfCN* c : reader.GetFile(0)->channels)
    if (c->kind == 0 && (c->name == "Counter" || c->name == "Sine")) set->Add(c);
  for (const int columns : {1, 3, 1000}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    Points p = Overview(*set, columns, 0, 19.99, [&](int i) { return set->GetSignal(i)->name; });
    const auto& counter = p["Counter"];
    ASSERT_FALSE(counter.empty());
    for (const auto& [t, v] : counter) ASSERT_EQ(v, std::lround(t * 100) % 256) << "at " << t;
    EXPECT_EQ(counter.front(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(counter.back(), std::make_pair(19.99, 1999.0 - 7 * 256));
    if (columns <= 3) ExpectEveryColumnHolds(counter, 0, 19.99, columns, {0, 255});
    const auto [low, high] = std::minmax_element(p["Sine"].begin(), p["Sine"].end(),
                                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_NEAR(low->second, -2.5, 1e-9);
    EXPECT_NEAR(high->second, 2.5, 1e-9);
  }
}

}  // namespace
