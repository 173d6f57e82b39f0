// The main window online with three simulated modules, driven as a user
// drives it: the node menu after the scan, Load and Commit on the chosen
// node, the settings a restart brings back, a firmware run that keeps
// the window to itself, and pages that start without the adapter's probe
// while the modules answer.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "MainWindowFixture.h"
#include "moduletool/gui/ParameterPages.h"
#include "moduletool/gui/StatusMessageGrid.h"
#include "platform/DateTime.h"
#include "platform/IniFiles.h"

using namespace qdek::moduletool;

namespace {

class OnlineWindow : public qdektest::SimMainWindow {
 protected:
  void SetUp() override {
    SimMainWindow::SetUp();
    // Three modules as they come: each at 500 ms, a rate the combos drop.
    for (uint8_t i = 0; i < 3; ++i) {
      modules[i] = &addModule(0x1A2B3u + i, static_cast<uint8_t>(i + 1));
      modules[i]->editConfig().groups[0].id = 0x181u + 0x10u * i;
    }
    open();
  }

  void open() {
    SimMainWindow::open();
    form->Core().Config.LoadData = false;
  }

  // The probe after the start, then device checks, each run to its end as
  // the window's event loop runs it, until the scan has numbered the nodes.
  void goOnline() {
    for (int tick = 0; tick < 10; ++tick) {
      form->tmrSafetyDelayTimer();
      simbus::world().advanceMs(100);
    }
    for (int check = 0; check < 12 && form->apmNodes->actions().size() < 3; ++check) {
      form->tmrCheckDevicesTimer();
      while (form->Core().CheckDevicesBusy()) QTest::qWait(10);
      simbus::world().advanceMs(1000);
    }
  }

  simbus::SimIoModule* modules[3] = {};
};

}  // namespace

TEST_F(OnlineWindow, TheNodeMenuChoosesAModuleWhosePagesLoadAndCommit) {
  // The duplicate report of the commit stays in its file here.
  form->Core().Tool->OpenDocument = [](const std::string&) {};
  form->show();
  goOnline();
  const QList<QAction*> items = form->apmNodes->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[2]->text(), "3   (S.N. 0x0001A2B5)");
  EXPECT_TRUE(items[0]->isChecked());
  EXPECT_TRUE(form->actNode->isEnabled());
  EXPECT_EQ(form->ecbNodeID->count(), 3);
  // The General page's node box, shown before the scan, reads the serial
  // numbers in full.
  QCoreApplication::processEvents();
  EXPECT_GE(form->ecbNodeID->width(), QFontMetrics(form->ecbNodeID->font()).horizontalAdvance(items[2]->text()));

  // Node 3 from the menu: its pages are read (Load at change Node).
  items[2]->trigger();
  EXPECT_EQ(form->ecbNodeID->currentIndex(), 2);
  EXPECT_EQ(form->Core().Tool->SelectedNode(), 3);
  EXPECT_TRUE(items[2]->isChecked());
  EXPECT_FALSE(items[0]->isChecked());
  showPage(pcAnalog);
  EXPECT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x1A1");
  form->actLoad->trigger();
  EXPECT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x1A1");
  // The module's own rate shows, though the list dropped it.
  EXPECT_EQ(combo(pcAnalog, "ecbADC_Rate03")->currentText(), "500 ms");

  // Commit writes node 3 alone, at the rate shown; Load reads it back.
  QLineEdit* id = combo(pcAnalog, "ecbADC_ID03")->lineEdit();
  id->selectAll();
  QTest::keyClicks(id, "2f0");
  QTest::keyClick(id, Qt::Key_Return);
  form->actCommit->trigger();
  EXPECT_EQ(modules[2]->stored().groups[0].id, 0x2F0u);
  EXPECT_EQ(modules[2]->stored().groups[0].rate, 0x53);
  bool said = false;
  for (const auto& e : form->Core().Status.Entries()) said = said || e.Comment == "Node 3: the parameters are stored.";
  EXPECT_TRUE(said);
  EXPECT_EQ(modules[0]->stored().groups[0].id, 0x181u);
  EXPECT_EQ(modules[1]->stored().groups[0].id, 0x191u);
  combo(pcAnalog, "ecbADC_ID03")->setEditText("");
  form->actLoad->trigger();
  EXPECT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x2F0");
}

