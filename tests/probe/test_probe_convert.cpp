// qdek-probe convert: full exports through the recording converter.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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
