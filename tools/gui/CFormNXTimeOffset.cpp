/*
 * Asks for one time offset as text. OK accepts the dialog if the text reads as a number; the
 * caller then gets it from TimeOffset(), which parses the field anew at each call.
 */
#include "tools/gui/CFormNXTimeOffset.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"

TfrmTimeOffset::TfrmTimeOffset(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Time offset");
  setWindowFlag(Qt::Tool);
  resize(321, 106);
  auto* layout = new QVBoxLayout(this);
  auto* panel = new QGroupBox("Set custom time offset for selected items", this);
  auto* fields = new QVBoxLayout(panel);
  fields->addWidget(new QLabel("Time offset", panel));
  edtTimeOffset = new QLineEdit(panel);
  fields->addWidget(edtTimeOffset);
  layout->addWidget(panel, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setToolTip("Cancel all changes");
  btnOK = new QPushButton("OK", this);
  btnOK->setDefault(true);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnOK);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &TfrmTimeOffset::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// NaN marks text that is not a number, an empty field included, because 0 is a valid offset.
double TfrmTimeOffset::TimeOffset() const {
  return StrToFloatDef(edtTimeOffset->text().toStdString(), std::numeric_limits<double>::quiet_NaN());
}

// After the message the dialog stays open with the text as typed, so the user can correct it.
void TfrmTimeOffset::btnOKClick() {
  if (std::isnan(TimeOffset())) {
    MessageDlg("Time offset value is in incorrect format!", mtError, {mbOK});
    return;
  }
  accept();
}
