// Histograms of PIN and MDF channels: bins, counts and statistics checked
// against numpy on the same samples, and the rules for one-bit signals, bus
// timing, tiny samples and the reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

#include "../recording/OpenedRecording.h"
#include "FailingReads.h"
#include "MdfFixture.h"
#include "NxCapture.h"
#include "PinFixture.h"
#include "TestSupport.h"
#include "formats/MdfBlocks.h"
#include "formats/MdfSummary.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "tools/CUnitNXHistogram.h"

namespace {

struct Sample {
  uint32_t timeMs;
  double value;
};

class HistogramTest : public ::testing::Test {
 protected:
  TPinChannel* Pin(const std::vector<Sample>& samples, uint8_t bitCount = 64, uint8_t dataKind = 6) {
    fixtures::PinFileSpec spec;
    fixtures::PinChannelSpec channel;
    channel.name = "Speed";
    channel.units = "km/h";
    channel.bitCount = bitCount;
    channel.dataKind = dataKind;
    for (const Sample& s : samples) channel.samples.push_back({s.timeMs, s.value, fixtures::DoubleBytes(s.value)});
    if (!samples.empty()) {
      channel.firstTime = samples.front().timeMs;
      channel.lastTime = samples.back().timeMs;
    }
    spec.channels.push_back(channel);
    const std::string name = dir.file("p" + std::to_string(++files) + ".pin");
    EXPECT_TRUE(fixtures::WritePinFile(name, spec));
    TPinRoot* root = pins.OpenFile(name);
    return root && !root->Channels.empty() ? root->Channels[0].get() : nullptr;
  }

  // numpy's view of the samples: mean and population deviation of the
  // values and of the intervals, and the counts over the histogram's bins.
  struct Numpy {
    double mean, deviation, intervalMean, intervalDeviation;
    std::vector<long> counts;
  };
  Numpy AskNumpy(const std::vector<Sample>& samples, const std::vector<double>& bounds, bool intervals) {
    std::ofstream data(dir.file("s.txt"));
    data.precision(17);
    for (const Sample& s : samples) data << s.timeMs / 1000.0 << " " << s.value << "\n";
    data.close();
    std::ofstream edges(dir.file("e.txt"));
    edges.precision(17);
    for (double b : bounds) edges << b << "\n";
    edges.close();
    const std::string script =
        "import numpy as n\n"
        "d=n.loadtxt('" +
        dir.file("s.txt") +
        "',ndmin=2)\n"
        "e=n.loadtxt('" +
        dir.file("e.txt") +
        "',ndmin=1)\n"
        "t,v=d[:,0],d[:,1]\n"
        "i=n.diff(t)\n"
        "x=i if " +
        (intervals ? "1" : "0") +
        " else v\n"
        "c,_=n.histogram(x,bins=n.concatenate(([x.min()],e)))\n"
        "print(repr(v.mean()),repr(v.std()),repr(i.mean()),repr(i.std()),*c)\n";
    writeFile(dir.file("q.py"), script);
    const auto r = qdektest::run("/usr/bin/python3 " + dir.file("q.py"));
    EXPECT_EQ(r.code, 0);
    std::istringstream in(r.out);
    Numpy result{};
    in >> result.mean >> result.deviation >> result.intervalMean >> result.intervalDeviation;
    for (long c; in >> c;) result.counts.push_back(c);
    return result;
  }
  static void writeFile(const std::string& name, const std::string& text) { qdektest::writeAll(name, text); }

  static std::vector<long> Counts(const TnxHistogram& h) { return {h.BinCounts.begin(), h.BinCounts.end()}; }

