#pragma once
// Calculated signals: the base TcsData (description, selection, evaluation
// slot) and the formula kind with its expression language. Evaluation is
// driven from outside: the consumer sets CurrentTime and calls Calculate; the
// evaluator fires OnCCSBeforeCalculate, whose handler fills the inputs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SignalSourceReader.h"

class TCCSReader;
class TcsRoot;
class TcsConversion;
class TcsData;

// One input item of a calculated signal.
struct TcsItemRecord {
  uint8_t Source = 0;  // 0 MDF channel, 1 recording signal, 3 calculated signal
  std::string Reference;
  std::string FileName;
  uint16_t SignalId = 0;
  std::string SignalName;
  void* Item = nullptr;  // the resolved source object; set by the consumer
  int64_t Raw = 0;
  bool HasRaw = true;  // false when the input had no whole value to give Raw
  double Physical = 0;

  // Raw := the unconverted value rounded to a whole number (ties to even), as
  // the 64 bits a signed or an unsigned 64-bit integer holds it in; none
  // (HasRaw false) for NaN, an infinity or a value beyond both ranges.
  void SetRaw(double value);
};
using PcsItemRecord = TcsItemRecord*;
using PcsItemRecords = std::vector<PcsItemRecord>;

enum : uint8_t { csSourceMdf = 0, csSourceRecording = 1, csSourcePin = 2, csSourceCalculated = 3 };

// One array of evaluation times (seconds) per recording index.
using csTimeArray = std::vector<std::vector<double>>;

using TOnCCSBeforeCalculate = std::function<void(TcsData* sender)>;
using TOnCollectTimeArray = std::function<void(TcsData* signal, csTimeArray& times)>;

class TcsData : public TSourceObject {
 public:
  using TEvaluator = double (*)(TcsData& signal, int32_t recordingIndex);

  TcsData(TCCSReader* reader, TcsRoot* root);
  ~TcsData() override;
  TcsData(const TcsData&) = delete;
  TcsData& operator=(const TcsData&) = delete;

  const char* ClassName() const override = 0;
  const char* ParentClassName() const override { return "TcsData"; }

  TcsRoot* Root;
  TCCSReader* Reader;
  bool Selected = false;
  TOnCCSBeforeCalculate OnCCSBeforeCalculate;
  TOnCollectTimeArray OnCollectTimeArray;
  std::string Name;
  std::string Units;
  std::string Description;
  uint8_t DataType = 0;
  int32_t Rate = -1;
  std::string RateItem;
  PcsItemRecord RateItemRecord = nullptr;
  TcsConversion* Conversion = nullptr;  // owned by the container
  uint8_t Kind = 0;
  bool Modified = false;
  bool Resolved = true;
  double CurrentTime = 0;
  TEvaluator Evaluator = nullptr;
  double Value = 0;
  uint16_t RecordingIndex = 0;
  std::vector<std::string> HistoryFiles[5];
  // Set while the signal is being evaluated: a calculated input that leads
  // back here is a cycle.
  bool Evaluating = false;

  void Calculate(uint16_t recordingIndex, bool convert);
  double ApplyConversion(double x) const;
  uint8_t GetBitWidth() const;
  std::string GetDataTypeKeyword() const;
  std::string GetDataTypeName() const;
  std::string GetItemTypeName() const;
  std::string GetKindName() const;
  bool IsNumeric() const;
  bool HasTextConversion() const;
  void SetSelected(bool value);
  virtual void ResolveRateItem();
  void ReadNotes();
  // The file whose references the signal's messages are about; empty for a
  // signal not saved to a file yet.
  std::string SourceFile() const;
  // False when the notes file could not be written (reported); the note is kept while loaded.
  bool AddNote(const std::string& note, double time);
  // The input records that the before-calculate handler fills, in order.
  virtual PcsItemRecords InputItems() const = 0;

  void FireBeforeCalculate() {
    if (OnCCSBeforeCalculate) OnCCSBeforeCalculate(this);
  }
};

enum TcsNodeKind : uint8_t { nkOperator, nkFunction, nkConstant, nkReference };

// One node of a compiled expression; allocated by the compiler, owned by the tree.
struct TcsFormulaNode {
  TcsNodeKind NodeKind = nkConstant;
  TcsFormulaNode* Parent = nullptr;
  bool IsConstant = false;
  double NodeValue = 0;
  uint8_t Code = 0;
  TcsFormulaNode* Left = nullptr;             // operator's left operand, function's argument
  TcsFormulaNode* Right = nullptr;            // operator's right operand
  std::unique_ptr<TcsItemRecord> ItemRecord;  // reference nodes; null when refused
};
using PcsFormulaNodes = std::vector<TcsFormulaNode*>;

class TcsDataFormula : public TcsData {
 public:
  TcsDataFormula(TCCSReader* reader, TcsRoot* root);
  ~TcsDataFormula() override;
  const char* ClassName() const override { return "TcsDataFormula"; }

  TcsFormulaNode* Tree = nullptr;
  PcsFormulaNodes Leaves;
  std::string Expression;
  std::string ErrorText;

  void Compile();
  int32_t CheckSyntax();
  static double Evaluate(TcsData& signal, int32_t recordingIndex);
  void ResolveRateItem() override;
  PcsItemRecords InputItems() const override;

  // Number of instructions evaluated per sample (constant parts folded away).
  size_t InstructionCount() const { return Program.size(); }

 private:
  struct TInstruction {
    uint8_t Op;
    uint8_t Code;
    const double* A;
    const double* B;
    double* Out;
  };
  std::vector<std::unique_ptr<TcsFormulaNode>> Nodes;
  std::vector<TInstruction> Program;
  std::vector<TcsFormulaNode*> TimeNodes;
  friend class TcsFormulaCompiler;
  void Run();
};

// Parses a bounded decimal number of the formula language ("1e" is 1, "." is 0).
bool CsReadFormulaNumber(const std::string& run, double& value);
