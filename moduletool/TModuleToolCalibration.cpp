// Calibration procedure: calibration mode, measuring points from sample
// blocks, writing the table to the module, reading it back, clearing.
#include <algorithm>
#include <array>

#include "foundation/CommonFunc.h"
#include "moduletool/TModuleTool.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

namespace {
// Runs the calibration of a module's 16 channels, from entering calibration mode through measuring
// to storing the table. Entering reads the module's points into Calibration; each finished sample
// block then passes RefreshCalibrationDisplay, which after ten blocks calls the start button's
// handler to take the point. FCalTableModified marks points not yet stored and makes leaving the
// mode offer to save them. Storing clears the module's channels, writes the points one by one and
// checks the module's count after each. LogLines gathers unmatched nominals during a load, which
// reports them at its end.
constexpr int kCalChannels = 16;
}

void TModuleTool::SetCalibrationMode(bool on) { CalibrationModeSteps(on).RunToEnd(Sleep); }

TSteps TModuleTool::CalibrationModeSteps(bool on) {
  const uint8_t node = SelectedNode();
  if (on) {
    // A start the module refuses leaves the selection hidden.
    status_.SetRowSelection(false);
    PrepareRequest(RequestId);
    Calibration.ResetSampling(true, -1, false);
    // Set before the load below, since that load adds the module's points and can meet a nominal
    // missing from the list.
    Calibration.OnNominalMismatch = [this](int c, int p, double v) { LogNominalMismatch(c, p, v); };
    SendCommandNoReply(cmd::SwitchModeGlobal, 0);
    co_yield 0;
    co_await FirmwareCheckSteps();
    co_yield 0;
    EnterConfigurationMode();
    co_yield 0;
    PrepareRequest(RequestId);
    const bool calibrating = co_await FastSteps(cmd::Calibration, 1, node);
    if (!calibrating) co_return;
    FCalTableModified = false;
    co_yield 0;
    co_await LoadCalibrationSteps();
    status_.SetRowSelection(true);
    FCalibrationMode = true;
    SetCanTrace(true);
    co_return;
  }
  // The save comes before the command that ends calibration mode. With no AskYesNo set, the table
  // is saved without asking.
  if (FCalTableModified) {
    if (!AskYesNo || AskYesNo("Do you want to save calibration points to Q-Dek device?")) {
      co_await CommitCalibrationTableSteps();
    }
    FCalTableModified = false;
  }
  PrepareRequest(RequestId);
  SendCommandNoReply(cmd::Calibration, 0, node);
  SendCommandNoReply(cmd::SwitchModeGlobal, 0);
  co_yield 100;
  status_.SetRowSelection(true);
  FCalibrationMode = false;
  // A measurement cut short leaves no count of blocks on the progress bar.
  if (FCalibrating) Progress.ProgressReset();
  FCalibrating = false;
  SetCanTrace(false);
}

// Rows count from 1 and channels from 0: channel 4 is row 5, and the start handler passes FCalRow
// - 1 back as the channel. A column still at 0 becomes 1.
void TModuleTool::rbChannelClick(int channel) {
  FCalChannel = channel;
  Calibration.DisplayChannel = channel;
  FCalRow = channel + 1;
  if (FCalColumn == 0) FCalColumn = 1;
}

void TModuleTool::SelectCalibrationCell(int channel, int column, int nominalIndex) {
  rbChannelClick(channel);
  FCalColumn = std::clamp(column, 1, 4);
  Calibration.SelectNominal(channel, nominalIndex);
  Calibration.ResetSampling(false, channel, false);
}

void TModuleTool::RefreshCalibrationDisplay() {
  TOneCalibartionData d;
  if (!Calibration.GetChannel(FCalChannel, d) || !d.BlockComplete) return;
  const bool was = FOffsetOk;
  FOffsetOk = Calibration.CheckOffset(FCalChannel, d.SelectedNominal);
  // Restarts sampling at the change from bad to good; doing it on every good block would throw the
  // samples away each time.
  if (FOffsetOk && !was) Calibration.ResetSampling(false, FCalChannel, false);
  if (FCalibrating) Progress.ProgressStep(++FCalBlocks);
  if (FCalibrating && FCalBlocks >= 10) {
    // Result 3 makes the handler start over: with FCalibrating already false, its toggle sets it
    // true and ten new blocks are counted. Any other result leaves it true, so the handler stops
    // and takes the point.
    if (Calibration.PassFail(FCalChannel) == 3) FCalibrating = false;
    FCalAutoStop = true;
    epbStartCalClick();
  }
  Calibration.ClearBlockComplete(FCalChannel);
}

