// The point reader merging and resampling MDF channels, PIN channels and
// point cache files, checked against values worked out here from the samples
// themselves.
#include <gtest/gtest.h>

#include <limits>

#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "MdfFixture.h"
#include "NxCapture.h"
#include "PinFixture.h"
#include "PointCacheFixture.h"
#include "TestSupport.h"
#include "formats/CUnitNXPointReader.h"
#include "formats/MdfBlocks.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "platform/DateTime.h"
#include "platform/FixedFormats.h"

namespace {

using Samples = std::vector<fixtures::PointSample>;

struct Row {
  double time;
  std::vector<std::optional<double>> values;
};

std::vector<Row> ReadAllRows(TnxPointReader& reader, size_t limit = 100000) {
  std::vector<Row> rows;
  TValueList values;
  double progress = 0;
  for (bool finished = false; !finished && rows.size() < limit;) {
    finished = reader.NextRow(values, progress);
    if (std::isnan(reader.Settings.RowTime)) break;
    Row row{reader.Settings.RowTime, {}};
    for (const void* v : values)
      row.values.push_back(v ? std::optional<double>(*static_cast<const double*>(v)) : std::nullopt);
    rows.push_back(row);
  }
  return rows;
}

class PointReaderTest : public ::testing::Test {
 protected:
  // An open cache file of the samples, owned by the test.
  TnxCacheFileProcessor* Cache(const Samples& samples) {
    const std::string name = dir.file("c" + std::to_string(caches.size()) + ".ydd");
    EXPECT_TRUE(fixtures::WritePointCache(name, samples));
    caches.push_back(std::make_unique<TnxCacheFileProcessor>());
    EXPECT_TRUE(caches.back()->OpenForReading(name));
    return caches.back().get();
  }
  // A ramp of `records` samples (value = record number) at the times `time`
  // gives: an MDF channel "Ramp" of a file `name` read by `reader`, or a cache.
  TPointSignal Ramp(bool mdf, uint32_t records, const std::function<double(uint32_t)>& time, const std::string& name,
                    TMDFReader& reader) {
    if (!mdf) {
      Samples samples;
      samples.reserve(records);
      for (uint32_t r = 0; r < records; ++r) samples.push_back({time(r), double(r)});
      return Cache(samples);
    }
    mdffix::Channel ramp = mdffix::Ch("Ramp", 3, 64, 64);
    mdffix::File file;
    file.groups.push_back(
        mdffix::TimedGroup(0.01, records, {ramp}, 16, [&time](uint32_t r, std::vector<uint8_t>& record) {
          mdffix::PutF64(record, 0, time(r));
          mdffix::PutF64(record, 8, r);
        }));
    EXPECT_TRUE(mdffix::WriteFile(file, name));
    EXPECT_TRUE(reader.OpenFile(name));
    return reader.GetFile(0) ? TPointSignal(reader.GetFile(0)->FindChannel("Ramp")) : TPointSignal();
  }
  TPinChannel* Pin(const std::vector<std::pair<uint32_t, double>>& samples) {
    fixtures::PinFileSpec spec;
    fixtures::PinChannelSpec channel;
    for (auto [t, v] : samples) channel.samples.push_back({t, v, fixtures::DoubleBytes(v)});
    if (!samples.empty()) {
      channel.firstTime = samples.front().first;
      channel.lastTime = samples.back().first;
    }
    spec.channels.push_back(channel);
    const std::string name = dir.file("p" + std::to_string(pins.Files.size()) + ".pin");
    EXPECT_TRUE(fixtures::WritePinFile(name, spec));
    TPinRoot* root = pins.OpenFile(name);
    EXPECT_NE(root, nullptr);
    return root ? root->Channels[0].get() : nullptr;
  }

  qdektest::TempDir dir;
  TPinReader pins;
  std::vector<std::unique_ptr<TnxCacheFileProcessor>> caches;
};

TEST_F(PointReaderTest, PlainMergeMakesARowAtEverySampleTimeWithOnlyThatItemsValue) {
  TnxPointReader reader;
  reader.AddItem(Pin({{0, 1}, {10, 2}, {20, 3}}));
  reader.AddItem(Cache({{0.005, 10}, {0.015, 20}}));
  const auto rows = ReadAllRows(reader);
  ASSERT_EQ(rows.size(), 5u);
  const double times[] = {0, 0.005, 0.010, 0.015, 0.020};
  const std::optional<double> first[] = {1, {}, 2, {}, 3};
  const std::optional<double> second[] = {{}, 10, {}, 20, {}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_DOUBLE_EQ(rows[i].time, times[i]);
    EXPECT_EQ(rows[i].values[0], first[i]) << i;
    EXPECT_EQ(rows[i].values[1], second[i]) << i;
  }
}

TEST_F(PointReaderTest, MillisecondComparisonJoinsSamplesThatExactComparisonSeparates) {
  for (uint8_t mode : {uint8_t(1), uint8_t(0)}) {
    TnxPointReader reader;
    reader.SetTimeCompare(mode);
    reader.AddItem(Cache({{0.0101, 1}}));
    reader.AddItem(Cache({{0.0104, 2}}));
    const auto rows = ReadAllRows(reader);
    if (mode == 1) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].values[0], 1.0);
      EXPECT_EQ(rows[0].values[1], 2.0);
    } else {
      ASSERT_EQ(rows.size(), 2u);
    }
  }
}

