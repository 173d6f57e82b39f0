// qdek-probe module --sim N flash | calibrate | live: firmware reprogramming,
// a calibration run against simulated reference inputs, and live decoding
// (optionally recorded through the live PIN channels into one PIN file).
#ifdef QDEK_PROBE_SIM
#include <algorithm>
#include <cmath>
#include <iostream>
#include <ostream>

#include "SimWorld.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinReader.h"
#include "foundation/CommonFunc.h"
#include "moduletool/NewHexFilesComponents.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "probe/LivePinFile.h"
#include "probe/cmd_module.h"

using namespace qdek::moduletool;

namespace probe::module {

namespace {

// Runs the three long procedures of the module tool: reprogramming, calibration and live
// measurement. Each handler first refuses options that are not its own, then prepares the first
// simulated module, drives the tool through its public calls and prints the results. Nothing
// happens by itself here: the handlers loop, moving simulated time in steps and giving the library
// or the tool its turn after each step. The handlers reach the command through extraActions,
// filled by a static object at program start.
void printRows(const TStatusMessageList& status, std::ostream& out) {
  for (const auto& e : status.Entries()) {
    if (e.MsgType == smTrace || e.MsgType == smHint) continue;
    // A row without a type name shows a dash, and the data part appears only when there is some.
    out << (e.TypeName.empty() ? std::string("-") : e.TypeName) << ": "
        << (e.Data.empty() ? std::string() : e.Data + ": ") << e.Comment << "\n";
  }
}

// 100 ms of simulated time with the library's timers run as the loop runs them.
void pump(SimSession& s, int ms) {
  // Steps one millisecond at a time and pumps after each, so timers see time pass gradually: a
  // call with 100 makes 100 steps, not one jump.
  for (int i = 0; i < ms; ++i) {
    simbus::world().advanceMs(1);
    s.NetQuay->Pump();
  }
}

// The fallback applies only when the option is absent; an option given with an empty value returns
// that empty value.
std::string opt(const ActionOptions& o, const std::string& name, const std::string& fallback) {
  auto it = o.find(name);
  return it == o.end() ? fallback : it->second;
}

// The command line accepts the options of all registered actions together, so each action has to
// turn away those meant for another.
void onlyOptions(const ActionOptions& o, std::initializer_list<const char*> allowed, const std::string& action) {
  for (const auto& option : o) {
    const std::string& name = option.first;
    // One side is a std::string, so this compares the text and not the pointers.
    if (std::none_of(allowed.begin(), allowed.end(), [&name](const char* a) { return name == a; }))
      throw UsageError{"unknown option " + name + " for " + action};
  }
}

int flash(SimSession& s, const ActionOptions& a, const std::vector<std::string>& rest, std::ostream& out) {
  onlyOptions(a, {"--dump-image", "--package-size"}, "flash");
  const std::string dump = opt(a, "--dump-image", "");
  int32_t packageSize = 0;
  // The default goes through the same conversion as a given value, which leaves one path to check.
  if (!TryStrToInt(opt(a, "--package-size", "1024"), packageSize)) throw UsageError{"--package-size: not a number"};
  if (rest.size() != 1) throw UsageError{"flash needs FILE.hex"};
  if (packageSize < 0 || packageSize > 0x80000) throw UsageError{"--package-size out of range"};
  TModuleTool& tool = *s.Tool;
  auto* module = s.Modules.front();
  module->packageSize = static_cast<uint32_t>(packageSize);
  // Takes the time of day from the simulated world, so the tool's clock agrees with the time the
  // loop below advances.
  tool.Clock = [] { return UnixMsToDateTime(simbus::world().nowMs()); };
  // The rows are printed before the throw because they hold the tool's own reason, while the error
  // carries only a general text.
  if (!tool.LoadFirmwareFile(rest[0])) {
    printRows(s.Status, out);
    throw UsageError{rest[0] + ": not a readable Intel HEX file"};
  }
  tool.SetPage(pcReprogramming);
  // Nobody is there to answer the run's questions: each is said with its
  // answer. An image whose file may have lost its end, or holds records
  // after its end record, is not programmed; otherwise the run goes on as
  // asked for.
  const bool mayBeCut = tool.FirmwareImageDoubtful();
  // Installed before the start, since the run may ask at once. The answer is fixed beforehand and
  // is the same for each question.
  tool.AskYesNo = [&out, mayBeCut](const std::string& text) {
    std::string line = text;
    // Keeps a question of several lines on one output line.
    std::replace(line.begin(), line.end(), '\n', ' ');
    out << "question: " << line << (mayBeCut ? " No\n" : " Yes\n");
    return !mayBeCut;
  };
  tool.StartReprogramming();
  // Each round lets one safety interval pass and then runs the tick for it. If the start was
  // declined and the flag is not set, the loop does not run.
  while (tool.FProgramming) {
    simbus::world().advanceMs(tool.SafetyIntervalMs);
    tool.SafetyTick();
  }
  printRows(s.Status, out);
  // The image is rebuilt from the bytes the module took in, not from the input file, so the dump
  // can be compared with the file.
  if (!dump.empty()) {
    TByteCollection image;
    for (const auto& [address, value] : module->programmed) image.AddByte(address, value);
    TNewIntelFile file;
    if (!file.SaveToFile(dump, image)) throw UsageError{dump + ": cannot write the image"};
  }
  return module->programmed.empty() ? 1 : 0;
}

int calibrate(SimSession& s, const ActionOptions& a, const std::vector<std::string>& rest, std::ostream& out) {
  onlyOptions(a, {"--report-dir", "--channels"}, "calibrate");
  const std::string folder = opt(a, "--report-dir", s.Folder);
  const std::string channels = opt(a, "--channels", "ADC0,TC0");
  if (!rest.empty()) throw UsageError{"calibrate takes no positional arguments"};
  TModuleTool& tool = *s.Tool;
  auto* module = s.Modules.front();
  // One frame every 5 ms, so a pump of 100 ms spans 20 frame periods.
  module->calibrationFramePeriodUs = 5000;
  tool.Clock = [] { return UnixMsToDateTime(simbus::world().nowMs()); };
  tool.IniFolder = folder;
  tool.LogFolder = folder;
  tool.SetPage(pcManufacturer);
  // The manufacturer page is loaded before the hardware version is asked for below.
  tool.Load();
  tool.SetPage(pcCalibration);
  // As the Calibration page's entry: a hardware version the tool knows first.
  if (tool.HardwareVersionKnown()) tool.SetCalibrationMode(true);
  if (!tool.FCalibrationMode) {
    printRows(s.Status, out);
    return 1;
  }
  size_t start = 0;
  // The condition includes the end position so that the last name is handled. ADC0,TC0 has 8
  // characters: the first round ends at 4, the second finds no comma and ends at 8, and start = 9
  // stops the loop.
  while (start <= channels.size()) {
    size_t comma = channels.find(',', start);
    if (comma == std::string::npos) comma = channels.size();
    // Spaces around a name and its case do not matter: " adc0" finds ADC0.
    const std::string name = UpperCase(Trim(channels.substr(start, comma - start)));
    start = comma + 1;
    TOneCalibartionData d;
    int channel = -1;
    for (int c = 0; c < 16; ++c)
      if (tool.Calibration.GetChannel(c, d) && d.Name == name) channel = c;
    // Thrown when the list reaches the bad name. Channels before it have been run, but the table
    // has not been committed.
    if (channel < 0) throw UsageError{"unknown calibration channel " + name + " (ADC0..ADC7, TC0..TC7)"};
    // Two points per channel at the first two default columns, fed exactly.
    for (int column = 1; column <= 2; ++column) {
      const int nominal = tool.Calibration.DefaultColumnNominal(channel, column - 1);
      const bool analog = channel < 8;
      // The nominal is turned into the raw count the module should report. A thermocouple nominal
      // of 100 gives 6400; an analog one is multiplied by 1000, divided by the ADC scale and
      // rounded.
      const int32_t counts =
          analog ? int32_t(std::lround(nominal * 1000.0 / tool.Calibration.AdcScale())) : int32_t(nominal * 64);
      module->inputs.calibration[static_cast<size_t>(channel)] = counts;
      // Finds the row of the channel's own nominal list that holds this value. Row 0 stays in use
      // if none does.
      int index = 0;
      for (int k = 0; k < 9; ++k)
        if (tool.Calibration.GetNominal(channel, k) == nominal) index = k;
      tool.SelectCalibrationCell(channel, column, index);
      // Waits for the offset to be accepted, for at most 50 rounds of 100 ms, or 5 s of simulated
      // time. The refresh after each pump lets the tool take in what arrived.
      for (int i = 0; i < 50 && !tool.FOffsetOk; ++i) {
        pump(s, 100);
        tool.RefreshCalibrationDisplay();
      }
      tool.epbStartCalClick();
      // The same pattern with a limit of 500 rounds, or 50 s, so that a calibration that never
      // ends cannot hang the command.
      for (int i = 0; i < 500 && tool.FCalibrating; ++i) {
        pump(s, 100);
        tool.RefreshCalibrationDisplay();
      }
      const auto& p = tool.Calibration.Channel(channel).Points[static_cast<size_t>(index)];
      out << "point " << name << " nominal " << FloatToSignedStr(nominal) << " measured " << FloatToStr(p.Value)
          << "\n";
    }
  }
  // Done once, after the last channel and while calibration mode is still on.
  tool.CommitCalibrationTable();
  tool.SetCalibrationMode(false);
  printRows(s.Status, out);
  if (tool.LastReportFile.empty()) return 1;
  out << "report " << tool.LastReportFile << "\n";
  return 0;
}

int live(SimSession& s, const ActionOptions& a, const std::vector<std::string>& rest, std::ostream& out) {
  onlyOptions(a, {"--seconds", "--out"}, "live");
  const std::string pinFile = opt(a, "--out", "");
  double seconds = 0;
  if (!TryStrToFloat(opt(a, "--seconds", "1"), seconds)) throw UsageError{"--seconds: not a number"};
  if (!rest.empty()) throw UsageError{"live takes no positional arguments"};
  // Written as a negated range so that a NaN is refused as well; its comparisons are false.
  if (!(seconds > 0 && seconds <= 600)) throw UsageError{"--seconds must be above 0 and at most 600"};
  TModuleTool& tool = *s.Tool;
  auto* module = s.Modules.front();
  // Reference inputs: 1000 counts on every analog input, 25 degC on every
  // thermocouple, 1000 Hz on pin 1, status bits 0101.
  module->inputs.adc.fill(1000);
  // 400 counts stand for the 25 degC named above, so 16 counts make one degree.
  module->inputs.tc.fill(400);
  module->inputs.pins = {1000, 0, 0};
  module->inputs.digital = 0x05;
  auto& groups = module->editConfig().groups;
  for (int g = 0; g < 4; ++g) groups[static_cast<size_t>(g)].rate = 0x13;  // 100 ms
  groups[4].rate = 0x13;
  groups[4].flags = 0x82;
  groups[5].rate = 0x13;
  groups[5].flags = 0x8A;  // frequency, Intel
  // Called after the rates and flags have been changed.
  module->reschedule();
  // The viewer's PIN reader hands every scope channel its live PIN channel;
  // the channels go before the reader does.
  TPinReader reader;
  reader.ApplicationName = "Q-Dek Cal";
  reader.ApplicationVersion = "2.23";
  SetGlobalPinReader(&reader);
  tool.PinReader = &reader;
  // Cleans up on each way out, including the early return and exceptions. It is declared after the
  // reader and so destroyed before it: the signals let go of their live channels while the reader
  // still exists, and only then are the pointers to it cleared.
  struct Release {
    TModuleTool& tool;
    ~Release() {
      tool.ScopeSet.reset();
      tool.Scope.Signals.Clear();
      tool.PinReader = nullptr;
      SetGlobalPinReader(nullptr);
    }
  } release{tool};
  tool.SetPage(pcMeasurement);
  // As the Measurement page's entry: the counts are scaled by a hardware
  // version the tool knows.
  if (!tool.HardwareVersionKnown()) {
    printRows(s.Status, out);
    return 1;
  }
  for (int c = 0; c < 23; ++c) tool.Scope.AddSignal(tool.CreateChannelSignal(c));
  tool.SetLiveMeasurement(true);
  // The fraction of a millisecond is dropped; 0.5 s makes 500 steps.
  pump(s, static_cast<int>(seconds * 1000));
  tool.SetLiveMeasurement(false);
  std::vector<TPinChannelLive*> live;
  for (int i = 0; i < tool.Scope.Signals.Count(); ++i) {
    const TQDekSignal& sig = *tool.Scope.Signals.GetItem(i);
    // A signal that received nothing has no last sample to read and shows 0.
    const double last = sig.SampleCount ? sig.Samples[static_cast<size_t>(sig.SampleCount - 1)].Value : 0.0;
    out << sig.ItemLabel() << " id 0x" << sig.HexId << " samples " << sig.SampleCount << " value " << FloatToStr(last)
        << " " << sig.ItemUnits() << "\n";
    // A signal without a live channel of this type is left out, which the count comparison below
    // notices.
    if (auto* channel = dynamic_cast<TPinChannelLive*>(sig.LiveChannel.get())) live.push_back(channel);
  }
  if (pinFile.empty()) return 0;
  // Preset for the case where the counts differ and the writer is not called; otherwise the writer
  // can put its own text here.
  std::string error = "cannot write " + pinFile + ": a signal has no live channel";
  if (live.size() != static_cast<size_t>(tool.Scope.Signals.Count()) || !WriteLivePinFile(live, pinFile, error)) {
    std::cerr << "qdek-probe: " << error << "\n";
    return 1;
  }
  out << "written " << pinFile << "\n";
  return 0;
}

// The constructor of the static object below adds the handlers before main runs.
struct Register {
  Register() {
    extraActions()["flash"] = flash;
    extraActions()["calibrate"] = calibrate;
    extraActions()["live"] = live;
  }
} registerActions;

}  // namespace

}  // namespace probe::module
#endif
