// Firmware reprogramming: image loading and information, version comparison,
// the start sequence, packages on safety-timer ticks, the finish and the
// firmware check of the device check.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "foundation/CommonFunc.h"
#include "moduletool/ModuleSecurity.h"
#include "moduletool/TModuleTool.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/TextEncoding.h"

namespace qdek::moduletool {

namespace {

constexpr const char* kShippedImage = "QDek_B05_F026.hex";

std::string versionText(const TByteCollection& image, uint32_t address) {
  uint8_t letter = 0xFF, hi = 0xFF, lo = 0xFF;
  image.GetByte(address, letter);
  image.GetByte(address + 1, hi);
  image.GetByte(address + 2, lo);
  // The letter is a byte of the single-byte code page (0xFF where the image
  // holds nothing).
  return Windows1252ToUtf8(std::string(1, static_cast<char>(letter))) + IntToStr(hi) + IntToStr(lo);
}

std::string fileTime(int64_t seconds) {
  return FormatDateTime("dd-mm-yyyy hh:nn:ss", UnixMsToDateTime(seconds * 1000));
}

// When the file was made: its birth time where the file system keeps one,
// else its last change of contents (never the time of a rename or a chmod).
int64_t creationTime(const std::string& fileName, const struct stat& st) {
  struct statx sx {};
  if (::statx(AT_FDCWD, fileName.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return sx.stx_btime.tv_sec;
  return st.st_mtime;
}

}  // namespace

bool TModuleTool::LoadFirmwareFile(const std::string& fileName) {
  // The reader's percentage is the progress bar's position while it reads;
  // the bar is reset however the load ends.
  Progress.ProgressStart(100);
  FileInfo.clear();
  FirmwareLoadError.clear();
  FFirmwareImage = std::make_unique<TByteCollection>();
  TNewIntelFile file;
  file.OnProgressChange = [this](int value, const std::string&, bool&) {
    Progress.ProgressStep(value);
    if (OnProgress) OnProgress();
  };
  const bool ok = file.LoadFromFile(fileName, *FFirmwareImage);
  Progress.ProgressReset();
  if (OnProgress) OnProgress();
  FFirmwareFileName = fileName;
  FFirmwareMissingEndLine = ok ? file.MissingEndLine() : 0;
  FFirmwareEndLine = ok ? file.EndRecordLine() : 0;
  FFirmwareRecordAfterEndLine = ok ? file.RecordAfterEndLine() : 0;
  if (!ok) {
    FirmwareLoadError = file.ErrorText().empty() ? "Error loading file" : file.ErrorText();
    status_.AddStatusMessage(fileName, "", smError, FirmwareLoadError);
    FFirmwareImage->Clear();
    return false;
  }
  if (!file.WarningText().empty()) status_.AddStatusMessage(fileName, "", smWarning, file.WarningText());
  struct stat st {};
  ::stat(fileName.c_str(), &st);
  const TByteCollection& image = *FFirmwareImage;
  FileInfo = {" ",
              "Full name    : " + ExpandFileName(fileName),
              "Created      : " + fileTime(creationTime(fileName, st)),
              "Modified     : " + fileTime(st.st_mtime),
              " ",
              "Size ,bytes  : " + IntToStr(image.Count()),
              "Last Address : 0x" + IntToHex(image.MaxAddress(), 2),
              " ",
              "Boot SW ver. : " + versionText(image, 0x1800),
              "Flash SW ver.: " + versionText(image, 0x10400)};
  FHexFileDir = ExtractFilePath(ExpandFileName(fileName));
  FTitleSuffix = "  [" + ExtractFileName(fileName) + "] " + fileTime(creationTime(fileName, st));
  return true;
}

bool TModuleTool::CompareFirmwareVersions(bool askUser) {
  return CompareFirmwareVersionsSteps(askUser).RunToEnd(Sleep);
}

TStepsOf<bool> TModuleTool::CompareFirmwareVersionsSteps(bool askUser) {
  PrepareRequest(RequestId);
  const bool answered = co_await QueryCommandSteps(cmd::InquireSoftwareVersion);
  if (!answered) co_return false;
  SetReplyNodeByte(cmd::InquireSoftwareVersion);
  const uint8_t flashLetter = ReplyByte(5), flashHi = ReplyByte(6), flashLo = ReplyByte(7);
  Pages.FirmwareVersion = IntToStr(ReplyByte(3) * 256 + ReplyByte(4)) + "." + IntToStr(flashHi * 256 + flashLo);
  FModuleFlashVersion = flashHi * 256u + flashLo;
  FReplyByNode = false;
  if (!askUser) co_return false;
  uint8_t l = 0, h = 0, o = 0;
  if (FFirmwareImage && FFirmwareImage->GetByte(0x10400, l) && FFirmwareImage->GetByte(0x10401, h) &&
      FFirmwareImage->GetByte(0x10402, o) && l == flashLetter && h == flashHi && o == flashLo) {
    const auto& ask = AskConfirmation ? AskConfirmation : AskYesNo;
    if (ask && !ask("The flash firmware version of Q-Dek device is identical with loaded.\nDo you want to continue?"))
      co_return false;
  }
  co_return true;
}

void TModuleTool::ProductTypeName(std::string& word, std::string& name) const {
  word.clear();
  name.clear();
  if (!FFirmwareImage) return;
  for (uint32_t a = 0x103FF; a >= 0x103FC; --a) {
    uint8_t b = 0xFF;
    FFirmwareImage->GetByte(a, b);
    word += static_cast<char>(b);
  }
  if (word == "QDek")
    name = "Q-Dek";
  else if (word == "MDek")
    name = "Q-Dek Pulse";
  else if (word == "HDek")
    name = "Q-Dek Volt";
}

void TModuleTool::StartReprogramming() { StartReprogrammingSteps(false).RunToEnd(nullptr); }

TSteps TModuleTool::StartReprogrammingSteps(bool aside) {
  // Without an image there is no run: nothing may stay locked as for one.
  if (!FFirmwareImage || FFirmwareImage->Empty()) co_return;
  if (!ConfirmImageEnd()) co_return;
  FProgrammingSetup = true;
  if (OnProgrammingSetup) OnProgrammingSetup();
  bool ready = false;
  {
    TSteps init = initSelectedSteps(ready, aside);
    for (int pause = 0; init.Step(pause);) co_yield pause;
  }
  if (!ready) {
    FinishReprogramming(false, false);
    co_return;
  }
  beginProgramming();
}

bool TModuleTool::ConfirmImageEnd() {
  // A file that lost its tail at a record's end reads as a whole one, and
  // one whose end record stands too early reads only up to it; a partial
  // image flashed leaves the module without its firmware.
  if (!AskYesNo) return true;
  if (FFirmwareMissingEndLine > 0)
    return AskYesNo("The firmware file '" + FFirmwareFileName + "' has no end-of-file record: it ends at line " +
                    IntToStr(FFirmwareMissingEndLine) + " and may be cut.\nDo you want to continue?");
  if (FFirmwareRecordAfterEndLine > 0)
    return AskYesNo("The firmware file '" + FFirmwareFileName + "' has its end-of-file record at line " +
                    IntToStr(FFirmwareEndLine) + ", before the record at line " +
                    IntToStr(FFirmwareRecordAfterEndLine) + ": the records after line " + IntToStr(FFirmwareEndLine) +
                    " are not programmed.\nDo you want to continue?");
  return true;
}

void TModuleTool::beginProgramming() {
  FOfferFirmwareUpdate = false;
  status_.ResetStatusList();
  const TDeviceRec* ch = selectedChannel();
  const int kbit = ch ? ch->BitRate : 0;
  FFramesPerPause = kbit == 50 ? 10 : kbit == 125 ? 25 : kbit == 250 ? 50 : kbit == 500 ? 100 : 200;
  PrepareRequest(RequestId);
  status_.SetRowSelection(false);
  status_.SetProgramming(true);
  FProgrammingStartTime = Clock ? Clock() : Now();

  if (!FOldFirmwareRun && !CompareFirmwareVersions(true)) return FinishReprogramming(false, false);
  EnterConfigurationMode();
  if (!ReadIdentity(cmd::InquireSerial)) return FinishReprogramming(false, false);
  std::string word, name;
  ProductTypeName(word, name);
  if (!name.empty()) {
    Pages.ProductCode.clear();
    for (uint32_t a = 0x103FF; a >= 0x103FC; --a) {
      uint8_t b = 0xFF;
      FFirmwareImage->GetByte(a, b);
      Pages.ProductCode += IntToHex(b, 2);
    }
  } else {
    Pages.ProductCode = "5144656B";
  }
  WriteIdentity(cmd::SetProductCode);
  SendCommandChecked(cmd::StoreConfiguration);

  if (!ExecCommand(cmd::GiveSeed) && Context.ReplyStatus != 3 && ReplyByte(1) != 3)
    return FinishReprogramming(false, false);
  const uint32_t seed = MakeLongWord(ReplyByte(2), ReplyByte(3), ReplyByte(4), ReplyByte(5));
  uint8_t k0, k1, k2, k3;
  SplitLongWord(ModuleSecurityKey(seed), k0, k1, k2, k3);
  SendCommandNoReply(cmd::SendKey, k0, k1, k2, k3);

  if (!ExecCommand(cmd::SizePackage)) return FinishReprogramming(false, false);
  FPackageSize = MakeLongWord(ReplyByte(2), ReplyByte(3), ReplyByte(4), ReplyByte(5));
  if (FPackageSize == 0 || FPackageSize > 0x80000) {
    // Nothing can be sent in packages of no bytes (and the length rounding
    // would divide by zero).
    status_.AddStatusMessage("Size package", "", smError,
                             "The module reported a package size of " + IntToStr(FPackageSize) + " bytes.");
    return FinishReprogramming(false, false);
  }
  // The image runs up to and including its last block's end address.
  FFirmwareImage->LastBlock();
  const uint32_t end = std::min<uint32_t>(FFirmwareImage->CurrentBlock().EndAddress, 0x7FFFF);
  const uint32_t bytes = end + 1;
  FFirmwareLength = (bytes + FPackageSize - 1) / FPackageSize * FPackageSize;
  if (!SendCommandChecked(cmd::FirmwareSize, static_cast<uint8_t>(FFirmwareLength),
                          static_cast<uint8_t>(FFirmwareLength >> 8), static_cast<uint8_t>(FFirmwareLength >> 16)))
    return FinishReprogramming(false, false);
  const std::string& sn = Pages.SerialNumber;
  if (!SendCommandChecked(cmd::StartProgramming, HexPairToByte(sn, 4), HexPairToByte(sn, 3), HexPairToByte(sn, 2),
                          HexPairToByte(sn, 1)))
    return FinishReprogramming(false, false);
  FProgramAddress = 0;
  FImageByteSum = 0;
  FProgramming = true;
  FPackagesLeft = FFirmwareLength / FPackageSize;
  Progress.ProgressStart(static_cast<int>(FPackagesLeft));
  if (OnProgrammingStarted) OnProgrammingStarted();
  FHourglass = true;
  if (OnHourglass) OnHourglass(true);
}

void TModuleTool::SendFirmwarePackage() {
  PrepareRequest(RequestId);
  uint8_t s0, s1, s2, s3;
  SplitLongWord(FPackageSize, s0, s1, s2, s3);
  bool ok = SendCommandChecked(cmd::StartPackage, s0, s1, s2, s3);
  uint16_t sum = 0;
  if (ok) {
    uint8_t index = 0;
    int pause = FFramesPerPause;
    uint8_t frame[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint32_t taken = 0; taken < FPackageSize;) {
      const uint32_t n = std::min<uint32_t>(6, FPackageSize - taken);
      // A short last frame carries its new bytes first; the other positions
      // repeat the previous frame.
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t b = 0xFF;
        FFirmwareImage->GetByte(FProgramAddress++, b);
        frame[i] = b;
        sum = static_cast<uint16_t>(sum + b);
      }
      taken += n;
      if (--pause <= 0) {
        if (Sleep) Sleep(50);
        pause = FFramesPerPause;
      }
      const bool blank = std::all_of(frame, frame + 6, [](uint8_t b) { return b == 0xFF; });
      if (blank) status_.SetStatusMessagesOn(false);
      SendCommandNoReply(cmd::SendData, index++, frame[0], frame[1], frame[2], frame[3], frame[4], frame[5]);
      if (blank) status_.SetStatusMessagesOn(true);
    }
    ok = SendCommandChecked(cmd::EndPackage, static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8));
  }
  if (!ok) {
    FReinitAfterFailure = true;
    status_.AddStatusMessage("", "", smError, "Programming failed.");
    return FinishReprogramming(false, false);
  }
  FImageByteSum = static_cast<uint16_t>(FImageByteSum + sum);
  --FPackagesLeft;
  Progress.ProgressStep(Progress.Max() - static_cast<int>(FPackagesLeft));
  if (FProgramAddress >= FFirmwareLength) FinishReprogramming(true, false);
}

void TModuleTool::FinishReprogramming(bool success, bool stoppedByUser) {
  // The cursor of before comes back only where this run put the hourglass up.
  if (FHourglass) {
    FHourglass = false;
    if (OnHourglass) OnHourglass(false);
  }
  bool committed = false;
  PrepareRequest(RequestId);
  if (success) {
    FOldFirmwareRun = false;
    const std::string& sn = Pages.SerialNumber;
    committed = SendCommandChecked(cmd::CommitProgramming, HexPairToByte(sn, 4), HexPairToByte(sn, 3),
                                   HexPairToByte(sn, 2), HexPairToByte(sn, 1), static_cast<uint8_t>(FImageByteSum),
                                   static_cast<uint8_t>(FImageByteSum >> 8));
  }
  SendCommandNoReply(cmd::SwitchModeGlobal, 0);
  FProgramming = false;
  FProgrammingSetup = false;
  Progress.ProgressEnd();
  status_.SetProgramming(false);
  if (stoppedByUser) {
    status_.AddStatusMessage("", "", smHint, "Stopped by User.");
    FOldFirmwareRun = false;
  }
  if (committed) {
    status_.AddStatusMessage("", "", smDone, "Programming is done.");
    const double ms = MilliSecondsBetween(Clock ? Clock() : Now(), FProgrammingStartTime);
    const int64_t seconds = static_cast<int64_t>(ms / 1000);
    status_.AddStatusMessage("", "", smHint,
                             "Duration [mm:ss] : " + FormatFloat("00", static_cast<double>(seconds / 60)) + ":" +
                                 FormatFloat("00", static_cast<double>(seconds % 60)));
    if (OnProgrammingDone) OnProgrammingDone();
  }
  FAfterProgrammingWait = true;
  FAfterProgrammingTicks = FOldFirmwareRun ? 1 : 5;
  status_.SetRowSelection(true);
}

bool TModuleTool::CheckModuleFirmware() {
  CheckModuleSerial();
  return CheckModuleVersion();
}

void TModuleTool::CheckModuleSerial() { CheckModuleSerialSteps().RunToEnd(Sleep); }

namespace {
// The firmware check's queries say nothing in the status list; the list
// speaks again when the query ends, however it ends.
class TQuiet {
 public:
  explicit TQuiet(TStatusMessageList& status) : status_(status) { status_.SetStatusMessagesOn(false); }
  ~TQuiet() { status_.SetStatusMessagesOn(true); }
  TQuiet(const TQuiet&) = delete;
  TQuiet& operator=(const TQuiet&) = delete;