// The millisecond test agrees with the times' texts: pairs on both sides of
// a half millisecond, on exact halves, across zero, far from zero, and a
// sweep of close pairs.
TEST(PointReaderSameTime, MillisecondTestAgreesWithTheTimesTexts) {
  const std::pair<double, double> pairs[] = {
      {0.0101, 0.0104},   {0.0104, 0.0106},    {0.0625, 0.0629},      {0.0625, 0.0621},  {-0.0004, 0.0004},
      {-0.0006, -0.0014}, {1e9 + 0.0004, 1e9}, {5e13 + 0.0004, 5e13}, {0.0005, 0.0015},  {123.4565, 123.4569},
      {2.0005, 2.0014},   {-2.0005, -2.0001},  {0.0, -0.0004},        {1e-300, -1e-300}, {0.001, 0.0020999}};
  auto text = [](double a, double b) { return FormatFloat("0.000", a) == FormatFloat("0.000", b); };
  for (const auto& [a, b] : pairs) EXPECT_EQ(TnxPointReader::SameTimeMs(a, b), text(a, b)) << a << " " << b;
  uint64_t state = 7;
  for (int i = 0; i < 200000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double a = double(int64_t(state >> 20) % 20000000 - 10000000) * 0.0000625;
    const double b = a + double(int64_t(state % 2201) - 1100) * 1e-6;
    ASSERT_EQ(TnxPointReader::SameTimeMs(a, b), text(a, b)) << a << " " << b;
  }
}

// Expected value of an item at row t under fixed-rate resampling without
// alignment: the sample at t, between samples the straight line or the last
// sample, after the last sample the last one held (hold) or nothing.
std::optional<double> Expected(const Samples& s, double t, bool hold) {
  const long rowMs = std::lround(t * 1000);
  std::optional<size_t> k;
  for (size_t i = 0; i < s.size(); ++i)
    if (std::lround(s[i].time * 1000) <= rowMs) k = i;
  if (!k) return std::nullopt;
  if (std::lround(s[*k].time * 1000) == rowMs) return s[*k].value;
  if (*k + 1 == s.size()) return hold ? std::optional<double>(s[*k].value) : std::nullopt;
  if (hold) return s[*k].value;
  const auto& a = s[*k];
  const auto& b = s[*k + 1];
  return a.value + (b.value - a.value) * (t - a.time) / (b.time - a.time);
}

TEST_F(PointReaderTest, FixedRateResamplingOfTwoRatesMatchesInterpolationAndHold) {
  // A PIN channel every 10 ms and a cache every 25 ms, rows every 7 ms.
  std::vector<std::pair<uint32_t, double>> pinSamples;
  Samples pinAsSeconds;
  for (uint32_t ms = 3; ms <= 203; ms += 10) {
    const double v = std::sin(ms / 30.0) * 100;
    pinSamples.push_back({ms, v});
    pinAsSeconds.push_back({ms / 1000.0, v});
  }
  Samples cacheSamples;
  for (int ms = 0; ms <= 150; ms += 25) cacheSamples.push_back({ms / 1000.0, double(ms * ms) / 100});

  for (uint8_t method : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(method));
    TnxPointReader reader;
    reader.Settings.ChangeRate = reader.Settings.FixedRate = true;
    reader.Settings.RateMs = 7;
    reader.Settings.ConversionMethod = method;
    reader.AddItem(Pin(pinSamples));
    reader.AddItem(Cache(cacheSamples));
    reader.Start();
    const auto rows = ReadAllRows(reader);
    ASSERT_GE(rows.size(), 2u);
    // Rows begin at the earliest first sample and end once the last sample is passed.
    EXPECT_NEAR(rows.front().time, 0.0, 1e-9);
    EXPECT_GE(rows.back().time + 0.0005, 0.203);
    EXPECT_LT(rows[rows.size() - 2].time, 0.203);
    for (const Row& row : rows) {
      const auto a = Expected(pinAsSeconds, row.time, method == 1);
      const auto b = Expected(cacheSamples, row.time, method == 1);
      ASSERT_EQ(row.values[0].has_value(), a.has_value()) << row.time;
      ASSERT_EQ(row.values[1].has_value(), b.has_value()) << row.time;
      if (a) {
        EXPECT_NEAR(*row.values[0], *a, 1e-9) << row.time;
      }
      if (b) {
        EXPECT_NEAR(*row.values[1], *b, 1e-9) << row.time;
      }
    }
  }
}

// Method 0 interpolates, 1 holds; 2 ("none", what the main form passes for
// every export) interpolates like 0.
TEST_F(PointReaderTest, RampResampledAtATenthOfASecond) {
  const std::vector<double> interpolated = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<double> held = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10};
  // Without this, method 2 gives no value between samples: a fixed-rate
  // export whose rows are empty but where a sample lies.
  for (uint8_t method : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
    SCOPED_TRACE(int(method));
    TnxPointReader reader;
    reader.Settings.ChangeRate = reader.Settings.FixedRate = true;
    reader.Settings.RateMs = 100;
    reader.Settings.ConversionMethod = method;
    reader.AddItem(Cache({{0, 0}, {1, 10}}));
    reader.Start();
    const auto rows = ReadAllRows(reader);
    ASSERT_EQ(rows.size(), 11u);
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_TRUE(rows[i].values[0]);
      EXPECT_NEAR(*rows[i].values[0], (method == 1 ? held : interpolated)[i], 1e-9) << i;
    }
  }
}

