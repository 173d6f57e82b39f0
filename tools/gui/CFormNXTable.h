#pragma once
// The data table of one item: a page of rows that a scroll bar moves over
// every sample, fed by TnxDataTable, which reads only the page on screen.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "tools/CUnitNXDataTable.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"

class QAction;
class QMenu;
class QScrollBar;
class QTableWidget;

class TfrmTable : public QWidget, public TnxViewerReceiver {
  Q_OBJECT
 public:
  explicit TfrmTable(TDataTableItem item, QWidget* parent = nullptr);
  ~TfrmTable() override;

  TnxDataTable& Table() { return *table_; }
  QTableWidget* Grid() const { return gridData_; }
  QScrollBar* Scroll() const { return dataScroll_; }

  // The time of an owner scope's cursor (1 or 2), NaN when unset; without
  // it the cursor entries are not offered.
  std::function<double(int cursor)> CursorTime;
  // Opens the item's properties; without it the entry does nothing.
  std::function<void()> ShowItemProperties;

  // The scope the table belongs to: its cursors are the targets of "Go to
  // Cursor 1/2" and its sample locator follows the selected row.
  void SetScope(TnxFrameScope* scope);
  TnxFrameScope* Scope() const { return scope_; }
  // Points the scope's sample locator at the selected row's sample.
  void SyncSampleLocator();
  // Registers with the viewer state, which relays file removals and notes.
  void SetGlobal(TnxGlobal* global);
  void ViewerMessage(uint32_t message, const void* param) override;
  void LoadTable();
  void SetRecording(int recordingIndex);
  void GoToTime(double time);
  int SelectedRow() const;

  QAction* actGoToCursor1 = nullptr;
  QAction* actGoToCursor2 = nullptr;
  QAction* actGoToFirstPoint = nullptr;
  QAction* actGoToLastPoint = nullptr;
  QAction* actShowHex = nullptr;
  QAction* actExport = nullptr;
  QAction* actSignalProperties = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int RowsThatFit() const;
  // Fills as many rows as the grid shows now.
  void FitRows();
  void ShowRows();
  void SyncScroll();
  void SelectRow(int row);
  void ExportExecute();
  void UpdateMenu();

  std::unique_ptr<TnxDataTable> table_;
  QTableWidget* gridData_ = nullptr;
  QScrollBar* dataScroll_ = nullptr;
  QMenu* menu_ = nullptr;
  bool syncing_ = false;
  TnxGlobal* global_ = nullptr;
  QPointer<TnxFrameScope> scope_;
};
