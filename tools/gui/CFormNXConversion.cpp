/*
 * Edits a conversion rule, either typed in by hand or taken from another signal. The working state
 * lives in rules_, and the widgets are only a view of it. Handlers that change the rules call
 * ReadRules to bring typed text into rules_, alter rules_, then call ShowRules to rewrite the
 * widgets; skipping the read would lose what was typed. The calls that load or select a conversion
 * from outside go straight to ShowRules, so rules_ then overwrites the widgets. While ShowRules
 * runs, showing_ keeps the combo and check box handlers from acting on its own updates.
 */
#include "tools/gui/CFormNXConversion.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "formats/TcsData.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/gui/DialogButtons.h"

TfrmConversion::TfrmConversion(TCCSReader* reader, QWidget* owner) : QDialog(owner), reader_(reader) {
  setWindowTitle("Conversion");
  setWindowFlag(Qt::Tool);
  setSizeGripEnabled(true);
  resize(480, 420);
  auto* layout = new QVBoxLayout(this);
  auto* panel = new QGroupBox("Conversion rules", this);
  auto* grid = new QGridLayout(panel);
  grid->addWidget(new QLabel("Type", panel), 0, 0);
  cbConversionType = new QComboBox(panel);
  // Entries are added in kind order from 0, so the combo index is the kind number; SetKind(index)
  // and setCurrentIndex(rules_.Kind) both depend on this.
  for (int32_t k = 0; k < ckKindCount; ++k) cbConversionType->addItem(ConversionKindInfo(k).Text);
  grid->addWidget(cbConversionType, 0, 1, 1, 5);
  static const char* names[6] = {"A", "B", "C", "D", "E", "F"};
  for (int i = 0; i < 6; ++i) {
    lblParameters_[i] = new QLabel(names[i], panel);
    edtParameters[i] = new QLineEdit(panel);
    // Three label and edit pairs go on each row: parameter 4 ("E") gets row 2, with its label in
    // column 2 and its edit in column 3.
    grid->addWidget(lblParameters_[i], 1 + i / 3, (i % 3) * 2);
    grid->addWidget(edtParameters[i], 1 + i / 3, (i % 3) * 2 + 1);
  }
  grid->addWidget(new QLabel("Conversion formula", panel), 3, 0, 1, 2);
  edtConversionFormula = new QLineEdit(panel);
  edtConversionFormula->setReadOnly(true);
  grid->addWidget(edtConversionFormula, 4, 0, 1, 6);
  lblTable_ = new QLabel("Conversion table", panel);
  grid->addWidget(lblTable_, 5, 0, 1, 2);
  gridConversionTable = new QTableWidget(panel);
  gridConversionTable->verticalHeader()->setDefaultSectionSize(22);
  gridConversionTable->installEventFilter(this);
  grid->addWidget(gridConversionTable, 6, 0, 1, 6);
  grid->setRowStretch(6, 1);
  cbSelectFromItem = new QCheckBox("Select conversion from item", panel);
  grid->addWidget(cbSelectFromItem, 7, 0, 1, 3);
  cbItemList = new QComboBox(panel);
  grid->addWidget(cbItemList, 7, 3, 1, 3);
  layout->addWidget(panel, 1);
  const TDialogButtons buttons = AddOkCancelButtons(this, layout, "Cancel all changes");
  btnOK = buttons.ok;
  btnCancel = buttons.cancel;

  // What is typed stays through a change of kind or of the item choice: it
  // is read before the dialog shows the new state.
  connect(cbConversionType, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (showing_) return;
    // Must come before SetKind, because ReadRules takes the column count from the table, which
    // still has the layout of the old kind.
    ReadRules();
    rules_.SetKind(index);
    ShowRules();
  });
  connect(cbSelectFromItem, &QCheckBox::toggled, this, [this](bool on) {
    if (showing_) return;
    ReadRules();
    rules_.SelectFromItem = on;
    // The item's conversion replaces the shown one. Switching the box off copies nothing back, so
    // the values on screen stay as the starting point for editing.
    if (on && rules_.SelectedItem()) rules_.ShowConversion(rules_.SelectedItem()->Conversion);
    ShowRules();
  });
  connect(cbItemList, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Clearing the list in ShowRules emits index -1; without this guard it would overwrite
    // ItemIndex before the selection is restored.
    if (showing_) return;
    ReadRules();
    rules_.ItemIndex = index;
    if (rules_.SelectFromItem && rules_.SelectedItem()) rules_.ShowConversion(rules_.SelectedItem()->Conversion);
    ShowRules();
  });
  connect(gridConversionTable, &QTableWidget::cellClicked, this, [this](int row, int) {
    ReadRules();
    rules_.TrimEmptyRowsBelow(row + 1);
    ShowRules();
  });
  connect(btnOK, &QPushButton::clicked, this, &TfrmConversion::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  rules_.FillItems(reader_);
  ShowRules();
}

