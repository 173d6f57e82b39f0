// The scope frame's explorer panel, separate-mode page bar, "Show item(s)
// data", the DBC import commands' refusals and the docked tool bars, driven
// offscreen; screenshots of the explorer, of separate mode and of a tool bar
// docked at the chart's side when QDEK_SHOT_DIR names a folder.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "ScopeFixture.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/CDLLStructure.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"

#include <QAction>
#include <QDrag>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../MarkedRecording.h"
#include "../MuxRecording.h"
#include "../ScopeTestFiles.h"
#include "QtTestApp.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "viewer/TnxTrackOverlay.h"
#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CUnitNXTrackOverlay.h"

namespace {

using P = TScopePanel;

// `n` channels "Ch 01" .. "Ch n" of 16 bits, channel i reading i + r % 7.
bool WriteWideMdf(const std::string& path, int n) {
  // Bits 0 to 63 of a record are kept clear of these channels, and channel i takes the 16 bits
  // from 64 + 16 * i. With n = 12 the record is 8 + 2 * 12 = 32 bytes long, and the last channel
  // fills bits 240 to 255, its very end. The record size, the start bits here and the positions
  // written by the filler below must change together.
  std::vector<mdffix::Channel> channels;
  for (int i = 0; i < n; ++i) {
    mdffix::Channel c;
    // The zero up to i = 8 gives "Ch 09" and then "Ch 10", so names have two digits up to 99
    // channels. The tests look the items up by exactly these names.
    c.name = (i < 9 ? "Ch 0" : "Ch ") + std::to_string(i + 1);
    c.dataType = 0;
    c.startBit = uint16_t(64 + 16 * i);
    c.bits = 16;
    channels.push_back(c);
  }
  mdffix::File file;
  // The filler writes each channel at the place its description names. The values stay small: with
  // 12 channels the largest is 11 + 6 = 17, so the 16 bits never overflow.
  file.groups.push_back(
      mdffix::TimedGroup(0.01, 200, channels, uint16_t(8 + 2 * n), [n](uint32_t r, std::vector<uint8_t>& record) {
        for (int i = 0; i < n; ++i) mdffix::PutBits(record, 64 + 16 * i, 16, uint16_t(i + r % 7));
      }));
  return mdffix::WriteFile(file, path);
}

// Gives each test a shown frame and a folder "runs" of its own inside the test's directory. The
// explorer lists recordings by folder, so a test decides what is listed by what it writes there;
// files that must stay out of the list go into the directory above.
struct ScopeExplorerFrame : scopetest::ScopeFrameTest {
  void SetUp() override {
    // Made before anything else because the tests write recordings straight into this folder.
    std::filesystem::create_directories(dir.file("runs"));
    MakeFrame();
    ShowFrame(1300, 800);
    // Item data windows: a label with the item's name and recording.
    frame->CreateItemDataWindow = [this](QWidget* parent, TScopeCustomData& d) -> QWidget* {
      // The text is the recording's file name as it was when the window was made. A window kept
      // over a switch of recordings would still show the old name, which is how a test tells a new
      // window from a stale one. The parent owns the label.
      auto* label = new QLabel(QString::fromStdString(frame->Core().ItemFileName(d)), parent);
      label->setProperty("item", QVariant::fromValue(d.Item));
      return label;
    };
  }
  std::string Run(const std::string& name) { return dir.file("runs/" + name); }
  QWidget* Panel(P p) { return frame->PanelHost().Panel(p); }
  // Presses a panel's button with the mouse, as a toggle: a click on the button of an open panel
  // closes it again. The captions are hidden and the pending events handled first, so that the
  // click is aimed at the button's settled place.
  void Click(P p) {
    frame->PanelHost().HidePanelButtonCaptions();
    QApplication::processEvents();
    QTest::mouseClick(frame->PanelHost().ControlButton(p), Qt::LeftButton);
  }
  // Finds an item by its shown name and returns null when none bears it. Ask again after a
  // recording is switched or read anew, as the tests do, instead of keeping the pointer.
  TScopeCustomData* Item(const std::string& name) {
    for (TScopeCustomData* d : frame->Core().AllItemData())
      if (frame->Core().GetItemName(*d) == name) return d;
    return nullptr;
  }
};

TEST_F(ScopeExplorerFrame, ExplorerListsTheFolderAndADoubleClickSwitchesTheRecording) {
  ASSERT_TRUE(scopetest::WriteYvd(Run("run_a.yvd"), 200));
  ASSERT_TRUE(scopetest::WriteYvd(Run("run_b.yvd"), 300, true));
  // A recording of other signals in the same folder. The list holds files of the same structure
  // only, hence the two rows expected below for three files.
  ASSERT_TRUE(fixture::yvd::WriteRecording(Run("other.yvd"), scopetest::MuxRecording(40, "Gearbox")));
  Open(Run("run_a.yvd"));
  // One hidden item and one open data window give the switch something to carry over: both are
  // looked for again in the second recording.
  frame->Grid().selectRow(RowOf("Temp"));
  frame->Action("actHide")->trigger();
  frame->Grid().selectRow(RowOf("Speed"));
  Click(P::ItemData);
  ASSERT_TRUE(Panel(P::ItemData)->isVisible());
  // Kept only to be compared with the window found after the switch; it is not used as a widget
  // again.
  QWidget* oldWindow = frame->FindItemDataWindow(Item("Speed")->Item);
  ASSERT_NE(oldWindow, nullptr);

  Click(P::Explorer);
  ASSERT_TRUE(Panel(P::Explorer)->isVisible());
  QTableWidget& list = frame->ExplorerGrid();
  ASSERT_EQ(list.rowCount(), 2);
  EXPECT_EQ(list.item(0, 1)->text(), "run_a");
  EXPECT_EQ(list.item(1, 1)->text(), "run_b");
  EXPECT_TRUE(list.item(0, 1)->font().bold());
  EXPECT_FALSE(list.item(1, 1)->font().bold());
  EXPECT_EQ(list.currentRow(), 0);

  // The loaded one changes nothing; the other shows the same items.
  EXPECT_FALSE(frame->SwitchExplorerTo(0));
  // The cell's rectangle is in viewport coordinates, so the mouse events go to the viewport and
  // not to the table. The single click comes first because an item view takes a double click only
  // on the cell it last saw pressed.
  const QRect cell = list.visualItemRect(list.item(1, 1));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell.center());
  TyvdRoot* root = frame->Core().TabModeRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->fileName, Run("run_b.yvd"));
  // The second recording was written with the extra tab, so the tab bar has to be rebuilt for it
  // and not merely kept.
  EXPECT_EQ(frame->RecordingTabs().count(), 2);
  EXPECT_TRUE(list.item(1, 1)->font().bold());
  EXPECT_FALSE(list.item(0, 1)->font().bold());
  EXPECT_EQ(frame->Grid().rowCount(), 4);
  EXPECT_FALSE(Item("Temp")->Visible);
  EXPECT_EQ(frame->Grid().item(RowOf("Temp"), 1)->checkState(), Qt::Unchecked);
  // The data window follows its item into the new recording.
  EXPECT_TRUE(Panel(P::ItemData)->isVisible());
  // Still one tab: the window of the old item is replaced, not joined by a second one.
  EXPECT_EQ(frame->ItemDataTabs().count(), 1);
  QWidget* newWindow = frame->FindItemDataWindow(Item("Speed")->Item);
  ASSERT_NE(newWindow, nullptr);
  EXPECT_NE(newWindow, oldWindow);
  EXPECT_TRUE(static_cast<QLabel*>(newWindow)->text().endsWith("run_b.yvd"));
  EXPECT_TRUE(boxes.Requests().empty());

  // A file that went meanwhile cannot be loaded; nothing changes.
  std::filesystem::remove(Run("run_a.yvd"));
  // The reader's loaded copy is closed as well as the file removed, so that the switch can find
  // the recording neither in memory nor on the disk.
  yvd.CloseFile(yvd.FindFile(Run("run_a.yvd")));
  EXPECT_FALSE(frame->SwitchExplorerTo(0));
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text, "This file cannot be loaded!");
  EXPECT_EQ(frame->Core().TabModeRoot(), root);
}

