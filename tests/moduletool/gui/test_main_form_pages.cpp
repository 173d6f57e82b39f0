// The module tool's pages on the main window: placed in its page control,
// run by its tool-bar actions and page changes, driven by its timers.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "FirmwareImage.h"
#include "MainWindowFixture.h"
#include "moduletool/gui/AnalogChannelsPage.h"
#include "moduletool/gui/FormHelpers.h"
#include "moduletool/gui/MeasurementPage.h"
#include "moduletool/gui/ReprogrammingPage.h"
#include "moduletool/gui/untInit.h"
#include "tools/DBCProcess.h"

using namespace qdek::moduletool;

namespace {

class MainWindowPages : public qdektest::SimMainWindow {
 protected:
  void SetUp() override {
    SimMainWindow::SetUp();
    module = &addModuleAtOfferedRates();
    open();
  }

  simbus::SimIoModule* module = nullptr;
};

// The window with no module on the bus.
class OfflineWindow : public qdektest::SimMainWindow {
 protected:
  void SetUp() override {
    SimMainWindow::SetUp();
    open();
  }
};
// A module's configuration written or stored.
bool writes(const std::vector<int>& sent) {
  return std::any_of(sent.begin(), sent.end(), [](int c) { return (c >= 160 && c <= 174 && c % 2 == 0) || c == 23; });
}

}  // namespace

TEST_F(MainWindowPages, ActionsAndPageChangesRunThePages) {
  // One bit-rate combo: the window's, beside its interface tree.
  EXPECT_EQ(form->Page(pcGeneral)->findChildren<QComboBox*>("ecbBitRate").size(), 1);
  ASSERT_NE(form->Page(pcAnalog)->findChild<TAnalogChannelsPage*>(), nullptr);

  showPage(pcAnalog);
  EXPECT_EQ(form->Core().Tool->FPageCode, pcAnalog);
  click(form->actLoad);
  QComboBox* id = combo(pcAnalog, "ecbADC_ID03");
  EXPECT_EQ(id->currentText(), "0x181");
  id->lineEdit()->selectAll();
  QTest::keyClicks(id->lineEdit(), "2f0");
  QTest::keyClick(id->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(form->actCommit->isEnabled());
  click(form->actCommit);
  EXPECT_EQ(module->stored().groups[0].id, 0x2F0u);

  // Calibration runs on the window's safety timer.
  showPage(pcManufacturer);
  click(form->actLoad);
  showPage(pcCalibration);
  ASSERT_TRUE(form->Core().Tool->FCalibrationMode);
  EXPECT_TRUE(form->tmrSafetyDelay->isActive());
  for (int i = 0; i < 15; ++i) safetyTick();
  EXPECT_FALSE(form->Page(pcCalibration)->findChild<QLineEdit*>("aeSamples")->text().isEmpty());
  // The readings are shown in disabled fields; the noise tolerances' fields
  // stay enabled.
  const std::pair<const char*, bool> fields[] = {
      {"aeChannel1", false}, {"aeChannel18", false}, {"aeSamples", false},       {"aeAverage", false},
      {"aeNoise", false},    {"aeMeasured", false},  {"aeToleranceGreen", true}, {"aeToleranceOrange", true}};
  for (const auto& [name, enabled] : fields)
    EXPECT_EQ(form->Page(pcCalibration)->findChild<QLineEdit*>(name)->isEnabled(), enabled) << name;
  showPage(pcGeneral);
  EXPECT_FALSE(form->Core().Tool->FCalibrationMode);
  EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcGeneral));
}

