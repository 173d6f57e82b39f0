/*
 * Builds the page for the device's bit rate, byte order, sleep settings and node, and moves their
 * values between the controls and the tool's Pages record. ShowValues fills the controls from that
 * record and TakeValues writes them back. User changes enable the commit and mark the control by
 * name, but the handlers hold back while the owner reports Showing, so that filling the page does
 * not count as editing. Choosing a node takes its own path: it may reload the pages first, and
 * selects the node after that.
 */
#include "moduletool/gui/GeneralPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>

#include "moduletool/gui/FormHelpers.h"
#include "moduletool/gui/ParameterPages.h"

namespace qdek::moduletool {

namespace {

QStringList bitRates() {
  QStringList items;
  for (const char* item : kBitRateItems) items << item;
  return items;
}

}  // namespace

TGeneralPage::TGeneralPage(TParameterPages& owner, QWidget* parent)
    : TParameterPage(owner, pcGeneral, "etsDevice", parent) {
  // One column: beside the interface group the page fits the window's
  // smallest width, and the node box there shows its serial numbers whole.
  auto* layout = new QGridLayout(this);

  auto* device = new QGroupBox("Q-Dek device", this);
  device->setObjectName("egbDevice");
  auto* deviceGrid = new QGridLayout(device);
  QComboBox* bitRate = listCombo("ecbBitRate", bitRates(), 4, device);
  auto* bitRateLabel = new QLabel("Baud rate", device);
  bitRateLabel->setObjectName("lBitRate");
  deviceGrid->addWidget(bitRateLabel, 0, 0);
  deviceGrid->addWidget(bitRate, 0, 1);
  bindBitRate(bitRate);
  deviceGrid->addWidget(new QLabel("Data format", device), 1, 0);
  QComboBox* endian = listCombo("ecbEndian", {"Intel", "Motorola"}, 3, device);
  deviceGrid->addWidget(endian, 1, 1);
  // The activated signal comes from a user's choice, not from setCurrentIndex, so filling the
  // combo does not raise it.
  connect(endian, qOverload<int>(&QComboBox::activated), this, [this] {
    if (owner_.Showing()) return;
    owner_.SetCommitEnabled(true);
    owner_.MarkChanged("ecbEndian");
    owner_.Tool().FByteOrderChanged = true;
  });
  // The modules' switch delay stays at its default; the field is kept for
  // the settings file.
  auto* delay = new QSpinBox(device);
  delay->setObjectName("ae_SwitchDelay");
  delay->setRange(0, 99999);
  delay->setValue(2048);
  delay->setVisible(false);
  connect(delay, qOverload<int>(&QSpinBox::valueChanged), this, [this, delay](int v) {
    // The spin box accepts up to 99999, but a value above 65535 is replaced: 70000 becomes 4096.
    // That setValue raises the signal again, and the second pass leaves 4096 alone.
    if (v > 65535) delay->setValue(4096);
    if (!owner_.Showing()) owner_.SetCommitEnabled(true);
  });
  deviceGrid->setRowStretch(2, 1);
  layout->addWidget(device, 0, 0);

  auto* sleep = new QGroupBox("Sleep mode", this);
  sleep->setObjectName("egbSleep");
  auto* sleepGrid = new QGridLayout(sleep);
  sleepGrid->addWidget(new QLabel("Wake up CAN ID", sleep), 0, 0);
  sleepGrid->addWidget(idCombo("ecbWakeUp", sleep), 0, 1);
  sleepGrid->addWidget(new QLabel("Sleep CAN ID", sleep), 1, 0);
  sleepGrid->addWidget(idCombo("ecbSleep", sleep), 1, 1);
  auto* mode = new QGroupBox("Mode", sleep);
  mode->setObjectName("ergSleepMode");
  mode->setProperty("helpContext", 2);
  auto* modeLayout = new QHBoxLayout(mode);
  for (const char* text : {"No Sleep", "After Time"}) {
    auto* radio = new QRadioButton(text, mode);
    modeLayout->addWidget(radio);
    // A radio button's clicked signal is not raised by setChecked, so code that checks a button
    // must call eSleepClick itself to update the time field.
    connect(radio, &QRadioButton::clicked, this, [this] { eSleepClick(); });
  }
  sleepGrid->addWidget(mode, 2, 0, 1, 2);
  sleepGrid->addWidget(new QLabel("Sleep time", sleep), 3, 0);
  auto* sleepTime = new QSpinBox(sleep);
  sleepTime->setObjectName("ae_SleepTime");
  sleepTime->setRange(0, 255);
  sleepGrid->addWidget(sleepTime, 3, 1);
  connect(sleepTime, qOverload<int>(&QSpinBox::valueChanged), this, [this] {
    if (owner_.Showing()) return;
    owner_.MarkChanged("ae_SleepTime");
    owner_.SetCommitEnabled(true);
  });
  layout->addWidget(sleep, 1, 0);

  auto* network = new QGroupBox("Network", this);
  network->setObjectName("egbNetwork");
  auto* networkGrid = new QGridLayout(network);
  auto* nodeLabel = new QLabel("Node", network);
  nodeLabel->setObjectName("lNodeID");
  networkGrid->addWidget(nodeLabel, 0, 0);
  QComboBox* node = listCombo("ecbNodeID", {"1"}, 0, network);
  networkGrid->addWidget(node, 0, 1);
  bindNode(node);
  auto* loadNode = new QCheckBox("Load at change Node", network);
  loadNode->setObjectName("echbLoadNodeID");
  loadNode->setChecked(true);
  networkGrid->addWidget(loadNode, 1, 0, 1, 2);
  network->setVisible(false);
  layout->addWidget(network, 2, 0);
  auto* loadData = new QCheckBox("Load at startup", this);
  loadData->setObjectName("echbLoadData");
  loadData->setChecked(true);
  layout->addWidget(loadData, 3, 0);
  layout->setRowStretch(4, 1);
  radioButtonsOf(mode)[0]->setChecked(true);
  eSleepClick();
}

// Called for the page's own combo and again for one handed in later. bitRate_ is what the value
// methods use, so they need not know which of the two it is.
void TGeneralPage::bindBitRate(QComboBox* bitRate) {
  bitRate_ = bitRate;
  if (auto* dropDown = dynamic_cast<TDropDownComboBox*>(bitRate)) dropDown->OnDropDown = &TParameterPage::ecbDropDown;
  connect(bitRate, qOverload<int>(&QComboBox::activated), this, [this] {
    if (owner_.Showing()) return;
    owner_.SetCommitEnabled(true);
    owner_.MarkChanged("ecbBitRate");
    owner_.Tool().FBitRateChanged = true;
  });
}

void TGeneralPage::bindNode(QComboBox* node) {
  node_ = node;
  if (auto* dropDown = dynamic_cast<TDropDownComboBox*>(node)) dropDown->OnDropDown = &TParameterPage::ecbDropDown;
  connect(node, qOverload<int>(&QComboBox::activated), this, [this](int i) { ecbNodeIDChange(i); });
}

// Replaces the page's own bit rate and node combos with ones supplied by the caller. Deleting the
// old ones leaves bitRate_ and node_ dangling until the two bind calls, so ShowValues must come
// last.
void TGeneralPage::UseInterfaceControls(QComboBox* bitRate, QComboBox* node) {
  delete Combo("ecbBitRate");
  delete findChild<QLabel*>("lBitRate");
  delete Combo("ecbNodeID");
  delete findChild<QLabel*>("lNodeID");
  bindBitRate(bitRate);
  bindNode(node);
  ShowValues();
}

// The buttons come in creation order, which callers rely on: 0 is No Sleep and 1 is After Time.
QList<QRadioButton*> TGeneralPage::radioButtonsOf(QGroupBox* group) { return group->findChildren<QRadioButton*>(); }

// The time field is enabled only for After Time. This part runs even while the owner is showing
// values; the marking below does not.
void TGeneralPage::eSleepClick() {
  const bool afterTime = radioButtonsOf(findChild<QGroupBox*>("ergSleepMode"))[1]->isChecked();
  findChild<QSpinBox*>("ae_SleepTime")->setEnabled(afterTime);
  if (owner_.Showing()) return;
  owner_.MarkChanged("ergSleepMode");
  owner_.SetCommitEnabled(true);
}

void TGeneralPage::ApplyChoices() { eSleepClick(); }

void TGeneralPage::ecbNodeIDChange(int index) {
  TModuleTool& tool = owner_.Tool();
  // An index outside the node list, or that of the last node, changes nothing.
  if (index < 0 || index >= static_cast<int>(tool.NodeItems.size()) || index == tool.FLastNodeIndex) return;
  // The combo already stands at the index when the user picked it; this serves a call that brings
  // another index.
  if (node_ && node_->currentIndex() != index) {
    const QSignalBlocker block(node_);
    node_->setCurrentIndex(index);
  }
  tool.NodeIndex = index;
  if (findChild<QCheckBox*>("echbLoadNodeID")->isChecked() || tool.FPageCode == pcCalibration) {
    // Set before the reload starts; the step queued below checks it to start the timer.
    tool.FTracePaused = true;
    owner_.ReloadAllPages(true);
  }
  // The rest follows the pages' reading.
  owner_.AfterSteps([this, index] {
    TModuleTool& t = owner_.Tool();
    t.SelectNodeIndex(index);
    if (owner_.OnNodeChanged) owner_.OnNodeChanged();
    // The trace and the device check wait half a second for the new node.
    if (t.FTracePaused) owner_.StartSafetyTimer(500);
  });
}

void TGeneralPage::ShowNodeList() {
  const TModuleTool& tool = owner_.Tool();
  if (!node_) return;
  // Clearing and refilling moves the current index several times, and none of those moves is a
  // choice of node.
  const QSignalBlocker block(node_);
  node_->clear();
  for (const auto& item : tool.NodeItems) node_->addItem(QString::fromStdString(item));
  node_->setCurrentIndex(tool.NodeIndex);
}

void TGeneralPage::ShowValues() {
  const TModuleTool& tool = owner_.Tool();
  const TModulePages& p = tool.Pages;
  setComboText(bitRate_, p.BitRateText);
  setComboText(Combo("ecbEndian"), p.EndianIndex == 1 ? "Motorola" : "Intel");
  for (auto [name, text] : {std::pair{"ecbWakeUp", &p.WakeUpIdText}, std::pair{"ecbSleep", &p.SleepIdText}}) {
    QComboBox* id = Combo(name);
    setComboText(id, *text);
    if (text->empty()) continue;
    owner_.Rules().FIdEditing = false;
    owner_.Rules().FIdTextAtEnter = comboText(id);
    ExitIdCombo(id);
  }
  // A mode no button stands for (the module's 0 among them) checks none.
  for (int i = 0; const auto& radio : radioButtonsOf(findChild<QGroupBox*>("ergSleepMode"))) {
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // for the change. With index -1 no button matches and both end up clear.
    radio->setAutoExclusive(false);
    radio->setChecked(i++ == p.SleepModeIndex);
    radio->setAutoExclusive(true);
  }
  {
    auto* time = findChild<QSpinBox*>("ae_SleepTime");
    // The spin box raises valueChanged for setValue too, unlike the combos' activated signal.
    const QSignalBlocker block(time);
    time->setValue(p.SleepTime);
  }
  eSleepClick();
  ShowNodeList();
  findChild<QGroupBox*>("egbNetwork")->setVisible(tool.NetworkGroupVisible);
  // The module's sleep mode and time read: marked as changed by the tool.
  if (tool.FSleepModeInquired) {
    // The flag is cleared as it is used, so one reading of the sleep mode enables the commit once.
    owner_.Tool().FSleepModeInquired = false;
    owner_.SetCommitEnabled(true);
  }
}

void TGeneralPage::TakeValues() {
  TModulePages& p = owner_.Tool().Pages;
  p.BitRateText = comboText(bitRate_);
  // Every index but 1 is stored as 0, so a combo with no selection counts as Intel.
  p.EndianIndex = Combo("ecbEndian")->currentIndex() == 1 ? 1 : 0;
  p.WakeUpIdText = comboText(Combo("ecbWakeUp"));
  p.SleepIdText = comboText(Combo("ecbSleep"));
  // No button checked is no item, written back as the 0 it was read as.
  const auto radios = radioButtonsOf(findChild<QGroupBox*>("ergSleepMode"));
  // The -1 matches what ShowValues takes to check no button, so an unknown mode survives being
  // shown and taken back.
  p.SleepModeIndex = radios[1]->isChecked() ? 1 : radios[0]->isChecked() ? 0 : -1;
  p.SleepTime = findChild<QSpinBox*>("ae_SleepTime")->value();
  p.SwitchDelay = findChild<QSpinBox*>("ae_SwitchDelay")->value();
}

}  // namespace qdek::moduletool
