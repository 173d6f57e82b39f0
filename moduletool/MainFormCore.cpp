#include "moduletool/MainFormCore.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "foundation/CUnitNXUtils.h"
#include "foundation/CommonFunc.h"
#include "moduletool/ReportProp.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/ProgramPlaces.h"
#include "platform/WriteFailures.h"

namespace qdek::moduletool {

namespace {

constexpr int kPageCount = 8;  // General .. Manufacturer and the hidden Interface page
const char* const kLogger = "Tamrix Sorva KX/KW";

bool isSecondChannelName(const std::string& name) {
  return name == "Channel B" || name == "Channel 1" || name == "Channel MS";
}

}  // namespace

TSettingsFileState CheckSettingsFile(const std::string& fileName) {
  if (!FileExists(fileName)) return TSettingsFileState::Missing;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return TSettingsFileState::Unreadable;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return TSettingsFileState::Unreadable;
  // An INI file holds text lines: sections, key=value pairs, comments. Binary
  // bytes or lines of neither kind are damage, not settings.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string raw = text.substr(start, end - start);
    for (unsigned char ch : raw)
      if (ch < 0x20 && ch != '\t' && ch != '\r') return TSettingsFileState::Corrupt;
    const std::string line = Trim(raw);
    if (!line.empty() && line[0] != ';' && line[0] != '#') {
      const bool section = line.front() == '[' && line.back() == ']';
      if (!section && line.find('=') == std::string::npos) return TSettingsFileState::Corrupt;
    }
    start = end + 1;
  }
  return TSettingsFileState::Ok;
}

TMainFormCore::TMainFormCore(TOptions options) : Status(options.Clock), options_(std::move(options)) {
  Library = std::make_unique<TTessbusLibrary>();
  const std::string path = options_.TessbusPath.empty() ? TTessbusLibrary::DefaultPath() : options_.TessbusPath;
  if (!Library->Load(path)) LibraryError = Library->ErrorText();
  Link = std::make_unique<TInterfaceManager>(*Library);
  NetQuay = std::make_unique<TNetQuay>(*Library);
}

TMainFormCore::~TMainFormCore() {
  if (!destroyed_) {
    stopTraceAndCloseAdapters();
    freeCores();
  }
}

// ---------------------------------------------------------------- creation

void TMainFormCore::Create() {
  FCreating = true;
  FClosing = false;
  Status.SetStatusMessagesOn(true);
  WindowCaption = "Q-Dek Cal v.2.23";
  SetOfflineActions(false);
  ActNodeEnabled = false;

  Folders = options_.ProgramFolder.empty() ? MakeFolders(ProgramPlaces()) : MakeFolders(options_.ProgramFolder);
  Status.ResetStatusList();
  if (!LibraryError.empty()) Status.AddStatusMessage("", "tessbus", smError, LibraryError);
  if (!Folders.CopyFailure.empty()) Status.AddStatusMessage("", "", smWarning, Folders.CopyFailure);
  for (const std::string& report : Library->LoadReports()) Status.AddStatusMessage("", "tessbus", smWarning, report);

  setupInterfaces();
  WriteDefaults(Folders.Ini, AnalogPage, DigitalPage);
  Link->InitDevices(Tool->Settings, -1);

  Tool->IniFolder = Folders.Ini;
  Tool->LogFolder = Folders.Log;
  Tool->FirmwareFolder = Folders.Firmware;
  // A firmware run speaks in the status bar: while its packages go out, and
  // when the module confirmed it.
  Tool->OnProgrammingStarted = [this] {
    auto& p = StatusBar.Panels;
    StatusBar.Color = clWhite;
    if (p[1] == "OFF Line") p[1].clear();
    p[3].clear();
    p[5] = "Programming ...";
  };
  Tool->OnProgrammingDone = [this] { StatusBar.Panels[5] = "Programming is done"; };
  // The adapter's rate is the combo's: a refused change puts both back.
  Tool->OnBitRatePutBack = [this] { BitRateText = Tool->Pages.BitRateText; };
  Tool->ScanStatusSteps = [this](bool aside) { return statusSteps(false, aside); };
  // Every reopening of the channel is the interface choice's.
  Tool->InitSelectedSteps = [this](bool& ready, bool aside) { return initSelectedSteps(ready, aside); };
  // The names now; the scope channels at the first start of live measurement,
  // when the viewer's PIN reader can give them their live channels.
  Tool->Scope.LoadFromFile(Folders.Ini + "scope.ini", true);
  if (FileExists(Folders.Ini + "nominal.ini")) {
    TNominalSettings nominal;
    nominal.Read(Folders.Ini + "nominal.ini");
    nominal.ApplyNominals(Tool->Calibration);
  }
  Tool->FPageCode = pcGeneral;

  readConfig();
  readIdLists();
  DBCProcess.AddProject("tmpDBCProj");

  // The first check is quiet; a usable channel starts the safety timer and
  // with it the trace probe.
  Status.SetStatusMessagesOn(false);
  SafetyDelayEnabled = CheckInterface(false);
  Status.SetStatusMessagesOn(true);
  if (Tool->FSelectedChannel >= 0 && Tool->FSelectedChannel < 3 && CheckInterface(true)) SyncBitRateCombo();
  Tool->FLastBitRateIndex = BitRateItemIndex(BitRateText);
  Tool->FLastBitRateText = BitRateText;
  if (SafetyDelayEnabled) StartTraceProbe();

  SetCommitEnabled(Tool->FManufacturerMode);
  CheckDevicesEnabled = true;
  FCreating = false;
}

