// The window's thread while three simulated modules are online, in the
// program's own main window: the simulated adapter with three modules that
// answer in real time, reached through libtessbus.so as the program reaches
// it, and the window shown (offscreen unless QT_QPA_PLATFORM says otherwise),
// so that its painting counts. A precise 1 ms timer on the window's thread
// notes the gap between its ticks: the longest gap, less the 1 ms, is the
// longest the window could not answer a click or a key.
//
// Counters: longest_stall_ms (goal: under 50 ms), stalls_over_16ms (gaps
// longer than a frame at 60 Hz), messages (boxes the window asked, less the
// questions a benchmark answers; 0 where all went well). longest_on_cpu_ms
// and longest_runnable_ms split the longest stall by the kernel's account of
// the thread: the time it ran, and the time it was ready but the scheduler
// ran other work; what remains it was blocked, waiting in a call.
//   BM_OnlineGeneralPage: the General page; the device check runs each second.
//   BM_OnlinePageWalk: each page tab chosen in turn, as a click does, and
//     <page>_ms, the longest stall after choosing that page. The Measurement
//     and Calibration pages talk to the modules on entry; leaving
//     calibration mode waits a tenth of a second for the module.
//   BM_OnlineLiveMeasurement: the Measurement page with all 23 channels
//     running in the scope.
//   BM_OnlineLoadCommit: Load and Commit on the Analog page and the
//     calibration table written from the Calibration page, each from the tool
//     bar as a click runs it, and a node chosen from the node menu (its pages
//     are read), with load_ms, commit_ms, calibration_write_ms and
//     node_change_ms, the longest stall while each ran; node_change_probe_ms
//     the same node change when no device check has answered lately, so that
//     the interface check asks the adapter for traffic; leave_commit_ms
//     changed analog settings left for the Measurement page, the question
//     answered Yes (the commit, then the live measurement's start);
//     startup_read_ms the trace probe and the read at start-up after it.
//   BM_OnlineModulesOff: the modules switched off while the window is
//     online: each second's device check pings without an answer (half a
//     second before the adapter gives up) and asks the adapter for traffic,
//     while a page tab is chosen each second; tab_ms the longest stall after
//     choosing a tab.
#include <benchmark/benchmark.h>

#include "BenchDir.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "QtTestApp.h"
#include "SimCanlib32Setup.h"
#include "SimIoModule.h"
#include "SimWorld.h"
#include "TestSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "moduletool/gui/MainForm.h"
#include "moduletool/gui/MeasurementPage.h"
#include "moduletool/gui/ParameterPages.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "viewer/gui/CFormNXGlobal.h"

using namespace qdek::moduletool;

namespace {

// Inputs that move, so that the scope has curves to draw.
void moveInputs(simbus::SimIoModule* m, int index) {
  simbus::world().scheduleIn(20000, [m, index] {
    const double t = simbus::world().nowUs() / 1e6;
    for (int c = 0; c < 8; ++c)
      m->inputs.adc[size_t(c)] = int16_t(2000 * (c + 1) * std::sin(2 * M_PI * (0.1 + 0.03 * c + 0.05 * index) * t));
    moveInputs(m, index);
  });
}

// Runs the window's event loop for a while.
void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The window thread's times from the scheduler: on a processor, and ready
// but waiting for one (ns).
struct ThreadTimes {
  double onCpu = 0, runnable = 0;
  static ThreadTimes Now() {
    ThreadTimes t;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
      if (std::fscanf(f, "%lf %lf", &t.onCpu, &t.runnable) != 2) t = {};
      std::fclose(f);
    }
    return t;
  }
};