// A listed recording that cannot be opened (gone since the list was made)
// changes nothing: the cursors keep their places, the track its tab.
TEST_F(ScopeExplorerFrame, ARecordingThatCannotBeOpenedChangesNothing) {
  // Both files get the same content, so the second is listed beside the first and would be a valid
  // target if it were still there.
  for (const char* name : {"run_a.yvd", "run_b.yvd"})
    ASSERT_TRUE(fixture::yvd::WriteRecording(Run(name), scopetest::MarkedRecording(3000, true)));
  Open(Run("run_a.yvd"));
  TyvdRoot* shown = frame->Core().TabModeRoot();
  ASSERT_NE(shown, nullptr);
  frame->Action("actCursors")->trigger();
  // Two uneven places that are easy to tell from any reset; a switch that cleared the chart before
  // trying the file would lose them.
  frame->Chart().ShowCursorsAt(3, 17);
  frame->Action("actControlTrackOverlay")->trigger();
  ASSERT_TRUE(frame->PanelAction(P::TrackOverlay)->isChecked());
  // The count is taken before the failed switch and must be more than a handful of points, or the
  // comparison at the end would also pass with an empty track.
  const size_t track = frame->TrackOverlay().Core().PointCount();
  ASSERT_GT(track, 20u);
  Click(P::Explorer);
  ASSERT_EQ(frame->ExplorerGrid().rowCount(), 2);

  std::filesystem::remove(Run("run_b.yvd"));
  // The reader may or may not hold the listed file at this point, so it is closed only when found.
  if (TyvdRoot* listed = yvd.FindFile(Run("run_b.yvd"))) yvd.CloseFile(listed);
  QTableWidget& list = frame->ExplorerGrid();
  const QPoint cell = list.visualItemRect(list.item(1, 1)).center();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell);
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell);
  // Exactly one message for the whole click and double click: the single click alone loads nothing
  // and reports nothing.
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text, "This file cannot be loaded!");
  EXPECT_EQ(frame->Core().TabModeRoot(), shown);
  EXPECT_TRUE(frame->Action("actCursors")->isChecked());
  EXPECT_NEAR(frame->Chart().Cursor1(), 3, 1e-9);
  EXPECT_NEAR(frame->Chart().Cursor2(), 17, 1e-9);
  EXPECT_TRUE(frame->PanelAction(P::TrackOverlay)->isChecked());
  EXPECT_EQ(frame->TrackOverlay().Core().PointCount(), track);
  EXPECT_EQ(frame->TrackOverlay().Core().TabIndex, 0);
}