// A drop-down list opens as wide as its combo's longest item needs, with room
// for a scroll bar, also where the combo is narrower than that: the parameter
// pages' lists, an identifier box's history and the bit-rate box the General
// page takes from the window.
TEST_F(MainWindowPages, DropDownListsOpenAsWideAsTheirLongestItem) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  showPage(pcAnalog);
  QComboBox* id = combo(pcAnalog, "ecbADC_ID03");
  id->addItems({"0x181", "0x18FF1234"});
  for (QComboBox* c : {combo(pcAnalog, "ecbTCType"), combo(pcAnalog, "ecbSR_ADC_0"), id, form->ecbBitRate}) {
    SCOPED_TRACE(c->objectName().toStdString());
    if (c == form->ecbBitRate) showPage(pcGeneral);
    c->setFixedWidth(40);
    c->setFocus();
    QTest::keyClick(c, Qt::Key_F4);
    ASSERT_TRUE(c->view()->isVisible());
    EXPECT_GE(c->view()->width(), FitDropDownWidth(c));
    EXPECT_GT(FitDropDownWidth(c), 40);
    c->hidePopup();
  }
}

// Without a module on the bus the Calibration page has nothing to calibrate:
// the warning box, and the General page again.
TEST_F(MainWindowPages, CalibrationWithoutBusTrafficGoesBackToGeneral) {
  simbus::world().reset();
  showPage(pcCalibration);
  ASSERT_FALSE(messages.Requests().empty());
  EXPECT_EQ(messages.Requests().back().Text,
            "Interface device is not ready.\nCheck device is connected.\nSelect device and proper baud rate.");
  EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcGeneral));
  EXPECT_EQ(form->Core().Tool->FPageCode, pcGeneral);
  EXPECT_FALSE(form->Core().Tool->FCalibrationMode);
}

