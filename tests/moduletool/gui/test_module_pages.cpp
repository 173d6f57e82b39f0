// The reprogramming and calibration pages and the report settings against a
// simulated module, time injected.
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "FirmwareImage.h"
#include "PagesFixture.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "moduletool/gui/TfrmReportProp.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"

using namespace qdek::moduletool;
using qdektest::ModulePages;

namespace {

class ReprogrammingPage : public ModulePages {
 public:
  void SetUp() override {
    ModulePages::SetUp();
    startPages({1});
    modules[0]->packageSize = 256;
    show(reprogramming);
  }
  QListWidget* fileInfo() { return reprogramming->findChild<QListWidget*>("lbFileInfo"); }
};

}  // namespace

TEST_F(ReprogrammingPage, HexFileShowsItsInformationAndCommitProgramsTheModule) {
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw.hex"), qdektest::firmwareImage(0x2000)));
  reprogramming->ChooseFile = [&](const std::string&) { return dir.file("fw.hex"); };
  pages->Load();
  ASSERT_EQ(fileInfo()->count(), 10);
  EXPECT_EQ(fileInfo()->item(1)->text().toStdString(), "Full name    : " + dir.file("fw.hex"));
  EXPECT_EQ(fileInfo()->item(5)->text(), "Size ,bytes  : 8199");
  EXPECT_EQ(fileInfo()->item(6)->text(), "Last Address : 0x10402");
  EXPECT_EQ(fileInfo()->item(8)->text(), "Boot SW ver. : B05");
  EXPECT_EQ(fileInfo()->item(9)->text(), "Flash SW ver.: F027");
  EXPECT_TRUE(pages->CommitEnabled());
  // Version letters are bytes of the single-byte code page, 0xFF where the
  // image holds none.
  {
    TByteCollection other;
    for (uint32_t a = 0; a < 0x10; ++a) other.AddByte(a, 0x11);
    const uint8_t flash[3] = {0xC4, 0, 26};
    for (uint32_t i = 0; i < 3; ++i) other.AddByte(0x10400 + i, flash[i]);
    ASSERT_TRUE(qdektest::writeFirmware(dir.file("other.hex"), other));
    ASSERT_TRUE(reprogramming->LoadFirmwareFile(dir.file("other.hex")));
    EXPECT_EQ(fileInfo()->item(8)->text(), QString::fromUtf8("Boot SW ver. : \u00FF255255"));
    EXPECT_EQ(fileInfo()->item(9)->text(), QString::fromUtf8("Flash SW ver.: \u00C4026"));
    ASSERT_TRUE(reprogramming->LoadFirmwareFile(dir.file("fw.hex")));
  }

  pages->Commit(true);
  ASSERT_TRUE(tool->FProgramming);
  EXPECT_TRUE(pages->SafetyTimer().isActive());
  EXPECT_EQ(tool->Progress.Max(), 0x105);
  for (int i = 0; i < 1000 && tool->FProgramming; ++i) tick();
  EXPECT_FALSE(tool->FProgramming);
  EXPECT_FALSE(pages->SafetyTimer().isActive());
  EXPECT_EQ(comments(smDone), std::vector<std::string>{"Programming is done."});
  const auto expected = qdektest::pythonImage(dir.file("fw.hex"));
  ASSERT_EQ(modules[0]->programmed.size(), 0x10500u);
  for (const auto& [a, v] : modules[0]->programmed) {
    auto it = expected.find(a);
    ASSERT_EQ(v, it == expected.end() ? 0xFF : it->second) << std::hex << a;
  }
}

