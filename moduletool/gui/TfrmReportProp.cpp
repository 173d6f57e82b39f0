/*
 * Builds the settings dialog and moves its values between two ini files, the widgets and, on Ok, a
 * calibration manager. The constructor reads both files into nominals_ and report_ and fills the
 * widgets from them. An edited grid cell goes straight into nominals_ through commitCell(),
 * whereas the report fields are collected only in done(). There an accepted result applies the
 * nominals and writes both files; other results drop the changes. The filling_ flag keeps the
 * form's own cell updates from being taken for the user's edits.
 */
#include "moduletool/gui/TfrmReportProp.h"

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "foundation/CUnitNXUtils.h"
#include "foundation/CommonFunc.h"
#include "moduletool/TCalibrationManager.h"
#include "moduletool/TPageHandlers.h"
#include "moduletool/gui/untInit.h"
#include "platform/Files.h"

namespace qdek::moduletool {

namespace {

// In-place editing of a nominal: at most four characters, digits, and a
// minus sign only at the start.
class TNominalDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    auto* editor = qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
    if (editor) {
      // Four characters with an optional leading minus limit typed values to -999 through 9999.
      editor->setMaxLength(4);
      editor->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]*"), editor));
    }
    return editor;
  }
  // The cell text may carry padding from CenterCellText(). Spaces would use up the four
  // characters, so three spaces and 100 would be cut to three spaces and 1, and the validator does
  // not accept them either.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* e = qobject_cast<QLineEdit*>(editor)) e->setText(index.data().toString().trimmed());
  }
};

// The use flag: a check box in the middle of its cell, ticked and cleared by
// a click on it or by the space bar.
class TCentredCheckDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    // The style would draw its own check box beside the text, so that one is removed here and the
    // centred one is painted separately below.
    cell.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
    QStyleOptionViewItem check(option);
    check.rect = checkRect(option);
    check.state &= ~QStyle::State_HasFocus;
    check.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, cell.widget);
  }
  // Claims a press or double click on the box without changing anything; the release or the space
  // bar toggles the flag. A double click brings two releases, so it ends where it began. Returning
  // false hands the event back to the view.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    if (!(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled)) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        return checkRect(option).contains(static_cast<QMouseEvent*>(event)->position().toPoint());
      case QEvent::MouseButtonRelease:
        if (!checkRect(option).contains(static_cast<QMouseEvent*>(event)->position().toPoint())) return false;
        break;
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Space) return false;
        break;
      default:
        return false;
    }
    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    // Writing the role makes the table emit itemChanged, which carries the new flag to
    // commitCell().
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }

 private:
  // Used for both painting and hit testing, so the clickable area is the box as drawn. With a
  // 13-pixel indicator in a 50-pixel column the box starts 18 pixels from the cell's left edge.
  static QRect checkRect(const QStyleOptionViewItem& option) {
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    const QSize size(style->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget),
                     style->pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget));
    QRect r(QPoint(0, 0), size);
    r.moveCenter(option.rect.center());
    return r;
  }
};

// Nine rows match the nine entries that FillNominalGrids() reads per channel kind. The tags follow
// Grid(), where 1 is the analog grid and any other number the second one.
QTableWidget* nominalGrid(const char* name, int tag, const char* unit, QWidget* parent) {
  auto* grid = new QTableWidget(9, 2, parent);
  grid->setObjectName(name);
  grid->setProperty("tag", tag);
  grid->setHorizontalHeaderLabels({" Use", QString::fromUtf8(unit)});
  grid->verticalHeader()->setVisible(false);
  grid->setColumnWidth(0, 50);
  grid->setColumnWidth(1, 87);
  // The view does not take ownership of a column delegate, so the grid is its parent and deletes
  // it.
  grid->setItemDelegateForColumn(0, new TCentredCheckDelegate(grid));
  grid->setItemDelegateForColumn(1, new TNominalDelegate(grid));
  grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed |
                        QAbstractItemView::EditKeyPressed);
  grid->setMinimumWidth(150);
  return grid;
}

QLineEdit* field(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

}  // namespace