// The software ranges' defaults go into "default.ini" when they change, not
// each time the Analog page shows what a Load read.
TEST_F(MainWindowPages, LoadLeavesTheUnchangedDefaultsFileAlone) {
  const std::string file = form->Core().Folders.Ini + "default.ini";
  showPage(pcAnalog);
  click(form->actLoad);
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  // The Load read the module's revision: the third range of hardware 4.2.
  EXPECT_NE(qdektest::readAll(file).find("-9V +9V"), std::string::npos);
  // A file written again would carry a later time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  click(form->actLoad);
  click(form->actLoad);
  struct stat later {};
  ASSERT_EQ(::stat(file.c_str(), &later), 0);
  EXPECT_EQ(later.st_mtim.tv_sec, first.st_mtim.tv_sec);
  EXPECT_EQ(later.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
}

// An export no module answers scales the analog channels by the hardware
// version the Manufacturer page's choice shows, here the one the settings
// gave it at start, and by the ranges stored at the last exit: a software
// range stored as a text of another hardware version's list keeps its range.
TEST_F(OfflineWindow, AnExportNoModuleAnswersScalesByTheHardwareVersionShown) {
  const struct {
    const char* version;
    const char* pages;
    int hwRange, swRange;
    double factor;
  } cases[] = {
      {"4.2", "", 1, 3, 0.265249},
      {"3.3", "", 1, 3, 0.43023},
      {"4.2", "SR_ADC_0=-36V +36V  Range 1\r\n", 1, 1, 4 * 0.265249},
      {"4.2", "HWRANGE=Range 2\r\nSR_ADC_0=-72V +72V  Range 2\r\n", 2, 2, 2 * 2 * 0.265249},
  };
  for (const auto& c : cases) {
    const std::string version = c.version;
    SCOPED_TRACE(version + " " + c.pages);
    form.reset();
    qdektest::writeAll(program + "ini/config.ini",
                       "[GENERAL]\r\nHW_VERSION=" + version + "\r\n[ANALOG_CHANNELS]\r\n" + c.pages);
    open();
    // The hardware-version choice is the maker's: hidden here.
    EXPECT_FALSE(combo(pcManufacturer, "ecbHWVersion")->isVisibleTo(form->Page(pcManufacturer)));
    // A Load nobody answers leaves the version chosen at start.
    click(form->actLoad);
    // The lists hold the three ranges, the stored one chosen.
    QComboBox* sw = combo(pcAnalog, "ecbSR_ADC_0");
    EXPECT_EQ(sw->count(), 3);
    EXPECT_NE(sw->currentText().toStdString().find("Range " + std::to_string(c.swRange)), std::string::npos);
    showPage(pcAnalog);
    auto* measurement = form->findChild<TMeasurementPage*>();
    const std::string file = dir.file("offline " + version + std::to_string(c.swRange) + ".dbc");
    measurement->Dbc().ChooseSaveFile = [&](const std::string&, const std::string&, bool) { return file; };
    measurement->actExport->trigger();
    TDBCProcess back;
    ASSERT_TRUE(back.LoadFromFile(file, -1));
    const TCANSignal& adc0 = *back.CurrentProject->GetMessage(0)->GetSignal(0);
    ASSERT_EQ(adc0.Name, "ADC_0");
    // Hardware range 1, software range 3: one count is the version's scale.
    EXPECT_EQ(form->Core().Tool->Pages.HwRangeIndex, c.hwRange - 1);
    EXPECT_EQ(adc0.Comment.rfind("Sw Range: " + std::to_string(c.swRange), 0), 0u) << adc0.Comment;
    EXPECT_NEAR(adc0.Factor, c.factor, 1e-9);
  }
}
// What the Calibration page's entry and its Load read is shown over the
// other pages' values: an edit not yet committed stays, and the next Commit
// (after the next edit enabled it) writes it.
TEST_F(MainWindowPages, CalibrationLeavesTheOtherPagesEdits) {
  const struct {
    const char* rate;
    uint8_t code;
    bool loadThere;
  } cases[] = {{"50 ms", 0x52, false}, {"10 ms", 0x12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    showPage(pcAnalog);
    click(form->actLoad);
    QComboBox* rate = combo(pcAnalog, "ecbADC_Rate03");
    const int item = rate->findText(c.rate);
    ASSERT_GE(item, 0);
    rate->setCurrentIndex(item);
    emit rate->activated(item);
    showPage(pcCalibration);
    ASSERT_TRUE(form->Core().Tool->FCalibrationMode);
    if (c.loadThere) click(form->actLoad);
    showPage(pcAnalog);
    EXPECT_EQ(rate->currentText().toStdString(), c.rate);
    QComboBox* other = combo(pcAnalog, "ecbADC_Rate47");
    emit other->activated(other->currentIndex());
    click(form->actCommit);
    EXPECT_EQ(module->stored().groups[0].rate, c.code);
  }
}

// What a live start reads reaches the pages, the software versions without
// a row in the status list: the channel groups on the Analog page, the
// revision on the Manufacturer page, whose hardware-version choice stays
// hidden for a known version outside manufacturer mode.
TEST_F(MainWindowPages, WhatALiveStartReadsReachesThePages) {
  module->editConfig().groups[0].id = 0x281;
  QComboBox* hw = combo(pcManufacturer, "ecbHWVersion");
  EXPECT_FALSE(hw->isVisibleTo(form->Page(pcManufacturer)));
  const size_t said = form->Core().Status.Entries().size();
  showPage(pcMeasurement);
  ASSERT_TRUE(form->Core().Tool->FLiveMeasurement);
  const auto& entries = form->Core().Status.Entries();
  for (size_t i = said; i < entries.size(); ++i) EXPECT_NE(entries[i].Data.rfind("D4 ", 0), 0u) << entries[i].Data;
  showPage(pcAnalog);
  EXPECT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x281");
  showPage(pcManufacturer);
  EXPECT_EQ(form->Page(pcManufacturer)->findChild<QLineEdit*>("eeRevisionNumber")->text(), "04020000");
  EXPECT_FALSE(hw->isVisibleTo(form->Page(pcManufacturer)));
}

// Changed settings of a channel page left for the Measurement page give the
// scope's channels their names again at the live start, whatever the answer
// to the question.
TEST_F(MainWindowPages, ChangedChannelSettingsLeftForMeasurementNameTheScopeChannelsAgain) {
  TModuleTool& tool = *form->Core().Tool;
  showPage(pcMeasurement);
  form->findChild<TMeasurementPage*>()->actAllAdd->trigger();
  ASSERT_GT(tool.Scope.Signals.Count(), 0);
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    showPage(pcAnalog);
    TQDekSignal* signal = tool.Scope.Signals.GetItem(0);
    signal->ChannelName = "stale";
    if (changed) {
      click(form->actDefault);
      messages.QueueAnswer(mrNo);
    }
    showPage(pcMeasurement);
    EXPECT_EQ(signal->ChannelName == "stale", !changed);
  }
}

// On the Reprogramming page Commit waits for an image opened there: after a
// page change it is disabled again, except in manufacturer mode.
TEST_F(MainWindowPages, ReprogrammingCommitWaitsForAnImageOpenedThere) {
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw.hex"), qdektest::firmwareImage(0x100)));
  for (bool maker : {false, true}) {
    SCOPED_TRACE(maker);
    form.reset();
    qdektest::writeAll(program + "ini/config.ini", maker ? "[GENERAL]\nMANUFACTURER=1\n" : "");
    open();
    ASSERT_NO_FATAL_FAILURE(loadFirmware(dir.file("fw.hex")));
    EXPECT_TRUE(form->actCommit->isEnabled());
    showPage(pcGeneral);
    showPage(pcReprogramming);
    EXPECT_EQ(form->actCommit->isEnabled(), maker);
  }
}

// An output function the module reports for a pin whose list lacks it
// leaves the pin at "Not Use", and Commit writes it so; pin 4 offers it.
TEST_F(MainWindowPages, AnOutputFunctionAPinDoesNotOfferIsNotUse) {
  const struct {
    uint8_t pins12, pins34;
    const char* pin1;
    const char* pin4;
  } cases[] = {{0x04, 0x00, "Not Use", "Not Use"},
               {0x05, 0x40, "Not Use", "Wake UP"},
               {0x02, 0x50, "Output", "Digit Out Power"}};
  showPage(pcDigital);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin1 + std::string(" ") + c.pin4);
    module->editConfig().outputPins12 = c.pins12;
    module->editConfig().outputPins34 = c.pins34;
    module->editConfig().groups[5].flags = 0x82;  // pin 1 an input of "Pulse duration"
    click(form->actLoad);
    EXPECT_EQ(combo(pcDigital, "ecbFunction1")->currentText().toStdString(), c.pin1);
    EXPECT_EQ(combo(pcDigital, "ecbFunction4")->currentText().toStdString(), c.pin4);
    EXPECT_EQ(combo(pcDigital, "ecbFunction1")->count(), 8);
    const size_t from = wireSize();
    click(form->actCommit);
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    const auto& wire = simbus::world().bus(0).wire;
    const auto pin1 = std::find_if(wire.begin() + static_cast<std::ptrdiff_t>(from), wire.end(),
                                   [](const auto& f) { return f.id == 0x7E5 && f.data[0] == 170; });
    ASSERT_NE(pin1, wire.end());
    EXPECT_EQ(pin1->data[6] & 0x80, std::string(c.pin1) == "Not Use" ? 0 : 0x80);
  }
}

