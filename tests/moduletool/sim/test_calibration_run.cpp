#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "ModuleSimFixture.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"

using namespace qdek::moduletool;
using qdektest::ModuleSim;

namespace {

class CalibrationRun : public ModuleSim {
 public:
  void SetUp() override {
    ModuleSim::SetUp();
    start({1});
    module = modules[0];
    module->calibrationFramePeriodUs = 5000;  // 200 frames/s per channel
    tool->Clock = [] { return EncodeDate(2024, 2, 29) + simbus::world().nowMs() / 86400000.0; };
    tool->IniFolder = dir.path().string();
    tool->LogFolder = dir.path().string();
    tool->Pages.SerialNumber = "0001A2B3";
    // The Calibration page's entry reads the revision number first.
    tool->ReadIdentity(cmd::InquireRevision);
  }

  // One safety-timer tick in calibration mode: 100 ms of traffic, then the display.
  void tick() {
    for (int i = 0; i < 100; ++i) {
      simbus::world().advanceMs(1);
      netquay->Pump();
    }
    tool->RefreshCalibrationDisplay();
  }

  // Feeds the reference value and measures one point into a table column.
  void measure(int channel, int column, int nominalIndex, int32_t counts) {
    module->inputs.calibration[static_cast<size_t>(channel)] = counts;
    tool->SelectCalibrationCell(channel, column, nominalIndex);
    for (int i = 0; i < 20 && !tool->FOffsetOk; ++i) tick();
    ASSERT_TRUE(tool->FOffsetOk) << channel;
    tool->epbStartCalClick();
    ASSERT_TRUE(tool->FCalibrating);
    for (int i = 0; i < 200 && tool->FCalibrating; ++i) tick();
    ASSERT_FALSE(tool->FCalibrating);
  }

  simbus::SimIoModule* module = nullptr;
};

int32_t adcCounts(double volts) { return int32_t(std::lround(volts * 1000 / 0.265249)); }

}  // namespace