  qdektest::TempDir dir;
  qdektest::TempFolderScope temp{dir.path().string()};
  TPinReader pins;
  int files = 0;
};

std::vector<Sample> RandomSamples(size_t n, double mean, double spread, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> value(mean, spread);
  std::uniform_int_distribution<uint32_t> step(5, 40);
  std::vector<Sample> samples;
  uint32_t t = 1000;
  for (size_t i = 0; i < n; ++i) {
    samples.push_back({t, value(random)});
    t += step(random);
  }
  return samples;
}

TEST_F(HistogramTest, ValuesAndIntervalsAgreeWithNumpy) {
  const auto samples = RandomSamples(2000, 80, 12, 7);
  TnxHistogram h;
  h.ShowPinChannel(Pin(samples));
  ASSERT_EQ(h.SampleCount, 2000);
  EXPECT_EQ(h.Title, "Item: Speed / Bin size: " + FloatToStrGeneral(h.BinWidth, 7) + " km/h");
  EXPECT_EQ(h.BottomAxisTitle, "km/h");
  ASSERT_EQ(h.BinBounds.size(), 50u);

  Numpy numpy = AskNumpy(samples, h.BinBounds, false);
  EXPECT_NEAR(h.ValueMean, numpy.mean, 1e-9);
  EXPECT_NEAR(h.ValueDeviation, numpy.deviation, 1e-8);
  EXPECT_NEAR(h.IntervalMean, numpy.intervalMean, 1e-12);
  EXPECT_NEAR(h.IntervalDeviation, numpy.intervalDeviation, 1e-12);
  EXPECT_EQ(Counts(h), numpy.counts);

  h.BusTiming = true;
  h.BuildHistogram();
  EXPECT_EQ(h.BottomAxisTitle, "Milliseconds");
  numpy = AskNumpy(samples, h.BinBounds, true);
  EXPECT_EQ(Counts(h), numpy.counts);

  // Cumulative: the last bar holds every value, or every interval.
  h.Cumulative = true;
  h.FillBars();
  EXPECT_EQ(h.Bars.back().Value, 1999);
  EXPECT_EQ(h.CountBars.size(), h.Bars.size());
  h.BusTiming = false;
  h.BuildHistogram();
  EXPECT_EQ(h.Bars.back().Value, 2000);
}

TEST_F(HistogramTest, PercentagesAreOfValuesOrOfIntervals) {
  TnxHistogram h;
  h.ShowPinChannel(Pin({{0, 1}, {10, 2}, {30, 2}, {40, 4}, {70, 4}}));
  h.ShowPercent = true;
  EXPECT_EQ(h.MarkText(2), "40.00 %");
  EXPECT_EQ(h.MarkText(0), "");
  h.BusTiming = true;
  h.BuildHistogram();
  EXPECT_EQ(h.MarkText(2), "50.00 %");
  h.ShowPercent = false;
  EXPECT_EQ(h.MarkText(3), "3");
  // Counts of any size read as whole numbers.
  EXPECT_EQ(h.MarkText(12345678), "12345678");
}

// A value that is no finite number, the first one included, is counted apart:
// it lies in no bin and stays out of the extremes, the sums and the
// percentages; a channel of such values alone shows nothing.
TEST_F(HistogramTest, ValuesThatAreNoFiniteNumberTakeNoPart) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> values;
    double min, max, mean;
    long counted;
  };
  for (const Case& c :
       {Case{{nan, 1, 2, 3}, 1, 3, 2, 3}, Case{{1, 2, inf, 3}, 1, 3, 2, 3}, Case{{-inf, 4, nan, 2, inf}, 2, 4, 3, 2}}) {
    std::vector<Sample> samples;
    for (size_t i = 0; i < c.values.size(); ++i) samples.push_back({uint32_t(10 * i), c.values[i]});
    SCOPED_TRACE(testing::PrintToString(c.values));
    TnxHistogram h;
    h.BinCount = 4;
    h.ShowPinChannel(Pin(samples));
    EXPECT_EQ(h.SampleCount, int32_t(samples.size()));
    EXPECT_EQ(h.ValueMin, c.min);
    EXPECT_EQ(h.ValueMax, c.max);
    EXPECT_EQ(h.ValueMean, c.mean);
    EXPECT_TRUE(std::isfinite(h.ValueDeviation));
    EXPECT_EQ(h.BinWidth, (c.max - c.min) / 4);
    long total = 0;
    for (uint32_t n : h.BinCounts) total += n;
    EXPECT_EQ(total, c.counted);
    h.ShowPercent = true;
    EXPECT_EQ(h.MarkText(double(total)), "100.00 %");
    // The listing of a bin names only the values in it.
    for (size_t b = 0; b < h.BinCounts.size(); ++b) {
      const std::string listed = h.ListBin(int32_t(b));
      EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), h.BinCounts[b] ? 2 + long(h.BinCounts[b]) : 0);
    }
  }
  TnxHistogram none;
  none.ShowPinChannel(Pin({{0, nan}, {10, inf}}));
  EXPECT_TRUE(none.Bars.empty());
  EXPECT_TRUE(none.BinBounds.empty());
}

