#pragma once
// A module set's configuration as a CAN database: the export builds one
// project per module (one message per frame a module sends, one signal per
// channel with its layout, scaling and unit, the tool's own settings packed
// into comments as "key: value" items) and writes it per module or all in
// one file; the import reads such a file back into the pages, the channel
// names, the conversion tables and the formulas. The window calls Export and
// Import from its actions and shows the pages afterwards; the probe does the
// same without a window.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "moduletool/TModuleTool.h"
#include "moduletool/TStatusMessageList.h"
#include "tools/DBCProcess.h"

namespace qdek::moduletool {

// The configuration format version the export writes ("2.23").
constexpr const char* kDbcConfigVersion = "2_23";

class TModuleDbc {
 public:
  TModuleDbc(TModuleTool& tool, TDBCProcess& dbc, TStatusMessageList& status);

  // ---- what the window supplies
  // The save dialog: initial folder and proposed file name in, the chosen
  // path out; empty for cancel. Without it the proposal is taken in the folder.
  std::function<std::string(const std::string& folder, const std::string& proposed, bool overwritePrompt)>
      ChooseSaveFile;
  // Yes/No questions; without a handler the answer is Yes.
  std::function<bool(const std::string& text)> AskYesNo;
  // A warning with an OK button.
  std::function<void(const std::string& text)> ShowWarning;
  // Today as "dd-mm-yy"; tests fix it.
  std::function<std::string()> DateText;
  bool LoadAtExport = false;  // echbLoadExport, "Load at export"
  std::string FDbcFolder;     // folder of the last DBC file
  std::string ScopeIniFile;   // "scope.ini" of the ini folder
  // Live measurement off and on around an import that touched tables.
  std::function<void(bool on)> SetLiveMeasurement;
  // The hardware-version choice's change rule: an export that no module
  // answers scales the analog channels by the version the choice shows.
  std::function<void()> HWVersionChange;

  // ---- export
  // The whole export: per module or all modules, with the save dialogs.
  void Export();
  // Builds the current project of the DBC process from the pages.
  void BuildModuleProject();
  // The dialog state the export leaves behind (restored at its end).
  bool OverwritePrompt = true;
  std::string DefaultExtension = "txt";
  // Files written by the last export, in order.
  std::vector<std::string> WrittenFiles;

  // ---- import
  // Parses the file and applies it; false when it cannot be parsed.
  bool Import(const std::string& fileName);
  // Applies the project the DBC process holds (the current one).
  void ImportDbc(const std::string& fileName);
  int ImportedVersion = 0;
  int ImportMode = 0;
  bool Imported = false;
  int Number = 0;  // pin number of the last pin signal, for the channel shown after the import
  bool TablesTouched = false;

  // ---- state of the last export or import
  bool FDbcExporting = false;
  int FModuleIndex = -1;
  std::string FDbcNodeName;
  std::string FDummyName;
  bool FMotorolaData = false;

  // Blanks to "_", commas removed, then only letters, digits and "_".
  static std::string DbcName(const std::string& text);
  // "key: value, key: value" helpers of the import.
  static int32_t KeyNumber(std::string_view text, const std::string& key, int32_t fallback);
  static double KeyFloat(std::string_view text, const std::string& key, double fallback);

 private:
  void BuildAnalogMessage(int box);
  void BuildDigitalMessage(bool inputs);
  void BuildPinMessage(int pin);
  void AppendTableInfo(TCANSignal& signal, int channel);
  void AppendFormulaInfo(int channel, std::string& text);
  void AppendChannelName(int channel, std::string& text);
  std::string AnalogSignalName(const std::string& base, int c, int channel, bool& userName);
  std::string DigitalSignalName(const std::string& group, int i, bool& userName);
  int NameNode() const;
  void AnalogScaling(TCANSignal& signal, int c, bool adc);
  void PinScaling(TCANSignal& signal, uint8_t code, int pin);
  void StripDummies();
  void MergeProjects();
  bool LoadModule();
  void FinishExport();

  void SplitImportedProject(std::vector<std::string>& serials);
  TDBCProject* PickImportProject(const std::string& serial, size_t serialCount);
  void ImportAnalogMessage(const TCANMessage& message);
  void ImportDigitalMessage(const TCANMessage& message, bool& pinsReset);
  void ImportConversion(const TCANSignal& signal);
  void ImportChannelName(const TCANSignal& signal);

  TModuleTool& tool_;
  TDBCProcess& dbc_;
  TStatusMessageList& status_;
};

}  // namespace qdek::moduletool