TEST_F(PointReaderTest, AlignFirstStartsAtZeroAndExtrapolatesBackwards) {
  TnxPointReader reader;
  reader.Settings.ChangeRate = reader.Settings.FixedRate = reader.Settings.AlignFirst = true;
  reader.Settings.RateMs = 500;
  reader.AddItem(Cache({{2, 20}, {3, 30}}));
  reader.Start();
  const auto rows = ReadAllRows(reader);
  ASSERT_EQ(rows.size(), 7u);  // 0, 0.5 ... 3.0
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NEAR(rows[i].time, i * 0.5, 1e-9);
    ASSERT_TRUE(rows[i].values[0]) << i;
    EXPECT_NEAR(*rows[i].values[0], 20 + (rows[i].time - 2) * 10, 1e-9) << i;
  }
}

// Rows at a fixed rate over a range lie inside it, from its start (aligned
// to the beginning or not) to its end, with the values between the samples
// around them.
TEST_F(PointReaderTest, FixedRateRowsOfARangeLieInsideIt) {
  std::vector<std::pair<uint32_t, double>> ramp;  // the time in ms, every 7 ms for 2 s
  for (uint32_t ms = 0; ms <= 2000; ms += 7) ramp.push_back({ms, double(ms)});
  for (bool align : {false, true}) {
    SCOPED_TRACE(align);
    TnxPointReader reader;
    reader.Settings.ChangeRate = reader.Settings.FixedRate = true;
    reader.Settings.AlignFirst = align;
    reader.Settings.RateMs = 100;
    reader.Settings.RangeStart = 0.5;
    reader.Settings.RangeEnd = 1.0;
    reader.AddItem(Pin(ramp));
    reader.Start();
    const auto rows = ReadAllRows(reader);
    // Without this, aligned rows run from 0 s with values extrapolated from
    // the range's first two samples, and others end past the range.
    ASSERT_EQ(rows.size(), 6u);
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_NEAR(rows[i].time, 0.5 + 0.1 * double(i), 1e-9);
      ASSERT_TRUE(rows[i].values[0]) << i;
      EXPECT_NEAR(*rows[i].values[0], rows[i].time * 1000, 1e-6) << i;
    }
  }
}

// Rows of a range at the sample times lie inside it, whatever the sources:
// a calculated signal's cache covers the recording's whole time.
TEST_F(PointReaderTest, SampleTimeRowsOfARangeLieInsideIt) {
  TnxPointReader reader;
  reader.Settings.RangeStart = 0.5;
  reader.Settings.RangeEnd = 1.0;
  reader.AddItem(Pin({{400, 1}, {600, 2}, {1000, 3}, {1200, 4}}));
  reader.AddItem(Cache({{0.3, 10}, {0.7, 20}, {1.1, 30}}));
  reader.Start();
  const auto rows = ReadAllRows(reader);
  // Without this, the cache's rows at 0.3 and 1.1 come along, holding only its column.
  std::vector<double> times;
  for (const Row& row : rows) times.push_back(row.time);
  ASSERT_EQ(times.size(), 3u);
  const double expected[] = {0.6, 0.7, 1.0};
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1e-9) << i;
}

TEST_F(PointReaderTest, EmptyAndSourcelessItemsNeverHaveValues) {
  TnxPointReader reader;
  reader.AddItem(Cache({}));
  reader.AddItem(TPointSignal{});
  reader.AddItem(Cache({{1, 5}}));
  EXPECT_TRUE(reader.GetItem(0)->Empty);
  EXPECT_EQ(reader.GetItem(1)->SourceKind, pskNone);
  const auto rows = ReadAllRows(reader);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].values[0]);
  EXPECT_FALSE(rows[0].values[1]);
  EXPECT_EQ(rows[0].values[2], 5.0);
}

// The reported progress follows each source's reading (it is asked again
// only after the source was read) and ends with every item counted whole.
// Samples of no value on a row's own time leave their field empty and the
// walk goes on.
TEST_F(PointReaderTest, MergeProgressFollowsTheReadingAndSkipsSamplesWithoutValue) {
  Samples longer, shorter;
  for (int i = 0; i < 1000; ++i) longer.push_back({i * 0.001, i % 100 == 50 ? NAN : double(i)});
  for (int i = 0; i < 300; ++i) shorter.push_back({i * 0.001, -double(i)});
  TnxPointReader reader;
  reader.AddItem(Cache(longer));
  reader.AddItem(Cache(shorter));
  TValueList values;
  double progress = 0, previous = 0;
  size_t rows = 0;
  for (bool finished = false; !finished;) {
    finished = reader.NextRow(values, progress);
    if (std::isnan(reader.Settings.RowTime)) break;
    ASSERT_GE(progress, previous) << rows;
    previous = progress;
    const int i = int(rows);
    if (i % 100 == 50) {
      EXPECT_EQ(values[0], nullptr) << i;
    } else {
      ASSERT_NE(values[0], nullptr) << i;
      EXPECT_EQ(*static_cast<const double*>(values[0]), double(i));
    }
    EXPECT_EQ(values[1] != nullptr, i < 300) << i;
    if (i == 500) {
      EXPECT_NEAR(reader.GetItem(0)->Progress, 0.5, 0.1);
      EXPECT_DOUBLE_EQ(reader.GetItem(1)->Progress, 1.0);
    }
    ++rows;
  }
  EXPECT_EQ(rows, 1000u);
  EXPECT_DOUBLE_EQ(progress, 2.0);
}

