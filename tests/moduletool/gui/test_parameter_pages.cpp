// The parameter pages against simulated modules: identifier entry, Load,
// Commit and Default, the pin rules, the node scan with the duplicate report
// and the bit-rate change.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <array>
#include <utility>

#include "PagesFixture.h"
#include "platform/IniFiles.h"

using namespace qdek::moduletool;
using qdektest::ModulePages;

namespace {

class ParameterPages : public ModulePages {
 public:
  void SetUp() override {
    ModulePages::SetUp();
    startPages({1});
    for (auto& g : modules[0]->editConfig().groups) g.rate = 0x13;  // 100 ms
    // The revision number, as the device check reads it: the software ranges
    // follow the hardware version.
    tool->ReadIdentity(cmd::InquireRevision);
    show(analog);
    pages->Load();
  }
};

}  // namespace

TEST_F(ParameterPages, IdentifierEntryNormalisesRefusesAndKeepsTheHistory) {
  QComboBox* adc03 = combo(analog, "ecbADC_ID03");
  ASSERT_EQ(adc03->currentText(), "0x181");
  struct Case {
    const char* typed;
    const char* shown;
    uint8_t entryType;  // status entry written, 0 none
    const char* comment;
  };
  const Case cases[] = {
      {"2f0", "0x2F0", 0, ""},
      {"7e4", "0x2F0", smError, "Illegal CAN ID 7e4"},
      {"81", "0x2F0", smError, "Illegal CAN ID 81"},
      {"0x0182", "0x2F0", smWarning, "CAN ID 0x182 exists."},  // ADC 4-7 sends on 0x182
      {"xyz", "0x2F0", smEdit, "Not a hexidecimal value."},
      {"1a0", "0x1A0", 0, ""},
  };
  for (const auto& c : cases) {
    const size_t before = status.Entries().size();
    typeId(adc03, c.typed);
    EXPECT_EQ(adc03->currentText(), c.shown) << c.typed;
    if (c.entryType) {
      ASSERT_GT(status.Entries().size(), before) << c.typed;
      EXPECT_EQ(status.Entries()[before].MsgType, c.entryType) << c.typed;
      EXPECT_EQ(status.Entries()[before].Comment, c.comment) << c.typed;
    } else {
      EXPECT_EQ(status.Entries().size(), before) << c.typed;
    }
  }
  // Accepted identifiers join the list in numeric order.
  EXPECT_EQ(items(adc03), (std::vector<std::string>{"0x181", "0x1A0", "0x2F0"}));
  EXPECT_TRUE(pages->CommitEnabled());
  EXPECT_TRUE(tool->FSettingsChanged);

  // Clearing the text and leaving drops the last accepted identifier.
  typeId(adc03, "");
  EXPECT_EQ(items(adc03), (std::vector<std::string>{"0x181", "0x2F0"}));

  // With several modules the one-module uniqueness check is off.
  tool->FMultiModule = true;
  typeId(adc03, "182");
  EXPECT_EQ(adc03->currentText(), "0x182");
}

