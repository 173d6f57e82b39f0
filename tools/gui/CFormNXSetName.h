#pragma once
// The name of the analysis a scope window shows; refused when another window
// of the main window already carries exactly that caption.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;

class TfrmSetName : public QDialog {
 public:
  explicit TfrmSetName(QWidget* owner = nullptr);

  // Captions of the main window's other child windows (the edited scope's own left out).
  std::function<std::vector<std::string>()> OtherCaptions;

  QLineEdit* edtScopeName = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void btnOKClick();
};
