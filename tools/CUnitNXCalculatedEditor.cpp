/*
 * Holds the state and rules behind a dialog that defines a calculated signal as a formula, a
 * predefined method or a bit mask over another signal. Changes of page, method or bit source also
 * rebuild the list of signals that can lend their sample rate. Check validates the fields and
 * names the control to focus; CreateSignal and UpdateSignal then write them to a signal without
 * repeating those checks, so Check should pass first. LoadSignal goes the other way, from signal
 * to fields. Signals are held as plain pointers, so ForgetClosed must run once a container has
 * closed, before they are used again.
 */
#include "tools/CUnitNXCalculatedEditor.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "formats/TamrixCS.h"
#include "formats/TcsConversion.h"
#include "formats/TcsData.h"
#include "formats/TcsDataCustom.h"
#include "formats/TcsRoot.h"
#include "platform/FixedFormats.h"
#include "platform/TextEncoding.h"

namespace {

// Only the label is lowered, so the part must be given in lower case. A null label contains
// nothing.
bool Contains(const char* label, const char* part) { return label && LowerCase(label).find(part) != std::string::npos; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Up to five characters of the formula from a 1-based character position.
std::string TextNear(const std::string& formula, int32_t position) {
  // A position just past the last character, where an unfinished formula can fail, has no text and
  // gives an empty string.
  if (position < 1 || size_t(position) > Utf8Length(formula)) return std::string();
  // Positions count characters while substr counts bytes, so both ends are converted and no
  // multi-byte character is cut. Position 2 in "Abs(x+y)" gives "bs(x+".
  const size_t from = Utf8Offset(formula, size_t(position - 1));
  return formula.substr(from, Utf8Offset(formula, size_t(position - 1) + 5) - from);
}

}  // namespace

// Entry order is part of the logic: index + 1 is the method code that SetMethod and ApplyMethod
// compare with the csm constants. The label texts matter too, as their words choose how a value is
// checked and their digits choose which argument it becomes.
const TMethodLayout& MethodLayout(int32_t index) {
  static const TMethodLayout layouts[kOfferedMethods] = {
      {"Average", {"Input"}, 0},
      {"Binary AND", {"Input", "Mask"}, 2},
      {"Binary XOR", {"Input", "Mask"}, 2},
      {"Const", {"Constant"}, 0},
      {"Delta", {"Input", "Count"}, 0},
      {"Gradient", {"Input", "Count"}, 0},
      {"Integral", {"Input"}, 0},
      {"Maximum", {"Input"}, 0},
      {"Minimum", {"Input"}, 0},
      {"Multiplexer", {"Input 1", "Input 2", "Input 3"}, 0},
      {"Phase Shift", {"Input", "Count"}, 0},
      {"Threshold 1", {"Constant 1", "Constant 2", "Input 1", "Input 2", "Constant 3"}, 0},
      {"Threshold 2", {"Constant 1", "Constant 2", "Input 1", "Input 2"}, 0},
      {"Threshold 3", {"Constant 1", "Constant 2", "Input 1", "Input 2", "Input 3"}, 0},
      {"Threshold 4", {"Constant 1", "Constant 2", "Input 1", "Input 2"}, 0},
  };
  // An index below 0 gets the first entry and one past the end gets the last, so the array is not
  // read out of bounds.
  return layouts[std::clamp(index, 0, kOfferedMethods - 1)];
}

TnxCalculatedEditor::TnxCalculatedEditor(TCCSReader* reader) : Reader(reader) {}

TnxCalculatedEditor::~TnxCalculatedEditor() = default;

bool TnxCalculatedEditor::IsInputLabel(const char* label) { return Contains(label, "input"); }

std::unique_ptr<TcsItemRecord> TnxCalculatedEditor::Item(const std::string& text) {
  return TCCSReader::CreateItemRecord(text);
}

// The predefined page shows the method's help text in Description, so the user's own text is put
// aside on leaving another page and brought back when one is chosen again. Moving between methods
// never overwrites the saved text.
void TnxCalculatedEditor::SetPage(int32_t page) {
  if (Page != cpPredefined) SavedDescription = Description;
  Page = page;
  if (Page == cpPredefined) {
    // Unlocked first, because SetMethod locks the rate again for the methods that leave no choice.
    RateLocked = false;
    SetMethod(MethodIndex);
  } else {
    Description = SavedDescription;
    // A bitwise signal takes the rate of its source, so the mode is forced and locked; a formula
    // leaves the choice open and keeps the mode it finds.
    RateLocked = Page == cpBitwise;
    if (Page == cpBitwise) RateMode = rmFromItem;
  }
  RebuildRateItems();
}

void TnxCalculatedEditor::SetMethod(int32_t index) {
  MethodIndex = std::clamp(index, 0, kOfferedMethods - 1);
  const TMethodLayout& layout = MethodLayout(MethodIndex);
  // Codes start at 1 and list indexes at 0: "Average" is index 0 and code 1.
  const uint8_t code = uint8_t(MethodIndex + 1);
  TypeIndex = layout.DefaultType;
  Description = CsMethodHelpText(code);
  // Parameters are cleared only when the method really changes, so leaving the predefined page and
  // coming back keeps what was typed.
  if (MethodIndex != LastMethodIndex) {
    for (size_t i = 0; i < 5; ++i) {
      // Slots beyond the method's labels get a null label, which the other methods read as "not in
      // use".
      ParameterLabels[i] = i < layout.Labels.size() ? layout.Labels[i] : nullptr;
      Parameters[i].clear();
    }
    LastMethodIndex = MethodIndex;
  }
  // Methods over an input's own samples take its rate; a constant has none.
  if (code == csmBinaryAND || code == csmBinaryXOR || code == csmDelta || code == csmGradient || code == csmIntegral) {
    RateMode = rmFromItem;
    RateLocked = true;
  } else if (code == csmConst) {
    RateMode = rmFixed;
    RateLocked = true;
  } else {
    RateLocked = false;
  }
  RebuildRateItems();
}

// Collects the references used on the current page, turns them into records and keeps the user's
// selection if it is still among them. It has to run after each change to the formula, parameters
// or bit source, or RateItemIndex would point into an outdated list.
void TnxCalculatedEditor::RebuildRateItems() {
  // Copied as text before the list is cleared, since both the records and their indexes are about
  // to go.
  const std::string chosen =
      RateItemIndex >= 0 && size_t(RateItemIndex) < RateItems.size() ? RateItems[size_t(RateItemIndex)]->Reference : "";
  std::vector<std::string> references;
  if (Page == cpFormula) {
    // Each reference is the text between braces: "{A} + {B}" gives "A" and "B". An opening brace
    // without a closing one ends the scan, which is normal while the user is still typing.
    for (size_t open = Formula.find('{'); open != std::string::npos; open = Formula.find('{', open + 1)) {
      const size_t close = Formula.find('}', open + 1);
      if (close == std::string::npos) break;
      references.push_back(Formula.substr(open + 1, close - open - 1));
      open = close;
    }
  } else if (Page == cpPredefined) {
    for (size_t i = 0; i < 5; ++i)
      if (ParameterLabels[i] && IsInputLabel(ParameterLabels[i]) && !Parameters[i].empty())
        references.push_back(Parameters[i]);
  } else if (!BitSource.empty()) {
    references.push_back(BitSource);
  }
  RateItems.clear();
  // A reference that yields no record is left out, so the list can be shorter than the number of
  // references.
  for (const std::string& reference : references)
    if (auto record = Item(reference)) RateItems.push_back(std::move(record));
  // The first item is the default and -1 means there is none; Check refuses -1 when the rate is to
  // come from an item. If the earlier choice occurs several times, the last occurrence is
  // selected.
  RateItemIndex = RateItems.empty() ? -1 : 0;
  for (size_t i = 0; i < RateItems.size(); ++i)
    if (RateItems[i]->Reference == chosen) RateItemIndex = int32_t(i);
}

std::vector<std::string> TnxCalculatedEditor::RateItemNames() const {
  std::vector<std::string> names;
  for (const auto& item : RateItems) names.push_back(item->SignalName);
  return names;
}

// Counts the parentheses still to be closed. A closing one with nothing open is ignored rather
// than counted below zero, so ")(" gives 1.
int32_t TnxCalculatedEditor::OpenFunctions(const std::string& formula) {
  int32_t open = 0;
  for (char c : formula) {
    if (c == '(') ++open;
    if (c == ')' && open > 0) --open;
  }
  return open;
}

// Replaces the selected bytes at the caret with a token and moves the caret behind it. Caret and
// selection are byte counts into Formula, and a caret outside the text is clamped to its ends.
void TnxCalculatedEditor::InsertToken(const std::string& token, bool function, int32_t& caret, int32_t selection) {
  const size_t p = size_t(std::clamp<int32_t>(caret, 0, int32_t(Formula.size())));
  Formula.erase(p, size_t(std::max(0, selection)));
  std::string text = Trim(token);
  // The token "))" stands for "close everything": it becomes as many parentheses as the whole
  // formula has open, two for "Sin(Abs(x". With nothing open it becomes empty and nothing is
  // inserted.
  if (text == "))") text = std::string(size_t(OpenFunctions(Formula)), ')');
  if (function) text += "(";
  if (text.empty()) {
    caret = int32_t(p);
    return;
  }
  // Tokens are parted by a space except at the start, after "(" or "^", and before ")" or "^".
  // After "Abs(" the token "{X}" gives "Abs({X}", and a following "+" gives "Abs({X} +".
  const bool glued = p == 0 || Formula[p - 1] == '(' || Formula[p - 1] == '^' || text[0] == ')' || text[0] == '^';
  if (!glued) text = " " + text;
  Formula.insert(p, text);
  caret = int32_t(p + text.size());
  RebuildRateItems();
}

std::string TnxCalculatedEditor::CheckSyntaxMessage(int32_t& position) const {
  // A temporary formula without a container does the check, so no real signal is touched.
  // CheckSyntax returns 0 for success, otherwise the 1-based position of the failure.
  TcsDataFormula check(Reader, nullptr);
  check.Expression = Formula;
  position = check.CheckSyntax();
  if (position == 0) return std::string();
  return check.ErrorText + " Checking failed near " + Quoted(Trim(TextNear(Formula, position)));
}

// Returns 0 for an empty formula, 1 for a valid one and 2 for a faulty one, so that an empty field
// need not be shown as an error.
int32_t TnxCalculatedEditor::LiveCheck() const {
  if (Trim(Formula).empty()) return 0;
  TcsDataFormula check(Reader, nullptr);
  check.Expression = Formula;
  return check.CheckSyntax() == 0 ? 1 : 2;
}

// Reads a hexadecimal mask with or without "0x". On failure the value is left as it was, which
// lets callers keep their own default.
bool TnxCalculatedEditor::ReadMask(const std::string& text, uint32_t& value) {
  std::string digits =
      text.size() >= 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0) ? text.substr(2) : text;
  // Blanks count as zero digits, so "0x F" reads as 0F, which is 15.
  for (char& c : digits)
    if (c == ' ') c = '0';
  // Eight hexadecimal digits fill 32 bits exactly, so with this limit the sum below cannot
  // overflow.
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t v = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // For "1F" the value goes from 1 to 1 * 16 + 15 = 31.
    v = v * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  value = v;
  return true;
}

