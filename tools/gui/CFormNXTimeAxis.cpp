/*
 * Lets the user type a start and an end time, with each field limiting the other. The caller sets
 * TimeFrom and TimeTo, showEvent copies them into the fields, and OK writes them back before the
 * dialog closes. The fields are placed by hand, so LayOut runs again after each resize.
 */
#include "tools/gui/CFormNXTimeAxis.h"

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/gui/DialogButtons.h"

namespace {

QDoubleSpinBox* TimeEdit(QWidget* parent) {
  auto* edit = new QDoubleSpinBox(parent);
  // Seconds with "." whatever the system's locale says.
  edit->setLocale(QLocale::c());
  edit->setDecimals(3);
  edit->setSingleStep(0.1);
  edit->setRange(0, 1e28);
  return edit;
}

}  // namespace

TfrmTimeAxis::TfrmTimeAxis(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Time axis");
  setWindowFlag(Qt::Tool);
  resize(321, 106);
  auto* layout = new QVBoxLayout(this);
  panel_ = new QGroupBox("Set custom zoom time boundaries", this);
  panel_->setMinimumHeight(64);
  lblFrom_ = new QLabel("Time from", panel_);
  lblTo_ = new QLabel("Time to", panel_);
  edtTimeFrom = TimeEdit(panel_);
  edtTimeTo = TimeEdit(panel_);
  layout->addWidget(panel_, 1);
  const TDialogButtons buttons = AddOkCancelButtons(this, layout, "Cancel all changes");
  btnOK = buttons.ok;
  btnCancel = buttons.cancel;

  // The window keeps at least 0.1 s.
  connect(edtTimeFrom, &QDoubleSpinBox::valueChanged, this, [this](double from) { edtTimeTo->setMinimum(from + 0.1); });
  // An end of 5 s limits the start to 4.9 s. An end below 0.1 s would give a negative limit, so
  // that is held at 0.
  connect(edtTimeTo, &QDoubleSpinBox::valueChanged, this,
          [this](double to) { edtTimeFrom->setMaximum(std::max(0.0, to - 0.1)); });
  // The members change on OK alone; after Cancel they still hold what the caller put in.
  connect(btnOK, &QPushButton::clicked, this, [this] {
    TimeFrom = edtTimeFrom->value();
    TimeTo = edtTimeTo->value();
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  LayOut();
}

void TfrmTimeAxis::LayOut() {
  // Side by side: "Time from" at 8 px, "Time to" 7 px right of it up to 8 px before the edge.
  const int width = panel_->width();
  // The 23 px are the margins of 8 and 8 and the gap of 7. A width of 301 gives two fields of 139,
  // the second starting at 154.
  const int left = (width - 23) / 2;
  const int top = 20;
  const int labelHeight = lblFrom_->sizeHint().height();
  const int editHeight = edtTimeFrom->sizeHint().height();
  edtTimeFrom->setGeometry(8, top + labelHeight + 2, left, editHeight);
  const int toLeft = 8 + left + 7;
  edtTimeTo->setGeometry(toLeft, top + labelHeight + 2, std::max(10, width - 8 - toLeft), editHeight);
  lblFrom_->setGeometry(edtTimeFrom->x(), top, edtTimeFrom->width(), labelHeight);
  lblTo_->setGeometry(edtTimeTo->x(), top, edtTimeTo->width(), labelHeight);
}

void TfrmTimeAxis::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The coupled limits would clip the new values while they are set one by one.
  edtTimeFrom->setRange(0, 1e28);
  edtTimeTo->setRange(0, 1e28);
  edtTimeTo->setValue(TimeTo);
  edtTimeFrom->setValue(TimeFrom);
  // setValue emits nothing when the value stays the same, so the limits that were just opened are
  // set again explicitly.
  edtTimeTo->setMinimum(edtTimeFrom->value() + 0.1);
  edtTimeFrom->setMaximum(std::max(0.0, edtTimeTo->value() - 0.1));
  LayOut();
}

void TfrmTimeAxis::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayOut();
}
