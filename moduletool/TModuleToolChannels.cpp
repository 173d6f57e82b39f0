// Channel groups: inquiry and configuration frames, rates, flags and pin
// functions, the analog ranges and the thermocouple type.
#include <algorithm>
#include <utility>

#include "foundation/CommonFunc.h"
#include "moduletool/TModuleTool.h"
#include "moduletool/TPageHandlers.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

namespace {

// Carries the settings of the channel groups between Pages and the module: identifiers, rates,
// flags, pin functions, analog ranges and thermocouple type. An inquiry sends a command and
// unpacks the reply bytes into Pages and, while measuring live, into ConvTables and Scope; a
// configuration checks the same fields and packs them the other way. A function's position in the
// table below is its code, which both directions use. Output codes and input flags can describe
// the same pin, and OutputConfigured then lets the output win.
const char* const kFunctionNames[17] = {
    "",        "Not Use",         "Output",         "Relay In",      "Pulse duration", "Frequency",
    "Wake UP", "Digit Out Power", "Duty cycle/PWM", "Event counter", "Cycle duration", "RPM",
    "PWM",     "PWM 3.3 V",       "Pattern",        "Output State",  "Period"};

int lastNumber(const std::string& text, int fallback) {
  std::string scan = text;
  const int32_t n = ExtractUnsignedInteger(scan, false, false);
  return n == NoNumber ? fallback : n;
}

// Gives the 4-bit output code of a pin: "Output" is 2 or 3 by its mode index, "Wake UP" is 4,
// "Digit Out Power" is 5. The input functions with codes 4 and 5 give 1. SetPinOutputFunctions
// reads the codes back.
uint8_t pinOutputCode(const TModulePages::Pin& pin) {
  const uint8_t f = DigitalFunctionCode(pin.Function);
  switch (f) {
    case 2:
      return static_cast<uint8_t>(2 + pin.OutModeIndex);
    case 4:
    case 5:
      return 1;
    case 6:
      return 4;
    case 7:
      return 5;
    default:
      return 0;
  }
}

}  // namespace

// The search starts at 1, so an empty or unknown name gives 0.
uint8_t DigitalFunctionCode(const std::string& name) {
  for (uint8_t c = 1; c <= 16; ++c)
    if (name == kFunctionNames[c]) return c;
  return 0;
}

std::string DigitalFunctionName(uint8_t code) { return code >= 1 && code <= 16 ? kFunctionNames[code] : ""; }

// The high four bits hold the digit, the low four the number of zeros plus 1: "500 ms" is 5 * 16 +
// 3 = 83. A number that is not one digit followed by up to six zeros, such as 150, gives 0, which
// the configuration refuses. "Not Use" gives 21 without being parsed.
uint8_t RateCodeFromText(const std::string& text) {
  if (DigitalFunctionCode(text) == 1) return 21;
  const int v = lastNumber(text, -1);
  for (int i = 1; i <= 9; ++i) {
    int64_t p = 1;
    for (int k = 0; k <= 6; ++k, p *= 10)
      if (v == i * p) return static_cast<uint8_t>(i * 16 + k + 1);
  }
  return 0;
}

// Undoes RateCodeFromText: 83 is 0x53, so 5 is multiplied by 10 twice and gives 500.
uint64_t RateCodeToMs(uint8_t code) {
  // Low nibbles up to 15 give up to 15 * 10^14 ms: past 32 bits.
  uint64_t ms = code >> 4;
  for (int k = 1; k < (code & 15); ++k) ms *= 10;
  return ms;
}

// Two neighbouring commands share a group: 160 and 161 give 0, 174 and 175 give 7. Other commands
// have none and give nullptr.
TModulePages::Group* TModuleTool::groupOf(uint8_t command) {
  if (command >= 160 && command <= 175) return &Pages.Groups[static_cast<size_t>((command - 160) / 2)];
  return nullptr;
}

