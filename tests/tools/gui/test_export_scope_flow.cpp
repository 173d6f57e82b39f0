// The scope's "Export" end to end: every format of the save box written and
// opened by a reader that is not ours, an abort half-way, a full disk, and
// exports with nothing to write.
#include "ExportTestScope.h"

#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <cstdio>
#include <sstream>

#include "../../recording/YvdTestRecording.h"
#include "MdfFixture.h"
#include "PinFixture.h"
#include "YvdFixture.h"
#include "foundation/gui/CFormNXProgress.h"
#include "foundation/gui/CUnitNXCommonDialog.h"
#include "platform/Files.h"
#include "recording/TyvdRoot.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/CUnitNXScopeExport.h"
#include "tools/gui/CFormNXDataExportOptions.h"
#include "tools/gui/CUnitNXConverterWindows.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFormNXScopeSettings.h"

namespace {

// "speed" (raw r, x0.5) and "load" (r % 200) every 10 ms; the record
// `damaged` (if any) carries a time far past the file's last one.
std::string DamagedMdfBytes(uint32_t records, int64_t damaged = -1) {
  mdffix::File f;
  f.version = 320;
  const mdffix::Channel speed = mdffix::Linear("speed", 64, 32, "km/h", 0, 0.5);
  const mdffix::Channel load = mdffix::Ch("load", 0, 96, 8);
  f.groups.push_back(
      mdffix::TimedGroup(0.01, records, {speed, load}, 13, [damaged](uint32_t r, std::vector<uint8_t>& rec) {
        if (int64_t(r) == damaged) mdffix::PutF64(rec, 0, 1e300);
        mdffix::PutBits(rec, 64, 32, r);
        mdffix::PutBits(rec, 96, 8, r % 200);
      }));
  return mdffix::Build(f);
}

struct ScopeExport : exporttest::ScopeFixture {
  std::shared_ptr<TRecordingConverter> converter = std::make_shared<TRecordingConverter>();
  void SetUp() override {
    ScopeFixture::SetUp();
    WireScopeExport(*frame, converter, frame.get());
  }
  void TearDown() override {
    TConverterProgressWindow::OnCreated = nullptr;
    SetWriteSpaceLimit(-1);
    ScopeFixture::TearDown();
  }
  void LoadMdf(uint32_t records) {
    qdektest::writeAll(dir.file("run.dat"), DamagedMdfBytes(records));
    Open(dir.file("run.dat"));
    ASSERT_EQ(frame->Grid().rowCount(), 2);
  }
  // Exports through the save box's filter entry (1 CSV, 2 MDF, 3 MAT, 4 MAT
  // structure, 5 MAT extended structure); the options of an MDF export are confirmed.
  void Export(const std::string& name, int filter) {
    saveAs = dir.file(name);
    saveFilter = filter;
    if (filter == 2)
      exporttest::WhenModal<TfrmDataExportOptions>(
          [](TfrmDataExportOptions& d) { QTest::mouseClick(d.btnOk, Qt::LeftButton); });
    frame->Action("actExport")->trigger();
  }
  // No file of the export's name, and no temporary one beside it.
  void ExpectNothingWritten(const std::string& base) {
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(dir.path().string(), names));
    for (const std::string& n : names) EXPECT_EQ(n.find(base), std::string::npos) << n;
  }
};

// Without a history, Octave writes nothing at its exit: where the folder it
// keeps its history in is missing (a fresh account), it reports an error there.
std::string Octave(const std::string& file, const std::string& code) {
  return qdektest::run("octave --no-gui --norc --no-history --quiet --eval \"s = load('" + file + "'); " + code +
                       "\" 2>&1")
      .out;
}

std::string Scipy(const std::string& file) {
  return qdektest::run("/usr/bin/python3 " + std::string(QDEK_SOURCE_DIR) + "/tests/tools/mat_describe.py '" + file +
                       "' 2>&1")
      .out;
}

