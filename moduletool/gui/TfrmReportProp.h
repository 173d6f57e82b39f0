#pragma once
// The report-settings form: the nominal values offered per channel kind with
// the flags that choose the calibration table's default columns
// ("nominal.ini"), and the user, due-date interval and test equipment of the
// calibration report ("reports.ini"). Ok stores and applies them; Cancel
// leaves both files as they were.
#include <QDialog>
#include <string>

#include "moduletool/ReportProp.h"

class QLineEdit;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;

namespace qdek::moduletool {

class TCalibrationManager;

class TfrmReportProp : public QDialog {
  Q_OBJECT
 public:
  // iniFolder holds "reports.ini" and "nominal.ini".
  explicit TfrmReportProp(const std::string& iniFolder, QWidget* parent = nullptr);

  // The nominal lists and use flags into the manager, when one is attached.
  void ApplyNominals();
  void agbDefaultClick();
  void done(int result) override;

  TCalibrationManager* FManager = nullptr;
  const TNominalSettings& Nominals() const { return nominals_; }
  QTableWidget* Grid(int tag) const { return tag == 1 ? asgNominalADC_ : asgNominalTC_; }

 private:
  void FillNominalGrids();
  // The edited nominal cell into the value list; the cell shows the stored value.
  void commitCell(QTableWidgetItem* item);

  std::string FReportsIni, FNominalIni;
  TNominalSettings nominals_;
  TReportSettings report_;
  QTableWidget *asgNominalADC_, *asgNominalTC_;
  QLineEdit* aeMainUser_;
  QSpinBox *aeMainRepNum_, *aeMainRepNext_;
  QLineEdit *aeTE_ADC_Name_, *aeTE_ADC_Model_, *aeTE_ADC_SN_;
  QLineEdit *aeTE_TC_Name_, *aeTE_TC_Model_, *aeTE_TC_SN_;
  bool filling_ = false;
};

}  // namespace qdek::moduletool
