// Damaged inputs through the readers' commands: each row is a file made by the
// program's own writers and then damaged (a size, a count, a link, a cut), and
// states what the command does with it: refuse (non-zero exit, a message that
// names the file and the damage), warn-partial (what could be read, with a
// warning that says it is partial) or read (a sound file, read whole).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "YvdFixture.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "tools/MatFileWriter.h"

namespace {

using qdektest::probePath;
using qdektest::readAll;
using qdektest::run;
using qdektest::writeAll;

enum class Outcome { Refuse, WarnPartial, Read };

const char* Name(Outcome o) { return o == Outcome::Refuse ? "refuse" : o == Outcome::Read ? "read" : "warn-partial"; }

// The command's run against the row's expectation: exit code, the texts its
// output (standard error included) holds, and never "finished successfully"
// unless the row reads the file whole.
void Check(const std::string& command, Outcome outcome, int code, const std::vector<std::string>& texts) {
  SCOPED_TRACE(command + " (" + Name(outcome) + ")");
  // A reader that blocks on its input fails the row instead of the run.
  const auto r = run("timeout 60 " + command + " 2>&1");
  EXPECT_EQ(r.code, code) << r.out;
  for (const std::string& text : texts) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  if (outcome != Outcome::Read) {
    EXPECT_EQ(r.out.find("finished successfully"), std::string::npos) << r.out;
  }
  if (outcome == Outcome::WarnPartial) {
    EXPECT_NE(r.out.find("warning: "), std::string::npos) << r.out;
  }
  if (outcome == Outcome::Read) {
    EXPECT_EQ(r.out.find("warning: "), std::string::npos) << r.out;
  }
}

// A text in single quotes, for a file or signal name on a command line.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  quoted += text;
  quoted += '\'';
  return quoted;
}

// The probe's command line of these words.
std::string ProbeLine(std::initializer_list<std::string> words) {
  std::string line = probePath();
  for (const std::string& word : words) {
    line += ' ';
    line += word;
  }
  return line;
}