TEST_F(CalibrationRun, PointsWrittenLoadBackAndTheReportIsLaidOut) {
  tool->SetCalibrationMode(true);
  ASSERT_TRUE(tool->FCalibrationMode);
  EXPECT_EQ(module->state(), simbus::SimIoModule::Calibrating);
  module->inputs.calibrationNoise[0] = 2;
  measure(0, 1, 2, adcCounts(-12.0));
  measure(0, 2, 6, adcCounts(12.0));
  measure(8, 1, 1, -50 * 64);  // TC0 at -50 degC
  measure(8, 2, 4, 100 * 64);
  EXPECT_TRUE(tool->FCalTableModified);
  EXPECT_EQ(tool->Calibration.Channel(0).Points[6].Column, 2);
  EXPECT_NEAR(tool->Calibration.Channel(0).Points[6].Value, 12.0, 0.001);

  requests();
  tool->CommitCalibrationTable();
  EXPECT_EQ(comments(smDone).back(), "Calibration table was saved.");
  ASSERT_EQ(module->calPoints[0].size(), 2u);
  ASSERT_EQ(module->calPoints[8].size(), 2u);
  EXPECT_TRUE(module->calPoints[1].empty());

  // The report.
  const std::string report = dir.file("Calibration/Calibration_Report_SN_0001A2B3_29-02-24.txt");
  ASSERT_EQ(tool->LastReportFile, report);
  const std::string text = qdektest::readAll(report);
  EXPECT_EQ(text.rfind("\t\t\tQ-Dek Calibration report\r\n\t\t\tReport number: 1\r\n\r\n", 0), 0u);
  EXPECT_NE(text.find("Serial Number    : 0x0001A2B3\r\n"), std::string::npos);
  EXPECT_NE(text.find("Ch   Nominal  [V] Measured  [V] Noise [mV]      Nominal  [V] Measured  [V] Noise [mV]\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("ADC0          -12 -12.0001"), std::string::npos) << text;
  EXPECT_NE(text.find("Ch   Nominal [\xB0"
                      "C] Measured [\xB0"
                      "C]"),
            std::string::npos);
  EXPECT_NE(text.find("ADC0 -9 +9      Pass\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ADC1 -9 +9      Fail (no calibration)\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TC0  -200 +1300 Pass\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\t\t\tCalibration due date: 28-02-2025\r\n"), std::string::npos);
  EXPECT_NE(text.find("User      : Tamrix Q-Dek Cal\r\nSignature :\r\n"), std::string::npos);
  TMemIniFile reports(dir.file("reports.ini"));
  EXPECT_EQ(reports.ReadInteger("GENERAL", "REPORT NUMBER", 0), 2);

  // Leave and come back: the points load from the module under their nominals.
  tool->SetCalibrationMode(false);
  EXPECT_EQ(module->state(), simbus::SimIoModule::Waiting);
  tool->SetCalibrationMode(true);
  EXPECT_EQ(comments(smDone).back(), "Calibration table was loaded.");
  const auto& adc = tool->Calibration.Channel(0);
  EXPECT_TRUE(adc.Points[2].FromModule);
  EXPECT_TRUE(adc.Points[6].FromModule);
  EXPECT_NEAR(adc.Points[6].Value, 12000, 1);  // millivolts from the module
  EXPECT_EQ(adc.Status, 3);
  EXPECT_TRUE(tool->Calibration.Channel(8).Points[1].FromModule);
  EXPECT_TRUE(tool->LogLines.empty());
}

TEST_F(CalibrationRun, PointsTheModuleDoesNotTakeAreReported) {
  tool->SetCalibrationMode(true);
  measure(1, 1, 3, adcCounts(-9.0));
  measure(1, 2, 5, adcCounts(9.0));
  module->silentFor[240] = -1;  // no answer to 240/6 any more
  tool->CommitCalibrationTable();
  EXPECT_EQ(comments(smError),
            (std::vector<std::string>{"Cannot set point 1 for channel ADC1.", "Calibration table was not saved."}));
  EXPECT_EQ(tool->Calibration.Channel(1).Status, 2);
}

// The report written, a report number that cannot be kept (the settings
// folder taken by a regular file) is named: the next report would take it
// again.
TEST_F(CalibrationRun, AReportNumberThatCannotBeKeptIsNamed) {
  qdektest::writeAll(dir.file("blocked"), "");
  tool->IniFolder = dir.file("blocked");
  tool->SetCalibrationMode(true);
  measure(0, 1, 2, adcCounts(-12.0));
  measure(0, 2, 6, adcCounts(12.0));
  tool->CommitCalibrationTable();
  EXPECT_EQ(comments(smDone).back(), "Calibration table was saved.");
  EXPECT_TRUE(FileExists(tool->LastReportFile));
  const auto errors = comments(smError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("File '" + dir.file("blocked/reports.ini") + "' cannot be written: ", 0), 0u) << errors[0];
}

TEST_F(CalibrationRun, ReadingsOutsideTheOffsetWindowAskBeforeMeasuring) {
  tool->SetCalibrationMode(true);
  module->inputs.calibration[0] = adcCounts(5.0);
  tool->SelectCalibrationCell(0, 1, 6);  // 12 V expected
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_FALSE(tool->FOffsetOk);
  std::vector<std::string> asked;
  tool->AskYesNo = [&](const std::string& t) {
    asked.push_back(t);
    return true;  // OK: nothing starts
  };
  tool->epbStartCalClick();
  EXPECT_FALSE(tool->FCalibrating);
  EXPECT_EQ(asked, std::vector<std::string>{"The offset has exceeded the recommended manufacturing tolerances."});
}

// In real time, as the program runs the simulated modules, the sample frames
// keep the module's pace however seldom the world catches up with the clock:
// a tenth of a second at 10 ms per channel is 10 frames of each channel.
TEST_F(CalibrationRun, SampleFramesKeepTheirPaceInRealTime) {
  module->calibrationFramePeriodUs = 10000;
  tool->SetCalibrationMode(true);
  ASSERT_TRUE(tool->FCalibrationMode);
  auto& w = simbus::world();
  w.setRealTime(true);
  std::vector<int> frames(18);
  tool->OnCalibrationSample = [&](int channel, const uint8_t*) { ++frames[static_cast<size_t>(channel)]; };
  netquay->Pump();
  std::fill(frames.begin(), frames.end(), 0);
  // The world is reached twice in 100 ms, as a busy window might.
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w.sync();
    netquay->Pump();
  }
  w.setRealTime(false);
  // The trace hands its frames over on every other tick of its own.
  for (int i = 0; i < 2; ++i) {
    w.advanceMs(10);
    netquay->Pump();
  }
  EXPECT_GE(frames[0], 9);
  EXPECT_GE(frames[8], 9);
}

// The report is written off the caller's thread: its steps end with the
// file opened for the user once it is written, or with the failure told and
// the report number kept.
TEST_F(CalibrationRun, TheReportIsOpenedOnceWrittenAndAFailureIsTold) {
  std::vector<std::string> opened;
  tool->OpenDocument = [&](const std::string& file) { opened.push_back(file); };
  const std::string unwritable = dir.file("no such folder/report.txt");
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable);
    opened.clear();
    tool->LastReportFile.clear();
    tool->ChooseReportFile = [&](const std::string& proposed) { return writable ? proposed : unwritable; };
    const int number = TMemIniFile(dir.file("reports.ini")).ReadInteger("GENERAL", "REPORT NUMBER", 1);
    const size_t errors = comments(smError).size();
    std::string written;
    TSteps steps = tool->CalibrationReportSteps(&written);
    for (int pause = 0; steps.Step(pause);) EXPECT_TRUE(opened.empty());
    const int after = TMemIniFile(dir.file("reports.ini")).ReadInteger("GENERAL", "REPORT NUMBER", 1);
    if (writable) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0], written);
      EXPECT_EQ(tool->LastReportFile, written);
      EXPECT_TRUE(FileExists(written));
      EXPECT_EQ(after, number + 1);
      EXPECT_EQ(comments(smError).size(), errors);
    } else {
      EXPECT_TRUE(opened.empty());
      EXPECT_TRUE(written.empty());
      EXPECT_TRUE(tool->LastReportFile.empty());
      EXPECT_EQ(after, number);
      ASSERT_EQ(comments(smError).size(), errors + 1);
      EXPECT_EQ(comments(smError).back(), "The calibration report could not be written.");
    }
  }
}

