// The Measurement page on the main window over a simulated module that sends
// known values: the scope's live items follow them through a table and a
// formula, every value is recorded in the channels' live PIN files, and the
// scope's data export reads back in another program.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <sstream>
#include <tuple>
#include <vector>

#include "../../viewer/ScopeTestFiles.h"
#include "MainWindowFixture.h"
#include "MdfFixture.h"
#include "QtTestApp.h"
#include "SimCanlib32Setup.h"
#include "SimIoModule.h"
#include "SimWorld.h"
#include "TestSupport.h"
#include "WhenModal.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinReader.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "moduletool/gui/ConvChart.h"
#include "moduletool/gui/EditConvTable.h"
#include "moduletool/gui/EditFormula.h"
#include "moduletool/gui/FormPointAdd.h"
#include "moduletool/gui/MainForm.h"
#include "moduletool/gui/MeasurementPage.h"
#include "moduletool/gui/RenameSignal.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/CUnitNXScopeExport.h"
#include "tools/gui/CFormNXDataExportOptions.h"
#include "tools/gui/CUnitNXConverterWindows.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFormNXScopeSettings.h"
#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CScopePanelHost.h"
#include "viewer/gui/MorlenRedNoteDlg.h"

using namespace qdek::moduletool;

namespace {

constexpr double kCount = 0.265249;  // one ADC count in mV, hardware 4.2, ranges 1 and 3

// With QDEK_SHOT_DIR set, a form's picture for looking at it (run under a display).
void shot(QWidget& w, const char* name) {
  if (const char* folder = std::getenv("QDEK_SHOT_DIR")) w.grab().save(QString("%1/%2.png").arg(folder, name));
}

// The formula editor shown and Y = 2*X+5 typed into it with those units, as
// a user types them.
void typeTwiceXPlusFive(TfrmEditFormula& editor, const char* units) {
  editor.show();
  editor.aeA1->selectAll();
  QTest::keyClicks(editor.aeA1, "2");
  editor.aeA0->selectAll();
  QTest::keyClicks(editor.aeA0, "5");
  editor.aeYUnits->selectAll();
  QTest::keyClicks(editor.aeYUnits, units);
}

class MeasurementPage : public qdektest::SimMainWindow {
 protected:
  void SetUp() override {
    SimMainWindow::SetUp();
    module = &addModule(0x1A2B3u, 1);
    module->inputs.adc = {1000, -200, 0, 0, 0, 0, 0, 0};
    module->inputs.tc = {400, 0, 0, 0, 0, 0, 0, 0};
    module->inputs.pins = {1000, 0, 0};
    module->inputs.digital = 0x05;
    auto& c = module->editConfig();
    for (auto& g : c.groups) g.rate = 0x13;  // 100 ms
    c.groups[4].flags = 0x82;
    c.groups[5].flags = 0x8A;  // pin 1: frequency, Intel
    module->reschedule();
    open();
    page = form->Page(pcMeasurement)->findChild<TMeasurementPage*>();
    // The test hands bus time on and follows the live data itself. The scope's
    // refresh gives the event loop a turn while it reads, where the window's
    // wall-clock timers (live follow, device check, pump) would run at moments
    // the machine's load decides.
    if (page && page->Frame()) page->Frame()->Core().OnProcessMessages = nullptr;
  }

  TModuleTool& tool() { return *form->Core().Tool; }
  // Commit clicked: the thermocouple type it writes to the module, -1 for none written.
  int committedTcType() {
    const size_t from = wireSize();
    click(form->actCommit);
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    const auto& wire = simbus::world().bus(0).wire;
    int written = -1;
    for (size_t i = from; i < wire.size(); ++i)
      if (wire[i].id == 0x7E5 && wire[i].data[0] == 246) written = wire[i].data[2];
    return written;
  }
  // The channels of these radio buttons (tags) go to the scope, one by one.
  void addToScope(std::initializer_list<int> tags) {
    for (int tag : tags) {
      page->Radio(tag)->click();
      page->actScopeAdd->trigger();
    }
  }
  // Bus time passes; the window hands the trace batches on and draws.
  void run(int ms) {
    for (int i = 0; i < ms; ++i) {
      simbus::world().advanceMs(1);
      form->Core().Pump();
      if (i % 100 == 99) page->FollowLive();
    }
  }
  double lastValue(const char* label) {
    const TQDekSignal* s = tool().Scope.Signals.FindByLabel(label);
    return s && s->SampleCount ? s->Samples[size_t(s->SampleCount - 1)].Value : -12345.0;
  }
  // The last point the scope drew for an item (-1 when it drew only one: the scope did not follow).
  double drawn(const char* label) {
    TnxScope& scope = page->Frame()->Core();
    for (TScopeCustomData* d : scope.AllItemData()) {
      if (scope.GetItemName(*d) == label && d->Series && d->Series->Count() > 0)
        return d->Series->Count() < 2 ? -1.0 : d->Series->Values().Y(d->Series->Count() - 1);
    }
    return -12345.0;
  }
  // The chart series of the scope's item of that name.
  const TRedFastLineSeries* seriesOf(const char* label) {
    TnxScope& scope = page->Frame()->Core();
    for (TScopeCustomData* d : scope.AllItemData())
      if (scope.GetItemName(*d) == label) return d->Series;
    return nullptr;
  }

  simbus::SimIoModule* module = nullptr;
  TMeasurementPage* page = nullptr;
};

}  // namespace

TEST_F(MeasurementPage, LiveValuesReachTheScopeThroughTableAndFormula) {
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->Frame(), nullptr);
  // A table for ADC 0: 0 mV gives 0, 500 mV gives 50 bar.
  TConvTableManager& conv = tool().ConvTables;
  ASSERT_NO_FATAL_FAILURE(qdektest::StorePressureTable(conv));
  page->BuildTableMenu(true);

  showPage(pcMeasurement);
  EXPECT_TRUE(tool().FLiveMeasurement);
  EXPECT_FALSE(page->actImport->isEnabled());
  page->actAllAdd->trigger();
  EXPECT_EQ(tool().Scope.Signals.Count(), 23);
  EXPECT_EQ(page->Frame()->Grid().rowCount(), 23);
  run(300);
  // Adding what is there builds the same scope again.
  page->actAllAdd->trigger();
  EXPECT_EQ(page->Frame()->Grid().rowCount(), 23);

  // The Tables menu gives ADC 0 its table; the formula editor gives pin 1 Y = 2*X + 5.
  page->Radio(1)->click();
  EXPECT_EQ(page->Core().Channel(), 0);
  page->TableMenuClick("Pressure");
  EXPECT_TRUE(page->actConvTable->isChecked());
  EXPECT_EQ(page->aeTableFormula->text(), "Pressure");
  page->Radio(9)->click();
  EXPECT_EQ(page->Core().Channel(), 8);
  page->RunEditor = [](QDialog& d) {
    auto& editor = dynamic_cast<TfrmEditFormula&>(d);
    typeTwiceXPlusFive(editor, "l/h");
    EXPECT_EQ(editor.aeFormula->text(), "Y = 2*X+5 , l/h");
    shot(editor, "formula-editor");
    editor.accept();
    return int(QDialog::Accepted);
  };
  page->actFormulaEdit->trigger();
  EXPECT_TRUE(page->actFormula->isChecked());
  EXPECT_EQ(page->aeTableFormula->text(), "Y = 2*X+5 , l/h");
  // The safety timer's next tick starts the measurement again.
  safetyTick();
  EXPECT_TRUE(tool().FLiveMeasurement);

  run(1500);
  EXPECT_NEAR(lastValue("ADC0"), 1000 * kCount / 10, 1e-6);  // through the table
  EXPECT_NEAR(lastValue("ADC1"), -200 * kCount, 1e-6);
  EXPECT_DOUBLE_EQ(lastValue("TC0"), 25.0);
  EXPECT_DOUBLE_EQ(lastValue("Ch1"), 2005.0);
  EXPECT_EQ(lastValue("PIN1"), 1);
  EXPECT_EQ(lastValue("PIN2"), 0);
  EXPECT_EQ(tool().Scope.Signals.FindByLabel("Ch1")->ItemUnits(), "l/h");
  page->FollowLive();
  for (int row = 0; row < page->Frame()->Grid().rowCount(); ++row)
    if (page->Frame()->Grid().item(row, scName)->text() == "ADC0") {
      EXPECT_EQ(page->Frame()->Grid().item(row, scUnits)->text(), "bar");
    }
  // The grid shows each channel's newest value beside its name while the scope runs.
  QTableWidget& grid = page->Frame()->Grid();
  ASSERT_FALSE(grid.isColumnHidden(scValue));
  EXPECT_GE(grid.columnWidth(scValue), QFontMetrics(grid.font()).horizontalAdvance("-12345.6789"));
  EXPECT_EQ(grid.horizontalHeaderItem(scValue)->text(), "Value");
  for (auto [label, value] : {std::pair{"TC0", "25"}, {"Ch1", "2005"}, {"ADC1", "-53.0498"}})
    for (int row = 0; row < grid.rowCount(); ++row)
      if (grid.item(row, scName)->text() == label) {
        EXPECT_EQ(grid.item(row, scValue)->text(), value) << label;
        EXPECT_EQ(grid.item(row, scValue)->toolTip(), value) << label;
      }
  // The curves' axes are titled with the units the table and the formula give.
  for (TScopeCustomData* d : page->Frame()->Core().AllItemData())
    if (d->Series && d->Series->Axis()) {
      const std::string name = page->Frame()->Core().GetItemName(*d);
      if (name == "ADC0") {
        EXPECT_EQ(d->Series->Axis()->ItemUnits(), "bar");
      }
      if (name == "Ch1") {
        EXPECT_EQ(d->Series->Axis()->ItemUnits(), "l/h");
      }
    }
  // The scope drew what the channels received.
  EXPECT_NEAR(drawn("ADC0"), 1000 * kCount / 10, 1e-6);
  EXPECT_DOUBLE_EQ(drawn("Ch1"), 2005.0);
  EXPECT_DOUBLE_EQ(drawn("TC0"), 25.0);
  // The page shows the current channel (pin 1) before and after conversion.
  EXPECT_EQ(page->aeValMeasure->text(), "1000.000");
  EXPECT_EQ(page->aeValConversion->text(), "2005.000");

  // Every value went into the channel's live PIN file; stopped, the scope's
  // PIN channel reads the run back from there.
  page->Frame()->Action("actOnline")->trigger();
  ASSERT_FALSE(page->Frame()->OnlineMode());
  auto* live = dynamic_cast<TPinChannelLive*>(tool().Scope.Signals.FindByLabel("TC0")->LiveChannel.get());
  ASSERT_NE(live, nullptr);
  live->FlushStream();
  ASSERT_GT(live->SampleCount, 10u);
  EXPECT_GE(GetFileSize64(live->FileName()), int64_t(live->SampleCount) * live->RecordSize);
  TPinChannel* back = nullptr;
  for (const auto& e : page->Frame()->Core().PinSet()->Entries)
    if (e.Channel->LiveChannel == live) back = e.Channel;
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(back->OpenDataFile());
  ASSERT_TRUE(back->SeekSample(0));
  double time = 0, value = 0;
  int read = 0;
  while (back->ReadNextSample(time, value)) {
    EXPECT_DOUBLE_EQ(value, 25.0);
    ++read;
  }
  EXPECT_GE(read, 10);

  shot(*form, "measurement-page");
  // Leaving the page stops the measurement; the scope keeps its items.
  showPage(pcGeneral);
  EXPECT_FALSE(tool().FLiveMeasurement);
  EXPECT_EQ(page->Frame()->Grid().rowCount(), 23);
}

