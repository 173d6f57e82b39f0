// The main window online with three simulated modules, driven as a user
// drives it: the node menu after the scan, Load and Commit on the chosen
// node, the settings a restart brings back, a firmware run that keeps
// the window to itself, and pages that start without the adapter's probe
// while the modules answer.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FirmwareImage.h"
#include "MainWindowFixture.h"
#include "SimVendorSetup.h"
#include "moduletool/gui/MeasurementPage.h"
#include "moduletool/gui/ParameterPage.h"
#include "moduletool/gui/ParameterPages.h"
#include "moduletool/gui/ReprogrammingPage.h"
#include "moduletool/gui/StatusMessageGrid.h"
#include "platform/IniFiles.h"
#include "tools/DBCProcess.h"

using namespace qdek::moduletool;

namespace {

// Calls back as its object gets one kind of event.
class TEventWatch : public QObject {
 public:
  TEventWatch(QObject* watched, QEvent::Type type, std::function<void()> seen)
      : watched_(watched), type_(type), seen_(std::move(seen)) {
    watched_->installEventFilter(this);
  }
  ~TEventWatch() override { watched_->removeEventFilter(this); }
  TEventWatch(const TEventWatch&) = delete;
  TEventWatch& operator=(const TEventWatch&) = delete;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == watched_ && event->type() == type_) seen_();
    return false;
  }

 private:
  QObject* watched_;
  QEvent::Type type_;
  std::function<void()> seen_;
};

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
    runStartProbe();
    for (int check = 0; check < 12 && form->apmNodes->actions().size() < 3; ++check) {
      form->tmrCheckDevicesTimer();
      settle();
      simbus::world().advanceMs(1000);
    }
  }

  // The first three bytes of each request to the modules since from. The
  // logs are read under the world's lock: an exchange aside writes them.
  static std::vector<std::array<uint8_t, 3>> requests(size_t from) {
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    const auto& wire = simbus::world().bus(0).wire;
    std::vector<std::array<uint8_t, 3>> out;
    for (size_t i = from; i < wire.size(); ++i)
      if (wire[i].id == 0x7E5) out.push_back({wire[i].data[0], wire[i].data[1], wire[i].data[2]});
    return out;
  }
  // The modules' replies since from.
  static size_t replies(size_t from) {
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    const auto& wire = simbus::world().bus(0).wire;
    return static_cast<size_t>(std::count_if(wire.begin() + static_cast<std::ptrdiff_t>(std::min(from, wire.size())),
                                             wire.end(), [](const simbus::Frame& f) { return f.id == 0x7E4; }));
  }
  // The event loop until the window's sequence ends; how many different
  // counts of sent requests it came round to while the sequence ran.
  size_t runSteps(size_t from) {
    TParameterPages& pages = *form->PageSet();
    std::set<size_t> between;
    QElapsedTimer waited;
    waited.start();
    while (pages.StepsRunning() && waited.elapsed() < 20000) {
      QCoreApplication::processEvents();
      if (pages.StepsRunning() && !requests(from).empty()) between.insert(requests(from).size());
    }
    return between.size();
  }
  // The event loop until the window's sequence ends; what the progress bar
  // showed from its start, in its order, as value and maximum: the bar as it
  // is when the loop starts, each value the window gives it while it is
  // shown, and the value it has as it is shown. Taken as the window sets
  // them, since a loaded machine may run several of the sequence's steps in
  // one turn of the loop.
  std::vector<std::pair<int, int>> barWhileStepsRun() {
    QProgressBar* bar = form->pbProgress;
    std::vector<std::pair<int, int>> shown;
    const auto note = [&] {
      const std::pair<int, int> now{bar->value(), bar->maximum()};
      if (shown.empty() || shown.back() != now) shown.push_back(now);
    };
    const QMetaObject::Connection changed = QObject::connect(bar, &QProgressBar::valueChanged, [&] {
      if (!bar->isHidden()) note();
    });
    TEventWatch showing(bar, QEvent::ShowToParent, note);
    if (!bar->isHidden()) note();
    QElapsedTimer waited;
    waited.start();
    while (form->PageSet()->StepsRunning() && waited.elapsed() < 20000) QCoreApplication::processEvents();
    QObject::disconnect(changed);
    return shown;
  }
  std::vector<std::string> statusSince(size_t from) const {
    std::vector<std::string> out;
    const auto& entries = form->Core().Status.Entries();
    for (size_t i = from; i < entries.size(); ++i) out.push_back(entries[i].Comment);
    return out;
  }

  // The adapter's functions called since from, but for its reads, whose
  // count follows the modules' own traffic meanwhile (and its handles count
  // on with every opening).
  static std::vector<std::string> adapterCalls(size_t from) {
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    std::vector<std::string> out;
    const auto& calls = simbus::world().calls();
    for (size_t i = from; i < calls.size(); ++i)
      if (calls[i].library == "canlib32" && calls[i].function != "canRead") out.push_back(calls[i].function);
    return out;
  }
  // What the window and devices.ini show of the chosen interface.
  std::vector<std::string> interfaceState() {
    TMainFormCore& core = form->Core();
    std::vector<std::string> out(core.StatusBar.Panels.begin(), core.StatusBar.Panels.end());
    out.push_back(std::to_string(core.GetChannel(core.Tool->FSelectedChannel).Connected));
    out.push_back(std::to_string(core.FSelectedDeviceType));
    out.push_back(form->ecbBitRate->currentText().toStdString());
    out.push_back(form->actInterface->isEnabled() ? "interface" : "-");
    out.push_back(core.SafetyDelayEnabled ? "safety" : "-");
    std::vector<std::string> devices;
    TMemIniFile(program + "ini/devices.ini").GetStrings(devices);
    out.insert(out.end(), devices.begin(), devices.end());
    return out;
  }
  // The window's interface sequence started by click: it returns before the
  // adapter is called, the interface group waits greyed, and the sequence
  // ends with the calls (since from) that a run at one go made.
  void expectInterfaceSteps(const std::function<void()>& click, const std::vector<std::string>& callsAtOnce) {
    // The library's own timers, which the window's pump runs, stay out of
    // the comparison.
    form->tmrPump->stop();
    const size_t from = simbus::world().calls().size();
    click();
    EXPECT_TRUE(adapterCalls(from).empty());
    EXPECT_TRUE(form->PageSet()->StepsRunning());
    EXPECT_TRUE(form->InterfaceRunning());
    EXPECT_FALSE(form->twDevFilter->isEnabled());
    EXPECT_FALSE(form->actInterface->isEnabled());
    runSteps(wireSize());
    EXPECT_FALSE(form->InterfaceRunning());
    EXPECT_TRUE(form->twDevFilter->isEnabled());
    EXPECT_EQ(adapterCalls(from), callsAtOnce);
    form->tmrPump->start();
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
  // So does the text field of the box at the window's smallest size (the box
  // draws a tab as a blank).
  form->resize(form->minimumSize());
  QCoreApplication::processEvents();
  ASSERT_EQ(form->width(), 800);
  QStyleOptionComboBox field;
  field.initFrom(form->ecbNodeID);
  field.rect = form->ecbNodeID->rect();
  const QRect text = form->ecbNodeID->style()->subControlRect(QStyle::CC_ComboBox, &field, QStyle::SC_ComboBoxEditField,
                                                              form->ecbNodeID);
  for (int i = 0; i < form->ecbNodeID->count(); ++i) {
    const QString shown = form->ecbNodeID->itemText(i).replace('\t', ' ');
    EXPECT_GE(text.width() - 2, form->ecbNodeID->fontMetrics().horizontalAdvance(shown)) << shown.toStdString();
  }
  form->resize(1180, 780);
  QCoreApplication::processEvents();
  // Its drop-down list shows them too, as the node menu does.
  for (int i = 0; i < 3; ++i) {
    const QModelIndex item = form->ecbNodeID->model()->index(i, 0);
    auto* shown = qobject_cast<QStyledItemDelegate*>(form->ecbNodeID->itemDelegate());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->displayText(item.data(), QLocale()), items[i]->text());
  }

  // Node 3 from the menu: its pages are read (Load at change Node).
  items[2]->trigger();
  EXPECT_EQ(form->ecbNodeID->currentIndex(), 2);
  EXPECT_EQ(form->Core().Tool->SelectedNode(), 3);
  EXPECT_TRUE(items[2]->isChecked());
  EXPECT_FALSE(items[0]->isChecked());
  showPage(pcAnalog);
  EXPECT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x1A1");
  click(form->actLoad);
  EXPECT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x1A1");
  // The module's own rate shows, though the list dropped it.
  EXPECT_EQ(combo(pcAnalog, "ecbADC_Rate03")->currentText(), "500 ms");

  // Commit writes node 3 alone, at the rate shown; Load reads it back.
  QLineEdit* id = combo(pcAnalog, "ecbADC_ID03")->lineEdit();
  id->selectAll();
  QTest::keyClicks(id, "2f0");
  QTest::keyClick(id, Qt::Key_Return);
  click(form->actCommit);
  EXPECT_EQ(modules[2]->stored().groups[0].id, 0x2F0u);
  EXPECT_EQ(modules[2]->stored().groups[0].rate, 0x53);
  bool said = false;
  for (const auto& e : form->Core().Status.Entries()) said = said || e.Comment == "Node 3: the parameters are stored.";
  EXPECT_TRUE(said);
  EXPECT_EQ(modules[0]->stored().groups[0].id, 0x181u);
  EXPECT_EQ(modules[1]->stored().groups[0].id, 0x191u);
  combo(pcAnalog, "ecbADC_ID03")->setEditText("");
  click(form->actLoad);
  EXPECT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x2F0");
}