// An identifier box holds what a standard or extended frame identifier can
// be: what it cannot is refused with the box and the range named, and the
// box keeps the identifier it had; a key that makes the text other than
// hexadecimal puts back the text the box had when it was entered. Commit
// writes none of it, as 0 or cut.
TEST_F(ParameterPages, IdentifierBoxesRefuseWhatAFrameCannotCarry) {
  QComboBox* adc03 = combo(analog, "ecbADC_ID03");
  const std::string range = "' takes a CAN ID from 0x1 to 0x1FFFFFFF: ";
  struct Case {
    const char* typed;
    const char* shown;
    const std::string comment;  // the first status entry
  };
  const size_t edits = comments(smEdit).size();
  const Case cases[] = {
      {"2x", "0x181", "Not a hexidecimal value."},
      {"20000000", "0x181", "'ADC (0-3) CAN ID" + range + "20000000 is refused."},
      {"7FFFFFFF", "0x181", "'ADC (0-3) CAN ID" + range + "7FFFFFFF is refused."},
      {"99999999999", "0x181", "'ADC (0-3) CAN ID" + range + "99999999999 is refused."},
      {"18ff1234", "0x18FF1234", ""},
  };
  for (const auto& c : cases) {
    const size_t before = status.Entries().size();
    typeId(adc03, c.typed);
    EXPECT_EQ(adc03->currentText(), c.shown) << c.typed;
    if (c.comment.empty()) {
      EXPECT_EQ(status.Entries().size(), before) << c.typed;
      continue;
    }
    ASSERT_GT(status.Entries().size(), before) << c.typed;
    EXPECT_EQ(status.Entries()[before].Comment, c.comment) << c.typed;
  }
  EXPECT_EQ(comments(smEdit).size(), edits + 1);
  pages->Commit(true);
  EXPECT_EQ(modules[0]->stored().groups[0].id, 0x18FF1234u);

  // A value that came into a box other than by typing is not written either.
  show(general);
  pages->Load();
  combo(general, "ecbSleep")->setEditText("0x7FFFFFFF");
  general->findChild<QGroupBox*>("ergSleepMode")->findChildren<QRadioButton*>()[1]->click();
  pages->MarkChanged("ecbSleep");
  const size_t before = status.Entries().size();
  pages->Commit(true);
  EXPECT_EQ(modules[0]->stored().sleepId, 0x101u);
  bool said = false;
  for (size_t i = before; i < status.Entries().size(); ++i)
    said = said || status.Entries()[i].Comment == "'Sleep CAN ID" + range + "0x7FFFFFFF is refused.";
  EXPECT_TRUE(said);
}

// An identity value longer than its four bytes is refused, not stored as 0.
TEST_F(ModulePages, IdentityValuesBeyondFourBytesAreRefused) {
  startPages({1});
  tool->FManufacturerMode = true;
  show(manufacturer);
  pages->Load();
  auto* vendor = manufacturer->findChild<QLineEdit*>("eeVendorID");
  vendor->setText("FFFFFFFFFF");
  const size_t before = status.Entries().size();
  pages->Commit(true);
  EXPECT_EQ(modules[0]->stored().vendor, 0x51u);
  ASSERT_GT(status.Entries().size(), before);
  EXPECT_EQ(status.Entries()[before].Comment, "'Vendor ID' takes 0 to FFFFFFFF: FFFFFFFFFF is refused.");
  // Four bytes of any value go as they are, 7FFFFFFF as well.
  vendor->setText("7FFFFFFF");
  pages->Commit(true);
  EXPECT_EQ(modules[0]->stored().vendor, 0x7FFFFFFFu);
}

TEST_F(ParameterPages, AnIdentifierIsCheckedWhenTheFocusLeavesIt) {
  // As a user moves on: a click into the box, the text typed over, then Tab
  // or a click on another control instead of Enter.
  host->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
  QComboBox* adc03 = combo(analog, "ecbADC_ID03");
  QComboBox* rate = combo(analog, "ecbADC_Rate03");
  auto typeOver = [&](const char* text) {
    QTest::mouseClick(adc03->lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(adc03->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), text);
  };
  typeOver("2f0");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_FALSE(adc03->hasFocus());
  EXPECT_EQ(adc03->currentText(), "0x2F0");
  EXPECT_EQ(items(adc03), (std::vector<std::string>{"0x181", "0x2F0"}));

  // ADC 4-7 sends on 0x182: refused, and the text at the entry comes back.
  const size_t before = status.Entries().size();
  typeOver("182");
  rate->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(adc03->currentText(), "0x2F0");
  ASSERT_GT(status.Entries().size(), before);
  EXPECT_EQ(status.Entries()[before].Comment, "CAN ID 0x182 exists.");

  // Opening the box's own list is no exit; a message box of the program
  // taking the window is none either.
  typeOver("7e4");
  adc03->showPopup();
  adc03->hidePopup();
  EXPECT_EQ(adc03->currentText(), "7e4");
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  EXPECT_EQ(adc03->currentText(), "7e4");
  host->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(adc03->currentText(), "0x2F0");
  EXPECT_EQ(status.Entries().back().Comment, "Illegal CAN ID 7e4");

  // Commit from the tool bar, which leaves the keyboard in the box, checks
  // the text typed before it is written: the module keeps what the page shows.
  typeOver("7e4");
  pages->Commit(true);
  EXPECT_EQ(adc03->currentText(), "0x2F0");
  EXPECT_EQ(modules[0]->stored().groups[0].id, 0x2F0u);
}

