#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QPushButton;

// OK and Cancel at the bottom right of a dialog, OK the default button.
struct TDialogButtons {
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
};

TDialogButtons AddOkCancelButtons(QDialog* dialog, QBoxLayout* layout, const QString& cancelTip);