// Load on the Analog or Digital page leaves Commit enabled with nothing
// changed. Default reads the defaults without asking the module and marks
// the settings changed: leaving for the Measurement page asks once, and No
// writes nothing.
TEST_F(MainWindowPages, LoadEnablesCommitAndDefaultMarksTheSettingsChanged) {
  for (int code : {pcAnalog, pcDigital}) {
    SCOPED_TRACE(code);
    showPage(code);
    form->PageSet()->SetCommitEnabled(false);
    click(form->actLoad);
    EXPECT_TRUE(form->actCommit->isEnabled());
    EXPECT_FALSE(form->Core().Tool->FSettingsChanged);

    form->PageSet()->SetCommitEnabled(false);
    size_t from = wireSize();
    click(form->actDefault);
    EXPECT_TRUE(commandsSince(from).empty());
    EXPECT_TRUE(form->actCommit->isEnabled());
    EXPECT_TRUE(form->Core().Tool->FSettingsChanged);

    const size_t asked = messages.Requests().size();
    messages.QueueAnswer(mrNo);
    from = wireSize();
    showPage(pcMeasurement);
    ASSERT_EQ(messages.Requests().size(), asked + 1);
    EXPECT_EQ(messages.Requests()[asked].Text,
              "The settings of some Analog or Digital cahnnels are changed.\nDo you want to save to Q-Dek device?");
    EXPECT_FALSE(writes(commandsSince(from)));
    showPage(pcGeneral);
  }
}

