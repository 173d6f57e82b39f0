#pragma once
// Conversions of calculated values into the values or texts shown: formulas
// (linear, rational), number tables (step, interpolated) and text tables
// (exact values, ranges). Owned by the container whose signals use them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCCSReader;
class TcsRoot;

class TcsConversion {
 public:
  explicit TcsConversion(TCCSReader* reader) : Reader(reader) {}
  virtual ~TcsConversion() = default;
  TcsConversion(const TcsConversion&) = delete;
  TcsConversion& operator=(const TcsConversion&) = delete;

  virtual std::unique_ptr<TcsConversion> Clone() const = 0;
  virtual double Convert(double x) const = 0;
  virtual std::string ConvertToText(double x) const = 0;
  virtual const char* ClassName() const = 0;

  TCCSReader* Reader;
  TcsRoot* Root = nullptr;
  int32_t Id = 0;
  bool IsText = false;
  bool Written = false;
  int32_t WriteId = 0;
};

class TcsConversionLinear : public TcsConversion {
 public:
  explicit TcsConversionLinear(TCCSReader* reader) : TcsConversion(reader) {}
  double A = 1, B = 0;
  bool SetParameters(double a, double b);
  std::unique_ptr<TcsConversion> Clone() const override;
  double Convert(double x) const override;
  std::string ConvertToText(double x) const override;
  const char* ClassName() const override { return "TcsConversionLinear"; }
};

class TcsConversionRational : public TcsConversion {
 public:
  explicit TcsConversionRational(TCCSReader* reader) : TcsConversion(reader) {}
  double A = 0, B = 1, C = 0, D = 0, E = 0, F = 1;
  bool SetParameters(double a, double b, double c, double d, double e, double f);
  std::unique_ptr<TcsConversion> Clone() const override;
  double Convert(double x) const override;
  std::string ConvertToText(double x) const override;
  const char* ClassName() const override { return "TcsConversionRational"; }
};

// Rows of (input, output) kept sorted by input.
class TcsConversionNumberTable : public TcsConversion {
 public:
  using TcsConversion::TcsConversion;
  void AddRecord(double input, double output);
  // Without sorting: a loader appends every row, then sorts once.
  void AppendRecord(double input, double output);
  void Clear();
  int32_t GetCount() const;
  double GetInput(int32_t index) const { return Inputs.at(size_t(index)); }
  double GetOutput(int32_t index) const { return Outputs.at(size_t(index)); }
  void Sort();
  // Sorts rows appended from `first` on without sorting into the order that
  // adding them one at a time (AddRecord) gives, at a cost close to linear.
  void SortAppended(int32_t first);
  std::string ConvertToText(double x) const override;

  std::vector<double> Inputs;
  std::vector<double> Outputs;
};

class TcsConversionInterpolation : public TcsConversionNumberTable {
 public:
  using TcsConversionNumberTable::TcsConversionNumberTable;
  std::unique_ptr<TcsConversion> Clone() const override;
  double Convert(double x) const override;
  const char* ClassName() const override { return "TcsConversionInterpolation"; }
};

class TcsConversionTabular : public TcsConversionNumberTable {
 public:
  using TcsConversionNumberTable::TcsConversionNumberTable;
  std::unique_ptr<TcsConversion> Clone() const override;
  double Convert(double x) const override;
  const char* ClassName() const override { return "TcsConversionTabular"; }
};

class TcsConversionText : public TcsConversion {
 public:
  explicit TcsConversionText(TCCSReader* reader) : TcsConversion(reader) { IsText = true; }
  void AddRecord(int32_t value, const std::string& text);
  void AppendRecord(int32_t value, const std::string& text);
  void Clear();
  int32_t GetCount() const;
  int32_t GetValue(int32_t index) const { return Values.at(size_t(index)); }
  std::string GetText(int32_t index) const { return Texts.at(size_t(index)); }
  void Sort();
  // Sorts rows appended from `first` on without sorting into the order that
  // adding them one at a time (AddRecord) gives, at a cost close to linear.
  void SortAppended(int32_t first);
  std::unique_ptr<TcsConversion> Clone() const override;
  double Convert(double x) const override;
  std::string ConvertToText(double x) const override;
  const char* ClassName() const override { return "TcsConversionText"; }

  std::vector<int32_t> Values;
  std::vector<std::string> Texts;
};

class TcsConversionTextRange : public TcsConversion {
 public:
  explicit TcsConversionTextRange(TCCSReader* reader) : TcsConversion(reader) { IsText = true; }
  void AddRecord(const std::string& text, double lowBound, double highBound);
  void AppendRecord(const std::string& text, double lowBound, double highBound);
  void Clear();
  int32_t GetCount() const;
  double GetLowBound(int32_t index) const { return LowBounds.at(size_t(index)); }
  double GetHighBound(int32_t index) const { return HighBounds.at(size_t(index)); }
  std::string GetText(int32_t index) const { return Texts.at(size_t(index)); }
  void Sort();
  // Sorts rows appended from `first` on without sorting into the order that
  // adding them one at a time (AddRecord) gives, at a cost close to linear.
  void SortAppended(int32_t first);
  std::unique_ptr<TcsConversion> Clone() const override;
  double Convert(double x) const override;
  std::string ConvertToText(double x) const override;
  const char* ClassName() const override { return "TcsConversionTextRange"; }

  std::vector<double> LowBounds;
  std::vector<double> HighBounds;
  std::vector<std::string> Texts;
};

std::string CsConversionKindName(const TcsConversion* conversion);
std::string CsConversionFormulaText(const TcsConversion* conversion);

// The general real format of CCS files: at most 15 significant digits, no
// trailing zeros, fixed between 0.0001 and 1E15, otherwise one digit, "E" and
// the exponent ("1E20", "1.5E-7").
std::string CsFloatToText(double value);
// Any decimal number with optional sign, point and exponent; "." only.
bool CsTextToFloat(const std::string& text, double& value);
