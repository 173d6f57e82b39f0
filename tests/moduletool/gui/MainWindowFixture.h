#pragma once
// The module tool's main window over simulated modules: the simulated
// adapter on bus 0 with the modules a test puts there, a program folder whose
// devices.ini names the adapter's channel, the viewer's state form, scripted
// message boxes, and the window opened as the program opens it, its pauses
// and its clock taken from bus time. The window's safety and device-check
// timers run but tick only when a test ticks them: on a loaded machine the
// event loop turns late, and a tick of their own would put a ping, a probe or
// a firmware package between the exchanges a test counts.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "QtTestApp.h"
#include "ScriptedFileBoxes.h"
#include "SimCanlib32Setup.h"
#include "SimIoModule.h"
#include "SimWorld.h"
#include "TestSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "moduletool/TConvTableManager.h"
#include "moduletool/gui/MainForm.h"
#include "moduletool/gui/ParameterPages.h"
#include "moduletool/gui/ReprogrammingPage.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "viewer/gui/CFormNXGlobal.h"

namespace qdektest {

class SimMainWindow : public ::testing::Test {
 protected:
  // The world and the program folder; a test's own SetUp adds its modules
  // and then opens the window.
  void SetUp() override {
    qtApp();
    auto& w = simbus::world();
    w.reset();
    simbus::canlib32::addLeaf(w, 0);
    program = dir.file("program") + "/";
    ForceDirectories(program + "ini");
    writeAll(program + "ini/devices.ini", "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=500\n");
    // Temporary files stay in the test's folder.
    nxUtils.SetTempFolder(dir.file(""));
    TnxGlobal::TOptions g;
    g.DataFolder = dir.file("data");
    g.ProgramFolder = program;
    g.ProgramIniFile = dir.file("none.ini");
    global = std::make_unique<TfrmGlobal>(g);
  }
  void TearDown() override {
    form.reset();
    global.reset();
    nxUtils.SetTempFolder("");
    simbus::world().reset();
  }

  // A running module on the bus.
  simbus::SimIoModule& addModule(uint32_t serial, uint8_t node) {
    auto& m = simbus::world().bus(0).addNode<simbus::SimIoModule>(serial, node);
    m.start();
    return m;
  }

  // The module the calibration and page cases share: running at node 1, its
  // groups at 100 ms, a rate the combos offer, its calibration frames every 5 ms.
  simbus::SimIoModule& addModuleAtOfferedRates() {
    simbus::SimIoModule& m = addModule(0x1A2B3u, 1);
    m.calibrationFramePeriodUs = 5000;
    for (auto& g : m.editConfig().groups) g.rate = 0x13;
    return m;
  }

  void open() {
    qdek::moduletool::TMainFormCore::TOptions o;
    o.ProgramFolder = program;
    o.TessbusPath = std::string(QDEK_BINARY_DIR) + "/lib/libtessbus.so";
    o.Sleep = [](uint32_t ms) { simbus::world().advanceMs(ms); };
    form = std::make_unique<TfrmMain>(o);
    // Whether modules answered lately is judged by bus time, not by how long
    // the machine took to get there.
    form->Core().Tool->Clock = [] { return EncodeDate(2024, 3, 5) + simbus::world().nowMs() / 86400000.0; };
    form->tmrSafetyDelay->blockSignals(true);
    form->tmrCheckDevices->blockSignals(true);
  }

  // The page shown as the program shows it, and the sequence its entry
  // started with the modules run to its end, its pauses in bus time.
  void showPage(int code) {
    form->apcMain->setCurrentWidget(form->Page(code));
    form->PageSet()->FinishSteps();
  }
  // A tool-bar button, and the exchanges it started with the modules run to
  // their end as the event loop would run them, pauses in bus time.
  void click(QAction* action) {
    action->trigger();
    form->PageSet()->FinishSteps();
  }
  QComboBox* combo(int page, const char* name) { return form->Page(page)->findChild<QComboBox*>(name); }

  // A bit rate chosen in the General page's box and committed, the question
  // answered Yes: the wait for the modules and the adapter begins.
  void commitBitRate(const char* rate) {
    const int item = form->ecbBitRate->findText(rate);
    ASSERT_GE(item, 0);
    form->ecbBitRate->setCurrentIndex(item);
    emit form->ecbBitRate->activated(item);
    messages.QueueAnswer(mrYes);
    form->actCommit->trigger();
    form->PageSet()->FinishSteps();
  }

  // 100 ms of bus time with the window handing the trace on, then the safety
  // timer's tick.
  void safetyTick() {
    for (int i = 0; i < 100; ++i) {
      simbus::world().advanceMs(1);
      form->Core().Pump();
    }
    form->tmrSafetyDelayTimer();
  }

  // The start's traffic probe: its ticks, each a tenth of a second of bus
  // time; the start's bit-rate scan runs in the window's steps, and the tick
  // comes again after it.
  void runStartProbe() {
    for (int tick = 0; tick < 10; ++tick) {
      form->tmrSafetyDelayTimer();
      simbus::world().advanceMs(100);
    }
    settle();
    form->tmrSafetyDelayTimer();
  }

  // A firmware file chosen through the Reprogramming page's Load.
  void loadFirmware(const std::string& path) {
    auto* page = form->findChild<qdek::moduletool::TReprogrammingPage*>();
    ASSERT_NE(page, nullptr);
    page->ChooseFile = [path](const std::string&) { return path; };
    showPage(qdek::moduletool::pcReprogramming);
    click(form->actLoad);
  }

  // How many frames the wire holds, and the command bytes of the requests to
  // the modules since it held `from`. The wire is read under the world's
  // lock: an exchange aside writes it.
  static size_t wireSize() {
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    return simbus::world().bus(0).wire.size();
  }
  static std::vector<int> commandsSince(size_t from) {
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    const auto& wire = simbus::world().bus(0).wire;
    std::vector<int> out;
    for (size_t i = from; i < wire.size(); ++i)
      if (wire[i].id == 0x7E5) out.push_back(wire[i].data[0]);
    return out;
  }

  // The event loop until the window's sequences and the device check have
  // ended: pings and probes collect their answers on a thread of their own.
  void settle() {
    QElapsedTimer waited;
    waited.start();
    while ((form->PageSet()->StepsRunning() || form->Core().CheckDevicesBusy()) && waited.elapsed() < 20000) {
      QCoreApplication::processEvents();
      QThread::usleep(200);
    }
  }

  TempDir dir;
  std::string program;
  THeadlessMessageService messages;
  TScopedMessageService scoped{messages};
  // Save boxes (the calibration report's) take the file they propose.
  ProposedFileBoxes fileBoxes;
  std::unique_ptr<TfrmGlobal> global;
  std::unique_ptr<TfrmMain> form;
};

// A conversion table "Pressure" (0 mV gives 0 bar, 500 mV 50 bar) stored in
// the tool's table folder, as the table editor stores one.
inline void StorePressureTable(qdek::moduletool::TConvTableManager& conv) {
  qdek::moduletool::TConvTableData table;
  table.Name = "Pressure";
  table.XUnits = "mV";
  table.YUnits = "bar";
  conv.StoreTable(table, -1);
  for (auto [x, y] : {std::pair{0.0, 0.0}, {500.0, 50.0}}) {
    qdek::moduletool::TConvTablePoint p{x, y};
    conv.AddPoint(p, conv.GetTableCount() - 1);
  }
  ASSERT_TRUE(conv.SaveToFiles(false));
}

}  // namespace qdektest