void TfrmConversion::SetExcludedSignal(TcsData* signal) {
  // Set before the refill, so that the list is built with the new exclusion in place.
  rules_.ExcludedSignal = signal;
  rules_.FillItems(reader_);
  ShowRules();
}

void TfrmConversion::LoadConversion(const TcsConversion* conversion) {
  rules_.LoadConversion(conversion);
  ShowRules();
}

void TfrmConversion::SelectConversionSource(TcsData* signal) {
  rules_.SelectConversionSource(signal);
  ShowRules();
}

void TfrmConversion::showEvent(QShowEvent* event) {
  // The list is made afresh at every showing; the chosen signal stays chosen.
  TcsData* chosen = rules_.SelectedItem();
  rules_.FillItems(reader_);
  // The refill may move the chosen signal to another index, so it is looked up again by pointer.
  // If it is gone, ItemIndex stays as FillItems left it.
  for (size_t i = 0; i < rules_.Items.size(); ++i)
    if (rules_.Items[i] == chosen) rules_.ItemIndex = int32_t(i);
  ShowRules();
  QDialog::showEvent(event);
}

void TfrmConversion::ShowRules() {
  showing_ = true;
  const TConversionKindInfo& info = ConversionKindInfo(rules_.Kind);
  cbConversionType->setCurrentIndex(rules_.Kind);
  for (int i = 0; i < 6; ++i) {
    const bool shown = i < info.ParameterCount;
    lblParameters_[i]->setVisible(shown);
    edtParameters[i]->setVisible(shown);
    // Hidden edits are filled too, since ReadRules reads all six and would otherwise put stale
    // text back into rules_.
    edtParameters[i]->setText(QString::fromStdString(rules_.Parameters[i]));
  }
  edtConversionFormula->setText(info.Formula);
  const int columns = int(info.Columns.size());
  gridConversionTable->setVisible(columns > 0);
  lblTable_->setVisible(columns > 0);
  gridConversionTable->setColumnCount(columns);
  QStringList headers;
  for (const char* h : info.Columns) headers << h;
  gridConversionTable->setHorizontalHeaderLabels(headers);
  gridConversionTable->setRowCount(int(rules_.Rows.size()));
  for (size_t r = 0; r < rules_.Rows.size(); ++r)
    for (int c = 0; c < columns; ++c) {
      // Each row in rules_ must hold at least as many entries as the kind has columns.
      const QString text = QString::fromStdString(rules_.Rows[r][size_t(c)]);
      if (auto* cell = gridConversionTable->item(int(r), c))
        cell->setText(text);
      else
        gridConversionTable->setItem(int(r), c, new QTableWidgetItem(text));
    }
  cbItemList->clear();
  for (TcsData* signal : rules_.Items) cbItemList->addItem(QString::fromStdString(signal->Name));
  cbItemList->setCurrentIndex(rules_.ItemIndex);
  cbSelectFromItem->setChecked(rules_.SelectFromItem);
  cbSelectFromItem->setEnabled(!rules_.Items.empty());
  ShowItemState();
  FitColumns();
  showing_ = false;
}