TEST_F(HistogramTest, SingleBitSignalHasTwoBarsOfSizeOne) {
  TnxHistogram h;
  h.ShowPinChannel(Pin({{0, 0}, {10, 1}, {20, 1}, {30, 0}, {40, 1}}, 1));
  ASSERT_TRUE(h.SingleBit);
  EXPECT_EQ(h.BinBounds, (std::vector<double>{0, 1}));
  EXPECT_EQ(Counts(h), (std::vector<long>{2, 3}));
  EXPECT_EQ(h.BinWidth, 1);
  EXPECT_EQ(h.Title, "Item: Speed / Bin size: 1 km/h");
  EXPECT_FALSE(h.IncrementBinCount());
  EXPECT_FALSE(h.DecrementBinCount());
  EXPECT_EQ(h.BinCount, 50);
}

TEST_F(HistogramTest, ShortBusTimingRangeGivesMillisecondBins) {
  // Intervals of 10 to 30 ms: a range of 20 ms, shorter than 50 bins of 1 ms.
  TnxHistogram h;
  h.ShowPinChannel(Pin({{0, 1}, {10, 2}, {40, 3}, {60, 4}, {80, 5}}));
  h.BusTiming = true;
  h.BuildHistogram();
  EXPECT_EQ(h.BinCount, 21);
  EXPECT_EQ(h.Title, "Item: Speed / Bin size: 1 ms");
  EXPECT_FALSE(h.DecrementBinCount());
  EXPECT_EQ(h.BinCount, 21);
  EXPECT_EQ(h.Bars.back().Label, "30");
  // A bar click in bus timing lists nothing.
  EXPECT_EQ(h.ListBin(int32_t(h.BinCounts.size()) - 1), "");
}

TEST_F(HistogramTest, OneSampleAndHugeOffsetsNeverDivideByZeroOrGoNegative) {
  TnxHistogram one;
  one.ShowPinChannel(Pin({{5, 3.5}}));
  EXPECT_EQ(one.SampleCount, 1);
  EXPECT_EQ(one.ValueDeviation, 0);
  EXPECT_EQ(one.IntervalMean, 0);
  EXPECT_EQ(one.IntervalDeviation, 0);
  EXPECT_EQ(one.Bars.size(), 1u);
  one.BusTiming = true;
  one.BuildHistogram();
  EXPECT_TRUE(one.Bars.empty());
  EXPECT_EQ(one.Title, "");
  EXPECT_EQ(one.MarkText(1), "1");

  // Large values of tiny spread: the sum of squares would cancel below zero.
  std::vector<Sample> flat;
  for (uint32_t i = 0; i < 1000; ++i) flat.push_back({i * 10, 1e9 + (i % 3) * 1e-4});
  TnxHistogram h;
  h.ShowPinChannel(Pin(flat));
  const Numpy numpy = AskNumpy(flat, h.BinBounds, false);
  EXPECT_GE(h.ValueDeviation, 0);
  EXPECT_NEAR(h.ValueDeviation, numpy.deviation, 1e-8);
}

TEST_F(HistogramTest, TextChannelHasEmptyValuesButFullBusTiming) {
  TnxHistogram h;
  h.ShowPinChannel(Pin({{0, 1}, {10, 2}, {30, 2}, {40, 4}}, 64, 2));
  ASSERT_TRUE(h.NonNumeric);
  for (uint32_t c : h.BinCounts) EXPECT_EQ(c, 0u);
  h.BusTiming = true;
  h.BuildHistogram();
  uint32_t intervals = 0;
  for (uint32_t c : h.BinCounts) intervals += c;
  EXPECT_EQ(intervals, 3u);
}

