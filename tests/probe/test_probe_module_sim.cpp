/*
 * Runs the probe's module command against simulated modules, whose number --sim gives, and checks
 * its printed lines and exit codes. The tests go through scanning, loading and committing
 * parameters, changing the bit rate, flashing, calibration, live values and the exchange of DBC
 * files. Where a command leaves a file, the test reads that too: the image dump with Python's
 * intelhex, the live recording with TPinReader, the report and the DBC file as text. Exit code 1
 * is expected where a run is refused or stopped, and 2 for arguments or a firmware file that the
 * command cannot start with.
 */
#include <gtest/gtest.h>

#include <map>

#include "TestSupport.h"
#include "formats/TPinReader.h"

using qdektest::probePath;
using qdektest::run;

TEST(ProbeModuleSim, ScanListsEveryModule) {
  // The modules' serial numbers count up with the node, from 0x0001A2B3 at node 1. The whole
  // output is compared, so an extra line fails too.
  auto r = run(probePath() + " module --sim 3 scan");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "node 1 serial 0x0001A2B3 product 0x5144656B firmware 5.26\n"
            "node 2 serial 0x0001A2B4 product 0x5144656B firmware 5.26\n"
            "node 3 serial 0x0001A2B5 product 0x5144656B firmware 5.26\n");
}

TEST(ProbeModuleSim, CommitWritesWhatTheNextLoadReads) {
  // The quotes keep "3.3 V" one argument for the shell. The parameters come back in the listing's
  // own order and not as given: pin1_edge stands before pin1_function.
  auto r = run(probePath() + " module --sim 2 commit --node 2 --page digital pin1_function=RPM pin1_edge=Falling" +
               " pin2_function=Output 'pin2_out_mode=3.3 V' out_id=0x2F0");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("pin1_edge=Falling\npin1_function=RPM\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pin2_function=Output\npin2_out_mode=3.3 V\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("out_id=0x2F0\n"), std::string::npos) << r.out;
  auto load = run(probePath() + " module --sim 1 load --page manufacturer");
  EXPECT_NE(load.out.find("serial=0001A2B3\n"), std::string::npos) << load.out;
}

// Identifiers pass the identifier box's rules: an extended one is written
// and read back; one the box refuses exits with its reason and writes
// nothing; a Commit that leaves a group unstored fails too.
TEST(ProbeModuleSim, CommitTakesWhatTheIdentifierBoxTakes) {
  // An identifier is read as hexadecimal with or without 0x and is printed with the prefix in
  // upper case. 0x1FFFFFFF is the highest that 29 bits can hold.
  auto r = run(probePath() + " module --sim 1 commit --page analog adc03_id=18ff1234 tc47_id=0x1FFFFFFF");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("adc03_id=0x18FF1234\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tc47_id=0x1FFFFFFF\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status Done: Node 1: the parameters are stored.\n"), std::string::npos) << r.out;

  // Each pair is an argument and the line it must cause. 0x20000000 is one above the 29-bit limit,
  // and 0x181 is the identifier ADC0 already sends with. The empty identifier fails at a later
  // point, when the Commit leaves the analog group unstored. The status word varies between Error,
  // Warning and Edit, but the exit code is 1 for each.
  const std::pair<const char*, const char*> refused[] = {
      {"adc03_id=0x20000000",
       "status Error: 'ADC (0-3) CAN ID' takes a CAN ID from 0x1 to 0x1FFFFFFF: 0x20000000 is refused.\n"},
      {"adc47_id=7e4", "status Error: Illegal CAN ID 7e4\n"},
      {"tc03_id=0x181", "status Warning: CAN ID 0x181 exists.\n"},
      {"adc03_id=12g", "status Edit: Not a hexidecimal value.\n"},
      {"adc03_id=", "status Error: Node 1: Commit did not store the analog channels.\n"},
  };
  for (const auto& [pair, reason] : refused) {
    r = run(probePath() + " module --sim 1 commit --page analog " + pair);
    EXPECT_EQ(r.code, 1) << pair;
    EXPECT_NE(r.out.find(reason), std::string::npos) << pair << "\n" << r.out;
  }
}