TEST_F(OnlineWindow, SettingsMadeComeBackAfterARestart) {
  form->findChild<QCheckBox*>("echbLoadData")->setChecked(false);
  form->findChild<QCheckBox*>("cbNextChannel")->setChecked(true);
  combo(pcAnalog, "ecbADCUnits")->setCurrentText("Volts");
  combo(pcGeneral, "ecbEndian")->setCurrentText("Motorola");
  combo(pcAnalog, "ecbTC_Rate47")->setCurrentText("50 ms");
  form.reset();

  const TMemIniFile ini(program + "ini/config.ini");
  EXPECT_FALSE(ini.ReadBool("GENERAL", "LOAD_DATA", true));
  EXPECT_EQ(ini.ReadString("GENERAL", "ADC_UNITS", ""), "Volts");

  open();
  EXPECT_FALSE(form->findChild<QCheckBox*>("echbLoadData")->isChecked());
  EXPECT_FALSE(form->Core().Config.LoadData);
  EXPECT_TRUE(form->findChild<QCheckBox*>("cbNextChannel")->isChecked());
  EXPECT_EQ(combo(pcAnalog, "ecbADCUnits")->currentText(), "Volts");
  EXPECT_EQ(combo(pcGeneral, "ecbEndian")->currentText(), "Motorola");
  EXPECT_EQ(combo(pcAnalog, "ecbTC_Rate47")->currentText(), "50 ms");
}

TEST_F(OnlineWindow, AFirmwareRunKeepsItsPageAndRefusesLoad) {
  goOnline();
  showPage(pcReprogramming);
  TModuleTool& tool = *form->Core().Tool;
  tool.FProgramming = true;
  form->RefreshFromCore();
  EXPECT_FALSE(form->actLoad->isEnabled());
  EXPECT_FALSE(form->actNode->isEnabled());
  EXPECT_FALSE(form->apcMain->isTabEnabled(form->apcMain->indexOf(form->Page(pcGeneral))));
  EXPECT_EQ(form->asgStatusMessages->contextMenuPolicy(), Qt::NoContextMenu);
  const size_t sent = simbus::world().bus(0).wire.size();
  form->actLoad->trigger();
  showPage(pcAnalog);
  EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcReprogramming));
  EXPECT_EQ(tool.FPageCode, pcReprogramming);
  EXPECT_EQ(simbus::world().bus(0).wire.size(), sent);

  // The run's end gives everything back; the progress bar goes.
  tool.FinishReprogramming(false, true);
  form->RefreshFromCore();
  EXPECT_TRUE(form->actLoad->isEnabled());
  EXPECT_FALSE(form->pbProgress->isVisible());
  showPage(pcAnalog);
  EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcAnalog));
}

// A report no desktop program opens is shown by the window itself.
TEST_F(OnlineWindow, TheDuplicateReportIsShownWhenNoProgramOpensIt) {
  goOnline();
  if (DesktopOpensText()) GTEST_SKIP() << "the desktop opens text files here";
  modules[1]->editConfig().groups[0].id = 0x181;
  showPage(pcAnalog);
  form->actLoad->trigger();
  QLineEdit* id = combo(pcAnalog, "ecbADC_ID03")->lineEdit();
  id->selectAll();
  QTest::keyClicks(id, "181");
  QTest::keyClick(id, Qt::Key_Return);
  form->actCommit->trigger();
  bool shown = false;
  for (const auto& r : messages.Requests()) shown = shown || r.Text.find("Duplicate ID report") != std::string::npos;
  EXPECT_TRUE(shown);
}

// The calibration report keeps one byte per character; shown by the window,
// its degree signs read as such.
TEST_F(OnlineWindow, AReportShownByTheWindowReadsItsDegreeSigns) {
  if (DesktopOpensText()) GTEST_SKIP() << "the desktop opens text files here";
  const std::string file = dir.file("report.txt");
  qdektest::writeAll(file,
                     "Noise Level [\xB0"
                     "C] :\r\n");
  form->Core().Tool->OpenDocument(file);
  ASSERT_FALSE(messages.Requests().empty());
  EXPECT_NE(messages.Requests().back().Text.find("Noise Level [\xC2\xB0"
                                                 "C] :"),
            std::string::npos);
}

// Modules at 250 kbit/s, the adapter at 500: the scan button tries the rates
// in their order, stops at 250, shows it and keeps it for the channel.
TEST_F(OnlineWindow, BaudRateScanFindsTheModulesRateAndKeepsIt) {
  for (auto* m : modules) m->bitRate = 250000;
  form->btnManualSpeedScan->click();
  EXPECT_EQ(form->ecbBitRate->currentText(), "250 kbit/s");
  const TMemIniFile devices(program + "ini/devices.ini");
  EXPECT_EQ(devices.ReadString("Kvaser Leaf Light HS", "RATE_1", ""), "250");
  bool done = false;
  for (const auto& m : form->Core().Status.Entries()) done = done || m.Comment == "Baud rate is set on 250 kbit/s";
  EXPECT_TRUE(done);
}

// From a running live measurement straight to the Calibration page: the
// measurement ends first, calibration mode keeps its trace and timer, and
// the page shows the samples.
TEST_F(OnlineWindow, CalibrationAfterLiveMeasurementTakesSamples) {
  goOnline();
  showPage(pcManufacturer);
  form->actLoad->trigger();
  showPage(pcMeasurement);
  ASSERT_TRUE(form->Core().Tool->FLiveMeasurement);
  showPage(pcCalibration);
  ASSERT_TRUE(form->Core().Tool->FCalibrationMode);
  EXPECT_FALSE(form->Core().Tool->FLiveMeasurement);
  EXPECT_TRUE(form->Core().NetQuay->Tracing());
  EXPECT_TRUE(form->tmrSafetyDelay->isActive());
  for (int tick = 0; tick < 15; ++tick) safetyTick();
  EXPECT_FALSE(form->Page(pcCalibration)->findChild<QLineEdit*>("aeSamples")->text().isEmpty());
}

