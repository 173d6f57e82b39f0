#pragma once
// The message-dialog service of the program: a modal QMessageBox.
#include "platform/MessageDialogs.h"

class QWidget;

class TQtMessageService : public IMessageDialogService {
 public:
  explicit TQtMessageService(QWidget* parent = nullptr) : parent_(parent) {}
  TModalResult ShowMessageDialog(const TMessageDialogRequest& request) override;

 private:
  QWidget* parent_;
};