// Takes a new source signal and enables as many bits as it is wide. A user's change also clears
// the chosen bits; otherwise they stay and the mask is built again from those within the new
// width.
void TnxCalculatedEditor::SetBitSource(const std::string& reference, bool userChange) {
  BitSource = reference;
  BitEnabled.fill(false);
  BitCount = 0;
  if (!BitSource.empty()) {
    TcsItemRecord record;
    if (TCCSReader::ParseItemReference(BitSource, record)) {
      int32_t bits = 0, type = -1;
      if (record.Source == csSourceCalculated && Reader && Reader->GetDefaultRoot()) {
        // The roots are searched until one gives a width other than 0, so a signal of the same
        // name in a later root is not considered after that.
        for (int32_t r = 0; r < Reader->GetRootCount() && bits == 0; ++r)
          if (TcsData* s = Reader->GetRoot(r)->FindSignal(record.SignalName)) {
            bits = s->GetBitWidth();
            type = s->DataType;
          }
      } else if (SourceInfo) {
        SourceInfo(record, bits, type);
      }
      // A width that could not be found stays 0: no bit is enabled, the mask becomes zero and
      // Check then refuses it.
      BitCount = std::clamp(bits, 0, 32);
      // The type starts at -1, so an unknown one leaves the current choice alone.
      if (type >= 0 && type <= 3) TypeIndex = type;
    }
    for (int32_t i = 0; i < BitCount; ++i) BitEnabled[size_t(i)] = true;
  }
  if (userChange) Bits.fill(false);
  MaskFromBits();
  RebuildRateItems();
}