TEST(ProbeModuleSim, BitRateChangeFindsTheModulesAgain) {
  // The first line says that the change ended, the second that a search at the new rate found
  // modules.
  auto r = run(probePath() + " module --sim 2 bitrate 125");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("status Done: Changing the baud rate is done.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("modules at 125 kbit/s: found"), std::string::npos) << r.out;
}

TEST(ProbeModuleSim, BadInputExitsWithTwo) {
  // In turn: no --sim, no command, an unknown page, an unknown key, a bit rate that is not
  // offered, and a node beyond the two simulated ones.
  for (const char* args : {" module scan", " module --sim 1", " module --sim 1 load --page nowhere",
                           " module --sim 1 commit --page analog nokey=1", " module --sim 1 bitrate 333",
                           " module --sim 2 load --node 9 --page general"})
    EXPECT_EQ(run(probePath() + args + " 2>/dev/null").code, 2) << args;
}

TEST(ProbeModuleSim, FlashProgramsTheImageAndDumpsIt) {
  qdektest::TempDir dir;
  const std::string in = dir.file("fw.hex"), dump = dir.file("dump.hex");
  // Builds an image with a gap: 0x1000 bytes from address 0, then three bytes at 0x10400. The gap
  // and the short tail make the probe fill in addresses that the file lacks. Needs the intelhex
  // package for the system's Python.
  ASSERT_EQ(run("/usr/bin/python3 -c \"import intelhex\n"
                "ih=intelhex.IntelHex()\n"
                "for a in range(0,0x1000): ih[a]=(a*13)&255\n"
                "ih[0x10400]=ord('F'); ih[0x10401]=0; ih[0x10402]=27\n"
                "ih.write_hex_file('" +
                in + "')\"")
                .code,
            0);
  // Packages of 512 bytes decide where the dump ends: the three bytes at 0x10400 are filled up to
  // a whole package, so its last address is 0x10400 + 0x200 - 1 = 0x105FF, which the script below
  // checks.
  auto r = run(probePath() + " module --sim 1 flash " + in + " --package-size 512 --dump-image " + dump);
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string last = "Done: Programming is done.\n";
  // Without this check a shorter output would make the subtraction below wrap round, and substr
  // would throw.
  ASSERT_GE(r.out.size(), last.size());
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r.out;
  // What the module took equals the file's image; addresses the file lacks
  // went out as 0xFF.
  auto same =
      run("/usr/bin/python3 -c \"import intelhex,sys\n"
          "a=intelhex.IntelHex('" +
          in + "'); b=intelhex.IntelHex('" + dump +
          "')\n"
          "ok=all(b[x]==a[x] for x in a.addresses()) and all(b[x]==255 for x in b.addresses() if x not in a.todict())\n"
          "sys.exit(0 if ok and b.maxaddr()==0x105ff else 1)\"");
  EXPECT_EQ(same.code, 0);
  EXPECT_EQ(run(probePath() + " module --sim 1 flash " + dir.file("none.hex") + " 2>/dev/null").code, 2);
}

// A file that ends without its end-of-file record may have lost records at
// its end, and one with records after it is not read past it: the run asks
// first, and with nobody to say Yes the probe says so, programs nothing and
// exits with 1.
TEST(ProbeModuleSim, FlashOfAFileWithoutItsEndRecordAsksAndProgramsNothing) {
  qdektest::TempDir dir;
  const std::string file = dir.file("fw.hex");
  // Two data records of four bytes, at addresses 0 and 4. The last byte of a record is its
  // checksum: 04 + 01 + 02 + 03 + 04 is 0x0E, and 0x100 - 0x0E is F2. Whoever changes the data
  // must change it too, or the file has a second error.
  qdektest::writeAll(file, ":0400000001020304F2\r\n:0400040005060708DE\r\n");
  auto r = run(probePath() + " module --sim 1 flash " + file);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("question: The firmware file '" + file +
                       "' has no end-of-file record: it ends at line 2 and may be cut. Do you want to continue? No\n"),
            std::string::npos)
      << r.out;
  // The question must come before any programming starts, so no line may mention it.
  EXPECT_EQ(r.out.find("Programming"), std::string::npos) << r.out;

  // Records after the end record are not in the image: the same question
  // and the same answer.
  qdektest::writeAll(file, ":0400000001020304F2\r\n:00000001FF\r\n:0400040005060708DE\r\n");
  r = run(probePath() + " module --sim 1 flash " + file);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("question: The firmware file '" + file +
                       "' has its end-of-file record at line 2, before the record at line 3: the records after line "
                       "2 are not programmed. Do you want to continue? No\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Programming"), std::string::npos) << r.out;

  // The same file with its end record last (blank lines after it change
  // nothing) is programmed without a question.
  qdektest::writeAll(file, ":0400000001020304F2\r\n:0400040005060708DE\r\n:00000001FF\r\n\r\n");
  r = run(probePath() + " module --sim 1 flash " + file);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("question:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Done: Programming is done."), std::string::npos) << r.out;
}

