// The main window's firmware runs over simulated modules, driven as a user
// drives them: the update offered at the read at start-up, what the status bar, the Commit button, the window title and
// the Manufacturer page show of a run, and the bit rate put back after No.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "FirmwareImage.h"
#include "MainWindowFixture.h"
#include "moduletool/gui/ParameterPages.h"
#include "moduletool/gui/ReprogrammingPage.h"
#include "moduletool/gui/StatusMessageGrid.h"
#include "platform/IniFiles.h"

using namespace qdek::moduletool;

namespace {

class FirmwareWindow : public qdektest::SimMainWindow {
 protected:
  // count modules on the bus, each with its own serial and node number.
  void start(int count) {
    for (int i = 0; i < count; ++i) modules.push_back(&addModule(0x1A2B3u + uint32_t(i), static_cast<uint8_t>(i + 1)));
    open();
  }

  // The start's traffic probe, its ticks a tenth of a second of bus time.
  void probe() {
    for (int tick = 0; tick < 10; ++tick) {
      form->tmrSafetyDelayTimer();
      simbus::world().advanceMs(100);
    }
  }
  // The event loop until the window's sequences and the device check end.
  void runLoop() {
    QElapsedTimer waited;
    waited.start();
    while ((form->PageSet()->StepsRunning() || form->Core().CheckDevicesBusy()) && waited.elapsed() < 20000)
      QCoreApplication::processEvents();
  }
  void deviceCheck() {
    simbus::world().advanceMs(1000);
    form->tmrCheckDevicesTimer();
    runLoop();
  }
  // Device checks until the scan has numbered count nodes.
  void scanNodes(int count) {
    for (int check = 0; check < 12 && form->apmNodes->actions().size() < count; ++check) deviceCheck();
    ASSERT_EQ(form->apmNodes->actions().size(), count);
  }

  // The command bytes of the requests to the modules since from.
  static std::vector<int> requests(size_t from) {
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    const auto& wire = simbus::world().bus(0).wire;
    std::vector<int> out;
    for (size_t i = from; i < wire.size(); ++i)
      if (wire[i].id == 0x7E5) out.push_back(wire[i].data[0] == 4 ? 400 + wire[i].data[1] : wire[i].data[0]);
    return out;
  }
  static size_t firstOf(const std::vector<int>& sent, int command) {
    return static_cast<size_t>(std::find(sent.begin(), sent.end(), command) - sent.begin());
  }

  // The shipped image of flash version 26 where the program keeps it.
  void shipImage() {
    ASSERT_TRUE(qdektest::writeFirmware(form->Core().Tool->FHexFileDir + "QDek_B05_F026.hex",
                                        qdektest::firmwareImage(0x300, 26)));
  }
  QListWidget* fileInfo() { return form->Page(pcReprogramming)->findChild<QListWidget*>("lbFileInfo"); }
  TReprogrammingPage* reprogramming() { return form->Page(pcReprogramming)->findChild<TReprogrammingPage*>(); }

  // Safety ticks while the run sends its packages; what panel 5 and the
  // Commit button said while it ran, and whether the status list took a
  // row selection.
  void runPackages(std::vector<std::string>* said = nullptr) {
    for (int i = 0; i < 2000 && form->Core().Tool->FProgramming; ++i) {
      safetyTick();
      if (said && form->Core().Tool->FProgramming)
        said->push_back(form->StatusPanel(5)->text().toStdString() + "|" + form->actCommit->text().toStdString() + "|" +
                        form->actCommit->toolTip().toStdString() + "|" + rowSelection());
    }
  }
  std::string rowSelection() const {
    return form->asgStatusMessages->selectionMode() == QAbstractItemView::NoSelection ? "no rows" : "rows";
  }

  std::vector<simbus::SimIoModule*> modules;
};

}  // namespace