// A file with a record spoilt, or a line that is no record at all, is refused
// naming the line: its image would have a hole, and nothing is programmed.
TEST_F(ReprogrammingPage, ABadLineIsRefusedNamingIt) {
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw.hex"), qdektest::firmwareImage(0x100)));
  const std::string good = qdektest::readAll(dir.file("fw.hex"));
  // The fourth line: its checksum no longer matches, or text stands in its place.
  size_t at = 0;
  for (int line = 0; line < 3; ++line) at = good.find('\n', at) + 1;
  const size_t end = good.find('\r', at);
  std::string checksum = good;
  checksum[end - 1] = checksum[end - 1] == '0' ? '1' : '0';
  std::string text = good;
  text.replace(at, end - at, "this line was edited by hand");
  const std::pair<std::string, std::string> cases[] = {{checksum, "Error in record checksum. (line 4)"},
                                                       {text, "The line is not a record. (line 4)"}};
  for (const auto& [file, error] : cases) {
    messages.ClearRequests();
    qdektest::writeAll(dir.file("bad.hex"), file);
    EXPECT_FALSE(reprogramming->LoadFirmwareFile(dir.file("bad.hex")));
    ASSERT_EQ(messages.Requests().size(), 1u);
    EXPECT_EQ(messages.Requests()[0].Type, mtError);
    EXPECT_EQ(messages.Requests()[0].Text, error);
    EXPECT_EQ(fileInfo()->count(), 0);
    EXPECT_FALSE(pages->CommitEnabled());
    requests();
    pages->Commit(true);
    EXPECT_FALSE(tool->FProgramming);
    EXPECT_FALSE(tool->FProgrammingSetup) << "the pages, Load and the node menu stay usable";
    EXPECT_TRUE(modules[0]->programmed.empty());
    for (int c : requests()) EXPECT_NE(c, 130) << "nothing is programmed";
  }
}

// Stop during a run ends it as stopped: the page does not call it done.
TEST_F(ReprogrammingPage, AStoppedRunIsNotDone) {
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw.hex"), qdektest::firmwareImage(0x2000)));
  ASSERT_TRUE(reprogramming->LoadFirmwareFile(dir.file("fw.hex")));
  pages->Commit(true);
  ASSERT_TRUE(tool->FProgramming);
  for (int i = 0; i < 1000 && tool->Progress.Position() * 10 < tool->Progress.Max() * 4; ++i) tick();
  ASSERT_TRUE(tool->FProgramming);
  pages->Commit(true);
  EXPECT_FALSE(tool->FProgramming);
  EXPECT_TRUE(comments(smDone).empty());
  EXPECT_EQ(comments(smHint).back(), "Stopped by User.");
}

// An image of the module's own flash version is confirmed first: No leaves
// the module waiting with nothing programmed.
TEST_F(ReprogrammingPage, TheModulesOwnVersionIsConfirmedFirst) {
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw.hex"), qdektest::firmwareImage(0x2000, 26)));
  ASSERT_TRUE(reprogramming->LoadFirmwareFile(dir.file("fw.hex")));
  messages.QueueAnswer(mrNo);
  requests();
  pages->Commit(true);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Type, mtConfirmation);
  EXPECT_EQ(messages.Requests()[0].Text,
            "The flash firmware version of Q-Dek device is identical with loaded.\nDo you want to continue?");
  EXPECT_FALSE(tool->FProgramming);
  const auto sent = requests();
  EXPECT_EQ(std::find(sent.begin(), sent.end(), 130), sent.end());
  EXPECT_EQ(sent.back(), 4);
  EXPECT_EQ(modules[0]->state(), simbus::SimIoModule::Waiting);
}

// A run of many small packages counts them all: the progress bar's maximum
// is their number, also past 16 bits.
TEST_F(ReprogrammingPage, ARunOfManySmallPackagesCountsThemAll) {
  modules[0]->packageSize = 4;
  TByteCollection image = qdektest::firmwareImage(0x100);
  image.AddByte(0x7FFFF, 0x55);
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw.hex"), image));
  ASSERT_TRUE(reprogramming->LoadFirmwareFile(dir.file("fw.hex")));
  pages->Commit(true);
  ASSERT_TRUE(tool->FProgramming);
  EXPECT_EQ(tool->Progress.Max(), 0x80000 / 4);
  tick();
  EXPECT_EQ(tool->FPackagesLeft, 0x80000u / 4 - 1);
  pages->Commit(true);
  EXPECT_FALSE(tool->FProgramming);
}

