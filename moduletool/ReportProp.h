#pragma once
// The settings behind the calibration report and the calibration page's
// nominal values: "reports.ini" and "nominal.ini".
#include <array>
#include <string>

namespace qdek::moduletool {

class TCalibrationManager;

struct TReportSettings {
  std::string User = "Tamrix Q-Dek Cal";
  int ReportNext = 12;
  int ReportNumber = 1;
  std::string AdcName, AdcModel, AdcSerial;
  std::string TcName, TcModel, TcSerial;

  void Read(const std::string& reportsIni);
  // REPORT NUMBER is advanced only by the report itself. False when the file
  // cannot be written; failure then says so, naming it.
  bool Write(const std::string& reportsIni, std::string* failure = nullptr) const;
};

struct TNominalSettings {
  static constexpr std::array<int, 9> AdcDefaults{-40, -25, -12, -9, 0, 9, 12, 25, 40};
  static constexpr std::array<int, 9> TcDefaults{-100, -50, 0, 50, 100, 200, 400, 800, 1200};
  static constexpr std::array<int, 9> AdcDefaultUse{0, 0, 1, 1, 0, 1, 1, 0, 0};
  static constexpr std::array<int, 9> TcDefaultUse{0, 1, 1, 0, 1, 1, 0, 0, 0};

  std::array<int, 9> AdcValues = AdcDefaults, TcValues = TcDefaults;
  std::array<int, 9> AdcUse = AdcDefaultUse, TcUse = TcDefaultUse;

  void Read(const std::string& nominalIni);
  bool Write(const std::string& nominalIni, std::string* failure = nullptr) const;
  void ApplyNominals(TCalibrationManager& manager) const;
};

}  // namespace qdek::moduletool