// Blocks in Sleep instead of yielding, also when called from the step functions.
void TModuleTool::PaceSlowBus() {
  if (const int pause = SlowBusPauseMs(); pause > 0 && Sleep) Sleep(static_cast<uint32_t>(pause));
}

int TModuleTool::SlowBusPauseMs() const {
  const TDeviceRec* ch = selectedChannel();
  return ch && ch->BitRate == 50 ? 15 : 0;
}

bool TModuleTool::InquireChannelGroup(uint8_t command) { return InquireChannelGroupSteps(command).RunToEnd(Sleep); }

// The node counts for DigOutInquire alone, where a negative value means the selected one. Without
// a reply it returns false and leaves Pages untouched. Otherwise the reply is unpacked by command,
// and FApplyInquiry decides whether the identifier, rate, flags and pin outputs reach Pages; the
// sleep mode is taken over regardless.
TStepsOf<bool> TModuleTool::InquireChannelGroupSteps(uint8_t command, int node) {
  PrepareRequest(RequestId);
  PaceSlowBus();
  bool ok = false;
  if (command == cmd::DigOutInquire)
    ok = co_await QuickSteps(command, node >= 0 ? static_cast<uint8_t>(node) : SelectedNode());
  else
    ok = co_await QueryCommandSteps(command);
  if (!ok) co_return false;
  SetReplyNodeByte(command);
  TModulePages::Group* group = groupOf(command);
  std::string* idText = group ? &group->IdText : command == cmd::DigOutInquire ? &Pages.DigitOutIdText : nullptr;
  if (idText && FApplyInquiry) {
    const uint32_t id = MakeLongWord(ReplyByte(1), ReplyByte(2), ReplyByte(3), ReplyByte(4));
    *idText = "0x" + IntToHex(id, 2);
    if (FLiveMeasurement) {
      // First conversion channel per command, four channels each: 163 covers 4 to 7. Channels 8 to
      // 10 are left out here, as the pin inputs take theirs from 8 on further down.
      static const std::pair<uint8_t, int> firsts[] = {{161, 0}, {163, 4}, {165, 11}, {167, 15}, {169, 19}};
      for (auto [c, first] : firsts)
        if (c == command)
          for (int n = first; n < first + 4; ++n) {
            ConvTables.SetChannelFrame(n, id, 0);
            Scope.SetSignalFrameId(n, id);
          }
    }
  }
  if (command == cmd::DigOutInquire) {
    if (FApplyInquiry) SetPinOutputFunctions(ReplyByte(6), ReplyByte(7));
  } else if (command == cmd::InquireSleepMode) {
    // The sleep mode's click rule runs, and the time field's change rule when
    // the time differs: both count as changed and Commit writes them.
    auto mark = [this](const char* name) {
      if (std::find(ChangedControls.begin(), ChangedControls.end(), name) == ChangedControls.end())
        ChangedControls.emplace_back(name);
    };
    mark("ergSleepMode");
    if (Pages.SleepTime != ReplyByte(3)) mark("ae_SleepTime");
    Pages.SleepModeIndex = ReplyByte(2) - 1;
    Pages.SleepTime = ReplyByte(3);
    FSleepModeInquired = true;
  } else if (group && FApplyInquiry) {
    const uint8_t rate = ReplyByte(5);
    // Code 21 is also what 10000 ms encodes to (1 * 16 + 5); for DigInInquire it is read as "Not
    // Use".
    group->RateText = command == cmd::DigInInquire && rate == 21
                          ? "Not Use"
                          : IntToStr(static_cast<int64_t>(RateCodeToMs(rate))) + " ms";
    const uint8_t flags = ReplyByte(6);
    if (command <= cmd::TcInquire47) {
      Pages.EndianIndex = (flags & 0x02) ? 0 : 1;
      if (FLiveMeasurement) ConvTables.Motorola = Pages.EndianIndex == 1;
    } else if (command >= cmd::DigIn1Inquire) {
      auto& pin = Pages.Pins[static_cast<size_t>((command - cmd::DigIn1Inquire) / 2)];
      pin.EdgeIndex = (flags & 0x04) ? 0 : 1;
      uint8_t function = 1;
      if (flags & 0x80) {
        // The bits combine, so the pairs are tested last and override: 0xA8 first gives 10 for
        // 0x20, then 11, "RPM", since 0x28 is complete. 0x80 alone is 4, and without 0x80 the
        // function stays at 1, "Not Use".
        function = (flags & 0x20) ? 10 : (flags & 0x10) ? 8 : (flags & 0x08) ? 5 : 4;
        if ((flags & 0x18) == 0x18) function = 9;
        if ((flags & 0x28) == 0x28) function = 11;
      }
      // A pin marked as an output keeps that function. The marks have to be cleared before a new
      // read, or a pin turned into an input would keep its old output function.
      if (!pin.OutputConfigured) pin.Function = DigitalFunctionName(function);
      if (FLiveMeasurement) {
        const int channel = 8 + (command - cmd::DigIn1Inquire) / 2;
        const uint32_t id = MakeLongWord(ReplyByte(1), ReplyByte(2), ReplyByte(3), ReplyByte(4));
        ConvTables.SetChannelFrame(channel, id, function);
        Scope.SetSignalFrameId(channel, id);
      }
    }
  }
  FApplyInquiry = true;
  co_return true;
}