TEST_F(ScopeExport, EveryFormatOpensInAnIndependentReader) {
  LoadMdf(50);
  const std::string created = "Export process finished successfully. File '";

  Export("out.csv", 1);
  ASSERT_EQ(Texts().back(), created + dir.file("out.csv") + "' has been created.");
  const auto csv = qdektest::run(
      "/usr/bin/python3 -c \"import csv, sys\n"
      "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
      "data = [r for r in rows if r and r[0].replace('.', '').isdigit()]\n"
      "print(len(data), data[-1], [r for r in rows if 'speed' in r][0][1:])\" '" +
      dir.file("out.csv") + "'");
  EXPECT_EQ(csv.out, "50 ['0.490', '49', '24.5'] ['load', 'speed']\n");

  Export("out.whatever", 2);
  ASSERT_EQ(Texts().back(), created + dir.file("out.dat") + "' has been created.");
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(dir.file("out.dat")));
  TmdfCN* speed = back.FindFile(dir.file("out.dat"))->FindChannel("speed");
  ASSERT_NE(speed, nullptr);
  const std::vector<double> values = exporttest::ChannelValues(back, speed);
  ASSERT_EQ(values.size(), 50u);
  for (uint32_t r = 0; r < 50; ++r) EXPECT_EQ(values[r], r * 0.5);

  // MAT files in scipy and in Octave: matrices, the structure and the extended structure.
  struct Mat {
    int filter;
    const char* scipyLine;
    const char* octaveCode;
    const char* octaveOut;
  } mats[] = {
      {3, "speed float64 50x2 0 0.01", "disp(size(s.speed)); disp(s.speed(end, :))",
       "   50    2\n    0.4900   24.5000\n"},
      // The column names are NUL-padded to whole units of four.
      {4, "mat4(0,1).chname char 1 ['speed']",
       "disp(deblank(s.mat4(2).chname)); disp(s.mat4(2).yunits); disp(s.mat4(2).data(3))", "speed\nkm/h\n1\n"},
      {5, "speed(0,0).unit char 1 ['km/h']", "disp(numel(s.speed.time)); disp(s.speed.signals.values(end))",
       "50\n24.500\n"},
  };
  for (const Mat& m : mats) {
    const std::string name = "mat" + std::to_string(m.filter) + ".mat";
    Export(name, m.filter);
    ASSERT_EQ(Texts().back(), created + dir.file(name) + "' has been created.");
    EXPECT_NE(Scipy(dir.file(name)).find(m.scipyLine), std::string::npos) << name << "\n" << Scipy(dir.file(name));
    EXPECT_EQ(Octave(dir.file(name), m.octaveCode), m.octaveOut) << name;
  }
}

// The progress windows of the exports offer no way to stop them: no Abort
// button, no close box; each export runs to its file.
TEST_F(ScopeExport, ProgressWindowsOfferNoAbort) {
  LoadMdf(20000);
  for (int filter : {1, 2, 3}) {
    int pumps = 0;
    bool abortOffered = false;
    TConverterProgressWindow::OnCreated = [&](TfrmProgress& w) {
      // A clock two seconds further at every look: the window shows and pumps at once.
      auto now = std::make_shared<TDateTime>(46000);
      w.Clock = [now] { return *now += 2.0 / 86400; };
      w.ProcessMessages = [&] {
        ++pumps;
        abortOffered = abortOffered || w.pnlAbort->isVisible() || w.btnAbort->isVisible() ||
                       w.windowFlags().testFlag(Qt::WindowCloseButtonHint);
      };
    };
    boxes.ClearRequests();
    const std::string name = "running" + std::to_string(filter);
    Export(name + ".x", filter);
    EXPECT_GE(pumps, 3) << filter;
    EXPECT_FALSE(abortOffered) << filter;
    ASSERT_FALSE(Texts().empty()) << filter;
    EXPECT_EQ(Texts().back().find("Export process finished successfully."), 0u) << Texts().back();
    EXPECT_TRUE(frame->isEnabled());
  }
}

// The failure's box says why, in the words of the writer, which name the file.
TEST_F(ScopeExport, AFullDiskGivesAFailureAndNoFile) {
  LoadMdf(5000);
  for (int filter : {1, 2, 3}) {
    boxes.ClearRequests();
    SetWriteSpaceLimit(3000);
    const std::string name = "full" + std::to_string(filter);
    Export(name + ".x", filter);
    SetWriteSpaceLimit(-1);
    ASSERT_FALSE(Texts().empty()) << filter;
    const std::string box = Texts().back();
    EXPECT_EQ(box.find("Export process failed!"), 0u) << box;
    EXPECT_NE(box.find("no space left on the disk"), std::string::npos) << box;
    EXPECT_NE(box.find("\n\nFile " + dir.file(name)), std::string::npos) << box;
    ExpectNothingWritten(name);
  }
}