// Starting or stopping a run stores the bit rate, as every Commit outside
// the Calibration page does, and ends the changes.
TEST_F(ReprogrammingPage, CommitStoresTheBitRate) {
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw.hex"), qdektest::firmwareImage(0x2000)));
  ASSERT_TRUE(reprogramming->LoadFirmwareFile(dir.file("fw.hex")));
  tool->ChangedControls = {"ecbBitRate"};
  ASSERT_FALSE(FileExists(dir.file("config.ini")));
  pages->Commit(true);
  ASSERT_TRUE(tool->FProgramming);
  const TMemIniFile config(dir.file("config.ini"));
  EXPECT_EQ(config.ReadString("DEVICE", "BIT_RATE", ""), "500 kbit/s");
  EXPECT_EQ(config.ReadString("INTERFACE", "BAUD_RATE", ""), "500 kbit/s");
  EXPECT_TRUE(tool->ChangedControls.empty());
  // Stop as well.
  DeleteFile(dir.file("config.ini"));
  pages->Commit(true);
  EXPECT_FALSE(tool->FProgramming);
  EXPECT_EQ(TMemIniFile(dir.file("config.ini")).ReadString("DEVICE", "BIT_RATE", ""), "500 kbit/s");
}

// The shipped image is looked for in the firmware folder, also where the
// settings name that folder without its closing separator.
TEST_F(ReprogrammingPage, OldFlashVersionGetsTheOffer) {
  modules[0]->flashLo = 25;
  tool->FHexFileDir = dir.path().string();
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("QDek_B05_F026.hex"), qdektest::firmwareImage(0x100, 26)));
  show(general);
  messages.QueueAnswer(mrYes);
  pages->DeviceCheckTick();
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text,
            "Old firmware version on Q-Dek device.\nDo you want to reprogram with the new 5.26 version?");
  EXPECT_EQ(host->currentWidget(), reprogramming);
  EXPECT_EQ(fileInfo()->item(9)->text(), "Flash SW ver.: F026");
  ASSERT_TRUE(tool->FProgramming);
  for (int i = 0; i < 1000 && tool->FProgramming; ++i) tick();
  EXPECT_EQ(comments(smDone), std::vector<std::string>{"Programming is done."});
  EXPECT_EQ(modules[0]->flashLo, 26);
}

// An update offered by a read of the pages while live measurement runs on
// the Measurement page: the measurement ends before the module leaves for
// its bootloader, the Reprogramming page shows the shipped file, and the
// packages follow on the safety timer.
TEST_F(ReprogrammingPage, AnUpdateOfferedDuringLiveMeasurementEndsItFirst) {
  modules[0]->flashLo = 25;
  tool->FHexFileDir = dir.path().string() + "/";
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("QDek_B05_F026.hex"), qdektest::firmwareImage(0x100, 26)));
  show(general);
  tool->SetPage(pcMeasurement);
  tool->SetLiveMeasurement(true);
  ASSERT_TRUE(tool->FLiveMeasurement);
  size_t leftAt = 0;
  pages->LeaveLiveMeasurement = [&] {
    leftAt = simbus::world().bus(0).wire.size();
    tool->SetLiveMeasurement(false);
  };
  messages.QueueAnswer(mrYes);
  const size_t from = simbus::world().bus(0).wire.size();
  pages->ReloadAllPages(true);
  pages->FinishSteps();
  ASSERT_EQ(messages.Requests().size(), 1u);
  ASSERT_TRUE(tool->FProgramming);
  EXPECT_FALSE(tool->FLiveMeasurement);
  EXPECT_EQ(host->currentWidget(), reprogramming);
  EXPECT_EQ(fileInfo()->item(9)->text(), "Flash SW ver.: F026");
  EXPECT_TRUE(pages->SafetyTimer().isActive());
  ASSERT_GT(leftAt, from);
  const auto& wire = simbus::world().bus(0).wire;
  for (size_t i = from; i < leftAt; ++i) EXPECT_FALSE(wire[i].id == 0x7E5 && wire[i].data[0] == 128) << i;
  for (int i = 0; i < 1000 && tool->FProgramming; ++i) tick();
  EXPECT_EQ(comments(smDone), std::vector<std::string>{"Programming is done."});
  EXPECT_EQ(modules[0]->flashLo, 26);
}

namespace {

class CalibrationPage : public ModulePages {
 public:
  void SetUp() override {
    ModulePages::SetUp();
    startPages({1});
    modules[0]->calibrationFramePeriodUs = 5000;
    tool->Pages.SerialNumber = "0001A2B3";
    // The page's entry reads the revision number before anything else.
    tool->ReadIdentity(cmd::InquireRevision);
    show(calibration);
  }