// Counterpart of the flag decoding in the inquiry: "Duty cycle/PWM" is code 8 and gives 0x80 with
// 0x10, plus 0x04 for edge index 0 and 0x02 for endian index 0.
uint8_t TModuleTool::EncodeChannelFlags(uint8_t command) const {
  uint32_t flags = Pages.EndianIndex == 0 ? 2 : 0;
  if (command == cmd::DigInConfig) {
    if (Pages.Groups[4].RateText != "Not Use") flags |= 0x80;
  } else if (command >= cmd::DigIn1Config && command <= cmd::DigIn3Config) {
    const auto& pin = Pages.Pins[static_cast<size_t>((command - cmd::DigIn1Config) / 2)];
    if (pin.EdgeIndex == 0) flags |= 0x04;
    flags |= 0x80;
    const uint8_t f = DigitalFunctionCode(pin.Function);
    if (f == 1) flags &= ~0x80u;
    if (f == 5 || f == 9 || f == 11) flags |= 0x08;
    if (f == 8 || f == 9) flags |= 0x10;
    if (f == 10 || f == 11) flags |= 0x20;
  }
  return static_cast<uint8_t>(flags);
}

bool TModuleTool::ConfigureChannelGroup(uint8_t command) { return ConfigureChannelGroupSteps(command).RunToEnd(Sleep); }

