/*
 * Turns a raw channel value into a number or a text through two routine pointers. Prepare chooses
 * them from Kind and Count and must run again whenever the kind or the entries change; Value and
 * Text then only call through them. Numeric kinds get their text by formatting the value, and text
 * kinds get their value by parsing the text, so both calls work for every kind. NaN stands for a
 * conversion without a numeric result.
 */
#include "formats/TPinConversion.h"

#include <cmath>
#include <limits>

#include "platform/FixedFormats.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint32_t kMaxText = 255;

uint32_t CutLength(const std::string& text) { return text.size() > kMaxText ? kMaxText : uint32_t(text.size()); }
}  // namespace

TPinConversion::TPinConversion(TPinCore* owner)
    : Owner(owner), C0DivC2(kNaN), C0DivC3(kNaN), C1DivC2(kNaN), C1DivC3(kNaN), MinusC3DivC2(kNaN) {}

void TPinConversion::Prepare() {
  // Cleared first, because the two fallbacks at the end fill in whichever pointer is still null.
  ValueRoutine = nullptr;
  TextRoutine = nullptr;
  if (Count == 0) {
    ValueRoutine = &TPinConversion::Identity;
  } else {
    switch (Kind) {
      case pckCoefficients:
        PrepareCoefficients();
        break;
      case pckTable:
        ValueRoutine = &TPinConversion::NearestTableEntry;
        break;
      case pckTableInterpolated:
        ValueRoutine = &TPinConversion::InterpolatedTable;
        break;
      case pckValueToText:
        TextRoutine = &TPinConversion::ExactValueToText;
        break;
      case pckRangeToText:
        TextRoutine = &TPinConversion::RangeToText;
        break;
      default:
        ValueRoutine = &TPinConversion::Identity;
        break;
    }
  }
  if (ValueRoutine && !TextRoutine) TextRoutine = &TPinConversion::ValueAsText;
  if (!ValueRoutine) ValueRoutine = &TPinConversion::TextAsValue;
}

void TPinConversion::PrepareCoefficients() {
  const double c0 = Coefficient(0), c1 = Coefficient(1), c2 = Coefficient(2), c3 = Coefficient(3);
  // One bit per non-zero coefficient of (c0 * x + c1) / (c2 * x + c3). Coefficients 0.5, -40, 0, 1
  // give 1 + 2 + 8 = 11, so Mask11 computes 0.5 * x - 40.
  CoefficientMask = uint8_t((c0 != 0 ? 1 : 0) | (c1 != 0 ? 2 : 0) | (c2 != 0 ? 4 : 0) | (c3 != 0 ? 8 : 0));
  C0DivC2 = C1DivC2 = MinusC3DivC2 = C0DivC3 = C1DivC3 = kNaN;
  if (c2 != 0) {
    C0DivC2 = c0 / c2;
    C1DivC2 = c1 / c2;
    MinusC3DivC2 = -c3 / c2;
  }
  if (c3 != 0) {
    C0DivC3 = c0 / c3;
    C1DivC3 = c1 / c3;
  }
  // Indexed by the mask. In the first four entries c2 and c3 are both zero, which makes the
  // denominator 0 for every x, hence NaN.
  static constexpr TValueRoutine kByMask[16] = {
      &TPinConversion::CoefficientsNaN, &TPinConversion::CoefficientsNaN, &TPinConversion::CoefficientsNaN,
      &TPinConversion::CoefficientsNaN, &TPinConversion::Mask4,           &TPinConversion::Mask5,
      &TPinConversion::Mask6,           &TPinConversion::Mask7,           &TPinConversion::Mask8,
      &TPinConversion::Mask9,           &TPinConversion::Mask10,          &TPinConversion::Mask11,
      &TPinConversion::Mask12,          &TPinConversion::Mask13,          &TPinConversion::Mask14,
      &TPinConversion::Mask15};
  ValueRoutine = kByMask[CoefficientMask & 15];
}

double TPinConversion::Value(double x) const {
  if (!ValueRoutine) return x;
  double value = kNaN;
  (this->*ValueRoutine)(value, x);
  return value;
}

std::string TPinConversion::Text(double x) const {
  std::string text;
  if (TextRoutine)
    (this->*TextRoutine)(text, x);
  else
    ValueAsText(text, x);
  return text;
}

uint32_t TPinConversion::EntryBytes() const {
  switch (Kind) {
    case pckCoefficients:
      return 8u * Count;
    case pckTable:
    case pckTableInterpolated:
      return 16u * Count;
    case pckValueToText: {
      uint32_t sum = 0;
      // 8 bytes of value and 1 of text length precede each text: "On" and "Off" take 11 + 12 = 23
      // bytes.
      for (size_t i = 0; i < Count && i < Texts.size(); ++i) sum += 9 + CutLength(Texts[i].Text);
      return sum;
    }
    case pckRangeToText: {
      uint32_t sum = 0;
      for (size_t i = 0; i < Count && i < Ranges.size(); ++i) sum += 17 + CutLength(Ranges[i].Text);
      return sum;
    }
    default:
      return 0;
  }
}

