/*
 * Lets the user choose the time range and the items of an export, and keeps the choices in
 * options_, which holds the rules while the widgets only show and edit them. Radio buttons push a
 * range or an item choice into options_, and the time fields are then rewritten from it. SetScope
 * loads the items from the frame and returns the form to its defaults, so it belongs before
 * ShowModal. OK copies the fields into options_ and closes only if its validation finds nothing
 * wrong; the getters of the interface then answer from options_.
 */
#include "tools/gui/CFormNXDataExportOptions.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CFormNXProgress.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

// The hint is dereferenced, so it must not be null; an empty string leaves the button without a
// tooltip.
QRadioButton* Radio(const char* text, const char* hint, QWidget* parent) {
  auto* radio = new QRadioButton(text, parent);
  if (*hint) radio->setToolTip(hint);
  return radio;
}

}  // namespace

TfrmDataExportOptions::TfrmDataExportOptions(TnxFrameScope* frame, QWidget* owner) : QDialog(owner), frame_(frame) {
  setWindowTitle("Export options");
  auto* layout = new QVBoxLayout(this);
  auto* panel = new QGroupBox("Configure exportable items and time range options", this);
  auto* panelLayout = new QVBoxLayout(panel);

  gbTimeRange = new QGroupBox(" Time range ", panel);
  auto* times = new QGridLayout(gbTimeRange);
  rbEntireLog =
      Radio("Entire log (full time range)", "Export full data without any time range limitations", gbTimeRange);
  rbCurrentTimeRange = Radio("Use current time range", "Export data that is displayed in oscilloscope", gbTimeRange);
  rbCursorsTimeRange = Radio("Use time range between cursors", "Export only data between cursors", gbTimeRange);
  rbCustomTimeRange = Radio("Custom time range (sec)", "Manually edit time range to export", gbTimeRange);
  times->addWidget(rbEntireLog, 0, 0, 1, 4);
  times->addWidget(rbCurrentTimeRange, 1, 0, 1, 4);
  times->addWidget(rbCursorsTimeRange, 2, 0, 1, 4);
  times->addWidget(rbCustomTimeRange, 3, 0, 1, 4);
  edtStartTime = new QLineEdit(gbTimeRange);
  edtStartTime->setToolTip("Start time of exported data");
  edtEndTime = new QLineEdit(gbTimeRange);
  edtEndTime->setToolTip("End time of exported data");
  times->addWidget(new QLabel("from", gbTimeRange), 4, 0, Qt::AlignRight);
  times->addWidget(edtStartTime, 4, 1);
  times->addWidget(new QLabel("to", gbTimeRange), 4, 2, Qt::AlignRight);
  times->addWidget(edtEndTime, 4, 3);
  times->setColumnMinimumWidth(0, 48);
  panelLayout->addWidget(gbTimeRange);

  gbItemsSelection = new QGroupBox(" Items for exporting ", panel);
  auto* items = new QVBoxLayout(gbItemsSelection);
  rbAllItems =
      Radio("All items from oscilloscope window", "Export all item(s) loaded in oscilloscope window", gbItemsSelection);
  rbVisibleItems =
      Radio("Visible item(s) from oscilloscope", "Export only visible item(s) from oscilloscope", gbItemsSelection);
  rbSelectedItems =
      Radio("Only selected item(s)", "Make export data from selected item(s) in the table", gbItemsSelection);
  rbCustomItem = Radio("Custom (single item)", "", gbItemsSelection);
  cbItem = new QComboBox(gbItemsSelection);
  cbItem->setEditable(false);
  for (QWidget* w :
       {static_cast<QWidget*>(rbAllItems), static_cast<QWidget*>(rbVisibleItems),
        static_cast<QWidget*>(rbSelectedItems), static_cast<QWidget*>(rbCustomItem), static_cast<QWidget*>(cbItem)})
    items->addWidget(w);
  panelLayout->addWidget(gbItemsSelection);
  layout->addWidget(panel, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOk = new QPushButton("OK", this);
  btnOk->setToolTip("Continue to export process");
  btnOk->setDefault(true);
  Button1 = new QPushButton("Cancel", this);
  Button1->setToolTip("Cancel operation");
  buttons->addWidget(btnOk);
  buttons->addWidget(Button1);
  layout->addLayout(buttons);

  // Checked before the signals are connected, so neither handler runs yet. SetScope at the end of
  // the constructor brings options_ in line.
  rbEntireLog->setChecked(true);
  rbAllItems->setChecked(true);
  // A change within a group emits toggled twice, once for the button going off and once for the
  // one going on. Acting on the latter alone runs the handler once, when the new button is already
  // checked.
  for (QRadioButton* r : {rbEntireLog, rbCurrentTimeRange, rbCursorsTimeRange, rbCustomTimeRange})
    connect(r, &QRadioButton::toggled, this, [this](bool on) {
      if (on) TimeRangeClick();
    });
  for (QRadioButton* r : {rbAllItems, rbVisibleItems, rbSelectedItems, rbCustomItem})
    connect(r, &QRadioButton::toggled, this, [this](bool on) {
      if (on) ItemChoiceClick();
    });
  connect(cbItem, &QComboBox::currentIndexChanged, this, [this](int index) { options_.CustomItem = index; });
  connect(btnOk, &QPushButton::clicked, this, &TfrmDataExportOptions::btnOkClick);
  connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
  // The finished signal covers accepting and rejecting alike, and is handled before exec returns,
  // so options_ knows the outcome by the time ShowModal gives its answer.
  connect(this, &QDialog::finished, this, [this](int result) { options_.Closed(result == QDialog::Accepted); });
  if (nxApplyColorSchema) nxApplyColorSchema(this);
  // The size is fixed to the layout's hint but at least 380 wide: a hint of 300 by 400 becomes 380
  // by 400. It is taken after the colour schema has been applied, as that may affect the hint.
  setFixedSize(sizeHint().expandedTo(QSize(380, 0)));
  // The argument is ignored, so null still loads the items of frame_ if there is one.
  SetScope(nullptr);
}

void TfrmDataExportOptions::SetScope(IConverterScope* /*scope*/) {
  // The converter names the scope it exports; its items, cursors and marked
  // rows are read from the frame this dialog was made for.
  options_.SetScope(frame_ ? &frame_->Core() : nullptr,
                    frame_ ? frame_->MarkedItems() : std::vector<TScopeCustomData*>{});
  // Clearing and refilling the combo changes its current index, and the connected lambda would
  // write those passing values into options_.CustomItem. The block lasts until the function
  // returns.
  const QSignalBlocker block(cbItem);
  cbItem->clear();
  for (const TExportItemEntry& e : options_.Items()) cbItem->addItem(QString::fromStdString(e.Name));
  // Adding the first entry to an empty combo makes it current. Going back to -1 leaves no item
  // chosen, so a custom export needs a deliberate choice. Entries are added in the order of
  // options_.Items(), which makes the combo index a position in that list.
  cbItem->setCurrentIndex(-1);
  rbCursorsTimeRange->setEnabled(options_.CursorsAvailable());
  rbEntireLog->setChecked(true);
  rbAllItems->setChecked(true);
  // A button that is already checked emits no toggled signal when checked again, so both handlers
  // are called directly to reset options_ and the fields in every case.
  ItemChoiceClick();
  TimeRangeClick();
}

bool TfrmDataExportOptions::ShowModal() { return exec() == QDialog::Accepted; }

// Redraws from the state already held. The time range is not set again here, so times placed in
// options_ before showing are displayed as they are.
void TfrmDataExportOptions::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ItemChoiceClick();
  ShowTimes();
}

