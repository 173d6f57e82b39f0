#pragma once
// The scope column settings: visibility, caption, width and order of the
// item grid's columns, kept in the per-variant settings file.
#include <QDialog>
#include <string>

#include "tools/CUnitNXScopeColumns.h"

class QAction;
class QPushButton;
class QTableWidget;

class TfrmScopeColumns : public QDialog {
 public:
  TfrmScopeColumns(TScopeColumns& columns, std::string settingsFileName, QWidget* owner = nullptr);

  TnxScopeColumnsEditor& Editor() { return editor_; }
  QTableWidget* gridScopeColumns = nullptr;
  QAction* actMoveUp = nullptr;
  QAction* actMoveDown = nullptr;
  QAction* actCheckAll = nullptr;
  QAction* actUncheckAll = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowRows(int current);
  void ReadRows();
  void btnOKClick();
  TnxScopeColumnsEditor editor_;
  std::string settingsFileName_;
  bool showing_ = false;
};