TEST_F(MeasurementPage, ScopeDataExportReadsBackInPython) {
  showPage(pcMeasurement);
  addToScope({1, 12});
  EXPECT_EQ(page->atbbScope->defaultAction(), page->actScopeDel);
  EXPECT_EQ(page->Frame()->Grid().rowCount(), 2);
  run(2000);
  const std::string csv = dir.file("scope.csv");
  std::string proposed;
  SetFileChoiceHandler([&](TFileChoice& choice) {
    proposed = choice.FileName;
    choice.FileName = dir.file("scope.txt");
    choice.FilterIndex = 1;
    return true;
  });
  const bool written = page->ExportScopeData();
  SetFileChoiceHandler(nullptr);
  ASSERT_TRUE(written);
  // The box opens in the log folder with the day's name.
  EXPECT_EQ(ExtractFileName(proposed).rfind("Q-Dek_Scope_", 0), 0u) << proposed;
  EXPECT_EQ(ExtractFilePath(proposed), IncludeTrailingPathDelimiter(form->Core().Folders.Log));
  ASSERT_TRUE(FileExists(csv));
  // A sound export warns of nothing: its message is the plain information.
  EXPECT_EQ(messages.Requests().back().Type, mtInformation);
  EXPECT_EQ(messages.Requests().back().Text,
            "Export process finished successfully. File '" + csv + "' has been created.");
  if (std::system("/usr/bin/python3 -c 'import csv' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const std::string script = dir.file("check.py");
  qdektest::writeAll(script, R"(import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="latin-1")))
start = next(i for i, r in enumerate(rows) if r and r[0].strip() == "Time")
head = [c.strip() for c in rows[start]]
rows = rows[start:]
def col(name):
    for i, h in enumerate(head):
        if h.startswith(name):
            return i
    raise SystemExit("no column " + name + " in " + repr(head))
a, t = col("ADC0"), col("TC0")
def number(text):
    try:
        return float(text)
    except ValueError:
        return None
values = [(number(r[a]), number(r[t])) for r in rows[1:] if len(r) > max(a, t)]
values = [v for v in values if v[0] is not None and v[1] is not None]
assert len(values) >= 10, values
for v in values:
    assert abs(v[0] - 265.249) < 1e-3 and abs(v[1] - 25.0) < 1e-9, v
print(len(values))
)");
  EXPECT_EQ(std::system(("/usr/bin/python3 " + script + " " + csv + " > " + dir.file("out.txt")).c_str()), 0)
      << qdektest::readAll(csv).substr(0, 400);

  // Nothing in the scope: nothing to export.
  page->actAllDel->trigger();
  EXPECT_EQ(page->Frame()->Grid().rowCount(), 0);
  EXPECT_FALSE(page->ExportScopeData());
  EXPECT_EQ(messages.Requests().back().Text, "Oscilloscope does not contain any data!");
}

// A live recording saved as MDF reads back, in a reader of its own, as the
// same recording saved as CSV: every sample of each channel, with its value
// in mV or degC, also when the scope started again part way through.
TEST_F(MeasurementPage, AnMdfExportOfTheLiveChannelsReadsBackAsItsCsv) {
  showPage(pcMeasurement);
  addToScope({1, 12, 20});
  run(2000);
  showPage(pcAnalog);
  showPage(pcMeasurement);
  run(3000);
  std::string saveAs;
  int filter = 1;
  SetFileChoiceHandler([&](TFileChoice& choice) {
    choice.FileName = saveAs;
    choice.FilterIndex = filter;
    return true;
  });
  auto save = [&](const std::string& name, int entry) {
    saveAs = dir.file(name);
    filter = entry;
    page->actSave->trigger();
    return messages.Requests().back().Text;
  };
  // Save while the scope stands.
  page->Frame()->Action("actOnline")->trigger();
  ASSERT_FALSE(page->Frame()->OnlineMode());
  auto* timer = new QTimer(page);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    auto* d = qobject_cast<TfrmDataExportOptions*>(QApplication::activeModalWidget());
    if (!d) return;
    timer->stop();
    d->rbEntireLog->click();
    QTest::mouseClick(d->btnOk, Qt::LeftButton);
  });
  timer->start();
  EXPECT_EQ(save("live.dat", 2),
            "Export process finished successfully. File '" + dir.file("live.dat") + "' has been created.");
  EXPECT_EQ(save("live.csv", 1),
            "Export process finished successfully. File '" + dir.file("live.csv") + "' has been created.");
  SetFileChoiceHandler(nullptr);
  if (std::system("/usr/bin/python3 -c 'import csv' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const std::string script = dir.file("mdf.py");
  qdektest::writeAll(script, R"PY(import csv, struct, sys
# Reads an MDF 3 file with its own few lines: per channel the samples'
# times and physical values (linear and rational conversions).

def read(path):
    b = open(path, "rb").read()
    assert b[0:3] == b"MDF", b[0:8]
    version = b[8:16].decode("latin-1").strip()
    u16 = lambda o: struct.unpack_from("<H", b, o)[0]
    u32 = lambda o: struct.unpack_from("<I", b, o)[0]
    f64 = lambda o: struct.unpack_from("<d", b, o)[0]
    out = {}
    dg = u32(64 + 4)
    while dg:
        assert b[dg:dg + 2] == b"DG"
        cg, data, ids = u32(dg + 8), u32(dg + 16), u16(dg + 22)
        while cg:
            assert b[cg:cg + 2] == b"CG"
            cn, size, count = u32(cg + 8), u16(cg + 20), u32(cg + 22)
            channels = []
            while cn:
                assert b[cn:cn + 2] == b"CN"
                cc, kind = u32(cn + 8), u16(cn + 24)
                name = b[cn + 26:cn + 58].split(b"\0")[0].decode("latin-1")
                start, bits, dtype = u16(cn + 186), u16(cn + 188), u16(cn + 190)
                conv, params = None, []
                if cc:
                    assert b[cc:cc + 2] == b"CC"
                    conv, n = u16(cc + 42), u16(cc + 44)
                    params = [f64(cc + 46 + 8 * i) for i in range(n)] if conv in (0, 6) else []
                channels.append((name, kind, start, bits, dtype, conv, params))
                cn = u32(cn + 4)
            rec = size + (1 if ids else 0)
            rows = [b[data + i * rec + (1 if ids else 0):data + (i + 1) * rec] for i in range(count)]
            times = None
            values = {}
            for name, kind, start, bits, dtype, conv, params in channels:
                col = []
                for r in rows:
                    byte, nb = start // 8, (start % 8 + bits + 7) // 8
                    raw = r[byte:byte + nb]
                    if dtype in (2, 3) and bits == 64:
                        x = struct.unpack("<d", raw)[0]
                    elif dtype == 2 and bits == 32:
                        x = struct.unpack("<f", raw)[0]
                    else:
                        x = (int.from_bytes(raw, "little") >> (start % 8)) & ((1 << bits) - 1)
                        if dtype == 1 and x >> (bits - 1):
                            x -= 1 << bits
                    if conv == 0:
                        x = params[0] + params[1] * x
                    elif conv == 6:
                        p = params
                        x = (p[0] * x * x + p[1] * x + p[2]) / (p[3] * x * x + p[4] * x + p[5])
                    col.append(x)
                if kind == 1:
                    times = col
                else:
                    values[name] = col
            for name, col in values.items():
                out[name] = list(zip(times or [], col))
            cg = u32(cg + 4)
        dg = u32(dg + 4)
    return version, out

version, mdf = read(sys.argv[1])
assert version == "3.00", version
rows = list(csv.reader(open(sys.argv[2], newline="", encoding="latin-1")))
start = next(i for i, r in enumerate(rows) if r and r[0].strip() == "Time")
head = [c.strip() for c in rows[start]]
for name, value in (("ADC0", 265.249), ("TC0", 25.0), ("PIN1", 1), ("PIN2", 0), ("PIN3", 1)):
    col = next(i for i, h in enumerate(head) if h.startswith(name))
    want = [(float(r[0]), float(r[col])) for r in rows[start + 4:] if len(r) > col and r[col].strip()]
    got = mdf[name]
    assert len(want) > 10 and len(got) == len(want), (name, len(got), len(want))
    for (tg, vg), (tw, vw) in zip(got, want):
        assert abs(tg - tw) < 0.0015 and abs(vg - vw) < 1e-3 and abs(vg - value) < 1e-3, (name, tg, vg, tw, vw)
print("ok")
)PY");
  EXPECT_EQ(std::system(("/usr/bin/python3 " + script + " " + dir.file("live.dat") + " " + dir.file("live.csv") +
                         " > " + dir.file("out.txt") + " 2>&1")
                            .c_str()),
            0)
      << qdektest::readAll(dir.file("out.txt"));
}

// The page's "Save" exports with the program's settings (MAT volumes as the
// settings file gives them, the date/time axis of the settings dialog, the
// variant's name in the header) through the
// viewer's one converter, so that an MDF export's custom range stays for the
// CSV export after it.
TEST_F(MeasurementPage, SaveTakesTheSettingsAndKeepsTheOptionsOfTheLastExport) {
  showPage(pcMeasurement);
  addToScope({1});
  run(3000);
  global->Core().UseMatlabSplit = true;
  global->Core().MatlabMaxPoints = 10;
  {
    TfrmScopeSettings settings(global->Core());
    settings.show();
    settings.cbFullTimeAxis->setChecked(true);
    QTest::mouseClick(settings.btnOk, Qt::LeftButton);
  }
  std::string saveAs;
  int filter = 1;
  SetFileChoiceHandler([&](TFileChoice& choice) {
    choice.FileName = saveAs;
    choice.FilterIndex = filter;
    return true;
  });
  auto save = [&](const std::string& name, int entry) {
    saveAs = dir.file(name);
    filter = entry;
    page->actSave->trigger();
    return messages.Requests().back().Text;
  };
  // Save while the scope stands.
  page->Frame()->Action("actOnline")->trigger();
  ASSERT_FALSE(page->Frame()->OnlineMode());

  // MAT ("Matlab 5.0 files"): a volume per 10 samples, each with its header.
  save("scope.mat", 3);
  std::vector<std::string> volumes;
  for (int v = 1; FileExists(dir.file("scope (Vol 00" + std::to_string(v) + ").mat")); ++v)
    volumes.push_back(dir.file("scope (Vol 00" + std::to_string(v) + ").mat"));
  ASSERT_GE(volumes.size(), 3u);
  EXPECT_FALSE(FileExists(dir.file("scope.mat")));
  const std::string header = qdektest::readAll(volumes[0]).substr(0, 116);
  EXPECT_NE(header.find(", Application: " + global->Core().VariantName + " "), std::string::npos) << header;

  // MDF over 0.5 .. 1.5 s of the data, then CSV: the range stays.
  auto* timer = new QTimer(page);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    auto* d = qobject_cast<TfrmDataExportOptions*>(QApplication::activeModalWidget());
    if (!d) return;
    timer->stop();
    d->rbCustomTimeRange->click();
    d->edtStartTime->setText("0.5");
    d->edtEndTime->setText("1.5");
    QTest::mouseClick(d->btnOk, Qt::LeftButton);
  });
  timer->start();
  EXPECT_EQ(save("range.dat", 2),
            "Export process finished successfully. File '" + dir.file("range.dat") + "' has been created.");
  EXPECT_EQ(save("range.csv", 1),
            "Export process finished successfully. File '" + dir.file("range.csv") + "' has been created.");
  SetFileChoiceHandler(nullptr);
  // Live channels have no start date: with the date/time axis on, their rows
  // keep their seconds rather than dates counted from the export's moment.
  std::vector<double> seconds;
  int dated = 0;
  std::istringstream rows(qdektest::readAll(dir.file("range.csv")));
  for (std::string line; std::getline(rows, line);) {
    int d, mo, y, h, mi, sec, ms;
    if (std::sscanf(line.c_str(), "%2d/%2d/%4d %2d:%2d:%2d.%3d,", &d, &mo, &y, &h, &mi, &sec, &ms) == 7) ++dated;
    double t = 0;
    char comma = 0;
    if (std::sscanf(line.c_str(), "%lf%c", &t, &comma) == 2 && comma == ',') seconds.push_back(t);
  }
  EXPECT_EQ(dated, 0);
  ASSERT_GE(seconds.size(), 5u) << qdektest::readAll(dir.file("range.csv")).substr(0, 400);
  EXPECT_GE(seconds.front(), 0.5);
  EXPECT_LE(seconds.back(), 1.5);
  // Both presses went through the viewer's one converter, which still holds
  // the range the MDF export's options set.
  std::shared_ptr<TRecordingConverter> converter = ViewerConverter();
  ASSERT_NE(converter, nullptr);
  EXPECT_EQ(converter->Processing.StartTime, 0.5);
  EXPECT_EQ(converter->Processing.EndTime, 1.5);
}

// The scope grid's menu works on the tool's scope channels: "Del" removes
// the selected rows' channels from the tool's list as well, after the
// frame's question, and leaves the first row selected and the channel chosen
// as it was; the frame's commands for recordings, and its "Add", are not
// offered.
TEST_F(MeasurementPage, TheScopeGridMenuDeletesTheToolsChannels) {
  showPage(pcMeasurement);
  addToScope({1, 12});
  QTableWidget& grid = page->Frame()->Grid();
  ASSERT_EQ(grid.rowCount(), 2);
  ASSERT_EQ(tool().Scope.Signals.Count(), 2);

  QStringList texts;
  for (QAction* a : grid.actions())
    if (a->isVisible()) texts << (a->isSeparator() ? "-" : a->text());
  ASSERT_GE(texts.size(), 6);
  EXPECT_EQ(texts.mid(0, 2), (QStringList{"Del", "Rename"}));
  EXPECT_EQ(texts.mid(texts.size() - 4), (QStringList{"Add all", "Del all", "-", "Not Use"}));
  EXPECT_TRUE(texts.contains("Active") && texts.contains("Inactive")) << texts.join(", ").toStdString();
  EXPECT_FALSE(texts.contains("Remove"));
  EXPECT_FALSE(texts.contains("Add")) << texts.join(", ").toStdString();
  EXPECT_FALSE(page->Frame()->Action("actLockedCursors")->isVisible());
  // Delete no longer removes rows behind the tool's back.
  EXPECT_TRUE(page->Frame()->Action("actRemovePin")->shortcut().isEmpty());

  // The answer No keeps everything.
  grid.selectRow(0);
  messages.QueueAnswer(mrNo);
  grid.actions().front()->trigger();
  EXPECT_EQ(messages.Requests().back().Text,
            "This operation will remove selected items from the oscilloscope. Do you want to continue?");
  EXPECT_EQ(grid.rowCount(), 2);
  EXPECT_EQ(tool().Scope.Signals.Count(), 2);

  // ADC0 chosen, TC0's row deleted by its hidden channel index: ADC0 stays.
  page->Radio(1)->click();
  grid.selectRow(1);
  ASSERT_EQ(grid.item(1, scGroup)->text(), "11");
  messages.QueueAnswer(mrYes);
  grid.actions().front()->trigger();
  ASSERT_EQ(grid.rowCount(), 1);
  ASSERT_EQ(tool().Scope.Signals.Count(), 1);
  EXPECT_EQ(tool().Scope.Signals.GetItem(0)->ChannelIndex, 0);
  EXPECT_EQ(grid.item(0, scName)->text(), "ADC0");
  // ADC1 chosen, ADC0's row deleted: the row left is selected, the channel
  // chosen stays ADC1.
  addToScope({12});
  ASSERT_EQ(grid.rowCount(), 2);
  page->Radio(2)->click();
  grid.selectRow(0);
  messages.QueueAnswer(mrYes);
  grid.actions().front()->trigger();
  ASSERT_EQ(grid.rowCount(), 1);
  ASSERT_EQ(tool().Scope.Signals.Count(), 1);
  EXPECT_EQ(tool().Scope.Signals.GetItem(0)->ChannelIndex, 11);
  EXPECT_EQ(tool().ConvTables.CurrentChannel, 1);
  EXPECT_TRUE(page->Radio(2)->isChecked());
  // One button checked in the three groups: the channel's.
  for (int tag = 1; tag <= 20; ++tag) {
    if (QRadioButton* radio = page->Radio(tag)) {
      EXPECT_EQ(radio->isChecked(), tag == 2) << tag;
    }
  }
  EXPECT_EQ(page->atbbScope->defaultAction(), page->actScopeAdd);
  EXPECT_EQ(grid.currentRow(), 0);
  EXPECT_TRUE(grid.selectionModel()->isRowSelected(0, {}));
  EXPECT_EQ(grid.item(0, scName)->text(), "TC0");

  // Rows of an opened file stand for no scope channel: deleting one keeps the tool's list.
  mdffix::File f;
  f.version = 320;
  mdffix::Channel speed, load;
  speed.name = "speed";
  speed.startBit = 64;
  speed.bits = 16;
  load.name = "load";
  load.startBit = 80;
  load.bits = 16;
  f.groups.push_back(mdffix::TimedGroup(0.01, 20, {speed, load}, 12, [](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutBits(rec, 64, 16, r);
    mdffix::PutBits(rec, 80, 16, 2 * r);
  }));
  const std::string run = dir.file("run.dat");
  qdektest::writeAll(run, mdffix::Build(f));
  form->ChooseScopeDataFile = [run] { return std::string(run); };
  if (page->Frame()->OnlineMode()) page->Frame()->Action("actOnline")->trigger();
  page->Frame()->Action("actOpen")->trigger();
  ASSERT_TRUE(form->ScopeShowsFile);
  ASSERT_EQ(grid.rowCount(), 2);
  // A click on a file's row chooses no channel.
  emit grid.cellClicked(0, 4);
  grid.selectRow(0);
  messages.QueueAnswer(mrYes);
  grid.actions().front()->trigger();
  EXPECT_EQ(grid.rowCount(), 1);
  EXPECT_EQ(tool().Scope.Signals.Count(), 1);
}