void TMainFormCore::setupInterfaces() {
  BitRateText = "500 kbit/s";
  Tool = std::make_unique<TModuleTool>(*Link, *NetQuay, Status);
  Tool->Sleep = options_.Sleep ? options_.Sleep : [](uint32_t ms) { usleep(ms * 1000); };
  Tool->Pages.BitRateText = BitRateText;
  Link->SetDefaultTimeout(2000);
  Link->SetSettingsFile(Folders.Ini + "devices.ini");
  Link->LoadDeviceSettings(Tool->Settings);
  TPropDataList props = BuildPropList(Tool->Settings, *Link);
  BuildDeviceTree(props, Tree, Tool->Channels);
  for (size_t i = 0; i < Tree.size(); ++i) {
    const TDeviceTreeNode& node = Tree[i];
    if (node.Level() != 1 || !SameText(node.Data.FindProp("ACTIVE"), "ON")) continue;
    SelectTreeNode(static_cast<int>(i));
    ShowBitRate(node.Data.FindProp("BAUD-RATE") + " kbit/s");
    break;
  }
}

void TMainFormCore::readConfig() {
  const std::string file = Folders.Ini + "config.ini";
  configUnusable_ = !settingsFileUsable(file);
  TMemIniFile ini(configUnusable_ ? std::string() : file);
  // The conversion-table keys of the MEASUREMENT section are gone from the
  // file at every start.
  bool staleTableKeys = false;
  for (int i = 0; i <= 18; ++i)
    staleTableKeys = staleTableKeys || ini.ValueExists("MEASUREMENT", "CONV_TABLE_CHNL_" + std::to_string(i));
  Config.Read(ini, Folders.Firmware, Folders.Log, kPageCount);
  if (staleTableKeys) ini.UpdateFile();
  ActivePageIndex = Config.PageIndex;
  // The bit rate last committed, where it names one of the combo's rates.
  if (BitRateItemIndex(Config.BitRate) >= 0) ShowBitRate(Config.BitRate);
  ReadPageValues(ini, "ANALOG_CHANNELS", AnalogPage);
  ReadPageValues(ini, "DIGITAL_CHANNELS", DigitalPage);
  ReadPageValues(ini, "MAIN", GeneralPage);
  Tool->FManufacturerMode = Config.ManufacturerMode;
  Tool->FScanBaudRate = Config.ScanBaudRate;
  Tool->FHexFileDir = Config.HexFileDir;
  Tool->Pages.SwitchDelay = Config.SwitchDelay;
  Tool->ConvTables.SetFolders(Folders);
  Tool->ConvTables.LoadFromFiles(false);
  if (configUnusable_) {
    TMemIniFile snapshot("");
    writeSettings(snapshot);
    snapshot.GetStrings(configAtStart_);
  }
}

void TMainFormCore::readIdLists() {
  const std::string file = Folders.Ini + "idlists.ini";
  idListsUnusable_ = !settingsFileUsable(file);
  TMemIniFile ini(idListsUnusable_ ? std::string() : file);
  LoadIdLists(ini, AnalogPage);
  LoadIdLists(ini, DigitalPage);
  if (idListsUnusable_) {
    SaveIdLists(ini, AnalogPage);
    SaveIdLists(ini, DigitalPage);
    ini.GetStrings(idListsAtStart_);
  }
}

bool TMainFormCore::settingsFileUsable(const std::string& file) {
  const TSettingsFileState state = CheckSettingsFile(file);
  if (state != TSettingsFileState::Unreadable && state != TSettingsFileState::Corrupt) return true;
  // A damaged file is not read; the defaults stand, and the file stays as it
  // is until there is something of the user's to write over it.
  ConfigFileProblem = "The settings file \"" + file + "\" cannot be read; the default settings are used.";
  MessageDlg(ConfigFileProblem, mtWarning, {mbOK});
  return false;
}

// ---------------------------------------------------------------- closing

bool TMainFormCore::CloseQuery() {
  if (!Tool) return true;
  if (Tool->FPageCode == pcCalibration && Tool->FCalibrating) {
    Status.AddStatusMessage("", "", smError, "Can NOT close! Stop Calibration mode first.");
    return false;
  }
  FClosing = true;
  Tool->FClosing = true;
  if (Tool->FPageCode == pcCalibration && Tool->FCalibrationMode) Tool->SetCalibrationMode(false);
  FClosing = false;
  Tool->FClosing = false;
  if (Tool->FPageCode == pcReprogramming && Tool->FProgramming) {
    Status.AddStatusMessage("", "", smError, "Cannot close! Stop first Calibration mode.");
    return false;
  }
  return true;
}

void TMainFormCore::Destroy() {
  if (destroyed_) return;
  // Nothing of the adapters may call into a window that is going: the trace
  // stops and the adapters close before anything else is freed.
  stopTraceAndCloseAdapters();
  Status.ResetStatusList();
  if (Tool) {
    Tool->ScopeSet.reset();
    Tool->FFirmwareImage.reset();
  }
  // What the program could not keep is said before it goes.
  std::vector<std::string> failures;
  writeConfig(failures);
  writeIdLists(failures);
  Tree.clear();
  SelectedNode = -1;
  freeCores();
  destroyed_ = true;
  if (!failures.empty()) {
    std::string text;
    for (const std::string& failure : failures) text += (text.empty() ? "" : "\n") + failure;
    MessageDlg(text, mtError, {mbOK});
  }
}

