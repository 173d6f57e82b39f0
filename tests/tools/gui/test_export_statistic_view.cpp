// The statistics view: a recording's figures against numpy's on the same
// samples, the row filters, and the exports read back by other tools.
#include "ExportTestScope.h"

#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <fstream>

#include "../../recording/YvdTestRecording.h"
#include "PinFixture.h"
#include "formats/TPinSignalSet.h"
#include "platform/Files.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"
#include "tools/gui/CFormNXStatistic.h"

namespace {

// Opens a recording or a PIN file through the fixture's readers, collects its signals in a set,
// hands the set to a statistics view and reads the grid back as text. The recording's figures are
// compared with numpy's on samples recomputed by the test, the PIN file's with constants worked
// out by hand. One test reaches the view through the scope's own statistic panel instead. The
// export tests set the save box's answer first, then trigger an export action and read the file
// with Python or xmllint, or check that a failed export left none.
struct StatisticView : exporttest::ScopeFixture {
  TfrmStatistic view;
  void SetUp() override {
    ScopeFixture::SetUp();
    view.resize(1300, 300);
    view.show();
  }
  // Reads the texts the user sees, so comparisons cover the number formatting too. Each cell is
  // dereferenced without a check: the view has to fill even the cells of a signal without data, as
  // it does with N/A.
  std::vector<std::string> Row(int row) {
    std::vector<std::string> cells;
    cells.reserve(size_t(view.grid->columnCount()));
    for (int c = 0; c < view.grid->columnCount(); ++c) cells.push_back(view.grid->item(row, c)->text().toStdString());
    return cells;
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    titles.reserve(size_t(view.grid->columnCount()));
    for (int c = 0; c < view.grid->columnCount(); ++c)
      titles.push_back(view.grid->horizontalHeaderItem(c)->text().toStdString());
    return titles;
  }
};

// numpy's figures for samples (ms, value), formatted as the view formats a recording's.
std::vector<std::string> NumpyFigures(const std::string& folder,
                                      const std::vector<std::pair<uint32_t, double>>& samples) {
  // Samples and script keep the same names at each call, so a call for the next signal overwrites
  // the files of the one before.
  const std::string data = folder + "/samples.txt";
  {
    std::ofstream out(data);
    // 17 significant digits bring a double back unchanged from text; the default of 6 would give
    // numpy slightly different samples.
    out.precision(17);
    for (const auto& [t, v] : samples) out << t << ' ' << v << '\n';
  }
  // Prints twelve lines in the order of the view's figure columns. np.std divides by the number of
  // samples, not by one less. The deviation is rounded half up before it is printed, because
  // '%.2f' alone turns a tie such as 0.125 into 0.12, while floor(12.5 + 0.5) / 100 gives 0.13.
  // ndmin=2 keeps a single sample a table with two columns.
  qdektest::writeAll(folder + "/figures.py",
                     "import math, sys\n"
                     "import numpy as np\n"
                     "d = np.loadtxt(sys.argv[1], ndmin=2)\n"
                     "t, v = d[:, 0] / 1000.0, d[:, 1]\n"
                     "dt = np.diff(t)\n"
                     "std = math.floor(np.std(v) * 100 + 0.5) / 100\n"
                     "print('\\n'.join([str(len(v)), '%.3f' % t[0], '%.3f' % t[-1], '%.3f' % (t[-1] - t[0]),\n"
                     "  '%.6f' % v.min(), '%.6f' % v.max(), '%.6f' % v.mean(), '%.6f' % np.sqrt(np.mean(v * v)),\n"
                     "  '%.2f' % std, '%.3f' % dt.min(), '%.3f' % dt.max(), '%.3f' % dt.mean()]))\n");
  const auto r = qdektest::run("/usr/bin/python3 " + folder + "/figures.py " + data);
  std::vector<std::string> lines;
  size_t start = 0;
  // Takes only lines that end in a newline. A script that fails before printing yields fewer than
  // twelve lines, which the caller checks before it compares.
  for (size_t nl = r.out.find('\n'); nl != std::string::npos; nl = r.out.find('\n', start)) {
    lines.push_back(r.out.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

TEST_F(StatisticView, RecordingFiguresEqualNumpysOnTheSameSamples) {
  namespace fy = fixture::yvd;
  const std::string path = dir.file("run.yvd");
  ASSERT_TRUE(fy::WriteRecording(path, yvdtest::Recording(300)));
  ASSERT_TRUE(yvd.OpenFile(path));
  TyvdRoot* root = yvd.FindFile(path);
  ASSERT_NE(root, nullptr);
  auto set = yvd.CreateSignalSet();
  // The order of adding is the order of the rows, and signalList below relies on it: entry i is
  // compared with row i.
  for (const char* name : {"Speed", "Torque", "Temp", "Load"}) set->Add(root->FindSignalByName(name));
  view.ShowYVDSet(set.get(), 0);

  // Five columns that identify the signal, then the twelve figures.
  EXPECT_EQ(Titles().size(), 17u);
  EXPECT_EQ(Titles()[0], "Bus");
  ASSERT_EQ(view.grid->rowCount(), 4);
  // Messages every 10 ms from the tab's start; Load on every other one.
  struct Signal {
    const char* name;
    double (*value)(uint32_t);
    uint32_t step;
  } signalList[] = {{"Speed", yvdtest::Speed, 1},
                    {"Torque", yvdtest::Torque, 1},
                    {"Temp", yvdtest::Temp, 1},
                    {"Load", yvdtest::Load, 2}};
  for (size_t i = 0; i < std::size(signalList); ++i) {
    const Signal& s = signalList[i];
    std::vector<std::pair<uint32_t, double>> samples;
    // The view counts time from the tab's start, while the value functions take the recording's
    // own time, which is 5000 ms ahead. For Load, k runs 0, 2, ... 298: 150 samples, the last at
    // 2.980 s, every interval 0.020 s.
    for (uint32_t k = 0; k < 300; k += s.step) samples.push_back({10 * k, s.value(5000 + 10 * k)});
    const std::vector<std::string> row = Row(int(i));
    EXPECT_EQ(row[3], s.name);
    const std::vector<std::string> expected = NumpyFigures(dir.path().string(), samples);
    ASSERT_EQ(expected.size(), 12u) << s.name;
    EXPECT_EQ(std::vector<std::string>(row.begin() + 5, row.end()), expected) << s.name;
  }
  EXPECT_EQ(Row(0)[1], "Engine");

  // The file name gives the export's default name; a tab without data lists
  // every signal as empty until empty items are switched off.
  EXPECT_EQ(view.Core().DefaultExportName(), "run_statistic");
  view.ShowYVDSet(set.get(), 5);
  EXPECT_EQ(view.grid->rowCount(), 4);
  EXPECT_EQ(Row(0)[5], "0");
  EXPECT_EQ(Row(0)[6], "N/A");
  // The filter outlasts the change of tab below: tab 0 still shows four rows because each of its
  // signals has samples.
  view.actItemsNotLogged->trigger();
  EXPECT_EQ(view.grid->rowCount(), 0);
  view.ShowYVDSet(set.get(), 0);
  EXPECT_EQ(view.grid->rowCount(), 4);
  // With both kinds switched off no row is left, but the columns stay.
  view.actItemsLogged->trigger();
  EXPECT_EQ(view.grid->rowCount(), 0);
  EXPECT_EQ(view.grid->columnCount(), 17);
}

TEST_F(StatisticView, TheScopesStatisticPanelShowsItsRecording) {
  namespace fy = fixture::yvd;
  ASSERT_TRUE(fy::WriteRecording(dir.file("run.yvd"), yvdtest::Recording(300, true)));
  WireScopeStatistics(*frame);
  Open(dir.file("run.yvd"));
  ASSERT_GT(frame->Grid().rowCount(), 0);
  frame->Action("actControlStatistic")->trigger();
  // The panel is looked up among the frame's children, so it must be parented to the frame to be
  // found.
  auto* shown = frame->findChild<TfrmStatistic*>();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  ASSERT_EQ(shown->grid->rowCount(), frame->Core().YvdSet()->GetCount());
  int speed = -1;
  for (int r = 0; r < shown->grid->rowCount(); ++r)
    if (shown->grid->item(r, 3)->text() == "Speed") speed = r;
  // Stops here when no row is named Speed, as item(-1, 5) would give a null pointer.
  ASSERT_GE(speed, 0);
  EXPECT_EQ(shown->grid->item(speed, 5)->text(), "300");
  // The second recording tab holds half the samples.
  frame->RecordingTabs().setCurrentIndex(1);
  // The figures are read after two more triggers, not straight after the tab change. The pointer
  // and row found earlier are used again, so the window and its row order must outlast both.
  frame->Action("actControlStatistic")->trigger();
  frame->Action("actControlStatistic")->trigger();
  EXPECT_EQ(shown->grid->item(speed, 5)->text(), "150");
}

// One channel with the values 1, 1.25 and 1.5 at 1000, 1100 and 1200 ms, and one without samples
// for the row filter and the N/A cells.
fixtures::PinFileSpec PinSpec() {
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec speed;
  speed.name = "Speed";
  speed.units = "km/h";
  for (uint32_t i = 0; i < 3; ++i) speed.samples.push_back({1000 + 100 * i, 1.0 + 0.25 * i, {}});
  speed.firstTime = 1000;
  speed.lastTime = 1200;
  // Minimum, maximum, sum, sum of squares, smallest and largest interval, squared intervals.
  const double stats[7] = {1, 1.5, 3.75, 4.8125, 0.1, 0.1, 0.02};
  // These figures are stored beside the samples and have to agree with them: 1 + 1.25 + 1.5 =
  // 3.75, 1 + 1.5625 + 2.25 = 4.8125, and two intervals of 0.1 s give 0.02. Change a sample and
  // they must be worked out again.
  std::copy(std::begin(stats), std::end(stats), speed.statistics);
  fixtures::PinChannelSpec empty;
  empty.name = "Idle";
  spec.channels = {speed, empty};
  return spec;
}

TEST_F(StatisticView, PinDataFiltersAndExports) {
  ASSERT_TRUE(fixtures::WritePinFile(dir.file("in.pin"), PinSpec()));
  TPinRoot* root = pin.OpenFile(dir.file("in.pin"));
  ASSERT_NE(root, nullptr);
  auto set = pin.CreateSignalSet();
  // The set is given plain pointers to channels the root owns.
  for (auto& c : root->Channels) set->Add(c.get());
  view.ShowPinSet(set.get());
  ASSERT_EQ(Titles().size(), 14u);
  EXPECT_EQ(Titles()[0], "Name");
  ASSERT_EQ(view.grid->rowCount(), 2);
  // Mean 3.75 / 3 = 1.25, root mean square sqrt(4.8125 / 3) = 1.266557, deviation sqrt(4.8125 / 3
  // - 1.25 * 1.25) = 0.204124. Dividing by n - 1 would give 0.25. Unlike a recording's, this
  // deviation has six decimals.
  EXPECT_EQ(Row(0), (std::vector<std::string>{"Speed", "km/h", "3", "1.000", "1.200", "0.200", "1.000000", "1.500000",
                                              "1.250000", "1.266557", "0.204124", "0.100", "0.100", "0.100"}));
  EXPECT_EQ(Row(1)[0], "Idle");
  EXPECT_EQ(Row(1)[2], "0");
  view.actItemsNotLogged->trigger();
  ASSERT_EQ(view.grid->rowCount(), 1);
  // Brings the empty channel back, since the exports below are expected to contain both rows.
  view.actItemsNotLogged->trigger();

  // Excel: the filter and name offered, a workbook whose sheet holds the table.
  saveAs = dir.file("stats.xlsx");
  saveFilter = 2;
  view.actExportXLS->trigger();
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].FilterIndex, 2);
  // A PIN set is offered a fixed name, where the recording's default name came from its file.
  EXPECT_EQ(choices[0].FileName, "Statistic.xlsx");
  EXPECT_EQ(Texts(), std::vector<std::string>{"Statistic report successfully exported!"});
  // testzip checks the checksum of every entry, and every part has to parse as XML. Cell text is
  // taken from the value element or, without one, from the cell's inline text. Any failure gives a
  // non-zero exit code.
  const auto xlsx = qdektest::run(
      "/usr/bin/python3 -c \"import sys, zipfile, xml.etree.ElementTree as E\n"
      "z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None\n"
      "for n in z.namelist(): E.fromstring(z.read(n))\n"
      "ns = {'m': 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'}\n"
      "s = E.fromstring(z.read('xl/worksheets/sheet1.xml'))\n"
      "for row in s.findall('.//m:row', ns):\n"
      "  print('|'.join((c.findtext('m:v', '', ns) or ''.join(c.itertext())) for c in row))\" '" +
      saveAs + "'");
  ASSERT_EQ(xlsx.code, 0) << xlsx.out;
  EXPECT_NE(xlsx.out.find("Name|Units|Samples|Start [sec]"), std::string::npos) << xlsx.out;
  EXPECT_NE(xlsx.out.find("Speed|km/h|3|1.000|1.200|0.200|1.000000|1.500000|1.250000|1.266557|0.204124"),
            std::string::npos)
      << xlsx.out;

  // CSV through Python's csv module, HTML through xmllint's HTML parser.
  saveAs = dir.file("stats.csv");
  saveFilter = 1;
  view.actExportCSV->trigger();
  const auto csv = qdektest::run(
      "/usr/bin/python3 -c \"import csv, sys\n"
      "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
      "print(len(rows), len(rows[0]), rows[1][0], rows[2][3])\" '" +
      saveAs + "'");
  // Header plus two channels, fourteen cells wide; the last cell printed is the start time of the
  // empty channel.
  EXPECT_EQ(csv.out, "3 14 Speed N/A\n");
  saveAs = dir.file("stats.html");
  saveFilter = 3;
  view.actExportHTML->trigger();
  EXPECT_EQ(qdektest::run("xmllint --html --noout '" + saveAs + "' 2>&1").code, 0);
  EXPECT_NE(qdektest::readAll(saveAs).find("<td>Speed</td><td>km/h</td>"), std::string::npos);

  // A folder that cannot be written (here a file stands in its place): the warning, and no file.
  boxes.ClearRequests();
  saveAs = dir.file("in.pin") + "/stats.csv";
  saveFilter = 1;
  view.actExportCSV->trigger();
  EXPECT_EQ(Texts(), std::vector<std::string>{
                         "File cannot be created! Please ensure file is not in use by other applications!"});
  EXPECT_FALSE(FileExists(saveAs));
}

TEST_F(StatisticView, AFullDiskLeavesNoFileThatLooksComplete) {
  ASSERT_TRUE(fixtures::WritePinFile(dir.file("in.pin"), PinSpec()));
  auto set = pin.CreateSignalSet();
  for (auto& c : pin.OpenFile(dir.file("in.pin"))->Channels) set->Add(c.get());
  view.ShowPinSet(set.get());
  saveAs = dir.file("full.xlsx");
  saveFilter = 2;
  SetWriteSpaceLimit(100);
  view.actExportXLS->trigger();
  // Lifted before the first check, so that a failing one cannot leave the limit in force for later
  // tests.
  SetWriteSpaceLimit(-1);
  EXPECT_EQ(Texts(), std::vector<std::string>{
                         "File cannot be created! Please ensure file is not in use by other applications!"});
  EXPECT_FALSE(FileExists(saveAs));
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(dir.path().string(), names));
  // Looks for the name anywhere in an entry, so a temporary file with a prefix or suffix around it
  // is caught as well.
  for (const std::string& n : names) EXPECT_EQ(n.find("full"), std::string::npos) << n;
}

}  // namespace
