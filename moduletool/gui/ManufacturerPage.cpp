/*
 * Builds the module identity fields and moves their text between the widgets and the strings in
 * the tool's Pages. ShowValues writes every field, ShowIdentity just those whose tool value
 * differs from shown_, and TakeValues copies the four editable texts back. Both directions update
 * shown_, so a later ShowIdentity can tell a change by the tool from one by the user. A hardware
 * version chosen by hand goes through HWVersionChange, which derives the revision number and
 * passes the version to the calibration and conversion table managers.
 */
#include "moduletool/gui/ManufacturerPage.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "moduletool/gui/AnalogChannelsPage.h"
#include "moduletool/gui/ParameterPages.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

namespace {

struct EditSpec {
  const char* name;
  const char* caption;
};
// The order is shared with the value arrays in showFields and TakeValues and with shown_. Index 4
// there is the firmware version, which has no entry here.
const EditSpec kEdits[4] = {{"eeVendorID", "Vendor ID"},
                            {"eeProductCode", "Product Code"},
                            {"eeRevisionNumber", "Revision Number"},
                            {"eeSerialNumber", "Serial Number"}};

}  // namespace

TManufacturerPage::TManufacturerPage(TParameterPages& owner, QWidget* parent)
    : TParameterPage(owner, pcManufacturer, "etsManufacturer", parent) {
  auto* layout = new QVBoxLayout(this);
  auto* box = new QGroupBox("Identity", this);
  box->setObjectName("egbIdentity");
  auto* form = new QFormLayout(box);
  for (const auto& spec : kEdits) {
    auto* e = new QLineEdit("0", box);
    e->setObjectName(spec.name);
    e->setMaxLength(10);
    // Hex digits without a prefix; an empty field is accepted too.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]*"), e));
    form->addRow(spec.caption, e);
    // textEdited fires for typing but not for setText, so filling the fields from the tool does
    // not count as an edit.
    connect(e, &QLineEdit::textEdited, this, [this] { eeManufactureChange(); });
  }
  auto* firmware = new QLineEdit(box);
  firmware->setObjectName("eeFirmWareVer");
  firmware->setReadOnly(true);
  form->addRow("Firmware Version", firmware);
  // The hardware-version choice is the maker's; others see it only when a
  // module's version is unknown.
  const bool maker = owner.Tool().FManufacturerMode;
  QComboBox* hw = listCombo("ecbHWVersion", {"3.3", "4.2", "4.3"}, 0, box);
  // No version stays chosen until a revision read or the user picks one.
  hw->setCurrentIndex(-1);
  hw->setVisible(maker);
  auto* hwLabel = new QLabel("Hardware Version", box);
  hwLabel->setObjectName("lHWVersion");
  hwLabel->setVisible(maker);
  form->addRow(hwLabel, hw);
  // activated fires on a user's choice alone, so showHardwareVersion can set the index without
  // rewriting the revision number.
  connect(hw, qOverload<int>(&QComboBox::activated), this, [this] { HWVersionChange(); });
  layout->addWidget(box);
  layout->addStretch(1);
  // Vendor and serial number are the maker's to write; product code and
  // revision come from the module.
  edit("eeVendorID")->setEnabled(maker);
  edit("eeSerialNumber")->setEnabled(maker);
  edit("eeProductCode")->setEnabled(false);
  edit("eeRevisionNumber")->setEnabled(false);
}

// Gives null for an unknown name, and the callers use the result unchecked: names must match the
// object names set in the constructor.
QLineEdit* TManufacturerPage::edit(const char* name) const { return findChild<QLineEdit*>(name); }

void TManufacturerPage::eeManufactureChange() {
  TModuleTool& tool = owner_.Tool();
  if (tool.FFirmwareCheck || owner_.Showing()) return;
  owner_.SetCommitEnabled(tool.FManufacturerMode || owner_.FIdentityPending);
  // Reads back the commit state just set; edits during a full load leave the settings marked
  // unchanged.
  tool.FSettingsChanged = owner_.CommitEnabled() && !tool.FLoadingAll;
}

void TManufacturerPage::HWVersionChange() {
  TModuleTool& tool = owner_.Tool();
  std::string text = comboText(Combo("ecbHWVersion"));
  const auto dot = text.find('.');
  if (dot == std::string::npos) return;
  const int major = std::atoi(text.substr(0, dot).c_str()), minor = std::atoi(text.substr(dot + 1).c_str());
  // Two hex digits each for major and minor, then four zeros: "4.2" gives "04020000".
  edit("eeRevisionNumber")->setText(QString::fromStdString(IntToHex(major, 2) + IntToHex(minor, 2) + "0000"));
  tool.Calibration.SetHardwareVersion(static_cast<uint8_t>(major), static_cast<uint8_t>(minor));
  tool.ConvTables.SetHardwareVersion(static_cast<uint8_t>(major), static_cast<uint8_t>(minor));
  owner_.FRangesStale = true;
  if (auto* analog = dynamic_cast<TAnalogChannelsPage*>(owner_.Page(pcAnalog))) analog->BuildSoftwareRangeTexts(false);
  // The setText above raised no edit signal, so the change is reported here.
  eeManufactureChange();
}

void TManufacturerPage::ShowValues() { showFields(true); }

void TManufacturerPage::showFields(bool all) {
  const TModulePages& p = owner_.Tool().Pages;
  const std::string* values[5] = {&p.VendorId, &p.ProductCode, &p.RevisionNumber, &p.SerialNumber, &p.FirmwareVersion};
  for (int i = 0; i < 5; ++i)
    if (all || *values[i] != shown_[i]) {
      edit(i < 4 ? kEdits[i].name : "eeFirmWareVer")->setText(QString::fromStdString(*values[i]));
      shown_[i] = *values[i];
    }
  showHardwareVersion();
}

void TManufacturerPage::showHardwareVersion() {
  const TModuleTool& tool = owner_.Tool();
  // The read counter limits this to once per revision read, so a version chosen by hand survives
  // refreshes in between.
  if (tool.FRevisionReads == shownRevisionReads_) return;
  shownRevisionReads_ = tool.FRevisionReads;
  QComboBox* hw = Combo("ecbHWVersion");
  const QSignalBlocker block(hw);
  const bool needed = tool.Calibration.HwVersion().empty() || tool.FManufacturerMode;
  hw->setVisible(needed);
  findChild<QLabel*>("lHWVersion")->setVisible(needed);
  // A version not in the list gives index -1, which leaves the box without a choice.
  hw->setCurrentIndex(hw->findText(QString::fromStdString(tool.ConvTables.HwVersion())));
}

void TManufacturerPage::TakeValues() {
  TModulePages& p = owner_.Tool().Pages;
  std::string* values[4] = {&p.VendorId, &p.ProductCode, &p.RevisionNumber, &p.SerialNumber};
  for (int i = 0; i < 4; ++i) {
    *values[i] = edit(kEdits[i].name)->text().toStdString();
    // Recorded as shown, so the next ShowIdentity does not take the user's own text for a change
    // by the tool.
    shown_[i] = *values[i];
  }
}

// Only what the tool changed since the fields last showed it: a serial
// number the maker is typing stays until the tool itself changes it.
void TManufacturerPage::ShowIdentity() { showFields(false); }

}  // namespace qdek::moduletool
