/*
 * Shows the live channel readings and lets the user choose a channel and a nominal point, measure
 * it, and clear or commit the calibration table. A click on a radio button or table cell sets the
 * tool's current channel, row and column, which the later steps read. During a measurement the
 * owner's tick calls RefreshCalibrationDisplay, which hands on to the tool and notices when the
 * tool has finished. The table is redrawn from the calibration manager after changes. Channels
 * count from 0, while tags and the rows given to the click handlers count from 1. Loading,
 * committing and leaving run as step sequences, so their follow-up work sits in callbacks.
 */
#include "moduletool/gui/CalibrationPage.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "foundation/CUnitNXUtils.h"
#include "moduletool/gui/ParameterPages.h"
#include "moduletool/gui/TfrmReportProp.h"
#include "moduletool/gui/untInit.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

namespace {

// Eight analog and eight thermocouple channels have a table row; the two cold-junction channels
// have none.
constexpr int kCalChannels = 16;
const QColor kOrange(255, 128, 0);    // the tool's orange (0x0080FF as BGR)
const QColor kSilver(192, 192, 192);  // a cell without a point

// Colours a point that did not come from the module. Classes 0 and 1 share green, and a class
// outside 0 to 3 looks like a cell without a point.
QColor classColour(uint8_t pointClass) {
  switch (pointClass) {
    case 0:
    case 1:
      return Qt::darkGreen;
    case 2:
      return kOrange;
    case 3:
      return Qt::red;
    default:
      return kSilver;
  }
}

// A cell keeps its own look when selected, the class colour of its text
// included; the selection is a frame in the tool bar's border colour.
class TCalCellPainter : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem plain(option);
    // Only the copy loses these states, so the base class paints the cell's normal colours; the
    // original option still tells below whether to draw the frame.
    plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    // The row's panel, filled for the selection before the cell, is covered.
    painter->fillRect(option.rect, option.palette.brush(QPalette::Base));
    QStyledItemDelegate::paint(painter, plain, index);
    if (!(option.state & QStyle::State_Selected)) return;
    // Save and restore keep the pen and brush from leaking into the cells painted next.
    painter->save();
    painter->setPen(QPen(qdeklook::kSelected, 2));
    painter->setBrush(Qt::NoBrush);
    // The two-pixel pen is centred on its line, so moving the line in by one keeps the frame
    // inside the cell.
    painter->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
    painter->restore();
  }
};

// Builds the format from the count of decimals: 2 gives "0.00" and 0 gives "0" without a point.
std::string fixed(double value, int decimals) {
  return FormatFloat(decimals == 0 ? "0" : "0." + std::string(static_cast<size_t>(decimals), '0'), value);
}

QLineEdit* readOnlyEdit(const QString& name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setReadOnly(true);
  e->setAlignment(Qt::AlignRight);
  return e;
}

// The readings of the channels and of the chosen channel are shown, never
// edited: their fields are disabled.
QLineEdit* readingEdit(const QString& name, QWidget* parent) {
  QLineEdit* e = readOnlyEdit(name, parent);
  e->setEnabled(false);
  return e;
}

}  // namespace

