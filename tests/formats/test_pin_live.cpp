// The live path: samples written through a live channel land in its temporary
// PIN file and its ring in order, the signal set reads them in online and
// offline mode, and the file goes away with the channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "NxCapture.h"
#include "TestSupport.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinSignalSet.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"

namespace {

// Feeds samples to live PIN channels and checks what comes out at each end: the temporary file,
// the in-memory ring and the signal sets that read them back. The fixture points the shared temp
// folder at a private directory, and a channel from the shared reader must be configured before it
// takes samples. For the windowed reads the order is fixed: the set goes online, samples arrive,
// going offline fixes the window, and ReadData then hands its points to a callback. Samples
// recorded before online mode stay outside that window.
struct PinLiveTest : ::testing::Test {
  qdektest::TempDir dir;
  // Taken while the fixture is constructed, before SetUp changes the folder, so TearDown can put
  // the old one back.
  std::string savedTemp = nxUtils.TempFolder();
  TPinReader reader;
  void SetUp() override { nxUtils.SetTempFolder(dir.path().string()); }
  void TearDown() override { nxUtils.SetTempFolder(savedTemp); }

  std::unique_ptr<TPinChannelLive> Live(const std::string& name, uint8_t rawSize = 2) {
    auto live = reader.CreateLiveChannel();
    TPinLiveDescription d;
    d.Name = name;
    d.Units = "bar";
    d.DataKind = 4;
    d.RawSize = rawSize;
    d.BitCount = 16;
    d.Scale = 0.5;
    d.Offset = 1;
    // A fatal assertion cannot be used in a function that returns a value, so a refused
    // description is recorded as a failure and the caller still gets the channel.
    EXPECT_TRUE(live->Configure(d));
    return live;
  }
};

TEST_F(PinLiveTest, SamplesReachTheFileAndTheRingInOrder) {
  auto live = Live("P1");
  ASSERT_TRUE(live->IsWriting());
  const std::string file = live->FileName();
  EXPECT_EQ(ExtractFileExt(file), ".pin");
  // The value passed is what the scale and offset make of the raw bytes: raw 4 gives 4 * 0.5 + 1 =
  // 3, at time 1400.
  for (uint16_t i = 0; i < 5; ++i) {
    const uint8_t raw[2] = {uint8_t(i), 0};
    live->AddSample(1000u + i * 100u, raw, i * 0.5 + 1);
  }
  live->AddSample(1100, nullptr, 99);  // older than the last: dropped
  live->AddSample(1400, nullptr, 7);   // same time as the last: written
  // Five from the loop and the one at 1400; the dropped sample is not counted, and its 99 does not
  // reach the maximum below either.
  EXPECT_EQ(live->SampleCount, 6u);
  EXPECT_EQ(live->LastWrittenTime, 1400u);
  EXPECT_EQ(live->Minimum, 1);
  EXPECT_EQ(live->Maximum, 7);
  EXPECT_EQ(live->Cache->Size(), 6);
  EXPECT_EQ(live->Cache->Values[size_t(live->Cache->Newest)], 7);

  // The file is read back through a second open by name, so samples still held by the writer have
  // to be out first.
  live->FlushStream();
  TPinRoot* root = reader.OpenFile(file);
  ASSERT_NE(root, nullptr);
  TPinChannel* c = root->Channels[0].get();
  EXPECT_EQ(c->Name, "P1");
  EXPECT_EQ(c->Units, "bar");
  // A 32-bit time, the value as a double and the two raw bytes.
  EXPECT_EQ(c->RecordSize, 4 + 8 + 2);
  EXPECT_EQ(c->SampleCount, 0u);  // the record keeps the count it was written with
  EXPECT_DOUBLE_EQ(c->Conversion->Value(4), 3);
  // The channel record states no samples, so the window is set by hand; its end is inclusive,
  // which makes 5 the last index of six samples.
  c->WindowLast = int32_t(live->SampleCount) - 1;
  double t, v;
  const uint8_t* raw;
  std::vector<double> values;
  while (c->ReadNextSampleAndRaw(t, v, raw)) values.push_back(v);
  EXPECT_EQ(values, (std::vector<double>{1, 1.5, 2, 2.5, 3, 7}));
  // raw still points at the last record read, the one added without raw bytes; the record before
  // it would show 4 here.
  EXPECT_EQ(raw[0], 0);  // nil raw bytes are written as zeros
  // Consumers tell PIN items apart by class: stored and live channels both count.
  EXPECT_TRUE(IsPinChannel(c));
  EXPECT_TRUE(IsPinChannel(live.get()));
  EXPECT_FALSE(IsCalculatedSignal(c) || IsMdfChannel(live.get()));
}

TEST_F(PinLiveTest, TheTemporaryFileGoesWithTheChannel) {
  auto live = Live("P1");
  live->AddSample(0, nullptr, 1);
  const std::string file = live->FileName();
  auto set = reader.CreateSignalSet();
  ASSERT_EQ(set->AddLiveChannel(live.get()), 0);
  // Adding a channel the set already holds gives back its existing index and makes no second
  // entry.
  EXPECT_EQ(set->AddLiveChannel(live.get()), 0);
  int removed = 0;
  // Called while the root still exists, so the set can let go of its entries in time. Remove is
  // given the root's own channel although the set works on a clone of it.
  reader.OnPinFileBeforeRemove = [&](TPinRoot* root) {
    ++removed;
    for (auto& ch : root->Channels) set->Remove(ch.get());
  };
  // Destroying the channel closes its root in the reader, runs the callback once and deletes the
  // file.
  live.reset();
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(set->GetCount(), 0);
  EXPECT_TRUE(reader.Files.empty());
  EXPECT_FALSE(FileExists(file));
}

// The file of a live channel states no samples in its channel record while
// its samples follow it: it opens without a word of damage.
TEST_F(PinLiveTest, ALiveFileOpensWithoutDamage) {
  auto live = Live("P1");
  for (uint32_t i = 0; i < 5; ++i) live->AddSample(100 * i, nullptr, i);
  // In place before AddLiveChannel, because that call opens the file and any message about damage
  // would come from there.
  qdektest::NxCapture cap;
  auto set = reader.CreateSignalSet();
  ASSERT_EQ(set->AddLiveChannel(live.get()), 0);
  TPinRoot* root = reader.FindFile(live->FileName());
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->Damage.empty());
  EXPECT_TRUE(cap.errors.empty() && cap.warnings.empty() && cap.infos.empty());
}