// The 1 ms timer and the gaps between its ticks. For the longest gap it keeps
// how the thread spent it: running the program, ready but kept off a
// processor by the scheduler, or blocked (waiting in a call).
class StallProbe {
 public:
  StallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double gap = double(clock_.nsecsElapsed()) / 1e6 - 1.0;
      clock_.restart();
      const ThreadTimes now = ThreadTimes::Now();
      if (gap > longest_) {
        longest_ = gap;
        longestOnCpu_ = (now.onCpu - times_.onCpu) / 1e6;
        longestRunnable_ = (now.runnable - times_.runnable) / 1e6;
      }
      times_ = now;
      recent_ = std::max(recent_, gap);
      if (gap > 16.0) ++overFrame_;
    });
  }
  void start() {
    clock_.start();
    times_ = ThreadTimes::Now();
    timer_.start();
  }
  // The longest gap's time on a processor and ready for one (ms); the rest
  // of it the thread was blocked.
  double longestOnCpu() const { return longestOnCpu_; }
  double longestRunnable() const { return longestRunnable_; }
  void stop() { timer_.stop(); }
  double longest() const { return longest_; }
  // The longest gap since the last call.
  double takeRecent() { return std::exchange(recent_, 0.0); }
  int overFrame() const { return overFrame_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  ThreadTimes times_;
  double longest_ = 0, longestOnCpu_ = 0, longestRunnable_ = 0;
  double recent_ = 0;
  int overFrame_ = 0;
};

// The program folder, the world with three modules, and the main window on
// them, online once the scan has numbered the three.
class OnlineWindow {
 public:
  OnlineWindow() {
    auto& w = simbus::world();
    w.reset();
    w.keepCallLog = false;
    w.keepWireLog = false;
    w.setRealTime(true);
    simbus::canlib32::addLeaf(w, 0);
    for (int i = 0; i < 3; ++i) {
      auto& m = w.bus(0).addNode<simbus::SimIoModule>(0x1A2B3u + uint32_t(i), uint8_t(i + 1));
      modules.push_back(&m);
      m.start();
      moveInputs(&m, i);
    }
    const std::string program = dir_.file("program") + "/";
    ForceDirectories(program + "ini");
    qdektest::writeAll(program + "ini/devices.ini", "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=500\n");
    nxUtils.SetTempFolder(dir_.file(""));
    TnxGlobal::TOptions g;
    g.DataFolder = dir_.file("data");
    g.ProgramFolder = program;
    g.ProgramIniFile = dir_.file("none.ini");
    global_ = std::make_unique<TfrmGlobal>(g);
    TMainFormCore::TOptions o;
    o.ProgramFolder = program;
    o.TessbusPath = std::string(QDEK_BINARY_DIR) + "/lib/libtessbus.so";
    form = std::make_unique<TfrmMain>(o);
    form->resize(1400, 900);
    form->show();
    QElapsedTimer waited;
    waited.start();
    while (form->apmNodes->actions().size() < 3 && waited.elapsed() < 30000) runFor(100);
  }
  ~OnlineWindow() {
    form.reset();
    global_.reset();
    nxUtils.SetTempFolder("");
    simbus::world().reset();
  }
  OnlineWindow(const OnlineWindow&) = delete;
  OnlineWindow& operator=(const OnlineWindow&) = delete;

  bool online() const { return form->apmNodes->actions().size() == 3; }
  // A click's choice of a page, from within the event loop.
  void choosePage(int code) {
    QTimer::singleShot(0, form.get(), [this, code] { form->apcMain->setCurrentWidget(form->Page(code)); });
  }
  // A click on a tool-bar button, from within the event loop; the loop then
  // runs until the exchanges it started have ended.
  void click(QAction* action) {
    QTimer::singleShot(0, form.get(), [action] { action->trigger(); });
    settle();
  }
  void settle() {
    QElapsedTimer waited;
    waited.start();
    runFor(100);
    while (form->PageSet()->StepsRunning() && waited.elapsed() < 20000) runFor(20);
    runFor(100);
  }
  size_t messages() const { return messages_.Requests().size(); }
  void answer(TModalResult result) { messages_.QueueAnswer(result); }