// The DBC export of all modules reads each module through the pages; after
// it the pages, the status bar and the node box show the chosen module again,
// and Commit writes that module's own values into it.
TEST_F(OnlineWindow, AnExportOfAllModulesLeavesTheChosenModulesValues) {
  form->Core().Tool->OpenDocument = [](const std::string&) {};
  goOnline();
  showPage(pcManufacturer);
  click(form->actLoad);
  showPage(pcDigital);
  click(form->actLoad);
  // The status bar's serial number is the pages' own.
  auto shown = [this] {
    form->RefreshFromCore();
    return std::vector<std::string>{combo(pcDigital, "ecbDigit_ID_Out")->currentText().toStdString(),
                                    combo(pcAnalog, "ecbADC_ID03")->currentText().toStdString(),
                                    form->Core().Tool->Pages.SerialNumber,
                                    form->ecbNodeID->currentText().toStdString().substr(0, 1)};
  };
  const std::vector<std::string> node1{"0x201", "0x181", "0001A2B3", "1"};
  ASSERT_EQ(shown(), node1);
  auto* measurement = form->findChild<TMeasurementPage*>();
  std::vector<std::string> files;
  measurement->Dbc().ChooseSaveFile = [&](const std::string&, const std::string& proposed, bool) {
    files.push_back(dir.file(proposed));
    return files.back();
  };
  messages.QueueAnswer(mrYes);  // a file per module, and the one of all
  measurement->actExport->trigger();
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(shown(), node1);

  QComboBox* rate = combo(pcDigital, "ecbDigit_Rate_In");
  rate->setFocus();
  QTest::keyClick(rate, Qt::Key_Up);
  click(form->actCommit);
  EXPECT_EQ(modules[0]->stored().outputId, 0x201u);
  EXPECT_EQ(modules[0]->stored().groups[0].id, 0x181u);
  EXPECT_EQ(modules[2]->stored().outputId, 0x203u);
  EXPECT_EQ(shown(), node1);

  // Node 3's own file (the second asked for: the export went from node 2
  // round to node 1) chooses node 3: its values, and the node box and the
  // node menu say so.
  EXPECT_NE(files[1].find("_SN_0001A2B5.dbc"), std::string::npos);
  measurement->ChooseDbcFile = [&](const std::string&) { return files[1]; };
  measurement->actImport->trigger();
  EXPECT_EQ(combo(pcDigital, "ecbDigit_ID_Out")->currentText(), "0x203");
  EXPECT_EQ(form->ecbNodeID->currentIndex(), 2);
  EXPECT_TRUE(form->apmNodes->actions()[2]->isChecked());
  EXPECT_FALSE(form->apmNodes->actions()[0]->isChecked());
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

// The modules are never asked for their wake-up and sleep identifiers: the
// boxes keep what was typed and committed, through Load, a node change and a
// restart, and the modules hold what Commit wrote.
TEST_F(OnlineWindow, WakeUpAndSleepIdentifiersKeepWhatWasCommitted) {
  goOnline();
  showPage(pcGeneral);
  const auto type = [this](const char* name, const char* text) {
    QLineEdit* edit = combo(pcGeneral, name)->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  };
  type("ecbWakeUp", "300");
  type("ecbSleep", "18ff0001");
  click(form->actCommit);
  EXPECT_EQ(modules[0]->stored().wakeUpId, 0x300u);
  EXPECT_EQ(modules[0]->stored().sleepId, 0x18FF0001u);
  const auto shown = [this] {
    return std::vector<std::string>{combo(pcGeneral, "ecbWakeUp")->currentText().toStdString(),
                                    combo(pcGeneral, "ecbSleep")->currentText().toStdString()};
  };
  const std::vector<std::string> typed{"0x300", "0x18FF0001"};
  click(form->actLoad);
  EXPECT_EQ(shown(), typed);
  form->apmNodes->actions()[1]->trigger();
  form->PageSet()->FinishSteps();
  ASSERT_EQ(form->Core().Tool->SelectedNode(), 2);
  EXPECT_EQ(shown(), typed);
  form.reset();

  open();
  EXPECT_EQ(shown(), typed);
  goOnline();
  showPage(pcGeneral);
  click(form->actLoad);
  EXPECT_EQ(shown(), typed);
}

// Choices put back at start-up work as the same choices made by hand: the
// values' units, the controls a pin function uses, the sleep time.
TEST_F(OnlineWindow, RestoredChoicesTakeEffectAsIfChosen) {
  QComboBox* units = combo(pcAnalog, "ecbADCUnits");
  units->setFocus();
  QTest::keyClick(units, Qt::Key_Down);
  ASSERT_EQ(units->currentText(), "Volts");
  EXPECT_EQ(form->Core().Tool->ConvTables.AdcUnits, 1000u);
  QComboBox* function = combo(pcDigital, "ecbFunction1");
  for (int i = 0; i < 5; ++i) QTest::keyClick(function, Qt::Key_Down);
  ASSERT_EQ(function->currentText(), "Event counter");
  form->Page(pcGeneral)->findChild<QGroupBox*>("ergSleepMode")->findChildren<QRadioButton*>()[1]->click();
  auto chosen = [this] {
    return std::vector<bool>{form->Core().Tool->ConvTables.AdcUnits == 1000,
                             combo(pcDigital, "ecbCAN_ID_IN1")->isEnabled(),
                             combo(pcDigital, "ecbPWM_Rate1")->isEnabled(),
                             form->Page(pcDigital)->findChild<QGroupBox*>("ergPWM_Edge1")->isEnabled(),
                             form->Page(pcGeneral)->findChild<QSpinBox*>("ae_SleepTime")->isEnabled()};
  };
  const std::vector<bool> all(5, true);
  EXPECT_EQ(chosen(), all);
  form.reset();

  open();
  EXPECT_EQ(combo(pcAnalog, "ecbADCUnits")->currentText(), "Volts");
  EXPECT_EQ(chosen(), all);
  EXPECT_FALSE(form->actCommit->isEnabled());
}

// Commit stores what the page shows, or says what it left out and why: after
// Default the identifier boxes are empty, no group is stored in silence, and
// the last line says what was not stored. On the Reprogramming page Commit
// waits for an image to program.
TEST_F(OnlineWindow, CommitSaysWhatItDidNotStore) {
  form->Core().Tool->OpenDocument = [](const std::string&) {};
  goOnline();
  const QList<QAction*> nodes = form->apmNodes->actions();
  ASSERT_EQ(nodes.size(), 3);
  nodes[1]->trigger();
  ASSERT_EQ(form->Core().Tool->SelectedNode(), 2);
  showPage(pcAnalog);
  click(form->actLoad);
  const auto before = modules[1]->stored();
  // Default on the Analog page alone: the digital groups keep the module's.
  click(form->actDefault);
  ASSERT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "");
  size_t from = form->Core().Status.Entries().size();
  click(form->actCommit);
  auto said = statusSince(from);
  EXPECT_NE(std::find(said.begin(), said.end(),
                      "'ADC (0-3) CAN ID' is empty: the group and those written after it are not stored."),
            said.end());
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[said.size() - 2], "Node 2: Commit stored the digital channels.");
  EXPECT_EQ(said.back(), "Node 2: Commit did not store the analog channels.");
  EXPECT_EQ(form->Core().Status.Entries().back().MsgType, smError);
  EXPECT_EQ(modules[1]->stored().groups[0].id, before.groups[0].id);
  // The grid's last row is that line.
  QCoreApplication::processEvents();
  const int rows = form->asgStatusMessages->rowCount();
  ASSERT_GT(rows, 1);
  EXPECT_EQ(form->asgStatusMessages->item(rows - 1, 3)->text().toStdString(), said.back());

  showPage(pcDigital);
  click(form->actDefault);
  ASSERT_EQ(combo(pcDigital, "ecbDigit_ID_In")->currentText(), "");
  from = form->Core().Status.Entries().size();
  click(form->actCommit);
  said = statusSince(from);
  EXPECT_EQ(std::find_if(said.begin(), said.end(),
                         [](const std::string& line) { return line.find(": Commit stored") != std::string::npos; }),
            said.end());
  EXPECT_NE(std::find(said.begin(), said.end(),
                      "'Digital Inputs Status CAN ID' is empty: the group and those written after it are not stored."),
            said.end());
  EXPECT_EQ(said.back(), "Node 2: Commit did not store the analog channels and the digital channels.");
  EXPECT_EQ(modules[1]->stored().groups[0].id, before.groups[0].id);

  showPage(pcReprogramming);
  form->tmrCheckDevicesTimer();
  settle();
  form->RefreshFromCore();
  EXPECT_FALSE(form->actCommit->isEnabled());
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
  click(form->actLoad);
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
  click(form->actLoad);
  QLineEdit* id = combo(pcAnalog, "ecbADC_ID03")->lineEdit();
  id->selectAll();
  QTest::keyClicks(id, "181");
  QTest::keyClick(id, Qt::Key_Return);
  click(form->actCommit);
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
// in their order, stops at 250, shows it and keeps it for the channel. It
// runs a step at a time, the adapter's probes aside, with the calls, the
// messages and the end state of a scan at one go.
TEST_F(OnlineWindow, BaudRateScanFindsTheModulesRateAndKeepsIt) {
  for (auto* m : modules) m->bitRate = 250000;
  // Both scans start alike: the window opened with the modules at 250.
  form.reset();
  open();
  const size_t from = simbus::world().calls().size();
  size_t status = form->Core().Status.Entries().size();
  form->Core().ManualSpeedScan();
  form->ecbBitRate->setCurrentText(QString::fromStdString(form->Core().BitRateText));
  form->RefreshFromCore();
  const auto callsAtOnce = adapterCalls(from);
  const auto stateAtOnce = interfaceState();
  const auto saidAtOnce = statusSince(status);

  // The same start again: the channel's rate back at 500, the window opened
  // anew; the scan button runs a step at a time, the probes aside.
  form.reset();
  {
    TMemIniFile devices(program + "ini/devices.ini");
    devices.WriteString("Kvaser Leaf Light HS", "RATE_1", "500");
    devices.UpdateFile();
  }
  open();
  ASSERT_EQ(form->ecbBitRate->currentText(), "500 kbit/s");
  status = form->Core().Status.Entries().size();
  expectInterfaceSteps([&] { form->btnManualSpeedScan->click(); }, callsAtOnce);
  EXPECT_EQ(interfaceState(), stateAtOnce);
  EXPECT_EQ(statusSince(status), saidAtOnce);
  EXPECT_EQ(form->ecbBitRate->currentText(), "250 kbit/s");
  const TMemIniFile devices(program + "ini/devices.ini");
  EXPECT_EQ(devices.ReadString("Kvaser Leaf Light HS", "RATE_1", ""), "250");
  EXPECT_NE(std::find(saidAtOnce.begin(), saidAtOnce.end(), "Baud rate is set on 250 kbit/s"), saidAtOnce.end());
}

// No module answers at any rate (the modules switched off): the Interface
// action's scan tries every rate and warns; the bit-rate combo goes back to
// the rate chosen before, while the adapter stays at the last rate tried,
// which the status bar names and devices.ini keeps, as each rate's opening
// of the channel stores it. The next start opens the channel at that rate.
TEST_F(OnlineWindow, AScanThatFindsNoModuleLeavesTheLastRateTried) {
  goOnline();
  for (auto* m : modules) m->silent = true;
  // Device checks until the window shows the modules gone.
  for (int check = 0; check < 5 && !form->actInterface->isEnabled(); ++check) {
    form->tmrCheckDevicesTimer();
    settle();
    simbus::world().advanceMs(1000);
  }
  ASSERT_TRUE(form->actInterface->isEnabled());
  const auto panel = [&](int i) { return form->findChild<QLabel*>(QString("sbPanel%1").arg(i))->text().toStdString(); };
  const auto stored = [&] {
    return TMemIniFile(program + "ini/devices.ini").ReadString("Kvaser Leaf Light HS", "RATE_1", "");
  };
  ASSERT_EQ(panel(6), "500 kbit/s");
  const size_t said = form->Core().Status.Entries().size();
  form->actInterface->trigger();
  // The bar counts the rates tried; at the last one it is full and goes.
  EXPECT_EQ(barWhileStepsRun(), (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}}));
  EXPECT_TRUE(form->pbProgress->isHidden());
  const auto saidNow = statusSince(said);
  const std::vector<std::string> tail(saidNow.end() - std::min<size_t>(saidNow.size(), 3), saidNow.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"Baud rate scanning ...", "Check the Q-Dek is turned on.", "Check the cables."}));
  EXPECT_EQ(form->ecbBitRate->currentText(), "500 kbit/s");
  EXPECT_EQ(form->Core().BitRateText, "500 kbit/s");
  EXPECT_EQ(panel(1), "OFF Line");
  EXPECT_EQ(panel(6), "125 kbit/s");
  EXPECT_EQ(stored(), "125");

  form.reset();
  open();
  EXPECT_EQ(form->ecbBitRate->currentText(), "125 kbit/s");
  EXPECT_EQ(panel(6), "125 kbit/s");
}

// Modules quiet when the program starts that answer before its scan: the
// scan finds their traffic and says once that the device woke up.
TEST_F(OnlineWindow, ADeviceQuietAtTheStartIsSaidToWakeUpOnce) {
  for (auto* m : modules) m->silent = true;
  form.reset();
  open();
  for (auto* m : modules) m->silent = false;
  const size_t said = form->Core().Status.Entries().size();
  runStartProbe();
  const auto awake = [&] {
    const auto list = statusSince(said);
    return std::count(list.begin(), list.end(), "The Q-Dek device is awaken.");
  };
  EXPECT_EQ(awake(), 1);
  const auto& entries = form->Core().Status.Entries();
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [](const auto& e) { return e.Comment == "The Q-Dek device is awaken."; });
  ASSERT_NE(it, entries.end());
  EXPECT_EQ(it->MsgType, smDone);
  EXPECT_EQ(it->Ident, "Device");
  // The next scan finds the traffic without a word.
  form->Core().Tool->FStartupLoadDone = false;
  form->Core().Tool->ScanBitRate();
  EXPECT_EQ(awake(), 1);
}

// From a running live measurement straight to the Calibration page: the
// measurement ends first, calibration mode keeps its trace and timer, and
// the page shows the samples: the box under "Last sample" the raw reading of
// the block's last sample frame, as the channel's own box does.
TEST_F(OnlineWindow, CalibrationAfterLiveMeasurementTakesSamples) {
  modules[0]->inputs.calibration.fill(-2);
  goOnline();
  showPage(pcManufacturer);
  click(form->actLoad);
  showPage(pcMeasurement);
  ASSERT_TRUE(form->Core().Tool->FLiveMeasurement);
  showPage(pcCalibration);
  ASSERT_TRUE(form->Core().Tool->FCalibrationMode);
  EXPECT_FALSE(form->Core().Tool->FLiveMeasurement);
  EXPECT_TRUE(form->Core().NetQuay->Tracing());
  EXPECT_TRUE(form->tmrSafetyDelay->isActive());
  for (int tick = 0; tick < 15; ++tick) safetyTick();
  QWidget* page = form->Page(pcCalibration);
  EXPECT_EQ(page->findChild<QLineEdit*>("aeSamples")->text(), "-2");
  EXPECT_EQ(page->findChild<QLabel*>("lSamples")->text(), "Last sample");
  const int channel = form->Core().Tool->FCalChannel;
  EXPECT_EQ(page->findChild<QLineEdit*>(QString("aeChannel%1").arg(channel + 1))->text(), "-2");
}

// A calibration measurement keeps its module: the node choice waits for its
// end, and a node chosen anyway leaves the samples and the module alone.
TEST_F(OnlineWindow, TheNodeChoiceWaitsForACalibrationMeasurement) {
  goOnline();
  showPage(pcManufacturer);
  click(form->actLoad);
  showPage(pcCalibration);
  ASSERT_TRUE(form->Core().Tool->FCalibrationMode);
  for (int tick = 0; tick < 15; ++tick) safetyTick();
  auto* start = form->Page(pcCalibration)->findChild<QPushButton*>("epbStartCal");
  // A start over the offset's warning, should it come, is its closing.
  if (!form->Core().Tool->FOffsetOk) messages.QueueAnswer(mrCancel);
  start->click();
  ASSERT_TRUE(form->Core().Tool->FCalibrating);
  for (int tick = 0; tick < 3; ++tick) safetyTick();
  EXPECT_FALSE(form->actNode->isEnabled());
  EXPECT_FALSE(form->ecbNodeID->isEnabled());
  // What the start and the device checks still had in hand goes out first.
  form->PageSet()->FinishSteps();
  settle();
  const size_t sent = requests(0).size();
  form->apmNodes->actions()[1]->trigger();
  form->PageSet()->FinishSteps();
  EXPECT_EQ(form->Core().Tool->NodeIndex, 0);
  EXPECT_TRUE(form->apmNodes->actions()[0]->isChecked());
  EXPECT_FALSE(form->apmNodes->actions()[1]->isChecked());
  EXPECT_TRUE(form->Core().Tool->FCalibrating);
  EXPECT_EQ(requests(0).size(), sent);

  start->click();
  safetyTick();
  EXPECT_TRUE(form->actNode->isEnabled());
}

