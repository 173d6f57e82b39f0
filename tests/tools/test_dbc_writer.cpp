/*
 * Checks the DBC text that TDBCProcess writes in three ways: against exact expected strings, by
 * loading it back through the same class, and by having python3-canmatrix read it. BuildProject
 * fills a model by hand with names DBC does not allow, multiplexed and floating point signals,
 * attributes and environment variables, and three of the tests share it. Projects sit in their
 * process in the order they were added or loaded, which is why the tests reach them by index. For
 * the canmatrix comparison, CanmatrixDump and ModelDump must print the same line format, so a
 * change to one needs the same change in the other.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "DbcDescribe.h"
#include "DbcFixture.h"
#include "NxCapture.h"
#include "TestSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"
#include "tools/DBCProcess.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DbcWriter, WritesAnEmptyProjectAsTheBareHeader) {
  TDBCProcess process;
  TDBCProject* p = process.AddProject("empty.dbc");
  // With no nodes the BU_ line still carries the placeholder Vector__XXX, and every line ends in
  // CR LF.
  EXPECT_EQ(process.WriteToText(*p), "VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_: \r\n\r\nBU_: Vector__XXX \r\n\r\n");
}

// A project built the way the module tool builds one.
TDBCProject* BuildProject(TDBCProcess& process) {
  // The project belongs to the caller's process, so the returned pointer may be used only while
  // that process is alive.
  TDBCProject* p = process.AddProject("built.dbc");
  p->Version = "2.0";
  p->AddNode("IO Module");  // a blank is no part of a DBC name
  // Blanks, brackets and the slash are dropped on writing, so this becomes Analoginputs12. The
  // model itself keeps the full name.
  TCANMessage* m = p->AddMessage("Analog inputs (1/2)");
  m->SetID(0x181);
  m->SetTransmitter("IO Module");
  m->SetComment("first \"block\" of inputs");
  TCANSignal* s = m->AddSignal("Oil temp.");
  // Byte order 0 is little endian and is written as @1. The other signals keep the default, which
  // comes out as @0.
  s->SetByteOrder(0);
  s->SetFactor(0.1);
  s->SetOffset(-40);
  s->SetMinimum(-40);
  s->SetMaximum(215);
  s->SetUnit("deg C");
  s->SetComment("sensor \"A\"");
  s->AddValueDescription("0", "open circuit");
  s->AttrValues.Add("GenSigStartValue", "0");
  TCANSignal* d = m->AddSignal("Pressure");
  // Type 3 is written twice: as the sign "-" on the SG_ line and as SIG_VALTYPE_ 2, the DBC code
  // for a 64-bit double, hence the length of 64 below.
  d->SetValueType(3);
  d->SetStartBit(16);
  d->SetLength(64);
  // Neither receiver is added as a node, yet both are written on the signal line, with the blank
  // removed from the first.
  d->Receivers = {"Dash board", "Logger"};
  TCANSignal* sel = m->AddSignal("Page");
  // Kind 1 marks the multiplexor and is written as M. Kind 2 is a multiplexed signal, written as m
  // plus its MuxValue, here m3.
  sel->MuxKind = 1;
  TCANSignal* paged = m->AddSignal("Paged");
  paged->MuxKind = 2;
  paged->MuxValue = 3;
  m->AttrValues.Add("GenMsgCycleTime", "100");

  auto cycle = std::make_unique<TDBCAttribute>();
  cycle->SetName("GenMsgCycleTime");
  // ObjectKind picks the keyword in BA_DEF_: 2 gives BO_ and 3 gives SG_. No value type is set
  // here, and the definition comes out as INT.
  cycle->ObjectKind = 2;
  cycle->MaxText = "65535";
  cycle->SetDefaultText("100");
  p->MessageAttrDefs.Add("GenMsgCycleTime", std::move(cycle));
  auto kind = std::make_unique<TDBCAttribute>();
  kind->SetName("Kind");
  kind->ObjectKind = 3;
  kind->SetValueType(3);
  kind->AddEnumValue("A");
  kind->AddEnumValue("B");
  kind->SetDefaultText("A");
  // Signal definitions are written before message definitions, although the message one was added
  // first; the expected text depends on that order.
  p->SignalAttrDefs.Add("Kind", std::move(kind));
  auto start = std::make_unique<TDBCAttribute>();
  start->SetName("GenSigStartValue");
  start->ObjectKind = 3;
  // Type 2 is written as FLOAT. No limits or default are set, so the test expects the limits 0 1
  // and a default of 0.
  start->SetValueType(2);
  p->SignalAttrDefs.Add("GenSigStartValue", std::move(start));

  for (const char* name : {"First", "Second", "Third"}) {
    auto v = std::make_unique<TDBCEnvVar>();
    v->SetName(name);
    p->AddEnvVar(std::move(v));
  }
  // The three variables cover the three types. Type 1 is written as 1, while types 2 and 3 are
  // both written as 0; they differ in the access word (DUMMY_NODE_VECTOR8000 for type 2) and in
  // the ENVVAR_DATA_ line that gives the size of type 3.
  p->GetEnvVar(0)->SetVarType(1);
  p->GetEnvVar(0)->Maximum = 12.5;
  p->GetEnvVar(0)->ReadAccess = true;
  p->GetEnvVar(1)->SetVarType(2);
  p->GetEnvVar(2)->SetVarType(3);
  p->GetEnvVar(2)->DataSize = 6;
  p->GetEnvVar(2)->AccessNodes = {"IO Module"};
  p->GetEnvVar(2)->AddValueDescription("1", "one");
  p->GetEnvVar(2)->Comment = "raw block";
  return p;
}

TEST(DbcWriter, WritesTheSectionsTheReaderExpects) {
  TDBCProcess process;
  const std::string text = process.WriteToText(*BuildProject(process));
  EXPECT_TRUE(Contains(text, "BU_: IOModule\r\n\r\n"));
  // 0x181 is written in decimal as 385. The length 8, the range 0 to 255 and the factor 1 are
  // defaults that BuildProject leaves alone, so changing them in the model breaks this text.
  EXPECT_TRUE(Contains(text,
                       "BO_ 385 Analoginputs12: 8 IOModule\r\n"
                       " SG_ Oiltemp : 0|8@1+ (0.1,-40) [-40|215] \"deg C\" Vector__XXX\r\n"
                       " SG_ Pressure : 16|64@0- (1,0) [0|255] \"\" Dashboard,Logger\r\n"
                       " SG_ Page M : 0|8@0+ (1,0) [0|255] \"\" Vector__XXX\r\n"
                       " SG_ Paged m3 : 0|8@0+ (1,0) [0|255] \"\" Vector__XXX\r\n\r\n"));
  // The number before the access word counts down, 3, 2, 1, while the variables keep the order
  // they were added in. ReadAccess turns the access word of First into DUMMY_NODE_VECTOR1.
  EXPECT_TRUE(Contains(text,
                       "EV_ First: 1 [0|12.5] \"\" 0 3 DUMMY_NODE_VECTOR1 Vector__XXX;\r\n\r\n"
                       "EV_ Second: 0 [0|0] \"\" 0 2 DUMMY_NODE_VECTOR8000 Vector__XXX;\r\n\r\n"
                       "EV_ Third: 0 [0|0] \"\" 0 1 DUMMY_NODE_VECTOR0  IOModule;\r\n\r\n"
                       "ENVVAR_DATA_ Third: 6;\r\n"));
  // comments and every other reference use the written names; quotes inside
  // a quoted text are left out
  EXPECT_TRUE(Contains(text,
                       "CM_ BO_ 385 \"first block of inputs\";\r\n"
                       "CM_ SG_ 385 Oiltemp \"sensor A\";\r\nCM_ EV_ Third \"raw block\";\r\n"));
  // Kind has a definition but no value on any signal, so it gets BA_DEF_ and BA_DEF_DEF_ lines and
  // no BA_ line.
  EXPECT_TRUE(Contains(text,
                       "BA_DEF_ SG_  \"Kind\" ENUM  \"A\",\"B\";\r\n"
                       "BA_DEF_ SG_  \"GenSigStartValue\" FLOAT  0 1;\r\n"
                       "BA_DEF_ BO_  \"GenMsgCycleTime\" INT  0 65535;\r\n"
                       "BA_DEF_DEF_  \"Kind\" \"A\";\r\nBA_DEF_DEF_  \"GenSigStartValue\" 0;\r\n"
                       "BA_DEF_DEF_  \"GenMsgCycleTime\" 100;\r\n"
                       "BA_ \"GenMsgCycleTime\" BO_ 385 100;\r\nBA_ \"GenSigStartValue\" SG_ 385 Oiltemp 0;\r\n"
                       "VAL_ 385 Oiltemp 0 \"open circuit\" ;\r\nVAL_ Third 1 \"one\" ;\r\n"
                       "SIG_VALTYPE_ 385 Pressure : 2;\r\n"));
  EXPECT_FALSE(Contains(text, "0x")) << "no addresses in the file";
}

// Read, write, read again: the same model, and the second write gives the
// same bytes as the first.
TEST(DbcWriter, RoundTripsThroughTheReader) {
  qdektest::TempDir dir;
  for (const auto& [name, source] : std::map<std::string, std::string>{
           {"generated", qdekfixture::MakeDbcText(12, 9)}, {"built", [] {
                                                              // The lambda runs at once and returns only text, so
                                                              // the builder process can end here. Names in that
                                                              // text are already in written form, which lets the
                                                              // models compare equal after the second read.
                                                              TDBCProcess builder;
                                                              return builder.WriteToText(*BuildProject(builder));
                                                            }()}}) {
    SCOPED_TRACE(name);
    TDBCProcess process;
    ASSERT_TRUE(process.LoadFromText(source, "in.dbc", -1));
    // Zero skipped statements shows that the reader understood everything; otherwise lost content
    // could be missing from both models and go unnoticed.
    EXPECT_EQ(process.SkippedStatements, 0);
    const std::string out = dir.file(name + ".dbc");
    ASSERT_TRUE(process.SaveToFile(process.GetProject(0), out));
    EXPECT_EQ(process.WriteProject, process.GetProject(0));
    // Loading into the same process appends, so the first model stays at index 0 and the one read
    // back becomes index 1.
    ASSERT_TRUE(process.LoadFromFile(out, -1));
    EXPECT_EQ(process.SkippedStatements, 0);
    EXPECT_EQ(dbctest::Describe(*process.GetProject(0)), dbctest::Describe(*process.GetProject(1)));
    EXPECT_EQ(qdektest::readAll(out), process.WriteToText(*process.GetProject(1)));
  }
}

// The message names the file and why it cannot be made there: a missing
// folder, or a regular file in a folder's place (which stops root too).
TEST(DbcWriter, ReportsAFileItCannotCreateAndWhy) {
  qdektest::TempDir dir;
  qdektest::writeAll(dir.file("plain"), "a file, not a folder");
  // The first cause is worded by the program, the second is the system's own error text.
  const struct {
    std::string file, cause;
  } cases[] = {{dir.file("missing/x.dbc"), "its folder does not exist"}, {dir.file("plain/x.dbc"), "Not a directory"}};
  for (const auto& c : cases) {
    qdektest::NxCapture capture;
    TDBCProcess process;
    EXPECT_FALSE(process.SaveToFile(process.AddProject("x"), c.file));
    const std::string message = "DBC file cannot be created. (" + c.file + ": " + c.cause + ")";
    // Comparing the whole vector also proves that the failure is reported exactly once.
    EXPECT_EQ(capture.errors, std::vector<std::string>{message});
    EXPECT_EQ(process.LastError(), message);
  }
}

// The written file as another tool reads it: python3-canmatrix lists what it
// found, and it must be what the model holds.
std::string CanmatrixDump(const std::string& file) {
  // Frames are sorted by identifier, as ModelDump does, but signals stay in file order. g()
  // rewrites Python's exponent to match FloatToStrGeneral: 1e-05 becomes 1E-5 and 1e+15 becomes
  // 1E15. Value descriptions are sorted by number here and left in stored order in ModelDump, so
  // test data must list them ascending.
  const std::string script =
      "import sys, logging\n"
      "logging.disable(logging.CRITICAL)\n"
      "import canmatrix.formats\n"
      "db = canmatrix.formats.loadp_flat(sys.argv[1])\n"
      "def g(x):\n"
      "  m, _, e = ('%.12g' % float(x)).partition('e')\n"
      "  return m + ('E%d' % int(e) if e else '')\n"
      "for f in sorted(db.frames, key=lambda f: f.arbitration_id.id):\n"
      "  print('F', f.arbitration_id.id, f.name, f.size, f.comment or '')\n"
      "  for s in f.signals:\n"
      "    mux = 'M' if s.multiplex == 'Multiplexor' else ('-' if s.multiplex is None else 'm%d' % int(s.multiplex))\n"
      "    vals = ' '.join('%s=%s' % (int(k), v) for k, v in sorted(s.values.items(), key=lambda kv: int(kv[0])))\n"
      "    print('S', s.name, s.get_startbit(bit_numbering=1), s.size, int(s.is_little_endian), int(s.is_signed),\n"
      "          int(s.is_float), g(s.factor), g(s.offset), g(s.min), g(s.max), s.unit, mux, s.comment or '', vals,\n"
      "          sep='|')\n";
  qdektest::TempDir dir;
  qdektest::writeAll(dir.file("dump.py"), script);
  auto r = qdektest::run("/usr/bin/python3 " + dir.file("dump.py") + " " + file + " 2>" + dir.file("err.txt"));
  // An ASSERT_ macro cannot be used in a function that returns a value, so a failed run is
  // recorded with Python's error output and the function carries on.
  EXPECT_EQ(r.code, 0) << qdektest::readAll(dir.file("err.txt"));
  // only the listing; canmatrix prints its own complaints on the same stream
  std::istringstream lines(r.out);
  std::string line, listing;
  while (std::getline(lines, line))
    if (line.rfind("F ", 0) == 0 || line.rfind("S|", 0) == 0) listing += line + "\n";
  return listing;
}

// Twelve significant digits, the same as '%.12g' in the script.
std::string G(double v) { return FloatToStrGeneral(v, 12); }

std::string ModelDump(const TDBCProject& p) {
  // The map puts frames in ascending identifier order. Two messages with the same ID would leave
  // only the later one.
  std::map<uint32_t, std::string> frames;
  for (const auto& m : p.Messages) {
    std::string out = "F " + IntToStr(m.Object->ID) + " " + m.Object->Name + " " + IntToStr(m.Object->DLC) + " " +
                      m.Object->Comment + "\n";
    for (const auto& e : m.Object->Signals) {
      const TCANSignal& s = *e.Object;
      std::string vals;
      for (const auto& d : s.ValueDescriptions)
        vals += (vals.empty() ? "" : " ") + std::string(d.Value) + "=" + std::string(d.Description);
      // The flags after the length are little endian, signed and float. Any nonzero ValueType
      // counts as signed, so a double such as Pressure gives 0|1|1.
      out += "S|" + std::string(s.Name) + "|" + IntToStr(s.StartBit) + "|" + IntToStr(s.Length) + "|" +
             (s.ByteOrder == 0 ? "1" : "0") + "|" + (s.ValueType == 0 ? "0" : "1") + "|" +
             (s.ValueType >= 2 ? "1" : "0") + "|" + G(s.Factor) + "|" + G(s.Offset) + "|" + G(s.Minimum) + "|" +
             G(s.Maximum) + "|" + std::string(s.Unit) + "|" +
             (s.MuxKind == 1   ? "M"
              : s.MuxKind == 2 ? "m" + IntToStr(s.MuxValue)
                               : "-") +
             "|" + std::string(s.Comment) + "|" + vals + "\n";
    }
    frames[m.Object->ID] = out;
  }
  std::string all;
  for (const auto& [id, text] : frames) all += text;
  return all;
}

TEST(DbcWriter, WrittenFileLoadsInCanmatrixWithTheSameContent) {
  // A machine without the Python module skips this test instead of failing it.
  if (qdektest::run("/usr/bin/python3 -c 'import canmatrix' 2>/dev/null").code != 0)
    GTEST_SKIP() << "python3-canmatrix is not installed";
  qdektest::TempDir dir;
  TDBCProcess process;
  ASSERT_TRUE(process.LoadFromText(qdekfixture::MakeDbcText(6, 10), "gen.dbc", -1));
  // Adds a second project behind the generated one, so the loop below covers both.
  BuildProject(process);
  for (int i = 0; i < process.GetProjectCount(); ++i) {
    SCOPED_TRACE(i);
    TDBCProject* p = process.GetProject(i);
    const std::string file = dir.file("out" + IntToStr(i) + ".dbc");
    ASSERT_TRUE(process.SaveToFile(p, file));
    // compare with the model as read back, where names are the written ones
    TDBCProcess reread;
    ASSERT_TRUE(reread.LoadFromFile(file, -1));
    EXPECT_EQ(CanmatrixDump(file), ModelDump(*reread.GetProject(0)));
  }
}

}  // namespace
