// Writers meeting a full disk: the export fails with the writer's own text
// and a non-zero exit, the file that was there stays whole and no temporary
// file is left beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Files.h"

namespace {

using qdektest::probePath;
using qdektest::readAll;
using qdektest::run;
using qdektest::writeAll;

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  ListFolder(folder, names);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProbeFullDisk, ExportsFailLoudlyAndKeepTheOldFile) {
  qdektest::TempDir sources;
  const std::string pin = sources.file("live.pin");
  ASSERT_EQ(run(probePath() + " pin-live --channels 3 --period 10 --seconds 20 --out '" + pin + "'").code, 0);
  // The converter's MAT and CSV exports read recordings and MDF files.
  const std::string mdf = sources.file("source.mdf");
  ASSERT_EQ(run(probePath() + " export '" + pin + "' --format mdf300 --out '" + mdf + "'").code, 0);
  struct Case {
    std::string name, file, command;
  };
  const std::vector<Case> cases = {
      {"MDF 4.11", "out.mf4", "export '" + pin + "' --format mdf411 --out "},
      {"MDF 3", "out.mdf", "export '" + pin + "' --format mdf300 --out "},
      {"converter MDF", "out.mdf", "convert '" + mdf + "' --format 3 --out "},
      {"MAT", "out.mat", "convert '" + mdf + "' --format 4 --out "},
      {"MAT structure", "out.mat", "convert '" + mdf + "' --format 6 --out "},
      {"MAT extended structure", "out.mat", "convert '" + mdf + "' --format 7 --out "},
      {"CSV", "out.csv", "convert '" + mdf + "' --format 8 --out "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qdektest::TempDir dir;
    const std::string target = dir.file(c.file);
    writeAll(target, "the user's earlier file");
    const std::string line = probePath() + " " + c.command + "'" + target + "'";
    // The same export with room enough works, so the failure below is the disk's.
    {
      qdektest::TempDir roomy;
      const auto fine = run(probePath() + " " + c.command + "'" + roomy.file(c.file) + "' 2>&1");
      ASSERT_EQ(fine.code, 0) << fine.out;
      if (c.command.rfind("convert", 0) == 0) {
        ASSERT_NE(fine.out.find("finished successfully"), std::string::npos) << fine.out;
      }
    }
    const auto r = run("QDEK_PROBE_DISK_SPACE=3000 " + line + " 2>&1");
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("error: "), std::string::npos) << r.out;
    // The message names the file that could not be written (the export's, or
    // one of its temporary files) and says why: the disk is full.
    EXPECT_NE(r.out.find("error: File /"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no space left on the disk"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("finished successfully"), std::string::npos) << r.out;
    EXPECT_EQ(readAll(target), "the user's earlier file");
    // Nothing but the earlier file.
    EXPECT_EQ(Entries(dir.path().string()), std::vector<std::string>{c.file});
  }
}

// A writer that cannot create its file names the file and the cause on
// standard error, beside its own message, and exits non-zero.
TEST(ProbeFullDisk, WritersNameTheFileTheyCannotCreateAndWhy) {
  qdektest::TempDir dir;
  const std::string pin = dir.file("live.pin");
  ASSERT_EQ(run(probePath() + " pin-live --channels 1 --period 10 --seconds 1 --out '" + pin + "'").code, 0);
  writeAll(dir.file("a.hex"), ":0400000001020304F2\r\n:00000001FF\r\n");
  const std::string missing = dir.file("no such folder") + "/";
  const struct {
    std::string command, target, message;
    int code;
  } cases[] = {
      {"export '" + pin + "' --format mdf300 --out ", missing + "out.mdf", "File cannot be created.", 1},
      {"export '" + pin + "' --format mdf411 --out ", missing + "out.mf4", "File cannot be created.", 1},
      {"hex-roundtrip '" + dir.file("a.hex") + "' ", missing + "out.hex", "Error in saving Intel file", 2},
      {"pin-live --channels 1 --period 10 --seconds 1 --out ", missing + "out.pin",
       "qdek-probe pin-live: cannot create the PIN file", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto r = run(probePath() + " " + c.command + "'" + c.target + "' 2>'" + dir.file("err") + "'");
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    const std::string err = readAll(dir.file("err"));
    EXPECT_NE(err.find(c.message + " (" + c.target + ": its folder does not exist)"), std::string::npos) << err;
  }
}

}  // namespace