TEST_F(PointReaderTest, TextRowsUseFixedFormatsAndEmptyFieldsPerColumn) {
  // A GPS cache without any position: a two-column item with no value.
  const std::string gpsName = dir.file("gps.ydd");
  ASSERT_TRUE(fixtures::WritePointCache(gpsName, {}));
  TnxCacheFileProcessor gps;
  gps.GpsPosition = true;
  ASSERT_TRUE(gps.OpenForReading(gpsName));

  TnxPointReader reader;
  reader.AddItem(Cache({{90.5, 1.25}}));
  reader.AddItem(Cache({{91, 7}}));
  reader.AddItem(&gps);
  std::string line;
  double progress = 0;
  EXPECT_FALSE(reader.NextRowText(line, progress));
  EXPECT_EQ(line, "90.500,1.25,,,");

  TnxPointReader dated;
  dated.StartDateTime = EncodeDate(2026, 3, 4);
  dated.AddItem(Cache({{90.5, -0.5}}));
  EXPECT_TRUE(dated.NextRowText(line, progress));
  EXPECT_EQ(line, "04/03/2026 00:01:30.500,-0.5");

  // A GUI toolkit sets the process locale from the user's environment: a
  // decimal comma there changes no row.
  const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
    GTEST_SKIP() << "no decimal-comma locale installed";
  TnxPointReader comma;
  comma.AddItem(Cache({{90.5, 1.25}}));
  comma.NextRowText(line, progress);
  std::setlocale(LC_ALL, savedLocale.c_str());
  EXPECT_EQ(line, "90.500,1.25");
}

TEST_F(PointReaderTest, HeldGpsItemKeepsItsLastPositionAfterItsLastSample) {
  const std::string name = dir.file("gps.ydd");
  const double packed = 12345.0;  // any bit pattern with a finite exponent
  ASSERT_TRUE(fixtures::WritePointCache(name, {{0.1, packed}}));
  TnxCacheFileProcessor gps;
  gps.GpsPosition = true;
  ASSERT_TRUE(gps.OpenForReading(name));

  TnxPointReader reader;
  reader.Settings.ChangeRate = reader.Settings.FixedRate = true;
  reader.Settings.RateMs = 100;
  reader.AddItem(&gps);
  reader.AddItem(Cache({{0, 0}, {0.3, 3}}));
  reader.Start();
  TPointItem* item = reader.GetItem(0);
  TValueList values;
  double progress;
  reader.NextRow(values, progress);  // 0.0: before the position
  EXPECT_EQ(values[0], nullptr);
  reader.NextRow(values, progress);  // 0.1: its own sample
  ASSERT_NE(values[0], nullptr);
  EXPECT_FALSE(item->Exhausted);
  for (int i = 0; i < 2; ++i) {  // 0.2, 0.3: held
    reader.NextRow(values, progress);
    ASSERT_NE(values[0], nullptr);
    EXPECT_EQ(*static_cast<const double*>(values[0]), packed);
    EXPECT_TRUE(item->Exhausted);
  }
}

TEST_F(PointReaderTest, PerItemRulesMixRatesAndUnchangedSamples) {
  TnxPointReader reader;
  reader.Settings.ChangeRate = reader.Settings.FixedRate = true;
  reader.AddItem(Cache({{0, 0}, {1, 10}}));
  reader.AddItem(Cache({{0.25, 7}, {0.6, 8}}));
  reader.Channels = {{1, pcmInterpolate, 500, 0, 0}, {2, pcmSamples, 0, 0, 0}};
  reader.Start();
  const auto rows = ReadAllRows(reader);
  // Due times: item 0 at 0, 0.5, 1.0; item 1 at its own samples.
  ASSERT_EQ(rows.size(), 5u);
  const double times[] = {0, 0.25, 0.5, 0.6, 1.0};
  const std::optional<double> first[] = {0, {}, 5, {}, 10};
  const std::optional<double> second[] = {{}, 7, {}, 8, {}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NEAR(rows[i].time, times[i], 1e-9);
    EXPECT_EQ(rows[i].values[0], first[i]) << i;
    EXPECT_EQ(rows[i].values[1], second[i]) << i;
  }
}

