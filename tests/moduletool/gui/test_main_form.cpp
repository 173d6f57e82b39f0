// The main window over simulated modules: what it shows after start, its
// timers, the refused close, the status list's menu and saving, and what
// closing writes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../../viewer/GpsRecording.h"
#include "../../viewer/ScopeTestFiles.h"
#include "MainWindowFixture.h"
#include "QtTestApp.h"
#include "SimCanlib32Setup.h"
#include "SimIoModule.h"
#include "SimWorld.h"
#include "TestSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "moduletool/gui/MainForm.h"
#include "moduletool/gui/StatusMessageGrid.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/MessageDialogs.h"
#include "tools/CUnitNXScopeExport.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CUnitNXTrackOverlay.h"

using namespace qdek::moduletool;

namespace {

class MainWindow : public qdektest::SimMainWindow {
 protected:
  void SetUp() override {
    SimMainWindow::SetUp();
    addModule(0x1A2B3u, 1);
    open();
  }
};

TEST_F(MainWindow, ShowsItsPagesTreeAndConnection) {
  EXPECT_EQ(form->windowTitle(), "Q-Dek Cal v.2.23");
  QStringList tabs;
  for (int i = 0; i < form->apcMain->count(); ++i) tabs << form->apcMain->tabText(i);
  EXPECT_EQ(tabs, (QStringList{"General", "Measurement", "Analog Channels", "Digital Channels", "Calibration",
                               "Reprogramming", "Manufacturer", "Interface"}));
  EXPECT_FALSE(form->apcMain->isTabVisible(7));
  EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcGeneral));
  ASSERT_NE(form->ScopePlace(), nullptr);
  EXPECT_TRUE(form->Page(pcMeasurement)->isAncestorOf(form->ScopePlace()));

  EXPECT_EQ(form->twDevFilter->topLevelItemCount(), 3);
  ASSERT_NE(form->twDevFilter->currentItem(), nullptr);
  EXPECT_EQ(form->twDevFilter->currentItem()->text(0), "Channel A");
  EXPECT_EQ(form->twDevFilter->currentItem()->parent()->text(0), "Kvaser Leaf Light HS");
  EXPECT_EQ(form->StatusPanel(1)->text(), "ON Line");
  EXPECT_EQ(form->StatusPanel(5)->text(), "Kvaser Leaf Light HS");

  EXPECT_TRUE(form->tmrSafetyDelay->isActive());
  EXPECT_EQ(form->tmrSafetyDelay->interval(), 100);
  EXPECT_TRUE(form->tmrCheckDevices->isActive());
  EXPECT_EQ(form->tmrCheckDevices->interval(), 1000);
  // The tool's look came through the viewer state form's hook.
  EXPECT_EQ(global->Core().HighlightColor, 0x0E4EE8);
  EXPECT_TRUE(form->property("nxThemed").toBool());
}

// Before a module gave its rates the rate lists stand at their start choice,
// which "default.ini" keeps for Default.
TEST_F(MainWindow, RateListsStartAtTheirChoice) {
  for (const char* name : {"ecbADC_Rate03", "ecbADC_Rate47", "ecbTC_Rate03", "ecbTC_Rate47"})
    EXPECT_EQ(form->Page(pcAnalog)->findChild<QComboBox*>(name)->currentText(), "100 ms") << name;
  EXPECT_EQ(form->Page(pcDigital)->findChild<QComboBox*>("ecbDigit_Rate_In")->currentText(), "100 ms");
  EXPECT_FALSE(form->Page(pcDigital)->findChild<QComboBox*>("ecbPWM_Rate1")->currentText().isEmpty());
  const TMemIniFile defaults(form->Core().Folders.Ini + "default.ini");
  EXPECT_EQ(defaults.ReadString("DEFAULT", "ADC_RATE03", ""), "100 ms");
  EXPECT_EQ(defaults.ReadString("DEFAULT", "DIGIT_RATE_IN", ""), "100 ms");
}

TEST_F(MainWindow, TimerTicksDriveTheProbeAndTheDeviceCheck) {
  form->Core().Config.LoadData = false;
  runStartProbe();
  EXPECT_FALSE(form->tmrSafetyDelay->isActive());
  const size_t before = simbus::world().bus(0).wire.size();
  form->tmrCheckDevicesTimer();
  EXPECT_TRUE(form->Core().CheckDevicesBusy());
  settle();
  EXPECT_GT(simbus::world().bus(0).wire.size(), before);
  EXPECT_EQ(form->StatusPanel(1)->text(), "ON Line");
}

