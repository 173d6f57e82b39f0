#pragma once
// Command catalogue of the module protocol and the texts the status list shows
// for requests, replies and unrequested frames.
#include <cstdint>
#include <string>
#include <vector>

namespace qdek::moduletool {

// Writes the lines, each ended by CR LF, to a file beside the target and
// renames it over the target when complete; false when it could not.
bool SaveTextLines(const std::string& fileName, const std::vector<std::string>& lines);

// Command bytes the tool sends or names (requests on 0x7E5, replies on 0x7E4).
namespace cmd {
constexpr uint8_t SwitchModeGlobal = 4;
constexpr uint8_t ConfigureNodeId = 17;
constexpr uint8_t SelectBitTiming = 19;
constexpr uint8_t ActivateBitTiming = 21;
constexpr uint8_t StoreConfiguration = 23;
constexpr uint8_t SwitchModeSelective = 67;
constexpr uint8_t InquireVendorId = 90;
constexpr uint8_t InquireProductCode = 91;
constexpr uint8_t InquireRevision = 92;
constexpr uint8_t InquireSerial = 93;
constexpr uint8_t InquireNodeId = 94;
constexpr uint8_t Ping = 96;
constexpr uint8_t GiveSeed = 128;
constexpr uint8_t SendKey = 129;
constexpr uint8_t StartProgramming = 130;
constexpr uint8_t CommitProgramming = 131;
constexpr uint8_t FirmwareSize = 132;
constexpr uint8_t StartPackage = 133;
constexpr uint8_t SendData = 134;
constexpr uint8_t EndPackage = 135;
constexpr uint8_t SizePackage = 136;
constexpr uint8_t SetVendorId = 144;
constexpr uint8_t SetProductCode = 145;
constexpr uint8_t SetRevision = 146;
constexpr uint8_t SetSerial = 147;
constexpr uint8_t AdcConfig03 = 160;
constexpr uint8_t AdcInquire03 = 161;
constexpr uint8_t AdcConfig47 = 162;
constexpr uint8_t AdcInquire47 = 163;
constexpr uint8_t TcConfig03 = 164;
constexpr uint8_t TcInquire03 = 165;
constexpr uint8_t TcConfig47 = 166;
constexpr uint8_t TcInquire47 = 167;
constexpr uint8_t DigInConfig = 168;
constexpr uint8_t DigInInquire = 169;
constexpr uint8_t DigIn1Config = 170;
constexpr uint8_t DigIn1Inquire = 171;
constexpr uint8_t DigIn2Config = 172;
constexpr uint8_t DigIn2Inquire = 173;
constexpr uint8_t DigIn3Config = 174;
constexpr uint8_t DigIn3Inquire = 175;
constexpr uint8_t DigOutConfig = 192;
constexpr uint8_t DigOutInquire = 193;
constexpr uint8_t WakeUpConfig = 208;
constexpr uint8_t SleepConfig = 210;
constexpr uint8_t InquireSoftwareVersion = 212;
constexpr uint8_t SleepModeConfig = 214;
constexpr uint8_t InquireSleepMode = 215;
constexpr uint8_t Calibration = 240;
constexpr uint8_t InquireCalibrationPoint = 241;
constexpr uint8_t HwRangeConfig = 242;
constexpr uint8_t InquireHwRange = 243;
constexpr uint8_t SwRangeConfig = 244;
constexpr uint8_t InquireSwRange = 245;
constexpr uint8_t TcTypeConfig = 246;
constexpr uint8_t InquireTcType = 247;
}  // namespace cmd

// Frame identifiers of the protocol.
constexpr uint32_t RequestId = 0x7E5;
constexpr uint32_t ReplyId = 0x7E4;
constexpr uint32_t CalibrationPointId = 0x2F3;
constexpr uint32_t NodeWarningId = 0x81;

struct TOneCANOpenError {
  uint8_t Command = 0;
  uint8_t CodeFrom = 0;
  uint8_t CodeTo = 0;
  std::string Text;
  // The range applies to the specific-error byte of a reply whose code is 255.
  bool Specific = false;
};

struct TOneCANOpenCommand {
  uint8_t Command = 0;
  std::string Name;
  uint8_t SubCommand = 0;  // compared only for command 240
};

struct TOneCANOpenSignal {
  int32_t Code = 0;
  std::string Text;
};

class TErrorManager {
 public:
  TErrorManager();

  std::string CommandName(uint8_t command, uint8_t subCommand, uint8_t channelIndex, uint8_t paramTypeIndex) const;
  std::string ErrorText(uint8_t command, uint8_t errorCode, uint8_t specificError) const;
  std::string SignalText(int32_t identifier) const;

  const std::vector<TOneCANOpenError>& Errors() const { return errors_; }
  const std::vector<TOneCANOpenCommand>& Commands() const { return commands_; }
  const std::vector<std::string>& ChannelNames() const { return channelNames_; }
  const std::vector<std::string>& ParamTypeNames() const { return paramTypeNames_; }

 private:
  void FillErrorTexts();
  void FillCommandNames();
  void FillSignalTexts();
  void FillParameterNames();
  void AddErrorText(uint8_t command, uint8_t from, uint8_t to, const std::string& text, bool specific = false);
  void AddCommandName(uint8_t command, const std::string& name, uint8_t subCommand = 0);
  void AddSignalText(int32_t code, const std::string& text);
  void AddDataErrors(uint8_t command);

  std::vector<TOneCANOpenError> errors_;
  std::vector<TOneCANOpenCommand> commands_;
  std::vector<TOneCANOpenSignal> signals_;
  std::vector<std::string> channelNames_;
  std::vector<std::string> paramTypeNames_;
};

}  // namespace qdek::moduletool