// Modules that answered the last device checks show that the channel carries
// traffic: the Measurement and Calibration pages start without the adapter's
// traffic probe, which would hold the window for a tenth of a second. Seconds
// without an answer bring the probe back.
TEST_F(OnlineWindow, PagesStartWithoutTheAdaptersProbeWhileModulesAnswer) {
  goOnline();
  auto probes = [] { return simbus::world().callTexts("canlib32", "canRequestBusStatistics").size(); };
  const size_t before = probes();
  showPage(pcMeasurement);
  ASSERT_TRUE(form->Core().Tool->FLiveMeasurement);
  showPage(pcManufacturer);
  click(form->actLoad);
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
// The Measurement page's entry: no "The device is Online" of its own, the
// calibration table's hint on Commit, and with a hardware version the tool
// does not know an error entry and no live measurement.
TEST_F(OnlineWindow, MeasurementRunsOnlyWithAKnownHardwareVersion) {
  goOnline();
  TModuleTool& tool = *form->Core().Tool;
  size_t from = form->Core().Status.Entries().size();
  showPage(pcMeasurement);
  EXPECT_TRUE(tool.FLiveMeasurement);
  std::vector<std::string> said = statusSince(from);
  EXPECT_EQ(std::count(said.begin(), said.end(), "The device is Online"), 0);
  EXPECT_EQ(form->actCommit->toolTip(), "Write calibration table to Q-Dek devive");
  showPage(pcGeneral);
  EXPECT_EQ(form->actCommit->toolTip(), "Commit Q-Dek parameters");

  // Several modules: the entry reads the revision number again.
  for (auto* m : modules) m->editConfig().revision = {5, 0, 0, 0};
  from = form->Core().Status.Entries().size();
  showPage(pcMeasurement);
  EXPECT_FALSE(tool.FLiveMeasurement);
  EXPECT_TRUE(tool.Calibration.HwVersion().empty());
  said = statusSince(from);
  EXPECT_EQ(std::count(said.begin(), said.end(), "Unknown hardware version (Revision number)."), 1);
  EXPECT_TRUE(messages.Requests().empty());
}

TEST_F(OnlineWindow, PageEntriesTalkToTheModuleInStepsInTheirOrder) {
  goOnline();
  showPage(pcManufacturer);
  click(form->actLoad);
  TModuleTool& tool = *form->Core().Tool;
  TParameterPages& pages = *form->PageSet();
  QTabBar* tabs = form->apcMain->tabBar();
  const auto clickTab = [&](int code) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(form->apcMain->indexOf(form->Page(code))).center());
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
    size_t from = wireSize();
    showPage(code);
    const auto atOnce = requests(from);
    const State end = state();
    ASSERT_TRUE(end.calibrationMode || end.live);
    showPage(pcManufacturer);

    from = wireSize();
    clickTab(code);
    EXPECT_EQ(form->apcMain->currentWidget(), form->Page(code));
    EXPECT_TRUE(pages.StepsRunning());
    EXPECT_FALSE(tabs->isEnabled());
    EXPECT_TRUE(requests(from).empty());
    EXPECT_GT(runSteps(from), 3u);
    EXPECT_EQ(requests(from), atOnce);
    EXPECT_EQ(state(), end);
    EXPECT_TRUE(tabs->isEnabled());

    from = wireSize();
    clickTab(pcReprogramming);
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

// Entering the Calibration or Measurement page, Commit is not offered from
// the tab's click on, nor once calibration mode or the measurement runs.
TEST_F(OnlineWindow, CommitWaitsWhileTheCalibrationAndMeasurementPagesAreEntered) {
  goOnline();
  for (int code : {pcCalibration, pcMeasurement}) {
    SCOPED_TRACE(code);
    showPage(pcAnalog);
    click(form->actLoad);
    ASSERT_TRUE(form->actCommit->isEnabled());
    form->apcMain->setCurrentWidget(form->Page(code));
    ASSERT_TRUE(form->PageSet()->StepsRunning());
    bool offered = form->actCommit->isEnabled();
    QElapsedTimer waited;
    waited.start();
    while (form->PageSet()->StepsRunning() && waited.elapsed() < 20000) {
      QCoreApplication::processEvents();
      offered = offered || form->actCommit->isEnabled();
    }
    EXPECT_TRUE(form->Core().Tool->FCalibrationMode || form->Core().Tool->FLiveMeasurement);
    EXPECT_FALSE(offered);
    EXPECT_FALSE(form->actCommit->isEnabled());
  }
}

// Load and Commit from the tool bar return at once: the exchanges go out a
// step at a time from the event loop while the page's controls wait, in the
// order a run at one go sends them, and the page, the status list and the
// module end as after that run. What the status list says about an exchange
// shows only once the exchange went out.
TEST_F(OnlineWindow, LoadAndCommitTalkToTheModuleInStepsInTheirOrder) {
  form->Core().Tool->OpenDocument = [](const std::string&) {};
  goOnline();
  showPage(pcAnalog);
  QWidget* page = form->Page(pcAnalog)->findChild<TParameterPage*>();
  ASSERT_NE(page, nullptr);
  QComboBox* id = combo(pcAnalog, "ecbADC_ID03");
  struct End {
    std::vector<std::string> texts;
    bool commit, pageEnabled;
    bool operator==(const End&) const = default;
  };
  const auto end = [&] {
    End e{{}, form->actCommit->isEnabled(), page->isEnabled()};
    for (auto* c : page->findChildren<QComboBox*>()) e.texts.push_back(c->currentText().toStdString());
    return e;
  };
  const auto edit = [&] {
    id->lineEdit()->selectAll();
    QTest::keyClicks(id->lineEdit(), "2f0");
    QTest::keyClick(id->lineEdit(), Qt::Key_Return);
  };
  struct Run {
    std::vector<std::array<uint8_t, 3>> sent;
    std::vector<std::string> said;
    End end;
  };
  // The button run at one go, or a step per turn of the event loop.
  const auto run = [&](QAction* action, bool stepped) {
    const size_t from = wireSize();
    const size_t status = form->Core().Status.Entries().size();
    if (!stepped) {
      click(action);
    } else {
      action->trigger();
      EXPECT_TRUE(form->PageSet()->StepsRunning());
      EXPECT_TRUE(requests(from).empty());
      EXPECT_FALSE(page->isEnabled());
      EXPECT_FALSE(form->apcMain->tabBar()->isEnabled());
      EXPECT_GT(runSteps(from), 5u);
    }
    return Run{requests(from), statusSince(status), end()};
  };

  // Load: the Analog page's groups in their order, then the digital ones.
  const Run loadAtOnce = run(form->actLoad, false);
  std::vector<uint8_t> groups;
  for (const auto& r : loadAtOnce.sent)
    if (r[0] >= 161 && r[0] <= 193 && r[0] % 2 == 1) groups.push_back(r[0]);
  EXPECT_EQ(groups, (std::vector<uint8_t>{161, 163, 165, 167, 169, 193, 171, 173, 175}));
  id->setEditText("");
  const Run load = run(form->actLoad, true);
  EXPECT_EQ(load.sent, loadAtOnce.sent);
  EXPECT_EQ(load.said, loadAtOnce.said);
  EXPECT_EQ(load.end, loadAtOnce.end);
  EXPECT_EQ(id->currentText(), "0x181");
  EXPECT_TRUE(page->isEnabled());

  // Commit of an edited identifier in steps, then the same at one go.
  edit();
  // The status list after each turn of the loop, against what was sent.
  const size_t from = wireSize();
  const size_t status = form->Core().Status.Entries().size();
  std::vector<std::pair<size_t, size_t>> turns;
  form->actCommit->trigger();
  EXPECT_FALSE(page->isEnabled());
  QElapsedTimer waited;
  waited.start();
  while (form->PageSet()->StepsRunning() && waited.elapsed() < 20000) {
    QCoreApplication::processEvents();
    turns.emplace_back(requests(from).size(), form->Core().Status.Entries().size() - status);
  }
  const Run commit{requests(from), statusSince(status), end()};
  EXPECT_EQ(modules[0]->stored().groups[0].id, 0x2F0u);
  EXPECT_EQ(modules[1]->stored().groups[0].id, 0x191u);
  edit();
  const Run commitAtOnce = run(form->actCommit, false);
  EXPECT_EQ(commit.sent, commitAtOnce.sent);
  EXPECT_EQ(commit.said, commitAtOnce.said);
  EXPECT_EQ(commit.end, commitAtOnce.end);
  EXPECT_FALSE(form->actCommit->isEnabled());
  // "stored" shows once the store request (23) went out, not before.
  const auto stored = std::find(commit.said.begin(), commit.said.end(), "Node 1: the parameters are stored.");
  ASSERT_NE(stored, commit.said.end());
  const size_t storedAt = static_cast<size_t>(stored - commit.said.begin()) + 1;
  const auto firstStore =
      std::find_if(commit.sent.begin(), commit.sent.end(), [](const auto& r) { return r[0] == 23; });
  ASSERT_NE(firstStore, commit.sent.end());
  const size_t storeSent = static_cast<size_t>(firstStore - commit.sent.begin()) + 1;
  for (const auto& [sent, said] : turns)
    if (said >= storedAt) {
      EXPECT_GE(sent, storeSent);
    }
  const std::set<std::pair<size_t, size_t>> distinct(turns.begin(), turns.end());
  EXPECT_GT(distinct.size(), 5u);
}

// While Load, Commit, the start of calibration mode or of live measurement
// talk to the modules, the status list shows no selected row and takes
// none; at their end the row the user had chosen is selected again.
TEST_F(OnlineWindow, TheStatusListHidesItsRowSelectionWhileModulesAreAsked) {
  form->Core().Tool->OpenDocument = [](const std::string&) {};
  goOnline();
  TStatusMessageGrid* grid = form->asgStatusMessages;
  const auto selected = [grid] {
    std::set<int> rows;
    for (const QModelIndex& index : grid->selectionModel()->selectedIndexes()) rows.insert(index.row());
    return rows;
  };
  const auto hidden = [&] { return grid->selectionMode() == QAbstractItemView::NoSelection && selected().empty(); };
  const struct {
    const char* what;
    int page;         // the page shown first
    QAction* action;  // the tool-bar button, or none: the page's entry
  } cases[] = {{"Load", pcAnalog, form->actLoad},
               {"Commit", pcAnalog, form->actCommit},
               {"calibration mode", pcCalibration, nullptr},
               {"live measurement", pcMeasurement, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    showPage(c.action ? c.page : pcGeneral);
    ASSERT_GT(grid->rowCount(), 2);
    grid->selectRow(1);
    ASSERT_EQ(selected(), std::set<int>{1});
    if (c.action)
      c.action->trigger();
    else
      form->apcMain->setCurrentWidget(form->Page(c.page));
    ASSERT_TRUE(form->PageSet()->StepsRunning());
    bool hiddenMeanwhile = hidden();
    QElapsedTimer waited;
    waited.start();
    while (form->PageSet()->StepsRunning() && waited.elapsed() < 20000) {
      QCoreApplication::processEvents();
      if (hidden()) {
        hiddenMeanwhile = true;
        grid->selectRow(2);
        EXPECT_TRUE(selected().empty());
      }
    }
    EXPECT_TRUE(hiddenMeanwhile);
    EXPECT_NE(grid->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(selected(), std::set<int>{1});
  }
  EXPECT_TRUE(form->Core().Tool->FLiveMeasurement);
}

// Exchanges the window runs a step at a time wait for their replies off
// its thread: every turn of its event loop holds the simulated bus, so a
// reply read on the window's thread shows as one taken in a turn; each
// sequence ends with the requests, status messages and fields of a run at
// one go: Load of the Analog page (the three modules' replies collected,
// then the selected module's ranges one by one), Commit of an edited
// identifier (the replies to a configuration collected), Load of the
// Manufacturer page (identity broadcasts and the software version), the
// device check with its serial-number and version queries and the status
// bar's ping, and a node chosen from the node menu (its firmware check, then
// its pages).
TEST_F(OnlineWindow, PageExchangesAwaitTheirRepliesOffTheWindowsThread) {
  form->Core().Tool->OpenDocument = [](const std::string&) {};
  goOnline();
  form->tmrPump->stop();
  TModuleTool& tool = *form->Core().Tool;
  TParameterPages& pages = *form->PageSet();
  const QList<QAction*> nodes = form->apmNodes->actions();
  ASSERT_EQ(nodes.size(), 3);
  const auto editId = [&] {
    QComboBox* id = combo(pcAnalog, "ecbADC_ID03");
    id->lineEdit()->selectAll();
    QTest::keyClicks(id->lineEdit(), "2f0");
    QTest::keyClick(id->lineEdit(), Qt::Key_Return);
  };
  const auto firstNode = [&] {
    nodes[0]->trigger();
    pages.FinishSteps();
  };
  const auto inSteps = [&] { return pages.StepsRunning(); };
  const auto checking = [&] { return form->Core().CheckDevicesBusy(); };
  struct Case {
    const char* what;
    int page;
    std::function<void()> prepare;
    std::function<void()> atOnce;
    std::function<void()> start;
    std::function<bool()> running;
  };
  const auto action = [&](QAction* a) { return [this, a] { click(a); }; };
  const auto trigger = [](QAction* a) { return [a] { a->trigger(); }; };
  const Case cases[] = {
      {"Load, Analog page", pcAnalog, nullptr, action(form->actLoad), trigger(form->actLoad), inSteps},
      {"Commit of an edited identifier", pcAnalog, editId, action(form->actCommit), trigger(form->actCommit), inSteps},
      {"Load, Manufacturer page", pcManufacturer, nullptr, action(form->actLoad), trigger(form->actLoad), inSteps},
      {"Device check", pcGeneral, nullptr, [&] { form->Core().CheckDevicesTick(); },
       [&] { form->tmrCheckDevicesTimer(); }, checking},
      {"Node chosen from the node menu", pcAnalog, firstNode,
       [&] {
         nodes[2]->trigger();
         pages.FinishSteps();
       },
       trigger(nodes[2]), inSteps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    showPage(c.page);
    QWidget* page = form->Page(c.page)->findChild<TParameterPage*>();
    ASSERT_NE(page, nullptr);
    const auto prepare = [&] {
      if (c.prepare) c.prepare();
    };
    const auto fields = [&] {
      std::vector<std::string> out;
      for (auto* box : page->findChildren<QComboBox*>()) out.push_back(box->currentText().toStdString());
      for (auto* line : page->findChildren<QLineEdit*>()) out.push_back(line->text().toStdString());
      out.insert(out.end(), {tool.Pages.SerialNumber, tool.Pages.FirmwareVersion});
      const auto& bar = form->Core().StatusBar.Panels;
      out.insert(out.end(), bar.begin(), bar.end());
      return out;
    };

    prepare();
    size_t from = wireSize();
    size_t said = form->Core().Status.Entries().size();
    c.atOnce();
    const auto sentAtOnce = requests(from);
    const auto saidAtOnce = statusSince(said);
    const auto fieldsAtOnce = fields();
    ASSERT_GT(replies(from), 3u);

    prepare();
    from = wireSize();
    said = form->Core().Status.Entries().size();
    size_t repliesInTurns = 0;
    // A reply read on the window's thread would pass the held bus.
    const auto heldTurn = [&](const std::function<void()>& turn) {
      const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
      const size_t before = replies(from);
      turn();
      repliesInTurns += replies(from) - before;
    };
    heldTurn(c.start);
    QElapsedTimer waited;
    waited.start();
    while (c.running() && waited.elapsed() < 20000) {
      // The exchange a step started takes its replies meanwhile.
      while (tool.LinkBusy() && waited.elapsed() < 20000) QThread::usleep(100);
      heldTurn([] { QCoreApplication::processEvents(); });
    }
    EXPECT_FALSE(c.running());
    EXPECT_EQ(repliesInTurns, 0u);
    EXPECT_EQ(requests(from), sentAtOnce);
    EXPECT_EQ(statusSince(said), saidAtOnce);
    EXPECT_EQ(fields(), fieldsAtOnce);
    EXPECT_TRUE(page->isEnabled());
  }
  EXPECT_EQ(modules[0]->stored().groups[0].id, 0x2F0u);
  form->tmrPump->start();
}

// The calibration table goes to the module from Commit on the Calibration
// page a step at a time as well, ending as the write at one go.
TEST_F(OnlineWindow, TheCalibrationTableIsWrittenInSteps) {
  form->Core().Tool->OpenDocument = [](const std::string&) {};
  goOnline();
  showPage(pcCalibration);
  click(form->actLoad);
  ASSERT_TRUE(form->Core().Tool->FCalibrationMode);
  ASSERT_TRUE(form->actCommit->isEnabled());
  size_t from = wireSize();
  size_t status = form->Core().Status.Entries().size();
  click(form->actCommit);
  const auto atOnce = requests(from);
  const auto saidAtOnce = statusSince(status);
  ASSERT_FALSE(saidAtOnce.empty());
  EXPECT_EQ(saidAtOnce.back(), "Calibration table was saved.");

  QWidget* page = form->Page(pcCalibration)->findChild<TParameterPage*>();
  from = wireSize();
  status = form->Core().Status.Entries().size();
  form->actCommit->trigger();
  EXPECT_FALSE(page->isEnabled());
  EXPECT_TRUE(requests(from).empty());
  EXPECT_GT(runSteps(from), 5u);
  EXPECT_EQ(requests(from), atOnce);
  EXPECT_EQ(statusSince(status), saidAtOnce);
  EXPECT_TRUE(page->isEnabled());
  EXPECT_TRUE(form->actCommit->isEnabled());
}

// A node chosen from the node menu: the menu returns at once, and the new
// node's pages are read a step at a time with the same requests a change
// run at one go sends; the pages then show the new node.
TEST_F(OnlineWindow, ANodeChangeReadsTheNewNodesPagesInSteps) {
  goOnline();
  showPage(pcAnalog);
  const QList<QAction*> items = form->apmNodes->actions();
  ASSERT_EQ(items.size(), 3);
  QWidget* page = form->Page(pcAnalog)->findChild<TParameterPage*>();
  const auto commands = [](const std::vector<std::array<uint8_t, 3>>& sent) {
    std::vector<uint8_t> out;
    for (const auto& r : sent) out.push_back(r[0]);
    return out;
  };

  size_t from = wireSize();
  items[1]->trigger();
  form->PageSet()->FinishSteps();
  const auto atOnce = commands(requests(from));
  EXPECT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x191");

  from = wireSize();
  items[2]->trigger();
  EXPECT_TRUE(form->PageSet()->StepsRunning());
  EXPECT_FALSE(page->isEnabled());
  EXPECT_FALSE(form->actNode->isEnabled());
  EXPECT_GT(runSteps(from), 5u);
  EXPECT_EQ(commands(requests(from)), atOnce);
  EXPECT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x1A1");
  EXPECT_TRUE(page->isEnabled());
  EXPECT_TRUE(items[2]->isChecked());
  EXPECT_EQ(form->Core().Tool->FLastNodeIndex, 2);
  EXPECT_FALSE(form->Core().Tool->FLoadingAll);
  EXPECT_EQ(form->Core().Tool->FPageCode, pcAnalog);
}

// A node chosen while the Measurement page measures: its pages are read
// once the window goes to them, so that they never show (and Commit never
// writes) the node chosen before.
TEST_F(OnlineWindow, PagesLeftUnreadByANodeChangeDuringMeasurementAreReadOnTheWayBack) {
  goOnline();
  showPage(pcAnalog);
  click(form->actLoad);
  ASSERT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x181");
  showPage(pcMeasurement);
  ASSERT_TRUE(form->Core().Tool->FLiveMeasurement);
  const QList<QAction*> items = form->apmNodes->actions();
  ASSERT_EQ(items.size(), 3);
  items[1]->trigger();
  form->PageSet()->FinishSteps();
  EXPECT_EQ(form->Core().Tool->SelectedNode(), 2);
  EXPECT_TRUE(form->Core().Tool->FLiveMeasurement);

  showPage(pcAnalog);
  EXPECT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x191");
  EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcAnalog));
  EXPECT_EQ(form->Core().Tool->FPageCode, pcAnalog);
  // Read once: the next page change reads nothing.
  const size_t from = wireSize();
  showPage(pcDigital);
  EXPECT_TRUE(requests(from).empty());
}

// The module measured switched off while the Measurement page measures: the
// scan that finds it gone hands the measurement to the first node, whose
// start reads that module's firmware version, and the status bar shows it at
// once, though a single module left gives the measurement no status update
// of its own.
TEST_F(OnlineWindow, AScanDuringMeasurementBringsTheStatusBarUpToDate) {
  modules[2]->flashLo = 27;
  goOnline();
  TModuleTool& tool = *form->Core().Tool;
  form->apmNodes->actions()[2]->trigger();
  form->PageSet()->FinishSteps();
  showPage(pcMeasurement);
  ASSERT_TRUE(tool.FLiveMeasurement);
  for (int tick = 0; tick < 5; ++tick) safetyTick(), settle();
  ASSERT_EQ(form->StatusPanel(4)->text(), "Node   3/3");
  ASSERT_EQ(form->StatusPanel(3)->text(), "Fw.V. 5.27");
  modules[1]->silent = modules[2]->silent = true;
  for (int tick = 0; tick < 200 && tool.NodeItems.size() != 1; ++tick) safetyTick(), settle();
  ASSERT_EQ(tool.NodeItems.size(), 1u);
  EXPECT_EQ(tool.SelectedNode(), 1);
  EXPECT_TRUE(tool.FLiveMeasurement);
  EXPECT_EQ(form->StatusPanel(4)->text(), "");
  EXPECT_EQ(form->StatusPanel(3)->text(), "Fw.V. 5.26");
}

// The read at start-up (Load at startup checked) comes at the end of the
// trace probe: the tick returns before any request, and the module is read a
// step at a time with the requests a run at one go sends: the firmware check
// (serial number, versions), the General, Analog/Digital and Manufacturer
// pages, then calibration mode entered, which reads the calibration table,
// and left. It ends on the General page with calibration mode off and every
// control of the Analog page filled from the module.
TEST_F(OnlineWindow, TheReadAtStartUpReadsEveryPageInSteps) {
  form->Core().Config.LoadData = true;
  TModuleTool& tool = *form->Core().Tool;
  // A point ADC0 keeps in the module: the calibration table's read asks for it.
  modules[0]->calPoints[0].push_back({0x012345, 0x00F000});
  std::vector<QWidget*> read;
  for (int code : {pcGeneral, pcAnalog, pcManufacturer}) read.push_back(form->Page(code)->findChild<TParameterPage*>());
  const auto fields = [&] {
    std::vector<std::string> out;
    for (QWidget* page : read) {
      for (auto* c : page->findChildren<QComboBox*>()) out.push_back(c->currentText().toStdString());
      for (auto* e : page->findChildren<QLineEdit*>()) out.push_back(e->text().toStdString());
    }
    return out;
  };
  // The read starts with the probe's last tick, which sends no more than its
  // own ping.
  // Each run starts as many pings before the sixth, which may renumber the nodes.
  const auto probe = [&] {
    tool.FPingCount = 0;
    for (int tick = 0; tick < 9; ++tick) {
      form->tmrSafetyDelayTimer();
      simbus::world().advanceMs(100);
    }
    const size_t from = wireSize();
    form->tmrSafetyDelayTimer();
    for (const auto& r : requests(from)) EXPECT_EQ(r[0], 96);
    return wireSize();
  };
  // The commands of the read (the pings of a first start's bit-rate scan
  // among its steps left out), with the sub-command of 240.
  const auto readRequests = [&](size_t start) {
    std::vector<std::pair<int, int>> out;
    for (const auto& r : requests(start))
      if (r[0] != 96) out.emplace_back(r[0], r[0] == 240 ? r[1] : -1);
    return out;
  };
  const auto first = [](const std::vector<std::pair<int, int>>& list, std::pair<int, int> what) {
    return std::find(list.begin(), list.end(), what) - list.begin();
  };

  size_t from = probe();
  EXPECT_TRUE(form->PageSet()->StepsRunning());
  EXPECT_FALSE(form->apcMain->tabBar()->isEnabled());
  EXPECT_GT(runSteps(from), 5u);
  const auto stepped = readRequests(from);
  const auto shown = fields();
  // Firmware check, pages, calibration mode in and out, in this order.
  const std::vector<std::pair<int, int>> order = {{93, -1}, {212, -1}, {215, -1}, {161, -1}, {163, -1}, {193, -1},
                                                  {90, -1}, {91, -1},  {240, 1},  {240, 6},  {241, -1}, {240, 0}};
  for (size_t i = 1; i < order.size(); ++i)
    EXPECT_LT(first(stepped, order[i - 1]), first(stepped, order[i])) << order[i].first << " " << order[i].second;
  EXPECT_EQ(std::count(stepped.begin(), stepped.end(), std::pair<int, int>{240, 6}), 16);
  EXPECT_EQ(stepped.back(), (std::pair<int, int>{4, -1}));
  EXPECT_FALSE(tool.FCalibrationMode);
  EXPECT_FALSE(tool.FLoadingAll);
  EXPECT_EQ(tool.FPageCode, pcGeneral);
  EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcGeneral));
  EXPECT_TRUE(form->apcMain->tabBar()->isEnabled());
  for (QWidget* page : read) EXPECT_TRUE(page->isEnabled());
  QWidget* analog = read[1];
  EXPECT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x181");
  for (auto* c : analog->findChildren<QComboBox*>()) {
    EXPECT_GE(c->currentIndex(), 0) << c->objectName().toStdString();
    EXPECT_FALSE(c->currentText().isEmpty()) << c->objectName().toStdString();
  }
  EXPECT_TRUE(combo(pcAnalog, "ecbSR_ADC_0")->currentText().contains("Range "));
  EXPECT_EQ(std::count(stepped.begin(), stepped.end(), std::pair<int, int>{241, -1}), 1);

  // Again at one go, from emptied identifiers.
  combo(pcAnalog, "ecbADC_ID03")->setEditText("");
  tool.FStartupLoadDone = false;
  form->Core().StartTraceProbe();
  from = probe();
  form->PageSet()->FinishSteps();
  EXPECT_EQ(readRequests(from), stepped);
  EXPECT_EQ(fields(), shown);
  EXPECT_EQ(tool.FPageCode, pcGeneral);
  EXPECT_FALSE(tool.FCalibrationMode);
}

