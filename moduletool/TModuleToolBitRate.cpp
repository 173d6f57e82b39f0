// Bit-rate change of the modules and the bit-rate scan of the adapter.
#include "foundation/CommonFunc.h"
#include "moduletool/TModuleTool.h"

namespace qdek::moduletool {

// Moves the modules and then the adapter to another bit rate, and finds an unknown rate by trying
// the four listed ones in turn. Both jobs are coroutines that yield their pauses, each with a
// plain wrapper that runs it to the end. A change finishes its coroutine with a wait still
// pending: BitRateWaitTick counts that wait down and reopens the adapter channel.
// FLastBitRateIndex and FLastBitRateText keep the rate a module last accepted or the scan found,
// and a declined change returns to it.
const char* const kBitRateItems[4] = {"1000 kbit/s", "500 kbit/s", "250 kbit/s", "125 kbit/s"};

// The match is on the whole text, so a rate outside the four items, such as "50 kbit/s", gives -1.
int BitRateItemIndex(const std::string& text) {
  for (int i = 0; i < 4; ++i)
    if (text == kBitRateItems[i]) return i;
  return -1;
}

// Gives the timing index the module is sent, which is not the position in kBitRateItems: "250
// kbit/s" is read as 250 and gives 3, while its list position is 2. Index 5 is not produced, and a
// number without a case gives 0, the same as 1000.
int BitTimingIndex(const std::string& text) {
  std::string scan = text;
  const std::string digits = ExtractDigits(scan, false, false);
  int32_t v = 0;
  for (char c : digits)
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  switch (v) {
    case 1000:
      return 0;
    case 800:
      return 1;
    case 500:
      return 2;
    case 250:
      return 3;
    case 125:
      return 4;
    case 50:
      return 6;
    case 20:
      return 7;
    case 10:
      return 8;
    default:
      return 0;
  }
}

void TModuleTool::ChangeModuleBitRate() { ChangeModuleBitRateSteps(false).RunToEnd(nullptr); }

TSteps TModuleTool::ChangeModuleBitRateSteps(bool aside) {
  int answer = -1;
  {
    TSteps ping = PingSteps(answer, aside);
    for (int pause = 0; ping.Step(pause);) co_yield pause;
  }
  // The answer starts at -1, so 0 or more means a module replied and has to switch before the
  // adapter does.
  if (answer >= 0) {
    if (AskYesNo && !AskYesNo("This action will change the baud rate of Q-Dek device to " + Pages.BitRateText +
                              ".\nDo you want continue?")) {
      // The item last known to match the modules; a rate the list does not
      // offer (the combo shows it as it is) comes back as its text.
      Pages.BitRateText =
          FLastBitRateIndex >= 0 && FLastBitRateIndex < 4 ? kBitRateItems[FLastBitRateIndex] : FLastBitRateText;
      if (OnBitRatePutBack) OnBitRatePutBack();
      FBitRateChanged = false;
      co_return;
    }
    PrepareRequest(RequestId);
    SendCommandNoReply(cmd::SwitchModeGlobal, 1);
    const uint16_t delay = static_cast<uint16_t>(Pages.SwitchDelay);
    // The delay goes out low byte first: 1000 is 0x03E8 and is sent as 0xE8, 0x03.
    SendCommandNoReply(cmd::ActivateBitTiming, static_cast<uint8_t>(delay & 0xFF), static_cast<uint8_t>(delay >> 8));
    if (SendCommandChecked(cmd::SelectBitTiming, 0, static_cast<uint8_t>(BitTimingIndex(Pages.BitRateText)))) {
      FBitRateWait = true;
      // Counted in ticks of SafetyIntervalMs. A delay shorter than one interval gives 0, and the
      // first tick then ends the wait.
      FBitRateWaitTicks = Pages.SwitchDelay / SafetyIntervalMs;
      // The bar runs through the wait; the adapter follows at its end.
      Progress.ProgressStart(FBitRateWaitTicks);
      Progress.ProgressStep(0);
      status_.AddStatusMessage("", "", smDone, "Changing the baud rate is done.");
      FLastBitRateIndex = BitRateItemIndex(Pages.BitRateText);
      FLastBitRateText = Pages.BitRateText;
    } else {
      SendCommandNoReply(cmd::SwitchModeGlobal, 0);
      FBitRateChanged = false;
    }
    co_return;
  }
  // No module answered: an initialised channel opens again at the new rate.
  bool ready = false;
  {
    TSteps check = CheckSteps(false, ready, aside);
    for (int pause = 0; check.Step(pause);) co_yield pause;
  }
  if (ready) {
    // The check of the reopened channel says what to look at.
    FBitRateHint = true;
    TSteps init = initSelectedSteps(ready, aside, true);
    for (int pause = 0; init.Step(pause);) co_yield pause;
    FBitRateHint = false;
    FBitRateChanged = false;
  }
}

// Returns true while the wait runs. With 5 ticks at the start, the first call leaves 4 and shows
// step 1; the fifth ends the wait and reopens the channel. With reopen false the wait ends without
// reopening.
bool TModuleTool::BitRateWaitTick(bool reopen) {
  if (!FBitRateWait) return false;
  if (--FBitRateWaitTicks > 0) {
    Progress.ProgressStep(Progress.Max() - FBitRateWaitTicks);
    return true;
  }
  FBitRateWait = false;
  if (reopen) BitRateReopenSteps(false).RunToEnd(nullptr);
  return false;
}

TSteps TModuleTool::BitRateReopenSteps(bool aside) {
  bool ready = false;
  {
    TSteps init = initSelectedSteps(ready, aside, true);
    for (int pause = 0; init.Step(pause);) co_yield pause;
  }
  Progress.ProgressEnd();
  FBitRateChanged = false;
}

void TModuleTool::ScanBitRate() { ScanBitRateSteps(false).RunToEnd(nullptr); }

TSteps TModuleTool::ScanBitRateSteps(bool aside) {
  const TDeviceRec* ch = selectedChannel();
  if (!FStartupLoadDone && ch && (FSelectedChannel < 3 || FScanRunning)) {
    int m = -1;
    {
      TSteps ping = PingSteps(m, aside);
      for (int pause = 0; ping.Step(pause);) co_yield pause;
    }
    bool ready = false;
    // An answer of 64 skips the check, because the module is first taken out of calibration below.
    if (m != 64) {
      TSteps check = CheckSteps(true, ready, aside);
      for (int pause = 0; check.Step(pause);) co_yield pause;
    }
    if (m == 64) {
      status_.SetStatusMessagesOn(false);
      PrepareRequest(RequestId);
      SendCommandNoReply(cmd::Calibration, 0, SelectedNode());
      SendCommandNoReply(cmd::SwitchModeGlobal, 0);
      FCalibrationMode = false;
      status_.SetStatusMessagesOn(true);
    } else if (!ready) {
      // The hourglass shows while the rates are tried, whoever started the
      // scan.
      if (OnHourglass) OnHourglass(true);
      status_.SetStatusMessagesOn(true);
      status_.AddStatusMessage("", "Interface", smInfo, "Baud rate scanning ...");
      FScanRunning = true;
      status_.SetStatusMessagesOn(false);
      // Kept because the loop overwrites the rate text, which is put back if the channel is not
      // ready after the scan.
      const std::string kept = Pages.BitRateText;
      Progress.ProgressStart(4);
      for (int i = 0; i < 4; ++i) {
        Progress.ProgressStep(i + 1);
        // The window shows the rate now tried, however quickly its exchanges
        // end.
        co_yield 0;
        Pages.BitRateText = kBitRateItems[i];
        {
          TSteps init = initSelectedSteps(ready, aside);
          for (int pause = 0; init.Step(pause);) co_yield pause;
        }
        status_.SetStatusMessagesOn(false);
        int answer = -1;
        {
          TSteps ping = PingSteps(answer, aside);
          for (int pause = 0; ping.Step(pause);) co_yield pause;
        }
        if (answer != -1) {
          FLastBitRateIndex = i;
          FLastBitRateText = kBitRateItems[i];
          // Leaving here keeps the found rate in Pages.BitRateText, the text the closing message
          // shows.
          break;
        }
      }
      Progress.ProgressEnd();
      status_.SetStatusMessagesOn(true);
      {
        TSteps check = CheckSteps(true, ready, aside);
        for (int pause = 0; check.Step(pause);) co_yield pause;
      }
      if (ready) {
        status_.AddStatusMessage("", "Interface", smDone, "Baud rate is set on " + Pages.BitRateText);
      } else {
        Pages.BitRateText = kept;
        status_.AddStatusMessage("", "", smWarning, "Check the Q-Dek is turned on.");
        status_.AddStatusMessage("", "", smWarning, "Check the cables.");
      }
      if (OnHourglass) OnHourglass(false);
    } else if (FDeviceWasOffline) {
      status_.AddStatusMessage("", "Device", smDone, "The Q-Dek device is awaken.");
      FDeviceWasOffline = false;
    }
  }
  // Reached on each path, even when the scan was not allowed to start, so neither flag stays set
  // after the run.
  FScanBaudRate = false;
  FScanRunning = false;
}

}  // namespace qdek::moduletool