TEST_F(PinLiveTest, RefusesATableThatDoesNotFitTheEntryCount) {
  auto live = reader.CreateLiveChannel();
  TPinLiveDescription d;
  d.Name = "T";
  d.DataKind = 4;
  d.RawSize = 2;
  d.Linear = false;
  for (int i = 0; i < 256; ++i) d.Table.emplace_back(i, i * 2);
  qdektest::NxCapture cap;
  // A refused table gives one error and leaves the channel unopened, yet the same channel can be
  // configured again: 256 pairs are too many, 255 pass.
  EXPECT_FALSE(live->Configure(d));
  EXPECT_FALSE(live->IsWriting());
  EXPECT_EQ(cap.errors.size(), 1u);
  d.Table.pop_back();
  EXPECT_TRUE(live->Configure(d));
  EXPECT_EQ(live->Conversion->Count, 255);
}

TEST_F(PinLiveTest, RingGrowsWhileTheTimeWindowDoesNotFit) {
  reader.InitialLiveSamplesBuffer = 4;
  reader.InitialLiveTimeWindow = 10000;
  struct Case {
    uint32_t step;
    int32_t entries;
    std::vector<uint32_t> held;
  };
  // At a step of 1000 four samples span 3000, short of the window of 10000, so the ring doubles to
  // 8 entries. At 5000 they span 15000 and it stays at 4. In both cases the sample at 0 is gone
  // after the fifth.
  const Case cases[] = {{1000, 8, {1000, 2000, 3000, 4000}}, {5000, 4, {5000, 10000, 15000, 20000}}};
  for (const Case& k : cases) {
    auto live = Live("R");
    for (uint32_t i = 0; i < 5; ++i) live->AddSample(i * k.step, nullptr, i);
    TPinLiveStreamCache& ring = *live->Cache;
    EXPECT_EQ(ring.EntryCount(), k.entries);
    std::vector<uint32_t> held;
    // Counts by Size rather than stopping at Newest, since in a full ring the walk passes the end
    // of the storage and continues at entry 0.
    for (int32_t i = ring.Oldest, n = 0; n < ring.Size(); ++n, i = (i + 1) % ring.EntryCount())
      held.push_back(ring.Times[size_t(i)]);
    EXPECT_EQ(held, k.held);
  }
}

