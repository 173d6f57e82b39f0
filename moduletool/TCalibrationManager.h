#pragma once
// Calibration data of the module's analog, thermocouple and cold-junction
// inputs: 20-frame sample statistics, pass/fail classes and the points.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "moduletool/TCustomManager.h"

namespace qdek::moduletool {

struct TOneCalPoint {
  double Value = 0;  // V (tool-measured analog), mV (module analog) or degC
  double Spread = 0;
  uint8_t Class = 0;  // 1 low, 2 medium, 3 high
  bool FromModule = false;
  std::vector<int32_t> Numbers;
  int32_t Column = 0;  // 1..4, 0 = not set
  int32_t ReportOrder = 0;
  std::array<uint8_t, 3> MeasuredRaw{};
  std::array<uint8_t, 3> NominalRaw{};
};

// Readings are kept signed: both ADC (sign-extended 18-bit) and thermocouple
// counts are 24-bit two's complement, and sums or extremes taken on the raw
// unsigned bits go wrong as soon as readings straddle zero.
struct TOneCalibartionData {
  uint8_t Kind = 0;  // 0 analog, 1 thermocouple, 2 cold junction
  int32_t Index = -1;
  int32_t Number = 0;
  int16_t FrameId = 0;
  std::string FrameIdText;
  std::string Name;
  int32_t LastFirst = 0;
  std::array<int32_t, 20> Seconds{};
  int32_t Average = 0;
  uint32_t Noise = 0;
  int32_t BlockMin = 0, BlockMax = 0;
  int64_t SecondSum = 0;
  double Value = 0;
  double MaxValue = -std::numeric_limits<double>::infinity();
  double MinValue = std::numeric_limits<double>::infinity();
  uint8_t Status = 0;  // 0 none, 1 measured, 2 failed, 3 from module, 4 incomplete
  std::array<TOneCalPoint, 9> Points{};
  bool BlockComplete = false;
  int32_t SampleCount = 0;
  int32_t SelectedNominal = -1;
};

class TCalibrationManager : public TCustomManager {
 public:
  static constexpr int ChannelTotal = 18;
  using TNominalMismatch = std::function<void(int channel, int pointNumber, double value)>;

  TCalibrationManager();

  bool GetChannel(int index, TOneCalibartionData& out) const;
  int ChannelCount() const { return static_cast<int>(channels_.size()); }
  bool FindChannelByFrameId(int32_t identifier, TOneCalibartionData& out) const;
  int NominalCount(int channel) const;
  int GetNominal(int channel, int nominalIndex) const;
  int DefaultColumnNominal(int channel, int columnIndex) const;
  std::string PointText(int channel, int index, bool useColumnDefault) const;
  std::string UnitText(int channel, bool millivolts) const;
  std::string RawKindText(int channel) const;
  double SampleValue(int channel, uint8_t b0, uint8_t b1, uint8_t b2, bool extend, bool roundIt);
  // bytes = sample frame data bytes 1 to 6.
  void AddSample(int channel, const uint8_t bytes[6]);
  void ResetSampling(bool clearPoints, int channel, bool clearSelection);
  uint8_t PassFail(int channel) const;
  bool CheckOffset(int channel, int nominalIndex) const;
  void SelectNominal(int channel, int nominalIndex);
  // The integer in the text looked up in the kind's nominals (last match; 0 when none).
  void SelectNominalByText(int channel, const std::string& text);
  void AddMeasuredPoint(int channel, const uint8_t measured[3], uint8_t nominalOut[3]);
  // reply = module reply bytes 2 to 7.
  void AddModulePoint(int channel, int pointNumber, const uint8_t reply[6]);
  uint8_t PointClassForColumn(int channel, int column) const;
  bool PointFromModuleForColumn(int channel, int column) const;
  void ReleaseColumn(int channel, int column);
  void ClearBlockComplete(int channel);
  void SetStatus(int channel, uint8_t status);
  void ClearStatuses();
  void SetAdcLowTolerance(double v);
  void SetAdcMedTolerance(double v);
  void SetTcLowTolerance(double v);
  void SetTcMedTolerance(double v);
  // what: 1 analog nominals, 2 thermocouple nominals, 3/4 "use" flags of the
  // analog/thermocouple kind.
  void SetNominals(const std::vector<double>& list, int what);
  void NumberPointsForReport();
  void DbcScale(bool flag, int kind, double& offset, double& factor) const;

  // The channel record the procedure writes to directly.
  TOneCalibartionData& Channel(int index) { return channels_[static_cast<size_t>(index)]; }

  std::array<double, 9> AdcNominals{-40, -25, -12, -9, 0, 9, 12, 25, 40};
  std::array<double, 9> TcNominals{-100, -50, 0, 50, 100, 200, 400, 800, 1200};
  int AdcDefaultIndex = 4, TcDefaultIndex = 2;
  std::array<int, 8> ColumnNominalIndex{2, 3, 5, 6, 1, 2, 4, 5};
  std::array<double, 8> ColumnNominals{};
  double AdcLowTolerance = 10, AdcMedTolerance = 20;
  double TcLowTolerance = 0.5, TcMedTolerance = 2.5;
  TNominalMismatch OnNominalMismatch;
  int PointColumn = 1;
  int DisplayChannel = 0;
  uint32_t BestNoise = 0x7FFFFFFF;
  int32_t BestAverage = 0;
  double BestValue = 0;
  int MaxAdcPoints = 0, MaxTcPoints = 0;

 private:
  bool valid(int channel) const { return channel >= 0 && channel < ChannelCount(); }
  const std::array<double, 9>& nominals(int channel) const;
  void reclassify(uint8_t kind);
  void rebuildColumnNominals(uint8_t kind);

  std::vector<TOneCalibartionData> channels_;
};

}  // namespace qdek::moduletool