// Builds the widgets, then connects the page to the owner and the tool. The object names matter
// beyond looks: the channel fields and the clear action are found by name later.
TCalibrationPage::TCalibrationPage(TParameterPages& owner, QWidget* parent)
    : TParameterPage(owner, pcCalibration, "etsCalibration", parent) {
  TCalibrationManager& manager = owner_.Tool().Calibration;
  auto* layout = new QGridLayout(this);

  // Channel choice: one radio button and reading per channel.
  auto* channels = new QWidget(this);
  auto* channelsLayout = new QVBoxLayout(channels);
  channelsLayout->setContentsMargins(0, 0, 0, 0);
  const char* groups[3] = {"egbAnalogInputs", "egbThermocouples", "egbCJC"};
  const char* captions[3] = {"Analog Inputs", "Termo Couples", "CJC"};
  for (int g = 0; g < 3; ++g) {
    auto* box = new QGroupBox(captions[g], channels);
    box->setObjectName(groups[g]);
    auto* grid = new QGridLayout(box);
    grid->setVerticalSpacing(1);
    // The groups start at channels 0, 8 and 16, and the last holds only two, which makes 18
    // channels.
    const int first = g * 8, count = g == 2 ? 2 : 8;
    for (int i = 0; i < count; ++i) {
      const int channel = first + i;
      TOneCalibartionData d;
      manager.GetChannel(channel, d);
      auto* radio = new QRadioButton(QString::fromStdString(d.Name + "  " + d.FrameIdText), box);
      radio->setObjectName(g == 0   ? QString("rbAin%1").arg(i)
                           : g == 1 ? QString("rbTC%1").arg(i)
                                    : QString("rbCJC%1").arg(i));
      // The names restart at 0 in each group, but the tag runs on from 1 to 18 and identifies the
      // channel across all three.
      radio->setProperty("tag", channel + 1);
      // Qt's own exclusion works only among buttons with the same parent, and these sit in three
      // boxes. rbChannelClick keeps a single button checked instead.
      radio->setAutoExclusive(false);
      auto* edit = readingEdit(QString("aeChannel%1").arg(channel + 1), box);
      edit->setProperty("tag", channel + 1);
      edit->setMaximumWidth(90);
      grid->addWidget(radio, i, 0);
      grid->addWidget(edit, i, 1);
      // clicked is not raised by setChecked, so rbChannelClick can set the buttons without calling
      // itself.
      connect(radio, &QRadioButton::clicked, this, [this, channel] { rbChannelClick(channel + 1); });
    }
    channelsLayout->addWidget(box);
  }
  channelsLayout->addStretch(1);
  layout->addWidget(channels, 0, 0, 2, 1);

  // The chosen channel's measurement.
  auto* measure = new QGroupBox("Measurement", this);
  measure->setObjectName("egbMeasurement");
  auto* m = new QGridLayout(measure);
  aeSamples_ = readingEdit("aeSamples", measure);
  aeAverage_ = readingEdit("aeAverage", measure);
  aeNoise_ = readingEdit("aeNoise", measure);
  aeMeasured_ = readingEdit("aeMeasured", measure);
  lMeasured_ = new QLabel("Raw value", measure);
  lMeasured_->setObjectName("lMeasured");
  // No unit until a block of the chosen channel is in.
  lUnits_ = new QLabel(" ", measure);
  lUnits_->setObjectName("lUnits");
  // The box shows the first reading of the block's last sample frame, as
  // the channel boxes show it, not a count of samples.
  auto* samplesLabel = new QLabel("Last sample", measure);
  samplesLabel->setObjectName("lSamples");
  aeSamples_->setToolTip("Raw count of the last sample frame's first reading");
  m->addWidget(samplesLabel, 0, 0);
  m->addWidget(aeSamples_, 0, 1);
  m->addWidget(new QLabel("Average", measure), 1, 0);
  m->addWidget(aeAverage_, 1, 1);
  m->addWidget(new QLabel("Noise", measure), 2, 0);
  m->addWidget(aeNoise_, 2, 1);
  apbNoise_ = new QProgressBar(measure);
  apbNoise_->setObjectName("apbNoise");
  // The bar shows the PassFail value itself, so 3 fills it.
  apbNoise_->setRange(0, 3);
  apbNoise_->setTextVisible(false);
  m->addWidget(apbNoise_, 2, 2);
  m->addWidget(lMeasured_, 3, 0);
  m->addWidget(aeMeasured_, 3, 1);
  m->addWidget(lUnits_, 3, 2);
  auto* nominalLabel = new QLabel("Nominal Value", measure);
  nominalLabel->setObjectName("lCalPoint");
  // Empty until a channel is chosen; rbChannelClick fills it with that channel's nominals.
  acbCalPoint_ = listCombo("acbCalPoint", {}, 0, measure);
  m->addWidget(nominalLabel, 4, 0);
  m->addWidget(acbCalPoint_, 4, 1, 1, 2);
  connect(acbCalPoint_, qOverload<int>(&QComboBox::activated), this, &TCalibrationPage::acbCalPointChange);
  epbStartCal_ = new QPushButton("Start", measure);
  epbStartCal_->setObjectName("epbStartCal");
  epbStartCal_->setToolTip("Start calibration mode");
  // There is nothing to measure before rbChannelClick has chosen a channel.
  epbStartCal_->setEnabled(false);
  connect(epbStartCal_, &QPushButton::clicked, this, &TCalibrationPage::epbStartCalClick);
  m->addWidget(epbStartCal_, 5, 0);
  cbNextChannel_ = new QCheckBox("Go to next channel", measure);
  cbNextChannel_->setObjectName("cbNextChannel");
  m->addWidget(cbNextChannel_, 6, 0, 1, 2);
  agbReportProp_ = new QPushButton("Settings", measure);
  agbReportProp_->setObjectName("agbReportProp");
  connect(agbReportProp_, &QPushButton::clicked, this, &TCalibrationPage::agbReportPropClick);
  m->addWidget(agbReportProp_, 6, 2);
  layout->addWidget(measure, 0, 1);

  // Noise tolerances of the kind shown.
  auto* noise = new QGroupBox("Noise Tolerance", this);
  noise->setObjectName("egbNoiseTolerance");
  auto* n = new QGridLayout(noise);
  aeToleranceGreen_ = readOnlyEdit("aeToleranceGreen", noise);
  aeToleranceOrange_ = readOnlyEdit("aeToleranceOrange", noise);
  auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(text, noise);
    b->setObjectName(name);
    return b;
  };
  QPushButton* greenUp = button("agbToleranceGreenUp", "+");
  QPushButton* greenDown = button("agbToleranceGreenDown", "-");
  QPushButton* orangeUp = button("agbToleranceOrangeUp", "+");
  QPushButton* orangeDown = button("agbToleranceOrangeDown", "-");
  QPushButton* defaults = button("agbToleranceDefault", "Noise Level  Default");
  n->addWidget(new QLabel("Low", noise), 0, 0);
  n->addWidget(aeToleranceGreen_, 0, 1);
  n->addWidget(greenDown, 0, 2);
  n->addWidget(greenUp, 0, 3);
  n->addWidget(new QLabel("Med", noise), 1, 0);
  n->addWidget(aeToleranceOrange_, 1, 1);
  n->addWidget(orangeDown, 1, 2);
  n->addWidget(orangeUp, 1, 3);
  n->addWidget(defaults, 2, 0, 1, 4);
  // The first argument picks the low (green) or medium (orange) limit, the second the direction.
  connect(greenUp, &QPushButton::clicked, this, [this] { ToleranceStep(true, true); });
  connect(greenDown, &QPushButton::clicked, this, [this] { ToleranceStep(true, false); });
  connect(orangeUp, &QPushButton::clicked, this, [this] { ToleranceStep(false, true); });
  connect(orangeDown, &QPushButton::clicked, this, [this] { ToleranceStep(false, false); });
  connect(defaults, &QPushButton::clicked, this, &TCalibrationPage::ToleranceDefault);
  layout->addWidget(noise, 0, 2);

  // The calibration table: one row per analog and thermocouple channel.
  asgCalTable_ = new QTableWidget(kCalChannels, 5, this);
  asgCalTable_->setObjectName("asgCalTable");
  asgCalTable_->setHorizontalHeaderLabels({" Channel", " Nominal 1", " Nominal 2", " Nominal 3", " Nominal 4"});
  asgCalTable_->verticalHeader()->setVisible(false);
  asgCalTable_->verticalHeader()->setDefaultSectionSize(20);
  asgCalTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  asgCalTable_->setSelectionMode(QAbstractItemView::SingleSelection);
  asgCalTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // The view does not take ownership of a delegate, so the table is also made its parent.
  asgCalTable_->setItemDelegate(new TCalCellPainter(asgCalTable_));
  QFont bold = asgCalTable_->font();
  bold.setBold(true);
  QFont mono("Monospace");
  mono.setStyleHint(QFont::TypeWriter);
  mono.setBold(true);
  // Every cell gets its item here because FillCalibrationTable uses the items without testing for
  // null.
  for (int r = 0; r < kCalChannels; ++r) {
    TOneCalibartionData d;
    manager.GetChannel(r, d);
    auto* name = new QTableWidgetItem(QString::fromStdString(d.Name));
    name->setFont(bold);
    asgCalTable_->setItem(r, 0, name);
    for (int c = 1; c <= 4; ++c) {
      auto* item = new QTableWidgetItem(" ");
      item->setFont(mono);
      asgCalTable_->setItem(r, c, item);
    }
  }
  // Qt counts rows from 0 and the handler from 1. The column needs no shift, as column 0 is the
  // name.
  connect(asgCalTable_, &QTableWidget::cellClicked, this,
          [this](int row, int column) { asgCalTableClickCell(row + 1, column); });
  asgCalTable_->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* clearSource = new QAction("Clear channel ", asgCalTable_);
  clearSource->setObjectName("actClearSource");
  // Stays off until asgCalTableClickCell has a cell whose channel it can clear.
  clearSource->setEnabled(false);
  connect(clearSource, &QAction::triggered, this, &TCalibrationPage::actClearSourceExecute);
  auto* clearCal = new QAction(" Clear calibration", asgCalTable_);
  clearCal->setObjectName("actClearCal");
  connect(clearCal, &QAction::triggered, this, &TCalibrationPage::actClearCalExecute);
  asgCalTable_->addAction(clearSource);
  asgCalTable_->addAction(clearCal);
  layout->addWidget(asgCalTable_, 1, 1, 1, 2);
  layout->setColumnStretch(1, 1);
  layout->setColumnStretch(2, 1);
  layout->setRowStretch(1, 1);

  owner_.OnCalibrationTick = [this] { RefreshCalibrationDisplay(); };
  // However the table is read (entering the page, calibration mode entered
  // again after the module restarted, a write that failed), it is shown.
  owner_.Tool().OnFillCalibrationTable = [this] { FillCalibrationTable(); };
  // These two write into the fields and items made above, so they come last.
  showTolerances();
  FillCalibrationTable();
}

