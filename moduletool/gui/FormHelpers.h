#pragma once
// Small helpers the module tool's forms share.
#include <QComboBox>
#include <functional>

// The width a combo's drop-down list needs: the combo's own width or, when
// wider, the widest item's text and a scroll bar (two when the list has at
// least as many items as it shows at once).
int FitDropDownWidth(const QComboBox* combo);

// A combo that tells OnDropDown when its drop-down list is about to open,
// before the list takes its size.
class TDropDownComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void(QComboBox* combo)> OnDropDown;
  void showPopup() override;
};