// Rows taken as runs (NextRun, NextRow where it answers 0) are the rows of
// NextRow alone, bit for bit, with the same progress at a run's end: runs
// start and end at batch ends, at a time just off the others (joined or not
// by the compare), a gap, an item's own extra sample, repeated times, a
// damaged time, and where one item ends; NaN and infinite values inside a run stay empty. The
// rows after a run also interpolate and hold from the window it left.
TEST_F(PointReaderTest, RunsOfSameTimeRowsAreTheRowsOfTheGeneralWalk) {
  Samples a, b, c, d;
  for (int i = 0; i < 400; ++i) {
    const double t = i * 0.001;
    a.push_back({t, i == 30 ? NAN : i == 31 ? INFINITY : i * 0.5});
    if (i == 250) a.push_back({0.2505, -1});
    b.push_back({i == 100 ? t + 0.0003 : i == 180 || i == 182 ? t + 0.0004 : t, -double(i)});
    if (i < 150 || i >= 160) c.push_back({t, i / 3.0});
    if (i < 395) d.push_back({i >= 320 && i < 330 ? 0.320 : t, double(i % 7)});
  }
  // A damaged time (past the source's last, or of no number) ends its source.
  Samples damagedA = a, damagedC = c;
  damagedA[361].time = 1e9;
  damagedC[350].time = NAN;
  struct Bits {
    uint64_t time;
    std::vector<std::optional<uint64_t>> values;
    bool operator==(const Bits&) const = default;
  };
  const auto bitsOf = [](double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return bits;
  };
  struct Walk {
    std::vector<Bits> rows;
    std::vector<double> progress;  // after each row
    size_t fromRuns = 0;
  };
  const auto walk = [&](int damage, uint8_t compare, bool changeRate, uint8_t method, bool runs) {
    TnxPointReader reader;
    reader.SetTimeCompare(compare);
    reader.Settings.ChangeRate = changeRate;
    reader.Settings.ConversionMethod = method;
    for (const Samples* samples : {damage == 1 ? &damagedA : &a, &b, damage == 2 ? &damagedC : &c, &d})
      reader.AddItem(Cache(*samples));
    reader.Start();
    Walk out;
    TValueList values;
    double progress = 0;
    for (bool finished = false; !finished;) {
      if (const size_t made = runs ? reader.NextRun(progress) : 0) {
        EXPECT_EQ(bitsOf(reader.Settings.RowTime), bitsOf(reader.RunTimes()[made - 1]));
        for (size_t k = 0; k < made; ++k) {
          Bits row{bitsOf(reader.RunTimes()[k]), {}};
          for (size_t i = 0; i < reader.Items.size(); ++i) {
            const double v = reader.RunValues(i)[k];
            row.values.push_back(std::isfinite(v) ? std::optional<uint64_t>(bitsOf(v)) : std::nullopt);
          }
          out.rows.push_back(row);
          out.progress.push_back(k + 1 == made ? progress : NAN);
        }
        out.fromRuns += made;
        continue;
      }
      finished = reader.NextRow(values, progress);
      if (std::isnan(reader.Settings.RowTime)) break;
      Bits row{bitsOf(reader.Settings.RowTime), {}};
      for (const void* v : values)
        row.values.push_back(v ? std::optional<uint64_t>(bitsOf(*static_cast<const double*>(v))) : std::nullopt);
      out.rows.push_back(row);
      out.progress.push_back(progress);
    }
    return out;
  };
  for (const int damage : {0, 1, 2})
    for (const uint8_t compare : {uint8_t(0), uint8_t(1)})
      for (const auto& [changeRate, method] :
           {std::pair{false, pcmInterpolate}, {true, pcmInterpolate}, {true, pcmHold}}) {
        SCOPED_TRACE(testing::Message() << damage << int(compare) << changeRate << int(method));
        const Walk general = walk(damage, compare, changeRate, method, false);
        const Walk mixed = walk(damage, compare, changeRate, method, true);
        EXPECT_EQ(general.fromRuns, 0u);
        EXPECT_GT(mixed.fromRuns, 200u);
        EXPECT_GT(mixed.rows.size() - mixed.fromRuns, 20u);  // and rows between the runs
        ASSERT_EQ(mixed.rows.size(), general.rows.size());
        for (size_t r = 0; r < general.rows.size(); ++r) {
          ASSERT_TRUE(mixed.rows[r] == general.rows[r]) << "row " << r;
          if (!std::isnan(mixed.progress[r])) {
            ASSERT_EQ(mixed.progress[r], general.progress[r]) << "row " << r;
          }
        }
      }
}

// A cache read through a buffer that is no whole number of records: the
// records cut by its end are read whole, and every sample comes once.
TEST_F(PointReaderTest, CacheRecordsCutByTheBufferEndAreReadWhole) {
  Samples samples;
  for (int i = 0; i < 500; ++i) samples.push_back({i * 0.001, i * 0.25});
  ASSERT_TRUE(fixtures::WritePointCache(dir.file("cut.ydd"), samples));
  for (const int32_t cacheSize : {40, 1000, 16}) {
    TnxCacheFileProcessor cache;
    cache.SetCacheSize(cacheSize);
    ASSERT_TRUE(cache.OpenForReading(dir.file("cut.ydd")));
    TnxPointReader reader;
    reader.AddItem(&cache);
    const auto rows = ReadAllRows(reader);
    ASSERT_EQ(rows.size(), samples.size()) << cacheSize;
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].time, samples[i].time) << cacheSize;
      ASSERT_EQ(rows[i].values[0], samples[i].value) << cacheSize;
    }
  }
}