// Load on the Analog page reads the module's revision again, quietly: a
// hardware version chosen on the Manufacturer page and not committed gives
// way to the module's, and the software ranges follow it.
TEST_F(MainWindowPages, LoadReadsTheRevisionAgainForTheRanges) {
  form.reset();
  qdektest::writeAll(program + "ini/config.ini", "[GENERAL]\nMANUFACTURER=1\n");
  open();
  showPage(pcManufacturer);
  click(form->actLoad);
  QComboBox* hw = combo(pcManufacturer, "ecbHWVersion");
  ASSERT_EQ(hw->currentText(), "4.2");
  const int item = hw->findText("4.3");
  hw->setCurrentIndex(item);
  emit hw->activated(item);
  ASSERT_EQ(form->Core().Tool->Calibration.HwVersion(), "4.3");
  QComboBox* range = combo(pcAnalog, "ecbSR_ADC_0");
  ASSERT_EQ(range->itemText(0), "-40V +40V  Range 1");

  showPage(pcAnalog);
  const size_t from = wireSize();
  const size_t said = form->Core().Status.Entries().size();
  click(form->actLoad);
  const auto sent = commandsSince(from);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 92), 1);
  EXPECT_EQ(form->Core().Tool->Calibration.HwVersion(), "4.2");
  EXPECT_EQ(hw->currentText(), "4.2");
  EXPECT_EQ(range->itemText(0), "-36V +36V  Range 1");
  EXPECT_EQ(range->itemText(1), "-18V +18V  Range 2");
  EXPECT_EQ(range->itemText(2), "-9V +9V    Range 3");
  const auto& entries = form->Core().Status.Entries();
  for (size_t i = said; i < entries.size(); ++i) EXPECT_NE(entries[i].Data.rfind("5C ", 0), 0u) << entries[i].Data;
}

// Entering calibration runs the whole firmware check: the serial number and
// the version are read without a word in the status list, the status bar
// shows them, and an old version gets the offer of the shipped image.
TEST_F(MainWindowPages, EnteringCalibrationRunsTheWholeFirmwareCheckQuietly) {
  module->flashLo = 25;
  const size_t from = wireSize();
  const size_t said = form->Core().Status.Entries().size();
  messages.QueueAnswer(mrNo);
  showPage(pcCalibration);
  TModuleTool& tool = *form->Core().Tool;
  ASSERT_TRUE(tool.FCalibrationMode);
  const auto sent = commandsSince(from);
  const auto calibration = std::find(sent.begin(), sent.end(), 240);
  for (int command : {93, 212}) EXPECT_LT(std::find(sent.begin(), sent.end(), command), calibration) << command;
  const auto& entries = form->Core().Status.Entries();
  for (size_t i = said; i < entries.size(); ++i)
    for (const char* quiet : {"5D ", "D4 "}) EXPECT_NE(entries[i].Data.rfind(quiet, 0), 0u) << entries[i].Data;
  EXPECT_EQ(form->Core().StatusBar.Panels[2], "S.N. 0x0001A2B3");
  EXPECT_EQ(form->Core().StatusBar.Panels[3], "Fw.V. 5.25");
  ASSERT_FALSE(messages.Requests().empty());
  EXPECT_EQ(messages.Requests().back().Text,
            "Old firmware version on Q-Dek device.\nDo you want to reprogram with the new 5.26 version?");
  EXPECT_FALSE(tool.FOfferFirmwareUpdate);
  EXPECT_FALSE(tool.FFirmwareCheck);
}

