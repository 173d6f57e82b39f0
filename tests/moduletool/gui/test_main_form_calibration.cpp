// The Calibration page on the main window over a simulated module: the
// offset warning, the table written at Commit and at the window's close,
// the pauses of a slow bus, calibration mode entered again after the module
// restarted, the report's range column, and the way to the Measurement page.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MainWindowFixture.h"
#include "moduletool/gui/CalibrationPage.h"
#include "moduletool/gui/untInit.h"
#include "platform/Files.h"

using namespace qdek::moduletool;

namespace {

int32_t adcCounts(double volts) { return static_cast<int32_t>(std::lround(volts * 1000 / 0.265249)); }

class CalibrationWindow : public qdektest::SimMainWindow {
 protected:
  void SetUp() override {
    SimMainWindow::SetUp();
    module = &addModuleAtOfferedRates();
    open();
    form->Core().Config.LoadData = false;
    tool().OpenDocument = [](const std::string&) {};
  }

  TModuleTool& tool() { return *form->Core().Tool; }
  TCalibrationPage* page() { return form->Page(pcCalibration)->findChild<TCalibrationPage*>(); }
  QPushButton* start() { return page()->findChild<QPushButton*>("epbStartCal"); }

  // The start's trace probe over, the Calibration page shown as the user
  // shows it: calibration mode on.
  void enterCalibration() {
    for (int i = 0; i < 12 && form->Core().FTraceProbe; ++i) safetyTick();
    ASSERT_FALSE(form->Core().FTraceProbe);
    showPage(pcCalibration);
    ASSERT_TRUE(tool().FCalibrationMode);
  }

  // A click on a cell of the calibration table (row = channel).
  void clickCell(int channel, int column) {
    QTableWidget* table = page()->Table();
    const QRect cell = table->visualItemRect(table->item(channel, column));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  }

  // The reference at the input, the cell and its nominal chosen, Start, and
  // the measurement run to its end: the point is taken.
  void measure(int channel, int column, const char* nominal, int32_t counts) {
    module->inputs.calibration[static_cast<size_t>(channel)] = counts;
    clickCell(channel, column);
    auto* point = page()->findChild<QComboBox*>("acbCalPoint");
    int index = -1;
    for (int i = 0; i < point->count(); ++i)
      if (point->itemText(i).trimmed() == QString::fromUtf8(nominal)) index = i;
    ASSERT_GE(index, 0) << nominal;
    point->setCurrentIndex(index);
    emit point->activated(index);
    for (int i = 0; i < 20 && !tool().FOffsetOk; ++i) safetyTick();
    ASSERT_TRUE(tool().FOffsetOk) << channel;
    start()->click();
    ASSERT_TRUE(tool().FCalibrating);
    for (int i = 0; i < 40 && tool().FCalibrating; ++i) safetyTick();
    ASSERT_FALSE(tool().FCalibrating);
  }

  // The frames the tool put on the bus since from (requests and calibration
  // points) and the module's replies, in their order.
  static std::vector<simbus::Frame> exchanges(size_t from) {
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    const auto& wire = simbus::world().bus(0).wire;
    std::vector<simbus::Frame> out;
    for (size_t i = from; i < wire.size(); ++i)
      if (wire[i].id == 0x7E5 || wire[i].id == 0x7E4 || wire[i].id == 0x2F3) out.push_back(wire[i]);
    return out;
  }

  simbus::SimIoModule* module = nullptr;
};

// The channel of a calibration exchange: 240 sub 3 and 6, 241, a point
// frame; -1 for others.
int channelOf(const simbus::Frame& f) {
  if (f.id == 0x2F3) return f.data[0];
  if (f.id != 0x7E5) return -1;
  if (f.data[0] == 240 && (f.data[1] == 3 || f.data[1] == 6)) return f.data[3];
  if (f.data[0] == 241) return f.data[2];
  return -1;
}

}  // namespace