// A recording alone in its folder is listed by itself; one whose folder
// does not hold it any more (moved away after it was opened) lists nothing
// and says so; an MDF file has no list.
TEST_F(ScopeExplorerFrame, ExplorerListsARecordingAloneAndStaysClosedWithoutOne) {
  ASSERT_TRUE(scopetest::WriteYvd(Run("alone.yvd"), 200));
  Open(Run("alone.yvd"));
  Click(P::Explorer);
  ASSERT_TRUE(Panel(P::Explorer)->isVisible());
  ASSERT_EQ(frame->ExplorerGrid().rowCount(), 1);
  EXPECT_EQ(frame->ExplorerGrid().item(0, 1)->text(), "alone");
  EXPECT_TRUE(frame->ExplorerGrid().item(0, 1)->font().bold());
  EXPECT_TRUE(boxes.Requests().empty());
  Click(P::Explorer);
  ASSERT_FALSE(Panel(P::Explorer)->isVisible());

  // Moved one folder up while it is still open in the frame. The list is made from what the folder
  // holds now, not from the loaded recording, so it comes out empty.
  std::filesystem::rename(Run("alone.yvd"), dir.file("moved.yvd"));
  Click(P::Explorer);
  EXPECT_FALSE(Panel(P::Explorer)->isVisible());
  // The button was pressed by the click, so the refusal also has to release it; otherwise it would
  // claim an open panel.
  EXPECT_FALSE(frame->PanelAction(P::Explorer)->isChecked());
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text, "There are no other files in that folder with same structure!");

  ASSERT_TRUE(scopetest::WriteMdf(dir.file("m.dat")));
  Open(dir.file("m.dat"));
  Click(P::Explorer);
  EXPECT_FALSE(Panel(P::Explorer)->isVisible());
  // The count is still the one from the moved recording: for an MDF file the panel stays closed
  // without a message.
  EXPECT_EQ(boxes.Requests().size(), 1u);
}

