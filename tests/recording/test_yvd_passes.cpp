// Indexing pass of unsorted recordings, gap search and history caches.
#include <gtest/gtest.h>

#include <array>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "FailingReads.h"
#include "OpenedRecording.h"
#include "ReportCapture.h"
#include "TestSupport.h"
#include "YvdTestRecording.h"
#include "foundation/CacheRecords.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdBlockIndex.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdMessagesReader.h"
#include "recording/TyvdSignalSet.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

using namespace yvdtest;

namespace {

struct PassFixture {
  qdektest::TempDir dir;
  TYVDReader reader;
  std::string path;
  explicit PassFixture(const fy::Recording& r) : path(dir.file("run.yvd")) {
    reader.SetIndexFolder(dir.file("Indexes"));
    nxUtils.SetTempFolder(dir.file("Temp"));
    EXPECT_TRUE(fy::WriteRecording(path, r));
  }
  TyvdRoot* Open() { return reader.OpenFile(path) ? reader.FindFile(path) : nullptr; }
};

// The sorted copy as each walk of the pass writes it: a team (ranges of 16
// blocks), one thread range by range (64: too few for a team) and one thread
// message by message.
// `bytes` (when given) stand in for the recording's.
std::array<std::string, 3> SortedByEachWalk(const fy::Recording& r, uint32_t budget = 0,
                                            const std::string& bytes = std::string()) {
  std::array<std::string, 3> sorted;
  for (int mode = 0; mode < 3; ++mode) {
    PassFixture f(r);
    if (!bytes.empty()) qdektest::writeAll(f.path, bytes);
    f.reader.IndexingRecordBudget = budget;
    f.reader.IndexingRangeBlocks = mode == 1 ? 64 : 16;
    if (mode == 2) f.reader.OnYvdInvalidMessage = [](TyvdRoot*, const uint8_t*) {};
    TyvdRoot* root = f.Open();
    EXPECT_NE(root, nullptr) << "walk " << mode << " " << f.reader.LastError();
    if (root) sorted[mode] = qdektest::readAll(root->workingFileName);
  }
  return sorted;
}

// Every (time in tab, data) of a signal's messages in one tab, in file order.
std::vector<std::pair<uint32_t, std::array<uint8_t, 8>>> MessagesOf(TyvdRoot* root, TyvdSignal* s, int tab) {
  std::vector<std::pair<uint32_t, std::array<uint8_t, 8>>> out;
  root->WalkSignalMessages(s, tab, [&](const uint8_t* m, uint32_t t) {
    std::array<uint8_t, 8> d;
    std::memcpy(d.data(), m + 6, 8);
    out.push_back({t, d});
    return true;
  });
  return out;
}

// Every non-empty (handle, time stamp) of a recording's data, in file order.
std::vector<std::pair<uint16_t, uint32_t>> HandlesOf(TyvdRoot* root) {
  std::vector<std::pair<uint16_t, uint32_t>> out;
  int fd = ::open(root->Channel().FileName().c_str(), O_RDONLY);
  TyvdBlockWalker walker(fd, root->GetDataOffset(), 1 << 20);
  walker.Walk(
      0, -1, [](int64_t, const uint8_t*, uint32_t) { return true; },
      [&](const uint8_t* m) {
        if (yvd::GetLE16(m)) out.push_back({yvd::GetLE16(m), yvd::GetBE32(m + 2)});
        return true;
      });
  ::close(fd);
  return out;
}

fy::Recording Unsorted(std::vector<fy::Message14> messages) {
  fy::Recording r;
  r.yvs = fy::BuildYvs(Structure());
  r.daq.entries = {{.item = 1, .message = kCanHandle, .position = 0},
                   {.item = 2, .message = kCanHandle, .position = 2},
                   {.item = 3, .message = kInstHandle, .position = 2},
                   {.item = 4, .message = kPidHandle, .position = 3}};
  r.header->flags = 0;
  r.tabs.push_back({.messages = std::move(messages)});
  return r;
}

// Shuffles all messages but the first: all through (window 0) or only within
// runs of `window` messages.
void Shuffle(std::vector<fy::Message14>& messages, size_t window, std::mt19937& rng) {
  if (window == 0) {
    std::shuffle(messages.begin() + 1, messages.end(), rng);
    return;
  }
  for (size_t at = 1; at < messages.size(); at += window)
    std::shuffle(messages.begin() + at, messages.begin() + std::min(at + window, messages.size()), rng);
}

// Opens the recording with reads failing after each of many byte counts
// spread over all that its open reads: an open the failure cuts fails or
// says so, one that says nothing gives the whole recording (`whole`), and so
// does the next open with sound reads.
void ExpectNoOpenCutByAFailedRead(const fy::Recording& r, const std::function<void(PassFixture&)>& setUp,
                                  const std::function<void(TyvdRoot*)>& whole) {
  constexpr int64_t kAll = int64_t(1) << 40;
  int64_t total = 0;
  {
    PassFixture f(r);
    setUp(f);
    qdektest::FailingReads reads(kAll);
    ASSERT_NE(f.Open(), nullptr) << f.reader.LastError();
    total = kAll - reads.Left();
  }
  ASSERT_GT(total, 0);
  const int64_t step = std::max<int64_t>(1, total / 150);
  for (int64_t limit = 0; limit < total; limit += step) {
    SCOPED_TRACE("reads fail after " + std::to_string(limit) + " of " + std::to_string(total) + " bytes");
    PassFixture f(r);
    setUp(f);
    TyvdRoot* root = nullptr;
    std::vector<std::string> errors;
    {
      ReportCapture capture;
      qdektest::FailingReads reads(limit);
      root = f.Open();
      errors = capture.errors;
    }
    if (!root || !errors.empty())
      EXPECT_FALSE(errors.empty());
    else
      whole(root);
    if (root) f.reader.CloseFile(root);
    root = f.Open();
    ASSERT_NE(root, nullptr) << f.reader.LastError();
    whole(root);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace

TEST(YvdIndexingPass, SortsShuffledDataAcrossManySmallChunks) {
  std::vector<fy::Message14> messages;
  for (uint32_t i = 0; i < 400; ++i) messages.push_back(CanMessage(2000 + 10 * i));
  // Equal time stamps: their data count up in file order.
  for (uint8_t k = 0; k < 100; ++k) messages.push_back({kInstHandle, 9000, {0, 0, 0, k}});
  fy::Recording r = Unsorted(messages);
  r.shuffle = true;
  r.seed = 7;
  // Put the equal-time run back in file order after the shuffle moved it.
  PassFixture f(r);
  {
    fy::Recording ordered = r;
    ordered.shuffle = false;
    std::vector<fy::Message14> shuffled = messages;
    std::mt19937 rng(7);
    std::shuffle(shuffled.begin() + 1, shuffled.begin() + 400, rng);
    ordered.tabs[0].messages = shuffled;
    fy::WriteRecording(f.path, ordered);
  }
  f.reader.IndexingRecordBudget = 36;  // many chunks
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->IsSorted());
  EXPECT_EQ(root->fileName, f.path);
  // Shuffled speeds go back in time: their conflict ranges make a second tab.
  ASSERT_GE(root->tabs.size(), 1u);
  EXPECT_EQ(root->tabs[0].firstTimeStamp, 0u);  // times are made relative to the first message
  size_t speeds = 0;
  for (size_t tab = 0; tab < root->tabs.size(); ++tab) {
    auto speed = MessagesOf(root, root->FindSignalByName("Speed"), int(tab));
    speeds += speed.size();
    for (size_t i = 1; i < speed.size(); ++i) EXPECT_LE(speed[i - 1].first, speed[i].first) << "tab " << tab;
  }
  EXPECT_EQ(speeds, 400u);
  auto temp = MessagesOf(root, root->FindSignalByName("Temp"), 0);
  ASSERT_EQ(temp.size(), 100u);
  for (size_t k = 0; k < temp.size(); ++k) {
    EXPECT_EQ(temp[k].first, temp[0].first);
    EXPECT_EQ(temp[k].second[3], k) << "equal time stamps keep file order";
  }
}

// Whatever the host sets in AllowSeparateIncorrectBlocks: the viewer sets
// it to false, and messages that go back in time still get their tab.
TEST(YvdIndexingPass, ConflictsLandInATabRightAfterTheirTab) {
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate);
    std::vector<fy::Message14> messages;
    for (uint32_t t : {100u, 200u, 300u, 150u, 250u, 350u}) messages.push_back(CanMessage(t));
    PassFixture f(Unsorted(messages));
    f.reader.AllowSeparateIncorrectBlocks = separate;
    std::vector<uint32_t> conflicts;
    f.reader.OnYvdConflictMessage = [&](TyvdRoot*, const uint8_t* m) { conflicts.push_back(yvd::GetBE32(m + 2)); };
    TyvdRoot* root = f.Open();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(conflicts, (std::vector<uint32_t>{200, 300}));
    ASSERT_EQ(root->tabs.size(), 2u);
    auto* speed = root->FindSignalByName("Speed");
    auto first = MessagesOf(root, speed, 0), second = MessagesOf(root, speed, 1);
    std::vector<uint32_t> t0, t1;
    for (auto& m : first) t0.push_back(m.first);
    for (auto& m : second) t1.push_back(m.first);
    EXPECT_EQ(t0, (std::vector<uint32_t>{0, 50, 150, 250}));
    EXPECT_EQ(t1, (std::vector<uint32_t>{0, 100}));
  }
}