// A calibration measurement counts its blocks on the status bar's progress
// bar, ten of them from 0; the bar goes once the point is taken.
TEST_F(MainWindowPages, ACalibrationMeasurementCountsItsBlocksOnTheStatusBar) {
  module->inputs.calibration[0] = static_cast<int32_t>(std::lround(-12.0 * 1000 / 0.265249));
  // The start's trace probe ends first, without the read at start-up.
  form->Core().Config.LoadData = false;
  for (int i = 0; i < 12 && form->Core().FTraceProbe; ++i) safetyTick();
  ASSERT_FALSE(form->Core().FTraceProbe);
  showPage(pcCalibration);
  TModuleTool& tool = *form->Core().Tool;
  ASSERT_TRUE(tool.FCalibrationMode);
  QWidget* page = form->Page(pcCalibration);
  page->findChild<QRadioButton*>("rbAin0")->click();
  for (int i = 0; i < 20 && !tool.FOffsetOk; ++i) safetyTick();
  ASSERT_TRUE(tool.FOffsetOk);
  page->findChild<QPushButton*>("epbStartCal")->click();
  ASSERT_TRUE(tool.FCalibrating);
  EXPECT_EQ(form->pbProgress->maximum(), 10);
  std::vector<int> shown;
  const auto note = [&] {
    const int now = form->pbProgress->isHidden() ? -1 : form->pbProgress->value();
    if (shown.empty() || shown.back() != now) shown.push_back(now);
  };
  note();
  for (int i = 0; i < 40 && tool.FCalibrating; ++i) {
    safetyTick();
    note();
  }
  EXPECT_FALSE(tool.FCalibrating);
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1}));
  // The page has no bar of its own for them.
  for (auto* bar : page->findChildren<QProgressBar*>()) EXPECT_EQ(bar->objectName(), "apbNoise");
}

// The window's look reaches what the pages bring into it: the calibration
// table's rows and font, the Reprogramming page's list, the Measurement
// page's tool bar with its buttons' caption font and hot colour.
TEST_F(MainWindowPages, ThePagesWidgetsTakeTheWindowsLook) {
  QWidget* calibration = form->Page(pcCalibration);
  auto* table = calibration->findChild<QTableWidget*>("asgCalTable");
  ASSERT_NE(table, nullptr);
  auto* list = form->Page(pcReprogramming)->findChild<QListWidget*>("lbFileInfo");
  ASSERT_NE(list, nullptr);
  auto* bar = form->Page(pcMeasurement)->findChild<QToolBar*>("atbMeasurement");
  ASSERT_NE(bar, nullptr);
  const struct {
    const char* what;
    QWidget* widget;
    int pointSize;
  } fonts[] = {{"calibration table", table, 8}, {"file information", list, 9}};
  for (const auto& f : fonts) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(f.widget->font().family(), "Verdana");
    EXPECT_EQ(f.widget->font().pointSize(), f.pointSize);
  }
  EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), 16);
  EXPECT_FALSE(table->showGrid());
  QWidget* button = bar->widgetForAction(bar->actions().value(0));
  ASSERT_NE(button, nullptr);
  button->ensurePolished();
  EXPECT_EQ(button->font().family(), "Segoe UI");
  EXPECT_NE(bar->styleSheet().indexOf(qdeklook::kHot.name()), -1);
}
