// Load and Commit of the parameter pages and the module identity.
#include <algorithm>
#include <iterator>
#include <utility>

#include "foundation/CommonFunc.h"
#include "moduletool/TModuleTool.h"
#include "moduletool/TPageHandlers.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

namespace {

bool changed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// What a Commit stores with one "Store Configuration Parameters", as its
// report names it.
constexpr const char* kAnalogPart = "the analog channels";
constexpr const char* kDigitalPart = "the digital channels";
constexpr const char* kWakeUpPart = "the wake-up and sleep identifiers";
constexpr const char* kSleepModePart = "the sleep mode";
constexpr const char* kIdentityPart = "the identity";

}  // namespace

// Runs LoadSteps to its end before returning, with Sleep serving the pauses that the steps yield.
void TModuleTool::Load() { LoadSteps(FPageCode).RunToEnd(Sleep); }

// Reads one page's values from the module as a coroutine. Each co_yield hands control back to the
// caller between two requests, so a window can go on working while a page loads. Pages without a
// case send no inquiry of their own.
TSteps TModuleTool::LoadSteps(int page) {
  static constexpr uint8_t analog[] = {cmd::AdcInquire03, cmd::AdcInquire47, cmd::TcInquire03, cmd::TcInquire47};
  static constexpr uint8_t digital[] = {cmd::DigInInquire, cmd::DigOutInquire, cmd::DigIn1Inquire, cmd::DigIn2Inquire,
                                        cmd::DigIn3Inquire};
  static constexpr uint8_t identity[] = {cmd::InquireVendorId, cmd::InquireProductCode, cmd::InquireRevision,
                                         cmd::InquireSerial};
  PrepareRequest(RequestId);
  switch (page) {
    case pcGeneral:
      co_await InquireChannelGroupSteps(cmd::InquireSleepMode);
      co_yield 0;
      // Status messages are off for this one inquiry only, and its result is not used. They must
      // be switched on again right after it, or later messages would stay off too.
      status_.SetStatusMessagesOn(false);
      co_await InquireChannelGroupSteps(cmd::AdcInquire03);
      status_.SetStatusMessagesOn(true);
      break;
    // Both pages load the same analog and digital groups, so opening either one fills the other as
    // well.
    case pcAnalog:
    case pcDigital: {
      bool ok = true;
      for (uint8_t c : analog) {
        // The first inquiry that fails ends the analog chain: the remaining groups, the
        // thermocouple type and the ADC ranges are then not asked for.
        if (!ok) break;
        ok = co_await InquireChannelGroupSteps(c);
        co_yield 0;
      }
      if (ok) {
        ok = co_await ReadThermocoupleTypeSteps();
        co_yield 0;
      }
      if (ok) {
        co_await ReadAdcRangesSteps();
        co_yield 0;
      }
      ClearPinOutputMarks();
      // The digital chain starts afresh, so a failed analog inquiry does not keep the digital
      // groups from being read.
      ok = true;
      for (size_t i = 0; i < std::size(digital) && ok; ++i) {
        if (i > 0) co_yield 0;
        ok = co_await InquireChannelGroupSteps(digital[i]);
      }
      FPagesLoaded = true;
      break;
    }
    case pcManufacturer: {
      for (uint8_t c : identity) {
        // The result is ignored on purpose of the loop: each field is read by itself, and one that
        // gets no answer is left empty by ReadIdentitySteps while the next is still asked for.
        co_await ReadIdentitySteps(c);
        co_yield 0;
      }
      // The software versions, without questions: the module's flash
      // number is kept for the next run as well.
      co_await CompareFirmwareVersionsSteps(false);
      break;
    }
    default:
      break;
  }
  // The fields now come from the load and not from the user, so no edit is pending.
  FSettingsChanged = false;
}

// Sends the store command and files the part under stored or not stored. CommitSteps can ignore
// the returned bool because reportCommit reads the two lists.
TStepsOf<bool> TModuleTool::storeConfigurationSteps(const char* part) {
  const bool stored = co_await CheckedSteps(cmd::StoreConfiguration);
  (stored ? FCommitStored : FCommitNotStored).push_back(part);
  co_return stored;
}