// Rows at a fixed rate and by per-item rules, and raw or two-column items,
// are never taken as runs.
TEST_F(PointReaderTest, RunsAreOnlyMadeOfPlainItemsOnTheirOwnSampleTimes) {
  Samples same;
  for (int i = 0; i < 300; ++i) same.push_back({i * 0.001, double(i)});
  const std::string raw = dir.file("raw.ydd");
  std::vector<std::pair<double, std::vector<uint8_t>>> bytes;
  bytes.reserve(300);
  for (int i = 0; i < 300; ++i) bytes.push_back({i * 0.001, {uint8_t(i), 0, 0, 0}});
  ASSERT_TRUE(fixtures::WriteRawPointCache(raw, bytes, 4));
  TnxCacheFileProcessor rawCache;
  rawCache.RawValues = true;
  rawCache.ValueSize = 4;
  ASSERT_TRUE(rawCache.OpenForReading(raw));
  for (int setup = 0; setup < 3; ++setup) {
    TnxPointReader reader;
    reader.AddItem(Cache(same));
    if (setup == 0) reader.AddItem(&rawCache);
    if (setup == 1) {
      reader.Settings.FixedRate = true;
      reader.Settings.RateMs = 1;
    }
    if (setup == 2) reader.Channels.push_back({0, pcmSamples, 0, 0, 0});
    reader.Start();
    double progress = 0;
    EXPECT_EQ(reader.NextRun(progress), 0u) << setup;
  }
}

TEST_F(PointReaderTest, RowsEndOnSourcesWithDamagedTimes) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Samples damaged, other;
    size_t rows;  // 0: only that they end
  } cases[] = {
      // A time that is not a number a row could reach ends that source.
      {"infinite time", {{0, 1}, {0.2, 2}, {inf, 3}, {0.3, 4}}, {{0, 0}, {0.1, 1}}, 3},
      {"time of no number", {{0, 1}, {0.2, 2}, {nan, 3}}, {{0, 0}, {0.1, 1}}, 3},
      // Times so large that a step of 100 ms no longer changes them.
      {"huge times", {{1e18, 1}, {2e18, 2}}, {{1e18, 0}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool perItem : {false, true}) {
      TnxPointReader reader;
      reader.Settings.ChangeRate = reader.Settings.FixedRate = true;
      reader.Settings.RateMs = 100;
      reader.AddItem(Cache(c.damaged));
      reader.AddItem(Cache(c.other));
      if (perItem) reader.Channels = {{1, pcmHold, 100, 0, 0}, {2, pcmHold, 100, 0, 0}};
      reader.Start();
      const auto rows = ReadAllRows(reader, 1000);
      EXPECT_LT(rows.size(), 1000u) << perItem;
      if (c.rows) {
        EXPECT_EQ(rows.size(), c.rows) << perItem;
      }
    }
  }
}

// Ten seconds of samples every 10 ms whose sample at 5 s (record 500) may
// carry a damaged time, far past every other: as a point cache and as a
// channel of an MDF file.
constexpr uint32_t kTenSeconds = 1001;
double RampTime(uint32_t r, bool damaged) { return damaged && r == 500 ? 1e300 : r * 0.01; }

TEST_F(PointReaderTest, FixedRateRowsEndWhereASourcesTimeJumpsPastItsLastTime) {
  for (bool mdf : {false, true}) {
    for (bool damaged : {false, true}) {
      SCOPED_TRACE(std::string(mdf ? "MDF" : "cache") + (damaged ? " damaged" : " sound"));
      const std::string name =
          dir.file(std::string(mdf ? "ramp" : "ramp-cache") + (damaged ? "-bad" : "") + (mdf ? ".dat" : ".ydd"));
      TMDFReader reader;
      const TPointSignal signal = Ramp(
          mdf, kTenSeconds, [damaged](uint32_t r) { return RampTime(r, damaged); }, name, reader);
      qdektest::NxCapture messages;
      TnxPointReader merge;
      merge.Settings.ChangeRate = merge.Settings.FixedRate = true;
      merge.Settings.RateMs = 100;
      merge.AddItem(signal);
      merge.Start();
      const auto rows = ReadAllRows(merge, 1000);
      // Values up to the last sample before the damaged one (4.99 s) and the
      // row after it that finds the source at its end, or all ten seconds.
      const size_t valued = damaged ? 50 : 101;
      ASSERT_EQ(rows.size(), damaged ? valued + 1 : valued);
      for (size_t i = 0; i < valued; ++i) {
        ASSERT_TRUE(rows[i].values[0]) << i;
        EXPECT_NEAR(*rows[i].values[0], 10.0 * double(i), 1e-6) << i;
      }
      if (damaged) {
        EXPECT_FALSE(rows.back().values[0]);
      }
      if (damaged) {
        ASSERT_EQ(messages.warnings.size(), 1u);
        EXPECT_NE(messages.warnings[0].find("ends at a damaged sample time: 1E300 s lies after the last time its "
                                            "source states (10 s)"),
                  std::string::npos)
            << messages.warnings[0];
      } else {
        EXPECT_TRUE(messages.warnings.empty());
      }
    }
  }
}