void TModuleTool::CalibrationTick() {
  if (!FCalibrationMode || FCalibrating) return;
  // The 201st idle tick resets the sampling of the chosen channel; ticks during a measurement are
  // not counted.
  if (++FCalibrationTicks <= 200) return;
  FCalibrationTicks = 0;
  Calibration.ResetSampling(false, FCalChannel, false);
}

// Starts a measurement when none runs, and otherwise ends the running one and stores its average
// as a point. RefreshCalibrationDisplay calls it too, with FCalAutoStop set, so a click and the
// tenth block share one path and a restart passes the offset question.
void TModuleTool::epbStartCalClick() {
  if (FCalibrating) {
    FCalAutoStop = false;
  } else if (!FOffsetOk && !FCalAutoStop) {
    // The warning has one OK button; only closing it any other way starts.
    if (!AskYesNo || AskYesNo("The offset has exceeded the recommended manufacturing tolerances.")) return;
    FCalibrating = true;
    Calibration.ReleaseColumn(FCalRow - 1, FCalColumn);
    Calibration.ResetSampling(false, -1, false);
    Calibration.SetStatus(FCalRow - 1, 2);
    startBlockCount();
    return;
  }
  FCalibrating = !FCalibrating;
  if (FCalibrating) {
    Calibration.ReleaseColumn(FCalRow - 1, FCalColumn);
    Calibration.ResetSampling(false, -1, false);
    startBlockCount();
    return;
  }
  Progress.ProgressReset();
  if (OnProgress) OnProgress();
  Calibration.PointColumn = FCalColumn;
  const uint32_t average = static_cast<uint32_t>(Calibration.BestAverage);
  // The low 24 bits go in, lowest byte first: 0x012345 becomes 0x45, 0x23, 0x01.
  const uint8_t measured[3] = {static_cast<uint8_t>(average), static_cast<uint8_t>(average >> 8),
                               static_cast<uint8_t>(average >> 16)};
  uint8_t nominal[3];
  Calibration.AddMeasuredPoint(FCalChannel, measured, nominal);
  FCalTableModified = true;
  FCalAutoStop = false;
}

void TModuleTool::startBlockCount() {
  // The status bar's progress bar counts the blocks of the measurement.
  FCalBlocks = 0;
  Progress.ProgressStart(10);
  Progress.ProgressStep(0);
  if (OnProgress) OnProgress();
}

void TModuleTool::LoadCalibration() { LoadCalibrationSteps().RunToEnd(Sleep); }