void TModuleTool::reportCommit() {
  // Both lists are empty when the commit had nothing to store, for example on the General page
  // without a relevant edit. Then no message appears.
  if (FCommitStored.empty() && FCommitNotStored.empty()) return;
  const std::string node = "Node " + IntToStr(SelectedNode()) + ": ";
  const auto list = [](const std::vector<std::string>& parts) {
    std::string text;
    // Joins the parts as a sentence: two give "a and b", three give "a, b and c", because only the
    // last part gets " and " before it.
    for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
  };
  if (FCommitNotStored.empty()) {
    status_.AddStatusMessage("", "", smDone, node + "the parameters are stored.");
    return;
  }
  // What was stored first, so that the last line says what is missing.
  if (!FCommitStored.empty())
    status_.AddStatusMessage("", "", smDone, node + "Commit stored " + list(FCommitStored) + ".");
  status_.AddStatusMessage("", "", smError, node + "Commit did not store " + list(FCommitNotStored) + ".");
}

void TModuleTool::Commit(bool fromUser) { CommitSteps(FPageCode, fromUser).RunToEnd(Sleep); }

// Writes one page to the module. Each section enters configuration mode, sends its settings,
// stores them only if they were accepted, and then sends SwitchModeGlobal. The outcome of each
// section goes into the two commit lists, which reportCommit turns into messages.
TSteps TModuleTool::CommitSteps(int page, bool fromUser) {
  static constexpr uint8_t analog[] = {cmd::AdcConfig03, cmd::AdcConfig47, cmd::TcConfig03, cmd::TcConfig47};
  static constexpr uint8_t digital[] = {cmd::DigInConfig, cmd::DigIn1Config, cmd::DigIn2Config, cmd::DigIn3Config,
                                        cmd::DigOutConfig};
  static constexpr uint8_t identity[] = {cmd::SetVendorId, cmd::SetProductCode, cmd::SetRevision, cmd::SetSerial};
  // What was edited counts as it stood at the click.
  const bool bitRate = changed(ChangedControls, "ecbBitRate") || changed(ChangedControls, "ae_SwitchDelay");
  const bool wakeUp = changed(ChangedControls, "ecbSleep") || changed(ChangedControls, "ecbWakeUp");
  const bool sleepMode = changed(ChangedControls, "ergSleepMode") || changed(ChangedControls, "ae_SleepTime");
  // Both lists start empty so that the report speaks of this commit alone.
  FCommitStored.clear();
  FCommitNotStored.clear();
  bool reported = false;
  PrepareRequest(RequestId);
  // A changed byte order concerns the channel groups, so a commit from the General page then sends
  // the same analog and digital sections as their own pages do.
  if (page == pcAnalog || page == pcDigital || (page == pcGeneral && FByteOrderChanged)) {
    co_await CheckDuplicateIdsSteps(false);
    co_yield 0;
    EnterConfigurationMode();
    co_yield 0;
    bool ok = true;
    // The groups, the thermocouple type and the ADC ranges share one store command. The first
    // failure skips everything after it, including the store, so a half-sent set is not stored.
    for (uint8_t c : analog) {
      if (!ok) break;
      ok = co_await ConfigureChannelGroupSteps(c);
      co_yield 0;
    }
    if (ok) {
      ok = co_await WriteThermocoupleTypeSteps();
      co_yield 0;
    }
    if (ok) {
      ok = co_await WriteAdcRangesSteps();
      co_yield 0;
    }
    if (ok) {
      co_await storeConfigurationSteps(kAnalogPart);
      co_yield 0;
    } else {
      // No store command was sent here, so the part is entered by hand. Without this line the
      // report would not mention it.
      FCommitNotStored.push_back(kAnalogPart);
    }
    // The digital part has its own chain and its own store, so it can succeed after the analog
    // part has failed.
    ok = true;
    for (uint8_t c : digital) {
      if (!ok) break;
      ok = co_await ConfigureChannelGroupSteps(c);
      co_yield 0;
    }
    if (ok) {
      co_await storeConfigurationSteps(kDigitalPart);
      co_yield 0;
    } else {
      FCommitNotStored.push_back(kDigitalPart);
    }
    // Sent whether or not the parts were stored, to close the section that EnterConfigurationMode
    // opened.
    SendCommandNoReply(cmd::SwitchModeGlobal, 0);
  }
  FByteOrderChanged = false;
  if (page == pcGeneral) {
    if (wakeUp) {
      co_yield 0;
      EnterConfigurationMode();
      co_yield 0;
      // Sleep and wake-up identifiers count as one part: if the first is not accepted, the second
      // is not sent and neither is stored.
      bool ok = co_await ConfigureChannelGroupSteps(cmd::SleepConfig);
      co_yield 0;
      if (ok) {
        ok = co_await ConfigureChannelGroupSteps(cmd::WakeUpConfig);
        co_yield 0;
      }
      if (ok) {
        co_await storeConfigurationSteps(kWakeUpPart);
        co_yield 0;
      } else {
        FCommitNotStored.push_back(kWakeUpPart);
      }
      SendCommandNoReply(cmd::SwitchModeGlobal, 0);
    }
    // A sleep-mode edit made together with a bit-rate or switch-delay edit is not sent by this
    // section.
    if (sleepMode && !bitRate) {
      co_yield 0;
      EnterConfigurationMode();
      co_yield 0;
      // The index counts from 0 and the command from 1, so index 0 goes out as 1. The sleep time
      // travels in a single byte and must lie within 0 to 255.
      const bool configured =
          co_await CheckedSteps(cmd::SleepModeConfig, SelectedNode(), static_cast<uint8_t>(Pages.SleepModeIndex + 1),
                                static_cast<uint8_t>(Pages.SleepTime));
      if (configured) {
        co_yield 0;
        co_await storeConfigurationSteps(kSleepModePart);
      } else {
        FCommitNotStored.push_back(kSleepModePart);
      }
      co_yield 0;
      SendCommandNoReply(cmd::SwitchModeGlobal, 0);
    }
    // Only a commit started by the user changes the bit rate; a commit from the program leaves it
    // alone.
    if (bitRate && fromUser) {
      // What was stored is said before the bit-rate change, which reports
      // its own end.
      reportCommit();
      reported = true;
      co_yield 0;
      TSteps change = ChangeModuleBitRateSteps(true);
      // Drives the nested coroutine by hand and passes each of its pauses on to whoever drives
      // this one, until Step reports the end.
      for (int pause = 0; change.Step(pause);) co_yield pause;
    }
  }
  if (page == pcManufacturer) {
    // An identity field holds four bytes: a longer value is refused, not cut
    // or written as 0, and nothing of the identity is written.
    const std::pair<const char*, const std::string*> fields[] = {{"Vendor ID", &Pages.VendorId},
                                                                 {"Product Code", &Pages.ProductCode},
                                                                 {"Revision Number", &Pages.RevisionNumber},
                                                                 {"Serial Number", &Pages.SerialNumber}};
    bool refused = false;
    // The loop goes through all fields before anything is sent, so each bad one gets its own
    // message.
    for (const auto& [caption, text] : fields) {
      const bool revision = text == &Pages.RevisionNumber;
      // Outside manufacturer mode only the revision is written below, so only the revision is
      // checked.
      if (!FManufacturerMode && !revision) continue;
      uint64_t value = 0;
      // The revision is judged by its length, the others by their value. LastHexValue caps instead
      // of wrapping, so 1FFFFFFFF stays above FFFFFFFF and is refused. An empty field passes and
      // is sent as 0.
      const bool fits = revision ? Trim(*text).size() <= 8 : !LastHexValue(*text, value) || value <= 0xFFFFFFFFu;
      if (fits) continue;
      const std::string range = revision ? "four bytes (8 hexadecimal digits)" : "0 to FFFFFFFF";
      status_.AddStatusMessage("", "", smError,
                               std::string("'") + caption + "' takes " + range + ": " + Trim(*text) + " is refused.");
      refused = true;
    }
    if (refused) {
      FCommitNotStored.push_back(kIdentityPart);
      reportCommit();
      // Returns before the edit marks at the end are cleared, so the refused edits still count as
      // pending.
      co_return;
    }
    EnterConfigurationMode();
    co_yield 0;
    if (FManufacturerMode) {
      for (uint8_t c : identity) {
        WriteIdentity(c);
        co_yield 0;
      }
    } else {
      WriteIdentity(cmd::SetRevision);
      co_yield 0;
    }
    co_await storeConfigurationSteps(kIdentityPart);
    co_yield 0;
    SendCommandNoReply(cmd::SwitchModeGlobal, 0);
  }
  // The bit-rate branch has already given the report; a second call would repeat the same lists.
  if (!reported) reportCommit();
  // The calibration page has no section in this method, so its edits stay marked as pending.
  if (page != pcCalibration) {
    FSettingsChanged = false;
    ChangedControls.clear();
  }
}