// When the last record's own time is the damaged one, no sample lies past
// it: the rows at a fixed rate run towards it until their limit, and stop
// there with a warning. A sound file at the limit loses nothing.
TEST_F(PointReaderTest, FixedRateRowsStopAtTheirLimitWhenTheLastTimeIsDamaged) {
  constexpr uint64_t kLimit = 200;
  for (bool mdf : {false, true}) {
    for (double last : {1e12, 1e300, 10.0}) {
      const bool damaged = last > 10;
      // Every 10 ms up to 9.99 s, then the last record at `last`.
      auto time = [last](uint32_t r) { return r + 1 == kTenSeconds ? last : r * 0.01; };
      const std::string name = dir.file("last" + std::to_string(int(mdf)) + FloatToStr(last) + (mdf ? ".dat" : ".ydd"));
      TMDFReader reader;
      const TPointSignal signal = Ramp(mdf, kTenSeconds, time, name, reader);
      for (bool perItem : {false, true}) {
        SCOPED_TRACE(std::string(mdf ? "MDF " : "cache ") + FloatToStr(last) + (perItem ? " per item" : ""));
        qdektest::NxCapture messages;
        TnxPointReader merge;
        merge.Settings.ChangeRate = merge.Settings.FixedRate = true;
        merge.Settings.RateMs = 100;
        merge.MaxRateRows = damaged ? kLimit : 101;
        merge.AddItem(signal);
        if (perItem) merge.Channels = {{1, pcmInterpolate, 100, 0, 0}};
        merge.Start();
        const auto rows = ReadAllRows(merge, 10 * kLimit);
        ASSERT_EQ(rows.size(), damaged ? kLimit : 101u);
        for (size_t i = 0; i < 100; ++i) {
          ASSERT_TRUE(rows[i].values[0]) << i;
          EXPECT_NEAR(*rows[i].values[0], 10.0 * double(i), 1e-6) << i;
        }
        EXPECT_NEAR(rows.back().time, damaged ? 19.9 : 10.0, 1e-6);
        if (damaged) {
          ASSERT_EQ(messages.warnings.size(), 1u);
          EXPECT_EQ(messages.warnings[0].rfind("The rows at a fixed rate end at 20 s, after 200 rows", 0), 0u)
              << messages.warnings[0];
        } else {
          EXPECT_TRUE(messages.warnings.empty());
        }
      }
    }
  }
}

TEST_F(PointReaderTest, RawCacheItemGivesItsBytesAsPrintableTextOrHex) {
  const std::string name = dir.file("raw.ydd");
  ASSERT_TRUE(fixtures::WriteRawPointCache(name, {{0.5, {'O', 'K', 0, 0}}}, 4));
  TnxCacheFileProcessor raw;
  raw.RawValues = true;
  raw.ValueSize = 4;
  ASSERT_TRUE(raw.OpenForReading(name));
  TnxPointReader reader;
  reader.AddItem(&raw);
  TPointItem* item = reader.GetItem(0);
  EXPECT_TRUE(item->RawValues);
  EXPECT_EQ(item->RawSize, 4);
  std::string line;
  double progress;
  reader.NextRowText(line, progress);
  EXPECT_EQ(line.substr(0, 6), "0.500,");
  EXPECT_EQ(line.substr(6), TnxUtils::BytesToText({'O', 'K', 0, 0}, false));
}

// An MDF file of two groups: "Fast" (a double every 10 ms, 30 records) and
// "Slow" (a u16 every 25 ms through 0.1 x + 2, 12 records) with "Tag", four
// characters of text, in the same records.
double FastOf(uint32_t r) { return std::sin(r / 3.0) * 50; }
uint16_t SlowRaw(uint32_t r) { return uint16_t(r * r); }
std::string TagOf(uint32_t r) { return "t" + std::to_string(100 + r); }

mdffix::File TwoRateFile() {
  mdffix::Channel fast = mdffix::Ch("Fast", 3, 64, 64);
  mdffix::Channel slow;
  slow.name = "Slow";
  slow.startBit = 64;
  slow.bits = 16;
  slow.conversion = mdffix::Conversion{};
  slow.conversion->type = 0;
  slow.conversion->units = "bar";
  slow.conversion->params = {2, 0.1};
  mdffix::Channel tag = mdffix::Ch("Tag", 7, 80, 32);
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(
      0.01, 30, {fast}, 16, [](uint32_t r, std::vector<uint8_t>& record) { mdffix::PutF64(record, 8, FastOf(r)); }));
  file.groups.push_back(mdffix::TimedGroup(0.025, 12, {slow, tag}, 14, [](uint32_t r, std::vector<uint8_t>& record) {
    mdffix::PutBits(record, 64, 16, SlowRaw(r));
    const std::string text = TagOf(r);
    for (size_t i = 0; i < 4; ++i) record[10 + i] = uint8_t(text[i]);
  }));
  return file;
}

class MdfPointReaderTest : public PointReaderTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mdffix::WriteFile(TwoRateFile(), dir.file("run.dat")));
    // Blocks of 4 records: every walk crosses many block ends.
    mdf.PointBuffer = 4;
    ASSERT_TRUE(mdf.OpenFile(dir.file("run.dat")));
    fast = mdf.GetFile(0)->FindChannel("Fast");
    slow = mdf.GetFile(0)->FindChannel("Slow");
    tag = mdf.GetFile(0)->FindChannel("Tag");
    ASSERT_TRUE(fast && slow && tag);
    for (uint32_t r = 0; r < 30; ++r) fastSamples.push_back({r * 0.01, FastOf(r)});
    for (uint32_t r = 0; r < 12; ++r) slowSamples.push_back({r * 0.025, 0.1 * SlowRaw(r) + 2});
  }

  TMDFReader mdf;
  TmdfCN* fast = nullptr;
  TmdfCN* slow = nullptr;
  TmdfCN* tag = nullptr;
  Samples fastSamples, slowSamples;
};

