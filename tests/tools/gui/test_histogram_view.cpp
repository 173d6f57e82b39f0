// The histogram view driven by its tool bar: toggles rebuild what the chart
// shows, a click on a bar lists its samples, the exports write their files
// and say so through the message service.
#include <gtest/gtest.h>

// Before Qt: the recording's headers use a name that Qt takes as a keyword.
#include "../../recording/OpenedRecording.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTest>

#include "../../viewer/ViewerOptions.h"
#include "PinFixture.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "formats/TPinReader.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXHistograms.h"
#include "viewer/gui/CFormNXGlobal.h"

namespace {

class HistogramViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nxUtils.SetTempFolder(dir.path().string());
    fixtures::PinFileSpec spec;
    fixtures::PinChannelSpec channel;
    channel.name = "Speed";
    channel.units = "km/h";
    for (uint32_t i = 0; i < 200; ++i) {
      const double v = (i * 37) % 100;
      channel.samples.push_back({i * 10 + (i % 3) * 2, v, fixtures::DoubleBytes(v)});
    }
    channel.lastTime = 199 * 10;
    spec.channels.push_back(channel);
    fixtures::PinChannelSpec bit;
    bit.name = "Brake";
    bit.bitCount = 1;
    for (uint32_t i = 0; i < 20; ++i) bit.samples.push_back({i * 10, double(i % 2), fixtures::DoubleBytes(i % 2)});
    bit.lastTime = 190;
    spec.channels.push_back(bit);
    ASSERT_TRUE(fixtures::WritePinFile(dir.file("s.pin"), spec));
    root = pins.OpenFile(dir.file("s.pin"));
    ASSERT_TRUE(root);
    form.resize(800, 500);
    form.show();
    form.ShowPinChannel(root->Channels[0].get());
  }
  void TearDown() override { SetFileChoiceHandler(nullptr); }

  QApplication& app = qdektest::qtApp();
  qdektest::TempDir dir;
  TPinReader pins;
  TPinRoot* root = nullptr;
  TfrmHistograms form;
  THeadlessMessageService messages;
  TScopedMessageService scoped{messages};
};

TEST_F(HistogramViewTest, ToolBarTogglesRebuildTheChart) {
  TnxHistogram& h = form.Histogram();
  ASSERT_EQ(h.Bars.size(), 50u);
  form.actIntervalIncrement->trigger();
  EXPECT_EQ(h.BinCount, 55);
  EXPECT_EQ(h.Bars.size(), 55u);
  form.actIntervalDecrement->trigger();
  form.actIntervalDecrement->trigger();
  EXPECT_EQ(h.BinCount, 45);
  form.actCumulative->trigger();
  EXPECT_EQ(h.Bars.back().Value, 200);
  form.actBusTiming->trigger();
  EXPECT_EQ(h.BottomAxisTitle, "Milliseconds");
  EXPECT_EQ(h.Bars.back().Value, 199);
  form.actShowDeviations->trigger();
  EXPECT_TRUE(h.Mean.Active);
}

TEST_F(HistogramViewTest, ClickOnABarListsItsSamplesAndTheBackgroundHidesThem) {
  TnxHistogram& h = form.Histogram();
  int bar = 0;
  while (h.BinCounts[size_t(bar)] == 0) ++bar;
  const QRect r = form.Chart()->BarRect(bar);
  ASSERT_GT(r.height(), 0);
  QTest::mouseClick(form.Chart(), Qt::LeftButton, {}, r.center());
  EXPECT_TRUE(form.Samples()->isVisible());
  EXPECT_TRUE(form.Samples()->toPlainText().startsWith("Bin range: "));
  QTest::mouseClick(form.Chart(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(form.Samples()->isVisible());
}

// The listing goes only with what it lists: a request for the signal already
// shown, and a bin count button that a one-bit signal ignores, keep it.
TEST_F(HistogramViewTest, TheListingStaysWhileTheHistogramDoesNotChange) {
  TnxHistogram& h = form.Histogram();
  const auto listBar = [&] {
    int bar = 0;
    while (h.BinCounts[size_t(bar)] == 0) ++bar;
    QTest::mouseClick(form.Chart(), Qt::LeftButton, {}, form.Chart()->BarRect(bar).center());
    ASSERT_TRUE(form.Samples()->isVisible());
  };
  TPinChannel* speed = root->Channels[0].get();
  TPinChannel* brake = root->Channels[1].get();
  listBar();
  form.ShowPinChannel(speed);
  EXPECT_TRUE(form.Samples()->isVisible());
  form.ShowPinChannel(brake);
  EXPECT_FALSE(form.Samples()->isVisible());
  ASSERT_TRUE(h.SingleBit);
  listBar();
  form.actIntervalDecrement->trigger();
  form.actIntervalIncrement->trigger();
  EXPECT_TRUE(form.Samples()->isVisible());
  form.ShowPinChannel(speed);
  EXPECT_FALSE(form.Samples()->isVisible());
  listBar();
  form.actIntervalDecrement->trigger();
  EXPECT_FALSE(form.Samples()->isVisible());
}

TEST_F(HistogramViewTest, ExportsWriteTheirFilesOrSayWhyNot) {
  std::string proposed;
  SetFileChoiceHandler([&](TFileChoice& choice) {
    proposed = choice.FileName;
    choice.FileName = dir.file(ExtractFileExt(choice.FileName) == ".csv" ? "out.csv" : "out.jpg");
    return true;
  });
  form.actExportCSV->trigger();
  EXPECT_EQ(proposed, "[Speed]_histogram.csv");
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, "Histogram data report successfully exported!");
  EXPECT_EQ(qdektest::readAll(dir.file("out.csv")).rfind("File: \r\nItem: Speed \r\n", 0), 0u);

  form.actExportImage->trigger();
  EXPECT_EQ(proposed, "[Speed]_histogram.jpg");
  const std::string jpeg = qdektest::readAll(dir.file("out.jpg"));
  ASSERT_GT(jpeg.size(), 100u);
  EXPECT_EQ(uint8_t(jpeg[0]), 0xFF);
  EXPECT_EQ(uint8_t(jpeg[1]), 0xD8);

  SetFileChoiceHandler([&](TFileChoice& choice) {
    choice.FileName = dir.file("missing/folder/out.csv");
    return true;
  });
  messages.ClearRequests();
  form.actExportCSV->trigger();
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text,
            "File cannot be created! Please ensure file is not in use by other applications!");
}

