#pragma once
// The signal pins every displayed signal travels on: the source pin with its
// sample buffer, and the chart's sink pin.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/MorlenBasePinProperties.h"

#pragma pack(push, 1)
struct TPinSample {
  double Time;
  double Value;
};
#pragma pack(pop)
static_assert(sizeof(TPinSample) == 16);

using TPinSamples = std::vector<TPinSample>;

// How a live channel's raw values are laid out and converted.
struct TPinConfiguration {
  bool IsSigned = false;
  bool IsFloat = false;
  uint8_t ByteCount = 0;
  double PeriodSeconds = 0;
  bool ConversionOn = false;
  bool Linear = false;
  std::vector<double> TableX;
  std::vector<double> TableY;
};

class TMorlenBaseOutputPin : public TMorlenBaseOutputPinProperty {
 public:
  static constexpr int32_t SampleGrowth = 1000;

  TMorlenBaseOutputPin(TComponent* owner, TDispatchHandler dispatch = {}, TChangeEvent onChange = {});
  // OnDestroy, the samples emptied, then every subscriber told OnToDelete.
  ~TMorlenBaseOutputPin() override;

  std::string DisplayLabel() const { return GetDisplayLabel(); }
  std::string GetDisplayLabel() const;
  // Appends a sample, growing the buffer by SampleGrowth when it is full.
  void AddSample(double time, double value);

  std::function<void(TMorlenBaseOutputPin* Sender)> OnDestroy;
  bool LiveEnabled = false;
  TPinConfiguration PinConfiguration;
  TPinSamples Samples;  // its size is the buffer's length; SampleCount are used
  int32_t SampleCount = 0;
  double LastSampleTime = 0;
};

class TMorlenBaseInputPin : public TMorlenBaseInputPinProperty {
 public:
  TMorlenBaseInputPin(TComponent* chart, TReceiveHandler dispatch = {}, TSecondCallback second = {});
  ~TMorlenBaseInputPin() override;

  std::string DisplayLabel() const { return BuildPinDisplayLabel(ItemLabel, ItemUnits); }
  // Any object the creator hands over; freed with the pin.
  std::shared_ptr<void> OwnedObject;
};