TEST_F(MdfPointReaderTest, PlainMergeOfTwoRatesGivesEverySampleAtItsOwnTime) {
  TnxPointReader reader;
  reader.AddItem(fast);
  reader.AddItem(slow);
  EXPECT_EQ(reader.GetItem(0)->SourceKind, pskMdf);
  EXPECT_EQ(reader.GetItem(1)->TotalCount, 12u);
  const auto rows = ReadAllRows(reader);
  size_t f = 0, s = 0;
  for (const Row& row : rows) {
    const bool fastDue =
        f < fastSamples.size() && std::lround(fastSamples[f].time * 1000) == std::lround(row.time * 1000);
    const bool slowDue =
        s < slowSamples.size() && std::lround(slowSamples[s].time * 1000) == std::lround(row.time * 1000);
    ASSERT_TRUE(fastDue || slowDue) << row.time;
    ASSERT_EQ(row.values[0].has_value(), fastDue) << row.time;
    ASSERT_EQ(row.values[1].has_value(), slowDue) << row.time;
    if (fastDue) {
      EXPECT_DOUBLE_EQ(*row.values[0], fastSamples[f++].value);
    }
    if (slowDue) {
      EXPECT_DOUBLE_EQ(*row.values[1], slowSamples[s++].value);
    }
  }
  // Every sample of both groups came through once.
  EXPECT_EQ(f, fastSamples.size());
  EXPECT_EQ(s, slowSamples.size());
}

TEST_F(MdfPointReaderTest, MdfChannelsAndAPinChannelResampleToInterpolationAndHold) {
  std::vector<std::pair<uint32_t, double>> pinSamples;
  Samples pinAsSeconds;
  for (uint32_t ms = 3; ms <= 313; ms += 10) {
    pinSamples.push_back({ms, ms * 0.5 - 20});
    pinAsSeconds.push_back({ms / 1000.0, ms * 0.5 - 20});
  }
  TPinChannel* pin = Pin(pinSamples);
  for (uint8_t method : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(method));
    pin->CurrentSample = -1;
    TnxPointReader reader;
    reader.Settings.ChangeRate = reader.Settings.FixedRate = true;
    reader.Settings.RateMs = 7;
    reader.Settings.ConversionMethod = method;
    reader.AddItem(fast);
    reader.AddItem(slow);
    reader.AddItem(pin);
    reader.Start();
    const auto rows = ReadAllRows(reader);
    // Rows run until the PIN channel, the longest, has passed its last sample.
    ASSERT_GE(rows.size(), 40u);
    EXPECT_GE(rows.back().time + 0.0005, 0.313);
    for (const Row& row : rows) {
      const Samples* sources[] = {&fastSamples, &slowSamples, &pinAsSeconds};
      for (size_t i = 0; i < 3; ++i) {
        const auto expected = Expected(*sources[i], row.time, method == 1);
        ASSERT_EQ(row.values[i].has_value(), expected.has_value()) << i << " at " << row.time;
        if (expected) {
          EXPECT_NEAR(*row.values[i], *expected, 1e-9) << i << " at " << row.time;
        }
      }
    }
  }
}

TEST_F(MdfPointReaderTest, ItemsReadTheirSamplesWhenTheReaderDeliversEvents) {
  mdf.ReadMethod = mdfrmEvents;
  int events = 0;
  mdf.OnReadData = [&](TmdfCN*, TmdfCN*, int) { ++events; };
  TnxPointReader reader;
  reader.AddItem(slow);
  const auto rows = ReadAllRows(reader);
  ASSERT_EQ(rows.size(), slowSamples.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(rows[i].values[0]) << i;
    EXPECT_NEAR(*rows[i].values[0], slowSamples[i].value, 1e-12) << i;
  }
  EXPECT_EQ(events, 0);
}

TEST_F(MdfPointReaderTest, StringChannelAndRootWithoutCacheReadTheChannel) {
  TyddSignalSet ydd;
  TyddRoot* root = ydd.AddRoot(tag, nullptr);
  EXPECT_EQ(root->SourceKind, ydkMdf);
  EXPECT_EQ(root->Name, "Tag");
  EXPECT_TRUE(root->RawValues);
  TyddRoot* slowRoot = ydd.AddRoot(slow, nullptr);
  EXPECT_EQ(slowRoot->Units, "bar");
  EXPECT_FALSE(slowRoot->RawValues || slowRoot->TwoColumn);

  TnxPointReader reader;
  reader.AddItem(root);
  reader.AddItem(slowRoot);
  TPointItem* item = reader.GetItem(0);
  EXPECT_TRUE(item->RawValues);
  EXPECT_TRUE(item->RawAsText);
  EXPECT_EQ(item->RawSize, 4);
  std::string line;
  double progress = 0;
  for (uint32_t r = 0; r < 12; ++r) {
    reader.NextRowText(line, progress);
    EXPECT_EQ(line, FormatFloat("0.000", r * 0.025) + "," + TagOf(r) + "," + FloatToStr(0.1 * SlowRaw(r) + 2));
  }
  EXPECT_TRUE(reader.NextRowText(line, progress));
  EXPECT_EQ(line, "");
  EXPECT_DOUBLE_EQ(reader.GetItem(1)->Progress, 1.0);
}

}  // namespace