  std::unique_ptr<TfrmMain> form;
  std::vector<simbus::SimIoModule*> modules;

 private:
  BenchDir dir_;
  THeadlessMessageService messages_;
  TScopedMessageService scoped_{messages_};
  std::unique_ptr<TfrmGlobal> global_;
};

void report(benchmark::State& state, const StallProbe& probe, const OnlineWindow& window, size_t asked = 0) {
  state.counters["longest_stall_ms"] = probe.longest();
  state.counters["longest_on_cpu_ms"] = probe.longestOnCpu();
  state.counters["longest_runnable_ms"] = probe.longestRunnable();
  state.counters["stalls_over_16ms"] = probe.overFrame();
  state.counters["messages"] = double(window.messages() - asked);
}

void BM_OnlineGeneralPage(benchmark::State& state) {
  OnlineWindow window;
  if (!window.online()) return state.SkipWithError("the three modules were not numbered");
  StallProbe probe;
  probe.start();
  for (auto _ : state) runFor(1000);
  probe.stop();
  report(state, probe, window);
}
BENCHMARK(BM_OnlineGeneralPage)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_OnlinePageWalk(benchmark::State& state) {
  OnlineWindow window;
  if (!window.online()) return state.SkipWithError("the three modules were not numbered");
  const std::pair<int, const char*> pages[] = {{pcAnalog, "analog"},
                                               {pcDigital, "digital"},
                                               {pcManufacturer, "manufacturer"},
                                               {pcCalibration, "calibration"},
                                               {pcReprogramming, "reprogramming"},
                                               {pcMeasurement, "measurement"},
                                               {pcGeneral, "general"}};
  std::map<std::string, double> byPage;
  StallProbe probe;
  probe.start();
  for (auto _ : state)
    for (const auto& [code, name] : pages) {
      probe.takeRecent();
      window.choosePage(code);
      runFor(500);
      byPage[name] = std::max(byPage[name], probe.takeRecent());
    }
  probe.stop();
  report(state, probe, window);
  for (const auto& [name, ms] : byPage) state.counters[name + "_ms"] = ms;
}
BENCHMARK(BM_OnlinePageWalk)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OnlineLiveMeasurement(benchmark::State& state) {
  OnlineWindow window;
  if (!window.online()) return state.SkipWithError("the three modules were not numbered");
  window.choosePage(pcMeasurement);
  runFor(200);
  auto* page = window.form->Page(pcMeasurement)->findChild<TMeasurementPage*>();
  if (!page) return state.SkipWithError("no Measurement page");
  page->actAllAdd->trigger();
  runFor(1000);
  StallProbe probe;
  probe.start();
  for (auto _ : state) runFor(1000);
  probe.stop();
  report(state, probe, window);
}
BENCHMARK(BM_OnlineLiveMeasurement)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_OnlineLoadCommit(benchmark::State& state) {
  OnlineWindow window;
  if (!window.online()) return state.SkipWithError("the three modules were not numbered");
  TfrmMain& form = *window.form;
  auto* rate = form.Page(pcAnalog)->findChild<QComboBox*>("ecbADC_Rate03");
  if (!rate) return state.SkipWithError("no rate combo on the Analog page");
  double load = 0, commit = 0, calibration = 0, node = 0, nodeProbe = 0, leaveCommit = 0, startup = 0;
  size_t asked = 0;  // the questions on leaving the page, answered Yes
  StallProbe probe;
  probe.start();
  for (auto _ : state) {
    window.choosePage(pcAnalog);
    window.settle();
    probe.takeRecent();
    window.click(form.actLoad);
    load = std::max(load, probe.takeRecent());
    // Another node from the node menu: its pages are read.
    probe.takeRecent();
    window.click(form.apmNodes->actions().at(1));
    window.click(form.apmNodes->actions().at(0));
    node = std::max(node, probe.takeRecent());
    // The user picks the rate shown again: the page counts as edited.
    emit rate->activated(rate->currentIndex());
    probe.takeRecent();
    window.click(form.actCommit);
    commit = std::max(commit, probe.takeRecent());
    window.choosePage(pcCalibration);
    window.settle();
    // Load on the Calibration page reads the module's table and offers it
    // to Commit.
    window.click(form.actLoad);
    if (!form.actCommit->isEnabled()) return state.SkipWithError("Commit stayed off in calibration mode");
    probe.takeRecent();
    window.click(form.actCommit);
    calibration = std::max(calibration, probe.takeRecent());

    // The node change when the last device check that answered is long past.
    TModuleTool& tool = *form.Core().Tool;
    window.choosePage(pcAnalog);
    window.settle();
    tool.Clock = [] { return Now() + 1.0; };
    probe.takeRecent();
    window.click(form.apmNodes->actions().at(1));
    window.click(form.apmNodes->actions().at(0));
    nodeProbe = std::max(nodeProbe, probe.takeRecent());
    tool.Clock = nullptr;

    // Changed settings left for the Measurement page, saved on the way.
    emit rate->activated(rate->currentIndex());
    window.answer(mrYes);
    const size_t before = window.messages();
    probe.takeRecent();
    window.choosePage(pcMeasurement);
    window.settle();
    if (window.messages() != before + 1) return state.SkipWithError("leaving the page asked no question");
    ++asked;
    leaveCommit = std::max(leaveCommit, probe.takeRecent());
    window.choosePage(pcGeneral);
    window.settle();

    // The trace probe, then the read at start-up.
    tool.FStartupLoadDone = false;
    form.Core().Config.LoadData = true;
    bool read = false;
    const auto startupLoad = form.Core().OnStartupLoad;
    form.Core().OnStartupLoad = [&read, startupLoad] {
      read = true;
      startupLoad();
    };
    form.Core().StartTraceProbe();
    probe.takeRecent();
    form.RefreshFromCore();
    QElapsedTimer probing;
    probing.start();
    while (!read && probing.elapsed() < 5000) runFor(50);
    window.settle();
    form.Core().OnStartupLoad = startupLoad;
    startup = std::max(startup, probe.takeRecent());
    if (!read) return state.SkipWithError("the read at start-up did not run");
  }
  window.choosePage(pcGeneral);
  window.settle();
  probe.stop();
  report(state, probe, window, asked);
  state.counters["load_ms"] = load;
  state.counters["commit_ms"] = commit;
  state.counters["calibration_write_ms"] = calibration;
  state.counters["node_change_ms"] = node;
  state.counters["node_change_probe_ms"] = nodeProbe;
  state.counters["leave_commit_ms"] = leaveCommit;
  state.counters["startup_read_ms"] = startup;
}
BENCHMARK(BM_OnlineLoadCommit)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OnlineModulesOff(benchmark::State& state) {
  OnlineWindow window;
  if (!window.online()) return state.SkipWithError("the three modules were not numbered");
  window.choosePage(pcGeneral);
  window.settle();
  {
    std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    for (auto* m : window.modules) m->silent = true;
  }
  // The first check without an answer turns the status bar offline.
  runFor(2500);
  if (window.form->Core().FOnline) return state.SkipWithError("the window stayed online");
  double tab = 0;
  bool analog = true;
  StallProbe probe;
  probe.start();
  for (auto _ : state) {
    probe.takeRecent();
    window.choosePage(analog ? pcAnalog : pcGeneral);
    analog = !analog;
    runFor(250);
    tab = std::max(tab, probe.takeRecent());
    runFor(750);
  }
  probe.stop();
  report(state, probe, window);
  state.counters["tab_ms"] = tab;
}
BENCHMARK(BM_OnlineModulesOff)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // No display needed; a real one may be asked for with QT_QPA_PLATFORM.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qdektest::qtApp();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