  // Feeds the reference value and measures one point into a table column.
  void measure(int channel, int column, const char* nominal, int32_t counts) {
    modules[0]->inputs.calibration[static_cast<size_t>(channel)] = counts;
    calibration->asgCalTableClickCell(channel + 1, column);
    auto* point = calibration->findChild<QComboBox*>("acbCalPoint");
    int index = -1;
    for (int i = 0; i < point->count(); ++i)
      if (point->itemText(i).trimmed() == QString::fromUtf8(nominal)) index = i;
    ASSERT_GE(index, 0) << nominal;
    choose(point, point->itemText(index));
    for (int i = 0; i < 20 && !tool->FOffsetOk; ++i) tick();
    ASSERT_TRUE(tool->FOffsetOk) << channel;
    calibration->findChild<QPushButton*>("epbStartCal")->click();
    ASSERT_TRUE(tool->FCalibrating);
    EXPECT_EQ(calibration->findChild<QPushButton*>("epbStartCal")->text(), "Stop");
    for (int i = 0; i < 200 && tool->FCalibrating; ++i) tick();
    ASSERT_FALSE(tool->FCalibrating);
    EXPECT_EQ(calibration->findChild<QPushButton*>("epbStartCal")->text(), "Start");
  }
};

int32_t adcCounts(double volts) { return int32_t(std::lround(volts * 1000 / 0.265249)); }

}  // namespace

TEST_F(CalibrationPage, RunCommitsTheTableColouredByClassAndWritesTheReport) {
  qdektest::writeAll(dir.file("reports.ini"), "[GENERAL]\r\nREPORT NUMBER=7\r\n");
  pages->Load();
  pages->FinishSteps();
  ASSERT_TRUE(tool->FCalibrationMode);
  EXPECT_TRUE(pages->CommitEnabled());
  measure(0, 1, "-12 V", adcCounts(-12.0));
  measure(0, 2, "+12 V", adcCounts(12.0));
  measure(8, 1,
          "-50 \xC2\xB0"
          "C",
          -50 * 64);
  measure(8, 2,
          "+100 \xC2\xB0"
          "C",
          100 * 64);

  QTableWidget* table = calibration->Table();
  EXPECT_EQ(table->item(0, 1)->text(), "      -12 V");
  EXPECT_EQ(table->item(0, 2)->text(), "     +12 V");
  EXPECT_EQ(table->item(8, 2)->text().toStdString(),
            "   +100 \xC2\xB0"
            "C");
  EXPECT_EQ(table->item(0, 1)->foreground().color(), QColor(Qt::darkGreen));
  EXPECT_EQ(table->item(1, 1)->foreground().color(), QColor(192, 192, 192));
  // No low-noise band left for the analog kind: its points turn orange.
  calibration->findChild<QRadioButton*>("rbAin0")->click();
  calibration->findChild<QPushButton*>("agbToleranceGreenDown")->click();
  calibration->findChild<QPushButton*>("agbToleranceGreenDown")->click();
  calibration->findChild<QPushButton*>("agbToleranceGreenDown")->click();  // would be negative
  EXPECT_EQ(calibration->findChild<QLineEdit*>("aeToleranceGreen")->text(), "0 mV");
  EXPECT_EQ(table->item(0, 1)->foreground().color(), QColor(255, 128, 0));
  EXPECT_EQ(table->item(8, 1)->foreground().color(), QColor(Qt::darkGreen));

  pages->Commit(true);
  EXPECT_EQ(comments(smDone).back(), "Calibration table was saved.");
  EXPECT_EQ(modules[0]->calPoints[0].size(), 2u);
  EXPECT_EQ(modules[0]->calPoints[8].size(), 2u);
  const std::string report = dir.file("Calibration/Calibration_Report_SN_0001A2B3_05-03-24.txt");
  ASSERT_EQ(opened, std::vector<std::string>{report});
  EXPECT_EQ(qdektest::readAll(report).rfind("\t\t\tQ-Dek Calibration report\r\n\t\t\tReport number: 7\r\n", 0), 0u);
  EXPECT_EQ(TMemIniFile(dir.file("reports.ini")).ReadInteger("GENERAL", "REPORT NUMBER", 0), 8);

  calibration->LeavePage();
  pages->FinishSteps();
  EXPECT_FALSE(tool->FCalibrationMode);
}