// "Load at startup": the read at the end of the start's probe finds the old
// flash version and offers the shipped image. Yes runs the update as the
// device check's offer does: the Reprogramming page shows the shipped file,
// the packages follow on the safety timer, the status bar and the Commit
// button say so, the status list takes no row selection until the run ends
// with the module's confirmation and its return to waiting. The next ping
// names the file in the window title.
TEST_F(FirmwareWindow, AnUpdateTakenAtTheReadAtStartUpIsProgrammed) {
  start(1);
  modules[0]->flashLo = 25;
  TModuleTool& tool = *form->Core().Tool;
  form->Core().Config.LoadData = true;
  ASSERT_NO_FATAL_FAILURE(shipImage());
  // Another file of the same folder was on show before.
  const std::string good25 = tool.FHexFileDir + "good25.hex";
  ASSERT_TRUE(qdektest::writeFirmware(good25, qdektest::firmwareImage(0x300, 25)));
  ASSERT_TRUE(reprogramming()->LoadFirmwareFile(good25));
  ASSERT_EQ(fileInfo()->item(9)->text(), "Flash SW ver.: F025");

  messages.QueueAnswer(mrYes);
  const size_t from = wireSize();
  probe();
  runLoop();
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text,
            "Old firmware version on Q-Dek device.\nDo you want to reprogram with the new 5.26 version?");
  ASSERT_TRUE(tool.FProgramming);
  EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcReprogramming));
  EXPECT_EQ(tool.FPageCode, pcReprogramming);
  EXPECT_EQ(fileInfo()->item(1)->text().toStdString(), "Full name    : " + tool.FHexFileDir + "QDek_B05_F026.hex");
  EXPECT_EQ(fileInfo()->item(9)->text(), "Flash SW ver.: F026");
  EXPECT_TRUE(form->Core().SafetyDelayEnabled);
  EXPECT_TRUE(form->actCommit->isEnabled());
  EXPECT_EQ(form->actCommit->text(), "   Stop   ");

  std::vector<std::string> said;
  runPackages(&said);
  const auto sent = requests(from);
  const size_t start = firstOf(sent, 130);
  ASSERT_LT(start, sent.size());
  EXPECT_EQ(sent[start + 1], 133);
  EXPECT_EQ(sent[start + 2], 134);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(std::vector<int>(sent.end() - 2, sent.end()), (std::vector<int>{131, 400}));
  EXPECT_EQ(modules[0]->flashLo, 26);
  ASSERT_FALSE(said.empty());
  for (const auto& s : said) EXPECT_EQ(s, "Programming ...|   Stop   |Stop programming the device|no rows");
  EXPECT_EQ(rowSelection(), "rows");
  EXPECT_EQ(form->StatusPanel(5)->text(), "Programming is done");
  EXPECT_EQ(form->Core().StatusBar.Color, clWhite);
  EXPECT_EQ(form->actCommit->text(), "Commit");
  EXPECT_EQ(form->actCommit->toolTip(), "Reprograming device");

  // Once the wait after the run is over, the device check's ping names the
  // loaded file.
  for (int check = 0; check < 7; ++check) deviceCheck();
  static const QRegularExpression title(
      R"(^Q-Dek Cal v\.2\.23   .*  \[QDek_B05_F026\.hex\] \d\d-\d\d-\d{4} \d\d:\d\d:\d\d$)");
  EXPECT_TRUE(title.match(form->windowTitle()).hasMatch()) << form->windowTitle().toStdString();
}

// Yes to the device check's offer when the shipped image is not where the
// program keeps it: the status list says to open it by hand, the
// Reprogramming page shows for that, and the checks that follow go on
// without asking again at every tick.
TEST_F(FirmwareWindow, AnOfferWhoseImageIsMissingShowsThePageAndIsNotAskedAgain) {
  start(1);
  modules[0]->flashLo = 25;
  TModuleTool& tool = *form->Core().Tool;
  probe();
  runLoop();
  const std::string shipped = tool.FHexFileDir + "QDek_B05_F026.hex";
  ASSERT_FALSE(std::ifstream(shipped).good());
  tool.FOfferFirmwareUpdate = true;
  const size_t asked = messages.Requests().size();
  messages.QueueAnswer(mrYes);
  for (int check = 0; check < 3; ++check) deviceCheck();
  QCoreApplication::processEvents();

  ASSERT_EQ(messages.Requests().size(), asked + 1);
  EXPECT_EQ(messages.Requests()[asked].Text,
            "Old firmware version on Q-Dek device.\nDo you want to reprogram with the new 5.26 version?");
  const auto& entries = form->Core().Status.Entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
    return e.Data == "Error loading file" && e.Comment == "Open manually '" + shipped + "' file.";
  }));
  EXPECT_FALSE(tool.FProgramming);
  EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcReprogramming));
  EXPECT_EQ(tool.FPageCode, pcReprogramming);
}