TEST_F(PinLiveTest, LastValueChangedLooksBehindAWrappedNewest) {
  reader.InitialLiveSamplesBuffer = 2;
  // Samples 10 apart already span more than this window, so the ring keeps its two entries and has
  // to wrap.
  reader.InitialLiveTimeWindow = 1;
  auto live = Live("R");
  // An empty ring counts as changed.
  EXPECT_TRUE(live->Cache->LastValueChanged());
  live->AddSample(0, nullptr, 5);
  live->AddSample(10, nullptr, 6);
  live->AddSample(20, nullptr, 6);  // overwrites entry 0
  EXPECT_EQ(live->Cache->Newest, 0);
  // Newest is entry 0, so the value before it sits in entry 1, the last one; both are 6.
  EXPECT_FALSE(live->Cache->LastValueChanged());
  live->AddSample(30, nullptr, 8);
  EXPECT_TRUE(live->Cache->LastValueChanged());
}

TEST_F(PinLiveTest, OnlineThenOfflineFixesTheWindowAndGathersStatistics) {
  auto live = Live("P");
  for (uint32_t i = 0; i < 3; ++i) live->AddSample(i * 100, nullptr, 100);  // before online mode
  auto set = reader.CreateSignalSet();
  ASSERT_EQ(set->AddLiveChannel(live.get()), 0);
  TPinChannel* clone = set->GetSignal(0);
  // The set reads through its own copy of the channel, so its window and statistics are kept apart
  // from those of the root's channel.
  EXPECT_NE(clone, clone->Root->Channels[0].get());
  set->SetOnlineMode(true);
  // Samples 0 to 2 were there before, so the window begins at the next index to be written.
  EXPECT_EQ(clone->WindowFirst, 3);
  set->SetOnlineMode(true);
  EXPECT_EQ(clone->WindowFirst, 3);
  // 1000 ms to 4500 ms, one sample every 10 ms, values 1..351
  for (uint32_t t = 1000, i = 1; t <= 4500; t += 10, ++i) live->AddSample(t, nullptr, i);
  set->SetOnlineMode(false);
  EXPECT_EQ(set->WindowStart, 1000u);
  EXPECT_EQ(set->WindowEnd, 4500u);
  // Seconds from the start of the window: (4500 - 1000) / 1000.
  EXPECT_DOUBLE_EQ(set->GetEndTime(), 3.5);
  EXPECT_TRUE(set->GatherStatistics);

  std::vector<uint32_t> times;
  set->OnReadWindowPoint = [&](TPinChannel*, int32_t, uint32_t* time, double*, uint8_t*) { times.push_back(*time); };
  // 35 points over 3.5 s make steps of 100 ms, so the 351 samples are thinned to about one in ten.
  set->ReadData(35, 0, 3.5);
  // One read uses the request up, so the second ReadData below gathers nothing.
  EXPECT_FALSE(set->GatherStatistics);
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times.front(), 0u);
  // One point per 100 ms step at most: no two points share a step.
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_LT(Round((times[i - 1] + 1000) / 100.0), Round((times[i] + 1000) / 100.0));
  // Times 1000 to 4500 round to steps 10 to 45, which is 36 of them; the bounds allow one more or
  // less.
  EXPECT_LE(times.size(), 37u);
  EXPECT_GE(times.size(), 35u);
  EXPECT_EQ(clone->Minimum, 1);
  EXPECT_EQ(clone->Maximum, 351);
  // The sum covers all 351 samples, 61776 in total, and not just the points delivered.
  EXPECT_DOUBLE_EQ(clone->Sum, 351.0 * 352 / 2);
  EXPECT_DOUBLE_EQ(clone->MaxTimeSpan, 3.5);

  // A read without gathering leaves statistics that were never set as NaN.
  set->ReadData(35, 0, 3.5);
  EXPECT_TRUE(std::isnan(clone->Minimum));
  EXPECT_TRUE(std::isnan(clone->MinTimeSpan));
  EXPECT_FALSE(std::isnan(clone->SumOfSquares));
}

