/*
 * Builds in-memory tables that turn command bytes, error codes and frame identifiers of the module
 * protocol into readable text, and writes text lines to a file. The constructor fills the tables
 * once, and the const lookups then scan them from the front. The first matching entry wins, so the
 * order in which the fill methods append entries decides the answer wherever entries overlap. A
 * lookup that finds nothing gives an empty string, not an error.
 */
#include "moduletool/untCommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"

namespace qdek::moduletool {

// The whole text is joined in memory and handed over in one call, so an empty list passes on an
// empty text. The result is whatever WriteWholeFile reports.
bool SaveTextLines(const std::string& fileName, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return WriteWholeFile(fileName, text);
}

namespace {

// Touches just the first occurrence and leaves the text alone when there is none, so CommandName
// can try each placeholder on a name without checking which ones it holds.
void replaceFirst(std::string& text, const std::string& what, const std::string& with) {
  auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

TErrorManager::TErrorManager() {
  FillErrorTexts();
  FillCommandNames();
  FillSignalTexts();
  FillParameterNames();
}

// Both ends of the range belong to it, so a single code is passed with from equal to to. Overlaps
// are not checked here; ErrorText takes the earliest entry that fits.
void TErrorManager::AddErrorText(uint8_t command, uint8_t from, uint8_t to, const std::string& text, bool specific) {
  errors_.push_back({command, from, to, text, specific});
}

void TErrorManager::AddCommandName(uint8_t command, const std::string& name, uint8_t subCommand) {
  commands_.push_back({command, name, subCommand});
}

void TErrorManager::AddSignalText(int32_t code, const std::string& text) { signals_.push_back({code, text}); }

// Registers the error codes shared by the configuration and inquiry commands, one entry per code.
// Codes 9 and 11 to 15 are added for certain commands alone, so for the others ErrorText returns
// an empty string on those codes.
void TErrorManager::AddDataErrors(uint8_t command) {
  auto one = [&](uint8_t code, const char* text) { AddErrorText(command, code, code, text); };
  one(1, "channel is not supported");
  one(2, "incorrect mode");
  one(3, "very little time sampling");
  one(4, "very great time sampling");
  one(5, "incorrect type of sampling");
  one(6, "incorrect type ID");
  one(7, "a smaller number of bytes in the accepted frame");
  one(8, "difference in the type ID, with that of the CAN bus");
  one(10, "incorrect output mode");
  if (command == cmd::DigOutConfig) one(9, "is not configured as an output");
  // These five codes deal with calibration and exist just for commands 240 and 241.
  if (command == cmd::Calibration || command == cmd::InquireCalibrationPoint) {
    one(11, "incorrect calibration command");
    one(12, "another node is in calibration mode");
    one(13, "incorrect channel number");
    one(14, "incorrect number of calibration points");
    one(15, "storage media access error");
  }
  one(16, "incorrect parameter");
  one(17, "incorrect time parameter");
  one(18, "mismatch in the values of parameters");
  one(19, "functional module is not available");
  one(20, "incorrect data parameter");
  one(21, "incorrect data 1 parameter");
  one(22, "incorrect data 2 parameter");
  one(23, "incorrect data 3 parameter");
}

void TErrorManager::FillErrorTexts() {
  const char* reserved = "reserved for further use by CiA";
  AddErrorText(17, 1, 1, "Node-ID out of range");
  AddErrorText(17, 2, 254, reserved);
  // The specific flag keeps this entry apart from the reserved range above: a reply with code 2
  // reads as reserved, while code 255 with specific error 2 reads "incorrect mode".
  AddErrorText(17, 2, 2, "incorrect mode", true);

  AddErrorText(19, 1, 1, "Node-ID out of range");
  AddErrorText(19, 2, 254, reserved);
  AddErrorText(19, 2, 2, "incorrect mode", true);
  AddErrorText(19, 3, 3, "out of range", true);
  AddErrorText(19, 4, 4, "incorrect rate index", true);

  AddErrorText(23, 1, 1, "store configuration is not supported");
  AddErrorText(23, 2, 2, "storage media access error");
  AddErrorText(23, 3, 254, reserved);
  AddErrorText(23, 2, 2, "incorrect mode", true);

  for (uint8_t c : {160, 162, 164, 166, 168, 170, 172, 174, 192, 240, 241, 214, 242, 244, 245, 246, 176, 177, 178, 179})
    AddDataErrors(c);

  // Numbers the texts from 1 in the order given, so a text's place in the list is its protocol
  // code. Inserting or removing one in the middle shifts every code after it; new texts belong at
  // the end.
  auto list = [&](uint8_t command, std::initializer_list<const char*> texts) {
    uint8_t code = 1;
    for (const char* t : texts) {
      AddErrorText(command, code, code, t);
      ++code;
    }
  };
  list(128, {"programming mode", "incorrect mode", "security mode"});
  list(136, {"programming mode", "incorrect mode", "security mode"});
  list(130, {"configuration mode", "incorrect mode", "programming mode"});
  // The same wording can stand for different codes: "wrong status in EEPROM" is code 13 here, but
  // 8 for command 133, 7 for 134 and 12 for 135. The lists therefore cannot be shared between
  // commands.
  list(131, {"configuration mode", "incorrect mode", "a smaller number of bytes in the accepted frame",
             "received less bytes than expected", "received more bytes than expected", "incorrect package\t",
             "error when saving package", "different CRC", "not accepted Firmware size", "not accepted Package",
             "security mode", "not completed Start package", "wrong status in EEPROM"});
  list(132, {"programming mode", "incorrect mode", "a smaller number of bytes in the accepted frame",
             "very small code length", "very large code length"});
  list(133, {"configuration mode", "incorrect mode", "a smaller number of bytes in the accepted frame",
             "very small code length", "very large code length", "not completed previous Start package",
             "error when saving package", "wrong status in EEPROM"});
  list(134, {"configuration mode", "incorrect mode", "a smaller number of bytes in the accepted frame",
             "error serial transmission", "not accepted Start package", "error when saving package",
             "wrong status in EEPROM"});
  list(135, {"configuration mode", "incorrect mode", "a smaller number of bytes in the accepted frame",
             "less received bytes for code", "for code received more bytes than expected", "error Serial Transmission",
             "error when saving package", "different CRC package", "not accepted Start package",
             "not accepted Send Data", "security mode", "wrong status in EEPROM"});
}

void TErrorManager::FillCommandNames() {
  AddCommandName(17, "Configuration Node ID");
  AddCommandName(23, "Store Configuration Parameters");
  AddCommandName(19, "Select Bit Timing");
  AddCommandName(21, "Activate Bit Timing Parameters");
  AddCommandName(90, "Inquire Vendor ID");
  AddCommandName(91, "Inquire Product Code");
  AddCommandName(92, "Inquire Revision Number");
  AddCommandName(93, "Inquire Serial Number");
  AddCommandName(94, "Inquire Node ID");
  AddCommandName(144, "Set Vendor ID");
  AddCommandName(145, "Set Product Code");
  AddCommandName(146, "Set Revision Number");
  AddCommandName(147, "Set Serial Number");
  AddCommandName(160, "ADC 0-3 configuration");
  AddCommandName(161, "Inquire ID ADC 0-3");
  AddCommandName(162, "ADC 4-7 configuration");
  AddCommandName(163, "Inquire ID ADC 4-7");
  AddCommandName(164, "TC 0-3 configuration");
  AddCommandName(165, "Inquire ID TC 0-3");
  AddCommandName(166, "TC 4-7 configuration");
  AddCommandName(167, "Inquire ID TC 4-7");
  AddCommandName(168, "Digital Inputs configuration");
  AddCommandName(170, "Digital Input 1 configuration");
  AddCommandName(172, "Digital Input 2 configuration");
  AddCommandName(174, "Digital Input 3 configuration");
  AddCommandName(192, "Digital Output configuration");
  AddCommandName(169, "Inquire ID Digital Inputs");
  AddCommandName(171, "Inquire ID Digital Input 1");
  AddCommandName(173, "Inquire ID Digital Input 2");
  AddCommandName(175, "Inquire ID Digital Input 3");
  AddCommandName(193, "Inquire Digital Output configuration");
  AddCommandName(210, "Sleep configuration");
  AddCommandName(211, "Inquire Sleep configuration");
  AddCommandName(208, "Wake-up configuration");
  AddCommandName(209, "Inquire Wake-up configuration");
  AddCommandName(214, "Sleep mode configuration");
  AddCommandName(215, "Inquire Sleep mode configuration");
  AddCommandName(242, "Configuring hardware range chip ADC");
  AddCommandName(243, "Inquire Hardware range chip ADC");
  AddCommandName(244, "Configuring software range ADC channel");
  AddCommandName(245, "Inquire software range ADC channel");
  AddCommandName(246, "Configuring type of Termo Couples");
  AddCommandName(247, "Inquire type of Termo Couples");
  // Command 240 has one name per sub-command, 0 to 6. It is the one command for which CommandName
  // compares the sub-command; the other entries keep the default 0, which is ignored.
  AddCommandName(240, "Exiting the calibration mode", 0);
  AddCommandName(240, "Start the calibration ID", 1);
  AddCommandName(240, "Write to Flash", 2);
  AddCommandName(240, "Deletes all calibration points for this Channel", 3);
  AddCommandName(240, "Deletes calibration points (NCP) for this Channel", 4);
  AddCommandName(240, "Number of saved calibration points of Channel", 5);
  AddCommandName(240, "Get calibration points for Channel", 6);
  AddCommandName(241, "Inquire Calibration Point");
  // The words between # signs are placeholders that CommandName fills in when a name is asked for,
  // so their spelling must match the strings it searches for.
  AddCommandName(176, "Channel #CHNAME# ID Config");
  AddCommandName(177, "Inquire Channel #CHNAME# ID");
  AddCommandName(178, "Channel #CHNAME# #PRMTYPE# Config");
  AddCommandName(179, "Inquire #PRMTYPE# Channel #CHNAME#");
  AddCommandName(128, "Give me seed");
  AddCommandName(129, "Send key. Input security mode");
  AddCommandName(130, "Start programming");
  AddCommandName(131, "Commit programming");
  AddCommandName(132, "Firmware size");
  AddCommandName(133, "Start package #PKGIDX#");
  AddCommandName(134, "Send Data");
  AddCommandName(135, "End package #PKGIDX#");
  AddCommandName(136, "Size package");
  AddCommandName(212, "Inquire Software version");
}

void TErrorManager::FillSignalTexts() {
  AddSignalText(static_cast<int32_t>(CalibrationPointId), "Set Calibration Point");
}

// Builds the names by position, because CommandName uses the channel and parameter bytes as plain
// indexes. The four groups of eight give 32 channels: index 10 falls in the second group and
// becomes "TC2".
void TErrorManager::FillParameterNames() {
  channelNames_.clear();
  for (const char* group : {"Ain", "TC", "Dig", "DAC"})
    for (int i = 0; i < 8; ++i) channelNames_.push_back(std::string(group) + char('0' + i));
  // Indexes 2 to 7 and 12 keep an empty name, which differs from an index past the end: that one
  // is shown as "Parameter".
  paramTypeNames_.assign(13, std::string());
  paramTypeNames_[0] = "Mode";
  paramTypeNames_[1] = "Data Format";
  paramTypeNames_[8] = "Frequency";
  paramTypeNames_[9] = "Pattern Length";
  paramTypeNames_[10] = "Pattern Low Mask";
  paramTypeNames_[11] = "Pattern High Mask";
}

// Finds the name and fills its placeholders. Command 178 with channel 3 and parameter type 8 gives
// "Channel Ain3 Frequency Config". An unknown command, or 240 with a sub-command above 6, gives an
// empty string.
std::string TErrorManager::CommandName(uint8_t command, uint8_t subCommand, uint8_t channelIndex,
                                       uint8_t paramTypeIndex) const {
  std::string name;
  for (const auto& c : commands_) {
    if (c.Command != command) continue;
    if (command == cmd::Calibration && c.SubCommand != subCommand) continue;
    name = c.Name;
    break;
  }
  if (name.empty()) return name;
  // The bound check matters because the index is a full byte while the table has 32 entries; a
  // larger one removes the placeholder and puts nothing in its place.
  replaceFirst(name, "#CHNAME#", channelIndex < channelNames_.size() ? channelNames_[channelIndex] : std::string());
  replaceFirst(name, "#PRMTYPE#",
               paramTypeIndex < paramTypeNames_.size() ? paramTypeNames_[paramTypeIndex] : std::string("Parameter"));
  // No package number is passed to this method, so the placeholder is taken out and "Start package
  // " remains.
  replaceFirst(name, "#PKGIDX#", std::string());
  return name;
}

// Code 255 means that the real cause is in the specific-error byte, so the search switches both
// the value and the group of entries. For command 19, code 255 with specific error 4 gives
// "incorrect rate index", while plain code 4 gives the reserved text. Code 0 matches no entry and
// gives an empty string.
std::string TErrorManager::ErrorText(uint8_t command, uint8_t errorCode, uint8_t specificError) const {
  const bool specific = errorCode == 255;
  const uint8_t value = specific ? specificError : errorCode;
  for (const auto& e : errors_)
    if (e.Command == command && e.Specific == specific && value >= e.CodeFrom && value <= e.CodeTo) return e.Text;
  return {};
}

// Identifiers without an entry give an empty string, which leaves the choice of a fallback to the
// caller.
std::string TErrorManager::SignalText(int32_t identifier) const {
  for (const auto& s : signals_)
    if (s.Code == identifier) return s.Text;
  return {};
}

}  // namespace qdek::moduletool
