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

#include "MainWindowFixture.h"
#include "moduletool/gui/AnalogChannelsPage.h"
#include "moduletool/gui/FormHelpers.h"
#include "moduletool/gui/MeasurementPage.h"
#include "moduletool/gui/untInit.h"
#include "tools/DBCProcess.h"

using namespace qdek::moduletool;

namespace {

class MainWindowPages : public qdektest::SimMainWindow {
 protected:
  void SetUp() override {
    SimMainWindow::SetUp();
    module = &addModule(0x1A2B3u, 1);
    module->calibrationFramePeriodUs = 5000;
    for (auto& g : module->editConfig().groups) g.rate = 0x13;  // 100 ms, a rate the combos offer
    open();
  }

  // The command bytes of the requests to the module since from.
  static std::vector<int> requests(size_t from) {
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    const auto& wire = simbus::world().bus(0).wire;
    std::vector<int> out;
    for (size_t i = from; i < wire.size(); ++i)
      if (wire[i].id == 0x7E5) out.push_back(wire[i].data[0]);
    return out;
  }
  static size_t wireSize() {
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    return simbus::world().bus(0).wire.size();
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
// gave it at start.
TEST_F(OfflineWindow, AnExportNoModuleAnswersScalesByTheHardwareVersionShown) {
  for (auto [version, scale] : {std::pair{"4.2", 0.265249}, {"3.3", 0.43023}}) {
    SCOPED_TRACE(version);
    form.reset();
    qdektest::writeAll(program + "ini/config.ini", std::string("[GENERAL]\r\nHW_VERSION=") + version + "\r\n");
    open();
    showPage(pcAnalog);
    auto* measurement = form->findChild<TMeasurementPage*>();
    const std::string file = dir.file(std::string("offline ") + version + ".dbc");
    measurement->Dbc().ChooseSaveFile = [&](const std::string&, const std::string&, bool) { return file; };
    measurement->actExport->trigger();
    TDBCProcess back;
    ASSERT_TRUE(back.LoadFromFile(file, -1));
    const TCANSignal& adc0 = *back.CurrentProject->GetMessage(0)->GetSignal(0);
    ASSERT_EQ(adc0.Name, "ADC_0");
    // Hardware range 1, software range 3: one count is the version's scale.
    EXPECT_EQ(form->Core().Tool->Pages.HwRangeIndex, 0);
    EXPECT_EQ(adc0.Comment.rfind("Sw Range: 3", 0), 0u);
    EXPECT_NEAR(adc0.Factor, scale, 1e-9);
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
    EXPECT_TRUE(requests(from).empty());
    EXPECT_TRUE(form->actCommit->isEnabled());
    EXPECT_TRUE(form->Core().Tool->FSettingsChanged);

    const size_t asked = messages.Requests().size();
    messages.QueueAnswer(mrNo);
    from = wireSize();
    showPage(pcMeasurement);
    ASSERT_EQ(messages.Requests().size(), asked + 1);
    EXPECT_EQ(messages.Requests()[asked].Text,
              "The settings of some Analog or Digital cahnnels are changed.\nDo you want to save to Q-Dek device?");
    EXPECT_FALSE(writes(requests(from)));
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
  const auto sent = requests(from);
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
  const auto sent = requests(from);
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
