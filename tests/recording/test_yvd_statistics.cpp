// Per-tab statistics of a recording's signals: a team of threads, each with a
// share of the signals, builds exactly what one walk over the data with a
// call per message builds; an unsorted recording builds them once, for its
// sorted copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "YvdTestRecording.h"
#include "platform/Files.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdDAQ.h"
#include "recording/TyvdStatisticsBuilder.h"
#include "recording/TyvdStatisticsTap.h"
#include "recording/YvdHelpers.h"

using namespace yvdtest;

namespace {

// Two tabs of several message kinds over many blocks: CAN items sharing a
// handle, an instrumentation channel, a diagnostic PID, a FlexRay group
// (two frames read as one signal), frames with source addresses (signals
// offered every message), GPS records, empty slots and values that do not
// decode.
fy::Recording MixedRecording(bool sorted) {
  fy::Structure st = Structure();
  fy::Item a = CanItem(11, "FrSig", 0, 16, true, 0, 1.0f);
  a.dataLength = 2;
  fy::Item b = a;
  b.handle = 12;
  b.shiftLeft = 16;
  b.selectorMode = 1;
  b.shiftRight = 56;
  fy::Item c = CanItem(13, "FrOther", 0, 16, true, 0, 1.0f);
  c.dataLength = 2;
  c.shiftLeft = 32;
  fy::Item ieee = CanItem(14, "Ratio", 0, 32, true, 2, 1.0f);
  fy::Item pgn = CanItem(21, "Pgn", 0, 16, true, 0, 1.0f);
  pgn.dataLength = 4;
  // A multiplexer and two signals it selects (one with a conversion that has
  // a pole), and a 64-bit IEEE value: single CAN frames of their own kinds.
  fy::Item selector = CanItem(31, "MuxSel", 0, 4, true, 0, 1.0f);
  selector.multiplexMark = 1;
  fy::Item muxA = CanItem(32, "MuxA", 15, 16, false, 1, 0.1f, -5);
  muxA.multiplexMark = 0x82;
  fy::Item muxB = CanItem(33, "MuxB", 8, 16, true, 0, 1.0f);
  muxB.denFactor = 1;
  muxB.denOffset = -100;
  muxB.multiplexMark = 0x85;
  fy::Item wide = CanItem(34, "Wide", 0, 64, true, 2, 1.0f);
  fy::Message sa{.identifier = 0x18FEF100, .handle = 0x0070, .rateCode = 3, .items = {pgn}};
  sa.frameFlags = 0x81;
  auto& canMessages = st.modules[0].canMessages;
  canMessages.push_back({.handle = 0x0050, .rateCode = 3, .items = {a}, .frameKind = 1, .payloadWords = 4});
  canMessages.push_back({.handle = 0x0060, .rateCode = 3, .items = {b, c}, .frameKind = 1, .payloadWords = 4});
  canMessages.push_back({.identifier = 0x200, .handle = 0x0080, .rateCode = 3, .items = {ieee}});
  canMessages.push_back(sa);
  canMessages.push_back({.identifier = 0x300, .handle = 0x00A0, .rateCode = 3, .items = {selector, muxA, muxB}});
  canMessages.push_back({.identifier = 0x310, .handle = 0x00B0, .rateCode = 3, .items = {wide}});
  fy::AddGpsPosition(st);
  fy::Recording r = Recording(0, true);
  r.yvs = fy::BuildYvs(st);
  r.daq.fixedForm = false;
  r.daq.type = 2;
  r.daq.entries.push_back({.item = 8, .message = 0x0090});
  r.daq.entries.push_back({.item = 11, .message = 0x0050});
  r.daq.entries.push_back({.item = 12, .message = 0x0060});
  r.daq.entries.push_back({.item = 13, .message = 0x0060});
  r.daq.entries.push_back({.item = 14, .message = 0x0080});
  r.daq.entries.push_back({.item = 21, .message = 0x0070, .tag = 0x21});
  r.daq.entries.push_back({.item = 21, .message = 0x0070, .tag = 0x35});
  for (uint16_t item : {31, 32, 33}) r.daq.entries.push_back({.item = item, .message = 0x00A0});
  r.daq.entries.push_back({.item = 34, .message = 0x00B0});
  if (!sorted) r.header->flags = 0;
  for (size_t t = 0; t < r.tabs.size(); ++t) {
    auto& messages = r.tabs[t].messages;
    messages.clear();
    const uint32_t base = t == 0 ? 5000 : 90000;
    for (uint32_t i = 0; i < 700; ++i) {
      const uint32_t time = base + 20 * i + (i % 7 == 3 ? 5 : 0);
      messages.push_back(CanMessage(time));
      messages.push_back(InstMessage(time + 1));
      if (i % 3 == 0) messages.push_back(PidMessage(time + 2));
      const uint8_t k = uint8_t(i);
      messages.push_back({0x0050, time + 3, {k, uint8_t(i >> 8)}});
      const uint16_t v = uint16_t(1000 + 3 * i);
      messages.push_back({0x0060, time + 4, {0, 0, uint8_t(v & 0xFF), uint8_t(v >> 8), k, 0, 0, uint8_t(i % 2)}});
      // Every fifth ratio is not a number and gives no value.
      const float ratio = i % 5 == 4 ? __builtin_nanf("") : float(i) / 7.0f;
      uint8_t bits[4];
      std::memcpy(bits, &ratio, 4);
      messages.push_back({0x0080, time + 5, {bits[0], bits[1], bits[2], bits[3]}});
      // Frame 0 names the sender (byte 3) and the length (byte 7); frame 1 the value.
      const uint8_t sender = i % 2 ? 0x35 : 0x21;
      messages.push_back({0x0070, time + 6, {0, 0, 0, sender, 0, 0, 0, 8}});
      if (i % 11 != 5) messages.push_back({0x0170, time + 7, {uint8_t(i), uint8_t(i >> 8)}});
      if (i % 4 == 0) messages.push_back({0xE0FF, time + 8, {0x33, 0x9E, 0x1E, 0x28, 1, 2, 3, k}});
      if (i % 4 == 1) messages.push_back({0xE1FF, time + 8, {k, 2, 3, 4, 5, 6, 7, 8}});
      // Selectors 0, 2 and 5 in turn: a third of the frames are neither's.
      const uint16_t x = uint16_t((i * 37) % 300);  // 100: the pole
      messages.push_back({0x00A0,
                          time + 9,
                          {uint8_t(i % 3 == 0   ? 0
                                   : i % 3 == 1 ? 2
                                                : 5),
                           uint8_t(x), uint8_t(x >> 8)}});
      const double w = i % 13 == 0 ? __builtin_inf() : i % 17 == 0 ? __builtin_nan("") : -50 + 0.25 * i;
      uint8_t wbits[8];
      std::memcpy(wbits, &w, 8);
      messages.push_back(
          {0x00B0, time + 10, {wbits[0], wbits[1], wbits[2], wbits[3], wbits[4], wbits[5], wbits[6], wbits[7]}});
      if (i % 9 == 0) messages.push_back({0x0000, time, {}});
    }
  }
  return r;
}

struct Opened {
  qdektest::TempDir dir;
  TYVDReader reader;
  TyvdRoot* root = nullptr;
  explicit Opened(const fy::Recording& r) {
    const std::string path = dir.file("mixed.yvd");
    reader.SetIndexFolder(dir.file("Indexes"));
    reader.UseFixedGPSHandle = true;
    nxUtils.SetTempFolder(dir.file("Temp"));
    EXPECT_TRUE(fy::WriteRecording(path, r));
    if (reader.OpenFile(path)) root = reader.FindFile(path);
  }
};

// The sums as one walk over the data gathers them, a call per message.
void GatherByOneWalk(TyvdRoot* root) {
  for (auto& s : root->signals) s->statistics.assign(root->tabs.size(), TyvdSignalTabPointInfoRec{});
  const int fd = ::open(root->Channel().FileName().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TyvdBlockWalker walker(fd, root->GetDataOffset(), 5 << 20);
  int tab = -1;
  std::vector<uint8_t> raw;
  walker.Walk(
      0, -1,
      [&](int64_t, const uint8_t* b, uint32_t) {
        if (b[0] == 0xC0) ++tab;
        return true;
      },
      [&](const uint8_t* m) {
        const uint16_t h = yvd::GetLE16(m);
        if (h == 0) return true;
        const uint32_t t = yvd::GetBE32(m + 2);
        for (auto* s : root->daq->signalsByHandle.Find(h))
          TyvdStatisticsBuilder::Offer(s, s->statistics, m, t, tab, raw);
        for (auto* s : root->daq->wideSignals) TyvdStatisticsBuilder::Offer(s, s->statistics, m, t, tab, raw);
        return true;
      });
  ::close(fd);
}

void ClearAssemblies(TyvdRoot* root) {
  for (auto& s : root->signals) std::fill(s->assembly.begin(), s->assembly.end(), 0);
}

// Every record as text, its numbers to the last bit, and the bytes each
// signal assembled last (what it shows as its raw value).
std::vector<std::string> Records(const TyvdRoot* root) {
  std::vector<std::string> out;
  for (const auto& s : root->signals) {
    out.push_back(s->Name + " assembled " + s->GetRawText(1));
    for (size_t t = 0; t < s->statistics.size(); ++t) {
      const auto& R = s->statistics[t];
      char line[512];
      std::snprintf(line, sizeof line, "%s tab %zu: %u %u %u | %a %a | %a %a %a | %a %a %a", s->Name.c_str(), t,
                    R.samples, R.firstTime, R.lastTime, R.lowest, R.highest, R.smallestInterval, R.largestInterval,
                    R.meanInterval, R.sum, R.sumOfSquares, R.sumOfSquaredIntervals);
      out.push_back(line);
    }
  }
  return out;
}

}  // namespace

TEST(YvdStatistics, ATeamGathersExactlyWhatOneWalkGathers) {
  const fy::Recording r = MixedRecording(true);
  Opened reference(r);
  ASSERT_NE(reference.root, nullptr);
  ASSERT_EQ(reference.root->tabs.size(), 2u);
  ASSERT_FALSE(reference.root->daq->wideSignals.empty());
  bool gps = false;
  for (const auto& s : reference.root->signals) gps = gps || s->sourceKind == 6;
  ASSERT_TRUE(gps);
  // Signals keep what they assembled last from one walk to the next: every
  // walk starts where the open left them, with the bytes cleared, so that
  // what a walk leaves behind shows.
  ClearAssemblies(reference.root);
  GatherByOneWalk(reference.root);
  const std::vector<std::string> expected = Records(reference.root);
  uint32_t samples = 0;
  for (const auto& s : reference.root->signals)
    for (const auto& R : s->statistics) samples += R.samples;
  ASSERT_GT(samples, 10000u);
  // The single CAN frames are decoded on their own way, the rest on the
  // general one; the multiplexed ones take their frames only.
  struct TSamples {
    const char* name;
    uint32_t first;
  };
  for (const TSamples& c :
       {TSamples{"Speed", 700}, TSamples{"Torque", 700}, TSamples{"Ratio", 700}, TSamples{"MuxSel", 700},
        TSamples{"MuxA", 233}, TSamples{"MuxB", 233}, TSamples{"Wide", 700}}) {
    SCOPED_TRACE(c.name);
    const TyvdSignal* s = reference.root->FindSignalByName(c.name);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->ReadsSingleCanFrames());
    EXPECT_EQ(s->statistics[0].samples, c.first);
  }
  for (const char* name : {"FrSig", "FrOther", "Temp"}) {
    SCOPED_TRACE(name);
    const TyvdSignal* s = reference.root->FindSignalByName(name);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->ReadsSingleCanFrames());
  }

  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    Opened team(r);
    ASSERT_NE(team.root, nullptr);
    for (auto& s : team.root->signals) s->statistics.assign(team.root->tabs.size(), TyvdSignalTabPointInfoRec{});
    TPosixFile file;
    ASSERT_TRUE(file.Open(team.root->Channel().FileName(), TPosixFile::fmOpenRead));
    int blocks = 0;
    team.reader.OnYvdIndexing = [&] { ++blocks; };
    TyvdStatisticsBuilder builder(*team.root->daq, &team.reader);
    ClearAssemblies(team.root);
    builder.Run(file, team.root->GetDataOffset(), threads);
    EXPECT_EQ(Records(team.root), expected);
    EXPECT_EQ(int64_t(blocks), team.root->blockCount);
    EXPECT_EQ(builder.BytesRead(),
              uint64_t(GetFileSize64(team.root->Channel().FileName())) - team.root->GetDataOffset());
  }
}

