// The viewer's application-wide state: relays to scope frames and table
// views, the variant and its settings, scope columns, colour schemes, the
// cleaning of temporary files and the small shared services.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "NxCapture.h"
#include "TestSupport.h"
#include "ViewerOptions.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/FolderUse.h"
#include "recording/TYVDReader.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/TnxScopeColumns.h"

using qdektest::TempDir;
using qdektest::writeAll;

namespace {

// Writes each message it receives into a log owned by the test, so several recorders sharing one
// log show the order in which receivers were reached. An entry is the name, the message number
// less 0x8000 and, for a read note, its text and tab: "t2:2:n@0" is message 2 with note "n" of tab
// 0 arriving at t2.
struct Recorder : TnxViewerReceiver {
  Recorder(std::vector<std::string>& out, std::string id) : log(out), name(std::move(id)) {}
  void ViewerMessage(uint32_t message, const void* param) override {
    std::string entry = name + ":" + std::to_string(message - 0x8000);
    if (message == WM_SCOPE_NOTEREAD) {
      // The parameter has this type for the note message only. For other messages it stays unread,
      // which lets the tests pass the address of a plain int as a root.
      const auto* note = static_cast<const TnxmsgNoteRead*>(param);
      entry += ":" + note->Note + "@" + std::to_string(note->TabIndex);
    }
    log.push_back(entry);
    // Runs after the entry is logged, so a receiver that unregisters itself here still shows up in
    // the log.
    if (onMessage) onMessage();
  }
  bool HasParentControl() const override { return placed; }
  // Held by reference: the vector must be declared before its recorders and outlive them.
  std::vector<std::string>& log;
  std::string name;
  bool placed = true;
  std::function<void()> onMessage;
};

// ScopeColumns is global and a TnxGlobal may overwrite it from stored settings, so it is reset on
// both sides of each test to keep one layout from reaching the next.
class GlobalTest : public ::testing::Test {
 protected:
  void SetUp() override { ScopeColumns = DefaultScopeColumns(); }
  void TearDown() override { ScopeColumns = DefaultScopeColumns(); }

  // Each call stands for one program start on the test's own folders. Settings, INI and temporary
  // files must be in place before it, because the tests look at what construction made of them.
  std::unique_ptr<TnxGlobal> make(const std::string& product = "Q-Dek Cal") {
    return std::make_unique<TnxGlobal>(qdektest::ViewerOptions(dir, "program/QDekCal.ini", product));
  }
  // The file is named after the variant, not the product: "Fennock Pro" would need "Fennock" here.
  void writeSettings(const std::string& variant, const std::string& text) {
    ForceDirectories(dir.file("data/Settings"));
    writeAll(dir.file("data/Settings/" + variant + ".ini"), text);
  }