// While no measurement runs, the shown channel's spread covers the last 200
// ticks: a step in the input turns its class orange until the 201st idle
// tick starts the sampling again.
TEST_F(CalibrationPage, IdleSamplingStartsAgainOnThe201stTick) {
  pages->Load();
  pages->FinishSteps();
  ASSERT_TRUE(tool->FCalibrationMode);
  auto* bar = calibration->findChild<QProgressBar*>("apbNoise");
  modules[0]->inputs.calibration[0] = adcCounts(-12.0);
  calibration->findChild<QRadioButton*>("rbAin0")->click();
  for (int i = 0; i < 100; ++i) tick();
  EXPECT_EQ(bar->value(), 1);
  modules[0]->inputs.calibration[0] = adcCounts(-12.0) + 57;  // 15 mV more
  for (int i = 0; i < 99; ++i) tick();
  EXPECT_EQ(bar->value(), 2);
  for (int i = 0; i < 50; ++i) tick();
  EXPECT_EQ(bar->value(), 1);
}

// What the channel boxes and the measurement group show: no unit before the
// first block, the cold-junction channels chosen like the others, the value's
// hint, and the offset outside its window in red.
TEST_F(CalibrationPage, ChannelDisplayFollowsTheChosenChannel) {
  // ADC0 reads a steady 5 V: no noise, but far from the cell's -12 V.
  modules[0]->inputs.calibration[0] = adcCounts(5.0);
  pages->Load();
  pages->FinishSteps();
  auto* units = calibration->findChild<QLabel*>("lUnits");
  auto* measured = calibration->findChild<QLineEdit*>("aeMeasured");
  auto* start = calibration->findChild<QPushButton*>("epbStartCal");
  EXPECT_EQ(units->text(), " ");

  modules[0]->inputs.calibration[16] = 1000;
  modules[0]->inputs.calibrationNoise[16] = 2;
  auto* cjc = calibration->findChild<QRadioButton*>("rbCJC0");
  ASSERT_TRUE(cjc->isEnabled());
  cjc->click();
  EXPECT_TRUE(cjc->isChecked());
  EXPECT_EQ(tool->FCalChannel, 16);
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(calibration->findChild<QLineEdit*>("aeAverage")->text(), "1000");
  EXPECT_EQ(calibration->findChild<QLineEdit*>("aeNoise")->text(), "4");
  EXPECT_EQ(measured->text(), "265.2");
  EXPECT_EQ(units->text(), "mV");
  EXPECT_EQ(measured->toolTip(), "Voltage without calibration");

  // 5 V where the cell asks for -12 V: button, value and bar turn red.
  calibration->findChild<QRadioButton*>("rbAin0")->click();
  for (int i = 0; i < 3; ++i) tick();
  ASSERT_FALSE(tool->FOffsetOk);
  EXPECT_NE(start->styleSheet().indexOf("red"), -1);
  EXPECT_NE(measured->styleSheet().indexOf("red"), -1);
  auto* bar = calibration->findChild<QProgressBar*>("apbNoise");
  const QImage red = bar->grab().toImage();
  EXPECT_EQ(red.pixelColor(4, red.height() / 2), QColor(Qt::red));
  // Within the window the class colour comes back.
  modules[0]->inputs.calibration[0] = adcCounts(-12.0);
  for (int i = 0; i < 3; ++i) tick();
  ASSERT_TRUE(tool->FOffsetOk);
  EXPECT_EQ(start->styleSheet(), "");
  EXPECT_EQ(bar->value(), 1);
  const QImage green = bar->grab().toImage();
  EXPECT_EQ(green.pixelColor(4, green.height() / 2), QColor("green"));

  modules[0]->inputs.calibration[8] = 20 * 64;
  calibration->findChild<QRadioButton*>("rbTC0")->click();
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(measured->toolTip(), "Temperature without calibration");
}

// A channel with one point: the question names it after two blanks, and No
// writes nothing.
TEST_F(CalibrationPage, AnIncompleteChannelIsNamedBeforeTheTableIsWritten) {
  pages->Load();
  pages->FinishSteps();
  measure(3, 1, "-12 V", adcCounts(-12.0));
  requests();
  messages.QueueAnswer(mrNo);
  pages->Commit(true);
  ASSERT_FALSE(messages.Requests().empty());
  EXPECT_EQ(messages.Requests().back().Text,
            "The calibration of channels  'ADC3' are not completed.\nDo you want continue?");
  EXPECT_TRUE(requests().empty());
}