TEST(YvdIndexingPass, SameOutputWhetherTabsFitInMemoryOrGoThroughChunks) {
  // Three tabs of signal, logger and multi-frame messages, all at distinct
  // times, shuffled all through or only within runs of 40 messages (most of
  // such a tab goes out before its merge); the budgets hold every tab, some
  // or none of them.
  for (const size_t window : {size_t(0), size_t(40)}) {
    SCOPED_TRACE(window);
    fy::Recording r = Unsorted({});
    r.tabs.clear();
    std::mt19937 rng(5);
    for (uint8_t t = 0; t < 3; ++t) {
      fy::Tab tab;
      tab.day = static_cast<uint8_t>(1 + t);
      for (uint32_t i = 0; i < (window ? 3000u : 600u) * (t + 1); ++i) {
        const uint32_t time = 1000 + 4 * i;
        switch (i % 5) {
          case 0:
            tab.messages.push_back(CanMessage(time));
            break;
          case 1:
            tab.messages.push_back(InstMessage(time));
            break;
          case 2:
            tab.messages.push_back({0x00E5, time, {uint8_t(i)}});
            break;
          default:
            tab.messages.push_back({static_cast<uint16_t>(0x0008 | ((i / 5 % 3) << 8)), time, {uint8_t(i % 7)}});
        }
      }
      Shuffle(tab.messages, window, rng);
      r.tabs.push_back(std::move(tab));
    }
    std::string reference;
    for (uint32_t budget : {0u, 36u * 40, 36u * 3, 36u}) {
      PassFixture f(r);
      f.reader.IndexingRecordBudget = budget;
      TyvdRoot* root = f.Open();
      ASSERT_NE(root, nullptr) << budget;
      EXPECT_GT(root->tabs.size(), 3u);  // conflict tabs
      const std::string sorted = qdektest::readAll(root->workingFileName);
      if (reference.empty())
        reference = sorted;
      else
        EXPECT_TRUE(sorted == reference) << "budget " << budget;
    }
  }
}

TEST(YvdIndexingPass, ATeamOfClassifiersWritesWhatOneWalkWrites) {
  // Recordings of more than one range of blocks are scanned and classified
  // by a team of threads, or range by range by one thread when they hold
  // too few ranges for a team; a host watching dropped messages gets the
  // walk of one thread, message by message. Ranges of 16 blocks here (a
  // team) or 64 (too few for one): tabs end within and between them.
  // Logger messages come in threes with one time stamp (but in the last
  // tab), their data counting up in file order; the largest tab's list is
  // sorted by a team too.
  for (const size_t window : {size_t(0), size_t(40)}) {
    SCOPED_TRACE(window);
    fy::Recording r = Unsorted({});
    r.tabs.clear();
    std::mt19937 rng(11);
    uint32_t counter = 0;
    for (const uint32_t count : {3000u, 15000u, 6000u}) {
      fy::Tab tab;
      tab.day = static_cast<uint8_t>(1 + r.tabs.size());
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t time = 1000 + 4 * (i / 3);
        switch (i % 6) {
          case 0:
            tab.messages.push_back(CanMessage(time));
            break;
          case 1:
            tab.messages.push_back({static_cast<uint16_t>(0x0008 | ((i / 6 % 3) << 8)), time, {uint8_t(i % 7)}});
            break;
          case 2:
            tab.messages.push_back({0x0077, time, {}});  // dropped
            break;
          default:
            tab.messages.push_back({0x00E5, time, {}});
        }
      }
      Shuffle(tab.messages, window, rng);
      for (auto& m : tab.messages)
        if (m.handle == 0x00E5) {
          ++counter;
          std::memcpy(m.data.data(), &counter, 4);
        }
      r.tabs.push_back(std::move(tab));
    }
    // Sorted tabs but for a signal going back in time each time it comes:
    // every 1,000 messages, so it goes back across the members' spans, and
    // every 100, so a member passes over it once it went back twice in its
    // own span.
    for (const uint32_t every : {1000u, 100u}) {
      fy::Tab tab;
      tab.day = static_cast<uint8_t>(1 + r.tabs.size());
      for (uint32_t i = 0; i < 10000; ++i) {
        if (i % every == every / 2) {
          tab.messages.push_back(CanMessage(1000000 - i));
          continue;
        }
        tab.messages.push_back({0x00E5, 1000 + i, {}});
        ++counter;
        std::memcpy(tab.messages.back().data.data(), &counter, 4);
      }
      r.tabs.push_back(std::move(tab));
    }
    for (uint32_t budget : {0u, 36u * 40}) {
      SCOPED_TRACE(budget);
      std::string sorted[3];
      for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        const bool alone = mode == 2;
        PassFixture f(r);
        f.reader.IndexingRecordBudget = budget;
        f.reader.IndexingRangeBlocks = mode == 1 ? 64 : 16;
        size_t dropped = 0;
        if (alone) f.reader.OnYvdInvalidMessage = [&](TyvdRoot*, const uint8_t*) { ++dropped; };
        TyvdRoot* root = f.Open();
        ASSERT_NE(root, nullptr);
        if (alone) {
          EXPECT_EQ(dropped, 4000u);
        }
        sorted[mode] = qdektest::readAll(root->workingFileName);
        if (mode != 0) continue;
        // Equal time stamps keep file order, through every sort and merge.
        std::map<uint32_t, uint32_t> lastOfTime;
        int fd = ::open(root->Channel().FileName().c_str(), O_RDONLY);
        TyvdBlockWalker walker(fd, root->GetDataOffset(), 1 << 20);
        size_t logger = 0;
        walker.Walk(
            0, -1,
            [&](int64_t, const uint8_t* b, uint32_t) {
              if (b[0] == 0xC0) lastOfTime.clear();
              return true;
            },
            [&](const uint8_t* m) {
              if (yvd::GetLE16(m) != 0x00E5) return true;
              ++logger;
              uint32_t mine;
              std::memcpy(&mine, m + 6, 4);
              uint32_t& last = lastOfTime[yvd::GetBE32(m + 2)];
              EXPECT_LT(last, mine);
              last = mine;
              return true;
            });
        ::close(fd);
        EXPECT_EQ(logger, counter);
      }
      EXPECT_TRUE(sorted[0] == sorted[2]);
      EXPECT_TRUE(sorted[1] == sorted[2]);
    }
  }
}