uint32_t U32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void PutU16(std::string& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void PutU32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// An MDF 3 file of the program's MDF writer: three channels of a live PIN
// recording, one channel group.
std::string WrittenMdf(const qdektest::TempDir& dir) {
  const std::string pin = dir.file("live.pin");
  EXPECT_EQ(run(probePath() + " pin-live --channels 3 --period 10 --seconds 2 --out '" + pin + "'").code, 0);
  const std::string mdf = dir.file("written.mdf");
  EXPECT_EQ(run(probePath() + " export '" + pin + "' --format mdf300 --out '" + mdf + "'").code, 0);
  return readAll(mdf);
}

TEST(DamagedInputs, MdfFiles) {
  qdektest::TempDir dir;
  const std::string sound = WrittenMdf(dir);
  ASSERT_GT(sound.size(), 200u);
  // The writer's first data group and its channel group (block layouts of MDF 3).
  const uint32_t dg = U32(sound, 68);
  const uint32_t cg = U32(sound, dg + 8);
  const uint32_t data = U32(sound, dg + 16);
  const uint32_t cn = U32(sound, cg + 8);
  const std::string name = run(probePath() + " signals '" + dir.file("written.mdf") + "' | head -1 | cut -f2").out;
  const std::string signal = name.substr(0, name.size() - 1);
  const auto rows = run(probePath() + " read '" + dir.file("written.mdf") + "' --signal '" + signal + "' | wc -l");
  ASSERT_EQ(rows.code, 0);
  const int records = std::stoi(rows.out);
  ASSERT_GT(records, 100);

  // Each row: what the commands on the damaged channel group's signal (read,
  // merge) do, and what the commands on the whole file (export, convert) do:
  // the file's other groups are sound.
  struct Row {
    const char* what;
    std::function<void(std::string&)> damage;
    Outcome signal, file;
    std::string text;  // in every command's output
  };
  const std::vector<Row> table = {
      {"sound", [](std::string&) {}, Outcome::Read, Outcome::Read, ""},
      // Bytes a writer reserves past the fields of a block are no damage.
      {"a channel block stated longer than its fields",
       [&](std::string& b) { PutU16(b, cn + 2, uint16_t(uint8_t(b[cn + 2]) + 256 * uint8_t(b[cn + 3]) + 4)); },
       Outcome::Read, Outcome::Read, ""},
      {"record size 0", [&](std::string& b) { PutU16(b, cg + 20, 0); }, Outcome::Refuse, Outcome::WarnPartial,
       "its records of 0 bytes cannot hold channel"},
      {"record size 0xFFFF", [&](std::string& b) { PutU16(b, cg + 20, 0xFFFF); }, Outcome::Refuse, Outcome::WarnPartial,
       "but the file holds at most 0"},
      {"data link past the end", [&](std::string& b) { PutU32(b, dg + 16, uint32_t(b.size() + 1000)); },
       Outcome::Refuse, Outcome::WarnPartial, "but the file holds at most 0"},
      {"record count 0xFFFFFFFF", [&](std::string& b) { PutU32(b, cg + 22, 0xFFFFFFFF); }, Outcome::WarnPartial,
       Outcome::WarnPartial,
       "declares 4294967295 records, but the file holds at most " + std::to_string(records) + "."},
      {"cut in its blocks", [&](std::string& b) { b.resize(data + (b.size() - data) / 2); }, Outcome::Refuse,
       Outcome::Refuse, "Data group block"},
      {"channel chain loops", [&](std::string& b) { PutU32(b, cn + 4, cn); }, Outcome::Refuse, Outcome::WarnPartial,
       "channels, but there is only 1"},
  };
  auto code = [](Outcome o) { return o == Outcome::Refuse ? 2 : 0; };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    std::string bytes = sound;
    row.damage(bytes);
    const std::string file = dir.file("damaged.mdf");
    writeAll(file, bytes);
    std::vector<std::string> texts;
    if (!row.text.empty()) texts = {file, row.text};
    const std::string readLine = ProbeLine({"read", Quoted(file), "--signal", Quoted(signal)});
    // Never past the data: no more rows than the file holds records, and
    // all of them where the records are all there.
    const auto read = run(std::string("timeout 60 ").append(readLine).append(" 2>/dev/null"));
    if (row.signal != Outcome::Refuse) {
      EXPECT_EQ(std::count(read.out.begin(), read.out.end(), '\n'), records);
    }
    Check(readLine, row.signal, code(row.signal), texts);
    Check(ProbeLine({"merge --plain", Quoted(std::string(file).append(":").append(signal))}), row.signal,
          code(row.signal), texts);
    Check(ProbeLine({"export", Quoted(file), "--format mdf300 --out", Quoted(dir.file("out.mdf"))}), row.file,
          code(row.file), texts);
    Check(ProbeLine({"convert", Quoted(file), "--format 8 --out", Quoted(dir.file("out.csv"))}), row.file,
          code(row.file), texts);
    Check(ProbeLine({"signals", Quoted(file)}), row.file, code(row.file), texts);
  }
  // One file named twice, by two paths, is refused as given twice.
  Check(ProbeLine({"export", Quoted(dir.file("written.mdf")), Quoted(dir.path().string() + "/./written.mdf"),
                   "--format mdf300 --out", Quoted(dir.file("twice.mdf"))}),
        Outcome::Refuse, 2, {"the source " + dir.path().string() + "/./written.mdf is given twice"});
}

