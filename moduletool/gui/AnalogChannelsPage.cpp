/*
 * Builds the combos for frame identifiers, rates, ranges and units, and carries their values to
 * and from the tool's Pages record. ShowValues copies the record into the widgets and TakeValues
 * copies the widgets back. The software range texts depend on the hardware version and the
 * hardware range, so whatever may alter them sets the owner's FRangesStale first.
 * BuildSoftwareRangeTexts then rebuilds the texts and clears the flag. User edits reach the tool
 * through the activated signals, which Qt raises only for a user's choice.
 */
#include "moduletool/gui/AnalogChannelsPage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdlib>

#include "moduletool/gui/ParameterPages.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"

namespace qdek::moduletool {

namespace {

// A rate is exchanged with the Pages record as its text, not its index, so these spellings must
// match what RateText holds.
const QStringList kAdcRates{"200 ms", "100 ms", "50 ms", "10 ms", "5 ms", "1 ms"};
const QStringList kTcRates{"200 ms", "100 ms", "50 ms"};
// The position in this list is the TcTypeIndex. The empty last entry keeps its place here, but
// ShowValues stops before it when it lengthens the combo.
const QStringList kTcTypes{
    "K-type (-200 +1300 degC)", "T-type (-200 +400 degC)",  "J-type  (-200 +1200 degC)", "R-type (-50 +1750 degC)",
    "N-type (-200 +1300 degC)", "E-type (-200 +1000 degC)", "B-type (+50 +1800 degC)",   ""};

// The group of a frame: identifier and rate. Group order is the tool's
// channel-group order.
struct GroupSpec {
  // The three strings are Qt object names: the lookups by Combo() depend on them, and the group
  // name also selects the caption.
  const char* group;
  const char* id;
  const char* rate;
  // Chooses the shorter rate list, which stops at 50 ms.
  bool thermocouple;
};
// The index into this table is also the index into Pages.Groups, so reordering the rows would swap
// the groups' values.
const GroupSpec kGroups[4] = {{"egbADC03", "ecbADC_ID03", "ecbADC_Rate03", false},
                              {"egbADC47", "ecbADC_ID47", "ecbADC_Rate47", false},
                              {"egbTC03", "ecbTC_ID03", "ecbTC_Rate03", true},
                              {"egbTC47", "ecbTC_ID47", "ecbTC_Rate47", true}};

}  // namespace

// Creates the widgets under the object names that the other methods look up later, so renaming one
// here breaks its Combo() call elsewhere.
TAnalogChannelsPage::TAnalogChannelsPage(TParameterPages& owner, QWidget* parent)
    : TParameterPage(owner, pcAnalog, "etsAnalog", parent) {
  auto* layout = new QGridLayout(this);
  for (int g = 0; g < 4; ++g) {
    auto* box = new QGroupBox(QString::fromStdString(GroupBoxCaption(kGroups[g].group)), this);
    box->setObjectName(kGroups[g].group);
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel("CAN ID", box), 0, 0);
    grid->addWidget(idCombo(kGroups[g].id, box), 0, 1);
    grid->addWidget(new QLabel("Rate", box), 1, 0);
    QComboBox* rate = listCombo(kGroups[g].rate, kGroups[g].thermocouple ? kTcRates : kAdcRates, 0, box);
    // Both rate lists contain this text, so one line serves all four groups.
    rate->setCurrentText("100 ms");
    grid->addWidget(rate, 1, 1);
    connect(rate, qOverload<int>(&QComboBox::activated), this,
            [this, rate] { owner_.SettingEdited(rate->objectName().toStdString()); });
    // Two groups per row: g = 2 goes to row 1, column 0.
    layout->addWidget(box, g / 2, g % 2);
  }

  auto* ranges = new QGroupBox("Hardware Range", this);
  ranges->setObjectName("egbHwRange");
  auto* rangesLayout = new QGridLayout(ranges);
  QComboBox* hw = listCombo("ecbHwRange", {"Range 1", "Range 2"}, 1, ranges);
  rangesLayout->addWidget(new QLabel("ADC range", ranges), 0, 0);
  rangesLayout->addWidget(hw, 0, 1);
  QComboBox* units = listCombo("ecbADCUnits", {"mVolts", "Volts"}, 0, ranges);
  rangesLayout->addWidget(new QLabel("ADC units", ranges), 1, 0);
  rangesLayout->addWidget(units, 1, 1);
  // The form offers K, T and J; a module set to another type still shows it.
  QComboBox* tcType = listCombo("ecbTCType", kTcTypes.mid(0, owner_.Tool().Pages.TcTypesOffered), 1, ranges);
  rangesLayout->addWidget(new QLabel("Thermocouple", ranges), 2, 0);
  rangesLayout->addWidget(tcType, 2, 1);
  layout->addWidget(ranges, 2, 0);
  connect(hw, qOverload<int>(&QComboBox::activated), this, [this, hw] { ecbADCRangeChange(hw); });
  // A new type marks the settings as changed unless a full load is running; the mark is left alone
  // while the owner is showing values.
  connect(tcType, qOverload<int>(&QComboBox::activated), this, [this] {
    if (!owner_.Showing()) owner_.Tool().FSettingsChanged = !owner_.Tool().FLoadingAll;
    owner_.SetCommitEnabled(true);
  });
  // The units only alter the conversion factor; this handler neither marks the settings as changed
  // nor enables Commit.
  connect(units, qOverload<int>(&QComboBox::activated), this, [this] { ecbADCUnitsChange(); });

