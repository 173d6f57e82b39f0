#pragma once
// "Item manager": the data files of the readers, the items of the chosen
// file and an information panel. As single-item picker (the calculated-signal
// editor's) Select returns the current item's reference; as manager it sets
// the readers' selection flags through the "Selected items" list, closes
// files, allows mixed recording content and adds, edits and saves
// calculated signals.
#include <QDialog>
#include <functional>
#include <string>

#include "tools/CUnitNXItemManager.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QSplitter;
class QToolBar;
class QWidget;
class TcsRoot;

class TfrmAddSignal : public QDialog {
 public:
  TfrmAddSignal(TCCSReader* cs, TMDFReader* mdf, TYVDReader* yvd, QWidget* owner = nullptr);

  TnxItemManager& Manager() { return manager_; }
  // After Select: the reference of the current item; empty without one.
  std::string SelectedReference() const;
  void Refresh();
  // A file was closed here: who lists files of the readers lists them again.
  bool FilesClosed = false;

  // Loads files into the readers ("Load file(s)" is shown only while set).
  std::function<void()> OnLoadFile;
  // After a calculated signal of this container was edited here.
  std::function<void(TcsRoot* container)> OnChangeCS;
  // Saves the calculated signals ("Save calculated signals" shown only while set).
  std::function<void()> OnSaveCS;
  // The recording's diagnostic dump file; empty when cancelled.
  std::function<std::string(const std::string& proposed)> ChooseDebugFile;
  // The scope template chosen through "Templates "; empty while none.
  std::string TemplateFileName;

  bool SingleMode() const;
  void SetSingleMode(bool on);
  bool ItemsOnlyMode() const;
  void SetItemsOnlyMode(bool on);
  bool AllowTemplates() const { return allowTemplates_; }
  void SetAllowTemplates(bool on);

  QToolBar* tbFiles = nullptr;
  QToolBar* tbCalculated = nullptr;
  QToolBar* tbSignals = nullptr;
  QWidget* pnlFileDetails = nullptr;
  QWidget* pnlRecordings = nullptr;
  QWidget* pnlSelectedItems = nullptr;
  QWidget* pnlInfo = nullptr;
  QListWidget* lstFiles = nullptr;
  QListWidget* lstRecordings = nullptr;
  QListWidget* lstFileItems = nullptr;
  QListWidget* lstSelectedItems = nullptr;
  QPushButton* btnSelect = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnTemplates = nullptr;
  QMenu* popupTemplates = nullptr;
  QMenu* popupDataFiles = nullptr;
  QMenu* popupFileItems = nullptr;
  QMenu* popupSelItems = nullptr;
  QAction* tbSeparatorOpenSave = nullptr;
  QLabel* lblInfo[5] = {};
  QAction *actLoadFile = nullptr, *actCloseFile = nullptr, *actCloseAllFiles = nullptr,
          *actRecordingProperties = nullptr, *actShowInfo = nullptr, *actMixedYVD = nullptr, *actInsert = nullptr,
          *actInsertAll = nullptr, *actDelete = nullptr, *actDeleteAll = nullptr, *actInfo = nullptr,
          *actInfoSel = nullptr, *actAddCalculatedSignal = nullptr, *actEditCalculatedSignal = nullptr,
          *actSaveCalculatedSignals = nullptr, *actClose = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* MakeAction(const char* name, const QString& caption, const QString& hint, const QKeySequence& key = {});
  void BuildActions();
  void ShowFiles();
  void ShowItems();
  void ShowSelected();
  void ShowInfo(bool selectedList);
  void ShowDetails(bool selectedList);
  void ShowFileDetails();
  void UpdateButtons();
  void MixedClicked();
  void CloseFileClick();
  void AddCalculatedClick();
  void EditCalculatedClick();
  void TemplatesClick(int x);
  void SaveDebugDump();
  std::vector<int32_t> MarkedRows(QListWidget* list) const;

  TCCSReader* cs_;
  TMDFReader* mdf_;
  TYVDReader* yvd_;
  TnxItemManager manager_;
  QSplitter* splitter_ = nullptr;
  bool allowTemplates_ = true;
  bool itemsOnly_ = false;
};