// A device check that a module answers pings it once: the status update at
// its end goes online on what the check's firmware read found.
TEST_F(MainWindow, ADeviceCheckPingsTheModulesOnce) {
  form->Core().Config.LoadData = false;
  runStartProbe();
  const auto pings = [] {
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    const auto& wire = simbus::world().bus(0).wire;
    return std::count_if(wire.begin(), wire.end(), [](const auto& f) { return f.id == 0x7E5 && f.data[0] == 0x60; });
  };
  const auto before = pings();
  for (int check = 0; check < 5; ++check) {
    simbus::world().advanceMs(1000);
    form->tmrCheckDevicesTimer();
    settle();
  }
  EXPECT_EQ(pings() - before, 5);
  EXPECT_EQ(form->StatusPanel(1)->text(), "ON Line");
  EXPECT_EQ(form->StatusPanel(3)->text(), "Fw.V. 5.26");
  EXPECT_FALSE(form->Core().Tool->FFirmwareCheck);
}

// The node box shows only with several modules; the General page's node
// group follows every ping, without a Load.
TEST_F(MainWindow, TheNodeChoiceShowsWhileSeveralModulesAnswer) {
  form->Core().Config.LoadData = false;
  runStartProbe();
  auto checks = [this](int count) {
    for (int i = 0; i < count; ++i) {
      form->tmrCheckDevicesTimer();
      settle();
      simbus::world().advanceMs(1000);
    }
  };
  QGroupBox* network = form->Page(pcGeneral)->findChild<QGroupBox*>("egbNetwork");
  ASSERT_NE(network, nullptr);
  checks(2);
  EXPECT_FALSE(form->ecbNodeID->isVisibleTo(form.get()));
  EXPECT_FALSE(network->isVisibleTo(form.get()));

  simbus::SimIoModule& second = addModule(0x1A2B4u, 2);
  checks(1);
  EXPECT_TRUE(network->isVisibleTo(form.get()));
  for (int i = 0; i < 12 && form->ecbNodeID->count() < 2; ++i) checks(1);
  EXPECT_TRUE(form->ecbNodeID->isVisibleTo(form.get()));
  EXPECT_EQ(form->ecbNodeID->count(), 2);

  second.silent = true;
  checks(1);
  EXPECT_FALSE(network->isVisibleTo(form.get()));
  EXPECT_FALSE(form->ecbNodeID->isVisibleTo(form.get()));
}

// A device check that changes nothing the window shows paints nothing: the
// page tabs are left as they are, so an idle window stays idle.
TEST_F(MainWindow, DeviceChecksThatChangeNothingLeaveThePageTabsUnpainted) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->tmrCheckDevicesTimer();
  settle();
  QTest::qWait(100);
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      count += e->type() == QEvent::Paint;
      return false;
    }
  } paints;
  form->apcMain->tabBar()->installEventFilter(&paints);
  for (int check = 0; check < 3; ++check) {
    form->tmrCheckDevicesTimer();
    settle();
    QApplication::processEvents();
  }
  form->apcMain->tabBar()->removeEventFilter(&paints);
  EXPECT_EQ(paints.count, 0);
  EXPECT_EQ(form->StatusPanel(1)->text(), "ON Line");
}

TEST_F(MainWindow, CloseIsRefusedDuringCalibrationOrProgrammingWithItsMessage) {
  form->show();
  const auto lastMessage = [&] {
    const int last = form->asgStatusMessages->rowCount() - 1;
    if (last < 0) return std::vector<std::string>();
    return std::vector<std::string>{form->asgStatusMessages->item(last, 3)->text().toStdString(),
                                    form->asgStatusMessages->item(last, 4)->text().toStdString()};
  };
  form->Core().Tool->FPageCode = pcCalibration;
  form->Core().Tool->FCalibrating = true;
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(lastMessage(), (std::vector<std::string>{"Can NOT close! Stop Calibration mode first.", "Error"}));
  form->Core().Tool->FCalibrating = false;

  form->Core().Tool->FPageCode = pcReprogramming;
  form->Core().Tool->FProgramming = true;
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(lastMessage(), (std::vector<std::string>{"Cannot close! Stop first Calibration mode.", "Error"}));
  form->Core().Tool->FProgramming = false;
  EXPECT_TRUE(form->close());
}

