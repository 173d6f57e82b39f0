#pragma once
// The custom time zoom: the window from "Time from" to "Time to", kept at
// least 0.1 s wide while the user types.
#include <QDialog>

class QDoubleSpinBox;
class QLabel;
class QGroupBox;
class QPushButton;

class TfrmTimeAxis : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmTimeAxis(QWidget* owner = nullptr);

  // Seconds; the caller fills them before showing and reads them after OK.
  double TimeFrom = 0;
  double TimeTo = 0;

  QDoubleSpinBox* edtTimeFrom = nullptr;
  QDoubleSpinBox* edtTimeTo = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LayOut();
  QGroupBox* panel_ = nullptr;
  QLabel* lblFrom_ = nullptr;
  QLabel* lblTo_ = nullptr;
};
