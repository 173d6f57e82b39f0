#pragma once
// "Export options": the time range and the items of an MDF export of the
// scope's data. Shows a TDataExportOptions and answers the converter.
#include <QDialog>

#include "tools/CUnitNXDataExportOptions.h"
#include "tools/ConverterServices.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TnxFrameScope;

class TfrmDataExportOptions : public QDialog, public IDataExportOptionsDialog {
  Q_OBJECT
 public:
  // The frame whose items are offered (borrowed; may be null: no scope).
  explicit TfrmDataExportOptions(TnxFrameScope* frame, QWidget* owner = nullptr);

  TDataExportOptions& Options() { return options_; }

  void SetScope(IConverterScope* scope) override;
  bool ShowModal() override;
  double GetStartTime() override { return options_.GetStartTime(); }
  double GetEndTime() override { return options_.GetEndTime(); }
  TExportItemSets GetItemSets() override { return options_.GetItemSets(); }

  QGroupBox* gbTimeRange = nullptr;
  QRadioButton* rbEntireLog = nullptr;
  QRadioButton* rbCurrentTimeRange = nullptr;
  QRadioButton* rbCursorsTimeRange = nullptr;
  QRadioButton* rbCustomTimeRange = nullptr;
  QLineEdit* edtStartTime = nullptr;
  QLineEdit* edtEndTime = nullptr;
  QGroupBox* gbItemsSelection = nullptr;
  QRadioButton* rbAllItems = nullptr;
  QRadioButton* rbVisibleItems = nullptr;
  QRadioButton* rbSelectedItems = nullptr;
  QRadioButton* rbCustomItem = nullptr;
  QComboBox* cbItem = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* Button1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void TimeRangeClick();
  void ItemChoiceClick();
  void ShowTimes();
  void btnOkClick();

  TnxFrameScope* frame_;
  TDataExportOptions options_;
};