// The Manufacturer page's identity and firmware version follow the device
// check and a run: the product code a run writes and its new version show
// without a Load, and a module that stops answering empties the serial
// number and the version. Its Load keeps the module's flash number for the
// next run.
TEST_F(FirmwareWindow, TheManufacturerPageFollowsTheDeviceCheck) {
  start(1);
  TModuleTool& tool = *form->Core().Tool;
  form->Core().Config.LoadData = false;
  probe();
  runLoop();
  deviceCheck();
  showPage(pcManufacturer);
  tool.FModuleFlashVersion = 0;
  click(form->actLoad);
  EXPECT_EQ(tool.FModuleFlashVersion, 26u);
  auto* firmware = form->Page(pcManufacturer)->findChild<QLineEdit*>("eeFirmWareVer");
  auto* serial = form->Page(pcManufacturer)->findChild<QLineEdit*>("eeSerialNumber");
  auto* product = form->Page(pcManufacturer)->findChild<QLineEdit*>("eeProductCode");
  ASSERT_EQ(firmware->text(), "5.26");
  ASSERT_EQ(serial->text(), "0001A2B3");
  ASSERT_EQ(product->text(), "5144656B");

  // An image of the "Q-Dek Pulse" product.
  TByteCollection pulse = qdektest::firmwareImage(0x300, 27);
  pulse.AddByte(0x103FF, 'M');
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw27.hex"), pulse));
  showPage(pcReprogramming);
  ASSERT_TRUE(reprogramming()->LoadFirmwareFile(dir.file("fw27.hex")));
  click(form->actCommit);
  ASSERT_TRUE(tool.FProgramming);
  runPackages();
  ASSERT_EQ(modules[0]->flashLo, 27);
  for (int check = 0; check < 8 && form->StatusPanel(3)->text() != "Fw.V. 5.27"; ++check) deviceCheck();
  ASSERT_EQ(form->StatusPanel(3)->text(), "Fw.V. 5.27");
  EXPECT_EQ(firmware->text(), "5.27");
  EXPECT_EQ(serial->text(), "0001A2B3");
  EXPECT_EQ(product->text(), "4D44656B");
  EXPECT_EQ(modules[0]->stored().product, 0x4D44656Bu);

  // The module's frames still come, its answers to the ping do not.
  modules[0]->silentFor[96] = -1;
  for (int check = 0; check < 3 && !firmware->text().isEmpty(); ++check) deviceCheck();
  EXPECT_EQ(form->StatusPanel(1)->text(), "OFF Line");
  EXPECT_EQ(firmware->text(), "");
  EXPECT_EQ(serial->text(), "");
}

// Every reopening of the channel is the interface choice's: the adapters
// left switched on are switched off, every adapter takes the rate, and
// "devices.ini" keeps it; here at the start of a run from Commit and at the
// end of a bit-rate change's wait.
TEST_F(FirmwareWindow, EveryReopeningOfTheChannelIsTheInterfaceChoices) {
  const auto reopen = [this](bool run) {
    if (run) {
      ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw27.hex"), qdektest::firmwareImage(0x300, 27)));
      showPage(pcReprogramming);
      ASSERT_TRUE(reprogramming()->LoadFirmwareFile(dir.file("fw27.hex")));
      click(form->actCommit);
      ASSERT_TRUE(form->Core().Tool->FProgramming);
      click(form->actCommit);
    } else {
      ASSERT_NO_FATAL_FAILURE(commitBitRate("250 kbit/s"));
      for (int i = 0; i < 40 && form->Core().Tool->FBitRateWait; ++i) safetyTick();
      settle();
      ASSERT_FALSE(form->Core().Tool->FBitRateWait);
    }
  };
  for (bool run : {true, false}) {
    SCOPED_TRACE(run ? "a run from Commit" : "a bit-rate change");
    form.reset();
    modules.clear();
    simbus::world().reset();
    simbus::canlib32::addLeaf(simbus::world(), 0);
    qdektest::writeAll(program + "ini/devices.ini",
                       "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=500\n"
                       "[Kvaser Memorator HS/HS]\nACTIVE=ON\nACTIVE_1=0\nRATE_1=125\nACTIVE_2=0\nRATE_2=125\n");
    start(1);
    form->Core().Config.LoadData = false;
    probe();
    runLoop();
    ASSERT_NO_FATAL_FAILURE(reopen(run));
    const TMemIniFile devices(program + "ini/devices.ini");
    const std::string rate = run ? "500" : "250";
    EXPECT_EQ(devices.ReadString("Kvaser Memorator HS/HS", "ACTIVE", ""), "OFF");
    EXPECT_EQ(devices.ReadString("Kvaser Memorator HS/HS", "RATE_2", ""), rate);
    EXPECT_EQ(devices.ReadString("Kvaser Leaf Light HS", "ACTIVE", ""), "ON");
    EXPECT_EQ(devices.ReadString("Kvaser Leaf Light HS", "RATE_1", ""), rate);
  }
}