// The callback captures this page, so a table read after the page is gone would otherwise call
// into a destroyed object.
TCalibrationPage::~TCalibrationPage() { owner_.Tool().OnFillCalibrationTable = nullptr; }

// Finds a channel's button by its tag; null when no button has it, as with tag 0.
QRadioButton* TCalibrationPage::channelButton(int tag) const {
  for (auto* r : findChildren<QRadioButton*>())
    if (r->property("tag").toInt() == tag) return r;
  return nullptr;
}

// Enters calibration mode. It returns true at once while the steps still run; the callback does
// the rest after the last one.
bool TCalibrationPage::OwnLoad() {
  // The exchanges run a step at a time; the window answers in between. The
  // other pages' edits stay under what calibration mode reads.
  owner_.TakeValues();
  owner_.RunSteps(owner_.Tool().CalibrationModeSteps(true), [this] {
    owner_.ShowValues();
    // The mode may not have been entered; Commit and the safety timer are for a running
    // calibration mode only.
    if (owner_.Tool().FCalibrationMode) {
      owner_.SetCommitEnabled(true);
      owner_.StartSafetyTimer(1000);
    }
  });
  return true;
}

bool TCalibrationPage::OwnCommit(bool /*fromUser*/) {
  // The table goes out a step at a time; the page's controls wait for it.
  const bool was = isEnabled();
  setEnabled(false);
  // Commit is enabled again only after the last step, so a second commit cannot start from it in
  // between.
  owner_.RunSteps(owner_.Tool().CommitCalibrationTableSteps(), [this, was] {
    setEnabled(was);
    FillCalibrationTable();
    owner_.SetCommitEnabled(true);
  });
  return true;
}

