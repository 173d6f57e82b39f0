/*
 * Drives the CAN adapters through function pointers bound at run time from libtessbus.so.
 * TTessbusLibrary binds the exports and owns the single worker thread, while TInterfaceManager
 * keeps the adapter settings, opens adapters, and fills the records the library sends and answers
 * into. Settings are loaded first, InitDevices then stores the channel handles, and only after
 * that can probes address a channel. Exchanges that may wait are split in two: the start builds a
 * record of its own and may run the library calls on the worker, and the finish joins the worker
 * and copies the results out on the caller's thread. Opens and closes raise InitCount, which tells
 * a finishing probe that its answers are stale.
 */
#include "moduletool/InterfaceManager.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "canlib/platform/HostServices.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/CommonFunc.h"
#include "moduletool/NetQuay.h"
#include "platform/DynamicLibrary.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/WriteFailures.h"

namespace qdek::moduletool {

namespace {

// An adapter with one channel has an empty channelB. SaveDeviceSettings relies on that empty name
// to leave out the second channel's keys, so it has to agree with the channels count.
struct AdapterRow {
  const char* name;
  int channels;
  const char* channelA;
  const char* channelB;
  const char* picture;
};

// The row index is the DeviceType used throughout: it indexes Online, goes into the library's
// records and selects the cases in InitDevices (4, 5, 6, 11 and 12). The names are also section
// names in the settings file, some of them repeated as literals further down. Reordering or
// renaming rows therefore breaks both the dispatch and the settings already saved.
const AdapterRow kAdapters[TInterfaceManager::AdapterCount] = {
    {"CANdo", 1, "Channel A", "", "CANdo.jpg"},
    {"Kvaser Leaf Light HS", 1, "Channel A", "", "kvaser.jpg"},
    {"Kvaser Memorator HS/HS", 2, "Channel A", "Channel B", "memorator.jpg"},
    {"Komodo CAN DUO", 2, "Channel A", "Channel B", "komodo.jpg"},
    {"J2534", 1, "Channel A", "", "OBD2.jpg"},
    {"Vector PCMCIA Card", 2, "Channel A", "Channel B", "vectorx.jpg"},
    {"VectorXL PCMCIA Card", 2, "Channel A", "Channel B", "vectorxl.jpg"},
    {"ETAS PCMCIA Card", 1, "Channel A", "", "etas.jpg"},
    {"Softing Usb2Can", 1, "Channel A", "", "softingusb.jpg"},
    {"Softing PCMCIA Card", 2, "Channel A", "Channel B", "softingcancard.jpg"},
    {"Kvaser Leaf LIN", 1, "Channel A", "", "KvaserLIN.jpg"},
    {"Tamrix Sorva KX/KW", 2, "Channel HS", "Channel MS", "Sorvakx.jpg"},
    {"Flex Ray", 1, "Channel 0", "", "FlexRay.jpg"},
};

// F is deduced from the pointer passed in, so the symbol is cast to whatever signature the header
// declares, and nothing checks that the library agrees. Names not found are joined, for example
// "CloseDevice, RunDueTimers".
template <typename F>
bool bindExport(const TDynamicLibrary& library, const char* name, F& target, std::string& missing) {
  target = reinterpret_cast<F>(library.Symbol(name));
  if (!target) missing += std::string(missing.empty() ? "" : ", ") + name;
  return target != nullptr;
}

// Set on the worker thread only and not reset there, because RunAside starts a new thread for each
// call and that thread ends with its work.
thread_local bool tAside = false;
// The library being loaded on this thread, while its load procedure runs.
thread_local TTessbusLibrary* tLoading = nullptr;
// Where the call running aside on this thread keeps its status echoes.
thread_local std::vector<TTraceFrameRec>* tEchoes = nullptr;

// A stored 0 counts like a missing entry and gives 11; another value, such as 29, is passed on
// unchanged.
int32_t canIdWidth(const TMemIniFile& ini, const char* section) {
  int32_t w = ini.ReadInteger(section, "CAN_ID", 11);
  return w == 0 ? 11 : w;
}

}  // namespace

// ---------------------------------------------------------------- library

TTessbusLibrary::TTessbusLibrary() : library_(std::make_unique<TDynamicLibrary>()) {}

// Unload joins the worker first; destroying a std::thread that is still joinable would terminate
// the program.
TTessbusLibrary::~TTessbusLibrary() { Unload(); }

// The file beside the program wins. The second path is returned without a check, so when neither
// file exists it is Load that reports the failure.
std::string TTessbusLibrary::DefaultPath() {
  const std::string beside = ProgramFolder() + "libtessbus.so";
  if (FileExists(beside)) return beside;
  return ProgramFolder() + "../lib/libtessbus.so";
}

bool TTessbusLibrary::Load(const std::string& fileName) {
  // The previous library goes first, even if the new one then fails to load: after a false return
  // no export is bound and Loaded() is false.
  Unload();
  error_.clear();
  // The library layer refuses ".." in a name; a path the program builds
  // (its own folder's "../lib") is taken in its plain form.
  const std::string path =
      IsAbsolutePath(fileName) ? std::filesystem::path(fileName).lexically_normal().string() : fileName;
  loadReports_.clear();
  // Set only around the load itself, so that boxes the library raises from its load procedure land
  // in loadReports_, while later ones are shown.
  tLoading = this;
  const bool loaded = library_->Load(path);
  tLoading = nullptr;
  if (!loaded) {
    error_ = library_->ErrorText();
    return false;
  }
  // All exports are tried before giving up, so that ErrorText() names every missing one at once.
  std::string missing;
  bindExport(*library_, "QZ_Init_Device", QZ_Init_Device, missing);
  bindExport(*library_, "CloseDevice", CloseDevice, missing);
  bindExport(*library_, "GetDeviceInfo", GetDeviceInfo, missing);
  bindExport(*library_, "ReceivePassThruDriverName", ReceivePassThruDriverName, missing);
  bindExport(*library_, "SetFlexrayActiveBus", SetFlexrayActiveBus, missing);
  bindExport(*library_, "SendSimpleMessageToCANChannel", SendSimpleMessageToCANChannel, missing);
  bindExport(*library_, "ReadSimpleMessageFromCANChannel", ReadSimpleMessageFromCANChannel, missing);
  bindExport(*library_, "CreateNewTraceViewer", CreateNewTraceViewer, missing);
  bindExport(*library_, "TraceViewerStartLoggingEx", TraceViewerStartLoggingEx, missing);
  bindExport(*library_, "StopCanTraceLogThreadEx", StopCanTraceLogThreadEx, missing);
  bindExport(*library_, "FreeCanTraceThread", FreeCanTraceThread, missing);
  bindExport(*library_, "QorvdllRcvCallBack", QorvdllRcvCallBack, missing);
  bindExport(*library_, "RunDueTimers", RunDueTimers, missing);
  if (!missing.empty()) {
    error_ = fileName + " lacks " + missing;
    // Clears the pointers that were bound, since Loaded() looks at QZ_Init_Device alone and would
    // otherwise accept a half-bound library. Unload leaves error_ untouched, so the text set above
    // survives.
    Unload();
    return false;
  }
  return true;
}

bool TTessbusLibrary::KeepLoadReport(const std::string& text) {
  if (!tLoading) return false;
  tLoading->loadReports_.push_back(text);
  return true;
}

void TTessbusLibrary::ShowLibraryBox(const char* text, const char* caption, uint32_t icon) {
  if (KeepLoadReport(text ? text : "")) return;
  CaptionedMessageDlg(caption ? caption : "", text ? text : "", icon == kTessbusBoxWarning ? mtWarning : mtCustom,
                      {mbOK});
}

// Waiting first keeps at most one worker alive. The work must not throw, as an exception leaving a
// std::thread ends the program.
void TTessbusLibrary::RunAside(std::function<void()> work, std::shared_ptr<std::vector<TTraceFrameRec>> echoes) {
  WaitAside();
  // Reset before the thread exists, so AsideRunning() is true from the start. Relaxed order is
  // enough because starting the thread already orders this store before the work.
  asideDone_.store(false, std::memory_order_relaxed);
  aside_ = std::thread([this, work = std::move(work), echoes = std::move(echoes)] {
    tAside = true;
    // The raw pointer stays valid because the lambda holds the shared list until the work has
    // ended. Without a list it is null, and KeepEcho drops the frames.
    tEchoes = echoes.get();
    work();
    tEchoes = nullptr;
    // Pairs with the acquire load in AsideRunning(): a caller that sees the work as done also sees
    // everything the work wrote.
    asideDone_.store(true, std::memory_order_release);
  });
}

// After the join the thread is no longer joinable, so repeated calls return at once. Work run
// aside must not call this, because a thread cannot join itself.
void TTessbusLibrary::WaitAside() {
  if (aside_.joinable()) aside_.join();
}

bool TTessbusLibrary::OnAsideThread() { return tAside; }

void TTessbusLibrary::KeepEcho(const TTraceFrameRec& frame) {
  if (tEchoes) tEchoes->push_back(frame);
}

// The worker may still be executing library code, so it is joined before the library is released.
// An export added to Load has to be cleared here as well, or its pointer would outlive the
// library.
void TTessbusLibrary::Unload() {
  WaitAside();
  library_->Unload();
  QZ_Init_Device = nullptr;
  CloseDevice = nullptr;
  GetDeviceInfo = nullptr;
  ReceivePassThruDriverName = nullptr;
  SetFlexrayActiveBus = nullptr;
  SendSimpleMessageToCANChannel = nullptr;
  ReadSimpleMessageFromCANChannel = nullptr;
  CreateNewTraceViewer = nullptr;
  TraceViewerStartLoggingEx = nullptr;
  StopCanTraceLogThreadEx = nullptr;
  FreeCanTraceThread = nullptr;
  QorvdllRcvCallBack = nullptr;
  RunDueTimers = nullptr;
}

// ---------------------------------------------------------------- settings

TInterfaceManager::TInterfaceManager(TTessbusLibrary& library) : lib_(library) {}
// A probe still running aside answers into this object.
TInterfaceManager::~TInterfaceManager() { lib_.WaitAside(); }

std::string TInterfaceManager::GetDevicePictureName(int deviceType) {
  return deviceType >= 0 && deviceType < AdapterCount ? kAdapters[deviceType].picture : "";
}

std::string TInterfaceManager::AdapterName(int deviceType) {
  return deviceType >= 0 && deviceType < AdapterCount ? kAdapters[deviceType].name : "";
}

// Builds the list with one entry per table row, so that an entry's position equals its DeviceType.
// UpdateChannelStates and the access to settings[4] below depend on that order.
void TInterfaceManager::LoadDeviceSettings(PTCANDeviceSettings& settings) {
  settings.clear();
  TMemIniFile ini(SettingsFile);
  for (int i = 0; i < AdapterCount; ++i) {
    const AdapterRow& row = kAdapters[i];
    TCANDeviceSettings s;
    s.DeviceName = row.name;
    s.Channel1Name = row.channelA;
    s.Channel2Name = row.channelB;
    s.ActiveText = ini.ReadString(row.name, "ACTIVE", "OFF");
    s.Channel1Active = ini.ReadBool(row.name, "ACTIVE_1", false);
    s.Channel2Active = ini.ReadBool(row.name, "ACTIVE_2", false);
    s.Channel1Rate = ini.ReadString(row.name, "RATE_1", "500");
    // A one-channel adapter gets an empty second rate, which ChannelRateKbit turns into no rate,
    // so InitDevices leaves that channel closed.
    s.Channel2Rate = ini.ReadString(row.name, "RATE_2", row.channels == 2 ? "500" : "");
    s.ChannelCount = row.channels;
    s.DeviceType = i;
    settings.push_back(s);
  }
  // The driver is looked up in PassThruDevices. If the store has not been scanned yet, only the
  // name is kept and the driver stays empty; ScanPassThruDevices repeats the selection at its end.
  SelectPassThruDevice(ini.ReadString("J2534", "DEVICE_NAME", ""));
  PassThruCanIdWidth = canIdWidth(ini, "J2534");
  VectorCanIdWidth = canIdWidth(ini, "Vector PCMCIA Card");
  VectorXLCanIdWidth = canIdWidth(ini, "VectorXL PCMCIA Card");
  FlexRayConfigFile = ini.ReadString("Flex Ray", "CONF_REG", "FlexRayDefault.frr");
  // Entry 4 is the J2534 row. Its first channel carries the name of the selected device and is
  // active exactly when one is named, whatever ACTIVE_1 said above.
  auto& j = settings[4];
  j.Channel1Name = PassThruName;
  j.Channel1Active = !PassThruName.empty();
}

void TInterfaceManager::SaveDeviceSettings(const PTCANDeviceSettings& settings) {
  if (SettingsFile.empty()) return;
  TMemIniFile ini(SettingsFile);
  for (const auto& s : settings) {
    ini.WriteString(s.DeviceName, "ACTIVE", s.ActiveText);
    ini.WriteBool(s.DeviceName, "ACTIVE_1", s.Channel1Active);
    ini.WriteString(s.DeviceName, "RATE_1", s.Channel1Rate);
    if (!s.Channel2Name.empty()) {
      ini.WriteBool(s.DeviceName, "ACTIVE_2", s.Channel2Active);
      ini.WriteString(s.DeviceName, "RATE_2", s.Channel2Rate);
    }
  }
  ini.WriteString("J2534", "DEVICE_NAME", PassThruName);
  ini.WriteInteger("J2534", "CAN_ID", PassThruCanIdWidth);
  ini.WriteInteger("Vector PCMCIA Card", "CAN_ID", VectorCanIdWidth);
  ini.WriteInteger("VectorXL PCMCIA Card", "CAN_ID", VectorXLCanIdWidth);
  ini.WriteString("Flex Ray", "CONF_REG", FlexRayConfigFile);
  // The adapters would open at other rates at the next start.
  if (!ini.UpdateFile()) MessageDlg(UpdateFailureText(ini), mtError, {mbOK});
}

// The store lies in the folder of the settings file: "/x/devices.ini" gives "/x/passthru.ini".
// Without a settings file the result is empty, which the scan takes as no store.
std::string TInterfaceManager::PassThruStoreFile() const {
  if (SettingsFile.empty()) return {};
  return ExtractFilePath(SettingsFile) + "passthru.ini";
}

void TInterfaceManager::ScanPassThruDevices() {
  PassThruDevices.clear();
  const std::string file = PassThruStoreFile();
  if (file.empty() || !FileExists(file)) return;
  const TMemIniFile ini(file);
  std::vector<std::string> keys;
  ini.ReadSections(keys);
  // The sub-keys of a key: the sections one level below it, in file order.
  const auto subKeys = [&keys](const std::string& root) {
    std::vector<std::string> names;
    // The closing backslash keeps the older root from matching
    // "SOFTWARE\PassThruSupport.04.04\Demo". With that root, "SOFTWARE\PassThruSupport\Demo"
    // yields "Demo", while "SOFTWARE\PassThruSupport\Demo\Devices" is dropped for its further
    // backslash. A vendor is thus found only if it has a section of its own.
    const std::string prefix = root + "\\";
    for (const auto& k : keys)
      if (k.size() > prefix.size() && SameText(k.substr(0, prefix.size()), prefix) &&
          k.find('\\', prefix.size()) == std::string::npos)
        names.push_back(k.substr(prefix.size()));
    return names;
  };
  const std::string v2 = "SOFTWARE\\PassThruSupport";
  for (const auto& vendor : subKeys(v2)) {
    std::string key = v2;
    key.append("\\").append(vendor);
    const std::string name = ini.ReadString(key, "Name", "");
    // In this layout the vendor's key holds the name and a key below it holds the driver. Only
    // Device1 is looked at, and a vendor without it is skipped.
    const std::string device = key + "\\Devices\\Device1";
    if (!ini.SectionExists(device)) continue;
    TPassThruDevice d;
    d.KeyPath = device;
    d.Vendor = name;
    d.ApiVersion = 2;
    d.Caption = name + " (v.02.02)";
    d.FunctionLibrary = ini.ReadString(device, "FunctionLibrary", "");
    PassThruDevices.push_back(d);
  }
  const std::string v4 = "SOFTWARE\\PassThruSupport.04.04";
  // Here the vendor's key holds the name and the driver itself, and Vendor is the key's own name
  // rather than its Name value as above.
  for (const auto& vendor : subKeys(v4)) {
    std::string key = v4;
    key.append("\\").append(vendor);
    TPassThruDevice d;
    d.KeyPath = key;
    d.Vendor = vendor;
    d.ApiVersion = 4;
    d.Caption = ini.ReadString(key, "Name", "") + " (v.04.04)";
    d.FunctionLibrary = ini.ReadString(key, "FunctionLibrary", "");
    PassThruDevices.push_back(d);
  }
  // A device named in "devices.ini" takes its driver from the store.
  if (!PassThruName.empty()) SelectPassThruDevice(PassThruName);
}

std::string TInterfaceManager::GetPassThruDeviceText(int index) {
  if (index < 0 || index >= static_cast<int>(PassThruDevices.size())) return {};
  TPassThruDevice& d = PassThruDevices[static_cast<size_t>(index)];
  const std::string file = PassThruStoreFile();
  const TMemIniFile ini(file.empty() || !FileExists(file) ? std::string() : file);
  if (!ini.SectionExists(d.KeyPath)) {
    MessageDlg("Error reading Passthru device Registry entries", mtError, {mbOK});
    return {};
  }
  // Only backslashes separate: "C:\Drivers\abc.dll" gives "abc.dll", and a text without a
  // backslash comes back whole.
  const auto fileName = [](const std::string& path) {
    const auto at = path.find_last_of('\\');
    return at == std::string::npos ? path : path.substr(at + 1);
  };
  // Refreshes the list entry alone. PassThruDriver, which InitDevices uses, changes only when
  // SelectPassThruDevice runs again.
  d.FunctionLibrary = ini.ReadString(d.KeyPath, "FunctionLibrary", "");
  return "Manufacturer  : " + d.Vendor + "\r" + "Device Name   : " + ini.ReadString(d.KeyPath, "Name", "") + "\r" +
         "Config. App.  : " + fileName(ini.ReadString(d.KeyPath, "ConfigApplication", "")) + "\r" +
         "Driver        : " + fileName(d.FunctionLibrary) + "\r";
}

// The comparison is exact, and the last of several equal captions wins. Without a match the result
// is a default entry with an empty library and version 0.
TPassThruDevice TInterfaceManager::FindPassThruDevice(const std::string& caption) const {
  TPassThruDevice found;
  for (const auto& d : PassThruDevices)
    if (d.Caption == caption) found = d;
  return found;
}

// An unknown caption is still kept as the name, so that it can be saved and matched after a later
// scan; its driver is then empty and its version 0.
void TInterfaceManager::SelectPassThruDevice(const std::string& caption) {
  PassThruName = caption;
  const auto d = FindPassThruDevice(caption);
  PassThruDriver = d.FunctionLibrary;
  PassThruApiVersion = d.ApiVersion;
}

// ---------------------------------------------------------------- adapters

std::string ChannelRateText(const TCANDeviceSettings& adapter, int channel) {
  const std::string& text = channel == 0 ? adapter.Channel1Rate : adapter.Channel2Rate;
  return adapter.DeviceType == 4 && channel == 0 && text.empty() ? "500" : text;
}

std::optional<int32_t> ChannelRateKbit(const std::string& text) {
  int32_t kbit = 0;
  // The limit guards the later multiplication by 1000: INT32_MAX / 1000 is 2147483, so "2147483"
  // passes and becomes 2147483000 bit/s, while "2147484" gives no rate.
  if (!TryStrToInt(text, kbit) || kbit > INT32_MAX / 1000 || kbit < INT32_MIN / 1000) return std::nullopt;
  return kbit;
}

void TInterfaceManager::InitDevices(PTCANDeviceSettings& settings, int index) {
  // Raised before anything can return early, so a probe started earlier counts as stale even if no
  // adapter is opened here.
  ++InitCount;
  lib_.WaitAside();
  if (!lib_.Loaded()) return;
  for (auto& s : settings) {
    // A negative index opens every adapter that is not OFF; otherwise only the adapter of that
    // DeviceType is touched.
    if (SameText(s.ActiveText, "OFF") || (index >= 0 && s.DeviceType != index)) continue;
    TInitDeviceRec rec{};
    rec.DeviceType = static_cast<uint8_t>(s.DeviceType);
    rec.ApiVersion = 1;
    // A channel left at -1 stays closed and 0 asks for it to be opened. After a successful call
    // the same two fields are read back as the channel handles.
    rec.ChannelA = rec.ChannelB = -1;
    // A rate that is no number the record can hold in bits per second leaves
    // its channel closed: the adapter would otherwise get a wrapped rate, or
    // one the interface tree does not show.
    const std::optional<int32_t> rateA = ChannelRateKbit(ChannelRateText(s, 0)),
                                 rateB = ChannelRateKbit(ChannelRateText(s, 1));
    const bool openA = s.Channel1Active && rateA, openB = s.Channel2Active && rateB;
    if (openA) {
      rec.ChannelA = 0;
      rec.BitRateA = *rateA * 1000;
    }
    if (openB) {
      rec.ChannelB = 0;
      rec.BitRateB = *rateB * 1000;
    }
    switch (s.DeviceType) {
      case 4:
        // The driver name has to reach the library before QZ_Init_Device below, which opens the
        // adapter.
        lib_.ReceivePassThruDriverName(PassThruDriver.c_str());
        rec.ApiVersion = PassThruApiVersion;
        rec.IdBits = PassThruCanIdWidth;
        break;
      case 11: {
        PassThruApiVersion = 0;
        const std::string driver = ProgramFolder() + "QLNK32.DLL";
        lib_.ReceivePassThruDriverName(driver.c_str());
        rec.ApiVersion = 0;
        rec.IdBits = PassThruCanIdWidth;
        break;
      }
      case 5:
        rec.IdBits = VectorCanIdWidth;
        break;
      case 6:
        rec.IdBits = VectorXLCanIdWidth;
        break;
      case 12:
        lib_.SetFlexrayActiveBus(FlexRayConfigFile.c_str());
        break;
      default:
        break;
    }
    const bool a = openA, b = openB;
    // Cleared before the call and restored only on success, so an adapter that failed to open is
    // not asked by later probes.
    s.Channel1Active = s.Channel2Active = false;
    // Only the low byte of the result counts: 0x101 would be a success, 0x100 a failure.
    if ((lib_.QZ_Init_Device(&rec) & 0xFF) != 0) {
      s.Channel1Handle = rec.ChannelA;
      s.Channel2Handle = rec.ChannelB;
      s.Channel1Active = a;
      s.Channel2Active = b;
      // Comes after the flags are restored, because resumeTrace checks whether the traced channel
      // is active.
      resumeTrace(s);
    }
  }
}

void TInterfaceManager::resumeTrace(const TCANDeviceSettings& adapter) {
  if (!traceNetQuay_ || !traceNetQuay_->Tracing() || adapter.DeviceType != traceDeviceType_) return;
  if (!(traceChannel_ == 0 ? adapter.Channel1Active : adapter.Channel2Active)) return;
  startTrace();
}

// Needs traceNetQuay_, traceDeviceType_ and traceChannel_ to be set. The callback is handed over
// before logging starts, so the first frames already have a receiver.
void TInterfaceManager::startTrace() {
  traceNetQuay_->SendCanTraceCallBack(TraceCallback);
  TStartTVRec entry;
  entry.DeviceType = static_cast<uint8_t>(traceDeviceType_);
  entry.Channel = static_cast<uint8_t>(traceChannel_);
  traceNetQuay_->ZqkTraceViewerStartLogging(TStartTVRecArr({entry}));
}

// Closes only on the library's side: the active flags and handles in the caller's settings stay as
// they are, but a probe under way is asked again because the count went up.
bool TInterfaceManager::CloseDevice(int deviceType) {
  ++InitCount;
  lib_.WaitAside();
  return lib_.Loaded() && (lib_.CloseDevice(static_cast<uint32_t>(deviceType)) & 0xFF) != 0;
}

void TInterfaceManager::PollDeviceInfo(PTCANDeviceSettings& settings, TDeviceRecArr& channels) {
  lib_.WaitAside();
  std::vector<TProbeQuery> queries = probeQueries(settings);
  runProbeQueries(queries);
  applyProbeQueries(settings, channels, queries);
}

void TInterfaceManager::StartDeviceProbe(const PTCANDeviceSettings& settings) {
  // Must come before probe_ is replaced, since an earlier probe's worker still writes into that
  // vector.
  lib_.WaitAside();
  probe_ = probeQueries(settings);
  probeInit_ = InitCount;
  lib_.RunAside([this] { runProbeQueries(probe_); });
}

// Belongs after a StartDeviceProbe. With no queries the check below can pass, and applying an
// empty list marks every adapter in the settings as offline.
void TInterfaceManager::FinishDeviceProbe(PTCANDeviceSettings& settings, TDeviceRecArr& channels) {
  lib_.WaitAside();
  std::vector<TProbeQuery> queries = std::move(probe_);
  probe_.clear();
  // The answers are of adapters as they were opened at the start.
  const auto stillAsked = [&settings](const TProbeQuery& q) {
    return q.Setting < settings.size() &&
           (q.Channel == 0 ? settings[q.Setting].Channel1Active : settings[q.Setting].Channel2Active);
  };
  // If an adapter was opened or closed since the start, or an asked channel is no longer active,
  // the old answers are dropped and the adapters asked again, this time on the calling thread.
  if (probeInit_ != InitCount || !std::all_of(queries.begin(), queries.end(), stillAsked))
    return PollDeviceInfo(settings, channels);
  applyProbeQueries(settings, channels, queries);
}

// Every active channel of an adapter that is not OFF is asked.
std::vector<TInterfaceManager::TProbeQuery> TInterfaceManager::probeQueries(const PTCANDeviceSettings& settings) const {
  // Queries are appended by setting and then by channel; applyProbeQueries walks them in that
  // order with a single iterator.
  std::vector<TProbeQuery> queries;
  if (!lib_.Loaded()) return queries;
  for (size_t i = 0; i < settings.size(); ++i) {
    const auto& s = settings[i];
    if (s.DeviceType < 0 || s.DeviceType >= AdapterCount || SameText(s.ActiveText, "OFF")) continue;
    for (int c = 0; c < 2; ++c) {
      if (!(c == 0 ? s.Channel1Active : s.Channel2Active)) continue;
      TProbeQuery q;
      q.Setting = i;
      q.Channel = c;
      // Each record has its own heap block, so its address holds while queries are moved or the
      // vector grows.
      q.Rec = std::make_unique<TChannelMessageRec>();
      std::memset(q.Rec.get(), 0, sizeof *q.Rec);
      q.Rec->DeviceType = static_cast<uint8_t>(s.DeviceType);
      q.Rec->Channel = c == 0 ? s.Channel1Handle : s.Channel2Handle;
      queries.push_back(std::move(q));
    }
  }
  return queries;
}

void TInterfaceManager::runProbeQueries(std::vector<TProbeQuery>& queries) {
  // Touches nothing but the queries and the library, which is what lets it run on the worker while
  // the window uses the settings.
  for (auto& q : queries) q.Result = lib_.GetDeviceInfo(q.Rec.get()) & 0xFF;
}

void TInterfaceManager::applyProbeQueries(PTCANDeviceSettings& settings, TDeviceRecArr& channels,
                                          const std::vector<TProbeQuery>& queries) {
  // Advances in step with the settings loop. Entries skipped there by their DeviceType were
  // skipped by probeQueries too, so the iterator cannot get stuck on one of them.
  auto query = queries.begin();
  for (size_t i = 0; i < settings.size(); ++i) {
    auto& s = settings[i];
    if (s.DeviceType < 0 || s.DeviceType >= AdapterCount) continue;
    auto& online = Online[static_cast<size_t>(s.DeviceType)];
    online = {0, 0};
    if (SameText(s.ActiveText, "OFF")) s.Channel1Active = s.Channel2Active = false;
    // A channel that was asked is active when its adapter answered.
    for (; query != queries.end() && query->Setting == i; ++query) {
      const int c = query->Channel;
      bool& active = c == 0 ? s.Channel1Active : s.Channel2Active;
      active = query->Result != 0;
      if (!active) continue;
      const TChannelMessageRec& rec = *query->Rec;
      online[static_cast<size_t>(c)] = rec.BusActive ? 2 : 1;
      // The length prefix is outside data: it must leave the text inside the
      // record's data area.
      const int length = (rec.Data[0] << 8) | rec.Data[1];
      // The length is big-endian: bytes 1 and 4 give 260. A length beyond MaxInfoLength leaves the
      // earlier text in place, and if both channels answer, the second one's text stays.
      if (s.DeviceType != 12 && length <= MaxInfoLength) s.DeviceInfo.assign(rec.Data + 2, rec.Data + 2 + length);
    }
    for (auto& ch : channels) {
      if (ch.DeviceType != s.DeviceType || ch.Channel < 0 || ch.Channel > 1) continue;
      ch.ChannelHandle = ch.Channel == 0 ? s.Channel1Handle : s.Channel2Handle;
      ch.Connected = online[static_cast<size_t>(ch.Channel)];
      // Several listed devices can share type 4, but only the selected one is open, so the others
      // must not show its state.
      if (s.DeviceType == 4 && ch.DeviceName != PassThruName) ch.Connected = 0;
    }
  }
}

// Works from the states of the last poll without calling the library. Settings are indexed by
// DeviceType, so the list must be in the order LoadDeviceSettings built.
void TInterfaceManager::UpdateChannelStates(const PTCANDeviceSettings& settings, TDeviceRecArr& channels) const {
  for (auto& ch : channels) {
    ch.Connected = 0;
    if (ch.DeviceType < 0 || ch.DeviceType >= static_cast<int>(settings.size())) continue;
    const auto& s = settings[static_cast<size_t>(ch.DeviceType)];
    ch.BitRateText = ChannelRateText(s, ch.Channel);
    ch.BitRate = ChannelRateKbit(ch.BitRateText).value_or(NoNumber);
    if (ch.DeviceType == 4 && ch.DeviceName != PassThruName) continue;
    if (ch.Channel >= 0 && ch.Channel <= 1)
      ch.Connected = Online[static_cast<size_t>(ch.DeviceType)][static_cast<size_t>(ch.Channel)];
  }
}

// ---------------------------------------------------------------- requests

void TInterfaceManager::fillFromContext(TChannelMessageRec& rec, const TRequestContext& context) const {
  // Clears the data area too, so callers set timeout, length and bytes afterwards. A broadcast
  // depends on this for its bytes 1 to 7 being zero.
  std::memset(&rec, 0, sizeof rec);
  rec.DeviceType = context.DeviceType;
  rec.Channel = context.ChannelHandle;
  rec.TxId = static_cast<int32_t>(context.TxId);
  rec.RxId = static_cast<int32_t>(context.RxId);
  rec.FlowControlId = static_cast<int32_t>(context.FlowControlId);
  rec.Flags = static_cast<int32_t>(context.Flags);
}

bool TInterfaceManager::SendRequest(uint8_t command, uint8_t byte1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5,
                                    uint8_t d6, uint8_t d7, TRequestContext& context, bool checkReply,
                                    int32_t timeout) {
  return FinishRequest(StartRequest(command, byte1, d2, d3, d4, d5, d6, d7, context, checkReply, timeout, false),
                       context);
}

// A request's record and reply, and what its finish answers.
struct TInterfaceManager::TPendingRequest {
  // Owned by the request and not by the caller, because the worker goes on writing into it after
  // StartRequest has returned.
  std::unique_ptr<TChannelMessageRec> Rec;
  std::shared_ptr<std::vector<TTraceFrameRec>> Echoes;
  bool CheckReply = false;
  bool Sent = false;    // the library was there to send it
  bool Answer = false;  // without a reply to take: the answer as it stands
  bool WantsReply = false;
  uint32_t ReadResult = 0;
};

TInterfaceManager::TRequest TInterfaceManager::StartRequest(uint8_t command, uint8_t byte1, uint8_t d2, uint8_t d3,
                                                            uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7,
                                                            TRequestContext& context, bool checkReply, int32_t timeout,
                                                            bool aside) {
  // Replaced before the tests for 0 below: -1 becomes DefaultTimeout, initially 2000, and then
  // counts as waiting for a reply.
  if (timeout < 0) timeout = DefaultTimeout;
  context.ReplyStatus = 0;
  lib_.WaitAside();
  auto request = std::make_shared<TPendingRequest>();
  request->CheckReply = checkReply;
  if (!lib_.Loaded()) {
    // Without the library, only a request that expects no reply is answered with true.
    request->Answer = timeout == 0 && !checkReply;
    return request;
  }
  request->Sent = true;
  request->Rec = std::make_unique<TChannelMessageRec>();
  TChannelMessageRec& rec = *request->Rec;
  fillFromContext(rec, context);
  rec.Timeout = timeout;
  rec.Length = 8;
  const uint8_t bytes[8] = {command, byte1, d2, d3, d4, d5, d6, d7};
  std::memcpy(rec.Data, bytes, 8);
  // Timeout 0 without a check is send only. Timeout 0 with checkReply still reads once, with no
  // time to wait, and any other timeout reads as well.
  request->WantsReply = !(timeout == 0 && !checkReply);
  request->Answer = !request->WantsReply;
  // Captures the shared request but not the context, so the caller's context is written only by
  // the start and finish on its own thread.
  auto exchange = [this, request, timeout] {
    lib_.SendSimpleMessageToCANChannel(*request->Rec);
    if (request->WantsReply) request->ReadResult = lib_.ReadSimpleMessageFromCANChannel(request->Rec.get(), timeout);
  };
  // A request without a reply to wait for is only sent.
  if (!aside || !request->WantsReply) {
    exchange();
    return request;
  }
  request->Echoes = std::make_shared<std::vector<TTraceFrameRec>>();
  lib_.RunAside(std::move(exchange), request->Echoes);
  return request;
}

bool TInterfaceManager::FinishRequest(const TRequest& request, TRequestContext& context) {
  lib_.WaitAside();
  if (!request) return false;
  // Delivered before any result is examined, so the echoes arrive even when the request failed or
  // got no reply.
  deliverEchoes(request->Echoes);
  if (!request->Sent || !request->WantsReply) return request->Answer;
  if (request->ReadResult == 0) return false;
  const TChannelMessageRec& rec = *request->Rec;
  context.ReplyLength = static_cast<uint32_t>(rec.Length);
  context.ReplyTime = static_cast<uint32_t>(rec.Time);
  std::memcpy(context.ReplyData.data(), rec.Data, 8);
  if (!request->CheckReply) return true;
  // The second reply byte is the status, and 0 means success. A reply with 0x31 there returns
  // false with ReplyStatus 0x31, while a missing reply returns false with ReplyStatus still 0, so
  // the caller can tell them apart.
  context.ReplyStatus = context.ReplyData[1];
  return context.ReplyData[1] == 0;
}

void TInterfaceManager::deliverEchoes(const std::shared_ptr<std::vector<TTraceFrameRec>>& echoes) const {
  if (!echoes) return;
  for (const TTraceFrameRec& frame : *echoes)
    if (StatusCallback) StatusCallback(frame);
  // Emptied so that finishing the same exchange twice does not report its echoes twice.
  echoes->clear();
}

bool TInterfaceManager::BroadcastRequest(uint8_t command, const TRequestContext& context, TRxDataComplex& replies) {
  return FinishBroadcast(StartBroadcast(command, context, false), replies);
}

TInterfaceManager::TBroadcast TInterfaceManager::StartBroadcast(uint8_t command, const TRequestContext& context,
                                                                bool aside, bool keepEchoes) {
  auto broadcast = std::make_shared<TBroadcastReplies>();
  lib_.WaitAside();
  if (!lib_.Loaded()) return broadcast;
  auto rec = std::make_shared<TChannelMessageRec>();
  fillFromContext(*rec, context);
  rec->Timeout = 500;
  rec->Length = 8;
  rec->Data[0] = command;
  // Reads until one read brings nothing. With three replies the waits are 500, 10, 10 and 10, the
  // last one running out, so the pause after the final reply stays short.
  auto collect = [this, rec, broadcast] {
    lib_.SendSimpleMessageToCANChannel(*rec);
    // The adapters wait as long as the record says: after the first reply
    // only the short gap to the next one.
    for (int32_t wait = 500; lib_.ReadSimpleMessageFromCANChannel(rec.get(), wait) != 0; wait = 10) {
      TRxData r;
      std::memcpy(r.data(), rec->Data, 8);
      broadcast->Replies.push_back(r);
      rec->Timeout = 10;
    }
  };
  if (!aside) {
    collect();
    return broadcast;
  }
  // Without a list the worker has nowhere to keep echoes, and they are dropped.
  if (keepEchoes) broadcast->Echoes = std::make_shared<std::vector<TTraceFrameRec>>();
  lib_.RunAside(std::move(collect), broadcast->Echoes);
  return broadcast;
}

bool TInterfaceManager::FinishBroadcast(const TBroadcast& broadcast, TRxDataComplex& replies) {
  lib_.WaitAside();
  // The replies are moved out, so a second finish of the same broadcast returns false with an
  // empty list, as does a null broadcast.
  replies = broadcast ? std::move(broadcast->Replies) : TRxDataComplex();
  if (broadcast) {
    broadcast->Replies.clear();
    deliverEchoes(broadcast->Echoes);
  }
  return !replies.empty();
}

bool TInterfaceManager::SendMessageCollect(TChannelMessageRec& message, const TRequestContext& context,
                                           TRxDataComplex& replies) {
  return FinishCollect(StartCollect(message, context, false), replies);
}

TInterfaceManager::TBroadcast TInterfaceManager::StartCollect(const TChannelMessageRec& message,
                                                              const TRequestContext& context, bool aside) {
  auto collected = std::make_shared<TBroadcastReplies>();
  lib_.WaitAside();
  if (!lib_.Loaded()) return collected;
  // Works on a copy, so the caller's message keeps its contents. The data bytes come from the
  // message; addressing comes from the context, and timeout and length are fixed here.
  auto rec = std::make_shared<TChannelMessageRec>(message);
  rec->DeviceType = context.DeviceType;
  rec->Channel = context.ChannelHandle;
  rec->TxId = static_cast<int32_t>(context.TxId);
  rec->RxId = static_cast<int32_t>(context.RxId);
  rec->FlowControlId = static_cast<int32_t>(context.FlowControlId);
  rec->Flags = static_cast<int32_t>(context.Flags);
  rec->Timeout = 2000;
  rec->Length = 8;
  auto collect = [this, rec, collected] {
    lib_.SendSimpleMessageToCANChannel(*rec);
    // The first read waits the 2000 set above; each reply then cuts the record's timeout to 10 for
    // the next read.
    while (lib_.ReadSimpleMessageFromCANChannel(rec.get(), rec->Timeout) != 0) {
      rec->Timeout = 10;
      TRxData r;
      std::memcpy(r.data(), rec->Data, 8);
      collected->Replies.push_back(r);
    }
  };
  if (!aside) {
    collect();
    return collected;
  }
  collected->Echoes = std::make_shared<std::vector<TTraceFrameRec>>();
  lib_.RunAside(std::move(collect), collected->Echoes);
  return collected;
}

void TInterfaceManager::RegisterCallbacks(TNetQuay& netquay) {
  netquay.SendNewInterfaceMessage([] {});
  netquay.SendCallBackToZQK(StatusCallback);
}

void TInterfaceManager::SetCanTrace(TNetQuay& netquay, bool on, const TDeviceRec& channel) {
  if (on) {
    // Kept as a plain pointer for resumeTrace, so the manager must outlive the trace or the trace
    // be switched off first.
    traceNetQuay_ = &netquay;
    traceDeviceType_ = channel.DeviceType;
    traceChannel_ = channel.Channel;
    startTrace();
  } else {
    // Forgetting the manager keeps a later InitDevices from starting the trace again. The channel
    // argument plays no part in switching off.
    traceNetQuay_ = nullptr;
    traceDeviceType_ = -1;
    netquay.FreeCanTrace(netquay.StopCanTraceLog());
  }
}

}  // namespace qdek::moduletool
