// qdek-probe signals and read over a fixture recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../recording/YvdTestRecording.h"
#include "TestSupport.h"

using namespace yvdtest;

namespace {

std::vector<std::pair<double, std::string>> Lines(const std::string& out) {
  std::vector<std::pair<double, std::string>> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    lines.push_back({std::stod(line.substr(0, comma)), line.substr(comma + 1)});
  }
  return lines;
}

}  // namespace

TEST(ProbeYvdSignals, ListsAndReadsSignals) {
  qdektest::TempDir dir;
  const std::string path = dir.file("run.yvd");
  ASSERT_TRUE(fy::WriteRecording(path, Recording(200)));
  auto list = qdektest::run(qdektest::probePath() + " signals " + path);
  ASSERT_EQ(list.code, 0);
  EXPECT_EQ(list.out, "0\tLoad\t%\n1\tSpeed\tuSpeed\n2\tTorque\tuTorque\n3\tTemp\tdegC\n");

  auto all = qdektest::run(qdektest::probePath() + " read " + path + " --signal Speed");
  ASSERT_EQ(all.code, 0);
  auto lines = Lines(all.out);
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(all.out.substr(0, all.out.find('\n')), "0,500");
  EXPECT_EQ(lines[1].first, 0.01);
  EXPECT_EQ(lines[1].second, "501");

  auto window = qdektest::run(qdektest::probePath() + " read " + path + " --signal Temp --from 0.5 --to 0.7");
  ASSERT_EQ(window.code, 0);
  auto w = Lines(window.out);
  ASSERT_EQ(w.size(), 21u);
  EXPECT_EQ(w.front().first, 0.5);
  EXPECT_NEAR(std::stod(w.front().second), Temp(5500), 1e-9);

  auto thin = qdektest::run(qdektest::probePath() + " read " + path + " --signal Speed --points 10");
  ASSERT_EQ(thin.code, 0);
  auto t = Lines(thin.out);
  EXPECT_GE(t.size(), 9u);
  // A column keeps its first, its lowest and its highest sample.
  EXPECT_LE(t.size(), 3 * (10u + 3));

  EXPECT_EQ(qdektest::run(qdektest::probePath() + " read " + path + " --signal Nope 2>/dev/null").code, 2);
  EXPECT_EQ(qdektest::run(qdektest::probePath() + " signals " + dir.file("none.yvd") + " 2>/dev/null").code, 2);
}

TEST(ProbeYvdSignals, ReadsEveryTabOneAfterTheOther) {
  qdektest::TempDir dir;
  const std::string path = dir.file("run.yvd");
  // Tab 0: 200 steps of 10 ms (last sample at 1.99 s); tab 1: 100 steps from time stamp 100000.
  ASSERT_TRUE(fy::WriteRecording(path, Recording(200, true)));
  auto all = qdektest::run(qdektest::probePath() + " read " + path + " --signal Speed");
  ASSERT_EQ(all.code, 0);
  auto lines = Lines(all.out);
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.first < b.first; }));
  EXPECT_DOUBLE_EQ(lines[200].first, 1.99);
  EXPECT_NEAR(std::stod(lines[200].second), Speed(100000), 1e-9);
  EXPECT_NEAR(lines[299].first, 1.99 + 0.99, 1e-9);

  auto window = qdektest::run(qdektest::probePath() + " read " + path + " --signal Speed --from 1.995 --to 2.045");
  ASSERT_EQ(window.code, 0);
  auto w = Lines(window.out);
  ASSERT_EQ(w.size(), 5u);
  EXPECT_NEAR(std::stod(w.front().second), Speed(100010), 1e-9);

  auto thin = qdektest::run(qdektest::probePath() + " read " + path + " --signal Speed --points 30");
  ASSERT_EQ(thin.code, 0);
  auto t = Lines(thin.out);
  EXPECT_GE(t.size(), 25u);
  // A column keeps its first, its lowest and its highest sample.
  EXPECT_LE(t.size(), 3 * (30u + 3));
  EXPECT_GT(t.back().first, 2.5);
}

// A diagnostic signal's negative answers (data starting 03 7F or 02 7E) hold
// no value: they give no row, as in the thinned read and the extract.
TEST(ProbeYvdSignals, NegativeAnswersGiveNoRows) {
  qdektest::TempDir dir;
  const std::string path = dir.file("run.yvd");
  fy::Recording r = Recording(40);
  size_t loads = 0, answers = 0;
  for (auto& m : r.tabs[0].messages) {
    if (m.handle != kPidHandle) continue;
    ++loads;
    if (loads % 3 == 0)
      m.data = {0x03, 0x7F, 0x01, 0x12, 0, 0, 0, 0};
    else if (loads % 5 == 0)
      m.data = {0x02, 0x7E, 0x00, 0, 0, 0, 0, 0};
    else
      ++answers;
  }
  ASSERT_LT(answers, loads);
  ASSERT_TRUE(fy::WriteRecording(path, r));
  auto read = qdektest::run(qdektest::probePath() + " read " + path + " --signal Load");
  ASSERT_EQ(read.code, 0);
  auto lines = Lines(read.out);
  EXPECT_EQ(lines.size(), answers);
  for (const auto& line : lines) EXPECT_FALSE(line.second.empty()) << "at " << line.first;
}

TEST(ProbeYvdSignals, ARecordingOfTheLongestFileNameOpens) {
  // 255 bytes, the file system's limit: the working copies and their side
  // files take names of their own that fit, beside the recording and in the
  // temporary folder.
  qdektest::TempDir dir;
  const std::string name = std::string(251, 'r') + ".yvd";
  const std::string path = dir.file(name);
  ASSERT_TRUE(fy::WriteRecording(path, Recording(20)));
  const auto list = qdektest::run(qdektest::probePath() + " signals '" + path + "' 2>&1");
  ASSERT_EQ(list.code, 0) << list.out;
  EXPECT_EQ(list.out, "0\tLoad\t%\n1\tSpeed\tuSpeed\n2\tTorque\tuTorque\n3\tTemp\tdegC\n");
  const auto read = qdektest::run(qdektest::probePath() + " read '" + path + "' --signal Speed 2>&1");
  ASSERT_EQ(read.code, 0) << read.out;
  EXPECT_EQ(std::count(read.out.begin(), read.out.end(), '\n'), 20);
}

// A conversion of a recording keeps its index data in the program's own
// folders: the target folder holds the output alone, and nothing after a
// failed write.
TEST(ProbeYvdSignals, ConvertLeavesNoIndexDataBesideTheOutput) {
  qdektest::TempDir dir;
  const std::string path = dir.file("run.yvd");
  ASSERT_TRUE(fy::WriteRecording(path, Recording(200)));
  std::filesystem::create_directories(dir.file("bin"));
  const std::string probe = dir.file("bin/qdek-probe");
  std::filesystem::copy_file(qdektest::probePath(), probe);
  std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
  for (const char* space : {"", "QDEK_PROBE_DISK_SPACE=100 "}) {
    SCOPED_TRACE(space);
    const std::string target = dir.file("out");
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    const auto r = qdektest::run(std::string(space) + probe + " convert '" + path + "' --format 8 --out '" + target +
                                 "/run.csv' 2>&1");
    if (!*space) {
      EXPECT_EQ(r.code, 0) << r.out;
    }
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(target))
      entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, *space ? std::vector<std::string>{} : std::vector<std::string>{"run.csv"});
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("Indexes")));
}