// Leaves calibration mode with the page; without that mode nothing is sent. The widgets go back to
// their idle state first, in case a measurement was under way.
void TCalibrationPage::LeavePage() {
  TModuleTool& tool = owner_.Tool();
  if (!tool.FCalibrationMode) return;
  owner_.SetCommitEnabled(false);
  setMeasuring(false);
  owner_.RunSteps(tool.CalibrationModeSteps(false), {});
}

void TCalibrationPage::ShowValues() {
  FillCalibrationTable();
  showTolerances();
}

// Makes a channel current in the buttons, the tool, the nominal list and the table. The tag is the
// channel plus 1, so tag 9 is channel 8, the first thermocouple.
void TCalibrationPage::rbChannelClick(int tag) {
  TModuleTool& tool = owner_.Tool();
  TCalibrationManager& manager = tool.Calibration;
  const int channel = tag - 1;
  epbStartCal_->setEnabled(true);
  for (auto* r : findChildren<QRadioButton*>()) r->setChecked(r->property("tag").toInt() == tag);
  // The tool goes first, because the row and column read from it further down belong to the new
  // choice.
  tool.rbChannelClick(channel);
  {
    // Keeps the refill from raising index signals as if the nominal had changed.
    const QSignalBlocker block(acbCalPoint_);
    acbCalPoint_->clear();
    for (int i = 0; i < manager.NominalCount(channel); ++i)
      acbCalPoint_->addItem(QString::fromStdString(manager.PointText(channel, i, false)));
  }
  // item() gives null for a position outside the table; the nominal is then looked up with an
  // empty text.
  const QTableWidgetItem* cell = asgCalTable_->item(tool.FCalRow - 1, tool.FCalColumn);
  manager.SelectNominalByText(channel, cell ? cell->text().toStdString() : std::string());
  // Fetched after the nominal was selected, so that SelectedNominal is the one just chosen.
  TOneCalibartionData d;
  manager.GetChannel(channel, d);
  const QSignalBlocker block(acbCalPoint_);
  acbCalPoint_->setCurrentIndex(d.SelectedNominal);
  // Kind 1 uses the thermocouple limits in steps of 0.5 °C; any other kind uses the analog limits
  // in steps of 5 mV.
  FToleranceKind = d.Kind == 1 ? 1 : 0;
  FToleranceStep = FToleranceKind == 1 ? 0.5 : 5.0;
  showTolerances();
  asgCalTable_->setCurrentCell(tool.FCalRow - 1, tool.FCalColumn);
}

