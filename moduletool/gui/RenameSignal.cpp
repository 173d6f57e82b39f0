/*
 * Lays out a small dialog with one line edit above an Ok and Cancel box. Both buttons only close
 * it with a result, so the name goes in and out through the public aeName.
 */
#include "moduletool/gui/RenameSignal.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "moduletool/gui/untInit.h"

namespace qdek::moduletool {

TfrmRenameSignal::TfrmRenameSignal(QWidget* parent) : QDialog(parent) {
  setObjectName("frmRenameSignal");
  setWindowTitle("Rename Signal Name");
  auto* layout = new QVBoxLayout(this);
  aeName = new QLineEdit(this);
  aeName->setObjectName("aeName");
  aeName->setMinimumWidth(260);
  layout->addWidget(aeName);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("Ok", QDialogButtonBox::AcceptRole);
  ok->setObjectName("btnOk");
  ok->setDefault(true);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("btnCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Comes last because ApplyLook styles only the children that exist when it runs.
  ApplyLook(this);
}

}  // namespace qdek::moduletool