// Start with the value outside the offset window: the warning's OK starts
// nothing; closed any other way (its close box, Esc) the measurement starts
// and the channel is marked failed.
TEST_F(CalibrationWindow, TheOffsetWarningStartsOnlyWhenClosedWithoutOk) {
  module->inputs.calibration[0] = adcCounts(5.0);  // the cell asks for -12 V
  enterCalibration();
  page()->findChild<QRadioButton*>("rbAin0")->click();
  for (int i = 0; i < 3; ++i) safetyTick();
  ASSERT_FALSE(tool().FOffsetOk);
  const struct {
    const char* how;
    bool ok;
  } cases[] = {{"OK", true}, {"closed without OK", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const size_t asked = messages.Requests().size();
    // A box answered by no button is one closed without a choice.
    if (c.ok) messages.QueueAnswer(mrOk);
    start()->click();
    ASSERT_EQ(messages.Requests().size(), asked + 1);
    const TMessageDialogRequest& box = messages.Requests().back();
    EXPECT_EQ(box.Text, "The offset has exceeded the recommended manufacturing tolerances.");
    EXPECT_EQ(box.Buttons, TMsgDlgButtons{mbOK});
    EXPECT_EQ(tool().FCalibrating, !c.ok);
    EXPECT_EQ(start()->text(), c.ok ? "Start" : "Stop");
    if (c.ok) {
      EXPECT_NE(tool().Calibration.Channel(0).Status, 2);
      continue;
    }
    EXPECT_EQ(tool().Calibration.Channel(0).Status, 2);
    start()->click();  // Stop: the point is taken
    EXPECT_FALSE(tool().FCalibrating);
  }
}

// A channel with one point is incomplete: Commit, told to go on, writes the
// others and leaves it out; the table written as the window closes writes
// every channel's points, that one's too.
TEST_F(CalibrationWindow, AChannelWithOnePointIsWrittenOnlyAsTheWindowCloses) {
  enterCalibration();
  measure(0, 1, "-12 V", adcCounts(-12.0));
  measure(1, 1, "-12 V", adcCounts(-12.0));
  measure(1, 2, "+12 V", adcCounts(12.0));
  const auto askedSince = [&](size_t from) {
    std::vector<std::string> asked;
    for (size_t i = from; i < messages.Requests().size(); ++i) asked.push_back(messages.Requests()[i].Text);
    return asked;
  };
  size_t from = messages.Requests().size();
  messages.QueueAnswer(mrYes);
  click(form->actCommit);
  EXPECT_EQ(askedSince(from),
            std::vector<std::string>{"The calibration of channels  'ADC0' are not completed.\nDo you want continue?"});
  EXPECT_EQ(module->calPoints[0].size(), 0u);
  EXPECT_EQ(module->calPoints[1].size(), 2u);

  // Another channel with one point, and the window closed.
  measure(2, 1, "-12 V", adcCounts(-12.0));
  from = messages.Requests().size();
  messages.QueueAnswer(mrYes);
  EXPECT_TRUE(form->close());
  EXPECT_EQ(askedSince(from), std::vector<std::string>{"Do you want to save calibration points to Q-Dek device?"});
  EXPECT_EQ(module->calPoints[0].size(), 1u);
  EXPECT_EQ(module->calPoints[1].size(), 2u);
  EXPECT_EQ(module->calPoints[2].size(), 1u);
}

// At 50 kbit/s every channel's exchange of the calibration table waits 15 ms
// after what went before it: reading the table as the page is entered,
// writing it, clearing it.
TEST_F(CalibrationWindow, AtFiftyKbitEachChannelsExchangeWaitsItsPause) {
  form.reset();
  qdektest::writeAll(program + "ini/devices.ini", "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=50\n");
  module->bitRate = 50000;
  open();
  form->Core().Config.LoadData = false;
  tool().OpenDocument = [](const std::string&) {};
  size_t from = wireSize();
  const auto pausesBeforeChannels = [&] {
    // The gap before each frame that begins another channel's exchange.
    std::vector<int64_t> gaps;
    const auto frames = exchanges(from);
    int last = -1;
    for (size_t i = 1; i < frames.size(); ++i) {
      const int channel = channelOf(frames[i]);
      if (channel < 0 || channel == last) continue;
      last = channel;
      gaps.push_back(frames[i].timeUs - frames[i - 1].timeUs);
    }
    return gaps;
  };
  const struct {
    const char* what;
    std::function<void()> act;
    size_t channels;  // channels whose exchanges begin, at least
  } cases[] = {
      {"the page entered", [&] { enterCalibration(); }, 16},
      {"Commit",
       [&] {
         measure(2, 1, "-12 V", adcCounts(-12.0));
         measure(2, 2, "+12 V", adcCounts(12.0));
         from = wireSize();
         click(form->actCommit);
       },
       16},
      {"Clear calibration",
       [&] {
         messages.QueueAnswer(mrYes);
         page()->findChild<QAction*>("actClearCal")->trigger();
       },
       15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    from = wireSize();
    c.act();
    const auto gaps = pausesBeforeChannels();
    EXPECT_GE(gaps.size(), c.channels);
    for (size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], 15000) << i;
  }
}

// The module restarted while the page is in calibration mode: its ping says
// so, calibration mode is entered again, and the table shows what the module
// holds: its points green, the point taken before the restart gone, the
// cells without a point silver.
TEST_F(CalibrationWindow, TheTableShowsTheModulesPointsWhenCalibrationModeComesBack) {
  enterCalibration();
  measure(1, 1, "-12 V", adcCounts(-12.0));
  measure(1, 2, "+12 V", adcCounts(12.0));
  click(form->actCommit);
  ASSERT_EQ(module->calPoints[1].size(), 2u);
  measure(0, 1, "-9 V", adcCounts(-9.0));
  QTableWidget* table = page()->Table();
  ASSERT_EQ(table->item(0, 1)->text().trimmed(), "-9 V");
  const QColor silver(192, 192, 192), green(Qt::darkGreen);
  ASSERT_NE(table->item(0, 1)->foreground().color(), silver);

  module->powerCycle();
  for (int i = 0; i < 60 && table->item(0, 1)->foreground().color() != silver; ++i) {
    safetyTick();
    settle();
  }
  ASSERT_TRUE(tool().FCalibrationMode);
  EXPECT_EQ(module->state(), simbus::SimIoModule::Calibrating);
  EXPECT_EQ(table->item(0, 1)->foreground().color(), silver);
  EXPECT_EQ(table->item(0, 1)->text().trimmed(), "-12 V");
  for (int column : {1, 2}) EXPECT_EQ(table->item(1, column)->foreground().color(), green) << column;
  EXPECT_EQ(table->item(1, 3)->foreground().color(), silver);
}

// What the module did not answer is not reported done. A store it does not
// answer is no "Calibration table was saved." and leaves the table
// modified, so that leaving calibration mode asks again; a point it does not
// give back is no "was loaded."; a clear it does not answer is no "was
// cleared.", and a channel it says nothing of is cleared all the same, not
// judged by the byte of an older reply.
TEST_F(CalibrationWindow, WhatTheModuleDidNotAnswerIsNotReportedDone) {
  enterCalibration();
  measure(1, 1, "-12 V", adcCounts(-12.0));
  measure(1, 2, "+12 V", adcCounts(12.0));
  const auto saidSince = [&](size_t from) {
    std::vector<std::pair<uint8_t, std::string>> said;
    const auto& entries = form->Core().Status.Entries();
    for (size_t i = from; i < entries.size(); ++i) said.emplace_back(entries[i].MsgType, entries[i].Comment);
    return said;
  };
  const auto said = [&](size_t from, const std::string& text) {
    const auto s = saidSince(from);
    return std::any_of(s.begin(), s.end(), [&](const auto& e) { return e.second == text; });
  };

  size_t from = form->Core().Status.Entries().size();
  module->lostCalibration[2] = 1;
  click(form->actCommit);
  EXPECT_EQ(saidSince(from).back(), std::make_pair(uint8_t(smError), std::string("Calibration table was not saved.")));
  EXPECT_FALSE(said(from, "Calibration table was saved."));
  EXPECT_TRUE(tool().FCalTableModified);
  EXPECT_TRUE(module->calPoints[1].empty());
  const size_t asked = messages.Requests().size();
  messages.QueueAnswer(mrYes);
  showPage(pcAnalog);
  ASSERT_GT(messages.Requests().size(), asked);
  EXPECT_EQ(messages.Requests()[asked].Text, "Do you want to save calibration points to Q-Dek device?");
  EXPECT_EQ(module->calPoints[1].size(), 2u);

  // One point's reply lost as the page reads the table.
  module->silentFor[241] = 1;
  from = form->Core().Status.Entries().size();
  showPage(pcCalibration);
  ASSERT_TRUE(tool().FCalibrationMode);
  EXPECT_FALSE(said(from, "Calibration table was loaded."));
  EXPECT_TRUE(said(from, " 'ADC1' not corectly loaded."));

  // Clear calibration: nothing answered, then only the clears.
  QAction* clear = page()->findChild<QAction*>("actClearCal");
  module->lostCalibration[6] = -1;
  module->lostCalibration[3] = -1;
  from = form->Core().Status.Entries().size();
  messages.QueueAnswer(mrYes);
  click(clear);
  EXPECT_FALSE(said(from, "Calibration table was cleared."));
  EXPECT_TRUE(said(from, "Calibration table was not cleared."));
  EXPECT_EQ(module->calPoints[1].size(), 2u);
  module->lostCalibration[3] = 0;
  from = form->Core().Status.Entries().size();
  messages.QueueAnswer(mrYes);
  click(clear);
  EXPECT_TRUE(said(from, "Calibration table was cleared."));
  EXPECT_TRUE(module->calPoints[1].empty());
}

// The report's range column reads what the Analog Channels page's combos
// show: the software range of each analog input, and the thermocouple type,
// which a module set to none leaves blank.
TEST_F(CalibrationWindow, TheReportsRangesAreThoseThePageShows) {
  const std::string none = "Fail (no calibration)";
  const struct {
    const char* what;
    uint8_t tcType;   // the module's, 0 none
    uint8_t hwRange;  // 1 or 2
    std::string adc0, tc0;
  } cases[] = {
      {"K-type, hardware range 1", 1, 1, "ADC0 -9 +9      " + none, "TC0  -200 +1300 " + none},
      {"no type, hardware range 2", 0, 2, "ADC0 -18 +18    " + none, "TC0" + std::string(13, ' ') + none},
  };
  enterCalibration();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    module->editConfig().tcType = c.tcType;
    module->editConfig().hwRange = c.hwRange;
    showPage(pcAnalog);
    click(form->actLoad);
    EXPECT_EQ(combo(pcAnalog, "ecbTCType")->currentIndex(), c.tcType - 1);
    showPage(pcCalibration);
    // Load enters calibration mode once more and offers Commit.
    click(form->actLoad);
    ASSERT_TRUE(tool().FCalibrationMode);
    click(form->actCommit);
    ASSERT_FALSE(tool().LastReportFile.empty());
    const std::string report = qdektest::readAll(tool().LastReportFile);
    EXPECT_NE(report.find("\r\n" + c.adc0 + "\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\n" + c.tc0 + "\r\n"), std::string::npos) << report;
    DeleteFile(tool().LastReportFile);
  }
}