// The due date is the report date plus REPORT NEXT months, the day kept
// within the month; a due date whose year no date can hold writes no report
// and keeps the report number.
TEST_F(CalibrationRun, TheDueDateFollowsReportNextAndAYearOutOfRangeWritesNoReport) {
  struct Case {
    int months;
    const char* due;  // nullptr: no report
  };
  const Case cases[] = {{12, "28-02-2025"},    {-1, "29-01-2024"}, {-24277, "29-01-0001"},
                        {95710, "29-12-9999"}, {-24278, nullptr},  {95711, nullptr},
                        {120000, nullptr},     {-100000, nullptr}, {2147483647, nullptr}};
  const std::string reports = dir.file("reports.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.months);
    qdektest::writeAll(reports, "[GENERAL]\r\nREPORT NEXT=" + std::to_string(c.months) + "\r\nREPORT NUMBER=7\r\n");
    const std::string file = dir.file("report " + std::to_string(c.months) + ".txt");
    tool->ChooseReportFile = [&](const std::string&) { return file; };
    const size_t errors = comments(smError).size();
    tool->WriteCalibrationReport();
    const int number = TMemIniFile(reports).ReadInteger("GENERAL", "REPORT NUMBER", 0);
    if (c.due) {
      EXPECT_NE(qdektest::readAll(file).find(std::string("\t\t\tCalibration due date: ") + c.due + "\r\n"),
                std::string::npos);
      EXPECT_EQ(number, 8);
      EXPECT_EQ(comments(smError).size(), errors);
    } else {
      EXPECT_FALSE(FileExists(file));
      EXPECT_EQ(number, 7);
      ASSERT_EQ(comments(smError).size(), errors + 1);
      EXPECT_NE(comments(smError).back().find("due date"), std::string::npos);
    }
  }
}

// The report holds one byte per character in the code page.
TEST_F(CalibrationRun, TheReportIsWrittenInTheCodePage) {
  qdektest::writeAll(dir.file("reports.ini"), "[GENERAL]\r\nUSER=M\xC3\xBCller\r\n");
  tool->ChooseReportFile = [&](const std::string& proposed) { return proposed; };
  const std::string file = tool->WriteCalibrationReport();
  const std::string text = qdektest::readAll(file);
  EXPECT_NE(text.find("User      : M\xFCller\r\n"), std::string::npos);
  EXPECT_NE(text.find("Noise Level [\xB0"
                      "C]"),
            std::string::npos);
  EXPECT_EQ(text.find_first_of("\xC2\xC3"), std::string::npos);
}