TEST(YvdIndexingPass, TheTabsThePreScanFindsAreThoseOfTheBlockIndex) {
  // An unsorted recording's tabs are found by its pre-scan, without a block
  // index of its data: one thread stops at each tab start, a team (ranges
  // of 16 blocks) notes every tab start after the first it meets. Either
  // way the sorted copy is the same: tabs of one block and of none, a tab
  // start in garbage, a last block cut short.
  fy::Recording r = Unsorted({});
  r.tabs.clear();
  std::mt19937 rng(5);
  for (const uint32_t count : {6000u, 20u, 0u, 4000u}) {
    fy::Tab tab;
    tab.day = static_cast<uint8_t>(1 + r.tabs.size());
    for (uint32_t i = 0; i < count; ++i) tab.messages.push_back(CanMessage(1000 + 10 * i));
    Shuffle(tab.messages, 30, rng);
    r.tabs.push_back(std::move(tab));
  }
  std::string bytes = fy::BuildRecording(r);
  std::string garbage(3 * 512, '\x5A');
  garbage[512] = char(0xC0);
  bytes += garbage;
  bytes.resize(bytes.size() - 300);
  const auto sorted = SortedByEachWalk(r, 0, bytes);
  EXPECT_FALSE(sorted[0].empty());
  EXPECT_TRUE(sorted[0] == sorted[1]);
  EXPECT_TRUE(sorted[1] == sorted[2]);
  for (const int64_t ranges : {16, 64}) {
    SCOPED_TRACE(ranges);
    PassFixture f(r);
    qdektest::writeAll(f.path, bytes);
    f.reader.IndexingRangeBlocks = ranges;
    std::vector<std::string> spans;
    f.reader.OnYvdIndexingStart = [&](TyvdRoot*, const std::string& title) { spans.push_back(title.substr(0, 5)); };
    TyvdRoot* root = f.Open();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->tabs.size(), 6u) << "four tabs, a conflict tab after the first, and the garbage's";
    EXPECT_EQ(spans, (std::vector<std::string>{"Initi", "Index"}));
  }
}

TEST(YvdIndexingPass, RangesOfMainMessagesPutInOrderByTheTeamSortAsOneWalk) {
  // Main messages alone, shuffled within windows that stay inside the
  // team's ranges (16 blocks of 36 slots) or cross them, time stamps in
  // threes; small budgets split ranges at the end of a list.
  struct Case {
    size_t window;
    uint32_t budget;
  };
  for (const Case c : {Case{1, 0}, Case{64, 0}, Case{64, 36 * 40}, Case{64, 36 * 7}, Case{1000, 36 * 40}}) {
    SCOPED_TRACE(std::to_string(c.window) + " " + std::to_string(c.budget));
    fy::Recording r = Unsorted({});
    r.tabs.clear();
    std::mt19937 rng(5);
    for (const uint32_t count : {9000u, 4000u}) {
      fy::Tab tab;
      tab.day = static_cast<uint8_t>(1 + r.tabs.size());
      for (uint32_t i = 0; i < count; ++i) {
        fy::Message14 m = CanMessage(1000 + 4 * (i / 3));
        std::memcpy(m.data.data() + 4, &i, 4);
        tab.messages.push_back(m);
      }
      for (size_t at = 0; at < count; at += c.window)
        std::shuffle(tab.messages.begin() + std::max<size_t>(at, 1),
                     tab.messages.begin() + std::min<size_t>(at + c.window, count), rng);
      r.tabs.push_back(std::move(tab));
    }
    const auto sorted = SortedByEachWalk(r, c.budget);
    EXPECT_TRUE(sorted[0] == sorted[2]);
    EXPECT_TRUE(sorted[1] == sorted[2]);
  }
}

TEST(YvdIndexingPass, DropsInvalidMessagesAndKeepsLoggerOnes) {
  fy::Message14 negative = PidMessage(120);
  negative.data[0] = 0x03;
  negative.data[1] = 0x7F;
  PassFixture f(Unsorted({CanMessage(100), {0x0077, 110, {}}, negative, {0x00E5, 130, {1}}, PidMessage(140)}));
  std::vector<uint16_t> dropped;
  f.reader.OnYvdInvalidMessage = [&](TyvdRoot*, const uint8_t* m) { dropped.push_back(yvd::GetLE16(m)); };
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(dropped, (std::vector<uint16_t>{0x0077, kPidHandle}));
  std::vector<uint16_t> handles;
  int fd = ::open(root->Channel().FileName().c_str(), O_RDONLY);
  TyvdBlockWalker walker(fd, root->GetDataOffset(), 1 << 20);
  walker.Walk(
      0, -1, [](int64_t, const uint8_t*, uint32_t) { return true; },
      [&](const uint8_t* m) {
        if (yvd::GetLE16(m)) handles.push_back(yvd::GetLE16(m));
        return true;
      });
  ::close(fd);
  EXPECT_EQ(handles, (std::vector<uint16_t>{kCanHandle, 0x00E5, kPidHandle}));
}

TEST(YvdIndexingPass, RepairsMultiFrameDiagnosticHandles) {
  // Handle low byte 0x08: bits 8-11 count the frames, bits 12-15 give the kind.
  auto frame = [](uint16_t handle, uint32_t t, std::array<uint8_t, 8> data = {}) {
    return fy::Message14{handle, t, data};
  };
  std::vector<fy::Message14> messages;
  // Fillers put the second sequence's first continuation into the slot that
  // is carried into the next block.
  for (uint32_t i = 0; i < 29; ++i) messages.push_back(CanMessage(10 + i));
  messages.push_back(frame(0x0008, 100, {0x11, 0x22, 0x33, 0x44}));  // first frame
  messages.push_back(frame(0x0108, 110, {0x11, 0x22, 0x33, 0x44}));  // names the item, emptied
  messages.push_back(frame(0x0208, 120));
  messages.push_back(frame(0x0308, 130));
  messages.push_back(frame(0x0008, 200));  // never continued: emptied
  messages.push_back(frame(0x0008, 210));  // takes the known item's handle
  ASSERT_EQ(messages.size() % 36, 35u);
  messages.push_back(frame(0x0108, 220, {0x55, 0x66, 0x77, 0x00}));  // carried slot
  messages.push_back(frame(0x0308, 230));                            // counter skips: emptied
  messages.push_back(frame(0x0408, 240));                            // after a broken sequence: emptied
  // Kind 5 (tag 9): the identifier's low byte comes from data bytes 4-5 shifted right.
  messages.push_back(frame(0x5008, 300));
  messages.push_back(frame(0x5108, 310, {0xFF, 0x01, 0x02, 0x03, 0x24, 0x01}));
  messages.push_back(frame(0x0008, 400));  // pending when the counter goes wrong: emptied
  messages.push_back(frame(0x0208, 410));  // itself left as it is
  fy::Recording r = Unsorted(messages);
  r.broadcasts.push_back({.id = 0, .items = {{.identifier = 0x00776655, .handle = 0x0905, .tag = 0}}});
  PassFixture f(r);
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  std::vector<std::pair<uint16_t, uint32_t>> frames;
  for (auto [h, t] : HandlesOf(root))
    if (h != kCanHandle) frames.push_back({h, t});
  // Times are relative to the tab's first message (10).
  EXPECT_EQ(frames, (std::vector<std::pair<uint16_t, uint32_t>>{
                        {0x0801, 90}, {0x0801, 110}, {0x0801, 120}, {0x0905, 200}, {0x0802, 290}, {0x0208, 400}}));
  TyvdBroadcastTable* table = root->broadcasts->FindTable(0);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->items.size(), 3u);
  EXPECT_EQ(table->FindItemWithTag(0x44332211, 0), &table->items[1]);
  EXPECT_EQ(table->FindItemWithTag(0x03020192, 9), &table->items[2]);
  EXPECT_EQ(TyvdBroadcastTable::StoredHandle(table->items[2]), 0x0208);  // 0x0802 stored byte-swapped
}