bool TModuleTool::ReadIdentity(uint8_t command) { return ReadIdentitySteps(command).RunToEnd(Sleep); }

// Queries one identity field and puts the answer into the matching page text. A command other than
// the three named ones fills the serial number.
TStepsOf<bool> TModuleTool::ReadIdentitySteps(uint8_t command) {
  PrepareRequest(RequestId);
  std::string* edit = command == cmd::InquireVendorId      ? &Pages.VendorId
                      : command == cmd::InquireProductCode ? &Pages.ProductCode
                      : command == cmd::InquireRevision    ? &Pages.RevisionNumber
                                                           : &Pages.SerialNumber;
  // Emptied before the question, so that a module that does not answer leaves a blank and not the
  // previous value.
  edit->clear();
  const bool answered = co_await QueryCommandSteps(command);
  if (!answered) co_return false;
  SetReplyNodeByte(command);
  // The revision's bytes are shown in the order they arrive. The other fields come with the lowest
  // byte first and are turned round: 78 56 34 12 shows as 12345678.
  if (command == cmd::InquireRevision) {
    *edit = ReplyHex(1, 2) + ReplyHex(2, 2) + ReplyHex(3, 2) + ReplyHex(4, 2);
    // The first two revision bytes are the hardware version. Calibration and ConvTables are each
    // told, and must be set together to agree.
    Calibration.SetHardwareVersion(ReplyByte(1), ReplyByte(2));
    ConvTables.SetHardwareVersion(ReplyByte(1), ReplyByte(2));
    ++FRevisionReads;
  } else {
    *edit = ReplyHex(4, 2) + ReplyHex(3, 2) + ReplyHex(2, 2) + ReplyHex(1, 2);
  }
  FReplyByNode = false;
  co_return true;
}

