// The scope frame as a person meets it: files opened through the open
// action, what the chart draws, what the grid's cursor columns read at every
// zoom, and the messages a damaged file gets.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "ScopeFixture.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "../GpsRecording.h"
#include "../ScopeTestFiles.h"
#include "QtTestApp.h"
#include "ScriptedFileBoxes.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/MessageDialogs.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

namespace fy = fixture::yvd;
namespace lg = scopetest::logger;

// An MDF file of a 100 Hz group, "Step" (0, 10, 20, 30 for 100 s each, then
// again) and "Counter" (an 8-bit count of the records, 2.56 s a turn), and
// a 10 Hz group with "Slow" (the record number), over `seconds`.
constexpr double kFast = 0.01, kSlow = 0.1;
double StepAt(uint32_t r) { return 10.0 * ((r / 10000) % 4); }
double CounterAt(uint32_t r) { return r % 256; }
bool WriteStepsAndCounter(const std::string& path, uint32_t seconds = 400) {
  mdffix::Channel step;
  step.name = "Step";
  step.startBit = 64;
  step.bits = 8;
  mdffix::Channel counter = step;
  counter.name = "Counter";
  counter.startBit = 72;
  mdffix::Channel slow = step;
  slow.name = "Slow";
  slow.bits = 16;
  mdffix::File file;
  file.groups.push_back(
      mdffix::TimedGroup(kFast, seconds * 100 + 1, {step, counter}, 10, [](uint32_t r, std::vector<uint8_t>& record) {
        record[8] = uint8_t(StepAt(r));
        record[9] = uint8_t(CounterAt(r));
      }));
  file.groups.push_back(
      mdffix::TimedGroup(kSlow, seconds * 10 + 1, {slow}, 10,
                         [](uint32_t r, std::vector<uint8_t>& record) { mdffix::PutBits(record, 64, 16, r); }));
  return mdffix::WriteFile(file, path);
}

struct SeenScope : scopetest::ShownScopeTest {
  // Pixels of the chart drawn in the item's own colour.
  int PixelsOf(const QString& name) {
    const TScopeCustomData* d = Item(name);
    if (!d || !d->Series) return 0;
    const TColor c = d->Series->TraceColour;
    const QRgb colour = qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
    const QImage image = frame->ChartWidget().grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == colour;
    return count;
  }
  void Cursors(double t1, double t2) {
    if (!Chart().CursorsVisible()) frame->Action("actCursors")->trigger();
    Chart().ShowCursorsAt(t1, t2);
    Chart().OnChangeCursors();
  }
};

