#pragma once
// "Item manager" as the single-item picker of the calculated-signal editor:
// the data files of the readers, the items of the chosen file and a short
// information panel; Select returns the current item's reference.
#include <QDialog>

#include "tools/CUnitNXItemManager.h"

class QLabel;
class QListWidget;
class QPushButton;

class TfrmAddSignal : public QDialog {
 public:
  TfrmAddSignal(TCCSReader* cs, TMDFReader* mdf, TYVDReader* yvd, QWidget* owner = nullptr);

  TnxItemManager& Manager() { return manager_; }
  // After Select: the reference of the current item; empty without one.
  std::string SelectedReference() const;
  void Refresh();

  QListWidget* lstFiles = nullptr;
  QListWidget* lstFileItems = nullptr;
  QPushButton* btnSelect = nullptr;
  QPushButton* btnCancel = nullptr;
  QLabel* lblInfo[5] = {};

 private:
  void ShowItems();
  void ShowInfo();
  void ShowDetails();
  TnxItemManager manager_;
};
