#pragma once
// "Data statistic": the per-item statistics table that the scope embeds in
// its statistics panel, with its exports and row filters.
#include <QWidget>

#include "tools/CUnitNXStatistic.h"

class QAction;
class QTableWidget;
class QToolBar;
class TnxFrameScope;

class TfrmStatistic : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmStatistic(QWidget* parent = nullptr);

  TnxStatistic& Core() { return core_; }
  void ShowYVDSet(TyvdSignalSet* set, int tab);
  void ShowPinSet(TPinSignalSet* set);

  QToolBar* toolbar = nullptr;
  QTableWidget* grid = nullptr;
  QAction* actExportCSV = nullptr;
  QAction* actExportXLS = nullptr;
  QAction* actExportHTML = nullptr;
  QAction* actItemsLogged = nullptr;
  QAction* actItemsNotLogged = nullptr;
  QAction* actItemProperties = nullptr;

 private:
  void FillGrid();
  void ExportExecute(int filterIndex);
  void ItemPropertiesExecute();

  TnxStatistic core_;
};

// Gives a scope frame its statistics panel: the statistics of its recording
// (the current tab) or of its live PIN channels.
void WireScopeStatistics(TnxFrameScope& frame);