TfrmReportProp::TfrmReportProp(const std::string& iniFolder, QWidget* parent)
    : QDialog(parent),
      FReportsIni(IncludeTrailingPathDelimiter(iniFolder) + "reports.ini"),
      FNominalIni(IncludeTrailingPathDelimiter(iniFolder) + "nominal.ini") {
  setObjectName("frmReportProp");
  setWindowTitle("Settings");
  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  layout->addWidget(tabs);

  auto* nominalPage = new QWidget(tabs);
  auto* nominalLayout = new QVBoxLayout(nominalPage);
  auto* panels = new QHBoxLayout;
  auto* adcPanel = new QGroupBox("Analog Inputs", nominalPage);
  auto* tcPanel = new QGroupBox("Termo Couples", nominalPage);
  asgNominalADC_ = nominalGrid("asgNominalADC", 1, " Nominal [V]", adcPanel);
  // The literal is split after \xB0 because a hex escape takes every hex digit that follows, and
  // the C of the unit would be read as part of it.
  asgNominalTC_ = nominalGrid("asgNominalTC", 2,
                              " Nominal [\xC2\xB0"
                              "C]",
                              tcPanel);
  (new QVBoxLayout(adcPanel))->addWidget(asgNominalADC_);
  (new QVBoxLayout(tcPanel))->addWidget(asgNominalTC_);
  panels->addWidget(adcPanel);
  panels->addWidget(tcPanel);
  nominalLayout->addLayout(panels);
  auto* defaults = new QPushButton("Default", nominalPage);
  defaults->setObjectName("agbDefault");
  connect(defaults, &QPushButton::clicked, this, &TfrmReportProp::agbDefaultClick);
  nominalLayout->addWidget(defaults, 0, Qt::AlignLeft);
  tabs->addTab(nominalPage, "Nominal Values");

  auto* reportPage = new QWidget(tabs);
  auto* reportLayout = new QVBoxLayout(reportPage);
  auto* general = new QGroupBox("General", reportPage);
  auto* generalForm = new QFormLayout(general);
  aeMainUser_ = field("aeMainUser", general);
  aeMainRepNum_ = new QSpinBox(general);
  aeMainRepNum_->setObjectName("aeMainRepNum");
  // A spin box stops at 99 by default, so a stored number such as 1500 would show as 99 without a
  // wider range.
  aeMainRepNum_->setRange(0, 999999999);
  // Display only: done() does not read this box, so report_ keeps the number it was read with.
  aeMainRepNum_->setEnabled(false);
  aeMainRepNext_ = new QSpinBox(general);
  aeMainRepNext_->setObjectName("aeMainRepNext");
  aeMainRepNext_->setRange(0, 999999999);
  aeMainRepNext_->setSuffix(", monts");
  generalForm->addRow("User", aeMainUser_);
  generalForm->addRow("Report Number", aeMainRepNum_);
  generalForm->addRow("Next Report", aeMainRepNext_);
  reportLayout->addWidget(general);
  auto* equipment = new QGroupBox("Testing Equipment", reportPage);
  auto* equipmentLayout = new QHBoxLayout(equipment);
  auto* adc = new QGroupBox(" Analog Inputs   ", equipment);
  auto* adcForm = new QFormLayout(adc);
  aeTE_ADC_Name_ = field("aeTE_ADC_Name", adc);
  aeTE_ADC_Model_ = field("aeTE_ADC_Model", adc);
  aeTE_ADC_SN_ = field("aeTE_ADC_SN", adc);
  adcForm->addRow("Name", aeTE_ADC_Name_);
  adcForm->addRow("Model", aeTE_ADC_Model_);
  adcForm->addRow("Serial Number", aeTE_ADC_SN_);
  auto* tc = new QGroupBox(" Termo Couples   ", equipment);
  auto* tcForm = new QFormLayout(tc);
  aeTE_TC_Name_ = field("aeTE_TC_Name", tc);
  aeTE_TC_Model_ = field("aeTE_TC_Model", tc);
  aeTE_TC_SN_ = field("aeTE_TC_SN", tc);
  tcForm->addRow("Name", aeTE_TC_Name_);
  tcForm->addRow("Model", aeTE_TC_Model_);
  tcForm->addRow("Serial Number", aeTE_TC_SN_);
  equipmentLayout->addWidget(adc);
  equipmentLayout->addWidget(tc);
  reportLayout->addWidget(equipment);
  reportLayout->addStretch(1);
  tabs->addTab(reportPage, "Calibration Report");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton("Ok", this);
  ok->setObjectName("btnOK");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("btnCancel");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // The tool's look first; the nominal grids then take their own row height
  // and font size.
  ApplyLook(this);
  for (QTableWidget* grid : {asgNominalADC_, asgNominalTC_}) {
    // Replaces the 16-pixel rows and 8-point size that ApplyLook gave; the Verdana family stays
    // because the font is copied from the grid.
    grid->verticalHeader()->setDefaultSectionSize(18);
    QFont font = grid->font();
    font.setPointSize(10);
    font.setBold(true);
    grid->setFont(font);
  }

  report_.Read(FReportsIni);
  aeMainUser_->setText(QString::fromStdString(report_.User));
  aeMainRepNext_->setValue(report_.ReportNext);
  aeMainRepNum_->setValue(report_.ReportNumber);
  aeTE_ADC_Name_->setText(QString::fromStdString(report_.AdcName));
  aeTE_ADC_Model_->setText(QString::fromStdString(report_.AdcModel));
  aeTE_ADC_SN_->setText(QString::fromStdString(report_.AdcSerial));
  aeTE_TC_Name_->setText(QString::fromStdString(report_.TcName));
  aeTE_TC_Model_->setText(QString::fromStdString(report_.TcModel));
  aeTE_TC_SN_->setText(QString::fromStdString(report_.TcSerial));
  nominals_.Read(FNominalIni);
  FillNominalGrids();
  // Connected after the first fill, so commitCell() hears only of later changes.
  for (QTableWidget* grid : {asgNominalADC_, asgNominalTC_})
    connect(grid, &QTableWidget::itemChanged, this, &TfrmReportProp::commitCell);
}

