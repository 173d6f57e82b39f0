#pragma once
// Conversion tables and formulas of the module channels: per-node channel
// assignments, the tables of the conversion-table folder, polynomial formulas,
// value conversion and the units of every channel.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "moduletool/TCustomManager.h"
#include "moduletool/TFolders.h"

namespace qdek::moduletool {

constexpr int ConvChannelCount = 19;  // channels 0..18 can be converted
constexpr int ModuleChannelCount = 23;

struct TConvTablePoint {
  double X = -std::numeric_limits<double>::infinity();
  double Y = -std::numeric_limits<double>::infinity();
};
using TConvTablePointArr = std::vector<TConvTablePoint>;

struct TConvTableData {
  std::string Name;
  std::string XAxis, YAxis;
  std::string XUnits, YUnits;
  int32_t Method = 0;
  std::string ConvType;
  TConvTablePointArr Points;
  int32_t Count = 0;
  // The file the table was read from as the folder lists it, its extension
  // in whatever case; empty for a table no file has given.
  std::string FileName;
};

struct TFormulaData {
  bool Use = false;
  bool Present = false;
  std::string UnitsY;
  std::vector<double> Coefficients;
  int32_t Count = 0;
};

struct TDigitPinIDType {
  uint32_t Id = 0;
  uint8_t FunctionCode = 0;
};

// The scope channel list the manager tells about unit and active changes; the
// live-measurement side implements it.
class IConvScopeChannels {
 public:
  virtual ~IConvScopeChannels() = default;
  virtual bool SetChannelUnits(int channel, const std::string& units) = 0;
  virtual bool ToggleChannelActive(int channel) = 0;
};

// True for a name that can become a file name inside the tool's folders: no
// folder separators, no "." or "..", no control characters. Table names come
// from INI and DBC files written elsewhere.
bool IsPlainFileName(const std::string& name);

class TConvTableManager : public TCustomManager {
 public:
  TConvTableManager();

  void SetNodeCount(int count);
  void SetCurrentNode(int node) { CurrentNode = static_cast<uint8_t>(node); }
  void SetCurrentChannel(int channel) { CurrentChannel = channel; }
  void SetAdcUnits(uint32_t units);
  void SetChannelFrame(int channel, uint32_t id, uint8_t functionCode);
  uint32_t GetChannelFrame(int channel) const;
  int FindChannelByFrame(uint32_t id) const;
  uint8_t ChannelFunction(int channel) const;

  int GetTableCount() const { return static_cast<int>(Tables.size()); }
  TConvTableData GetTable(int index) const;
  TConvTableData FindTable(const std::string& name, bool select);
  void StoreTable(const TConvTableData& table, int index);
  std::string AddTable();
  void DeleteTable(int index);
  void AddPoint(TConvTablePoint& point, int tableIndex);
  void DeletePoint(int pointIndex, int tableIndex);

  std::string GetChannelTableName(int node, int channel) const;
  void AssignTable(const std::string& name, int channel, int node);
  TFormulaData GetFormula(int node, int channel, bool fillDefault);
  void StoreFormula(const TFormulaData& formula, int channel, int node);
  bool HasConversion(int channel) const;
  static double EvaluateFormula(const TFormulaData& formula, double x);
  double EvaluateChannelFormula(int channel, double x) const;
  double ConvertValue(int channel, double x);
  static std::string FormulaToText(const TFormulaData& formula);
  std::string GetChannelFormulaText(int channel) const;
  std::string GetChannelUnits(int channel);
  void UpdateChannelUnits(int channel);
  void ToggleChannelActive(int channel);
  static std::string FunctionUnits(uint8_t code);
  static double FunctionFactor(uint8_t code);
  // Hundredths of a value, as a DBC file carries a table's inputs: value =
  // integer / 100; integer = value × 100 rounded to the nearest integer. An
  // input beyond the 32 bits of an integer keeps its 64 bits; false when
  // even those cannot hold it (or it is no number).
  static double CentiToValue(int64_t value) { return static_cast<double>(value) / 100.0; }
  static bool ValueToCenti(double value, int64_t& centi);

  void SetFolders(const TFolders& folders) { Folders = folders; }
  void LoadFromFiles(bool namesOnly);
  // Reads the table names of the nodes from firstNode up to the node count
  // from "ConvTables.ini"; the nodes below keep the names they hold.
  void LoadTableNames(int firstNode);
  // How many nodes' table names the manager holds (read, or set since).
  int HeldNodeCount() const { return static_cast<int>(TableNames.size()); }
  // Writes the names, the tables and the formulas; with deleteAllFirst the
  // files of tables no longer held go. False when a file could not be
  // written: SaveFailures() then says which, one message each.
  bool SaveToFiles(bool deleteAllFirst);
  const std::vector<std::string>& SaveFailures() const { return saveFailures_; }
  void Clear();

  std::vector<std::vector<std::string>> TableNames;
  std::vector<TConvTableData> Tables;
  std::vector<std::vector<TFormulaData>> Formulas;
  std::vector<TDigitPinIDType> ChannelFrames;
  std::vector<std::string> TableFiles;
  double CurrentValue = 0, CurrentRaw = 0;
  std::string OutputUnits, InputUnits;
  int32_t CurrentChannel = 0;
  std::function<void()> OnChange;
  bool DisplayMode = false;
  uint8_t ConversionState = 0;  // 0 none, 1 interpolated, 2 held, 3 formula
  bool Updating = false;
  uint8_t NodeCount = 1;
  uint8_t CurrentNode = 0;
  uint32_t AdcUnits = 1;
  bool TableInUse = false, InRange = false;
  TFolders Folders;
  int32_t SelectedTable = -1;
  bool Motorola = false;
  IConvScopeChannels* Signals = nullptr;  // borrowed
  std::string EditTable;

 private:
  std::vector<std::string> saveFailures_;
  int nodeIndex(int node) const { return node < 0 ? CurrentNode : node; }
  const TConvTableData* findTable(const std::string& name) const;
  // The table's own file while it keeps the name it was read under, else its
  // name with ".yct".
  std::string tablePath(const TConvTableData& table) const;
  // The folder's table files (".yct" in any case), sorted.
  std::vector<std::string> listTableFiles() const;
};

// Fills destination from source: assignments, tables, formulas.
void CopyConvTables(TConvTableManager& source, TConvTableManager& destination);

}  // namespace qdek::moduletool