  auto* sw = new QGroupBox("Software Ranges", this);
  sw->setObjectName("egbSwRanges");
  auto* swLayout = new QGridLayout(sw);
  // The eight combos start empty; BuildSoftwareRangeTexts supplies their items.
  for (int c = 0; c < 8; ++c) {
    QComboBox* combo = listCombo(QString("ecbSR_ADC_%1").arg(c), {}, 0, sw);
    swLayout->addWidget(new QLabel(QString("ADC %1").arg(c), sw), c, 0);
    swLayout->addWidget(combo, c, 1);
    connect(combo, qOverload<int>(&QComboBox::activated), this, [this, combo] { ecbADCRangeChange(combo); });
  }
  layout->addWidget(sw, 2, 1);
  layout->setRowStretch(3, 1);
  BuildSoftwareRangeTexts(false);
}

// Serves the hardware combo and the eight software combos. Only the hardware range needs new texts
// and goes on to HardwareRangeChange; a software range just marks the settings. Nothing happens
// while the owner is showing values.
void TAnalogChannelsPage::ecbADCRangeChange(QComboBox* combo) {
  if (owner_.Showing()) return;
  if (combo->objectName() == "ecbHwRange") return HardwareRangeChange(true);
  owner_.Tool().FSettingsChanged = !owner_.Tool().FLoadingAll;
  owner_.SetCommitEnabled(true);
}

void TAnalogChannelsPage::HardwareRangeChange(bool inquireRevision) {
  owner_.Tool().FSettingsChanged = !owner_.Tool().FLoadingAll;
  // Must be set before the build, which returns at once without it.
  owner_.FRangesStale = true;
  BuildSoftwareRangeTexts(inquireRevision);
  owner_.SetCommitEnabled(true);
}

// Rebuilds the items of the eight software combos while keeping each one's choice, and brings the
// stored defaults in line. Returns at once unless FRangesStale is set.
void TAnalogChannelsPage::BuildSoftwareRangeTexts(bool inquireRevision) {
  if (!owner_.FRangesStale) return;
  TModuleTool& tool = owner_.Tool();
  // The revision has to be read before the items are made, because they depend on the hardware
  // version. Status messages are off for the length of this read.
  if (inquireRevision) {
    owner_.Status().SetStatusMessagesOn(false);
    tool.ReadIdentity(cmd::InquireRevision);
    owner_.Status().SetStatusMessagesOn(true);
  }
  const auto items = SoftwareRangeItems(tool.Calibration.HwVersionNumber(), Combo("ecbHwRange")->currentIndex());
  // Stays null without an ini folder; the defaults are then neither compared nor written.
  std::unique_ptr<TMemIniFile> defaults;
  if (!owner_.IniFolder.empty())
    defaults = std::make_unique<TMemIniFile>(IncludeTrailingPathDelimiter(owner_.IniFolder) + "default.ini");
  bool defaultsChanged = false;
  for (int c = 0; c < 8; ++c) {
    QComboBox* combo = Combo(QString("ecbSR_ADC_%1").arg(c));
    const QSignalBlocker block(combo);
    // The range stays the one the text names: a text stored for another
    // hardware version or range names its range by the number after "Range".
    int index = combo->currentIndex();
    // Text and index are taken before clear() below, which drops both.
    const std::string text = comboText(combo);
    if (const auto at = text.rfind("Range "); at != std::string::npos) {
      // The number starts six characters after the match: "Range 3" gives 3 and so index 2. A
      // number below 1 or beyond the items leaves the old index in place.
      const int range = std::atoi(text.c_str() + at + 6);
      if (range >= 1 && range <= static_cast<int>(items.size())) index = range - 1;
    }
    combo->clear();
    for (const auto& item : items) combo->addItem(QString::fromStdString(item));
    combo->setCurrentIndex(index);
    const std::string key = ControlKey(combo->objectName().toStdString());
    // The third item is the default for each channel, so the item list must hold at least three
    // entries.
    if (defaults && defaults->ReadString("DEFAULT", key, "") != items[2]) {
      defaults->WriteString("DEFAULT", key, items[2]);
      defaultsChanged = true;
    }
  }
  // The file is written only when a default changed: every page shown would
  // otherwise replace it, and the disk may hold the window for that.
  if (defaultsChanged) defaults->UpdateFile();
  owner_.FRangesStale = false;
}