// From the Calibration page to the Measurement page: the module leaves
// calibration mode, and 500 ms pass (100 after the mode switch, 400 as the
// live measurement starts) before it is asked anything.
TEST_F(CalibrationWindow, TheMeasurementPageWaitsForTheModuleComingFromCalibration) {
  enterCalibration();
  const size_t from = wireSize();
  showPage(pcMeasurement);
  ASSERT_TRUE(tool().FLiveMeasurement);
  std::vector<simbus::Frame> requests;
  for (const auto& f : exchanges(from))
    if (f.id == 0x7E5) requests.push_back(f);
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].data[0], 240);
  EXPECT_EQ(requests[0].data[1], 0);
  EXPECT_EQ(requests[1].data[0], 4);
  EXPECT_GE(requests[2].timeUs - requests[1].timeUs, 500000);
}

// The cell chosen keeps its own look, the colour of its point's class
// included, inside a frame of the tool bar's border colour.
TEST_F(CalibrationWindow, TheChosenCellIsFramedNotFilled) {
  form->show();
  enterCalibration();
  measure(0, 1, "-12 V", adcCounts(-12.0));
  clickCell(0, 1);
  QTableWidget* table = page()->Table();
  ASSERT_TRUE(table->item(0, 1)->isSelected());
  QCoreApplication::processEvents();
  const QImage image = table->viewport()->grab().toImage();
  const QRect cell = table->visualItemRect(table->item(0, 1));
  EXPECT_EQ(image.pixelColor(cell.left() + 1, cell.center().y()), qdeklook::kSelected);
  EXPECT_EQ(image.pixelColor(cell.right() - 4, cell.top() + 4), QColor(Qt::white));
  EXPECT_EQ(table->item(0, 1)->foreground().color(), QColor(Qt::darkGreen));
}
