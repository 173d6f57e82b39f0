/*
 * Keeps the state behind the measurement page: which buttons are enabled or pressed and what the
 * conversion field says for the current channel. The channel itself, its table and its formula
 * live in tool_.ConvTables, so a choice is stored there first and the display is then worked out
 * again from it. SelectChannelTag sets the channel that the later calls act on. Choosing a table
 * turns the formula off and the other way round. ScopeAdd and ScopeDel work on that same channel.
 */
#include "moduletool/TMeasurement.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

std::string ChannelHint(int tag) {
  if (tag >= 1 && tag <= 8) return "ADC" + IntToStr(tag - 1);
  if (tag >= 9 && tag <= 11) return "Ch" + IntToStr(tag - 8);
  if (tag >= 12 && tag <= 19) return "TC" + IntToStr(tag - 12);
  if (tag == 20) return "PINs";
  return {};
}

void TMeasurement::SelectChannelTag(int tag) {
  const int channel = tag - 1;
  tool_.ConvTables.SetCurrentChannel(channel);
  // Channels 0 to 10, the ADC inputs and Ch1 to Ch3, can have a table or formula; the
  // thermocouples start at 11 and the shared PINs button gives 19.
  TablesEnabled = FormulaEnabled = channel <= 10 && PageActive;
  NotUseEnabled = TablesEnabled && tool_.ConvTables.HasConversion(channel);
  ScopeEnabled = PageActive;
  ShowTableAssignment(tool_.ConvTables.GetChannelTableName(-1, channel));
  ShowFormulaState();
  UpdateConversionDisplay();
  ScopeButtonIsDel = tool_.Scope.Signals.FindByChannel(channel) != nullptr;
}

void TMeasurement::UpdateConversionDisplay() {
  TConvTableManager& conv = tool_.ConvTables;
  const int channel = Channel();
  const std::string table = conv.GetChannelTableName(-1, channel);
  const TFormulaData f = conv.GetFormula(-1, channel, false);
  const bool formula = f.Use && f.Present;
  FieldVisible = !table.empty() || formula;
  // Channels above 10 count as converted without a table or formula.
  ConvertedEnabled = FieldVisible || channel > 10;
  NotUseEnabled = false;
  ValuesVisible = channel < 19;
  if (formula) {
    FieldLabel = "Formula";
    FieldText = "Y = " + conv.GetChannelFormulaText(channel);
    FieldSuffix = f.UnitsY.empty() ? std::string() : " , " + f.UnitsY;
    NotUseEnabled = true;
  }
  // Coming after the formula, a table overwrites its label and text when a channel has both.
  if (!table.empty()) {
    FieldLabel = "Conversion Table";
    FieldText = table;
    FieldSuffix.clear();
    NotUseEnabled = true;
  }
}

void TMeasurement::RefreshTableList() {
  TableList.clear();
  std::vector<std::string> names;
  ListFolder(tool_.ConvTables.Folders.ConvTables, names);
  // The length test passes over a file named just ".yct", which would give an empty table name.
  for (const auto& n : names)
    if (n.size() > 4 && LowerCase(n.substr(n.size() - 4)) == ".yct") TableList.push_back(n.substr(0, n.size() - 4));
  std::sort(TableList.begin(), TableList.end());
}

std::string TMeasurement::TickedTable() const {
  const std::string name = tool_.ConvTables.GetChannelTableName(-1, Channel());
  return std::find(TableList.begin(), TableList.end(), name) != TableList.end() ? name : std::string();
}

void TMeasurement::ShowTableAssignment(const std::string& name) {
  tool_.ConvTables.TableInUse = false;
  TablesDown = !name.empty() && std::find(TableList.begin(), TableList.end(), name) != TableList.end();
  UpdateConversionDisplay();
}

void TMeasurement::ShowFormulaState() {
  const TFormulaData f = tool_.ConvTables.GetFormula(-1, Channel(), false);
  if (f.Use && f.Present) {
    TablesDown = false;
    tool_.ConvTables.UpdateChannelUnits(Channel());
    FormulaDown = true;
  } else {
    FormulaDown = false;
  }
}

void TMeasurement::SetFormulaUse(bool use) {
  TConvTableManager& conv = tool_.ConvTables;
  TFormulaData f = conv.GetFormula(-1, Channel(), use);
  f.Use = use;
  conv.StoreFormula(f, Channel(), -1);
  if (use) {
    // Turning the formula on takes the channel's table away; turning it off leaves the table
    // alone, so NotUse and ChooseTable assign the table themselves.
    conv.AssignTable("", Channel(), -1);
    ShowTableAssignment("");
  }
}

void TMeasurement::ChooseTable(const std::string& chosen) {
  FormulaDown = false;
  // Choosing the ticked table takes it away.
  const std::string name = chosen == TickedTable() ? std::string() : chosen;
  SetFormulaUse(false);
  tool_.ConvTables.AssignTable(name, Channel(), -1);
  ShowTableAssignment(name);
}

void TMeasurement::ToggleFormula(bool down) {
  TablesDown = false;
  FormulaDown = down;
  SetFormulaUse(down);
  tool_.ConvTables.UpdateChannelUnits(Channel());
  UpdateConversionDisplay();
}

void TMeasurement::NotUse() {
  ToggleFormula(false);
  tool_.ConvTables.AssignTable("", Channel(), -1);
  ShowTableAssignment("");
}

bool TMeasurement::ScopeAdd() {
  bool appended = false;
  auto add = [&](int channel) {
    auto signal = tool_.CreateChannelSignal(channel);
    // Only a result of 1 counts as a new signal; with any other the caller is not told to build
    // the scope again.
    if (signal && tool_.Scope.AddSignal(std::move(signal)) == 1) appended = true;
  };
  if (Channel() < 19) {
    add(Channel());
  } else {
    for (int c = 19; c <= 22; ++c) add(c);
  }
  if (appended) ScopeButtonIsDel = true;
  return appended;
}

// Goes through the grid rows rather than the scope's signals, and returns true even when no row
// matched.
bool TMeasurement::ScopeDel(const std::vector<int>& rowChannels) {
  const bool pins = Channel() >= 19;
  for (int c : rowChannels)
    if (pins ? c >= 19 && c <= 22 : c == Channel()) tool_.Scope.RemoveSignal(c);
  ScopeButtonIsDel = false;
  return true;
}

void TMeasurement::AllAdd() {
  for (int c = 0; c < TScopeManager::ChannelCount; ++c)
    if (!tool_.Scope.Signals.FindByChannel(c)) tool_.Scope.AddSignal(tool_.CreateChannelSignal(c));
  ScopeButtonIsDel = true;
}

void TMeasurement::AllDel() {
  tool_.Scope.Signals.Clear();
  ScopeButtonIsDel = false;
}

std::string TMeasurement::RawText() const { return FormatFloat("0.000", tool_.ConvTables.CurrentRaw); }

std::string TMeasurement::ValueText() const { return FormatFloat("0.000", tool_.ConvTables.CurrentValue); }

int TMeasurement::ValueColour() const {
  const TConvTableManager& conv = tool_.ConvTables;
  // With a table in use the colour tells whether the value is inside its range; otherwise a
  // ConversionState of 0 gives black and other states green.
  if (conv.TableInUse) return conv.InRange ? 1 : 2;
  return conv.ConversionState == 0 ? 0 : 1;
}

std::string TMeasurement::RangeText() const {
  const TConvTableManager& conv = tool_.ConvTables;
  if (!conv.TableInUse) return {};
  return conv.InRange ? "in range" : "out of range";
}

}  // namespace qdek::moduletool