void TfrmConversion::ShowItemState() {
  const bool fromItem = rules_.SelectFromItem;
  cbItemList->setEnabled(fromItem);
  cbConversionType->setEnabled(!fromItem);
  gridConversionTable->setEditTriggers(fromItem ? QAbstractItemView::NoEditTriggers
                                                : QAbstractItemView::AllEditTriggers);
  if (fromItem) gridConversionTable->closePersistentEditor(gridConversionTable->currentItem());
  for (QLineEdit* edit : edtParameters) edit->setReadOnly(fromItem);
  const QPalette::ColorRole role = fromItem ? QPalette::Window : QPalette::Base;
  for (QWidget* w :
       std::initializer_list<QWidget*>{edtParameters[0], edtParameters[1], edtParameters[2], edtParameters[3],
                                       edtParameters[4], edtParameters[5], gridConversionTable}) {
    QPalette p = w->palette();
    // The colour comes from the dialog's palette, not the widget's own, whose Base may already be
    // overwritten; that is how the editable colour returns.
    p.setColor(QPalette::Base, palette().color(role));
    w->setPalette(p);
  }
}

void TfrmConversion::ReadRules() {
  for (int i = 0; i < 6; ++i) rules_.Parameters[i] = edtParameters[i]->text().toStdString();
  const int columns = gridConversionTable->columnCount();
  // Rows are rebuilt at full size with empty strings, so a cell that has no table item reads as
  // empty text.
  rules_.Rows.assign(size_t(gridConversionTable->rowCount()), std::vector<std::string>(size_t(columns)));
  for (int r = 0; r < gridConversionTable->rowCount(); ++r)
    for (int c = 0; c < columns; ++c)
      if (auto* cell = gridConversionTable->item(r, c)) rules_.Rows[size_t(r)][size_t(c)] = cell->text().toStdString();
}

void TfrmConversion::FitColumns() {
  const int columns = gridConversionTable->columnCount();
  if (columns == 0) return;
  const int width = gridConversionTable->viewport()->width();
  for (int c = 0; c < columns - 1; ++c) gridConversionTable->setColumnWidth(c, width / columns);
  // The last column takes the rounding remainder: a width of 100 over 3 columns gives 33, 33 and
  // 34.
  gridConversionTable->setColumnWidth(columns - 1, width - (columns - 1) * (width / columns));
}

void TfrmConversion::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FitColumns();
}

bool TfrmConversion::eventFilter(QObject* watched, QEvent* event) {
  if (watched == gridConversionTable && event->type() == QEvent::KeyPress && !rules_.SelectFromItem) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const int row = gridConversionTable->currentRow();
    // Also true for an empty table, where the current row and rowCount() - 1 are both -1; the
    // first row is then appended and cell 0, 0 becomes current.
    if (key == Qt::Key_Down && row == gridConversionTable->rowCount() - 1) {
      ReadRules();
      rules_.AppendRow();
      ShowRules();
      gridConversionTable->setCurrentCell(row + 1, std::max(0, gridConversionTable->currentColumn()));
      return true;
    }
    if (key == Qt::Key_Up) {
      ReadRules();
      // Passes the row the cursor is about to reach, counted from 1 as in the click handler: from
      // row 3 it passes 3, meaning row 2. The key is not consumed, so the table still moves the
      // cursor itself.
      rules_.TrimEmptyRowsBelow(std::max(0, row - 1) + 1);
      ShowRules();
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmConversion::btnOKClick() {
  ReadRules();
  // Rules taken from an item are accepted without Check; typed ones must pass it, or the dialog
  // stays open.
  if (!rules_.SelectFromItem) {
    const std::string message = rules_.Check();
    // Shows the rules as Check left them before the message appears, and before focus moves to a
    // cell that must exist in the table.
    ShowRules();
    if (!message.empty()) {
      MessageDlg(message, mtWarning, {mbOK});
      // A parameter takes precedence over a table cell. FocusRow counts from 1, so 3 selects table
      // row 2, while FocusColumn is used unchanged.
      if (rules_.FocusParameter >= 0)
        edtParameters[rules_.FocusParameter]->setFocus();
      else if (rules_.FocusRow >= 1)
        gridConversionTable->setCurrentCell(rules_.FocusRow - 1, rules_.FocusColumn);
      return;
    }
  }
  accept();
}
