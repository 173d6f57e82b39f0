#pragma once
// The Calibration page: the channel choice with every channel's last reading,
// the live statistics of the chosen channel, the nominal of the point to
// take, the Start/Stop of a measurement, the calibration table coloured by
// noise class, the noise tolerances and the report settings.
#include "moduletool/gui/ParameterPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace qdek::moduletool {

class TCalibrationPage : public TParameterPage {
  Q_OBJECT
 public:
  explicit TCalibrationPage(TParameterPages& owner, QWidget* parent = nullptr);
  ~TCalibrationPage() override;
  TCalibrationPage(const TCalibrationPage&) = delete;
  TCalibrationPage& operator=(const TCalibrationPage&) = delete;

  void ShowValues() override;
  void TakeValues() override {}
  // Load switches calibration mode on; Commit writes the table to the module.
  bool OwnLoad() override;
  bool OwnCommit(bool fromUser) override;
  // Leaving the page: calibration mode off.
  void LeavePage() override;

  void rbChannelClick(int tag);
  void asgCalTableClickCell(int row, int column);
  void acbCalPointChange(int index);
  void epbStartCalClick();
  void FillCalibrationTable();
  // The cell of the current point clicked again (after the table was read).
  void ReselectCalibrationPoint();
  // One safety-timer tick while calibration mode is on.
  void RefreshCalibrationDisplay();
  void ToleranceStep(bool green, bool up);
  void ToleranceDefault();
  void agbReportPropClick();
  void actClearSourceExecute();
  void actClearCalExecute();

  QTableWidget* Table() const { return asgCalTable_; }

 private:
  void showMeasurement();
  void showTolerances();
  void setMeasuring(bool on);
  QRadioButton* channelButton(int tag) const;
  int nextChannelTag() const;

  QTableWidget* asgCalTable_;
  QComboBox* acbCalPoint_;
  QPushButton* epbStartCal_;
  QProgressBar* apbNoise_;
  QLineEdit *aeSamples_, *aeAverage_, *aeNoise_, *aeMeasured_;
  QLabel *lMeasured_, *lUnits_;
  QLineEdit *aeToleranceGreen_, *aeToleranceOrange_;
  QPushButton* agbReportProp_;
  QCheckBox* cbNextChannel_;
  int FToleranceKind = 0;
  double FToleranceStep = 5.0;
};

}  // namespace qdek::moduletool