// A bit-rate change the user refuses puts the rate the modules run at back
// in the General page's box, a rate the box does not offer as no choice;
// Commit's write of "config.ini" holds that text, and the adapter keeps it.
TEST_F(FirmwareWindow, NoToABitRateChangePutsTheModulesRateBack) {
  const std::pair<int, const char*> rates[] = {
      {1000, "1000 kbit/s"}, {500, "500 kbit/s"}, {250, "250 kbit/s"}, {125, "125 kbit/s"}, {50, ""}};
  for (auto [kbit, shown] : rates) {
    SCOPED_TRACE(kbit);
    form.reset();
    modules.clear();
    simbus::world().reset();
    simbus::canlib32::addLeaf(simbus::world(), 0);
    qdektest::writeAll(program + "ini/devices.ini",
                       "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=" + std::to_string(kbit) + "\n");
    modules.push_back(&addModule(0x1A2B3u, 1));
    modules[0]->bitRate = kbit * 1000;
    open();
    form->Core().Config.LoadData = false;
    probe();
    runLoop();
    TModuleTool& tool = *form->Core().Tool;
    ASSERT_EQ(tool.PingModules(), 0);
    const char* other = kbit == 1000 ? "500 kbit/s" : "1000 kbit/s";
    const int item = form->ecbBitRate->findText(other);
    ASSERT_GE(item, 0);
    form->ecbBitRate->setCurrentIndex(item);
    emit form->ecbBitRate->activated(item);
    const size_t asked = messages.Requests().size();
    messages.QueueAnswer(mrNo);
    form->actCommit->trigger();
    form->PageSet()->FinishSteps();
    ASSERT_EQ(messages.Requests().size(), asked + 1);
    EXPECT_FALSE(tool.FBitRateChanged);
    EXPECT_EQ(form->ecbBitRate->currentText().toStdString(), shown);
    EXPECT_EQ(tool.Pages.BitRateText, shown);
    const TMemIniFile config(program + "ini/config.ini");
    EXPECT_EQ(config.ReadString("DEVICE", "BIT_RATE", "?"), shown);
    EXPECT_EQ(config.ReadString("INTERFACE", "BAUD_RATE", "?"), shown);
    EXPECT_EQ(form->Core().BitRateText, shown);
    EXPECT_EQ(modules[0]->bitRate, kbit * 1000);
  }
}

// The hourglass shows while a run's packages go out and goes however the run
// ends; a run that ends before its packages leaves the cursor it found.
TEST_F(FirmwareWindow, TheHourglassShowsWhileTheRunsPackagesGoOut) {
  start(1);
  form->Core().Config.LoadData = false;
  probe();
  runLoop();
  TModuleTool& tool = *form->Core().Tool;
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw27.hex"), qdektest::firmwareImage(0x300, 27)));
  showPage(pcReprogramming);
  ASSERT_TRUE(reprogramming()->LoadFirmwareFile(dir.file("fw27.hex")));
  const auto cursor = [] { return QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : -1; };
  struct Case {
    const char* how;
    uint8_t refused;  // the command the module refuses, 0 none
    bool stop;        // Commit pressed during the run
    bool packages;    // the packages went out
  };
  const Case cases[] = {
      {"the package size refused", 136, false, false},
      {"a package refused", 135, false, true},
      {"the end refused", 131, false, true},
      {"stopped by the user", 0, true, true},
      {"done", 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    modules[0]->errorReplies.clear();
    if (c.refused) modules[0]->errorReplies[c.refused] = {1, 0};
    // A cursor the run finds stays under its hourglass.
    QApplication::setOverrideCursor(Qt::CrossCursor);
    click(form->actCommit);
    EXPECT_EQ(tool.FProgramming, c.packages);
    if (c.packages) {
      EXPECT_EQ(cursor(), Qt::WaitCursor);
      if (c.stop) click(form->actCommit);
      runPackages();
    }
    EXPECT_FALSE(tool.FProgramming);
    EXPECT_EQ(cursor(), Qt::CrossCursor);
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(cursor(), -1);
  }
  EXPECT_EQ(modules[0]->flashLo, 27);
}
