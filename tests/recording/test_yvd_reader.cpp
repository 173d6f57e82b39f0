// Opening sorted recordings through the reader: working copies, tabs, block
// index and statistics side files, signal values, thinned reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "FailingReads.h"
#include "ReportCapture.h"
#include "TestSupport.h"
#include "YvdTestRecording.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdIndexFolder.h"
#include "recording/TyvdSignalSet.h"
#include "recording/YvdHelpers.h"

using namespace yvdtest;

namespace {

struct ReaderFixture {
  qdektest::TempDir dir;
  TYVDReader reader;
  std::string path;
  explicit ReaderFixture(const fy::Recording& r, const std::string& name = "run.yvd") : path(dir.file(name)) {
    reader.SetIndexFolder(dir.file("Indexes"));
    EXPECT_TRUE(fy::WriteRecording(path, r));
  }
  TyvdRoot* Open() {
    if (!reader.OpenFile(path)) return nullptr;
    return reader.FindFile(path);
  }
};

// Every value of a signal in tab 0, through the signal's own message rule.
std::map<uint32_t, double> ValuesOf(TyvdRoot* root, TyvdSignal* s, int tab = 0) {
  std::map<uint32_t, double> out;
  auto set = root->reader->CreateSignalSet();
  s->SetRecordingIndex(tab);
  EXPECT_GE(set->Add(s), 0);
  set->OnYvdReadData = [&](int, int, const TByteDynArray& raw, double time, const uint8_t*) {
    double v = NAN;
    if (s->GetValue(raw, v)) out[static_cast<uint32_t>(std::lround(time * 1000))] = v;
  };
  set->ReadData(1000000, 0, -1);
  return out;
}

}  // namespace

