#pragma once
// How one raw value of a module channel is laid out and converted: data type
// and byte order (giving a numeric type code and byte count), bit position and
// width, a straight-line formula in x or a conversion table, display precision.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ExpressionParser.h"

class TDataConvert {
 public:
  TDataConvert();
  ~TDataConvert();
  TDataConvert(const TDataConvert&) = delete;
  TDataConvert& operator=(const TDataConvert&) = delete;

  const std::string& DatatypeLabel() const { return datatypeLabel_; }
  void SetDatatypeLabel(const std::string& label);
  const std::string& EndianLabel() const { return endianLabel_; }
  void SetEndianLabel(const std::string& label);
  uint16_t NoOfBits() const { return noOfBits_; }
  void SetNoOfBits(uint16_t bits);
  // "Algebric" selects the formula, anything else the conversion table.
  const std::string& FormulaType() const { return formulaType_; }
  void SetFormulaType(const std::string& type) { formulaType_ = type; }
  // Reads back the straight line of FormulaScale and FormulaOffset.
  std::string GetFormula() const;
  std::string Formula() const { return GetFormula(); }
  void SetFormula(const std::string& text);
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t precision);
  const std::string& PrecisionFormat() const { return precisionFormat_; }

  bool IsFloatType() const { return TypeCode >= 10 && TypeCode <= 13; }
  bool IsSignedType() const;
  bool IsAlgebraic() const { return formulaType_ == "Algebric"; }

  // The line a*x+b of one side of a formula; throws EConvertError when a
  // coefficient is not a number.
  static void ParseLinearTerm(const std::string& text, double& a, double& b);
  // Name and value of a conversion-table line "x=y".
  static std::string TableLineName(const std::string& line);
  static std::string TableLineValue(const std::string& line);

  double FormulaScale = 0;
  double FormulaOffset = 0;
  uint8_t FirstBitPos = 0;
  uint8_t BytePosition = 0;
  uint8_t Size = 0;
  uint32_t BitMask = 0;
  uint8_t Shleft = 0;
  uint8_t Shright = 0;

  int32_t TypeCode = 0;
  uint8_t ByteCount = 8;
  std::vector<uint8_t> RawData;
  std::vector<std::string> Table;  // "x=y" lines
  const std::string& FormulaText() const { return formulaText_; }
  TExpressionParser& Parser() { return *parser_; }

 private:
  void UpdateTypeCode();
  void setLongWord(int32_t lsbFirstCode, bool msbFirst);

  std::string datatypeLabel_;
  std::string endianLabel_ = "MSB First";
  uint16_t noOfBits_ = 0;
  std::string formulaType_;
  std::string formulaText_ = "x";
  int32_t precision_ = 10;
  std::string precisionFormat_;
  std::unique_ptr<TExpressionParser> parser_;
};