// Delete takes the selected scope channels out, after the question, on the
// Measurement page only; scope.ini keeps what is left.
TEST_F(MeasurementPage, TheDeleteKeyRemovesTheSelectedScopeChannels) {
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  showPage(pcMeasurement);
  addToScope({1, 2, 12});
  QTableWidget& grid = page->Frame()->Grid();
  ASSERT_EQ(grid.rowCount(), 3);
  EXPECT_EQ(page->actSCDel->shortcut(), QKeySequence(Qt::Key_Delete));
  showPage(pcGeneral);
  EXPECT_TRUE(page->actSCDel->shortcut().isEmpty());
  QTest::keyClick(form->Page(pcGeneral), Qt::Key_Delete);
  EXPECT_EQ(tool().Scope.Signals.Count(), 3);

  showPage(pcMeasurement);
  grid.setFocus();
  const auto selectFirstTwo = [&] {
    grid.selectRow(0);
    grid.selectionModel()->select(grid.model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  // No keeps the channels; the grid is laid out again with its first row chosen.
  selectFirstTwo();
  messages.QueueAnswer(mrNo);
  QTest::keyClick(&grid, Qt::Key_Delete);
  EXPECT_EQ(grid.rowCount(), 3);
  EXPECT_EQ(tool().Scope.Signals.Count(), 3);
  const QModelIndexList chosen = grid.selectionModel()->selectedRows();
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0].row(), 0);

  selectFirstTwo();
  messages.QueueAnswer(mrYes);
  QTest::keyClick(&grid, Qt::Key_Delete);
  EXPECT_EQ(messages.Requests().back().Text,
            "This operation will remove selected items from the oscilloscope. Do you want to continue?");
  ASSERT_EQ(grid.rowCount(), 1);
  ASSERT_EQ(tool().Scope.Signals.Count(), 1);
  EXPECT_EQ(tool().Scope.Signals.GetItem(0)->ChannelIndex, 11);
  const std::string ini = form->Core().Folders.Ini + "scope.ini";
  form.reset();
  const std::string kept = qdektest::readAll(ini);
  EXPECT_EQ(kept.find("[CHIDX_0]"), std::string::npos);
  EXPECT_EQ(kept.find("[CHIDX_1]"), std::string::npos);
  EXPECT_NE(kept.find("[CHIDX_11]"), std::string::npos);
}

// The table editor over the page's tables: a new table, pairs added and
// edited through the point form, the copy taken back after Ok and saved.
TEST_F(MeasurementPage, TableEditorEditsACopyThatOkTakesBack) {
  showPage(pcMeasurement);
  tool().ConvTables.SetAdcUnits(1000);
  page->RunEditor = [this](QDialog& d) {
    auto& editor = dynamic_cast<TfrmEditConvTable&>(d);
    editor.show();
    editor.actNew->trigger();
    EXPECT_EQ(editor.aeTblName->text(), "Conv Table 1");
    QTest::keyClicks(editor.aeTblYUnits, "bar");
    // The units typed retitle their own column; X stays in the volts shown.
    EXPECT_EQ(editor.GridValuePairs->horizontalHeaderItem(0)->text(), "X Axis , V");
    EXPECT_EQ(editor.GridValuePairs->horizontalHeaderItem(1)->text(), "Y Axis , bar");
    std::vector<std::pair<const char*, const char*>> typed{{"1.5", "10"}, {"0.5", "2"}, {"1.5", "7"}};
    size_t next = 0;
    // The point form starts from the selected pair.
    std::vector<std::pair<QString, QString>> opened;
    editor.RunPointForm = [&](TfrmPointAdd& point) {
      opened.emplace_back(point.aeTblXVal->text(), point.aeTblYVal->text());
      point.aeTblXVal->setText(typed[next].first);
      point.aeTblYVal->setText(typed[next].second);
      ++next;
      return int(QDialog::Accepted);
    };
    for (int i = 0; i < 3; ++i) editor.actAdd->trigger();
    EXPECT_EQ(opened,
              (std::vector<std::pair<QString, QString>>{{"0.00", "0.0000"}, {"1.50", "10.0000"}, {"0.50", "2.0000"}}));
    // Ascending X; an equal X goes before the pair already there.
    EXPECT_EQ(editor.GridValuePairs->rowCount(), 3);
    EXPECT_EQ(editor.GridValuePairs->item(0, 0)->text(), "0.5");
    EXPECT_EQ(editor.GridValuePairs->item(1, 1)->text(), "7");
    EXPECT_EQ(editor.GridValuePairs->item(2, 1)->text(), "10");
    EXPECT_EQ(editor.Manager().GetTable(0).Points[1].X, 1500);
    EXPECT_EQ(editor.Chart()->Line().Count(), 3u);
    EXPECT_TRUE(editor.Changed);
    shot(editor, "table-editor");
    editor.accept();
    return int(QDialog::Accepted);
  };
  page->actConvTableEditExecute();
  ASSERT_EQ(tool().ConvTables.GetTableCount(), 1);
  EXPECT_EQ(tool().ConvTables.GetTable(0).YUnits, "bar");
  EXPECT_TRUE(FileExists(tool().ConvTables.Folders.ConvTables + "Conv Table 1.yct"));
  bool saved = false;
  for (const auto& e : form->Core().Status.Entries())
    saved |= e.Ident == "Conversion Tables" && e.Comment == "Changes are saved.";
  EXPECT_TRUE(saved);
  safetyTick();
  EXPECT_TRUE(tool().FLiveMeasurement);

  // Cancel after a change asks; No leaves the tables as they were, the name
  // included. A table deleted takes its pairs off the grid: the next Add
  // reaches no other table (the first table renamed "Oil" sorts last, and
  // the table after it in the list of tables moves into its place).
  messages.QueueAnswer(mrNo);
  page->RunEditor = [](QDialog& d) {
    auto& editor = dynamic_cast<TfrmEditConvTable&>(d);
    editor.show();
    editor.actNew->trigger();
    editor.lbTableName->setCurrentRow(0);
    editor.ListClick();
    editor.actClear->trigger();
    EXPECT_EQ(editor.GridValuePairs->rowCount(), 0);
    editor.aeTblName->selectAll();
    QTest::keyClicks(editor.aeTblName, "Oil");
    EXPECT_EQ(editor.lbTableName->item(1)->text(), "Oil");
    editor.actDel->trigger();
    EXPECT_EQ(editor.lbTableName->count(), 1);
    editor.RunPointForm = [](TfrmPointAdd&) { return int(QDialog::Accepted); };
    editor.actAdd->trigger();
    EXPECT_EQ(editor.Manager().GetTable(0).Count, 0);
    EXPECT_EQ(editor.GridValuePairs->rowCount(), 0);
    editor.reject();
    return editor.result();
  };
  page->actConvTableEditExecute();
  EXPECT_EQ(messages.Requests().back().Text,
            "The some conversion tables are changed.\n\rDo you want to save the changes?");
  EXPECT_EQ(tool().ConvTables.GetTable(0).Count, 3);
  EXPECT_EQ(tool().ConvTables.GetTable(0).Name, "Conv Table 1");
}

// While it lives no file grows past its size at the start: every write that
// would add a byte fails, as on a full disk.
namespace {

class FullDisk {
 public:
  FullDisk() : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit none = old_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, signal_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit old_{};
  void (*signal_)(int);
};

}  // namespace

// The editors' save is not "Changes are saved." when a file could not be
// written: each such file is named. A table's file is written beside itself
// and renamed, so a full disk leaves the old one, not none; the tables stay
// as edited in memory, and the save at the exit, its folder taken by a
// regular file, names its files in a box.
TEST_F(MeasurementPage, AFailedTableSaveNamesItsFilesAndKeepsTheOldOnes) {
  showPage(pcMeasurement);
  const std::string folder = tool().ConvTables.Folders.ConvTables;
  const std::string tableFile = folder + "Conv Table 1.yct";
  const auto editUnits = [this](const char* units, bool full) {
    std::unique_ptr<FullDisk> disk;
    page->RunEditor = [&](QDialog& d) {
      auto& editor = dynamic_cast<TfrmEditConvTable&>(d);
      editor.show();
      const auto found = editor.lbTableName->findItems("Conv Table 1", Qt::MatchExactly);
      if (found.isEmpty()) {
        editor.actNew->trigger();
      } else {
        editor.lbTableName->setCurrentItem(found[0]);
        editor.ListClick();
      }
      editor.aeTblYUnits->selectAll();
      QTest::keyClicks(editor.aeTblYUnits, units);
      editor.accept();
      if (full) disk = std::make_unique<FullDisk>();
      return int(QDialog::Accepted);
    };
    const size_t from = form->Core().Status.Entries().size();
    page->actConvTableEdit->trigger();
    disk.reset();
    std::vector<TStatusEntry> said(form->Core().Status.Entries().begin() + std::ptrdiff_t(from),
                                   form->Core().Status.Entries().end());
    return said;
  };
  auto said = editUnits("bar", false);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back().Comment, "Changes are saved.");
  ASSERT_NE(qdektest::readAll(tableFile).find("YUnits=bar"), std::string::npos);

  said = editUnits("kPa", true);
  std::vector<std::string> named;
  for (const auto& e : said) {
    if (e.Ident != "Conversion Tables") continue;
    EXPECT_EQ(e.MsgType, smError) << e.Comment;
    named.push_back(e.Comment.substr(0, e.Comment.find("' cannot be written: ") + 1));
  }
  // No formula: an empty "FormulaData.ini" needs no room.
  EXPECT_EQ(named, (std::vector<std::string>{"File '" + folder + "ConvTables.ini'", "File '" + tableFile + "'"}));
  EXPECT_NE(qdektest::readAll(tableFile).find("YUnits=bar"), std::string::npos);
  EXPECT_EQ(tool().ConvTables.FindTable("Conv Table 1", false).YUnits, "kPa");

  // The folder taken by a regular file as the window closes.
  std::filesystem::rename(folder, dir.file("tables away"));
  qdektest::writeAll(folder.substr(0, folder.size() - 1), "");
  const size_t asked = messages.Requests().size();
  form.reset();
  std::string boxes;
  for (size_t i = asked; i < messages.Requests().size(); ++i)
    if (messages.Requests()[i].Type == mtError) boxes += messages.Requests()[i].Text + "\n";
  for (const std::string& file : {folder + "ConvTables.ini", tableFile, folder + "FormulaData.ini"})
    EXPECT_NE(boxes.find("File '" + file + "' cannot be written: "), std::string::npos) << file << "\n" << boxes;
}

// Settings files that cannot be written (the settings folder taken by a
// regular file) are named, never kept in silence: "scope.ini" at a rename
// and at Default, "config.ini" holding the bit rate Commit sent (after a
// restart the tool would talk at the old rate while the modules run at the
// new one), "devices.ini" holding the adapter's rate, and what the window
// could not keep as it closes.
TEST_F(MeasurementPage, SettingsFilesThatCannotBeWrittenAreNamed) {
  showPage(pcGeneral);
  for (int tick = 0; tick < 15 && form->Core().FTraceProbe; ++tick) safetyTick();
  settle();
  ASSERT_FALSE(form->Core().FTraceProbe);
  showPage(pcMeasurement);
  page->Radio(12)->click();
  page->actScopeAdd->trigger();
  const std::string ini = form->Core().Folders.Ini;
  std::filesystem::rename(ini, dir.file("ini away"));
  qdektest::writeAll(ini.substr(0, ini.size() - 1), "");
  const auto cannot = [&](const std::string& name) { return "File '" + ini + name + "' cannot be written: "; };
  const auto saidSince = [&](size_t from, const std::string& name) {
    const auto& entries = form->Core().Status.Entries();
    for (size_t i = from; i < entries.size(); ++i)
      if (entries[i].MsgType == smError && entries[i].Comment.rfind(cannot(name), 0) == 0) return true;
    return false;
  };
  const auto boxedSince = [&](size_t from, const std::string& name) {
    for (size_t i = from; i < messages.Requests().size(); ++i)
      if (messages.Requests()[i].Type == mtError && messages.Requests()[i].Text.find(cannot(name)) != std::string::npos)
        return true;
    return false;
  };

  size_t from = form->Core().Status.Entries().size();
  page->RunEditor = [](QDialog& d) {
    dynamic_cast<TfrmRenameSignal&>(d).aeName->setText("Exhaust");
    return int(QDialog::Accepted);
  };
  emit page->Frame()->Grid().cellDoubleClicked(0, 3);
  EXPECT_EQ(tool().Scope.GetChannelName(-1, 11), "Exhaust");
  EXPECT_TRUE(saidSince(from, "scope.ini"));
  from = form->Core().Status.Entries().size();
  form->actDefault->trigger();
  EXPECT_TRUE(saidSince(from, "scope.ini"));

  showPage(pcGeneral);
  from = form->Core().Status.Entries().size();
  size_t asked = messages.Requests().size();
  ASSERT_NO_FATAL_FAILURE(commitBitRate("250 kbit/s"));
  for (int tick = 0; tick < 50 && tool().FBitRateWait; ++tick) {
    form->tmrSafetyDelayTimer();
    settle();
    simbus::world().advanceMs(100);
  }
  settle();
  EXPECT_TRUE(saidSince(from, "config.ini"));
  EXPECT_TRUE(boxedSince(asked, "devices.ini"));

  asked = messages.Requests().size();
  form.reset();
  EXPECT_TRUE(boxedSince(asked, "config.ini"));
  EXPECT_TRUE(boxedSince(asked, "idlists.ini"));
}

// A pair opened with Edit and closed with Ok keeps what the user did not
// type over: the point form's two decimals of volts and four of the Y value
// round 1234.5 mV and 2.34567, which must not become the pair's values.
TEST_F(MeasurementPage, EditingAPointKeepsWhatWasNotTypedOver) {
  showPage(pcMeasurement);
  tool().ConvTables.SetAdcUnits(1000);
  TConvTableData table;
  table.Name = "Oil";
  tool().ConvTables.StoreTable(table, -1);
  TConvTablePoint pair{1234.5, 2.34567};
  tool().ConvTables.AddPoint(pair, 0);
  std::vector<TConvTablePoint> kept;
  page->RunEditor = [&](QDialog& d) {
    auto& editor = dynamic_cast<TfrmEditConvTable&>(d);
    editor.show();
    editor.lbTableName->setCurrentRow(0);
    editor.ListClick();
    for (const char* typed : {"", "2.5"}) {
      editor.GridValuePairs->clearSelection();
      editor.GridValuePairs->selectRow(0);
      EXPECT_TRUE(editor.actEdit->isEnabled());
      editor.RunPointForm = [&](TfrmPointAdd& point) {
        point.show();
        EXPECT_EQ(point.windowTitle(), "Edit");
        if (*typed) {
          point.aeTblXVal->selectAll();
          QTest::keyClicks(point.aeTblXVal, typed);
        }
        QTest::mouseClick(point.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        return point.result();
      };
      editor.actEdit->trigger();
      kept.push_back(editor.Manager().GetTable(0).Points[0]);
    }
    editor.reject();
    return editor.result();
  };
  messages.QueueAnswer(mrNo);
  page->actConvTableEditExecute();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].X, 1234.5);
  EXPECT_EQ(kept[0].Y, 2.34567);
  EXPECT_EQ(kept[1].X, 2500);
  EXPECT_EQ(kept[1].Y, 2.34567);
}

