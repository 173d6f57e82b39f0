#pragma once
// "Duplicate signal": which channels of one name, found in several MDF
// files and not all mergeable, are merged by the export. Modal results:
// 1 Merge, 2 Don't merge (the name is left out), 3 Cancel (the export stops).
#include <QDialog>

#include "tools/CUnitNXMergeSignals.h"

class QAction;
class QLabel;
class QPushButton;
class QTableWidget;

class TfrmDuplicateSignal : public QDialog {
  Q_OBJECT
 public:
  TfrmDuplicateSignal(TmdfSignalSet& set, const std::string& name, QWidget* owner = nullptr);

  TnxDuplicateSignal& Core() { return core_; }
  // Runs the dialog; the modal result as above.
  int ShowModal();
  void reject() override;

  QLabel* lblInformation = nullptr;
  QTableWidget* gridSignals = nullptr;
  QPushButton* btnMerge = nullptr;
  QPushButton* btnDontMerge = nullptr;
  QPushButton* btnCancel = nullptr;
  QAction* actSignalProperties = nullptr;

 private:
  void FillGrid();
  void RefreshChecks();
  void CellClicked(int row, int column);
  void ShowProperties();

  TnxDuplicateSignal core_;
};