// A recording with a GPS logger beside the engine module draws every curve of
// the whole recording at once, and its GPS values are physical numbers.
TEST_F(SeenScope, ARecordingWithAGpsLoggerDrawsAtOnce) {
  for (bool gps : {false, true}) {
    SCOPED_TRACE(gps ? "with GPS" : "without GPS");
    MakeFrame();
    ShowFrame(1300, 700);
    const std::string path = dir.file(gps ? "gps.yvd" : "plain.yvd");
    ASSERT_TRUE(fy::WriteRecording(path, lg::Recording(30, gps)));
    Open(path);
    EXPECT_TRUE(boxes.Requests().empty());
    // The engine's four signals and eleven GPS values; the position is no curve.
    EXPECT_EQ(frame->Grid().rowCount(), gps ? 15 : 4);
    EXPECT_EQ(Row("Sorva GPS"), -1);
    EXPECT_NEAR(Chart().Time0(), 0, 0.01);
    EXPECT_NEAR(Chart().Time1(), 30, 0.01);
    for (const char* name : {"EngineSpeed", "VehicleSpeed", "Gear", "Coolant"}) {
      SCOPED_TRACE(name);
      const TScopeCustomData* d = Item(name);
      ASSERT_NE(d, nullptr);
      const TChartValues& v = d->Series->Values();
      ASSERT_GT(v.Count(), 100u);
      EXPECT_LT(v.X(0), 0.5);
      EXPECT_GT(v.X(v.Count() - 1), 29.5);
      EXPECT_TRUE(d->Series->Active);
      EXPECT_GT(PixelsOf(name), 100);
    }
    const TChartValues& speed = Item("VehicleSpeed")->Series->Values();
    EXPECT_NEAR(speed.Y(speed.Count() - 1), lg::VehicleSpeed(30000), 0.01);
    // The cursors read the recording's samples around them in the full view:
    // halfway between the engine speeds at 12.34 and 12.35 s.
    Cursors(12.345, 20);
    const auto engine = [](uint32_t ms) { return lg::Raw16(lg::EngineSpeed(ms), 0.25, 0) * 0.25; };
    EXPECT_DOUBLE_EQ(Cell(Row("EngineSpeed"), scCursor1).toDouble(), (engine(12340) + engine(12350)) / 2);
    EXPECT_DOUBLE_EQ(Cell(Row("EngineSpeed"), scCursor2).toDouble(), engine(20000));
    frame->Action("actCursors")->trigger();
    for (int r = 0; r < frame->Grid().rowCount(); ++r) {
      SCOPED_TRACE(Cell(r, 3).toStdString());
      const double lo = Cell(r, scMin).toDouble(), hi = Cell(r, scMax).toDouble();
      EXPECT_GE(lo, -1000);
      EXPECT_LE(hi, 5000);
    }
    if (!gps) continue;
    // GPS values read as numbers on their axes, not as raw hexadecimal.
    struct Value {
      const char* name;
      double first;
    };
    for (const Value& g : {Value{"GPS Altitude", 500}, Value{"GPS Satellites", lg::kSatellites},
                           Value{"GPS GeoId", 47.5}, Value{"GPS Course", 123.45}, Value{"GPS Temperature", 21}}) {
      SCOPED_TRACE(g.name);
      const TScopeCustomData* d = Item(g.name);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->DisplayMode, 2);
      ASSERT_GT(d->Series->Values().Count(), 100u);
      EXPECT_NEAR(d->Series->Values().Y(0), g.first, 1e-9);
      EXPECT_EQ(frame->Core().ValueAxisLabel(*d->Series->Axis(), 47, "47"), "47");
    }
  }
}

// The cursor columns read the file's own samples around each cursor, as the
// chart joins them (interpolated, or held in step mode), in the full view and
// zoomed in alike.
TEST_F(SeenScope, CursorValuesAreTheFilesAtEveryZoom) {
  ASSERT_TRUE(WriteStepsAndCounter(dir.file("steps.dat")));
  Open(dir.file("steps.dat"));
  ASSERT_TRUE(boxes.Requests().empty()) << boxes.Requests()[0].Text;
  const int step = Row("Step"), counter = Row("Counter");
  ASSERT_GE(step, 0);
  ASSERT_GE(counter, 0);
  // Between the records at 123.45 and 123.46 s; and at 199.995 s, across a step.
  const double t1 = 123.455, t2 = 199.995;
  struct Expected {
    bool held;
    double step1, step2, counter1, counter2;
  };
  const Expected modes[] = {{false, 10, 15, 57.5, 31.5}, {true, 10, 10, 57, 31}};
  const QPoint from(int(Chart().BottomAxis().CalcPosValue(100)), 200);
  for (const Expected& e : modes) {
    frame->Action("actStepMode")->setChecked(e.held);
    frame->Action("actZoomResetHoriz")->trigger();
    QStringList first;
    for (int zoom = 0; zoom < 3; ++zoom) {
      SCOPED_TRACE((e.held ? "held, zoom " : "interpolated, zoom ") + std::to_string(zoom));
      if (zoom == 1) {
        // A 110 s window, then one of a second around the first cursor.
        QTest::mousePress(&frame->ChartWidget(), Qt::LeftButton, Qt::NoModifier, from);
        const QPoint to(int(Chart().BottomAxis().CalcPosValue(210)), 200);
        QTest::mouseMove(&frame->ChartWidget(), to);
        QTest::mouseRelease(&frame->ChartWidget(), Qt::LeftButton, Qt::NoModifier, to);
        ASSERT_NEAR(Chart().Time1() - Chart().Time0(), 110, 2);
      } else if (zoom == 2) {
        frame->Core().ShowTimeRange(false, 123, 124);
      }
      Cursors(t1, t2);
      const QStringList texts = {Cell(step, scCursor1), Cell(step, scCursor2), Cell(counter, scCursor1),
                                 Cell(counter, scCursor2)};
      const double expected[] = {e.step1, e.step2, e.counter1, e.counter2};
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(texts[i].toDouble(), expected[i], 1e-9) << texts[i].toStdString();
      // The same texts at every zoom.
      if (zoom == 0) first = texts;
      EXPECT_EQ(texts, first);
    }
  }
}