void TMainFormCore::stopTraceAndCloseAdapters() {
  if (NetQuay) {
    if (NetQuay->Tracing()) NetQuay->FreeCanTrace(NetQuay->StopCanTraceLog());
    NetQuay->Unregister();
  }
  if (Tool) Tool->FTracePaused = true;
  if (Link && Tool && Library && Library->Loaded())
    for (const auto& s : Tool->Settings)
      if (!SameText(s.ActiveText, "OFF")) Link->CloseDevice(s.DeviceType);
}

void TMainFormCore::freeCores() {
  Tool.reset();
  NetQuay.reset();
  Link.reset();
  Library.reset();
}

void TMainFormCore::writeConfig(std::vector<std::string>& failures) {
  if (!Tool || Folders.Ini.empty()) return;
  const std::string file = Folders.Ini + "config.ini";
  TMemIniFile ini(configUnusable_ ? std::string() : file);
  Config.HexFileDir = Tool->FHexFileDir.empty() ? Config.HexFileDir : Tool->FHexFileDir;
  // A scan clears the mark; a channel found without modules sets it again.
  Config.ScanBaudRate = Tool->FScanBaudRate;
  writeSettings(ini);
  if (!Tool->ConvTables.SaveToFiles(false))
    failures.insert(failures.end(), Tool->ConvTables.SaveFailures().begin(), Tool->ConvTables.SaveFailures().end());
  if (configUnusable_) {
    std::vector<std::string> lines;
    ini.GetStrings(lines);
    if (lines == configAtStart_) return;  // nothing of the user's yet
    ini.Rename(file, false);
  }
  if (!ini.UpdateFile()) failures.push_back(UpdateFailureText(ini));
}

void TMainFormCore::writeSettings(TMemIniFile& ini) const {
  Config.WriteGeneral(ini, ActivePageIndex);
  WritePageValues(ini, "ANALOG_CHANNELS", true, AnalogPage);
  WritePageValues(ini, "DIGITAL_CHANNELS", true, DigitalPage);
  WritePageValues(ini, "MAIN", false, GeneralPage);
  Config.WriteCalibrationSettings(ini);
  Config.WriteMeasurementSettings(ini);
}

void TMainFormCore::writeIdLists(std::vector<std::string>& failures) {
  if (Folders.Ini.empty()) return;
  const std::string file = Folders.Ini + "idlists.ini";
  TMemIniFile ini(idListsUnusable_ ? std::string() : file);
  SaveIdLists(ini, AnalogPage);
  SaveIdLists(ini, DigitalPage);
  if (idListsUnusable_) {
    std::vector<std::string> lines;
    ini.GetStrings(lines);
    if (lines == idListsAtStart_) return;
    ini.Rename(file, false);
  }
  if (!ini.UpdateFile()) failures.push_back(UpdateFailureText(ini));
}

// ---------------------------------------------------------------- interface tree

std::string TMainFormCore::SelectedPicture() const {
  if (SelectedNode < 0 || SelectedNode >= static_cast<int>(Tree.size())) return {};
  const std::string picture = Tree[static_cast<size_t>(SelectedNode)].Data.FindProp("PICTURE");
  if (picture.empty() || !FileExists(Folders.Etc + picture)) return {};
  return Folders.Etc + picture;
}

void TMainFormCore::SelectTreeNode(int node) {
  if (node < 0 || node >= static_cast<int>(Tree.size())) return;
  SelectedNode = node;
  if (FCreating) return;
  FTreeChanging = true;
  if (Tree[static_cast<size_t>(node)].Level() == 1) InitSelectedInterface();
  FTreeChanging = false;
}

TSteps TMainFormCore::SelectTreeNodeSteps(int node) {
  if (node < 0 || node >= static_cast<int>(Tree.size())) return TSteps();
  SelectedNode = node;
  if (FCreating || Tree[static_cast<size_t>(node)].Level() != 1) return TSteps();
  return treeChangeSteps();
}

TSteps TMainFormCore::treeChangeSteps() {
  FTreeChanging = true;
  bool ready = false;
  TSteps init = initSelectedSteps(ready, true);
  for (int pause = 0; init.Step(pause);) co_yield pause;
  FTreeChanging = false;
}

bool TMainFormCore::InitSelectedInterface() {
  bool ready = false;
  initSelectedSteps(ready, false).RunToEnd(nullptr);
  return ready;
}

TSteps TMainFormCore::InitSelectedInterfaceSteps(bool& ready) { return initSelectedSteps(ready, true); }

TSteps TMainFormCore::checkSteps(bool wantTraffic, bool& ready, bool aside) {
  ready = false;
  if (!Tool) return TSteps();
  return Tool->CheckSteps(wantTraffic, ready, aside, [this, aside] { return statusSteps(checkVerbose(), aside); });
}

TSteps TMainFormCore::initSelectedSteps(bool& ready, bool aside) {
  ready = false;
  bool opened = false;
  {
    TSteps open = openSelectedSteps(ready, opened, aside);
    for (int pause = 0; open.Step(pause);) co_yield pause;
  }
  if (!opened) co_return;
  TSteps check = checkSteps(false, ready, aside);
  for (int pause = 0; check.Step(pause);) co_yield pause;
}

