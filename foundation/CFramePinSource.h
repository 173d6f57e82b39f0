#pragma once
// The source pin of one live device channel: an output pin that also carries
// the channel's raw-value description and the live PIN channel into which
// every live sample is written, so that the scope's online mode and the PIN
// file of the measurement see the same samples.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/CDataConvert.h"
#include "foundation/CommonClass.h"
#include "foundation/MorlenBasePin.h"
#include "foundation/PinLiveChannel.h"

class TTester : public TMorlenBaseOutputPin {
 public:
  // Takes a new live channel from the global PIN reader (which must be set
  // before any live tester pin is created; without one the pin has none).
  explicit TTester(TComponent* owner);
  ~TTester() override;

  std::string HexId;
  int32_t HexIdValue = 2147483647;
  std::unique_ptr<IPinLiveChannel> LiveChannel;
  std::string AHexValue;
  std::unique_ptr<TDataConvert> AData;
  int32_t SamplePeriod = 0;
  TStatusRec Status{};

  void SetHexId(const std::string& text);
  void UpdateConversion();
  void SetupLiveChannel();
  void WriteLiveValue();
};