 private:
  TStatusMessageList& status_;
};
}  // namespace

TSteps TModuleTool::CheckModuleSerialSteps() {
  FFirmwareCheck = true;
  if (FPageCode == pcManufacturer) co_return;
  const TQuiet quiet(status_);
  co_await ReadIdentitySteps(cmd::InquireSerial);
}

bool TModuleTool::CheckModuleVersion() {
  versionQuerySteps().RunToEnd(Sleep);
  bool start = false;
  const bool offered = offerShippedFirmware(start);
  if (start) {
    StartReprogramming();
    FOfferFirmwareUpdate = false;
  }
  return offered;
}

TSteps TModuleTool::CheckModuleVersionSteps(bool& offered) {
  co_await versionQuerySteps();
  bool start = false;
  offered = offerShippedFirmware(start);
  if (!start) co_return;
  // The run goes as one the device check offered: the window leaves its
  // modes, shows the Reprogramming page and sends the packages.
  if (OnOfferedRun) {
    OnOfferedRun(offeredRunSteps());
    co_return;
  }
  co_await offeredRunSteps();
}

TSteps TModuleTool::offeredRunSteps() {
  // The window shows the answer before the channel closes.
  co_yield 0;
  co_await StartReprogrammingSteps(true);
  FOfferFirmwareUpdate = false;
}

TSteps TModuleTool::FirmwareCheckSteps() {
  FFirmwareCheck = true;
  // The module answered: its channel carries traffic.
  if (const TDeviceRec* ch = selectedChannel(); ch && ch->DeviceType >= 0 &&
                                                ch->DeviceType < TInterfaceManager::AdapterCount && ch->Channel >= 0 &&
                                                ch->Channel <= 1) {
    link_.Online[static_cast<size_t>(ch->DeviceType)][static_cast<size_t>(ch->Channel)] = 2;
    link_.UpdateChannelStates(Settings, Channels);
  }
  if (FPageCode != pcManufacturer) {
    {
      const TQuiet quiet(status_);
      co_await ReadIdentitySteps(cmd::InquireSerial);
      co_yield 0;
      co_await CompareFirmwareVersionsSteps(false);
      if (OnRebuildRanges) OnRebuildRanges();
    }
    // The status bar shows the serial number and the version read.
    if (ScanStatusSteps) {
      co_yield 0;
      co_await ScanStatusSteps(TSteps::StepsAside());
    }
  }
  bool start = false;
  offerShippedFirmware(start);
  FFirmwareCheck = false;
  if (!start) co_return;
  if (OnOfferedRun) {
    OnOfferedRun(offeredRunSteps());
    co_return;
  }
  co_await offeredRunSteps();
}

bool TModuleTool::OldFirmwareRetryDue() const {
  return FOldFirmwareRun && !FAfterProgrammingWait && FFirmwareImage && !FFirmwareImage->Empty();
}

TSteps TModuleTool::oldFirmwareRetrySteps() {
  // Started as the Commit button starts a run: the flag still set, so the
  // run skips the version comparison again; once it has started, a failure
  // of this run is not tried a third time.
  co_await StartReprogrammingSteps(true);
  FOldFirmwareRun = false;
}

TSteps TModuleTool::versionQuerySteps() {
  FFirmwareCheck = true;
  if (FPageCode == pcManufacturer) co_return;
  const TQuiet quiet(status_);
  co_await CompareFirmwareVersionsSteps(false);
}

bool TModuleTool::offerShippedFirmware(bool& start) {
  start = false;
  if (!FOfferFirmwareUpdate || FirmwareAtLeast526(Pages.FirmwareVersion)) return false;
  status_.AddStatusMessage("Old Firmware version", "", smWarning,
                           std::string("The new version '") + kShippedImage + "'");
  status_.AddStatusMessage("", "", smHint, "is in: '" + FirmwareFolder + "'");
  {
    auto pause = PauseDeviceCheck();
    if (AskYesNo &&
        !AskYesNo("Old firmware version on Q-Dek device.\nDo you want to reprogram with the new 5.26 version?")) {
      FOfferFirmwareUpdate = false;
      return true;
    }
  }
  const std::string file = IncludeTrailingPathDelimiter(FHexFileDir) + kShippedImage;
  if (LoadFirmwareFile(file)) {
    FOldFirmwareRun = FModuleFlashVersion <= 14;
    start = true;
  } else {
    status_.AddStatusMessage("Error loading file", "", smError, "Open manually '" + file + "' file.");
    // The offer was taken: the device check goes on without asking again at
    // every tick, and the user opens the file on the Reprogramming page.
    FOfferFirmwareUpdate = false;
    if (OnShippedImageNotLoaded) OnShippedImageNotLoaded();
  }
  return true;
}

bool TModuleTool::SafetyTick() {
  bool again = BitRateWaitTick();
  if (FProgramming) {
    SendFirmwarePackage();
    again = again || FProgramming;
  }
  return again;
}

}  // namespace qdek::moduletool
