/*
 * Gives page tests a complete page set and the gestures to work it with. A test calls startPages
 * after SetUp: it starts the modules, ties the tool's clock, folders and document opener to the
 * test, and only then builds the page set and the pages that refer to it. The other helpers act on
 * those pages as a user would, while tick moves bus time on and lets the safety timer fire.
 */
#pragma once
// The module tool's pages over simulated modules: the tool on the simulated
// adapter (ModuleSim), the page set with every page in a tab widget, scripted
// message boxes and the documents the pages open recorded instead of shown.
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <memory>

#include "ModuleSimFixture.h"
#include "QtTestApp.h"
#include "ScriptedFileBoxes.h"
#include "moduletool/gui/AnalogChannelsPage.h"
#include "moduletool/gui/CalibrationPage.h"
#include "moduletool/gui/DigitalChannelsPage.h"
#include "moduletool/gui/GeneralPage.h"
#include "moduletool/gui/ManufacturerPage.h"
#include "moduletool/gui/ParameterPages.h"
#include "moduletool/gui/ReprogrammingPage.h"
#include "platform/DateTime.h"
#include "platform/MessageDialogs.h"

namespace qdektest {

class ModulePages : public ModuleSim {
 public:
  void SetUp() override {
    // Widgets cannot be created before the application object exists.
    qtApp();
    ModuleSim::SetUp();
  }
  void TearDown() override {
    // Order matters: the tab widget owns the pages and deletes them while the page set they refer
    // to still lives, and the page set goes before the base class takes down the tool it was built
    // on.
    host.reset();
    pages.reset();
    ModuleSim::TearDown();
  }

  void startPages(const std::vector<uint8_t>& nodes, int32_t adapterKbit = 500) {
    start(nodes, adapterKbit);
    // Dates count in days, so bus milliseconds are divided by the 86400000 in a day: 43200000 ms
    // adds 0.5, half a day. The time moves only when a test advances the bus.
    tool->Clock = [] { return EncodeDate(2024, 3, 5) + simbus::world().nowMs() / 86400000.0; };
    tool->IniFolder = dir.path().string();
    tool->LogFolder = dir.path().string();
    tool->ReportFolder = dir.path().string() + "/";
    tool->OpenDocument = [this](const std::string& file) { opened.push_back(file); };
    pages = std::make_unique<qdek::moduletool::TParameterPages>(*tool, status);
    pages->IniFolder = dir.path().string();
    pages->Pump = [this] { netquay->Pump(); };
    host = std::make_unique<QTabWidget>();
    general = add(new qdek::moduletool::TGeneralPage(*pages), "General");
    analog = add(new qdek::moduletool::TAnalogChannelsPage(*pages), "Analog Channels");
    digital = add(new qdek::moduletool::TDigitalChannelsPage(*pages), "Digital Channels");
    calibration = add(new qdek::moduletool::TCalibrationPage(*pages), "Calibration");
    reprogramming = add(new qdek::moduletool::TReprogrammingPage(*pages), "Reprogramming");
    manufacturer = add(new qdek::moduletool::TManufacturerPage(*pages), "Manufacturer");
    // The page set only asks for a page by its code; this brings its tab to the front. With host
    // as the context object the connection ends when host is deleted.
    QObject::connect(pages.get(), &qdek::moduletool::TParameterPages::pageWanted, host.get(),
                     [this](int code) { host->setCurrentWidget(pages->Page(code)); });
    host->resize(1100, 720);
    host->show();
  }

  template <typename Page>
  Page* add(Page* page, const char* caption) {
    pages->AddPage(page);
    // addTab makes the tab widget the page's parent and so its owner, which is why the pages are
    // created with a bare new.
    host->addTab(page, caption);
    return page;
  }

  void show(qdek::moduletool::TParameterPage* page) {
    host->setCurrentWidget(page);
    // Switching the tab does not tell the tool, so the page code is passed on separately.
    tool->SetPage(page->PageCode());
  }

  QComboBox* combo(qdek::moduletool::TParameterPage* page, const char* name) {
    QComboBox* c = page->Combo(name);
    // ASSERT_NE cannot be used in a function that returns a value, so a missing combo is reported
    // and null still goes back to the caller.
    EXPECT_NE(c, nullptr) << name;
    return c;
  }

  // Enters an identifier combo, types the text over its old one and presses Enter.
  void typeId(QComboBox* c, const QString& text) {
    // Sent straight to the edit, so that entering it does not depend on the window system giving
    // the window focus.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(c->lineEdit(), &in);
    c->lineEdit()->selectAll();
    // Typing an empty text presses no key and would leave the selected old text in place, so
    // Backspace removes it.
    if (text.isEmpty()) QTest::keyClick(c->lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(c->lineEdit(), text);
    QTest::keyClick(c->lineEdit(), Qt::Key_Return);
  }

  // A drop-down choice as the user makes it.
  static void choose(QComboBox* c, const QString& text) {
    const int i = c->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    c->setCurrentIndex(i);
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so it is emitted by
    // hand, after the index is set so that handlers read the new item.
    emit c->activated(i);
  }

  static std::vector<std::string> items(const QComboBox* c) {
    std::vector<std::string> out;
    for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
    return out;
  }

  // One safety-timer tick after 100 ms of simulated bus time.
  void tick(int ms = 100) {
    // Steps of one millisecond let the received traffic be handed on as it arrives instead of in
    // one lump before the tick.
    for (int i = 0; i < ms; ++i) {
      simbus::world().advanceMs(1);
      netquay->Pump();
    }
    pages->SafetyTimerTick();
  }

  THeadlessMessageService messages;
  // Declared after messages, which it refers to, and so destroyed before it.
  TScopedMessageService messageScope{messages};
  // Save boxes (the calibration report's) take the file they propose.
  ProposedFileBoxes fileBoxes;
  std::vector<std::string> opened;
  std::unique_ptr<qdek::moduletool::TParameterPages> pages;
  std::unique_ptr<QTabWidget> host;
  // These do not own their pages: they are null until startPages and must not be used after
  // TearDown has deleted host.
  qdek::moduletool::TGeneralPage* general = nullptr;
  qdek::moduletool::TAnalogChannelsPage* analog = nullptr;
  qdek::moduletool::TDigitalChannelsPage* digital = nullptr;
  qdek::moduletool::TCalibrationPage* calibration = nullptr;
  qdek::moduletool::TReprogrammingPage* reprogramming = nullptr;
  qdek::moduletool::TManufacturerPage* manufacturer = nullptr;
};

}  // namespace qdektest
