#pragma once
// Conversion blocks (CC): how a channel's raw value becomes its physical
// value, and the builders that compose CC blocks for the MDF 3 and MDF 4
// writers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/MdfBlocks.h"

struct TmdfCDTableRec {
  double raw = 0;
  double physical = 0;
};
using TmdfCDTableRecords = std::vector<TmdfCDTableRec>;

struct TmdfCDTextRec {
  double value = 0;
  std::string text;
};

struct TmdfCDRangeRec {
  double lower = 0;
  double upper = 0;
  std::string text;
  uint32_t link = 0;  // TX block of the text, as read
};

class TmdfConversionData {
 public:
  explicit TmdfConversionData(TmdfCC* ACc) : cc(ACc) {}
  virtual ~TmdfConversionData() = default;
  virtual void SetBuffer(TmdfBufferValues* value) { buffer = value; }
  // Replaces the channel's decoder value by the physical value and stores it.
  virtual void Convert(TmdfCN& channel) = 0;
  virtual bool SameAs(const TmdfConversionData& other) const = 0;

  TmdfCC* cc;
  TmdfBufferValues* buffer = nullptr;

 protected:
  // Stores the physical number of the sample the decoder just stored.
  void Store(TmdfCN& channel, long double value);
};

class TmdfConversionDataLinear : public TmdfConversionData {
 public:
  TmdfConversionDataLinear(TmdfCC* cc, const std::vector<uint8_t>& p);
  void Convert(TmdfCN& channel) override;
  bool SameAs(const TmdfConversionData& other) const override;
  double p1 = 0, p2 = 0;
};

class TmdfConversionDataInterpolation : public TmdfConversionData {
 public:
  TmdfConversionDataInterpolation(TmdfCC* cc, const std::vector<uint8_t>& p);
  void Convert(TmdfCN& channel) override;
  bool SameAs(const TmdfConversionData& other) const override;
  TmdfCDTableRecords table;
};

class TmdfConversionDataTabular : public TmdfConversionDataInterpolation {
 public:
  using TmdfConversionDataInterpolation::TmdfConversionDataInterpolation;
  void Convert(TmdfCN& channel) override;
};

class TmdfConversionDataPolynomial : public TmdfConversionData {
 public:
  TmdfConversionDataPolynomial(TmdfCC* cc, const std::vector<uint8_t>& p);
  void Convert(TmdfCN& channel) override;
  bool SameAs(const TmdfConversionData& other) const override;
  double p[6] = {};
};

// Exponential and logarithmic share their parameters and differ in the function.
class TmdfConversionDataExponential : public TmdfConversionData {
 public:
  TmdfConversionDataExponential(TmdfCC* cc, const std::vector<uint8_t>& p);
  void Convert(TmdfCN& channel) override;
  bool SameAs(const TmdfConversionData& other) const override;
  double p[7] = {};
};

class TmdfConversionDataLogaritmic : public TmdfConversionDataExponential {
 public:
  using TmdfConversionDataExponential::TmdfConversionDataExponential;
  void Convert(TmdfCN& channel) override;
};

class TmdfConversionDataRational : public TmdfConversionData {
 public:
  TmdfConversionDataRational(TmdfCC* cc, const std::vector<uint8_t>& p);
  void Convert(TmdfCN& channel) override;
  bool SameAs(const TmdfConversionData& other) const override;
  double p[6] = {};
};

class TmdfConversionDataFormula : public TmdfConversionData {
 public:
  TmdfConversionDataFormula(TmdfCC* cc, const std::vector<uint8_t>& p);
  void Convert(TmdfCN&) override {}
  bool SameAs(const TmdfConversionData& other) const override;
  std::string formula;
};

class TmdfConversionDataText : public TmdfConversionData {
 public:
  TmdfConversionDataText(TmdfCC* cc, const std::vector<uint8_t>& p);
  void Convert(TmdfCN& channel) override;
  bool SameAs(const TmdfConversionData& other) const override;
  // The text of raw value x; false when no entry has it.
  bool TextOf(long double x, std::string& text) const;
  std::vector<TmdfCDTextRec> entries;
};

