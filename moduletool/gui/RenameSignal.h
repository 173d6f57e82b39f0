#pragma once
// Asks for a scope channel's name. Enter closes it with Ok, Escape with Cancel.
#include <QDialog>

class QLineEdit;

namespace qdek::moduletool {

class TfrmRenameSignal : public QDialog {
 public:
  explicit TfrmRenameSignal(QWidget* parent = nullptr);
  QLineEdit* aeName = nullptr;
};

}  // namespace qdek::moduletool
