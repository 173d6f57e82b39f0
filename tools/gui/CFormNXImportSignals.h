#pragma once
// The signal importer: DBC files' messages and signals that the recording
// holds, filters over them, the selection, and the monitor list handed to
// the recording reader; the content and rules live in TnxImportSignals.
#include <QDialog>
#include <memory>

#include "recording/CDLLStructure.h"
#include "tools/CUnitNXImportSignals.h"

class QAction;
class QLineEdit;
class QMenu;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class TfrmImportSignals : public QDialog {
 public:
  explicit TfrmImportSignals(QWidget* owner = nullptr);
  ~TfrmImportSignals() override;

  TnxImportSignals& Import() { return import_; }
  // The per-variant settings file that keeps the recent DBC files.
  std::string SettingsFileName;
  // Set by the creator before showing.
  void SetRecording(TyvdRoot* recording) { import_.Recording = recording; }
  // After Import: the list for the recording reader (the caller takes it).
  std::unique_ptr<Tmonitor_remote_list_struct> MonitorList;

  void LoadFiles(const std::vector<std::string>& fileNames);
  void ShowTrees(bool source = true);
  void RunFilters();

  QTreeWidget* treeDBC = nullptr;
  QTreeWidget* treeSelectedDBC = nullptr;
  QLineEdit* edtIdent = nullptr;
  QLineEdit* edtMessage = nullptr;
  QLineEdit* edtSignal = nullptr;
  QLineEdit* edtUnits = nullptr;
  QLineEdit* edtTransmitter = nullptr;
  QTimer* filterTimer = nullptr;
  QAction *actLoadDBC = nullptr, *actClearFilter = nullptr, *actRemoveDBC = nullptr, *actCheckAll = nullptr,
          *actUncheckAll = nullptr, *actShowFilter = nullptr, *actFilterByFile = nullptr, *actInsert = nullptr,
          *actInsertAll = nullptr, *actRemove = nullptr, *actRemoveAll = nullptr, *actSavePreset = nullptr,
          *actFilterSave = nullptr, *actSelectAll = nullptr, *actDeselectAll = nullptr;
  QPushButton* btnImport = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fill(QTreeWidget* tree, const TImportItem& root, bool checks);
  void SyncChecks();
  void ReadSelection();
  // The first column of the source tree: the tree's width less the other
  // two columns (and less a vertical scroll bar when one shows).
  void FitFirstColumn();
  // Identifier 90 pixels at the left, message up to half of the first
  // column, signal the rest of it, units over the second column,
  // transmitter to the right edge.
  void PlaceFilterEdits();
  void FillRecentMenu();
  void LoadExecute();
  void FilterByFileExecute(bool on);
  void SavePresetExecute();
  void FilterSaveExecute();
  void ImportClick();

  TnxImportSignals import_;
  QWidget* filterPanel_ = nullptr;
  QMenu* recentMenu_ = nullptr;
  bool syncing_ = false;
  QTreeWidgetItem* clickedItem_ = nullptr;
};