TEST(YvdStatistics, ARewrittenCopyGathersThemOnceForItself) {
  // An unsorted recording: the pass (which finds the tabs itself and
  // gathers the sorted copy's statistics as it writes it), the sorted copy's
  // block index. A sorted one not yet split
  // at long pauses: its block index, the gap search, the split copy's block
  // index and its statistics. The copy rewritten away gathers none.
  struct TCase {
    bool sorted;
    std::vector<std::string> spans;
  };
  for (const TCase& c : {TCase{false, {"Initi", "Index"}}, TCase{true, {"Index", "Gap s", "Index", "Initi"}}}) {
    SCOPED_TRACE(c.sorted);
    qdektest::TempDir dir;
    TYVDReader reader;
    reader.SetIndexFolder(dir.file("Indexes"));
    reader.UseFixedGPSHandle = true;
    reader.UseGapToTabConvert = c.sorted;
    reader.StatisticsThreads = 3;
    nxUtils.SetTempFolder(dir.file("Temp"));
    std::vector<std::string> spans;
    reader.OnYvdIndexingStart = [&](TyvdRoot*, const std::string& title) { spans.push_back(title.substr(0, 5)); };
    const std::string path = dir.file("mixed.yvd");
    ASSERT_TRUE(fy::WriteRecording(path, MixedRecording(c.sorted)));
    ASSERT_TRUE(reader.OpenFile(path));
    TyvdRoot* root = reader.FindFile(path);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(spans, c.spans);
    EXPECT_FALSE(root->statisticsFileName.empty());
    for (const char* name : {"Speed", "FrOther", "Ratio"}) {
      SCOPED_TRACE(name);
      const TyvdSignal* s = root->FindSignalByName(name);
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->statistics.size(), root->tabs.size());
      uint32_t samples = 0;
      for (const auto& R : s->statistics) samples += R.samples;
      EXPECT_EQ(samples, 1400u);
    }
  }
}

