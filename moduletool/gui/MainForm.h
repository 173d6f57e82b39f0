#pragma once
// The module tool's main window: its pages, the status message list below
// them, the status bar, the tool bar and the two timers. The logic is the
// main-form core's; this window shows its state and forwards its events.
//
// A page is added by putting its widget into the page's place:
//   frmMain->Page(pcAnalog)->layout()->addWidget(new TMyPage(...));
// The embedded scope frame goes into ScopePlace() on the Measurement page.
#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "moduletool/MainFormCore.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TnxFrameScope;
class TStatusMessageGrid;
namespace qdek::moduletool {
class TParameterPages;
}

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmMain(qdek::moduletool::TMainFormCore::TOptions options, QWidget* parent = nullptr);
  // Saves and frees through the core (FormDestroy).
  ~TfrmMain() override;

  qdek::moduletool::TMainFormCore& Core() { return core_; }

  // ---- places for the pages, by page code (1 General .. 7 Manufacturer)
  QTabWidget* apcMain = nullptr;
  QWidget* Page(int pageCode) const;
  QWidget* etsInterface = nullptr;  // the hidden Interface page
  // The embedded scope frame's place on the Measurement page.
  QWidget* ScopePlace() const { return scopePlace_; }
  // The embedded scope frame (a TnxFrameScope) once the viewer has one.
  QWidget* nxFrameScope1 = nullptr;
  // The frame's open action: a file chosen in the open dialog (in the log
  // folder) replaces what the scope shows. True when it was shown.
  bool OpenScopeData();
  bool LoadScopeData(const std::string& fileName);
  // The open dialog's choice, empty when cancelled; tests set their own.
  std::function<std::string()> ChooseScopeDataFile;
  // The scope shows a file's data (not the live measurement).
  bool ScopeShowsFile = false;
  // After the open box's Ok, once the file is read: the Measurement page
  // lays its scope out for a file.
  std::function<void()> OnScopeFileOpened;
  // A ".csv" or ".mat" file imported into the scope as pins; false (with
  // the reason) when it gave none. `warnings`: what the import reported of
  // a file it read in part.
  bool ImportScopeFile(TnxFrameScope& frame, const std::string& fileName, std::string& error, std::string& warnings);

  // ---- General page: the interface tree
  QTreeWidget* twDevFilter = nullptr;
  QLabel* imgDevice = nullptr;
  QPushButton* btnManualSpeedScan = nullptr;
  QComboBox* ecbBitRate = nullptr;
  QComboBox* ecbNodeID = nullptr;

  // ---- status list, status bar, tool bar, timers
  TStatusMessageGrid* asgStatusMessages = nullptr;
  QWidget* pStatusMessages = nullptr;
  QLabel* StatusPanel(int index) const { return panels_[static_cast<size_t>(index)]; }
  QProgressBar* pbProgress = nullptr;
  QAction* actLoad = nullptr;
  QAction* actCommit = nullptr;
  QAction* actDefault = nullptr;
  QAction* actInterface = nullptr;
  QAction* actHelp = nullptr;
  // Opens the manual in the etc folder, or says that it is missing.
  void actHelpExecute();
  QAction* actNode = nullptr;
  // The node button's drop-down: one item per module found, the selected
  // one checked; its data is the item's index in the node list.
  QMenu* apmNodes = nullptr;
  void RebuildNodeMenu();
  void NodeMenuClick(QAction* item);
  // Checks the items whose caption (without "&") is text; true when one was.
  bool CheckNodeMenuItem(const std::string& text);
  // The node combo's change handler of the General page (set by the pages).
  std::function<void(int index)> OnNodeChosen;
  // The pages over the module tool (none without its core).
  qdek::moduletool::TParameterPages* PageSet() const { return pageSet_.get(); }
  QTimer* tmrSafetyDelay = nullptr;
  QTimer* tmrCheckDevices = nullptr;
  QTimer* tmrPump = nullptr;

  // The activation handler: takes a parameter a later copy handed over.
  void AppActivate();
  // Where the handed-over parameter comes from (the single-instance guard).
  std::function<std::string()> TakeHandOver;
  std::string LastHandOver;

  // Shows the core's state: status bar, actions, timers, caption.
  void RefreshFromCore();
  // Commit's enabled state: the page set's choice, and on the Reprogramming
  // page an image to program or a run to stop.
  void RefreshCommitAction();
  void twDevFilterChange();
  // A choice of adapter or channel, or the "Interface" action, is running.
  bool InterfaceRunning() const { return interfaceRunning_; }
  void tmrSafetyDelayTimer();
  void tmrCheckDevicesTimer();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Enter in the interface tree chooses its node again.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildGeneralPage();
  void buildStatusBar();
  void buildToolBar();
  void fillTree();
  void syncTimers();
  void deviceCheckStep();
  void storeWindowPlace();
  void restoreWindowPlace();
  // The status list's panel at the height "config.ini" keeps for it.
  void restoreStatusPanelHeight();
  // Runs an interface sequence from the event loop after the queued ones.
  void runInterfaceSteps(qdek::moduletool::TSteps steps, bool waitCursor = false);
  // The steps, the status bar's panels shown after each one that pauses,
  // the progress bar after each one.
  qdek::moduletool::TSteps showingSteps(qdek::moduletool::TSteps steps);
  void showBitRate();
  void showStatusBar();
  void showProgress();
  bool interfaceRunning_ = false;
  bool interfaceReady_ = false;

  qdek::moduletool::TMainFormCore core_;
  std::unique_ptr<qdek::moduletool::TParameterPages> pageSet_;
  std::array<QWidget*, 8> pages_{};
  QWidget* scopePlace_ = nullptr;
  QSplitter* splitter_ = nullptr;
  std::array<QLabel*, 8> panels_{};
  std::vector<QTreeWidgetItem*> treeItems_;
  int createdWidth_ = 0;
  // The scope's left panel's width when the window was created.
  int createdLeftWidth_ = 0;
  bool shown_ = false;
};