// A formula or a table point that is not a number is refused where it is
// typed, naming the field; nothing is saved as 0 in its place.
TEST_F(MeasurementPage, EditorsRefuseWhatIsNoNumber) {
  showPage(pcMeasurement);
  std::vector<std::string> said;
  page->RunEditor = [&](QDialog& d) {
    auto& editor = dynamic_cast<TfrmEditFormula&>(d);
    editor.show();
    editor.aeA1->selectAll();
    QTest::keyClicks(editor.aeA1, "0.0O1");
    editor.accept();
    EXPECT_TRUE(editor.isVisible());
    said.push_back(messages.Requests().back().Text);
    editor.aeA1->selectAll();
    QTest::keyClick(editor.aeA1, Qt::Key_Backspace);
    editor.accept();
    said.push_back(messages.Requests().back().Text);
    editor.reject();
    return editor.result();
  };
  page->actFormulaEdit->trigger();
  EXPECT_EQ(said,
            (std::vector<std::string>{"'a' takes a number: 0.0O1 is not one.", "'a' is empty: it takes a number."}));
  EXPECT_FALSE(tool().ConvTables.GetFormula(-1, 0, false).Present);
  for (const auto& e : form->Core().Status.Entries()) EXPECT_NE(e.Comment, "Changes are saved.");

  said.clear();
  page->RunEditor = [&](QDialog& d) {
    auto& editor = dynamic_cast<TfrmEditConvTable&>(d);
    editor.show();
    editor.actNew->trigger();
    editor.RunPointForm = [&](TfrmPointAdd& point) {
      point.show();
      point.aeTblXVal->setText("1.5");
      point.aeTblYVal->setText("abc");
      point.accept();
      said.push_back(messages.Requests().back().Text);
      EXPECT_TRUE(point.isVisible());
      point.reject();
      return point.result();
    };
    editor.actAdd->trigger();
    EXPECT_EQ(editor.GridValuePairs->rowCount(), 0);
    editor.accept();
    return editor.result();
  };
  page->actConvTableEditExecute();
  EXPECT_EQ(said, std::vector<std::string>{"'Y Axis Value' takes a number: abc is not one."});
  ASSERT_EQ(tool().ConvTables.GetTableCount(), 1);
  EXPECT_EQ(tool().ConvTables.GetTable(0).Count, 0);
}

// The scope channels of "scope.ini" come back at the first start, hidden
// ones hidden, and are fed like added ones.
TEST_F(MeasurementPage, ScopeChannelsOfTheSettingsFileComeBack) {
  qdektest::writeAll(form->Core().Folders.Ini + "scope.ini",
                     "[CHIDX_0]\r\nNAME=ADC0\r\nACTIVE=1\r\n[CHIDX_3]\r\nACTIVE=0\r\n[CHIDX_11]\r\nACTIVE=1\r\n");
  showPage(pcMeasurement);
  ASSERT_EQ(tool().Scope.Signals.Count(), 3);
  EXPECT_FALSE(tool().Scope.Signals.FindByLabel("ADC3")->Active);
  EXPECT_EQ(page->Frame()->Grid().rowCount(), 3);
  // ADC 0, the channel chosen, is in the scope: its button takes it out.
  EXPECT_EQ(page->Core().Channel(), 0);
  EXPECT_EQ(page->atbbScope->defaultAction(), page->actScopeDel);
  run(1500);
  EXPECT_NEAR(drawn("ADC0"), 1000 * kCount, 1e-6);
  EXPECT_DOUBLE_EQ(drawn("TC0"), 25.0);
}

// A double click on a scope row renames its channel for the current node,
// kept in "scope.ini"; Default takes it back.
TEST_F(MeasurementPage, RenamingAScopeChannel) {
  showPage(pcMeasurement);
  page->Radio(12)->click();
  page->actScopeAdd->trigger();
  page->RunEditor = [](QDialog& d) {
    auto& rename = dynamic_cast<TfrmRenameSignal&>(d);
    EXPECT_EQ(rename.aeName->text(), "");
    rename.aeName->setText("Exhaust");
    return int(QDialog::Accepted);
  };
  emit page->Frame()->Grid().cellDoubleClicked(0, 3);
  EXPECT_EQ(tool().Scope.Signals.FindByLabel("TC0")->ChannelName, "Exhaust");
  EXPECT_EQ(tool().Scope.GetChannelName(-1, 11), "Exhaust");
  EXPECT_NE(qdektest::readAll(form->Core().Folders.Ini + "scope.ini").find("NODE_0_CHANNEL_11=Exhaust"),
            std::string::npos);
  EXPECT_EQ(page->Frame()->Grid().item(0, scSensor)->text(), "Exhaust");

  // Default on the page takes the names, formulas and tables of the node away.
  page->Radio(1)->click();
  page->actFormula->trigger();
  ASSERT_TRUE(tool().ConvTables.GetFormula(-1, 0, false).Use);
  form->actDefault->trigger();
  EXPECT_FALSE(tool().ConvTables.GetFormula(-1, 0, false).Use);
  EXPECT_FALSE(tool().ConvTables.HasConversion(0));
  EXPECT_EQ(tool().Scope.Signals.FindByLabel("TC0")->ChannelName, "");
  EXPECT_EQ(qdektest::readAll(form->Core().Folders.Ini + "scope.ini").find("Exhaust"), std::string::npos);
  EXPECT_EQ(page->Frame()->Grid().item(0, scSensor)->text(), "");
}

// Export and import on the window: the file written from the pages comes back
// into the pages' controls after they were changed.
TEST_F(MeasurementPage, DbcExportAndImportThroughTheWindow) {
  // Import waits while the Measurement page measures, and comes back with
  // the page of channel settings shown next.
  showPage(pcMeasurement);
  EXPECT_FALSE(page->actImport->isEnabled());
  showPage(pcAnalog);
  click(form->actLoad);
  QComboBox* rate = form->Page(pcAnalog)->findChild<QComboBox*>("ecbADC_Rate03");
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate->currentText(), "100 ms");
  EXPECT_TRUE(page->actExport->isEnabled());
  EXPECT_TRUE(page->actImport->isEnabled());
  std::string file = dir.file("set.dbc");
  page->Dbc().ChooseSaveFile = [&](const std::string&, const std::string& proposed, bool) {
    EXPECT_EQ(proposed.rfind("Q-Dek_Cal_", 0), 0u);
    return file;
  };
  page->actExport->trigger();
  ASSERT_TRUE(FileExists(file));
  EXPECT_EQ(form->Core().Config.DbcFileDir, ExtractFilePath(file));

  rate->setCurrentText("1000 ms");
  page->ChooseDbcFile = [&](const std::string& folder) {
    EXPECT_EQ(folder, ExtractFilePath(file));
    return file;
  };
  // Load left Commit enabled; off now, the import's own offer shows.
  form->PageSet()->SetCommitEnabled(false);
  ASSERT_FALSE(form->actCommit->isEnabled());
  page->actImport->trigger();
  EXPECT_EQ(rate->currentText(), "100 ms");
  EXPECT_EQ(form->Core().Status.Entries().back().Comment, "was loaded from 'set.dbc'");
  // What was imported is not in the module yet: Commit is offered, and
  // going to Measurement asks whether to send it first.
  EXPECT_TRUE(form->actCommit->isEnabled());
  messages.QueueAnswer(mrNo);
  showPage(pcMeasurement);
  EXPECT_EQ(messages.Requests().back().Text.rfind("The settings of some Analog or Digital cahnnels are changed.", 0),
            0u);
}

// The scope's Start/Stop belongs to the page: the scope runs online while the
// page measures, Stop stops feeding it and frees its open command, and Start
// over a file's data asks before the live channels take its place.
TEST_F(MeasurementPage, StartAndStopOfTheEmbeddedScope) {
  showPage(pcMeasurement);
  page->actAllAdd->trigger();
  TnxFrameScope& frame = *page->Frame();
  QAction* online = frame.Action("actOnline");
  ASSERT_TRUE(frame.OnlineMode());
  EXPECT_EQ(online->text(), "Stop");
  EXPECT_TRUE(tool().ScopeOnline);
  EXPECT_FALSE(frame.Action("actOpen")->isEnabled());
  run(1000);
  EXPECT_NEAR(drawn("ADC0"), 1000 * kCount, 1e-6);
  // The value axes follow what the channels received.
  QTest::qWait(150);
  page->FollowLive();
  const TRedFastLineSeries* adc0 = seriesOf("ADC0");
  ASSERT_TRUE(adc0 && adc0->Axis());
  EXPECT_GE(adc0->Axis()->Maximum, 1000 * kCount);
  shot(*form, "measurement-online");

  online->trigger();
  EXPECT_FALSE(frame.OnlineMode());
  EXPECT_EQ(online->text(), "Start");
  EXPECT_FALSE(tool().ScopeOnline);
  EXPECT_TRUE(frame.Action("actOpen")->isEnabled());
  // Stopped: what arrives now is not fed to the channels.
  auto recorded = [this] {
    return dynamic_cast<TPinChannelLive&>(*tool().Scope.Signals.FindByLabel("TC0")->LiveChannel).SampleCount;
  };
  const uint32_t fed = recorded();
  run(500);
  EXPECT_EQ(recorded(), fed);

  online->trigger();
  EXPECT_TRUE(frame.OnlineMode());
  EXPECT_TRUE(tool().ScopeOnline);
  run(500);
  EXPECT_GT(recorded(), fed);

  // A CSV file opened while stopped shows as pins in place of the channels.
  online->trigger();
  const std::string csv = dir.file("log.csv");
  qdektest::writeAll(csv, "Q-Dek Cal\r\nTime,Boost\r\nMin,0\r\nMax,2\r\ns,bar\r\n0,1\r\n0.5,1.5\r\n1,2\r\n");
  form->ChooseScopeDataFile = [csv] { return std::string(csv); };
  frame.Action("actOpen")->trigger();
  EXPECT_TRUE(form->ScopeShowsFile);
  ASSERT_EQ(frame.Pins().Count(), 1);
  ASSERT_EQ(frame.Grid().rowCount(), 1);
  EXPECT_EQ(frame.Grid().item(0, 3)->text(), "Boost");

  // Over a file's data: No keeps the file, Yes brings the live channels back online.
  messages.QueueAnswer(mrNo);
  online->trigger();
  EXPECT_EQ(messages.Requests().back().Text, "This action will clear loaded data.\r\nDo you want continue?");
  EXPECT_FALSE(frame.OnlineMode());
  EXPECT_FALSE(online->isChecked());
  EXPECT_TRUE(form->ScopeShowsFile);
  messages.QueueAnswer(mrYes);
  online->trigger();
  EXPECT_TRUE(frame.OnlineMode());
  EXPECT_FALSE(form->ScopeShowsFile);
  EXPECT_EQ(frame.Pins().Count(), 0);
  EXPECT_EQ(frame.Grid().rowCount(), 23);

  // Leaving the page stops the scope.
  showPage(pcGeneral);
  EXPECT_FALSE(frame.OnlineMode());
}

// A new bit rate committed on the General page, once the start's trace
// probe and the read after it are over: once the module and the adapter have
// switched, the Measurement page shows the module's live values.
TEST_F(MeasurementPage, LiveValuesComeAfterANewBitRate) {
  showPage(pcGeneral);
  for (int tick = 0; tick < 15 && form->Core().FTraceProbe; ++tick) safetyTick();
  settle();
  ASSERT_FALSE(form->Core().FTraceProbe);
  ASSERT_NO_FATAL_FAILURE(commitBitRate("250 kbit/s"));
  ASSERT_TRUE(tool().FBitRateWait);
  for (int tick = 0; tick < 50 && tool().FBitRateWait; ++tick) {
    form->tmrSafetyDelayTimer();
    settle();
    simbus::world().advanceMs(100);
  }
  settle();
  ASSERT_FALSE(tool().FBitRateWait);
  ASSERT_EQ(module->effectiveBitRate(), 250000);
  module->inputs.adc[0] = 2000;
  showPage(pcMeasurement);
  addToScope({1});
  run(1000);
  EXPECT_NEAR(drawn("ADC0"), 2000 * kCount, 1e-6);
  EXPECT_EQ(page->aeValMeasure->text(), QString::number(2000 * kCount, 'f', 3));
}

// The Measurement page chosen at once after the start, while the trace probe
// of the first second runs, "Load at startup" unchecked: the probe ends and
// the values keep coming, the safety timer ticking all along.
TEST_F(MeasurementPage, LiveValuesOutlastTheTraceProbeAtTheStart) {
  ASSERT_TRUE(form->Core().FTraceProbe);
  form->findChild<QCheckBox*>("echbLoadData")->setChecked(false);
  showPage(pcMeasurement);
  addToScope({1});
  for (int tick = 0; tick < 15; ++tick) safetyTick();
  settle();
  ASSERT_FALSE(form->Core().FTraceProbe);
  module->inputs.adc[0] = 2000;
  for (int tick = 0; tick < 10; ++tick) safetyTick();
  page->FollowLive();
  EXPECT_NEAR(drawn("ADC0"), 2000 * kCount, 1e-6);
  EXPECT_EQ(page->aeValMeasure->text(), QString::number(2000 * kCount, 'f', 3));
}

// The same with "Load at startup" checked: the read at the end of the probe
// finds the measurement running and shows the General page, which ends the
// measurement; the module's pages are read there.
TEST_F(MeasurementPage, TheReadAtStartUpDuringAMeasurementShowsTheGeneralPage) {
  ASSERT_TRUE(form->Core().FTraceProbe);
  ASSERT_TRUE(form->findChild<QCheckBox*>("echbLoadData")->isChecked());
  showPage(pcMeasurement);
  ASSERT_TRUE(tool().FLiveMeasurement);
  // The live start's read is shown; the module changes after it.
  ASSERT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x181");
  module->editConfig().groups[0].id = 0x191;
  // The General page comes first, then the read's wait.
  bool readingWhenShown = false;
  QObject::connect(form->apcMain, &QTabWidget::currentChanged, form.get(),
                   [&] { readingWhenShown = readingWhenShown || tool().FLoadingAll; });
  for (int tick = 0; tick < 15; ++tick) safetyTick();
  settle();
  EXPECT_TRUE(readingWhenShown);
  EXPECT_FALSE(form->Core().FTraceProbe);
  EXPECT_EQ(form->apcMain->currentWidget(), form->Page(pcGeneral));
  EXPECT_EQ(tool().FPageCode, pcGeneral);
  EXPECT_FALSE(tool().FLiveMeasurement);
  EXPECT_FALSE(tool().FLoadingAll);
  EXPECT_EQ(combo(pcAnalog, "ecbADC_ID03")->currentText(), "0x191");
}

// The page left again while that probe still runs: the safety timer goes on
// until the probe's end, and the device check then pings the modules again.
TEST_F(MeasurementPage, ThePageLeftDuringTheTraceProbeLetsTheProbeEnd) {
  ASSERT_TRUE(form->Core().FTraceProbe);
  showPage(pcMeasurement);
  showPage(pcGeneral);
  for (int tick = 0; tick < 15 && form->tmrSafetyDelay->isActive(); ++tick) safetyTick();
  settle();
  EXPECT_FALSE(form->Core().FTraceProbe);
  EXPECT_FALSE(form->Core().NetQuay->Tracing());
  const auto pings = [] {
    const std::lock_guard<std::recursive_mutex> held(simbus::world().lock());
    const auto& wire = simbus::world().bus(0).wire;
    return std::count_if(wire.begin(), wire.end(),
                         [](const simbus::Frame& f) { return f.id == 0x7E5 && f.data[0] == 96; });
  };
  const auto before = pings();
  form->tmrCheckDevicesTimer();
  settle();
  EXPECT_GT(pings(), before);
}