void TnxCalculatedEditor::MaskFromBits() {
  int32_t taken = 0;
  uint32_t value = 0;
  // Enabled bits form one run from bit 0, so the first disabled bit ends the loop and gives the
  // width. Chosen bits beyond it do not enter the mask.
  while (taken < 32 && BitEnabled[size_t(taken)]) {
    if (Bits[size_t(taken)]) value |= 1u << taken;
    ++taken;
  }
  // One digit per four bits, rounded up: 12 bits with bits 0 and 8 set give "0x101". At least one
  // digit is written even for a width of 0.
  Mask = "0x" + IntToHex(value, std::max(1, (taken + 3) / 4));
}

void TnxCalculatedEditor::BitsFromMask() {
  uint32_t value = 0;
  // A half-typed or unreadable mask leaves the bits as they are.
  if (!ReadMask(Mask, value)) return;
  for (int32_t i = 0; i < 32; ++i) Bits[size_t(i)] = (value >> i) & 1u;
}

// Takes either a new conversion, which the dialog then owns, or a signal whose conversion is to be
// used. With a source given, a conversion passed along is dropped.
void TnxCalculatedEditor::TakeConversion(std::unique_ptr<TcsConversion> conversion, TcsData* source) {
  // A conversion the dialog made and no signal took goes; a signal's own stays with its container.
  if (ownedConversion_ && PendingConversion == ownedConversion_.get()) ownedConversion_.reset();
  PendingConversion = nullptr;
  if (source) {
    ConversionSource = source;
  } else {
    ConversionSource = nullptr;
    ownedConversion_ = std::move(conversion);
    PendingConversion = ownedConversion_.get();
  }
}