TEST(ProbeModuleSim, PackageSizeZeroStopsTheFlash) {
  qdektest::TempDir dir;
  // The file is complete, with its end record, so no question comes up and the package size alone
  // stops the run.
  qdektest::writeAll(dir.file("fw.hex"), ":0400000001020304F2\n:00000001FF\n");
  auto r = run(probePath() + " module --sim 1 flash " + dir.file("fw.hex") + " --package-size 0");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Error: Size package: The module reported a package size of 0 bytes."), std::string::npos)
      << r.out;
}

TEST(ProbeModuleSim, CalibrationRunWritesTheReport) {
  qdektest::TempDir dir;
  // ADC0 measures its nominal value exactly, while TC1 is off by 0.02 at -50 and still passes in
  // the report.
  auto r = run(probePath() + " module --sim 1 calibrate --channels ADC0,TC1 --report-dir " + dir.path().string());
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("point ADC0 nominal -12 measured -12"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("point TC1 nominal -50 measured -49.98"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Done: Calibration table was saved."), std::string::npos) << r.out;
  const auto at = r.out.find("report ");
  ASSERT_NE(at, std::string::npos);
  // "report " has 7 characters, and the output's closing line break is the eighth one taken off.
  // This holds only while the report's path is the last thing printed.
  const std::string report = qdektest::readAll(r.out.substr(at + 7, r.out.size() - at - 8));
  EXPECT_NE(report.find("ADC0 -9 +9      Pass\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("TC1  -200 +1300 Pass\r\n"), std::string::npos) << report;
}

TEST(ProbeModuleSim, LiveDecodesEveryChannelKind) {
  auto r = run(probePath() + " module --sim 1 live --seconds 1");
  ASSERT_EQ(r.code, 0) << r.out;
  // The number of samples depends on how the run is timed, so the text stops before it and the
  // value is looked for on its own.
  EXPECT_NE(r.out.find("ADC0 id 0x181 samples "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" value 265.249 mV\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TC0 id 0x183 samples "), std::string::npos) << r.out;
  // The literal is split because C is a hexadecimal digit and would otherwise be read as part of
  // the escape \xB0.
  EXPECT_NE(r.out.find(" value 25 \xC2\xB0"
                       "C\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" value 1000 Hz\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PIN3 id 0x185 samples "), std::string::npos) << r.out;
}

// The live channels recorded through the scope channels' live PIN channels
// read back as one PIN file: every channel, its units, the decoded values in
// time order and the raw bytes least significant first.
TEST(ProbeModuleSim, LiveRecordsAPinFileThatReadsBack) {
  qdektest::TempDir dir;
  const std::string file = dir.file("live.pin");
  auto r = run(probePath() + " module --sim 1 live --seconds 1 --out '" + file + "' 2>&1");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("written " + file + "\n"), std::string::npos) << r.out;
  TPinReader reader;
  TPinRoot* root = reader.OpenFile(file);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Channels.size(), 23u);
  struct Expect {
    double value;
    std::string units;
    std::vector<uint8_t> raw;
  };
  // The raw bytes show how the values arise: E8 03 is 1000, which ADC0 scales to 265.249 mV and
  // Ch1, in four bytes, shows as 1000 Hz; 90 01 is 400, a sixteenth of which is TC0's 25 degrees.
  // The three PINs share one status byte: 0x05 is binary 101, so PIN1 and PIN3 are 1 and PIN2 is
  // 0.
  const std::map<std::string, Expect> expected = {
      {"ADC0", {265.249, "mV", {0xE8, 0x03}}},
      {"TC0", {25, "\u00B0C", {0x90, 0x01}}},
      {"Ch1", {1000, "Hz", {0xE8, 0x03, 0x00, 0x00}}},
      {"PIN1", {1, "", {0x05}}},
      {"PIN2", {0, "", {0x05}}},
      {"PIN3", {1, "", {0x05}}},
  };
  // Channels outside the table are skipped in the loop, so the count proves at the end that every
  // entry of the table was met.
  int checked = 0;
  for (const auto& c : root->Channels) {
    // Every channel the module sends at 100 ms has its samples.
    const std::string line = c->Name + " id 0x";
    // The search text includes " id 0x", so a name cannot match a longer one that begins the same
    // way.
    const auto at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << c->Name;
    const auto samples = r.out.find(" samples ", at);
    // " samples " has 9 characters. stoul stops at the first character after the digits, so the
    // rest of the line does no harm.
    const uint32_t printed = uint32_t(std::stoul(r.out.substr(samples + 9)));
    EXPECT_EQ(c->SampleCount, printed) << c->Name;
    auto e = expected.find(c->Name);
    if (e == expected.end()) continue;
    ++checked;
    EXPECT_EQ(c->Units, e->second.units) << c->Name;
    // One second at 100 ms gives about ten samples; 8 leaves room for the timing of the start and
    // the end.
    EXPECT_GE(c->SampleCount, 8u) << c->Name;
    ASSERT_TRUE(c->OpenDataFile());
    // last starts below zero so that a first sample at time 0 passes the order check.
    double t = 0, v = 0, last = -1;
    const uint8_t* raw = nullptr;
    uint32_t n = 0;
    while (c->ReadNextSampleAndRaw(t, v, raw)) {
      EXPECT_GE(t, last) << c->Name;  // the status frame also comes as a heartbeat
      last = t;
      EXPECT_NEAR(v, e->second.value, 1e-3) << c->Name << " at " << t;
      ASSERT_EQ(c->RawSize, e->second.raw.size()) << c->Name;
      EXPECT_EQ(std::vector<uint8_t>(raw, raw + c->RawSize), e->second.raw) << c->Name;
      ++n;
    }
    // The samples actually read must match the count that the file states.
    EXPECT_EQ(n, c->SampleCount) << c->Name;
  }
  EXPECT_EQ(checked, int(expected.size()));
}

// The module set's DBC file: written for every module, read back by the
// import and committed to the module, which the following load shows.
TEST(ProbeModuleSim, DbcExportAndImportGoThroughTheModules) {
  qdektest::TempDir dir;
  const std::string all = dir.file("set.dbc");
  auto r = run(probePath() + " module --sim 3 dbc-export " + all);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("written " + all), std::string::npos) << r.out;
  std::string text = qdektest::readAll(all);
  // From the module after the selected node 1 round to node 1.
  EXPECT_NE(text.find("VERSION \"MULTI_QDEK_2_23_SN_0001A2B4_SN_0001A2B5_SN_0001A2B3\""), std::string::npos);
  // Counts message definitions, which start a line with BO_. Comment and attribute lines name
  // messages with BO_ as well, but further along the line, so the line break belongs to the
  // search.
  size_t messages = 0;
  for (size_t at = text.find("\nBO_ "); at != std::string::npos; at = text.find("\nBO_ ", at + 1)) ++messages;
  EXPECT_EQ(messages, 30u);

  const std::string one = dir.file("one.dbc");
  ASSERT_EQ(run(probePath() + " module --sim 1 dbc-export " + one).code, 0);
  text = qdektest::readAll(one);
  // Replaces the first match only. The lambda returns nothing because ASSERT_NE needs that, and a
  // text that is not found ends the lambda but not the test.
  auto replace = [&text](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  // Both analog messages carry the hardware range.
  replace("\"Rate: 500 ms, Hw Range: 1\"", "\"Rate: 1000 ms, Hw Range: 2\"");
  // The same text finds the second analog message now, because the first one no longer contains
  // it. The rate stays at 500 ms here and only the range changes, so that both messages agree on
  // it.
  replace("\"Rate: 500 ms, Hw Range: 1\"", "\"Rate: 500 ms, Hw Range: 2\"");
  // The first pin message still set to Not_Use is pin 1's, which is why pin1_function changes
  // below.
  replace("\"Mode Func: Not_Use, Edge", "\"Mode Func: RPM, Edge");
  qdektest::writeAll(one, text);
  // The printed parameters show what arrived: the first message's rate as adc03_rate, and the
  // shared range as hw_range.
  r = run(probePath() + " module --sim 1 dbc-import " + one);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("adc03_rate=1000 ms\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("hw_range=Range 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pin1_function=RPM\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status Done: Configuration version 2.23\n"), std::string::npos) << r.out;
  EXPECT_EQ(run(probePath() + " module --sim 1 dbc-import " + dir.file("absent.dbc")).code, 1);
}
