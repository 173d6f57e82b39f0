/*
 * Converts raw readings of module channels into physical values and units, by a named table of
 * points or by a polynomial, and keeps both in INI files. Tables are looked up by name, while each
 * node holds one table name and one formula per convertible channel; conversion uses those of
 * CurrentNode. A table with points wins over a formula, and a channel with neither gives its input
 * back. LoadFromFiles and SaveToFiles work in the folder held in Folders, which has to be set
 * before either runs. Changed units are passed to the borrowed Signals list, if there is one, and
 * OnChange then tells the owner.
 */
#include "moduletool/TConvTableManager.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/WriteFailures.h"

namespace qdek::moduletool {

namespace {

// The literal is split because C is itself a hex digit: written in one piece, the escape would run
// on and swallow it.
const char* kDegC =
    "\xC2\xB0"
    "C";

// Minus infinity is what a fresh TConvTablePoint holds, so this also tells whether a coordinate
// has been filled in. Plus infinity passes.
bool usable(double v) { return !std::isnan(v) && v != -std::numeric_limits<double>::infinity(); }

// The last run of decimal digits in a text, or -1 (also for more than 9).
long lastDigitRun(const std::string& text) {
  size_t end = text.find_last_of("0123456789");
  if (end == std::string::npos) return -1;
  size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
  // Nine digits at most keep the number within a 32-bit long, so the sum below cannot overflow.
  if (end - begin + 1 > 9) return -1;
  long number = 0;
  for (size_t i = begin; i <= end; ++i) number = number * 10 + (text[i] - '0');
  return number;
}

// A number of a table: plain decimal text read in place, exactly as the
// general reader reads it (both round correctly); anything else, and what
// that cannot read, by the general reader.
double tableNumber(const std::string& text) {
  // std::from_chars accepts no leading plus, and it would accept words such as "inf" and "nan";
  // the character check leaves both cases to the general reader.
  bool plain = !text.empty() && text[0] != '+';
  for (char c : text) plain = plain && ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E');
  double value = 0;
  if (plain) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be consumed. "1.5-2" passes the character check but stops after 1.5,
    // so it goes on to the general reader.
    if (error == std::errc() && end == text.data() + text.size()) return value;
  }
  return StrToFloatDef(text, 0);
}

bool endsWithNoCase(const std::string& s, const std::string& tail) {
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the tail.
  return s.size() >= tail.size() && SameText(s.substr(s.size() - tail.size()), tail);
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Read as unsigned, the bytes of UTF-8 letters are above 127 and pass; as signed characters they
  // would be negative and count as control characters.
  for (unsigned char c : name)
    if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

TConvTableManager::TConvTableManager() : ChannelFrames(ModuleChannelCount) { SetNodeCount(1); }

// Clamps to 1..255, which fits the byte NodeCount. The rows only grow: going from 5 nodes to 2
// leaves the rows of nodes 2 to 4 in memory, and a later increase shows them again. TableNames and
// Formulas grow together, which the methods that index both by one node rely on.
void TConvTableManager::SetNodeCount(int count) {
  if (count < 1) count = 1;
  if (count > 255) count = 255;
  NodeCount = static_cast<uint8_t>(count);
  if (TableNames.size() < static_cast<size_t>(count))
    TableNames.resize(static_cast<size_t>(count), std::vector<std::string>(ConvChannelCount));
  if (Formulas.size() < static_cast<size_t>(count))
    Formulas.resize(static_cast<size_t>(count), std::vector<TFormulaData>(ConvChannelCount));
}

void TConvTableManager::SetAdcUnits(uint32_t units) {
  // Only 1000 is taken as such; any other value becomes 1. The points keep their numbers and only
  // the XUnits label changes, since ConvertValue divides by AdcUnits: with 1000, a point at X 2500
  // is met by an input of 2.5.
  AdcUnits = units == 1000 ? 1000 : 1;
  for (auto& t : Tables) t.XUnits = AdcUnits == 1000 ? "V" : "mV";
}

void TConvTableManager::SetChannelFrame(int channel, uint32_t id, uint8_t functionCode) {
  if (channel >= 0 && channel < ModuleChannelCount) ChannelFrames[static_cast<size_t>(channel)] = {id, functionCode};
}

uint32_t TConvTableManager::GetChannelFrame(int channel) const {
  return channel >= 0 && channel < ModuleChannelCount ? ChannelFrames[static_cast<size_t>(channel)].Id : 0;
}

uint8_t TConvTableManager::ChannelFunction(int channel) const {
  return channel >= 0 && channel < ModuleChannelCount ? ChannelFrames[static_cast<size_t>(channel)].FunctionCode : 0;
}

int TConvTableManager::FindChannelByFrame(uint32_t id) const {
  // Searched from the top, so when channels 3 and 9 share an id the answer is 9. Channels without
  // a frame hold id 0, so asking for 0 finds the highest of those.
  for (int i = ModuleChannelCount - 1; i >= 0; --i)
    if (ChannelFrames[static_cast<size_t>(i)].Id == id) return i;
  return -1;
}

TConvTableData TConvTableManager::GetTable(int index) const {
  if (index < 0 || index >= GetTableCount()) return {};
  return Tables[static_cast<size_t>(index)];
}

// The pointer goes into Tables and is good only until that list is changed. Names are compared
// exactly, case included, and the first match wins.
const TConvTableData* TConvTableManager::findTable(const std::string& name) const {
  for (const auto& t : Tables)
    if (t.Name == name) return &t;
  return nullptr;
}

// Returns a copy, so edits to it have to go back through StoreTable. With select, a name that is
// not found clears the selection to -1.
TConvTableData TConvTableManager::FindTable(const std::string& name, bool select) {
  for (size_t i = 0; i < Tables.size(); ++i)
    if (Tables[i].Name == name) {
      if (select) SelectedTable = static_cast<int32_t>(i);
      return Tables[i];
    }
  if (select) SelectedTable = -1;
  return {};
}

// A negative index appends. An index past the end pads the list with empty tables: storing at 5 in
// a list of 2 leaves 6 entries. Names are not checked for duplicates.
void TConvTableManager::StoreTable(const TConvTableData& table, int index) {
  if (index < 0) {
    Tables.push_back(table);
    return;
  }
  if (static_cast<size_t>(index) >= Tables.size()) Tables.resize(static_cast<size_t>(index) + 1);
  Tables[static_cast<size_t>(index)] = table;
}

std::string TConvTableManager::AddTable() {
  TConvTableData t;
  t.XUnits = "mV";
  std::string name;
  // Takes the lowest free number: with "Conv Table 1" and "Conv Table 3" held, the new table is
  // "Conv Table 2".
  for (int n = 1;; ++n) {
    name = "Conv Table " + std::to_string(n);
    if (!findTable(name)) break;
  }
  t.Name = name;
  Tables.push_back(t);
  FindTable(name, true);
  return name;
}

void TConvTableManager::DeleteTable(int index) {
  if (SelectedTable < 0 || SelectedTable >= GetTableCount()) return;
  if (index < 0 || index >= GetTableCount()) return;
  Tables.erase(Tables.begin() + index);
}

// A negative table index stands for the selected table. The caller's point is reset only once it
// has been inserted, so a point with one coordinate still unset comes back unchanged and can be
// completed for a later call.
void TConvTableManager::AddPoint(TConvTablePoint& point, int tableIndex) {
  if (!usable(point.X) || !usable(point.Y)) return;
  if (tableIndex < 0) tableIndex = SelectedTable;
  if (tableIndex < 0 || tableIndex >= GetTableCount()) return;
  auto& t = Tables[static_cast<size_t>(tableIndex)];
  // As the points are kept in ascending X, the number of smaller ones is the insert position.
  // Adding X 2 to 1, 2, 2, 5 gives position 1, before the equal points.
  auto at = std::count_if(t.Points.begin(), t.Points.end(), [&](const auto& p) { return p.X < point.X; });
  t.Points.insert(t.Points.begin() + at, point);
  t.Count = static_cast<int32_t>(t.Points.size());
  point = TConvTablePoint{};
}

// Here a negative table index is refused; it does not stand for the selected table as in AddPoint.
void TConvTableManager::DeletePoint(int pointIndex, int tableIndex) {
  if (tableIndex < 0 || tableIndex >= GetTableCount()) return;
  auto& t = Tables[static_cast<size_t>(tableIndex)];
  if (pointIndex < 0 || pointIndex >= static_cast<int>(t.Points.size())) return;
  t.Points.erase(t.Points.begin() + pointIndex);
  t.Count = static_cast<int32_t>(t.Points.size());
}

// A negative node means the current one. An index out of range gives the same empty text as a
// channel without a table.
std::string TConvTableManager::GetChannelTableName(int node, int channel) const {
  node = nodeIndex(node);
  if (node >= static_cast<int>(TableNames.size()) || channel < 0 || channel >= ConvChannelCount) return {};
  return TableNames[static_cast<size_t>(node)][static_cast<size_t>(channel)];
}

// The name is stored even when no such table is held, which lets CopyConvTables assign names
// before it stores the tables.
void TConvTableManager::AssignTable(const std::string& name, int channel, int node) {
  node = nodeIndex(node);
  if (node < static_cast<int>(TableNames.size()) && channel >= 0 && channel < ConvChannelCount)
    TableNames[static_cast<size_t>(node)][static_cast<size_t>(channel)] = name;
  const auto* t = findTable(name);
  OutputUnits = t ? t->YUnits : std::string();
  // While a bulk copy runs, neither Signals nor OnChange hears of the single assignments.
  if (Updating) return;
  if (name.empty()) OutputUnits = GetChannelUnits(channel);
  // OnChange runs only when Signals is set and reports true for the new units.
  if (Signals && Signals->SetChannelUnits(channel, OutputUnits) && OnChange) OnChange();
}

TFormulaData TConvTableManager::GetFormula(int node, int channel, bool fillDefault) {
  node = nodeIndex(node);
  if (node >= static_cast<int>(Formulas.size()) || channel < 0 || channel >= ConvChannelCount) return {};
  TFormulaData f = Formulas[static_cast<size_t>(node)][static_cast<size_t>(channel)];
  if (fillDefault && !f.Present) {
    const bool use = f.Use;
    f.Present = true;
    // Coefficients start at the constant term, so {0, 1} is y = 0 + 1 * x, the input unchanged.
    f.Coefficients = {0, 1};
    f.Count = 2;
    f.UnitsY = AdcUnits == 1000 && channel < 8 ? "V" : "mV";
    StoreFormula(f, channel, -1);
    f.Use = use;
  }
  return f;
}

void TConvTableManager::StoreFormula(const TFormulaData& formula, int channel, int node) {
  node = nodeIndex(node);
  if (node >= static_cast<int>(Formulas.size()) || channel < 0 || channel >= ConvChannelCount) return;
  auto& f = Formulas[static_cast<size_t>(node)][static_cast<size_t>(channel)];
  f.Use = formula.Use;
  f.UnitsY = formula.UnitsY;
  // Count never exceeds the coefficients at hand: a Count of 5 with 3 coefficients is stored as 3.
  // The negative case has to be raised to 0 before the copy below, whose end iterator would
  // otherwise lie before the beginning.
  f.Count = std::min<int32_t>(formula.Count, static_cast<int32_t>(formula.Coefficients.size()));
  if (f.Count < 0) f.Count = 0;
  f.Coefficients.assign(formula.Coefficients.begin(), formula.Coefficients.begin() + f.Count);
  // Present is derived here; the flag in the caller's formula is ignored.
  f.Present = f.Count > 0;
}

// Tells that something is assigned, not that values will change: a table name counts even when no
// table of that name is held.
bool TConvTableManager::HasConversion(int channel) const {
  if (channel < 0 || channel >= ConvChannelCount || CurrentNode >= Formulas.size()) return false;
  const auto& f = Formulas[CurrentNode][static_cast<size_t>(channel)];
  return f.Use || !TableNames[CurrentNode][static_cast<size_t>(channel)].empty();
}

double TConvTableManager::EvaluateFormula(const TFormulaData& formula, double x) {
  // Count is raised to 0 before the cast, as a negative one would turn into a huge unsigned
  // number.
  const size_t n = std::min(formula.Coefficients.size(), static_cast<size_t>(std::max(formula.Count, 0)));
  // Without coefficients the input passes through instead of becoming 0.
  if (n == 0) return x;
  double y = formula.Coefficients[0];
  double power = 1;
  // Each round raises the power by one. Coefficients {1, 2, 3} at x = 2 give 1 + 2 * 2 + 3 * 4 =
  // 17.
  for (size_t i = 1; i < n; ++i) {
    power *= x;
    y += formula.Coefficients[i] * power;
  }
  return y;
}

double TConvTableManager::EvaluateChannelFormula(int channel, double x) const {
  if (channel < 0 || channel >= ConvChannelCount || CurrentNode >= Formulas.size()) return x;
  const auto& f = Formulas[CurrentNode][static_cast<size_t>(channel)];
  return f.Use && f.Present ? EvaluateFormula(f, x) : x;
}

// Interpolates linearly between the two points around x and holds the end point's Y outside the
// table. ConversionState and TableInUse are written only in DisplayMode, so other conversions
// leave the displayed state alone.
double TConvTableManager::ConvertValue(int channel, double x) {
  if (DisplayMode) {
    ConversionState = 0;
    TableInUse = false;
  }
  const std::string name = GetChannelTableName(-1, channel);
  const TConvTableData* t = name.empty() ? nullptr : findTable(name);
  double result = x;
  bool done = false;
  if (t && !t->Points.empty()) {
    if (DisplayMode) TableInUse = true;
    const auto& p = t->Points;
    const double units = AdcUnits;
    size_t hi = p.size(), lo;
    // Finds the first point strictly above x, which needs the points in ascending X. hi stays at
    // the size when x is at or beyond the last point.
    for (size_t i = 0; i < p.size(); ++i)
      if (p[i].X / units > x) {
        hi = i;
        break;
      }
    if (hi == p.size()) {
      lo = hi = p.size() - 1;
    } else {
      // With x below the first point, lo and hi are both 0, and the first Y is held.
      lo = hi > 0 ? hi - 1 : 0;
    }
    if (lo == hi) {
      result = p[hi].Y;
      if (DisplayMode) ConversionState = 2;
    } else {
      const double xl = p[lo].X / units, xh = p[hi].X / units;
      // The divisor is not zero, because the lower X is at most x and the upper X is above it.
      // With points (0, 0) and (1000, 50), AdcUnits 1000 and x = 0.25, this is 50 + (0.25 - 1) *
      // (0 - 50) / (0 - 1) = 12.5.
      result = p[hi].Y + (x - xh) * (p[lo].Y - p[hi].Y) / (xl - xh);
      if (DisplayMode) ConversionState = 1;
    }
    done = true;
  }
  // Reached with effect only when no table gave a value: none assigned, none held under that name,
  // or one without points.
  if (!done && channel >= 0 && channel < ConvChannelCount && CurrentNode < Formulas.size()) {
    const auto& f = Formulas[CurrentNode][static_cast<size_t>(channel)];
    if (f.Present && f.Use) {
      result = EvaluateChannelFormula(channel, x);
      if (DisplayMode) ConversionState = 3;
    }
    // Thermocouple values are always shown as in range.
    if (DisplayMode && channel >= 11) ConversionState = 1;
  }
  // InRange follows only the current channel; a conversion of another channel leaves it as it is.
  if (TableInUse && channel == CurrentChannel) InRange = ConversionState == 1;
  return result;
}

// Writes the highest power first, with the exponent straight after the X: {-2, 1, 3} becomes
// "3*X2+X-2". Zero terms are left out, so a formula of zeros gives an empty text.
std::string TConvTableManager::FormulaToText(const TFormulaData& formula) {
  std::string text;
  const int n =
      static_cast<int>(std::min(formula.Coefficients.size(), static_cast<size_t>(std::max(formula.Count, 0))));
  for (int i = n - 1; i >= 0; --i) {
    const double a = formula.Coefficients[static_cast<size_t>(i)];
    if (a == 0) continue;
    // Negative numbers bring their own sign; the plus this puts before a leading positive term is
    // cut off at the end.
    if (a > 0) text += "+";
    if (i == 0) {
      text += FloatToStr(a);
      continue;
    }
    if (a == -1)
      text += "-";
    else if (a != 1)
      text += FloatToStr(a) + "*";
    text += "X";
    if (i > 1) text += std::to_string(i);
  }
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  return text;
}

std::string TConvTableManager::GetChannelFormulaText(int channel) const {
  if (channel < 0 || channel >= ConvChannelCount || CurrentNode >= Formulas.size()) return {};
  return FormulaToText(Formulas[CurrentNode][static_cast<size_t>(channel)]);
}

// Sets InputUnits besides returning the output units. Channels 0 to 7 start from V or mV by
// AdcUnits, 8 to 10 from the unit of their function code, and 11 to 18 are in degrees Celsius
// whatever table or formula they have.
std::string TConvTableManager::GetChannelUnits(int channel) {
  if (channel < 0 || channel > 18) {
    InputUnits.clear();
    return {};
  }
  if (channel >= 11) {
    InputUnits = kDegC;
    return kDegC;
  }
  std::string raw = AdcUnits == 1000 ? "V" : "mV";
  if (channel >= 8) raw = FunctionUnits(ChannelFunction(channel));
  std::string output = raw;
  InputUnits = raw;
  const std::string name = GetChannelTableName(-1, channel);
  if (const auto* t = name.empty() ? nullptr : findTable(name)) {
    output = t->YUnits;
    InputUnits = t->XUnits;
  }
  if (CurrentNode < Formulas.size()) {
    const auto& f = Formulas[CurrentNode][static_cast<size_t>(channel)];
    if (f.Present && f.Use) output = f.UnitsY;
  }
  return output;
}

// Unlike AssignTable, this calls OnChange whatever Signals answers, and also when there is no
// Signals.
void TConvTableManager::UpdateChannelUnits(int channel) {
  OutputUnits = GetChannelUnits(channel);
  if (Signals) Signals->SetChannelUnits(channel, OutputUnits);
  if (OnChange) OnChange();
}

void TConvTableManager::ToggleChannelActive(int channel) {
  if (Signals) Signals->ToggleChannelActive(channel);
  if (OnChange) OnChange();
}

std::string TConvTableManager::FunctionUnits(uint8_t code) {
  switch (code) {
    case 4:
    case 10:
      return "uS";
    case 5:
      return "Hz";
    case 8:
      return "%";
    case 11:
      return "rpm";
    default:
      return {};
  }
}

// Code 5 has a unit in FunctionUnits but no factor of its own, so it gets 1 like the unknown
// codes.
double TConvTableManager::FunctionFactor(uint8_t code) {
  switch (code) {
    case 4:
    case 10:
      return 0.01;
    case 8:
      return 0.001;
    case 11:
      return 0.1;
    default:
      return 1;
  }
}

bool TConvTableManager::ValueToCenti(double value, int64_t& centi) {
  // In the default rounding mode a tie goes to the even number: 0.125 gives 12.5 and then 12.
  const double rounded = std::nearbyint(value * 100);
  // -2^63 up to, not including, 2^63: the 64-bit integers.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return false;
  centi = static_cast<int64_t>(rounded);
  return true;
}

std::string TConvTableManager::tablePath(const TConvTableData& table) const {
  // Matches a file name made of the table's name and four more characters. "Temp" read from
  // "Temp.YCT" is written back to that file, not to a second "Temp.yct"; once renamed to "Pump" it
  // goes to "Pump.yct".
  if (table.FileName.size() == table.Name.size() + 4 && table.FileName.compare(0, table.Name.size(), table.Name) == 0)
    return Folders.ConvTables + table.FileName;
  return Folders.ConvTables + table.Name + ".yct";
}

std::vector<std::string> TConvTableManager::listTableFiles() const {
  std::vector<std::string> names, tables;
  ListFolder(Folders.ConvTables, names);
  // Sorting makes the order of the loaded tables independent of the order in which the folder
  // lists its files.
  std::sort(names.begin(), names.end());
  for (const auto& n : names)
    if (n.size() > 4 && endsWithNoCase(n, ".yct") && FileExists(Folders.ConvTables + n)) tables.push_back(n);
  return tables;
}

// Needs a row in TableNames for every node below NodeCount, which SetNodeCount provides.
void TConvTableManager::LoadTableNames(int firstNode) {
  if (firstNode >= NodeCount) return;
  TMemIniFile ini(Folders.ConvTables + "ConvTables.ini");
  std::vector<std::string> tables = listTableFiles();
  for (auto& file : tables) file.resize(file.size() - 4);
  for (int i = std::max(firstNode, 0); i < NodeCount; ++i)
    for (int j = 0; j < ConvChannelCount; ++j) {
      std::string name =
          ini.ReadString("CONV_TABLE_NAMES", "NODE_" + std::to_string(i) + "_CONV_TABLE_" + std::to_string(j), "");
      // A name that is not a plain file name never reaches the file system;
      // one whose table file the folder lacks is dropped.
      if (!IsPlainFileName(name) || std::find(tables.begin(), tables.end(), name) == tables.end()) name.clear();
      TableNames[static_cast<size_t>(i)][static_cast<size_t>(j)] = name;
    }
}

// Order matters: names first, then the tables, then the formulas, which can raise the node count,
// and last the names of the nodes so added. With namesOnly the tables and formulas in memory stay
// as they are.
void TConvTableManager::LoadFromFiles(bool namesOnly) {
  LoadTableNames(0);
  if (namesOnly) return;
  // Remembered before the formula sections can raise NodeCount; nodes from here on still need
  // their names.
  const int namesRead = NodeCount;

  const std::vector<std::string> files = listTableFiles();
  TableFiles.clear();
  for (const auto& file : files) TableFiles.push_back(file.substr(0, file.size() - 4));
  Tables.assign(TableFiles.size(), TConvTableData{});
  for (size_t k = 0; k < TableFiles.size(); ++k) {
    const std::string& name = TableFiles[k];
    TMemIniFile ini(Folders.ConvTables + files[k]);
    auto& t = Tables[k];
    t.Name = name;
    t.FileName = files[k];
    t.XAxis = ini.ReadString(name, "XAxis", "");
    t.YAxis = ini.ReadString(name, "YAxis", "");
    t.XUnits = ini.ReadString(name, "XUnits", "mV");
    t.YUnits = ini.ReadString(name, "YUnits", "");
    t.Method = ini.ReadInteger(name, "Method", 0);
    t.ConvType = ini.ReadString(name, "ConvType", "");
    const std::string values = name + "_CONVTABLEVALUES";
    // The points are gathered and sorted once by input value, placed as
    // adding them one by one would (a later point of an equal input before
    // the earlier ones), without moving the table for every point. A point's
    // number names the key its value is read from: the key at hand when that
    // is its name (keys are unique whatever their case), else the one named.
    TConvTablePoint point;
    const auto valueOf = [&](const std::string& key, const std::string& value, const std::string& prefix, long number) {
      const std::string digits = std::to_string(number);
      // "InputValue7" is its own name and its text is used directly. "InputValue007" also has
      // number 7 but is not that name, so the value comes from the key "InputValue7".
      const bool named = key.size() == prefix.size() + digits.size() && key.compare(0, prefix.size(), prefix) == 0 &&
                         key.compare(prefix.size(), digits.size(), digits) == 0;
      return named ? tableNumber(value) : ini.ReadFloat(values, prefix + digits, 0);
    };
    static const std::string kInput = "InputValue", kOutput = "OutputValue";
    ini.ForEachValue(values, [&](const std::string& key, const std::string& value) {
      long number = lastDigitRun(key);
      if (number < 0) return;
      if (key.find(kInput) != std::string::npos)
        point.X = valueOf(key, value, kInput, number);
      else if (key.find(kOutput) != std::string::npos)
        point.Y = valueOf(key, value, kOutput, number);
      // The point collects coordinates across keys and is stored once it has both, so input and
      // output may come in either order.
      if (!usable(point.X) || !usable(point.Y)) return;
      t.Points.push_back(point);
      point = TConvTablePoint{};
    });
    // Reversing before the stable sort puts later equals first. Read as (2, a), (1, b), (2, c),
    // the points become (2, c), (1, b), (2, a) and then (1, b), (2, c), (2, a), as AddPoint would
    // have placed them.
    std::reverse(t.Points.begin(), t.Points.end());
    std::stable_sort(t.Points.begin(), t.Points.end(),
                     [](const TConvTablePoint& a, const TConvTablePoint& b) { return a.X < b.X; });
    t.Count = static_cast<int32_t>(t.Points.size());
  }

  // Only channels that have a section are overwritten; the others keep the formula they held
  // before the load.
  TMemIniFile formulas(Folders.ConvTables + "FormulaData.ini");
  std::vector<std::string> sections;
  formulas.ReadSections(sections);
  for (const auto& section : sections) {
    // The first digit run is the node and the last one after it the channel: "NODE_12_CHANNEL_3"
    // gives node 12 and channel 3. A section that ends with its first number names no channel and
    // is skipped.
    size_t a = section.find_first_of("0123456789");
    if (a == std::string::npos) continue;
    size_t aEnd = section.find_first_not_of("0123456789", a);
    if (aEnd == std::string::npos) continue;
    std::string rest = section.substr(aEnd);
    long channel = lastDigitRun(rest);
    std::string nodeText = section.substr(a, aEnd - a);
    // Three digits at most keep std::stol within range.
    if (channel < 0 || nodeText.size() > 3) continue;
    long node = std::stol(nodeText);
    // Node 254 is the last that fits, as SetNodeCount stops at 255 nodes. A higher one would index
    // past the rows of Formulas.
    if (node > 254) continue;
    // A section counts its node in, even one of a channel that has no formula.
    if (node + 1 > NodeCount) SetNodeCount(static_cast<int>(node) + 1);
    if (channel > 18) continue;
    TFormulaData f;
    f.Use = formulas.ReadBool(section, "Use", false);
    f.UnitsY = formulas.ReadString(section, "UnitsY", "");
    // Coefficient counts are bounded: a polynomial of a module channel has a
    // handful of terms, and a damaged count must not allocate without end.
    f.Count = std::clamp(formulas.ReadInteger(section, "Count", 0), 0, 64);
    for (int k = 0; k < f.Count; ++k) f.Coefficients.push_back(formulas.ReadFloat(section, "A" + std::to_string(k), 0));
    auto& target = Formulas[static_cast<size_t>(node)][static_cast<size_t>(channel)];
    target = f;
    target.Present = f.Count > 0;
  }
  // Nodes that only the formulas brought in hold their table assignments
  // too: every node's keys are written back at exit, and unread ones would
  // be written empty.
  LoadTableNames(namesRead);
}

bool TConvTableManager::SaveToFiles(bool deleteAllFirst) {
  // The failures describe the latest save only. A file that fails does not stop the remaining ones
  // from being written.
  saveFailures_.clear();
  // Every file is written beside itself and renamed over the old one: a
  // write that fails leaves the file as it was.
  const auto update = [this](TMemIniFile& ini) {
    if (!ini.UpdateFile()) saveFailures_.push_back(UpdateFailureText(ini));
  };
  {
    // Unlike the table and formula files, this one is not cleared first, so keys of nodes from
    // NodeCount upwards stay in it.
    TMemIniFile ini(Folders.ConvTables + "ConvTables.ini");
    for (size_t i = 0; i < TableNames.size() && i < NodeCount; ++i)
      for (int j = 0; j < ConvChannelCount; ++j)
        ini.WriteString("CONV_TABLE_NAMES", "NODE_" + std::to_string(i) + "_CONV_TABLE_" + std::to_string(j),
                        TableNames[i][static_cast<size_t>(j)]);
    update(ini);
  }
  std::vector<std::string> tableFiles;
  for (const auto& t : Tables) {
    if (!IsPlainFileName(t.Name)) {
      saveFailures_.push_back(
          CannotWriteText(Folders.ConvTables + t.Name + ".yct", "the table's name is no file name"));
      continue;
    }
    // Noted before the write, so that a table whose write fails still has its old file kept from
    // the deletion below.
    tableFiles.push_back(tablePath(t));
    TMemIniFile ini(tableFiles.back());
    // Without clearing, a table that has lost points would keep their old keys in the file and get
    // them back on the next load.
    ini.Clear();
    ini.WriteString(t.Name, "XAxis", t.XAxis);
    ini.WriteString(t.Name, "YAxis", t.YAxis);
    ini.WriteString(t.Name, "XUnits", t.XUnits);
    ini.WriteString(t.Name, "YUnits", t.YUnits);
    ini.WriteInteger(t.Name, "Method", t.Method);
    ini.WriteString(t.Name, "ConvType", t.ConvType);
    const std::string values = t.Name + "_CONVTABLEVALUES";
    for (size_t k = 0; k < t.Points.size(); ++k) {
      ini.WriteFloat(values, "InputValue" + std::to_string(k + 1), t.Points[k].X);
      ini.WriteFloat(values, "OutputValue" + std::to_string(k + 1), t.Points[k].Y);
    }
    update(ini);
  }
  // The files of tables no longer held go once the held ones are written;
  // a held table's file stays, in its old version where the write failed.
  if (deleteAllFirst)
    for (const auto& n : listTableFiles())
      if (std::find(tableFiles.begin(), tableFiles.end(), Folders.ConvTables + n) == tableFiles.end())
        DeleteFile(Folders.ConvTables + n);
  TMemIniFile formulas(Folders.ConvTables + "FormulaData.ini");
  // Cleared so that formulas no longer present lose their sections.
  formulas.Clear();
  for (size_t i = 0; i < Formulas.size() && i < NodeCount; ++i)
    for (int j = 0; j < ConvChannelCount; ++j) {
      const auto& f = Formulas[i][static_cast<size_t>(j)];
      if (!f.Present) continue;
      const std::string section = "NODE_" + std::to_string(i) + "_CHANNEL_" + std::to_string(j);
      formulas.WriteBool(section, "Use", f.Use);
      formulas.WriteString(section, "UnitsY", f.UnitsY);
      formulas.WriteInteger(section, "Count", f.Count);
      for (int k = 0; k < f.Count && k < static_cast<int>(f.Coefficients.size()); ++k)
        formulas.WriteFloat(section, "A" + std::to_string(k), f.Coefficients[static_cast<size_t>(k)]);
    }
  update(formulas);
  return saveFailures_.empty();
}

// Empties the contents but keeps a row for each node, so the current node's index stays valid.
// Node count, channel frames and selection are not touched.
void TConvTableManager::Clear() {
  for (auto& node : TableNames)
    for (auto& n : node) n.clear();
  Tables.clear();
  for (auto& node : Formulas)
    for (auto& f : node) {
      f.Use = false;
      f.Count = 0;
      f.Coefficients.clear();
      f.Present = false;
    }
}

// The two managers must be different objects, since the destination is emptied first. The node
// count is set before anything is assigned, because AssignTable and StoreFormula ignore nodes
// without a row.
void CopyConvTables(TConvTableManager& source, TConvTableManager& destination) {
  destination.Clear();
  destination.Updating = true;
  destination.SetNodeCount(source.NodeCount);
  destination.CurrentNode = source.CurrentNode;
  destination.SetAdcUnits(source.AdcUnits);
  for (int i = 0; i < source.NodeCount; ++i)
    for (int j = 0; j < ConvChannelCount; ++j) destination.AssignTable(source.GetChannelTableName(i, j), j, i);
  // Stored after SetAdcUnits, so the tables keep the XUnits they have in the source.
  for (int k = 0; k < source.GetTableCount(); ++k) destination.StoreTable(source.GetTable(k), k);
  // Asked without defaults, so copying does not create formulas in the source.
  for (int i = 0; i < source.NodeCount; ++i)
    for (int j = 0; j < ConvChannelCount; ++j) destination.StoreFormula(source.GetFormula(i, j, false), j, i);
  destination.Updating = false;
}

}  // namespace qdek::moduletool