// When the broadcast table has no handle left to give, an answer of a new
// identifier is emptied as one that breaks off, and the pass goes on.
TEST(YvdIndexingPass, AnAnswerForWhichNoHandleIsLeftIsEmptied) {
  fy::Recording r = Unsorted({CanMessage(10),
                              {0x0008, 20, {0x11, 0x22, 0x33, 0x44}},
                              {0x0108, 30, {0x11, 0x22, 0x33, 0x44}},
                              {0x0208, 40, {}},
                              CanMessage(50)});
  fy::BroadcastTable full{.id = 0, .items = {}};
  for (uint32_t h = 0x0801; h <= 0xFFFF; ++h) full.items.push_back({h, uint16_t(h), 0});
  r.broadcasts.push_back(full);
  PassFixture f(r);
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr) << f.reader.LastError();
  EXPECT_EQ(HandlesOf(root), (std::vector<std::pair<uint16_t, uint32_t>>{{kCanHandle, 0}, {kCanHandle, 40}}));
  ASSERT_NE(root->broadcasts->FindTable(0), nullptr);
  EXPECT_EQ(root->broadcasts->FindTable(0)->items.size(), full.items.size());
}

TEST(YvdIndexingPass, BroadcastItemsFoundInALaterTabReachTheTables) {
  fy::Recording r = Unsorted({CanMessage(10), CanMessage(20)});
  r.broadcasts.push_back({.id = 0, .items = {{.identifier = 0x00776655, .handle = 0x0905, .tag = 0}}});
  r.tabs.push_back({.messages = {CanMessage(5),
                                 {0x0008, 30, {0x11, 0x22, 0x33, 0x44}},
                                 {0x0108, 40, {0x11, 0x22, 0x33, 0x44}},
                                 {0x0208, 50, {}}}});
  PassFixture f(r);
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  TyvdBroadcastTable* table = root->broadcasts->FindTable(0);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->items.size(), 2u);
  EXPECT_EQ(table->FindItemWithTag(0x44332211, 0), &table->items[1]);
  const uint16_t handle = TyvdBroadcastTable::StoredHandle(table->items[1]);
  int named = 0;
  for (auto [h, t] : HandlesOf(root)) named += h == uint16_t(handle << 8 | handle >> 8);
  EXPECT_EQ(named, 2);  // the first frame and the later continuation
}

// A tab's event table of thousands of events is rebuilt into the sorted copy
// as one table that reads back whole, and the blocks after it are found.
TEST(YvdIndexingPass, AnEventTableOfThousandsOfEventsSurvivesTheSort) {
  std::vector<fy::Message14> messages;
  for (uint32_t t = 0; t < 400; t += 10) messages.push_back(CanMessage(t));
  fy::Recording r = Unsorted(messages);
  std::vector<fy::EventItem> events;
  for (uint32_t i = 0; i < 4644; ++i) events.push_back({.eventId = 1, .time = i});
  r.events.push_back({.version = 3, .id = 0, .items = events});
  PassFixture f(r);
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr) << f.reader.LastError();
  EXPECT_EQ(root->header->flags & 0x81, 0x81u);
  ASSERT_NE(root->events->FindTable(0), nullptr);
  EXPECT_EQ(root->events->FindTable(0)->items.size(), 4644u);
  EXPECT_EQ(root->events->FindTable(0)->lengthRead, 0xFFFF);
  EXPECT_EQ(SignalValues(root->FindSignalByName("Speed")).size(), 40u);
}

TEST(YvdIndexingPass, DebugFlagWritesDroppedAndMovedMessages) {
  std::vector<fy::Message14> messages;
  for (uint32_t t : {100u, 200u, 300u, 150u}) messages.push_back(CanMessage(t));
  messages.push_back({0x0077, 0x0A0B0C0D, {1, 2, 3, 4, 5, 6, 7, 0xEF}});
  PassFixture f(Unsorted(messages));
  int invalid = 0, conflicts = 0;
  f.reader.OnYvdInvalidMessage = [&](TyvdRoot*, const uint8_t*) { ++invalid; };
  f.reader.OnYvdConflictMessage = [&](TyvdRoot*, const uint8_t*) { ++conflicts; };
  f.reader.DebugKeysHeld = [] { return true; };
  TyvdRoot* root = f.Open();
  yvd::SetDebugFlag(false);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(invalid, 1);  // the host's handlers still hear of every message
  EXPECT_EQ(conflicts, 2);
  const std::string base = ChangeFileExt(root->workingFileName, "");  // beside the working copy
  EXPECT_EQ(qdektest::readAll(base + " debug[invalid msg].txt"), "7700 0A0B0C0D 01020304050607EF\r\n");
  EXPECT_EQ(qdektest::readAll(base + " debug[conflict msg].txt"),
            "2000 000000C8 2800FEC000000000\r\n2000 0000012C 3C00FE2000000000\r\n");
  // The handlers are the host's again once the pass is over.
  f.reader.OnYvdInvalidMessage(nullptr, nullptr);
  EXPECT_EQ(invalid, 2);
}

TEST(YvdIndexingPass, RefusesWithoutFreeSpaceAndChangesNothing) {
  PassFixture f(Unsorted({CanMessage(100), CanMessage(50)}));
  f.reader.FreeSpace = [](const std::string&) { return int64_t(0); };
  ReportCapture capture;
  EXPECT_EQ(f.Open(), nullptr);
  const std::string working = ChangeFileExt(f.path, ".ydf");
  ASSERT_FALSE(capture.errors.empty());
  EXPECT_EQ(capture.errors[0], "\"" + ExtractFileName(f.path) + "\": There is not enough space on drive " +
                                   ExtractFileDir(working) + " to initialize YVD file.");
  // The open that failed leaves no working copy behind.
  EXPECT_FALSE(FileExists(working));
}

// The sorted copy keeps the working copy's name, and often its size and age:
// nothing of the unsorted copy's index may be found for it. Here the sorted
// copy is given the unsorted copy's size and an age in the same second as
// the unsorted copy's or the next; a kept index of the unsorted data would
// give it one tab instead of two.
TEST(YvdIndexingPass, TheSortedCopyNeverTakesTheUnsortedCopysIndex) {
  // Speed goes back in time once: 310 to 490 move to a conflict tab.
  std::vector<fy::Message14> messages;
  for (uint32_t t = 100; t < 500; t += 10) messages.push_back(CanMessage(t));
  for (uint32_t t = 300; t < 700; t += 10) messages.push_back(CanMessage(t));
  const time_t unsortedAge = 1700000000;
  const auto setAge = [](const std::string& file, time_t age) {
    const timeval times[2] = {{age, 0}, {age, 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
  };
  const auto sideFiles = [](const std::string& folder) {
    std::multiset<std::string> kinds;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) kinds.insert(entry.path().extension());
    return kinds;
  };
  for (const time_t sortedAge : {unsortedAge, unsortedAge + 1}) {
    PassFixture f(Unsorted(messages));
    const std::string working = ChangeFileExt(f.path, ".ydf");
    setAge(f.path, unsortedAge);
    qdektest::writeAll(working, qdektest::readAll(f.path));
    setAge(working, unsortedAge);
    const size_t unsortedSize = qdektest::readAll(working).size();
    TyvdRoot* root = f.Open();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->tabs.size(), 2u);
    f.reader.CloseAll();
    // One block index and one statistics file: the sorted copy's.
    EXPECT_EQ(sideFiles(f.dir.file("Indexes")), (std::multiset<std::string>{".map", ".yif", ".yts"}));
    // Zeros after the last block change no tab and no message.
    std::string sorted = qdektest::readAll(working);
    ASSERT_LE(sorted.size(), unsortedSize);
    sorted.resize(unsortedSize, '\0');
    qdektest::writeAll(working, sorted);
    setAge(working, sortedAge);
    root = f.Open();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->IsSorted());
    ASSERT_EQ(root->tabs.size(), 2u) << "age " << sortedAge - unsortedAge;
    auto* speed = root->FindSignalByName("Speed");
    EXPECT_EQ(MessagesOf(root, speed, 0).size() + MessagesOf(root, speed, 1).size(), messages.size());
  }
}