// Replaces the cells of both grids with new items made from nominals_. setItem() deletes the item
// it displaces, so no pointer to a cell may be kept across a call.
void TfrmReportProp::FillNominalGrids() {
  filling_ = true;
  for (QTableWidget* grid : {asgNominalADC_, asgNominalTC_}) {
    const bool adc = grid == asgNominalADC_;
    for (int n = 0; n < 9; ++n) {
      auto* use = new QTableWidgetItem;
      // Without the editable flag no text editor opens over the check box.
      use->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      // Only a stored 1 counts as used; any other number shows unticked.
      use->setCheckState((adc ? nominals_.AdcUse : nominals_.TcUse)[static_cast<size_t>(n)] == 1 ? Qt::Checked
                                                                                                 : Qt::Unchecked);
      grid->setItem(n, 0, use);
      const int value = (adc ? nominals_.AdcValues : nominals_.TcValues)[static_cast<size_t>(n)];
      grid->setItem(n, 1, new QTableWidgetItem(QString::fromStdString(CenterCellText(std::to_string(value)))));
    }
  }
  filling_ = false;
}

// Stores one changed cell in nominals_, using the item's grid to choose the channel kind and its
// column to choose flag or value. Nothing reaches the files or the manager until Ok.
void TfrmReportProp::commitCell(QTableWidgetItem* item) {
  if (filling_) return;
  const bool adc = item->tableWidget() == asgNominalADC_;
  const auto row = static_cast<size_t>(item->row());
  if (row >= 9) return;
  // Rewriting the text below emits itemChanged again; the flag stops that second call at the top.
  filling_ = true;
  if (item->column() == 0) {
    (adc ? nominals_.AdcUse : nominals_.TcUse)[row] = item->checkState() == Qt::Checked ? 1 : 0;
  } else {
    int& value = (adc ? nominals_.AdcValues : nominals_.TcValues)[row];
    std::string text = item->text().toStdString();
    const int32_t v = ExtractInteger(text, false, true);
    // NoNumber leaves the old value, and the cell is then rewritten from it. With 10 stored, text
    // that yields no number turns back into 10.
    if (v != NoNumber) value = v;
    item->setText(QString::fromStdString(CenterCellText(std::to_string(value))));
  }
  filling_ = false;
}

// Resets only the nominals in memory and refills the grids. Ok is still needed to apply and store
// them; the report fields are not touched.
void TfrmReportProp::agbDefaultClick() {
  nominals_.AdcValues = TNominalSettings::AdcDefaults;
  nominals_.TcValues = TNominalSettings::TcDefaults;
  nominals_.AdcUse = TNominalSettings::AdcDefaultUse;
  nominals_.TcUse = TNominalSettings::TcDefaultUse;
  FillNominalGrids();
}

void TfrmReportProp::ApplyNominals() {
  if (FManager) nominals_.ApplyNominals(*FManager);
}

// Ok stores before the dialog closes. Dropping the focus makes the cell editor commit, which runs
// commitCell() and updates nominals_, so this has to come before the nominals are applied and
// written.
void TfrmReportProp::done(int result) {
  if (result == QDialog::Accepted) {
    // A cell still being edited counts as typed.
    if (QWidget* editor = QApplication::focusWidget(); editor && qobject_cast<QLineEdit*>(editor)) editor->clearFocus();
    ApplyNominals();
    report_.User = aeMainUser_->text().toStdString();
    report_.ReportNext = aeMainRepNext_->value();
    report_.AdcName = aeTE_ADC_Name_->text().toStdString();
    report_.AdcModel = aeTE_ADC_Model_->text().toStdString();
    report_.AdcSerial = aeTE_ADC_SN_->text().toStdString();
    report_.TcName = aeTE_TC_Name_->text().toStdString();
    report_.TcModel = aeTE_TC_Model_->text().toStdString();
    report_.TcSerial = aeTE_TC_SN_->text().toStdString();
    std::string failure;
    // The two writes are independent: a failure in the first is reported and the second file is
    // still tried, and the form closes either way.
    if (!report_.Write(FReportsIni, &failure)) MessageDlg(failure, mtError, {mbOK});
    if (!nominals_.Write(FNominalIni, &failure)) MessageDlg(failure, mtError, {mbOK});
  }
  QDialog::done(result);
}

}  // namespace qdek::moduletool