TEST_F(MainWindow, StatusListMenuAndSave) {
  TStatusMessageGrid* grid = form->asgStatusMessages;
  form->Core().Status.ResetStatusList();
  EXPECT_EQ(grid->rowCount(), 0);
  grid->apmStatusMessagesPopup();
  EXPECT_FALSE(grid->actStatMsgClear->isEnabled());
  EXPECT_FALSE(grid->actStatMsgSave->isEnabled());

  form->Core().Status.AddStatusMessage("20 00", "0x07E4", smInfo, "hello");
  EXPECT_EQ(grid->rowCount(), 1);
  grid->apmStatusMessagesPopup();
  EXPECT_TRUE(grid->actStatMsgSave->isEnabled());
  std::string proposed, opened;
  grid->ChooseSaveFile = [&](const std::string& p) {
    proposed = p;
    return dir.file("status.txt");
  };
  grid->OpenDocument = [&](const std::string& f) { opened = f; };
  grid->actStatMsgSave->trigger();
  EXPECT_EQ(ExtractFilePath(proposed), program + "log/");
  EXPECT_EQ(ExtractFileName(proposed).rfind("Status_Messages_", 0), 0u);
  EXPECT_EQ(opened, dir.file("status.txt"));
  EXPECT_NE(qdektest::readAll(dir.file("status.txt")).find("hello"), std::string::npos);

  // A file that cannot be written is named in an error box and not opened.
  opened.clear();
  const std::string unwritable = dir.file("no such folder/status.txt");
  grid->ChooseSaveFile = [&](const std::string&) { return unwritable; };
  const size_t boxes = messages.Requests().size();
  grid->actStatMsgSave->trigger();
  EXPECT_TRUE(opened.empty());
  ASSERT_EQ(messages.Requests().size(), boxes + 1);
  EXPECT_EQ(messages.Requests().back().Text, "File '" + unwritable + "' cannot be written.");
  EXPECT_EQ(messages.Requests().back().Type, mtError);

  grid->actStatMsgClear->trigger();
  EXPECT_EQ(grid->rowCount(), 0);
}

// The status list's columns keep their widths (the comment 280 pixels, the
// data column the rest, also once the rows need a vertical scroll bar, so
// that no horizontal one hides a row), and no cell has a tool tip: a message
// longer than its column shows cut in its cell and nowhere else.
TEST_F(MainWindow, TheStatusListKeepsItsColumnsAndItsCellsHaveNoToolTips) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  TStatusMessageGrid* grid = form->asgStatusMessages;
  form->Core().Status.ResetStatusList();
  const std::string longLine = "Node 2: Commit did not store the analog channels and the digital channels.";
  form->Core().Status.AddStatusMessage("", "", smError, longLine);
  form->Core().Status.AddStatusMessage("20 00", "0x07E4", smInfo, "hello");
  QCoreApplication::processEvents();
  ASSERT_EQ(grid->rowCount(), 2);
  EXPECT_EQ((std::vector<int>{grid->columnWidth(0), grid->columnWidth(1), grid->columnWidth(3), grid->columnWidth(5)}),
            (std::vector<int>{18, 60, 280, 80}));
  EXPECT_TRUE(grid->isColumnHidden(4));
  EXPECT_EQ(grid->columnWidth(2), grid->viewport()->width() - 18 - 60 - 280 - 80);
  ASSERT_GT(grid->fontMetrics().horizontalAdvance(QString::fromStdString(longLine)), 280);
  EXPECT_EQ(grid->item(0, 3)->text().toStdString(), longLine);

  // The pointer rests on a cell: the tool tip it shows, if any (the one
  // shown before gone at once rather than faded out).
  const auto hover = [grid](int row, int column) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("QTipLabel")) w->hide();
    const QPoint at = grid->visualRect(grid->model()->index(row, column)).center();
    QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
  };
  for (int column : {0, 1, 2, 3, 5}) {
    EXPECT_EQ(hover(0, column), "") << column;
    EXPECT_EQ(hover(1, column), "") << column;
  }

  for (int i = 0; i < 30; ++i) form->Core().Status.AddStatusMessage("", "", smInfo, "more");
  QCoreApplication::processEvents();
  ASSERT_TRUE(grid->verticalScrollBar()->isVisible());
  EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
  EXPECT_EQ(grid->columnWidth(2), grid->viewport()->width() - 18 - 60 - 280 - 80);
  EXPECT_EQ(hover(0, 3), "");
}