// Drops pointers to signals and conversions that no open container holds any more. The held
// pointers are only compared, not followed, because what they point to may already be deleted.
void TnxCalculatedEditor::ForgetClosed() {
  if (!Reader) return;
  // A null pointer counts as found, so only pointers that were really set can be reported as lost.
  bool signal = !EditedSignal, source = !ConversionSource;
  // A conversion the dialog owns is in no container yet and must not be taken for a closed one.
  bool conversion = !PendingConversion || (ownedConversion_ && PendingConversion == ownedConversion_.get());
  for (int32_t i = 0; i < Reader->GetRootCount(); ++i) {
    const TcsRoot* root = Reader->GetRoot(i);
    for (const auto& s : root->Signals) {
      signal = signal || s.get() == EditedSignal;
      source = source || s.get() == ConversionSource;
      conversion = conversion || s->Conversion == PendingConversion;
    }
    for (const auto& c : root->Conversions) conversion = conversion || c.get() == PendingConversion;
  }
  if (!signal) {
    EditedSignal = nullptr;
    EditedSignalClosed = true;
  }
  if (!source) ConversionSource = nullptr;
  if (!conversion) PendingConversion = nullptr;
}

// A constant may be an expression such as "2*3", so it goes through the formula compiler.
bool TnxCalculatedEditor::EvaluateConstant(const std::string& text, double& value) const {
  TcsDataFormula constant(Reader, nullptr);
  constant.Expression = text;
  if (constant.CheckSyntax() != 0) return false;
  constant.Compile();
  // Leaves are what the formula reads from signals; with any of them the result would depend on
  // the sample and is no constant.
  if (!constant.Leaves.empty()) return false;
  value = TcsDataFormula::Evaluate(constant, 0);
  return std::isfinite(value);
}