TEST_F(CalibrationPage, ReportNumberStaysWhenTheReportCannotBeWritten) {
  qdektest::writeAll(dir.file("reports.ini"), "[GENERAL]\r\nREPORT NUMBER=3\r\n");
  tool->ChooseReportFile = [&](const std::string&) { return dir.file("no-such-folder/report.txt"); };
  pages->Load();
  pages->FinishSteps();
  measure(0, 1, "-12 V", adcCounts(-12.0));
  measure(0, 2, "+12 V", adcCounts(12.0));
  pages->Commit(true);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(TMemIniFile(dir.file("reports.ini")).ReadInteger("GENERAL", "REPORT NUMBER", 0), 3);
}

// The report goes where the save box says: it opens in the Calibration
// folder with the proposed name and the text filter. Cancel writes nothing
// and keeps the report number; a second report of the day given its own
// name leaves the first one as it was.
TEST_F(CalibrationPage, TheReportIsSavedWhereItsSaveBoxSays) {
  qdektest::writeAll(dir.file("reports.ini"), "[GENERAL]\r\nREPORT NUMBER=4\r\n");
  std::vector<TFileChoice> asked;
  std::vector<std::string> answers = {"", "proposed", dir.file("Calibration/second.txt")};
  const TFileChoiceHandler previous = SetFileChoiceHandler([&](TFileChoice& choice) {
    asked.push_back(choice);
    const std::string answer = answers.at(asked.size() - 1);
    if (answer.empty()) return false;
    choice.FileName = answer == "proposed" ? choice.Folder + choice.FileName : answer;
    return true;
  });
  pages->Load();
  pages->FinishSteps();
  measure(0, 1, "-12 V", adcCounts(-12.0));
  measure(0, 2, "+12 V", adcCounts(12.0));
  const std::string first = dir.file("Calibration/Calibration_Report_SN_0001A2B3_05-03-24.txt");
  const auto reportNumber = [&] {
    return TMemIniFile(dir.file("reports.ini")).ReadInteger("GENERAL", "REPORT NUMBER", 0);
  };

  pages->Commit(true);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Folder, dir.file("Calibration/"));
  EXPECT_EQ(asked[0].FileName, "Calibration_Report_SN_0001A2B3_05-03-24.txt");
  EXPECT_EQ(asked[0].Filter, "Text File (*.txt)|*.txt");
  EXPECT_TRUE(asked[0].Save);
  EXPECT_TRUE(asked[0].ConfirmOverwrite);
  EXPECT_FALSE(FileExists(first));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(reportNumber(), 4);

  pages->Commit(true);
  pages->Commit(true);
  SetFileChoiceHandler(previous);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(opened, (std::vector<std::string>{first, dir.file("Calibration/second.txt")}));
  EXPECT_NE(qdektest::readAll(first).find("\t\t\tReport number: 4\r\n"), std::string::npos);
  EXPECT_NE(qdektest::readAll(dir.file("Calibration/second.txt")).find("\t\t\tReport number: 5\r\n"),
            std::string::npos);
  EXPECT_EQ(reportNumber(), 6);
}

TEST_F(CalibrationPage, ModulePointsOutsideTheNominalsAreLoggedToAFile) {
  pages->Load();
  pages->FinishSteps();
  measure(0, 1, "-12 V", adcCounts(-12.0));
  measure(0, 2, "+12 V", adcCounts(12.0));
  pages->Commit(true);
  opened.clear();
  calibration->LeavePage();
  pages->FinishSteps();
  // -12 V is no longer offered: the module's point has no nominal to go to.
  tool->Calibration.SetNominals({-40, -25, -11, -9, 0, 9, 12, 25, 40}, 1);
  pages->Load();
  pages->FinishSteps();
  EXPECT_EQ(comments(smWarning).back(), "Calibration points and nominals mishmash.");
  const std::string log = dir.file("NotFoundCalPoints_05-03-24.txt");
  ASSERT_EQ(opened, std::vector<std::string>{log});
  const std::string text = qdektest::readAll(log);
  EXPECT_EQ(text.rfind("\t\t\tCalibration points and nominals mishmash\r\n", 0), 0u);
  EXPECT_NE(text.find("for channel ADC0 calibration point 1 not found in Nominal Value list.\r\n"), std::string::npos);

  // Read on another page (the read at start-up), the table is simply loaded.
  calibration->LeavePage();
  pages->FinishSteps();
  show(general);
  opened.clear();
  const size_t warnings = comments(smWarning).size();
  pages->ReloadAllPages(false);
  pages->FinishSteps();
  EXPECT_EQ(comments(smWarning).size(), warnings);
  EXPECT_EQ(comments(smDone).back(), "Calibration table was loaded.");
  EXPECT_TRUE(opened.empty());
}

