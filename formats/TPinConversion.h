#pragma once
// Conversion of a PIN channel's raw value into its physical value or text.
// The kind and entries come from the channel record; Prepare picks the routine
// once so that per-sample conversion is a single indirect call.
#include <cstdint>
#include <string>
#include <vector>

class TPinCore;

struct TPinConvTable {
  double Input = 0;
  double Output = 0;
};

struct TPinConvText {
  double Value = 0;
  std::string Text;
};

struct TPinConvRange {
  double Low = 0;
  double High = 0;
  std::string Text;
};

enum TPinConversionKind : uint8_t {
  pckNone = 0,
  pckCoefficients = 1,
  pckTable = 2,
  pckTableInterpolated = 3,
  pckValueToText = 4,
  pckRangeToText = 5,
};

class TPinConversion {
 public:
  using TValueRoutine = void (TPinConversion::*)(double& value, double x) const;
  using TTextRoutine = void (TPinConversion::*)(std::string& text, double x) const;

  explicit TPinConversion(TPinCore* owner);

  TPinCore* Owner = nullptr;
  uint8_t CoefficientMask = 0;
  double C0DivC2, C0DivC3, C1DivC2, C1DivC3, MinusC3DivC2;
  uint8_t Kind = pckNone;
  std::vector<double> Coefficients;
  std::vector<TPinConvTable> Table;
  std::vector<TPinConvText> Texts;
  std::vector<TPinConvRange> Ranges;
  uint8_t Count = 0;
  TValueRoutine ValueRoutine = nullptr;
  TTextRoutine TextRoutine = nullptr;

  void Prepare();
  void PrepareCoefficients();

  // Calls the prepared routines; an unprepared conversion passes X through.
  double Value(double x) const;
  std::string Text(double x) const;

  // Bytes of the conversion entries in a channel record, texts counted as
  // written (cut to 255 bytes).
  uint32_t EntryBytes() const;

 private:
  double Coefficient(size_t i) const { return i < Coefficients.size() ? Coefficients[i] : 0.0; }

  void Identity(double& value, double x) const;
  void CoefficientsNaN(double& value, double x) const;
  void Mask4(double& value, double x) const;
  void Mask5(double& value, double x) const;
  void Mask6(double& value, double x) const;
  void Mask7(double& value, double x) const;
  void Mask8(double& value, double x) const;
  void Mask9(double& value, double x) const;
  void Mask10(double& value, double x) const;
  void Mask11(double& value, double x) const;
  void Mask12(double& value, double x) const;
  void Mask13(double& value, double x) const;
  void Mask14(double& value, double x) const;
  void Mask15(double& value, double x) const;
  // An empty table (NaN), or x at or beyond either end (that end's output):
  // true with value set. `n` is the number of entries in use.
  bool OutsideTable(double& value, double x, size_t& n) const;
  void NearestTableEntry(double& value, double x) const;
  void InterpolatedTable(double& value, double x) const;
  void TextAsValue(double& value, double x) const;

  void ValueAsText(std::string& text, double x) const;
  void ExactValueToText(std::string& text, double x) const;
  void RangeToText(std::string& text, double x) const;
};
