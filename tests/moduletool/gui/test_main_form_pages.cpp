// The module tool's pages on the main window: placed in its page control,
// run by its tool-bar actions and page changes, driven by its timers.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "MainWindowFixture.h"
#include "moduletool/gui/AnalogChannelsPage.h"
#include "moduletool/gui/FormHelpers.h"
#include "moduletool/gui/MeasurementPage.h"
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
  // No revision number read yet: the ranges of a version the tool does not know.
  EXPECT_NE(qdektest::readAll(file).find("-10V +10V"), std::string::npos);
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