void TPinConversion::Identity(double& value, double x) const { value = x; }
void TPinConversion::CoefficientsNaN(double& value, double) const { value = kNaN; }
void TPinConversion::Mask4(double& value, double x) const { value = x == 0 ? kNaN : 0.0; }
void TPinConversion::Mask5(double& value, double x) const { value = x == 0 ? kNaN : C0DivC2; }
void TPinConversion::Mask6(double& value, double x) const { value = x == 0 ? kNaN : C1DivC2 / x; }
void TPinConversion::Mask7(double& value, double x) const { value = x == 0 ? kNaN : C1DivC2 / x + C0DivC2; }
void TPinConversion::Mask8(double& value, double) const { value = 0.0; }
void TPinConversion::Mask9(double& value, double x) const {
  value = Coefficient(0) == Coefficient(3) ? x : C0DivC3 * x;
}
void TPinConversion::Mask10(double& value, double) const { value = C1DivC3; }
void TPinConversion::Mask11(double& value, double x) const { value = C0DivC3 * x + C1DivC3; }
void TPinConversion::Mask12(double& value, double x) const { value = x == MinusC3DivC2 ? kNaN : 0.0; }
// Numerator and denominator are both divided by x, which is why 0 is answered first. With c0 10,
// c2 1, c3 5 and x 5 this gives 10 / (5 / 5 + 1) = 5.
void TPinConversion::Mask13(double& value, double x) const {
  if (x == MinusC3DivC2)
    value = kNaN;
  else if (x == 0)
    value = 0.0;
  else
    value = Coefficient(0) / (Coefficient(3) / x + Coefficient(2));
}
void TPinConversion::Mask14(double& value, double x) const {
  value = x == MinusC3DivC2 ? kNaN : Coefficient(1) / (x * Coefficient(2) + Coefficient(3));
}
void TPinConversion::Mask15(double& value, double x) const {
  value = x == MinusC3DivC2 ? kNaN : (x * Coefficient(0) + Coefficient(1)) / (x * Coefficient(2) + Coefficient(3));
}

bool TPinConversion::OutsideTable(double& value, double x, size_t& n) const {
  // The smaller of both counts keeps the index inside Table. The inputs must be in rising order,
  // as only the first and last are looked at.
  n = std::min<size_t>(Count, Table.size());
  if (n == 0)
    value = kNaN;
  else if (x <= Table[0].Input)
    value = Table[0].Output;
  else if (x >= Table[n - 1].Input)
    value = Table[n - 1].Output;
  else
    return false;
  return true;
}

// Tries every entry: between inputs 0 and 10, x = 6 gives the output for 10 and x = 5 the one for
// 0.
void TPinConversion::NearestTableEntry(double& value, double x) const {
  size_t n;
  if (OutsideTable(value, x, n)) return;
  size_t best = 0;
  double bestDistance = std::fabs(x - Table[0].Input);
  for (size_t i = 1; i < n; ++i) {
    const double distance = std::fabs(x - Table[i].Input);
    if (distance < bestDistance) {  // strict: a tie keeps the earlier entry
      best = i;
      bestDistance = distance;
    }
  }
  value = Table[best].Output;
}

void TPinConversion::InterpolatedTable(double& value, double x) const {
  size_t n;
  if (OutsideTable(value, x, n)) return;
  for (size_t j = 1; j < n; ++j) {
    // The first input above x ends the segment, so a.Input <= x < b.Input and the divisor is not
    // zero, even with repeated inputs. From (0, 0) to (10, 100), x = 2.5 gives 25.
    if (x < Table[j].Input) {
      const TPinConvTable& a = Table[j - 1];
      const TPinConvTable& b = Table[j];
      value = a.Output + (x - a.Input) * (b.Output - a.Output) / (b.Input - a.Input);
      return;
    }
  }
  // A NaN x gets here, as it fails every comparison.
  value = Table[n - 1].Output;
}

void TPinConversion::TextAsValue(double& value, double x) const {
  std::string text;
  if (TextRoutine) (this->*TextRoutine)(text, x);
  value = ::StrToFloatDef(text, kNaN);
}

void TPinConversion::ValueAsText(std::string& text, double x) const {
  double value = x;
  // Calling TextAsValue here could come back through TextRoutine and never end; x is formatted as
  // it is instead.
  if (ValueRoutine && ValueRoutine != &TPinConversion::TextAsValue) (this->*ValueRoutine)(value, x);
  text = ::FloatToStr(value);
}

void TPinConversion::ExactValueToText(std::string& text, double x) const {
  const size_t n = std::min<size_t>(Count, Texts.size());
  for (size_t i = 0; i < n; ++i) {
    // Exact comparison: the first equal entry wins, and without one the text is empty.
    if (Texts[i].Value == x) {
      text = Texts[i].Text;
      return;
    }
  }
  text.clear();
}

void TPinConversion::RangeToText(std::string& text, double x) const {
  const size_t n = std::min<size_t>(Count, Ranges.size());
  text.clear();
  if (n == 0) return;
  // Entry 0 is the default, and its own bounds are not looked at. The others include Low but not
  // High: 10 to 20 takes 10 and leaves 20 out.
  text = Ranges[0].Text;
  for (size_t j = 1; j < n; ++j) {
    if (Ranges[j].Low <= x && x < Ranges[j].High) {
      text = Ranges[j].Text;
      return;
    }
  }
}