// A calculated signal's cursor values are worked out from its inputs in the
// file at each cursor, as the chart joins its samples, in the full view of a
// recording (whose read is thinned to the pixels) and zoomed in alike.
TEST_F(SeenScope, CalculatedCursorValuesAreTheFilesAtEveryZoom) {
  ASSERT_TRUE(fy::WriteRecording(dir.file("car.yvd"), lg::Recording(120, false)));
  Open(dir.file("car.yvd"));
  ASSERT_TRUE(boxes.Requests().empty()) << boxes.Requests()[0].Text;
  const std::string input = "{" + dir.file("car.yvd") + "|0001|EngineSpeed}";
  qdektest::writeAll(dir.file("calc.ccs"),
                     "<?xml version=\"1.0\"?><CCS><CCS-BODY><CALCULATED-SIGNALS>"
                     "<SIGNAL TYPE=\"GENERIC\"><NAME>EngineHz</NAME><RATE>" +
                         input.substr(1, input.size() - 2) + "</RATE><EXPRESSION>" + input +
                         " / 60</EXPRESSION></SIGNAL></CALCULATED-SIGNALS></CCS-BODY></CCS>");
  ASSERT_TRUE(frame->LoadCalculatedSignals(dir.file("calc.ccs")));
  const int engine = Row("EngineSpeed"), hz = Row("EngineHz");
  ASSERT_GE(engine, 0);
  ASSERT_GE(hz, 0);
  // Between two samples, and on one.
  const double t1 = 29.9995, t2 = 60.01;
  for (const bool held : {false, true}) {
    frame->Action("actStepMode")->setChecked(held);
    frame->Action("actZoomResetHoriz")->trigger();
    for (int zoom = 0; zoom < 2; ++zoom) {
      SCOPED_TRACE((held ? "held, zoom " : "interpolated, zoom ") + std::to_string(zoom));
      if (zoom == 1) frame->Core().ShowTimeRange(false, 29, 61);
      Cursors(t1, t2);
      for (const int column : {scCursor1, scCursor2}) {
        const double rpm = Cell(engine, column).toDouble();
        ASSERT_GT(rpm, 0) << Cell(engine, column).toStdString();
        EXPECT_NEAR(Cell(hz, column).toDouble(), rpm / 60, 1e-6) << Cell(hz, column).toStdString();
      }
    }
  }
}

