/*
 * Turns raw frames of the module's inputs into calibration points and grades them. AddSample
 * gathers 20 frames into a block, then ignores the channel until ClearBlockComplete; value
 * extremes run on across blocks until ResetSampling, and their spread decides the class in
 * PassFail. AddMeasuredPoint stores the quietest block of the displayed channel under the selected
 * nominal, while AddModulePoint stores a point the module reports. Both find their slot by nominal
 * index, and the column in a point links it to the display and to the report order.
 */
#include "moduletool/TCalibrationManager.h"

#include "foundation/CommonFunc.h"
#include "platform/TextEncoding.h"

#include <cmath>
#include <cstdlib>

namespace qdek::moduletool {

namespace {

// Joins three bytes, lowest first, and copies bit 23 into the top byte, so FF FF FF gives -1 and
// 00 00 80 gives -8388608.
int32_t signed24(uint8_t b0, uint8_t b1, uint8_t b2) {
  uint32_t raw = b0 | (b1 << 8) | (static_cast<uint32_t>(b2) << 16);
  if (raw & 0x800000) raw |= 0xFF000000u;
  return static_cast<int32_t>(raw);
}

const char* kDegC =
    "\xC2\xB0"
    "C";

}  // namespace

// The order of the add calls fixes the channel indexes: 0 to 7 analog, 8 to 15 thermocouple, 16
// and 17 cold junction. Index must equal the position in the vector, since reclassify passes it
// back to PassFail as the channel. Frame identifiers are shown as three hex digits, so 992 becomes
// 0x3E0.
TCalibrationManager::TCalibrationManager() {
  auto add = [&](const std::string& name, int frameId, uint8_t kind, int number) {
    TOneCalibartionData d;
    d.Kind = kind;
    d.Index = static_cast<int32_t>(channels_.size());
    d.Number = number;
    d.FrameId = static_cast<int16_t>(frameId);
    static const char hex[] = "0123456789ABCDEF";
    d.FrameIdText = std::string("0x") + hex[(frameId >> 8) & 15] + hex[(frameId >> 4) & 15] + hex[frameId & 15];
    d.Name = name;
    channels_.push_back(d);
  };
  for (int i = 0; i < 8; ++i) add("ADC" + std::to_string(i), 992 + i, 0, i);
  for (int i = 0; i < 8; ++i) add("TC" + std::to_string(i), 1000 + i, 1, i);
  add("CJC_TCadc", 1008, 2, 0);
  add("CJC_Tsensor", 1009, 2, 1);
  rebuildColumnNominals(0);
  rebuildColumnNominals(1);
  ResetSampling(true, -1, true);
}

// Slots 0 to 3 of ColumnNominals belong to the analog kind and 4 to 7 to the thermocouples. The
// initial analog indexes 2, 3, 5 and 6 give -12, -9, 9 and 12.
void TCalibrationManager::rebuildColumnNominals(uint8_t kind) {
  const auto& source = kind == 0 ? AdcNominals : TcNominals;
  const size_t base = kind == 0 ? 0 : 4;
  for (size_t i = base; i < base + 4; ++i) ColumnNominals[i] = source[static_cast<size_t>(ColumnNominalIndex[i])];
}

// Hands out a copy, so later samples do not show in it; a bad index resets the output to an empty
// record with Index -1.
bool TCalibrationManager::GetChannel(int index, TOneCalibartionData& out) const {
  if (!valid(index)) {
    out = TOneCalibartionData{};
    return false;
  }
  out = channels_[static_cast<size_t>(index)];
  return true;
}

bool TCalibrationManager::FindChannelByFrameId(int32_t identifier, TOneCalibartionData& out) const {
  for (const auto& c : channels_)
    if (c.FrameId == identifier) {
      out = c;
      return true;
    }
  out = TOneCalibartionData{};
  return false;
}

// Does no range check, and a cold junction would get the analog list; callers test NominalCount
// first.
const std::array<double, 9>& TCalibrationManager::nominals(int channel) const {
  return channels_[static_cast<size_t>(channel)].Kind == 1 ? TcNominals : AdcNominals;
}

// Doubles as the guard for the point methods: 0 means a bad index or a cold junction, neither of
// which has nominals.
int TCalibrationManager::NominalCount(int channel) const {
  return valid(channel) && channels_[static_cast<size_t>(channel)].Kind < 2 ? 9 : 0;
}

// An index outside 0 to 8 selects the kind's default, initially 0 V or 0 degC. A channel without
// nominals also gives 0, so the result alone cannot tell the two apart.
int TCalibrationManager::GetNominal(int channel, int nominalIndex) const {
  if (NominalCount(channel) == 0) return 0;
  const auto& list = nominals(channel);
  if (nominalIndex < 0 || nominalIndex >= 9)
    nominalIndex = channels_[static_cast<size_t>(channel)].Kind == 1 ? TcDefaultIndex : AdcDefaultIndex;
  return static_cast<int>(std::lround(list[static_cast<size_t>(nominalIndex)]));
}

// Columns count from 0 here, and one outside 0 to 3 is taken as the first.
int TCalibrationManager::DefaultColumnNominal(int channel, int columnIndex) const {
  if (NominalCount(channel) == 0) return 0;
  if (columnIndex < 1 || columnIndex > 3) columnIndex = 0;
  const int base = channels_[static_cast<size_t>(channel)].Kind == 1 ? 4 : 0;
  return static_cast<int>(std::lround(ColumnNominals[static_cast<size_t>(base + columnIndex)]));
}

// Pads on the left to 8 characters: "+25 V" gets three spaces. Length goes through Utf8Length
// because the degree sign takes two bytes.
std::string TCalibrationManager::PointText(int channel, int index, bool useColumnDefault) const {
  const int n = useColumnDefault ? DefaultColumnNominal(channel, index) : GetNominal(channel, index);
  std::string text = (n > 0 ? "+" : "") + std::to_string(n) + " " + UnitText(channel, false);
  size_t len = Utf8Length(text);
  if (len < 8) text.insert(0, 8 - len, ' ');
  return text;
}

std::string TCalibrationManager::UnitText(int channel, bool millivolts) const {
  if (!valid(channel)) return {};
  switch (channels_[static_cast<size_t>(channel)].Kind) {
    case 0:
      return millivolts ? "mV" : "V";
    case 1:
      return kDegC;
    default:
      return {};
  }
}

std::string TCalibrationManager::RawKindText(int channel) const {
  if (!valid(channel)) return {};
  return channels_[static_cast<size_t>(channel)].Kind == 1 ? "Raw Temperature" : "Raw Voltage";
}

// Sets SignBit and Scale anew on each call because both kinds share them, which is why the method
// is not const. Thermocouples count 1/64 degC with the sign in bit 23; analog counts are in mV
// with the sign in bit 17.
double TCalibrationManager::SampleValue(int channel, uint8_t b0, uint8_t b1, uint8_t b2, bool extend, bool roundIt) {
  if (valid(channel) && channels_[static_cast<size_t>(channel)].Kind == 1) {
    SignBit = 0x800000;
    Scale = 0.015625;
  } else {
    SignBit = 0x20000;
    Scale = AdcScale();
  }
  return RawToValue(b0, b1, b2, extend, roundIt);
}

// The first reading of a frame feeds the block's extremes and so the noise; the second feeds the
// average.
void TCalibrationManager::AddSample(int channel, const uint8_t bytes[6]) {
  if (!valid(channel)) return;
  auto& c = channels_[static_cast<size_t>(channel)];
  if (c.BlockComplete) return;
  const int32_t first = signed24(bytes[0], bytes[1], bytes[2]);
  const int32_t second = signed24(bytes[3], bytes[4], bytes[5]);
  c.LastFirst = first;
  c.Seconds[static_cast<size_t>(c.SampleCount)] = second;
  c.SecondSum += second;
  if (c.SampleCount == 0) {
    c.BlockMin = c.BlockMax = first;
  } else {
    if (first < c.BlockMin) c.BlockMin = first;
    if (first > c.BlockMax) c.BlockMax = first;
  }
  // SampleCount returns to 0 as the 20th frame closes the block, which keeps the index into
  // Seconds below 20.
  if (++c.SampleCount < 20) return;

  c.Average = static_cast<int32_t>(std::nearbyint(static_cast<double>(c.SecondSum) / 20.0));
  c.Noise = static_cast<uint32_t>(static_cast<int64_t>(c.BlockMax) - c.BlockMin);
  c.SecondSum = 0;
  c.SampleCount = 0;
  c.BlockComplete = true;
  // Value comes from the second reading of the closing frame, and its extremes span blocks; after
  // a single block the spread is therefore 0.
  c.Value = SampleValue(channel, bytes[3], bytes[4], bytes[5], false, false);
  if (c.Value > c.MaxValue) c.MaxValue = c.Value;
  if (c.Value < c.MinValue) c.MinValue = c.Value;
  // Only the displayed channel competes for the best block, and on equal noise the earlier one
  // stays. Analog values are turned from mV into V here.
  if (channel == DisplayChannel && c.Noise < BestNoise) {
    BestNoise = c.Noise;
    BestValue = c.Kind == 0 ? c.Value / 1000.0 : c.Value;
    BestAverage = c.Average;
  }
}

// Sampling restarts on all channels whatever the channel argument says; it only limits which
// points are cleared, with a negative value meaning all. Clearing the selection also takes every
// point out of its column. Status is left as it was.
void TCalibrationManager::ResetSampling(bool clearPoints, int channel, bool clearSelection) {
  BestNoise = 0x7FFFFFFF;
  BestValue = 0;
  BestAverage = 0;
  for (auto& c : channels_) {
    c.SampleCount = 0;
    c.BlockComplete = false;
    c.LastFirst = c.Average = c.BlockMin = c.BlockMax = 0;
    c.Noise = 0;
    c.SecondSum = 0;
    c.Value = 0;
    c.Seconds.fill(0);
    // Infinite extremes let the first finished block set both.
    c.MinValue = std::numeric_limits<double>::infinity();
    c.MaxValue = -std::numeric_limits<double>::infinity();
    if (clearSelection) {
      c.SelectedNominal = -1;
      for (auto& p : c.Points) p.Column = 0;
    }
  }
  if (!clearPoints) return;
  for (auto& c : channels_) {
    if (channel >= 0 && c.Index != channel) continue;
    for (auto& p : c.Points) {
      p.Column = 0;
      p.Value = p.Spread = 0;
      p.FromModule = false;
      p.Numbers.clear();
      p.MeasuredRaw.fill(0);
      p.NominalRaw.fill(0);
    }
  }
}

// Limits are exclusive: with analog tolerances of 10 and 20 mV, a spread of 9.9 gives 1, 10 gives
// 2 and 20 gives 3. Bad indexes and cold junctions give 3.
uint8_t TCalibrationManager::PassFail(int channel) const {
  if (!valid(channel)) return 3;
  const auto& c = channels_[static_cast<size_t>(channel)];
  const double spread = c.MaxValue - c.MinValue;
  double low, med;
  if (c.Kind == 0) {
    low = AdcLowTolerance, med = AdcMedTolerance;
  } else if (c.Kind == 1) {
    low = TcLowTolerance, med = TcMedTolerance;
  } else {
    return 3;
  }
  if (spread < low) return 1;
  if (spread < med) return 2;
  return 3;
}

// Analog values may lie 1000 mV either side of the nominal, so 12 V accepts 11000 to 13000. The
// thermocouple band widens with temperature: at 400 degC it is 2.5 + 1.2 = 3.7 degrees.
bool TCalibrationManager::CheckOffset(int channel, int nominalIndex) const {
  if (!valid(channel)) return false;
  const auto& c = channels_[static_cast<size_t>(channel)];
  const double n = GetNominal(channel, nominalIndex);
  double centre = n, band = 1000;
  if (c.Kind == 0) {
    centre = n * 1000;
  } else if (c.Kind == 1) {
    band = 2.5 + 0.3 * std::fabs(n) / 100;
  }
  return c.Value >= centre - band && c.Value <= centre + band;
}

void TCalibrationManager::SelectNominal(int channel, int nominalIndex) {
  if (valid(channel) && nominalIndex >= 0 && nominalIndex < NominalCount(channel))
    channels_[static_cast<size_t>(channel)].SelectedNominal = nominalIndex;
}

// Unlike SelectNominal, this leaves a selection even when nothing matches: the first nominal in
// the list, not the nominal of value 0.
void TCalibrationManager::SelectNominalByText(int channel, const std::string& text) {
  if (NominalCount(channel) == 0) return;
  std::string scan = text;
  const int32_t n = ExtractInteger(scan, false, true);
  const auto& list = nominals(channel);
  int found = 0;
  for (int i = 0; i < 9; ++i)
    if (n != NoNumber && list[static_cast<size_t>(i)] == n) found = i;
  channels_[static_cast<size_t>(channel)].SelectedNominal = found;
}

// Besides storing the point, returns the nominal as raw counts, lowest byte first. For 100 degC
// that is 100 / 0.015625 = 6400, or 0x1900, sent out as 00 19 00. The value stored is BestValue,
// which AddSample gathers for DisplayChannel only.
void TCalibrationManager::AddMeasuredPoint(int channel, const uint8_t measured[3], uint8_t nominalOut[3]) {
  if (!valid(channel) || NominalCount(channel) == 0) return;
  auto& c = channels_[static_cast<size_t>(channel)];
  int k = c.SelectedNominal;
  if (k < 0 || k >= 9) k = c.Kind == 1 ? TcDefaultIndex : AdcDefaultIndex;
  const double n = GetNominal(channel, k);
  const double factor = c.Kind == 1 ? 0.015625 : AdcScale();
  const uint32_t signBit = c.Kind == 1 ? 0x800000 : 0x20000;
  double scaled = n / factor;
  // The analog factor is in mV per count while the nominal is in V.
  if (c.Kind == 0) scaled *= 1000;
  int64_t raw = static_cast<int64_t>(std::nearbyint(scaled));
  uint32_t bits = raw < 0 ? static_cast<uint32_t>(-raw) ^ (2 * signBit - 1) : static_cast<uint32_t>(raw);
  for (int i = 0; i < 3; ++i) nominalOut[i] = static_cast<uint8_t>(bits >> (8 * i));

  // Frees the column first, so that a lookup by column does not find an older point at another
  // nominal.
  for (auto& p : c.Points)
    if (p.Column == PointColumn) p.Column = 0;
  auto& p = c.Points[static_cast<size_t>(k)];
  p.FromModule = false;
  p.Value = BestValue;
  p.Spread = std::fabs(c.MaxValue - c.MinValue);
  p.Column = PointColumn;
  for (int i = 0; i < 3; ++i) {
    p.MeasuredRaw[static_cast<size_t>(i)] = measured[i];
    p.NominalRaw[static_cast<size_t>(i)] = nominalOut[i];
  }
  p.Class = PassFail(channel);
  // Only a failure changes the status here; for classes 1 and 2 the caller's status stands.
  if (p.Class == 3) c.Status = 2;
}

// The last three reply bytes name the nominal and the first three hold the measured value. A
// nominal decoded as 12000 mV becomes 12 and lands in slot 6 of the initial list.
void TCalibrationManager::AddModulePoint(int channel, int pointNumber, const uint8_t reply[6]) {
  if (!valid(channel) || NominalCount(channel) == 0) return;
  const bool analog = channels_[static_cast<size_t>(channel)].Kind == 0;
  double n = SampleValue(channel, reply[3], reply[4], reply[5], true, true);
  if (analog) n /= 1000.0;
  const auto& list = nominals(channel);
  const double wanted = std::nearbyint(n);
  int k = -1;
  for (int i = 0; i < 9; ++i)
    if (list[static_cast<size_t>(i)] == wanted) k = i;
  // An unlisted nominal raises the event and stores nothing, so the channel's points and status
  // stay unchanged.
  if (k < 0) {
    if (OnNominalMismatch) OnNominalMismatch(channel, pointNumber, n);
    return;
  }
  // The analog value stays in mV here, whereas AddMeasuredPoint stores V; FromModule tells readers
  // which unit applies.
  const double value = SampleValue(channel, reply[0], reply[1], reply[2], true, false);
  auto& c = channels_[static_cast<size_t>(channel)];
  auto& p = c.Points[static_cast<size_t>(k)];
  p.Value = value;
  p.Numbers.push_back(pointNumber);
  p.Column = pointNumber;
  p.Class = 1;
  p.FromModule = true;
  for (size_t i = 0; i < 3; ++i) {
    p.MeasuredRaw[i] = reply[i];
    p.NominalRaw[i] = reply[3 + i];
  }
  c.Status = 3;
}

// Returns 255 when no point holds the column. Unset points carry column 0, so ask for real columns
// only.
uint8_t TCalibrationManager::PointClassForColumn(int channel, int column) const {
  if (!valid(channel)) return 255;
  for (const auto& p : channels_[static_cast<size_t>(channel)].Points)
    if (p.Column == column) return p.Class;
  return 255;
}

bool TCalibrationManager::PointFromModuleForColumn(int channel, int column) const {
  if (!valid(channel)) return false;
  for (const auto& p : channels_[static_cast<size_t>(channel)].Points)
    if (p.Column == column) return p.FromModule;
  return false;
}

// The point keeps its values and its column and only loses its module mark; the status becomes 1
// even when no point holds the column.
void TCalibrationManager::ReleaseColumn(int channel, int column) {
  if (!valid(channel)) return;
  auto& c = channels_[static_cast<size_t>(channel)];
  c.Status = 1;
  for (auto& p : c.Points)
    if (p.Column == column) {
      p.FromModule = false;
      break;
    }
}

void TCalibrationManager::ClearBlockComplete(int channel) {
  if (valid(channel)) channels_[static_cast<size_t>(channel)].BlockComplete = false;
}

void TCalibrationManager::SetStatus(int channel, uint8_t status) {
  if (valid(channel)) channels_[static_cast<size_t>(channel)].Status = status;
}

void TCalibrationManager::ClearStatuses() {
  for (auto& c : channels_) c.Status = 0;
}

// Grades set points again after a tolerance change by feeding each stored spread to PassFail
// through MaxValue and MinValue, which are overwritten on the way. The channel status is not
// derived again.
void TCalibrationManager::reclassify(uint8_t kind) {
  for (auto& c : channels_) {
    if (c.Kind != kind) continue;
    for (auto& p : c.Points) {
      if (p.Column == 0) continue;
      c.MaxValue = p.Spread;
      c.MinValue = 0;
      p.Class = PassFail(c.Index);
    }
  }
}

void TCalibrationManager::SetAdcLowTolerance(double v) {
  AdcLowTolerance = v;
  reclassify(0);
}
void TCalibrationManager::SetAdcMedTolerance(double v) {
  AdcMedTolerance = v;
  reclassify(0);
}
void TCalibrationManager::SetTcLowTolerance(double v) {
  TcLowTolerance = v;
  reclassify(1);
}
void TCalibrationManager::SetTcMedTolerance(double v) {
  TcMedTolerance = v;
  reclassify(1);
}

// A short list replaces only the leading nominals. New values reach ColumnNominals only through a
// later call with the kind's flags.
void TCalibrationManager::SetNominals(const std::vector<double>& list, int what) {
  if (what == 1 || what == 2) {
    auto& target = what == 1 ? AdcNominals : TcNominals;
    for (size_t i = 0; i < target.size() && i < list.size(); ++i) target[i] = list[i];
    return;
  }
  if (what != 3 && what != 4) return;
  // Only this kind's columns: the other kind keeps the flags applied to it.
  rebuildColumnNominals(what == 3 ? 0 : 1);
  const size_t base = what == 3 ? 0 : 4;
  const auto& source = what == 3 ? AdcNominals : TcNominals;
  size_t taken = 0;
  for (size_t i = 0; i < 9 && i < list.size() && taken < 4; ++i) {
    if (list[i] == 0) continue;
    // Fills this column and those after it, so with fewer than four flags the last nominal
    // repeats: flags on -12 and -9 alone give -12, -9, -9, -9. Without flags the rebuilt defaults
    // remain, and a fifth flag is ignored.
    for (size_t col = taken; col < 4; ++col) ColumnNominals[base + col] = source[i];
    ++taken;
  }
}

// Numbers each channel's set points from 1 by column: columns 3, 1, 0, 4 get orders 2, 1, 0, 3,
// where 0 means not reported. The stable sort keeps nominal order within a column. The two maxima
// give the largest point count per kind.
void TCalibrationManager::NumberPointsForReport() {
  MaxAdcPoints = MaxTcPoints = 0;
  for (auto& c : channels_) {
    if (c.Kind > 1) continue;
    std::vector<TOneCalPoint*> set;
    for (auto& p : c.Points) {
      p.ReportOrder = 0;
      if (p.Column != 0) set.push_back(&p);
    }
    std::stable_sort(set.begin(), set.end(), [](auto* a, auto* b) { return a->Column < b->Column; });
    for (size_t i = 0; i < set.size(); ++i) set[i]->ReportOrder = static_cast<int32_t>(i + 1);
    int& best = c.Kind == 0 ? MaxAdcPoints : MaxTcPoints;
    if (static_cast<int>(set.size()) > best) best = static_cast<int>(set.size());
  }
}

// Factors are four times the scale of one raw count, as in 4 * 0.015625 = 0.0625 for
// thermocouples; hardware 3.3 without the flag has a fixed analog factor instead.
void TCalibrationManager::DbcScale(bool flag, int kind, double& offset, double& factor) const {
  offset = 0;
  if (kind == 1) {
    factor = 0.0625;
  } else {
    factor = (HwVersion() == "3.3" && !flag) ? 0.304636 : 4 * AdcScale();
  }
}

}  // namespace qdek::moduletool
