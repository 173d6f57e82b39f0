/*
 * Runs one simulated module on a virtual bus and checks that its live frames end up as scaled
 * samples in the tool's scope channels. Both tests set the module's inputs and message groups,
 * reschedule it, add signals to the scope, read the revision and switch live measurement on.
 * Samples then arrive only while the test advances bus time and pumps the driver. The second test
 * adds a PIN reader, so the same samples are also compared with the live channel behind each
 * signal.
 */
#include <cmath>

#include "ModuleSimFixture.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinReader.h"
#include "foundation/CUnitNXUtils.h"

using namespace qdek::moduletool;
using qdektest::ModuleSim;

TEST_F(ModuleSim, LiveFramesOfEveryKindReachTheScopeChannels) {
  start({1});
  auto* m = modules[0];
  m->inputs.adc = {1000, -200, 0, 0, 0, 0, 0, 0};
  m->inputs.tc = {400, -16, 0, 0, 0, 0, 0, 0};
  m->inputs.pins = {1000, 0, 0};
  // Bits 0 and 2 are set, so PIN1 and PIN3 must read 1 and PIN2 must read 0.
  m->inputs.digital = 0x05;
  auto& c = m->editConfig();
  for (int g = 0; g < 6; ++g) c.groups[static_cast<size_t>(g)].rate = 0x13;
  c.groups[4].flags = 0x82;
  c.groups[5].flags = 0x8A;  // pin 1: frequency, Intel
  m->reschedule();
  for (int ch = 0; ch < 23; ++ch) tool->Scope.AddSignal(tool->CreateChannelSignal(ch));
  // The Measurement page's entry reads the revision number first.
  tool->ReadIdentity(cmd::InquireRevision);
  tool->SetLiveMeasurement(true);
  // The two identifiers differ by 5, just as pin 1's settings sit in group 5 and the first ADC
  // channel reports in the first frame.
  EXPECT_EQ(tool->ConvTables.GetChannelFrame(0), 0x181u);
  EXPECT_EQ(tool->ConvTables.GetChannelFrame(8), 0x186u);
  for (int i = 0; i < 1000; ++i) {
    simbus::world().advanceMs(1);
    netquay->Pump();
  }
  tool->SetLiveMeasurement(false);
  // A missing or empty signal fails the expectation but does not end the test, so the lambda
  // returns an impossible value instead of indexing an empty sample list.
  auto last = [&](const std::string& label) {
    const TQDekSignal* s = tool->Scope.Signals.FindByLabel(label);
    EXPECT_TRUE(s && s->SampleCount > 0) << label;
    return s && s->SampleCount ? s->Samples[static_cast<size_t>(s->SampleCount - 1)].Value : -12345.0;
  };
  // Software range item 2 (code 3, factor 1), hardware range 1, version 4.2.
  EXPECT_NEAR(last("ADC0"), 1000 * 0.265249, 1e-6);
  EXPECT_NEAR(last("ADC1"), -200 * 0.265249, 1e-6);
  // Raw counts are sixteenths: 400 / 16 = 25, and -16 / 16 = -1 shows that the sign survives.
  EXPECT_DOUBLE_EQ(last("TC0"), 25.0);
  EXPECT_DOUBLE_EQ(last("TC1"), -1.0);
  EXPECT_DOUBLE_EQ(last("Ch1"), 1000.0);
  EXPECT_EQ(last("PIN1"), 1);
  EXPECT_EQ(last("PIN2"), 0);
  EXPECT_EQ(last("PIN3"), 1);
  // One second at a 100 ms period gives about ten frames; the bound of 8 leaves room for the
  // start.
  EXPECT_GE(tool->Scope.Signals.FindByLabel("ADC0")->SampleCount, 8);
}