// The overview of a fast signal keeps every pixel column's lowest and
// highest sample: each turn of the 8-bit counter shows its whole band.
TEST_F(SeenScope, TheOverviewKeepsEveryColumnsExtremes) {
  ASSERT_TRUE(WriteStepsAndCounter(dir.file("steps.dat")));
  Open(dir.file("steps.dat"));
  const TChartValues& v = Item("Counter")->Series->Values();
  ASSERT_LT(v.Count(), 40001u / 4);  // a thinned read, not every record
  std::vector<std::pair<double, double>> turns(400 / 2.56, {256, -1});
  for (size_t i = 0; i < v.Count(); ++i) {
    const size_t turn = size_t((v.X(i) + 0.001) / 2.56);
    if (turn >= turns.size()) continue;
    turns[turn].first = std::min(turns[turn].first, v.Y(i));
    turns[turn].second = std::max(turns[turn].second, v.Y(i));
  }
  for (size_t t = 0; t < turns.size(); ++t) {
    EXPECT_EQ(turns[t].first, 0) << "turn " << t;
    EXPECT_EQ(turns[t].second, 255) << "turn " << t;
  }
}

// The caption names the cursors shown: a file that replaces another (as the
// main window's open does) moves cursors left outside its time range into it.
TEST_F(SeenScope, TheCursorCaptionFollowsTheFileShown) {
  ASSERT_TRUE(WriteStepsAndCounter(dir.file("steps.dat"), 300));
  ASSERT_TRUE(fy::WriteRecording(dir.file("short.yvd"), lg::Recording(30, false)));
  Open(dir.file("steps.dat"));
  Cursors(0.5, 250.498);
  EXPECT_EQ(frame->ScopeCaption().text(), "Oscilloscope [Cursor difference: 249.998 sec]");
  std::string error;
  frame->Core().ClearScope();
  ASSERT_TRUE(frame->Core().OpenFile(dir.file("short.yvd"), error));
  ASSERT_EQ(frame->Grid().rowCount(), 4);
  if (Chart().CursorsVisible()) {
    EXPECT_GE(Chart().Cursor1(), Chart().Time0());
    EXPECT_LE(Chart().Cursor2(), Chart().Time1());
    EXPECT_EQ(
        frame->ScopeCaption().text().toStdString(),
        "Oscilloscope [Cursor difference: " + FormatFloat("0.000", Chart().Cursor2() - Chart().Cursor1()) + " sec]");
    EXPECT_NE(Cell(Row("Gear"), scCursor1), "--");
  } else {
    EXPECT_EQ(frame->ScopeCaption().text(), "Oscilloscope");
  }
}

// A damaged file gets the reader's words in a message; one that yields no
// data leaves the frame as it was, one cut short shows what it holds and
// says so once.
TEST_F(SeenScope, DamagedFilesSayWhatIsWrong) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("good.dat")));
  Open(dir.file("good.dat"));
  ASSERT_TRUE(boxes.Requests().empty()) << boxes.Requests()[0].Text;
  const double end = Chart().Time1();
  // An MDF file cut short, and one cut before its data.
  ASSERT_TRUE(WriteStepsAndCounter(dir.file("steps.dat"), 40));
  std::string whole;
  {
    std::ifstream in(dir.file("steps.dat"), std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  qdektest::writeAll(dir.file("cut.dat"), whole.substr(0, whole.size() * 2 / 5));
  qdektest::writeAll(dir.file("head.dat"), whole.substr(0, 400));
  // A recording cut inside its first data blocks.
  fy::Recording r = lg::Recording(30, true);
  const std::string bytes = fy::BuildRecording(r);
  const size_t cut = size_t(fy::DataOffset(r)) + 6 * 512 + 100;
  qdektest::writeAll(dir.file("cut.yvd"), bytes.substr(0, cut));
  struct Case {
    const char* file;
    TMsgDlgType type;  // of the one message
    bool shown;        // the file's items join the grid
  };
  const Case cases[] = {{"head.dat", mtError, false}, {"cut.dat", mtWarning, true}, {"cut.yvd", mtWarning, true}};
  int rows = frame->Grid().rowCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    boxes.ClearRequests();
    Open(dir.file(c.file));
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].Type, c.type);
    EXPECT_FALSE(boxes.Requests()[0].Text.empty());
    if (c.shown) {
      EXPECT_GT(frame->Grid().rowCount(), rows);
    } else {
      EXPECT_EQ(frame->Grid().rowCount(), rows);
      EXPECT_NEAR(Chart().Time1(), end, 1e-9);
    }
    rows = frame->Grid().rowCount();
  }
  EXPECT_NE(boxes.Requests()[0].Text.find("cut short"), std::string::npos) << boxes.Requests()[0].Text;
}