TEST_F(HistogramTest, RequestWhileBusyWaitsForTheTimer) {
  TPinChannel* first = Pin({{0, 1}, {10, 2}});
  TPinChannel* second = Pin({{0, 5}, {10, 6}, {20, 7}});
  TnxHistogram h;
  h.Busy = true;
  h.ShowPinChannel(second);
  EXPECT_TRUE(h.TimerEnabled);
  EXPECT_EQ(h.SampleCount, 0);
  h.TimerTick();  // still busy: nothing
  EXPECT_TRUE(h.TimerEnabled);
  h.Busy = false;
  h.TimerTick();
  EXPECT_FALSE(h.TimerEnabled);
  EXPECT_EQ(h.SampleCount, 3);
  // The same channel again changes nothing; another replaces it.
  h.BinCount = 10;
  h.ShowPinChannel(second);
  EXPECT_EQ(h.BinBounds.size(), 50u);
  h.ShowPinChannel(first);
  EXPECT_EQ(h.SampleCount, 2);
  EXPECT_EQ(h.BinBounds.size(), 10u);
}

// MDF and PIN channels are read again from their files for every build and
// listing, with no cache beside them; a channel whose file goes is forgotten.
TEST_F(HistogramTest, ChannelsAreReadFromTheirFilesAndForgottenWithThem) {
  const std::string folder = dir.file("temp");
  ASSERT_TRUE(CreateDir(folder));
  qdektest::TempFolderScope inTemp(folder);
  std::vector<Sample> samples;
  for (uint32_t i = 0; i < 300; ++i) samples.push_back({i * 10 + (i % 3), double(i % 7)});
  TPinChannel* channel = Pin(samples);
  TnxHistogram h;
  h.BinCount = 7;
  h.ShowPinChannel(channel);
  ASSERT_EQ(h.SampleCount, 300);
  EXPECT_TRUE(h.CacheFileName.empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  const auto total = [&h] {
    uint64_t n = 0;
    for (uint32_t c : h.BinCounts) n += c;
    return n;
  };
  EXPECT_EQ(total(), 300u);
  h.BusTiming = true;
  h.BuildHistogram();
  EXPECT_EQ(total(), 299u);
  h.BusTiming = false;
  h.BinCount = 7;
  EXPECT_TRUE(h.IncrementBinCount());
  EXPECT_EQ(h.BinBounds.size(), 12u);
  EXPECT_EQ(total(), 300u);
  // Bin 0 holds the value 0 only: 43 samples under two lines of heading.
  const std::string listing = h.ListBin(0);
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2 + 43) << listing;

  h.Forget(channel);
  EXPECT_EQ(h.SampleCount, 0);
  EXPECT_TRUE(h.Bars.empty());
  EXPECT_TRUE(h.IncrementBinCount());
  EXPECT_TRUE(h.Bars.empty());
  EXPECT_EQ(h.ListBin(0), "");
}

TEST_F(HistogramTest, CsvReportAndBinListing) {
  TnxHistogram h;
  h.BinCount = 2;
  h.ShowPinChannel(Pin({{0, 1}, {250, 2}, {500, 3}, {1500, 3}}));
  ASSERT_EQ(h.BinBounds, (std::vector<double>{2, 3}));
  h.SourceName = "run";
  ASSERT_TRUE(h.ExportCsv(dir.file("h.csv")));
  EXPECT_EQ(qdektest::readAll(dir.file("h.csv")),
            "File: run\r\nItem: Speed \r\nBin size: 1 km/h\r\nData type: Normal Samples\r\n\r\n"
            "Value range, Sample count, Frequency %\r\n2,2,50.00 %\r\n3,2,50.00 %\r\n");
  EXPECT_EQ(h.ListBin(1), "Bin range: 2 .. 3\n----------------------------------------\n0.500 : 3\n1.500 : 3\n");
  EXPECT_EQ(h.ListBin(5), "");
  EXPECT_FALSE(FileExists(dir.file("h.csv.tmp")));

  TnxHistogram empty;
  EXPECT_FALSE(empty.ExportCsv(dir.file("none.csv")));
  EXPECT_FALSE(FileExists(dir.file("none.csv")));
}