void TAnalogChannelsPage::ShowValues() {
  const TModulePages& p = owner_.Tool().Pages;
  for (int g = 0; g < 4; ++g) {
    QComboBox* id = Combo(kGroups[g].id);
    setComboText(id, p.Groups[static_cast<size_t>(g)].IdText);
    if (!p.Groups[static_cast<size_t>(g)].IdText.empty()) {
      // The exit handling runs with the text just shown as the text at entry, and with no edit
      // open. An empty identifier skips it.
      owner_.Rules().FIdEditing = false;
      owner_.Rules().FIdTextAtEnter = comboText(id);
      ExitIdCombo(id);
    }
    // A rate no module has given yet leaves the list at its choice.
    if (!p.Groups[static_cast<size_t>(g)].RateText.empty())
      setComboText(Combo(kGroups[g].rate), p.Groups[static_cast<size_t>(g)].RateText);
  }
  {
    QComboBox* hw = Combo("ecbHwRange");
    const QSignalBlocker block(hw);
    if (hw->currentIndex() != p.HwRangeIndex) owner_.FRangesStale = true;
    hw->setCurrentIndex(p.HwRangeIndex);
  }
  // Set whatever the comparison above found, since the hardware version may differ even when the
  // range does not.
  owner_.FRangesStale = true;
  BuildSoftwareRangeTexts(false);
  // Comes after the rebuild, which keeps the combos' earlier choices; the indexes from the record
  // now replace them.
  for (int c = 0; c < 8; ++c) {
    QComboBox* combo = Combo(QString("ecbSR_ADC_%1").arg(c));
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(p.SwRangeIndex[static_cast<size_t>(c)]);
  }
  // The list grows until it holds the type: with 3 entries and TcTypeIndex 5, R, N and E are
  // appended. An index of -1 adds nothing and leaves no selection.
  QComboBox* tc = Combo("ecbTCType");
  const QSignalBlocker block(tc);
  while (p.TcTypeIndex >= tc->count() && tc->count() < kTcTypes.size() - 1) tc->addItem(kTcTypes[tc->count()]);
  tc->setCurrentIndex(p.TcTypeIndex);
  // The length is remembered because the constructor builds the list from it.
  owner_.Tool().Pages.TcTypesOffered = tc->count();
}

void TAnalogChannelsPage::TakeValues() {
  TModulePages& p = owner_.Tool().Pages;
  for (int g = 0; g < 4; ++g) {
    p.Groups[static_cast<size_t>(g)].IdText = comboText(Combo(kGroups[g].id));
    p.Groups[static_cast<size_t>(g)].RateText = comboText(Combo(kGroups[g].rate));
  }
  // No selection counts as the first hardware range.
  p.HwRangeIndex = std::max(0, Combo("ecbHwRange")->currentIndex());
  for (int c = 0; c < 8; ++c) {
    // No selection writes the third range, as a text without a number would.
    const int index = Combo(QString("ecbSR_ADC_%1").arg(c))->currentIndex();
    p.SwRangeIndex[static_cast<size_t>(c)] = index < 0 ? 2 : index;
  }
  // No type selected (the module's 0) is written back as 0.
  p.TcTypeIndex = Combo("ecbTCType")->currentIndex();
  p.TcTypesOffered = Combo("ecbTCType")->count();
}

// Costs nothing while the texts are current, as the build checks the flag itself.
void TAnalogChannelsPage::Refresh() { BuildSoftwareRangeTexts(false); }

void TAnalogChannelsPage::ecbADCUnitsChange() {
  // Index 1, Volts, passes 1000; millivolts or no selection pass 1.
  owner_.Tool().ConvTables.SetAdcUnits(Combo("ecbADCUnits")->currentIndex() == 1 ? 1000 : 1);
}

void TAnalogChannelsPage::ApplyChoices() {
  ecbADCUnitsChange();
  // The software ranges follow the hardware range read with them.
  owner_.FRangesStale = true;
  Refresh();
}

}  // namespace qdek::moduletool
