#pragma once
// What the recording converter needs of the program around it: the scope
// whose items it exports or into which it imports, the dialogs it opens, the
// progress window and the viewer settings. The GUI implements these; tests
// script them. Everything here is GUI-free.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class TmdfSignalSet;
class TyvdSignalSet;
class TcsSignalSet;
class TPinSignalSet;
class TMorlenBaseOutputPin;

// The four item sets of an export. The sets are borrowed from the scope
// unless the export options made new ones, which the Owned* members then hold.
struct TExportItemSets {
  TmdfSignalSet* Mdf = nullptr;
  TyvdSignalSet* Yvd = nullptr;
  TcsSignalSet* Cs = nullptr;
  TPinSignalSet* Pin = nullptr;
  std::unique_ptr<TmdfSignalSet> OwnedMdf;
  std::unique_ptr<TyvdSignalSet> OwnedYvd;
  std::unique_ptr<TcsSignalSet> OwnedCs;
  std::unique_ptr<TPinSignalSet> OwnedPin;

  TExportItemSets();
  ~TExportItemSets();
  TExportItemSets(TExportItemSets&&) noexcept;
  TExportItemSets& operator=(TExportItemSets&&) noexcept;
  bool OwnsSets() const { return OwnedMdf || OwnedYvd || OwnedCs || OwnedPin; }
  // Frees the owned sets; the borrowed pointers are cleared with them.
  void ReleaseOwned();
};

// A scope frame as the converter sees it.
class IConverterScope {
 public:
  virtual ~IConverterScope() = default;
  // The scope's own item sets (borrowed).
  virtual TExportItemSets GetItemSets() = 0;
  // Files listed for import (".csv", ".mat"), in order.
  virtual std::vector<std::string> GetImportFiles() = 0;
  // Takes over a new output pin made by an import.
  virtual void AddImportedPin(std::unique_ptr<TMorlenBaseOutputPin> pin) = 0;
  // Rebuilds the chart after an import.
  virtual void RefreshAfterImport() = 0;
  // The chart's points on its lines; an import switches them off while it adds samples.
  virtual bool GetShowPoints() { return false; }
  virtual void SetShowPoints(bool /*on*/) {}
};

// The export options dialog of an MDF export.
class IDataExportOptionsDialog {
 public:
  virtual ~IDataExportOptionsDialog() = default;
  virtual void SetScope(IConverterScope* scope) = 0;
  // True when closed with OK.
  virtual bool ShowModal() = 0;
  // Seconds; NaN for the entire log.
  virtual double GetStartTime() = 0;
  virtual double GetEndTime() = 0;
  virtual TExportItemSets GetItemSets() = 0;
};

// The dialogs that settle same-named channels of several MDF files.
class IMergeDialogs {
 public:
  virtual ~IMergeDialogs() = default;
  // Modal result: 1 join, 3 end the export, anything else drops the name.
  virtual int ShowDuplicateSignal(TmdfSignalSet& set, const std::string& name) = 0;
  // True when the user confirmed the file order shown (the set's joined files).
  virtual bool ShowFileOrder(TmdfSignalSet& set) = 0;
};

// The shared save dialog.
class ISaveDialog {
 public:
  virtual ~ISaveDialog() = default;
  std::string Title;
  std::string Filter;
  std::string DefaultExt;
  int32_t FilterIndex = 1;
  std::string FileName;
  // Runs centred over its owner; true with FileName chosen.
  virtual bool Execute() = 0;
};

// The shared progress window. An export runs to its end: the window offers
// no way to stop it.
class IConverterProgress {
 public:
  virtual ~IConverterProgress() = default;
  virtual void Start(const std::string& caption, int32_t maximum) = 0;
  virtual void StartDual(const std::string& caption, int32_t simpleMaximum, int32_t mainMaximum) = 0;
  virtual void SetSimplePosition(int32_t position) = 0;
  virtual void SetMainPosition(int32_t position) = 0;
  virtual void Step() = 0;
  virtual void Finish() = 0;
};

// Settings and names held by the viewer state form.
struct TConverterSettings {
  bool UseHidingChart = false;
  int32_t ChartMinumumItemSamples = 0;
  bool UseMatlabSplit = false;
  int32_t MatlabMaxPoints = 30000;
  // Section nxOscilloscope: CSV rows carry date-times instead of seconds.
  bool FullTimeAxis = false;
  // The program variant's name and the executable's file version text.
  std::string ApplicationName = "Q-Dek Cal";
  std::string FileVersion = "2.23";
  // The program file's name without folder and extension.
  std::string ProgramBaseName = "QDekCal";
};