// With the viewer's PIN reader, every value a scope channel receives is also
// recorded in its live PIN channel, and the scope's pin set follows the list.
TEST_F(ModuleSim, ScopeChannelsRecordIntoTheirLivePinChannels) {
  qdektest::TempDir temp;
  const std::string savedTemp = nxUtils.TempFolder();
  nxUtils.SetTempFolder(temp.path().string());
  TPinReader reader;
  SetGlobalPinReader(&reader);
  // Declared after the reader, so it is destroyed first, also when an ASSERT leaves the test
  // early. The fixture's tool outlives the reader, so the scope set and signals must go while the
  // reader still exists.
  struct Release {
    ModuleSim& t;
    std::string temp;
    ~Release() {
      if (t.tool) {
        t.tool->ScopeSet.reset();
        t.tool->Scope.Signals.Clear();
      }
      SetGlobalPinReader(nullptr);
      nxUtils.SetTempFolder(temp);
    }
  } release{*this, savedTemp};
  start({1});
  tool->PinReader = &reader;
  auto* m = modules[0];
  m->inputs.adc = {1000, 0, 0, 0, 0, 0, 0, 0};
  // Needs more than 16 bits, so a pulse value cut to two bytes would show.
  m->inputs.pins = {70000, 0, 0};
  m->inputs.digital = 0x04;
  auto& c = m->editConfig();
  for (int g = 0; g < 6; ++g) c.groups[static_cast<size_t>(g)].rate = 0x13;
  c.groups[4].flags = 0x82;
  c.groups[5].flags = 0x8A;
  m->reschedule();

  // The raw-value description each channel kind gets.
  struct Kind {
    int channel;
    const char* formulaType;
    uint8_t bytes;
    uint16_t bits;
    uint8_t firstBit;
  } kinds[] = {{0, "Algebric", 2, 16, 0},
               {9, "Algebric", 4, 32, 0},
               {12, "Algebric", 2, 16, 0},
               {21, "State Variable", 1, 1, 2}};
  for (const auto& k : kinds) {
    auto s = tool->CreateChannelSignal(k.channel);
    EXPECT_EQ(s->AData->FormulaType(), k.formulaType) << k.channel;
    EXPECT_EQ(s->AData->DatatypeLabel(), "Signed");
    EXPECT_TRUE(s->AData->IsSignedType()) << k.channel;
    EXPECT_EQ(s->AData->ByteCount, k.bytes) << k.channel;
    EXPECT_EQ(s->AData->NoOfBits(), k.bits) << k.channel;
    EXPECT_EQ(s->AData->FirstBitPos, k.firstBit) << k.channel;
    EXPECT_EQ(s->AData->EndianLabel(), "MSB First");
  }

  for (int ch : {0, 8, 21}) tool->Scope.AddSignal(tool->CreateChannelSignal(ch));
  tool->ReadIdentity(cmd::InquireRevision);
  tool->SetLiveMeasurement(true);
  ASSERT_NE(tool->ScopeSet, nullptr);
  ASSERT_EQ(tool->ScopeSet->GetCount(), 3);
  for (int i = 0; i < 3; ++i) {
    auto* s = static_cast<TQDekSignal*>(tool->ScopeSet->GetData(i));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tool->ScopeSet->GetSignal(i)->Name, s->ItemLabel());
    EXPECT_TRUE(s->LiveEnabled);
  }
  auto pumpMs = [&](int ms) {
    for (int i = 0; i < ms; ++i) {
      simbus::world().advanceMs(1);
      netquay->Pump();
    }
  };
  auto live = [&](const char* label) -> TPinChannelLive& {
    return static_cast<TPinChannelLive&>(*tool->Scope.Signals.FindByLabel(label)->LiveChannel);
  };
  pumpMs(500);
  for (const char* label : {"ADC0", "Ch1", "PIN3"}) {
    const TQDekSignal* s = tool->Scope.Signals.FindByLabel(label);
    EXPECT_GT(s->SampleCount, 0) << label;
    EXPECT_EQ(live(label).SampleCount, uint32_t(s->SampleCount)) << label;
    // Sample times are seconds and the channel stores whole milliseconds; rounding keeps a product
    // such as 299.9999 from becoming 299.
    EXPECT_EQ(live(label).LastWrittenTime, uint32_t(std::lround(s->LastSampleTime * 1000))) << label;
  }
  const TPinLiveStreamCache& adc = *live("ADC0").Cache;
  // Newest counts samples, so the byte offset is Newest times the sample width. 1000 is 0x03E8,
  // stored low byte first.
  EXPECT_EQ(adc.Raw[size_t(adc.Newest) * 2], 0xE8);
  EXPECT_EQ(adc.Raw[size_t(adc.Newest) * 2 + 1], 0x03);
  EXPECT_NEAR(adc.Values[size_t(adc.Newest)], 1000 * 0.265249, 1e-6);
  const TPinLiveStreamCache& pulse = *live("Ch1").Cache;
  // Four bytes per sample here: 70000 is 0x00011170, again low byte first.
  EXPECT_EQ(std::vector<uint8_t>(pulse.Raw.begin() + pulse.Newest * 4, pulse.Raw.begin() + pulse.Newest * 4 + 4),
            (std::vector<uint8_t>{0x70, 0x11, 0x01, 0x00}));
  EXPECT_EQ(live("PIN3").Cache->Values[size_t(live("PIN3").Cache->Newest)], 1);

  // Offline, nothing is recorded; a restart keeps the set and its channels.
  tool->SetLiveMeasurement(false);
  const uint32_t recorded = live("ADC0").SampleCount;
  pumpMs(300);
  EXPECT_EQ(live("ADC0").SampleCount, recorded);
  tool->SetLiveMeasurement(true);
  EXPECT_EQ(tool->ScopeSet->GetCount(), 3);
  EXPECT_FALSE(tool->AttachSignal(*tool->Scope.Signals.FindByLabel("ADC0")));

  // A node change rebuilds the scope over the same live channels: a channel
  // the old set had lost is back in the new one.
  ASSERT_TRUE(tool->ScopeSet->Delete(0));
  ASSERT_EQ(tool->ScopeSet->GetCount(), 2);
  tool->ReloadScopeChannels();
  EXPECT_EQ(tool->ScopeSet->GetCount(), 3);
  pumpMs(300);
  // Some five samples were recorded in the first 500 ms, but only about three fit into these 300
  // ms. The count can exceed the old one only if the channel was kept and not started afresh.
  EXPECT_GT(live("ADC0").SampleCount, recorded);
  tool->SetLiveMeasurement(false);
}