// Trims and checks the parameters in use and returns the first complaint, or an empty string if
// all are valid. The kind of check follows from the word in the label.
std::string TnxCalculatedEditor::ValidateParameters() {
  for (size_t i = 0; i < 5; ++i) {
    const char* label = ParameterLabels[i];
    if (!label) continue;
    Parameters[i] = Trim(Parameters[i]);
    const std::string& text = Parameters[i];
    const std::string name = "The value of " + Quoted(label);
    // Focus is set before each check, so an early return leaves it on the faulty parameter; it is
    // cleared only after all have passed.
    FocusControl = ccParameter;
    FocusParameter = int32_t(i);
    MessageType = mtError;
    if (Contains(label, "input")) {
      if (text.empty()) return name + " is invalid!";
    } else if (Contains(label, "mask")) {
      uint32_t mask = 0;
      // A mask of 0 is refused as well as an unreadable one.
      if (!ReadMask(text, mask) || mask == 0) return name + " is invalid!";
    } else if (Contains(label, "constant")) {
      if (text.empty()) return name + " is missing!";
      double value = 0;
      if (!EvaluateConstant(text, value)) {
        MessageType = mtWarning;
        return name + " is invalid";
      }
    } else if (Contains(label, "count")) {
      int32_t count = 0;
      if (!TryStrToInt(text, count) || count < 1) return name + " is invalid!";
    } else if (Contains(label, "factor")) {
      double factor = 0;
      if (!TryStrToFloat(text, factor)) return name + " is invalid!";
    }
  }
  FocusControl = ccNone;
  FocusParameter = -1;
  return std::string();
}

// Returns the first problem found, or an empty string, and sets FocusControl and MessageType to go
// with it. It also trims the parameters and the rate in place.
std::string TnxCalculatedEditor::Check() {
  FocusControl = ccNone;
  FocusParameter = -1;
  MessageType = mtWarning;
  const std::string name = Trim(Name);
  if (name.empty()) {
    FocusControl = ccName;
    return "Invalud signal name!";
  }
  // A new signal goes into the built-in container, an edited one stays in
  // its own: the name it is to carry, trimmed or as typed, is no other
  // signal's there. An edited signal may keep its name.
  TcsRoot* target = EditedSignal ? EditedSignal->Root : Reader ? Reader->GetDefaultRoot() : nullptr;
  if (target && !(EditedSignal && Name == EditedSignal->Name))
    for (const std::string& taken : {name, Name})
      if (const TcsData* other = target->FindSignal(taken); other && other != EditedSignal) {
        FocusControl = ccName;
        return "Signal named " + Quoted(taken) + " already exist!";
      }
  if (UseConversion && !PendingConversion && !ConversionSource) {
    FocusControl = ccDefineConversion;
    return "Conversion is not defined!";
  }
  if (Page == cpFormula) {
    FocusControl = ccFormula;
    if (Trim(Formula).empty()) return "Please define a formula!";
    int32_t position = 0;
    if (!CheckSyntaxMessage(position).empty()) return "Invalid operation at " + Quoted(TextNear(Formula, position));
  } else if (Page == cpPredefined) {
    const std::string message = ValidateParameters();
    if (!message.empty()) return message;
    // ValidateParameters leaves its own message type behind, and the rate checks below report
    // warnings.
    MessageType = mtWarning;
  } else {
    if (BitSource.empty()) {
      FocusControl = ccSignal;
      return "Signal source is not defined!";
    }
    uint32_t mask = 0;
    if (!ReadMask(Mask, mask) || mask == 0) {
      FocusControl = ccMask;
      return "Mask is not defined!";
    }
  }
  RateValue = Trim(RateValue);
  int32_t rate = 0;
  // A rate below 1 ms would ask for endless samples.
  if (RateMode == rmFixed && (!TryStrToInt(RateValue, rate) || rate < 1)) {
    FocusControl = ccRateValue;
    return "Invalid signal rate!";
  }
  // A formula without references, such as "1+2", has no item to take a rate from and needs a fixed
  // one.
  if (RateMode == rmFromItem && RateItemIndex < 0) {
    FocusControl = ccRateSignal;
    return "Invalid signal rate!";
  }
  FocusControl = ccNone;
  return std::string();
}