TEST(YvdReader, OpensASortedRecordingAndBuildsItsSignals) {
  ReaderFixture f(Recording(300, true));
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->workingFileName, ChangeFileExt(f.path, ".ydf"));
  EXPECT_TRUE(FileExists(root->workingFileName));
  ASSERT_EQ(root->tabs.size(), 2u);
  EXPECT_EQ(root->tabs[0].firstTimeStamp, 5000u);
  EXPECT_EQ(root->tabs[1].firstTimeStamp, 100000u);
  EXPECT_EQ(root->tabs[0].duration, 2990u);
  std::vector<std::string> names;
  for (const auto& s : root->signals) names.push_back(s->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Load", "Speed", "Torque", "Temp"}));
  TyvdSignal* speed = root->FindSignalByName("Speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->Units, "uSpeed");
  EXPECT_EQ(speed->Path, "CAN 0 (High Speed) \\ Engine \\ Monitor");
  EXPECT_EQ(speed->messageHandle, kCanHandle);
  // The byte-order flag marks a little-endian CAN value, and any other
  // item's bytes stored big-endian.
  const std::pair<const char*, const char*> types[] = {{"Speed", "16 bit Unsigned Integer (Little Endian)"},
                                                       {"Torque", "12 Signed Integer (Big Endian)"},
                                                       {"Temp", "16bit Unsigned Integer (Big Endian)"},
                                                       {"Load", "8bit Unsigned Integer (Little Endian)"}};
  for (const auto& [name, type] : types) EXPECT_EQ(root->FindSignalByName(name)->GetValueTypeText(), type) << name;
  EXPECT_EQ(root->FindSignalByName("Load")->Path, "CAN 0 (High Speed) \\ Engine \\ Diag");
  EXPECT_EQ(root->GetMessageIdentifier(kCanHandle), 0x100u);

  // Loading it again is refused and leaves one entry.
  EXPECT_FALSE(f.reader.OpenFile(f.path));
  EXPECT_EQ(f.reader.GetCount(), 1);
}

// The scope's online step refreshes the reader's live data at any moment: a
// recording read from its file has none, and the call leaves it, its
// selection, its tab and what it reads as they were.
TEST(YvdReader, RefreshingLiveDataLeavesRecordingsReadFromFilesAsTheyAre) {
  ReaderFixture f(Recording(300, true));
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  TyvdSignal* speed = root->FindSignalByName("Speed");
  speed->SetSelected(true);
  const auto before = ValuesOf(root, speed, 1);
  const uint32_t samples = speed->statistics[1].samples;
  const uint64_t read = f.reader.BytesRead();
  f.reader.RefreshLiveData();
  ASSERT_EQ(f.reader.GetCount(), 1);
  EXPECT_EQ(f.reader.GetFile(0), root);
  EXPECT_FALSE(root->live);
  EXPECT_FALSE(root->liveDataActive);
  EXPECT_EQ(root->tabs.size(), 2u);
  EXPECT_TRUE(f.reader.HasSelectedSignals());
  EXPECT_EQ(speed->recordingIndex, 1);
  EXPECT_EQ(speed->statistics[1].samples, samples);
  EXPECT_EQ(f.reader.BytesRead(), read);
  EXPECT_EQ(ValuesOf(root, speed, 1), before);
}

TEST(YvdReader, DecodesEveryItemClassExactly) {
  ReaderFixture f(Recording(300));
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  struct Case {
    const char* name;
    double (*expected)(uint32_t);
    uint32_t step;
  } cases[] = {{"Speed", Speed, 10}, {"Torque", Torque, 10}, {"Temp", Temp, 10}, {"Load", Load, 20}};
  for (const auto& c : cases) {
    auto values = ValuesOf(root, root->FindSignalByName(c.name));
    ASSERT_EQ(values.size(), 300u / (c.step / 10)) << c.name;
    for (const auto& [t, v] : values) EXPECT_NEAR(v, c.expected(5000 + t), 1e-9) << c.name << " at " << t;
  }
}

TEST(YvdReader, ThinsReadsToAboutPointsValues) {
  ReaderFixture f(Recording(1000));
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  TyvdSignal* speed = root->FindSignalByName("Speed");
  speed->SetRecordingIndex(0);
  auto set = f.reader.CreateSignalSet();
  ASSERT_EQ(set->Add(speed), 0);
  EXPECT_EQ(set->Add(speed), -1);
  std::vector<double> times;
  set->OnYvdReadData = [&](int index, int lap, const TByteDynArray&, double time, const uint8_t*) {
    EXPECT_EQ(index, 0);
    EXPECT_EQ(lap, -1);
    times.push_back(time);
  };
  // 100 points over 10 s: one value per 100 ms interval at most.
  set->ReadData(100, 0, 10);
  ASSERT_FALSE(times.empty());
  EXPECT_LE(times.size(), 101u);
  EXPECT_GE(times.size(), 90u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 0.05);
}

// Over a window far narrower than its points, a message's point number
// passes what the index holds: it is held at the index's end, so one value
// comes after the window's first and no more, where the number cast as it
// stood is undefined (and came out below every point, delivering nothing).
TEST(YvdReader, PointNumbersPastTheIndexAreHeldAtItsEnd) {
  ReaderFixture f(Recording(1000));
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  TyvdSignal* speed = root->FindSignalByName("Speed");
  speed->SetRecordingIndex(0);
  auto set = f.reader.CreateSignalSet();
  ASSERT_EQ(set->Add(speed), 0);
  std::vector<double> times;
  set->OnYvdReadData = [&](int, int, const TByteDynArray&, double time, const uint8_t*) { times.push_back(time); };
  set->ReadData(1600, 0, 1e-9);
  EXPECT_EQ(times, (std::vector<double>{0, 0.01}));
}

// A set's file list holds only recordings with a signal in the set: once the
// last signal of a recording leaves, the recording can be closed and the set
// read on without touching it.
TEST(YvdReader, ASetReadsOnAfterARecordingWhoseSignalsLeftItCloses) {
  qdektest::TempDir dir;
  TYVDReader reader;
  reader.SetIndexFolder(dir.file("Indexes"));
  TyvdRoot* roots[2];
  for (int i = 0; i < 2; ++i) {
    const std::string path = dir.file(i == 0 ? "a.yvd" : "b.yvd");
    ASSERT_TRUE(fy::WriteRecording(path, Recording(300)));
    ASSERT_TRUE(reader.OpenFile(path));
    roots[i] = reader.FindFile(path);
    ASSERT_NE(roots[i], nullptr);
  }
  auto set = reader.CreateSignalSet();
  TyvdSignal* speedA = roots[0]->FindSignalByName("Speed");
  TyvdSignal* speedB = roots[1]->FindSignalByName("Speed");
  TyvdSignal* loadB = roots[1]->FindSignalByName("Load");
  for (TyvdSignal* s : {speedA, speedB, loadB}) {
    s->SetRecordingIndex(0);
    ASSERT_GE(set->Add(s), 0);
  }
  EXPECT_EQ(set->Files(), (std::vector<TyvdRoot*>{roots[0], roots[1]}));
  // b keeps Speed after Load leaves; a goes with its only signal.
  EXPECT_TRUE(set->Remove(loadB));
  EXPECT_TRUE(set->Remove(speedA));
  EXPECT_EQ(set->Files(), std::vector<TyvdRoot*>{roots[1]});
  ASSERT_TRUE(reader.CloseFile(roots[0]));
  size_t values = 0;
  set->OnYvdReadData = [&](int index, int, const TByteDynArray&, double, const uint8_t*) {
    EXPECT_EQ(index, 0);
    ++values;
  };
  set->ReadData(100, 0, -1);
  EXPECT_GT(values, 0u);
}

TEST(YvdReader, BlockIndexAndStatisticsMatchTheData) {
  ReaderFixture f(Recording(300, true));
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  std::string yif = qdektest::readAll(root->indexFileName);
  ASSERT_EQ(yif.size() % 9, 0u);
  const auto* e = reinterpret_cast<const uint8_t*>(yif.data());
  const size_t blocks = yif.size() / 9;
  EXPECT_EQ(int64_t(blocks), root->blockCount);
  // Tab 1 starts at its own 0xC0 block: tab 1, block 0, slot 0's time stamp.
  const int64_t second = root->tabs[1].firstBlock;
  EXPECT_EQ(yvd::GetLE16(e + 9 * second), 1);
  EXPECT_EQ(e[9 * second + 2] | e[9 * second + 3] << 8 | e[9 * second + 4] << 16, 0);
  EXPECT_EQ(yvd::GetLE32(e + 9 * second + 5), 100000u);
  EXPECT_EQ(yvd::GetLE16(e + 9), 0);
  EXPECT_EQ(e[9 + 2], 1);

  // Statistics of Load in tab 0, computed independently.
  TyvdSignal* load = root->FindSignalByName("Load");
  double sum = 0, squares = 0, lo = 1e9, hi = -1e9;
  uint32_t n = 0;
  for (uint32_t i = 0; i < 300; i += 2) {
    double v = Load(5000 + 10 * i);
    sum += v;
    squares += v * v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    ++n;
  }
  const auto& R = load->statistics[0];
  EXPECT_EQ(R.samples, n);
  EXPECT_EQ(R.firstTime, 0u);
  EXPECT_EQ(R.lastTime, 2980u);
  EXPECT_DOUBLE_EQ(R.sum, sum);
  EXPECT_DOUBLE_EQ(R.sumOfSquares, squares);
  EXPECT_EQ(R.lowest, lo);
  EXPECT_EQ(R.highest, hi);
  EXPECT_DOUBLE_EQ(R.smallestInterval, 0.02);
  EXPECT_DOUBLE_EQ(R.largestInterval, 0.02);
  EXPECT_DOUBLE_EQ(R.meanInterval, 2.98 / (n - 1));
  EXPECT_NEAR(R.sumOfSquaredIntervals, (n - 1) * 0.02 * 0.02, 1e-12);

  // The ".yts" file: eleven sections over signals and tabs, 76 bytes each
  // pair; it is complete once the recording is closed.
  const size_t pairs = root->signals.size() * root->tabs.size();
  const size_t loadPair = size_t(root->IndexOfHandle(load->itemHandle)) * root->tabs.size();
  const std::string statistics = root->statisticsFileName;
  f.reader.CloseAll();
  std::string yts = qdektest::readAll(statistics);
  ASSERT_EQ(yts.size(), pairs * 76);
  uint32_t samples;
  std::memcpy(&samples, yts.data() + pairs * (4 + 4 + 8 * 5) + 4 * loadPair, 4);
  EXPECT_EQ(samples, n);
}

TEST(YvdReader, ReopeningReusesIndexAndStatistics) {
  ReaderFixture f(Recording(300));
  std::string index, stats;
  {
    TyvdRoot* root = f.Open();
    ASSERT_NE(root, nullptr);
    index = root->indexFileName;
    stats = root->statisticsFileName;
    f.reader.CloseAll();
  }
  EXPECT_TRUE(FileExists(index));
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->indexFileName, index);
  EXPECT_EQ(root->statisticsFileName, stats);
  EXPECT_EQ(root->FindSignalByName("Load")->statistics[0].samples, 150u);
}

