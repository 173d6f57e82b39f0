#pragma once
// The module tool's own INI files: "config.ini" with its keys and defaults,
// the storing of page controls by control name ("config.ini" page sections
// and "default.ini"), the CAN-identifier histories of "idlists.ini", setting
// controls from named values, and the list of changed controls. The window
// maps its widgets to TPageControl records and back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TMemIniFile;

namespace qdek::moduletool {

// The key of a control: its name without the first "ecb", "echb", "erg" and
// "ae_" (in this order), upper-cased.
std::string ControlKey(const std::string& componentName);

enum class TControlKind { Combo, CheckBox, RadioGroup, Edit, Other };

struct TPageControl {
  std::string Name;
  TControlKind Kind = TControlKind::Other;
  bool Visible = true;
  int HelpContext = 0;
  std::string Text;  // combo text
  bool Checked = false;
  int ItemIndex = -1;  // radio group or combo selection
  int64_t Value = 0;   // edit field
  std::vector<std::string> Items;
};

void WritePageValues(TMemIniFile& ini, const std::string& section, bool allCombos,
                     const std::vector<TPageControl>& page);
// Keys not in the file leave the control unchanged.
void ReadPageValues(const TMemIniFile& ini, const std::string& section, std::vector<TPageControl>& page);
// Section DEFAULT of "default.ini", rewritten from scratch.
bool WriteDefaults(const std::string& iniFolder, const std::vector<TPageControl>& analogPage,
                   const std::vector<TPageControl>& digitalPage);
void SaveIdLists(TMemIniFile& ini, const std::vector<TPageControl>& page);
void LoadIdLists(const TMemIniFile& ini, std::vector<TPageControl>& page);
void ClearIdLists(std::vector<TPageControl>& page);
// Sets the combos whose name contains Name; true when one was set.
bool SetComboFromValue(std::vector<TPageControl>& page, const std::string& name, int64_t value,
                       const std::string& valueText);
void SetEdgeFromValue(std::vector<TPageControl>& page, const std::string& name, const std::string& valueText);
// The number in a combo's text read as hexadecimal; none without hex digits.
std::optional<int64_t> ComboNumber(const std::string& comboText);

// The GENERAL, DEVICE, CALIBRATION, MEASUREMENT and INTERFACE keys of
// "config.ini".
struct TModuleConfig {
  int PageIndex = 0;  // the tool always opens on the General page
  std::string HexFileDir;
  std::string DbcFileDir;
  std::string Format = "Intel";
  bool LoadData = true;
  bool LoadExport = true;
  std::string AdcUnits = "mVolts";
  bool LoadNodeId = true;
  bool ScanBaudRate = true;
  std::string HwVersion = "4.2";
  int MonitorIndex = 0;
  int ScreenLeft = 0;
  int ScreenTop = 0;
  bool ManufacturerMode = false;
  int MsgPanelHeight = 0;
  std::string BitRate = "500 kBit";
  int StoredSwitchDelay = 2048;
  int SwitchDelay = 2048;  // what the field shows: always 2048 at start
  int MeasurementChannel = 0;
  double ToleranceTcMed = 2.5, ToleranceTcLow = 0.5;
  double ToleranceAdcMed = 20, ToleranceAdcLow = 10;
  bool GotoNextChannel = false;
  int CalibrationChannel = 0;
  std::string InterfaceBaudRate = "500 kBit";

  // Reading at start: defaults for what is missing; the MEASUREMENT
  // CONV_TABLE_CHNL_n keys are deleted from the file object.
  void Read(TMemIniFile& ini, const std::string& firmwareFolder, const std::string& logFolder, int pageCount,
            int monitorLeft = 0, int monitorTop = 0);
  // Writing at exit (PAGE_IDX is the active page given): the GENERAL keys
  // and the tolerances, then the calibration and measurement settings.
  void Write(TMemIniFile& ini, int activePage) const;
  // Only the GENERAL keys and the tolerances: the exit writes the pages'
  // sections between them and the calibration and measurement settings.
  void WriteGeneral(TMemIniFile& ini, int activePage) const;
  void ReadCalibrationSettings(const TMemIniFile& ini);
  void WriteCalibrationSettings(TMemIniFile& ini) const;
  void ReadMeasurementSettings(const TMemIniFile& ini);
  void WriteMeasurementSettings(TMemIniFile& ini) const;
};

// Names of the controls the user changed since the last Commit.
class TChangedControls {
 public:
  void MarkChanged(const std::string& name);
  bool IsChanged(const std::string& name) const;
  void Clear() { names_.clear(); }
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

}  // namespace qdek::moduletool
