// Scope templates in a frame of the program: the recent templates under
// "Load template" from the start, and a template laid over a recording that
// keeps its event and DTC lines and the panels of the tab shown.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "ScopeFixture.h"

#include <QAction>
#include <QMenu>
#include <QTabBar>
#include <string>
#include <tuple>
#include <vector>

#include "../MarkedRecording.h"
#include "viewer/MorlenRedChart.h"
#include "viewer/TnxTrackOverlay.h"

namespace {

using P = TScopePanel;

struct ScopeTemplates : scopetest::GlobalScopeTest {
  // The entries of a frame's "Load template" drop-down: caption, hint, shown.
  static std::vector<std::tuple<std::string, std::string, bool>> Entries(TnxFrameScope& f) {
    std::vector<std::tuple<std::string, std::string, bool>> out;
    QMenu* menu = f.Action("actTemplate")->menu();
    if (!menu) return out;
    for (QAction* a : menu->actions())
      out.emplace_back(a->text().toStdString(), a->toolTip().toStdString(), a->isVisible());
    return out;
  }
};

TEST_F(ScopeTemplates, LoadTemplateListsTheRecentTemplatesFromTheStart) {
  const std::string older = dir.file("older.yst"), newer = dir.file("newer.yst");
  Core().AddRecentTemplate(older);
  Core().AddRecentTemplate(newer);
  TnxFrameScope* fresh = MakeFrame();
  const auto entries = Entries(*fresh);
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries[0], std::make_tuple(std::string("newer.yst"), newer, true));
  EXPECT_EQ(entries[1], std::make_tuple(std::string("older.yst"), older, true));
  for (size_t i = 2; i < entries.size(); ++i) EXPECT_FALSE(std::get<2>(entries[i])) << i;
}

// The template is saved while the second tab is shown with its track; laid
// over the recording again it starts on the first tab, whose track, event
// and fault code the scope then shows.
TEST_F(ScopeTemplates, ATemplateLoadedKeepsTheLinesAndTheTabsPanels) {
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("marked.yvd"), scopetest::MarkedRecording(3000, true)));
  window->resize(1400, 800);
  frame->resize(1400, 800);
  Open("marked.yvd");
  ASSERT_EQ(frame->RecordingTabs().count(), 2);
  frame->Action("actEvents")->trigger();
  frame->Action("actDTC")->trigger();
  TMorlenRedChart& chart = frame->Chart();
  ASSERT_EQ(chart.EventLines().size(), 1u);
  ASSERT_EQ(chart.DTCLines().size(), 1u);
  frame->RecordingTabs().setCurrentIndex(1);
  ASSERT_EQ(frame->Core().CurrentTab(), 1);
  EXPECT_TRUE(chart.DTCLines().empty());
  frame->Action("actControlTrackOverlay")->trigger();
  ASSERT_TRUE(frame->PanelAction(P::TrackOverlay)->isChecked());
  ASSERT_EQ(frame->TrackOverlay().Core().TabIndex, 1);
  const size_t secondTrack = frame->TrackOverlay().Core().PointCount();

  const std::string file = dir.file("look.yst");
  frame->ChooseTemplateFile = [&](bool, const std::string&) { return file; };
  frame->Action("actTemplateSave")->trigger();
  frame->Action("actTemplate")->trigger();
  ASSERT_EQ(frame->Core().CurrentTab(), 0);
  EXPECT_EQ(frame->RecordingTabs().currentIndex(), 0);
  EXPECT_TRUE(frame->Action("actEvents")->isChecked());
  EXPECT_TRUE(frame->Action("actDTC")->isChecked());
  ASSERT_EQ(chart.EventLines().size(), 1u);
  ASSERT_EQ(chart.DTCLines().size(), 1u);
  EXPECT_EQ(chart.EventLines()[0]->EventCaption(), "Brake");
  EXPECT_TRUE(chart.EventLines()[0]->EventLineVisible());
  EXPECT_TRUE(chart.DTCLines()[0]->dtcLineVisible());
  EXPECT_TRUE(frame->PanelAction(P::TrackOverlay)->isChecked());
  EXPECT_EQ(frame->TrackOverlay().Core().TabIndex, 0);
  EXPECT_GT(frame->TrackOverlay().Core().PointCount(), secondTrack);
  EXPECT_TRUE(boxes.Requests().empty());
}

}  // namespace