// A recording signal's deviations are those of its tab's statistics, to
// hundredths: a spread of a millisecond between samples draws no deviation
// lines, a spread of values its lines at the rounded distance.
TEST_F(HistogramViewTest, RecordingDeviationsAreTakenToHundredths) {
  // Speed 500 .. 599 one per step; the steps 9 and 11 ms by turns.
  fixture::yvd::Recording recording = yvdtest::Recording(100);
  for (auto& m : recording.tabs[0].messages) m.time -= ((m.time - 5000) / 10) % 2;
  yvdtest::OpenedRecording run(recording);
  ASSERT_TRUE(run.root);
  TyvdSignal* speed = run.root->FindSignalByName("Speed");
  ASSERT_TRUE(speed);
  form.ShowYVDSignal(speed, 0);
  TnxHistogram& h = form.Histogram();
  ASSERT_EQ(h.SampleCount, 100);
  form.actShowDeviations->trigger();
  struct Case {
    bool busTiming;
    double deviation;
    bool lines;
  };
  for (const Case c : {Case{false, 28.87, true}, Case{true, 0, false}}) {
    SCOPED_TRACE(c.busTiming ? "bus timing" : "values");
    if (form.actBusTiming->isChecked() != c.busTiming) form.actBusTiming->trigger();
    EXPECT_DOUBLE_EQ(h.CurrentDeviation, c.deviation);
    EXPECT_TRUE(h.Mean.Active);
    EXPECT_EQ(h.DeviationMinus[0].Active, c.lines);
    if (c.lines) {
      EXPECT_DOUBLE_EQ(h.DeviationMinus[0].Value, h.Mean.Value - c.deviation);
    }
  }
}

// With the viewer hiding charts of short recordings, a tab whose signals all
// have fewer samples than its minimum gives an empty histogram.
TEST_F(HistogramViewTest, ARecordingTabTooShortForTheViewerShowsNoBars) {
  qdektest::TempDir folder;
  TfrmGlobal global(qdektest::ViewerOptions(folder));
  yvdtest::OpenedRecording run(yvdtest::Recording(10));
  ASSERT_TRUE(run.root);
  TyvdSignal* speed = run.root->FindSignalByName("Speed");
  TyvdSignal* temp = run.root->FindSignalByName("Temp");
  struct Case {
    bool hiding;
    int minimum;
    int32_t samples;
  };
  TyvdSignal* shown = speed;
  for (const Case c : {Case{true, 20, 0}, Case{false, 20, 10}, Case{true, 5, 10}}) {
    SCOPED_TRACE(std::to_string(c.hiding) + " " + std::to_string(c.minimum));
    global.Core().UseHidingChart = c.hiding;
    global.Core().ChartMinItemSamples = c.minimum;
    shown = shown == speed ? temp : speed;
    form.ShowYVDSignal(shown, 0);
    EXPECT_EQ(form.Histogram().SampleCount, c.samples);
    EXPECT_EQ(form.Histogram().Bars.empty(), c.samples == 0);
  }
  nxUtils.SetTempFolder(dir.path().string());
}

// A recording whose cache cannot be read again keeps the chart it shows:
// title, axis title, bins and bars.
TEST_F(HistogramViewTest, AChartWhoseCacheIsGoneStaysAsItWas) {
  yvdtest::OpenedRecording run(yvdtest::Recording(100));
  ASSERT_TRUE(run.root);
  form.ShowYVDSignal(run.root->FindSignalByName("Speed"), 0);
  TnxHistogram& h = form.Histogram();
  ASSERT_FALSE(h.Bars.empty());
  const std::string title = h.Title, axis = h.BottomAxisTitle;
  const std::vector<double> bounds = h.BinBounds;
  const std::vector<uint32_t> counts = h.BinCounts;
  ASSERT_TRUE(DeleteFile(h.CacheFileName));
  for (QAction* action : {form.actBusTiming, form.actIntervalIncrement}) {
    SCOPED_TRACE(action->text().toStdString());
    action->trigger();
    EXPECT_EQ(h.Title, title);
    EXPECT_EQ(h.BottomAxisTitle, axis);
    EXPECT_EQ(h.BinBounds, bounds);
    EXPECT_EQ(h.BinCounts, counts);
    EXPECT_EQ(h.Bars.size(), bounds.size());
  }
}

}  // namespace