// Stopped and started again: the curve from before the stop comes back on
// screen beside the values that arrive now, and the value axis covers both.
TEST_F(MeasurementPage, AfterAStopTheValueAxisCoversTheWholeCurveOnScreen) {
  showPage(pcMeasurement);
  addToScope({1});
  run(1000);
  TnxFrameScope& frame = *page->Frame();
  QAction* online = frame.Action("actOnline");
  online->trigger();
  ASSERT_FALSE(frame.OnlineMode());
  module->inputs.adc[0] = -3000;
  run(500);
  online->trigger();
  ASSERT_TRUE(frame.OnlineMode());
  run(1000);
  QTest::qWait(150);
  page->FollowLive();
  const TRedFastLineSeries* adc0 = seriesOf("ADC0");
  ASSERT_TRUE(adc0 && adc0->Axis());
  const TChartAxis& time = frame.Chart().BottomAxis();
  double lo = INFINITY, hi = -INFINITY;
  for (size_t i = 0; i < adc0->Count(); ++i) {
    const double x = adc0->Values().X(i), y = adc0->Values().Y(i);
    if (std::isfinite(y) && x >= time.Minimum && x <= time.Maximum) {
      lo = std::min(lo, y);
      hi = std::max(hi, y);
    }
  }
  EXPECT_NEAR(hi, 1000 * kCount, 1e-6);
  EXPECT_NEAR(lo, -3000 * kCount, 1e-6);
  EXPECT_LE(adc0->Axis()->Minimum, lo);
  EXPECT_GE(adc0->Axis()->Maximum, hi);
}

// The channel opened again while the page was left (a firmware run, the
// Interface action, a new bit rate) counts the adapter's time from zero: back
// on the page the scope starts again and draws what the module sends.
TEST_F(MeasurementPage, TheScopeDrawsAgainAfterTheChannelOpenedAgain) {
  showPage(pcMeasurement);
  addToScope({1});
  run(3000);
  EXPECT_NEAR(drawn("ADC0"), 1000 * kCount, 1e-6);
  showPage(pcGeneral);
  ASSERT_TRUE(form->Core().InitSelectedInterface());
  module->inputs.adc[0] = 2000;
  showPage(pcMeasurement);
  run(1000);
  EXPECT_NEAR(drawn("ADC0"), 2000 * kCount, 1e-6);
}

// Live measurement runs the scope only while it has live channels: an empty
// scope stays offline with Open free, and a running one shows Start/Stop (with
// its hint) to take it offline; while it runs only what cannot run live is greyed.
TEST_F(MeasurementPage, TheScopeRunsOnlyWithLiveChannelsAndItsStopIsAlwaysThere) {
  TnxFrameScope& frame = *page->Frame();
  showPage(pcMeasurement);
  ASSERT_TRUE(tool().FLiveMeasurement);
  QAction* online = frame.Action("actOnline");
  QAction* open = frame.Action("actOpen");
  auto separatorAfterOnline = [&] {
    const QList<QAction*> bar = frame.ScopeToolbar().actions();
    const qsizetype i = bar.indexOf(online);
    return i >= 0 && i + 1 < bar.size() && bar[i + 1]->isSeparator() ? bar[i + 1] : nullptr;
  };
  ASSERT_NE(separatorAfterOnline(), nullptr);
  EXPECT_FALSE(frame.OnlineMode());
  EXPECT_FALSE(online->isVisible());
  EXPECT_FALSE(separatorAfterOnline()->isVisible());
  EXPECT_TRUE(open->isVisible() && open->isEnabled());

  page->Radio(1)->click();
  page->actScopeAdd->trigger();
  run(500);
  ASSERT_TRUE(frame.OnlineMode());
  EXPECT_TRUE(online->isVisible() && online->isEnabled());
  EXPECT_TRUE(separatorAfterOnline()->isVisible());
  EXPECT_EQ(online->text(), "Stop");
  EXPECT_EQ(online->toolTip(), "Stop logging");
  for (const char* greyed : {"actOpen", "actCursors", "actZoomInHoriz", "actZoomInVert", "actZoomResetBoth"})
    EXPECT_FALSE(frame.Action(greyed)->isEnabled()) << greyed;
  EXPECT_FALSE(page->actSave->isEnabled());
  for (const char* usable : {"actClear", "actSeparate", "actStepMode", "actAxisMode"})
    EXPECT_TRUE(frame.Action(usable)->isEnabled()) << usable;

  // The user's Stop: offline, Open and the data export free again.
  QTest::mouseClick(frame.ScopeToolbar().widgetForAction(online), Qt::LeftButton);
  EXPECT_FALSE(frame.OnlineMode());
  EXPECT_EQ(online->text(), "Start");
  EXPECT_EQ(online->toolTip(), "Start logging");
  for (const char* usable : {"actOpen", "actCursors", "actZoomInHoriz", "actZoomInVert"})
    EXPECT_TRUE(frame.Action(usable)->isEnabled()) << usable;
  EXPECT_TRUE(page->actSave->isEnabled());
}

// Without a module answering on the interface the page does not start live
// measurement: it says the interface is not ready, and the scope stays
// offline with Open at hand for a recording.
TEST_F(MeasurementPage, WithoutBusTrafficTheScopeOpensRecordings) {
  simbus::world().reset();
  showPage(pcMeasurement);
  EXPECT_FALSE(tool().FLiveMeasurement);
  ASSERT_FALSE(messages.Requests().empty());
  EXPECT_EQ(messages.Requests().back().Text,
            "Interface device is not ready.\nCheck device is connected.\nSelect device and proper baud rate.");
  TnxFrameScope& frame = *page->Frame();
  EXPECT_FALSE(frame.OnlineMode());
  QAction* open = frame.Action("actOpen");
  ASSERT_TRUE(open->isVisible() && open->isEnabled());
  const std::string csv = dir.file("log.csv");
  qdektest::writeAll(csv, "Q-Dek Cal\r\nTime,Boost\r\nMin,0\r\nMax,2\r\ns,bar\r\n0,1\r\n0.5,1.5\r\n1,2\r\n");
  form->ChooseScopeDataFile = [csv] { return std::string(csv); };
  QTest::mouseClick(frame.ScopeToolbar().widgetForAction(open), Qt::LeftButton);
  EXPECT_TRUE(form->ScopeShowsFile);
  ASSERT_EQ(frame.Grid().rowCount(), 1);
  EXPECT_EQ(frame.Grid().item(0, 3)->text(), "Boost");
  // Leaving the page keeps nothing running.
  showPage(pcGeneral);
  EXPECT_FALSE(tool().FLiveMeasurement);
}

// The arrow keys walk the scope grid's rows and choose each row's channel,
// stopping at the first and the last row.
TEST_F(MeasurementPage, ArrowKeysInTheScopeGridChooseChannels) {
  showPage(pcMeasurement);
  for (int tag : {1, 2, 12}) {
    page->Radio(tag)->click();
    page->actScopeAdd->trigger();
  }
  QTableWidget& grid = page->Frame()->Grid();
  ASSERT_EQ(grid.rowCount(), 3);
  auto channelOfRow = [&](int row) {
    auto* c = static_cast<TPinChannel*>(page->Frame()->Core().GetRowItem(row + 1));
    for (int i = 0; c && i < tool().Scope.Signals.Count(); ++i)
      if (dynamic_cast<TPinChannelLive*>(tool().Scope.Signals.GetItem(i)->LiveChannel.get()) == c->LiveChannel)
        return tool().Scope.Signals.GetItem(i)->ChannelIndex;
    return -1;
  };
  grid.setCurrentCell(0, 3);
  QTest::keyClick(&grid, Qt::Key_Up);
  EXPECT_EQ(grid.currentRow(), 0);
  EXPECT_EQ(page->Core().Channel(), channelOfRow(0));
  QTest::keyClick(&grid, Qt::Key_Down);
  EXPECT_EQ(grid.currentRow(), 1);
  EXPECT_EQ(page->Core().Channel(), channelOfRow(1));
  QTest::keyClick(&grid, Qt::Key_Down);
  QTest::keyClick(&grid, Qt::Key_Down);
  EXPECT_EQ(grid.currentRow(), 2);
  EXPECT_EQ(page->Core().Channel(), channelOfRow(2));
  EXPECT_TRUE(page->Radio(ChannelButtonTag(channelOfRow(2)))->isChecked());
}

// A recording opened while the scope stood still gives way with its tabs when
// a channel is added: no tab of the file stays under the live chart, and the
// scope's Start/Stop has no file's data to ask about.
TEST_F(MeasurementPage, LiveChannelsTakeTheScopeWithoutTheRecordingsTabs) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200, true));
  form->ChooseScopeDataFile = [this] { return dir.file("run.yvd"); };
  TnxFrameScope& frame = *page->Frame();
  QAction* online = frame.Action("actOnline");
  showPage(pcMeasurement);
  addToScope({1});
  run(300);
  online->trigger();
  frame.Action("actOpen")->trigger();
  ASSERT_TRUE(form->ScopeShowsFile);
  ASSERT_EQ(frame.RecordingTabs().count(), 2);
  EXPECT_TRUE(frame.RecordingTabs().isVisibleTo(&frame));

  addToScope({2});
  EXPECT_TRUE(frame.OnlineMode());
  EXPECT_FALSE(form->ScopeShowsFile);
  EXPECT_EQ(frame.RecordingTabs().count(), 0);
  EXPECT_FALSE(frame.RecordingTabs().isVisibleTo(&frame));
  EXPECT_EQ(frame.Grid().rowCount(), 2);
  run(300);
  EXPECT_NEAR(drawn("ADC0"), 1000 * kCount, 1e-6);

  const size_t asked = messages.Requests().size();
  online->trigger();
  online->trigger();
  EXPECT_EQ(messages.Requests().size(), asked);
  EXPECT_TRUE(frame.OnlineMode());
}

// An editor pauses the recording: each curve breaks over the pause, live
// and read back stopped, where it joined the samples on either side. A
// formula given to a channel while the scope records it starts a new
// recording of that channel in the formula's units, so that neither its
// curve nor its recorded values mix two conversions; a channel left as it
// was keeps its recording. Not Use, which does not pause, does the same.
TEST_F(MeasurementPage, AChangedConversionStartsANewRecordingAndAPauseLeavesAGap) {
  showPage(pcMeasurement);
  addToScope({1, 12});
  run(1000);
  TnxFrameScope& frame = *page->Frame();
  const auto liveOf = [this](const char* label) {
    return dynamic_cast<TPinChannelLive*>(tool().Scope.Signals.FindByLabel(label)->LiveChannel.get());
  };
  // The values recorded in a channel's live PIN file (read with the scope stopped).
  const auto recorded = [&](const char* label) {
    std::vector<double> values;
    TPinChannelLive* live = liveOf(label);
    live->FlushStream();
    for (const auto& e : frame.Core().PinSet()->Entries)
      if (e.Channel->LiveChannel == live && e.Channel->OpenDataFile() && e.Channel->SeekSample(0))
        for (double time = 0, value = 0; e.Channel->ReadNextSample(time, value);) values.push_back(value);
    return values;
  };
  // The curve's values, NaN where it breaks. A break lies between the
  // samples on either side (a tenth of a second apart or more here), clear
  // of both, where a column of the chart holds it alone.
  const auto curve = [&](const char* label) {
    std::vector<double> ys;
    const TRedFastLineSeries* series = seriesOf(label);
    for (size_t i = 0; series && i < series->Count(); ++i) {
      const TChartValues& v = series->Values();
      ys.push_back(v.Y(i));
      if (std::isnan(v.Y(i)) && i > 0 && i + 1 < v.Count()) {
        EXPECT_GE(v.X(i) - v.X(i - 1), 0.04) << label;
        EXPECT_GE(v.X(i + 1) - v.X(i), 0.04) << label;
      }
    }
    return ys;
  };
  // A curve of the value expected that breaks `gaps` times, between values.
  const auto expectCurve = [](const std::vector<double>& ys, double value, long gaps) {
    ASSERT_GT(ys.size(), 3u);
    EXPECT_EQ(std::count_if(ys.begin(), ys.end(), [](double y) { return std::isnan(y); }), gaps);
    EXPECT_FALSE(std::isnan(ys.front()) || std::isnan(ys.back()));
    for (double y : ys) {
      if (!std::isnan(y)) {
        EXPECT_NEAR(y, value, 1e-6);
      }
    }
  };
  const auto editFormula = [this](bool ok) {
    page->RunEditor = [ok](QDialog& d) {
      auto& editor = dynamic_cast<TfrmEditFormula&>(d);
      typeTwiceXPlusFive(editor, "bar");
      if (ok) editor.accept();
      return int(ok ? QDialog::Accepted : QDialog::Rejected);
    };
    page->actFormulaEdit->trigger();
    safetyTick();
    ASSERT_TRUE(tool().FLiveMeasurement);
    run(1000);
  };

  page->Radio(1)->click();
  editFormula(false);
  expectCurve(curve("ADC0"), 1000 * kCount, 1);
  expectCurve(curve("TC0"), 25.0, 1);
  frame.Action("actOnline")->trigger();
  ASSERT_FALSE(frame.OnlineMode());
  expectCurve(curve("ADC0"), 1000 * kCount, 1);
  expectCurve(curve("TC0"), 25.0, 1);
  // Best fit shows the data the scope holds.
  frame.Action("actZoomResetBoth")->trigger();
  for (auto [label, value] : {std::pair{"ADC0", 1000 * kCount}, {"TC0", 25.0}}) {
    const TChartAxis* axis = seriesOf(label)->Axis();
    EXPECT_LT(axis->Minimum, value) << label;
    EXPECT_GT(axis->Maximum, value) << label;
    EXPECT_LT(axis->Maximum - axis->Minimum, value) << label;
  }
  frame.Action("actOnline")->trigger();
  ASSERT_TRUE(frame.OnlineMode());

  const TPinChannelLive* tcBefore = liveOf("TC0");
  const TPinChannelLive* adcBefore = liveOf("ADC0");
  editFormula(true);
  const double withFormula = 2 * 1000 * kCount + 5;
  EXPECT_NE(liveOf("ADC0"), adcBefore);
  EXPECT_EQ(liveOf("ADC0")->Units, "bar");
  EXPECT_EQ(liveOf("TC0"), tcBefore);
  expectCurve(curve("ADC0"), withFormula, 0);
  frame.Action("actOnline")->trigger();
  expectCurve(recorded("ADC0"), withFormula, 0);
  frame.Action("actOnline")->trigger();

  page->actSCNotUse->trigger();
  run(1000);
  EXPECT_EQ(liveOf("ADC0")->Units, "mV");
  EXPECT_EQ(liveOf("TC0"), tcBefore);
  expectCurve(curve("ADC0"), 1000 * kCount, 0);
  frame.Action("actOnline")->trigger();
  expectCurve(recorded("ADC0"), 1000 * kCount, 0);
}

namespace {

// The MDF file another tool wrote, when the field's files lie beside the
// checkout; else one of the project's fixture writer.
std::string FieldOrOwnMdf(const std::string& copy) {
  for (const char* up : {"/../shared", "/../../shared"}) {
    const std::string p = std::string(QDEK_SOURCE_DIR) + up + "/fixtures/field/asammdf-330-three-groups.mdf";
    if (FileExists(p)) {
      qdektest::writeAll(copy, qdektest::readAll(p));
      return "Ramp";
    }
  }
  EXPECT_TRUE(scopetest::WriteMdf(copy));
  return "Load";
}

// The entries the chart's pop-up menu shows, opened as a right click on the
// chart does, and closed again.
QStringList ChartMenuEntries(QWidget& chart) {
  QStringList shown;
  QTimer::singleShot(0, [&shown] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions())
      if (a->isVisible() && !a->isSeparator()) shown << a->text().remove('&');
    menu->close();
  });
  const QPoint at(chart.width() / 2, chart.height() / 2);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, chart.mapToGlobal(at));
  QApplication::sendEvent(&chart, &event);
  return shown;
}

}  // namespace