// Chooses a channel together with one of its four points. Rows outside 1 to 16 are ignored, and a
// click on the name column counts as the first nominal.
void TCalibrationPage::asgCalTableClickCell(int row, int column) {
  if (row < 1 || row > kCalChannels) return;
  TModuleTool& tool = owner_.Tool();
  TCalibrationManager& manager = tool.Calibration;
  if (column < 1) column = 1;
  // Has to come first: it fills the nominal list searched below and makes its own choice of cell,
  // which this method then replaces.
  rbChannelClick(row);
  const int channel = row - 1;
  // Cell texts are padded to look centred, so both sides of the comparison are trimmed.
  std::string text = Trim(asgCalTable_->item(row - 1, column)->text().toStdString());
  if (text.empty()) text = Trim(manager.PointText(channel, column - 1, true));
  // Stays -1 when no entry matches, which leaves the combo without a selection and passes -1 to
  // the tool.
  int index = -1;
  for (int i = 0; i < acbCalPoint_->count(); ++i)
    if (Trim(acbCalPoint_->itemText(i).toStdString()) == text) index = i;
  {
    const QSignalBlocker block(acbCalPoint_);
    acbCalPoint_->setCurrentIndex(index);
  }
  tool.SelectCalibrationCell(channel, column, index);
  asgCalTable_->setCurrentCell(row - 1, column);
  if (auto* a = asgCalTable_->findChild<QAction*>("actClearSource")) a->setEnabled(true);
}

// Repeats the last cell click. A row below 1, as after clearing the whole table, means there is
// nothing to repeat.
void TCalibrationPage::ReselectCalibrationPoint() {
  const TModuleTool& tool = owner_.Tool();
  if (tool.FCalRow >= 1) asgCalTableClickCell(tool.FCalRow, tool.FCalColumn);
}

