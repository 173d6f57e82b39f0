/*
 * Moves the values of page controls and the tool's own settings between memory and an ini file,
 * and sets controls from values handed in by a caller. Page values go through WritePageValues and
 * ReadPageValues, which share ControlKey so that both sides agree on the key; identifier histories
 * have their own section per combo box. TModuleConfig does the same for the settings that belong
 * to no page. Apart from WriteDefaults, the writers only fill the ini object they are given, so
 * the caller has to call UpdateFile to get the values onto disk.
 */
#include "moduletool/TModuleSettings.h"

#include <algorithm>

#include "foundation/CommonFunc.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"

namespace qdek::moduletool {

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Hidden controls take no part in saving, loading or setting: their values stay as they are, and
// so do their keys in the ini.
bool visited(const TPageControl& c) { return c.Visible; }

// An index outside the list is still stored, but the shown text then stays as it was.
void setComboIndex(TPageControl& c, int index) {
  c.ItemIndex = index;
  if (index >= 0 && index < static_cast<int>(c.Items.size())) c.Text = c.Items[static_cast<size_t>(index)];
}

}  // namespace

// Cuts the first match of each prefix wherever it stands in the name, then converts to upper case:
// "echbLoadExport" becomes "LOADEXPORT". Values already stored are found by this key, so a changed
// rule or a renamed control loses them.
std::string ControlKey(const std::string& componentName) {
  std::string key = componentName;
  for (const char* prefix : {"ecb", "echb", "erg", "ae_"}) {
    auto at = key.find(prefix);
    if (at != std::string::npos) key.erase(at, std::char_traits<char>::length(prefix));
  }
  return UpperCase(key);
}

void WritePageValues(TMemIniFile& ini, const std::string& section, bool allCombos,
                     const std::vector<TPageControl>& page) {
  for (const auto& c : page) {
    if (!visited(c)) continue;
    const std::string key = ControlKey(c.Name);
    switch (c.Kind) {
      case TControlKind::Combo:
        // Without allCombos, only combo boxes with HelpContext 1 are written; whatever the section
        // already holds for the others stays there.
        if (allCombos || c.HelpContext == 1) ini.WriteString(section, key, c.Text);
        break;
      case TControlKind::CheckBox:
        ini.WriteBool(section, key, c.Checked);
        break;
      case TControlKind::RadioGroup:
        ini.WriteInteger(section, key, c.ItemIndex);
        break;
      case TControlKind::Edit:
        ini.WriteInteger(section, key, c.Value);
        break;
      case TControlKind::Other:
        break;
    }
  }
}

// Each control's present value serves as the default, so a missing key leaves the control
// unchanged. Combo boxes get only their text back, not their ItemIndex.
void ReadPageValues(const TMemIniFile& ini, const std::string& section, std::vector<TPageControl>& page) {
  for (auto& c : page) {
    if (!visited(c)) continue;
    const std::string key = ControlKey(c.Name);
    switch (c.Kind) {
      case TControlKind::Combo:
        c.Text = ini.ReadString(section, key, c.Text);
        break;
      case TControlKind::CheckBox:
        c.Checked = ini.ReadBool(section, key, c.Checked);
        break;
      case TControlKind::RadioGroup:
        c.ItemIndex = ini.ReadInteger(section, key, c.ItemIndex);
        break;
      case TControlKind::Edit:
        c.Value = ini.ReadInt64(section, key, c.Value);
        break;
      case TControlKind::Other:
        break;
    }
  }
}

bool WriteDefaults(const std::string& iniFolder, const std::vector<TPageControl>& analogPage,
                   const std::vector<TPageControl>& digitalPage) {
  const std::string file = IncludeTrailingPathDelimiter(iniFolder) + "default.ini";
  // The old file goes first and the ini is cleared as well, so no key from an earlier set of
  // defaults survives.
  DeleteFile(file);
  TMemIniFile ini(file);
  ini.Clear();
  WritePageValues(ini, "DEFAULT", true, analogPage);
  // Both pages share one section; where two controls yield the same key, the digital page is
  // written last and wins.
  WritePageValues(ini, "DEFAULT", true, digitalPage);
  return ini.UpdateFile();
}

// The section is the full control name in upper case, prefix included, unlike the keys made by
// ControlKey. When a list has become shorter, entries past the new COUNT may remain in the ini,
// but LoadIdLists does not read them.
void SaveIdLists(TMemIniFile& ini, const std::vector<TPageControl>& page) {
  for (const auto& c : page) {
    if (!visited(c) || c.Kind != TControlKind::Combo || !contains(c.Name, "_ID")) continue;
    const std::string section = UpperCase(c.Name);
    ini.WriteInteger(section, "COUNT", static_cast<int64_t>(c.Items.size()));
    for (size_t i = 0; i < c.Items.size(); ++i) ini.WriteString(section, std::to_string(i), c.Items[i]);
  }
}