// No command of the page's scope keeps a key, so the chart's own keys act,
// in a live run as over a file: after a click on the chart the keypad's plus
// follows twice the span shown, its minus half of it (more than 30 s of live
// data only once the question is answered Yes), and Ctrl+M switches
// following on and off.
TEST_F(MeasurementPage, TheChartsOwnKeysActInALiveRunAndOverAFile) {
  form->show();
  showPage(pcMeasurement);
  addToScope({1});
  TnxFrameScope& frame = *page->Frame();
  TMorlenRedChart& chart = frame.Chart();
  QWidget& chartWidget = frame.ChartWidget();
  for (QAction* a : frame.findChildren<QAction*>())
    EXPECT_TRUE(a->shortcut().isEmpty()) << a->objectName().toStdString();
  auto clickChart = [&] {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const TPixelRect& plot = chart.ChartRect();
    QTest::mouseClick(&chartWidget, Qt::LeftButton, {}, QPoint((plot.Left + plot.Right) / 2, plot.Top + 10));
    ASSERT_TRUE(chartWidget.hasFocus());
  };
  auto key = [&](Qt::Key k, Qt::KeyboardModifiers m) { QTest::keyClick(&chartWidget, k, m); };

  // A live run.
  ASSERT_TRUE(frame.OnlineMode());
  run(300);
  clickChart();
  ASSERT_EQ(chart.ScrollTimeDistance, 10);
  key(Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(chart.ScrollTimeDistance, 20);
  EXPECT_TRUE(chart.FollowMode);
  EXPECT_TRUE(messages.Requests().empty());
  messages.QueueAnswer(mrNo);
  key(Qt::Key_Plus, Qt::KeypadModifier);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Type, mtWarning);
  EXPECT_EQ(messages.Requests()[0].Text,
            "Updating more than 30 seconds of data in Online mode can slow down application!\r\nAre you sure?");
  EXPECT_EQ(chart.ScrollTimeDistance, 20);
  key(Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_EQ(chart.ScrollTimeDistance, 10);
  EXPECT_TRUE(chart.FollowMode);
  key(Qt::Key_M, Qt::ControlModifier);
  EXPECT_FALSE(chart.FollowMode);
  key(Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(chart.FollowMode);
  // The run goes on over the span now followed.
  run(300);
  EXPECT_NEAR(chart.Time1() - chart.Time0(), 10, 0.5);

  // Stopped, with a file in its place: the window runs from the file's start.
  frame.Action("actOnline")->trigger();
  ASSERT_FALSE(frame.OnlineMode());
  const std::string field = dir.file("field.mdf");
  FieldOrOwnMdf(field);
  form->ChooseScopeDataFile = [&] { return field; };
  frame.Action("actOpen")->trigger();
  ASSERT_GT(frame.Grid().rowCount(), 0);
  clickChart();
  const double start = chart.Time0();
  key(Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_NEAR(chart.Time0(), start, 1e-9);
  EXPECT_NEAR(chart.Time1(), start + 20, 1e-9);
  EXPECT_EQ(chart.ScrollTimeDistance, 20);
  EXPECT_TRUE(chart.FollowMode);
  key(Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_NEAR(chart.Time0(), start, 1e-9);
  EXPECT_NEAR(chart.Time1(), start + 10, 1e-9);
  key(Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_NEAR(chart.Time1(), start + 5, 1e-9);
  key(Qt::Key_M, Qt::ControlModifier);
  EXPECT_FALSE(chart.FollowMode);
  // Minus turns following on again.
  key(Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_TRUE(chart.FollowMode);
  EXPECT_EQ(chart.ScrollTimeDistance, 2);
  EXPECT_NEAR(chart.Time1(), start + 2, 1e-9);
  EXPECT_EQ(messages.Requests().size(), 1u);
}

// "Show labels" is not offered: a Ctrl+click, on a curve too, places a note
// on the chart, which stays there over the next file opened. The notes a
// file keeps beside it show on its curves.
TEST_F(MeasurementPage, ACtrlClickPlacesANoteOnTheChartThatStaysOverTheNextFile) {
  form->show();
  showPage(pcMeasurement);
  TnxFrameScope& frame = *page->Frame();
  TMorlenRedChart& chart = frame.Chart();
  QWidget& chartWidget = frame.ChartWidget();
  const std::string first = dir.file("field.mdf");
  const QString curve = QString::fromStdString(FieldOrOwnMdf(first));
  // The next file keeps a note on "Load" at 5 s in its notes file.
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("b.dat"), 801));
  {
    TMDFReader& reader = *global->Core().MDFReader;
    ASSERT_TRUE(reader.OpenFile(dir.file("b.dat")));
    TmdfRoot* root = reader.FindFile(dir.file("b.dat"));
    ASSERT_NE(root, nullptr);
    for (TmdfCN* c : root->channels) {
      if (c->name == "Load") {
        ASSERT_TRUE(c->SetNote("kept", 5));
      }
    }
    ASSERT_TRUE(reader.CloseFile(root));
  }
  std::string chosen;
  form->ChooseScopeDataFile = [&] { return chosen; };
  auto open = [&](const std::string& file) {
    chosen = file;
    frame.Action("actOpen")->trigger();
  };
  QTableWidget& grid = frame.Grid();
  auto row = [&](const QString& name) {
    for (int r = 0; r < grid.rowCount(); ++r)
      if (grid.item(r, scName)->text() == name) return r;
    return -1;
  };
  auto item = [&](const QString& name) { return frame.Core().ItemDataOfRow(row(name) + 1); };

  open(first);
  ASSERT_NE(item(curve), nullptr);
  EXPECT_FALSE(frame.Action("actTextLabels")->isVisible());
  const QStringList offered = ChartMenuEntries(chartWidget);
  EXPECT_TRUE(offered.contains("Separate")) << offered.join(", ").toStdString();
  EXPECT_FALSE(offered.contains("Show labels"));
  EXPECT_FALSE(offered.contains("Set note to (Ctrl+Click)"));

  // On the curve at 5 s, the other curves inactive.
  grid.clearSelection();
  for (int r = 0; r < grid.rowCount(); ++r)
    if (r != row(curve))
      grid.selectionModel()->select(grid.model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  frame.Action("actHide")->trigger();
  TScopeCustomData* d = item(curve);
  chart.CalcLayout();
  const TChartValues& points = d->Series->Values();
  size_t at = 0;
  while (at + 1 < points.Count() && points.X(at) < 5) ++at;
  const QPoint place(int(std::lround(chart.BottomAxis().CalcPosValue(points.X(at)))),
                     int(std::lround(d->Series->Axis()->CalcPosValue(points.Y(at)))));
  bool pointShown = true;
  qdektest::WhenModal<TMorlenRedNoteForm>([&pointShown](TMorlenRedNoteForm& f) {
    pointShown = f.edtPointTime->isVisible();
    f.memNote->setPlainText("valve opens");
    f.btnOK->click();
  });
  QTest::mouseClick(&chartWidget, Qt::LeftButton, Qt::ControlModifier, place);
  EXPECT_FALSE(pointShown);
  ASSERT_EQ(chart.ScopeNotes().size(), 1u);
  const TScopeNote* note = chart.ScopeNotes()[0].get();
  EXPECT_EQ(note->NoteText, "valve opens");
  EXPECT_NEAR(note->Time, points.X(at), 0.1);
  EXPECT_TRUE(d->Series->Notes().empty());
  EXPECT_FALSE(FileExists(dir.file("field notes.ini")));

  // The next file: drawn over time, with the note on the chart and the
  // file's own note on its curve.
  open(dir.file("b.dat"));
  EXPECT_EQ(chart.BottomAxis().Title, "Time [seconds]");
  for (const char* name : {"Temp", "Load"}) {
    ASSERT_NE(item(name), nullptr) << name;
    EXPECT_TRUE(item(name)->Series->Active) << name;
    ASSERT_GT(item(name)->Series->Count(), 1u) << name;
    EXPECT_NEAR(item(name)->Series->Values().X(item(name)->Series->Count() - 1), 8, 0.05) << name;
  }
  ASSERT_EQ(chart.ScopeNotes().size(), 1u);
  EXPECT_EQ(chart.ScopeNotes()[0].get(), note);
  EXPECT_TRUE(note->MarkVisible());
  const TSampleNote* kept = item("Load")->Series->FindNote(5);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Text, "kept");
  EXPECT_TRUE(item("Load")->Series->NotesVisible());
}

namespace {

// The texts of the visible entries of a widget's action list ("-" for a separator).
QStringList visibleTexts(const QList<QAction*>& actions) {
  QStringList texts;
  for (QAction* a : actions)
    if (a->isVisible()) texts << (a->isSeparator() ? "-" : a->text());
  return texts;
}

// The grid row (0-based) of the scope item of that label, -1 when none.
int rowOf(QTableWidget& grid, const char* label) {
  for (int r = 0; r < grid.rowCount(); ++r)
    if (grid.item(r, scName) && grid.item(r, scName)->text() == label) return r;
  return -1;
}

}  // namespace

// The scope grid of the tool: the channel's label under "Channel", the
// user's name under "Name", its index in the hidden channel column, the
// tool's widths, and the left group as wide as the first seven columns and
// half the eighth. "Scope Del" finds its rows by the channel column.
TEST_F(MeasurementPage, TheScopeGridShowsEachChannelsLabelNameAndIndex) {
  showPage(pcMeasurement);
  addToScope({1, 3, 20});
  page->Radio(3)->click();
  page->RunEditor = [](QDialog& d) {
    dynamic_cast<TfrmRenameSignal&>(d).aeName->setText("Boost");
    return int(QDialog::Accepted);
  };
  page->actSCRenameExecute();
  run(300);

  TnxFrameScope& frame = *page->Frame();
  QTableWidget& grid = frame.Grid();
  const QHeaderView& header = *grid.horizontalHeader();
  ASSERT_EQ(grid.columnCount(), 14);
  EXPECT_EQ(header.logicalIndex(3), scGroup);
  EXPECT_EQ(header.logicalIndex(4), scName);
  EXPECT_EQ(header.logicalIndex(7), scSensor);
  EXPECT_EQ(grid.horizontalHeaderItem(scName)->text(), "Channel");
  EXPECT_EQ(grid.horizontalHeaderItem(scSensor)->text(), "Name");
  for (int hidden : {scGroup, scHexValue}) EXPECT_TRUE(grid.isColumnHidden(hidden)) << hidden;
  // The tool's widths, never narrower than the caption or, for the cursor
  // columns, a value of ten digits: no header reads "Colo", "Channe" or "ursor 1".
  const QFontMetrics headerFont = header.fontMetrics();
  const int value = QFontMetrics(grid.font()).horizontalAdvance("-12345.6789");
  for (auto [column, width] : {std::pair<int, int>{scColor, 30},
                               {scName, 50},
                               {scUnits, 40},
                               {scSensor, 200},
                               {scCursor1, 50},
                               {scCursor2, 50},
                               {scDifference, 70}}) {
    SCOPED_TRACE(column);
    EXPECT_GE(grid.columnWidth(column), width);
    EXPECT_GT(grid.columnWidth(column), headerFont.horizontalAdvance(grid.horizontalHeaderItem(column)->text()) + 8);
    if (column == scCursor1 || column == scCursor2 || column == scDifference) {
      EXPECT_GT(grid.columnWidth(column), value);
    }
  }
  EXPECT_EQ(grid.columnWidth(scSensor), 200);
  int left = grid.columnWidth(header.logicalIndex(7)) / 2;
  for (int place = 0; place < 7; ++place)
    if (!grid.isColumnHidden(header.logicalIndex(place))) left += grid.columnWidth(header.logicalIndex(place));
  EXPECT_EQ(frame.PanelHost().Layout().LeftWidth(), left);

  ASSERT_EQ(grid.rowCount(), 6);
  for (auto [label, index, name] : {std::tuple{"ADC0", "0", ""},
                                    {"ADC2", "2", "Boost"},
                                    {"PIN1", "19", "Digital input status channel 1"},
                                    {"PIN4", "22", "Digital input status channel 4"}}) {
    const int row = rowOf(grid, label);
    ASSERT_GE(row, 0) << label;
    EXPECT_EQ(grid.item(row, scGroup)->text(), index) << label;
    EXPECT_EQ(grid.item(row, scSensor)->text(), name) << label;
  }
  EXPECT_EQ(grid.item(rowOf(grid, "ADC2"), scUnits)->text(), "mV");
  // A fill of the frame's own (a row shown or hidden) keeps the tool's cells.
  frame.FillItemGrid();
  EXPECT_EQ(grid.item(rowOf(grid, "ADC2"), scSensor)->text(), "Boost");
  EXPECT_EQ(grid.columnWidth(scSensor), 200);

  // "Scope Del" on "PINs" takes the four status rows, on ADC0 its row.
  page->Radio(20)->click();
  page->actScopeDel->trigger();
  EXPECT_EQ(grid.rowCount(), 2);
  page->Radio(1)->click();
  page->actScopeDel->trigger();
  ASSERT_EQ(grid.rowCount(), 1);
  EXPECT_EQ(grid.item(0, scName)->text(), "ADC2");
  ASSERT_EQ(tool().Scope.Signals.Count(), 1);
  EXPECT_EQ(tool().Scope.Signals.GetItem(0)->ChannelIndex, 2);
}

// A channel hidden with its show box (a marked row or another) stays hidden
// through the refreshes of the grid and comes back hidden after a restart,
// as does one hidden with "Inactive". A channel hidden with "Inactive" and
// shown again with its box stays shown.
TEST_F(MeasurementPage, AChannelHiddenStaysHiddenAndIsStoredHidden) {
  form->show();
  showPage(pcMeasurement);
  addToScope({1, 2, 12});
  run(300);
  TnxFrameScope* frame = page->Frame();
  QTableWidget* grid = &frame->Grid();
  const auto visible = [&](const char* label) {
    const int row = rowOf(*grid, label);
    return row >= 0 && frame->Core().GetItemVisible(frame->Core().GetRowItem(row + 1));
  };
  const auto clickShowBox = [&](const char* label) {
    const QRect cell = grid->visualItemRect(grid->item(rowOf(*grid, label), scShow));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  };
  const auto inactive = [&](const char* label) {
    grid->selectRow(rowOf(*grid, label));
    page->actSCInActive->trigger();
  };
  ASSERT_EQ(page->actSCInActive->toolTip(), "Set selected channels inactive");
  ASSERT_EQ(page->actSCActive->toolTip(), "Set selected channels active");

  grid->selectRow(rowOf(*grid, "ADC0"));
  clickShowBox("ADC0");  // the marked row
  clickShowBox("ADC1");  // a row not marked
  EXPECT_FALSE(visible("ADC0"));
  EXPECT_FALSE(visible("ADC1"));
  inactive("TC0");
  EXPECT_FALSE(visible("TC0"));
  clickShowBox("TC0");
  EXPECT_TRUE(visible("TC0"));

  // A formula toggled on another channel refreshes the grid.
  page->Radio(3)->click();
  page->actFormula->trigger();
  EXPECT_FALSE(visible("ADC0"));
  EXPECT_FALSE(visible("ADC1"));
  EXPECT_TRUE(visible("TC0"));
  EXPECT_EQ(grid->item(rowOf(*grid, "ADC0"), scShow)->checkState(), Qt::Unchecked);

  inactive("TC0");
  form.reset();
  const std::string ini = qdektest::readAll(program + "ini/scope.ini");
  for (const char* section : {"[CHIDX_0]", "[CHIDX_1]", "[CHIDX_11]"}) {
    const size_t at = ini.find(section);
    ASSERT_NE(at, std::string::npos) << ini;
    EXPECT_NE(ini.find("ACTIVE=0", at), std::string::npos) << section << "\n" << ini;
  }

  open();
  page = form->Page(pcMeasurement)->findChild<TMeasurementPage*>();
  page->Frame()->Core().OnProcessMessages = nullptr;
  frame = page->Frame();
  grid = &frame->Grid();
  showPage(pcMeasurement);
  ASSERT_EQ(grid->rowCount(), 3);
  for (const char* label : {"ADC0", "ADC1", "TC0"}) EXPECT_FALSE(visible(label)) << label;
}

// The scope tool bar of the page: "Clear osciloscope data" where the XY
// view's button was (shown once live measurement ran), Save in lap mode's
// place, the zoom buttons at its end; no zoom bar, no Export. Clear asks,
// then empties the curves and the live window; Save opens the export box
// in the log folder.
TEST_F(MeasurementPage, TheScopeToolBarClearsAndSavesAsTheToolLaysItOut) {
  TnxFrameScope& frame = *page->Frame();
  QToolBar& bar = frame.ScopeToolbar();
  const QList<QAction*> actions = bar.actions();
  for (const char* gone : {"actPlot", "actLapView"}) EXPECT_FALSE(actions.contains(frame.Action(gone))) << gone;
  const qsizetype clear = actions.indexOf(page->actClearScopeData);
  ASSERT_GE(clear, 1);
  EXPECT_EQ(actions[clear - 1], frame.Action("actTextLabels"));
  EXPECT_EQ(actions[clear + 1], frame.Action("actEvents"));
  const qsizetype save = actions.indexOf(page->actSave);
  ASSERT_GE(save, 0);
  EXPECT_EQ(actions[save - 1]->isSeparator(), true);
  QStringList tail;
  for (qsizetype i = save + 1; i < actions.size(); ++i)
    tail << (actions[i]->isSeparator() ? QString("-") : actions[i]->objectName());
  EXPECT_EQ(tail, (QStringList{"actZoomCustomHoriz", "-", "actZoomInVert", "actZoomOutVert", "-", "actZoomInBoth",
                               "actZoomOutBoth", "-", "actZoomResetBoth"}));
  EXPECT_EQ(frame.ScopeDock().toolBarArea(&frame.ZoomToolbar()), Qt::NoToolBarArea);
  EXPECT_FALSE(frame.ZoomToolbar().isVisibleTo(&frame));
  EXPECT_FALSE(page->actClearScopeData->isVisible());
  EXPECT_FALSE(page->findChild<QToolBar*>("atbMeasurement")->actions().contains(page->actSave));

  showPage(pcMeasurement);
  addToScope({1});
  run(1000);
  EXPECT_FALSE(visibleTexts(bar.actions()).contains("Export"));
  EXPECT_TRUE(page->actClearScopeData->isVisible());
  EXPECT_EQ(page->actClearScopeData->text(), "Clear osciloscope data");
  frame.Action("actOnline")->trigger();
  ASSERT_FALSE(frame.OnlineMode());
  const TRedFastLineSeries* series = seriesOf("ADC0");
  ASSERT_GT(series->Count(), 1u);
  TPinSignalSet* pins = frame.Core().PinSet();
  ASSERT_NE(pins->WindowStart, 0xFFFFFFFFu);
  const double end = frame.Chart().Time1();

  messages.QueueAnswer(mrCancel);
  page->actClearScopeData->trigger();
  EXPECT_EQ(messages.Requests().back().Text, "This operation will clear all logged data!");
  EXPECT_GT(series->Count(), 1u);
  messages.QueueAnswer(mrOk);
  page->actClearScopeData->trigger();
  EXPECT_EQ(series->Count(), 0u);
  EXPECT_EQ(pins->WindowStart, 0xFFFFFFFFu);
  // A read of the old window brings none of the cleared samples back.
  frame.Core().ShowTimeRange(false, 0, end);
  EXPECT_EQ(seriesOf("ADC0")->Count(), 0u);

  // Save opens the export box in the log folder.
  std::string folder, filter;
  SetFileChoiceHandler([&](TFileChoice& choice) {
    folder = ExtractFilePath(choice.FileName);
    filter = choice.Filter;
    return false;
  });
  page->actSave->trigger();
  SetFileChoiceHandler(nullptr);
  EXPECT_EQ(folder, IncludeTrailingPathDelimiter(form->Core().Folders.Log));
  EXPECT_EQ(filter, kScopeExportFilter);
}

// A file opened on the page: the open box in the log folder with the five
// export kinds; then no number column, no value or name cells, no close
// boxes on the grid and scope panels, no Save until live data replace the
// file, no loaded-files button, no "Color" or "Calculated signals" in the
// grid's menu.
TEST_F(MeasurementPage, AFileOpenedOnThePageIsShownAsTheToolShowsFiles) {
  form->show();
  TnxFrameScope& frame = *page->Frame();
  const std::string file = dir.file("field.dat");
  FieldOrOwnMdf(file);
  form->ChooseScopeDataFile = [this, saved = form->ChooseScopeDataFile, file] {
    std::string folder, filter;
    SetFileChoiceHandler([&](TFileChoice& choice) {
      folder = choice.Folder;
      filter = choice.Filter;
      return false;
    });
    saved();
    SetFileChoiceHandler(nullptr);
    EXPECT_EQ(folder, form->Core().Folders.Log);
    EXPECT_EQ(filter, kScopeExportFilter);
    return file;
  };
  showPage(pcMeasurement);
  addToScope({1});
  run(300);
  frame.Action("actOnline")->trigger();
  EXPECT_TRUE(page->actSave->isEnabled());
  frame.Action("actOpen")->trigger();
  ASSERT_TRUE(form->ScopeShowsFile);
  QTableWidget& grid = frame.Grid();
  ASSERT_GT(grid.rowCount(), 0);

  EXPECT_FALSE(page->actSave->isEnabled());
  EXPECT_TRUE(grid.isColumnHidden(scNr));
  for (int row = 0; row < grid.rowCount(); ++row) {
    EXPECT_EQ(grid.item(row, scValue)->text(), "");
    EXPECT_EQ(grid.item(row, scSensor)->text(), "");
  }
  for (TScopePanel p : {TScopePanel::Grid, TScopePanel::Scope})
    EXPECT_FALSE(frame.PanelHost().Panel(p)->CloseButton()->isVisibleTo(&frame));
  EXPECT_FALSE(frame.PanelHost().ControlButton(TScopePanel::Files)->isVisibleTo(&frame));
  EXPECT_TRUE(frame.PanelHost().ControlButton(TScopePanel::Grid)->isVisibleTo(&frame));
  const QStringList menu = visibleTexts(grid.actions());
  EXPECT_FALSE(menu.contains("Color")) << menu.join(", ").toStdString();
  for (const char* entry : {"Select All", "Deselct All", "Invert Selection", "Active", "Inactive"})
    EXPECT_TRUE(menu.contains(entry)) << entry;
  // No "Calculated signals" either: the bar it shows is not the page's.
  EXPECT_FALSE(menu.contains("Calculated signals")) << menu.join(", ").toStdString();
  EXPECT_FALSE(frame.findChild<QToolBar*>("calcToolbar")->isVisibleTo(&frame));

  // A channel added: the live channels take the scope, and once it stands
  // again Save is there.
  addToScope({2});
  EXPECT_FALSE(form->ScopeShowsFile);
  EXPECT_FALSE(page->actSave->isEnabled());
  frame.Action("actOnline")->trigger();
  EXPECT_TRUE(page->actSave->isEnabled());
}

// The page offers neither the colours nor the item details of the frame: a
// double click on a file's row, on its colour cell or a name cell, runs
// neither.
TEST_F(MeasurementPage, ADoubleClickRunsNoCommandThePageTookAway) {
  form->show();
  TnxFrameScope& frame = *page->Frame();
  const std::string file = dir.file("field.dat");
  FieldOrOwnMdf(file);
  form->ChooseScopeDataFile = [file] { return file; };
  showPage(pcMeasurement);
  frame.Action("actOpen")->trigger();
  ASSERT_TRUE(form->ScopeShowsFile);
  QTableWidget& grid = frame.Grid();
  ASSERT_GT(grid.rowCount(), 0);
  int details = 0;
  frame.ShowItemDetails = [&](TScopeCustomData&, int) {
    ++details;
    return false;
  };
  page->RunEditor = [](QDialog&) { return int(QDialog::Rejected); };
  bool colourBox = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
      colourBox = true;
      d->reject();
    }
  });
  poll.start();
  for (int column : {int(scColor), int(scName), int(scUnits)}) {
    SCOPED_TRACE(column);
    const QPoint at = grid.visualItemRect(grid.item(0, column)).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, at);
    EXPECT_FALSE(colourBox);
    EXPECT_EQ(details, 0);
  }
}