// Asks each channel for its point count, then for each point. A channel that fails is noted and
// the rest are still read, so the table can end up partly filled.
TSteps TModuleTool::LoadCalibrationSteps() {
  Calibration.ClearStatuses();
  LogLines.clear();
  FReplyByNode = false;
  const uint8_t node = SelectedNode();
  std::string failed;
  for (int ch = 0; ch < kCalChannels; ++ch) {
    // At 50 kbit/s each channel's exchange waits 15 ms.
    if (const int pause = SlowBusPauseMs(); ch > 0 || pause > 0) co_yield pause;
    PrepareRequest(RequestId);
    bool ok = co_await QuickSteps(cmd::Calibration, 6, node, static_cast<uint8_t>(ch));
    if (!ok) {
      // One more try after 100 ms; if that fails too, the channel is named in the report and
      // skipped.
      co_yield 100;
      PrepareRequest(RequestId);
      ok = co_await QuickSteps(cmd::Calibration, 6, node, static_cast<uint8_t>(ch));
    }
    if (!ok) {
      TOneCalibartionData d;
      Calibration.GetChannel(ch, d);
      failed += ", '" + d.Name + "'";
      continue;
    }
    // Taken before the loop, because the point inquiries replace the reply it is read from.
    const int count = ReplyByte(3);
    // A point the module does not give makes its channel not loaded.
    bool whole = true;
    for (int p = 1; p <= count; ++p) {
      const bool answered =
          co_await QuickSteps(cmd::InquireCalibrationPoint, node, static_cast<uint8_t>(ch), static_cast<uint8_t>(p));
      if (!answered) {
        whole = false;
        continue;
      }
      const uint8_t reply[6] = {ReplyByte(2), ReplyByte(3), ReplyByte(4), ReplyByte(5), ReplyByte(6), ReplyByte(7)};
      Calibration.AddModulePoint(ch, p, reply);
    }
    if (!whole) failed += ", '" + Calibration.Channel(ch).Name + "'";
  }
  if (OnFillCalibrationTable) OnFillCalibrationTable();
  // LogLines was emptied at the start, so lines here come from this load. On the calibration page
  // they take the place of the list of failed channels.
  if (!LogLines.empty() && FPageCode == pcCalibration) {
    status_.AddStatusMessage("Load Calibration", "", smWarning, "Calibration points and nominals mishmash.");
    if (!LogFolder.empty()) {
      const std::string file = IncludeTrailingPathDelimiter(LogFolder) + "NotFoundCalPoints_" +
                               FormatDateTime("dd-mm-yy", FLogTime) + ".txt";
      if (SaveTextLines(file, LogLines) && OpenDocument) OpenDocument(file);
    }
  } else if (!failed.empty()) {
    status_.AddStatusMessage("Load Calibration", "", smWarning, "The calibration points of channels: ");
    // Each name was added with a leading comma, which substr(1) drops: ", 'A', 'B'" becomes " 'A',
    // 'B'".
    status_.AddStatusMessage("", "", smHint, failed.substr(1) + " not corectly loaded.");
  } else {
    status_.AddStatusMessage("Load Calibration", "", smDone, "Calibration table was loaded.");
  }
}

void TModuleTool::CommitCalibrationTable() { CommitCalibrationTableSteps().RunToEnd(Sleep); }

// Works in passes: find incomplete channels, clear the module, write and verify, then tell the
// module to store. Declining the question ends it before a command goes out, with the table still
// marked modified.
TSteps TModuleTool::CommitCalibrationTableSteps() {
  const uint8_t node = SelectedNode();
  auto setPoints = [&](int ch) {
    int n = 0;
    for (const auto& p : Calibration.Channel(ch).Points)
      if (p.Column != 0) ++n;
    return n;
  };
  // Channels with one point are incomplete; while the window closes none is
  // looked for, and every channel's points go out.
  std::array<bool, kCalChannels> incomplete{};
  std::string names;
  if (!FClosing)
    for (int ch = 0; ch < kCalChannels; ++ch)
      if (setPoints(ch) == 1) {
        incomplete[static_cast<size_t>(ch)] = true;
        names += ", '" + Calibration.Channel(ch).Name + "'";
      }
  if (!names.empty() && AskYesNo &&
      !AskYesNo("The calibration of channels " + names.substr(1) + " are not completed.\nDo you want continue?"))
    co_return;

  // The clearing pass covers all channels before the first write, incomplete ones included. The
  // write pass relies on it, as it expects the count to be 1 after a channel's first point.
  for (int ch = 0; ch < kCalChannels; ++ch) {
    if (const int pause = SlowBusPauseMs(); ch > 0 || pause > 0) co_yield pause;
    PrepareRequest(RequestId);
    // Without a reply nobody knows what the channel holds: it is cleared as
    // one with points is.
    const bool looked = co_await QuickSteps(cmd::Calibration, 6, node, static_cast<uint8_t>(ch));
    if (!looked || ReplyByte(3) != 0) {
      co_yield 0;
      co_await QuickSteps(cmd::Calibration, 3, node, static_cast<uint8_t>(ch));
    }
  }
  bool anyFailure = false;
  for (int ch = 0; ch < kCalChannels; ++ch) {
    auto& c = Calibration.Channel(ch);
    if (incomplete[static_cast<size_t>(ch)]) {
      if (c.Status != 2) c.Status = 4;
      continue;
    }
    int i = 0;
    // The points as they stood when the write began.
    const auto points = c.Points;
    for (const auto& p : points) {
      if (p.Column == 0) continue;
      if (i == 0)
        if (const int pause = SlowBusPauseMs(); pause > 0) co_yield pause;
      // Counts set points, not columns: with columns 1 and 3 set, the second write must bring the
      // count to 2.
      ++i;
      bool written = false;
      for (int attempt = 0; attempt < 2 && !written; ++attempt) {
        co_yield attempt > 0 ? 200 : 0;
        // The point travels under its own identifier and brings no reply, so the request below
        // asks for the count to learn whether it arrived. A second attempt waits 200 ms first.
        PrepareRequest(CalibrationPointId);
        SendCommandNoReply(static_cast<uint8_t>(ch), p.MeasuredRaw[0], p.MeasuredRaw[1], p.MeasuredRaw[2],
                           p.NominalRaw[0], p.NominalRaw[1], p.NominalRaw[2], 0);
        PrepareRequest(RequestId);
        written = co_await QuickSteps(cmd::Calibration, 6, node, static_cast<uint8_t>(ch)) && ReplyByte(3) == i;
      }
      if (!written) {
        Calibration.Channel(ch).Status = 2;
        anyFailure = true;
        status_.AddStatusMessage(
            "", "", smError, "Cannot set point " + IntToStr(i) + " for channel " + Calibration.Channel(ch).Name + ".");
        // The channel's remaining points are not sent, since their counts could no longer match;
        // the other channels go on.
        break;
      }
    }
  }
  co_yield 0;
  PrepareRequest(RequestId);
  const bool stored = co_await CheckedSteps(cmd::Calibration, 2, node);
  if (anyFailure) {
    Calibration.ResetSampling(true, -1, false);
    co_yield 0;
    // After a failed write the table is read back, so that it shows what the module holds.
    const bool calibrating = co_await FastSteps(cmd::Calibration, 1, node);
    if (calibrating) co_await LoadCalibrationSteps();
  }
  if (!stored) {
    // The module did not take the table: it stays modified, so that
    // leaving calibration mode asks again, and no report is written.
    status_.AddStatusMessage("", "", smError, "Calibration table was not saved.");
    co_return;
  }
  FCalTableModified = false;
  status_.AddStatusMessage("", "", smDone, "Calibration table was saved.");
  if (!FClosing) {
    TSteps report = CalibrationReportSteps();
    for (int pause = 0; report.Step(pause);) co_yield pause;
  }
}

