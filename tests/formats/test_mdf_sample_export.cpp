// Samples of any source written to MDF: in MDF 4.11 the signals of one group
// share one data group and its time channel; every data group a wide group is
// split over reads the group from its start; MDF 3 files read back the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Mdf4Walker.h"
#include "MdfTestSupport.h"
#include "formats/MdfSampleExport.h"
#include "platform/Files.h"

namespace {

// A group's samples held in memory, handed out two at a time.
class HeldStream : public TmdfSampleStream {
 public:
  HeldStream(std::vector<double> times, std::vector<std::vector<double>> columns)
      : times_(std::move(times)), columns_(std::move(columns)) {}
  // An empty group reports a count of 0 with both times 0, because front() and back() on an empty
  // vector are undefined.
  void Span(size_t& count, double& first, double& last) override {
    count = times_.size();
    first = times_.empty() ? 0 : times_.front();
    last = times_.empty() ? 0 : times_.back();
  }
  // Copies the next run of times and the same run of each signal's column, then moves on. Five
  // samples come as 2, 2 and 1, and the call after that returns 0 with empty vectors. The time is
  // not among `values`, which has one column per signal.
  size_t Next(std::vector<double>& times, std::vector<std::vector<double>>& values) override {
    const size_t n = std::min<size_t>(2, times_.size() - at_);
    times.assign(times_.begin() + long(at_), times_.begin() + long(at_ + n));
    values.resize(columns_.size());
    for (size_t k = 0; k < columns_.size(); ++k)
      values[k].assign(columns_[k].begin() + long(at_), columns_[k].begin() + long(at_ + n));
    at_ += n;
    return n;
  }

 private:
  std::vector<double> times_;
  std::vector<std::vector<double>> columns_;
  // Only moves forward: a second pass over the samples needs a new stream.
  size_t at_ = 0;
};

// `signals` signals of `samples` samples at 0.5 + 0.25 i; signal k's sample i is k * 1000 + i.
TmdfExportGroup Group(const std::string& prefix, size_t signals, size_t samples, int* opened = nullptr) {
  TmdfExportGroup g;
  std::vector<double> times;
  std::vector<std::vector<double>> columns(signals);
  for (size_t i = 0; i < samples; ++i) {
    times.push_back(0.5 + 0.25 * double(i));
    for (size_t k = 0; k < signals; ++k) columns[k].push_back(double(k) * 1000 + double(i));
  }
  for (size_t k = 0; k < signals; ++k) {
    g.names.push_back(prefix + std::to_string(k));
    // Only the first signal has a unit, so a unit written to the wrong channel would show.
    g.units.push_back(k == 0 ? "bar" : "");
    g.shortNames.push_back("");
  }
  // The lambda holds its own copies of the samples, so it can be called after this function has
  // returned, and each call gives a stream standing at the first sample. `opened` is kept as a
  // bare pointer, so the caller's counter must outlive the group.
  g.open = [times, columns, opened](std::string&) -> std::unique_ptr<TmdfSampleStream> {
    if (opened) ++*opened;
    return std::make_unique<HeldStream>(times, columns);
  };
  return g;
}

std::vector<double> Expected(size_t k, size_t samples) {
  std::vector<double> v;
  for (size_t i = 0; i < samples; ++i) v.push_back(double(k) * 1000 + double(i));
  return v;
}

}  // namespace

TEST(MdfSampleExport, Mdf4WritesEachGroupAsOneDataGroupWithOneTimeChannel) {
  qdektest::TempDir dir;
  std::vector<TmdfExportGroup> groups = {Group("a", 2, 5), Group("b", 1, 3)};
  // With both a long and a short name given, the channel is expected under the short one, "IAT".
  groups[0].names[1] = "Intake air temperature";
  groups[0].shortNames[1] = "IAT";
  TmdfSampleExport exporter(TmdfSampleFormat::Mdf411);
  // The origin is taken off every time: the first sample, at 0.5 s, is expected at 0, and the
  // fifth, at 1.5 s, at 1.
  exporter.TimeOrigin = 0.5;
  std::string error;
  ASSERT_TRUE(exporter.Write(dir.file("out.mf4"), groups, error)) << error;
  const mdf4walk::File f = mdf4walk::Walk(qdektest::readAll(dir.file("out.mf4")));
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.groups.size(), 2u);
  // The data groups in the file's order, which need not be the groups' own.
  const bool bFirst = f.groups[0].channels.size() == 2;
  // Group b is known by its two channels, the time and one signal; a has three.
  const mdf4walk::Group& a = f.groups[bFirst ? 1 : 0];
  const mdf4walk::Group& b = f.groups[bFirst ? 0 : 1];
  ASSERT_EQ(a.channels.size(), 3u);
  EXPECT_EQ(a.channels[0].values, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_EQ(a.channels[1].name, "a0");
  EXPECT_EQ(a.channels[1].unit, "bar");
  EXPECT_EQ(a.channels[1].values, Expected(0, 5));
  EXPECT_EQ(a.channels[2].name, "IAT");
  EXPECT_EQ(a.channels[2].values, Expected(1, 5));
  ASSERT_EQ(b.channels.size(), 2u);
  EXPECT_EQ(b.channels[0].values, (std::vector<double>{0, 0.25, 0.5}));
  EXPECT_EQ(b.channels[1].name, "b0");
  EXPECT_EQ(b.channels[1].values, Expected(0, 3));
}