// Ok in an editor during live measurement: live measurement starts again on
// the safety timer's next tick without a request to the module, and the
// scope runs on.
TEST_F(MeasurementPage, AnEditorsOkRestartsTheMeasurementWithoutReadingTheModule) {
  showPage(pcMeasurement);
  addToScope({1});
  run(500);
  page->RunEditor = [](QDialog& d) {
    auto& editor = dynamic_cast<TfrmEditFormula&>(d);
    typeTwiceXPlusFive(editor, "bar");
    editor.accept();
    return int(QDialog::Accepted);
  };
  const size_t from = wireSize();
  page->actFormulaEdit->trigger();
  EXPECT_FALSE(tool().FLiveMeasurement);
  safetyTick();
  EXPECT_TRUE(tool().FLiveMeasurement);
  EXPECT_TRUE(page->Frame()->OnlineMode());
  EXPECT_EQ(commandsSince(from), std::vector<int>{});
  run(1000);
  EXPECT_NEAR(drawn("ADC0"), 2 * 1000 * kCount + 5, 1e-6);
}

// A module whose hardware version the tool does not know measures nothing on
// the page: an editor's Ok, or its Cancel, does not start live measurement
// either, whose values could not be scaled.
TEST_F(MeasurementPage, AnEditorDoesNotStartAMeasurementThePageRefused) {
  module->editConfig().revision = {5, 0, 0, 0};
  showPage(pcMeasurement);
  ASSERT_FALSE(tool().FLiveMeasurement);
  for (const int result : {int(QDialog::Accepted), int(QDialog::Rejected)}) {
    page->RunEditor = [result](QDialog&) { return result; };
    page->actFormulaEdit->trigger();
    safetyTick();
    safetyTick();
    EXPECT_FALSE(tool().FLiveMeasurement) << result;
    EXPECT_FALSE(page->Frame()->OnlineMode()) << result;
  }
}

// The channel buttons and groups: a double click on a button adds its
// channel to the scope and a second one removes it; a right click on a
// group's box or label offers the scope commands. Live measurement starts
// with the grid row numbered after the current channel selected.
TEST_F(MeasurementPage, ChannelButtonsGroupsAndTheRowAtTheStart) {
  form->show();
  showPage(pcMeasurement);
  QRadioButton* adc2 = page->Radio(3);
  // A double click as the button meets it: the first click, then the second as a double click.
  const auto doubleClick = [adc2] {
    QTest::mouseClick(adc2, Qt::LeftButton);
    QTest::mouseDClick(adc2, Qt::LeftButton);
  };
  doubleClick();
  ASSERT_NE(tool().Scope.Signals.FindByChannel(2), nullptr);
  EXPECT_EQ(page->atbbScope->defaultAction(), page->actScopeDel);
  doubleClick();
  EXPECT_EQ(tool().Scope.Signals.FindByChannel(2), nullptr);

  auto* box = page->findChild<QGroupBox*>("egbAnalogChannels");
  auto* menu = box->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  for (QWidget* target : {static_cast<QWidget*>(box), static_cast<QWidget*>(page->ChannelLabel(1))}) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(target, &event);
    EXPECT_TRUE(menu->isVisible()) << target->objectName().toStdString();
    EXPECT_EQ(visibleTexts(menu->actions()), (QStringList{"Scope Add", "Scope Del", "Add all", "Del all"}));
    menu->hide();
  }

  addToScope({1, 2, 4, 12});
  page->Radio(3)->click();
  showPage(pcGeneral);
  showPage(pcMeasurement);
  const QModelIndexList marked = page->Frame()->Grid().selectionModel()->selectedRows();
  ASSERT_EQ(marked.size(), 1);
  EXPECT_EQ(marked.front().row(), 2);
}

// The start of a live measurement reads every channel group, also after one
// that did not answer: ADC 4-7 keep no frame identifier of before.
TEST_F(MeasurementPage, ALiveStartReadsEveryGroup) {
  module->editConfig().groups[1].id = 0x2A4;
  module->reschedule();
  module->silentFor[161] = 1;
  const size_t from = wireSize();
  showPage(pcMeasurement);
  ASSERT_TRUE(tool().FLiveMeasurement);
  const std::vector<int> sent = commandsSince(from);
  const auto at = std::find(sent.begin(), sent.end(), 161);
  ASSERT_NE(at, sent.end());
  EXPECT_EQ(module->silentFor[161], 0);
  for (int command : {163, 243, 245}) EXPECT_NE(std::find(at, sent.end(), command), sent.end()) << command;
  EXPECT_EQ(tool().ConvTables.GetChannelFrame(4), 0x2A4u);
}

// While a module reports a wrongly programmed node identifier, the values
// shown beside the scope stay as they were.
TEST_F(MeasurementPage, ANodeIdentifierConflictHoldsTheValuesShown) {
  showPage(pcMeasurement);
  page->Radio(1)->click();
  run(500);
  const QString shown = QString::number(1000 * kCount, 'f', 3);
  ASSERT_EQ(page->aeValMeasure->text(), shown);
  module->sendNodeWarning();
  run(100);
  ASSERT_FALSE(tool().FMisprogrammedNodes.empty());
  module->inputs.adc[0] = 2000;
  run(1000);
  EXPECT_EQ(page->aeValMeasure->text(), shown);
}