// Modules that answered the last device checks show that the channel carries
// traffic: the Measurement and Calibration pages start without the adapter's
// traffic probe, which would hold the window for a tenth of a second. Seconds
// without an answer bring the probe back.
TEST_F(OnlineWindow, PagesStartWithoutTheAdaptersProbeWhileModulesAnswer) {
  form->Core().Tool->Clock = [] { return EncodeDate(2024, 3, 5) + simbus::world().nowMs() / 86400000.0; };
  goOnline();
  auto probes = [] { return simbus::world().callTexts("canlib32", "canRequestBusStatistics").size(); };
  const size_t before = probes();
  showPage(pcMeasurement);
  ASSERT_TRUE(form->Core().Tool->FLiveMeasurement);
  showPage(pcManufacturer);
  form->actLoad->trigger();
  showPage(pcCalibration);
  ASSERT_TRUE(form->Core().Tool->FCalibrationMode);
  EXPECT_EQ(probes(), before);

  showPage(pcGeneral);
  simbus::world().advanceMs(4000);
  showPage(pcMeasurement);
  EXPECT_TRUE(form->Core().Tool->FLiveMeasurement);
  EXPECT_GT(probes(), before);
}

// A click on the Calibration or Measurement tab returns at once: the page
// shows, and its exchanges with the module run a step at a time from the
// event loop while the page tabs wait. They go out in the order the page
// sends them at one go, and the page ends in the same state. Leaving
// calibration mode waits its tenth of a second the same way.
TEST_F(OnlineWindow, PageEntriesTalkToTheModuleInStepsInTheirOrder) {
  goOnline();
  showPage(pcManufacturer);
  form->actLoad->trigger();
  TModuleTool& tool = *form->Core().Tool;
  TParameterPages& pages = *form->PageSet();
  QTabBar* tabs = form->apcMain->tabBar();
  const auto& wire = simbus::world().bus(0).wire;
  const auto requests = [&wire](size_t from) {
    std::vector<std::array<uint8_t, 3>> out;
    for (size_t i = from; i < wire.size(); ++i)
      if (wire[i].id == 0x7E5) out.push_back({wire[i].data[0], wire[i].data[1], wire[i].data[2]});
    return out;
  };
  const auto click = [&](int code) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(form->apcMain->indexOf(form->Page(code))).center());
  };
  // The event loop until the sequence ends; how many different counts of
  // sent requests it came round to while the sequence ran.
  const auto runSteps = [&](size_t from) {
    std::set<size_t> between;
    QElapsedTimer waited;
    waited.start();
    while (pages.StepsRunning() && waited.elapsed() < 20000) {
      QCoreApplication::processEvents();
      if (pages.StepsRunning() && !requests(from).empty()) between.insert(requests(from).size());
    }
    return between.size();
  };
  struct State {
    bool calibrationMode, live, commit, safetyTimer;
    bool operator==(const State&) const = default;
  };
  const auto state = [&] {
    return State{tool.FCalibrationMode, tool.FLiveMeasurement, form->actCommit->isEnabled(),
                 form->tmrSafetyDelay->isActive()};
  };

  for (int code : {pcCalibration, pcMeasurement}) {
    SCOPED_TRACE(code);
    size_t from = wire.size();
    showPage(code);
    const auto atOnce = requests(from);
    const State end = state();
    ASSERT_TRUE(end.calibrationMode || end.live);
    showPage(pcManufacturer);

    from = wire.size();
    click(code);
    EXPECT_EQ(form->apcMain->currentWidget(), form->Page(code));
    EXPECT_TRUE(pages.StepsRunning());
    EXPECT_FALSE(tabs->isEnabled());
    EXPECT_TRUE(requests(from).empty());
    EXPECT_GT(runSteps(from), 3u);
    EXPECT_EQ(requests(from), atOnce);
    EXPECT_EQ(state(), end);
    EXPECT_TRUE(tabs->isEnabled());

    from = wire.size();
    click(pcReprogramming);
    EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcReprogramming));
    runSteps(from);
    EXPECT_FALSE(tool.FCalibrationMode);
    EXPECT_FALSE(tool.FLiveMeasurement);
    if (code == pcCalibration) {
      const uint8_t node = tool.SelectedNode();
      EXPECT_EQ(requests(from), (std::vector<std::array<uint8_t, 3>>{{240, 0, node}, {4, 0, 0}}));
    }
    EXPECT_TRUE(tabs->isEnabled());
  }
}