// More signals than one record holds: the group goes over two data groups,
// the second reading the group again from its first sample.
TEST(MdfSampleExport, Mdf4GroupTooWideForOneRecordIsSplitAndEachPartReadsFromTheStart) {
  qdektest::TempDir dir;
  int opened = 0;
  // Wide enough to need a second data group, yet no third: the checks below count exactly two.
  const size_t signals = 8200, samples = 3;
  std::vector<TmdfExportGroup> groups = {Group("w", signals, samples, &opened)};
  TmdfSampleExport exporter(TmdfSampleFormat::Mdf411);
  std::string error;
  ASSERT_TRUE(exporter.Write(dir.file("wide.mf4"), groups, error)) << error;
  // One opening for each data group, since a stream cannot be rewound.
  EXPECT_EQ(opened, 2);
  const mdf4walk::File f = mdf4walk::Walk(qdektest::readAll(dir.file("wide.mf4")));
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.groups.size(), 2u);
  std::vector<bool> seen(signals, false);
  for (const auto& group : f.groups) {
    // No time origin is set here, so the times stay as the source gave them, and both parts must
    // start at 0.5.
    EXPECT_EQ(group.channels[0].values, (std::vector<double>{0.5, 0.75, 1}));
    for (size_t c = 1; c < group.channels.size(); ++c) {
      // The digits after the prefix give the signal's number, "w8199" being 8199, so the check
      // does not depend on which part holds which signal.
      const size_t k = std::stoul(group.channels[c].name.substr(1));
      // Must stop the test before `seen` is indexed out of range.
      ASSERT_LT(k, signals);
      seen[k] = true;
      ASSERT_EQ(group.channels[c].values, Expected(k, samples)) << k;
    }
  }
  // Every signal must have turned up in one of the parts.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), long(signals));
}

TEST(MdfSampleExport, Mdf3FilesReadBackTheSameValues) {
  for (TmdfSampleFormat format : {TmdfSampleFormat::Mdf300, TmdfSampleFormat::Mdf320}) {
    qdektest::TempDir dir;
    TmdfSampleExport exporter(format);
    std::string error;
    ASSERT_TRUE(exporter.Write(dir.file("out.mdf"), {Group("a", 1, 5), Group("b", 1, 4)}, error)) << error;
    TMDFReader reader;
    ASSERT_TRUE(reader.OpenFile(dir.file("out.mdf")));
    EXPECT_EQ(reader.GetFile(0)->id->versionNumber, format == TmdfSampleFormat::Mdf320 ? 320 : 300);
    // The two groups differ in length, so samples counted from the wrong group would show.
    for (auto [name, samples] : {std::pair{"a0", 5}, std::pair{"b0", 4}}) {
      TmdfCN* c = reader.GetFile(0)->FindChannel(name);
      ASSERT_NE(c, nullptr) << name;
      EXPECT_EQ(mdftest::AllValues(reader, c), Expected(0, size_t(samples))) << name;
      EXPECT_EQ(mdftest::AllValues(reader, c->Group()->timeChannel).front(), 0.5);
    }
  }
}

TEST(MdfSampleExport, SourcesThatCannotBeReadAndNothingToExportAreRefused) {
  qdektest::TempDir dir;
  TmdfSampleExport exporter(TmdfSampleFormat::Mdf411);
  std::string error;
  EXPECT_FALSE(exporter.Write(dir.file("none.mf4"), {}, error));
  EXPECT_EQ(error, "no signal to export");
  TmdfExportGroup broken = Group("x", 1, 2);
  // An opener reports failure by returning null and filling in the message, which Write is
  // expected to pass on unchanged.
  broken.open = [](std::string& e) -> std::unique_ptr<TmdfSampleStream> {
    e = "cannot read x";
    return nullptr;
  };
  // The readable group stands first, so the failure comes from a later one; even then no file may
  // remain under the target name.
  EXPECT_FALSE(exporter.Write(dir.file("broken.mf4"), {Group("a", 1, 2), broken}, error));
  EXPECT_EQ(error, "cannot read x");
  EXPECT_FALSE(FileExists(dir.file("broken.mf4")));
}