// Entire log is the fallback when none of the other three buttons is checked.
void TfrmDataExportOptions::TimeRangeClick() {
  TExportTimeRange range = TExportTimeRange::EntireLog;
  if (rbCurrentTimeRange->isChecked())
    range = TExportTimeRange::CurrentRange;
  else if (rbCursorsTimeRange->isChecked())
    range = TExportTimeRange::Cursors;
  else if (rbCustomTimeRange->isChecked())
    range = TExportTimeRange::Custom;
  // Has to come before ShowTimes, which overwrites both fields with the texts in options_.
  if (range == TExportTimeRange::Custom) {
    // The fields keep what they show; the user edits from there.
    options_.StartText = edtStartTime->text().toStdString();
    options_.EndText = edtEndTime->text().toStdString();
  }
  options_.SetTimeRange(range);
  ShowTimes();
}

// The texts are shown for every range, but can be edited only when options_ says so. Anything
// typed into the fields and not yet copied to options_ is lost here.
void TfrmDataExportOptions::ShowTimes() {
  edtStartTime->setText(QString::fromStdString(options_.StartText));
  edtEndTime->setText(QString::fromStdString(options_.EndText));
  edtStartTime->setReadOnly(!options_.TimesEditable());
  edtEndTime->setReadOnly(!options_.TimesEditable());
  edtStartTime->setEnabled(options_.TimesEditable());
  edtEndTime->setEnabled(options_.TimesEditable());
}

// The combo is enabled for the single-item choice alone; its selection is kept when another choice
// is made.
void TfrmDataExportOptions::ItemChoiceClick() {
  if (rbVisibleItems->isChecked())
    options_.ItemChoice = TExportItemChoice::Visible;
  else if (rbSelectedItems->isChecked())
    options_.ItemChoice = TExportItemChoice::Selected;
  else if (rbCustomItem->isChecked())
    options_.ItemChoice = TExportItemChoice::Custom;
  else
    options_.ItemChoice = TExportItemChoice::All;
  cbItem->setEnabled(rbCustomItem->isChecked());
}

// Typing in the time fields updates nothing by itself, so the texts are collected here before
// validation. CustomItem becomes -1 when no entry is selected.
void TfrmDataExportOptions::btnOkClick() {
  options_.StartText = edtStartTime->text().toStdString();
  options_.EndText = edtEndTime->text().toStdString();
  options_.CustomItem = cbItem->currentIndex();
  std::string message;
  // Validate names the field at fault and fills the message. None closes the dialog; Start and End
  // put the focus on their field, and whatever else is reported goes to the item combo. The dialog
  // stays open for another try.
  const TDataExportOptions::TField field = options_.Validate(message);
  if (field == TDataExportOptions::TField::None) {
    accept();
    return;
  }
  MessageDlg(message, mtError, {mbOK});
  if (field == TDataExportOptions::TField::Start)
    edtStartTime->setFocus();
  else if (field == TDataExportOptions::TField::End)
    edtEndTime->setFocus();
  else
    cbItem->setFocus();
}