// Follows the page through its three controls: the items menu, the scroll bar and the grid's
// selection. The scroll bar counts axes, not pages, and its maximum is the number of items less
// those on a page, so the last position shows a full page.
TEST_F(ScopeExplorerFrame, SeparateModePagesTheItemsAndFollowsTheSelection) {
  ASSERT_TRUE(WriteWideMdf(dir.file("wide.dat"), 12));
  Open(dir.file("wide.dat"));
  ASSERT_EQ(frame->Grid().rowCount(), 12);
  QWidget& bar = frame->SeparatePageBar();
  EXPECT_FALSE(bar.isVisible());
  frame->Action("actSeparate")->trigger();
  ASSERT_TRUE(bar.isVisible());
  EXPECT_EQ(frame->SeparateItemsButton().text(), "10");
  QScrollBar& scroll = frame->SeparateScrollBar();
  // 12 items less 10 on a page leave 2 steps.
  EXPECT_EQ(scroll.maximum(), 2);
  EXPECT_EQ(scroll.pageStep(), 10);

  QAction* five = frame->SeparateItemsMenu().findChild<QAction*>("sep5");
  ASSERT_NE(five, nullptr);
  five->trigger();
  EXPECT_EQ(frame->SeparateItemsButton().text(), "5");
  EXPECT_EQ(frame->Chart().SeparateAxesPerPage, 5);
  // 12 - 5 = 7, and the position starts at the first axis again.
  EXPECT_EQ(scroll.maximum(), 7);
  EXPECT_EQ(scroll.value(), 0);

  // Scrolling lays the axes out after the short delay.
  scroll.setValue(3);
  // The new first axis is set at once, but the axes themselves are placed only when the timer
  // fires. Positions read before that would be those of the old page.
  EXPECT_EQ(frame->Chart().SeparateFirstAxis, 3);
  EXPECT_TRUE(frame->SeparatorChangeTimer().isActive());
  QTest::qWait(150);
  EXPECT_FALSE(frame->SeparatorChangeTimer().isActive());
  // Axes are counted from 0, so first axis 3 is "Ch 04": it starts at the top of the plot, while
  // "Ch 01" lies above it with a negative position.
  const TRedFastChartAxis* fourth = Item("Ch 04")->Series->Axis();
  const TRedFastChartAxis* first = Item("Ch 01")->Series->Axis();
  EXPECT_DOUBLE_EQ(fourth->StartPosition, 0);
  EXPECT_LT(first->PositionPercent, 0);

  // Picking an item off the page brings its page.
  frame->Grid().selectRow(RowOf("Ch 11"));
  // "Ch 11" has index 10 and the page showed 3 to 7. The page moves just far enough to take it in
  // as the last one: 10 - 5 + 1 = 6, showing 6 to 10.
  EXPECT_EQ(frame->Chart().SeparateFirstAxis, 6);
  EXPECT_EQ(scroll.value(), 6);
  frame->SeparateItemsMenu().findChild<QAction*>("sepAll")->trigger();
  EXPECT_EQ(frame->SeparateItemsButton().text(), "All");
  // "All" becomes the item count itself, 12, which leaves nothing to scroll.
  EXPECT_EQ(frame->Chart().SeparateAxesPerPage, 12);
  EXPECT_EQ(scroll.maximum(), 0);

  frame->Action("actSeparate")->trigger();
  EXPECT_FALSE(bar.isVisible());
}

