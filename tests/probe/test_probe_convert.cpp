// qdek-probe convert: full exports through the recording converter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../recording/YvdTestRecording.h"
#include "MdfFixture.h"
#include "PinFixture.h"
#include "TestSupport.h"

namespace {

class ProbeConvert : public ::testing::Test {
 protected:
  ProbeConvert() {
    fixtures::PinFileSpec spec;
    for (const char* name : {"Speed", "Rpm"}) {
      fixtures::PinChannelSpec channel;
      channel.name = name;
      for (uint32_t ms = 0; ms <= 1000; ms += 100)
        channel.samples.push_back({ms, ms / 10.0, fixtures::DoubleBytes(ms / 10.0)});
      channel.lastTime = 1000;
      spec.channels.push_back(channel);
    }
    EXPECT_TRUE(fixtures::WritePinFile(pin, spec));
  }
  qdektest::RunResult Convert(const std::string& options) {
    return qdektest::run(qdektest::probePath() + " convert '" + pin + "' " + options + " 2>&1");
  }
  qdektest::TempDir dir;
  std::string pin = dir.file("a.pin");
};

TEST_F(ProbeConvert, PinChannelsToMdfWithinARange) {
  const std::string out = dir.file("out.dat");
  const auto r = Convert("--format 3 --out '" + out + "' --signals Rpm --from 0.2 --to 0.6");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Export process finished successfully. File '" + out + "' has been created."), std::string::npos)
      << r.out;
  const auto read = qdektest::run(qdektest::probePath() + " read '" + out + "' --signal Rpm 2>&1");
  ASSERT_EQ(read.code, 0) << read.out;
  // Times start at the range's start; values are the samples within it.
  std::vector<double> times, values;
  std::istringstream lines(read.out);
  for (std::string line; std::getline(lines, line);) {
    times.push_back(std::stod(line.substr(0, line.find(','))));
    values.push_back(std::stod(line.substr(line.find(',') + 1)));
  }
  EXPECT_EQ(values, (std::vector<double>{20, 30, 40, 50, 60}));
  ASSERT_EQ(times.size(), 5u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.1 * i, 1e-12);
  const auto names = qdektest::run(qdektest::probePath() + " signals '" + out + "' 2>&1");
  EXPECT_EQ(names.out.find("Speed"), std::string::npos) << names.out;
  // No recording among the sources: no folder of recording indexes beside the output.
  EXPECT_FALSE(std::filesystem::exists(dir.file("Indexes")));
}

// A copy of the command in a folder of its own keeps its temporary files
// where the program would: the folder its INI file names, else "Temp"
// beside it, made only by an export that writes temporary files.
TEST(ProbeTempFolder, TheProgramsFolderMadeOnlyWhenUsed) {
  qdektest::TempDir dir;
  const std::string mdf = dir.file("a.dat");
  qdektest::writeAll(
      mdf,
      mdffix::Build(mdffix::File{.groups = {mdffix::TimedGroup(0.01, 50, {{.name = "x", .startBit = 64, .bits = 8}}, 9,
                                                               [](uint32_t r, std::vector<uint8_t>& record) {
                                                                 mdffix::PutBits(record, 64, 8, r);
                                                               })}}));
  const struct {
    std::string ini;  // the program's INI file beside the copy; empty: none
    std::string folder;
  } cases[] = {
      {"", "bin/Temp"},
      {"[nxCommonSettings]\nTempFolder=Caches\n", "bin/Caches"},
      {"[nxCommonSettings]\nTempFolder=" + dir.file("elsewhere") + "\n", "elsewhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::filesystem::remove_all(dir.file("bin"));
    std::filesystem::remove_all(dir.file("elsewhere"));
    std::filesystem::create_directories(dir.file("bin"));
    const std::string probe = dir.file("bin/qdek-probe");
    std::filesystem::copy_file(qdektest::probePath(), probe);
    std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
    if (!c.ini.empty()) qdektest::writeAll(dir.file("bin/QDekCal.ini"), c.ini);
    const auto convert = [&](const std::string& options) {
      std::string line = probe;
      line += " convert '" + mdf + "' ";
      line += options;
      line += " 2>&1";
      return qdektest::run(line);
    };
    // A MAT file of matrices streams from the source: no temporary file.
    auto r = convert("--format 4 --out '" + dir.file("a.mat") + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file(c.folder)));
    // Resampled, it goes through temporary files.
    r = convert("--format 4 --fixed 20 --out '" + dir.file("b.mat") + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file(c.folder)));
    if (c.folder != "bin/Temp") {
      EXPECT_FALSE(std::filesystem::exists(dir.file("bin/Temp")));
    }
  }
}

// The data rows of a CSV export: each row's time and first value, the value
// NaN where its cell is empty.
std::vector<std::pair<std::string, double>> CsvRows(const std::string& file) {
  std::vector<std::pair<std::string, double>> rows;
  std::istringstream lines(qdektest::readAll(file));
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    if (++number <= 5) continue;  // the header
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t comma = line.find(',');
    const size_t next = line.find(',', comma + 1);
    const std::string cell = line.substr(comma + 1, next == std::string::npos ? next : next - comma - 1);
    rows.push_back({line.substr(0, comma), cell.empty() ? NAN : std::stod(cell)});
  }
  return rows;
}