// A negative channel clears all of them. One failed clear makes the result false, but the others
// are still tried.
bool TModuleTool::ClearChannelCalibration(int channel) {
  FReplyByNode = false;
  const uint8_t node = SelectedNode();
  bool cleared = true;
  for (int ch = 0; ch < kCalChannels; ++ch) {
    if (channel >= 0 && ch != channel) continue;
    PrepareRequest(RequestId);
    PaceSlowBus();
    // Without a reply nobody knows what the channel holds: the clear goes
    // out as for one with points, and counts only when the module answers.
    const bool looked = SendCommandQuick(cmd::Calibration, 6, node, static_cast<uint8_t>(ch));
    if (looked && ReplyByte(3) == 0) continue;
    if (!SendCommandQuick(cmd::Calibration, 3, node, static_cast<uint8_t>(ch))) {
      cleared = false;
      continue;
    }
    Calibration.ResetSampling(false, ch, false);
    Calibration.SetStatus(ch, 0);
  }
  FCalTableModified = false;
  return cleared;
}

// Writes a heading with the first mismatch of a load. The time is fixed there, and
// LoadCalibrationSteps uses the same FLogTime for the file name.
void TModuleTool::LogNominalMismatch(int channel, int pointNumber, double value) {
  if (LogLines.empty()) {
    FLogTime = Clock ? Clock() : Now();
    LogLines = {
        "\t\t\tCalibration points and nominals mishmash",
        "",
        "Date / Time : " + FormatDateTime("dd-mm-yyyy", FLogTime) + " / " + FormatDateTime("hh:nn:ss", FLogTime),
        "S.N.        : 0x" + Pages.SerialNumber,
        "",
        ""};
  }
  TOneCalibartionData d;
  Calibration.GetChannel(channel, d);
  LogLines.push_back("Value (" + FloatToStr(value) + " " + Calibration.UnitText(channel, false) + ") for channel " +
                     d.Name + " calibration point " + IntToStr(pointNumber) + " not found in Nominal Value list.");
}

}  // namespace qdek::moduletool
