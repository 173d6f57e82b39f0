// Load and Commit of the parameter pages and the module identity.
#include <algorithm>

#include "foundation/CommonFunc.h"
#include "moduletool/TModuleTool.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

namespace {

bool changed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

void TModuleTool::Load() {
  PrepareRequest(RequestId);
  switch (FPageCode) {
    case pcGeneral:
      InquireChannelGroup(cmd::InquireSleepMode);
      status_.SetStatusMessagesOn(false);
      InquireChannelGroup(cmd::AdcInquire03);
      status_.SetStatusMessagesOn(true);
      break;
    case pcAnalog:
    case pcDigital: {
      bool ok = true;
      for (uint8_t c : {cmd::AdcInquire03, cmd::AdcInquire47, cmd::TcInquire03, cmd::TcInquire47})
        if (ok) ok = InquireChannelGroup(c);
      if (ok) ok = ReadThermocoupleType();
      if (ok) ReadAdcRanges();
      ClearPinOutputMarks();
      ok = true;
      for (uint8_t c :
           {cmd::DigInInquire, cmd::DigOutInquire, cmd::DigIn1Inquire, cmd::DigIn2Inquire, cmd::DigIn3Inquire})
        if (ok) ok = InquireChannelGroup(c);
      FPagesLoaded = true;
      break;
    }
    case pcManufacturer:
      for (uint8_t c : {cmd::InquireVendorId, cmd::InquireProductCode, cmd::InquireRevision, cmd::InquireSerial})
        ReadIdentity(c);
      PrepareRequest(RequestId);
      if (QueryCommand(cmd::InquireSoftwareVersion)) {
        SetReplyNodeByte(cmd::InquireSoftwareVersion);
        Pages.FirmwareVersion =
            IntToStr(ReplyByte(3) * 256 + ReplyByte(4)) + "." + IntToStr(ReplyByte(6) * 256 + ReplyByte(7));
        FReplyByNode = false;
      }
      break;
    default:
      break;
  }
  FSettingsChanged = false;
}

bool TModuleTool::storeConfiguration() {
  if (!SendCommandChecked(cmd::StoreConfiguration)) return false;
  status_.AddStatusMessage("", "", smDone, "Node " + IntToStr(SelectedNode()) + ": the parameters are stored.");
  return true;
}

void TModuleTool::Commit(bool fromUser) {
  PrepareRequest(RequestId);
  if (FPageCode == pcAnalog || FPageCode == pcDigital || (FPageCode == pcGeneral && FByteOrderChanged)) {
    CheckDuplicateIds(false);
    EnterConfigurationMode();
    bool ok = true;
    for (uint8_t c : {cmd::AdcConfig03, cmd::AdcConfig47, cmd::TcConfig03, cmd::TcConfig47})
      if (ok) ok = ConfigureChannelGroup(c);
    if (ok) ok = WriteThermocoupleType();
    if (ok) ok = WriteAdcRanges();
    if (ok) storeConfiguration();
    ok = true;
    for (uint8_t c : {cmd::DigInConfig, cmd::DigIn1Config, cmd::DigIn2Config, cmd::DigIn3Config, cmd::DigOutConfig})
      if (ok) ok = ConfigureChannelGroup(c);
    if (ok) storeConfiguration();
    SendCommandNoReply(cmd::SwitchModeGlobal, 0);
  }
  FByteOrderChanged = false;
  if (FPageCode == pcGeneral) {
    const bool bitRate = changed(ChangedControls, "ecbBitRate") || changed(ChangedControls, "ae_SwitchDelay");
    if (changed(ChangedControls, "ecbSleep") || changed(ChangedControls, "ecbWakeUp")) {
      EnterConfigurationMode();
      bool ok = ConfigureChannelGroup(cmd::SleepConfig);
      if (ok) ok = ConfigureChannelGroup(cmd::WakeUpConfig);
      if (ok) storeConfiguration();
      SendCommandNoReply(cmd::SwitchModeGlobal, 0);
    }
    if ((changed(ChangedControls, "ergSleepMode") || changed(ChangedControls, "ae_SleepTime")) && !bitRate) {
      EnterConfigurationMode();
      if (SendCommandChecked(cmd::SleepModeConfig, SelectedNode(), static_cast<uint8_t>(Pages.SleepModeIndex + 1),
                             static_cast<uint8_t>(Pages.SleepTime)))
        storeConfiguration();
      SendCommandNoReply(cmd::SwitchModeGlobal, 0);
    }
    if (bitRate && fromUser) ChangeModuleBitRate();
  }
  if (FPageCode == pcManufacturer) {
    EnterConfigurationMode();
    if (FManufacturerMode) {
      for (uint8_t c : {cmd::SetVendorId, cmd::SetProductCode, cmd::SetRevision, cmd::SetSerial}) WriteIdentity(c);
    } else {
      WriteIdentity(cmd::SetRevision);
    }
    SendCommandChecked(cmd::StoreConfiguration);
    SendCommandNoReply(cmd::SwitchModeGlobal, 0);
  }
  if (FPageCode != pcCalibration) {
    FSettingsChanged = false;
    ChangedControls.clear();
  }
}

bool TModuleTool::ReadIdentity(uint8_t command) {
  PrepareRequest(RequestId);
  std::string* edit = command == cmd::InquireVendorId      ? &Pages.VendorId
                      : command == cmd::InquireProductCode ? &Pages.ProductCode
                      : command == cmd::InquireRevision    ? &Pages.RevisionNumber
                                                           : &Pages.SerialNumber;
  edit->clear();
  if (!QueryCommand(command)) return false;
  SetReplyNodeByte(command);
  if (command == cmd::InquireRevision) {
    *edit = ReplyHex(1, 2) + ReplyHex(2, 2) + ReplyHex(3, 2) + ReplyHex(4, 2);
    Calibration.SetHardwareVersion(ReplyByte(1), ReplyByte(2));
    ConvTables.SetHardwareVersion(ReplyByte(1), ReplyByte(2));
  } else {
    *edit = ReplyHex(4, 2) + ReplyHex(3, 2) + ReplyHex(2, 2) + ReplyHex(1, 2);
  }
  FReplyByNode = false;
  return true;
}

bool TModuleTool::WriteIdentity(uint8_t command) {
  PrepareRequest(RequestId);
  if (command == cmd::SetRevision) {
    // A short text stands for its leading bytes: the rest are zeros, never
    // the 0xFF a missing pair would give.
    std::string t = Trim(Pages.RevisionNumber);
    if (t.size() < 8) t.append(8 - t.size(), '0');
    SendCommandNoReply(command, HexPairToByte(t, 1), HexPairToByte(t, 2), HexPairToByte(t, 3), HexPairToByte(t, 4));
    return true;
  }
  std::string text = command == cmd::SetVendorId      ? Pages.VendorId
                     : command == cmd::SetProductCode ? Pages.ProductCode
                                                      : Pages.SerialNumber;
  const int32_t raw = ExtractHexNumber(text, true, true);
  uint8_t b0, b1, b2, b3;
  SplitLongWord(raw == NoNumber ? 0 : static_cast<uint32_t>(raw), b0, b1, b2, b3);
  SendCommandNoReply(command, b0, b1, b2, b3);
  return true;
}

}  // namespace qdek::moduletool