// A folder no file can be made in (a regular file's name used as one, which
// fails for every user, root as well): the box names the file and the
// system's cause.
TEST_F(ScopeExport, AFolderThatTakesNoFileGivesTheCause) {
  LoadMdf(50);
  qdektest::writeAll(dir.file("plain"), "a file, not a folder");
  for (int filter : {1, 2, 3, 4, 5}) {
    boxes.ClearRequests();
    Export("plain/out.x", filter);
    ASSERT_FALSE(Texts().empty()) << filter;
    const std::string box = Texts().back();
    const char* extension = filter == 1 ? "csv" : filter == 2 ? "dat" : "mat";
    EXPECT_EQ(box.find("Export process failed!"), 0u) << box;
    EXPECT_NE(box.find("(" + dir.file("plain/out.") + extension + ": Not a directory)"), std::string::npos) << box;
  }
}

// What the merge warns of while it exports is part of the closing message,
// which then is a warning.
TEST_F(ScopeExport, TheWarningsOfAnExportEndItsMessage) {
  // A sound export's message is the plain information.
  LoadMdf(50);
  Export("sound.csv", 1);
  ASSERT_FALSE(boxes.Requests().empty());
  EXPECT_EQ(boxes.Requests().back().Type, mtInformation);
  EXPECT_EQ(boxes.Requests().back().Text.find("Warnings:"), std::string::npos) << boxes.Requests().back().Text;
  // A second file beside it, whose record at 0.25 s carries a damaged time.
  qdektest::writeAll(dir.file("damaged.dat"), DamagedMdfBytes(50, 25));
  Open(dir.file("damaged.dat"));
  ASSERT_EQ(frame->Grid().rowCount(), 4);
  for (int filter : {1, 3}) {
    boxes.ClearRequests();
    Export("damaged" + std::to_string(filter) + ".x", filter);
    ASSERT_FALSE(boxes.Requests().empty()) << filter;
    const TMessageDialogRequest& box = boxes.Requests().back();
    EXPECT_EQ(box.Type, mtWarning) << filter;
    EXPECT_EQ(box.Text.find("Export process finished successfully. File '"), 0u) << box.Text;
    EXPECT_NE(box.Text.find("\n\nWarnings:\n\""), std::string::npos) << box.Text;
    EXPECT_NE(box.Text.find("\" ends at a damaged sample time: 1E300 s lies after the last time its source states"),
              std::string::npos)
        << box.Text;
  }
}

TEST_F(ScopeExport, AnEmptyScopeOrNothingToWriteCreatesNothing) {
  EXPECT_FALSE(frame->Action("actExport")->isEnabled());
  saveAs = dir.file("empty.csv");
  EXPECT_FALSE(RunScopeExport(*frame, *converter, frame.get(), {}));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Oscilloscope does not contain any data!"});
  EXPECT_TRUE(choices.empty());

  // PIN channels of a loaded file: the CSV export has nothing to write.
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec c;
  c.name = "Volt";
  for (uint32_t i = 0; i < 5; ++i) c.samples.push_back({100 * i, double(i), fixtures::DoubleBytes(double(i))});
  c.lastTime = 400;
  spec.channels = {c};
  ASSERT_TRUE(fixtures::WritePinFile(dir.file("in.pin"), spec));
  Open(dir.file("in.pin"));
  boxes.ClearRequests();
  Export("nothing.csv", 1);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Export process finished. No item had data to export; file '" +
                                              dir.file("nothing.csv") + "' has not been created."});
  ExpectNothingWritten("nothing");
}

TEST_F(ScopeExport, ARecordingIsWrittenOneFilePerTab) {
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("run.yvd"), yvdtest::Recording(300, true)));
  Open(dir.file("run.yvd"));
  ASSERT_GT(frame->Grid().rowCount(), 0);
  Export("tabs.csv", 1);
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(dir.path().string(), names));
  std::vector<std::string> written;
  for (const std::string& n : names)
    if (n.find("tabs") == 0) written.push_back(n);
  std::sort(written.begin(), written.end());
  ASSERT_EQ(written, (std::vector<std::string>{"tabs [1].csv", "tabs [2].csv"}));
  // Messages every 10 ms: 300 in the first tab, 150 in the second.
  for (const auto& [name, rows] : {std::pair{"tabs [1].csv", "300"}, std::pair{"tabs [2].csv", "150"}}) {
    const auto csv = qdektest::run(
        "/usr/bin/python3 -c \"import csv, sys\n"
        "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
        "print(len([r for r in rows if r and r[0].replace('.', '').isdigit()]))\" '" +
        dir.file(name) + "'");
    EXPECT_EQ(csv.out, std::string(rows) + "\n") << name;
  }
}