// Stores the chosen nominal and writes it straight into the current cell, without redrawing the
// table. The cell is tested because the current row may lie outside the table.
void TCalibrationPage::acbCalPointChange(int index) {
  TModuleTool& tool = owner_.Tool();
  tool.Calibration.SelectNominal(tool.FCalChannel, index);
  if (QTableWidgetItem* cell = asgCalTable_->item(tool.FCalRow - 1, tool.FCalColumn))
    cell->setText(QString::fromStdString(CenterCellText(tool.Calibration.PointText(tool.FCalChannel, index, false))));
}

// Switches the page between idle and measuring. While measuring, the nominal, the table and the
// settings are locked, so the point being taken cannot change.
void TCalibrationPage::setMeasuring(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{acbCalPoint_, asgCalTable_, agbReportProp_}) w->setEnabled(!on);
  // Only the way in is handled here; callers that end a measurement enable Commit themselves.
  if (on) owner_.SetCommitEnabled(false);
  epbStartCal_->setText(on ? "Stop" : "Start");
  epbStartCal_->setToolTip(on ? "Stop calibration mode" : "Start calibration mode");
  epbStartCal_->setStyleSheet(on ? "background-color: rgb(255,128,0)" : "");
}

// One button starts and stops. The tool decides whether its state changes, and comparing before
// and after tells which happened; if nothing changed, the page stays as it is.
void TCalibrationPage::epbStartCalClick() {
  TModuleTool& tool = owner_.Tool();
  const bool was = tool.FCalibrating;
  tool.epbStartCalClick();
  if (!was && tool.FCalibrating) {
    setMeasuring(true);
    owner_.StartSafetyTimer(1000);
    return;
  }
  if (was && !tool.FCalibrating) {
    setMeasuring(false);
    owner_.SetCommitEnabled(true);
    // The table is redrawn before moving on, because rbChannelClick reads the nominal from the
    // cell text.
    FillCalibrationTable();
    if (cbNextChannel_->isChecked()) rbChannelClick(nextChannelTag());
  }
}

int TCalibrationPage::nextChannelTag() const {
  // The next channel of the same kind, the first one after the last: eight
  // analog, eight thermocouple and two cold-junction channels.
  const int channel = owner_.Tool().FCalChannel;
  const int first = channel < 8 ? 0 : channel < 16 ? 8 : 16;
  const int count = first == 16 ? 2 : 8;
  // Channel 12 gives 8 + (4 + 1) % 8 + 1 = 14, the tag of channel 13. Channel 7 wraps to tag 1,
  // and channel 17 to tag 17, which is channel 16.
  return first + (channel - first + 1) % count + 1;
}

