/*
 * Declares two kinds of calculated signal built on TcsData, and a reader for files of timed
 * values. TcsDataCustom gets its method once, through one of its setters, which also take over the
 * input records; methods that look back in time work through a history function and the cache
 * readers that the signal owns. TcsDataBitwise works on one input with a mask and a mode. Both
 * report their inputs through InputItems, which is where TcsRoot gets the items it has resolved.
 */
#pragma once
// Predefined methods and bitwise logic over the inputs of a calculated
// signal, and the reader of history cache files that the history methods use.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/TcsData.h"
#include "platform/Files.h"

class TCacheItemReader {
 public:
  explicit TCacheItemReader(TCCSReader* reader) : Reader(reader) {}
  ~TCacheItemReader() { Close(); }
  // Copying is deleted because the destructor closes the file, and two readers must not share one
  // Handle.
  TCacheItemReader(const TCacheItemReader&) = delete;
  TCacheItemReader& operator=(const TCacheItemReader&) = delete;

  TPosixFile Handle;
  std::string FileName;
  // Negative means that no size is known; RecordCount then reports 0 records.
  int64_t FileSize = -1;
  TCCSReader* Reader;

  bool Open(const std::string& fileName);
  void Close();
  // A record takes 12 bytes, which fits the 32-bit time and the 8-byte double that ReadRecord
  // hands out. The division drops an incomplete last record: 30 bytes give 2 records.
  int64_t RecordCount() const { return FileSize < 0 ? 0 : FileSize / 12; }
  int32_t FindIndex(uint32_t targetMs, int32_t first, int32_t last);
  double GetValueAt(double time);
  double GetDelta(int32_t count, double time);
  double GetGradient(int32_t count, double time);
  double GetShifted(int32_t count, double time);

 private:
  bool ReadRecord(int64_t index, uint32_t& time, double& value);
  int32_t Locate(double time);
};
using TCacheItemReaderList = std::vector<std::unique_ptr<TCacheItemReader>>;

// The numbers are the method codes that the functions below take, and the loader in TcsRoot
// switches on them. csmNone doubles as the result for an unknown method text.
enum TcsMethod : uint8_t {
  csmNone = 0,
  csmAverage = 1,
  csmBinaryAND = 2,
  csmBinaryXOR = 3,
  csmConst = 4,
  csmDelta = 5,
  csmGradient = 6,
  csmIntegral = 7,
  csmMaximum = 8,
  csmMinimum = 9,
  csmMultiplex = 10,
  csmPhaseShift = 11,
  csmThreshold1 = 12,
  csmThreshold2 = 13,
  csmThreshold3 = 14,
  csmThreshold4 = 15,
  csmWeightedCounter = 16,
};

// Method texts, names, help and groups by method code (1..16).
const char* CsMethodXmlName(uint8_t method);
const char* CsMethodDisplayName(uint8_t method);
const char* CsMethodHelpText(uint8_t method);
uint8_t CsMethodDefaultType(uint8_t method);
uint8_t CsMethodFromXmlName(const std::string& name);  // 0 when unknown
bool CsIsHistoryMethod(uint8_t method);
bool CsIsRawInputMethod(uint8_t method);
bool CsIsInputRateMethod(uint8_t method);
bool CsIsMethodWithoutInput(uint8_t method);
// History cache kind of a history method: 0 mean, 1 maximum, 2 minimum,
// 3 integral, 4 plain value; -1 for none.
int CsHistoryKind(uint8_t method);

class TcsDataCustom : public TcsData {
 public:
  using THistoryFunction = double (*)(TcsDataCustom& signal, TCacheItemReader& reader);

  TcsDataCustom(TCCSReader* reader, TcsRoot* root);
  ~TcsDataCustom() override;
  const char* ClassName() const override { return "TcsDataCustom"; }

  uint8_t Method = csmNone;
  // The signal owns these records. Lists of inputs hold plain pointers, so a list obtained from
  // InputItems must not be used once the signal is gone.
  std::unique_ptr<TcsItemRecord> Input1, Input2, Input3;
  uint32_t Mask = 0xFFFFFFFFu;
  double Constant1 = 0, Constant2 = 0, Constant3 = 0;
  // Starts at 0 here, whereas the loader passes 1 to the setters when a signal has no COUNT
  // element.
  int32_t Count = 0;
  double Factor = 1.0;
  PcsItemRecords Inputs;
  THistoryFunction HistoryFunction = nullptr;
  // Removing an entry destroys its reader, whose destructor closes the file.
  TCacheItemReaderList HistoryReaders;

  using PInput = std::unique_ptr<TcsItemRecord>;
  // The setters take their records by value, so the caller gives them up even when a method is
  // already set and the call changes nothing.
  void SetAverage(PInput input);
  void SetBinaryAND(PInput input, uint32_t mask);
  void SetBinaryXOR(PInput input, uint32_t mask);
  void SetConst(double constant);
  void SetDelta(PInput input, int32_t count);
  void SetGradient(PInput input, int32_t count);
  void SetIntegral(PInput input);
  void SetMaximum(PInput input);
  void SetMinimum(PInput input);
  void SetMultiplex(PInput input1, PInput input2, PInput input3);
  void SetPhaseShift(PInput input, int32_t count);
  void SetThreshold1(PInput input1, PInput input2, double constant1, double constant2, double constant3);
  void SetThreshold2(PInput input1, PInput input2, double constant1, double constant2);
  void SetThreshold3(PInput input1, PInput input2, PInput input3, double constant1, double constant2);
  void SetThreshold4(PInput input1, PInput input2, double constant1, double constant2);
  void SetWeightedCounter(PInput input, double constant1, double constant2, double factor);
  void SetMethod(uint8_t code);
  bool HasMethod() const { return Method != csmNone; }
  int32_t GetHistoryReaderCount() const { return int32_t(HistoryReaders.size()); }
  void OpenHistoryReaders(const std::vector<std::string>& fileNames);
  void CloseHistoryReaders();
  void LoadHistoryValue(int32_t recordingIndex);
  std::vector<std::string> GetParameterTexts() const;
  void ResolveRateItem() override;
  PcsItemRecords InputItems() const override { return Inputs; }

 private:
  // What every setter does: nothing once a method is set; else the method,
  // its evaluator and history function, and the inputs it uses. True when set.
  bool Set(uint8_t method, std::array<PInput, 3> inputs);
};

class TcsDataBitwise : public TcsData {
 public:
  TcsDataBitwise(TCCSReader* reader, TcsRoot* root);
  const char* ClassName() const override { return "TcsDataBitwise"; }

  uint8_t Mode = 0;  // 0 none, 1 Mask, 2 PerBit
  std::unique_ptr<TcsItemRecord> Input;
  uint32_t Mask = 0xFFFFFFFFu;

  void SetSource(uint8_t mode, const std::string& reference, uint32_t mask);
  void SetSourceByName(const std::string& modeName, const std::string& reference, uint32_t mask);
  std::string GetModeName() const;
  void ResolveRateItem() override;
  // Builds a new list of one pointer on each call; that pointer is null until Input is set.
  PcsItemRecords InputItems() const override { return {Input.get()}; }
};
