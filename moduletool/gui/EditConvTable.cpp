/*
 * Edits the conversion tables held by a manager, with a sorted name list, property fields, a grid
 * of X/Y pairs and a chart. ListClick loads the chosen table into Working, the copy that ShowTable
 * puts in the fields and grid. Changes go to the manager at index SelectedTable; the point edits
 * then read the table back into Working and show it again. The flags filling_ and choosingRow_
 * keep the editor's own updates from running the user's handlers. FormShow only selects a name, so
 * FillTableList must have run before for it to be found.
 */
#include "moduletool/gui/EditConvTable.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "foundation/CUnitNXUtils.h"
#include "foundation/CommonFunc.h"
#include "moduletool/gui/ConvChart.h"
#include "moduletool/gui/FormPointAdd.h"
#include "moduletool/gui/untInit.h"
#include "platform/FixedFormats.h"
#include "platform/MessageDialogs.h"

namespace qdek::moduletool {

namespace {

// Both the grid cells and EditPoint's search for the new point use this text form; they must round
// alike for the search to match.
std::string general(double v) { return FloatToStrGeneral(v, 15); }
// Text that is not a number counts as 0, so the chart can still be drawn.
double numberOr0(const QString& text) { return StrToFloatDef(text.trimmed().toStdString(), 0); }

}  // namespace

TfrmEditConvTable::TfrmEditConvTable(QWidget* parent) : QDialog(parent) {
  setObjectName("frmEditConvTable");
  setWindowTitle("Edit Conversion Tables");
  auto* outer = new QGridLayout(this);

  auto* tables = new QGroupBox("Conversion Tables", this);
  auto* tablesLayout = new QVBoxLayout(tables);
  auto* tableBar = new QToolBar(tables);
  actNew = tableBar->addAction("New");
  actNew->setObjectName("actNew");
  actNew->setToolTip("Add new conversion table");
  actDel = tableBar->addAction("Del");
  actDel->setObjectName("actDel");
  actDel->setToolTip("Delete selected conversion table");
  tablesLayout->addWidget(tableBar);
  lbTableName = new QListWidget(tables);
  lbTableName->setObjectName("lbTableName");
  lbTableName->setSortingEnabled(true);
  tablesLayout->addWidget(lbTableName);
  outer->addWidget(tables, 0, 0, 2, 1);

  auto* props = new QGroupBox("Properties", this);
  auto* propLayout = new QGridLayout(props);
  auto edit = [&](const char* name, const char* caption, int row) {
    propLayout->addWidget(new QLabel(caption, props), row, 0);
    auto* e = new QLineEdit(props);
    e->setObjectName(name);
    propLayout->addWidget(e, row, 1);
    return e;
  };
  aeTblName = edit("aeTblName", "Name", 0);
  aeTblXUnits = edit("aeTblXUnits", "X Axis Units", 1);
  aeTblYUnits = edit("aeTblYUnits", "Y Axis Units", 2);
  outer->addWidget(props, 0, 1);

  auto* values = new QGroupBox("Values", this);
  auto* valuesLayout = new QVBoxLayout(values);
  auto* valueBar = new QToolBar(values);
  actAdd = valueBar->addAction("Add");
  actAdd->setObjectName("actAdd");
  actAdd->setToolTip("Add conversion values");
  actDelValue = valueBar->addAction("Del");
  actDelValue->setObjectName("actDelValue");
  actDelValue->setToolTip("Delete selected");
  actEdit = valueBar->addAction("Edit");
  actEdit->setObjectName("actEdit");
  actEdit->setToolTip("Edit selected conversion point");
  actClear = valueBar->addAction("Clear");
  actClear->setObjectName("actClear");
  actClear->setToolTip("Clear all conversion points");
  valuesLayout->addWidget(valueBar);
  GridValuePairs = new QTableWidget(0, 3, values);
  GridValuePairs->setObjectName("GridValuePairs");
  GridValuePairs->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GridValuePairs->setSelectionBehavior(QAbstractItemView::SelectRows);
  GridValuePairs->setSelectionMode(QAbstractItemView::SingleSelection);
  GridValuePairs->verticalHeader()->setVisible(false);
  GridValuePairs->setHorizontalHeaderLabels({"X Axis , mV", "Y Axis , ", "-1"});
  // The hidden column holds each point's index in Working.Points; EditPoint, DeletePoint and
  // ClearPoints read it back to address the point.
  GridValuePairs->setColumnHidden(2, true);
  GridValuePairs->setMinimumWidth(240);
  valuesLayout->addWidget(GridValuePairs);
  outer->addWidget(values, 1, 1);

  chart_ = new TConvChart(this);
  outer->addWidget(chart_, 0, 2, 2, 1);
  outer->setColumnStretch(2, 1);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("Ok", QDialogButtonBox::AcceptRole)->setObjectName("btnOk");
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("btnCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  outer->addWidget(buttons, 2, 0, 1, 3);
  resize(980, 520);
  // With the minimum width of 240, each visible column gets (240 - 20) / 2 = 110 pixels.
  const int half = (GridValuePairs->minimumWidth() - 20) / 2;
  GridValuePairs->setColumnWidth(0, half);
  GridValuePairs->setColumnWidth(1, half);
  // New is the one action that needs no table. ListClick enables those that need a table,
  // gridSelected the two that need a point.
  for (QAction* a : {actAdd, actDelValue, actEdit, actClear, actDel}) a->setEnabled(false);

  // The list's click: a click on a name, or another name chosen with the
  // keys; the editor's own choices of a row run it where they need it.
  connect(lbTableName, &QListWidget::itemClicked, this, [this] { ListClick(); });
  connect(lbTableName, &QListWidget::currentRowChanged, this, [this] {
    if (!choosingRow_) ListClick();
  });
  connect(actNew, &QAction::triggered, this, [this] { NewTable(); });
  connect(actDel, &QAction::triggered, this, [this] { DeleteTable(); });
  connect(actAdd, &QAction::triggered, this, [this] { EditPoint(false); });
  connect(actEdit, &QAction::triggered, this, [this] { EditPoint(true); });
  connect(actDelValue, &QAction::triggered, this, [this] { DeletePoint(); });
  connect(actClear, &QAction::triggered, this, [this] { ClearPoints(); });
  connect(GridValuePairs, &QTableWidget::itemSelectionChanged, this, [this] { gridSelected(); });
  connect(GridValuePairs, &QTableWidget::cellDoubleClicked, this, [this] { EditPoint(true); });
  // textEdited is emitted for typing only, so the setText calls in ShowTable do not write back to
  // the manager.
  connect(aeTblName, &QLineEdit::textEdited, this, [this](const QString& t) { propertyEdited(0, t); });
  connect(aeTblXUnits, &QLineEdit::textEdited, this, [this](const QString& t) { propertyEdited(1, t); });
  connect(aeTblYUnits, &QLineEdit::textEdited, this, [this](const QString& t) { propertyEdited(2, t); });
  ApplyLook(this);
}

// Tables sharing a name get one entry. The list is sorted, so a row is not a manager index and
// tables are looked up by name. Clearing the list changes its current row, and choosingRow_ keeps
// that from running ListClick on a half-built list.
void TfrmEditConvTable::FillTableList() {
  const QScopedValueRollback<bool> choosing(choosingRow_, true);
  lbTableName->clear();
  for (int i = 0; i < manager_.GetTableCount(); ++i) {
    const QString name = QString::fromStdString(manager_.GetTable(i).Name);
    if (lbTableName->findItems(name, Qt::MatchExactly).isEmpty()) lbTableName->addItem(name);
  }
  lbTableName->sortItems();
}

void TfrmEditConvTable::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The start selection is made once; a dialog hidden and shown again keeps the table it had.
  if (!shown_) FormShow();
  shown_ = true;
}

// An EditTable that is not in the list leaves no row chosen, and ListClick then only empties the
// grid.
void TfrmEditConvTable::FormShow() {
  selectRowWithName(manager_.EditTable);
  ListClick();
}

// Only moves the highlight: the guard holds back the row signal, so a caller that wants the table
// loaded calls ListClick itself.
void TfrmEditConvTable::selectRowWithName(const std::string& name) {
  const QScopedValueRollback<bool> choosing(choosingRow_, true);
  const auto found = lbTableName->findItems(QString::fromStdString(name), Qt::MatchExactly);
  lbTableName->setCurrentItem(found.isEmpty() ? nullptr : found.first());
  if (found.isEmpty()) lbTableName->setCurrentRow(-1);
}

void TfrmEditConvTable::ListClick() {
  filling_ = true;
  GridValuePairs->setRowCount(0);
  filling_ = false;
  const int row = lbTableName->currentRow();
  if (row < 0 || !lbTableName->currentItem()) return;
  SelectedRow = row;
  Working = manager_.FindTable(lbTableName->currentItem()->text().toStdString(), true);
  ShowTable();
  // Comes after ShowTable has cleared filling_, so that gridSelected runs, marks the point in the
  // chart and enables editing and deleting it.
  if (GridValuePairs->rowCount() > 0) GridValuePairs->selectRow(0);
  for (QAction* a : {actAdd, actDel, actClear}) a->setEnabled(true);
}

// Puts the highlight back on the table last loaded without loading it again. The range check
// covers a list that has become shorter.
void TfrmEditConvTable::reselectRow() {
  const QScopedValueRollback<bool> choosing(choosingRow_, true);
  if (SelectedRow >= 0 && SelectedRow < lbTableName->count()) lbTableName->setCurrentRow(SelectedRow);
}

// X is shown divided by AdcUnits: with 1000, a stored 2500 appears as 2.5 under V. A table without
// a name is not shown, and the fields and grid keep their contents.
void TfrmEditConvTable::ShowTable() {
  if (Working.Name.empty()) return;
  filling_ = true;
  const double units = manager_.AdcUnits;
  aeTblName->setText(QString::fromStdString(Working.Name));
  aeTblXUnits->setText(units == 1000 ? "V" : "mV");
  aeTblYUnits->setText(QString::fromStdString(Working.YUnits));
  GridValuePairs->setRowCount(Working.Count);
  // The X column shows values in the units the field names.
  GridValuePairs->setHorizontalHeaderLabels({QString::fromStdString(units == 1000 ? "X Axis , V" : "X Axis , mV"),
                                             QString::fromStdString("Y Axis , " + Working.YUnits), "-1"});
  // If Count is larger than Points, the rows beyond its end get no new cells; DrawChart reads a
  // missing cell as 0.
  for (int k = 0; k < Working.Count && k < static_cast<int>(Working.Points.size()); ++k) {
    const TConvTablePoint& p = Working.Points[static_cast<size_t>(k)];
    GridValuePairs->setItem(k, 0, new QTableWidgetItem(QString::fromStdString(general(p.X / units))));
    GridValuePairs->setItem(k, 1, new QTableWidgetItem(QString::fromStdString(general(p.Y))));
    GridValuePairs->setItem(k, 2, new QTableWidgetItem(QString::number(k)));
  }
  filling_ = false;
  DrawChart(0);
}

// Plots the text of the cells, not Working, so the X axis is in the unit shown. A markedRow
// outside the grid, such as -1, marks no point.
void TfrmEditConvTable::DrawChart(int markedRow) {
  chart_->Line().Clear();
  chart_->Points().Clear();
  for (int r = 0; r < GridValuePairs->rowCount(); ++r) {
    const double x = GridValuePairs->item(r, 0) ? numberOr0(GridValuePairs->item(r, 0)->text()) : 0;
    const double y = GridValuePairs->item(r, 1) ? numberOr0(GridValuePairs->item(r, 1)->text()) : 0;
    chart_->Line().AddXY(x, y);
    if (r == markedRow) chart_->Points().AddXY(x, y);
  }
  chart_->Redraw();
}

void TfrmEditConvTable::gridSelected() {
  if (filling_) return;
  const int row = GridValuePairs->currentRow();
  DrawChart(row);
  if (row >= 0) {
    actDelValue->setEnabled(true);
    actEdit->setEnabled(true);
  }
}

void TfrmEditConvTable::propertyEdited(int field, const QString& text) {
  if (filling_) return;
  const int index = manager_.SelectedTable;
  if (index < 0 || index >= manager_.GetTableCount()) return;
  // Starts from the table as the manager holds it, so storing it back changes just the edited
  // field; this happens at every keystroke.
  Working = manager_.GetTable(index);
  const std::string value = text.toStdString();
  const std::string oldName = Working.Name;
  if (field == 0) Working.Name = value;
  if (field == 1) Working.XUnits = value;
  if (field == 2) Working.YUnits = value;
  manager_.StoreTable(Working, index);
  // A new name can sort to another place, so the list is rebuilt and SelectedRow follows it.
  // ListClick is not run here: it would set the name field again during typing and move the cursor
  // to its end.
  if (field == 0 && value != oldName) {
    FillTableList();
    selectRowWithName(value);
    SelectedRow = lbTableName->currentRow();
  }
  // New units rewrite only their own column's title.
  if (field == 1) GridValuePairs->horizontalHeaderItem(0)->setText(QString::fromStdString("X Axis , " + value));
  if (field == 2) GridValuePairs->horizontalHeaderItem(1)->setText(QString::fromStdString("Y Axis , " + value));
}

void TfrmEditConvTable::NewTable() {
  const std::string name = manager_.AddTable();
  FillTableList();
  selectRowWithName(name);
  ListClick();
  Changed = true;
}

void TfrmEditConvTable::DeleteTable() {
  manager_.DeleteTable(manager_.SelectedTable);
  // At -1, propertyEdited and the point actions return early until a table is selected again.
  manager_.SelectedTable = -1;
  FillTableList();
  Working = TConvTableData{};
  filling_ = true;
  GridValuePairs->setRowCount(0);
  filling_ = false;
  DrawChart(-1);
  actDel->setEnabled(false);
  Changed = true;
}

// Add and Edit share one path: an edited point is deleted and added anew. Nothing changes if the
// form is cancelled or does not yield two values.
void TfrmEditConvTable::EditPoint(bool editing) {
  reselectRow();
  const int index = manager_.SelectedTable;
  if (index < 0 || index >= manager_.GetTableCount()) return;
  const int row = GridValuePairs->currentRow();
  if (editing && row < 0) return;
  TfrmPointAdd form(this);
  if (editing) form.setWindowTitle("Edit");
  const double units = manager_.AdcUnits;
  // The selected pair as the table holds it; Add starts from it as well: a
  // neighbour is typed over.
  TConvTablePoint shown{0, 0};
  if (row >= 0 && GridValuePairs->item(row, 2)) {
    const int point = GridValuePairs->item(row, 2)->text().toInt();
    if (point >= 0 && point < static_cast<int>(Working.Points.size()))
      shown = Working.Points[static_cast<size_t>(point)];
  }
  // The form works in the unit shown and the result is multiplied back: 2.5 typed with AdcUnits at
  // 1000 is stored as 2500.
  form.SetValues(shown.X / units, shown.Y);
  form.lXUnits->setText(QString::fromStdString(units == 1000 ? "V" : "mV"));
  form.lYUnits->setText(QString::fromStdString(Working.YUnits));
  // When set, RunPointForm takes the place of the modal loop; its result is read as a dialog code,
  // so only Accepted goes on.
  const int result = RunPointForm ? RunPointForm(form) : form.exec();
  double nx = 0, ny = 0;
  if (result != QDialog::Accepted || !form.Values(nx, ny)) return;
  // The hidden index fits the points as they were last shown, so the old point is deleted before
  // AddPoint changes the table.
  if (editing) manager_.DeletePoint(GridValuePairs->item(row, 2)->text().toInt(), index);
  // A value the user left alone stays as it was, not as the field rounded it.
  TConvTablePoint point{form.Edited(form.aeTblXVal) ? nx * units : shown.X, form.Edited(form.aeTblYVal) ? ny : shown.Y};
  manager_.AddPoint(point, index);
  Working = manager_.GetTable(index);
  ShowTable();
  // The point's row may differ after the add, so it is found by its cell text. Of equal pairs the
  // last is selected, and row 0 if none matches.
  int select = 0;
  for (int r = 0; r < GridValuePairs->rowCount(); ++r)
    if (GridValuePairs->item(r, 0)->text().toStdString() == general(point.X / units) &&
        GridValuePairs->item(r, 1)->text().toStdString() == general(point.Y))
      select = r;
  if (GridValuePairs->rowCount() > 0) GridValuePairs->selectRow(select);
  Changed = true;
  // Must follow selectRow, which can enable both actions through gridSelected; after an edit they
  // wait for the next selection.
  if (editing) {
    actEdit->setEnabled(false);
    actDelValue->setEnabled(false);
  }
}

void TfrmEditConvTable::DeletePoint() {
  reselectRow();
  const int row = GridValuePairs->currentRow();
  const int index = manager_.SelectedTable;
  if (row < 0 || index < 0) return;
  manager_.DeletePoint(GridValuePairs->item(row, 2)->text().toInt(), index);
  Working = manager_.GetTable(index);
  ShowTable();
  if (GridValuePairs->rowCount() > 0) GridValuePairs->selectRow(0);
  // Here too the actions go off after selectRow, so the next delete needs a new selection even
  // though row 0 is highlighted.
  actDelValue->setEnabled(false);
  actEdit->setEnabled(false);
  Changed = true;
}

void TfrmEditConvTable::ClearPoints() {
  reselectRow();
  const int index = manager_.SelectedTable;
  if (index < 0) return;
  // Goes from the last row up so that the indexes still to be used stay valid. With three points,
  // deleting index 0 first would leave only 0 and 1, and the third row's index 2 would point past
  // the end.
  for (int r = GridValuePairs->rowCount() - 1; r >= 0; --r)
    manager_.DeletePoint(GridValuePairs->item(r, 2)->text().toInt(), index);
  Working = manager_.GetTable(index);
  ShowTable();
  Changed = true;
}

// Ok, Cancel, Esc and the window's close button all end here. A Yes to the question turns a
// rejection into an acceptance, which then passes the same name check as Ok; a plain rejection
// skips the check and closes.
void TfrmEditConvTable::done(int result) {
  if (result != QDialog::Accepted && Changed &&
      MessageDlg("The some conversion tables are changed.\n\rDo you want to save the changes?", mtWarning,
                 {mbYes, mbNo}) == mrYes)
    result = QDialog::Accepted;
  // Each table is kept in a file of its name: a name that cannot be one
  // would lose the table. The form stays open on it, its name to be typed
  // over.
  if (result == QDialog::Accepted)
    for (int i = 0; i < manager_.GetTableCount(); ++i) {
      // The first unusable name ends the attempt: its table is loaded for renaming, and returning
      // without QDialog::done keeps the dialog open. Later names are checked at the next try.
      const std::string name = manager_.GetTable(i).Name;
      if (IsPlainFileName(name)) continue;
      MessageDlg("Conversion table name " + QuoteText(name) + " is not a valid file name.", mtError, {mbOK});
      selectRowWithName(name);
      ListClick();
      aeTblName->setFocus();
      aeTblName->selectAll();
      return;
    }
  QDialog::done(result);
}

}  // namespace qdek::moduletool
