#pragma once
// Asks for one value pair of a conversion table ("Add", or "Edit" when the
// caller says so).
#include <QDialog>

class QLabel;
class QLineEdit;

namespace qdek::moduletool {

class TfrmPointAdd : public QDialog {
 public:
  explicit TfrmPointAdd(QWidget* parent = nullptr);
  QLineEdit* aeTblXVal = nullptr;
  QLineEdit* aeTblYVal = nullptr;
  QLabel* lXUnits = nullptr;
  QLabel* lYUnits = nullptr;
  void SetValues(double x, double y);
  // False when a field does not hold a number.
  bool Values(double& x, double& y) const;
  // Whether the field's text differs from what SetValues put there: a field
  // left alone shows its value rounded to the field's decimals.
  bool Edited(const QLineEdit* field) const;
  // Ok is refused, with a message naming the field, while a field holds no
  // number.
  void done(int result) override;

 private:
  QString shownX_, shownY_;
};

}  // namespace qdek::moduletool