TSteps TMainFormCore::openSelectedSteps(bool& ready, bool& opened, bool aside) {
  ready = opened = false;
  if (!Tool || SelectedNode < 0 || SelectedNode >= static_cast<int>(Tree.size())) co_return;
  // What the steps need of the node, taken before their first pause.
  const TDeviceTreeNode& node = Tree[static_cast<size_t>(SelectedNode)];
  const std::string adapter = node.Level() == 0 ? node.Text : Tree[static_cast<size_t>(node.Parent)].Text;
  const bool channelB = node.Level() == 1 && isSecondChannelName(node.Data.FindProp("NAME"));
  if (node.Data.NodeKind == nkJ2534Device) Link->SelectPassThruDevice(node.Text);
  // The bit-rate combo's rate (the one a bit-rate scan tries).
  std::string scan = Tool->Pages.BitRateText;
  int32_t kbit = ExtractUnsignedInteger(scan, false, false);
  if (kbit == NoNumber || kbit <= 0) kbit = 500;
  const std::string rate = std::to_string(kbit);

  for (size_t i = 0; i < Tool->Settings.size(); ++i) {
    if (SameText(Tool->Settings[i].ActiveText, "ON")) {
      if (adapter != kLogger) {
        Link->CloseDevice(Tool->Settings[i].DeviceType);
      } else if (!Tool->FScanRunning && !Tool->FProgrammingSetup) {
        TSteps reset = resetLoggerSteps(false, aside);
        for (int pause = 0; reset.Step(pause);) co_yield pause;
        if (i >= Tool->Settings.size()) break;
      }
    }
    auto& s = Tool->Settings[i];
    s.ActiveText = "OFF";
    s.Channel1Active = s.Channel2Active = false;
    s.Channel1Rate = s.Channel2Rate = rate;
    if (s.DeviceName == adapter) {
      FSelectedDeviceType = s.DeviceType;
      s.ActiveText = "ON";
      s.Channel1Active = !channelB;
      s.Channel2Active = channelB;
    }
  }
  Link->SaveDeviceSettings(Tool->Settings);
  Link->InitDevices(Tool->Settings, FSelectedDeviceType);
  if (adapter == kLogger && (Tool->FScanRunning || Tool->FProgrammingSetup)) {
    TSteps reset = resetLoggerSteps(Tool->FScanRunning, aside);
    for (int pause = 0; reset.Step(pause);) co_yield pause;
  }
  if (adapter == kLogger && Tool->FProgrammingSetup) {
    if (aside)
      co_yield 150;
    else
      Tool->Sleep(150);
    ready = Tool->PingModules() != -1;
    co_return;
  }
  opened = true;
}

void TMainFormCore::ScanBitRate() { scanBitRateSteps(false).RunToEnd(nullptr); }

TSteps TMainFormCore::scanBitRateSteps(bool aside) {
  if (!Tool) co_return;
  const std::string before = Tool->Pages.BitRateText;
  Tool->Pages.BitRateText = BitRateText;
  bool ready = false;
  {
    TSteps scan = Tool->ScanBitRateSteps(aside);
    for (int pause = 0; scan.Step(pause);) co_yield pause;
  }
  {
    TSteps check = Tool->CheckSteps(true, ready, aside);
    for (int pause = 0; check.Step(pause);) co_yield pause;
  }
  // The rate the modules answered at is the channel's rate from now on.
  if (ready) {
    BitRateText = Tool->Pages.BitRateText;
    TSteps init = initSelectedSteps(ready, aside);
    for (int pause = 0; init.Step(pause);) co_yield pause;
  } else {
    Tool->Pages.BitRateText = before;
  }
  SafetyDelayEnabled = true;
  UpdateInterfaceStatus(false);
}

void TMainFormCore::ManualSpeedScan() {
  if (!Tool || Tool->FScanRunning) return;
  Tool->FScanRunning = true;
  Tool->FStartupLoadDone = false;
  ScanBitRate();
}

TSteps TMainFormCore::ManualSpeedScanSteps() {
  if (!Tool || Tool->FScanRunning) return TSteps();
  Tool->FScanRunning = true;
  Tool->FStartupLoadDone = false;
  return scanBitRateSteps(true);
}

void TMainFormCore::InterfaceAction() { interfaceActionSteps(false).RunToEnd(nullptr); }

TSteps TMainFormCore::InterfaceActionSteps() { return interfaceActionSteps(true); }

