// Reading one recording signal message by message through its messages reader.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OpenedRecording.h"
#include "TestSupport.h"
#include "YvdTestRecording.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdMessagesReader.h"
#include "recording/YvdHelpers.h"

using namespace yvdtest;

namespace {

using Fixture = OpenedRecording;

struct Sample {
  double time;
  double value;
};

// Every message the reader delivers, decoded through the signal.
std::vector<Sample> ReadAll(TyvdSignal* s, int tab, bool& first) {
  std::vector<Sample> out;
  // The signal holds the reader, so it is given back through RemoveMessagesReader once the walk is
  // over and must not be used after that.
  TyvdMessagesReader* r = s->AddMessagesReader(tab);
  first = r->First();
  const uint8_t* m = nullptr;
  double t = 0;
  TByteDynArray raw;
  while (first && r->Next(m, t)) {
    // Starts as NaN so that a message which cannot be decoded still yields a sample. The counts
    // then show each delivered message, and the value comparison fails for the undecoded one.
    double v = NAN;
    if (s->ReadMessage(m) && s->GetRawValue(raw)) s->GetValue(raw, v);
    out.push_back({t, v});
  }
  EXPECT_TRUE(r->Eof());
  s->RemoveMessagesReader(r);
  return out;
}

}  // namespace

TEST(YvdMessagesReader, DeliversEveryMessageOfTheSignalInItsTab) {
  // 300 steps of 2.5 messages over about 21 blocks: the carried last slot of
  // every full block must come through exactly once.
  Fixture f(Recording(300, true));
  ASSERT_NE(f.root, nullptr);
  struct Case {
    const char* name;
    // base and step are time stamps in ms, while the reader gives seconds from the start of the
    // tab. Sample 10 of Speed in tab 0 is stamped 5100, so its time is 0.1 and its value
    // Speed(5100). Load comes at every second step, hence half the count.
    int tab;
    uint32_t base, step, count;
    double (*expected)(uint32_t);
  } cases[] = {{"Speed", 0, 5000, 10, 300, Speed},
               {"Temp", 0, 5000, 10, 300, Temp},
               {"Load", 0, 5000, 20, 150, Load},
               {"Torque", 1, 100000, 10, 150, Torque},
               {"Load", 1, 100000, 20, 75, Load}};
  for (const auto& c : cases) {
    bool first = false;
    auto samples = ReadAll(f.root->FindSignalByName(c.name), c.tab, first);
    EXPECT_TRUE(first) << c.name;
    ASSERT_EQ(samples.size(), c.count) << c.name << " tab " << c.tab;
    for (uint32_t i = 0; i < c.count; ++i) {
      EXPECT_NEAR(samples[i].time, i * c.step / 1000.0, 1e-12) << c.name << " #" << i;
      EXPECT_NEAR(samples[i].value, c.expected(c.base + i * c.step), 1e-9) << c.name << " #" << i;
    }
  }
}

TEST(YvdMessagesReader, EndsAtOnceWhereThereIsNothingToRead) {
  fy::Recording r = Recording(40, true);
  // Tab 1 holds only instrumentation messages.
  std::vector<fy::Message14> inst;
  for (const auto& m : r.tabs[1].messages)
    if (m.handle == kInstHandle) inst.push_back(m);
  r.tabs[1].messages = inst;
  Fixture f(r);
  ASSERT_NE(f.root, nullptr);
  TyvdSignal* speed = f.root->FindSignalByName("Speed");
  // Tab 1 has messages but none of this signal, and -1 is no tab at all. Either way the reader is
  // created, First fails, Eof holds at once and Next delivers nothing, so callers need no check of
  // the tab beforehand.
  for (int tab : {1, 2, -1}) {
    TyvdMessagesReader* reader = speed->AddMessagesReader(tab);
    EXPECT_FALSE(reader->First()) << tab;
    EXPECT_TRUE(reader->Eof()) << tab;
    const uint8_t* m = nullptr;
    double t = 0;
    EXPECT_FALSE(reader->Next(m, t)) << tab;
    speed->RemoveMessagesReader(reader);
  }
  // A signal without a message handle has no messages anywhere.
  const uint16_t handle = speed->messageHandle;
  speed->messageHandle = 0;
  TyvdMessagesReader* reader = speed->AddMessagesReader(0);
  EXPECT_FALSE(reader->First());
  EXPECT_TRUE(reader->Eof());
  speed->messageHandle = handle;
  // Removing a reader twice, or one the signal does not hold, is harmless.
  speed->RemoveMessagesReader(reader);
  speed->RemoveMessagesReader(reader);
}

TEST(YvdMessagesReader, SkipsMessagesStampedBeforeTheTabStart) {
  fy::Recording r = Recording(0);
  // The tab starts at 5000, so 4990 and 1000 would get negative times and are passed over. They
  // lie between valid messages: a stray stamp must not end the walk, and the later 5010 and 5020
  // still come out at 0.01 and 0.02 s. The message at 5005 belongs to another handle.
  r.tabs[0].messages = {CanMessage(5000), CanMessage(4990), InstMessage(5005),
                        CanMessage(5010), CanMessage(1000), CanMessage(5020)};
  Fixture f(r);
  ASSERT_NE(f.root, nullptr);
  bool first = false;
  auto samples = ReadAll(f.root->FindSignalByName("Speed"), 0, first);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_DOUBLE_EQ(samples[0].time, 0);
  EXPECT_DOUBLE_EQ(samples[1].time, 0.01);
  EXPECT_DOUBLE_EQ(samples[2].time, 0.02);
  EXPECT_DOUBLE_EQ(samples[2].value, Speed(5020));
}