// Leaving changed analog settings for the Measurement page asks to save
// them; the answer Yes commits them a step at a time, the event loop turning
// in between, before the live measurement starts, with the requests and the
// status texts of a run at one go.
TEST_F(OnlineWindow, TheCommitOfferedOnLeavingAChangedPageRunsInSteps) {
  form->Core().Tool->OpenDocument = [](const std::string&) {};
  goOnline();
  showPage(pcAnalog);
  click(form->actLoad);
  TModuleTool& tool = *form->Core().Tool;
  QTabBar* tabs = form->apcMain->tabBar();
  QComboBox* id = combo(pcAnalog, "ecbADC_ID03");
  const auto edit = [&](const char* text) {
    id->lineEdit()->selectAll();
    QTest::keyClicks(id->lineEdit(), text);
    QTest::keyClick(id->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(tool.FSettingsChanged);
  };
  const std::string question =
      "The settings of some Analog or Digital cahnnels are changed.\nDo you want to save to Q-Dek device?";

  edit("2f0");
  messages.ClearRequests();
  messages.QueueAnswer(mrYes);
  size_t from = wireSize();
  size_t status = form->Core().Status.Entries().size();
  QTest::mouseClick(tabs, Qt::LeftButton, {},
                    tabs->tabRect(form->apcMain->indexOf(form->Page(pcMeasurement))).center());
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, question);
  EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcMeasurement));
  EXPECT_TRUE(form->PageSet()->StepsRunning());
  EXPECT_TRUE(requests(from).empty());
  EXPECT_GT(runSteps(from), 5u);
  const auto stepped = requests(from);
  const auto said = statusSince(status);
  EXPECT_EQ(modules[0]->stored().groups[0].id, 0x2F0u);
  EXPECT_TRUE(tool.FLiveMeasurement);
  EXPECT_NE(std::find(said.begin(), said.end(), "Node 1: the parameters are stored."), said.end());

  showPage(pcAnalog);
  edit("2f0");
  messages.QueueAnswer(mrYes);
  from = wireSize();
  status = form->Core().Status.Entries().size();
  showPage(pcMeasurement);
  EXPECT_EQ(requests(from), stepped);
  EXPECT_EQ(statusSince(status), said);
  EXPECT_TRUE(tool.FLiveMeasurement);
}

// A Calibration tab clicked when no device check has answered for a while
// asks the adapter for traffic; that probe waits on a thread of its own, so
// the click returns before it, and the page ends in calibration mode.
TEST_F(OnlineWindow, TheAdaptersProbeRunsAfterTheTabClickReturns) {
  goOnline();
  auto probes = [] { return simbus::world().callTexts("canlib32", "canRequestBusStatistics").size(); };
  simbus::world().advanceMs(4000);
  QTabBar* tabs = form->apcMain->tabBar();
  const size_t before = probes();
  const size_t from = wireSize();
  QTest::mouseClick(tabs, Qt::LeftButton, {},
                    tabs->tabRect(form->apcMain->indexOf(form->Page(pcCalibration))).center());
  EXPECT_EQ(probes(), before);
  EXPECT_TRUE(form->PageSet()->StepsRunning());
  runSteps(from);
  EXPECT_GT(probes(), before);
  EXPECT_TRUE(form->Core().Tool->FCalibrationMode);
  EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcCalibration));
}