TEST_F(HistogramTest, MdfChannelTakesItsFileBaseName) {
  mdffix::Channel level = mdffix::Ch("Level", 3, 64, 64);
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(0.01, 40, {level}, 16, [](uint32_t r, std::vector<uint8_t>& record) {
    mdffix::PutF64(record, 8, double(r % 4));
  }));
  ASSERT_TRUE(mdffix::WriteFile(file, dir.file("tank.dat")));
  TMDFReader mdf;
  ASSERT_TRUE(mdf.OpenFile(dir.file("tank.dat")));
  TnxHistogram h;
  h.BinCount = 4;
  h.ShowMDFChannel(mdf.GetFile(0)->FindChannel("Level"));
  EXPECT_EQ(h.SourceName, "tank");
  EXPECT_EQ(h.ItemName, "Level");
  EXPECT_EQ(h.SampleCount, 40);
  EXPECT_EQ(Counts(h), (std::vector<long>{10, 10, 10, 10}));
  EXPECT_NEAR(h.ValueMean, 1.5, 1e-12);
  EXPECT_NEAR(h.IntervalMean, 0.01, 1e-12);
}

// Bus timing over times that are no numbers or infinite: the channel's
// samples end before such a time; over intervals of 1e17 s the labels are
// the whole milliseconds, past 64 bits too.
TEST_F(HistogramTest, BusTimingOverTimesBeyondTheIntegers) {
  const struct {
    const char* what;
    std::vector<double> times;
    int32_t samples;
    std::vector<std::string> labels;
    std::string title;
  } cases[] = {
      {"no number first", {NAN, 1, 2}, 0, {}, ""},
      {"infinite last", {0, 1, INFINITY}, 2, {"1000"}, "Item: Level / Bin size: 0 ms"},
      {"one huge interval", {0, 1e17}, 2, {"1E20"}, "Item: Level / Bin size: 0 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mdffix::Channel level = mdffix::Ch("Level", 3, 64, 64);
    mdffix::File file;
    file.groups.push_back(
        mdffix::TimedGroup(0.01, uint32_t(c.times.size()), {level}, 16, [&](uint32_t r, std::vector<uint8_t>& record) {
          mdffix::PutF64(record, 0, c.times[r]);
          mdffix::PutF64(record, 8, r);
        }));
    const std::string name = dir.file("t" + std::to_string(++files) + ".dat");
    ASSERT_TRUE(mdffix::WriteFile(file, name));
    TMDFReader mdf;
    ASSERT_TRUE(mdf.OpenFile(name));
    TnxHistogram h;
    h.ShowMDFChannel(mdf.GetFile(0)->FindChannel("Level"));
    EXPECT_EQ(h.SampleCount, c.samples);
    for (bool full : {false, true}) {
      h.BusTiming = true;
      h.FullLabels = full;
      h.BuildHistogram();
      std::vector<std::string> labels;
      for (const auto& bar : h.Bars) labels.push_back(bar.Label);
      EXPECT_EQ(labels, c.labels);
      EXPECT_EQ(h.Title, c.title);
    }
  }
}

// A channel's first build counts its values in the pass that takes the
// statistics, into bins laid out from the range known beforehand; every later
// build reads them again. Both follow the counting rule (the first bin whose
// bound is not below the value) on values that lie on the bounds, beside
// them, are no numbers, or lie too far from zero for the bins to be guessed
// by their width, and on counts that end within a block of samples.
TEST_F(HistogramTest, CountsOfTheFirstBuildFollowTheRuleAsLaterBuildsDo) {
  const auto on = [](uint32_t i) { return double(i % 101); };  // bounds at every even number
  const auto tenths = [](uint32_t i) { return double(i % 1000) * 0.1; };
  const auto gaps = [](uint32_t i) { return i % 17 == 3 ? std::nan("") : double(i % 13) - 6; };
  const auto far = [](uint32_t i) { return 1e15 + double(i % 7) * 0.125; };
  const std::vector<std::pair<const char*, std::function<double(uint32_t)>>> cases = {
      {"on bounds", on}, {"tenths", tenths}, {"no numbers", gaps}, {"far from zero", far}};
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    std::vector<Sample> samples;
    for (uint32_t i = 0, t = 0; i < 4097; ++i, t += 1 + i % 5) samples.push_back({t, value(i)});
    TnxHistogram h;
    h.ShowPinChannel(Pin(samples));
    ASSERT_EQ(h.SampleCount, 4097);
    // A value that is no number lies in no bin.
    std::vector<long> rule(h.BinBounds.size(), 0);
    for (const Sample& s : samples)
      if (!std::isnan(s.value)) ++rule[size_t(h.BinOf(s.value))];
    EXPECT_EQ(Counts(h), rule);
    ASSERT_TRUE(h.IncrementBinCount());
    ASSERT_TRUE(h.DecrementBinCount());
    EXPECT_EQ(Counts(h), rule);
  }
}