// A value that is not a finite number is written and read back as it came,
// counted, and kept out of the running range, the extremes and the sums; the
// first sample, whatever its value, gives the live root its first time.
TEST_F(PinLiveTest, ValuesThatAreNotFiniteStayOutOfRangesAndSums) {
  auto live = Live("N");
  auto set = reader.CreateSignalSet();
  ASSERT_EQ(set->AddLiveChannel(live.get()), 0);
  TPinChannel* clone = set->GetSignal(0);
  set->SetOnlineMode(true);
  const std::vector<double> values = {NAN, 1, INFINITY, 3, -INFINITY, 5};
  for (uint32_t i = 0; i < values.size(); ++i) live->AddSample(1000 + i * 100, nullptr, values[i]);
  EXPECT_EQ(live->Minimum, 1);
  EXPECT_EQ(live->Maximum, 5);
  EXPECT_EQ(clone->FirstTime, 1000u);
  set->SetOnlineMode(false);
  std::vector<double> read;
  set->OnReadWindowPoint = [&](TPinChannel*, int32_t, uint32_t*, double* v, uint8_t*) { read.push_back(*v); };
  // 1000 points over 0.5 s make steps of 0.5 ms, far finer than the 100 ms between samples, so
  // none is thinned out.
  set->ReadData(1000, 0, 0.5);
  ASSERT_EQ(read.size(), values.size());
  // NaN is unequal to itself and needs its own test, while the infinities compare as equal.
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_TRUE(read[i] == values[i] || (std::isnan(read[i]) && std::isnan(values[i]))) << i;
  EXPECT_EQ(clone->Minimum, 1);
  EXPECT_EQ(clone->Maximum, 5);
  EXPECT_EQ(clone->Sum, 9);
  // 1 + 9 + 25, from the three finite values.
  EXPECT_EQ(clone->SumOfSquares, 35);
  EXPECT_EQ(clone->NonFiniteValues, 3u);
  EXPECT_DOUBLE_EQ(clone->MaxTimeSpan, 0.5);
}

TEST_F(PinLiveTest, NothingIsDeliveredWithoutAFixedWindow) {
  auto live = Live("P");
  live->AddSample(0, nullptr, 1);
  auto set = reader.CreateSignalSet();
  set->AddLiveChannel(live.get());
  int points = 0;
  set->OnReadWindowPoint = [&](TPinChannel*, int32_t, uint32_t*, double*, uint8_t*) { ++points; };
  set->SetOnlineMode(true);
  set->SetOnlineMode(false);  // nothing recorded since online mode began
  // With no sample since going online the start keeps its unset mark, and the sample at time 0
  // does not stand in for it.
  EXPECT_EQ(set->WindowStart, 0xFFFFFFFFu);
  set->ReadData(100, 0, 10);
  EXPECT_EQ(points, 0);
}

TEST_F(PinLiveTest, ASampleWindowOfOneDeliversItsSample) {
  auto live = Live("P");
  auto set = reader.CreateSignalSet();
  set->AddLiveChannel(live.get());
  set->SetOnlineMode(true);
  live->AddSample(2000, nullptr, 42);
  set->SetOnlineMode(false);
  std::vector<double> values;
  set->OnReadWindowPoint = [&](TPinChannel*, int32_t, uint32_t*, double* v, uint8_t*) { values.push_back(*v); };
  // The window's first and last sample are the same, so it has no length, and the one value must
  // still come out.
  set->ReadData(100, 0, 1);
  EXPECT_EQ(values, std::vector<double>{42});
}

