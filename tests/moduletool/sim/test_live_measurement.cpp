#include "ModuleSimFixture.h"

using namespace qdek::moduletool;
using qdektest::ModuleSim;

TEST_F(ModuleSim, LiveFramesOfEveryKindReachTheScopeChannels) {
  start({1});
  auto* m = modules[0];
  m->inputs.adc = {1000, -200, 0, 0, 0, 0, 0, 0};
  m->inputs.tc = {400, -16, 0, 0, 0, 0, 0, 0};
  m->inputs.pins = {1000, 0, 0};
  m->inputs.digital = 0x05;
  auto& c = m->editConfig();
  for (int g = 0; g < 6; ++g) c.groups[static_cast<size_t>(g)].rate = 0x13;
  c.groups[4].flags = 0x82;
  c.groups[5].flags = 0x8A;  // pin 1: frequency, Intel
  m->reschedule();
  for (int ch = 0; ch < 23; ++ch) tool->Scope.AddSignal(tool->CreateChannelSignal(ch));
  tool->SetLiveMeasurement(true);
  EXPECT_EQ(tool->ConvTables.GetChannelFrame(0), 0x181u);
  EXPECT_EQ(tool->ConvTables.GetChannelFrame(8), 0x186u);
  for (int i = 0; i < 1000; ++i) {
    simbus::world().advanceMs(1);
    netquay->Pump();
  }
  tool->SetLiveMeasurement(false);
  auto last = [&](const std::string& label) {
    const TQDekSignal* s = tool->Scope.Signals.FindByLabel(label);
    EXPECT_TRUE(s && s->SampleCount > 0) << label;
    return s && s->SampleCount ? s->Samples[static_cast<size_t>(s->SampleCount - 1)].Value : -12345.0;
  };
  // Software range item 2 (code 3, factor 1), hardware range 1, version 4.2.
  EXPECT_NEAR(last("ADC0"), 1000 * 0.265249, 1e-6);
  EXPECT_NEAR(last("ADC1"), -199 * 0.265249, 1e-6);
  EXPECT_DOUBLE_EQ(last("TC0"), 25.0);
  EXPECT_DOUBLE_EQ(last("TC1"), -0.9375);
  EXPECT_DOUBLE_EQ(last("Ch1"), 1000.0);
  EXPECT_EQ(last("PIN1"), 1);
  EXPECT_EQ(last("PIN2"), 0);
  EXPECT_EQ(last("PIN3"), 1);
  EXPECT_GE(tool->Scope.Signals.FindByLabel("ADC0")->SampleCount, 8);
}