// A long PIN channel is read in blocks side by side: its statistics are to
// the last bit those of a walk through its samples (a bus-timing histogram
// takes them so), and its counts follow the counting rule.
TEST_F(HistogramTest, LongPinChannelReadSideBySideGivesTheFiguresOfAWalk) {
  std::vector<Sample> samples;
  std::mt19937 random(11);
  std::normal_distribution<double> value(50, 20);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (uint32_t i = 0, t = 0; i < 300001; ++i, t += 1 + i % 7)
    samples.push_back({t, i % 1001 == 5   ? std::nan("")
                          : i % 7919 == 3 ? (i % 2 ? kInf : -kInf)
                                          : std::round(value(random) * 8) / 8});
  TPinChannel* channel = Pin(samples);
  TnxHistogram sideBySide, walk;
  sideBySide.ShowPinChannel(channel);
  walk.BusTiming = true;
  walk.ShowPinChannel(channel->Clone());
  ASSERT_EQ(sideBySide.SampleCount, 300001);
  ASSERT_EQ(walk.SampleCount, 300001);
  for (const auto& [a, b] : {std::pair{sideBySide.ValueMin, walk.ValueMin},
                             {sideBySide.ValueMax, walk.ValueMax},
                             {sideBySide.ValueMean, walk.ValueMean},
                             {sideBySide.ValueDeviation, walk.ValueDeviation},
                             {sideBySide.IntervalMin, walk.IntervalMin},
                             {sideBySide.IntervalMax, walk.IntervalMax},
                             {sideBySide.IntervalMean, walk.IntervalMean},
                             {sideBySide.IntervalDeviation, walk.IntervalDeviation}})
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " " << b;
  // Neither infinities nor values that are no number enter the figures.
  EXPECT_TRUE(std::isfinite(sideBySide.ValueMean) && std::isfinite(sideBySide.ValueDeviation));
  EXPECT_TRUE(std::isfinite(sideBySide.ValueMin) && std::isfinite(sideBySide.ValueMax));
  std::vector<long> rule(sideBySide.BinBounds.size(), 0);
  for (const Sample& s : samples)
    if (std::isfinite(s.value)) ++rule[size_t(sideBySide.BinOf(s.value))];
  EXPECT_EQ(Counts(sideBySide), rule);
}