TSteps TMainFormCore::interfaceActionSteps(bool aside) {
  if (!Tool || interfaceActionPending_) co_return;
  Tool->FStartupLoadDone = false;
  interfaceActionPending_ = true;
  if (SelectedNode < 0 || SelectedNode >= static_cast<int>(Tree.size())) {
    // Nothing chosen to open: the next tick still frees the action.
    SafetyDelayEnabled = true;
    co_return;
  }
  const TDeviceTreeNode& node = Tree[static_cast<size_t>(SelectedNode)];
  const std::string adapter = node.Level() == 0 ? node.Text : Tree[static_cast<size_t>(node.Parent)].Text;
  bool ready = false;
  {
    TSteps check = checkSteps(false, ready, aside);
    for (int pause = 0; check.Step(pause);) co_yield pause;
  }
  if (adapter == kLogger) {
    if (!ready) {
      Link->CloseDevice(FSelectedDeviceType);
      TSteps reset = resetLoggerSteps(false, aside);
      for (int pause = 0; reset.Step(pause);) co_yield pause;
    }
    TSteps init = initSelectedSteps(ready, aside);
    for (int pause = 0; init.Step(pause);) co_yield pause;
  } else if (!ready) {
    TSteps init = initSelectedSteps(ready, aside);
    for (int pause = 0; init.Step(pause);) co_yield pause;
  } else {
    TSteps check = checkSteps(true, ready, aside);
    for (int pause = 0; check.Step(pause);) co_yield pause;
    if (!ready) {
      TSteps scan = scanBitRateSteps(aside);
      for (int pause = 0; scan.Step(pause);) co_yield pause;
    }
  }
  SafetyDelayEnabled = true;
}

void TMainFormCore::ResetLoggerInterface(bool quiet) { resetLoggerSteps(quiet, false).RunToEnd(nullptr); }

TSteps TMainFormCore::resetLoggerSteps(bool quiet, bool aside) {
  if (!Tool) co_return;
  StatusBar.Panels[5] = "Reseting Sorva device ...";
  if (!quiet) Tool->Progress.ProgressStart(10);
  for (int i = 1; i <= 10; ++i) {
    const int wait = quiet ? 100 : 50;
    if (aside)
      co_yield wait;
    else
      Tool->Sleep(static_cast<uint32_t>(wait));
    if (!quiet) Tool->Progress.ProgressStep(i);
  }
  if (!quiet) Tool->Progress.ProgressStart(10);
  StatusBar.Panels[5].clear();
}

void TMainFormCore::SelectOnlineChannel() {
  FSelectedDeviceType = -1;
  if (!Tool) return;
  Tool->FSelectedChannel = -1;
  for (size_t i = 0; i < Tool->Channels.size(); ++i)
    if (Tool->Channels[i].Connected != 0) {
      FSelectedDeviceType = Tool->Channels[i].DeviceType;
      Tool->FSelectedChannel = static_cast<int>(i);
      return;
    }
}

std::string TMainFormCore::ActiveChannelName() const {
  if (!Tool || FSelectedDeviceType < 0 || FSelectedDeviceType == 4 ||
      FSelectedDeviceType >= static_cast<int>(Tool->Settings.size()))
    return {};
  const auto& s = Tool->Settings[static_cast<size_t>(FSelectedDeviceType)];
  return s.Channel1Active || !s.Channel2Active ? s.Channel1Name : s.Channel2Name;
}

std::string TMainFormCore::SyncBitRateCombo() {
  const TDeviceRec ch = GetChannel(Tool ? Tool->FSelectedChannel : -1);
  if (ch.ListIndex < 0 || ch.BitRate <= 0 || ch.BitRate == NoNumber) return {};
  ShowBitRate(std::to_string(ch.BitRate) + " kbit/s");
  return BitRateText;
}

void TMainFormCore::ShowBitRate(const std::string& text) {
  BitRateText = BitRateItemIndex(text) >= 0 ? text : std::string();
  if (Tool) Tool->Pages.BitRateText = BitRateText;
}

TDeviceRec TMainFormCore::GetChannel(int index) const {
  if (!Tool || index < 0 || index >= static_cast<int>(Tool->Channels.size())) return TDeviceRec{};
  return Tool->Channels[static_cast<size_t>(index)];
}

TCANDeviceSettings TMainFormCore::SettingsOfType(int deviceType) const {
  if (Tool)
    for (const auto& s : Tool->Settings)
      if (s.DeviceType == deviceType) return s;
  TCANDeviceSettings none;
  none.DeviceType = -1;
  return none;
}

// ---------------------------------------------------------------- status

bool TMainFormCore::checkVerbose() const {
  // The calibration display is shown once while the window is created,
  // before its first check: from then on only a choice in the interface tree
  // and the reopening of a bit-rate change that no module answered tell.
  return FTreeChanging || (Tool && Tool->FBitRateHint);
}

bool TMainFormCore::CheckInterface(bool wantTraffic) {
  return Tool && Tool->CheckInterface(wantTraffic, [this] { UpdateInterfaceStatus(checkVerbose()); });
}

TSteps TMainFormCore::CheckInterfaceSteps(bool wantTraffic, bool& ready) {
  ready = false;
  if (!Tool) return TSteps();
  // The status bar's ping comes among the steps, its replies aside.
  return Tool->CheckInterfaceSteps(wantTraffic, ready, [this] { return statusSteps(checkVerbose(), true); });
}

void TMainFormCore::SetOfflineActions(bool offline) {
  ActInterfaceEnabled = offline;
  ActLoadEnabled = !offline;
  const int page = Tool ? Tool->FPageCode : pcGeneral;
  if (page == pcGeneral || page == pcReprogramming || page == pcAnalog || page == pcDigital)
    ActCommitEnabled = !offline;
}

void TMainFormCore::SetCommitEnabled(bool enabled) { ActCommitEnabled = enabled; }

void TMainFormCore::UpdateInterfaceStatus(bool verbose) {
  statusSteps(verbose, false).RunToEnd(Tool ? Tool->Sleep : nullptr);
}