// Maximised during live measurement, wider than at its start, the window
// gives the scope's left panel its first width again.
TEST_F(MeasurementPage, MaximisingDuringLiveMeasurementRestoresTheScopesLeftPanel) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // The window does nothing on a resize while the start's trace probe runs.
  form->findChild<QCheckBox*>("echbLoadData")->setChecked(false);
  for (int tick = 0; tick < 12 && form->Core().FTraceProbe; ++tick) safetyTick();
  settle();
  ASSERT_FALSE(form->Core().FTraceProbe);
  TnxScopePanels& panels = page->Frame()->PanelHost().Layout();
  const int first = panels.LeftWidth();
  struct Case {
    const char* what;
    bool live, maximised;
    int width;
    bool restored;
  };
  const Case cases[] = {
      {"live, maximised, wider", true, true, 1600, true},
      {"live, maximised, narrower", true, true, 1000, false},
      {"live, not maximised", true, false, 1600, false},
      {"not live", false, true, 1600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    showPage(c.live ? pcMeasurement : pcGeneral);
    ASSERT_EQ(tool().FLiveMeasurement, c.live);
    // The user drags the panel's splitter to the right.
    QWidget* handle = page->Frame()->PanelHost().MainSplitterWidget();
    const QPoint at = handle->mapToGlobal(handle->rect().center());
    for (auto [type, x] :
         {std::pair{QEvent::MouseButtonPress, 0}, {QEvent::MouseMove, 80}, {QEvent::MouseButtonRelease, 80}}) {
      QMouseEvent e(type, handle->rect().center() + QPoint(x, 0), at + QPoint(x, 0), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(handle, &e);
    }
    const int dragged = panels.LeftWidth();
    ASSERT_GT(dragged, first);
    form->setWindowState(c.maximised ? Qt::WindowMaximized : Qt::WindowNoState);
    // The size the screen gives the window (the test's screen is small).
    QResizeEvent resized(QSize(c.width, 900), form->size());
    QApplication::sendEvent(form.get(), &resized);
    EXPECT_EQ(panels.LeftWidth(), c.restored ? first : dragged);
    form->setWindowState(Qt::WindowNoState);
    page->Frame()->SetLeftPanelWidth(first);
  }
}

// On the Measurement page a move of the status list's splitter gives the
// window its least height, unless the window is maximised; the status list
// keeps a height of its own there.
TEST_F(MeasurementPage, TheStatusListSplitterOnTheMeasurementPageShrinksTheWindow) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  auto* splitter = form->findChild<QSplitter*>("esStatusMesagePosition");
  ASSERT_NE(splitter, nullptr);
  struct Case {
    int page;
    bool maximised;
    bool shrinks;
  };
  for (const Case& c :
       {Case{pcMeasurement, false, true}, Case{pcGeneral, false, false}, Case{pcMeasurement, true, false}}) {
    SCOPED_TRACE(std::to_string(c.page) + (c.maximised ? " maximised" : ""));
    showPage(c.page);
    if (c.maximised) {
      form->showMaximized();
    } else {
      form->showNormal();
      form->resize(form->width(), 900);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(form->isMaximized(), c.maximised);
    const int before = form->height();
    ASSERT_GT(before, form->minimumHeight());
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint middle = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, middle);
    QTest::mouseMove(handle, middle - QPoint(0, 40));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, middle - QPoint(0, 40));
    QCoreApplication::processEvents();
    EXPECT_EQ(form->height(), c.shrinks ? std::max(form->minimumHeight(), form->minimumSizeHint().height()) : before);
    EXPECT_GT(form->pStatusMessages->height(), 0);
  }
  form->showNormal();
}

// The table editor's list moved with the keys shows the table it comes to:
// its name, its pairs and its chart, and Add adds to that table.
TEST_F(MeasurementPage, TheTableChosenWithTheKeysIsTheOneShown) {
  TConvTableManager& conv = tool().ConvTables;
  ASSERT_NO_FATAL_FAILURE(qdektest::StorePressureTable(conv));
  TConvTableData flow;
  flow.Name = "Flow";
  flow.XUnits = "mV";
  flow.YUnits = "l/h";
  conv.StoreTable(flow, -1);
  TConvTablePoint point{100, 1};
  conv.AddPoint(point, conv.GetTableCount() - 1);
  ASSERT_TRUE(conv.SaveToFiles(false));
  showPage(pcMeasurement);
  page->RunEditor = [](QDialog& d) {
    auto& editor = dynamic_cast<TfrmEditConvTable&>(d);
    editor.show();
    editor.lbTableName->setFocus();
    const struct {
      Qt::Key key;
      const char* name;
      int pairs;
    } steps[] = {{Qt::Key_Down, "Flow", 1}, {Qt::Key_Down, "Pressure", 2}, {Qt::Key_Up, "Flow", 1}};
    for (const auto& s : steps) {
      SCOPED_TRACE(s.name);
      QTest::keyClick(editor.lbTableName, s.key);
      EXPECT_EQ(editor.aeTblName->text(), s.name);
      EXPECT_EQ(editor.GridValuePairs->rowCount(), s.pairs);
      EXPECT_EQ(editor.Chart()->Line().Count(), static_cast<size_t>(s.pairs));
    }
    editor.RunPointForm = [](TfrmPointAdd& pair) {
      pair.aeTblXVal->setText("200");
      pair.aeTblYVal->setText("2");
      return int(QDialog::Accepted);
    };
    editor.actAdd->trigger();
    EXPECT_EQ(editor.aeTblName->text(), "Flow");
    EXPECT_EQ(editor.Manager().FindTable("Flow", false).Count, 2);
    EXPECT_EQ(editor.Manager().FindTable("Pressure", false).Count, 2);
    editor.reject();
    return editor.result();
  };
  messages.QueueAnswer(mrNo);  // the changes are not kept
  page->actConvTableEdit->trigger();
  EXPECT_EQ(conv.FindTable("Flow", false).Count, 1);
}

// A table is kept in a file of its name: Ok with a name that cannot be one
// says so and keeps the editor open on that table, nothing saved; a name
// that can be one is saved, the table under it.
TEST_F(MeasurementPage, ATableNameThatCannotNameItsFileIsRefused) {
  TConvTableManager& conv = tool().ConvTables;
  ASSERT_NO_FATAL_FAILURE(qdektest::StorePressureTable(conv));
  showPage(pcMeasurement);
  const auto saidSaved = [this] {
    int n = 0;
    for (const auto& e : form->Core().Status.Entries()) n += e.Comment == "Changes are saved." ? 1 : 0;
    return n;
  };
  const auto rename = [](TfrmEditConvTable& editor, const char* name) {
    editor.aeTblName->selectAll();
    QTest::keyClick(editor.aeTblName, Qt::Key_Backspace);
    QTest::keyClicks(editor.aeTblName, name);
  };
  page->RunEditor = [&](QDialog& d) {
    auto& editor = dynamic_cast<TfrmEditConvTable&>(d);
    editor.show();
    editor.lbTableName->setFocus();
    QTest::keyClick(editor.lbTableName, Qt::Key_Down);
    EXPECT_EQ(editor.aeTblName->text(), "Pressure");
    for (const char* name : {"Oil: temp", "Oil/temp", ""}) {
      SCOPED_TRACE(name);
      rename(editor, name);
      const size_t asked = messages.Requests().size();
      editor.accept();
      EXPECT_TRUE(editor.isVisible());
      EXPECT_EQ(messages.Requests().size(), asked + 1);
      EXPECT_EQ(messages.Requests().back().Text,
                std::string("Conversion table name '") + name + "' is not a valid file name.");
      EXPECT_EQ(editor.aeTblName->text(), name);
      // The table shown is the one refused (one without a name shows no pairs).
      if (*name) {
        EXPECT_EQ(editor.GridValuePairs->rowCount(), 2);
      }
      EXPECT_EQ(saidSaved(), 0);
    }
    rename(editor, "Oil temp");
    editor.accept();
    EXPECT_FALSE(editor.isVisible());
    return editor.result();
  };
  page->actConvTableEditExecute();
  EXPECT_EQ(saidSaved(), 1);
  const std::string folder = conv.Folders.ConvTables;
  EXPECT_FALSE(FileExists(folder + "Pressure.yct"));
  ASSERT_TRUE(FileExists(folder + "Oil temp.yct"));
  conv.LoadFromFiles(false);
  EXPECT_EQ(conv.FindTable("Oil temp", false).Count, 2);
}

// The table menu, the Formula button, "Not Use" and "Rename" end with the
// scope's active curve on the focused row, whatever curve was active before.
TEST_F(MeasurementPage, ConversionAndNameActionsMakeTheFocusedRowsCurveActive) {
  ASSERT_NO_FATAL_FAILURE(qdektest::StorePressureTable(tool().ConvTables));
  page->BuildTableMenu(true);
  showPage(pcMeasurement);
  addToScope({1, 12});  // ADC0 and TC0
  run(300);
  QTableWidget& grid = page->Frame()->Grid();
  const int adc0 = rowOf(grid, "ADC0"), tc0 = rowOf(grid, "TC0");
  ASSERT_GE(adc0, 0);
  ASSERT_GE(tc0, 0);
  // TC0's row clicked: it has the focus.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model()->index(tc0, scName)).center());
  QAction* pressure = nullptr;
  for (QAction* a : page->apmConvTable->actions())
    if (a->text() == "Pressure") pressure = a;
  ASSERT_NE(pressure, nullptr);
  page->RunEditor = [](QDialog& d) {
    dynamic_cast<TfrmRenameSignal&>(d).aeName->setText("Exhaust");
    return int(QDialog::Accepted);
  };
  const struct {
    const char* what;
    int tag;  // the channel chosen: ADC1 has no curve, TC0 has one
    QAction* action;
  } cases[] = {
      {"a table chosen", 2, pressure},
      {"Formula", 2, page->actFormula},
      {"Not Use", 2, page->actSCNotUse},
      {"Rename", 12, page->actSCRename},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    page->Radio(c.tag)->click();
    ASSERT_EQ(grid.currentRow(), tc0);
    // Another curve made active, as the chart's own choice would make it.
    page->Frame()->Core().ApplyGridSelection(adc0 + 1);
    ASSERT_TRUE(seriesOf("ADC0")->ActiveSeries());
    c.action->trigger();
    EXPECT_TRUE(seriesOf("TC0")->ActiveSeries());
    EXPECT_FALSE(seriesOf("ADC0")->ActiveSeries());
  }
}

// Table inputs go to a DBC file in hundredths: those beyond 32 bits keep
// their value, one no integer holds is left out and said so; an import
// gives the same inputs back.
TEST_F(MeasurementPage, DbcTableInputsBeyondThirtyTwoBitsKeepTheirValue) {
  TConvTableManager& conv = tool().ConvTables;
  TConvTableData cycle;
  cycle.Name = "Cycle";
  cycle.XUnits = "mV";
  cycle.YUnits = "s";
  conv.StoreTable(cycle, -1);
  const double inputs[] = {1234.56, 30000000, -30000000, 1e300};
  for (double x : inputs) {
    TConvTablePoint p{x, 20};
    conv.AddPoint(p, conv.GetTableCount() - 1);
  }
  ASSERT_TRUE(conv.SaveToFiles(false));
  page->BuildTableMenu(true);
  showPage(pcMeasurement);
  page->Radio(1)->click();
  for (QAction* a : page->apmConvTable->actions())
    if (a->text() == "Cycle") a->trigger();
  ASSERT_EQ(conv.GetChannelTableName(-1, 0), "Cycle");

  const std::string file = dir.file("cycle.dbc");
  page->Dbc().ChooseSaveFile = [&](const std::string&, const std::string&, bool) { return file; };
  page->actExport->trigger();
  const std::string text = qdektest::readAll(file);
  for (const char* value : {"123456 \"20\"", "3000000000 \"20\"", "-3000000000 \"20\""})
    EXPECT_NE(text.find(value), std::string::npos) << value;
  EXPECT_EQ(text.find("-1294967296"), std::string::npos);
  bool told = false;
  for (const auto& e : form->Core().Status.Entries())
    told |= e.Comment ==
            "Conversion table 'Cycle': the point with the input 1E300 cannot be written to a DBC file; "
            "it is left out.";
  EXPECT_TRUE(told);

  // Under another name the import makes the table from the file's points.
  std::string renamed = text;
  for (size_t at = renamed.find("CT Name: Cycle"); at != std::string::npos; at = renamed.find("CT Name: Cycle", at + 1))
    renamed.replace(at, 14, "CT Name: Cycle2");
  qdektest::writeAll(file, renamed);
  showPage(pcAnalog);
  page->ChooseDbcFile = [&](const std::string&) { return file; };
  page->actImport->trigger();
  const TConvTableData read = conv.FindTable("Cycle2", false);
  ASSERT_EQ(read.Count, 3);
  EXPECT_DOUBLE_EQ(read.Points[0].X, -30000000);
  EXPECT_DOUBLE_EQ(read.Points[1].X, 1234.56);
  EXPECT_DOUBLE_EQ(read.Points[2].X, 30000000);
}

// A module set to no thermocouple type exports "TC Type: 255"; the import
// chooses no type again, and Commit writes the module's 0 back. A type the
// module has comes back as itself, also one the list offers only since the
// module reported it.
TEST_F(MeasurementPage, DbcThermocoupleTypeComesBackAsExported) {
  const struct {
    const char* what;
    uint8_t module;  // the module's type, 0 none
    const char* item;
  } cases[] = {{"no type", 0, "TC Type: 255"}, {"T-type", 2, "TC Type: 1"}, {"R-type", 4, "TC Type: 3"}};
  QComboBox* type = combo(pcAnalog, "ecbTCType");
  const std::string file = dir.file("tc.dbc");
  page->Dbc().ChooseSaveFile = [&](const std::string&, const std::string&, bool) { return file; };
  page->ChooseDbcFile = [&](const std::string&) { return file; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    module->editConfig().tcType = c.module;
    showPage(pcAnalog);
    click(form->actLoad);
    ASSERT_EQ(type->currentIndex(), c.module - 1);
    page->actExport->trigger();
    EXPECT_NE(qdektest::readAll(file).find(c.item), std::string::npos);
    type->setCurrentIndex(2);  // another type chosen meanwhile
    emit type->activated(2);
    page->actImport->trigger();
    EXPECT_EQ(type->currentIndex(), c.module - 1);
    EXPECT_EQ(committedTcType(), c.module);
  }
}

// A file may name a thermocouple type the list does not offer (R, N, E or B,
// from an older tool or written by hand): the import chooses no type, as
// for a module with none, and Commit writes that.
TEST_F(MeasurementPage, DbcThermocoupleTypeTheListLacksChoosesNone) {
  QComboBox* type = combo(pcAnalog, "ecbTCType");
  const std::string file = dir.file("tc.dbc");
  page->Dbc().ChooseSaveFile = [&](const std::string&, const std::string&, bool) { return file; };
  page->ChooseDbcFile = [&](const std::string&) { return file; };
  showPage(pcAnalog);
  click(form->actLoad);
  ASSERT_EQ(type->currentIndex(), 0);
  page->actExport->trigger();
  const std::string exported = qdektest::readAll(file);
  ASSERT_NE(exported.find("TC Type: 0"), std::string::npos);
  const struct {
    int item;   // "TC Type" in the file
    int shown;  // the list's item chosen
    int written;
  } cases[] = {{2, 2, 3}, {3, -1, 0}, {6, -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    std::string text = exported;
    const std::string item = "TC Type: " + std::to_string(c.item);
    for (size_t at = text.find("TC Type: 0"); at != std::string::npos; at = text.find("TC Type: 0", at + 1))
      text.replace(at, 10, item);
    qdektest::writeAll(file, text);
    type->setCurrentIndex(1);  // another type chosen meanwhile
    emit type->activated(1);
    page->actImport->trigger();
    EXPECT_EQ(type->currentIndex(), c.shown);
    EXPECT_EQ(type->count(), 3);
    EXPECT_EQ(committedTcType(), c.written);
  }
}