// Another instance of the program, sharing the index folder, has a working
// copy of the same name, size and age open and deletes its listed index as
// it closes, right after this reader found it: this reader makes its own.
TEST(YvdReader, AListedIndexGoneBeforeItOpensIsMadeAgain) {
  struct CloseAfterFind : TYVDReader {
    std::string FindIndexFileName(TyvdRoot* root) override {
      std::string found = TYVDReader::FindIndexFileName(root);
      if (!found.empty() && closes-- > 0) DeleteFile(found);
      return found;
    }
    int closes = 1;
  };
  ReaderFixture f(Recording(300));
  TyvdRoot* first = f.Open();
  ASSERT_NE(first, nullptr);
  const auto expected = ValuesOf(first, first->FindSignalByName("Speed"));
  ASSERT_EQ(expected.size(), 300u);
  f.reader.CloseAll();

  CloseAfterFind other;
  other.SetIndexFolder(f.dir.file("Indexes"));
  ASSERT_TRUE(other.OpenFile(f.path));
  TyvdRoot* root = other.FindFile(f.path);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(other.closes, 0);
  EXPECT_TRUE(FileExists(root->indexFileName));
  EXPECT_EQ(ValuesOf(root, root->FindSignalByName("Speed")), expected);
}

TEST(YvdReader, IndexMapNamesMustBePlainFileNames) {
  ReaderFixture f(Recording(50));
  qdektest::writeAll(f.dir.file("victim.txt"), "keep");
  ForceDirectories(f.dir.file("Indexes"));
  std::string map(2 * TYVDReader::kIndexMapEntrySize, '\0');
  auto put = [&](size_t entry, size_t at, const std::string& name) {
    map[entry * TYVDReader::kIndexMapEntrySize + at] = static_cast<char>(name.size());
    std::memcpy(&map[entry * TYVDReader::kIndexMapEntrySize + at + 1], name.data(), name.size());
  };
  put(0, 0, "run.ydf");
  put(0, 268, "../victim.txt");
  put(1, 0, "../run.ydf");
  put(1, 268, "x.yif");
  qdektest::writeAll(f.dir.file("Indexes/indexes.map"), map);
  auto entries = f.reader.LoadIndexMap();
  EXPECT_TRUE(entries.empty());
  f.reader.PurgeIndexMap(entries);
  ASSERT_NE(f.Open(), nullptr);
  EXPECT_EQ(qdektest::readAll(f.dir.file("victim.txt")), "keep");
}

