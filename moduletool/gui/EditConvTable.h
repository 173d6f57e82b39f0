#pragma once
// Edits the conversion tables: the list of tables, the name and units of the
// one chosen, its value pairs in a grid and on a chart. Works on its own copy
// of the conversion tables, which the caller copies back after Ok.
#include <QDialog>
#include <functional>

#include "moduletool/TConvTableManager.h"

class QAction;
class QLineEdit;
class QListWidget;
class QTableWidget;

namespace qdek::moduletool {

class TConvChart;
class TfrmPointAdd;

class TfrmEditConvTable : public QDialog {
 public:
  explicit TfrmEditConvTable(QWidget* parent = nullptr);
  TConvTableManager& Manager() { return manager_; }

  QListWidget* lbTableName = nullptr;
  QLineEdit* aeTblName = nullptr;
  QLineEdit* aeTblXUnits = nullptr;
  QLineEdit* aeTblYUnits = nullptr;
  QTableWidget* GridValuePairs = nullptr;
  TConvChart* Chart() const { return chart_; }
  QAction* actNew = nullptr;
  QAction* actDel = nullptr;
  QAction* actAdd = nullptr;
  QAction* actDelValue = nullptr;
  QAction* actEdit = nullptr;
  QAction* actClear = nullptr;
  bool Changed = false;
  int SelectedRow = -1;
  TConvTableData Working;

  void FillTableList();
  void FormShow();
  void ListClick();
  void ShowTable();
  void DrawChart(int markedRow);
  // "Add" and "Edit" of a value pair.
  void EditPoint(bool editing);
  void DeletePoint();
  void ClearPoints();
  void NewTable();
  void DeleteTable();
  // The point form's answer; tests fill its fields here. Without it the form runs.
  std::function<int(TfrmPointAdd& form)> RunPointForm;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void reselectRow();
  void propertyEdited(int field, const QString& text);
  void selectRowWithName(const std::string& name);
  void gridSelected();
  TConvTableManager manager_;
  TConvChart* chart_ = nullptr;
  bool filling_ = false;
  bool shown_ = false;
  bool choosingRow_ = false;  // the editor itself moves the list's row
};

}  // namespace qdek::moduletool