bool TModuleTool::HardwareVersionKnown() { return HardwareVersionKnownSteps().RunToEnd(Sleep); }

// Asks for the revision only when the page has none, shows "0", or FMultiModule is set. The read's
// own result is not used: whether Calibration has a version decides, and a missing one is reported
// here.
TStepsOf<bool> TModuleTool::HardwareVersionKnownSteps() {
  const std::string revision = Trim(Pages.RevisionNumber);
  if (revision.empty() || revision == "0" || FMultiModule) {
    co_await ReadIdentitySteps(cmd::InquireRevision);
    co_yield 0;
  }
  if (!Calibration.HwVersion().empty()) co_return true;
  status_.AddStatusMessage("", "", smError, "Unknown hardware version (Revision number).");
  co_return false;
}

// Sends one identity field without waiting for a reply, so the result is true in each case and
// says nothing about acceptance. The revision goes out pair by pair as typed, the others as a
// 32-bit number.
bool TModuleTool::WriteIdentity(uint8_t command) {
  PrepareRequest(RequestId);
  if (command == cmd::SetRevision) {
    // A pair past the end of a short text goes out as 0xFF, the byte a
    // module holds where nothing was ever written.
    const std::string t = Trim(Pages.RevisionNumber);
    SendCommandNoReply(command, HexPairToByte(t, 1), HexPairToByte(t, 2), HexPairToByte(t, 3), HexPairToByte(t, 4));
    return true;
  }
  std::string text = command == cmd::SetVendorId      ? Pages.VendorId
                     : command == cmd::SetProductCode ? Pages.ProductCode
                                                      : Pages.SerialNumber;
  // Starts at 0 because LastHexValue leaves it untouched when the text holds no hexadecimal digit.
  uint64_t value = 0;
  LastHexValue(text, value);
  uint8_t b0, b1, b2, b3;
  // The cast drops nothing on the way through CommitSteps, which has refused values above
  // FFFFFFFF.
  SplitLongWord(static_cast<uint32_t>(value), b0, b1, b2, b3);
  SendCommandNoReply(command, b0, b1, b2, b3);
  return true;
}

}  // namespace qdek::moduletool