// Readers given a path that is no regular file: the open refuses at once and
// says what the path is.
TEST(DamagedInputs, PathsThatAreNoRegularFile) {
  qdektest::TempDir dir;
  for (const char* name : {"pipe.mdf", "pipe.pin", "pipe.yvd", "pipe.csv", "pipe.hex", "pipe.yct"})
    ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0600), 0);
  ::mkdir(dir.file("folder.mdf").c_str(), 0700);
  ::mkdir(dir.file("folder.yct").c_str(), 0700);
  const std::string p = probePath() + " ";
  const std::vector<std::string> commands = {
      p + "signals '" + dir.file("pipe.mdf") + "'",
      p + "signals '" + dir.file("pipe.pin") + "'",
      p + "read '" + dir.file("pipe.yvd") + "' --signal x",
      p + "export '" + dir.file("pipe.pin") + "' --format mdf411 --out '" + dir.file("o.mf4") + "'",
      p + "export '" + dir.file("pipe.mdf") + "' --format mdf300 --out '" + dir.file("o.mdf") + "'",
      p + "convert '" + dir.file("folder.mdf") + "' --format 8 --out '" + dir.file("o.csv") + "'",
      p + "import '" + dir.file("pipe.csv") + "'",
      p + "yvd-headers '" + dir.file("pipe.yvd") + "'",
      p + "hex-roundtrip '" + dir.file("pipe.hex") + "' '" + dir.file("o.hex") + "'",
      p + "convert-value '" + dir.file("pipe.yct") + "' 1",
      p + "convert-value '" + dir.file("folder.yct") + "' 1",
      p + "convert-value /dev/null 1",
  };
  for (const std::string& command : commands) Check(command, Outcome::Refuse, 2, {"not a regular file"});
  // An empty conversion table is no table.
  ::mkdir(dir.file("tables").c_str(), 0700);
  writeAll(dir.file("tables/empty.yct"), "");
  Check(p + "convert-value '" + dir.file("tables/empty.yct") + "' 1", Outcome::Refuse, 2,
        {dir.file("tables/empty.yct") + ": the table holds no conversion points"});
}