// Enter on the chosen channel, and the "Interface" action on an adapter that
// was closed: the window returns before the adapter is opened and probed,
// the interface group waits greyed while the probe runs aside, and the
// adapter gets the calls a run at one go makes, ending in the same state.
TEST_F(OnlineWindow, TheInterfaceChoiceRunsInStepsWithTheProbeAside) {
  goOnline();
  TMainFormCore& core = form->Core();
  // The adapter closed, as a user finds it before the "Interface" action.
  const auto closeAdapter = [&] {
    core.SafetyDelayTick();
    core.Link->CloseDevice(core.FSelectedDeviceType);
    core.CheckInterface(false);
    form->RefreshFromCore();
  };
  QTreeWidgetItem* channel = form->twDevFilter->currentItem();
  ASSERT_NE(channel, nullptr);
  const int channelNode = core.SelectedNode;
  struct Case {
    const char* what;
    std::function<void()> before, atOnce, click;
  };
  const Case cases[] = {
      {"Enter on the channel", [] {}, [&] { core.InitSelectedInterface(); },
       [&] { QTest::keyClick(form->twDevFilter, Qt::Key_Return); }},
      {"a click on the channel", [&] { form->twDevFilter->setCurrentItem(channel->parent()); },
       [&] { core.SelectTreeNode(channelNode); },
       [&] {
         QTest::mouseClick(form->twDevFilter->viewport(), Qt::LeftButton, {},
                           form->twDevFilter->visualItemRect(channel).center());
       }},
      {"Interface action", closeAdapter, [&] { core.InterfaceAction(); }, [&] { form->actInterface->trigger(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    size_t from = simbus::world().calls().size();
    c.atOnce();
    form->RefreshFromCore();
    const auto callsAtOnce = adapterCalls(from);
    const auto stateAtOnce = interfaceState();
    ASSERT_FALSE(callsAtOnce.empty());

    c.before();
    expectInterfaceSteps(c.click, callsAtOnce);
    EXPECT_EQ(interfaceState(), stateAtOnce);
  }
}

// A device check that no module answers (the modules at another rate) asks
// the adapter for traffic on a thread of its own: the timer's tick returns
// with the check waiting for that answer, and the check ends with the calls
// and the state of a check at one go.
TEST_F(OnlineWindow, ADeviceCheckWithoutAnswerProbesTheAdapterAside) {
  goOnline();
  // The modules gone to another rate.
  for (auto* m : modules) m->bitRate = 250000;
  TMainFormCore& core = form->Core();
  form->tmrPump->stop();
  // Ticks alternate between a check and the status bar's own step.
  const auto probed = [](const std::vector<std::string>& calls) {
    return std::find(calls.begin(), calls.end(), "canGetBusStatistics") != calls.end();
  };
  size_t from = 0;
  std::vector<std::string> callsAtOnce;
  for (int tick = 0; tick < 2 && !probed(callsAtOnce); ++tick) {
    from = simbus::world().calls().size();
    core.CheckDevicesTick();
    callsAtOnce = adapterCalls(from);
  }
  ASSERT_TRUE(probed(callsAtOnce));
  form->RefreshFromCore();
  const auto stateAtOnce = interfaceState();
  core.CheckDevicesTick();

  from = simbus::world().calls().size();
  form->tmrCheckDevicesTimer();
  EXPECT_TRUE(core.CheckDevicesBusy());
  QElapsedTimer waited;
  waited.start();
  while (core.CheckDevicesBusy() && waited.elapsed() < 5000) QCoreApplication::processEvents();
  EXPECT_FALSE(core.CheckDevicesBusy());
  EXPECT_EQ(adapterCalls(from), callsAtOnce);
  EXPECT_EQ(interfaceState(), stateAtOnce);
  form->tmrPump->start();
}

// A new bit rate committed on the General page when no module answers: the
// adapter's channel opens again at that rate, its probes aside, with the
// calls and the end state of a commit run at one go.
TEST_F(OnlineWindow, ABitRateCommittedWithoutAnswerReopensTheChannelInSteps) {
  goOnline();
  TMainFormCore& core = form->Core();
  for (auto* m : modules) m->bitRate = 250000;
  // The adapter at 500 kbit/s, then 250 chosen in the combo as a user does.
  const auto choose250 = [&] {
    form->ecbBitRate->setCurrentText("500 kbit/s");
    core.InitSelectedInterface();
    core.SafetyDelayTick();
    form->RefreshFromCore();
    const int item = form->ecbBitRate->findText("250 kbit/s");
    ASSERT_GE(item, 0);
    form->ecbBitRate->setCurrentIndex(item);
    emit form->ecbBitRate->activated(item);
    ASSERT_TRUE(form->actCommit->isEnabled());
  };
  form->tmrPump->stop();
  // A first commit, so that both runs below start alike (the status bar
  // forgets the serial number of modules that stopped answering).
  choose250();
  form->actCommit->trigger();
  form->PageSet()->FinishSteps();
  choose250();
  size_t from = simbus::world().calls().size();
  form->actCommit->trigger();
  form->PageSet()->FinishSteps();
  const auto callsAtOnce = adapterCalls(from);
  const auto stateAtOnce = interfaceState();
  ASSERT_NE(std::find(callsAtOnce.begin(), callsAtOnce.end(), "canGetBusStatistics"), callsAtOnce.end());
  EXPECT_FALSE(core.Tool->FBitRateChanged);

  choose250();
  from = simbus::world().calls().size();
  form->actCommit->trigger();
  EXPECT_TRUE(form->PageSet()->StepsRunning());
  EXPECT_TRUE(adapterCalls(from).empty());
  runSteps(wireSize());
  EXPECT_EQ(adapterCalls(from), callsAtOnce);
  EXPECT_EQ(interfaceState(), stateAtOnce);
  EXPECT_FALSE(core.Tool->FBitRateChanged);
  form->tmrPump->start();
}

// Device checks while no module answers the ping: modules switched off (no
// traffic on the bus), and modules whose frames still run but whose ping
// replies are lost (traffic, so the status bar pings again). The timer's tick
// returns before the ping reaches the adapter, its replies are collected on
// a thread of their own, and the check ends with the calls, the status bar,
// the status messages, the channel state and devices.ini of a check at one go.
TEST_F(OnlineWindow, DeviceChecksWithoutPingRepliesLeaveTheWindowFree) {
  goOnline();
  TMainFormCore& core = form->Core();
  form->tmrPump->stop();
  struct Case {
    const char* what;
    std::function<void()> setUp;
    const char* line;
    int state;
  };
  const Case cases[] = {
      {"ping replies lost",
       [&] {
         for (auto* m : modules) m->silentFor[0x60] = -1;
       },
       "OFF Line", 2},
      {"modules switched off",
       [&] {
         for (auto* m : modules) m->silent = true;
       },
       "OFF Line", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp();
    // Two checks at one go to settle the state, then the one compared; each
    // compared check starts a second after the last frames, and at the same
    // count of checks towards the next trace probe.
    core.CheckDevicesTick();
    core.CheckDevicesTick();
    simbus::world().advanceMs(1000);
    core.FTraceProbeTicks = 0;
    size_t from = simbus::world().calls().size();
    size_t said = core.Status.Entries().size();
    core.CheckDevicesTick();
    form->RefreshFromCore();
    const auto callsAtOnce = adapterCalls(from);
    const auto stateAtOnce = interfaceState();
    const auto saidAtOnce = statusSince(said);
    ASSERT_NE(std::find(callsAtOnce.begin(), callsAtOnce.end(), "canWrite"), callsAtOnce.end());
    EXPECT_EQ(form->StatusPanel(1)->text().toStdString(), c.line);
    EXPECT_EQ(core.GetChannel(core.Tool->FSelectedChannel).Connected, c.state);

    simbus::world().advanceMs(1000);
    core.FTraceProbeTicks = 0;
    from = simbus::world().calls().size();
    said = core.Status.Entries().size();
    {
      // The bus held: whatever the tick itself sent would pass, a thread of
      // its own waits.
      std::unique_lock<std::recursive_mutex> held(simbus::world().lock());
      form->tmrCheckDevicesTimer();
      EXPECT_TRUE(adapterCalls(from).empty());
      EXPECT_TRUE(core.CheckDevicesBusy());
    }
    settle();
    EXPECT_EQ(adapterCalls(from), callsAtOnce);
    EXPECT_EQ(interfaceState(), stateAtOnce);
    EXPECT_EQ(statusSince(said), saidAtOnce);
  }
  form->tmrPump->start();
}

// Modules at another rate when the program starts: the bit-rate scan at the
// end of the start-up probe runs in the window's steps, its pings and probes
// aside. The tick that starts it returns before anything reaches the
// adapter, and the scan ends with the calls, status bar, status messages,
// channel state and devices.ini of a scan at one go.
TEST_F(OnlineWindow, TheScanAtStartRunsInSteps) {
  for (auto* m : modules) m->bitRate = 250000;
  const auto startAgain = [&] {
    form.reset();
    TMemIniFile devices(program + "ini/devices.ini");
    devices.WriteString("Kvaser Leaf Light HS", "RATE_1", "500");
    devices.UpdateFile();
    open();
    form->tmrPump->stop();
  };
  startAgain();
  TMainFormCore* core = &form->Core();
  size_t from = simbus::world().calls().size();
  size_t said = core->Status.Entries().size();
  for (int tick = 0; tick < 10; ++tick) {
    core->SafetyDelayTick();
    simbus::world().advanceMs(100);
  }
  form->RefreshFromCore();
  const auto callsAtOnce = adapterCalls(from);
  const auto stateAtOnce = interfaceState();
  const auto saidAtOnce = statusSince(said);
  EXPECT_NE(std::find(saidAtOnce.begin(), saidAtOnce.end(), "Baud rate is set on 250 kbit/s"), saidAtOnce.end());

  startAgain();
  core = &form->Core();
  from = simbus::world().calls().size();
  said = core->Status.Entries().size();
  for (int tick = 0; tick < 9; ++tick) {
    form->tmrSafetyDelayTimer();
    simbus::world().advanceMs(100);
  }
  {
    std::unique_lock<std::recursive_mutex> held(simbus::world().lock());
    const size_t before = simbus::world().calls().size();
    form->tmrSafetyDelayTimer();
    EXPECT_TRUE(adapterCalls(before).empty());
    EXPECT_TRUE(form->PageSet()->StepsRunning());
    EXPECT_TRUE(form->InterfaceRunning());
  }
  simbus::world().advanceMs(100);
  // The hourglass shows while the scan tries the rates.
  bool hourglass = false;
  QElapsedTimer waited;
  waited.start();
  while ((form->PageSet()->StepsRunning() || form->Core().CheckDevicesBusy()) && waited.elapsed() < 20000) {
    QCoreApplication::processEvents();
    hourglass =
        hourglass || (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
    QThread::usleep(200);
  }
  EXPECT_TRUE(hourglass);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  form->tmrSafetyDelayTimer();
  EXPECT_FALSE(form->InterfaceRunning());
  EXPECT_EQ(adapterCalls(from), callsAtOnce);
  EXPECT_EQ(interfaceState(), stateAtOnce);
  EXPECT_EQ(statusSince(said), saidAtOnce);
  form->tmrPump->start();
}

// The scan at start finds the modules' rate: the bit-rate combo shows it and
// devices.ini keeps it, so that the next start opens the channel at that
// rate without a scan.
TEST_F(OnlineWindow, TheRateTheScanAtStartFindsIsShownAndKept) {
  for (auto* m : modules) m->bitRate = 250000;
  // A start with the probe's ticks and the window's steps run out; what the
  // status list said meanwhile.
  const auto started = [&] {
    form.reset();
    open();
    const size_t said = form->Core().Status.Entries().size();
    runStartProbe();
    return statusSince(said);
  };
  const auto said = [](const std::vector<std::string>& list, const char* text) {
    return std::find(list.begin(), list.end(), text) != list.end();
  };
  const auto stored = [&] {
    return TMemIniFile(program + "ini/devices.ini").ReadString("Kvaser Leaf Light HS", "RATE_1", "");
  };
  const auto first = started();
  EXPECT_TRUE(said(first, "Baud rate is set on 250 kbit/s"));
  EXPECT_EQ(form->ecbBitRate->currentText().toStdString(), "250 kbit/s");
  EXPECT_EQ(form->Core().BitRateText, "250 kbit/s");
  EXPECT_EQ(stored(), "250");

  const auto second = started();
  EXPECT_FALSE(said(second, "Baud rate scanning ..."));
  EXPECT_EQ(form->ecbBitRate->currentText().toStdString(), "250 kbit/s");
  EXPECT_EQ(stored(), "250");
}

// A new bit rate committed while the modules answer: they switch after the
// wait, and at its end the channel opens again at the new rate in the
// window's steps, the adapter's probe aside. The tick that ends the wait
// returns before anything reaches the adapter, and the reopening ends with
// the calls, status bar, status messages, channel state and devices.ini of a
// reopening at one go.
TEST_F(OnlineWindow, TheChannelOpensAgainAfterABitRateChangeInSteps) {
  goOnline();
  TMainFormCore& core = form->Core();
  form->tmrPump->stop();
  // Modules and adapter at 500 kbit/s, then 250 chosen and committed, the
  // question answered Yes: the wait begins.
  const auto commit250 = [&] {
    for (auto* m : modules) m->bitRate = 500000;
    form->ecbBitRate->setCurrentText("500 kbit/s");
    core.InitSelectedInterface();
    core.SafetyDelayTick();
    form->RefreshFromCore();
    ASSERT_NO_FATAL_FAILURE(commitBitRate("250 kbit/s"));
    ASSERT_TRUE(core.Tool->FBitRateWait);
  };
  // At one go twice, so that both compared runs start alike (the status bar
  // forgets the serial number of modules that stopped answering).
  const auto scanSteps = core.OnScanSteps;
  core.OnScanSteps = nullptr;
  size_t from = 0, said = 0;
  for (int run = 0; run < 2; ++run) {
    commit250();
    from = simbus::world().calls().size();
    said = core.Status.Entries().size();
    while (core.Tool->FBitRateWait) {
      form->tmrSafetyDelayTimer();
      simbus::world().advanceMs(100);
    }
  }
  const auto callsAtOnce = adapterCalls(from);
  const auto stateAtOnce = interfaceState();
  const auto saidAtOnce = statusSince(said);
  ASSERT_FALSE(callsAtOnce.empty());
  EXPECT_EQ(form->ecbBitRate->currentText(), "250 kbit/s");

  core.OnScanSteps = scanSteps;
  commit250();
  from = simbus::world().calls().size();
  said = core.Status.Entries().size();
  while (core.Tool->FBitRateWaitTicks > 1) {
    form->tmrSafetyDelayTimer();
    simbus::world().advanceMs(100);
  }
  EXPECT_TRUE(adapterCalls(from).empty());
  {
    std::unique_lock<std::recursive_mutex> held(simbus::world().lock());
    form->tmrSafetyDelayTimer();
    EXPECT_TRUE(adapterCalls(from).empty());
    EXPECT_TRUE(form->PageSet()->StepsRunning());
  }
  simbus::world().advanceMs(100);
  settle();
  form->tmrSafetyDelayTimer();
  EXPECT_EQ(adapterCalls(from), callsAtOnce);
  EXPECT_EQ(interfaceState(), stateAtOnce);
  EXPECT_EQ(statusSince(said), saidAtOnce);
  form->tmrPump->start();
}

// After a firmware run that failed, the next device check opens the channel
// again: in the window's steps, the adapter's probe aside. The tick returns
// before the adapter is closed, and the check ends with the calls, status
// bar, status messages, channel state and devices.ini of a check at one go.
TEST_F(OnlineWindow, TheChannelOpensAgainAfterAFailedRunInSteps) {
  goOnline();
  TMainFormCore& core = form->Core();
  TModuleTool& tool = *core.Tool;
  form->tmrPump->stop();
  // What a run that failed leaves for the device check.
  const auto failed = [&] {
    simbus::world().advanceMs(1000);
    core.FTraceProbeTicks = 0;
    tool.FReinitAfterFailure = true;
  };
  failed();
  core.CheckDevicesTick();
  failed();
  size_t from = simbus::world().calls().size();
  size_t said = core.Status.Entries().size();
  core.CheckDevicesTick();
  form->RefreshFromCore();
  const auto callsAtOnce = adapterCalls(from);
  const auto stateAtOnce = interfaceState();
  const auto saidAtOnce = statusSince(said);
  EXPECT_NE(std::find(callsAtOnce.begin(), callsAtOnce.end(), "canClose"), callsAtOnce.end());
  EXPECT_FALSE(tool.FReinitAfterFailure);

  failed();
  from = simbus::world().calls().size();
  said = core.Status.Entries().size();
  form->tmrCheckDevicesTimer();
  EXPECT_TRUE(core.CheckDevicesBusy());
  // Each turn of the window with the bus held, so that what a turn sends is
  // the window's own: no turn both closes the adapter and probes it.
  QElapsedTimer waited;
  waited.start();
  while (core.CheckDevicesBusy() && waited.elapsed() < 10000) {
    std::vector<std::string> turn;
    {
      std::unique_lock<std::recursive_mutex> held(simbus::world().lock());
      const size_t before = simbus::world().calls().size();
      QCoreApplication::processEvents();
      turn = adapterCalls(before);
    }
    const auto has = [&](const char* f) { return std::find(turn.begin(), turn.end(), f) != turn.end(); };
    EXPECT_FALSE(has("canClose") && has("canGetBusStatistics"));
    QThread::usleep(200);
  }
  settle();
  EXPECT_FALSE(tool.FReinitAfterFailure);
  EXPECT_EQ(adapterCalls(from), callsAtOnce);
  EXPECT_EQ(interfaceState(), stateAtOnce);
  EXPECT_EQ(statusSince(said), saidAtOnce);
  form->tmrPump->start();
}

// The logger chosen as the adapter restarts first, and the "Interface" action
// restarts it again when it does not answer: half a second of waits each,
// which run as the pauses of the window's steps. The click and the action
// return before them, the status bar shows the restart and its progress
// meanwhile, and each ends with the calls, status bar, status messages,
// channel state and devices.ini of a run at one go.
TEST_F(OnlineWindow, TheLoggersRestartWaitsInSteps) {
  TMainFormCore& core = form->Core();
  TModuleTool& tool = *core.Tool;
  QTreeWidgetItem* channel = form->twDevFilter->currentItem();
  ASSERT_NE(channel, nullptr);
  const int channelNode = core.SelectedNode;
  const auto loggers = form->twDevFilter->findItems("Tamrix Sorva KX/KW", Qt::MatchExactly);
  ASSERT_EQ(loggers.size(), 1);
  QTreeWidgetItem* logger = loggers[0]->child(0);
  ASSERT_NE(logger, nullptr);
  int loggerNode = -1;
  for (size_t i = 0; i < core.Tree.size(); ++i)
    if (core.Tree[i].Parent >= 0 && core.Tree[static_cast<size_t>(core.Tree[i].Parent)].Text == "Tamrix Sorva KX/KW") {
      loggerNode = static_cast<int>(i);
      break;
    }
  ASSERT_GE(loggerNode, 0);
  // The restart's waits, as the window's sleeps see them.
  std::vector<uint32_t> slept;
  const auto sleep = tool.Sleep;
  tool.Sleep = [&](uint32_t ms) {
    slept.push_back(ms);
    sleep(ms);
  };
  const auto restartWaits = [&] { return std::count(slept.begin(), slept.end(), 50u); };

  struct Case {
    const char* what;
    std::function<void()> before, atOnce, click;
    long waits;
  };
  const Case cases[] = {
      {"a click on the logger's channel",
       [&] {
         // The adapter's channel chosen at one go, the logger's own node
         // shown, so that the click changes the choice.
         form->twDevFilter->setCurrentItem(logger->parent());
         core.SelectTreeNode(channelNode);
         form->RefreshFromCore();
       },
       [&] { core.SelectTreeNode(loggerNode); },
       [&] {
         form->twDevFilter->expandAll();
         QTest::mouseClick(form->twDevFilter->viewport(), Qt::LeftButton, {},
                           form->twDevFilter->visualItemRect(logger).center());
       },
       10},
      {"Interface action on the logger that does not answer",
       [&] {
         core.SafetyDelayTick();
         core.SelectTreeNode(loggerNode);
         form->RefreshFromCore();
       },
       [&] { core.InterfaceAction(); }, [&] { form->actInterface->trigger(); }, 20},
  };
  form->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    size_t from = simbus::world().calls().size();
    size_t said = core.Status.Entries().size();
    slept.clear();
    c.atOnce();
    form->RefreshFromCore();
    EXPECT_EQ(restartWaits(), c.waits);
    const auto callsAtOnce = adapterCalls(from);
    const auto stateAtOnce = interfaceState();
    const auto saidAtOnce = statusSince(said);

    c.before();
    from = simbus::world().calls().size();
    said = core.Status.Entries().size();
    slept.clear();
    form->tmrPump->stop();
    c.click();
    EXPECT_TRUE(form->PageSet()->StepsRunning());
    EXPECT_TRUE(adapterCalls(from).empty());
    bool restartShown = false, progressShown = false;
    QElapsedTimer waited;
    waited.start();
    while (form->PageSet()->StepsRunning() && waited.elapsed() < 20000) {
      QCoreApplication::processEvents();
      restartShown = restartShown || form->StatusPanel(5)->text() == "Reseting Sorva device ...";
      progressShown = progressShown || (!form->pbProgress->isHidden() && form->pbProgress->value() > 0);
      QThread::usleep(200);
    }
    settle();
    form->tmrPump->start();
    EXPECT_TRUE(restartShown);
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(restartWaits(), 0);
    EXPECT_GE(waited.elapsed(), 50 * c.waits);
    EXPECT_EQ(adapterCalls(from), callsAtOnce);
    EXPECT_EQ(interfaceState(), stateAtOnce);
    EXPECT_EQ(statusSince(said), saidAtOnce);
  }
  tool.Sleep = sleep;
}

// With the maker's logger as the adapter, the scan's reopening at each rate
// waits for the logger's restart, which the status bar names.
TEST_F(OnlineWindow, TheScanWaitsForTheLoggersRestartAtEachRate) {
  form.reset();
  simbus::j2534::addAdapter(simbus::world(), simbus::j2534::kMaker, 0, 1);
  qdektest::writeAll(program + "ini/devices.ini",
                     "[Tamrix Sorva KX/KW]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=500\nACTIVE_2=0\nRATE_2=500\n");
  for (auto* m : modules) m->bitRate = 250000;
  open();
  TMainFormCore& core = form->Core();
  ASSERT_EQ(core.ActiveChannelName(), "Channel HS");
  ASSERT_TRUE(form->btnManualSpeedScan->isVisibleTo(form.get()));
  const size_t said = core.Status.Entries().size();
  form->tmrPump->stop();
  form->btnManualSpeedScan->click();
  int restarts = 0;
  bool restarting = false;
  QElapsedTimer waited;
  waited.start();
  while (form->PageSet()->StepsRunning() && waited.elapsed() < 30000) {
    QCoreApplication::processEvents();
    const bool now = core.StatusBar.Panels[5] == "Reseting Sorva device ...";
    restarts += now && !restarting;
    restarting = now;
    QThread::usleep(200);
  }
  settle();
  form->tmrPump->start();
  // 1000, 500 and 250 kbit/s tried, the last one found.
  EXPECT_EQ(restarts, 3);
  const auto saidNow = statusSince(said);
  EXPECT_NE(std::find(saidNow.begin(), saidNow.end(), "Baud rate is set on 250 kbit/s"), saidNow.end());
}

// A module that joins with a node number already taken: the ping of
// calibration mode finds it and the node scan numbers every module again.
// From the window's tick the half second after each module is a pause of the
// ping's steps: the tick returns with the scan waiting, the ticks meanwhile
// send the modules nothing, and the scan ends with the requests, node list
// and status messages of a scan at one go.
TEST_F(OnlineWindow, TheNodeScanAfterACalibrationPingPausesInSteps) {
  goOnline();
  TMainFormCore& core = form->Core();
  TModuleTool& tool = *core.Tool;
  showPage(pcCalibration);
  ASSERT_TRUE(tool.FCalibrationMode);
  std::vector<uint32_t> slept;
  const auto sleep = tool.Sleep;
  tool.Sleep = [&](uint32_t ms) {
    slept.push_back(ms);
    sleep(ms);
  };
  const auto scanWaits = [&] { return std::count(slept.begin(), slept.end(), 500u); };
  uint32_t serial = 0x1A2C0u;
  simbus::SimIoModule& newcomer = addModule(serial, 1);
  // The newcomer back at node 1 under a serial number not seen yet; the next
  // ping scans.
  const auto rejoin = [&] {
    newcomer.editConfig().node = 1;
    newcomer.editConfig().serial = ++serial;
    tool.ForceScanOnNextPing();
    slept.clear();
  };
  const auto commands = [](const std::vector<std::array<uint8_t, 3>>& sent) {
    std::vector<int> out;
    for (const auto& r : sent) out.push_back(r[0]);
    return out;
  };
  const auto nodes = [&] {
    std::vector<int> out;
    for (auto* m : modules) out.push_back(m->config().node);
    out.push_back(newcomer.config().node);
    out.push_back(form->apmNodes->actions().size());
    return out;
  };

  // At one go twice, so that both compared scans start alike.
  size_t from = 0, said = 0;
  for (int run = 0; run < 2; ++run) {
    rejoin();
    from = wireSize();
    said = core.Status.Entries().size();
    for (int tick = 0; tick < 10 && scanWaits() == 0; ++tick) {
      simbus::world().advanceMs(100);
      core.SafetyDelayTick();
    }
  }
  const auto sentAtOnce = commands(requests(from));
  const auto saidAtOnce = statusSince(said);
  const auto nodesAtOnce = nodes();
  EXPECT_EQ(scanWaits(), 4);
  // Four modules under four numbers, in the node menu.
  std::vector<int> numbers(nodesAtOnce.begin(), nodesAtOnce.begin() + 4);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(nodesAtOnce.back(), 4);

  rejoin();
  from = wireSize();
  said = core.Status.Entries().size();
  bool paused = false;
  // Bus time moves from one thread at a time: the ping's replies, read on a
  // thread of their own, are in before a tick's 100 ms pass. Passing at once
  // under a read that waits, they were a stall no adapter's read meets.
  const auto tickTime = [&] {
    QElapsedTimer waited;
    waited.start();
    while (tool.LinkBusy() && waited.elapsed() < 10000) QThread::msleep(1);
    simbus::world().advanceMs(100);
  };
  for (int tick = 0; tick < 200 && !(paused && !tool.FRenumbering && !tool.FPingRunning); ++tick) {
    tickTime();
    form->tmrSafetyDelayTimer();
    QCoreApplication::processEvents();
    QThread::msleep(1);
    if (!tool.FRenumbering) continue;
    // The tick returned in the pause; the next four send nothing.
    paused = true;
    const size_t sent = wireSize();
    for (int quiet = 0; quiet < 4; ++quiet) {
      simbus::world().advanceMs(100);
      form->tmrSafetyDelayTimer();
      EXPECT_TRUE(tool.FRenumbering);
    }
    EXPECT_EQ(commands(requests(sent)), std::vector<int>{});
  }
  EXPECT_TRUE(paused);
  EXPECT_EQ(scanWaits(), 0);
  EXPECT_EQ(commands(requests(from)), sentAtOnce);
  EXPECT_EQ(statusSince(said), saidAtOnce);
  EXPECT_EQ(nodes(), nodesAtOnce);

  // Load clicked in the pause reaches the modules once the scan has ended.
  rejoin();
  // The ping's replies come in on a thread of their own: the ticks give it
  // time.
  for (int tick = 0; tick < 200 && !tool.FRenumbering; ++tick) {
    tickTime();
    form->tmrSafetyDelayTimer();
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  ASSERT_TRUE(tool.FRenumbering);
  const size_t beforeLoad = wireSize();
  form->actLoad->trigger();
  for (int turn = 0; turn < 20; ++turn) {
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
  EXPECT_TRUE(form->PageSet()->StepsRunning());
  EXPECT_EQ(commands(requests(beforeLoad)), std::vector<int>{});
  for (int tick = 0; tick < 60 && tool.FRenumbering; ++tick) {
    simbus::world().advanceMs(100);
    form->tmrSafetyDelayTimer();
  }
  EXPECT_FALSE(tool.FRenumbering);
  const size_t afterScan = wireSize();
  runSteps(afterScan);
  EXPECT_FALSE(form->PageSet()->StepsRunning());
  EXPECT_FALSE(requests(afterScan).empty());
  tool.Sleep = sleep;
}

// Commit on the Reprogramming page opens the channel again before the first
// package: in the window's steps, the adapter's probe aside. The click
// returns before the adapter is closed, and the run starts with the calls,
// status messages and state of a start at one go.
TEST_F(OnlineWindow, AFirmwareRunOpensTheChannelInSteps) {
  goOnline();
  TModuleTool& tool = *form->Core().Tool;
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw.hex"), qdektest::firmwareImage(0x100)));
  ASSERT_NO_FATAL_FAILURE(loadFirmware(dir.file("fw.hex")));
  ASSERT_TRUE(form->actCommit->isEnabled());
  const auto runState = [&] {
    std::vector<std::string> out = interfaceState();
    out.push_back(tool.FProgramming ? "programming" : "-");
    out.push_back(std::to_string(tool.Progress.Max()));
    return out;
  };
  // A run started and stopped, so that both compared starts begin alike.
  const auto stopped = [&] {
    tool.FinishReprogramming(false, true);
    form->RefreshFromCore();
    simbus::world().advanceMs(1000);
  };
  size_t from = 0, said = 0;
  for (int run = 0; run < 2; ++run) {
    if (run > 0) stopped();
    from = simbus::world().calls().size();
    said = form->Core().Status.Entries().size();
    // What Commit did at one go.
    tool.StartReprogramming();
    if (tool.FProgramming) form->PageSet()->StartSafetyTimer(100);
    form->RefreshFromCore();
  }
  const auto callsAtOnce = adapterCalls(from);
  const auto saidAtOnce = statusSince(said);
  const auto stateAtOnce = runState();
  EXPECT_TRUE(tool.FProgramming);
  EXPECT_NE(std::find(callsAtOnce.begin(), callsAtOnce.end(), "canClose"), callsAtOnce.end());

  stopped();
  form->tmrPump->stop();
  from = simbus::world().calls().size();
  said = form->Core().Status.Entries().size();
  form->actCommit->trigger();
  EXPECT_TRUE(adapterCalls(from).empty());
  EXPECT_TRUE(form->PageSet()->StepsRunning());
  EXPECT_FALSE(form->apcMain->tabBar()->isEnabled());
  // Each turn of the window with the bus held: no turn both closes the
  // adapter and probes it.
  QElapsedTimer waited;
  waited.start();
  // From the set-up's start Commit reads Stop.
  std::set<std::string> setupCaptions;
  while (form->PageSet()->StepsRunning() && waited.elapsed() < 10000) {
    std::vector<std::string> turn;
    {
      std::unique_lock<std::recursive_mutex> held(simbus::world().lock());
      const size_t before = simbus::world().calls().size();
      QCoreApplication::processEvents();
      turn = adapterCalls(before);
    }
    const auto has = [&](const char* f) { return std::find(turn.begin(), turn.end(), f) != turn.end(); };
    EXPECT_FALSE(has("canClose") && has("canGetBusStatistics"));
    if (tool.FProgrammingSetup && !tool.FProgramming) setupCaptions.insert(form->actCommit->text().toStdString());
    QThread::usleep(200);
  }
  EXPECT_EQ(setupCaptions, std::set<std::string>{"   Stop   "});
  form->tmrPump->start();
  EXPECT_TRUE(tool.FProgramming);
  EXPECT_TRUE(form->tmrSafetyDelay->isActive());
  EXPECT_EQ(adapterCalls(from), callsAtOnce);
  EXPECT_EQ(statusSince(said), saidAtOnce);
  EXPECT_EQ(runState(), stateAtOnce);
  // The run's progress is the status bar's; the page has no bar of its own.
  EXPECT_TRUE(form->Page(pcReprogramming)->findChildren<QProgressBar*>().isEmpty());
  for (int tick = 0; tick < 5; ++tick) form->tmrSafetyDelayTimer(), settle();
  EXPECT_EQ(form->pbProgress->maximum(), tool.Progress.Max());
  EXPECT_GT(form->pbProgress->value(), 0);
  EXPECT_FALSE(form->pbProgress->isHidden());
  tool.FinishReprogramming(false, true);
}

// A firmware file without its end-of-file record may have lost records at
// its end: a run of its image asks first, with a warning that names the file
// and the line where it ends, whether Commit starts the run or the device
// check's update offer does. No ends the run before anything reaches the
// modules or the adapter; Yes programs the image.
TEST_F(OnlineWindow, AnImageWithoutItsEndRecordIsProgrammedOnlyWhenTheUserSaysSo) {
  goOnline();
  TMainFormCore& core = form->Core();
  TModuleTool& tool = *core.Tool;
  const std::string hexDir = dir.file("hex") + "/";
  ForceDirectories(hexDir);
  // The image written whole, then cut before its end record; its last line.
  const auto writeCut = [&](const std::string& file, uint8_t flashLo) {
    EXPECT_TRUE(qdektest::writeFirmware(file, qdektest::firmwareImage(0x100, flashLo)));
    std::string text = qdektest::readAll(file);
    const std::string end = ":00000001FF\r\n";
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    text.resize(text.size() - end.size());
    qdektest::writeAll(file, text);
    return std::to_string(std::count(text.begin(), text.end(), '\n'));
  };
  const auto question = [](const std::string& file, const std::string& line) {
    return "The firmware file '" + file + "' has no end-of-file record: it ends at line " + line +
           " and may be cut.\nDo you want to continue?";
  };
  const auto expectAsked = [&](size_t from, const std::string& text) {
    ASSERT_GT(messages.Requests().size(), from);
    const TMessageDialogRequest& asked = messages.Requests().back();
    EXPECT_EQ(asked.Text, text);
    EXPECT_EQ(asked.Type, mtWarning);
    EXPECT_TRUE(asked.Buttons == (TMsgDlgButtons{mbYes, mbNo}));
  };
  form->tmrPump->stop();

  // Commit on the Reprogramming page.
  const std::string cut = hexDir + "cut.hex";
  const std::string lastLine = writeCut(cut, 27);
  ASSERT_NO_FATAL_FAILURE(loadFirmware(cut));
  ASSERT_TRUE(form->actCommit->isEnabled());
  size_t asked = messages.Requests().size();
  size_t from = wireSize();
  size_t calls = simbus::world().calls().size();
  messages.QueueAnswer(mrNo);
  click(form->actCommit);
  ASSERT_EQ(messages.Requests().size(), asked + 1);
  expectAsked(asked, question(cut, lastLine));
  EXPECT_TRUE(requests(from).empty());
  EXPECT_TRUE(adapterCalls(calls).empty());
  EXPECT_FALSE(tool.FProgramming);
  EXPECT_FALSE(tool.FProgrammingSetup);
  form->RefreshFromCore();
  EXPECT_TRUE(form->actLoad->isEnabled());
  EXPECT_TRUE(modules[0]->programmed.empty());

  asked = messages.Requests().size();
  messages.QueueAnswer(mrYes);
  click(form->actCommit);
  ASSERT_EQ(messages.Requests().size(), asked + 1);
  expectAsked(asked, question(cut, lastLine));
  ASSERT_TRUE(tool.FProgramming);
  for (int i = 0; i < 1000 && tool.FProgramming; ++i) safetyTick();
  const auto said = statusSince(0);
  EXPECT_NE(std::find(said.begin(), said.end(), "Programming is done."), said.end());
  EXPECT_FALSE(modules[0]->programmed.empty());

  // The update the device check offers for an old flash version to a
  // module alone on the bus: Yes to the offer, No to the cut image.
  modules[1]->silent = modules[2]->silent = true;
  const std::string shipped = hexDir + "QDek_B05_F026.hex";
  const std::string shippedLine = writeCut(shipped, 26);
  tool.FHexFileDir = hexDir;
  tool.FAfterProgrammingWait = false;
  modules[0]->programmed.clear();
  modules[0]->flashLo = 25;
  showPage(pcGeneral);
  simbus::world().advanceMs(1000);
  core.FTraceProbeTicks = 0;
  tool.FOfferFirmwareUpdate = true;
  asked = messages.Requests().size();
  from = wireSize();
  calls = simbus::world().calls().size();
  messages.QueueAnswer(mrYes);
  messages.QueueAnswer(mrNo);
  form->tmrCheckDevicesTimer();
  settle();
  ASSERT_EQ(messages.Requests().size(), asked + 2);
  EXPECT_EQ(messages.Requests()[asked].Text,
            "Old firmware version on Q-Dek device.\nDo you want to reprogram with the new 5.26 version?");
  expectAsked(asked + 1, question(shipped, shippedLine));
  // The device check's own ping and queries, nothing of a run.
  for (const auto& r : requests(from)) EXPECT_TRUE(r[0] == 96 || r[0] == 93 || r[0] == 212) << int(r[0]);
  const auto called = adapterCalls(calls);
  EXPECT_EQ(std::find(called.begin(), called.end(), "canClose"), called.end());
  EXPECT_FALSE(tool.FProgramming);
  EXPECT_FALSE(tool.FProgrammingSetup);
  EXPECT_TRUE(modules[0]->programmed.empty());
  EXPECT_EQ(modules[0]->flashLo, 25);
  form->tmrPump->start();
}

// The device check finds a module with an old flash version and offers the
// shipped image; the run the user takes opens the channel again in the
// window's steps, the adapter's probe aside. The step that asks returns
// before the adapter is closed, and the run starts with the calls, status
// messages and state (the Reprogramming page, its packages' timer) of a
// start at one go.
TEST_F(OnlineWindow, AnUpdateTheDeviceCheckOffersOpensTheChannelInSteps) {
  goOnline();
  TMainFormCore& core = form->Core();
  TModuleTool& tool = *core.Tool;
  // The shipped image is offered to a module alone on the bus.
  modules[1]->silent = modules[2]->silent = true;
  const std::string hexDir = dir.file("hex") + "/";
  ForceDirectories(hexDir);
  ASSERT_TRUE(qdektest::writeFirmware(hexDir + "QDek_B05_F026.hex", qdektest::firmwareImage(0x100, 26)));
  tool.FHexFileDir = hexDir;
  modules[0]->flashLo = 25;
  form->tmrPump->stop();
  const auto runState = [&] {
    std::vector<std::string> out = interfaceState();
    out.push_back(tool.FProgramming ? "programming" : "-");
    out.push_back(std::to_string(tool.Progress.Max()));
    out.push_back(std::to_string(tool.FPageCode));
    out.push_back(form->apcMain->currentWidget() == form->Page(pcReprogramming) ? "reprogramming page" : "-");
    out.push_back(form->tmrSafetyDelay->isActive() ? "packages" : "-");
    out.push_back(tool.FOfferFirmwareUpdate ? "offer" : "-");
    return out;
  };
  // A module found with the old version after a while without modules,
  // seen from the General page; a run before it stopped.
  const auto offered = [&](bool stopFirst) {
    if (stopFirst) {
      tool.FinishReprogramming(false, true);
      tool.FAfterProgrammingWait = false;
      form->RefreshFromCore();
      showPage(pcGeneral);
    }
    simbus::world().advanceMs(1000);
    core.FTraceProbeTicks = 0;
    tool.FOfferFirmwareUpdate = true;
    // The nodes the scan found stay listed: each road's check is the same.
    tool.FPingCount = 0;
    messages.QueueAnswer(mrYes);
  };
  size_t from = 0, said = 0, asked = 0;
  for (int run = 0; run < 2; ++run) {
    offered(run > 0);
    from = simbus::world().calls().size();
    said = core.Status.Entries().size();
    asked = messages.Requests().size();
    form->PageSet()->ExternalDeviceCheck([&] { core.CheckDevicesTick(); });
    form->RefreshFromCore();
  }
  const auto callsAtOnce = adapterCalls(from);
  const auto saidAtOnce = statusSince(said);
  const auto stateAtOnce = runState();
  ASSERT_EQ(messages.Requests().size(), asked + 1);
  EXPECT_TRUE(tool.FProgramming);
  EXPECT_NE(std::find(callsAtOnce.begin(), callsAtOnce.end(), "canClose"), callsAtOnce.end());

  offered(true);
  from = simbus::world().calls().size();
  said = core.Status.Entries().size();
  asked = messages.Requests().size();
  form->tmrCheckDevicesTimer();
  // Each turn of the window with the bus held: the turn that asks does not
  // close the adapter, and no turn both closes the adapter and probes it.
  bool askedInSteps = false;
  QElapsedTimer waited;
  waited.start();
  while ((core.CheckDevicesBusy() || form->PageSet()->StepsRunning()) && waited.elapsed() < 10000) {
    std::vector<std::string> turn;
    bool asks = false;
    {
      std::unique_lock<std::recursive_mutex> held(simbus::world().lock());
      const size_t before = simbus::world().calls().size();
      QCoreApplication::processEvents();
      turn = adapterCalls(before);
      asks = !askedInSteps && messages.Requests().size() > asked;
    }
    const auto has = [&](const char* f) { return std::find(turn.begin(), turn.end(), f) != turn.end(); };
    if (asks) {
      askedInSteps = true;
      EXPECT_FALSE(has("canClose"));
      EXPECT_TRUE(form->PageSet()->StepsRunning());
      EXPECT_FALSE(form->apcMain->tabBar()->isEnabled());
    }
    EXPECT_FALSE(has("canClose") && has("canGetBusStatistics"));
    QThread::usleep(200);
  }
  form->tmrPump->start();
  EXPECT_TRUE(askedInSteps);
  EXPECT_EQ(messages.Requests().size(), asked + 1);
  EXPECT_TRUE(tool.FProgramming);
  EXPECT_EQ(adapterCalls(from), callsAtOnce);
  EXPECT_EQ(statusSince(said), saidAtOnce);
  EXPECT_EQ(runState(), stateAtOnce);
  tool.FinishReprogramming(false, true);
}

// A new bit rate committed while the modules answer: the progress bar runs
// through the switch delay and the General page waits greyed, so the rate
// cannot be changed again meanwhile. The change is said done as soon as the
// modules took the new rate, before the wait; the adapter's reopening at its
// end adds nothing to that, and a reopening that fails shows as the channel
// not initialized in the status that follows.
TEST_F(OnlineWindow, ABitRateChangeShowsItsWaitAndHoldsTheGeneralPage) {
  goOnline();
  TMainFormCore& core = form->Core();
  for (const bool reopens : {true, false}) {
    SCOPED_TRACE(reopens ? "the adapter reopens" : "the adapter refuses to open");
    const char* rate = reopens ? "250 kbit/s" : "125 kbit/s";
    const int item = form->ecbBitRate->findText(rate);
    ASSERT_GE(item, 0);
    form->ecbBitRate->setCurrentIndex(item);
    emit form->ecbBitRate->activated(item);
    messages.QueueAnswer(mrYes);
    const size_t said = core.Status.Entries().size();
    form->actCommit->trigger();
    form->PageSet()->FinishSteps();
    ASSERT_TRUE(core.Tool->FBitRateWait);
    const auto saidSince = [&](const char* text) {
      const auto list = statusSince(said);
      return std::count(list.begin(), list.end(), text);
    };
    EXPECT_EQ(saidSince("Changing the baud rate is done."), 1);
    EXPECT_EQ(form->pbProgress->maximum(), 20);  // 2048 ms in ticks of 100 ms
    if (!reopens) simbus::world().failCall("canlib32", "canOpenChannel", -1, -1);
    std::vector<int> shown;
    while (core.Tool->FBitRateWait) {
      EXPECT_FALSE(form->pbProgress->isHidden());
      EXPECT_FALSE(form->Page(pcGeneral)->isEnabled());
      EXPECT_FALSE(form->ecbBitRate->isEnabled());
      EXPECT_FALSE(form->actCommit->isEnabled());
      shown.push_back(form->pbProgress->value());
      form->tmrSafetyDelayTimer();
      simbus::world().advanceMs(100);
    }
    settle();
    ASSERT_EQ(shown.size(), 20u);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], static_cast<int>(i));
    EXPECT_TRUE(form->pbProgress->isHidden());
    EXPECT_TRUE(form->Page(pcGeneral)->isEnabled());
    EXPECT_TRUE(form->ecbBitRate->isEnabled());
    EXPECT_EQ(saidSince("Changing the baud rate is done."), 1);
    EXPECT_EQ(form->ecbBitRate->currentText(), rate);
    EXPECT_EQ(core.GetChannel(core.Tool->FSelectedChannel).Connected, reopens ? 2 : 0);
    // The next device check's status: the channel at its new rate, or not
    // initialized.
    simbus::world().advanceMs(1000);
    form->tmrCheckDevicesTimer();
    settle();
    if (reopens) {
      EXPECT_EQ(core.StatusBar.Panels[1], "ON Line");
      EXPECT_EQ(core.StatusBar.Panels[6], "250 kbit/s");
    } else {
      EXPECT_EQ(core.StatusBar.Panels[1], "OFF Line");
      EXPECT_EQ(core.StatusBar.Panels[5], "Device NOT initialized.");
    }
    EXPECT_EQ(saidSince("Changing the baud rate is done."), 1);
  }
}

// A bit rate committed on the General page is the rate of the next start:
// devices.ini keeps it for the channel as config.ini keeps the combo's text,
// so the restarted window opens the channel at the rate the modules now use
// and finds them without a scan. So with the modules told to switch, after
// the wait, and with no module answering at the old rate, where the adapter
// alone opens again at the new one.
TEST_F(OnlineWindow, ACommittedBitRateIsTheRateOfTheNextStart) {
  struct Case {
    const char* what;
    bool modulesAnswer;
  };
  for (const Case& c : {Case{"modules told to switch", true}, Case{"no module answering", false}}) {
    SCOPED_TRACE(c.what);
    form.reset();
    qdektest::writeAll(program + "ini/devices.ini", "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=500\n");
    for (auto* m : modules) m->bitRate = 500000;
    open();
    goOnline();
    ASSERT_EQ(form->apmNodes->actions().size(), 3);
    if (!c.modulesAnswer)
      for (auto* m : modules) m->bitRate = 250000;
    ASSERT_NO_FATAL_FAILURE(commitBitRate("250 kbit/s"));
    EXPECT_EQ(form->Core().Tool->FBitRateWait, c.modulesAnswer);
    // The wait's ticks, the channel's reopening in the window's steps, and
    // the tick that comes again after them.
    while (form->Core().Tool->FBitRateWait) {
      form->tmrSafetyDelayTimer();
      simbus::world().advanceMs(100);
    }
    settle();
    form->tmrSafetyDelayTimer();
    for (auto* m : modules) EXPECT_EQ(m->bitRate, 250000);
    EXPECT_EQ(TMemIniFile(program + "ini/devices.ini").ReadString("Kvaser Leaf Light HS", "RATE_1", ""), "250");
    EXPECT_EQ(TMemIniFile(program + "ini/config.ini").ReadString("DEVICE", "BIT_RATE", ""), "250 kbit/s");

    form.reset();
    open();
    EXPECT_EQ(form->ecbBitRate->currentText().toStdString(), "250 kbit/s");
    EXPECT_EQ(form->StatusPanel(6)->text().toStdString(), "250 kbit/s");
    // The start's probe ends without a scan: the channel carries the
    // modules' traffic.
    const size_t said = form->Core().Status.Entries().size();
    runStartProbe();
    const auto saidNow = statusSince(said);
    EXPECT_EQ(std::find(saidNow.begin(), saidNow.end(), "Baud rate scanning ..."), saidNow.end());
    EXPECT_EQ(form->Core().GetChannel(form->Core().Tool->FSelectedChannel).Connected, 2);
  }
}

// The scan button with the modules at 250 kbit/s: the progress bar counts
// the rates tried and goes when the scan ends; the scan's cleared mark is
// what config.ini keeps.
TEST_F(OnlineWindow, ABitRateScanShowsItsProgressAndStoresItsMark) {
  for (auto* m : modules) m->bitRate = 250000;
  form.reset();
  {
    TMemIniFile devices(program + "ini/devices.ini");
    devices.WriteString("Kvaser Leaf Light HS", "RATE_1", "500");
    devices.UpdateFile();
    TMemIniFile config(program + "ini/config.ini");
    config.WriteBool("GENERAL", "SCAN_BAUD_RATE", true);
    config.UpdateFile();
  }
  open();
  ASSERT_TRUE(form->Core().Tool->FScanBaudRate);
  form->btnManualSpeedScan->click();
  EXPECT_EQ(barWhileStepsRun(), (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}}));
  EXPECT_TRUE(form->pbProgress->isHidden());
  EXPECT_EQ(form->ecbBitRate->currentText(), "250 kbit/s");
  EXPECT_FALSE(form->Core().Tool->FScanBaudRate);
  form.reset();
  EXPECT_FALSE(TMemIniFile(program + "ini/config.ini").ReadBool("GENERAL", "SCAN_BAUD_RATE", true));
}

// No calibration channel is chosen until one is: a stored channel without a
// button leaves none, and the Calibration page's entry with a hardware
// version the tool knows lets Start measure, also once "Clear calibration"
// has disabled it.
TEST_F(OnlineWindow, TheCalibrationPageEntryEnablesStart) {
  form.reset();
  {
    TMemIniFile config(program + "ini/config.ini");
    config.WriteInteger("CALIBRATION", "CHANNEL_IDX", 30);
    config.UpdateFile();
  }
  open();
  EXPECT_EQ(form->Core().Tool->FCalChannel, -1);
  // None chosen is what the settings keep.
  form.reset();
  EXPECT_EQ(TMemIniFile(program + "ini/config.ini").ReadInteger("CALIBRATION", "CHANNEL_IDX", 0), -1);
  open();
  TModuleTool& tool = *form->Core().Tool;
  QWidget* page = form->Page(pcCalibration);
  auto* start = page->findChild<QPushButton*>("epbStartCal");
  EXPECT_EQ(tool.FCalChannel, -1);
  for (auto* radio : page->findChildren<QRadioButton*>())
    EXPECT_FALSE(radio->isChecked()) << radio->objectName().toStdString();
  EXPECT_FALSE(start->isEnabled());

  goOnline();
  showPage(pcManufacturer);
  click(form->actLoad);
  showPage(pcCalibration);
  ASSERT_TRUE(tool.FCalibrationMode);
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(tool.FCalChannel, -1);

  page->findChild<QRadioButton*>("rbAin2")->click();
  ASSERT_EQ(tool.FCalChannel, 2);
  messages.QueueAnswer(mrYes);
  page->findChild<QAction*>("actClearCal")->trigger();
  ASSERT_EQ(messages.Requests().back().Text, "Do you want to clear all calibration points from Q-Dek device?");
  EXPECT_FALSE(start->isEnabled());
  showPage(pcGeneral);
  showPage(pcCalibration);
  ASSERT_TRUE(tool.FCalibrationMode);
  EXPECT_TRUE(start->isEnabled());
}

// A table chosen in the " Tables " menu is written to "ConvTables.ini" only
// at exit: the export of all modules keeps it, and so does the next start.
TEST_F(OnlineWindow, AnExportOfAllModulesKeepsTheTablesChosenInTheMenu) {
  form->Core().Tool->OpenDocument = [](const std::string&) {};
  TConvTableManager& conv = form->Core().Tool->ConvTables;
  ASSERT_NO_FATAL_FAILURE(qdektest::StorePressureTable(conv));
  auto* measurement = form->findChild<TMeasurementPage*>();
  measurement->BuildTableMenu(true);
  goOnline();
  ASSERT_TRUE(form->Core().Tool->FMultiModule);
  showPage(pcManufacturer);
  click(form->actLoad);
  showPage(pcMeasurement);
  ASSERT_TRUE(form->Core().Tool->FLiveMeasurement);
  measurement->Radio(1)->click();
  QAction* pressure = nullptr;
  for (QAction* a : measurement->apmConvTable->actions())
    if (a->text() == "Pressure") pressure = a;
  ASSERT_NE(pressure, nullptr);
  pressure->trigger();
  ASSERT_EQ(conv.GetChannelTableName(-1, 0), "Pressure");

  std::vector<std::string> files;
  measurement->Dbc().ChooseSaveFile = [&](const std::string&, const std::string& proposed, bool) {
    files.push_back(dir.file(proposed));
    return files.back();
  };
  messages.QueueAnswer(mrYes);
  measurement->actExport->trigger();
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(conv.GetChannelTableName(-1, 0), "Pressure");
  EXPECT_EQ(measurement->aeTableFormula->text(), "Pressure");
  const std::string assignments = conv.Folders.ConvTables + "ConvTables.ini";
  form.reset();
  EXPECT_EQ(TMemIniFile(assignments).ReadString("CONV_TABLE_NAMES", "NODE_0_CONV_TABLE_0", ""), "Pressure");
}

// An interface check writes its status messages where the interface is
// chosen in the tree, or where a new bit rate that no module answered
// opens the channel again; the check of a node change says nothing.
TEST_F(OnlineWindow, InterfaceChecksSpeakWhereTheInterfaceIsChosen) {
  form->Core().Tool->OpenDocument = [](const std::string&) {};
  goOnline();
  const std::set<std::string> checkTexts{
      "The device is Online",     "The device is offline",         "Be sure the line is terminated.",
      "Select proper baud rate.", "Interface is NOT initialized.", "Select device and proper baud rate."};
  QTreeWidgetItem* channel = form->twDevFilter->currentItem();
  ASSERT_NE(channel, nullptr);
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"a node chosen in the node menu", [&] { form->apmNodes->actions()[1]->trigger(); }, {}},
      {"the channel chosen in the tree",
       [&] {
         form->twDevFilter->setCurrentItem(channel->parent());
         QTest::mouseClick(form->twDevFilter->viewport(), Qt::LeftButton, {},
                           form->twDevFilter->visualItemRect(channel).center());
       },
       {"The device is Online"}},
      // The modules at 500 kbit/s do not answer: the channel opens at the new
      // rate and sees no traffic there.
      {"a bit rate committed that no module answers",
       [&] {
         for (auto* m : modules) m->silentFor[96] = -1;
         const int item = form->ecbBitRate->findText("250 kbit/s");
         form->ecbBitRate->setCurrentIndex(item);
         emit form->ecbBitRate->activated(item);
         form->actCommit->trigger();
       },
       {"The device is offline", "Be sure the line is terminated.", "Select proper baud rate."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = form->Core().Status.Entries().size();
    c.act();
    settle();
    std::vector<std::string> said;
    for (const auto& text : statusSince(from))
      if (checkTexts.count(text)) said.push_back(text);
    EXPECT_EQ(said, c.said);
  }
}

// An export of every module addresses them one by one and leaves the live
// measurement of the chosen one running as it was: each module's channel
// groups are read for the export alone, the scope keeps its channels'
// recordings, and the managers keep the chosen node. Each module's signals in the file take
// that module's own formula.
TEST_F(OnlineWindow, AnExportOfAllModulesLeavesTheLiveMeasurementRunning) {
  form->Core().Tool->OpenDocument = [](const std::string&) {};
  goOnline();
  TModuleTool& tool = *form->Core().Tool;
  ASSERT_TRUE(tool.FMultiModule);
  showPage(pcManufacturer);
  click(form->actLoad);
  showPage(pcMeasurement);
  ASSERT_TRUE(tool.FLiveMeasurement);
  auto* measurement = form->findChild<TMeasurementPage*>();
  measurement->Radio(1)->click();
  measurement->actScopeAdd->trigger();
  const TPinSignalSet* pins = measurement->Frame()->Core().PinSet();
  ASSERT_NE(pins, nullptr);
  // Y = 2 X + 5 in bar on the second module's ADC 0 only.
  TFormulaData formula;
  formula.Use = true;
  formula.UnitsY = "bar";
  formula.Coefficients = {5, 2};
  formula.Count = 2;
  tool.ConvTables.StoreFormula(formula, 0, 1);

  std::vector<std::string> files;
  measurement->Dbc().ChooseSaveFile = [&](const std::string&, const std::string& proposed, bool) {
    files.push_back(dir.file(proposed));
    return files.back();
  };
  const size_t from = wireSize();
  messages.QueueAnswer(mrNo);  // one file of all modules
  measurement->actExport->trigger();
  ASSERT_EQ(files.size(), 1u);
  size_t groupReads = 0;
  for (const auto& r : requests(from)) groupReads += r[0] == 161 ? 1 : 0;
  // Each module's own read, and the duplicate check's of all of them.
  EXPECT_EQ(groupReads, 4u);
  EXPECT_TRUE(tool.FLiveMeasurement);
  EXPECT_EQ(measurement->Frame()->Core().PinSet(), pins);
  EXPECT_EQ(tool.ConvTables.CurrentNode, 0);
  EXPECT_EQ(tool.Scope.CurrentNode, 0);
  EXPECT_EQ(tool.NodeIndex, 0);

  TDBCProcess dbc;
  ASSERT_TRUE(dbc.LoadFromFile(files[0], -1));
  const auto signal = [&](const char* name) -> const TCANSignal* {
    for (int p = 0; p < dbc.GetProjectCount(); ++p)
      for (int m = 0; m < dbc.GetProject(p)->GetMessageCount(); ++m)
        if (const TCANSignal* s = dbc.GetProject(p)->GetMessage(m)->FindSignal(name)) return s;
    return nullptr;
  };
  const struct {
    const char* name;
    double factor, offset;
    const char* unit;
  } cases[] = {{"ADC1_0", 0.265249, 0, "mV"}, {"ADC2_0", 0.530498, 5, "bar"}, {"ADC3_0", 0.265249, 0, "mV"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TCANSignal* s = signal(c.name);
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->Factor, c.factor, 1e-9);
    EXPECT_DOUBLE_EQ(s->Offset, c.offset);
    EXPECT_EQ(s->Unit, c.unit);
  }

  // An export that ends at a file it cannot write, before the chosen module
  // came round: the measurement still decodes the chosen module's frames.
  measurement->Dbc().ChooseSaveFile = [&](const std::string&, const std::string&, bool) {
    return dir.file("no-such-folder/x.dbc");
  };
  messages.QueueAnswer(mrYes);  // a file per module
  measurement->actExport->trigger();
  EXPECT_EQ(tool.ConvTables.GetChannelFrame(0), 0x181u);
  EXPECT_EQ(tool.Scope.Signals.FindByChannel(0)->FrameId, 0x181u);
  EXPECT_TRUE(tool.FLiveMeasurement);
}
