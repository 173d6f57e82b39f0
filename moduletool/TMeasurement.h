#pragma once
// The Measurement page without its widgets: the channel chosen, what the
// conversion part of the page shows and enables, the table and formula
// choices, the scope channels added and removed, and the choice of format of
// the scope data export. The page shows this state and forwards its events.
#include <cstdint>
#include <string>
#include <vector>

#include "moduletool/TModuleTool.h"

namespace qdek::moduletool {

// The button of a channel: channels 19 to 22 share the "PINs" button (tag 20).
inline int ChannelButtonTag(int channel) { return channel >= 19 ? 20 : channel + 1; }
// The channel's label on the page and in the scope: "ADC0", "Ch1", "TC3", "PINs".
std::string ChannelHint(int tag);

class TMeasurement {
 public:
  explicit TMeasurement(TModuleTool& tool) : tool_(tool) {}

  // rbConvTblClick: the channel of the button with that tag becomes current.
  void SelectChannelTag(int tag);
  int Channel() const { return tool_.ConvTables.CurrentChannel; }
  bool PageActive = false;

  // What the conversion part shows.
  void UpdateConversionDisplay();
  bool TablesEnabled = false, FormulaEnabled = false, NotUseEnabled = false, ScopeEnabled = false;
  bool TablesDown = false, FormulaDown = false;
  bool FieldVisible = false, ConvertedEnabled = false, ValuesVisible = true;
  std::string FieldLabel, FieldText, FieldSuffix;
  // The scope tool button carries "Scope Del" (true) or "Scope Add".
  bool ScopeButtonIsDel = false;

  // The conversion tables folder's tables (lbConvTablesList) and the one ticked.
  void RefreshTableList();
  std::vector<std::string> TableList;
  std::string TickedTable() const;

  // A table chosen in the menu: the ticked one removes the table.
  void ChooseTable(const std::string& name);
  // The "Formula" button toggled; "Not Use" removes table and formula.
  void ToggleFormula(bool down);
  void NotUse();
  void SetFormulaUse(bool use);

  // Scope channels. True when the scope has to be built again.
  bool ScopeAdd();
  // rowChannels: the channel index of each scope grid row (-1 where a row
  // holds none). Every row of the current channel, or for "PINs" every row
  // of a status channel, loses its scope channel.
  bool ScopeDel(const std::vector<int>& rowChannels);
  void AllAdd();
  void AllDel();

  // The value fields for the safety timer's refresh.
  std::string RawText() const;
  std::string ValueText() const;
  // 0 black, 1 green, 2 red; the range caption's text.
  int ValueColour() const;
  std::string RangeText() const;

 private:
  void ShowTableAssignment(const std::string& name);
  void ShowFormulaState();
  TModuleTool& tool_;
};

}  // namespace qdek::moduletool
