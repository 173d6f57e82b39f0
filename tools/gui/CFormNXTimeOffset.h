#pragma once
// The time offset of the selected files or items, in seconds.
#include <QDialog>

class QLineEdit;
class QPushButton;

class TfrmTimeOffset : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmTimeOffset(QWidget* owner = nullptr);

  // Empty when the selected offsets differ; read as a number after OK.
  QLineEdit* edtTimeOffset = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  double TimeOffset() const;

 private:
  void btnOKClick();
};
