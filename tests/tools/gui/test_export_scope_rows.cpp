// The rows of the scope's CSV export: samples of one time are one row,
// whichever group of the file they come from.
#include "ExportTestScope.h"

#include <QAction>
#include <map>

#include "MdfFixture.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/CUnitNXScopeExport.h"
#include "tools/gui/CUnitNXConverterWindows.h"

namespace {

// "fast" (the record number) every 10 ms and "slow" (ten times its record
// number) every 100 ms: r x 0.01 and r x 0.1 as Doubles, so that the groups'
// common times differ in their last bits (0.3 and 0.30000000000000004).
std::string TwoRates(uint32_t seconds) {
  mdffix::Channel fast;
  fast.name = "fast";
  fast.startBit = 64;
  fast.bits = 16;
  mdffix::Channel slow = fast;
  slow.name = "slow";
  mdffix::File f;
  f.groups.push_back(mdffix::TimedGroup(0.01, seconds * 100 + 1, {fast}, 10, [](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutBits(rec, 64, 16, r);
  }));
  f.groups.push_back(mdffix::TimedGroup(0.1, seconds * 10 + 1, {slow}, 10, [](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutBits(rec, 64, 16, r * 10);
  }));
  return mdffix::Build(f);
}

struct ScopeCsvRows : exporttest::ScopeFixture {};

TEST_F(ScopeCsvRows, SamplesOfOneTimeAreOneRow) {
  ScopeFixture& scope = *this;
  WireScopeExport(*scope.frame, std::make_shared<TRecordingConverter>(), scope.frame.get());
  qdektest::writeAll(scope.dir.file("rates.dat"), TwoRates(20));
  scope.Open(scope.dir.file("rates.dat"));
  scope.saveAs = scope.dir.file("rows.csv");
  scope.saveFilter = 1;
  scope.frame->Action("actExport")->trigger();
  // Per printed time, the rows and the cells they fill. Without this, a
  // 100 Hz and a 10 Hz group print one time on two rows, each half empty.
  const auto py = qdektest::run(
      "/usr/bin/python3 -c \"import csv, sys, collections\n"
      "rows = [r for r in csv.reader(open(sys.argv[1], newline='')) if r and r[0].replace('.', '').isdigit()]\n"
      "times = collections.Counter(r[0] for r in rows)\n"
      "slow = [r for r in rows if r[2] != '']\n"
      "print(len(rows), max(times.values()), len(slow), all(r[1] == r[2] for r in slow))\" '" +
      scope.dir.file("rows.csv") + "'");
  EXPECT_EQ(py.out, "2001 1 201 True\n");
}

}  // namespace
