/*
 * Appends a stretch-led row to the layout, with both buttons parented to the dialog, and returns
 * them with no click handler connected.
 */
#include "platform/gui/DialogButtons.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

TDialogButtons AddOkCancelButtons(QDialog* dialog, QBoxLayout* layout, const QString& cancelTip) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  TDialogButtons b;
  b.ok = new QPushButton("OK", dialog);
  b.ok->setDefault(true);
  b.cancel = new QPushButton("Cancel", dialog);
  b.cancel->setToolTip(cancelTip);
  row->addWidget(b.ok);
  row->addWidget(b.cancel);
  layout->addLayout(row);
  return b;
}
