/*
 * Asks for an X and a Y value and refuses Ok until both fields hold numbers. The caller fills the
 * fields with SetValues, runs the form, then reads them with Values. Edited tells it which field
 * the user really altered, so that a rounded display need not replace the exact value.
 */
#include "moduletool/gui/FormPointAdd.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <utility>

#include "foundation/CUnitNXUtils.h"
#include "moduletool/TPageHandlers.h"
#include "moduletool/gui/untInit.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

TfrmPointAdd::TfrmPointAdd(QWidget* parent) : QDialog(parent) {
  setObjectName("frmPointAdd");
  setWindowTitle("Add");
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("X Axis Value", this), 0, 0);
  aeTblXVal = new QLineEdit("0.00", this);
  aeTblXVal->setObjectName("aeTblXVal");
  grid->addWidget(aeTblXVal, 0, 1);
  lXUnits = new QLabel("Units", this);
  grid->addWidget(lXUnits, 0, 2);
  grid->addWidget(new QLabel("Y Axis Value", this), 1, 0);
  aeTblYVal = new QLineEdit("0.0000", this);
  aeTblYVal->setObjectName("aeTblYVal");
  grid->addWidget(aeTblYVal, 1, 1);
  lYUnits = new QLabel("Units", this);
  grid->addWidget(lYUnits, 1, 2);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("Ok", QDialogButtonBox::AcceptRole)->setObjectName("btnOk");
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("btnCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  grid->addWidget(buttons, 2, 0, 1, 3);
  ApplyLook(this);
}

// The texts are remembered as shown: 1.23456 appears as 1.23 in the X field, and Edited compares
// with that text, not with the number.
void TfrmPointAdd::SetValues(double x, double y) {
  shownX_ = QString::fromStdString(FormatFloat("0.00", x));
  shownY_ = QString::fromStdString(FormatFloat("0.0000", y));
  aeTblXVal->setText(shownX_);
  aeTblYVal->setText(shownY_);
}

// A pointer other than aeTblXVal is taken as the Y field. Before SetValues has run the remembered
// texts are empty, so the initial 0.00 counts as edited.
bool TfrmPointAdd::Edited(const QLineEdit* field) const {
  return field->text() != (field == aeTblXVal ? shownX_ : shownY_);
}

void TfrmPointAdd::done(int result) {
  // Ok with a field that holds no number keeps the form open, saying which.
  if (result == QDialog::Accepted) {
    for (auto [edit, caption] : {std::pair{aeTblXVal, "X Axis Value"}, std::pair{aeTblYVal, "Y Axis Value"}}) {
      std::string refusal;
      if (!NumberFieldRefusal(caption, edit->text().toStdString(), refusal)) continue;
      MessageDlg(refusal, mtError, {mbOK});
      edit->setFocus();
      edit->selectAll();
      // Returning without QDialog::done is what keeps the form open; Cancel skips the check.
      return;
    }
  }
  QDialog::done(result);
}

// Y is not parsed when X fails, so use neither result after false.
bool TfrmPointAdd::Values(double& x, double& y) const {
  return TryStrToFloat(aeTblXVal->text().trimmed().toStdString(), x) &&
         TryStrToFloat(aeTblYVal->text().trimmed().toStdString(), y);
}

}  // namespace qdek::moduletool
