/*
 * Runs the probe's signals, read and export commands on MDF files and compares exit codes and
 * printed text. Apart from one stored sample file, the inputs are built here: channels give bit
 * positions in a record, a callback fills each record, and the bytes go to a temporary folder of
 * the test's own. Exports to MDF 3 are read back through the probe and compared with what it
 * prints for the source, while exports to MDF 4.11 are parsed by mdf4walk, so that their blocks
 * are checked apart from the probe's own reading. The damage tests change or cut the bytes of a
 * good file and look for the warning that names the block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "Mdf4Walker.h"
#include "MdfFixture.h"
#include "TestSupport.h"

using qdektest::probePath;
using qdektest::run;

namespace {

// Writes in.mdf with one group of five records, 0.1 s apart. A record has 14 bytes: 8 ahead of the
// channels for the time, 2 for speed from bit 64 and 4 for temp from bit 80. A channel that is
// moved or widened needs the record size and the callback changed with it.
std::string Fixture(const qdektest::TempDir& dir) {
  mdffix::File f;
  mdffix::Channel speed;
  speed.name = "speed";
  speed.startBit = 64;
  speed.bits = 16;
  mdffix::Conversion cc;
  cc.type = 0;
  cc.units = "km/h";
  // Offset, then factor: record 3 stores 30, which reads as 0.5 + 0.25 * 30 = 8.
  cc.params = {0.5, 0.25};
  speed.conversion = cc;
  mdffix::Channel temp;
  temp.name = "temp";
  temp.dataType = 2;
  temp.startBit = 80;
  temp.bits = 32;
  f.groups.push_back(mdffix::TimedGroup(0.1, 5, {speed, temp}, 14, [](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutBits(rec, 64, 16, 10 * r);
    // PutF32 takes a byte offset where PutBits takes a bit offset: byte 10 is temp's start bit 80.
    mdffix::PutF32(rec, 10, 20.5f + r, false);
  }));
  std::string path = dir.file("in.mdf");
  qdektest::writeAll(path, mdffix::Build(f));
  return path;
}

}  // namespace

TEST(ProbeMdf, ListsAndReadsSignals) {
  qdektest::TempDir dir;
  std::string in = Fixture(dir);
  auto list = run(probePath() + " signals " + in);
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, "0\tspeed\tkm/h\n1\ttemp\t\n");
  // The lower bound is inclusive, as the sample at 0.1 is printed. The fourth time is 3 * 0.1,
  // which in doubles is 0.30000000000000004, and the text keeps all its digits.
  auto read = run(probePath() + " read " + in + " --signal speed --from 0.1 --to 0.35");
  EXPECT_EQ(read.code, 0);
  EXPECT_EQ(read.out, "0.1,3\n0.2,5.5\n0.30000000000000004,8\n");
  EXPECT_EQ(run(probePath() + " read " + in + " --signal nothing 2>/dev/null").code, 2);
}

TEST(ProbeMdf, ExportsToEveryFormatAndReadsTheResultBack) {
  qdektest::TempDir dir;
  std::string in = Fixture(dir);
  // What the probe prints for the source is the reference for the MDF 3 exports below, so times
  // and values must survive an export to the last digit.
  auto all = run(probePath() + " read " + in + " --signal speed");
  auto temps = run(probePath() + " read " + in + " --signal temp");
  for (const char* format : {"mdf300", "mdf320", "mdf411"}) {
    SCOPED_TRACE(format);
    // format[3] is the major version digit: '4' in "mdf411" and '3' in the other two.
    std::string out = dir.file(std::string("out_") + format + (format[3] == '4' ? ".mf4" : ".mdf"));
    auto e = run(probePath() + " export " + in + " --format " + format + " --out " + out);
    ASSERT_EQ(e.code, 0);
    if (format[3] == '4') {
      mdf4walk::File f = mdf4walk::Walk(qdektest::readAll(out));
      ASSERT_EQ(f.error, "");
      // Both channels share their source group's times: one data group, one time channel.
      ASSERT_EQ(f.groups.size(), 1u);
      ASSERT_EQ(f.groups[0].channels.size(), 3u);
      // Channel 0 is the group's time channel. The doubles are compared exactly, which works
      // because the times are written here with the digits that the multiplication by 0.1 gives.
      EXPECT_EQ(f.groups[0].channels[0].values, (std::vector<double>{0, 0.1, 0.2, 0.30000000000000004, 0.4}));
      const auto& speed = f.groups[0].channels[1];
      EXPECT_EQ(speed.name, "speed");
      EXPECT_EQ(speed.unit, "km/h");
      EXPECT_EQ(speed.values, (std::vector<double>{0.5, 3, 5.5, 8, 10.5}));
      EXPECT_EQ(f.groups[0].channels[2].name, "temp");
      EXPECT_EQ(f.groups[0].channels[2].values, (std::vector<double>{20.5, 21.5, 22.5, 23.5, 24.5}));
      continue;
    }
    // A set keeps a group's channels in its own order: the later bits first.
    EXPECT_EQ(run(probePath() + " signals " + out).out, "0\ttemp\t\n1\tspeed\tkm/h\n");
    EXPECT_EQ(run(probePath() + " read " + out + " --signal speed").out, all.out);
    EXPECT_EQ(run(probePath() + " read " + out + " --signal temp").out, temps.out);
  }
  // The window from 0.2 to 0.35 holds records 2 and 3. The export counts time from the window's
  // start, so the first line is time 0 with record 2's value, 20.5 + 2 = 22.5.
  std::string part = dir.file("part.mdf");
  ASSERT_EQ(
      run(probePath() + " export " + in + " --format mdf320 --signals temp --from 0.2 --to 0.35 --out " + part).code,
      0);
  EXPECT_EQ(run(probePath() + " signals " + part).out, "0\ttemp\t\n");
  auto kept = run(probePath() + " read " + part + " --signal temp").out;
  EXPECT_EQ(kept.substr(0, kept.find('\n')), "0,22.5");
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 2);
  std::string window = dir.file("window.mf4");
  ASSERT_EQ(run(probePath() + " export " + in + " --format mdf411 --from 0.2 --to 0.35 --out " + window).code, 0);
  mdf4walk::File w = mdf4walk::Walk(qdektest::readAll(window));
  ASSERT_EQ(w.error, "");
  ASSERT_EQ(w.groups.size(), 1u);
  ASSERT_EQ(w.groups[0].channels.size(), 3u);
  // The expected times are written as subtractions because 0.30000000000000004 - 0.2 is not the
  // double 0.1, and the comparison is exact.
  EXPECT_EQ(w.groups[0].channels[0].values, (std::vector<double>{0.2 - 0.2, 0.30000000000000004 - 0.2}));
  EXPECT_EQ(w.groups[0].channels[1].values, (std::vector<double>{5.5, 8}));
  EXPECT_EQ(w.groups[0].channels[2].values, (std::vector<double>{22.5, 23.5}));
  EXPECT_EQ(run(probePath() + " export " + in + " --format mdf5 --out x 2>/dev/null").code, 2);
}

// MDF 4 keeps one name per channel: a source's short name, not its long one.
TEST(ProbeMdf, ExportToMdf4NamesChannelsByTheirShortNames) {
  qdektest::TempDir dir;
  mdffix::File f;
  mdffix::Channel temp;
  temp.name = "IAT";
  // The two names differ so that an export that took the long one would fail the name check below.
  temp.longName = "Intake air temperature";
  temp.startBit = 64;
  temp.bits = 8;
  f.groups.push_back(mdffix::TimedGroup(
      0.1, 3, {temp}, 9, [](uint32_t r, std::vector<uint8_t>& rec) { mdffix::PutBits(rec, 64, 8, 20 + r); }));
  const std::string in = dir.file("in.mdf"), out = dir.file("out.mf4");
  qdektest::writeAll(in, mdffix::Build(f));
  ASSERT_EQ(run(probePath() + " export " + in + " --format mdf411 --out " + out).code, 0);
  mdf4walk::File written = mdf4walk::Walk(qdektest::readAll(out));
  ASSERT_EQ(written.error, "");
  ASSERT_EQ(written.groups.size(), 1u);
  ASSERT_EQ(written.groups[0].channels.size(), 2u);
  EXPECT_EQ(written.groups[0].channels[1].name, "IAT");
  EXPECT_EQ(written.groups[0].channels[1].values, (std::vector<double>{20, 21, 22}));
}

TEST(ProbeMdf, DamagedFilesSayWhichBlockIsDamaged) {
  qdektest::TempDir dir;
  const std::string sound = qdektest::readAll(Fixture(dir));
  // The search starts at 64 to pass over the identification block at the head of the file, so that
  // it finds the channel group block.
  const size_t cg = sound.find("CG", 64);
  ASSERT_NE(cg, std::string::npos);
  struct Case {
    const char* name;
    // Changes one byte in place. The first case goes from the last "temp" over the 32-byte name,
    // the 128-byte description and the 2-byte start bit to the channel's bit count, and turns 32
    // into 12. The second raises the low byte of the group's record count from 5 to 100. It
    // captures cg, so the field is a std::function and not a plain function pointer.
    std::function<void(std::string&)> damage;
    const char* signal;
    // A channel that was left out cannot be read, which gives 2. With too high a record count the
    // records present still read, which gives 0 along with the warning.
    int code;
    const char* text;
  } cases[] = {
      // A float channel of 12 bits cannot be read: it is left out.
      {"bits", [](std::string& b) { b[b.rfind(std::string("temp")) + 32 + 128 + 2] = 12; }, "temp", 2,
       "is damaged: Channel block: "},
      // More records than the data block can hold: the others still read.
      {"count", [&](std::string& b) { b[cg + 22] = 100; }, "speed", 0,
       "is damaged: Data group block: \"count.mdf\", data group 1 (\"speed\", \"temp\") declares 100 records, but "
       "the file holds at most 5."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh copy, so no damage carries over to the next.
    std::string bytes = sound;
    c.damage(bytes);
    // The case's name is also the file's name, and the text expected for "count" quotes it as
    // count.mdf.
    const std::string path = dir.file(std::string(c.name) + ".mdf");
    qdektest::writeAll(path, bytes);
    auto read = run(probePath() + " read " + path + " --signal " + c.signal + " 2>&1");
    EXPECT_EQ(read.code, c.code);
    EXPECT_NE(read.out.find(c.text), std::string::npos) << read.out;
    // A signal lost to damage must not be reported as if the user had mistyped its name.
    EXPECT_EQ(read.out.find("no signal named"), std::string::npos) << read.out;
  }
}

// A file of another tool cut inside its last group: the warning gives every
// note the reader made, in its order, the block the cut stopped and then the
// group it left out, and the groups before it still read.
TEST(ProbeMdf, ACutFileNamesTheBlockAndTheGroupItLeftOut) {
  qdektest::TempDir dir;
  const std::string bytes =
      qdektest::readAll(std::string(QDEK_SOURCE_DIR) + "/tests/formats/field/three-groups-300.mdf");
  const size_t last = bytes.rfind("CG");
  ASSERT_NE(last, std::string::npos);
  const std::string path = dir.file("cut.mdf");
  // Keeps 13 bytes of the last channel group block: its identifier and size are there, but the
  // block ends before the size it declares.
  qdektest::writeAll(path, bytes.substr(0, last + 13));

  auto read = run(probePath() + " read " + path + " --signal Sine 2>&1");
  EXPECT_EQ(read.code, 0);
  const std::vector<std::string> notes{
      "is damaged: Channel group block: Block size is larger than available bytes in file.",
      "\"cut.mdf\", data group 3: Only 0 channel groups from 1 are read. Next one cannot be read. Its channel group "
      "is left out with its channels."};
  // Each search starts behind the note found before it, so the loop checks the order of the notes
  // as well as their presence. Where it ends, no second warning may follow.
  size_t at = 0;
  for (const std::string& note : notes) {
    const size_t found = read.out.find(note, at);
    ASSERT_NE(found, std::string::npos) << note << "\n" << read.out.substr(0, 600);
    at = found + note.size();
  }
  EXPECT_EQ(read.out.find("warning", at), std::string::npos);
  // The warning's line and the signal's 2000 samples.
  EXPECT_EQ(std::count(read.out.begin(), read.out.end(), '\n'), 2001);
  // A signal of the group left out is missing because of the cut, as the
  // same notes say.
  auto lost = run(probePath() + " read " + path + " --signal Level 2>&1");
  EXPECT_EQ(lost.code, 2);
  EXPECT_NE(lost.out.find(notes[1]), std::string::npos) << lost.out;
}

// An MDF channel whose values are its stored numbers keeps its stored type
// in MDF 4.11, and its conversion to texts with it; a value that a conversion
// computes is written as a double.
TEST(ProbeMdf, ExportToMdf4KeepsStoredTypesAndTextConversions) {
  qdektest::TempDir dir;
  mdffix::File f;
  mdffix::Channel temp;
  temp.name = "temp";
  temp.dataType = 2;
  temp.startBit = 64;
  temp.bits = 32;
  mdffix::Channel speed;
  speed.name = "speed";
  speed.startBit = 96;
  speed.bits = 16;
  speed.conversion = mdffix::Conversion{0, "km/h", {0.5, 0.25}, {}, {}, {}, {}};
  // Here temp comes first: 8 bytes of time, the float at byte 8 (bit 64) and speed at byte 12 (bit
  // 96) make 14.
  f.groups.push_back(mdffix::TimedGroup(0.01, 3, {temp, speed}, 14, [](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutF32(rec, 8, 20.1f + float(r), false);
    mdffix::PutBits(rec, 96, 16, 10 * r);
  }));
  mdffix::Channel level;
  level.name = "level";
  level.startBit = 64;
  level.bits = 8;
  // The first range is the default for values that no other range takes: 10 and 20 lie between
  // 0..9 and 21..30 and give "unknown", while 25 gives "high".
  level.conversion = mdffix::Conversion{12, "", {}, {}, {{0, 0, "unknown"}, {0, 9, "low"}, {21, 30, "high"}}, {}, {}};
  mdffix::Channel mode;
  mode.name = "mode";
  mode.dataType = 1;
  mode.startBit = 72;
  mode.bits = 32;
  // Single values with texts and no default: -1 and 20 have one, 7 gives an empty text.
  mode.conversion = mdffix::Conversion{11, "", {}, {{-1, "off"}, {20, "on"}}, {}, {}, {}};
  mdffix::Channel ratio;
  ratio.name = "ratio";
  ratio.dataType = 3;
  ratio.startBit = 104;
  ratio.bits = 64;
  ratio.conversion = mdffix::Conversion{12, "", {}, {}, {{0, 0, "none"}, {0, 0.5, "lower"}, {0.5, 1, "upper"}}, {}, {}};
  // After the 8 bytes of time come level at byte 8, mode at byte 9 and ratio at byte 13, together
  // 21 bytes.
  f.groups.push_back(mdffix::TimedGroup(1, 3, {level, mode, ratio}, 21, [](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutBits(rec, 64, 8, std::vector<uint64_t>{10, 20, 25}[r]);
    // The cast turns -1 into the 32-bit pattern 0xFFFFFFFF, which is just as wide as the field.
    mdffix::PutBits(rec, 72, 32, uint32_t(std::vector<int32_t>{-1, 20, 7}[r]));
    mdffix::PutF64(rec, 13, std::vector<double>{0.25, 0.75, 2}[r], false);
  }));
  const std::string in = dir.file("in.mdf"), out = dir.file("out.mf4");
  qdektest::writeAll(in, mdffix::Build(f));
  ASSERT_EQ(run(probePath() + " export " + in + " --format mdf411 --out " + out).code, 0);
  mdf4walk::File written = mdf4walk::Walk(qdektest::readAll(out));
  ASSERT_EQ(written.error, "");
  // Collects the channels of both groups by name. The inner loop starts at 1 to skip each group's
  // time channel. Names must differ between the groups, or the later channel would replace the
  // earlier one.
  std::map<std::string, mdf4walk::Channel> channels;
  for (const auto& g : written.groups)
    for (size_t i = 1; i < g.channels.size(); ++i) channels[g.channels[i].name] = g.channels[i];
  struct Expected {
    const char* name;
    // MDF 4 numbers its types differently from the source: the unsigned level is 0, the signed
    // mode 2 and the floats 4.
    uint8_t dataType;
    uint32_t bits;
    uint8_t ccType;  // 255: no conversion block
    std::vector<double> values;
    std::vector<std::string> texts;
  };
  const Expected expected[] = {
      {"temp", 4, 32, 255, {20.1f, 21.1f, 22.1f}, {}},
      {"speed", 4, 64, 1, {0.5, 3, 5.5}, {}},
      {"level", 0, 8, 8, {10, 20, 25}, {"unknown", "unknown", "high"}},
      {"mode", 2, 32, 7, {-1, 20, 7}, {"off", "on", ""}},
      {"ratio", 4, 64, 8, {0.25, 0.75, 2}, {"lower", "upper", "none"}},
  };
  // Checked before the lookups, because channels[e.name] adds an empty entry for a name that is
  // absent.
  ASSERT_EQ(channels.size(), std::size(expected));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const mdf4walk::Channel& c = channels[e.name];
    EXPECT_EQ(c.dataType, e.dataType);
    EXPECT_EQ(c.bits, e.bits);
    EXPECT_EQ(c.ccType, e.ccType);
    EXPECT_EQ(c.values, e.values);
    EXPECT_EQ(c.texts, e.texts);
  }
}