// Runs on each calibration tick. It updates the readings of all channels, then the details of the
// chosen one, lets the tool process the tick, and finally reacts if that ended the measurement.
void TCalibrationPage::RefreshCalibrationDisplay() {
  TModuleTool& tool = owner_.Tool();
  TCalibrationManager& manager = tool.Calibration;
  for (int channel = 0; channel < manager.ChannelCount(); ++channel) {
    TOneCalibartionData d;
    manager.GetChannel(channel, d);
    if (auto* e = findChild<QLineEdit*>(QString("aeChannel%1").arg(channel + 1)))
      e->setText(QString::number(d.LastFirst));
  }
  lMeasured_->setText(QString::fromStdString(manager.RawKindText(tool.FCalChannel)));
  TOneCalibartionData d;
  // Without a complete block the measurement fields keep their last values.
  const bool complete = manager.GetChannel(tool.FCalChannel, d) && d.BlockComplete;
  // Must be taken before the tool's turn below, which can end the measurement.
  const bool wasCalibrating = tool.FCalibrating;
  if (complete) {
    aeSamples_->setText(QString::number(d.LastFirst));
    aeAverage_->setText(QString::number(d.Average));
    aeNoise_->setText(QString::number(d.Noise));
    const uint8_t passFail = manager.PassFail(tool.FCalChannel);
    apbNoise_->setValue(passFail);
    apbNoise_->setStyleSheet(QString("QProgressBar::chunk { background-color: %1 }")
                                 .arg(passFail == 3   ? "red"
                                      : passFail == 2 ? "rgb(255,128,0)"
                                                      : "green"));
    aeMeasured_->setText(QString::fromStdString(fixed(d.Value, d.Kind == 1 ? 2 : 1)));
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // escape before it.
    lUnits_->setText(d.Kind == 1 ? QString::fromUtf8("\xC2\xB0"
                                                     "C")
                                 : "mV");
    QString hint = lMeasured_->text();
    // A label "Raw value" becomes the tooltip "value without calibration".
    if (const int raw = hint.indexOf("Raw "); raw >= 0) hint.remove(raw, 4);
    aeMeasured_->setToolTip(hint + " without calibration");
  }
  tool.RefreshCalibrationDisplay();
  // Skipped during a measurement, so the orange Stop button keeps its colour.
  if (complete && !tool.FCalibrating) {
    // Out of the offset window the button, the value and the bar say so.
    const bool bad = !tool.FOffsetOk && epbStartCal_->isEnabled();
    // The empty style takes the red away again once the offset is back in its window.
    epbStartCal_->setStyleSheet(bad ? "background-color: red" : "");
    aeMeasured_->setStyleSheet(bad ? "color: red" : "");
    // Comes after the pass/fail colour set above and overrides it.
    if (bad) apbNoise_->setStyleSheet("QProgressBar::chunk { background-color: red }");
  }
  // The tenth block of a measurement took the point (or started another ten).
  if (wasCalibrating && !tool.FCalibrating) {
    // The same ending as a stop by hand, reached here without a click.
    setMeasuring(false);
    owner_.SetCommitEnabled(true);
    FillCalibrationTable();
    if (cbNextChannel_->isChecked()) rbChannelClick(nextChannelTag());
  }
}

// Redraws the sixteen rows from the manager's data, replacing whatever text a cell held, one set
// by acbCalPointChange included.
void TCalibrationPage::FillCalibrationTable() {
  const TCalibrationManager& manager = owner_.Tool().Calibration;
  for (int r = 0; r < kCalChannels; ++r) {
    TOneCalibartionData d;
    manager.GetChannel(r, d);
    for (int c = 1; c <= 4; ++c) {
      QTableWidgetItem* item = asgCalTable_->item(r, c);
      std::string text = " ";
      QColor colour = kSilver;
      // A point can sit in any of the nine slots; its Column says where it is shown. If two slots
      // name the same column, the later one wins.
      for (int i = 0; i < 9; ++i)
        if (d.Points[static_cast<size_t>(i)].Column == c) {
          text = CenterCellText(manager.PointText(r, i, false));
          // A point read from the module is green whatever its class; only other points are
          // coloured by class.
          colour = manager.PointFromModuleForColumn(r, c) ? QColor(Qt::darkGreen)
                                                          : classColour(manager.PointClassForColumn(r, c));
        }
      // No point was found for this column, so the text PointText gives for that position is shown
      // in silver.
      if (text == " ") text = CenterCellText(manager.PointText(r, c - 1, true));
      item->setText(QString::fromStdString(text));
      item->setForeground(colour);
    }
  }
}

// Shows the limits of the kind last chosen: whole millivolts for analog channels, one decimal in
// °C for thermocouples.
void TCalibrationPage::showTolerances() {
  const TCalibrationManager& manager = owner_.Tool().Calibration;
  if (FToleranceKind == 0) {
    aeToleranceGreen_->setText(QString::fromStdString(fixed(manager.AdcLowTolerance, 0) + " mV"));
    aeToleranceOrange_->setText(QString::fromStdString(fixed(manager.AdcMedTolerance, 0) + " mV"));
  } else {
    aeToleranceGreen_->setText(QString::fromStdString(fixed(manager.TcLowTolerance, 1) + " \xC2\xB0"
                                                                                         "C"));
    aeToleranceOrange_->setText(QString::fromStdString(fixed(manager.TcMedTolerance, 1) + " \xC2\xB0"
                                                                                          "C"));
  }
}

