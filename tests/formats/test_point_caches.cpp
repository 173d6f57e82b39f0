// Point cache set: calculated-signal caches at a fixed rate and at a rate
// item's sample times, refusals, temporary item files and root housekeeping.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>

#include "FailingReads.h"
#include "NxCapture.h"
#include "PointCacheFixture.h"
#include "TestSupport.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TcsData.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "recording/TyvdSignal.h"

namespace {

// Builds point caches for a calculated signal beside recording roots and reads the records back as
// pairs of time and value. Each test first adds the recording roots, which supply the time range
// or the sample times, then sets the rate of the shared calculated signal and calls
// BuildCalculatedCaches; a new root lands behind the existing ones. The evaluator is a plain
// function of time, so each expected value follows from the record's own time. Other tests cover
// refused rates, failing reads and writes, and the removal of roots with their files.
std::vector<std::pair<double, double>> ReadRecords(TnxCacheFileProcessor& file) {
  std::vector<std::pair<double, double>> records;
  file.Rewind();
  double r[2];
  while (file.Read(r, 16) == 16) records.push_back({r[0], r[1]});
  return records;
}

// Twice the time plus one: an evaluator whose answer the test can predict.
double TwiceTimePlusOne(TcsData& s, int32_t) { return 2 * s.CurrentTime + 1; }
double AlwaysInfinite(TcsData&, int32_t) { return INFINITY; }

class PointCachesTest : public ::testing::Test {
 protected:
  PointCachesTest() : calc(nullptr, nullptr), set(nullptr) {
    saved = nxUtils.GetTempFolder();
    nxUtils.SetTempFolder(dir.path().string());
    calc.Name = "Calc";
    calc.Evaluator = &TwiceTimePlusOne;
    set.Add(&calc);
  }
  ~PointCachesTest() override { nxUtils.SetTempFolder(saved); }

  // A recording signal with statistics for tab 0 and, optionally, a cache.
  TyddRoot* AddRecordingRoot(uint16_t handle, uint32_t first, uint32_t last,
                             const std::vector<fixtures::PointSample>* samples = nullptr, bool raw = false) {
    auto signal = std::make_unique<TyvdSignal>(nullptr, nullptr);
    signal->itemHandle = handle;
    signal->Name = "R" + std::to_string(handle);
    // The statistics give the recorded range in milliseconds, while cache records carry seconds.
    // They go in as the first tab, the one the tests name with the 0 passed to
    // BuildCalculatedCaches.
    TyvdSignalTabPointInfoRec tab;
    tab.firstTime = first;
    tab.lastTime = last;
    signal->statistics.push_back(tab);
    std::unique_ptr<TnxCacheFileProcessor> cache;
    if (samples) {
      const std::string name = dir.file("rec" + std::to_string(handle) + ".ydd");
      if (raw) {
        std::vector<std::pair<double, std::vector<uint8_t>>> rawSamples;
        // Raw records keep just the times of the samples; their values are replaced by the same 12
        // bytes.
        for (auto& s : *samples) rawSamples.push_back({s.time, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}});
        EXPECT_TRUE(fixtures::WriteRawPointCache(name, rawSamples, 12));
      } else {
        EXPECT_TRUE(fixtures::WritePointCache(name, *samples));
      }
      cache = std::make_unique<TnxCacheFileProcessor>();
      // The form and size of the values are set before the file is opened and must match what was
      // written above.
      cache->RawValues = raw;
      cache->ValueSize = raw ? 12 : 8;
      EXPECT_TRUE(cache->OpenForReading(name));
    }
    TyddRoot* root = ydd.AddRoot(signal.get(), std::move(cache));
    root->RawValues = raw;
    // The root was given the plain pointer. Moving the unique_ptr leaves the signal at its
    // address, and the vector keeps it alive for the rest of the test.
    signals.push_back(std::move(signal));
    return root;
  }