// The sorted copy of an unsorted recording is opened again as it is by the
// next open of the same recording; a recording changed since, or a copy
// without the note of a finished open (a kill before it was written) or that
// no longer matches it, is copied and sorted anew.
TEST(YvdIndexingPass, AFinishedSortedCopyIsReusedForTheSameRecordingOnly) {
  std::vector<fy::Message14> messages;
  for (uint32_t t = 100; t < 500; t += 10) messages.push_back(CanMessage(t));
  for (uint32_t t = 300; t < 700; t += 10) messages.push_back(CanMessage(t));
  const auto identity = [](const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return std::tuple{st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  };
  const auto speeds = [](TyvdRoot* root) {
    std::vector<std::vector<std::pair<uint32_t, std::array<uint8_t, 8>>>> all;
    for (size_t tab = 0; tab < root->tabs.size(); ++tab)
      all.push_back(MessagesOf(root, root->FindSignalByName("Speed"), int(tab)));
    return all;
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& recording, const std::string& copy)> change;
    bool reused;
  };
  const Case cases[] = {
      {"nothing changed", [](const std::string&, const std::string&) {}, true},
      {"recording rewritten",
       [](const std::string& recording, const std::string&) {
         qdektest::writeAll(recording, qdektest::readAll(recording));
       },
       false},
      {"no note (killed before it)",
       [](const std::string&, const std::string& copy) { ASSERT_TRUE(DeleteFile(copy + ".source")); }, false},
      {"copy cut short",
       [](const std::string&, const std::string& copy) {
         std::string bytes = qdektest::readAll(copy);
         bytes.resize(bytes.size() / 2);
         qdektest::writeAll(copy, bytes);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassFixture f(Unsorted(messages));
    const std::string copy = ChangeFileExt(f.path, ".ydf");
    TyvdRoot* root = f.Open();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->IsSorted());
    const auto expected = speeds(root);
    ASSERT_EQ(expected.size(), 2u);
    f.reader.CloseAll();
    ASSERT_TRUE(FileExists(copy + ".source"));
    const auto finished = identity(copy);
    c.change(f.path, copy);

    TYVDReader again;
    again.SetIndexFolder(f.dir.file("Indexes"));
    int passes = 0;
    again.OnYvdIndexingStart = [&](TyvdRoot* r, const std::string&) { passes += r->IsSorted() ? 0 : 1; };
    ASSERT_TRUE(again.OpenFile(f.path));
    root = again.FindFile(f.path);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->IsSorted());
    EXPECT_EQ(speeds(root), expected);
    EXPECT_EQ(passes, c.reused ? 0 : 1);  // the pass, which finds the unsorted copy's tabs itself
    if (c.reused) {
      EXPECT_EQ(identity(copy), finished);
    }
    again.CloseAll();
    // Whatever the open made is kept for the one after.
    EXPECT_TRUE(FileExists(copy + ".source"));
  }
}

TEST(YvdIndexingPass, MainMessagesPutOutBetweenRangesKeepTheOrderOfTheTabsOneMerge) {
  // Main messages reversed in runs of 64 inside the ranges, so the main list
  // stays in time order and most of it goes out range by range; time stamps
  // in pairs, the logger's data counting up in file order. From a point on
  // (or never, or for a stretch), diagnostic messages share time stamps with
  // main ones, which go first. A team (ranges of 16 blocks), one thread
  // range by range (64) and one thread message by message, which puts
  // nothing out early, write the same sorted copy: also where the lists are
  // flushed for their size, in between or while diagnostic messages wait.
  struct TCase {
    uint32_t diagnosticFrom, diagnosticTo, budget;
  };
  for (const TCase c : {TCase{0, 40000, 0}, TCase{9000, 40000, 0}, TCase{40000, 40000, 0}, TCase{0, 40000, 36 * 150},
                        TCase{40000, 40000, 36 * 150}, TCase{9000, 9400, 36 * 150}, TCase{9000, 9400, 36 * 126},
                        TCase{3000, 3100, 36 * 42}}) {
    SCOPED_TRACE(testing::Message() << c.diagnosticFrom << " to " << c.diagnosticTo << ", budget " << c.budget);
    fy::Recording r = Unsorted({});
    r.tabs.clear();
    uint32_t counter = 0;
    for (const uint32_t count : {20000u, 7000u}) {
      fy::Tab tab;
      tab.day = static_cast<uint8_t>(1 + r.tabs.size());
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t reversed = 0;
        for (int bit = 0; bit < 6; ++bit) reversed |= ((i >> bit) & 1u) << (5 - bit);
        const uint32_t time = 1000 + ((i & ~63u) | reversed) / 2;
        if (i >= c.diagnosticFrom && i < c.diagnosticTo && i % 7 == 3) {
          tab.messages.push_back({0x0105, time, {uint8_t(i)}});
        } else if (i % 3 == 0) {
          tab.messages.push_back(CanMessage(time));
        } else {
          ++counter;
          tab.messages.push_back({0x00E5, time, {}});
          std::memcpy(tab.messages.back().data.data(), &counter, 4);
        }
      }
      r.tabs.push_back(std::move(tab));
    }
    const auto sorted = SortedByEachWalk(r, c.budget);
    EXPECT_TRUE(sorted[0] == sorted[2]);
    EXPECT_TRUE(sorted[1] == sorted[2]);
  }
}

TEST(YvdIndexingPass, TheSortedCopysBlockIndexIsTheOneItsWalkGives) {
  // Tabs of no, one, a block's and a block and one main messages, others
  // going back in time (conflict tabs), a large tab put out range by range
  // and one merged from chunk files: the index the pass makes as it writes
  // equals the block index writer's walk over the sorted copy.
  struct TCase {
    std::vector<uint32_t> counts;  // messages per tab
    uint32_t budget;
  };
  for (const TCase& c : {TCase{{1, 35, 36, 37, 0, 720}, 0}, TCase{{20000, 71}, 0}, TCase{{3000, 36}, 36 * 5}}) {
    SCOPED_TRACE(c.counts.front());
    fy::Recording r = Unsorted({});
    r.tabs.clear();
    std::mt19937 rng(9);
    for (const uint32_t count : c.counts) {
      fy::Tab tab;
      tab.day = static_cast<uint8_t>(1 + r.tabs.size());
      for (uint32_t i = 0; i < count; ++i)
        tab.messages.push_back(i % 5 == 4 ? InstMessage(900000 - 7 * i) : fy::Message14{0x00E5, 1000 + 3 * i, {}});
      Shuffle(tab.messages, 64, rng);
      r.tabs.push_back(std::move(tab));
    }
    PassFixture f(r);
    f.reader.IndexingRecordBudget = c.budget;
    f.reader.IndexingRangeBlocks = 16;
    TyvdRoot* root = f.Open();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->IsSorted());
    TPosixFile data, out;
    ASSERT_TRUE(data.Open(root->Channel().FileName(), TPosixFile::fmOpenRead));
    ASSERT_TRUE(out.Open(f.dir.file("walked.yif"), TPosixFile::fmCreate));
    ASSERT_TRUE(yvd::TyvdBlockIndexWriter(1 << 20, nullptr).Write(data, root->GetDataOffset(), out));
    ASSERT_TRUE(out.Close());
    const std::string walked = qdektest::readAll(f.dir.file("walked.yif"));
    EXPECT_GT(walked.size(), 9u * c.counts.size());
    EXPECT_TRUE(qdektest::readAll(root->indexFileName) == walked);
  }
}