// An MDF file of two groups, 100 Hz ("fast", the record number) and 10 Hz
// ("slow", ten times its record number), times r x 0.01 and r x 0.1 as
// doubles: their common times differ in their last bits (0.3 and
// 0.30000000000000004).
TEST(ProbeConvertRows, SamplesWhoseTimesPrintTheSameAreOneRow) {
  qdektest::TempDir dir;
  const auto group = [](const char* name, double rate, uint32_t records, uint32_t factor) {
    return mdffix::TimedGroup(
        rate, records, {{.name = name, .startBit = 64, .bits = 16}}, 10,
        [factor](uint32_t r, std::vector<uint8_t>& record) { mdffix::PutBits(record, 64, 16, r * factor); });
  };
  const std::string mdf = dir.file("rates.dat");
  qdektest::writeAll(
      mdf, mdffix::Build(mdffix::File{.groups = {group("fast", 0.01, 2001, 1), group("slow", 0.1, 201, 10)}}));
  const auto r =
      qdektest::run(qdektest::probePath() + " convert '" + mdf + "' --format 8 --out '" + dir.file("o.csv") + "' 2>&1");
  ASSERT_EQ(r.code, 0) << r.out;
  std::istringstream lines(qdektest::readAll(dir.file("o.csv")));
  std::map<std::string, int> timesPrinted;
  int rows = 0, both = 0;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    if (++number <= 5) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++rows;
    ++timesPrinted[line.substr(0, line.find(','))];
    if (line.find(",,") == std::string::npos && line.back() != ',') ++both;
  }
  // Without this, a 100 Hz and a 10 Hz group print one time on two rows,
  // each half empty (0.300 among them).
  EXPECT_EQ(rows, 2001);
  EXPECT_EQ(int(timesPrinted.size()), 2001);
  EXPECT_EQ(both, 201);
  EXPECT_EQ(timesPrinted["0.300"], 1);
}

// A fixed-rate export of a time range: rows from the range's start to its
// end, each with the value the signal had at its time.
TEST(ProbeConvertRange, FixedRateRowsLieInsideTheRange) {
  qdektest::TempDir dir;
  // A 2.5 V sine of 0.5 Hz sampled every 7 ms for 20 s: the rows at every
  // 100 ms lie between samples.
  const auto sine = [](double t) { return 2.5 * std::sin(M_PI * t); };
  const std::string mdf = dir.file("sine.dat");
  qdektest::writeAll(
      mdf, mdffix::Build(mdffix::File{.groups = {mdffix::TimedGroup(0.007, 2858, {mdffix::Ch("sine", 3, 64, 64)}, 16,
                                                                    [&sine](uint32_t r, std::vector<uint8_t>& record) {
                                                                      mdffix::PutF64(record, 8, sine(r * 0.007));
                                                                    })}}));
  const std::string out = dir.file("range.csv");
  const auto r = qdektest::run(qdektest::probePath() + " convert '" + mdf +
                               "' --format 8 --fixed 100 --from 5 --to 10 --out '" + out + "' 2>&1");
  ASSERT_EQ(r.code, 0) << r.out;
  const auto rows = CsvRows(out);
  // Without this, rows run from 0 s with values extrapolated from the
  // range's first two samples (39.26 V at 0.000), and one more at 10.100.
  ASSERT_EQ(rows.size(), 51u) << qdektest::readAll(out);
  for (size_t i = 0; i < rows.size(); ++i) {
    const double t = 5 + 0.1 * double(i);
    char time[16];
    std::snprintf(time, sizeof time, "%.3f", t);
    EXPECT_EQ(rows[i].first, time);
    EXPECT_NEAR(rows[i].second, sine(t), 1e-3) << time;
  }
}

// The same from a recording: the rows at the range's edges lie between the
// samples around them, not on a line through the first or last two inside.
TEST(ProbeConvertRange, FixedRateRowsOfARecordingTakeTheSamplesNextToTheRange) {
  qdektest::TempDir dir;
  const std::string yvd = dir.file("run.yvd");
  fixture::yvd::Recording r = yvdtest::Recording(0);
  // Load at 4.5, 5.5, 6.5, 9.5 and 10.5 s of its tab.
  r.tabs[0].messages = {yvdtest::InstMessage(1000)};
  for (const auto& [ms, load] :
       std::vector<std::pair<uint32_t, uint8_t>>{{4500, 10}, {5500, 0}, {6500, 10}, {9500, 10}, {10500, 0}}) {
    fixture::yvd::Message14 m{yvdtest::kPidHandle, 1000 + ms, {}};
    m.data[3] = load;
    r.tabs[0].messages.push_back(m);
  }
  r.tabs[0].messages.push_back(yvdtest::InstMessage(13000));
  ASSERT_TRUE(fixture::yvd::WriteRecording(yvd, r));
  const std::string out = dir.file("range.csv");
  const auto run = qdektest::run(qdektest::probePath() + " convert '" + yvd +
                                 "' --signals Load --format 8 --fixed 100 --from 5 --to 10 --out '" + out + "' 2>&1");
  ASSERT_EQ(run.code, 0) << run.out;
  std::map<std::string, double> rows;
  for (const auto& [time, value] : CsvRows(out)) rows[time] = value;
  ASSERT_EQ(rows.size(), 51u) << qdektest::readAll(out);
  // Without this, 5.000 reads -5 and 10.000 reads 10.
  const std::map<std::string, double> expected = {
      {"5.000", 5}, {"5.500", 0}, {"6.000", 5}, {"8.000", 10}, {"10.000", 5}};
  for (const auto& [time, value] : expected) EXPECT_NEAR(rows[time], value, 1e-9) << time;
}

TEST_F(ProbeConvert, BadInputExitsWithTwo) {
  const std::string out = dir.file("x.dat");
  for (const std::string& options :
       std::vector<std::string>{"--format 5 --out '" + out + "'", "--format 3", "--out '" + out + "'",
                                "--format 4 --fixed 0 --out '" + out + "'"})
    EXPECT_EQ(Convert(options).code, 2) << options;
  EXPECT_EQ(
      qdektest::run(qdektest::probePath() + " convert '" + dir.file("none.pin") + "' --format 3 --out x 2>&1").code, 2);
}

}  // namespace