// The statistics the pass gathers from the sorted copy as it writes it are
// those a walk over the copy gathers afterwards, to the last bit: with chunk
// files (a small budget), conflict tabs, a first tab shorter than the blocks
// the copy's signals are first looked for in, and an empty tab. A copy that
// is split at pauses right after is not theirs: its split copy walks its own.
TEST(YvdStatistics, ThePassGathersWhatAWalkOfTheSortedCopyGathers) {
  struct TCase {
    const char* name;
    uint32_t budget;
    std::function<void(fy::Recording&)> change;
    bool gaps = false;  // the sorted copy is split at pauses: its split copy walks its own
  };
  const std::vector<TCase> cases = {
      {"mixed", 0, [](fy::Recording&) {}},
      {"split at pauses", 0,
       [](fy::Recording& r) {
         auto& messages = r.tabs[0].messages;
         for (size_t k = messages.size() / 2; k < messages.size(); ++k) messages[k].time += 70000;
       },
       true},
      {"shuffled in chunks", 360,
       [](fy::Recording& r) {
         r.shuffle = true;
         r.seed = 11;
       }},
      {"short first tab", 0, [](fy::Recording& r) { r.tabs[0].messages.resize(40); }},
      {"empty tab", 0, [](fy::Recording& r) { r.tabs[1].messages.clear(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fy::Recording r = MixedRecording(false);
    c.change(r);
    qdektest::TempDir dir;
    TYVDReader reader;
    reader.SetIndexFolder(dir.file("Indexes"));
    reader.UseFixedGPSHandle = true;
    reader.IndexingRecordBudget = c.budget;
    reader.UseGapToTabConvert = c.gaps;
    nxUtils.SetTempFolder(dir.file("Temp"));
    int walks = 0;
    reader.OnYvdIndexingStart = [&](TyvdRoot*, const std::string& title) {
      if (title.rfind("Initializing", 0) == 0) ++walks;
    };
    const std::string path = dir.file("mixed.yvd");
    ASSERT_TRUE(fy::WriteRecording(path, r));
    ASSERT_TRUE(reader.OpenFile(path));
    TyvdRoot* root = reader.FindFile(path);
    ASSERT_NE(root, nullptr);
    const int opening = c.gaps ? 2 : 1;
    EXPECT_EQ(walks, opening) << "the pass, and the split copy's statistics";
    auto statistics = [&] {
      std::vector<std::string> lines = Records(root);
      std::erase_if(lines, [](const std::string& line) { return line.find(" assembled ") != std::string::npos; });
      return lines;
    };
    const std::vector<std::string> gathered = statistics();
    uint32_t samples = 0;
    for (const auto& sig : root->signals)
      for (const auto& R : sig->statistics) samples += R.samples;
    EXPECT_GT(samples, 0u);
    root->BuildTabPointInfo();
    EXPECT_EQ(walks, opening + 1);
    EXPECT_EQ(gathered, statistics());
  }
}

// A recording too large for one thread to walk its data gets its statistics
// from the pass as well: the sorted copy is not walked again by a team
// afterwards, and the numbers are what that walk gathers.
TEST(YvdStatistics, ALargeUnsortedRecordingTakesThemFromThePass) {
  fy::Recording r = Recording(0);
  r.header->flags = 0;
  fy::Tab tab;
  // 33 MiB of data, every 64 messages out of time order.
  tab.generatedCount = 33 * 2048 * 36;
  tab.generate = [](uint64_t i) {
    const auto t = uint32_t(5000 + 10 * ((i & ~uint64_t(63)) + 63 - (i & 63)));
    return i % 3 == 2 ? InstMessage(t) : CanMessage(t);
  };
  r.tabs[0] = std::move(tab);
  qdektest::TempDir dir;
  TYVDReader reader;
  reader.SetIndexFolder(dir.file("Indexes"));
  nxUtils.SetTempFolder(dir.file("Temp"));
  std::vector<std::string> spans;
  reader.OnYvdIndexingStart = [&](TyvdRoot*, const std::string& title) { spans.push_back(title.substr(0, 5)); };
  const std::string path = dir.file("large.yvd");
  ASSERT_TRUE(fy::WriteRecording(path, r));
  ASSERT_TRUE(reader.OpenFile(path));
  TyvdRoot* root = reader.FindFile(path);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(spans, (std::vector<std::string>{"Initi", "Index"}));
  // The tap's signals are its own: what they assembled is not compared.
  auto statistics = [&] {
    std::vector<std::string> lines = Records(root);
    std::erase_if(lines, [](const std::string& line) { return line.find(" assembled ") != std::string::npos; });
    return lines;
  };
  const std::vector<std::string> gathered = statistics();
  const TyvdSignal* speed = root->FindSignalByName("Speed");
  ASSERT_NE(speed, nullptr);
  ASSERT_EQ(speed->statistics.size(), root->tabs.size());
  uint32_t samples = 0;
  for (const auto& R : speed->statistics) samples += R.samples;
  EXPECT_EQ(samples, 33u * 2048 * 36 / 3 * 2);
  root->BuildTabPointInfo();
  EXPECT_EQ(gathered, statistics());
}

// The same from a sorted recording's bytes written in pieces of any size,
// each announced once in the file, which is renamed meanwhile: announcements that run past the data
// first looked at (the signals wait for the rest of them), a last block cut
// short, and data without a single whole block.
TEST(YvdStatistics, TheTapGathersFromPiecesWhatOneWalkGathers) {
  struct TCase {
    const char* name;
    std::function<void(fy::Recording&)> change;
    size_t cut;  // bytes cut off the file's end
  };
  const std::vector<TCase> cases = {
      {"announcements",
       [](fy::Recording& r) {
         // Item 14 announced again with its own message, and at last with
         // another: the signals must wait until the announcements end.
         std::vector<fy::Message14> announced(10000, fy::Message14{0x8888, 0, {0x00, 0x0E, 0x80, 0x00, 0x00}});
         announced.back().data[2] = 0xB0;
         auto& messages = r.tabs[0].messages;
         messages.insert(messages.begin(), announced.begin(), announced.end());
       },
       0},
      {"cut end", [](fy::Recording&) {}, 300},
      {"a part of a block",
       [](fy::Recording& r) {
         r.tabs.resize(1);
         r.tabs[0].messages.resize(20);
       },
       512 - 200},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fy::Recording r = MixedRecording(true);
    c.change(r);
    Opened reference(r);
    ASSERT_NE(reference.root, nullptr);
    TyvdRoot* root = reference.root;
    std::string bytes = qdektest::readAll(root->Channel().FileName());
    ASSERT_GT(bytes.size(), root->GetDataOffset() + c.cut);
    bytes.resize(bytes.size() - c.cut);
    qdektest::writeAll(root->Channel().FileName(), bytes);
    ClearAssemblies(root);
    GatherByOneWalk(root);
    const std::vector<std::string> expected = Records(root);
    for (const size_t piece : {1, 511, 513, 100000}) {
      SCOPED_TRACE(piece);
      const size_t head = root->GetDataOffset();
      const std::string copy = reference.dir.file("copy-" + std::to_string(piece) + ".ydf");
      qdektest::writeAll(copy, bytes.substr(0, head));
      TyvdStatisticsTap tap(&reference.reader, copy);
      // The copy takes its name while the tap's thread may not yet run.
      const std::string renamed = copy + ".renamed";
      ASSERT_EQ(std::rename(copy.c_str(), renamed.c_str()), 0);
      tap.Begin(bytes.substr(0, head));
      {
        std::ofstream out(renamed, std::ios::binary | std::ios::app);
        for (size_t at = head; at < bytes.size(); at += piece) {
          const size_t n = std::min(piece, bytes.size() - at);
          out.write(bytes.data() + at, std::streamsize(n));
          out.flush();
          tap.Written(at + n - head);
        }
      }
      const auto gathered = tap.Finish(bytes.size() - head);
      ASSERT_NE(gathered, nullptr);
      ASSERT_EQ(gathered->dataOffset, root->GetDataOffset());
      ASSERT_EQ(gathered->signals.size(), root->signals.size());
      for (size_t i = 0; i < root->signals.size(); ++i) {
        EXPECT_EQ(gathered->signals[i].name, root->signals[i]->Name);
        root->signals[i]->statistics = gathered->signals[i].records;
        root->signals[i]->statistics.resize(root->tabs.size());
      }
      ClearAssemblies(root);
      std::vector<std::string> got = Records(root);
      // The tap's signals are its own: the assembled bytes are the walk's.
      for (size_t k = 0; k < got.size() && k < expected.size(); ++k)
        if (got[k].find(" assembled ") != std::string::npos) got[k] = expected[k];
      EXPECT_EQ(got, expected);
    }
  }
}