TSteps TMainFormCore::statusSteps(bool verbose, bool aside) {
  if (!Tool) co_return;
  SelectOnlineChannel();
  const int state = selectedState();
  const bool conflict = !Tool->FMisprogrammedNodes.empty();
  // A channel with traffic is online, said before the ping (the first
  // update after a page change keeps it to itself).
  const bool suppressed = FOnlineMessageSuppressed;
  FOnlineMessageSuppressed = false;
  if (state == 2 && !conflict && !suppressed && verbose && Status.StatusMessagesOn())
    Status.AddStatusMessage("", "", smTrace, "The device is Online");
  // Modules seen on the bus are pinged first (with aside, their replies
  // come in on a thread of their own); the status bar changes only after.
  // During a calibration measurement, and while the firmware check that
  // has just read the module runs, the channel goes online without one.
  int ping = -1;
  if (state == 2 && !conflict && !Tool->FCalibrating && !Tool->FFirmwareCheck) {
    Tool->PrepareRequest(RequestId);
    TSteps steps = Tool->PingSteps(ping, aside);
    for (int pause = 0; steps.Step(pause);) co_yield pause;
  }
  showStatus(verbose, state, ping);
}

int TMainFormCore::selectedState() const {
  const TDeviceRec* ch =
      Tool->FSelectedChannel >= 0 ? &Tool->Channels[static_cast<size_t>(Tool->FSelectedChannel)] : nullptr;
  return ch ? ch->Connected : 0;
}

void TMainFormCore::showStatus(bool verbose, int state, int ping) {
  auto message = [&](uint8_t type, const std::string& text) {
    if (verbose && Status.StatusMessagesOn()) Status.AddStatusMessage("", "", type, text);
  };
  auto& p = StatusBar.Panels;
  p[5] = "Device NOT initialized.";
  p[2] = p[3] = p[4] = p[6] = p[7] = "";
  const TDeviceRec* ch =
      Tool->FSelectedChannel >= 0 ? &Tool->Channels[static_cast<size_t>(Tool->FSelectedChannel)] : nullptr;
  SetOfflineActions(state < 2);
  if (state == 0) {
    message(smReplyError, "Interface is NOT initialized.");
    message(smHint, "Select device and proper baud rate.");
    StatusBar.Color = clRed;
    p[5] = "Device NOT initialized.";
    p[1] = "OFF Line";
    FOnline = false;
  } else if (state == 1) {
    message(smNoReply, "The device is offline");
    message(smHint, "Be sure the line is terminated.");
    if (Tool->FBitRateHint) message(smHint, "Select proper baud rate.");
    if (FCreating) Tool->FDeviceWasOffline = true;
    p[5] = Tool->FScanRunning ? "Baud rate scanning ..." : "Device is Offline.";
    FLoadWhenOnline = true;
    StatusBar.Color = clStatusOrange;
    p[1] = "OFF Line";
    FOnline = false;
    if (!FPreviousAboveZero && FSelectedDeviceType != 11) {
      Tool->FScanBaudRate = true;
      pendingScan_ = true;
      SafetyDelayEnabled = true;
    }
  }
  FPreviousAboveZero = state > 0;

  const bool conflict = !Tool->FMisprogrammedNodes.empty();
  if (conflict) {
    p[5] = "NOT Correct Programmed";
    ActLoadEnabled = ActCommitEnabled = Tool->FPageCode == pcReprogramming;
    return;
  }
  ManualSpeedScanVisible = state == 1 && FSelectedDeviceType == 11;
  if (state == 2) {
    bool online = Tool->FCalibrating || Tool->FFirmwareCheck;
    if (!online) {
      Status.SetStatusMessagesOn(false);
      online = ping != -1;
      if (!online) {
        FLoadWhenOnline = true;
        StatusBar.Color = clStatusOrange;
        p[1] = "OFF Line";
        Tool->Pages.SerialNumber.clear();
        Tool->Pages.FirmwareVersion.clear();
        FOnline = false;
        ManualSpeedScanVisible = FSelectedDeviceType == 11;
      }
      Status.SetStatusMessagesOn(true);
    }
    if (online) {
      p[1] = "ON Line";
      StatusBar.Color = clWhite;
      FOnline = true;
      if (FLoadWhenOnline && Tool->FPageCode == pcManufacturer) Tool->Load();
      FLoadWhenOnline = false;
    }
  }
  if ((state == 1 || state == 2) && FSelectedDeviceType >= 0) {
    p[5] =
        StatusBar.Color == clStatusOrange ? "Device is Offline." : TInterfaceManager::AdapterName(FSelectedDeviceType);
    if (FSelectedDeviceType == 4 && ch) p[5] = StatusBar.Color == clStatusOrange ? p[5] : ch->DeviceName;
    if (ch) p[6] = ch->BitRateText + " kbit/s";
    p[7] = ActiveChannelName();
    const std::string& serial = Tool->Pages.SerialNumber;
    if (!serial.empty() && serial != "0") p[2] = "S.N. 0x" + serial;
    const std::string& firmware = Tool->Pages.FirmwareVersion;
    if (!firmware.empty() && firmware != "0" && !Tool->FProgrammingSetup && !Tool->FProgramming)
      p[3] = "Fw.V. " + firmware;
    if (Tool->FMultiModule)
      p[4] = "Node   " + std::to_string(Tool->SelectedNode()) + "/" + std::to_string(Tool->NodeItems.size());
  }
}

// ---------------------------------------------------------------- timers