// Rate and RateItem are set as a pair: a fixed rate clears the item, and an item sets the rate to
// -1. With no valid item selected, the signal's rate is left unchanged.
void TnxCalculatedEditor::ApplyRate(TcsData& signal) const {
  if (RateMode == rmFixed) {
    signal.Rate = StrToIntDef(Trim(RateValue), 100);
    signal.RateItem.clear();
  } else if (RateItemIndex >= 0 && size_t(RateItemIndex) < RateItems.size()) {
    signal.Rate = -1;
    signal.RateItem = RateItems[size_t(RateItemIndex)]->Reference;
  }
}

// Sorts the parameter texts into inputs, constants, mask and count by their labels, then calls the
// setter of the chosen method. It does nothing for other kinds of signal, so CreateSignal can call
// it on every page.
void TnxCalculatedEditor::ApplyMethod(TcsData& signal) const {
  auto* custom = dynamic_cast<TcsDataCustom*>(&signal);
  if (!custom) return;
  std::vector<std::unique_ptr<TcsItemRecord>> inputs(3);
  double constants[3] = {0, 0, 0};
  uint32_t mask = 0xFFFFFFFFu;
  int32_t count = 0;
  double factor = 1;
  for (size_t i = 0; i < 5; ++i) {
    const char* label = ParameterLabels[i];
    if (!label) continue;
    const std::string& text = Parameters[i];
    const std::string lower = LowerCase(label);
    // The digit in the label picks the slot: "Input 2" goes to 1, "Constant 3" to 2, and "Input 1"
    // or a plain "Input" to 0.
    const int slot = lower.find('2') != std::string::npos ? 1 : lower.find('3') != std::string::npos ? 2 : 0;
    if (Contains(label, "input")) {
      inputs[size_t(slot)] = Item(text);
    } else if (Contains(label, "mask")) {
      if (!ReadMask(text, mask)) mask = 0xFFFFFFFFu;
    } else if (Contains(label, "constant")) {
      double value = 0;
      EvaluateConstant(text, value);
      constants[slot] = value;
    } else if (Contains(label, "count")) {
      count = StrToIntDef(text, 0);
    } else if (Contains(label, "factor")) {
      EvaluateConstant(text, factor);
    }
  }
  switch (MethodIndex + 1) {
    case csmAverage:
      custom->SetAverage(std::move(inputs[0]));
      break;
    case csmBinaryAND:
      custom->SetBinaryAND(std::move(inputs[0]), mask);
      break;
    case csmBinaryXOR:
      custom->SetBinaryXOR(std::move(inputs[0]), mask);
      break;
    case csmConst:
      custom->SetConst(constants[0]);
      break;
    case csmDelta:
      custom->SetDelta(std::move(inputs[0]), count);
      break;
    case csmGradient:
      custom->SetGradient(std::move(inputs[0]), count);
      break;
    case csmIntegral:
      custom->SetIntegral(std::move(inputs[0]));
      break;
    case csmMaximum:
      custom->SetMaximum(std::move(inputs[0]));
      break;
    case csmMinimum:
      custom->SetMinimum(std::move(inputs[0]));
      break;
    case csmMultiplex:
      custom->SetMultiplex(std::move(inputs[0]), std::move(inputs[1]), std::move(inputs[2]));
      break;
    case csmPhaseShift:
      custom->SetPhaseShift(std::move(inputs[0]), count);
      break;
    case csmThreshold1:
      custom->SetThreshold1(std::move(inputs[0]), std::move(inputs[1]), constants[0], constants[1], constants[2]);
      break;
    case csmThreshold2:
      custom->SetThreshold2(std::move(inputs[0]), std::move(inputs[1]), constants[0], constants[1]);
      break;
    case csmThreshold3:
      custom->SetThreshold3(std::move(inputs[0]), std::move(inputs[1]), std::move(inputs[2]), constants[0],
                            constants[1]);
      break;
    case csmThreshold4:
      custom->SetThreshold4(std::move(inputs[0]), std::move(inputs[1]), constants[0], constants[1]);
      break;
    default:
      break;
  }
}

