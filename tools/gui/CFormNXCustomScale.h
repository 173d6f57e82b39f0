#pragma once
// "Group and scale to...": the low and high axis range of the selected items
// and, when ticked, a new colour for them.
#include <QColor>
#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// A colour selector: "Automatic", a palette of 40 colours and "More Colors...".
class TnxColorSelector : public QWidget {
  Q_OBJECT
 public:
  explicit TnxColorSelector(QWidget* parent = nullptr);
  // An invalid colour stands for "Automatic".
  QColor SelectedColor() const { return color_; }
  void SetSelectedColor(const QColor& color);
  QComboBox* Combo() const { return combo_; }
  static const QColor kPalette[40];

 private:
  void Chosen(int index);
  QComboBox* combo_ = nullptr;
  QColor color_;
};

class TfrmCustomScale : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmCustomScale(QWidget* owner = nullptr);

  QLineEdit* edtAxisScaleMin = nullptr;
  QLineEdit* edtAxisScaleMax = nullptr;
  QCheckBox* cbChangeColor = nullptr;
  TnxColorSelector* edtColor = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  // Valid after OK.
  double AxisMin() const;
  double AxisMax() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void btnOKClick();
};
