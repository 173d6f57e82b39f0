/*
 * Keeps the report settings and the calibration nominals in INI files and passes the nominals on
 * to the calibration manager. A read replaces all the fields, taking a default for each key that
 * is absent. A write sets its values in the memory copy of the file and ends in a shared helper
 * that stores it and words a failure. Nominals from the file take effect only when Read is
 * followed by ApplyNominals.
 */
#include "moduletool/ReportProp.h"

#include <vector>

#include "moduletool/TCalibrationManager.h"
#include "platform/IniFiles.h"
#include "platform/WriteFailures.h"

namespace qdek::moduletool {

void TReportSettings::Read(const std::string& reportsIni) {
  TMemIniFile ini(reportsIni);
  User = ini.ReadString("GENERAL", "USER", "Tamrix Q-Dek Cal");
  ReportNext = ini.ReadInteger("GENERAL", "REPORT NEXT", 12);
  ReportNumber = ini.ReadInteger("GENERAL", "REPORT NUMBER", 1);
  AdcName = ini.ReadString("ADC TEST EQU", "NAME", "");
  AdcModel = ini.ReadString("ADC TEST EQU", "MODEL", "");
  AdcSerial = ini.ReadString("ADC TEST EQU", "SN", "");
  TcName = ini.ReadString("TC TEST EQU", "NAME", "");
  TcModel = ini.ReadString("TC TEST EQU", "MODEL", "");
  TcSerial = ini.ReadString("TC TEST EQU", "SN", "");
}

namespace {

// The failure text is filled only when the update fails and may be null; on success it keeps its
// old content, so the result alone tells the outcome.
bool update(TMemIniFile& ini, std::string* failure) {
  if (ini.UpdateFile()) return true;
  if (failure) *failure = UpdateFailureText(ini);
  return false;
}

}  // namespace

bool TReportSettings::Write(const std::string& reportsIni, std::string* failure) const {
  TMemIniFile ini(reportsIni);
  ini.WriteString("GENERAL", "USER", User);
  ini.WriteInteger("GENERAL", "REPORT NEXT", ReportNext);
  ini.WriteString("ADC TEST EQU", "NAME", AdcName);
  ini.WriteString("ADC TEST EQU", "MODEL", AdcModel);
  ini.WriteString("ADC TEST EQU", "SN", AdcSerial);
  ini.WriteString("TC TEST EQU", "NAME", TcName);
  ini.WriteString("TC TEST EQU", "MODEL", TcModel);
  ini.WriteString("TC TEST EQU", "SN", TcSerial);
  return update(ini, failure);
}

// Missing keys fall back on the default of the same index: without its keys, ADC3 reads -9 with
// its use flag set to 1.
void TNominalSettings::Read(const std::string& nominalIni) {
  TMemIniFile ini(nominalIni);
  for (size_t n = 0; n < 9; ++n) {
    const std::string adc = "ADC" + std::to_string(n), tc = "TC" + std::to_string(n);
    AdcValues[n] = ini.ReadInteger(adc, "VAL", AdcDefaults[n]);
    AdcUse[n] = ini.ReadInteger(adc, "USE", AdcDefaultUse[n]);
    TcValues[n] = ini.ReadInteger(tc, "VAL", TcDefaults[n]);
    TcUse[n] = ini.ReadInteger(tc, "USE", TcDefaultUse[n]);
  }
}

bool TNominalSettings::Write(const std::string& nominalIni, std::string* failure) const {
  TMemIniFile ini(nominalIni);
  for (size_t n = 0; n < 9; ++n) {
    const std::string adc = "ADC" + std::to_string(n);
    ini.WriteInteger(adc, "VAL", AdcValues[n]);
    ini.WriteInteger(adc, "USE", AdcUse[n]);
  }
  for (size_t n = 0; n < 9; ++n) {
    const std::string tc = "TC" + std::to_string(n);
    ini.WriteInteger(tc, "VAL", TcValues[n]);
    ini.WriteInteger(tc, "USE", TcUse[n]);
  }
  return update(ini, failure);
}

void TNominalSettings::ApplyNominals(TCalibrationManager& manager) const {
  auto list = [](const std::array<int, 9>& a) { return std::vector<double>(a.begin(), a.end()); };
  // Values go in before flags, because the flag calls copy the nominals as they stand at that
  // moment into the columns. The default flags pick -12, -9, 9 and 12 V, and -50, 0, 100 and 200
  // degC.
  manager.SetNominals(list(AdcValues), 1);
  manager.SetNominals(list(TcValues), 2);
  manager.SetNominals(list(AdcUse), 3);
  manager.SetNominals(list(TcUse), 4);
}

}  // namespace qdek::moduletool