// Signals refer to a conversion that their container owns. One from the same container is
// therefore shared, one from another is cloned so that it survives the closing of that container,
// and a new one is handed over.
void TnxCalculatedEditor::ApplyConversion(TcsData& signal, TcsRoot* root) {
  if (!UseConversion) {
    signal.Conversion = nullptr;
    return;
  }
  if (ConversionSource && ConversionSource->Conversion) {
    if (ConversionSource->Root == root)
      signal.Conversion = ConversionSource->Conversion;
    else if (root)
      signal.Conversion = root->AdoptConversion(ConversionSource->Conversion->Clone());
    return;
  }
  if (PendingConversion && ownedConversion_ && PendingConversion == ownedConversion_.get()) {
    // The new conversion moves into the signal's container.
    signal.Conversion = root ? root->AdoptConversion(std::move(ownedConversion_)) : nullptr;
    // The container owns the conversion from here on, so the dialog must no longer treat it as its
    // own.
    PendingConversion = nullptr;
  }
}

// Builds a signal of the class that fits the page. The caller owns the result; the root is used
// for its conversion but the signal is not added to the root's list here.
std::unique_ptr<TcsData> TnxCalculatedEditor::CreateSignal(TcsRoot* root) {
  std::unique_ptr<TcsData> signal;
  if (Page == cpFormula) {
    auto formula = std::make_unique<TcsDataFormula>(Reader, root);
    formula->DataType = uint8_t(TypeIndex);
    formula->Description = Description;
    formula->Expression = Trim(Formula);
    signal = std::move(formula);
  } else if (Page == cpPredefined) {
    signal = std::make_unique<TcsDataCustom>(Reader, root);
  } else {
    auto bits = std::make_unique<TcsDataBitwise>(Reader, root);
    bits->Description = Description;
    signal = std::move(bits);
  }
  signal->Name = Name;
  signal->Units = Units;
  if (Page == cpBitwise) {
    // The rate follows the masked signal itself, whatever is selected in the rate list.
    signal->Rate = -1;
    signal->RateItem = BitSource;
  } else {
    ApplyRate(*signal);
  }
  ApplyConversion(*signal, root);
  // Compiled only now that the expression is in place; the other classes have nothing to compile.
  if (auto* formula = dynamic_cast<TcsDataFormula*>(signal.get())) formula->Compile();
  ApplyMethod(*signal);
  if (auto* bits = dynamic_cast<TcsDataBitwise*>(signal.get())) {
    uint32_t mask = 0;
    if (!ReadMask(Mask, mask)) mask = 0xFFFFFFFFu;
    bits->SetSource(1, BitSource, mask);
  }
  return signal;
}

