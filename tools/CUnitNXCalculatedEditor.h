#pragma once
// The content and rules of the calculated-signal editor: a formula, a
// predefined method with its parameters, or masked bits of one source item,
// with name, units, output type, rate and conversion. Checks what the user
// entered in a fixed order with the editor's own messages, and builds a new
// signal or writes an edited one.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageDialogs.h"

class TCCSReader;
class TcsConversion;
class TcsData;
class TcsRoot;
struct TcsItemRecord;

enum TCalculatedPage : int32_t { cpFormula = 0, cpPredefined = 1, cpBitwise = 2 };
enum TRateMode : int32_t { rmFixed = 0, rmFromItem = 1 };

// Where a refused input sends the focus.
enum TCalculatedControl : int32_t {
  ccNone,
  ccName,
  ccDefineConversion,
  ccFormula,
  ccParameter,
  ccSignal,
  ccMask,
  ccRateValue,
  ccRateSignal
};

// One of the fifteen methods offered, by list index (method code - 1).
struct TMethodLayout {
  const char* Name;
  std::vector<const char*> Labels;
  int32_t DefaultType;
};
const TMethodLayout& MethodLayout(int32_t index);
constexpr int32_t kOfferedMethods = 15;

class TnxCalculatedEditor {
 public:
  // Bit count and type list position of a source item, from the files that hold it.
  using TSourceInfo = std::function<bool(const TcsItemRecord& item, int32_t& bitCount, int32_t& typeIndex)>;

  explicit TnxCalculatedEditor(TCCSReader* reader);
  ~TnxCalculatedEditor();
  TnxCalculatedEditor(const TnxCalculatedEditor&) = delete;
  TnxCalculatedEditor& operator=(const TnxCalculatedEditor&) = delete;

  TCCSReader* Reader;
  TSourceInfo SourceInfo;
  TcsData* EditedSignal = nullptr;

  int32_t Page = cpFormula;
  std::string Name, Units, Description, SavedDescription;
  int32_t TypeIndex = 0;
  int32_t RateMode = rmFromItem;
  bool RateLocked = false;
  std::string RateValue = "100";
  std::vector<std::unique_ptr<TcsItemRecord>> RateItems;
  int32_t RateItemIndex = -1;
  bool UseConversion = false;
  TcsConversion* PendingConversion = nullptr;  // owned when ownedConversion_ holds it
  TcsData* ConversionSource = nullptr;

  std::string Formula;

  int32_t MethodIndex = 0;
  int32_t LastMethodIndex = -1;
  std::array<const char*, 5> ParameterLabels{};  // nullptr: field hidden
  std::array<std::string, 5> Parameters;

  std::string BitSource;
  std::string Mask = "0x        ";
  int32_t BitCount = 0;
  std::array<bool, 32> Bits{};
  std::array<bool, 32> BitEnabled{};

  // Set by Check(): the control to focus and the message's kind.
  TCalculatedControl FocusControl = ccNone;
  int32_t FocusParameter = -1;
  TMsgDlgType MessageType = mtWarning;

  void SetPage(int32_t page);
  void SetMethod(int32_t index);
  static bool IsInputLabel(const char* label);
  void RebuildRateItems();
  std::vector<std::string> RateItemNames() const;

  // Inserts a token button's text at the caret (a selection is replaced);
  // the caret ends after the inserted text.
  void InsertToken(const std::string& token, bool function, int32_t& caret, int32_t selection);
  static int32_t OpenFunctions(const std::string& formula);
  // Empty when the formula is correct, else the message; `position` the 1-based error place.
  std::string CheckSyntaxMessage(int32_t& position) const;
  // 0 grey (empty), 1 green (correct), 2 red.
  int32_t LiveCheck() const;

  // Source of the bitwise page changed (by the user, or shown again).
  void SetBitSource(const std::string& reference, bool userChange);
  void MaskFromBits();
  void BitsFromMask();
  static bool ReadMask(const std::string& text, uint32_t& value);

  // Conversion chosen in the conversion dialog: a new one, or another signal's.
  void TakeConversion(std::unique_ptr<TcsConversion> conversion, TcsData* source);
  // Lets go of the edited signal, the conversion source and a borrowed
  // conversion that no container of the reader holds any more (the item
  // picker closed their file): nothing is written into them then.
  void ForgetClosed();
  // The edited signal went with its file while the editor was open.
  bool EditedSignalClosed = false;

  // The first refused input's message, empty when OK may close the dialog.
  std::string Check();
  std::unique_ptr<TcsData> CreateSignal(TcsRoot* root);
  void UpdateSignal();
  void LoadSignal();

 private:
  std::string ValidateParameters();
  static std::unique_ptr<TcsItemRecord> Item(const std::string& text);
  bool EvaluateConstant(const std::string& text, double& value) const;
  void ApplyMethod(TcsData& signal) const;
  void ApplyConversion(TcsData& signal, TcsRoot* root);
  void ApplyRate(TcsData& signal) const;
  std::unique_ptr<TcsConversion> ownedConversion_;
};