// Moves one limit by a step and keeps 0 <= low <= medium; a step that would break this is ignored.
// With analog limits of 10 and 20, the low one goes to 15 and 20, and the next step to 25 is
// refused. The medium limit has no upper bound here.
void TCalibrationPage::ToleranceStep(bool green, bool up) {
  TCalibrationManager& manager = owner_.Tool().Calibration;
  const bool tc = FToleranceKind == 1;
  double low = tc ? manager.TcLowTolerance : manager.AdcLowTolerance;
  double med = tc ? manager.TcMedTolerance : manager.AdcMedTolerance;
  if (green) {
    const double v = low + (up ? FToleranceStep : -FToleranceStep);
    if ((up && v > med) || (!up && v < 0)) return;
    if (tc)
      manager.SetTcLowTolerance(v);
    else
      manager.SetAdcLowTolerance(v);
  } else {
    const double v = med + (up ? FToleranceStep : -FToleranceStep);
    if (!up && v < low) return;
    if (tc)
      manager.SetTcMedTolerance(v);
    else
      manager.SetAdcMedTolerance(v);
  }
  showTolerances();
  // Redrawn so that the cell colours follow the manager's classes under the new limits.
  FillCalibrationTable();
}

// Resets the limits of both kinds, not only the kind shown.
void TCalibrationPage::ToleranceDefault() {
  TCalibrationManager& manager = owner_.Tool().Calibration;
  manager.SetTcLowTolerance(0.5);
  manager.SetTcMedTolerance(2.5);
  manager.SetAdcLowTolerance(10);
  manager.SetAdcMedTolerance(20);
  showTolerances();
  FillCalibrationTable();
}

void TCalibrationPage::agbReportPropClick() {
  TModuleTool& tool = owner_.Tool();
  TfrmReportProp form(tool.IniFolder, this);
  form.FManager = &tool.Calibration;
  form.exec();
  // The dialog works on the same manager, so the channel is chosen again to refill its nominal
  // list. The button test skips this when the current channel has no button.
  if (channelButton(tool.FCalChannel + 1)) rbChannelClick(tool.FCalChannel + 1);
  FillCalibrationTable();
}

void TCalibrationPage::actClearSourceExecute() {
  TModuleTool& tool = owner_.Tool();
  // Clears the current channel only: first its sampling, then its points, and then the calibration
  // command is sent to the selected node.
  tool.Calibration.ResetSampling(true, tool.FCalChannel, false);
  tool.ClearChannelCalibration(tool.FCalChannel);
  tool.PrepareRequest(RequestId);
  tool.SendCommandChecked(cmd::Calibration, 2, tool.SelectedNode());
  FillCalibrationTable();
}

void TCalibrationPage::actClearCalExecute() {
  TModuleTool& tool = owner_.Tool();
  if (MessageDlg("Do you want to clear all calibration points from Q-Dek device?", mtWarning, {mbYes, mbNo}) != mrYes)
    return;
  // Here -1 stands for all channels, in this call and in the next.
  tool.Calibration.ResetSampling(true, -1, true);
  bool cleared = tool.ClearChannelCalibration(-1);
  tool.PrepareRequest(RequestId);
  // The send stands on the left of && so that the command goes out even when the clearing before
  // it failed. Success is reported only if both worked.
  cleared = tool.SendCommandChecked(cmd::Calibration, 2, tool.SelectedNode()) && cleared;
  if (cleared)
    owner_.Status().AddStatusMessage("", "", smInfo, "Calibration table was cleared.");
  else
    owner_.Status().AddStatusMessage("", "", smError, "Calibration table was not cleared.");
  // No cell is current any more: ReselectCalibrationPoint does nothing and Start stays off until a
  // channel is clicked again.
  tool.FCalRow = -1;
  epbStartCal_->setStyleSheet("");
  epbStartCal_->setEnabled(false);
  FillCalibrationTable();
}

}  // namespace qdek::moduletool