// A purge keeps the entries whose index file is there at the age noted and
// drops the others; of those, it deletes an index file that is there at
// another age, never a folder of the index's name.
TEST(YvdReader, AnIndexMapPurgeKeepsOnlyEntriesWhoseIndexIsThereAtItsAge) {
  ReaderFixture f(Recording(20));
  ForceDirectories(f.dir.file("Indexes"));
  qdektest::writeAll(f.dir.file("Indexes/kept.yif"), "k");
  qdektest::writeAll(f.dir.file("Indexes/older.yif"), "o");
  ForceDirectories(f.dir.file("Indexes/folder.yif"));
  const auto age = [&](const std::string& name) {
    return static_cast<int32_t>(TYVDReader::FileAge(f.dir.file("Indexes/" + name)));
  };
  auto entry = [](const std::string& name, int32_t indexAge) {
    TYvdIndexEntry e;
    e.fileName = name + ".ydf";
    e.fileSize = 1;
    e.fileAge = 2;
    e.indexName = name + ".yif";
    e.indexAge = indexAge;
    return e;
  };
  std::vector<TYvdIndexEntry> entries = {entry("kept", age("kept.yif")), entry("older", age("older.yif") - 1),
                                         entry("gone", 3), entry("folder", age("folder.yif"))};
  f.reader.PurgeIndexMap(entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].indexName, "kept.yif");
  EXPECT_TRUE(FileExists(f.dir.file("Indexes/kept.yif")));
  EXPECT_FALSE(FileExists(f.dir.file("Indexes/older.yif")));
  EXPECT_TRUE(DirectoryExists(f.dir.file("Indexes/folder.yif")));
}

TEST(YvdReader, AnIndexMapSavedOverALongerOneKeepsNothingOfIt) {
  ReaderFixture f(Recording(20));
  ForceDirectories(f.dir.file("Indexes"));
  auto entry = [](const std::string& name) {
    TYvdIndexEntry e;
    e.fileName = name + ".ydf";
    e.fileSize = 1;
    e.fileAge = 2;
    e.indexName = name + ".yif";
    e.indexAge = 3;
    return e;
  };
  for (const size_t kept : {size_t(1), size_t(0)}) {
    SCOPED_TRACE(kept);
    ASSERT_TRUE(f.reader.SaveIndexMap({entry("a"), entry("b"), entry("c")}));
    std::vector<TYvdIndexEntry> fewer = {entry("b")};
    fewer.resize(kept);
    ASSERT_TRUE(f.reader.SaveIndexMap(fewer));
    EXPECT_EQ(qdektest::readAll(f.dir.file("Indexes/indexes.map")).size(), kept * TYVDReader::kIndexMapEntrySize);
    const auto loaded = f.reader.LoadIndexMap();
    ASSERT_EQ(loaded.size(), kept);
    if (kept) {
      EXPECT_EQ(loaded[0].fileName, "b.ydf");
    }
  }
}

