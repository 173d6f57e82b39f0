/*
 * Carries one channel's conversion settings and samples into its live recording. UpdateConversion
 * copies the settings held in AData into the pin's own configuration, then SetupLiveChannel
 * describes them to the live channel. WriteLiveValue later adds the raw bytes, time and converted
 * value of a sample. Because the settings are copied, a change in AData takes effect only after
 * UpdateConversion runs again.
 */
#include "foundation/CFramePinSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/CommonFunc.h"
#include "platform/FixedFormats.h"

namespace {

double NumberOr0(const std::string& text) {
  double v = 0;
  return TryStrToFloat(text, v) ? v : 0.0;
}

// Copies the bit pattern instead of converting the number, so 1.0f becomes 0x3F800000 and not 1.
int32_t FloatBits(float f) {
  int32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

}  // namespace

TTester::TTester(TComponent* owner)
    : TMorlenBaseOutputPin(owner, [](TOWFloatSinkPin& sink, double value) { sink.Receive(value); }),
      AData(std::make_unique<TDataConvert>()) {
  ResetStatusRec(Status);
  Status.Kept = 0;
  if (IPinLiveChannelSource* reader = GlobalPinReader()) LiveChannel = reader->NewLiveChannel();
}

TTester::~TTester() {
  AData.reset();
  DisconnectAll();
  LiveChannel.reset();  // closes and deletes its temporary file
}

void TTester::SetHexId(const std::string& text) {
  HexId = text;
  // The extraction works on a copy, so HexId keeps the text exactly as given.
  std::string scan = text;
  HexIdValue = ExtractHexNumber(scan, true, true);
}

void TTester::UpdateConversion() {
  TPinConfiguration& cfg = PinConfiguration;
  cfg.IsFloat = AData->IsFloatType();
  cfg.IsSigned = AData->IsSignedType();
  cfg.ByteCount = AData->ByteCount;
  cfg.PeriodSeconds = SamplePeriod / 1000.0;
  cfg.ConversionOn = true;
  cfg.Linear = AData->IsAlgebraic();
  if (cfg.Linear) {
    ConversionData.Fields[1] = FloatBits(float(AData->FormulaScale));
    ConversionData.Fields[2] = FloatBits(float(AData->FormulaOffset));
    ConversionData.Fields[3] = FloatBits(0.0f);
    ConversionData.Fields[4] = FloatBits(1.0f);
  } else {
    // Both columns are resized together and an entry that is not a number becomes 0, so x and y of
    // one line keep the same index.
    cfg.TableX.assign(AData->Table.size(), 0.0);
    cfg.TableY.assign(AData->Table.size(), 0.0);
    for (size_t i = 0; i < AData->Table.size(); ++i) {
      cfg.TableX[i] = NumberOr0(TDataConvert::TableLineName(AData->Table[i]));
      cfg.TableY[i] = NumberOr0(TDataConvert::TableLineValue(AData->Table[i]));
    }
  }
  SetupLiveChannel();
}

void TTester::SetupLiveChannel() {
  // A channel that is already writing keeps the description it started with.
  if (!LiveChannel || LiveChannel->IsWriting()) return;
  TPinLiveDescription d;
  d.Name = ItemLabel();
  d.Units = ItemUnits();
  if (AData->IsFloatType()) {
    switch (AData->ByteCount) {
      case 4:
        d.DataKind = 5;
        break;
      case 8:
        d.DataKind = 6;
        break;
      case 10:
        d.DataKind = 7;
        break;
      default:
        break;
    }
  } else {
    d.DataKind = AData->IsSignedType() ? 3 : 4;
  }
  // WriteLiveValue hands over at most 12 raw bytes per sample.
  d.RawSize = std::min<uint8_t>(AData->ByteCount, 12);
  d.RightShift = AData->Shright;
  d.BitCount = uint8_t(AData->NoOfBits() & 0xFF);
  d.Linear = AData->IsAlgebraic();
  if (d.Linear) {
    d.Scale = AData->FormulaScale;
    d.Offset = AData->FormulaOffset;
  } else {
    for (const std::string& line : AData->Table)
      d.Table.emplace_back(NumberOr0(TDataConvert::TableLineName(line)), NumberOr0(TDataConvert::TableLineValue(line)));
  }
  LiveChannel->Configure(d);
}

void TTester::WriteLiveValue() {
  if (!LiveEnabled || !LiveChannel) return;
  uint8_t raw[12] = {};
  // Bounded by the type, the bytes present and the array: an 8-byte type with 2 raw bytes copies 2
  // and leaves the rest zero.
  const size_t n = std::min<size_t>({size_t(AData->ByteCount), AData->RawData.size(), sizeof raw});
  if (n) std::memcpy(raw, AData->RawData.data(), n);
  double ms = std::trunc(LastSampleTime * 1000.0);
  // Sample times are often whole milliseconds divided by 1000; the product can
  // land just below the whole number (1001 / 1000.0 * 1000 < 1001).
  if ((ms + 1) / 1000.0 <= LastSampleTime) ms += 1;
  // Clamped before the cast, since converting a double outside the uint32_t range is undefined.
  const uint32_t time = ms <= 0 ? 0 : ms >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(ms);
  LiveChannel->AddSample(time, raw, Value());
}