// The settings go in the order the window leaves them: the general ones
// and the tolerances, the pages, the calibration and measurement channels.
// The conversion-table keys of older versions are gone from the file at the
// next start.
TEST_F(MainWindow, GoingAwayWritesConfigAndIdLists) {
  form.reset();
  EXPECT_TRUE(FileExists(program + "ini/config.ini"));
  EXPECT_TRUE(FileExists(program + "ini/idlists.ini"));
  {
    TMemIniFile config(program + "ini/config.ini");
    EXPECT_EQ(config.ReadString("GENERAL", "HW_VERSION", ""), "4.2");
    std::vector<std::string> sections;
    config.ReadSections(sections);
    EXPECT_EQ(sections, (std::vector<std::string>{"GENERAL", "CALIBRATION", "ANALOG_CHANNELS", "DIGITAL_CHANNELS",
                                                  "MAIN", "MEASUREMENT"}));
    config.WriteString("MEASUREMENT", "CONV_TABLE_CHNL_0", "V-uA");
    config.WriteString("MEASUREMENT", "CONV_TABLE_CHNL_18", "Oil");
    ASSERT_TRUE(config.UpdateFile());
  }
  open();
  const TMemIniFile config(program + "ini/config.ini");
  EXPECT_FALSE(config.ValueExists("MEASUREMENT", "CONV_TABLE_CHNL_0"));
  EXPECT_FALSE(config.ValueExists("MEASUREMENT", "CONV_TABLE_CHNL_18"));
  EXPECT_TRUE(config.ValueExists("MEASUREMENT", "CHANNEL_IDX"));
}

// A module's sleep mode 0 shows no item and is stored as none
// ("SLEEPMODE=-1"): the next start shows none again, not "No Sleep", which a
// Commit without Load would send as the module's mode.
TEST_F(MainWindow, ASleepModeOfNoItemComesBackAsNoItem) {
  form.reset();
  {
    TMemIniFile config(program + "ini/config.ini");
    config.WriteBool("GENERAL", "LOAD_DATA", false);
    config.WriteInteger("MAIN", "SLEEPMODE", -1);
    ASSERT_TRUE(config.UpdateFile());
  }
  open();
  const auto* mode = form->Page(pcGeneral)->findChild<QGroupBox*>("ergSleepMode");
  ASSERT_NE(mode, nullptr);
  const auto buttons = mode->findChildren<QRadioButton*>();
  ASSERT_EQ(buttons.size(), 2);
  for (const QRadioButton* b : buttons) EXPECT_FALSE(b->isChecked()) << b->text().toStdString();
  form.reset();
  EXPECT_EQ(TMemIniFile(program + "ini/config.ini").ReadInteger("MAIN", "SLEEPMODE", 0), -1);
}

// Left in the corner the window opens centred next time: the place that
// centres it at its least size; a place where it would reach past the
// screen's edge (a larger screen's centre) is brought inside as far as its
// size allows.
TEST_F(MainWindow, ItsPlaceIsCentredAndKeptOnTheScreen) {
  QScreen* screen = form->screen();
  ASSERT_NE(screen, nullptr);
  form->resize(form->minimumWidth() + 200, form->minimumHeight() + 20);
  form->move(0, 0);
  const QSize least = form->minimumSize();
  form.reset();
  const QRect area = screen->availableGeometry();
  {
    TMemIniFile config(program + "ini/config.ini");
    EXPECT_EQ(config.ReadInteger("GENERAL", "SCREEN_LEFT", -1), (screen->geometry().width() - least.width()) / 2);
    EXPECT_EQ(config.ReadInteger("GENERAL", "SCREEN_TOP", -1), (screen->geometry().height() - least.height()) / 2);
    config.WriteInteger("GENERAL", "SCREEN_LEFT", area.right() - 100);
    config.WriteInteger("GENERAL", "SCREEN_TOP", area.bottom() - 100);
    ASSERT_TRUE(config.UpdateFile());
  }
  open();
  const QRect place = form->frameGeometry();
  EXPECT_TRUE(area.contains(place.topLeft()));
  EXPECT_TRUE(place.right() <= area.right() || place.left() == area.left());
  EXPECT_TRUE(place.bottom() <= area.bottom() || place.top() == area.top());
}