// An MDF channel's summaries give the range of its values beforehand; like
// the statistics they leave out an infinite value, which lies in no bin.
TEST_F(HistogramTest, MdfChannelCountsWithItsSummaries) {
  for (const bool infinite : {false, true}) {
    SCOPED_TRACE(infinite);
    mdffix::Channel level = mdffix::Ch("Level", 3, 64, 64);
    std::vector<double> values;
    for (uint32_t r = 0; r < 5000; ++r)
      values.push_back(infinite && r == 4321 ? std::numeric_limits<double>::infinity() : double(r % 41) * 0.25);
    mdffix::File file;
    file.groups.push_back(mdffix::TimedGroup(0.01, 5000, {level}, 16, [&](uint32_t r, std::vector<uint8_t>& record) {
      mdffix::PutF64(record, 8, values[r]);
    }));
    const std::string name = dir.file(infinite ? "inf.dat" : "finite.dat");
    ASSERT_TRUE(mdffix::WriteFile(file, name));
    TMDFReader mdf;
    ASSERT_TRUE(mdf.OpenFile(name));
    TmdfCN* channel = mdf.GetFile(0)->FindChannel("Level");
    ASSERT_NE(channel, nullptr);
    TmdfCG* group = channel->Group();
    group->summary = std::make_shared<TmdfGroupSummary>(group->timeChannel, std::vector<TmdfCN*>{channel});
    ASSERT_TRUE(group->summary->Build(mdf, *group, [](double) { return true; }));

    TnxHistogram h;
    h.BinCount = 20;
    h.ShowMDFChannel(channel);
    ASSERT_EQ(h.SampleCount, 5000);
    EXPECT_EQ(h.ValueMax, 10.0);
    std::vector<long> rule(h.BinBounds.size(), 0);
    for (double v : values)
      if (std::isfinite(v)) ++rule[size_t(h.BinOf(v))];
    EXPECT_EQ(Counts(h), rule);
  }
}

TEST_F(HistogramTest, RecordingSignalOfOneTab) {
  yvdtest::OpenedRecording run(yvdtest::Recording(100, true));
  ASSERT_TRUE(run.root);
  TyvdSignal* speed = run.root->FindSignalByName("Speed");
  ASSERT_TRUE(speed);
  TnxHistogram h;
  h.BinCount = 10;
  h.ShowYVDSignal(speed, 1);  // the second recording: 50 samples 10 ms apart
  EXPECT_EQ(h.SampleCount, 50);
  EXPECT_EQ(h.ItemName, "Speed");
  EXPECT_EQ(h.SourceName, "run");
  EXPECT_NEAR(h.IntervalMean, 0.01, 1e-9);
  EXPECT_EQ(h.Bars.size(), 10u);
  uint32_t total = 0;
  for (uint32_t c : h.BinCounts) total += c;
  EXPECT_EQ(total, 50u);
  const std::string cache = h.CacheFileName;
  h.ShowYVDSignal(speed, 0);
  EXPECT_EQ(h.SampleCount, 100);
  EXPECT_FALSE(FileExists(cache));
}

// A raw-data item's cache holds its own bytes after each time (4 here): its
// samples and their times are read record by record all the same.
TEST_F(HistogramTest, RecordingRawItemReadsRecordsOfItsOwnSize) {
  fixture::yvd::Structure st = yvdtest::Structure();
  fixture::yvd::Item raw;
  raw.handle = 5;
  raw.name = "Blob";
  raw.sourceKind = 2;
  raw.valueType = 1;
  raw.bitLength = 4;  // the byte count of raw data
  st.modules[0].pids.push_back({.rateCode = 2, .items = {raw}});
  fixture::yvd::Recording r = yvdtest::Recording(100);
  r.yvs = fixture::yvd::BuildYvs(st);
  r.daq.entries.push_back({.item = 5, .message = yvdtest::kPidHandle, .position = 0});
  yvdtest::OpenedRecording run(r);
  ASSERT_TRUE(run.root);
  TyvdSignal* blob = run.root->FindSignalByName("Blob");
  ASSERT_TRUE(blob);
  ASSERT_EQ(blob->byteCount, 4);
  TnxHistogram h;
  h.BusTiming = true;
  h.ShowYVDSignal(blob, 0);  // a message every 20 ms
  EXPECT_TRUE(h.NonNumeric);
  EXPECT_EQ(h.SampleCount, 50);
  uint32_t intervals = 0;
  for (uint32_t c : h.BinCounts) intervals += c;
  EXPECT_EQ(intervals, 49u);
  EXPECT_EQ(h.BinCounts.back(), 49u);  // every interval 20 ms, the largest
}