// The unsorted working copy is rewritten by the pass right after it is made,
// so it is never flushed to the disk; what a crash or kill during the pass
// leaves under its name (the copy as it was, no note) must therefore never be
// taken for the recording's copy: the next open copies it anew.
TEST(YvdIndexingPass, AnUnsortedCopyLeftByAKillIsNeverReused) {
  std::vector<fy::Message14> messages;
  for (uint32_t t = 100; t < 500; t += 10) messages.push_back(CanMessage(t));
  for (uint32_t t = 300; t < 700; t += 10) messages.push_back(CanMessage(t));
  PassFixture f(Unsorted(messages));
  const std::string copy = ChangeFileExt(f.path, ".ydf");
  // What a kill during an earlier open leaves: a whole copy of the
  // recording, as long as it but of another age, without a note.
  ASSERT_TRUE(WriteWholeFile(copy, qdektest::readAll(f.path)));
  struct stat recording {
  }, left{};
  ASSERT_EQ(::stat(f.path.c_str(), &recording), 0);
  ASSERT_EQ(::stat(copy.c_str(), &left), 0);
  ASSERT_EQ(left.st_size, recording.st_size);
  const timespec older[2] = {recording.st_atim, {recording.st_mtim.tv_sec - 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), older, 0), 0);

  bool reused = false;
  f.reader.OnYvdIndexingStart = [&](TyvdRoot* r, const std::string&) {
    struct stat st {};
    if (!r->IsSorted()) reused = reused || (::stat(copy.c_str(), &st) == 0 && st.st_ino == left.st_ino);
  };
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(reused);
  EXPECT_TRUE(root->IsSorted());
  EXPECT_EQ(root->tabs.size(), 2u);
}

// An unsorted recording is sorted straight from the recording itself, which
// stays as it was; one with frames to repair first is copied and sorted from
// the copy, with nothing reported. Either way the sorted copy and its
// statistics are those of an open through a copy in the temporary folder.
TEST(YvdIndexingPass, AnUnsortedRecordingIsSortedFromItselfUnlessItsCopyMustBeRepaired) {
  std::vector<fy::Message14> plain;
  for (uint32_t i = 0; i < 2000; ++i) plain.push_back(i % 3 ? CanMessage(2000 + 10 * i) : InstMessage(2000 + 10 * i));
  std::mt19937 rng(11);
  Shuffle(plain, 50, rng);
  std::vector<fy::Message14> frames = plain;
  frames.insert(frames.begin() + 100, {fy::Message14{0x0008, 3000, {0x11, 0x22, 0x33, 0x44}},
                                       fy::Message14{0x0108, 3010, {0x11, 0x22, 0x33, 0x44}}});
  for (const bool repaired : {false, true}) {
    SCOPED_TRACE(repaired);
    PassFixture f(Unsorted(repaired ? frames : plain));
    const std::string copy = ChangeFileExt(f.path, ".ydf");
    const std::string bytes = qdektest::readAll(f.path);
    struct stat before {};
    ASSERT_EQ(::stat(f.path.c_str(), &before), 0);
    auto statistics = [](TyvdRoot* root) {
      std::vector<std::tuple<uint32_t, uint32_t, double, double, double, double, uint32_t, double, double, double>> all;
      for (const auto& s : root->signals)
        for (const auto& R : s->statistics)
          all.emplace_back(R.firstTime, R.lastTime, R.lowest, R.highest, R.smallestInterval, R.largestInterval,
                           R.samples, R.sum, R.sumOfSquares, R.sumOfSquaredIntervals);
      return all;
    };

    TYVDReader cached;
    cached.SetIndexFolder(f.dir.file("CachedIndexes"));
    ASSERT_TRUE(cached.LoadFile(f.path, true));
    TyvdRoot* reference = cached.FindFile(f.path);
    ASSERT_NE(reference, nullptr);
    ASSERT_TRUE(reference->IsSorted());

    ReportCapture capture;
    bool copiedFirst = false;
    f.reader.OnYvdIndexingStart = [&](TyvdRoot* r, const std::string&) {
      if (!r->IsSorted()) copiedFirst = copiedFirst || FileExists(copy);
    };
    int removed = 0;
    f.reader.OnBeforeRemoveYVD = [&](TyvdRoot*) { ++removed; };
    TyvdRoot* root = f.Open();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(capture.errors.empty());
    EXPECT_TRUE(capture.Messages().empty());
    EXPECT_EQ(copiedFirst, repaired);
    EXPECT_EQ(root->workingFileName, copy);
    EXPECT_EQ(qdektest::readAll(copy), qdektest::readAll(reference->workingFileName));
    EXPECT_EQ(statistics(root), statistics(reference));
    EXPECT_GT(root->FindSignalByName("Speed")->statistics.at(0).samples, 0u);
    struct stat after {};
    ASSERT_EQ(::stat(f.path.c_str(), &after), 0);
    EXPECT_EQ(qdektest::readAll(f.path), bytes);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // The sorted copy is taken as it is by the next open.
    f.reader.CloseAll();
    TYVDReader again;
    again.SetIndexFolder(f.dir.file("Indexes"));
    bool passRan = false;
    again.OnYvdIndexingStart = [&](TyvdRoot* r, const std::string&) { passRan = passRan || !r->IsSorted(); };
    ASSERT_TRUE(again.OpenFile(f.path));
    EXPECT_FALSE(passRan);
  }
}

// The sorted copy's header blocks are rebuilt (the fixed 4096-byte DAQ block
// becomes one of its entries), so its data start elsewhere than the
// recording's: a whole unsorted recording is not taken for one cut short, at
// its first open or when its sorted copy is taken again; one cut inside its
// last block still is.
TEST(YvdIndexingPass, OnlyAnUnsortedRecordingCutShortIsSaidToBe) {
  std::vector<fy::Message14> messages;
  for (uint32_t i = 0; i < 500; ++i) messages.push_back(i % 3 ? CanMessage(2000 + 10 * i) : InstMessage(2000 + 10 * i));
  std::mt19937 rng(5);
  Shuffle(messages, 40, rng);
  for (const uint32_t cut : {0u, 100u}) {
    SCOPED_TRACE(cut);
    fy::Recording r = Unsorted(messages);
    ASSERT_TRUE(r.daq.fixedForm);
    r.cutLastBlock = cut;
    PassFixture f(r);
    for (int open = 0; open < 2; ++open) {
      SCOPED_TRACE(open);
      ReportCapture capture;
      TYVDReader reader;
      reader.SetIndexFolder(f.dir.file("Indexes"));
      ASSERT_TRUE(reader.OpenFile(f.path)) << reader.LastError();
      TyvdRoot* root = reader.FindFile(f.path);
      ASSERT_NE(root, nullptr);
      ASSERT_NE(root->GetDataOffset(), fy::DataOffset(r));
      bool said = false;
      for (const std::string& w : capture.warnings) said = said || w.find("cut short") != std::string::npos;
      EXPECT_EQ(said, cut != 0) << ::testing::PrintToString(capture.warnings);
    }
  }
}

