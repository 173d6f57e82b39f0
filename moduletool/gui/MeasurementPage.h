#pragma once
// The Measurement page of the main window: the channel buttons, the raw and
// converted value of the channel chosen, its table or formula, the scope
// channel actions, the embedded scope frame fed with the modules' live
// values, the scope data export, and the DBC export and import of the module
// set on the window's tool bar. Its state is the measurement core's; the
// live values come through the tool's trace callback.
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "moduletool/TMeasurement.h"
#include "moduletool/TModuleDbc.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/TnxScopeColumns.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QToolBar;
class QToolButton;
class TfrmMain;
class TnxFrameScope;
class TPinChannel;

namespace qdek::moduletool {

class TParameterPages;

// The scope column table's fourteenth entry, "colSensor": the user's name of
// each channel, shown after "Value". Added once; the entries from its place
// on move one place right.
constexpr int scSensor = scColumnCount;
void AddSensorColumn(TScopeColumns& columns);

class TMeasurementPage : public QWidget {
  Q_OBJECT
 public:
  TMeasurementPage(TfrmMain& form, TParameterPages& pages, QWidget* parent = nullptr);
  ~TMeasurementPage() override;

  TMeasurement& Core() { return core_; }
  TModuleDbc& Dbc() { return dbc_; }
  TnxFrameScope* Frame() const { return frame_; }

  // ---- controls
  QRadioButton* Radio(int tag) const;
  QLabel* ChannelLabel(int tag) const;
  QLineEdit* aeValMeasure = nullptr;
  QLineEdit* aeValConversion = nullptr;
  QLabel* lUnitsMeasure = nullptr;
  QLabel* lUniitsConversion = nullptr;
  QLabel* lRanged = nullptr;
  QLabel* lTableFormula = nullptr;
  QLineEdit* aeTableFormula = nullptr;
  QToolBar* atbMeasurement = nullptr;
  QAction* actConvTable = nullptr;
  QAction* actConvTableEdit = nullptr;
  QAction* actFormula = nullptr;
  QAction* actFormulaEdit = nullptr;
  QAction* actSCNotUse = nullptr;
  QAction* actScopeAdd = nullptr;
  QAction* actScopeDel = nullptr;
  QAction* actAllAdd = nullptr;
  QAction* actAllDel = nullptr;
  QAction* actSCDel = nullptr;
  QAction* actSCRename = nullptr;
  // The scope grid menu's entries over the frame's show, hide and selection
  // commands.
  QAction* actSCActive = nullptr;
  QAction* actSCInActive = nullptr;
  QAction* actSCSelectAll = nullptr;
  QAction* actSCDeselctAll = nullptr;
  QAction* actSCInvertSelection = nullptr;
  // On the scope's tool bar: the curves emptied (once live measurement ran),
  // and the scope's data saved.
  QAction* actClearScopeData = nullptr;
  QAction* actSave = nullptr;
  QAction* actExport = nullptr;
  QAction* actImport = nullptr;
  QMenu* apmConvTable = nullptr;
  QToolButton* atbbScope = nullptr;

  // ---- handlers
  void SelectChannelRadio(int channel);
  // Default on this page: every channel of the node without table, formula
  // and user name.
  void DefaultExecute();
  void rbConvTblClick(int tag);
  void BuildTableMenu(bool refreshList);
  void TableMenuClick(const std::string& name);
  void actScopeAddExecute();
  void actScopeDelExecute();
  void actAllAddExecute();
  void actAllDelExecute();
  void actFormulaExecute(bool down);
  void actSCNotUseExecute();
  void actConvTableEditExecute();
  void actFormulaEditExecute();
  void actSCRenameExecute();
  // Removes the selected rows of the scope grid (after the frame's question)
  // and their channels from the tool's scope list.
  void actSCDelExecute();
  void actClearScopeDataExecute();
  // The channel button's double click: the scope tool button's action.
  void rbConvTblDblClick();
  void actExportExecute();
  void actImportExecute();
  // The scope's save: its data exported into a file chosen in a box that
  // opens in the log folder; false when nothing was written.
  bool ExportScopeData();
  // The scope grid's widths and titles for the tool's columns.
  void ConfigureScopeGrid();
  // readBack: every scope channel takes its item's visibility as its Active.
  // Otherwise each row shows its channel's index, units and name, and the
  // item is shown as its channel's Active says.
  void RefreshScopeGrid(bool readBack);

