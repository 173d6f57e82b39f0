/*
 * Checks, normalizes and formats the texts of the parameter pages, above all the CAN identifiers
 * typed into combo boxes. An identifier edit runs in a fixed order: entering remembers the old
 * text, changing checks the digits, and leaving tests range, reserved values and duplicates before
 * the text joins the sorted history. A refusal puts the remembered text back and adds a status
 * message. The remaining functions are free of state: they supply captions and messages, decide
 * which pin controls are enabled, and lay out range and table texts.
 */
#include "moduletool/TPageHandlers.h"

#include <algorithm>
#include <utility>

#include "foundation/CommonFunc.h"
#include "moduletool/TModuleTool.h"
#include "moduletool/TStatusMessageList.h"
#include "platform/FixedFormats.h"
#include "platform/HexDigits.h"

namespace qdek::moduletool {

namespace {

// The last run of hexadecimal digits of a text; NoNumber without one.
int32_t lastHex(const std::string& text) {
  // Scans a copy, so the caller's text stays as it is whatever the extraction does to its
  // argument.
  std::string scan = text;
  return ExtractHexNumber(scan, false, false);
}

}  // namespace

// Tests single reserved values only; the upper limit is checked separately against kMaxCanId.
bool IsIllegalCanId(uint32_t id) { return id == 0 || id == 0x81 || id == 0x7E4 || id == 0x7E5; }

// Reads the last unbroken run of hexadecimal digits: "0x1F" gives 1F because the x ends the run.
// Letters a to f at the end of a word count as digits too. Without a digit it returns false and
// leaves value untouched.
bool LastHexValue(const std::string& text, uint64_t& value) {
  size_t end = text.size();
  while (end > 0 && !IsHexDigit(text[end - 1])) --end;
  if (end == 0) return false;
  size_t begin = end;
  while (begin > 0 && IsHexDigit(text[begin - 1])) --begin;
  value = 0;
  // Capping at each step prevents wrap-around and keeps the result above any 32-bit limit:
  // 1234567890 ends at FFFFFFFFF and not at some small number that would pass a range check.
  for (size_t i = begin; i < end; ++i)
    value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(HexDigitValue(text[i])), 0xFFFFFFFFFull);
  return true;
}

std::string GroupBoxCaption(const std::string& groupName) {
  for (const auto& box : kGroupBoxCaptions)
    if (groupName == box.Name) return box.Caption;
  return {};
}

std::string IdComboCaption(const std::string& name) {
  // The channel groups' combos are named after their box.
  static const std::pair<const char*, const char*> groups[] = {{"ecbADC_ID03", "egbADC03"},
                                                               {"ecbADC_ID47", "egbADC47"},
                                                               {"ecbTC_ID03", "egbTC03"},
                                                               {"ecbTC_ID47", "egbTC47"},
                                                               {"ecbDigit_ID_In", "egbDigitalInputs"},
                                                               {"ecbDigit_ID_Out", "egbDigitalOutputs"},
                                                               {"ecbCAN_ID_IN1", "egbPIN1"},
                                                               {"ecbCAN_ID_IN2", "egbPIN2"},
                                                               {"ecbCAN_ID_IN3", "egbPIN3"}};
  if (name == "ecbWakeUp") return "Wake up CAN ID";
  if (name == "ecbSleep") return "Sleep CAN ID";
  // Combos missing from the table fall through to their own name, so a message always has
  // something to show.
  for (const auto& [combo, group] : groups)
    if (name == combo) return Trim(GroupBoxCaption(group)) + " CAN ID";
  return name;
}

std::string IdRangeRefusal(const std::string& comboName, const std::string& text) {
  return "'" + IdComboCaption(comboName) + "' takes a CAN ID from 0x1 to 0x" + IntToHex(kMaxCanId, 1) + ": " +
         Trim(text) + " is refused.";
}

// Returns true when the text is refused, and only then sets message.
bool NumberFieldRefusal(const std::string& caption, const std::string& text, std::string& message) {
  const std::string t = Trim(text);
  double v = 0;
  if (t.empty())
    message = "'" + caption + "' is empty: it takes a number.";
  else if (!TryStrToFloat(t, v))
    message = "'" + caption + "' takes a number: " + t + " is not one.";
  else
    return false;
  return true;
}

// Removes an exact match and moves the selection to the first remaining item, whose text replaces
// the combo's. When the list runs empty the index becomes -1 and the text stays as it was.
void RemoveIdItem(TIdCombo& combo, const std::string& text) {
  auto it = std::find(combo.Items.begin(), combo.Items.end(), text);
  if (it == combo.Items.end()) return;
  combo.Items.erase(it);
  combo.ItemIndex = combo.Items.empty() ? -1 : 0;
  if (!combo.Items.empty()) combo.Text = combo.Items[0];
}

// Selects the text in the list and adds it first if it is missing. The order is by number, not by
// letters: 0x20 goes between 0x10 and 0x100. A text without a number goes to the end.
void InsertIdItem(TIdCombo& combo, const std::string& text) {
  auto it = std::find(combo.Items.begin(), combo.Items.end(), text);
  if (it == combo.Items.end()) {
    const int32_t v = lastHex(text);
    it = std::find_if(combo.Items.begin(), combo.Items.end(), [&](const std::string& item) {
      const int32_t w = lastHex(item);
      // Compared as unsigned, because a value with the top bit set is negative in int32_t and
      // would otherwise sort first.
      return w != NoNumber && v != NoNumber && static_cast<uint32_t>(w) > static_cast<uint32_t>(v);
    });
    it = combo.Items.insert(it, text);
  }
  combo.ItemIndex = static_cast<int>(it - combo.Items.begin());
  combo.Text = text;
}

