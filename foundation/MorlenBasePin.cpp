/*
 * Manages the source pin's sample buffer and the teardown order of both pin classes.
 */
#include "foundation/MorlenBasePin.h"

TMorlenBaseOutputPin::TMorlenBaseOutputPin(TComponent* owner, TDispatchHandler dispatch, TChangeEvent onChange)
    : TMorlenBaseOutputPinProperty(owner, std::move(dispatch), std::move(onChange)), Samples(SampleGrowth) {}

TMorlenBaseOutputPin::~TMorlenBaseOutputPin() {
  // Runs first, so the handler still finds the samples and the whole pin intact.
  if (OnDestroy) OnDestroy(this);
  Samples.clear();
  SampleCount = 0;
  // The subscribers are told and freed by the base, then the pin disconnects.
}

std::string TMorlenBaseOutputPin::GetDisplayLabel() const { return BuildPinDisplayLabel(ItemLabel(), ItemUnits()); }

void TMorlenBaseOutputPin::AddSample(double time, double value) {
  // The vector's size is capacity here: with 1000 slots, the 1001st sample finds SampleCount at
  // 1000 and grows it to 2000 before the write.
  if (SampleCount == static_cast<int32_t>(Samples.size())) Samples.resize(Samples.size() + SampleGrowth);
  Samples[static_cast<size_t>(SampleCount)] = {time, value};
  ++SampleCount;
  LastSampleTime = time;
}

TMorlenBaseInputPin::TMorlenBaseInputPin(TComponent* chart, TReceiveHandler dispatch, TSecondCallback second)
    : TMorlenBaseInputPinProperty(chart, std::move(dispatch), std::move(second)) {}

TMorlenBaseInputPin::~TMorlenBaseInputPin() { OwnedObject.reset(); }
