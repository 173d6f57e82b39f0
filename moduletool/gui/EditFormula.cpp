/*
 * Edits the two coefficients and the units of a linear formula and redraws its line after each
 * keystroke. On first show the formula is read from manager_ into formula_, which the field
 * handlers then change and the chart and text line are built from. Nothing goes back into manager_
 * until Ok passes the number check, so Cancel leaves it as it was. manager_ and its CurrentChannel
 * must therefore be set before the form is first shown.
 */
#include "moduletool/gui/EditFormula.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <utility>

#include "foundation/CUnitNXUtils.h"
#include "moduletool/TPageHandlers.h"
#include "moduletool/gui/ConvChart.h"
#include "moduletool/gui/untInit.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

namespace {

QString number(double v) { return QString::fromStdString(FloatToStrGeneral(v, 8)); }

}  // namespace

TfrmEditFormula::TfrmEditFormula(QWidget* parent) : QDialog(parent) {
  setObjectName("frmEditFormula");
  setWindowTitle("Edit Formula");
  auto* grid = new QGridLayout(this);
  auto edit = [&](const char* name, const char* caption, int row) {
    grid->addWidget(new QLabel(caption, this), row, 0);
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    grid->addWidget(e, row, 1);
    return e;
  };
  aeA1 = edit("aeA1", "a", 0);
  aeA0 = edit("aeA0", "b", 1);
  aeYUnits = edit("aeYUnits", "Units", 2);
  aeFormula = new QLineEdit("Y = a*X + b", this);
  aeFormula->setObjectName("aeFormula");
  aeFormula->setReadOnly(true);
  grid->addWidget(aeFormula, 3, 0, 1, 2);
  chart_ = new TConvChart(this);
  chart_->Points().Active = false;
  grid->addWidget(chart_, 0, 2, 5, 1);
  grid->setColumnStretch(2, 1);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("Ok", QDialogButtonBox::AcceptRole)->setObjectName("btnOk");
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("btnCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  grid->addWidget(buttons, 5, 0, 1, 3);
  resize(640, 320);
  // Filling the fields raises nothing until the form has shown the formula.
  connect(aeA0, &QLineEdit::textEdited, this, [this](const QString& t) { edited(0, t); });
  connect(aeA1, &QLineEdit::textEdited, this, [this](const QString& t) { edited(1, t); });
  connect(aeYUnits, &QLineEdit::textEdited, this, [this](const QString& t) { edited(-1, t); });
  ApplyLook(this);
}

// Reads the formula on the first show alone; a later show of the same form keeps what formula_
// holds.
void TfrmEditFormula::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) FormShow();
  shown_ = true;
}

void TfrmEditFormula::FormShow() {
  attached_ = false;
  formula_ = manager_.GetFormula(-1, manager_.CurrentChannel, true);
  // Index 0 is b and index 1 is a, so both must exist before the fields use them: a list holding
  // just 5 becomes 5, 0.
  if (formula_.Coefficients.size() < 2) formula_.Coefficients.resize(2, 0.0);
  formula_.Count = std::max<int32_t>(formula_.Count, 2);
  aeA0->setText(number(formula_.Coefficients[0]));
  aeA1->setText(number(formula_.Coefficients[1]));
  aeYUnits->setText(QString::fromStdString(formula_.UnitsY));
  attached_ = true;
  Redraw();
}

// The tag is the coefficient's index, or -1 for the units. Only typed text arrives here, so a
// field left alone keeps the coefficient as read, not the text shown for it.
void TfrmEditFormula::edited(int tag, const QString& text) {
  if (!attached_) return;
  if (tag < 0) {
    formula_.UnitsY = text.toStdString();
  } else {
    double v = 0;
    // A field being typed ("-", "") counts as 0 until it holds a number.
    if (!TryStrToFloat(text.trimmed().toStdString(), v)) v = 0;
    formula_.Coefficients[static_cast<size_t>(tag)] = v;
  }
  Redraw();
}

void TfrmEditFormula::Redraw() {
  chart_->Line().Clear();
  // Both ends and the middle of the X range are plotted: a = 2 and b = 1 give -65534, 1 and 65536.
  for (double x : {-32767.5, 0.0, 32767.5}) chart_->Line().AddXY(x, TConvTableManager::EvaluateFormula(formula_, x));
  std::string text = "Y = " + TConvTableManager::FormulaToText(formula_);
  if (!formula_.UnitsY.empty()) text += " , " + formula_.UnitsY;
  aeFormula->setText(QString::fromStdString(text));
  chart_->Redraw();
}

void TfrmEditFormula::done(int result) {
  // A coefficient that is no number would be saved as 0: Ok keeps the form
  // open and says which field.
  if (result == QDialog::Accepted)
    for (auto [edit, caption] : {std::pair{aeA1, "a"}, std::pair{aeA0, "b"}}) {
      std::string refusal;
      if (!NumberFieldRefusal(caption, edit->text().toStdString(), refusal)) continue;
      MessageDlg(refusal, mtError, {mbOK});
      edit->setFocus();
      edit->selectAll();
      return;
    }
  // Stored before the dialog closes, so the caller finds the formula in Manager() once the form
  // returns.
  if (result == QDialog::Accepted) {
    formula_.Present = true;
    manager_.StoreFormula(formula_, manager_.CurrentChannel, -1);
  }
  QDialog::done(result);
}

}  // namespace qdek::moduletool