TEST_F(CalibrationPage, SettingsFormStoresOnOkOnly) {
  {
    TfrmReportProp form(dir.path().string());
    form.FManager = &tool->Calibration;
    form.reject();
  }
  EXPECT_FALSE(FileExists(dir.file("reports.ini")));
  EXPECT_FALSE(FileExists(dir.file("nominal.ini")));

  TfrmReportProp form(dir.path().string());
  form.FManager = &tool->Calibration;
  // The tool's look, with the nominal grids' own row height and font size.
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_FALSE(form.Grid(1)->showGrid());
  EXPECT_EQ(form.Grid(1)->verticalHeader()->defaultSectionSize(), 18);
  EXPECT_EQ(form.Grid(2)->font().pointSize(), 10);
  form.Grid(1)->item(0, 1)->setText("-5");
  form.Grid(1)->item(1, 1)->setText("-");  // no integer: the value stays
  form.Grid(2)->item(8, 0)->setCheckState(Qt::Checked);
  EXPECT_EQ(form.Grid(1)->item(0, 1)->text().toStdString(), std::string(12, ' ') + "-5");
  EXPECT_EQ(form.Grid(1)->item(1, 1)->text().toStdString(), std::string(10, ' ') + "-25");
  form.findChild<QLineEdit*>("aeMainUser")->setText("Bench 2");
  form.accept();
  const TMemIniFile nominal(dir.file("nominal.ini"));
  EXPECT_EQ(nominal.ReadInteger("ADC0", "VAL", 0), -5);
  EXPECT_EQ(nominal.ReadInteger("ADC1", "VAL", 0), -25);
  EXPECT_EQ(nominal.ReadInteger("TC8", "USE", 0), 1);
  EXPECT_EQ(tool->Calibration.AdcNominals[0], -5);
  const TMemIniFile reports(dir.file("reports.ini"));
  EXPECT_EQ(reports.ReadString("GENERAL", "USER", ""), "Bench 2");
  EXPECT_EQ(reports.ReadInteger("GENERAL", "REPORT NUMBER", -1), -1);
}

// OK with a settings folder taken by a regular file names both files it
// could not write.
TEST_F(CalibrationPage, SettingsFormNamesTheFilesItCannotWrite) {
  qdektest::writeAll(dir.file("blocked"), "");
  TfrmReportProp form(dir.file("blocked"));
  form.FManager = &tool->Calibration;
  const size_t asked = messages.Requests().size();
  form.accept();
  ASSERT_EQ(messages.Requests().size(), asked + 2);
  for (size_t i = 0; i < 2; ++i) {
    const TMessageDialogRequest& box = messages.Requests()[asked + i];
    EXPECT_EQ(box.Type, mtError);
    const std::string file = dir.file(i == 0 ? "blocked/reports.ini" : "blocked/nominal.ini");
    EXPECT_EQ(box.Text.rfind("File '" + file + "' cannot be written: ", 0), 0u) << box.Text;
  }
}

// A nominal's use flag is a check box in the middle of its cell: a click
// there ticks it, a click beside it does not.
TEST_F(CalibrationPage, TheUseBoxStandsInTheMiddleOfItsCell) {
  TfrmReportProp form(dir.path().string());
  form.FManager = &tool->Calibration;
  form.show();
  QTableWidget* grid = form.Grid(1);
  QTableWidgetItem* use = grid->item(0, 0);  // -40 V, not used by default
  ASSERT_EQ(use->checkState(), Qt::Unchecked);
  const QRect cell = grid->visualItemRect(use);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 5, cell.center().y()));
  EXPECT_EQ(use->checkState(), Qt::Unchecked);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(use->checkState(), Qt::Checked);
  form.accept();
  EXPECT_EQ(TMemIniFile(dir.file("nominal.ini")).ReadInteger("ADC0", "USE", 0), 1);
}