// An allocation that fails on a second thread of the pass fails the load the
// way one on the calling thread does, and a chunk that cannot be reopened or
// read during the merge the way a failed write does: the reader's messages, the recording
// as it was, nothing left behind, the recording loadable again.
TEST(YvdIndexingPass, AFailureOnASecondThreadOrOfAChunkFailsTheLoadAndLeavesTheCopyAsItWas) {
  std::vector<fy::Message14> messages;
  for (uint32_t i = 0; i < 400; ++i) messages.push_back(CanMessage(2000 + 10 * i));
  std::mt19937 rng(3);
  Shuffle(messages, 0, rng);
  const fy::Recording r = Unsorted(messages);
  std::atomic<int> calls{0};
  const struct {
    const char* what;
    std::function<void(TYVDReader&)> fail;
    std::vector<std::string> errors;
  } cases[] = {
      {"allocation on a second thread",
       [&calls](TYVDReader& reader) {
         reader.IndexingThreadProbe = [&calls] {
           ++calls;
           throw std::bad_alloc();
         };
       },
       {"Out of memory.", "YVD file initialization failed.", "YVD structure cannot be read."}},
      {"second read of a chunk",
       [&calls](TYVDReader& reader) { reader.ChunkReadProbe = [&calls] { return ++calls != 2; }; },
       {"YVD file initialization failed.", "YVD structure cannot be read."}},
      {"reopening of a chunk",
       [&calls](TYVDReader& reader) { reader.ChunkOpenProbe = [&calls] { return ++calls != 1; }; },
       {"Failed on sorting cache file 0", "YVD file initialization failed.", "YVD structure cannot be read."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PassFixture f(r);
    f.reader.IndexingRecordBudget = 36;  // many chunks; flushes run on a thread of their own
    calls = 0;
    c.fail(f.reader);
    {
      ReportCapture capture;
      EXPECT_EQ(f.Open(), nullptr);
      EXPECT_GE(calls.load(), 1);
      EXPECT_EQ(f.reader.GetCount(), 0);
      // Reported on the opening thread, naming the recording.
      std::vector<std::string> errors;
      for (const std::string& e : c.errors) errors.push_back("\"" + ExtractFileName(f.path) + "\": " + e);
      EXPECT_EQ(capture.errors, errors);
    }
    EXPECT_EQ(qdektest::readAll(f.path), fy::BuildRecording(r));
    EXPECT_FALSE(FileExists(ChangeFileExt(f.path, ".ydf")));
    for (const auto& entry : std::filesystem::directory_iterator(f.dir.file("Temp")))
      EXPECT_NE(entry.path().extension(), ".chunk") << entry.path();
    f.reader.IndexingThreadProbe = nullptr;
    f.reader.ChunkReadProbe = nullptr;
    f.reader.ChunkOpenProbe = nullptr;
    TyvdRoot* root = f.Open();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->IsSorted());
    size_t speeds = 0;
    for (size_t tab = 0; tab < root->tabs.size(); ++tab)
      speeds += MessagesOf(root, root->FindSignalByName("Speed"), int(tab)).size();
    EXPECT_EQ(speeds, messages.size());
  }
}

TEST(YvdIndexingPass, FramesOfManySendersAddAnEntryPerSenderThatTheSortedCopyReads) {
  // Item 21 is read from frames whose first frame names the sender (byte 3)
  // and the length (byte 7); the second frame carries the value. The table
  // knows two senders; the data have three or four, over two tabs.
  struct Case {
    size_t fillers;  // further entries of items the structure does not log
    std::vector<uint8_t> senders;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0, {0x21, 0x35, 0x40}, {"Pgn [SA21]", "Pgn [SA35]", "Pgn [SA40]"}},
      // A table that takes one more entry: the fourth sender finds no room.
      {TyvdDAQ::kMaxBuiltEntries - 3, {0x21, 0x35, 0x40, 0x50}, {"Pgn [SA21]", "Pgn [SA35]", "Pgn [SA40]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fillers);
    fy::Recording r;
    fy::Structure st = fy::Structure::Simple();
    fy::Item item = CanItem(21, "Pgn", 0, 16, true, 0, 1.0f);
    item.dataLength = 4;
    fy::Message frames{.identifier = 0x18FEF100, .handle = 0x0070, .rateCode = 3, .items = {item}};
    frames.frameFlags = 0x81;
    st.modules[0].canMessages = {frames};
    r.yvs = fy::BuildYvs(st);
    r.daq.fixedForm = false;
    r.daq.entries = {{.item = 21, .message = 0x0070, .tag = 0x21}, {.item = 21, .message = 0x0070, .tag = 0x35}};
    for (size_t k = 0; k < c.fillers; ++k)
      r.daq.entries.push_back({.item = uint16_t(1000 + k), .message = 0x0FF0, .position = uint8_t(k % 8)});
    r.events = {{.id = 0, .items = {{.eventId = 1, .time = 5100}}}, {.id = 1, .items = {{.eventId = 1, .time = 5200}}}};
    r.header->flags = 0;
    // Sender s sends s * 7 + i at 10 i + 1 ms into the tab.
    const uint32_t count = 2400;
    auto value = [](uint8_t sender, uint32_t i) { return uint16_t(sender * 7 + i); };
    for (int t = 0; t < 2; ++t) {
      fy::Tab tab;
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t sender = c.senders[i % c.senders.size()];
        const uint16_t v = value(sender, i);
        tab.messages.push_back({0x0070, 5000u + 10 * i, {0, 0, 0, sender, 0, 0, 0, 8}});
        tab.messages.push_back({0x0170, 5000u + 10 * i + 1, {uint8_t(v & 0xFF), uint8_t(v >> 8)}});
      }
      r.tabs.push_back(tab);
    }
    PassFixture f(r);
    TyvdRoot* root = f.Open();
    ASSERT_NE(root, nullptr) << f.reader.LastError();
    EXPECT_EQ(root->daq->entries.size(), c.fillers + 3);
    ASSERT_EQ(root->tabs.size(), 2u);
    std::vector<std::string> names;
    for (const auto& s : root->signals) names.push_back(s->Name);
    ASSERT_EQ(names, c.names);
    // The tables after the grown one are read where they were written.
    ASSERT_EQ(root->events->tables.size(), 2u);
    EXPECT_EQ(root->events->tables[1]->tableId, 1);
    EXPECT_EQ(root->events->tables[1]->items.size(), 1u);
    for (size_t k = 0; k < c.names.size(); ++k) {
      const uint8_t sender = c.senders[k];
      std::vector<std::pair<uint32_t, double>> expected;
      for (uint32_t i = uint32_t(k); i < count; i += uint32_t(c.senders.size()))
        expected.push_back({10 * i + 1, double(value(sender, i))});
      for (int t = 0; t < 2; ++t)
        EXPECT_EQ(yvdtest::SignalValues(root->signals[k].get(), t), expected) << names[k] << " tab " << t;
    }
  }
}

TEST(YvdGapSearch, SplitsAtLongPausesOnly) {
  // Pauses of 30 s (kept), exactly 60 s (kept) and 70 s (split).
  fy::Recording r;
  r.yvs = fy::BuildYvs(Structure());
  r.daq.entries = {{.item = 1, .message = kCanHandle, .position = 0}};
  r.tabs.push_back(
      {.hour = 10,
       .messages = {CanMessage(0), CanMessage(30000), CanMessage(90000), CanMessage(160000), CanMessage(160010)}});
  r.tabs.push_back({});  // a tab without messages
  r.tabs.push_back({.messages = {CanMessage(5), CanMessage(15)}});
  PassFixture f(r);
  f.reader.UseGapToTabConvert = true;
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->header->flags & 0x60, 0x60u);
  ASSERT_EQ(root->tabs.size(), 4u);
  auto* speed = root->FindSignalByName("Speed");
  EXPECT_EQ(MessagesOf(root, speed, 0).size(), 3u);
  auto second = MessagesOf(root, speed, 1);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].first, 0u);
  EXPECT_EQ(second[1].first, 10u);
  EXPECT_NEAR(root->tabs[1].start - root->tabs[0].start, 160.0 / 86400, 1e-9);
  EXPECT_TRUE(MessagesOf(root, speed, 2).empty());
  EXPECT_EQ(MessagesOf(root, speed, 3).size(), 2u);  // after the empty tab, still in place
}