void LoadIdLists(const TMemIniFile& ini, std::vector<TPageControl>& page) {
  for (auto& c : page) {
    if (!visited(c) || c.Kind != TControlKind::Combo || !contains(c.Name, "_ID")) continue;
    const std::string section = UpperCase(c.Name);
    // Cleared before reading, so a missing section gives an empty list instead of the old one.
    c.Items.clear();
    // A history of a few hundred identifiers is plenty; a damaged COUNT must
    // not make the loop run for billions of keys.
    const int count = std::clamp(ini.ReadInteger(section, "COUNT", 0), 0, 4096);
    for (int i = 0; i < count; ++i) {
      std::string item = ini.ReadString(section, std::to_string(i), "");
      // Gaps close up: with COUNT 3 and no key "1", the list ends up with two items.
      if (!item.empty()) c.Items.push_back(item);
    }
  }
}

// Clears hidden combo boxes too, which SaveIdLists and LoadIdLists pass over.
void ClearIdLists(std::vector<TPageControl>& page) {
  for (auto& c : page)
    if (c.Kind == TControlKind::Combo && contains(c.Name, "_ID")) c.Items.clear();
}

// The name is a case-sensitive part of the control name, so one call may set several combo boxes.
// It also picks the conversion, and the first matching branch wins. The result says whether a
// visible combo box matched, even if no branch applied to it.
bool SetComboFromValue(std::vector<TPageControl>& page, const std::string& name, int64_t value,
                       const std::string& valueText) {
  bool any = false;
  for (auto& c : page) {
    if (!visited(c) || c.Kind != TControlKind::Combo || !contains(c.Name, name)) continue;
    any = true;
    if (contains(name, "Rate")) {
      // 10000 stands for a message that is switched off; 50 shows as "50 ms".
      c.Text = value == 10000 ? "Not Use" : IntToStr(value) + " ms";
    } else if (contains(name, "HwRange") || contains(name, "SR_")) {
      // These values count from 1 and the list from 0, so value 1 selects the first item. Value 0
      // gives index -1 and keeps the old text.
      setComboIndex(c, static_cast<int>(value - 1));
    } else if (contains(name, "Function") || contains(name, "Mode_Out")) {
      auto it = std::find(c.Items.begin(), c.Items.end(), valueText);
      // A text that is not in the list falls back to the first item.
      setComboIndex(c, it == c.Items.end() ? 0 : static_cast<int>(it - c.Items.begin()));
    } else if (contains(name, "_ID")) {
      // At least two hex digits, so 10 shows as "0x0A".
      c.Text = "0x" + IntToHex(static_cast<uint64_t>(value), 2);
    }
  }
  return any;
}

// The name only decides whether anything happens; the choice then goes to every visible radio
// group of the page, with unknown texts selecting the first item.
void SetEdgeFromValue(std::vector<TPageControl>& page, const std::string& name, const std::string& valueText) {
  if (!contains(name, "Edge")) return;
  for (auto& c : page) {
    if (!visited(c) || c.Kind != TControlKind::RadioGroup) continue;
    auto it = std::find(c.Items.begin(), c.Items.end(), valueText);
    c.ItemIndex = it == c.Items.end() ? 0 : static_cast<int>(it - c.Items.begin());
  }
}

std::optional<int64_t> ComboNumber(const std::string& comboText) {
  // Scans a copy, so the caller's text cannot change; the NoNumber marker becomes an empty
  // optional.
  std::string scan = comboText;
  const int32_t n = ExtractHexNumber(scan, true, true);
  if (n == NoNumber) return std::nullopt;
  return n;
}

void TModuleConfig::Read(TMemIniFile& ini, const std::string& firmwareFolder, const std::string& logFolder,
                         int pageCount, int monitorLeft, int monitorTop) {
  const char* g = "GENERAL";
  // The stored page is read for compatibility but the tool opens on General.
  ini.ReadInteger(g, "PAGE_IDX", pageCount - 1);
  PageIndex = 0;
  HexFileDir = ini.ReadString(g, "HEX_FILE_DIR", firmwareFolder);
  DbcFileDir = ini.ReadString(g, "DBC_FILE_DIR", logFolder);
  Format = ini.ReadString(g, "FORMAT", "Intel");
  LoadData = ini.ReadBool(g, "LOAD_DATA", true);
  LoadExport = ini.ReadBool(g, "LOAD_EXPORT", true);
  AdcUnits = ini.ReadString(g, "ADC_UNITS", "mVolts");
  LoadNodeId = true;  // the check box starts checked; the key is only written
  ScanBaudRate = ini.ReadBool(g, "SCAN_BAUD_RATE", true);
  HwVersion = ini.ReadString(g, "HW_VERSION", "4.2");
  MonitorIndex = ini.ReadInteger(g, "MONITOR_INDEX", 0);
  ScreenLeft = ini.ReadInteger(g, "SCREEN_LEFT", monitorLeft);
  ScreenTop = ini.ReadInteger(g, "SCREEN_TOP", monitorTop);
  ManufacturerMode = ini.ReadBool(g, "MANUFACTURER", false);
  MsgPanelHeight = ini.ReadInteger(g, "MSG_PANEL_HEIGHT", 0);

  BitRate = ini.ReadString("DEVICE", "BIT_RATE", "500 kBit");
  StoredSwitchDelay = ini.ReadInteger("DEVICE", "SWITCH_DELAY", 2048);
  // The stored delay is kept apart in StoredSwitchDelay; the one in SwitchDelay starts at 2048
  // whatever the ini says.
  SwitchDelay = 2048;

  // Removes the keys numbered 0 to 18 from the ini object, which is why Read needs it writable.
  for (int i = 0; i <= 18; ++i) ini.DeleteKey("MEASUREMENT", "CONV_TABLE_CHNL_" + std::to_string(i));

  ToleranceTcMed = ini.ReadFloat("CALIBRATION", "TOLERANCE_TC_MED", 2.5);
  ToleranceTcLow = ini.ReadFloat("CALIBRATION", "TOLERANCE_TC_LOW", 0.5);
  ToleranceAdcMed = ini.ReadFloat("CALIBRATION", "TOLERANCE_ADC_MED", 20);
  ToleranceAdcLow = ini.ReadFloat("CALIBRATION", "TOLERANCE_ADC_LOW", 10);

  InterfaceBaudRate = ini.ReadString("INTERFACE", "BAUD_RATE", "500 kBit");
  ReadCalibrationSettings(ini);
  ReadMeasurementSettings(ini);
}