// The extraction of a recording signal lets the host's messages run: a show
// request that arrives meanwhile waits for the timer, and a close of the
// recording waits until the signal is read, then empties the histogram.
TEST_F(HistogramTest, WhatArrivesDuringARecordingsWalkWaitsForIt) {
  yvdtest::OpenedRecording run(yvdtest::Recording(3000));
  ASSERT_TRUE(run.root);
  TyvdSignal* speed = run.root->FindSignalByName("Speed");
  TyvdSignal* tempSignal = run.root->FindSignalByName("Temp");
  TnxHistogram h;
  TDateTime now = 45000;
  run.reader.ProcessClock = [&] { return now += 100 / MSecsPerDay; };
  int pumps = 0;
  run.reader.OnProcessMessages = [&] {
    if (++pumps == 1) h.ShowYVDSignal(tempSignal, 0);
  };
  h.ShowYVDSignal(speed, 0);
  ASSERT_GE(pumps, 1);
  EXPECT_EQ(h.CurrentSignal, THistogramSignal(speed));
  EXPECT_EQ(h.SampleCount, 3000);
  EXPECT_EQ(h.PendingSignal, THistogramSignal(tempSignal));
  ASSERT_TRUE(h.TimerEnabled);
  h.TimerTick();
  EXPECT_EQ(h.CurrentSignal, THistogramSignal(tempSignal));
  EXPECT_EQ(h.SampleCount, 3000);

  // The host forgets the signals of a recording that goes.
  run.reader.OnBeforeRemoveYVD = [&](TyvdRoot* root) {
    for (const auto& s : root->signals) h.Forget(s.get());
  };
  bool closedDuringWalk = false;
  pumps = 0;
  run.reader.OnProcessMessages = [&] {
    if (++pumps != 1) return;
    run.reader.CloseFile(run.root);
    closedDuringWalk = run.reader.GetCount() == 0;
  };
  h.ShowYVDSignal(speed, 0);
  ASSERT_GE(pumps, 1);
  EXPECT_FALSE(closedDuringWalk);
  EXPECT_EQ(run.reader.GetCount(), 0);
  EXPECT_EQ(h.CurrentSignal, THistogramSignal());
  EXPECT_EQ(h.SampleCount, 0);
  EXPECT_TRUE(h.CacheFileName.empty());
}

// A rebuild whose cache is gone leaves the chart as it was; a click on any
// bar finds bins and counts of one size, and no samples to list.
TEST_F(HistogramTest, ARebuildThatCannotReadItsCacheKeepsBinsAndCountsInStep) {
  yvdtest::OpenedRecording run(yvdtest::Recording(100, true));
  ASSERT_TRUE(run.root);
  TyvdSignal* speed = run.root->FindSignalByName("Speed");
  ASSERT_TRUE(speed);
  TnxHistogram h;
  h.BinCount = 10;
  h.ShowYVDSignal(speed, 0);
  ASSERT_EQ(h.Bars.size(), 10u);
  ASSERT_TRUE(DeleteFile(h.CacheFileName));
  EXPECT_TRUE(h.DecrementBinCount());
  EXPECT_EQ(h.BinBounds.size(), 10u);
  EXPECT_EQ(h.BinCounts.size(), h.BinBounds.size());
  EXPECT_EQ(h.Bars.size(), 10u);
  for (int32_t bar = 0; bar < 10; ++bar) EXPECT_EQ(h.ListBin(bar), "") << bar;
}

// A rebuild whose cache read fails part-way says so by the cache's name and
// keeps the chart as it was, not counts of the samples read up to there.
TEST_F(HistogramTest, ARebuildWhoseCacheReadFailsSaysSoAndKeepsTheChart) {
  yvdtest::OpenedRecording run(yvdtest::Recording(100));
  ASSERT_TRUE(run.root);
  TyvdSignal* speed = run.root->FindSignalByName("Speed");
  ASSERT_TRUE(speed);
  TnxHistogram h;
  h.BinCount = 10;
  h.ShowYVDSignal(speed, 0);
  ASSERT_EQ(h.SampleCount, 100);
  const std::vector<long> counts = Counts(h);
  qdektest::NxCapture capture;
  {
    qdektest::FailingReads reads(16 * 40);  // 40 of the cache's 100 records
    h.IncrementBinCount();
  }
  EXPECT_EQ(capture.errors, std::vector<std::string>{ReadFailureMessage(h.CacheFileName)});
  EXPECT_EQ(Counts(h), counts);
  EXPECT_EQ(h.Bars.size(), counts.size());
}

}  // namespace