TEST_F(ParameterPages, LoadCommitAndDefaultRoundTripThroughTheModule) {
  auto* m = modules[0];
  // Controls the module does not answer for keep the tool's settings.
  EXPECT_EQ(tool->Pages.BitRateText, "500 kbit/s");
  EXPECT_EQ(combo(general, "ecbBitRate")->currentText(), "500 kbit/s");
  EXPECT_EQ(combo(analog, "ecbADC_Rate03")->currentText(), "100 ms");
  EXPECT_EQ(combo(analog, "ecbHwRange")->currentText(), "Range 1");
  EXPECT_EQ(combo(analog, "ecbTCType")->currentIndex(), 0);
  EXPECT_EQ(combo(analog, "ecbSR_ADC_0")->currentText(), "-9V +9V    Range 3");

  typeId(combo(analog, "ecbTC_ID47"), "3a4");
  choose(combo(analog, "ecbADC_Rate47"), "10 ms");
  choose(combo(analog, "ecbSR_ADC_5"), combo(analog, "ecbSR_ADC_5")->itemText(0));
  choose(combo(analog, "ecbTCType"), "J-type  (-200 +1200 degC)");
  show(digital);
  choose(combo(digital, "ecbFunction1"), "RPM");
  digital->findChild<QGroupBox*>("ergPWM_Edge1")->findChildren<QRadioButton*>()[1]->click();
  typeId(combo(digital, "ecbCAN_ID_IN1"), "2c0");
  choose(combo(digital, "ecbFunction2"), "Output");
  choose(combo(digital, "ecbMode_Out2"), "3.3 V");
  pages->Commit(true);

  const auto& stored = m->stored();
  EXPECT_EQ(stored.groups[3].id, 0x3A4u);
  EXPECT_EQ(stored.groups[1].rate, 0x12);
  EXPECT_EQ(stored.swRange[5], 0);
  EXPECT_EQ(stored.tcType, 3);
  EXPECT_EQ(stored.groups[5].id, 0x2C0u);
  EXPECT_EQ(stored.groups[5].flags, 0xAA);  // RPM, falling edge, Intel
  EXPECT_EQ(stored.outputPins12, 0x30);
  EXPECT_FALSE(tool->FSettingsChanged);

  // A fresh page set shows what the module holds.
  pages->Load();
  EXPECT_EQ(combo(analog, "ecbTC_ID47")->currentText(), "0x3A4");
  EXPECT_EQ(combo(digital, "ecbFunction1")->currentText(), "RPM");
  EXPECT_EQ(combo(digital, "ecbFunction2")->currentText(), "Output");
  EXPECT_EQ(combo(digital, "ecbMode_Out2")->currentText(), "3.3 V");

  // A thermocouple type past the three the list starts with (R-type) is
  // shown, and Commit writes it back, not another type.
  m->editConfig().tcType = 4;
  show(analog);
  pages->Load();
  EXPECT_EQ(combo(analog, "ecbTCType")->currentText(), "R-type (-50 +1750 degC)");
  pages->Commit(true);
  EXPECT_EQ(m->stored().tcType, 4);

  // Default takes "default.ini" and sends nothing.
  qdektest::writeAll(dir.file("default.ini"),
                     "[DEFAULT]\r\nADC_ID03=0x1F1\r\nADC_RATE03=100 ms\r\nTCTYPE=T-type (-200 +400 degC)\r\n");
  show(analog);
  requests();
  pages->SetCommitEnabled(false);
  pages->Default();
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(pages->CommitEnabled());
  EXPECT_EQ(combo(analog, "ecbADC_ID03")->currentText(), "0x1F1");
  EXPECT_EQ(items(combo(analog, "ecbADC_ID03")), std::vector<std::string>{"0x1F1"});
  EXPECT_EQ(combo(analog, "ecbADC_Rate03")->currentText(), "100 ms");
  EXPECT_EQ(combo(analog, "ecbHwRange")->currentText(), "Range 1");
  EXPECT_EQ(combo(analog, "ecbTCType")->currentIndex(), 1);
}