  qdektest::TempDir dir;
  std::string saved;
  // Declared before the set that is handed its address, so it is destroyed after it.
  TcsDataFormula calc;
  TcsSignalSet set;
  std::vector<std::unique_ptr<TyvdSignal>> signals;
  // Declared last and so destroyed first, while the signals its roots were given and the folder
  // with its cache files still exist.
  TyddSignalSet ydd;
};

TEST_F(PointCachesTest, FixedRateCacheCoversTheRecordingRangeWithAnExclusiveEnd) {
  AddRecordingRoot(7, 1000, 1450);
  calc.Rate = 100;
  ASSERT_TRUE(ydd.BuildCalculatedCaches(&set, 0));
  ASSERT_EQ(ydd.Roots.size(), 2u);
  TyddRoot& root = *ydd.Roots[1];
  EXPECT_EQ(root.SourceKind, ydkCalculated);
  EXPECT_EQ(root.Name, "Calc");
  ASSERT_TRUE(root.Cache);
  // The build hands the cache over ready to be read, not still open for writing.
  EXPECT_EQ(root.Cache->Mode(), cfpReading);
  const auto records = ReadRecords(*root.Cache);
  // Records at 1000, 1100, 1200, 1300 and 1400 ms; the next step, 1500, lies past 1450.
  ASSERT_EQ(records.size(), 5u);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_DOUBLE_EQ(records[i].first, 1.0 + 0.1 * double(i));
    EXPECT_DOUBLE_EQ(records[i].second, 2 * records[i].first + 1);
  }
}

TEST_F(PointCachesTest, InfiniteValuesAreWrittenAsTheyCome) {
  AddRecordingRoot(7, 0, 300);
  calc.Rate = 100;
  calc.Evaluator = &AlwaysInfinite;
  ASSERT_TRUE(ydd.BuildCalculatedCaches(&set, 0));
  const auto records = ReadRecords(*ydd.Roots[1]->Cache);
  // Records at 0, 100 and 200 ms. The step that falls exactly on the end, 300, makes none.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(std::isinf(records[0].second));
}

TEST_F(PointCachesTest, WithoutRecordingRootsAFixedRateSignalGetsNoRoot) {
  calc.Rate = 100;
  // With no recording there is no time range to cover; that counts as success with nothing built.
  EXPECT_TRUE(ydd.BuildCalculatedCaches(&set, 0));
  EXPECT_TRUE(ydd.Roots.empty());
}

TEST_F(PointCachesTest, RatesThatCannotAdvanceAreRefusedWithAMessage) {
  AddRecordingRoot(7, 0, 1000);
  // -1 is not in the list because it selects the sample times of a rate item, as the tests below
  // use it.
  for (int32_t rate : {0, -2, -1000}) {
    qdektest::NxCapture cap;
    calc.Rate = rate;
    // A refused signal does not fail the build: it gets no root and one message that names it.
    EXPECT_TRUE(ydd.BuildCalculatedCaches(&set, 0));
    EXPECT_EQ(ydd.Roots.size(), 1u) << rate;
    ASSERT_EQ(cap.errors.size(), 1u) << rate;
    EXPECT_NE(cap.errors[0].find("Calc"), std::string::npos);
  }
}

TEST_F(PointCachesTest, RateItemCacheHasTheRateSignalsTimesAndCalculatedValues) {
  // Uneven times show that they are copied and not computed from a rate, and the constant 9 would
  // give away a record that was not rewritten.
  const std::vector<fixtures::PointSample> samples = {{0.5, 9}, {0.75, 9}, {2.0, 9}, {2.125, 9}};
  AddRecordingRoot(12, 500, 2125, &samples);
  calc.Rate = -1;
  // The last part is the name AddRecordingRoot makes from handle 12.
  calc.RateItem = "run.yvd|c|R12";
  TcsItemRecord parsed;
  // Checked on its own, so that a reference of the wrong form fails here and not as a missing root
  // further down.
  ASSERT_TRUE(TCCSReader::ParseItemReference(calc.RateItem, parsed)) << "reference form";
  ASSERT_EQ(parsed.Source, csSourceRecording);
  ASSERT_TRUE(ydd.BuildCalculatedCaches(&set, 0));
  ASSERT_EQ(ydd.Roots.size(), 2u);
  const auto records = ReadRecords(*ydd.Roots[1]->Cache);
  ASSERT_EQ(records.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Exact comparison holds because these times have exact binary forms: 2.125 stays 2.125 and
    // gives 5.25.
    EXPECT_EQ(records[i].first, samples[i].time);
    EXPECT_EQ(records[i].second, 2 * samples[i].time + 1);
  }
  // The rate signal's own cache is left as it was.
  EXPECT_EQ(ReadRecords(*ydd.Roots[0]->Cache)[0].second, 9);
}