// Returns false to stop the caller's sequence: a command without an identifier box, an empty or
// out-of-range identifier, a missing rate, or no reply. A refusal by the module returns true and
// is noted in FCommitNotStored.
TStepsOf<bool> TModuleTool::ConfigureChannelGroupSteps(uint8_t command) {
  PrepareRequest(RequestId);
  const std::string* idText = nullptr;
  TModulePages::Group* group = groupOf(command);
  if (group)
    idText = &group->IdText;
  else if (command == cmd::DigOutConfig)
    idText = &Pages.DigitOutIdText;
  else if (command == cmd::WakeUpConfig)
    idText = &Pages.WakeUpIdText;
  else if (command == cmd::SleepConfig)
    idText = &Pages.SleepIdText;
  if (!idText) co_return false;
  static const std::pair<uint8_t, const char*> combos[] = {
      {cmd::AdcConfig03, "ecbADC_ID03"},      {cmd::AdcConfig47, "ecbADC_ID47"},
      {cmd::TcConfig03, "ecbTC_ID03"},        {cmd::TcConfig47, "ecbTC_ID47"},
      {cmd::DigInConfig, "ecbDigit_ID_In"},   {cmd::DigIn1Config, "ecbCAN_ID_IN1"},
      {cmd::DigIn2Config, "ecbCAN_ID_IN2"},   {cmd::DigIn3Config, "ecbCAN_ID_IN3"},
      {cmd::DigOutConfig, "ecbDigit_ID_Out"}, {cmd::WakeUpConfig, "ecbWakeUp"},
      {cmd::SleepConfig, "ecbSleep"}};
  std::string combo;
  for (const auto& [c, n] : combos)
    if (c == command) combo = n;
  // A group without an identifier is not written, and the caller's chain
  // ends with it: the user learns which box stopped it.
  if (Trim(*idText).empty()) {
    status_.AddStatusMessage(
        "", "0x" + IntToHex(command, 2), smError,
        "'" + IdComboCaption(combo) + "' is empty: the group and those written after it are not stored.");
    co_return false;
  }
  // What no frame of the module can carry is not written (as 0 or cut).
  uint64_t value = 0;
  if (!LastHexValue(*idText, value) || value > kMaxCanId) {
    status_.AddStatusMessage("", "0x" + IntToHex(command, 2), smError, IdRangeRefusal(combo, *idText));
    co_return false;
  }
  const auto id = static_cast<uint32_t>(value);
  uint8_t b0, b1, b2, b3;
  SplitLongWord(id, b0, b1, b2, b3);
  uint8_t pins21, pins43;
  GetPinOutputBytes(pins21, pins43);
  PaceSlowBus();
  bool ok = false;
  switch (command) {
    case cmd::DigOutConfig:
      ok = co_await CheckedSteps(command, b0, b1, b2, b3, 0, pins21, pins43);
      break;
    case cmd::WakeUpConfig:
      ok = co_await CheckedSteps(command, b0, b1, b2, b3, 2, 0, 0);
      break;
    case cmd::SleepConfig:
      ok = co_await CheckedSteps(command, b0, b1, b2, b3, 42, 0, 0);
      break;
    default: {
      // The group is set here: a command with no group that is none of the three cases above has
      // already left at the missing idText.
      const uint8_t rate = RateCodeFromText(group->RateText);
      // A group without a rate is not written: the module would take 0.
      if (rate == 0) {
        status_.AddStatusMessage("", "0x" + IntToHex(command, 2), smError,
                                 "No rate is selected: \"" + Trim(group->RateText) + "\" is not a rate.");
        co_return false;
      }
      ok = co_await ExecCommandDataSteps(command, b0, b1, b2, b3, rate, EncodeChannelFlags(command), 0);
      break;
    }
  }
  // A module that refused still answered: the page sequence goes on, but
  // the Commit did not store this group.
  if (!ok && Context.ReplyStatus != 0) FCommitNotStored.push_back("the group of '" + IdComboCaption(combo) + "'");
  co_return ok || Context.ReplyStatus != 0;
}

// Two pins per byte, the lower-numbered in the low four bits: Pins[0] as "Output" with mode index
// 1 is 3, Pins[1] as "Wake UP" is 4, and pins21 becomes 4 * 16 + 3 = 67.
void TModuleTool::GetPinOutputBytes(uint8_t& pins21, uint8_t& pins43) const {
  pins21 = static_cast<uint8_t>(pinOutputCode(Pages.Pins[1]) * 16 + pinOutputCode(Pages.Pins[0]));
  pins43 = static_cast<uint8_t>(pinOutputCode(Pages.Pins[3]) * 16 + pinOutputCode(Pages.Pins[2]));
}

void TModuleTool::SetPinOutputFunctions(uint8_t b6, uint8_t b7) {
  const uint8_t codes[4] = {static_cast<uint8_t>(b6 & 15), static_cast<uint8_t>(b6 >> 4), static_cast<uint8_t>(b7 & 15),
                            static_cast<uint8_t>(b7 >> 4)};
  for (int i = 0; i < 4; ++i) {
    auto& pin = Pages.Pins[static_cast<size_t>(i)];
    const uint8_t c = codes[i];
    // Codes 0 and 1 leave the pin unmarked, so the inquiry of its input can name the function.
    if (c <= 1) continue;
    if (c == 2 || c == 3) {
      pin.Function = "Output";
      pin.OutModeIndex = c - 2;
    } else if (c == 4) {
      pin.Function = "Wake UP";
    } else if (c == 5) {
      pin.Function = "Digit Out Power";
    } else {
      pin.Function.clear();
    }
    pin.OutputConfigured = true;
  }
}