TEST_F(ParameterPages, PinFunctionsEnableTheControlsTheyUse) {
  show(digital);
  QComboBox* function = combo(digital, "ecbFunction1");
  auto enabled = [&](const char* name) { return digital->findChild<QWidget*>(name)->isEnabled(); };
  struct Case {
    const char* function;
    bool id, rate, edge, outMode, digitalOutputs;
  };
  const Case cases[] = {
      {"Frequency", true, true, false, false, false},
      {"Event counter", true, true, true, false, false},
      {"Output", false, false, false, true, true},
      {"Not Use", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    choose(function, c.function);
    EXPECT_EQ(enabled("ecbCAN_ID_IN1"), c.id) << c.function;
    EXPECT_EQ(enabled("lCAN_ID_IN1"), c.id) << c.function;
    EXPECT_EQ(enabled("ecbPWM_Rate1"), c.rate) << c.function;
    EXPECT_EQ(enabled("ergPWM_Edge1"), c.edge) << c.function;
    EXPECT_EQ(enabled("ecbMode_Out1"), c.outMode) << c.function;
    EXPECT_EQ(enabled("ecbDigit_ID_Out"), c.digitalOutputs) << c.function;
  }
  // A function chosen with the arrow keys keeps the keyboard on its combo:
  // the next key changes the same pin again, not the next one.
  digital->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(digital->window()));
  function->setFocus();
  QTest::keyClick(function, Qt::Key_Down);
  EXPECT_EQ(function->currentText(), "Output");
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(function->currentText(), "Pulse duration");
  EXPECT_EQ(combo(digital, "ecbFunction2")->currentText(), "Not Use");
  // The inputs frame's identifier is unused without a rate.
  choose(combo(digital, "ecbDigit_Rate_In"), "Not Use");
  EXPECT_FALSE(enabled("ecbDigit_ID_In"));
  EXPECT_FALSE(enabled("lDigit_ID_In"));
}

// The channel groups carry their captions, which the duplicate report and
// the DBC export's message names are made of.
TEST_F(ParameterPages, ChannelGroupsCarryTheirCaptions) {
  const std::pair<const char*, const char*> boxes[] = {{"egbADC03", " ADC (0-3) "},
                                                       {"egbTC47", " TC (4-7) "},
                                                       {"egbDigitalInputs", " Digital Inputs Status   "},
                                                       {"egbDigitalOutputs", " Digital Outputs Control    "},
                                                       {"egbPIN1", " Digital 1 "},
                                                       {"egbPIN4", " Digital 4 / +4.5V inst "}};
  for (const auto& [name, caption] : boxes) {
    auto* box = host->findChild<QGroupBox*>(name);
    ASSERT_NE(box, nullptr) << name;
    EXPECT_EQ(box->title().toStdString(), caption);
  }
}

TEST_F(ModulePages, NodeScanRenumbersAndCommitWritesTheDuplicateReport) {
  startPages({1, 1});
  for (auto* m : modules) m->editConfig().groups[0].id = 0x181;
  tool->ForceScanOnNextPing();
  ASSERT_EQ(tool->PingModules(), 0);
  EXPECT_NE(modules[0]->stored().node, modules[1]->stored().node);
  show(analog);
  pages->Load();
  EXPECT_TRUE(general->findChild<QGroupBox*>("egbNetwork")->isVisibleTo(general));
  EXPECT_EQ(items(combo(general, "ecbNodeID")),
            (std::vector<std::string>{"1\t\t\t\t   (S.N. 0x0001A2B3)", "2\t\t\t\t   (S.N. 0x0001A2B4)"}));

  pages->Commit(true);
  const std::string report = dir.file("Duplicate_ID_05-03-24.txt");
  ASSERT_EQ(opened, std::vector<std::string>{report});
  const std::string text = qdektest::readAll(report);
  EXPECT_EQ(text.rfind("\t\t\tDuplicate ID report\r\n", 0), 0u);
  EXPECT_NE(text.find("'ADC (0-3)'               CAN ID 0x181 can be changed to 0x"), std::string::npos);

  // A report that cannot be written is named in an error box.
  qdektest::writeAll(dir.file("not a folder"), "");
  tool->ReportFolder = dir.file("not a folder") + "/";
  pages->Commit(true);
  EXPECT_EQ(opened.size(), 1u);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Type, mtError);
  EXPECT_EQ(messages.Requests()[0].Text,
            "File '" + dir.file("not a folder") + "/Duplicate_ID_05-03-24.txt' cannot be written.");
}