bool TMainFormCore::EveryTenthTick() {
  if (++tickCounter_ < 10) return false;
  tickCounter_ = 0;
  return true;
}

void TMainFormCore::StartTraceProbe() {
  FTraceProbe = true;
  FTraceProbeTicks = 10;
  if (Tool) Tool->FMisprogrammedNodes.clear();
  SafetyDelayEnabled = true;
}

void TMainFormCore::SafetyDelayTick(bool aside) {
  SafetyDelayEnabled = false;
  SafetyDelayInterval = 100;
  if (!Tool) return;
  if (Tool->FSequenceRunning) {
    // A page's sequence is between two steps: the tick comes again after it.
    // A node scan of the tick's ping ends first, the sequence waiting for it.
    SafetyDelayEnabled = true;
    if (tickPingPaused_) stepTickPing();
    return;
  }
  Tool->FScanRunning = false;
  interfaceActionPending_ = false;
  const bool conflict = !Tool->FMisprogrammedNodes.empty();
  const bool calibrationPing = Tool->FCalibrationMode && !Tool->FCalibrating;
  const bool livePing = Tool->FLiveMeasurement && !conflict;
  // A ping whose mode has ended meanwhile is forgotten; a node scan it
  // began ends first.
  if (!tickPing_.Done() && !(tickPingLive_ ? livePing : calibrationPing)) {
    if (tickPingPaused_) tickPing_.RunToEnd(Tool->Sleep);
    tickPing_ = TSteps();
    tickPingWaitMs_ = 0;
    tickPingPaused_ = false;
  }
  // A scan or a reopening of the channel runs in the window's steps where
  // it gives them a place; the tick comes again after it for the rest.
  const bool scanInSteps = aside && OnScanSteps;
  const auto handOver = [&](TSteps steps) {
    OnScanSteps(std::move(steps));
    SafetyDelayEnabled = true;
  };

  if (pendingScan_ && !FTraceProbe) {
    pendingScan_ = false;
    if (Tool->FScanBaudRate) {
      if (scanInSteps) {
        handOver(timerScanSteps(true));
        return;
      }
      timerScanSteps(false).RunToEnd(nullptr);
    }
  }
  if (FTraceProbe) {
    // A trace that live measurement or calibration mode runs is theirs: the
    // probe neither starts it again nor stops it.
    if (FTraceProbeTicks == 10 && !traceInUse()) Tool->SetCanTrace(true);
    if (--FTraceProbeTicks != 0) {
      SafetyDelayEnabled = true;
    } else {
      FTraceProbe = false;
      if (scanInSteps && Tool->FScanBaudRate) {
        handOver(traceProbeEndSteps(true, conflict));
        return;
      }
      traceProbeEndSteps(false, conflict).RunToEnd(Tool->Sleep);
    }
  }
  if (Tool->FBitRateWait) {
    SetCommitEnabled(false);
    if (Tool->BitRateWaitTick(!scanInSteps)) {
      SafetyDelayEnabled = true;
    } else {
      SetCommitEnabled(Tool->FManufacturerMode);
      // The channel opens again at the new rate in the window's steps.
      if (scanInSteps) {
        handOver(Tool->BitRateReopenSteps(true));
        return;
      }
    }
  }
  if (Tool->FProgramming) {
    Tool->SendFirmwarePackage();
    if (Tool->FProgramming) SafetyDelayEnabled = true;
  }
  Tool->FTracePaused = false;

  // One step of the tick's ping each tick: with aside, the replies come in
  // on a thread of their own and are taken on a later tick.
  if (Tool->FCalibrating || Tool->FCalibrationMode) {
    if (calibrationPing && EveryTenthTick() && tickPing_.Done()) {
      tickPing_ = calibrationPingSteps(aside);
      tickPingLive_ = false;
    }
    if (!tickPingLive_) stepTickPing();
    Tool->CalibrationTick();
    if (OnCalibrationRefresh)
      OnCalibrationRefresh();
    else
      Tool->RefreshCalibrationDisplay();
    SafetyDelayInterval = 100;
    SafetyDelayEnabled = true;
  }
  if (livePing) {
    tenthDue_ = EveryTenthTick() || tenthDue_;
    if (tickPing_.Done() && (tenthDue_ || Tool->FMultiModule)) {
      tickPing_ = livePingSteps(tenthDue_, aside);
      tickPingLive_ = true;
      tenthDue_ = false;
    }
    if (tickPingLive_) stepTickPing();
    SafetyDelayInterval = 100;
    SafetyDelayEnabled = true;
  }
  // A restart asked for runs with live measurement on (no identifier
  // conflict known) or off.
  if (FLiveRestartPending && (livePing || !Tool->FLiveMeasurement)) {
    FLiveRestartPending = false;
    if (OnPendingLiveRestart)
      OnPendingLiveRestart();
    else
      Tool->SetLiveMeasurement(true, true);
  }
}

// A pause the ping asks for (a node scan's) lasts its ticks.
void TMainFormCore::stepTickPing() {
  if (tickPingWaitMs_ > 0) {
    tickPingWaitMs_ -= 100;
    return;
  }
  int pause = 0;
  const bool more = tickPing_.Step(pause);
  tickPingPaused_ = more && pause > 0;
  tickPingWaitMs_ = tickPingPaused_ ? pause - 100 : 0;
  if (!more) tickPing_ = TSteps();
}