void TModuleTool::ClearPinOutputMarks() {
  for (auto& p : Pages.Pins) p.OutputConfigured = false;
}

bool TModuleTool::ReadAdcRanges() { return ReadAdcRangesSteps().RunToEnd(Sleep); }

TStepsOf<bool> TModuleTool::ReadAdcRangesSteps() {
  FReplyByNode = false;
  PrepareRequest(RequestId);
  const bool answered = co_await QuickSteps(cmd::InquireHwRange, SelectedNode());
  if (!answered) co_return false;
  const uint8_t n = ReplyByte(2);
  if (n == 1 || n == 2) Pages.HwRangeIndex = n - 1;
  // The software ranges are built anew for the hardware range read, after
  // the module's revision: a hardware version chosen by hand and not
  // committed gives way to the module's own.
  status_.SetStatusMessagesOn(false);
  co_await ReadIdentitySteps(cmd::InquireRevision);
  status_.SetStatusMessagesOn(true);
  FReplyByNode = false;
  PrepareRequest(RequestId);
  // Uses n, saved before the revision inquiry, because the reply has been replaced since. A value
  // other than 1 or 2 gets here too, though it leaves HwRangeIndex alone.
  ConvTables.RangeFactor = n;
  for (int c = 0; c < 8; ++c) {
    const bool ok = co_await CheckedSteps(cmd::InquireSwRange, SelectedNode(), static_cast<uint8_t>(c));
    if (!ok) co_return false;
    const uint8_t r = ReplyByte(3);
    if (r <= 2) Pages.SwRangeIndex[static_cast<size_t>(c)] = r;
    ConvTables.Bytes[static_cast<size_t>(c)] = static_cast<uint8_t>(r + 1);
  }
  co_return true;
}

bool TModuleTool::WriteAdcRanges() { return WriteAdcRangesSteps().RunToEnd(Sleep); }

// The hardware range is sent as index plus 1, the software ranges as the index itself, which
// mirrors the reading. The first failure ends the sequence, leaving later channels unsent.
TStepsOf<bool> TModuleTool::WriteAdcRangesSteps() {
  PrepareRequest(RequestId);
  bool ok = co_await CheckedSteps(cmd::HwRangeConfig, SelectedNode(), static_cast<uint8_t>(Pages.HwRangeIndex + 1));
  for (int c = 0; c < 8 && ok; ++c)
    ok = co_await CheckedSteps(cmd::SwRangeConfig, SelectedNode(), static_cast<uint8_t>(c),
                               static_cast<uint8_t>(Pages.SwRangeIndex[static_cast<size_t>(c)]));
  co_return ok;
}

bool TModuleTool::ReadThermocoupleType() { return ReadThermocoupleTypeSteps().RunToEnd(Sleep); }

TStepsOf<bool> TModuleTool::ReadThermocoupleTypeSteps() {
  FReplyByNode = false;
  PrepareRequest(RequestId);
  const bool answered = co_await QuickSteps(cmd::InquireTcType, SelectedNode());
  if (!answered) co_return false;
  // The module counts types from 1, so a reply of 1 is index 0; the writing adds the 1 again.
  Pages.TcTypeIndex = ReplyByte(2) - 1;
  co_return true;
}

bool TModuleTool::WriteThermocoupleType() { return WriteThermocoupleTypeSteps().RunToEnd(Sleep); }

TStepsOf<bool> TModuleTool::WriteThermocoupleTypeSteps() {
  PrepareRequest(RequestId);
  co_return co_await CheckedSteps(cmd::TcTypeConfig, SelectedNode(), static_cast<uint8_t>(Pages.TcTypeIndex + 1));
}

}  // namespace qdek::moduletool