TEST_F(ModulePages, BitRateChangeMovesModuleAndAdapter) {
  startPages({1});
  show(general);
  pages->Load();
  choose(combo(general, "ecbBitRate"), "250 kbit/s");
  EXPECT_TRUE(tool->FBitRateChanged);
  messages.QueueAnswer(mrYes);
  pages->Commit(true);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text,
            "This action will change the baud rate of Q-Dek device to 250 kbit/s.\nDo you want continue?");
  ASSERT_TRUE(tool->FBitRateWait);
  EXPECT_TRUE(pages->SafetyTimer().isActive());
  EXPECT_FALSE(pages->CommitEnabled());
  for (int i = 0; i < 50 && tool->FBitRateWait; ++i) tick();
  EXPECT_FALSE(tool->FBitRateWait);
  EXPECT_FALSE(pages->SafetyTimer().isActive());
  EXPECT_EQ(modules[0]->effectiveBitRate(), 250000);
  EXPECT_TRUE(tool->CheckInterface(true));
  EXPECT_EQ(tool->PingModules(), 0);
  const TMemIniFile config(dir.file("config.ini"));
  EXPECT_EQ(config.ReadString("DEVICE", "BIT_RATE", ""), "250 kbit/s");
}

TEST_F(ModulePages, GeneralAndManufacturerPagesShowTheModule) {
  startPages({1});
  show(general);
  pages->Load();
  EXPECT_EQ(combo(general, "ecbEndian")->currentText(), "Intel");
  EXPECT_TRUE(general->findChild<QGroupBox*>("ergSleepMode")->findChildren<QRadioButton*>()[0]->isChecked());
  EXPECT_EQ(general->findChild<QSpinBox*>("ae_SleepTime")->value(), 10);
  EXPECT_FALSE(general->findChild<QSpinBox*>("ae_SleepTime")->isEnabled());
  // "After Time" lets the time be set; Commit writes both.
  general->findChild<QGroupBox*>("ergSleepMode")->findChildren<QRadioButton*>()[1]->click();
  EXPECT_TRUE(general->findChild<QSpinBox*>("ae_SleepTime")->isEnabled());
  general->findChild<QSpinBox*>("ae_SleepTime")->setValue(30);
  pages->Commit(true);
  EXPECT_EQ(modules[0]->stored().sleepMode, 2);
  EXPECT_EQ(modules[0]->stored().sleepTime, 30);

  show(manufacturer);
  pages->Load();
  auto edit = [&](const char* name) { return manufacturer->findChild<QLineEdit*>(name); };
  EXPECT_EQ(edit("eeSerialNumber")->text(), "0001A2B3");
  EXPECT_EQ(edit("eeRevisionNumber")->text(), "04020000");
  EXPECT_EQ(edit("eeFirmWareVer")->text(), "5.26");
  EXPECT_FALSE(combo(manufacturer, "ecbHWVersion")->isVisibleTo(manufacturer));

  // The revision goes out pair by pair; the pairs a short text lacks as 0xFF.
  edit("eeRevisionNumber")->setText("0");
  pages->Commit(true);
  EXPECT_EQ(modules[0]->stored().revision, (std::array<uint8_t, 4>{0x00, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(pages->CommitEnabled());
}

TEST_F(ParameterPages, LeavingAPageAsksOrRefusesAsItsStateNeeds) {
  // Edited analog settings: going to Measurement asks to save them, going to
  // the Digital page only drops the mark.
  typeId(combo(analog, "ecbADC_ID03"), "1c0");
  EXPECT_TRUE(tool->FSettingsChanged);
  EXPECT_TRUE(pages->PageChanging(pcDigital));
  EXPECT_TRUE(messages.Requests().empty());
  EXPECT_FALSE(tool->FSettingsChanged);
  typeId(combo(analog, "ecbADC_ID03"), "1c1");
  messages.QueueAnswer(mrYes);
  EXPECT_TRUE(pages->PageChanging(pcMeasurement));
  pages->FinishSteps();
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text,
            "The settings of some Analog or Digital cahnnels are changed.\nDo you want to save to Q-Dek device?");
  EXPECT_EQ(modules[0]->stored().groups[0].id, 0x1C1u);

  // A running calibration measurement keeps the Calibration page.
  show(calibration);
  pages->PageChanged(pcCalibration);
  pages->FinishSteps();
  ASSERT_TRUE(tool->FCalibrationMode);
  EXPECT_FALSE(pages->CommitEnabled());
  tool->FCalibrating = true;
  EXPECT_FALSE(pages->PageChanging(pcGeneral));
  pages->FinishSteps();
  EXPECT_EQ(comments(smError).back(), "Cannot change the page! Stop first Calibration mode.");
  EXPECT_FALSE(tool->FCalibrationMode);
}

TEST_F(ModulePages, LeavingTheGeneralPageAfterABitRateChangeWaitsForTheSwitch) {
  startPages({1});
  show(general);
  pages->Load();
  choose(combo(general, "ecbBitRate"), "250 kbit/s");
  messages.QueueAnswer(mrYes);
  std::vector<int> wanted;
  QObject::connect(pages.get(), &TParameterPages::pageWanted, [&](int code) { wanted.push_back(code); });
  EXPECT_FALSE(pages->PageChanging(pcAnalog));
  ASSERT_TRUE(tool->FBitRateWait);
  for (int i = 0; i < 50 && tool->FBitRateWait; ++i) tick();
  EXPECT_EQ(wanted, std::vector<int>{pcAnalog});
  EXPECT_EQ(host->currentWidget(), analog);
  EXPECT_EQ(modules[0]->effectiveBitRate(), 250000);
}

// A Load of the General page counts the sleep mode and time as changed:
// Commit writes them back. A read of all pages leaves the sleep-time field
// as enabled as it was before.
TEST_F(ModulePages, TheGeneralPagesLoadMarksTheSleepModeAndTime) {
  startPages({1});
  show(general);
  auto* time = general->findChild<QSpinBox*>("ae_SleepTime");
  modules[0]->editConfig().sleepMode = 2;
  modules[0]->editConfig().sleepTime = 30;
  ASSERT_FALSE(time->isEnabled());
  pages->ReloadAllPages(false);
  pages->FinishSteps();
  EXPECT_TRUE(general->findChild<QGroupBox*>("ergSleepMode")->findChildren<QRadioButton*>()[1]->isChecked());
  EXPECT_EQ(time->value(), 30);
  EXPECT_FALSE(time->isEnabled());

  tool->ChangedControls.clear();
  pages->SetCommitEnabled(false);
  pages->Load();
  EXPECT_TRUE(pages->CommitEnabled());
  requests();
  const size_t wire = simbus::world().bus(0).wire.size();
  pages->Commit(true);
  EXPECT_EQ(requests(), (std::vector<int>{4, 214, 23, 4}));
  for (size_t i = wire; i < simbus::world().bus(0).wire.size(); ++i) {
    const auto& f = simbus::world().bus(0).wire[i];
    if (f.id == 0x7E5 && f.data[0] == 214) {
      EXPECT_EQ((std::array<int, 3>{f.data[1], f.data[2], f.data[3]}), (std::array<int, 3>{1, 2, 30}));
    }
  }
}

// The sleep mode and the thermocouple type go back to the module as they
// came: a 0 (no mode, no type) stays 0.
TEST_F(ModulePages, SleepModeAndThermocoupleTypeAreWrittenBackAsRead) {
  startPages({1});
  auto* m = modules[0];
  // The byte of the last request `command` sent since `from`; -1 for none.
  const auto sent = [](uint8_t command, size_t from) {
    int byte = -1;
    const auto& wire = simbus::world().bus(0).wire;
    for (size_t i = from; i < wire.size(); ++i)
      if (wire[i].id == 0x7E5 && wire[i].data[0] == command) byte = wire[i].data[2];
    return byte;
  };
  for (auto [sleepMode, tcType] : {std::pair{0, 0}, {1, 1}, {2, 3}}) {
    SCOPED_TRACE(sleepMode);
    m->editConfig().sleepMode = static_cast<uint8_t>(sleepMode);
    m->editConfig().tcType = static_cast<uint8_t>(tcType);
    show(general);
    pages->Load();
    size_t from = simbus::world().bus(0).wire.size();
    pages->Commit(true);
    EXPECT_EQ(sent(214, from), sleepMode);
    show(analog);
    pages->Load();
    from = simbus::world().bus(0).wire.size();
    pages->Commit(true);
    EXPECT_EQ(sent(246, from), tcType);
  }
}

// Without a revision number shown the Calibration page's entry reads it
// first: an unknown version sends to the Manufacturer page before
// calibration mode, a known one starts calibration mode.
TEST_F(ModulePages, CalibrationReadsTheRevisionNumberBeforeItJudgesTheVersion) {
  startPages({1});
  ASSERT_TRUE(tool->Calibration.HwVersion().empty());
  const auto calibrationStarts = [] {
    for (const auto& f : simbus::world().bus(0).wire)
      if (f.id == 0x7E5 && f.data[0] == 240 && f.data[1] == 1) return true;
    return false;
  };
  modules[0]->editConfig().revision = {5, 0, 0, 0};
  show(calibration);
  pages->PageChanged(pcCalibration);
  pages->FinishSteps();
  EXPECT_EQ(tool->Pages.RevisionNumber, "05000000");
  EXPECT_FALSE(calibrationStarts());
  EXPECT_FALSE(tool->FCalibrationMode);
  EXPECT_EQ(host->currentWidget(), manufacturer);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Type, mtError);
  EXPECT_EQ(comments(smError), std::vector<std::string>{"Unknown hardware version (Revision number)."});

  manufacturer->findChild<QLineEdit*>("eeRevisionNumber")->clear();
  modules[0]->editConfig().revision = {4, 2, 0, 0};
  show(calibration);
  pages->PageChanged(pcCalibration);
  pages->FinishSteps();
  EXPECT_TRUE(calibrationStarts());
  EXPECT_TRUE(tool->FCalibrationMode);
  EXPECT_EQ(tool->Calibration.HwVersion(), "4.2");
}

TEST_F(ModulePages, CalibrationWithAnUnknownHardwareVersionSendsToTheManufacturerPage) {
  startPages({1});
  modules[0]->editConfig().revision = {9, 9, 0, 0};
  show(manufacturer);
  pages->Load();
  ASSERT_TRUE(tool->Calibration.HwVersion().empty());
  EXPECT_TRUE(combo(manufacturer, "ecbHWVersion")->isVisibleTo(manufacturer));
  show(calibration);
  pages->PageChanged(pcCalibration);
  pages->FinishSteps();
  EXPECT_FALSE(tool->FCalibrationMode);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Type, mtError);
  EXPECT_EQ(host->currentWidget(), manufacturer);
  EXPECT_TRUE(pages->FIdentityPending);
  EXPECT_TRUE(pages->CommitEnabled());

  // Choosing the version writes the revision with Commit. The Calibration
  // page entered meanwhile calibrates at that version and leaves the choice
  // and its revision as they stand.
  choose(combo(manufacturer, "ecbHWVersion"), "4.3");
  EXPECT_EQ(manufacturer->findChild<QLineEdit*>("eeRevisionNumber")->text(), "04030000");
  show(calibration);
  ASSERT_TRUE(pages->PageChanging(pcCalibration));
  pages->PageChanged(pcCalibration);
  pages->FinishSteps();
  EXPECT_TRUE(tool->FCalibrationMode);
  ASSERT_TRUE(pages->PageChanging(pcManufacturer));
  show(manufacturer);
  pages->PageChanged(pcManufacturer);
  pages->FinishSteps();
  EXPECT_EQ(manufacturer->findChild<QLineEdit*>("eeRevisionNumber")->text(), "04030000");
  EXPECT_TRUE(combo(manufacturer, "ecbHWVersion")->isVisibleTo(manufacturer));
  EXPECT_EQ(combo(manufacturer, "ecbHWVersion")->currentText(), "4.3");
  EXPECT_TRUE(pages->CommitEnabled());
  pages->Commit(true);
  EXPECT_EQ(modules[0]->stored().revision, (std::array<uint8_t, 4>{4, 3, 0, 0}));
  EXPECT_FALSE(pages->FIdentityPending);
}