// Must run before the other two handlers: the text kept here is what they restore on a refusal,
// and the flag arms the duplicate check.
void TIdComboRules::eComboIDEnter(const TIdCombo& combo) {
  FIdEditing = true;
  FIdTextAtEnter = combo.Text;
}

bool TIdComboRules::eComboIDChange(TIdCombo& combo) {
  bool accepted = true;
  if (!IsHexText(combo.Text, true)) {
    status_.AddStatusMessage("", "", smEdit, "Not a hexidecimal value.");
    combo.Text = FIdTextAtEnter;
    accepted = false;
  }
  // Keeps the last text that was not blank, so that eComboIDExit still knows which item to remove
  // after the user has emptied the combo.
  if (!Trim(combo.Text).empty()) FLastIdText = combo.Text;
  return accepted;
}

void TIdComboRules::eComboIDExit(TIdCombo& combo, const std::vector<const TIdCombo*>& scope, bool multiModule) {
  if (Trim(combo.Text).empty()) {
    // Emptying the combo deletes its identifier from the list. RemoveIdItem may then put the first
    // remaining item into the text, which goes through the checks below; a combo that is still
    // blank is accepted as it is.
    RemoveIdItem(combo, FLastIdText);
    if (Trim(combo.Text).empty()) return;
  }
  uint64_t value = 0;
  if (!LastHexValue(combo.Text, value)) {
    // A text without a number would be written as identifier 0.
    status_.AddStatusMessage("", "", smEdit, "Not a hexidecimal value.");
    combo.Text = FIdTextAtEnter;
    return;
  }
  // Tested before the cast to 32 bits, on the capped 64-bit value, so an overlong number cannot
  // shrink into a valid identifier.
  if (value > kMaxCanId) {
    status_.AddStatusMessage("", "", smError, IdRangeRefusal(combo.Name, combo.Text));
    combo.Text = FIdTextAtEnter;
    return;
  }
  const auto v = static_cast<int32_t>(value);
  if (IsIllegalCanId(static_cast<uint32_t>(v))) {
    status_.AddStatusMessage("", "", smError, "Illegal CAN ID " + combo.Text);
    combo.Text = FIdTextAtEnter;
    return;
  }
  // Brings the text into one form, so 0x07F becomes 0x7F. The duplicate check and the list compare
  // texts, and would otherwise miss equal numbers.
  const std::string text = "0x" + IntToHex(static_cast<uint32_t>(v), 1);
  combo.Text = text;
  if (IsIdUnique(combo, text, scope, multiModule)) {
    InsertIdItem(combo, text);
    // Clearing the combo later drops this identifier from its history.
    FLastIdText = text;
  } else {
    status_.AddStatusMessage("", "", smWarning, "CAN ID " + text + " exists.");
    combo.Text = FIdTextAtEnter;
  }
}

bool TIdComboRules::IsIdUnique(const TIdCombo& combo, const std::string& text,
                               const std::vector<const TIdCombo*>& scope, bool multiModule) {
  // Without a check the answer is "unique": with several modules, or when no edit is open. A
  // completed check closes the edit, so the next one needs a new eComboIDEnter.
  if (multiModule || !FIdEditing) return true;
  bool unique = true;
  for (const TIdCombo* other : scope)
    if (other && other->Name != combo.Name && other->Text == text) {
      unique = false;
      break;
    }
  FIdEditing = false;
  return unique;
}

// Derives the enabled controls from the function's code. Pin 4 can only get OutMode; on other pins
// code 5 enables identifier and rate but no edge, while code 4 enables all three.
TPinControls PinControlsFor(int pin, const std::string& function) {
  const uint8_t c = DigitalFunctionCode(function);
  TPinControls on;
  on.OutMode = c == 2;
  if (pin != 4) {
    on.Identifier = on.Rate = c == 4 || c == 5 || c == 8 || c == 9 || c == 10 || c == 11;
    on.Edge = c == 4 || c == 8 || c == 9 || c == 10 || c == 11;
  }
  return on;
}

std::vector<std::string> SoftwareRangeItems(int hwVersionNumber, int hwRangeIndex) {
  static const int values303[4] = {150, 75, 38, 19}, values402[4] = {72, 36, 18, 9}, other[4] = {80, 40, 20, 10};
  const int* values = hwVersionNumber == 303 ? values303 : hwVersionNumber == 402 ? values402 : other;
  const int offset = hwRangeIndex == 1 ? 1 : 0;
  std::vector<std::string> items;
  for (int i = 1; i <= 3; ++i) {
    // The index runs from 0 to 3. For version 303 the items start at 75, 38 and 19 V; with the
    // offset they are 150, 75 and 38 V.
    const std::string v = IntToStr(values[i - offset]);
    std::string text = "-" + v + "V +" + v + "V";
    if (text.size() < 11) text.append(11 - text.size(), ' ');
    items.push_back(text + "Range " + IntToStr(i));
  }
  return items;
}

std::string CenterCellText(const std::string& text) {
  const std::string trimmed = Trim(text);
  int length = 0;
  for (unsigned char c : trimmed)
    if ((c & 0xC0) != 0x80) ++length;
  // Each character takes two blanks off the padding: "12.5" gets 16 - 8 = 8 and "+12.5" gets 15 -
  // 10 = 5. Characters are counted without UTF-8 continuation bytes.
  const int blanks = (!trimmed.empty() && trimmed[0] == '+' ? 15 : 16) - 2 * length;
  // More than eight characters make the count negative; without the limit the cast to size_t would
  // ask for a huge string.
  std::string out = std::string(static_cast<size_t>(std::max(0, blanks)), ' ') + trimmed;
  if (length == 8) out.insert(0, 1, ' ');
  if (length == 6 || length == 7) out.insert(0, 2, ' ');
  return out;
}

}  // namespace qdek::moduletool