// The export takes the settings each time it starts: MAT volumes as the
// settings file gives them, date-time rows and the hide-chart minimum for the
// tabs written as the settings dialog sets them, the variant's name and the
// version in the headers.
TEST_F(ScopeExport, TheSettingsDialogsSettingsShapeTheFiles) {
  TnxGlobal::TOptions o;
  o.ProductName = "Dastrel";
  o.FileVersion = "7.1.2";
  o.DataFolder = dir.file("data");
  o.ProgramFolder = dir.file("program") + "/";
  o.ProgramIniFile = dir.file("program/QDekCal.ini");
  ForceDirectories(o.ProgramFolder);
  qdektest::writeAll(o.ProgramIniFile, "[nxCommonSettings]\nTempFolder=" + dir.path().string() + "\n");
  ForceDirectories(o.DataFolder + "/Settings");
  qdektest::writeAll(o.DataFolder + "/Settings/Dastrel.ini", "[nxGeneral]\nUseMatlabSplit=1\nMatlabMaxPoints=20\n");
  TfrmGlobal global(o);
  auto settings = [&](bool dates, int minimum) {
    TfrmScopeSettings dialog(global.Core());
    dialog.show();
    dialog.cbFullTimeAxis->setChecked(dates);
    dialog.cbHideChart->setChecked(true);
    dialog.edtHideChartSamples->setValue(minimum);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
  };
  auto written = [&](const std::string& base) {
    std::vector<std::string> names, out;
    EXPECT_TRUE(ListFolder(dir.path().string(), names));
    for (const std::string& n : names)
      if (n.rfind(base, 0) == 0) out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
  };
  LoadMdf(50);

  settings(true, 2);
  Export("split.mat", 3);
  ASSERT_EQ(written("split"),
            (std::vector<std::string>{"split (Vol 001).mat", "split (Vol 002).mat", "split (Vol 003).mat"}));
  const std::string header = qdektest::readAll(dir.file("split (Vol 001).mat")).substr(0, 116);
  EXPECT_NE(header.find(", Application: Dastrel 7.1.2"), std::string::npos) << header;
  EXPECT_NE(Scipy(dir.file("split (Vol 001).mat")).find("speed float64 20x2 0 0.01"), std::string::npos);
  EXPECT_NE(Scipy(dir.file("split (Vol 003).mat")).find("speed float64 10x2 0.4 0.41"), std::string::npos);

  Export("dates.csv", 1);
  std::istringstream rows(qdektest::readAll(dir.file("dates.csv")));
  int dated = 0;
  for (std::string line; std::getline(rows, line);) {
    int d, mo, y, h, mi, sec, ms;
    dated += std::sscanf(line.c_str(), "%2d/%2d/%4d %2d:%2d:%2d.%3d,", &d, &mo, &y, &h, &mi, &sec, &ms) == 7;
  }
  EXPECT_EQ(dated, 50);

  // Without the split (as a settings file without it gives) one file; the MDF
  // file's author is the program and its version.
  global.Core().UseMatlabSplit = false;
  settings(false, 2);
  Export("whole.mat", 3);
  EXPECT_EQ(written("whole"), std::vector<std::string>{"whole.mat"});
  Export("whole.dat", 2);
  EXPECT_NE(
      qdektest::readAll(dir.file("whole.dat")).find(TnxGlobal::ExtractFileBaseName(ProgramFileName()) + " v7.1.2"),
      std::string::npos);

  // A recording tab with fewer samples than the minimum is not written.
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("run.yvd"), yvdtest::Recording(300, true)));
  frame.reset();
  frame = std::make_unique<TnxFrameScope>(Readers());
  frame->show();
  WireScopeExport(*frame, converter, frame.get());
  Open(dir.file("run.yvd"));
  for (const auto& [minimum, files] :
       {std::pair{200, std::vector<std::string>{"tabs.csv"}},
        std::pair{100, std::vector<std::string>{"tabs [1].csv", "tabs [2].csv", "tabs.csv"}}}) {
    settings(false, minimum);
    Export("tabs.csv", 1);
    EXPECT_EQ(written("tabs"), files) << minimum;
  }
}

// A recording with two GPS positions.
fixture::yvd::Recording GpsRecording() {
  namespace fy = fixture::yvd;
  fy::Structure s = fy::Structure::Simple();
  fy::AddGpsPosition(s);
  fy::Recording r;
  r.yvs = fy::BuildYvs(s);
  r.daq.entries = {{.item = 8, .message = 0x0301, .position = 0}};
  fy::Tab first;
  first.day = 25, first.month = 12, first.yearSince2000 = 19, first.hour = 14, first.minute = 30;
  first.messages = {{0x0301, 1000, {48, 30, 0, 0, 11, 15, 0, 0}}, {0x0301, 2000, {48, 31, 0, 0, 11, 16, 0, 0}}};
  r.tabs = {first};
  return r;
}