TSteps TMainFormCore::traceProbeEndSteps(bool aside, bool conflict) {
  if (Tool->FScanBaudRate) {
    TSteps scan = timerScanSteps(aside);
    for (int pause = 0; scan.Step(pause);) co_yield pause;
  }
  if (!traceInUse()) Tool->SetCanTrace(false);
  if (Config.LoadData && !conflict && !Tool->FStartupLoadDone) {
    if (OnStartupLoad)
      OnStartupLoad();
    else
      Tool->Load();
  }
}

TSteps TMainFormCore::timerScanSteps(bool aside) {
  const std::string before = Tool->Pages.BitRateText;
  {
    TSteps scan = Tool->ScanBitRateSteps(aside);
    for (int pause = 0; scan.Step(pause);) co_yield pause;
  }
  // A scan that finds no rate, or has none to look for, leaves the rate as
  // it was.
  if (Tool->Pages.BitRateText == before) co_return;
  BitRateText = Tool->Pages.BitRateText;
  Link->SaveDeviceSettings(Tool->Settings);
}

bool TMainFormCore::traceInUse() const { return Tool->FCalibrationMode || Tool->FLiveMeasurement; }

// The modules pinged; none answering, the status bar tells so.
TSteps TMainFormCore::modePingSteps(int& mode, bool aside) {
  {
    TSteps ping = Tool->PingSteps(mode, aside);
    for (int pause = 0; ping.Step(pause);) co_yield pause;
  }
  if (mode == -1) {
    TSteps status = statusSteps(false, aside);
    for (int pause = 0; status.Step(pause);) co_yield pause;
  }
}

TSteps TMainFormCore::calibrationPingSteps(bool aside) {
  int mode = -1;
  {
    TSteps ping = modePingSteps(mode, aside);
    for (int pause = 0; ping.Step(pause);) co_yield pause;
  }
  if (mode == 0) Tool->SetCalibrationMode(true);
}

TSteps TMainFormCore::livePingSteps(bool tenth, bool aside) {
  if (tenth) {
    int mode = -1;
    {
      TSteps ping = modePingSteps(mode, aside);
      for (int pause = 0; ping.Step(pause);) co_yield pause;
    }
    if (mode == 0 && !FOnline) {
      if (OnLiveRestart)
        OnLiveRestart();
      else
        Tool->SetLiveMeasurement(true);
    }
  }
  if (Tool->FMultiModule) {
    TSteps status = statusSteps(false, aside);
    for (int pause = 0; status.Step(pause);) co_yield pause;
  }
}

void TMainFormCore::CheckDevicesTick() {
  if (CheckDevicesBusy()) return;
  for (int pause = CheckDevicesStep(false); pause >= 0; pause = CheckDevicesStep(false))
    if (pause > 0 && Tool->Sleep) Tool->Sleep(static_cast<uint32_t>(pause));
}

int TMainFormCore::CheckDevicesStep(bool aside) {
  if (!Tool) return -1;
  // A firmware run the check's offer started opens the channel in a page's
  // steps: the status bar's ping waits for them. While replies of another
  // exchange still come in aside, the ping (or its next exchange) would wait
  // for them on the window's thread: it looks again later.
  if (statusPending_ && Tool->FSequenceRunning) return TModuleTool::AsideWaitMs;
  if (aside && (statusPending_ || !statusSteps_.Done()) && Tool->LinkBusy()) return TModuleTool::AsideWaitMs;
  if (statusPending_) {
    // The status bar's own ping is a step of its own.
    statusPending_ = false;
    if (++FTraceProbeTicks >= 10) {
      Tool->FStartupLoadDone = true;
      StartTraceProbe();
    }
    statusSteps_ = statusSteps(false, aside);
  }
  if (!statusSteps_.Done()) {
    // Its replies may still be coming in on a thread of their own.
    int pause = 0;
    if (statusSteps_.Step(pause)) return std::abs(pause);
    statusSteps_ = TSteps();
    // The firmware check's mark lasts up to the check's status update.
    Tool->FFirmwareCheck = false;
    return -1;
  }
  const bool blocked = FTraceProbe || Tool->FProgrammingSetup || Tool->FProgramming || FCreating || Tool->FLoadingAll ||
                       Tool->FCalibrating || Tool->FCalibrationMode || Tool->FLiveMeasurement || Tool->FBitRateWait ||
                       Tool->FTracePaused || Tool->FPingRunning || Tool->FSequenceRunning ||
                       !Tool->DeviceCheckEnabled();
  if (blocked) {
    // Something else took the bus between two steps: the rest waits for the
    // next tick, once the adapters' answers still out are in.
    if (Tool->DeviceCheckBusy() && Tool->LinkBusy()) return TModuleTool::AsideWaitMs;
    if (Tool->DeviceCheckBusy()) Tool->AbandonDeviceCheck();
    return -1;
  }
  if (!Tool->DeviceCheckBusy()) checkSkipping_ = Tool->FAfterProgrammingWait;
  const int pause = Tool->DeviceCheckStep(aside);
  if (pause >= 0) return pause;
  if (checkSkipping_) {
    Tool->FFirmwareCheck = false;
    return pause;
  }
  statusPending_ = true;
  return 0;
}

void TMainFormCore::Pump() {
  if (NetQuay && !destroyed_) NetQuay->Pump();
}

}  // namespace qdek::moduletool
