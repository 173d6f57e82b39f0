#pragma once
// Rules of the parameter pages' controls that do not depend on a widget set:
// the CAN-identifier combos (entry, validation, uniqueness, item history),
// which controls of a digital pin group a function uses, and the texts of the
// software-range combos. The pages hold their combos as widgets and hand them
// to these rules as TIdCombo records.
#include <cstdint>
#include <string>
#include <vector>

namespace qdek::moduletool {

class TStatusMessageList;

struct TIdCombo {
  std::string Name;  // "ecbADC_ID03"
  std::string Text;
  std::vector<std::string> Items;
  int ItemIndex = -1;
};

// Identifiers the modules reserve: 0, the node-number frame 0x81 and the
// request and reply frames 0x7E4 and 0x7E5.
bool IsIllegalCanId(uint32_t id);

// A module's frames carry standard (11-bit) or extended (29-bit)
// identifiers: the configuration frames give an identifier four bytes, and
// what lies beyond 29 bits no frame can carry.
constexpr uint32_t kMaxCanId = 0x1FFFFFFF;

// The value of the last run of hexadecimal digits of a text, at most
// 0xFFFFFFFFF (longer runs read as that); false when the text has no digit.
bool LastHexValue(const std::string& text, uint64_t& value);

// The identifier combos whose values one module must not use twice: the
// eight channel groups' in their order (TModulePages::Groups), then the
// digital outputs'.
inline constexpr const char* kUniqueIdComboNames[9] = {"ecbADC_ID03",   "ecbADC_ID47",    "ecbTC_ID03",
                                                       "ecbTC_ID47",    "ecbDigit_ID_In", "ecbCAN_ID_IN1",
                                                       "ecbCAN_ID_IN2", "ecbCAN_ID_IN3",  "ecbDigit_ID_Out"};

// The group boxes of the Analog Channels and Digital Channels pages with
// their captions: the window shows them, the duplicate-identifier report
// names a box by its caption and the DBC export builds message names from
// them.
struct TGroupBoxCaption {
  const char* Name;
  const char* Caption;
};
inline constexpr TGroupBoxCaption kGroupBoxCaptions[10] = {{"egbADC03", " ADC (0-3) "},
                                                           {"egbADC47", " ADC (4-7) "},
                                                           {"egbTC03", " TC (0-3) "},
                                                           {"egbTC47", " TC (4-7) "},
                                                           {"egbDigitalInputs", " Digital Inputs Status   "},
                                                           {"egbDigitalOutputs", " Digital Outputs Control    "},
                                                           {"egbPIN1", " Digital 1 "},
                                                           {"egbPIN2", " Digital 2 "},
                                                           {"egbPIN3", " Digital 3 "},
                                                           {"egbPIN4", " Digital 4 / +4.5V inst "}};
// The items of the digital pins' function combos: pins 1 to 3 measure,
// pin 4 switches.
inline constexpr const char* kPinFunctionItems[8] = {"Not Use",        "Output",        "Pulse duration", "Frequency",
                                                     "Duty cycle/PWM", "Event counter", "Cycle duration", "RPM"};
inline constexpr const char* kPin4FunctionItems[4] = {"Not Use", "Output", "Wake UP", "Digit Out Power"};

// The caption of a group box named there; empty for any other name.
std::string GroupBoxCaption(const std::string& groupName);

// The name an identifier combo has on its page ("Sleep CAN ID", "ADC (0-3)
// CAN ID"), for the messages about it.
std::string IdComboCaption(const std::string& comboName);
// The Error entry's text for an identifier the combo's frame cannot carry.
std::string IdRangeRefusal(const std::string& comboName, const std::string& text);

// A number field of the editors: true, with the message naming the field,
// when its text is empty or no number.
bool NumberFieldRefusal(const std::string& caption, const std::string& text, std::string& message);

// When an item equals Text it is deleted and, with items left, the first one
// is selected.
void RemoveIdItem(TIdCombo& combo, const std::string& text);
// Inserts Text in numeric order (nothing when it is there) and selects it.
void InsertIdItem(TIdCombo& combo, const std::string& text);

class TIdComboRules {
 public:
  explicit TIdComboRules(TStatusMessageList& status) : status_(status) {}

  void eComboIDEnter(const TIdCombo& combo);
  // The text as typed: a text that is not hexadecimal is refused and the text
  // at entry comes back. False when refused.
  bool eComboIDChange(TIdCombo& combo);
  // Leaving the combo (or Enter): normalises the text to "0x" and upper-case
  // digits, refuses a text without a number, identifiers beyond 29 bits,
  // reserved identifiers and, with one module, identifiers already used by
  // another combo of `scope`, and keeps the item history.
  void eComboIDExit(TIdCombo& combo, const std::vector<const TIdCombo*>& scope, bool multiModule);
  bool IsIdUnique(const TIdCombo& combo, const std::string& text, const std::vector<const TIdCombo*>& scope,
                  bool multiModule);

  std::string FIdTextAtEnter;
  std::string FLastIdText;
  bool FIdEditing = false;

 private:
  TStatusMessageList& status_;
};

// Which controls of a digital pin group (pins 1 to 4) are usable with a
// function: the out mode for "Output"; for pins 1 to 3 the identifier and
// rate for measuring functions and the edge for those that time an edge.
struct TPinControls {
  bool OutMode = false;
  bool Identifier = false;
  bool Rate = false;
  bool Edge = false;
};
TPinControls PinControlsFor(int pin, const std::string& function);

// The three items of every software-range combo for the module's hardware
// version number (303, 402, others) and the hardware range (0 Range 1, 1
// Range 2), e.g. "-36V +36V  Range 1".
std::vector<std::string> SoftwareRangeItems(int hwVersionNumber, int hwRangeIndex);

// A nominal as the calibration table and the nominal grids show it: blanks
// in front so that the texts of a column line up at their unit.
std::string CenterCellText(const std::string& text);

}  // namespace qdek::moduletool