  // Live measurement on (the page shown) or off (left); restartOnly: after
  // an editor, without reading the module again.
  void SetLiveMeasurement(bool on, bool restartOnly = false);
  // The page is shown: live measurement starts when the interface sees bus
  // traffic; without it a warning says so and the page stays, for the
  // scope's recordings.
  void EnterLiveMeasurement();
  // The value fields from the conversion core (the safety timer's part).
  void RefreshValues();
  // The value fields, and the scope's live feed while it runs online.
  void FollowLive();
  // The scope's Start/Stop: a scope showing a file's data asks first, as the
  // live channels take its place; the channels are fed while it runs.
  void ToggleScopeOnline();
  // Before the window's cores go: the scope lets go of the live channels.
  void Release();

  // ---- what tests and the window script
  // The open dialog of the DBC import: the chosen path or empty.
  std::function<std::string(const std::string& folder)> ChooseDbcFile;
  // The modal editors: a hook runs in place of exec() and returns the result.
  std::function<int(QDialog& editor)> RunEditor;
  // Seconds of live data the scope shows.
  double LiveSpan = 10;
  QTimer& LiveTimer() { return liveTimer_; }

 protected:
  // The scope grid's arrow keys.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void showState();
  // The page's side of a live measurement switched on or off.
  void liveShown(bool on);
  // The page shown: the interface check, then the module's configuration.
  TSteps liveEntry();
  void rebuildScopeFrame(std::unique_ptr<TPinSignalSet>& set);
  // The tool's cells of the grid's rows: the channel index, the units and
  // the channel's name, or for a file's rows the value and name emptied.
  void writeScopeGridCells();
  // The scope channel of a grid row (0-based), or null.
  TQDekSignal* signalOfRow(int row) const;
  // The channel index the row's channel column holds, or -1.
  int channelOfRow(int row) const;
  // The page's scope laid out for a file's data.
  void scopeFileOpened();
  // The show boxes of these rows changed their items' visibility.
  void showBoxesClicked(const std::vector<int>& rows);
  // The grid row numbered after the current channel, when there is one.
  void selectChannelRow();
  // A table, formula or Default changed the current node's conversions.
  void conversionChanged();
  void applyGridSelection();
  int runEditor(QDialog& editor);
  // The editor closed: live measurement starts again from the safety timer,
  // unless the page's entry refused it.
  void restartAfterEditor();
  // Writes "scope.ini"; a file that cannot be written is said by name, on
  // the status list or, as the page goes, in a box.
  void saveScope(bool leaving);
  // Puts the scope online or offline without asking.
  void setScopeOnline(bool on);
  // The scope grid's current row moved (a click or the arrow keys).
  void gridRowChosen(int row);
  // The PIN channel shown in a row of the scope grid (0-based), or null.
  TPinChannel* pinOfRow(int row) const;
  // The embedded frame as this page offers it: no short-cuts, the viewer's
  // commands for recordings hidden, the grid's menu over the tool's channels,
  // the tool's scope tool bar and grid columns.
  void adaptFrameActions();
  void adaptScopeToolbar();
  void adaptScopeGrid();

  TfrmMain& form_;
  TParameterPages& pages_;
  TModuleTool& tool_;
  TMeasurement core_;
  TModuleDbc dbc_;
  TnxFrameScope* frame_ = nullptr;
  std::array<QRadioButton*, 21> radios_{};
  std::array<QLabel*, 21> labels_{};
  QTimer liveTimer_;
  bool live_ = false;
  // The page's last entry refused live measurement (no interface ready, or a
  // hardware version the tool cannot scale the counts of).
  bool entryRefused_ = false;
  // A tick of the live timer that arrives while the page follows does nothing.
  bool following_ = false;
  // The scope stops only to take its new channels.
  bool rebuilding_ = false;
};

// Puts the Measurement page on the window and wires it to the page changes.
TMeasurementPage* AttachMeasurementPage(TfrmMain& form, TParameterPages& pages);

}  // namespace qdek::moduletool
