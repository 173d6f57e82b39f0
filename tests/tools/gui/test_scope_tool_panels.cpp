// Item data, statistic and histogram under the oscilloscope: each keeps a
// readable height, and a panel that would leave one unreadable is refused.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QApplication>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "../../viewer/ScopeTestFiles.h"
#include "../../viewer/gui/ScopeFixture.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXStatistic.h"
#include "tools/gui/CScopeFramePanels.h"
#include "tools/gui/ScopeToolsWiring.h"
#include "viewer/gui/CFrameNXScope.h"

namespace panelroom {

using P = TScopePanel;

struct ScopePanelRoom : scopetest::ScopeFrameTest {
  void SetUp() override {
    MakeFrame();
    ShowFrame(1300, 820);
    WireScopeTools(*frame);
    WireScopeFramePanels(*frame);
    WireScopeStatistics(*frame);
    ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
    ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("run.dat"))));
    frame->UpdateActions();
    frame->Grid().selectRow(RowOf("Temp"));
  }
  TScopePanelHost& Host() { return frame->PanelHost(); }
  void Click(P p) {
    Host().HidePanelButtonCaptions();
    QTest::mouseClick(Host().ControlButton(p), Qt::LeftButton);
  }
  int Height(P p) { return Host().Panel(p)->height(); }
  // The height of the right group under the control bars.
  int Area() { return Host().height() - Host().Panel(P::Scope)->y(); }
  void ExpectReadable(std::initializer_list<P> panels) {
    for (P p : panels) {
      EXPECT_TRUE(Host().Panel(p)->isVisible()) << ScopePanelInfo(p).Caption;
      EXPECT_GE(Height(p), ScopePanelInfo(p).MinSize) << ScopePanelInfo(p).Caption;
    }
    EXPECT_GE(Height(P::Scope), TnxScopePanels::kFillMinHeight);
  }
};

TEST_F(ScopePanelRoom, ThreePanelsKeepTheirHeightsOrTheThirdIsRefused) {
  // Room for all three: each keeps at least its minimum, the histogram its 250.
  for (P p : {P::ItemData, P::Statistic, P::Histogram}) Click(p);
  for (P p : {P::ItemData, P::Statistic, P::Histogram}) EXPECT_TRUE(frame->PanelAction(p)->isChecked());
  ExpectReadable({P::ItemData, P::Statistic, P::Histogram});
  EXPECT_TRUE(boxes.Requests().empty());
  Click(P::Histogram);
  ASSERT_FALSE(frame->PanelAction(P::Histogram)->isChecked());

  // A window too low for the histogram beside the two: it is refused with a
  // word why, and the two keep their heights.
  const int least = Host().Layout().LeastHeight(false);
  frame->resize(1300, frame->height() - (Area() - (least + 150)));
  QApplication::processEvents();
  ASSERT_EQ(Area(), least + 150);
  ExpectReadable({P::ItemData, P::Statistic});
  Click(P::Histogram);
  EXPECT_FALSE(frame->PanelAction(P::Histogram)->isChecked());
  EXPECT_FALSE(Host().Panel(P::Histogram)->isVisible());
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "There is no room for the panel \"Histogram\": close another panel or make the window taller.");
  ExpectReadable({P::ItemData, P::Statistic});
  // With the statistic closed it opens.
  Click(P::Statistic);
  Click(P::Histogram);
  EXPECT_TRUE(frame->PanelAction(P::Histogram)->isChecked());
  ExpectReadable({P::ItemData, P::Histogram});
}

}  // namespace panelroom