class TmdfConversionDataRangeText : public TmdfConversionData {
 public:
  TmdfConversionDataRangeText(TmdfCC* cc, const std::vector<uint8_t>& p);
  void Convert(TmdfCN& channel) override;
  bool SameAs(const TmdfConversionData& other) const override;
  // The text of raw value x of a channel of raw kind `rawKind`: its range's,
  // else the default's; false for a raw kind that is no number.
  bool TextOf(long double x, uint8_t rawKind, std::string& text) const;
  std::vector<TmdfCDRangeRec> entries;
};

class TmdfConversionDataDate : public TmdfConversionData {
 public:
  using TmdfConversionData::TmdfConversionData;
  void Convert(TmdfCN& channel) override;
  bool SameAs(const TmdfConversionData&) const override { return true; }
};

class TmdfConversionDataTime : public TmdfConversionData {
 public:
  using TmdfConversionData::TmdfConversionData;
  void Convert(TmdfCN& channel) override;
  bool SameAs(const TmdfConversionData&) const override { return true; }
};

class TmdfConversionDataIdentical : public TmdfConversionData {
 public:
  using TmdfConversionData::TmdfConversionData;
  void Convert(TmdfCN&) override {}
  bool SameAs(const TmdfConversionData&) const override { return true; }
};

class TmdfCC : public TmdfBlock {
 public:
  TmdfCC(TMDFReader* reader, TMDFWriter* writer, int64_t link, TmdfBlock* parent);
  ~TmdfCC() override;
  bool Read() override;
  bool ReadParameters();

  uint16_t rangeValid = 0;
  double minimum = 0, maximum = 0;
  std::string units;
  uint8_t kind = 12;
  uint16_t sizeInfo = 0;
  std::unique_ptr<TmdfConversionData> evaluator;

  TmdfCN* Channel() const;
  // The text a text or range table gives raw value x (a sample's physical
  // text, as its conversion stores it); false when it gives none.
  bool TextOfValue(long double x, std::string& text) const;
  std::string GetConversionTypeText() const;
  std::string GetFormulaText() const;
  bool SameAs(const TmdfCC& other) const;
  std::unique_ptr<TmdfCC> Copy(TMDFWriter* writer, TmdfBlock* parent, int64_t link) const;

  // Builders of MDF 3 CC bytes (writeBytes) for the writer.
  void BuildHeader();
  void SetLinearParameters(double offset, double factor);
  void AddInterpolationPoint(const TmdfCDTableRec& point);
  void AddTablePoint(const TmdfCDTableRec& point);
  void SetRationalParameters(double p1, double p2, double p3, double p4, double p5, double p6);
  void AddTextTableEntry(const TmdfCDTextRec& entry);
  // Appends the entry; its text is written as a TX block with the channel.
  void AddTextRangeEntry(const TmdfCDRangeRec& entry);

  // ##CC bytes for the MDF 4 writer; the unit text and the texts of a text
  // conversion go into ##TX blocks that the writer writes at once, ahead of
  // these bytes (unit link at offset 32, text links from offset 56).
  void BuildMdf4Linear(double offset, double factor);
  void BuildMdf4Rational(double p1, double p2, double p3, double p4, double p5, double p6);
  void BuildMdf4InterpolationTable(const TmdfCDTableRecords& points);
  void BuildMdf4Table(const TmdfCDTableRecords& points);
  // The MDF 4 form of the conversion that the MDF 3 bytes (built above or
  // copied from a source channel) describe: linear, rational, tables with and
  // without interpolation, value and range texts, or identity with a unit.
  // Kinds MDF 4 has no block for (polynomial, exponential, logarithmic,
  // formula, date, time) build nothing.
  void BuildMdf4FromConversion();
  std::vector<uint8_t> mdf4Bytes;
  // Texts of a copied range table: the writer writes them anew, since the
  // source's text links mean nothing in the new file.
  std::vector<std::string> rangeTexts;
  // Texts of a value-to-text table as UTF-8 (the MDF 3 bytes hold them
  // single-byte), for the MDF 4 form.
  std::vector<std::string> valueTexts;

 private:
  void AppendEntry(const uint8_t* bytes, size_t count);
  void BuildMdf4(uint8_t type, const std::vector<double>& values, const std::vector<std::string>& texts = {});
};

// Conversion type on file for a kind, and back.
uint16_t MdfConversionTypeOfKind(uint8_t kind);