// After a restart the window has its own size again and the status list's
// panel the height it had: restart after restart, neither shrinks nor grows.
TEST_F(MainWindow, ARestartKeepsTheStatusPanelsHeight) {
  form.reset();
  {
    TMemIniFile config(program + "ini/config.ini");
    config.WriteInteger("GENERAL", "MSG_PANEL_HEIGHT", 90);
    ASSERT_TRUE(config.UpdateFile());
  }
  for (int start = 0; start < 3; ++start) {
    open();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_EQ(form->size(), QSize(1180, 780)) << start;
    EXPECT_EQ(form->pStatusMessages->height(), 90) << start;
    form.reset();
    EXPECT_EQ(TMemIniFile(program + "ini/config.ini").ReadInteger("GENERAL", "MSG_PANEL_HEIGHT", 0), 90) << start;
  }
  // A height the window cannot give (one stored from a larger window) leaves
  // the pages their smallest height.
  {
    TMemIniFile config(program + "ini/config.ini");
    config.WriteInteger("GENERAL", "MSG_PANEL_HEIGHT", 5000);
    ASSERT_TRUE(config.UpdateFile());
  }
  open();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_GE(form->apcMain->height(), form->apcMain->minimumSizeHint().height());
  EXPECT_GT(form->pStatusMessages->height(), 90);
}

// With no channel chosen the "Interface" action has nothing to open; it
// answers again at the safety timer's next tick, which it starts.
// A node of the interface tree is chosen by selecting it or by Enter; a
// double click only selects: no adapter is opened or closed, "devices.ini"
// is not written.
TEST_F(MainWindow, TheInterfaceTreeChoosesOnEnterNotOnADoubleClick) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  QTreeWidget* tree = form->twDevFilter;
  QTreeWidgetItem* channel = tree->currentItem();
  ASSERT_NE(channel, nullptr);
  QTreeWidgetItem* memorator = tree->findItems("Kvaser Memorator HS/HS", Qt::MatchExactly).value(0);
  ASSERT_NE(memorator, nullptr);
  const std::string devices = program + "ini/devices.ini";
  const struct {
    const char* how;
    QTreeWidgetItem* item;
    bool enter;
    bool opened;
  } cases[] = {{"double click on the chosen channel", channel, false, false},
               {"Enter on the chosen channel", channel, true, true},
               {"double click on an adapter", memorator, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    qdektest::writeAll(devices, "written by the test");
    const uint32_t opens = form->Core().Link->InitCount;
    if (c.enter) {
      QTest::keyClick(tree, Qt::Key_Return);
    } else {
      // A double click as the window system delivers it: press, release,
      // double click, release.
      const QPointF at = tree->visualItemRect(c.item).center();
      const QPointF onScreen = tree->viewport()->mapToGlobal(at);
      for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                      QEvent::MouseButtonRelease}) {
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, at, onScreen, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &event);
      }
    }
    settle();
    EXPECT_EQ(form->Core().Link->InitCount != opens, c.opened);
    EXPECT_EQ(qdektest::readAll(devices) != "written by the test", c.opened);
  }
}

// The window as the program starts it from the settings files a test writes.
class StartWindow : public qdektest::SimMainWindow {
 protected:
  void start(const std::string& devicesRate, const std::string& config, const std::string& idLists = "") {
    form.reset();
    qdektest::writeAll(program + "ini/devices.ini",
                       "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=" + devicesRate + "\n");
    qdektest::writeAll(program + "ini/config.ini", config);
    if (!idLists.empty()) qdektest::writeAll(program + "ini/idlists.ini", idLists);
    open();
  }
};

// The bit-rate box at start: the rate last committed where it names one of
// the box's rates, the channel's own where the modules answer on it; a rate
// the box does not offer leaves it without a choice.
TEST_F(StartWindow, TheBitRateBoxShowsTheRateLastCommitted) {
  addModule(0x1A2B3u, 1);  // at 500 kbit/s
  const struct {
    const char* devicesRate;
    const char* committed;
    const char* shown;
  } cases[] = {
      {"125", "250 kbit/s", "250 kbit/s"},  // no module answers at 125 kbit/s
      {"500", "250 kbit/s", "500 kbit/s"},  // the modules answer on the channel
      {"125", "500 kBit", "125 kbit/s"},    // the key's default is no rate of the box
      {"333", "", ""},
  };
  for (const auto& c : cases) {
    start(c.devicesRate, *c.committed ? std::string("[DEVICE]\nBIT_RATE=") + c.committed + "\n" : "");
    EXPECT_EQ(form->ecbBitRate->currentText().toStdString(), c.shown) << c.devicesRate << " " << c.committed;
    EXPECT_EQ(form->ecbBitRate->count(), 4) << c.devicesRate;
  }
}