TEST_F(ScopeExplorerFrame, ShowItemDataOpensOneTablePerMarkedItemOrHandsThemToTheHost) {
  ASSERT_TRUE(scopetest::WriteYvd(Run("run.yvd"), 200));
  scopetest::WriteCcs(dir.file("calc.ccs"), "none.dat");
  Open(Run("run.yvd"));
  QAction* show = frame->Action("actShowItemData");
  ASSERT_NE(show, nullptr);
  // The command is hidden as long as the frame has no OnShowData handler. ShowItemsData can still
  // be called directly, and it then opens the frame's own windows.
  EXPECT_FALSE(show->isVisible());
  frame->Grid().selectRow(RowOf("Speed"));
  // selectRow replaces the selection, so the second row is added through the selection model with
  // Select and Rows.
  frame->Grid().selectionModel()->select(frame->Grid().model()->index(RowOf("Temp"), 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
  frame->ShowItemsData();
  EXPECT_TRUE(Panel(P::ItemData)->isVisible());
  EXPECT_TRUE(frame->PanelAction(P::ItemData)->isChecked());
  ASSERT_EQ(frame->ItemDataTabs().count(), 2);
  // Called again for items that already have windows, it finds those and opens no more.
  frame->ShowItemsData();
  EXPECT_EQ(frame->ItemDataTabs().count(), 2);

  // The grid follows the data window shown last: mark both rows again.
  frame->Grid().selectRow(RowOf("Speed"));
  frame->Grid().selectionModel()->select(frame->Grid().model()->index(RowOf("Temp"), 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
  std::vector<std::string> handed;
  frame->OnShowData = [&](TScopeCustomData& d) { handed.push_back(frame->Core().GetItemName(d)); };
  // Setting the handler does not show the command by itself; its visibility is worked out anew
  // here.
  frame->UpdateActions();
  EXPECT_TRUE(show->isVisible());
  show->trigger();
  EXPECT_EQ(handed, (std::vector<std::string>{"Speed", "Temp"}));
  // With a handler the items go to the host alone, in the order of the rows, and the frame's own
  // windows stay as they were.
  EXPECT_EQ(frame->ItemDataTabs().count(), 2);
}

TEST_F(ScopeExplorerFrame, DataWindowsOfRecordingSignalsFollowTheChosenTab) {
  ASSERT_TRUE(scopetest::WriteYvd(Run("run.yvd"), 200, true));
  Open(Run("run.yvd"));
  frame->Grid().selectRow(RowOf("Speed"));
  Click(P::ItemData);
  ASSERT_TRUE(Panel(P::ItemData)->isVisible());
  std::vector<int> tabs;
  // Set after the window is open, so the list holds only the calls caused by the two tab changes
  // below.
  frame->SetItemDataWindowTab = [&](QWidget* window, int tab) {
    EXPECT_EQ(window, frame->FindItemDataWindow(Item("Speed")->Item));
    tabs.push_back(tab);
  };
  // Tab 0 is the current one at first, so going to 1 and back gives two real changes and one call
  // for each.
  frame->RecordingTabs().setCurrentIndex(1);
  frame->RecordingTabs().setCurrentIndex(0);
  EXPECT_EQ(tabs, (std::vector<int>{1, 0}));
}

TEST_F(ScopeExplorerFrame, DbcImportsNeedATabModeRecordingAndSayWhenNothingIsAssigned) {
  int asked = 0;
  // The choosers stand in for the dialogs and count how often the user would be asked. An empty
  // signal list and a DBC file that cannot be read are the two ways an import can end without a
  // result.
  frame->ChooseDbcSignals = [&](TyvdRoot*) {
    ++asked;
    return std::make_unique<Tmonitor_remote_list_struct>();
  };
  frame->ChooseDbcFile = [&] {
    ++asked;
    return dir.file("missing.dbc");
  };
  frame->ReadMuxMarks = [](const std::string&, std::vector<TMuxMark>&) { return false; };
  EXPECT_FALSE(frame->ImportSignalsDBC());
  EXPECT_FALSE(frame->ImportMUX());
  // Without a recording both commands refuse before they ask for anything, so the counter must
  // still be 0.
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(frame->Action("actImportSignalsDBC")->isEnabled());
  EXPECT_FALSE(frame->Action("actImportMUX")->isEnabled());

  ASSERT_TRUE(scopetest::WriteYvd(Run("run.yvd"), 200));
  Open(Run("run.yvd"));
  EXPECT_TRUE(frame->Action("actImportSignalsDBC")->isEnabled());
  EXPECT_TRUE(frame->Action("actImportMUX")->isEnabled());
  // An empty list gives no signals; an unreadable DBC file says nothing.
  frame->Action("actImportSignalsDBC")->trigger();
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text, "Signals cannot be assigned!");
  frame->Action("actImportMUX")->trigger();
  // One question for each command. The failed mux import adds no message to the one from the
  // signals, and the grid keeps its four rows.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(frame->Grid().rowCount(), 4);
}

TEST_F(ScopeExplorerFrame, ToolBarsDockAtTheChartsSidesAndTheZoomBarWraps) {
  QMainWindow& dock = frame->ScopeDock();
  QToolBar& scope = frame->ScopeToolbar();
  QToolBar& zoom = frame->ZoomToolbar();
  // Looks up the button a tool bar made for an action; null when the action is not on that bar,
  // which the assertion below stops on.
  auto button = [&](QToolBar& bar, const char* action) {
    return qobject_cast<QToolButton*>(bar.widgetForAction(frame->Action(action)));
  };
  QToolButton* load = button(scope, "actTemplate");
  QToolButton* open = button(scope, "actOpen");
  ASSERT_TRUE(load && open);
  // Captions keep their room; along the bar a drop-down button takes 36 pixels.
  EXPECT_GE(load->minimumWidth(), std::max(36, load->sizeHint().width()));
  EXPECT_GE(open->minimumHeight(), 24);
  EXPECT_LT(load->minimumHeight(), 36);
  // Docked at the left: drop-down buttons 36 high.
  dock.addToolBar(Qt::LeftToolBarArea, &scope);
  // The 36 pixels go along the bar: they are a minimum width while it lies flat and a minimum
  // height once it stands. The plain button has no drop-down part and stays below 36.
  EXPECT_EQ(scope.orientation(), Qt::Vertical);
  EXPECT_GE(load->minimumHeight(), 36);
  EXPECT_LT(open->minimumHeight(), 36);
  dock.addToolBar(Qt::TopToolBarArea, &scope);
  dock.addToolBar(Qt::TopToolBarArea, &zoom);
  // Back at the top the height must be given back too, or the flat bar would stay as tall as the
  // standing one needed.
  EXPECT_LT(load->minimumHeight(), 36);

  // A narrow frame puts the zoom bar on a row of its own, a wide one beside.
  frame->resize(900, 700);
  // The row break is decided while the resize is handled, so the events must run before it is
  // read.
  QApplication::processEvents();
  EXPECT_TRUE(dock.toolBarBreak(&zoom));
  frame->resize(3400, 700);
  QApplication::processEvents();
  EXPECT_FALSE(dock.toolBarBreak(&zoom));
  // No break alone does not prove one row; the equal top edges do.
  EXPECT_EQ(zoom.y(), scope.y());
}

// The time, value and combined zooms share their captions: each button shows
// a glyph of its own beside the caption, and the value and combined ones carry
// their hints.
TEST_F(ScopeExplorerFrame, ZoomButtonsOfOneCaptionTellTheirAxesApart) {
  struct Zoom {
    const char* Name;
    const char* Caption;
    const char* Hint;  // empty: the caption
  };
  const Zoom zooms[] = {{"actZoomInHoriz", "Zoom in", ""},
                        {"actZoomInVert", "Zoom in", "Zoom in value axises"},
                        {"actZoomInBoth", "Zoom in", "Zoom in all axises"},
                        {"actZoomOutHoriz", "Zoom out", ""},
                        {"actZoomOutVert", "Zoom out", "Zoom out value axises"},
                        {"actZoomOutBoth", "Zoom out", "Zoom out all axises"}};
  std::vector<QImage> glyphs;
  for (const Zoom& z : zooms) {
    QAction* a = frame->Action(z.Name);
    // The time zooms sit on the scope tool bar, the value and combined ones on the zoom tool bar.
    QToolBar& bar = std::string(z.Name).ends_with("Horiz") ? frame->ScopeToolbar() : frame->ZoomToolbar();
    auto* b = qobject_cast<QToolButton*>(bar.widgetForAction(a));
    ASSERT_NE(b, nullptr) << z.Name;
    EXPECT_EQ(b->text(), z.Caption) << z.Name;
    // An empty hint begins with the closing zero, so the test falls to the caption, which is what
    // Qt shows as the tip of an action without one of its own.
    EXPECT_EQ(b->toolTip(), *z.Hint ? z.Hint : z.Caption) << z.Name;
    EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextBesideIcon) << z.Name;
    ASSERT_FALSE(a->icon().isNull()) << z.Name;
    // Drawn at the bar's own icon size, so the comparison is between the pictures the user sees.
    glyphs.push_back(a->icon().pixmap(bar.iconSize()).toImage());
  }
  // Compares each pair once, 15 pairs for the six buttons. The glyphs must differ across the two
  // captions as well as within one.
  for (size_t i = 0; i < glyphs.size(); ++i)
    for (size_t j = i + 1; j < glyphs.size(); ++j) EXPECT_NE(glyphs[i], glyphs[j]) << zooms[i].Name << zooms[j].Name;
}

TEST_F(ScopeExplorerFrame, ToolCommandsCarryTheirHints) {
  const std::pair<const char*, QString> hints[] = {{"actZoomCustomHoriz", "Set custom time zoom range"},
                                                   {"actFileProperties", "Show detailed file properties"}};
  for (const auto& [name, hint] : hints) EXPECT_EQ(frame->Action(name)->toolTip(), hint) << name;
  // The button takes its tip from the action, so the hint is checked on the widget too, where the
  // mouse would meet it.
  QWidget* custom = frame->ScopeToolbar().widgetForAction(frame->Action("actZoomCustomHoriz"));
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->toolTip(), "Set custom time zoom range");
}

TEST_F(ScopeExplorerFrame, AWiderChartReadsItsWindowAgainAtTheNewWidth) {
  ASSERT_TRUE(scopetest::WriteYvd(Run("run.yvd"), 3000));
  Open(Run("run.yvd"));
  const int refreshes = frame->Core().RefreshCount();
  // Count, width and refreshes are noted before the resize; the chart reads fewer points than the
  // recording has, as many as suit its width, so a wider chart has to come out with more.
  const size_t points = Item("Speed")->Series->Values().Count();
  const int before = frame->ScopeDock().width();
  frame->resize(1800, 800);
  QApplication::processEvents();
  EXPECT_GT(frame->ScopeDock().width(), before);
  // The reading waits for this timer, not for the resize itself; the extra 100 ms leave room for
  // it to fire and the refresh to finish.
  QTest::qWait(frame->ShowPointsTimer().interval() + 100);
  EXPECT_GT(frame->Core().RefreshCount(), refreshes);
  EXPECT_GT(Item("Speed")->Series->Values().Count(), points);
  // The whole tab is still shown.
  EXPECT_NEAR(frame->Chart().Time1(), 29.99, 1e-6);
}

TEST_F(ScopeExplorerFrame, TheChartsDragEventsGoToTheHost) {
  // The events keep only a pointer to this object, so it is declared before them and outlives
  // them.
  QMimeData mime;
  mime.setText("Speed");
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QDragMoveEvent over(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Without handlers the chart takes no drops.
  QApplication::sendEvent(&frame->ChartWidget(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  std::vector<QString> seen;
  frame->OnScopeDragOver = [&](QDragMoveEvent* e) {
    seen.push_back("over " + e->mimeData()->text());
    e->acceptProposedAction();
  };
  frame->OnScopeDragDrop = [&](QDropEvent* e) { seen.push_back("drop " + e->mimeData()->text()); };
  // The same event is sent a second time, now with a handler that accepts it. An enter event is
  // also a move event in Qt, so it reaches the same handler as the move: two "over" entries for
  // one enter and one move.
  QApplication::sendEvent(&frame->ChartWidget(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QApplication::sendEvent(&frame->ChartWidget(), &over);
  QApplication::sendEvent(&frame->ChartWidget(), &drop);
  EXPECT_EQ(seen, (std::vector<QString>{"over Speed", "over Speed", "drop Speed"}));
}

// A value axis pressed and dragged out of the plot starts a drag of its
// item, which reaches a scope's drop handler; a drag inside the plot only
// moves the axis.
TEST_F(ScopeExplorerFrame, AnAxisDraggedOutOfThePlotDragsItsItem) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  TMorlenRedChart& chart = frame->Chart();
  chart.CalcLayout();
  ASSERT_FALSE(chart.ItemSeries().empty());
  // Rows are counted from 1 in these calls, so rowCount() is the last row and not one past it.
  frame->SelectOnlyRow(frame->Grid().rowCount());
  TRedFastLineSeries* series = frame->Core().ItemDataOfRow(frame->Grid().rowCount())->Series;
  // Laid out again after the selection, so that the axis is pressed where it stands now.
  chart.CalcLayout();
  const TPixelRect plot = chart.ChartRect();
  const QPoint axis(series->Axis()->PosAxis(), (plot.Top + plot.Bottom) / 2);
  std::vector<QString> dragged;
  // Takes the place of the real drag, which would block in its own loop until a mouse button is
  // released. The drag's data is read inside the call, while the drag object is certain to exist.
  frame->ExecItemDrag = [&](QDrag& drag) {
    dragged.push_back(drag.mimeData()->text());
    EXPECT_TRUE(drag.mimeData()->hasFormat(TnxFrameScope::kScopeItemMimeType));
    // The chart is a drop target of the program: its host sees the item.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame->ChartWidget(), &enter);
  };
  std::vector<QString> over;
  frame->OnScopeDragOver = [&](QDragMoveEvent* e) { over.push_back(e->mimeData()->text()); };
  // Presses on the axis, moves once and releases. The move is built by hand so that it carries the
  // held left button; without it the chart would see a mouse that merely passes over.
  auto drag = [&](QPoint to) {
    QTest::mousePress(&frame->ChartWidget(), Qt::LeftButton, Qt::NoModifier, axis);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), frame->ChartWidget().mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame->ChartWidget(), &move);
    QTest::mouseRelease(&frame->ChartWidget(), Qt::LeftButton, Qt::NoModifier, to);
  };
  // Straight across to the middle of the plot: still inside, so no drag of the item may start.
  drag(QPoint((plot.Left + plot.Right) / 2, axis.y()));
  EXPECT_TRUE(dragged.empty());
  // The same press, but ending 30 pixels above the plot's top edge. One drag must start, carrying
  // the item's name as its text.
  drag(QPoint(axis.x(), plot.Top - 30));
  const QString label = QString::fromStdString(frame->Core().GetItemName(*frame->Core().FindItemData(series->Item)));
  EXPECT_EQ(dragged, (std::vector<QString>{label}));
  EXPECT_EQ(over, (std::vector<QString>{label}));
}

TEST_F(ScopeExplorerFrame, ARecentContainerEntryLoadsIt) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  scopetest::WriteCcs(dir.file("calc.ccs"), "run.dat");
  // The recording is opened first, as the container was written for "run.dat" and its signals are
  // added to the items already shown.
  Open(dir.file("run.dat"));
  QMenu* recent = frame->findChild<QMenu*>("popupCCS");
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(frame->Action("actLoadCalculatedSignals")->menu(), recent);
  QAction* first = recent->findChild<QAction*>("Calculated1");
  ASSERT_NE(first, nullptr);
  // The entry loads the path held in its tool tip, so setting the tip is enough to make it a
  // recent file.
  first->setToolTip(QString::fromStdString(dir.file("calc.ccs")));
  first->trigger();
  EXPECT_GE(RowOf("Twice"), 0);
  EXPECT_GE(RowOf("Ramp"), 0);
  // After the load the save command has a button on the calculated signals' tool bar.
  EXPECT_NE(frame->findChild<QToolBar*>("calcToolbar")->widgetForAction(frame->Action("actSaveCalculatedSignals")),
            nullptr);
}

TEST_F(ScopeExplorerFrame, Screenshots) {
  const char* folder = std::getenv("QDEK_SHOT_DIR");
  // Skipped rather than failed without a folder, so that an ordinary run writes no pictures.
  if (!folder) GTEST_SKIP() << "QDEK_SHOT_DIR not set";
  ASSERT_TRUE(scopetest::WriteYvd(Run("drive_morning.yvd"), 3000, true));
  ASSERT_TRUE(scopetest::WriteYvd(Run("drive_evening.yvd"), 2000));
  ASSERT_TRUE(scopetest::WriteYvd(Run("drive_noon.yvd"), 1000));
  frame->resize(1500, 900);
  Open(Run("drive_morning.yvd"));
  Click(P::Explorer);
  Click(P::Files);
  frame->Grid().selectRow(1);
  QTest::qWait(50);
  frame->grab().save(QString(folder) + "/explorer.png");
  frame->SwitchExplorerTo(0);
  QTest::qWait(50);
  frame->grab().save(QString(folder) + "/explorer-switched.png");

  // A second frame on the fixture's readers, which it only points to. As a local it goes at the
  // end of the test, before the readers do.
  auto wide = std::make_unique<TnxFrameScope>(TnxScopeReaders{&mdf, &yvd, &ccs, &pin});
  // Called only when "actOpen" is triggered, so the file may be written after this line but has to
  // be there by then.
  wide->ChooseOpenFile = [this] { return QString::fromStdString(dir.file("wide.dat")); };
  wide->resize(1500, 900);
  wide->show();
  ASSERT_TRUE(WriteWideMdf(dir.file("wide.dat"), 12));
  wide->Action("actOpen")->trigger();
  wide->Action("actSeparate")->trigger();
  wide->SeparateItemsMenu().findChild<QAction*>("sep5")->trigger();
  // Row 7 lies off the first page of five, so selecting it also moves the page, to first axis 7 -
  // 5 + 1 = 3. The wait lets the delayed layout finish before the picture is taken.
  wide->Grid().selectRow(7);
  QTest::qWait(200);
  wide->grab().save(QString(folder) + "/separate-page.png");
  wide->ScopeDock().addToolBar(Qt::LeftToolBarArea, &wide->ScopeToolbar());
  QTest::qWait(200);
  wide->grab().save(QString(folder) + "/toolbar-left.png");
}

}  // namespace