  TempDir dir;
};

TEST_F(GlobalTest, RelaysGoToTablesThenScopesEachFromTheLast) {
  auto g = make();
  std::vector<std::string> log;
  Recorder s1(log, "s1"), s2(log, "s2"), t1(log, "t1"), t2(log, "t2");
  EXPECT_EQ(g->RegisterScope(&s1), 0);
  EXPECT_EQ(g->RegisterScope(&s2), 1);
  // Registering again returns the place the scope already has, 0, and the log below shows s1 once.
  EXPECT_EQ(g->RegisterScope(&s1), 0);  // listed once
  g->RegisterTable(&t1);
  g->RegisterTable(&t2);
  // The scope passed as the first argument gets the note as well; it is the last entry of the log.
  g->RelayNoteRead(&s1, 0, 1.5, "n");
  EXPECT_EQ(log, (std::vector<std::string>{"t2:2:n@0", "t1:2:n@0", "s2:2:n@0", "s1:2:n@0"}));

  // A table that leaves while it handles the removal disturbs nobody.
  log.clear();
  // t2 is reached first and takes itself out in the middle of the relay. The receivers after it,
  // t1, s2 and s1, must still get the message exactly once.
  t2.onMessage = [&] { g->UnregisterTable(&t2); };
  int root = 0;
  g->RelayRemoveRoot(&root);
  EXPECT_EQ(log, (std::vector<std::string>{"t2:1", "t1:1", "s2:1", "s1:1"}));
  EXPECT_FALSE(g->IsTableRegistered(&t2));
  EXPECT_FALSE(g->UnregisterTable(&t2));

  // The grid indicator goes to the scopes first to last; map clicks only to
  // scopes placed in a window.
  log.clear();
  s1.placed = false;
  g->SetScopeGridFileIndicator(true);
  g->RelayMapClick(&root);
  // t1 is still registered but logs nothing, since neither message goes to tables. s1 gets the
  // indicator (3) but, not being placed, no map click (4).
  EXPECT_EQ(log, (std::vector<std::string>{"s1:3", "s2:3", "s2:4"}));

  g->RegistrationEnabled = false;
  Recorder s3(log, "s3");
  // With registration off the result is -1 instead of a place in the list.
  EXPECT_EQ(g->RegisterScope(&s3), -1);
}

TEST_F(GlobalTest, ReaderEventsAreRelayedWithTheirRecordingNumber) {
  auto g = make();
  std::vector<std::string> log;
  Recorder scope(log, "s");
  g->RegisterScope(&scope);
  // The handlers are called directly, as a reader would call them; constructing TnxGlobal has
  // already connected them. Only this one carries a recording number, 3, and the other three notes
  // arrive under 0.
  g->YVDReader->OnYvdNoteRead(nullptr, 3, 1.0, "yvd");
  g->MDFReader->OnMDFNoteRead(nullptr, 2.0, "mdf");
  g->PinReader->OnPinNoteRead(nullptr, 2.0, "pin");
  g->CCSReader->OnCSNoteRead(nullptr, 2.0, "ccs");
  EXPECT_EQ(log, (std::vector<std::string>{"s:2:yvd@3", "s:2:mdf@0", "s:2:pin@0", "s:2:ccs@0"}));
  // Starts as false so that the true below can only come from the handler.
  bool success = false;
  g->CCSReader->OnCCSExternalSignal(nullptr, nullptr, false, success);
  EXPECT_TRUE(success);
}

// Text after the variant's name does not matter ("Fennock Pro" gives Fennock), but case does:
// "fennock" falls to "unknown". No settings file exists here, so the values are each variant's
// defaults.
TEST_F(GlobalTest, TheProductNameDecidesTheVariant) {
  struct Case {
    const char* product;
    const char* variant;
    TColorSchema schema;
    bool fileIndicator;
    // The value of KeepEmptyScope when no CloseEmptyScope is stored. A stored key overrides it
    // with the opposite sense, as the next test shows for Dastrel.
    bool keepEmptyWithoutKey;
  };
  const Case cases[] = {
      {"Brightel", "Brightel", csLightBlue, true, false},
      {"Velmar", "Velmar", csMetroVelmar, true, true},
      {"Dastrel", "Dastrel", csMetroDastrel, false, false},
      {"Fennock Pro", "Fennock", csMetroFennock, false, false},
      {"Fennilar 2", "Fennilar", csMetroFennock, false, false},
      {"fennock", "unknown", csMetroTamrix, false, false},
      {"Q-Dek Cal", "unknown", csMetroTamrix, false, false},
  };
  for (const Case& c : cases) {
    auto g = make(c.product);
    EXPECT_EQ(g->VariantName, c.variant) << c.product;
    EXPECT_EQ(g->ColorSchema(), c.schema) << c.product;
    EXPECT_EQ(g->ScopeGridFileIndicator(), c.fileIndicator) << c.product;
    EXPECT_EQ(g->KeepEmptyScope, c.keepEmptyWithoutKey) << c.product;
    EXPECT_EQ(g->LatLngConstructor, "new L.LatLng");
  }
}

TEST_F(GlobalTest, KnownVariantsReadTheirSettingsAndTheUnknownOneReadsNone) {
  const std::string text =
      "[nxGeneral]\nChartMinumumItemSamples=1\nMatlabMaxPoints=123\nUseMatlabSplit=1\n"
      "[nxOscilloscope]\nMaxVisualRecordingTabs=3\nCloseEmptyScope=0\n";
  writeSettings("Dastrel", text);
  // The same text is stored for "unknown" too, so the defaults checked below come from the file
  // not being read, not from its absence.
  writeSettings("unknown", text);
  auto known = make("Dastrel");
  // Stored values that are too low are raised: 1 sample becomes 2, and 3 tabs become 10.
  EXPECT_EQ(known->ChartMinItemSamples, 2);
  EXPECT_EQ(known->MaxVisualRecordingTabs, 10);
  EXPECT_EQ(known->MatlabMaxPoints, 123);
  EXPECT_TRUE(known->UseMatlabSplit);
  // CloseEmptyScope=0 is the inverse of this field, and it turns Dastrel's default of false into
  // true.
  EXPECT_TRUE(known->KeepEmptyScope);

  auto unknown = make("Q-Dek Cal");
  EXPECT_TRUE(unknown->SettingsFileRead.empty());
  EXPECT_EQ(unknown->MatlabMaxPoints, 0);
  EXPECT_FALSE(unknown->KeepEmptyScope);
  EXPECT_EQ(unknown->ChartMinItemSamples, 20);
}

TEST_F(GlobalTest, StoredScopeColumnsAreTakenOnlyWhenTheirPlacesAddUp) {
  // Rows 1 and 2 swap places: a permutation, taken with its captions.
  writeSettings("Velmar", "[nxOscilloscope]\nScopeColumn1Index=1\nScopeColumn2Index=0\nScopeColumn4Caption=Signal\n");
  // The object is gone at once, but the layout it read stays in the global ScopeColumns. Keys
  // count columns from 1 and the array from 0, so ScopeColumn4Caption lands in ScopeColumns[3];
  // the stored places themselves count from 0.
  make("Velmar");
  EXPECT_EQ(ScopeColumns[0].Index, 1);
  EXPECT_EQ(ScopeColumns[1].Index, 0);
  EXPECT_EQ(ScopeColumns[3].Caption, "Signal");
  EXPECT_EQ(ScopeColumns[1].Caption, "");

  // One place doubled: the whole stored layout is ignored.
  ScopeColumns = DefaultScopeColumns();
  // Only the first column's place is stored. Its 4 collides with the column already there and
  // leaves place 0 unfilled, so the caption, valid by itself, is dropped too.
  writeSettings("Velmar", "[nxOscilloscope]\nScopeColumn1Index=4\nScopeColumn4Caption=Signal\n");
  make("Velmar");
  EXPECT_EQ(ScopeColumns[0].Index, 0);
  EXPECT_EQ(ScopeColumns[3].Caption, "Name");
}

TEST_F(GlobalTest, EachSchemeHasItsHighlightColours) {
  struct Case {
    TColorSchema schema;
    TColor form, highlight, text;
  };
  const Case cases[] = {
      {csLightBlue, 0xF5E7DC, 0xF5E7DC, clBlack},   {csLightViolet, 0xF9F2F2, 0xE6D8D8, clBlack},
      {csDarkViolet, 0xE3F0F2, 0x927476, clWhite},  {csFlat, clWhite, 0xF5E9E9, clBlack},
      {csMetroTamrix, clWhite, 0x4AB32C, clWhite},  {csMetroVelmar, clWhite, 0xADB500, clWhite},
      {csMetroDastrel, clWhite, 0xF6CF6D, clWhite}, {csMetroFennock, clWhite, 0xCC9A30, clWhite},
      {csMetroVortane, clWhite, 0x9C5F18, clWhite},
  };
  auto g = make();
  for (const Case& c : cases) {
    g->SetColorSchema(c.schema);
    EXPECT_EQ(g->FormColor, c.form) << int(c.schema);
    EXPECT_EQ(g->HighlightColor, c.highlight) << int(c.schema);
    EXPECT_EQ(g->HighlightTextColor, c.text) << int(c.schema);
    // The message boxes' colour is a global that has to follow the form colour at each change of
    // scheme.
    EXPECT_EQ(MessageBoxColor, c.form);
  }
  EXPECT_EQ(TnxGlobal::ColorLuminance(0x927476), 118);
  // The shift applies to each channel and stops at 0 and 255: 0x0A becomes 0x14 and 0x80 becomes
  // 0x8A, while 0xFF stays.
  EXPECT_EQ(TnxGlobal::ShiftColor(0x0A80FF, 10), 0x148AFF);
  // 10 - 20 stops at 0, 128 - 20 = 108 is 0x6C, and 255 - 20 = 235 is 0xEB.
  EXPECT_EQ(TnxGlobal::ShiftColor(0x0A80FF, -20), 0x006CEB);
  // Fading never passes the background; a black background keeps the colour.
  EXPECT_EQ(TnxGlobal::FadeColor(0x000000, 0xFFFFFF, 80), 0xCCCCCC);
  EXPECT_EQ(TnxGlobal::FadeColor(0x123456, 0x000000, 80), 0x123456);
}

TEST_F(GlobalTest, OnlyTheProgramsOwnTemporaryFilesGo) {
  // The folder does not exist yet: the program makes it and marks it.
  make();
  const std::string temp = dir.file("temp") + "/";
  ASSERT_TRUE(FileExists(temp + kTempFolderMarker));
  // Twenty lower-case letters, with or without an extension, are taken as the program's own name
  // pattern. The same letters in upper case are not.
  writeAll(temp + "abcdefghijklmnopqrst.pin", "x");
  writeAll(temp + "abcdefghijklmnopqrst", "x");
  writeAll(temp + "notes.txt", "keep");
  writeAll(temp + "ABCDEFGHIJKLMNOPQRST.pin", "keep");
  ForceDirectories(dir.file("program/Templates"));
  writeAll(dir.file("program/Templates/_route.js"), "x");
  writeAll(dir.file("program/Templates/GPSMap.html"), "keep");
  // The second start does the cleaning; it finds the marker the first one left in the folder.
  auto g = make();
  EXPECT_FALSE(FileExists(temp + "abcdefghijklmnopqrst.pin"));
  EXPECT_FALSE(FileExists(temp + "abcdefghijklmnopqrst"));
  EXPECT_TRUE(FileExists(temp + "notes.txt"));
  EXPECT_TRUE(FileExists(temp + "ABCDEFGHIJKLMNOPQRST.pin"));
  EXPECT_FALSE(FileExists(dir.file("program/Templates/_route.js")));
  EXPECT_TRUE(FileExists(dir.file("program/Templates/GPSMap.html")));
}

TEST_F(GlobalTest, TemporaryFilesStayWhileAnotherCopyRuns) {
  // This start creates and marks the folder. Without it the files below would have no folder, and
  // a later start would not treat the folder as its own.
  make();
  const std::string temp = dir.file("temp") + "/";
  writeAll(temp + "abcdefghijklmnopqrst.ydd", "in use");
  writeAll(temp + ".run.mat.abcdefgh.part", "unfinished");
  {
    // A second running copy holds the folder.
    TFolderUse other;
    // The folder is held until the end of this block, so the start inside it must delete nothing
    // and the one after it may clean.
    ASSERT_TRUE(other.Enter(temp));
    auto g = make();
    EXPECT_TRUE(g->DeletedTempFiles.empty());
    EXPECT_TRUE(FileExists(temp + "abcdefghijklmnopqrst.ydd"));
  }
  // It ended: what it left goes at the next start, new versions of files
  // that were never put in place too.
  auto g = make();
  EXPECT_FALSE(FileExists(temp + "abcdefghijklmnopqrst.ydd"));
  EXPECT_FALSE(FileExists(temp + ".run.mat.abcdefgh.part"));
  EXPECT_TRUE(FileExists(temp + kTempFolderMarker));
}

TEST_F(GlobalTest, AFolderTheProgramDidNotMakeIsLeftAlone) {
  // The INI names an existing folder of the user's, and then the home folder.
  ForceDirectories(dir.file("mine"));
  // The name fits the pattern of temporary files on purpose: only the missing marker in the folder
  // protects it.
  writeAll(dir.file("mine/abcdefghijklmnopqrst.dat"), "data");
  ForceDirectories(dir.file("program"));
  writeAll(dir.file("program/QDekCal.ini"), "[nxCommonSettings]\nTempFolder=" + dir.file("mine") + "\n");
  auto g = make();
  EXPECT_TRUE(FileExists(dir.file("mine/abcdefghijklmnopqrst.dat")));
  EXPECT_TRUE(g->DeletedTempFiles.empty());

  if (const char* home = getenv("HOME")) {
    EXPECT_FALSE(PrepareTempFolder(home));
  }
  // nxUtils is global and outlives this test, so the folder is cleared to keep later tests from
  // using a path inside this one's directory.
  nxUtils.SetTempFolder("");
}

TEST_F(GlobalTest, SharedServices) {
  EXPECT_EQ(TnxGlobal::DurationToText(0), "0 ms ");
  EXPECT_EQ(TnxGlobal::DurationToTextDef(0, "none"), "none");
  // 3723004 = 1 * 3600000 + 2 * 60000 + 3 * 1000 + 4. Parts that are zero are left out, as 60000
  // shows; a duration of 0 alone gives "0 ms " with its trailing space.
  EXPECT_EQ(TnxGlobal::DurationToText(3723004), "1 hours 2 min 3 sec 4 ms");
  EXPECT_EQ(TnxGlobal::DurationToText(60000), "1 min");
  EXPECT_EQ(TnxGlobal::TextToDuration("1 Hours 2 min 3 sec 4 ms"), 3723004);
  // A number without a unit counts for nothing.
  EXPECT_EQ(TnxGlobal::TextToDuration("12"), 0);
  // The unit is chosen before rounding: 999.999 is below 1000 and stays in metres although it
  // prints as 1000.00.
  EXPECT_EQ(TnxGlobal::MetersToText(999.999), "1000.00 m");
  EXPECT_EQ(TnxGlobal::MetersToText(1000), "1.00 km");
  EXPECT_EQ(TnxGlobal::MetersToImperialText(1000), "3280.84 ft");
  EXPECT_EQ(TnxGlobal::MetersToImperialText(2000), "1.24 mi");
  EXPECT_EQ(TnxGlobal::RoundHalfUp(2.5), 3);
  // Halves go towards plus infinity, not away from zero.
  EXPECT_EQ(TnxGlobal::RoundHalfUp(-2.5), -2);
  EXPECT_EQ(TnxGlobal::SplitString("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  // A separator at the end yields an empty last part, whereas an empty text yields no parts at
  // all.
  EXPECT_EQ(TnxGlobal::SplitString("a,", ','), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(TnxGlobal::SplitString("", ',').empty());
  EXPECT_EQ(TnxGlobal::RemoveInvalidFileNameChars("my*scope?", ""), "myscope");
  EXPECT_EQ(TnxGlobal::ExtractFileBaseName("C:\\data\\run1.dat"), "run1");
  EXPECT_TRUE(TnxGlobal::SearchText("LAP", "fast lap", 3));
  EXPECT_FALSE(TnxGlobal::SearchText("fast", "fast lap", 2));

  auto g = make();
  // Tab -1 stands for an MDF file and gives "[mdf]" in place of a number. The backslash path must
  // be split correctly on any platform.
  EXPECT_EQ(ExtractFileName(g->GetRacingTrackFileName("C:\\data\\run1.dat", -1)), "run1[mdf].ytp");
  EXPECT_EQ(ExtractFileName(g->GetRacingTrackFileName("/data/run1.dat", 2)), "run1[2].ytp");
  // Added from t9 down to t0, so t0 is the newest and the list reads t0 to t9.
  for (int i = 9; i >= 0; --i) g->AddRecentTemplate("t" + std::to_string(i));
  // Matched without regard to case, the entry moves to the front in its new spelling and the list
  // stays at ten.
  g->AddRecentTemplate("T4");  // entry 4, in another case
  const auto list = g->RecentTemplates();
  EXPECT_EQ(list, (std::vector<std::string>{"T4", "t0", "t1", "t2", "t3", "t5", "t6", "t7", "t8", "t9"}));
}

// The settings file that cannot be written (its folder taken by a regular
// file) is named each time something is to be kept in it: the recent
// templates and a scope column shown or hidden.
TEST_F(GlobalTest, ASettingsFileThatCannotBeWrittenIsNamed) {
  auto g = make();
  const std::string settings = g->GetSettingsFileName();
  const std::string folder = ExtractFilePath(settings);
  std::filesystem::remove_all(folder);
  // The trailing slash is cut off so that a regular file takes the folder's own name; nothing can
  // then be created beneath it.
  writeAll(folder.substr(0, folder.size() - 1), "");
  // Capturing begins after construction, so only the two writes below are counted.
  qdektest::NxCapture nx;
  g->AddRecentTemplate("t1");
  TScopeColumns columns = DefaultScopeColumns();
  // Column numbers count from 1, so 2 is columns[1]. The toggle takes effect in memory and reports
  // success even though the file could not be written.
  EXPECT_EQ(ToggleScopeColumn(columns, 2, settings), TScopeColumnToggle::Toggled);
  EXPECT_EQ(columns[1].Visible, !DefaultScopeColumns()[1].Visible);
  ASSERT_EQ(nx.errors.size(), 2u);
  for (const std::string& error : nx.errors)
    EXPECT_EQ(error.rfind("File '" + settings + "' cannot be written: ", 0), 0u) << error;
}

}  // namespace