// A damaged "idlists.ini" is not read; the page settings of a sound
// "config.ini" still come back, and closing keeps them.
TEST_F(StartWindow, ADamagedIdentifierListLeavesThePageSettings) {
  addModule(0x1A2B3u, 1);
  start("500", "[ANALOG_CHANNELS]\nADC_RATE03=10 ms\n", "[ECBADC_ID03]\nCOUNT=1\n0=0x181\nxyz\n");
  ASSERT_FALSE(messages.Requests().empty());
  EXPECT_NE(messages.Requests().back().Text.find("idlists.ini"), std::string::npos);
  EXPECT_EQ(form->Page(pcAnalog)->findChild<QComboBox*>("ecbADC_Rate03")->currentText(), "10 ms");
  form.reset();
  EXPECT_EQ(TMemIniFile(program + "ini/config.ini").ReadString("ANALOG_CHANNELS", "ADC_RATE03", ""), "10 ms");
}

TEST_F(MainWindow, TheInterfaceActionAnswersAgainWithNothingChosen) {
  form.reset();
  qdektest::writeAll(program + "ini/devices.ini", "[Kvaser Leaf Light HS]\nACTIVE=OFF\nACTIVE_1=0\nRATE_1=500\n");
  open();
  ASSERT_TRUE(form->twDevFilter->selectedItems().isEmpty());
  EXPECT_EQ(form->StatusPanel(1)->text(), "OFF Line");
  form->actInterface->trigger();
  form->PageSet()->FinishSteps();
  EXPECT_TRUE(form->tmrSafetyDelay->isActive());
  form->tmrSafetyDelayTimer();

  // The adapter chosen now, and the action opens it.
  QTreeWidgetItem* adapter = form->twDevFilter->topLevelItem(0);
  ASSERT_EQ(adapter->text(0), "Kvaser Leaf Light HS");
  form->twDevFilter->setCurrentItem(adapter);
  form->actInterface->trigger();
  form->PageSet()->FinishSteps();
  EXPECT_EQ(form->StatusPanel(1)->text().toStdString(), "ON Line");
}

TEST_F(MainWindow, TheShownTrackOverlayFollowsTheNextFileOpened) {
  auto* frame = qobject_cast<TnxFrameScope*>(form->nxFrameScope1);
  ASSERT_NE(frame, nullptr);
  namespace lg = scopetest::logger;
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("long.yvd"), lg::Recording(30, true)));
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("short.yvd"), lg::Recording(20, true)));
  std::string chosen = dir.file("long.yvd");
  form->ChooseScopeDataFile = [&] { return chosen; };
  frame->Action("actOpen")->trigger();
  frame->Action("actControlTrackOverlay")->trigger();
  ASSERT_TRUE(frame->Action("actControlTrackOverlay")->isChecked());
  ASSERT_FALSE(frame->TrackOverlay().Core().Points.empty());
  EXPECT_EQ(frame->TrackOverlay().Core().Points.back().Time, 30000u);
  chosen = dir.file("short.yvd");
  frame->Action("actOpen")->trigger();
  EXPECT_TRUE(frame->Action("actControlTrackOverlay")->isChecked());
  ASSERT_FALSE(frame->TrackOverlay().Core().Points.empty());
  EXPECT_EQ(frame->TrackOverlay().Core().Points.back().Time, 20000u);
}