// A frame over the viewer state form's readers in a window of its own.
using GlobalScope = scopetest::GlobalScopeTest;

// A scope embedded in another window takes no relays; a file closed
// elsewhere (the item manager's "Close data file(s)") still leaves it, and the
// item's data table with it, before the reader frees the file's signals.
TEST_F(GlobalScope, AFileClosedElsewhereLeavesTheEmbeddedScopeAndItsTables) {
  TnxGlobal& g = global->Core();
  global->UnregisterScope(frame);
  std::vector<QPointer<QWidget>> tables;
  frame->CreateItemDataWindow = [&tables](QWidget* parent, TScopeCustomData&) {
    tables.emplace_back(new QWidget(parent));
    return tables.back().data();
  };
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd")));
  Open("run.dat");
  Open("run.yvd");
  ASSERT_EQ(frame->Grid().rowCount(), 6);
  frame->Grid().selectAll();
  frame->Action("actShowItemData")->trigger();
  ASSERT_EQ(tables.size(), 6u);
  frame->Action("actCursors")->trigger();
  // The MDF file goes as the item manager closes it.
  ASSERT_TRUE(g.MDFReader->CloseFile(g.MDFReader->FindFile(dir.file("run.dat"))));
  EXPECT_EQ(frame->Grid().rowCount(), 4);
  EXPECT_EQ(frame->Core().AllItemData().size(), 4u);
  EXPECT_EQ(std::count_if(tables.begin(), tables.end(), [](const QPointer<QWidget>& t) { return !t.isNull(); }), 4);
  // What stays is read and drawn again without a trace of the file.
  frame->Action("actZoomResetHoriz")->trigger();
  frame->Chart().ShowCursorsAt(0.5, 1.5);
  frame->Chart().OnChangeCursors();
  QTest::qWait(10);
  EXPECT_TRUE(boxes.Requests().empty()) << boxes.Requests()[0].Text;
}

// Each file box opens where the system opens it, also after a file of its
// kind was chosen and in a scope made later: no folder is kept for it in the
// settings file.
TEST_F(GlobalScope, FileBoxesKeepNoFolderOfTheirOwn) {
  ForceDirectories(dir.file("runs"));
  ForceDirectories(dir.file("pictures"));
  ForceDirectories(dir.file("dbc"));
  qdektest::ScriptedFileBoxes files;
  TnxFrameScope* later = nullptr;
  struct Case {
    std::function<std::string()> choose;
    std::string file;
  };
  for (int round = 0; round < 2; ++round) {
    TnxFrameScope& f = round == 0 ? *frame : *(later = MakeFrame());
    const Case cases[] = {{[&f] { return f.ChooseOpenFile().toStdString(); }, dir.file("runs/a.dat")},
                          {[&f] { return f.ChooseImageFile(); }, dir.file("pictures/a.jpg")},
                          {[&f] { return f.ChooseDbcFile(); }, dir.file("dbc/a.dbc")}};
    for (const Case& c : cases) {
      files.asked.clear();
      files.answer = c.file;
      EXPECT_EQ(c.choose(), c.file);
      ASSERT_EQ(files.asked.size(), 1u);
      EXPECT_EQ(files.asked[0].Folder, "") << files.asked[0].Title;
    }
  }
  const std::string settings = global->Core().GetSettingsFileName();
  EXPECT_TRUE(!FileExists(settings) || qdektest::readAll(settings).find("nxFolders") == std::string::npos);
}

}  // namespace