// The rewrite of a copy of the rate signal's cache reads it a buffer at a
// time: a read that fails in the second buffer would leave the rate signal's
// values in every record after it.
TEST_F(PointCachesTest, ARateItemCacheWhoseReadFailsIsNoCache) {
  std::vector<fixtures::PointSample> samples;
  for (int i = 0; i < 40000; ++i) samples.push_back({i / 1000.0, 9});
  AddRecordingRoot(12, 0, 39999, &samples);
  calc.Rate = -1;
  calc.RateItem = "run.yvd|c|R12";
  qdektest::NxCapture cap;
  bool built;
  {
    // The whole copy, the first buffer of the rewrite and 100 records of the second.
    qdektest::FailingReads reads(40000 * 16 + yddCacheSize + 1600);
    built = ydd.BuildCalculatedCaches(&set, 0);
  }
  // Unlike a refused rate, a failed read makes the whole build report failure, and the recording
  // root is the one that remains.
  EXPECT_FALSE(built);
  EXPECT_EQ(ydd.Roots.size(), 1u);
  ASSERT_EQ(cap.errors.size(), 1u);
  EXPECT_NE(cap.errors[0].find("cannot be read"), std::string::npos) << cap.errors[0];
}

TEST_F(PointCachesTest, RateItemWithRawValuesIsRefusedRatherThanRewritten) {
  const std::vector<fixtures::PointSample> samples = {{0.5, 0}, {1.0, 0}};
  AddRecordingRoot(12, 500, 1000, &samples, true);
  calc.Rate = -1;
  calc.RateItem = "run.yvd|c|R12";
  qdektest::NxCapture cap;
  // A raw record holds 12 bytes of value and a calculated value is a double of 8, so the copy
  // cannot be rewritten in place. The signal is passed over with a message and the build still
  // succeeds.
  EXPECT_TRUE(ydd.BuildCalculatedCaches(&set, 0));
  EXPECT_EQ(ydd.Roots.size(), 1u);
  EXPECT_EQ(cap.errors.size(), 1u);
}

TEST_F(PointCachesTest, AFailedCacheWriteFailsTheBuildAndLeavesNoFile) {
  AddRecordingRoot(7, 0, 100000);
  calc.Rate = 1;  // 100,000 records: 1.6 MB, beyond the limit below
  // Writes past the file size limit fail with EFBIG instead of a signal.
  auto* previous = signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Lowering just the soft limit lets the old one be restored without privileges. 64 KiB is room
  // for 4096 records of 16 bytes.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  qdektest::NxCapture cap;
  const bool built = ydd.BuildCalculatedCaches(&set, 0);
  // Restored before any check, since the limit holds for the whole process and would also hit the
  // test's own output. The signal stays ignored until the limit is back.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(built);
  EXPECT_EQ(ydd.Roots.size(), 1u);
  EXPECT_FALSE(cap.errors.empty());
  std::vector<std::string> left;
  ListFolder(dir.path().string(), left);
  // The recording root was added without samples and has no file, so anything found here was left
  // by the build. The message is evaluated on failure alone, so front() is not called on an empty
  // list.
  EXPECT_TRUE(left.empty()) << left.front();
}

