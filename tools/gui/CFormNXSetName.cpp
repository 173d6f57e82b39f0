/*
 * Asks for a name and closes with accept only when no caption supplied by OtherCaptions equals it.
 * The name is held only in edtScopeName, so that is where it is preset and read after the dialog
 * closes.
 */
#include "tools/gui/CFormNXSetName.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/CUnitNXUtils.h"

TfrmSetName::TfrmSetName(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Change analysis name");
  setWindowFlag(Qt::Tool);
  resize(401, 106);
  auto* layout = new QVBoxLayout(this);
  auto* panel = new QGroupBox("Analysis name", this);
  auto* fields = new QVBoxLayout(panel);
  fields->addWidget(new QLabel("Data analysis name", panel));
  edtScopeName = new QLineEdit(panel);
  fields->addWidget(edtScopeName);
  layout->addWidget(panel, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton("OK", this);
  btnOK->setToolTip("Set new name for window");
  // Enter in the edit acts as OK.
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setToolTip("Cancel operation");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &TfrmSetName::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Runs at each show, so typing goes straight to the name even when the dialog is reused.
void TfrmSetName::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  edtScopeName->setFocus();
}

void TfrmSetName::btnOKClick() {
  const std::string name = edtScopeName->text().toStdString();
  // Calling an empty std::function would throw, so an unset OtherCaptions counts as no other
  // windows. The list is fetched anew at each click.
  const std::vector<std::string> others = OtherCaptions ? OtherCaptions() : std::vector<std::string>();
  // The match is exact and case-sensitive: "Scope" and "scope" count as different names. On a
  // match the dialog stays open for another try.
  if (std::find(others.begin(), others.end(), name) != others.end()) {
    MessageDlg("Window with that name already exists.", mtWarning, {mbOK});
    return;
  }
  accept();
}
