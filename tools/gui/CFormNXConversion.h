#pragma once
// The conversion-rule dialog of the calculated-signal editor: a new
// conversion typed in as parameters or a table, or the conversion of another
// calculated signal. The checks and the building live in TnxConversionRules.
#include <QDialog>
#include <memory>

#include "formats/TcsConversion.h"
#include "tools/CUnitNXConversionRules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TCCSReader;

class TfrmConversion : public QDialog {
 public:
  explicit TfrmConversion(TCCSReader* reader, QWidget* owner = nullptr);

  TnxConversionRules& Rules() { return rules_; }
  void SetExcludedSignal(TcsData* signal);
  void LoadConversion(const TcsConversion* conversion);
  void SelectConversionSource(TcsData* signal);
  // After OK: the new conversion, or nullptr when the chosen signal's is taken.
  std::unique_ptr<TcsConversion> BuildConversion() const { return rules_.Build(reader_); }
  TcsData* SelectedSignal() const { return rules_.SelectFromItem ? rules_.SelectedItem() : nullptr; }

  QComboBox* cbConversionType = nullptr;
  QLineEdit* edtParameters[6] = {};
  QLineEdit* edtConversionFormula = nullptr;
  QTableWidget* gridConversionTable = nullptr;
  QCheckBox* cbSelectFromItem = nullptr;
  QComboBox* cbItemList = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowRules();
  void ReadRules();
  void ShowItemState();
  void FitColumns();
  void btnOKClick();

  TCCSReader* reader_;
  TnxConversionRules rules_;
  QLabel* lblParameters_[6] = {};
  QLabel* lblTable_ = nullptr;
  bool showing_ = false;
};