// Writes the fields back into the edited signal. The class of the signal decides what is written,
// not the current page, as an existing object cannot change its class.
void TnxCalculatedEditor::UpdateSignal() {
  TcsData* signal = EditedSignal;
  if (!signal) return;
  // What was computed from the signal as it was (its history caches and
  // those of the signals that read it) is of no use after the change.
  if (Reader) Reader->ForgetHistoryOf(signal);
  signal->Name = Name;
  signal->Units = Units;
  ApplyRate(*signal);
  // LoadSignal puts the signal's own conversion in PendingConversion, which the dialog does not
  // own. That difference tells an untouched conversion from a newly defined one.
  if (UseConversion && !ConversionSource && !(PendingConversion && PendingConversion == ownedConversion_.get())) {
    // Checked with neither a source nor a new conversion: the signal keeps its own.
  } else {
    ApplyConversion(*signal, signal->Root);
  }
  if (auto* formula = dynamic_cast<TcsDataFormula*>(signal)) {
    formula->DataType = uint8_t(TypeIndex);
    formula->Description = Description;
    formula->Expression = Trim(Formula);
    formula->Compile();
  } else if (auto* custom = dynamic_cast<TcsDataCustom*>(signal)) {
    custom->SetMethod(0);
    ApplyMethod(*custom);
  } else if (auto* bits = dynamic_cast<TcsDataBitwise*>(signal)) {
    bits->Description = Description;
    uint32_t mask = 0;
    if (!ReadMask(Mask, mask)) mask = 0xFFFFFFFFu;
    bits->SetSource(1, BitSource, mask);
    // Replaces what ApplyRate set above, since a bitwise signal runs at the rate of its source.
    bits->Rate = -1;
    bits->RateItem = BitSource;
  }
  // Resolved last, when the rate item and inputs have their new values.
  signal->ResolveRateItem();
  if (signal->Root) signal->Root->ResolveExternalSignals(false);
  signal->Modified = true;
}

void TnxCalculatedEditor::LoadSignal() {
  TcsData* signal = EditedSignal;
  if (!signal) return;
  Name = signal->Name;
  Units = signal->Units;
  // Saved as well, because SetPage restores Description from the saved text, and on the predefined
  // page the help text takes its place.
  Description = SavedDescription = signal->Description;
  TypeIndex = signal->DataType;
  if (auto* formula = dynamic_cast<TcsDataFormula*>(signal)) {
    // Page is set before SetPage is called so that SetPage sees no change from the page of an
    // earlier signal. Formula is filled first too, as SetPage collects the rate items from it.
    Page = cpFormula;
    Formula = formula->Expression;
    SetPage(cpFormula);
  } else if (auto* custom = dynamic_cast<TcsDataCustom*>(signal)) {
    Page = cpPredefined;
    SetPage(cpPredefined);
    if (custom->Method >= 1 && custom->Method <= kOfferedMethods) SetMethod(custom->Method - 1);
    // The texts go in after SetMethod, which sets the labels and clears the parameters when the
    // method changes.
    const std::vector<std::string> texts = custom->GetParameterTexts();
    for (size_t i = 0; i < 5 && i < texts.size(); ++i)
      if (ParameterLabels[i]) Parameters[i] = texts[i];
  } else if (auto* bits = dynamic_cast<TcsDataBitwise*>(signal)) {
    Page = cpBitwise;
    SetPage(cpBitwise);
    SetBitSource(bits->Input ? bits->Input->Reference : std::string(), true);
    // SetBitSource has just cleared the bits and the mask, so the stored mask is written
    // afterwards and the bits are derived from it. The digit count follows the source's width, as
    // in MaskFromBits.
    Mask = "0x" + IntToHex(bits->Mask, std::max(1, (BitCount + 3) / 4));
    BitsFromMask();
  }
  // The parameters were filled without a rebuild, so the list is made anew before the signal's
  // rate item is looked up in it.
  RebuildRateItems();
  if (!signal->RateItem.empty()) {
    RateMode = rmFromItem;
    for (size_t i = 0; i < RateItems.size(); ++i)
      if (RateItems[i]->Reference == signal->RateItem) RateItemIndex = int32_t(i);
  } else {
    RateMode = rmFixed;
    RateValue = IntToStr(signal->Rate);
  }
  PendingConversion = signal->Conversion;
  UseConversion = signal->Conversion != nullptr;
}