// A failed read in the gap search or in the copy back of its result fails
// the open: no cut copy passes for the split one (and is never searched
// again).
TEST(YvdGapSearch, AFailedReadFailsTheSearchAndLeavesNoCutCopy) {
  fy::Recording r;
  r.yvs = fy::BuildYvs(Structure());
  r.daq.entries = {{.item = 1, .message = kCanHandle, .position = 0}};
  std::vector<fy::Message14> messages;
  for (uint32_t i = 0; i < 300; ++i) messages.push_back(CanMessage(1000 * i + (i >= 150 ? 100000 : 0)));
  r.tabs.push_back({.hour = 10, .messages = messages});
  ExpectNoOpenCutByAFailedRead(
      r, [](PassFixture& f) { f.reader.UseGapToTabConvert = true; },
      [](TyvdRoot* root) {
        EXPECT_EQ(root->header->flags & 0x60, 0x60u);
        ASSERT_EQ(root->tabs.size(), 2u);
        auto* speed = root->FindSignalByName("Speed");
        EXPECT_EQ(MessagesOf(root, speed, 0).size(), 150u);
        EXPECT_EQ(MessagesOf(root, speed, 1).size(), 150u);
      });
}

// The same for the indexing pass, also where its sorted copy is copied from
// another file system in place of the working copy.
TEST(YvdIndexingPass, AFailedReadFailsTheLoadAndLeavesNoCutCopy) {
  std::vector<fy::Message14> messages;
  for (uint32_t i = 0; i < 400; ++i) messages.push_back(CanMessage(2000 + 10 * i));
  std::mt19937 rng(5);
  Shuffle(messages, 0, rng);
  const fy::Recording r = Unsorted(messages);
  for (const bool otherFileSystem : {false, true}) {
    SCOPED_TRACE(otherFileSystem ? "temporary folder on another file system" : "one file system");
    if (otherFileSystem && !DirectoryExists("/dev/shm")) continue;
    qdektest::TempDir shm;
    std::string temp = "/dev/shm/" + shm.path().filename().string();
    ExpectNoOpenCutByAFailedRead(
        r,
        [&](PassFixture& f) {
          if (!otherFileSystem) return;
          const std::string folder = temp + "/" + ExtractFileName(f.dir.path().string());
          ASSERT_TRUE(ForceDirectories(folder));
          nxUtils.SetTempFolder(folder);
        },
        [&](TyvdRoot* root) {
          EXPECT_TRUE(root->IsSorted());
          size_t speeds = 0;
          for (size_t tab = 0; tab < root->tabs.size(); ++tab)
            speeds += MessagesOf(root, root->FindSignalByName("Speed"), int(tab)).size();
          EXPECT_EQ(speeds, messages.size());
        });
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
  }
}

// Statistics of a walk that a failed read cut are not saved: the next open
// builds them whole, by one thread or a team.
TEST(YvdStatistics, AFailedReadSavesNoSideFile) {
  fy::Recording r = Recording(0);
  for (uint32_t i = 0; i < 3000; ++i) r.tabs[0].messages.push_back(CanMessage(5000 + 10 * i));
  for (const uint32_t threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ExpectNoOpenCutByAFailedRead(
        r, [&](PassFixture& f) { f.reader.StatisticsThreads = threads; },
        [](TyvdRoot* root) {
          const TyvdSignal* speed = root->FindSignalByName("Speed");
          ASSERT_EQ(speed->statistics.size(), 1u);
          EXPECT_EQ(speed->statistics[0].samples, 3000u);
          EXPECT_FALSE(root->statisticsFileName.empty());
        });
  }
}

// A history cache whose walk a failed read ends is not built.
TEST(YvdHistoryCache, AFailedReadBuildsNone) {
  fy::Recording r = Recording(0);
  for (uint32_t i = 0; i < 200; ++i) r.tabs[0].messages.push_back(CanMessage(5000 + 10 * i));
  PassFixture f(r);
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  TyvdSignal* speed = root->FindSignalByName("Speed");
  std::vector<std::string> files;
  for (const int64_t limit : {0, 1000}) {
    qdektest::FailingReads reads(limit);
    EXPECT_FALSE(f.reader.BuildHistoryCache(speed, 0, files)) << limit;
    EXPECT_TRUE(files.empty());
  }
  ASSERT_TRUE(f.reader.BuildHistoryCache(speed, 0, files));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(qdektest::readAll(files[0]).size(), 12u * 200);
}

TEST(YvdHistoryCache, WritesRunningValuesPerTab) {
  // Load takes the values 1, 2, 3 at 10, 1000.6 and 2500.4 ms... as raw bytes.
  fy::Recording r = Recording(0);
  auto pid = [](uint32_t t, uint8_t v) {
    fy::Message14 m{kPidHandle, t, {}};
    m.data[3] = v;
    return m;
  };
  r.tabs[0].messages = {pid(5000, 1), pid(6000, 3), pid(7000, 2), pid(8000, 2)};
  PassFixture f(r);
  TyvdRoot* root = f.Open();
  ASSERT_NE(root, nullptr);
  TyvdSignal* load = root->FindSignalByName("Load");
  const std::vector<double> values{1, 3, 2, 2};
  const std::vector<uint32_t> times{0, 1000, 2000, 3000};
  auto expected = [&](int kind) {
    std::vector<double> out;
    double sum = 0, mx = -1e308, mn = 1e308, integral = 0, previous = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      sum += values[i];
      mx = std::max(mx, values[i]);
      mn = std::min(mn, values[i]);
      integral += values[i] * (times[i] / 1000.0 - previous);
      previous = times[i] / 1000.0;
      out.push_back(kind == 0 ? sum / (i + 1) : kind == 1 ? mx : kind == 2 ? mn : kind == 3 ? integral : values[i]);
    }
    return out;
  };
  for (int kind = 0; kind <= 4; ++kind) {
    std::vector<std::string> files;
    ASSERT_TRUE(f.reader.BuildHistoryCache(load, uint8_t(kind), files));
    ASSERT_EQ(files.size(), 1u);
    std::string bytes = qdektest::readAll(files[0]);
    ASSERT_EQ(bytes.size(), 12u * values.size()) << kind;
    auto want = expected(kind);
    for (size_t i = 0; i < values.size(); ++i) {
      THistoryCacheRecord rec = DecodeHistoryCacheRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + 12 * i);
      EXPECT_EQ(rec.Time, times[i]);
      EXPECT_DOUBLE_EQ(rec.Value, want[i]) << "kind " << kind << " record " << i;
    }
    std::vector<std::string> again;
    ASSERT_TRUE(f.reader.BuildHistoryCache(load, uint8_t(kind), again));
    EXPECT_EQ(again, files);
  }
  std::vector<std::string> none;
  EXPECT_FALSE(f.reader.BuildHistoryCache(load, 5, none));
  EXPECT_TRUE(none.empty());
  std::vector<std::string> plain;
  f.reader.BuildHistoryCache(load, 4, plain);
  f.reader.DeleteHistoryCaches();
  EXPECT_FALSE(FileExists(plain[0]));
}