// A map read that fails part way is no shorter map: nothing that would
// write the map back puts the entries read so far in its place.
TEST(YvdReader, AnIndexMapWhoseReadFailsIsNotWrittenBack) {
  qdektest::TempDir dir;
  TyvdIndexFolder folder;
  folder.SetFolder(dir.file("Indexes"));
  const std::string mapFile = folder.Folder() + "indexes.map";
  auto entry = [&](const std::string& name) {
    TYvdIndexEntry e;
    e.fileName = name + ".ydf";
    e.fileSize = 1;
    e.fileAge = 2;
    e.indexName = name + ".yif";
    qdektest::writeAll(folder.Folder() + e.indexName, name);
    e.indexAge = static_cast<int32_t>(TyvdIndexFolder::FileAge(folder.Folder() + e.indexName));
    return e;
  };
  const std::vector<TYvdIndexEntry> listed = {entry("a"), entry("b"), entry("c")};
  qdektest::writeAll(dir.file("w.ydf"), "w");
  qdektest::writeAll(folder.Folder() + "w.yif", "w");
  const std::string cause = std::string("it could not be read: ") + std::strerror(EIO);
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"register",
       [&] {
         EXPECT_EQ(folder.Register(dir.file("w.ydf"), folder.Folder() + "w.yif", ""),
                   "File '" + mapFile + "' cannot be written: " + cause + ".");
       }},
      {"purge on a look-up", [&] { folder.FindIndexFileName(dir.file("w.ydf")); }},
      {"forget", [&] { folder.Forget("a.ydf"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(folder.SaveMap(listed));
    const std::string before = qdektest::readAll(mapFile);
    // The first entry, read whole, has lost its index: a purge drops it.
    DeleteFile(folder.Folder() + "a.yif");
    {
      qdektest::FailingReads failing(int64_t(TyvdIndexFolder::kEntrySize) + 10);
      c.act();
    }
    EXPECT_EQ(qdektest::readAll(mapFile), before);
  }
  EXPECT_EQ(folder.Register(dir.file("w.ydf"), folder.Folder() + "w.yif", ""), "");
}

TEST(YvdReader, OpenSequenceErrorTexts) {
  struct Case {
    const char* what;
    std::function<void(fy::Recording&)> craft;
    std::string error;
  } cases[] = {
      {"no data", [](fy::Recording& r) { r.tabs.clear(); },
       "YVD data block is empty. Version of message structure cannot be determined!"},
      {"old data", [](fy::Recording& r) { r.dataVersion = 3; },
       "Elder versions of YVD data block are no longer supported!"},
      {"bad version", [](fy::Recording& r) { r.header->version = 0x000200; },
       "YVD data block not found or YVD file is invalid! Try to use newer version of your software!"},
      {"bad structure",
       [](fy::Recording& r) {
         fy::Structure s = Structure();
         s.corruptChecksum = true;
         r.yvs = fy::BuildYvs(s);
       },
       "Vehicle structure is incorrect, incomplete or corrupted and cannot be loaded."},
  };
  for (const auto& c : cases) {
    fy::Recording r = Recording(20);
    c.craft(r);
    ReaderFixture f(r);
    ReportCapture capture;
    EXPECT_EQ(f.Open(), nullptr) << c.what;
    ASSERT_GE(capture.errors.size(), 2u) << c.what;
    // The reader's own words, after the recording's name.
    EXPECT_EQ(capture.errors[capture.errors.size() - 2], "\"run.yvd\": " + c.error) << c.what;
    EXPECT_EQ(capture.errors.back(), "\"run.yvd\": YVD structure cannot be read.") << c.what;
    EXPECT_EQ(f.reader.GetCount(), 0);
  }
  // A datalog header cut off by the end of the file: the open reports it and goes on.
  fy::Recording r = Recording(20);
  r.tabs.clear();
  r.header.reset();
  ReaderFixture f(r);
  ReportCapture capture;
  EXPECT_EQ(f.Open(), nullptr);
  ASSERT_FALSE(capture.errors.empty());
  EXPECT_EQ(capture.errors[0], "\"run.yvd\": Datalog header block cannot be read.");
}

// Header tables cut by the end of the file are taken as far as they were
// read: their own complaints, then the refusal of a recording without data.
TEST(YvdReader, HeaderTablesCutByTheFilesEndAreReadAsFarAsTheyGo) {
  fy::Recording r = Recording(20);
  std::vector<fy::BroadcastItem> items;
  for (uint32_t i = 0; i < 30; ++i) items.push_back({0x100 + i, uint16_t(0x0801 + i), 0});
  r.broadcasts.push_back({.id = 0, .items = items});
  r.events.push_back({.version = 3, .id = 0, .items = {{.time = 1}, {.time = 2}, {.time = 3}, {.time = 4}}});
  r.preTrigger = fy::PreTrigger{.versionByte = 0x81, .rings = {{1, 1, 3}, {4, 4, 6}, {7, 7, 9}}};
  const std::string whole = fy::BuildRecording(r);
  const size_t broadcasts = r.yvs.size() + 4096;
  const size_t events = (broadcasts + 217 + 511) / 512 * 512;
  const size_t preTrigger = events + 512;
  const struct {
    const char* what;
    size_t cut;
    std::vector<std::string> warnings;
  } cases[] = {
      {"broadcast table", broadcasts + 100, {"End marker of broadcast table not found."}},
      {"event table", events + 8 + 2 * 14 + 5, {"Wrong count of event items.", "End marker of event table not found."}},
      {"pre-trigger block", preTrigger + 6 + 12 + 4, {"Wrong count of PreTrigger items"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReaderFixture f(fy::Recording{});
    qdektest::writeAll(f.path, whole.substr(0, c.cut));
    ReportCapture capture;
    EXPECT_EQ(f.Open(), nullptr);
    for (const std::string& w : c.warnings)
      EXPECT_NE(std::find(capture.warnings.begin(), capture.warnings.end(), "\"run.yvd\": " + w),
                capture.warnings.end())
          << w;
    for (const std::string& e : capture.errors) EXPECT_EQ(e.find("Table structure"), std::string::npos) << e;
    ASSERT_GE(capture.errors.size(), 2u);
    EXPECT_EQ(capture.errors[capture.errors.size() - 2],
              "\"run.yvd\": YVD data block is empty. Version of message structure cannot be determined!");
    EXPECT_EQ(capture.errors.back(), "\"run.yvd\": YVD structure cannot be read.");
  }
}

// A broadcast table of 9,362 items or more is longer than 65,535 bytes; the
// event table after it is found where it lies, in the recording and in the
// sorted copy the indexing pass writes of it.
TEST(YvdReader, ABroadcastTableLongerThan64KiBKeepsTheTablesAfterIt) {
  for (const uint32_t flags : {0x81u, 0x80u}) {
    SCOPED_TRACE(flags);
    fy::Recording r = Recording(20);
    std::vector<fy::BroadcastItem> items;
    for (uint32_t i = 0; i < 9362; ++i) items.push_back({0x10000 + i, uint16_t(0x0801 + i), 0});
    r.broadcasts.push_back({.id = 0, .items = items});
    r.events.push_back({.version = 3, .id = 0, .items = {{.eventId = 1, .time = 5100}}});
    r.header->flags = flags;
    ReaderFixture f(r);
    nxUtils.SetTempFolder(f.dir.file("Temp"));  // where the pass sorts
    TyvdRoot* root = f.Open();
    ASSERT_NE(root, nullptr) << f.reader.LastError();
    EXPECT_TRUE(root->IsSorted());
    ASSERT_NE(root->broadcasts->FindTable(0), nullptr);
    EXPECT_EQ(root->broadcasts->FindTable(0)->items.size(), 9362u);
    ASSERT_NE(root->events->FindTable(0), nullptr);
    ASSERT_EQ(root->events->FindTable(0)->items.size(), 1u);
    EXPECT_EQ(root->events->FindTable(0)->items[0].event_id, 1);
    EXPECT_EQ(ValuesOf(root, root->FindSignalByName("Speed")).size(), 20u);
  }
}

// What the open throws fails it with the reader's words and the cause, and
// the caller's own after them; the statistics' progress ends all the same,
// and no working copy is left behind.
TEST(YvdReader, AnOpenThatThrowsSaysWhyAndEndsItsProgress) {
  ReaderFixture f(Recording(300));
  std::string title;
  int starts = 0, ends = 0;
  f.reader.OnYvdIndexingStart = [&](TyvdRoot*, const std::string& t) {
    title = t;
    starts += t.rfind("Initializing", 0) == 0;
  };
  f.reader.OnYvdIndexing = [&] {
    if (title.rfind("Initializing", 0) == 0) throw std::runtime_error("The statistics walk broke off.");
  };
  f.reader.OnYvdIndexingEnd = [&] {
    ends += title.rfind("Initializing", 0) == 0;
    title.clear();
  };
  ReportCapture capture;
  EXPECT_EQ(f.Open(), nullptr);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  ASSERT_GE(capture.errors.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(capture.errors.end() - 3, capture.errors.end()),
            (std::vector<std::string>{"\"run.yvd\": Unexpected error occurred while reading YVD file.",
                                      "\"run.yvd\": The statistics walk broke off.",
                                      "\"run.yvd\": YVD structure cannot be read."}));
  EXPECT_EQ(f.reader.GetCount(), 0);
  EXPECT_FALSE(FileExists(ChangeFileExt(f.path, ".ydf")));
}

// A pre-trigger ring whose rotation cannot write a sector fails the open
// with the reader's words and the cause.
TEST(YvdReader, ARingRotationThatFailsSaysWhy) {
  fy::Recording r = Recording(20);
  r.preTrigger = fy::PreTrigger{.versionByte = 0x01, .rings = {{2, 3, 5}}};
  ReaderFixture f(r);
  f.reader.SectorWriteProbe = [](uint64_t) { return false; };
  ReportCapture capture;
  EXPECT_EQ(f.Open(), nullptr);
  ASSERT_GE(capture.errors.size(), 3u);
  EXPECT_EQ(capture.errors[capture.errors.size() - 3],
            "\"run.yvd\": Unexpected error occurred while reading YVD file.");
  EXPECT_EQ(capture.errors[capture.errors.size() - 2].rfind("\"run.yvd\": Sector ", 0), 0u)
      << capture.errors[capture.errors.size() - 2];
  EXPECT_EQ(capture.errors.back(), "\"run.yvd\": YVD structure cannot be read.");
  EXPECT_EQ(qdektest::readAll(f.path), fy::BuildRecording(r));
  EXPECT_FALSE(FileExists(ChangeFileExt(f.path, ".ydf")));
}

// A ring whose wrap sector lies before its first sector names no order of
// its sectors: the open leaves them as they are.
TEST(YvdReader, ARingWrappedBeforeItsFirstSectorIsLeftAlone) {
  fy::Recording r = Recording(2000);
  r.preTrigger = fy::PreTrigger{.versionByte = 0x01, .rings = {{100, 50, 109}}};
  ReaderFixture f(r);
  const std::string recording = qdektest::readAll(f.path);
  ASSERT_GT(recording.size(), 110u * 512);
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr) << f.reader.LastError();
  EXPECT_TRUE(root->preTrigger->rotated);
  const std::string copy = qdektest::readAll(root->workingFileName);
  ASSERT_GE(copy.size(), 110u * 512);
  EXPECT_EQ(copy.substr(100 * 512, 10 * 512), recording.substr(100 * 512, 10 * 512));
}

// Whatever is damaged, every error, warning and message box of the open
// names the recording (never only its working copy), with the reader's own
// words after the name.
TEST(YvdReader, EveryMessageOfADamagedRecordingNamesIt) {
  const fy::Recording sound = Recording(40);
  const std::string whole = fy::BuildRecording(sound);
  const size_t data = fy::DataOffset(sound);
  auto crafted = [&](const std::function<void(fy::Recording&)>& craft) {
    fy::Recording r = sound;
    craft(r);
    return fy::BuildRecording(r);
  };
  auto flipped = [&](size_t at) {
    std::string b = whole;
    b[at] = static_cast<char>(~b[at]);
    return b;
  };
  fy::Structure newer = Structure();
  newer.softwareVersion = 7;
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"identification byte", flipped(0)},
      {"structure length past the file", whole.substr(0, 40)},
      {"structure checksum", crafted([](fy::Recording& r) {
         fy::Structure s = Structure();
         s.corruptChecksum = true;
         r.yvs = fy::BuildYvs(s);
       })},
      {"structure of a newer program", crafted([&](fy::Recording& r) { r.yvs = fy::BuildYvs(newer); })},
      {"cut in the datalog header", whole.substr(0, data - 2)},
      {"datalog header version", crafted([](fy::Recording& r) { r.header->version = 0x000200; })},
      {"no data", crafted([](fy::Recording& r) { r.tabs.clear(); })},
      {"data version 3", crafted([](fy::Recording& r) { r.dataVersion = 3; })},
      {"first data block zeroed", whole.substr(0, data) + std::string(512, '\0') + whole.substr(data + 512)},
      {"broadcast table without its end marker", crafted([](fy::Recording& r) {
         r.broadcasts.push_back({.id = 1, .items = {{0x100, 0x0801, 1}}, .endMarker = false});
       })},
      {"event table of a wrong count",
       crafted([](fy::Recording& r) { r.events.push_back({.items = {{.eventId = 1}}, .declaredCount = 3}); })},
      {"pre-trigger block of a newer version",
       crafted([](fy::Recording& r) { r.preTrigger = fy::PreTrigger{.versionByte = 0x05, .rings = {}}; })},
      {"last data block cut", crafted([](fy::Recording& r) { r.cutLastBlock = 100; })},
      {"unsorted and cut", crafted([](fy::Recording& r) {
         r.header->flags = 0x80;
         r.cutLastBlock = 100;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReaderFixture f(fy::Recording{});
    qdektest::writeAll(f.path, c.bytes);
    ReportCapture capture;
    f.Open();
    std::vector<std::string> texts = capture.errors;
    texts.insert(texts.end(), capture.warnings.begin(), capture.warnings.end());
    for (const std::string& box : capture.Messages()) texts.push_back(box);
    EXPECT_FALSE(texts.empty());
    for (const std::string& text : texts) EXPECT_NE(text.find("run.yvd"), std::string::npos) << text;
  }
}

TEST(YvdReader, CraftedRecordingsNeverCrash) {
  const std::string good = fy::BuildRecording(Recording(40));
  for (size_t cut = 0; cut < good.size(); cut += 331) {
    ReaderFixture f(fy::Recording{});
    qdektest::writeAll(f.path, good.substr(0, cut));
    ReportCapture capture;
    f.Open();
  }
  for (size_t at = 0; at < 600; at += 23) {
    std::string bad = good;
    bad[at] = static_cast<char>(~bad[at]);
    ReaderFixture f(fy::Recording{});
    qdektest::writeAll(f.path, bad);
    ReportCapture capture;
    f.Open();
  }
}

TEST(YvdReader, WorkingCopyIsOnlyEverACompleteCopy) {
  ReaderFixture f(Recording(300));
  const std::string copy = ChangeFileExt(f.path, ".ydf");
  // What an open killed half-way through the copy would have left under the
  // copy's name in an older run, newer than the recording.
  qdektest::writeAll(copy, "cut off");
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(GetFileSize64(copy), GetFileSize64(f.path));
  EXPECT_NE(root->FindSignalByName("Speed"), nullptr);
  // A second reader reuses the finished copy, which matches in size and time
  // (a new copy would be a new file).
  f.reader.CloseAll();
  auto inode = [&] {
    struct stat st {};
    ::stat(copy.c_str(), &st);
    return st.st_ino;
  };
  const auto first = inode();
  TYVDReader again;
  again.SetIndexFolder(f.dir.file("Indexes"));
  ASSERT_TRUE(again.OpenFile(f.path));
  EXPECT_EQ(inode(), first);
}

TEST(YvdReader, RefusedOpensLeaveNothingBehindAndSayWhy) {
  qdektest::TempDir dir;
  TYVDReader reader;
  reader.SetIndexFolder(dir.file("Indexes"));
  ReportCapture capture;
  // Not a recording: the open fails after the copy was made.
  qdektest::writeAll(dir.file("junk.yvd"), std::string(4096, '\x5a'));
  EXPECT_FALSE(reader.OpenFile(dir.file("junk.yvd")));
  EXPECT_FALSE(FileExists(dir.file("junk.ydf")));
  // A folder or a FIFO under a recording's name is refused at once.
  ASSERT_TRUE(CreateDir(dir.file("folder.yvd")));
  ASSERT_EQ(::mkfifo(dir.file("pipe.yvd").c_str(), 0600), 0);
  capture.errors.clear();
  EXPECT_FALSE(reader.OpenFile(dir.file("folder.yvd")));
  EXPECT_FALSE(reader.OpenFile(dir.file("pipe.yvd")));
  EXPECT_EQ(capture.errors, (std::vector<std::string>{"\"folder.yvd\": File cannot be opened. Not a regular file.",
                                                      "\"pipe.yvd\": File cannot be opened. Not a regular file."}));
  std::vector<std::string> names;
  ListFolder(dir.path().string(), names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Indexes", "folder.yvd", "junk.yvd", "pipe.yvd"}));
  EXPECT_EQ(reader.GetCount(), 0);
  // A recording the user may not read (root reads every file).
  if (geteuid() != 0) {
    qdektest::writeAll(dir.file("locked.yvd"), fy::BuildRecording(Recording(20)));
    ASSERT_EQ(::chmod(dir.file("locked.yvd").c_str(), 0), 0);
    capture.errors.clear();
    EXPECT_FALSE(reader.OpenFile(dir.file("locked.yvd")));
    EXPECT_EQ(capture.errors,
              (std::vector<std::string>{"\"locked.yvd\": File cannot be opened. No permission to read it."}));
  }
}
