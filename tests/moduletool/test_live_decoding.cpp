/*
 * Feeds hand-built trace frames to the channel decoding and checks the values by arithmetic, then
 * follows a frame into the scope's samples and checks what the scope's INI file keeps.
 * TConvTableManager holds the state that decoding depends on: hardware version, range factors,
 * byte order, and the identifier and kind set for a channel. ProcessTraceFrame takes that state,
 * applies stored formulas and adds samples to the signals of TScopeManager. A scope manager that
 * has a file name also writes its file when it is destroyed, so the INI tests depend on where each
 * block ends.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "moduletool/TScopeManager.h"

using namespace qdek::moduletool;

namespace {

// Bytes not given stay zero, and Length counts only those given. The list must not be longer than
// Data, since the loop does not check.
TTraceFrameRec frame(uint32_t id, std::initializer_list<uint8_t> bytes) {
  TTraceFrameRec f{};
  f.Id = id;
  size_t i = 0;
  for (uint8_t b : bytes) f.Data[i++] = b;
  f.Length = static_cast<uint8_t>(bytes.size());
  return f;
}

// A refused decode is reported here but does not stop the test; the caller then compares whatever
// v holds, which is -1 if nothing was written.
double decode(TConvTableManager& m, const TTraceFrameRec& f, int channel) {
  double v = -1;
  uint8_t raw[4];
  int n = 0;
  EXPECT_TRUE(DecodeChannelValue(m, f, channel, v, raw, n));
  return v;
}

}  // namespace

TEST(LiveDecoding, ChannelKindsDecodeToTheirValues) {
  TConvTableManager m;
  m.SetHardwareVersion(4, 2);
  m.RangeFactor = 1;
  m.Bytes.fill(3);  // software range code 3: factor 1
  // Four 16-bit counts, low byte first. Channel 1 takes bytes 2 and 3, 0x0010 or 16 counts,
  // channel 2 takes 0xFFFF and channel 3 takes 0x8000. Channel 12 reads the same two bytes as
  // channel 1 with its own scale.
  const auto group = frame(0x181, {0, 0, 0x10, 0x00, 0xFF, 0xFF, 0, 0x80});
  EXPECT_NEAR(decode(m, group, 1), 16 * 0.265249, 1e-9);
  // Two's complement: 0xFFFF is -1 and 0x8000 the most negative count.
  EXPECT_NEAR(decode(m, group, 2), -1 * 0.265249, 1e-9);
  EXPECT_NEAR(decode(m, group, 3), -32768 * 0.265249, 1e-6);
  EXPECT_DOUBLE_EQ(decode(m, group, 12), 1.0);  // TC 1: 16 x 0.0625
  m.Bytes[1] = 1;                               // factor 4
  // The two factors multiply: 4 from the channel's range code times 2 gives the 8 expected below.
  m.RangeFactor = 2;
  EXPECT_NEAR(decode(m, group, 1), 16 * 0.265249 * 8, 1e-9);
  // With the high byte first, the same bytes 0x10 0x00 are 0x1000, or 4096 counts; for the
  // thermocouple 4096 x 0.0625 is 256.
  m.Motorola = true;
  m.Bytes[1] = 3;
  m.RangeFactor = 1;
  EXPECT_NEAR(decode(m, group, 1), 4096 * 0.265249, 1e-6);
  EXPECT_DOUBLE_EQ(decode(m, group, 12), 256.0);

  m.Motorola = false;
  // The last argument chooses the scale. Bytes E8 03 are 1000 counts, which stay 1000 with 5 and
  // become 10, a hundredth, with 4.
  m.SetChannelFrame(8, 0x186, 5);
  EXPECT_DOUBLE_EQ(decode(m, frame(0x186, {0xE8, 0x03, 0, 0}), 8), 1000);
  m.SetChannelFrame(8, 0x186, 4);
  EXPECT_DOUBLE_EQ(decode(m, frame(0x186, {0xE8, 0x03, 0, 0}), 8), 10);
  // 0x05 is binary 0101, and channels 19 to 22 take bits 0 to 3 in turn: 1, 0, 1, 0.
  const auto status = frame(0x185, {0x05});
  EXPECT_EQ(decode(m, status, 19), 1);
  EXPECT_EQ(decode(m, status, 20), 0);
  EXPECT_EQ(decode(m, status, 21), 1);
  EXPECT_EQ(decode(m, status, 22), 0);
  EXPECT_EQ(SoftwareRangeFactor(0), 0);
  EXPECT_EQ(SoftwareRangeFactor(2), 2);
}

TEST(LiveDecoding, FramesFeedTheirScopeChannelsThroughConversions) {
  TConvTableManager m;
  TScopeManager scope;
  m.Signals = &scope;
  m.SetHardwareVersion(4, 2);
  m.RangeFactor = 1;
  m.Bytes.fill(3);
  for (int c = 0; c < 4; ++c) m.SetChannelFrame(c, 0x181, 0);
  // Two groups on one identifier: the frame belongs to the higher channel.
  for (int c = 11; c < 15; ++c) m.SetChannelFrame(c, 0x181, 0);
  TFormulaData f;
  f.Use = true;
  // Coefficients run from the constant term upwards, so the formula is 1 + 2x. The 16 counts sent
  // below are 4.243984 before it and 9.487968 after it.
  f.Coefficients = {1, 2};
  f.Count = 2;
  m.StoreFormula(f, 0, 0);
  for (int c : {0, 11}) {
    auto s = std::make_unique<TQDekSignal>();
    s->ChannelIndex = c;
    s->FrameId = 0x181;
    s->SetItemLabel(c == 0 ? "ADC0" : "TC0");
    scope.AddSignal(std::move(s));
  }
  m.CurrentChannel = 0;
  auto fr = frame(0x181, {0x10, 0, 0, 0, 0, 0, 0, 0});
  // Frame time is a thousand times the sample's: 2500 here is stored as 2.5.
  fr.Time = 2500;
  ProcessTraceFrame(m, scope, fr, true);
  EXPECT_EQ(m.FindChannelByFrame(0x181), 14);
  EXPECT_EQ(m.CurrentRaw, 0);  // not computed: the frame is the thermocouple group's
  // Both signals carry identifier 0x181, so both get a sample from the one frame, although the
  // lookup by identifier names only channel 14.
  const TQDekSignal* adc = scope.Signals.FindByLabel("ADC0");
  ASSERT_EQ(adc->SampleCount, 1);
  EXPECT_NEAR(adc->Samples[0].Value, 1 + 2 * 16 * 0.265249, 1e-9);
  EXPECT_DOUBLE_EQ(adc->Samples[0].Time, 2.5);
  EXPECT_DOUBLE_EQ(scope.Signals.FindByLabel("TC0")->Samples[0].Value, 1.0);
  // Offline: only the Measurement page's value.
  m.CurrentChannel = 11;
  ProcessTraceFrame(m, scope, fr, false);
  EXPECT_DOUBLE_EQ(m.CurrentRaw, 1.0);
  EXPECT_EQ(adc->SampleCount, 1);
}

TEST(LiveDecoding, ScopeIniKeepsNamesAndActiveChannels) {
  qdektest::TempDir dir;
  {
    TScopeManager scope;
    scope.SetNodeCount(2);
    scope.SetChannelName("Oil", 1, 3);
    auto s = std::make_unique<TQDekSignal>();
    s->ChannelIndex = 3;
    s->SetItemLabel("ADC3");
    s->Active = false;
    scope.Signals.AddOrUpdate(std::move(s));
    ASSERT_TRUE(scope.SaveToFile(dir.file("scope.ini"), false));
  }
  TScopeManager back;
  back.SetNodeCount(2);
  // The file holds only a channel's number and state, so loading asks this callback for the signal
  // object; it must be set before LoadFromFile.
  back.OnCreateSignal = [](int c) {
    auto s = std::make_unique<TQDekSignal>();
    s->ChannelIndex = c;
    s->SetItemLabel("ADC" + std::to_string(c));
    return s;
  };
  back.LoadFromFile(dir.file("scope.ini"), false);
  EXPECT_EQ(back.GetChannelName(1, 3), "Oil");
  ASSERT_EQ(back.Signals.Count(), 1);
  EXPECT_FALSE(back.Signals.FindByChannel(3)->Active);
  // Without a file name the manager has nothing to write when it is destroyed.
  back.FileName.clear();
}

// The program reads the scope channels only when live measurement first
// starts: a run without it (or a save of the names alone) leaves the file's
// channels as they were; once read, the list is what the file keeps.
TEST(LiveDecoding, ScopeIniKeepsChannelsARunNeverRead) {
  qdektest::TempDir dir;
  const std::string file = dir.file("scope.ini");
  const auto create = [](int c) {
    auto s = std::make_unique<TQDekSignal>();
    s->ChannelIndex = c;
    s->SetItemLabel("ADC" + std::to_string(c));
    return s;
  };
  // Reads the file with a fresh manager and lists each channel with "+" for active or "-" for
  // inactive. Clearing the name keeps this look at the file from rewriting it.
  const auto channels = [&] {
    TScopeManager scope;
    scope.OnCreateSignal = create;
    scope.LoadFromFile(file, false);
    scope.FileName.clear();
    std::string out;
    for (int i = 0; i < scope.Signals.Count(); ++i) {
      const TQDekSignal* s = scope.Signals.GetItem(i);
      out += std::to_string(s->ChannelIndex) + (s->Active ? "+" : "-") + " ";
    }
    return out;
  };
  {
    // Nothing is saved by hand here: the channels reach the file when the block ends.
    TScopeManager scope;
    scope.OnCreateSignal = create;
    scope.LoadFromFile(file, false);
    scope.AddSignal(create(3));
    scope.AddSignal(create(5));
    scope.Signals.FindByChannel(5)->Active = false;
  }
  ASSERT_EQ(channels(), "3+ 5- ");
  {
    // As the program starts: the names only, renamed by a DBC import.
    TScopeManager scope;
    scope.LoadFromFile(file, true);
    scope.SetChannelName("Oil", 0, 3);
    // An empty name means the file that was loaded.
    ASSERT_TRUE(scope.SaveToFile("", true));
    EXPECT_EQ(channels(), "3+ 5- ");
    // This manager never read the stored channels, so 7 joins 3 and 5 in the file when the block
    // ends and does not replace them.
    scope.AddSignal(create(7));
  }
  EXPECT_EQ(channels(), "3+ 5- 7+ ");
  TScopeManager names;
  names.LoadFromFile(file, true);
  EXPECT_EQ(names.GetChannelName(0, 3), "Oil");
  names.FileName.clear();
  {
    TScopeManager scope;
    scope.OnCreateSignal = create;
    scope.LoadFromFile(file, false);
    // Here the channels were read first, so the one removed also leaves the file.
    scope.RemoveSignal(5);
  }
  EXPECT_EQ(channels(), "3+ 7+ ");
}