// A CSV file as the converter's CSV export writes it, damaged in its rows.
TEST(DamagedInputs, CsvImport) {
  qdektest::TempDir dir;
  const std::string head = "Creation Time : 01/02/03\r\nTime,Speed\r\n,\r\n,\r\nsec,km/h\r\n";
  struct Row {
    const char* what;
    std::string rows;
    Outcome outcome;
    std::string text;
    std::string samples;  // the Speed line after its units (sample count, range ...), when listed
  };
  const std::vector<Row> table = {
      {"sound", "0,1\r\n0.5,2\r\n0.5,3\r\n1,4\r\n", Outcome::Read, "", "\t4\t1\t4\t0\t1\t"},
      {"last row without its line end", "0,1\r\n0.5,2\r\n1,3", Outcome::Read, "", "\t3\t1\t3\t0\t1\t"},
      {"row of three fields", "0,1\r\n0.5,2,7\r\n1,3\r\n", Outcome::Read, "", "\t3\t1\t3\t0\t1\t"},
      {"row of one field", "0,1\r\n0.5\r\n1,3\r\n", Outcome::Read, "", "\t2\t1\t3\t0\t1\t"},
      {"time goes back", "5,1\r\n1,2\r\n1,3\r\n-7,4\r\n", Outcome::WarnPartial, "line 7: the time 1 goes back from 5",
       "\t1\t"},
      {"time is nan", "0,1\r\nnan,2\r\n", Outcome::WarnPartial, "line 7: the time 'nan'", "\t1\t"},
      {"time overflows", "1e999,1\r\n", Outcome::Refuse, "line 6: the time '1e999'", ""},
      {"time too large", "0,1\r\n1e308,2\r\n", Outcome::WarnPartial, "line 7: the time '1e308'", "\t1\t"},
      {"cut in a row", "0,1\r\n0.5,2\r\n1", Outcome::WarnPartial, "line 8: the file ends inside this row", "\t2\t"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    const std::string file = dir.file("damaged.csv");
    writeAll(file, head + row.rows);
    std::vector<std::string> texts;
    if (!row.text.empty()) texts = {file, row.text};
    if (!row.samples.empty()) texts.push_back("Speed\tkm/h" + row.samples);
    Check(probePath() + " import '" + file + "'", row.outcome, row.outcome == Outcome::Refuse ? 2 : 0, texts);
  }
  // Cut inside its units line: the units as far as they go, and a warning.
  const std::string file = dir.file("cut.csv");
  writeAll(file, head.substr(0, head.size() - 4));
  Check(probePath() + " import '" + file + "'", Outcome::WarnPartial, 0,
        {file + ", line 5: the file ends inside its units line", "Speed\tkm\t0\t-\t-\t-\t-\t"});
}

// MAT files of the converter's three MAT layouts: the matrix and structure
// layouts read back and damaged, the extended structure layout refused.
TEST(DamagedInputs, MatImport) {
  qdektest::TempDir dir;
  const std::string saved = nxUtils.GetTempFolder();
  nxUtils.SetTempFolder(dir.path().string());
  auto write = [&](int layout, const std::string& file) {
    TyddSignalSet set;
    TyddRoot* root = set.AddRoot(TyddSourceItem{}, nullptr);
    root->Name = "Oil temp";
    root->Units = "degC";
    set.CreateTempFiles();
    for (double t : {0.0, 0.01, 0.02}) root->TempFile1->WriteDouble(t);
    for (double v : {90.0, 95.5, 91.0})
      if (layout == 6)
        root->TempFile2->WriteSingle(float(v));
      else
        root->TempFile2->WriteDouble(v);
    TnxMultiCacheWriter cache;
    TMatFileWriter mat(cache);
    mat.ValuePrecision = layout == 6 ? int32_t(miSINGLE) : int32_t(miDOUBLE);
    mat.SamplingRate = 10;
    return layout == 4   ? mat.ExportMatMatrices(file, set)
           : layout == 6 ? mat.ExportMatStructure(file, set)
                         : mat.ExportMatStructureExt(file, set);
  };
  std::string layouts[3];
  for (int i = 0; i < 3; ++i) {
    layouts[i] = dir.file("layout" + std::to_string(i) + ".mat");
    ASSERT_TRUE(write(i == 0 ? 4 : i == 1 ? 6 : 7, layouts[i]));
  }
  nxUtils.SetTempFolder(saved);
  const std::string matrices = readAll(layouts[0]);
  struct Row {
    const char* what;
    std::string bytes;
    Outcome outcome;
    std::string text;
  };
  std::string huge = matrices;
  // The matrix's dimensions: after the tag (8) and the array flags (16), the
  // dimensions element's tag (8).
  PutU32(huge, 128 + 8 + 16 + 8, 0xFFFFFFFF);
  PutU32(huge, 128 + 8 + 16 + 12, 0xFFFFFFFF);
  const std::vector<Row> table = {
      {"matrices", matrices, Outcome::Read, "Oil_temp\t\t3\t90\t95.5\t0\t0.02"},
      {"structure", readAll(layouts[1]), Outcome::Read, "Oil temp\tdegC\t3\t90\t95.5\t0\t0.02"},
      {"extended structure", readAll(layouts[2]), Outcome::Refuse, "field names are not 32 characters long"},
      {"dimensions 0xFFFFFFFF x 0xFFFFFFFF", huge, Outcome::Refuse,
       "\"Oil_temp\" declares 4294967295 x 4294967295 values"},
      {"cut in its data", matrices.substr(0, matrices.size() - 20), Outcome::Refuse, "runs past the end"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    const std::string file = dir.file("damaged.mat");
    writeAll(file, row.bytes);
    Check(probePath() + " import '" + file + "'", row.outcome, row.outcome == Outcome::Refuse ? 2 : 0, {row.text});
  }
}

// Intel HEX files as the HEX writer lays them out.
TEST(DamagedInputs, HexFiles) {
  qdektest::TempDir dir;
  const std::string a = ":0400000001020304F2\r\n";
  const std::string b = ":0400040005060708DE\r\n";
  const std::string other = ":0400000009020304EA\r\n";
  const std::string end = ":00000001FF\r\n";
  struct Row {
    const char* what;
    std::string text;
    Outcome outcome;
    std::string message;
  };
  const std::vector<Row> table = {
      {"sound", a + b + end, Outcome::Read, "bytes 8"},
      {"same data twice", a + a + b + end, Outcome::Read, "bytes 8"},
      {"conflicting data", a + other + end, Outcome::Refuse,
       "Address 0x00000000 is given different data by two records. (line 2)"},
      {"no end record", a + b, Outcome::WarnPartial, "ends without its end-of-file record"},
      {"records after the end record", a + end + b, Outcome::WarnPartial,
       "the records after line 2 are not part of the image"},
      {"cut in a record", a + b.substr(0, 12), Outcome::Refuse, "Error in reading data field. (line 2)"},
      {"only the end record", end, Outcome::Refuse, "no data records"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    const std::string file = dir.file("damaged.hex");
    writeAll(file, row.text);
    Check(probePath() + " hex-roundtrip '" + file + "' '" + dir.file("out.hex") + "'", row.outcome,
          row.outcome == Outcome::Refuse ? 2 : 0, {row.message});
  }
}

// DBC texts as the DBC writer lays them out, with the statements that
// readers of vehicle databases meet.
TEST(DamagedInputs, DbcFiles) {
  qdektest::TempDir dir;
  const std::string head = "VERSION \"\"\r\n\r\nNS_ :\r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n";
  const std::string one = "BO_ 256 One: 8 ECU\r\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" ECU\r\n\r\n";
  const std::string two = "BO_ 512 Two: 8 ECU\r\n SG_ B : 0|8@1+ (1,0) [0|0] \"\" ECU\r\n\r\n";
  const std::string mux =
      "BO_ 768 Mux: 8 ECU\r\n SG_ S M : 0|8@1+ (1,0) [0|0] \"\" ECU\r\n"
      " SG_ T m2M : 8|8@1+ (1,0) [0|0] \"\" ECU\r\n SG_ U m3 : 16|8@1+ (1,0) [0|0] \"\" ECU\r\n\r\n";
  const std::string mulVal = "SG_MUL_VAL_ 768 T S 2-2;\r\nSG_MUL_VAL_ 768 U T 3-3;\r\n";
  struct Row {
    const char* what;
    std::string text;
    Outcome outcome;
    int code;
    std::vector<std::string> texts;
  };
  const std::vector<Row> table = {
      {"extended multiplexing",
       head + one + mux + mulVal,
       Outcome::Read,
       0,
       {"name=T start=8", "mux=m2", "name=U start=16", "mux=m3"}},
      {"message attribute definition",
       head + one + "BA_DEF_ BO_  \"FrameGatewayNetwork\" STRING;\r\n" + two,
       Outcome::Read,
       0,
       {"name=One", "name=Two"}},
      {"attribute definitions one after another, bare LF line ends",
       head + one + "BA_DEF_ SG_  \"GenSigStartValue\" INT 0 100;\nBA_DEF_ BO_  \"FrameGatewayNetwork\" STRING;\n" +
           "BA_DEF_ EV_  \"Access\" INT 0 3;\nBA_DEF_ BO_  \"GenMsgCycleTime\" INT 0 65535;\n" + two,
       Outcome::Read,
       0,
       {"name=One", "name=Two"}},
      {"identifiers with bits above 29: their low 29 bits, or the whole number when those are 0",
       head + one + "BO_ 4294967295 Top: 8 ECU\r\n\r\n" +
           "BO_ 1073741824 Placeholder: 8 ECU\r\n SG_ P : 0|8@1+ (1,0) [0|0] \"\" ECU\r\n\r\n" + two +
           "CM_ BO_ 1073741824 \"none\";\r\n",
       Outcome::Read,
       0,
       {"message id=536870911 name=Top", "message id=1073741824 name=Placeholder", "signal id=1073741824 name=P",
        "name=Two"}},
      {"message comment without its BO_",
       head + one + "CM_ 256 \"about One;\r\nstill the comment\";\r\n" + two,
       Outcome::WarnPartial,
       1,
       {"DBC line 12: CM_ for an unknown object \"256\"; the statement is skipped", "name=One", "name=Two"}},
      {"broken signal line between two good ones",
       head +
           "BO_ 256 One: 8 ECU\r\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" ECU\r\n SG_ X : 8|8@1+ 1,0) [0|0] \"\" ECU\r\n"
           " SG_ C : 16|8@1+ (1,0) [0|0] \"\" ECU\r\n\r\n" +
           two,
       Outcome::WarnPartial,
       1,
       {"DBC line 11: signal X has no (factor,offset); the signal is left out", "name=A", "name=C", "name=B"}},
      // Without this, a length code of 264 reads as 8, a start bit of
      // 4294967304 as 8 (T's bits) and a length of -8 as -8, all without a word.
      {"length code past a byte",
       head + "BO_ 1 M: 264 ECU\r\n",
       Outcome::Refuse,
       2,
       {"DBC line 9: message length is out of range (0 to 255): \"264\""}},
      {"start bit past 32 bits",
       head + "BO_ 256 One: 8 ECU\r\n SG_ T : 8|8@1+ (1,0) [0|0] \"\" ECU\r\n" +
           " SG_ S : 4294967304|8@1+ (1,0) [0|0] \"\" ECU\r\n",
       Outcome::Refuse,
       2,
       {"DBC line 11: start bit is out of range (0 to 511): \"4294967304\""}},
      {"negative length",
       head + "BO_ 256 One: 8 ECU\r\n SG_ L : 7|-8@1+ (1,0) [0|0] \"\" ECU\r\n",
       Outcome::Refuse,
       2,
       {"DBC line 10: signal length is out of range (1 to 512): \"-8\""}},
      {"comment without its ';'",
       head + one + "CM_ \"open\r\ncomment\"\r\n" + two,
       Outcome::WarnPartial,
       0,
       {"DBC line 13: network comment without its closing ';'", "name=One", "name=Two"}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    const std::string file = dir.file("damaged.dbc");
    writeAll(file, row.text);
    Check(probePath() + " dbc-dump '" + file + "'", row.outcome, row.code, row.texts);
  }
  // The round trip keeps the multiplexing roles and values; statements the
  // reader passes over are not written again.
  writeAll(dir.file("mux.dbc"), head + one + mux + "BO_TX_BU_ 256 : ECU,Gateway;\r\n" + mulVal);
  ASSERT_EQ(run(probePath() + " dbc-roundtrip '" + dir.file("mux.dbc") + "' '" + dir.file("again.dbc") + "'").code, 0);
  const std::string again = readAll(dir.file("again.dbc"));
  EXPECT_NE(again.find("SG_ T m2 :"), std::string::npos) << again;
  EXPECT_EQ(again.find("SG_MUL_VAL_"), std::string::npos) << again;
  EXPECT_EQ(again.find("BO_TX_BU_"), std::string::npos) << again;
  EXPECT_EQ(run(probePath() + " dbc-dump '" + dir.file("again.dbc") + "'").out,
            run(probePath() + " dbc-dump '" + dir.file("mux.dbc") + "'").out);
}

// Calculated signals that cannot give a value name the signal and the reason.
TEST(DamagedInputs, CalculatedSignals) {
  qdektest::TempDir dir;
  const std::string pin = dir.file("live.pin");
  ASSERT_EQ(run(probePath() + " pin-live --channels 1 --period 10 --seconds 1 --out '" + pin + "'").code, 0);
  const std::string channel = run(probePath() + " signals '" + pin + "' | head -1 | cut -f2").out;
  const std::string input = channel.substr(0, channel.size() - 1);
  auto ccs = [&](const std::string& rate, const std::string& expression) {
    return "<?xml version=\"1.0\"?><CCS><CCS-BODY><CALCULATED-SIGNALS><SIGNAL TYPE=\"GENERIC\"><NAME>Calc</NAME>"
           "<RATE>" +
           rate + "</RATE><EXPRESSION>" + expression + "</EXPRESSION></SIGNAL></CALCULATED-SIGNALS></CCS-BODY></CCS>";
  };
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  struct Row {
    const char* what;
    std::string rate, expression;
    Outcome outcome;
    std::string text;
  };
  const std::vector<Row> table = {
      {"sound", "100", "{live.pin|" + input + "} * 0 + 6", Outcome::Read, "0,6\n0.1,6\n"},
      {"deep expression", "100", deep, Outcome::Refuse, "Calc: the expression is not used: it is longer than"},
      {"rate 1e308", "1e308", "2*3", Outcome::Refuse, "Calc: the rate \"1e308\" is neither"},
      {"rate 1e-300", "1e-300", "2*3", Outcome::Refuse, "Calc: the rate \"1e-300\" is neither"},
      {"rate -5", "-5", "2*3", Outcome::Refuse, "Calc: the rate of -5 ms is not a period above 0"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    const std::string file = dir.file("calc.ccs");
    writeAll(file, ccs(row.rate, row.expression));
    Check(ProbeLine({"calc", Quoted(file), "--source", Quoted(pin), "--signal Calc"}), row.outcome,
          row.outcome == Outcome::Refuse ? 2 : 0, {row.text});
  }
}

// Recording header tables: a reader error makes the printed tables partial.
TEST(DamagedInputs, RecordingHeaders) {
  namespace fy = fixture::yvd;
  qdektest::TempDir dir;
  fy::Structure s = fy::Structure::Simple();
  fy::Item speed;
  speed.handle = 1;
  speed.name = "Speed";
  s.modules[0].canMessages.push_back({.identifier = 0x100, .handle = 0x0101, .items = {speed}});
  fy::Recording r;
  r.yvs = fy::BuildYvs(s);
  r.daq.entries = {{.item = 1, .message = 0x0101, .position = 0}};
  r.tabs.push_back({.messages = {{0x0101, 100, {1}}}});
  const std::string whole = fy::BuildRecording(r);
  const std::string file = dir.file("rec.yvd");
  writeAll(file, whole);
  const auto sound = run(probePath() + " yvd-headers '" + file + "' 2>&1");
  ASSERT_EQ(sound.code, 0) << sound.out;
  const size_t at = sound.out.find("data offset ");
  ASSERT_NE(at, std::string::npos);
  const size_t dataOffset = std::stoul(sound.out.substr(at + 12));
  // Cut inside the datalog header, just before the data.
  writeAll(file, whole.substr(0, dataOffset - 2));
  Check(probePath() + " yvd-headers '" + file + "'", Outcome::WarnPartial, 1,
        {"error: \"rec.yvd\": Datalog header block cannot be read.", "partial"});
  // Cut inside its configuration structure: the commands that read the
  // structure alone name the file as the reader's open does.
  writeAll(file, whole.substr(0, 40));
  for (const char* command : {" yvs '", " yvd-headers '", " signals '"}) {
    const auto ran = run(probePath() + command + file + "' 2>&1");
    EXPECT_NE(ran.code, 0) << ran.out;
    for (size_t line = 0, end; line < ran.out.size(); line = end + 1) {
      end = std::min(ran.out.find('\n', line), ran.out.size());
      const std::string text = ran.out.substr(line, end - line);
      if (text.rfind("error: ", 0) == 0) {
        EXPECT_NE(text.find("rec.yvd"), std::string::npos) << ran.out;
      }
    }
  }
  // Its first data block zeroed: damage, not a data version of old.
  std::string zeroed = whole;
  std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(dataOffset), 512, '\0');
  writeAll(file, zeroed);
  Check(probePath() + " signals '" + file + "'", Outcome::Refuse, 2,
        {"YVD data block is damaged: the first data block (at byte " + std::to_string(dataOffset) +
         ") holds only zero bytes."});
}

}  // namespace