TEST_F(PinLiveTest, SetKeepsUserDataUntilItReleasesIt) {
  auto a = Live("b");
  auto b = Live("A");
  a->AddSample(0, nullptr, 1);
  b->AddSample(0, nullptr, 1);
  auto set = reader.CreateSignalSet();
  set->AddLiveChannel(a.get());
  set->AddLiveChannel(b.get());
  int x = 1, y = 2;
  std::vector<void*> released;
  set->OnDataRelease = [&](void* d) { released.push_back(d); };
  EXPECT_TRUE(set->SetData(0, &x));
  EXPECT_TRUE(set->SetData(1, &y));
  // The set has two entries, so index 2 is refused and nothing is stored.
  EXPECT_FALSE(set->SetData(2, &y));
  set->SortByName();
  EXPECT_EQ(set->GetSignal(0)->Name, "A");
  // User data moves with its signal when the set is sorted: it was stored at index 1.
  EXPECT_EQ(set->GetData(0), &y);
  EXPECT_FALSE(set->Delete(5));
  EXPECT_TRUE(set->Delete(0));
  set->Clear();
  // Delete gives up &y and Clear gives up &x; the refused calls released nothing.
  EXPECT_EQ(released, (std::vector<void*>{&y, &x}));
}

}  // namespace

// The file holds one byte per character: texts go out in the single-byte code
// page and come back as the same text.
TEST_F(PinLiveTest, TextsAreWrittenOneBytePerCharacter) {
  auto live = reader.CreateLiveChannel();
  TPinLiveDescription d;
  d.Name = "Öltemperatur";
  d.Units = "°C";
  d.DataKind = 4;
  d.RawSize = 2;
  d.BitCount = 16;
  d.Scale = 1;
  ASSERT_TRUE(live->Configure(d));
  live->AddSample(0, nullptr, 90);
  live->FlushStream();
  const std::string bytes = qdektest::readAll(live->FileName());
  uint16_t headerLength = 0;
  std::memcpy(&headerLength, bytes.data() + 54, 2);
  // The header length is counted from its own position at byte 54, so the channel record begins at
  // 54 plus that length.
  const size_t record = 54 + headerLength;
  uint16_t recordLength = 0;
  std::memcpy(&recordLength, bytes.data() + record, 2);
  // The name follows the two-byte record length and has a length byte in front. It counts 12
  // characters, although the UTF-8 literal above takes 13 bytes.
  ASSERT_EQ(uint8_t(bytes[record + 2]), 12);
  EXPECT_EQ(bytes.substr(record + 3, 12), "\xD6ltemperatur");
  ASSERT_EQ(uint8_t(bytes[record + 15]), 2);
  // The literal is split because a hex escape takes in every hex digit after it, and C is one.
  EXPECT_EQ(bytes.substr(record + 16, 2),
            "\xB0"
            "C");
  EXPECT_EQ(recordLength, 79 + 12 + 2 + 8 * 4);

  TPinRoot* root = reader.OpenFile(live->FileName());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Channels[0]->Name, "Öltemperatur");
  EXPECT_EQ(root->Channels[0]->Units, "°C");
  std::vector<double> values;
  auto set = reader.CreateSignalSet();
  set->AddLiveChannel(live.get());
  set->SetOnlineMode(true);
  live->AddSample(100, nullptr, 91);
  set->SetOnlineMode(false);
  set->OnReadWindowPoint = [&](TPinChannel*, int32_t, uint32_t*, double* v, uint8_t*) { values.push_back(*v); };
  set->ReadData(100, 0, 1);
  // The 90 was recorded before online mode and stays out.
  EXPECT_EQ(values, std::vector<double>{91});
}
