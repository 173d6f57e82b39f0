#pragma once
// The content of the signal importer: DBC files with their messages and
// signals as a tree (only messages that occur in the recording), the filters
// that hide items, the selection the user collects, and the CAN monitor list
// built from it for the recording reader or a signal-definitions preset.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCANSignal;
class TDBCProcess;
class TMemIniFile;
class TyvdRoot;
struct Tmonitor_remote_list_struct;

// One item of the source or the selection tree: a DBC file (level 0), a
// message (1) or a signal (2).
struct TImportItem {
  int32_t Level = 0;
  std::string Text, Units, Transmitter;
  int32_t Tag = -1;   // a file's index among the loaded processes
  uint8_t State = 0;  // 0 clear, 1 ticked, 2 mixed
  bool Hidden = false;
  bool Selected = false;
  TImportItem* Parent = nullptr;
  std::vector<std::unique_ptr<TImportItem>> Children;
  // Lower-case texts for the filters.
  std::string LowerText, LowerUnits, LowerTransmitter;

  TImportItem* Add(int32_t level, const std::string& text);
  TImportItem* FindChild(const std::string& text) const;
};

class TnxImportSignals {
 public:
  static constexpr int32_t kMaxEntries = 255;
  static constexpr const char* kRecentSection = "nxGeneral";

  TnxImportSignals();
  ~TnxImportSignals();
  TnxImportSignals(const TnxImportSignals&) = delete;
  TnxImportSignals& operator=(const TnxImportSignals&) = delete;

  std::vector<std::unique_ptr<TDBCProcess>> DbcProcesses;
  std::vector<std::string> FilterNames;
  TyvdRoot* Recording = nullptr;
  TImportItem Source;  // the invisible root of the source tree
  TImportItem Target;  // the invisible root of the selection
  std::string IdentFilter, MessageFilter, SignalFilter, UnitsFilter, TransmitterFilter;
  // Signals the last monitor list had to leave out (255 messages, 255 signals each).
  int32_t LeftOut = 0;

  bool IsLoaded(const std::string& fileName) const;
  // Loads a DBC file unless it is loaded; False when it cannot be read.
  bool LoadDbc(const std::string& fileName);
  void RemoveDbc(int32_t tag);
  void FillTree();
  void ApplyFilters();
  // A click on a check box: mixed becomes ticked; descendants follow, ancestors summarise.
  void ClickCheck(TImportItem& item);
  void SetState(TImportItem& item, uint8_t state);
  void SetAll(uint8_t state);
  void InsertChecked();
  void InsertAll();
  void RemoveSelected();
  void RemoveAll() { Target.Children.clear(); }
  std::vector<std::string> SelectedSignalNames() const;
  // The monitor list of the selection; LeftOut counts what did not fit.
  std::unique_ptr<Tmonitor_remote_list_struct> BuildMonitorList();
  // A signal-definitions preset: the list's records as they are stored,
  // references written as zeros. False when the file cannot be written.
  bool SavePreset(const std::string& fileName);
  // Vehicle name of the recording: the preset's proposed name.
  std::string DefaultPresetName() const;
  // The ten most recent DBC files in the settings file, newest first.
  static std::vector<std::string> RecentFiles(const TMemIniFile& settings);
  static void PutRecentFirst(TMemIniFile& settings, const std::string& fileName);

 private:
  bool RecordingHas(uint32_t identifier) const;
  void Insert(const TImportItem& item, bool all);
  TImportItem* TargetFile(int32_t tag) const;
  void Summarise(TImportItem* item);
  TCANSignal* FindSignal(const TImportItem& signal) const;
};