TEST_F(ScopeExport, TheRouteAsksForItsFileThroughTheProgramsSaveBox) {
  TRecordingConverter program;
  TConverterWindows windows(program);
  const std::string path = dir.file("lap.yvd");
  ASSERT_TRUE(fixture::yvd::WriteRecording(path, GpsRecording()));
  ASSERT_TRUE(yvd.OpenFile(path));
  TyvdRoot* root = yvd.FindFile(path);
  ASSERT_NE(root, nullptr);
  // Cancelled: nothing written.
  EXPECT_FALSE(program.ExportGPSRoute("lap", root));
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].Title, "Save recording");
  EXPECT_EQ(choices[0].Filter, "Google Earth (*.kml)|*.kml");
  EXPECT_EQ(choices[0].FileName, "lap");
  saveAs = dir.file("lap.kml");
  ASSERT_TRUE(program.ExportGPSRoute("lap", root));
  EXPECT_EQ(qdektest::run("xmllint --noout '" + saveAs + "' 2>&1").code, 0);
  EXPECT_NE(qdektest::readAll(saveAs).find("<coordinates>"), std::string::npos);
}

// The program's converter gives the progress window of an export that keeps
// the main form disabled to the main window, whichever window is active.
TEST_F(ScopeExport, TheProgramsExportProgressIsOwnedByTheMainWindow) {
  TRecordingConverter program;
  TConverterWindows windows(program);
  QWidget main, other;
  SetApplicationMainWindow(&main);
  main.show();
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  for (const bool owned : {true, false}) {
    std::unique_ptr<IConverterProgress> progress = program.CreateProgress(owned);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(static_cast<TConverterProgressWindow&>(*progress).Window().parentWidget(), owned ? &main : nullptr);
  }
  SetApplicationMainWindow(nullptr);
}

TEST_F(ScopeExport, TheMapsRouteMenuExportsTheShownRecordingsRoute) {
  const std::string path = dir.file("lap.yvd");
  ASSERT_TRUE(fixture::yvd::WriteRecording(path, GpsRecording()));
  Open(path);
  ASSERT_NE(frame->Core().TabModeRoot(), nullptr);
  frame->SetScopeName("Lap 3");
  ASSERT_TRUE(frame->ShowRouteMenu(QPoint(5, 5)));
  frame->RouteMenu().hide();
  QAction* route = frame->Action("actExportRoute");
  ASSERT_EQ(frame->RouteMenu().actions(), QList<QAction*>{route});
  EXPECT_EQ(route->text(), "Export GPS Route data");
  saveAs = dir.file("lap.kml");
  route->trigger();
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].Filter, "Google Earth (*.kml)|*.kml");
  // A name typed without an extension gets ".kml".
  EXPECT_EQ(choices[0].DefaultExt, "kml");
  EXPECT_EQ(choices[0].FileName, "Lap 3");
  EXPECT_EQ(qdektest::run("xmllint --noout '" + saveAs + "' 2>&1").code, 0);
  EXPECT_NE(qdektest::readAll(saveAs).find("<coordinates>"), std::string::npos);
}

TEST_F(ScopeExport, OnlyARecordingHasARouteMenu) {
  LoadMdf(10);
  EXPECT_FALSE(frame->ShowRouteMenu(QPoint(5, 5)));
  EXPECT_FALSE(frame->RouteMenu().isVisible());
}

TEST(ScopeExportFormats, FilterEntriesGiveFormatAndPrecision) {
  struct Case {
    int index;
    uint8_t format;
    int32_t precision;
  } cases[] = {{1, rcfCsv, rcpDouble},
               {2, rcfMdf, rcpDouble},
               {3, rcfMat, rcpDouble},
               {4, rcfMatStructure, rcpSingle},
               {5, rcfMatStructureExt, rcpDouble},
               {0, 0, rcpDouble},
               {6, 0, rcpDouble}};
  for (const Case& c : cases) {
    int32_t precision = 0;
    EXPECT_EQ(FormatFromFilter(kScopeExportFilter, c.index, precision), c.format) << c.index;
    EXPECT_EQ(precision, c.precision) << c.index;
  }
  int32_t precision = 0;
  EXPECT_EQ(FormatFromFilter("Text (*.txt)|*.txt", 1, precision), 0);
  EXPECT_EQ(DefaultScopeExportName(EncodeDateTime(2026, 12, 14, 5, 0, 0, 0)), "Q-Dek_Scope_14-12-26");
}

}  // namespace