// Each file opened takes the place of what the scope showed, which goes
// before the file is read: a file that cannot be shown leaves the scope
// empty, and says why.
TEST_F(MainWindow, TheScopesOpenActionReplacesWhatItShowsByTheFilesKind) {
  auto* frame = qobject_cast<TnxFrameScope*>(form->nxFrameScope1);
  ASSERT_NE(frame, nullptr);
  // The embedded frame takes no relays: the window drives it.
  EXPECT_FALSE(global->IsScopeRegistered(frame));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200, true));
  qdektest::writeAll(dir.file("cut.dat"), qdektest::readAll(dir.file("run.dat")).substr(0, 60));
  qdektest::writeAll(dir.file("run.csv"), "Time,Volt\n0,1\n");
  qdektest::writeAll(dir.file("run.txt"), "0,1\n");
  std::string chosen;
  form->ChooseScopeDataFile = [&] { return chosen; };
  QAction* open = frame->Action("actOpen");
  auto openFile = [&](const char* name) {
    messages.ClearRequests();
    chosen = dir.file(name);
    open->trigger();
  };
  auto expectRefused = [&](const std::string& text) {
    EXPECT_EQ(frame->Grid().rowCount(), 0);
    EXPECT_EQ(frame->Pins().Count(), 0);
    ASSERT_EQ(messages.Requests().size(), 1u);
    EXPECT_EQ(messages.Requests()[0].Type, mtError);
    if (!text.empty()) {
      EXPECT_EQ(messages.Requests()[0].Text, text);
    }
  };

  openFile("run.dat");
  EXPECT_EQ(frame->Grid().rowCount(), 2);
  EXPECT_TRUE(form->ScopeShowsFile);
  // The same file again is shown again, not refused as loaded.
  openFile("run.dat");
  EXPECT_EQ(frame->Grid().rowCount(), 2);
  openFile("run.yvd");
  EXPECT_EQ(frame->Grid().rowCount(), 4);
  EXPECT_EQ(frame->RecordingTabs().count(), 2);
  EXPECT_TRUE(messages.Requests().empty());
  // An MDF file cut in its header: the recording went before it was read.
  openFile("cut.dat");
  expectRefused("");
  openFile("run.dat");
  ASSERT_EQ(frame->Grid().rowCount(), 2);
  // A kind the scope does not open.
  openFile("run.txt");
  expectRefused("The file \"run.txt\" is of a kind the scope cannot show.");

  // A CSV file without the export's header rows gives no pins.
  openFile("run.yvd");
  openFile("run.csv");
  expectRefused("The file \"run.csv\" holds no signal the scope can show.");
  // A CSV file the import refuses is reported with the import's reason.
  qdektest::writeAll(dir.file("bad.csv"), "x\r\nTime,A\r\n,\r\n,\r\nsec,\r\nnoon,1\r\n");
  openFile("bad.csv");
  expectRefused("File " + dir.file("bad.csv") +
                ", line 6: the time 'noon' is not a number of seconds that a recording can hold. No row is read.");
  // One the import reads in part shows what it read, and says so.
  qdektest::writeAll(dir.file("part.csv"), "x\r\nTime,A\r\n,\r\n,\r\nsec,\r\n0,1\r\nnoon,2\r\n");
  openFile("part.csv");
  EXPECT_EQ(frame->Grid().rowCount(), 1);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Type, mtWarning);
  EXPECT_NE(messages.Requests()[0].Text.find("line 7: the time 'noon'"), std::string::npos)
      << messages.Requests()[0].Text;
  EXPECT_NE(messages.Requests()[0].Text.find("The import is partial"), std::string::npos)
      << messages.Requests()[0].Text;
  // One whose date-times stop at a row shows the rows before it, and why.
  qdektest::writeAll(dir.file("dates.csv"),
                     "x\r\nTime,A\r\n,\r\n,\r\nsec,\r\n01/02/2024 10:00:00.000,1\r\n01/02/2024 "
                     "10:00:01.500,2\r\nabc,3\r\n");
  openFile("dates.csv");
  EXPECT_EQ(frame->Grid().rowCount(), 1);
  ASSERT_EQ(frame->Pins().Count(), 1);
  EXPECT_EQ(frame->Pins().Pin(0)->SampleCount, 2);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Type, mtError);
  EXPECT_EQ(messages.Requests()[0].Text, "'abc' is not a valid date and time");
  openFile("run.txt");
  expectRefused("The file \"run.txt\" is of a kind the scope cannot show.");
  // A cancelled dialog changes nothing.
  openFile("run.dat");
  messages.ClearRequests();
  chosen.clear();
  EXPECT_FALSE(form->OpenScopeData());
  EXPECT_EQ(frame->Grid().rowCount(), 2);
  EXPECT_TRUE(messages.Requests().empty());
}

