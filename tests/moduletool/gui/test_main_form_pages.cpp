// The module tool's pages on the main window: placed in its page control,
// run by its tool-bar actions and page changes, driven by its timers.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "MainWindowFixture.h"
#include "moduletool/gui/AnalogChannelsPage.h"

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