// A cache whose last bytes cannot be written would pass for the signal's
// samples: its root loses it, the file goes and the cause is said.
TEST_F(PointCachesTest, ACacheThatCannotBeFinishedIsDropped) {
  const std::string name = dir.file("cut.ydd");
  auto cache = std::make_unique<TnxCacheFileProcessor>();
  ASSERT_TRUE(cache->CreateFile(name));
  qdektest::NxCapture cap;
  SetWriteSpaceLimit(100);
  // 800 bytes against a limit of 100. The results are ignored on purpose: AddRoot has to notice
  // that the cache is incomplete.
  for (int i = 0; i < 100; ++i) cache->WriteDouble(i);
  TyddRoot* root = ydd.AddRoot(TyddSourceItem{}, std::move(cache));
  SetWriteSpaceLimit(-1);
  EXPECT_EQ(root->Cache, nullptr);
  EXPECT_FALSE(FileExists(name));
  EXPECT_EQ(cap.errors,
            std::vector<std::string>{"File " + name + " cannot be written completely: no space left on the disk."});
}

TEST_F(PointCachesTest, RemoveRawRootsKeepsTheOthersInOrderAndDeletesFiles) {
  AddRecordingRoot(1, 0, 10);
  const std::vector<fixtures::PointSample> samples = {{0.5, 0}};
  TyddRoot* text = AddRecordingRoot(2, 0, 10, &samples, true);
  AddRecordingRoot(3, 0, 10);
  // The name is copied first because RemoveRawRoots destroys this root together with its cache.
  const std::string textCache = text->Cache->FileName();
  ASSERT_TRUE(FileExists(textCache));
  ydd.RemoveRawRoots();
  ASSERT_EQ(ydd.Roots.size(), 2u);
  EXPECT_EQ(ydd.Roots[0]->Name, "R1");
  EXPECT_EQ(ydd.Roots[1]->Name, "R3");
  EXPECT_FALSE(FileExists(textCache));
}

TEST_F(PointCachesTest, TemporaryFilesAreCountedAsColumnsAndDeletedWithTheSet) {
  TyddRoot* gps = AddRecordingRoot(1, 0, 10);
  AddRecordingRoot(2, 0, 10);
  AddRecordingRoot(3, 0, 10);
  // Set before CreateTempFiles, which passes it on to the root's first file as GpsPosition.
  gps->TwoColumn = true;
  ASSERT_TRUE(ydd.CreateTempFiles());
  EXPECT_TRUE(gps->TempFile1->GpsPosition);
  std::vector<std::string> names;
  for (auto& root : ydd.Roots) {
    EXPECT_EQ(ExtractFileExt(root->TempFile1->FileName()), ".ymd");
    names.push_back(root->TempFile1->FileName());
    names.push_back(root->TempFile2->FileName());
    EXPECT_TRUE(root->TempFile1->WriteDouble(1.5));
    EXPECT_TRUE(root->TempFile2->WriteDouble(2.5));
  }
  EXPECT_TRUE(ydd.ReopenTempFiles());
  // The two-column root counts twice: 2 + 1 + 1.
  EXPECT_EQ(ydd.CountColumns(2), 4);
  EXPECT_EQ(ydd.GetSourceTypes(), ydkRecording);
  ydd.Clear();
  for (const auto& n : names) EXPECT_FALSE(FileExists(n)) << n;
}

TEST_F(PointCachesTest, RootsDescribeTheirSources) {
  TyddRoot* none = ydd.AddRoot(TyddSourceItem{}, nullptr);
  TyddRoot* calculated = ydd.AddRoot(&calc, nullptr);
  EXPECT_EQ(none->SourceKind, ydkNone);
  EXPECT_EQ(calculated->SourceKind, ydkCalculated);
  // NaN marks an extreme for which no value has been seen yet.
  EXPECT_TRUE(std::isnan(calculated->MinValue));
  // The root without a source adds nothing to the combined kinds.
  EXPECT_EQ(ydd.GetSourceTypes(), ydkCalculated);
}

}  // namespace