// An imported file replaces the recording shown before: its tab and the
// panels that showed its figures leave with it, and the recording comes back
// whole after the import.
TEST_F(MainWindow, AnImportedFileLeavesNoTabOrPanelOfTheRecordingBefore) {
  auto* frame = qobject_cast<TnxFrameScope*>(form->nxFrameScope1);
  ASSERT_NE(frame, nullptr);
  namespace lg = scopetest::logger;
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("run.yvd"), lg::Recording(20, true)));
  qdektest::writeAll(dir.file("run.csv"),
                     "Creation Time : 01/01/24 12:00\r\nTime,Volt\r\n,\r\n,\r\nsec,V\r\n0.000,1\r\n"
                     "0.100,2\r\n");
  std::string chosen;
  form->ChooseScopeDataFile = [&] { return chosen; };
  QAction* open = frame->Action("actOpen");
  chosen = dir.file("run.yvd");
  open->trigger();
  const int rows = frame->Grid().rowCount();
  ASSERT_GT(rows, 0);
  ASSERT_EQ(frame->RecordingTabs().count(), 1);
  frame->Action("actControlStatistic")->trigger();
  frame->Action("actControlTrackOverlay")->trigger();
  ASSERT_TRUE(frame->Action("actControlStatistic")->isChecked());
  ASSERT_TRUE(frame->Action("actControlTrackOverlay")->isChecked());

  chosen = dir.file("run.csv");
  open->trigger();
  EXPECT_EQ(frame->Pins().Count(), 1);
  EXPECT_EQ(frame->RecordingTabs().count(), 0);
  EXPECT_FALSE(frame->Action("actControlStatistic")->isChecked());
  EXPECT_FALSE(frame->Action("actControlTrackOverlay")->isChecked());

  chosen = dir.file("run.yvd");
  open->trigger();
  EXPECT_EQ(frame->Grid().rowCount(), rows);
  EXPECT_EQ(frame->RecordingTabs().count(), 1);
  EXPECT_TRUE(messages.Requests().empty()) << messages.Requests()[0].Text;
}

// The main window's Open box opens in the log folder every time with the
// export's five kinds; a recording whose name is typed opens as well.
TEST_F(MainWindow, TheOpenBoxHasTheExportsFiveKindsInTheLogFolder) {
  auto* frame = qobject_cast<TnxFrameScope*>(form->nxFrameScope1);
  ASSERT_NE(frame, nullptr);
  ForceDirectories(dir.file("drive"));
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("drive/run.yvd"), 200, true));
  std::vector<TFileChoice> asked;
  const TFileChoiceHandler previous = SetFileChoiceHandler([&](TFileChoice& choice) {
    asked.push_back(choice);
    choice.FileName = dir.file("drive/run.yvd");
    return true;
  });
  frame->Action("actOpen")->trigger();
  frame->Action("actOpen")->trigger();
  SetFileChoiceHandler(previous);
  EXPECT_EQ(frame->Grid().rowCount(), 4);
  ASSERT_EQ(asked.size(), 2u);
  for (const TFileChoice& choice : asked) {
    EXPECT_EQ(ExcludeTrailingPathDelimiter(choice.Folder), ExcludeTrailingPathDelimiter(form->Core().Folders.Log));
    EXPECT_EQ(choice.Filter, kScopeExportFilter);
    EXPECT_EQ(choice.FilterIndex, 1);
  }
}

TEST_F(MainWindow, Screenshot) {
  const char* folder = std::getenv("QDEK_SHOT_DIR");
  if (!folder) GTEST_SKIP() << "QDEK_SHOT_DIR not set";
  auto* frame = qobject_cast<TnxFrameScope*>(form->nxFrameScope1);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 3000, true));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("engine.dat"), 3001, 0.01));
  form->resize(1500, 950);
  form->show();
  form->apcMain->setCurrentWidget(form->Page(pcMeasurement));
  QTest::qWait(200);
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("run.yvd"))));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("engine.dat"))));
  frame->Grid().selectAll();
  frame->Action("actGroupScalingByUnits")->trigger();
  frame->Grid().clearSelection();
  frame->Grid().selectRow(1);
  frame->Grid().selectRow(3);
  frame->Action("actGroupScaling")->trigger();
  frame->Action("actCursors")->trigger();
  frame->Chart().ShowCursorsAt(8, 17);
  frame->Chart().OnChangeCursors();
  frame->Grid().selectRow(2);
  if (!frame->PanelAction(TScopePanel::Files)->isChecked()) frame->PanelAction(TScopePanel::Files)->trigger();
  QTest::qWait(300);
  form->grab().save(QString(folder) + "/main-measurement.png");
  QMenu* menu = frame->ColumnMenu();
  menu->popup(frame->Grid().mapToGlobal(QPoint(60, 0)));
  QTest::qWait(300);
  menu->grab().save(QString(folder) + "/column-menu.png");
  if (const char* hold = std::getenv("QDEK_SHOT_HOLD")) QTest::qWait(std::atoi(hold));
  menu->hide();
}

}  // namespace
