#pragma once
// "File order": the order in which the data of several MDF files follow each
// other in merged channels. Apply keeps the order shown; Cancel stops the export.
#include <QDialog>

#include "tools/CUnitNXMergeSignals.h"

class QAction;
class QLabel;
class QPushButton;
class QTableWidget;

class TfrmFileOrder : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmFileOrder(TmdfSignalSet& set, QWidget* owner = nullptr);

  TnxFileOrder& Core() { return core_; }
  bool ShowModal() { return exec() == QDialog::Accepted; }

  QLabel* lblInformation = nullptr;
  QTableWidget* gridFiles = nullptr;
  QAction* actMoveUp = nullptr;
  QAction* actMoveDown = nullptr;
  QAction* actRecordingProperties = nullptr;
  QPushButton* btnApply = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void FillGrid();
  void SelectionChanged();
  void UpdateActions();
  void ShowProperties();

  TnxFileOrder core_;
  bool filling_ = false;
};