// BitRate, the switch delays, InterfaceBaudRate and ManufacturerMode are read by Read but not
// written here, so changes to them do not reach the ini this way.
void TModuleConfig::Write(TMemIniFile& ini, int activePage) const {
  WriteGeneral(ini, activePage);
  WriteCalibrationSettings(ini);
  WriteMeasurementSettings(ini);
}

void TModuleConfig::WriteGeneral(TMemIniFile& ini, int activePage) const {
  const char* g = "GENERAL";
  ini.WriteInteger(g, "PAGE_IDX", activePage);
  ini.WriteString(g, "HEX_FILE_DIR", HexFileDir);
  ini.WriteString(g, "DBC_FILE_DIR", DbcFileDir);
  ini.WriteString(g, "FORMAT", Format);
  ini.WriteBool(g, "LOAD_DATA", LoadData);
  ini.WriteBool(g, "LOAD_EXPORT", LoadExport);
  ini.WriteString(g, "ADC_UNITS", AdcUnits);
  ini.WriteBool(g, "LOAD_NODEID", LoadNodeId);
  ini.WriteBool(g, "SCAN_BAUD_RATE", ScanBaudRate);
  ini.WriteString(g, "HW_VERSION", HwVersion);
  ini.WriteInteger(g, "MONITOR_INDEX", MonitorIndex);
  ini.WriteInteger(g, "SCREEN_LEFT", ScreenLeft);
  ini.WriteInteger(g, "SCREEN_TOP", ScreenTop);
  ini.WriteInteger(g, "MSG_PANEL_HEIGHT", MsgPanelHeight);
  // The tolerances are written here although they sit in the CALIBRATION section;
  // WriteCalibrationSettings alone does not store them.
  ini.WriteFloat("CALIBRATION", "TOLERANCE_TC_MED", ToleranceTcMed);
  ini.WriteFloat("CALIBRATION", "TOLERANCE_TC_LOW", ToleranceTcLow);
  ini.WriteFloat("CALIBRATION", "TOLERANCE_ADC_MED", ToleranceAdcMed);
  ini.WriteFloat("CALIBRATION", "TOLERANCE_ADC_LOW", ToleranceAdcLow);
}

void TModuleConfig::ReadCalibrationSettings(const TMemIniFile& ini) {
  GotoNextChannel = ini.ReadBool("CALIBRATION", "GOTO_NEXT_CHANNEL", false);
  CalibrationChannel = ini.ReadInteger("CALIBRATION", "CHANNEL_IDX", 0);
}

void TModuleConfig::WriteCalibrationSettings(TMemIniFile& ini) const {
  ini.WriteBool("CALIBRATION", "GOTO_NEXT_CHANNEL", GotoNextChannel);
  ini.WriteInteger("CALIBRATION", "CHANNEL_IDX", CalibrationChannel);
}

void TModuleConfig::ReadMeasurementSettings(const TMemIniFile& ini) {
  MeasurementChannel = ini.ReadInteger("MEASUREMENT", "CHANNEL_IDX", 0);
}

void TModuleConfig::WriteMeasurementSettings(TMemIniFile& ini) const {
  ini.WriteInteger("MEASUREMENT", "CHANNEL_IDX", MeasurementChannel);
}

// Keeps each name once, in the order of first marking, however often a control changes.
void TChangedControls::MarkChanged(const std::string& name) {
  if (!IsChanged(name)) names_.push_back(name);
}

bool TChangedControls::IsChanged(const std::string& name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

}  // namespace qdek::moduletool
