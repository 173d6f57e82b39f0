// Item data, statistic and histogram under the oscilloscope as a user opens
// them: each at the height it takes, stacked at the foot of the right group,
// the oscilloscope keeping what they leave, however little that is.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QApplication>
#include <QRegion>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>

#include "../../viewer/ScopeTestFiles.h"
#include "../../viewer/gui/ScopeFixture.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXStatistic.h"
#include "tools/gui/CScopeFramePanels.h"
#include "tools/gui/ScopeToolsWiring.h"
#include "viewer/gui/CFrameNXScope.h"

namespace toolpanels {

using P = TScopePanel;

struct ScopeToolPanels : scopetest::ScopeFrameTest {
  void SetUp() override {
    MakeFrame();
    ShowFrame(1300, 820);
    WireScopeTools(*frame);
    WireScopeFramePanels(*frame);
    WireScopeStatistics(*frame);
    ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 300));
    Open(dir.file("run.yvd"));
    ASSERT_GT(frame->Grid().rowCount(), 0);
    frame->Grid().selectRow(0);
  }
  TScopePanelHost& Host() { return frame->PanelHost(); }
  void Click(P p) {
    Host().HidePanelButtonCaptions();
    QTest::mouseClick(Host().ControlButton(p), Qt::LeftButton);
  }
  QWidget* Panel(P p) { return Host().Panel(p); }
  int Bottom(P p) { return Panel(p)->y() + Panel(p)->height(); }
  // The right group's height: the oscilloscope's while it is alone there.
  int Group() {
    EXPECT_EQ(frame->PanelHost().Layout().CountShownPanels(), 2);
    return Panel(P::Scope)->height();
  }
  // Oscilloscope, item data, statistic, histogram from the top, each panel
  // at its height, a splitter of two pixels between two of them.
  void ExpectStacked(int group, int itemData, int statistic, int histogram) {
    for (P p : {P::ItemData, P::Statistic, P::Histogram}) ASSERT_TRUE(Panel(p)->isVisible()) << int(p);
    EXPECT_EQ(Panel(P::Histogram)->height(), histogram);
    EXPECT_EQ(Panel(P::Statistic)->height(), statistic);
    EXPECT_EQ(Panel(P::ItemData)->height(), itemData);
    EXPECT_EQ(Bottom(P::Histogram), Panel(P::Scope)->y() + group);
    EXPECT_EQ(Bottom(P::Statistic) + 2, Panel(P::Histogram)->y());
    EXPECT_EQ(Bottom(P::ItemData) + 2, Panel(P::Statistic)->y());
    EXPECT_EQ(Panel(P::Scope)->height(), std::max(0, group - itemData - statistic - histogram - 6));
  }
};

// Each panel opens at its default height: a third, a quarter and a quarter
// of the group, with floors of 100, 100 and 250 pixels.
TEST_F(ScopeToolPanels, ThreePanelsOpenAtTheirDefaultHeightsUnderTheOscilloscope) {
  const int group = Group();
  for (P p : {P::ItemData, P::Statistic, P::Histogram}) Click(p);
  for (P p : {P::ItemData, P::Statistic, P::Histogram}) EXPECT_TRUE(frame->PanelAction(p)->isChecked()) << int(p);
  ExpectStacked(group, std::max(group / 3, 100), std::max(group / 4, 100), std::max(group / 4, 250));
  if (const char* folder = std::getenv("QDEK_SHOT_DIR")) frame->grab().save(QString(folder) + "/three-panels.png");
  EXPECT_TRUE(boxes.Requests().empty());
  // Closing one gives the oscilloscope its height; the others keep theirs.
  Click(P::Statistic);
  EXPECT_FALSE(Panel(P::Statistic)->isVisible());
  EXPECT_EQ(Panel(P::Histogram)->height(), std::max(group / 4, 250));
  EXPECT_EQ(Panel(P::Scope)->height(), group - std::max(group / 3, 100) - std::max(group / 4, 250) - 4);
}

// In a low window the three panels together take more than the group: they
// open all the same, without a word, the topmost cut off at the group's top,
// and the oscilloscope keeps nothing but its place; the chart works on, and
// gets its height back as they close.
TEST_F(ScopeToolPanels, PanelsOpenInALowWindowAndTheChartGoesOnWorking) {
  frame->resize(1300, 520);
  QApplication::processEvents();
  const int group = Group();
  const int plotWidth = frame->Chart().ChartRect().Width();
  for (P p : {P::ItemData, P::Statistic, P::Histogram}) Click(p);
  for (P p : {P::ItemData, P::Statistic, P::Histogram}) EXPECT_TRUE(frame->PanelAction(p)->isChecked()) << int(p);
  EXPECT_TRUE(boxes.Requests().empty());
  const int itemData = std::max(group / 3, 100), statistic = std::max(group / 4, 100);
  const int histogram = std::max(group / 4, 250);
  ASSERT_GT(itemData + statistic + histogram + 6, group);
  // From the foot up each keeps its height: item data reaches above the
  // group's top, which cuts off its upper part; the oscilloscope has none.
  EXPECT_EQ(Panel(P::Histogram)->height(), histogram);
  EXPECT_EQ(Panel(P::Statistic)->height(), statistic);
  EXPECT_EQ(Panel(P::ItemData)->height(), itemData);
  EXPECT_EQ(Bottom(P::Histogram), Panel(P::Scope)->y() + group);
  EXPECT_EQ(Bottom(P::ItemData) + 2, Panel(P::Statistic)->y());
  EXPECT_LT(Panel(P::ItemData)->y(), Panel(P::Scope)->y());
  EXPECT_EQ(Panel(P::Scope)->height(), 0);
  // What shows of each lies below the panel control bars: nothing covers
  // their buttons.
  for (P p : {P::ItemData, P::Statistic, P::Histogram}) {
    const QWidget* w = Panel(p);
    const QRect seen = w->mask().isEmpty() ? w->geometry() : w->mask().boundingRect().translated(w->pos());
    EXPECT_GE(seen.top(), Host().RightControlBar()->y() + Host().RightControlBar()->height()) << int(p);
  }
  if (const char* folder = std::getenv("QDEK_SHOT_DIR"))
    frame->grab().save(QString(folder) + "/three-panels-low-window.png");

  // The chart reads and zooms at its width as before.
  frame->Action("actZoomInHoriz")->trigger();
  frame->Action("actZoomResetHoriz")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(frame->Chart().ChartRect().Width(), plotWidth);
  EXPECT_GT(frame->Chart().Time1(), frame->Chart().Time0());

  // The first panel closed leaves the others stacked, the oscilloscope the rest.
  Click(P::Histogram);
  Click(P::Statistic);
  EXPECT_EQ(Panel(P::ItemData)->height(), itemData);
  EXPECT_EQ(Panel(P::Scope)->height(), group - itemData - 2);
  QApplication::processEvents();
  EXPECT_GT(frame->Chart().ChartRect().Height(), 0);
}

}  // namespace toolpanels
