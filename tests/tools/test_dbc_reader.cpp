/*
 * Checks the DBC reader: each test builds a text, loads it and compares the resulting model, the
 * count of skipped statements or the captured errors and warnings. Many texts are kHead plus a
 * body, so line numbers in the expected messages count from that header. Three outcomes are kept
 * apart: a full read, a statement left out with one warning, and a refusal of the whole text that
 * leaves earlier projects in place. The later tests take a read in a single run as the reference
 * and require reads in small runs, or of respaced text, to match it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DbcDescribe.h"
#include "DbcFixture.h"
#include "FailingReads.h"
#include "NxCapture.h"
#include "TestSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"
#include "tools/DBCProcess.h"

namespace {

const std::string kHead =
    "VERSION \"1.2\"\r\n\r\nNS_ : \r\n\tNS_DESC_\r\n\tCM_\r\n\r\nBS_:\r\n\r\nBU_: ECU ABS\r\n\r\n";

using Channels = qdektest::NxCapture;

// Null comes back when the message lookup gives no object or the message has no such signal. The
// first two cases below assert the result before using it; the others dereference it at once and
// count on their text having been read.
TCANSignal* Signal(TDBCProject& p, const char* message, const char* signal) {
  TCANMessage* m = p.Messages.GetObject(p.Messages.IndexOf(message));
  return m ? m->FindSignal(signal) : nullptr;
}

// One text and what must come of it. The name shows in the failure trace, the body is appended to
// kHead, and check gets project 0 after the load.
struct ReaderCase {
  const char* name;
  std::string body;  // after the header
  std::function<void(TDBCProject&)> check;
};

// One row per form of statement, run by the loop at the end. As that loop also expects no warning,
// the rows show as well which odd parts, such as a comment on a message that does not exist, are
// passed over in silence.
TEST(DbcReader, ReadsTheStatementsAsWritten) {
  const std::vector<ReaderCase> cases = {
      {"intel unsigned signal", "BO_ 100 Msg: 8 ECU\r\n SG_ Speed: 0|16@1+ (0.1,0) [0|6553.5] \"km/h\" ABS\r\n",
       [](TDBCProject& p) {
         TCANSignal* s = Signal(p, "Msg", "Speed");
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->StartBit, 0);
         EXPECT_EQ(s->Length, 16);
         // The digit after @ is turned round: @1, Intel, is stored as 0, and @0, Motorola, as 1 in
         // the next case.
         EXPECT_EQ(s->ByteOrder, 0);
         EXPECT_EQ(s->ValueType, 0);
         EXPECT_DOUBLE_EQ(s->Factor, 0.1);
         EXPECT_DOUBLE_EQ(s->Maximum, 6553.5);
         EXPECT_EQ(s->Unit, "km/h");
         EXPECT_EQ(dbctest::Join(s->Receivers), "ABS");
         EXPECT_EQ(s->MessageID, 100u);
         // The 8 in the statement is the message's length code; the signal's own copy is 0 after a
         // read, so code that needs the length has to ask the message.
         EXPECT_EQ(s->MessageDLC, 0);
       }},
      {"motorola signed signal, unit with a blank, two receivers",
       "BO_ 100 Msg : 8 ECU\r\n SG_ T : 7|8@0- (1,-40) [-40|215] \"deg C\" ECU,ABS\r\n",
       [](TDBCProject& p) {
         TCANSignal* s = Signal(p, "Msg", "T");
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->ByteOrder, 1);
         EXPECT_EQ(s->ValueType, 1);
         EXPECT_DOUBLE_EQ(s->Offset, -40);
         EXPECT_EQ(s->Unit, "deg C");
         EXPECT_EQ(dbctest::Join(s->Receivers), "ECU,ABS");
       }},
      {"value types: 2 gives double, 1 float, 0 keeps the sign",
       "BO_ 100 Msg: 8 ECU\r\n SG_ A : 0|64@1- (1,0) [0|0] \"\" ECU\r\n SG_ B : 0|32@1- (1,0) [0|0] \"\" ECU\r\n"
       " SG_ C : 32|32@1- (1,0) [0|0] \"\" ECU\r\n\r\n"
       "SIG_VALTYPE_ 100 A : 2;\r\nSIG_VALTYPE_ 100 B : 1;\r\nSIG_VALTYPE_ 100 C : 0;\r\n",
       [](TDBCProject& p) {
         // All three signals start as signed, 1, through their minus sign. SIG_VALTYPE_ then
         // stores its number plus one for 1 and 2, so float is 2 and double 3, while 0 leaves the
         // 1 in place.
         EXPECT_EQ(Signal(p, "Msg", "A")->ValueType, 3);
         EXPECT_EQ(Signal(p, "Msg", "B")->ValueType, 2);
         EXPECT_EQ(Signal(p, "Msg", "C")->ValueType, 1);
       }},
      {"multiplexer switch and multiplexed signals",
       "BO_ 200 Mux: 8 ECU\r\n SG_ Sel M : 0|8@1+ (1,0) [0|255] \"\" ABS\r\n"
       " SG_ A m3 : 8|8@1+ (1,0) [0|255] \"\" ABS\r\n SG_ B m1M : 16|8@1+ (1,0) [0|255] \"\" ABS\r\n",
       [](TDBCProject& p) {
         // MuxKind is 0 for a plain signal, 1 for the switch, written M, and 2 for a signal that
         // is sent under one value of the switch: m3 gives kind 2 and MuxValue 3.
         EXPECT_EQ(Signal(p, "Mux", "Sel")->MuxKind, 1);
         EXPECT_EQ(Signal(p, "Mux", "A")->MuxKind, 2);
         EXPECT_EQ(Signal(p, "Mux", "A")->MuxValue, 3);
         EXPECT_EQ(Signal(p, "Mux", "B")->MuxKind, 2);
         // Multiplexed by 1 and itself a switch: multiplexed by 1.
         EXPECT_EQ(Signal(p, "Mux", "B")->MuxValue, 1);
       }},
      {"extended identifier: bit 31 dropped, comments and attributes still find the message",
       "BO_ 2147484672 Ext: 8 ECU\r\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" ABS\r\n\r\n"
       "CM_ BO_ 2147484672 \"extended\";\r\nCM_ SG_ 2147484672 S \"in extended\";\r\n"
       "BA_ \"Cycle\" BO_ 2147484672 20;\r\nVAL_ 2147484672 S 1 \"one\" ;\r\nSIG_VALTYPE_ 2147484672 S : 1;\r\n",
       [](TDBCProject& p) {
         TCANMessage* m = p.GetMessage(0);
         // 2147484672 is 0x80000400; without bit 31 it is 0x400. The statements after the message
         // use the long number too, so they reach it only if the reader brings both numbers to the
         // same form.
         EXPECT_EQ(m->ID, 0x400u);
         EXPECT_EQ(m->Comment, "extended");
         EXPECT_EQ(dbctest::Describe(m->AttrValues), " {Cycle=20}");
         TCANSignal* s = m->FindSignal("S");
         EXPECT_EQ(s->Comment, "in extended");
         EXPECT_EQ(s->GetValueDescriptionCount(), 1);
         EXPECT_EQ(s->ValueType, 2);
       }},
      {"independent-signals pseudo message keeps its number",
       "BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\r\n"
       " SG_ S : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\r\n\r\nCM_ SG_ 3221225472 S \"loose\";\r\n",
       [](TDBCProject& p) {
         // The number is 0xC0000000, whose low 29 bits are 0. Cutting it to an identifier would
         // leave 0, which an ordinary message can have, so it is kept whole.
         EXPECT_EQ(p.GetMessage(0)->ID, 3221225472u);
         EXPECT_EQ(p.GetMessage(0)->DLC, 0);
         EXPECT_EQ(p.GetMessage(0)->GetSignal(0)->Comment, "loose");
         EXPECT_EQ(dbctest::Join(p.GetMessage(0)->GetSignal(0)->Receivers), "Vector__XXX");
       }},
      // Without this, a comment holding a keyword ends before it, and the rest
      // is read as a statement: "BO_ 5 Ghost: 8 X" a message of its own.
      {"comments: quotes and ';' dropped, keywords inside the text stay text, lines kept",
       "BO_ 100 Msg: 8 ECU\r\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" ABS\r\n\r\n"
       "CM_ \"network; with BO_ 7 X: 8 Y inside\";\r\n"
       "CM_ BO_ 100 \"Sent by BO_ 200; see VAL_ list\";\r\n"
       "CM_ SG_ 100 S \"line one;\r\nline two\";\r\n"
       "CM_ BU_ ABS \"brakes\";\r\nCM_ SG_ 999 Nope \"BO_ 5 Ghost: 8 X\";\r\n",
       [](TDBCProject& p) {
         // The texts name messages 7, 200 and 5, so a scanner that looked for statements inside
         // quotes would find more than one message. The comment on signal Nope of message 999 has
         // no target and is dropped without a warning.
         ASSERT_EQ(p.GetMessageCount(), 1);
         EXPECT_EQ(p.GetMessage(0)->Comment, "Sent by BO_ 200 see VAL_ list");
         EXPECT_EQ(p.GetMessage(0)->GetSignal(0)->Comment, "line one\r\nline two");
         EXPECT_EQ(p.Nodes.GetObject(1)->Comment, "brakes");
       }},
      {"signal statements in any order find their signal; of two of one name the first",
       "BO_ 100 Msg: 8 ECU\r\n SG_ A : 0|8@1+ (1,0) [0|255] \"\" ABS\r\n SG_ B : 8|8@1+ (1,0) [0|255] \"\" ABS\r\n"
       " SG_ C : 16|8@1+ (1,0) [0|255] \"\" ABS\r\n\r\n"
       "BO_ 200 Dup: 8 ECU\r\n SG_ X : 0|8@1+ (1,0) [0|255] \"\" ABS\r\n SG_ Y : 8|8@1+ (1,0) [0|255] \"\" ABS\r\n"
       " SG_ X : 16|8@1+ (1,0) [0|255] \"\" ABS\r\n\r\n"
       "CM_ SG_ 100 C \"c\";\r\nCM_ SG_ 100 A \"a\";\r\nCM_ SG_ 100 B \"b\";\r\nVAL_ 100 B 1 \"one\" ;\r\n"
       "BA_ \"K\" SG_ 100 A 5;\r\nCM_ SG_ 200 Y \"y\";\r\nCM_ SG_ 200 X \"x\";\r\nVAL_ 200 X 0 \"zero\" ;\r\n"
       "CM_ SG_ 100 D \"none\";\r\n",
       [](TDBCProject& p) {
         // The comments come in the order C, A, B, so a search that only went forward from the
         // last hit would miss A. The comment on D, which the message lacks, changes nothing.
         const TCANMessage* m = p.GetMessage(0);
         EXPECT_EQ(m->GetSignal(0)->Comment, "a");
         EXPECT_EQ(m->GetSignal(1)->Comment, "b");
         EXPECT_EQ(m->GetSignal(2)->Comment, "c");
         EXPECT_EQ(dbctest::Describe(m->GetSignal(1)->ValueDescriptions), " 1:one");
         EXPECT_EQ(dbctest::Describe(m->GetSignal(0)->AttrValues), " {K=5}");
         // Message 200 has X at index 0 and at index 2, with Y between them. What is said of X
         // goes to index 0, although Y was looked up just before, and index 2 keeps no comment and
         // no values.
         const TCANMessage* dup = p.GetMessage(1);
         EXPECT_EQ(dup->GetSignal(0)->Comment, "x");
         EXPECT_EQ(dbctest::Describe(dup->GetSignal(0)->ValueDescriptions), " 0:zero");
         EXPECT_EQ(dup->GetSignal(1)->Comment, "y");
         EXPECT_EQ(dup->GetSignal(2)->Comment, "");
         EXPECT_EQ(dup->GetSignal(2)->GetValueDescriptionCount(), 0);
       }},
      {"decimal numbers read as the fixed format reads them",
       "BO_ 100 Msg: 8 ECU\r\n SG_ A : 0|8@1+ (0.1,-327.68) [-0.0|123456789012.345] \"\" ABS\r\n"
       " SG_ B : 8|8@1+ (0.30000000000000004,1E-5) [007.50|9.999999999999] \"\" ABS\r\n",
       [](TDBCProject& p) {
         const TCANSignal* a = p.GetMessage(0)->GetSignal(0);
         const TCANSignal* b = p.GetMessage(0)->GetSignal(1);
         // Pairs each number read with its text. The texts cover a signed zero, leading zeros, an
         // exponent and 17 significant digits.
         const std::pair<double, const char*> numbers[] = {{a->Factor, "0.1"},
                                                           {a->Offset, "-327.68"},
                                                           {a->Minimum, "-0.0"},
                                                           {a->Maximum, "123456789012.345"},
                                                           {b->Factor, "0.30000000000000004"},
                                                           {b->Offset, "1E-5"},
                                                           {b->Minimum, "007.50"},
                                                           {b->Maximum, "9.999999999999"}};
         for (const auto& [read, text] : numbers) {
           // Exact equality, not EXPECT_DOUBLE_EQ, which lets the last few bits differ: the reader
           // must round just as StrToFloat does.
           EXPECT_EQ(read, StrToFloat(text)) << text;
           // -0.0 equals 0.0 in the comparison above, so the sign is checked on its own.
           EXPECT_EQ(std::signbit(read), std::signbit(StrToFloat(text))) << text;
         }
       }},
      // Without this, the value descriptions of message 0's signal are taken
      // for a variable named 0 and lost.
      {"value descriptions: blanks inside, equal values repeat, message 0, variables",
       "BO_ 0 Zero: 8 ECU\r\n SG_ Gear : 0|8@1+ (1,0) [0|255] \"\" ABS\r\n\r\n"
       "EV_ Mode: 0 [0|3] \"\" 0 1 DUMMY_NODE_VECTOR0 Vector__XXX;\r\n\r\n"
       "VAL_ 0 Gear 0 \"Neutral\" 1 \"First  gear\" 1 \"again\" ;\r\n"
       "VAL_ Mode 0 \"off\" 0 \"twice\" 1 \"on\" ;\r\n",
       [](TDBCProject& p) {
         // The values stay in the order of the text, the second description of 1 is added beside
         // the first, and the two blanks inside the gear's name shrink to one. The variable below
         // keeps one text per value, so its second text for 0 is dropped.
         EXPECT_EQ(dbctest::Describe(p.GetMessage(0)->GetSignal(0)->ValueDescriptions),
                   " 0:Neutral 1:First gear 1:again");
         EXPECT_EQ(dbctest::Describe(p.GetEnvVar(0)->ValueDescriptions), " 0:off 1:on");
       }},
      {"environment variables: type, range, unit, access, data size",
       "EV_ Speed: 1 [0|250.5] \"km/h\" 10 7 DUMMY_NODE_VECTOR3 ECU,ABS;\r\n\r\n"
       "EV_ Name: 0 [0|0] \"\" 0 8 DUMMY_NODE_VECTOR8001 Vector__XXX;\r\n\r\n"
       "EV_ Blob: 0 [0|0] \"\" 0 9 DUMMY_NODE_VECTOR2 Vector__XXX;\r\n\r\n"
       "EV_ BlobX: 0 [0|0] \"\" 0 9 DUMMY_NODE_VECTOR2 Vector__XXX;\r\n\r\n"
       "ENVVAR_DATA_ BlobX: 12;\r\nENVVAR_DATA_ Blob: 4;\r\n",
       [](TDBCProject& p) {
         ASSERT_EQ(p.GetEnvVarCount(), 4);
         TDBCEnvVar* v = p.GetEnvVar(0);
         EXPECT_EQ(v->VarType, 1);
         EXPECT_DOUBLE_EQ(v->Maximum, 250.5);
         EXPECT_DOUBLE_EQ(v->InitialValue, 10);
         EXPECT_EQ(v->Unit, "km/h");
         EXPECT_TRUE(v->ReadAccess && v->WriteAccess);
         EXPECT_EQ(dbctest::Join(v->AccessNodes), "ECU,ABS");
         // Name, Blob and BlobX are all written with type 0. The access word DUMMY_NODE_VECTOR8001
         // makes Name a 2, and an ENVVAR_DATA_ statement makes the other two a 3 and sets their
         // size.
         EXPECT_EQ(p.GetEnvVar(1)->VarType, 2);
         EXPECT_TRUE(p.GetEnvVar(1)->ReadAccess);
         EXPECT_EQ(p.GetEnvVar(2)->VarType, 3);
         // Blob is the beginning of BlobX, and the statement for BlobX comes first; each size must
         // reach the variable whose whole name matches, 4 here and 12 for BlobX.
         EXPECT_EQ(p.GetEnvVar(2)->DataSize, 4);
         EXPECT_EQ(p.GetEnvVar(3)->DataSize, 12);
       }},
      // Without this, a quoted default with a blank ("two words") keeps only "two".
      {"attribute definitions, defaults and values",
       "BO_ 100 Msg: 8 ECU\r\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" ABS\r\n\r\n"
       "BA_DEF_ BO_  \"Cycle\" INT 0 1000;\r\nBA_DEF_ SG_  \"Kind\" ENUM  \"A\",\"B\",\"A\";\r\n"
       "BA_DEF_  \"DBName\" STRING ;\r\nBA_DEF_ BU_  \"Addr\" HEX 0 255;\r\n"
       "BA_DEF_DEF_  \"Cycle\" 100;\r\nBA_DEF_DEF_  \"Kind\" \"B\";\r\nBA_DEF_DEF_  \"DBName\" \"two words\";\r\n"
       "BA_ \"DBName\" \"My Network\";\r\nBA_ \"Addr\" BU_ ABS 17;\r\nBA_ \"Kind\" SG_ 100 S 1;\r\n"
       "BA_ \"Cycle\" BO_ 555 20 extra words;\r\n",
       [](TDBCProject& p) {
         // Definitions go to one list per kind of object, so Cycle, the one BO_ definition, is at
         // index 0 of the message list. Its BA_DEF_DEF_ line names no kind of object and has to
         // find the definition by name.
         TDBCAttribute* cycle = p.MessageAttrDefs.GetObject(0);
         EXPECT_EQ(cycle->ObjectKind, 2);
         EXPECT_EQ(cycle->MaxText, "1000");
         EXPECT_EQ(cycle->DefaultText, "100");
         TDBCAttribute* kind = p.SignalAttrDefs.GetObject(0);
         // The ENUM list names A, B and A again; the repeated value is left out.
         EXPECT_EQ(dbctest::Join(kind->EnumValues), "A,B");
         EXPECT_EQ(kind->DefaultText, "B");
         EXPECT_EQ(p.NetworkAttrDefs.GetObject(0)->DefaultText, "two words");
         EXPECT_EQ(p.NodeAttrDefs.GetObject(0)->ValueType, 1);
         // The stored text keeps its quotes when the value was written with them; a number such as
         // 17 below has none. The value for message 555, which is not there, is dropped in
         // silence.
         EXPECT_EQ(dbctest::Describe(p.NetworkAttrValues), " {DBName=\"My Network\"}");
         EXPECT_EQ(dbctest::Describe(p.Nodes.GetObject(1)->AttrValues), " {Addr=17}");
         EXPECT_EQ(dbctest::Describe(Signal(p, "Msg", "S")->AttrValues), " {Kind=1}");
       }},
      {"bare LF line ends read like CR LF",
       "BO_ 100 Msg: 8 ECU\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" ECU, ABS\n\nCM_ BO_ 100 \"two words\";\n"
       "VAL_ 100 S 0 \"a b\" 1 \"c\" ;\n",
       [](TDBCProject& p) {
         EXPECT_EQ(dbctest::Join(Signal(p, "Msg", "S")->Receivers), "ECU,ABS");
         EXPECT_EQ(p.GetMessage(0)->Comment, "two words");
         EXPECT_EQ(dbctest::Describe(Signal(p, "Msg", "S")->ValueDescriptions), " 0:a b 1:c");
       }},
      {"blanks before a line end never pull in the next line",
       "BO_ 100 Msg: 8 ECU\r\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" ABS   \r\n\r\n"
       "BA_ \"X\" BO_ 100 5; \r\nSIG_VALTYPE_ 100 S : 1;\r\n",
       [](TDBCProject& p) {
         // Blanks stand before the line ends here. Taken as a gap between words they would carry
         // the reader on to the next line, and SIG_VALTYPE_ would become part of the BA_
         // statement.
         EXPECT_EQ(dbctest::Describe(p.GetMessage(0)->AttrValues), " {X=5}");
         EXPECT_EQ(Signal(p, "Msg", "S")->ValueType, 2);
       }},
      {"tabs and runs of blanks between words read as one blank; numbers with leading zeros",
       "BO_ 100 Msg: 8 ECU\r\n SG_ S : 0|8@1+ (1,0) [0|255] \"\"\tECU,\tABS\r\n\r\n"
       "CM_ BO_ 0100 \"first\t  line\r\n\t second\";\r\n"
       "VAL_\t100  S\t0 \"a\t b\"  1 \"c\" ;\r\n"
       "BA_ \"X\"\tBO_  00100\t5;\r\n",
       [](TDBCProject& p) {
         EXPECT_EQ(dbctest::Join(Signal(p, "Msg", "S")->Receivers), "ECU,ABS");
         // A tab and two blanks become one blank, the line end stays as written, and the blanks
         // that open the next line are dropped. The comment finds message 100 through 0100, since
         // the numbers count and not their digits.
         EXPECT_EQ(p.GetMessage(0)->Comment, "first line\r\nsecond");
         EXPECT_EQ(dbctest::Describe(Signal(p, "Msg", "S")->ValueDescriptions), " 0:a b 1:c");
         EXPECT_EQ(dbctest::Describe(p.GetMessage(0)->AttrValues), " {X=5}");
       }},
      {"unknown statements are passed over",
       "VAL_TABLE_ Tab 1 \"a\" 0 \"b\" ;\r\nBO_TX_BU_ 100 : ECU,ABS;\r\n"
       "SG_MUL_VAL_ 100 S Sel 1-1;\r\nBO_ 100 Msg: 8 ECU\r\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" ABS\r\n",
       [](TDBCProject& p) {
         // BO_TX_BU_ starts with the letters of BO_ and stands before the message; taken for a
         // message it would raise the count to 2.
         ASSERT_EQ(p.GetMessageCount(), 1);
         EXPECT_EQ(p.GetMessage(0)->GetSignalCount(), 1);
       }},
      {"8-bit texts keep their letters",
       "BO_ 100 Msg: 8 ECU\r\n SG_ T : 0|8@1+ (1,0) [0|255] \"\xB0"
       "C\" ABS\r\n\r\n"
       "CM_ SG_ 100 T \"Temperatur f\xFCr K\xFChler\";\r\n",
       [](TDBCProject& p) {
         // The literal is split because C is a hex digit and would otherwise be read as part of
         // the escape. The byte is kept as it was read, with no conversion to UTF-8.
         EXPECT_EQ(Signal(p, "Msg", "T")->Unit,
                   "\xB0"
                   "C");
         EXPECT_EQ(Signal(p, "Msg", "T")->Comment, "Temperatur f\xFCr K\xFChler");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channels channels;
    TDBCProcess process;
    ASSERT_TRUE(process.LoadFromText(kHead + c.body, "case.dbc", -1));
    EXPECT_TRUE(channels.errors.empty());
    // front() is evaluated only when the check fails, that is, when there is a warning to show.
    EXPECT_TRUE(channels.warnings.empty()) << channels.warnings.front();
    ASSERT_EQ(process.GetProjectCount(), 1);
    c.check(*process.GetProject(0));
  }
}

TEST(DbcReader, ReadsTheHeaderSections) {
  TDBCProcess process;
  ASSERT_TRUE(
      process.LoadFromText("VERSION \"7.1\"\r\n\r\nNS_ :\r\n\tNS_DESC_\r\n\tCM_\r\n\r\nBS_: 500 : 12,34\r\n\r\n"
                           "BU_: A B C\r\n\r\n",
                           "h.dbc", -1));
  TDBCProject* p = process.GetProject(0);
  EXPECT_EQ(process.LastVersion, "7.1");
  EXPECT_EQ(dbctest::Join(p->NewSymbols), "NS_DESC_,CM_");
  EXPECT_EQ(dbctest::Join(p->BitTiming), "500,:,12,34");
  EXPECT_EQ(process.GetNodeCount(), 3);
  EXPECT_EQ(p->FileName, "h.dbc");
  EXPECT_EQ(process.CurrentProject, p);

  // Node names on the line after BU_:, or none when a statement follows.
  const struct {
    // What follows BU_: directly. In rows two to four the next word begins a statement, and the
    // reader must know VAL_TABLE_ and BO_TX_BU_ as such or it would take them for node names. In
    // the last row the text ends right after the colon.
    const char* after;
    const char* nodes;
  } cases[] = {{"\r\n ECU1 ECU2\r\n\r\nBO_ 1 M: 8 ECU1\r\n", "ECU1,ECU2"},
               {"\r\n\r\nVAL_TABLE_ T 1 \"a\" ;\r\n", ""},
               {"\r\n\r\nBO_ 1 M: 8 ECU1\r\n", ""},
               {"\r\n\r\nBO_TX_BU_ 1 : A,B;\r\n", ""},
               {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    // The process is reused and not cleared, and the load adds a project to it. The list expected
    // is still that of this text alone, so the nodes of the process are those of the project
    // loaded last.
    ASSERT_TRUE(process.LoadFromText(std::string("VERSION \"\"\r\nBS_:\r\nBU_:") + c.after, "e.dbc", -1));
    std::string nodes;
    for (int i = 0; i < process.GetNodeCount(); ++i) nodes += (i ? "," : "") + process.GetNode(i)->Name;
    EXPECT_EQ(nodes, c.nodes);
  }
}

// A text with such an error is refused as a whole, unlike a malformed statement, which costs that
// statement alone.
TEST(DbcReader, RefusesAMissingHeaderOrABadNumberAndKeepsTheProjects) {
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"no VERSION", "BS_:\r\nBU_: A\r\n", "VERSION"},
      {"VERSION without quotes", "VERSION 1\r\nBS_:\r\nBU_: A\r\n", "VERSION"},
      {"no BS_", "VERSION \"\"\r\nBU_: A\r\n", "BS_"},
      {"no BU_", "VERSION \"\"\r\nBS_:\r\n", "BU_"},
      {"length code not a number", kHead + "BO_ 1 M: x ECU\r\n", "line 11"},
      {"start bit not a number", kHead + "BO_ 1 M: 8 ECU\r\n SG_ S : a|8@1+ (1,0) [0|1] \"\" A\r\n", "line 12"},
      {"byte order not a digit", kHead + "BO_ 1 M: 8 ECU\r\n SG_ S : 0|8@x+ (1,0) [0|1] \"\" A\r\n", "line 12"},
      {"factor not a number", kHead + "BO_ 1 M: 8 ECU\r\n SG_ S : 0|8@1+ (f,0) [0|1] \"\" A\r\n", "line 12"},
      // Beyond what 64 bits hold: no whole number.
      {"start bit past 64 bits", kHead + "BO_ 1 M: 8 ECU\r\n SG_ S : 99999999999999999999|8@1+ (1,0) [0|1] \"\" A\r\n",
       "line 12: start bit is not a whole number"},
      // Without this, a length code of 264 reads as 8, a start bit of
      // 4294967304 as 8 (on another signal's bits) and a length of -8 as -8.
      {"length code past a byte", kHead + "BO_ 1 M: 264 ECU\r\n", "line 11: message length is out of range"},
      {"negative length code", kHead + "BO_ 1 M: -1 ECU\r\n", "line 11: message length is out of range"},
      {"negative start bit", kHead + "BO_ 1 M: 8 ECU\r\n SG_ S : -1|8@1+ (1,0) [0|1] \"\" A\r\n",
       "line 12: start bit is out of range"},
      {"start bit past 64 bytes", kHead + "BO_ 1 M: 8 ECU\r\n SG_ S : 512|8@1+ (1,0) [0|1] \"\" A\r\n",
       "line 12: start bit is out of range"},
      {"start bit past 32 bits",
       kHead +
           "BO_ 1 M: 8 ECU\r\n SG_ T : 8|8@1+ (1,0) [0|1] \"\" A\r\n SG_ S : 4294967304|8@1+ (1,0) [0|1] \"\" A\r\n",
       "line 13: start bit is out of range"},
      {"zero length", kHead + "BO_ 1 M: 8 ECU\r\n SG_ S : 0|0@1+ (1,0) [0|1] \"\" A\r\n",
       "line 12: signal length is out of range"},
      {"negative length", kHead + "BO_ 1 M: 8 ECU\r\n SG_ L : 7|-8@1+ (1,0) [0|1] \"\" A\r\n",
       "line 12: signal length is out of range"},
      {"length past 64 bytes", kHead + "BO_ 1 M: 8 ECU\r\n SG_ S : 0|513@1+ (1,0) [0|1] \"\" A\r\n",
       "line 12: signal length is out of range"},
      // Without this, a multiplexer value of 4294967297 reads as 0.
      {"multiplexer value past 32 bits",
       kHead + "BO_ 1 M: 8 ECU\r\n SG_ Sel M : 0|8@1+ (1,0) [0|1] \"\" A\r\n SG_ S m4294967297 : 8|8@1+ (1,0) [0|1] "
               "\"\" A\r\n",
       "line 13: multiplexer value is out of range"},
      {"multiplexer value past 64 bits",
       kHead + "BO_ 1 M: 8 ECU\r\n SG_ S m99999999999999999999M : 8|8@1+ (1,0) [0|1] \"\" A\r\n",
       "line 12: multiplexer value is not a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channels channels;
    TDBCProcess process;
    // Loads a good text first, to see what a failed load leaves behind: the project stays in the
    // list, but CurrentProject no longer points at it.
    ASSERT_TRUE(process.LoadFromText(kHead, "good.dbc", -1));
    EXPECT_FALSE(process.LoadFromText(c.text, "bad.dbc", -1));
    EXPECT_EQ(process.GetProjectCount(), 1);
    EXPECT_EQ(process.CurrentProject, nullptr);
    ASSERT_EQ(channels.errors.size(), 1u);
    EXPECT_NE(channels.errors[0].find(c.message), std::string::npos) << channels.errors[0];
  }
}

// The edges of what the fields hold are read as written: length codes 0 to
// 255, start bits 0 to 511 and lengths 1 to 512 (a CAN FD frame's 64 bytes).
TEST(DbcReader, ReadsTheEdgesOfStartBitLengthAndLengthCode) {
  // Start bits run to 511, the last of 64 times 8 bits, and lengths to 512. Each field is held to
  // its own range alone: the first row puts a one-bit signal into a message of length code 0 and
  // is read without a warning.
  const struct {
    const char *dlc, *field;
    int dlcRead, startBit, length;
  } cases[] = {
      {"0", "0|1", 0, 0, 1},
      {"255", "511|1", 255, 511, 1},
      {"64", "0|512", 64, 0, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Channels channels;
    TDBCProcess process;
    ASSERT_TRUE(process.LoadFromText(
        kHead + "BO_ 1 M: " + c.dlc + " ECU\r\n SG_ S : " + c.field + "@1+ (1,0) [0|1] \"\" A\r\n", "edge.dbc", -1));
    EXPECT_TRUE(channels.errors.empty());
    EXPECT_TRUE(channels.warnings.empty());
    const TCANMessage* m = process.GetProject(0)->GetMessage(0);
    EXPECT_EQ(m->DLC, c.dlcRead);
    ASSERT_EQ(m->GetSignalCount(), 1);
    EXPECT_EQ(m->GetSignal(0)->StartBit, c.startBit);
    EXPECT_EQ(m->GetSignal(0)->Length, c.length);
  }
}

// Message numbers: the low 32 bits of the number, of which the model keeps
// the 29 of an identifier (bit 31 marks an extended one), or the whole number
// when those 29 are 0, as for the pseudo-message of independent signals.
// Every message is read, without a warning; the statements that refer to it
// by the number as written reach it, and the writer gives it back.
TEST(DbcReader, MessageIdentifiersKeepTheirLow29BitsOrTheWholeNumber) {
  // The number is cut to 32 bits and then masked with 0x1FFFFFFF; if that leaves 0, the 32-bit
  // number is kept. So 0x40140639 becomes 0x00140639, while 0x40000000 would become 0 and stays as
  // it is.
  const struct {
    const char* written;
    uint32_t id;  // as the model keeps it
  } cases[] = {
      {"291", 0x123},              // standard
      {"0", 0},                    // standard 0
      {"2147483939", 0x123},       // 0x80000123, extended
      {"2684354559", 0x1FFFFFFF},  // 0x9FFFFFFF
      {"1075054137", 0x00140639},  // 0x40140639: bit 30 above an identifier
      {"1073741824", 0x40000000},  // a placeholder: nothing below bit 29
      {"3221225472", 0xC0000000},  // the pseudo-message of independent signals
      {"536870912", 0x20000000},   // 0x20000000
      {"4294967295", 0x1FFFFFFF},  // 0xFFFFFFFF
      {"4294967587", 0x123},       // 2^32 + 0x123: its low 32 bits
  };
  qdektest::TempDir dir;
  for (const auto& c : cases) {
    const std::string n = c.written;
    SCOPED_TRACE(n);
    // Message 5 stands first, so a statement that falls back to the first message, or whose number
    // finds none, shows as a missing comment or value on the message at index 1. The rest refers
    // to that message by the number as written, in each kind of statement the reader has to match.
    const std::string text = kHead + "BO_ 5 Before: 8 ECU\r\n\r\nBO_ " + n +
                             " M: 8 ECU\r\n SG_ S : 0|32@1- (1,0) [0|0] \"\" ABS\r\n\r\n"
                             "BA_DEF_ BO_  \"Cycle\" INT 0 100;\r\nBA_DEF_ SG_  \"Start\" INT 0 100;\r\n"
                             "CM_ BO_ " +
                             n + " \"c\";\r\nCM_ SG_ " + n + " S \"s\";\r\n" + "BA_ \"Cycle\" BO_ " + n +
                             " 20;\r\nBA_ \"Start\" SG_ " + n + " S 3;\r\n" + "VAL_ " + n +
                             " S 1 \"one\" ;\r\nSIG_VALTYPE_ " + n + " S : 1;\r\n";
    Channels channels;
    TDBCProcess process;
    ASSERT_TRUE(process.LoadFromText(text, "ids.dbc", -1));
    EXPECT_EQ(process.SkippedStatements, 0);
    EXPECT_TRUE(channels.errors.empty());
    EXPECT_TRUE(channels.warnings.empty());
    ASSERT_EQ(process.GetProject(0)->GetMessageCount(), 2);
    const TCANMessage* m = process.GetProject(0)->GetMessage(1);
    EXPECT_EQ(m->ID, c.id);
    EXPECT_EQ(m->Comment, "c");
    EXPECT_EQ(dbctest::Describe(m->AttrValues), " {Cycle=20}");
    const TCANSignal* s = m->GetSignal(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->MessageID, c.id);
    EXPECT_EQ(s->Comment, "s");
    EXPECT_EQ(dbctest::Describe(s->AttrValues), " {Start=3}");
    EXPECT_EQ(dbctest::Describe(s->ValueDescriptions), " 1:one");
    EXPECT_EQ(s->ValueType, 2);
    // Written and read again: the same model.
    const std::string file = dir.file("back.dbc");
    ASSERT_TRUE(process.SaveToFile(process.GetProject(0), file));
    TDBCProcess back;
    ASSERT_TRUE(back.LoadFromFile(file, -1));
    // Compares the descriptions of both models, so a field that Describe prints and the writer
    // loses or changes fails here.
    EXPECT_EQ(dbctest::Describe(*back.GetProject(0)), dbctest::Describe(*process.GetProject(0)));
  }

  // An identifier that is no number is 0.
  Channels channels;
  TDBCProcess process;
  // x12 is not a number, yet the text is loaded and the message gets 0, whereas a length code that
  // is no number refuses the whole text.
  ASSERT_TRUE(process.LoadFromText(kHead + "BO_ 5 Before: 8 ECU\r\n\r\nBO_ x12 M: 8 ECU\r\n", "nan.dbc", -1));
  EXPECT_TRUE(channels.errors.empty());
  EXPECT_TRUE(channels.warnings.empty());
  ASSERT_EQ(process.GetProject(0)->GetMessageCount(), 2);
  EXPECT_EQ(process.GetProject(0)->GetMessage(1)->ID, 0u);
}

// A multiplexed signal's value is the number after its m (and before the M
// of a multiplexed multiplexer); one that is no number is 0.
TEST(DbcReader, MultiplexerValuesThatAreNoNumberReadAsZero) {
  // The value is the digits between m and an optional M at the end: m1x has a letter left over and
  // mM has no digits, so both give 0. A number too large for an int32_t is another matter and
  // refuses the text; 2147483647, the largest, is still read.
  const struct {
    const char* indicator;
    int32_t value;
  } cases[] = {
      {"m7", 7}, {"m1M", 1}, {"m1x", 0}, {"mx", 0}, {"m2147483647", 2147483647}, {"mM", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.indicator);
    Channels channels;
    TDBCProcess process;
    // The signal in question stands between two others, and three are expected below, so a bad
    // indicator neither drops its signal nor disturbs the next one.
    ASSERT_TRUE(process.LoadFromText(kHead + "BO_ 1 M: 8 ECU\r\n SG_ Sel M : 0|8@1+ (1,0) [0|1] \"\" A\r\n SG_ S " +
                                         c.indicator +
                                         " : 8|8@1+ (1,0) [0|1] \"\" A\r\n SG_ T : 16|8@1+ (1,0) [0|1] \"\" A\r\n",
                                     "mux.dbc", -1));
    EXPECT_TRUE(channels.errors.empty());
    EXPECT_TRUE(channels.warnings.empty());
    const TCANMessage* m = process.GetProject(0)->GetMessage(0);
    ASSERT_EQ(m->GetSignalCount(), 3);
    EXPECT_EQ(m->GetSignal(1)->MuxKind, 2);
    EXPECT_EQ(m->GetSignal(1)->MuxValue, c.value);
  }
}

// A statement, message or signal the reader cannot read costs that one
// alone: it is reported with its line, counted, and the read goes on after it.
TEST(DbcReader, LeavesOutWhatItCannotReadNamesTheLineAndReadsOn) {
  // The model column lists the messages with their signals in order, as in M(A,C) N(). In the row
  // whose message has no colon, signal S goes with that message and must not fall to message M
  // before it.
  const struct {
    const char* name;
    std::string body;
    const char* model;  // messages with their signals
    const char* warning;
  } cases[] = {
      {"multiplexer with the colon attached",
       "BO_ 1 M: 8 E\r\n SG_ A : 0|8@1+ (1,0) [0|1] \"\" E\r\n"
       " SG_ B M: 0|8@1+ (1,0) [0|1] \"\" E\r\n SG_ C : 8|8@1+ (1,0) [0|1] \"\" E\r\nBO_ 2 N: 8 E\r\n",
       "M(A,C) N()", "DBC line 13: signal B has no ':' after its name; the signal is left out"},
      {"signal without its closing parenthesis between two good ones",
       "BO_ 1 M: 8 E\r\n SG_ A : 0|8@1+ (1,0) [0|1] \"\" E\r\n"
       " SG_ B : 8|8@1+ (1,0 [0|1] \"\" E\r\n SG_ C : 16|8@1+ (1,0) [0|1] \"\" E\r\n",
       "M(A,C)", "DBC line 13: signal B has no (factor,offset); the signal is left out"},
      {"signal without its range", "BO_ 1 M: 8 E\r\nBO_ 2 N: 8 E\r\n SG_ S : 0|8@1+ (1,0) \"\" E\r\n", "M() N()",
       "DBC line 13: signal S has no [minimum|maximum]; the signal is left out"},
      {"message without a colon",
       "BO_ 1 M: 8 E\r\nBO_ 2 N 8 E\r\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" E\r\nBO_ 3 O: 8 E\r\n", "M() O()",
       "DBC line 12: BO_ N has no ':' after its name; the message and its signals are left out"},
      {"comment on an unknown object", "BO_ 1 M: 8 E\r\nCM_ XX_ 1 \"a\";\r\nBO_ 2 N: 8 E\r\n", "M() N()",
       "DBC line 12: CM_ for an unknown object \"XX_\"; the statement is skipped"},
      {"comment on a message without its BO_, words of statements inside",
       "BO_ 1 M: 8 E\r\n SG_ A : 0|8@1+ (1,0) [0|1] \"\" E\r\nCM_ 1 \"see\r\nBO_ 9 X: 8 E in the list\";\r\n"
       "VAL_ 1 A 0 \"off\" ;\r\nBO_ 2 N: 8 E\r\n",
       "M(A) N()", "DBC line 13: CM_ for an unknown object \"1\"; the statement is skipped"},
      {"attribute name without quotes", "BO_ 1 M: 8 E\r\nBA_ X BO_ 1 2;\r\nBO_ 2 N: 8 E\r\n", "M() N()",
       "DBC line 12: BA_ name not in double quotes; the statement is skipped"},
      {"network comment never closed", "BO_ 1 M: 8 E\r\nCM_ \"open\r\nBO_ 2 N: 8 E\r\n", "M() N()",
       "DBC line 12: network comment without its closing quote; the statement is skipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channels channels;
    TDBCProcess process;
    ASSERT_TRUE(process.LoadFromText(kHead + c.body, "s.dbc", -1));
    std::string model;
    for (const auto& m : process.GetProject(0)->Messages) {
      std::string names;
      for (const auto& s : m.Object->Signals) names += (names.empty() ? "" : ",") + std::string(s.Text);
      model += (model.empty() ? "" : " ") + m.Object->Name + "(" + names + ")";
    }
    EXPECT_EQ(model, c.model);
    EXPECT_EQ(process.SkippedStatements, 1);
    EXPECT_TRUE(channels.errors.empty());
    ASSERT_EQ(channels.warnings.size(), 1u);
    EXPECT_EQ(channels.warnings[0], c.warning);
  }
  // What the statements after a skipped one say still arrives.
  Channels channels;
  TDBCProcess process;
  // Row 5 is the comment that lacks its BO_ and holds a line starting with BO_ 9. The VAL_ after
  // its closing quote must still arrive, so skipping has to go by the quotes and not by the next
  // keyword. The index has to move when a row is put in before it.
  ASSERT_TRUE(process.LoadFromText(kHead + cases[5].body, "s.dbc", -1));
  EXPECT_EQ(dbctest::Describe(Signal(*process.GetProject(0), "M", "A")->ValueDescriptions), " 0:off");
}

// Every cut of a full file, and a few texts made to trap a scanner, end in
// bounded time without reading past the text (the sanitizers watch).
TEST(DbcReader, TruncatedAndCraftedTextsEnd) {
  Channels channels;
  const std::string full = kHead +
                           "BO_ 100 Msg: 8 ECU\r\n SG_ Sel M : 0|8@1+ (1,0) [0|255] \"\" ABS\r\n"
                           " SG_ A m1 : 8|16@0- (0.5,-3) [-3|100] \"km/h\" ABS,ECU\r\n\r\n"
                           "EV_ V: 0 [0|3] \"x\" 0 1 DUMMY_NODE_VECTOR0 Vector__XXX;\r\nENVVAR_DATA_ V: 3;\r\n"
                           "CM_ \"net\";\r\nCM_ SG_ 100 A \"a\r\nb\";\r\nBA_DEF_ SG_  \"K\" ENUM  \"a\",\"b\";\r\n"
                           "BA_DEF_DEF_  \"K\" \"a\";\r\nBA_ \"K\" SG_ 100 A 1;\r\nVAL_ 100 A 0 \"z\" ;\r\n"
                           "VAL_ V 1 \"o\" ;\r\nSIG_VALTYPE_ 100 A : 1;\r\n";
  // Runs to full.size() inclusive, so the empty text and the uncut one are tried too. The results
  // are not checked, as many of the cuts are refused.
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    // a copy of exactly `cut` bytes, so a read past it is a heap overflow
    TDBCProcess process;
    process.LoadFromText(full.substr(0, cut), "cut.dbc", -1);
  }
  // Short texts that stop where the reader has just begun something, such as an open quote, a
  // keyword with nothing after it or a signal line without its end.
  const std::string crafted[] = {
      "VERSION \"\" NS_ :",
      "VERSION \"\" NS_ : a b c",
      "VERSION \"\" BS_: BU_:",
      "VERSION \"\" BS_: BU_: A\r\nCM_ \"",
      "VERSION \"\" BS_: BU_: A\r\nCM_ BO_ 1 \"",
      "VERSION \"\" BS_: BU_: A\r\nBO_ 1 M: 8 E\r\n SG_ S : 0|8@1+ (1,0) [0|1] \"unit",
      "VERSION \"\" BS_: BU_: A\r\nBO_",
      "VERSION \"\" BS_: BU_: A\r\nBA_DEF_ BO_",
      "VERSION \"\" BS_: BU_: A\r\nEV_ : : :",
      std::string("VERSION \"\" BS_: BU_: A\r\nBO_ 1 M: 8 E\x7f SG_ \x7f : 0|8@1+"),
      std::string("VERSION \"\" BS_: BU_: A\r\n") + std::string(100, '\x7f'),
  };
  for (const auto& text : crafted) {
    TDBCProcess process;
    process.LoadFromText(text, "crafted.dbc", -1);
  }
}

TEST(DbcReader, LoadsIntoAnExistingProjectAndFromFiles) {
  qdektest::TempDir dir;
  const std::string file = dir.file("a.dbc");
  qdektest::writeAll(file, kHead + "BO_ 100 Msg: 8 ECU\r\n");
  TDBCProcess process;
  ASSERT_TRUE(process.LoadFromFile(file, -1));
  ASSERT_TRUE(process.LoadFromFile(file, -1));
  EXPECT_EQ(process.GetProjectCount(), 2);  // the same file twice makes two projects
  qdektest::writeAll(file, kHead + "BO_ 200 Other: 8 ECU\r\nBO_ 300 Third: 8 ECU\r\n");
  // Project 0 held message 100 before; 2 messages afterwards, and not 3, show that its content is
  // replaced.
  ASSERT_TRUE(process.LoadFromFile(file, 0));
  EXPECT_EQ(process.GetProject(0)->GetMessageCount(), 2);
  EXPECT_EQ(process.FindMessageByID(300, 0)->Name, "Third");

  Channels channels;
  EXPECT_FALSE(process.LoadFromFile(dir.file("missing.dbc"), -1));
  EXPECT_EQ(process.GetProjectCount(), 2);
  EXPECT_EQ(channels.errors.size(), 1u);
}

TEST(DbcReader, AFileWhoseReadsFailIsNotLoaded) {
  qdektest::TempDir dir;
  const std::string file = dir.file("big.dbc");
  std::string text = kHead;
  // Over 200 KiB, so that the read goes well past the 64 KiB given to FailingReads below and fails
  // with part of the text in hand.
  for (int id = 1; text.size() < 200 * 1024; ++id)
    text += "BO_ " + std::to_string(id) + " Msg" + std::to_string(id) + ": 8 ECU\r\n";
  qdektest::writeAll(file, text);
  TDBCProcess process;
  Channels channels;
  {
    qdektest::FailingReads reads(64 * 1024);
    EXPECT_FALSE(process.LoadFromFile(file, -1));
  }
  // The messages read up to the failure would make a valid but shorter text; loading it would hide
  // the loss, so no project may appear.
  EXPECT_EQ(process.GetProjectCount(), 0);
  ASSERT_EQ(channels.errors.size(), 1u);
  EXPECT_EQ(channels.errors[0], "File named " + file + " cannot be read: Input/output error.");
}

// 20 messages of 12 signals make 240. A quarter of the signals, 3 per message on average, have
// value texts and a quarter have comments; these counts belong to MakeDbcText and change with it.
TEST(DbcReader, ReadsAGeneratedNetwork) {
  TDBCProcess process;
  ASSERT_TRUE(process.LoadFromText(qdekfixture::MakeDbcText(20, 12), "gen.dbc", -1));
  TDBCProject* p = process.GetProject(0);
  ASSERT_EQ(p->GetMessageCount(), 20);
  int signals = 0, described = 0, commented = 0;
  for (int i = 0; i < p->GetMessageCount(); ++i) {
    EXPECT_FALSE(p->GetMessage(i)->Comment.empty());
    EXPECT_EQ(p->GetMessage(i)->AttrValues.GetCount(), 1);
    for (int j = 0; j < p->GetMessage(i)->GetSignalCount(); ++j) {
      ++signals;
      described += p->GetMessage(i)->GetSignal(j)->GetValueDescriptionCount() > 0;
      commented += !p->GetMessage(i)->GetSignal(j)->Comment.empty();
    }
  }
  EXPECT_EQ(signals, 240);
  EXPECT_EQ(described, 60);
  EXPECT_EQ(commented, 60);
  EXPECT_EQ(process.SkippedStatements, 0);
}

}  // namespace

namespace {

// Goes on behind the text just put in, so a replacement that contains the searched text, such as
// BO_ 11 with two blanks put before it, is not found again. The searched text must not be empty,
// as find would then match at each position. With no match the text comes back unchanged, which
// the tests below look for.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The lines of a text in the opposite order.
std::string Reversed(const std::string& text) {
  // A line keeps its CR LF, so the pieces can be joined in another order: the lines a, b, c become
  // c, b, a. A last line without a line end is run together with the one before it.
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    end = end == std::string::npos ? text.size() : end + 2;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  std::string out;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) out += *line;
  return out;
}

// What a read leaves behind, in a form that can be compared, so that two reads of one text can be
// set side by side. The model is its description as text and stays empty when the load failed.
struct ReadOutcome {
  bool loaded = false;
  int skipped = 0;
  std::string model;
  std::vector<std::string> errors, warnings;
  std::string currentMessage;
};

ReadOutcome ReadWithRunsOf(const std::string& text, size_t runBytes) {
  Channels channels;
  TDBCProcess process;
  // Has to be set before the load, which cuts the text into runs by this size; SIZE_MAX keeps the
  // text in one run.
  process.ParallelChunkBytes = runBytes;
  ReadOutcome outcome;
  outcome.loaded = process.LoadFromText(text, "runs.dbc", -1);
  outcome.skipped = process.SkippedStatements;
  if (outcome.loaded) outcome.model = dbctest::Describe(*process.GetProject(0));
  outcome.errors = channels.errors;
  outcome.warnings = channels.warnings;
  outcome.currentMessage = process.CurrentMessage ? process.CurrentMessage->Name : "-";
  return outcome;
}

}  // namespace

// Message sections and the statements after them read in runs on several
// threads give the model, the messages and the outcome of reading them in
// one go, also where a run ends in the middle of something or meets what it
// cannot read.
TEST(DbcReader, MessageSectionsReadInRunsGiveTheSameModel) {
  // The generated text is cut into header, messages and the statements from the first BA_DEF_ on,
  // so the rows can put them together in another order. For this the first BO_ followed by a blank
  // must begin a message, so the header may not contain it.
  const std::string network = qdekfixture::MakeDbcText(40, 6);
  const size_t firstMessage = network.find("BO_ ");
  const std::string head = network.substr(0, firstMessage);
  const std::string messages = network.substr(firstMessage, network.find("BA_DEF_ ") - firstMessage);
  const std::string statements = network.substr(network.find("BA_DEF_ "));
  // Two messages share number 7, the first has two signals named S, and T is in the second alone.
  // The model then depends on which message and signal the later statements pick, and separate
  // runs must pick the same ones.
  const std::string extra =
      "BO_ 7 Dup: 8 E\r\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" E\r\n SG_ S : 8|8@1+ (2,0) [0|1] \"\" E\r\n"
      "BO_ 7 Again: 4 E\r\n SG_ T : 0|8@1+ (1,0) [0|1] \"\" E\r\n"
      "CM_ SG_ 7 S \"first\r\nof two lines\";\r\nVAL_ 7 S 0 \"zero\" ;\r\nBA_ \"GenSigStartValue\" SG_ 7 T 3;\r\n";
  const std::string large = qdekfixture::MakeDbcText(400, 12);
  const size_t largeStatements = large.find("BA_DEF_ ");
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"generated network", network},
      {"LF line ends", Replaced(network, "\r\n", "\n")},
      {"statements before the messages", head + statements + messages},
      {"statements between the messages", head + messages.substr(0, messages.find("BO_ 110")) + extra +
                                              messages.substr(messages.find("BO_ 110")) + statements},
      {"indented and tab-separated messages", Replaced(Replaced(network, "BO_ 11", "  BO_ 11"), "BO_ 105", "BO_\t105")},
      {"repeated identifiers and signal names", head + extra + messages + extra + statements},
      {"message without a transmitter before its signals", Replaced(network, "_7: 8 Engine\r\n", "_7: 8\r\n")},
      {"message without a transmitter or signals before the next one",
       head + "BO_ 5 Bare: 8\r\n" + messages + statements},
      {"unit quote open across a message line",
       Replaced(network, "\" Gateway,Dash\r\n\r\nBO_ 109",
                " Gateway,Dash\r\n\r\nBO_ 109 X: 8 E\r\n SG_ Q : 0|8@1+ (1,0) [0|1] \"\"\" E\r\n\r\nBO_ 109")},
      {"signal without its range",
       Replaced(network, "SG_ Sig_25_3 : 31|4@0- (0.5,0) [0|127.5]", "SG_ Sig_25_3 : 31|4@0- (0.5,0)")},
      {"start bit that is not a number", Replaced(network, "SG_ Sig_30_2 : 6|", "SG_ Sig_30_2 : x|")},
      {"message length out of range", Replaced(network, "Message_33: 8", "Message_33: 300")},
      {"message without a colon", Replaced(network, "Message_21: 8", "Message_21 8")},
      {"cut in a signal line", network.substr(0, network.find("SG_ Sig_38_2") + 20)},
      // The statements after the messages are read in runs as well.
      {"statements in reversed order", head + messages + Reversed(statements)},
      {"comments over several lines with statement words at their line starts",
       Replaced(Replaced(network, "\"Signal Sig_12_4, measured", "\"Signal\r\nCM_ SG_ 111 Sig_11_0 \"x\";\r\nSig_12_4"),
                "\"Message 20 of",
                "\"Message\r\nBA_ \"GenMsgCycleTime\" BO_ 120 5;\r\nVAL_ 120 Sig_20_0 1 \"b\" ;\r\n20 of")},
      {"network comment over lines",
       Replaced(network, "CM_ BO_ 105 ", "CM_ \"net\r\nCM_ BO_ 106 \"n\";\r\n\";\r\nCM_ BO_ 105 ")},
      {"messages, variables and definitions among the statements",
       Replaced(Replaced(network, "CM_ BO_ 115 ",
                         "BO_ 9 Late: 8 E\r\n SG_ L : 0|8@1+ (1,0) [0|1] \"\" E\r\n\r\nEV_ Var: 0 [0|3] \"\" 0 1 "
                         "DUMMY_NODE_VECTOR0 E;\r\nBA_DEF_ EV_  \"K\" INT 0 9;\r\nCM_ SG_ 9 L \"late\";\r\n"
                         "VAL_ Var 0 \"a\" 1 \"b\" ;\r\nBA_ \"K\" EV_ Var 3;\r\nCM_ EV_ Var \"v\";\r\nCM_ BO_ 115 "),
                "CM_ BO_ 118 ", "SIG_VALTYPE_ 9 L : 1;\r\nSIG_VALTYPE_ 118 Sig_18_1 : 2;\r\nCM_ BO_ 118 ")},
      {"texts with quotes, ';' and gaps inside",
       Replaced(Replaced(network, "0 \"Off\" 1 \"On\"", "0\t\"O;ff\"  1 \"O\t n\""), "BA_ \"GenSigStartValue\" SG_",
                "BA_\t\"GenSig;StartValue\"  SG_")},
      {"node attributes and comments",
       Replaced(network, "CM_ BO_ 117 ",
                "CM_ BU_ Dash \"d\";\r\nBA_ \"X\" BU_ Dash 1;\r\nBA_ \"N\" \"net\";\r\nCM_ BO_ 117 ")},
      {"comment on an unknown object among the statements",
       Replaced(network, "CM_ BO_ 112 ", "CM_ XX_ 1 \"a\";\r\nCM_ BO_ 112 ")},
      {"attribute name without quotes among the statements",
       Replaced(network, "BA_ \"GenMsgCycleTime\" BO_ 107", "BA_ GenMsgCycleTime BO_ 107")},
      {"cut in a comment", network.substr(0, network.find("CM_ SG_ 113 Sig_13_4") + 30)},
      // Enough statements to be put into the model on several threads.
      {"large network", large},
      {"large network with its statements reversed, repeated messages and a message among them",
       Replaced(
           large.substr(0, largeStatements) + extra +
               "CM_ BO_ 150 \"early\";\r\nVAL_ 150 Sig_50_0 9 \"nine\" ;\r\nBA_ \"GenMsgCycleTime\" BO_ 150 1;\r\n" +
               Reversed(large.substr(largeStatements)),
           "CM_ BO_ 105 ",
           "BO_ 7 Late: 8 E\r\n SG_ S : 0|8@1+ (1,0) [0|1] \"\" E\r\n\r\n"
           "SIG_VALTYPE_ 7 S : 2;\r\nCM_ SG_ 7 S \"late\";\r\nVAL_ 7 S 1 \"one\" ;\r\nCM_ BO_ 105 ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced returns its input when nothing matches, so a row whose search text no longer fits
    // MakeDbcText would read the plain network again unnoticed. Row 0 is that network; it is told
    // apart by its address, which needs the loop to go by reference.
    if (&c != &cases[0]) {
      EXPECT_NE(c.text, network);
    }
    // Read in a single run, this is the reference. A refused text is compared in the same way: its
    // errors must be equal and both models are empty.
    const ReadOutcome whole = ReadWithRunsOf(c.text, SIZE_MAX);
    // Sizes from one byte, far less than a line, up to several lines put the ends of the runs at
    // different places in the text.
    for (size_t runBytes : {size_t{1}, size_t{300}, size_t{2000}}) {
      SCOPED_TRACE(runBytes);
      const ReadOutcome runs = ReadWithRunsOf(c.text, runBytes);
      EXPECT_EQ(runs.loaded, whole.loaded);
      EXPECT_EQ(runs.skipped, whole.skipped);
      EXPECT_EQ(runs.model, whole.model);
      EXPECT_EQ(runs.errors, whole.errors);
      // Equal as lists, so the order of the warnings and their line numbers may not depend on
      // which thread was done first.
      EXPECT_EQ(runs.warnings, whole.warnings);
      EXPECT_EQ(runs.currentMessage, whole.currentMessage);
    }
  }
}

namespace {

// A network as vehicle databases hold it: value tables, transmitter lists and
// signal groups, and after the messages comments, attribute definitions of
// every object kind (one over several lines), defaults, relation attributes
// and their values, and value descriptions whose texts hold statement words.
std::string AttributeNetwork(int messages) {
  // The keywords under NS_ and the words CM_, BO_ and EV_ inside the quoted texts of the value
  // table stand before the first message, where a plain search for a keyword would take them for
  // statements.
  std::string t =
      "VERSION \"\"\r\n\r\nNS_ :\r\n\tNS_DESC_\r\n\tCM_\r\n\tBA_DEF_\r\n\tBA_\r\n\tVAL_\r\n\tBA_DEF_DEF_\r\n"
      "\tVAL_TABLE_\r\n\tSIG_GROUP_\r\n\tBO_TX_BU_\r\n\tBA_DEF_REL_\r\n\tBA_REL_\r\n\tBA_DEF_DEF_REL_\r\n"
      "\tBA_DEF_SGTYPE_\r\n\r\nBS_:\r\n\r\nBU_: Gateway Engine Dash\r\n"
      "VAL_TABLE_ Gears 2 \"CM_ second\" 1 \"BO_ first\" 0 \"EV_ off\" ;\r\n\r\n\r\n";
  for (int i = 0; i < messages; ++i) {
    // Odd messages get a short number, 257 for i = 1, and even ones 0x98FF0000 + i, with bit 31
    // set for an extended identifier. The same expression stands in each later loop; they must
    // agree, or the statements miss their messages.
    const std::string id = std::to_string(i % 2 ? 256 + i : 0x98FF0000u + static_cast<unsigned>(i));
    t += "BO_ " + id + " Frame_" + std::to_string(i) + ": 8 Engine\r\n";
    for (int k = 0; k < 4; ++k)
      t += " SG_ S" + std::to_string(k) + " : " + std::to_string(16 * k) + "|16@1+ (0.5,0) [0|32767] \"km/h\" Dash\r\n";
    t += "\r\n";
  }
  t += "BO_TX_BU_ 257 : Engine,Gateway;\r\nSIG_GROUP_ 257 Group 1 : S0 S1;\r\n\r\n";
  for (int i = 0; i < messages; ++i) {
    const std::string id = std::to_string(i % 2 ? 256 + i : 0x98FF0000u + static_cast<unsigned>(i));
    t += "CM_ BO_ " + id + " \"Frame " + std::to_string(i) + " of the gateway\";\r\n";
    t += "CM_ SG_ " + id + " S1 \"Second signal\";\r\n";
  }
  // GenMsgSendType runs over two lines. The statements with REL_ or SGTYPE_ in their keyword begin
  // with the letters of BA_DEF_, BA_DEF_DEF_ or BA_ but are others, and the model must not take
  // them up.
  t += "BA_DEF_ BO_  \"FrameGatewayNetwork\" STRING ;\r\n"
       "BA_DEF_ BO_  \"GenMsgCycleTime\" INT 0 65535;\r\n"
       "BA_DEF_ BO_  \"GenMsgSendType\" ENUM  \"cyclic\",\"spontaneous\",\r\n   \"cyclicIfActive\",\"none\";\r\n"
       "BA_DEF_ SG_  \"GenSigStartValue\" FLOAT 0 100000;\r\n"
       "BA_DEF_ BU_  \"NodeLayer\" ENUM  \"CAN\",\"LIN\";\r\n"
       "BA_DEF_ EV_  \"VarAccess\" HEX 0 255;\r\n"
       "BA_DEF_  \"BusType\" STRING ;\r\n"
       "BA_DEF_REL_ BU_SG_REL_  \"GenSigTimeoutTime\" INT 0 65535;\r\n"
       "BA_DEF_SGTYPE_  \"SgAttr\" INT 0 9;\r\n"
       "BA_DEF_DEF_  \"FrameGatewayNetwork\" \"\";\r\n"
       "BA_DEF_DEF_  \"GenMsgCycleTime\" 100;\r\n"
       "BA_DEF_DEF_  \"GenMsgSendType\" \"cyclic\";\r\n"
       "BA_DEF_DEF_  \"GenSigStartValue\" 0;\r\n"
       "BA_DEF_DEF_  \"NodeLayer\" \"CAN\";\r\n"
       "BA_DEF_DEF_  \"VarAccess\" 0;\r\n"
       "BA_DEF_DEF_  \"BusType\" \"CAN\";\r\n"
       "BA_DEF_DEF_REL_ \"GenSigTimeoutTime\" 0;\r\n"
       "BA_ \"BusType\" \"CAN FD\";\r\n"
       "BA_ \"NodeLayer\" BU_ Dash 1;\r\n";
  // The cycle times go from 10 to 100 and start over: i = 13 gives 40. They and the start value i
  // differ between neighbours, so a value put on the message next to its own shows.
  for (int i = 0; i < messages; ++i) {
    const std::string id = std::to_string(i % 2 ? 256 + i : 0x98FF0000u + static_cast<unsigned>(i));
    t += "BA_ \"FrameGatewayNetwork\" BO_ " + id + " \"Body\";\r\n";
    t += "BA_ \"GenMsgCycleTime\" BO_ " + id + " " + std::to_string(10 * (i % 10 + 1)) + ";\r\n";
    t += "BA_ \"GenSigStartValue\" SG_ " + id + " S2 " + std::to_string(i) + ";\r\n";
    t += "BA_REL_ \"GenSigTimeoutTime\" BU_SG_REL_ Dash SG_ " + id + " S0 500;\r\n";
  }
  for (int i = 0; i < messages; ++i) {
    const std::string id = std::to_string(i % 2 ? 256 + i : 0x98FF0000u + static_cast<unsigned>(i));
    t += "VAL_ " + id + " S3 2 \"CM_ second\" 1 \"BO_ first\" 0 \"EV_ off\" ;\r\n";
  }
  return t;
}

// The first line in which two model descriptions differ, both ways; empty
// when they are the same.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return "";
  // Goes back from the last equal character to the line end before it. Both texts are equal up to
  // there, so the start found in a holds for b as well and lies within it.
  const size_t line = a.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line == std::string::npos ? 0 : line + 1;
  return "read: " + a.substr(from, a.find('\n', from) - from) +
         "\nwanted: " + b.substr(from, b.find('\n', from) - from);
}

}  // namespace

// Attribute definitions and the statements around them are read whole
// wherever they stand in a large file and however its lines end or its words
// are spaced: a word inside a statement never starts another one.
TEST(DbcReader, AttributeSectionsOfALargeNetworkReadWhole) {
  const int messages = 600;
  const std::string network = AttributeNetwork(messages);
  // The reference for the variants, read in a single run. The asserts below first hold it to no
  // skipped statement, error or warning, as agreement with an incomplete model would prove
  // nothing.
  const ReadOutcome plain = ReadWithRunsOf(network, SIZE_MAX);
  ASSERT_TRUE(plain.loaded);
  ASSERT_EQ(plain.skipped, 0);
  ASSERT_TRUE(plain.errors.empty());
  ASSERT_TRUE(plain.warnings.empty()) << plain.warnings[0];
  {
    // Reads the text again with the process's own run size and checks the model against the rules
    // by which AttributeNetwork wrote it, message by message.
    TDBCProcess process;
    ASSERT_TRUE(process.LoadFromText(network, "net.dbc", -1));
    const TDBCProject& p = *process.GetProject(0);
    ASSERT_EQ(p.GetMessageCount(), messages);
    for (int i = 0; i < messages; ++i) {
      SCOPED_TRACE(i);
      const TCANMessage& m = *p.GetMessage(i);
      EXPECT_EQ(m.Comment, "Frame " + std::to_string(i) + " of the gateway");
      EXPECT_EQ(dbctest::Describe(m.AttrValues),
                " {FrameGatewayNetwork=\"Body\"} {GenMsgCycleTime=" + std::to_string(10 * (i % 10 + 1)) + "}");
      EXPECT_EQ(dbctest::Describe(m.FindSignal("S2")->AttrValues), " {GenSigStartValue=" + std::to_string(i) + "}");
      EXPECT_EQ(dbctest::Describe(m.FindSignal("S3")->ValueDescriptions), " 2:CM_ second 1:BO_ first 0:EV_ off");
      EXPECT_EQ(m.FindSignal("S1")->Comment, "Second signal");
    }
    // Each definition is looked for as a whole line of the description, with its range, default
    // and kind, so one cut short at a word inside it is not found.
    const std::string model = dbctest::Describe(p);
    for (const char* definition : {"attrdef message FrameGatewayNetwork STRING kind 2 min  max  default  enum \n",
                                   "attrdef message GenMsgCycleTime INT kind 2 min 0 max 65535 default 100 enum \n",
                                   "attrdef signal GenSigStartValue FLOAT kind 3 min 0 max 100000 default 0 enum \n",
                                   "attrdef node NodeLayer ENUM kind 1 min  max  default CAN enum CAN,LIN\n",
                                   "attrdef envvar VarAccess HEX kind 4 min 0 max 255 default 0 enum \n",
                                   "attrdef network BusType STRING kind 0 min  max  default CAN enum \n",
                                   "network values {BusType=\"CAN FD\"}\n", "node Dash Dash [] {NodeLayer=1}\n"})
      EXPECT_NE(model.find(definition), std::string::npos) << definition;
    const std::string overLines =
        "attrdef message GenMsgSendType ENUM kind 2 min  max  default cyclic enum "
        "cyclic,spontaneous,cyclicIfActive,none\n";
    EXPECT_NE(model.find(overLines), std::string::npos);
    // BA_DEF_REL_ and BA_DEF_SGTYPE_ definitions are passed over, with their defaults and values,
    // so their names may not appear in the model.
    EXPECT_EQ(model.find("GenSigTimeoutTime"), std::string::npos);
    EXPECT_EQ(model.find("SgAttr"), std::string::npos);
    // EV_ off stands in the value table and in a value text of each message; one of them read as a
    // statement could make a variable.
    EXPECT_EQ(p.EnvVars.GetCount(), 0);
  }

  // Searched with the line end before it, since the value table holds BO_ inside a quoted text
  // earlier on; the 2 steps over CR LF to the keyword.
  const size_t messagesAt = network.find("\r\nBO_ ") + 2;
  // From here to the first BA_ value stand the definitions and their defaults, which the last
  // variant moves in front of the messages.
  const size_t definitionsAt = network.find("BA_DEF_ BO_");
  const size_t valuesAt = network.find("BA_ \"BusType\"");
  const struct {
    const char* name;
    std::string text;
  } variants[] = {
      {"LF line ends", Replaced(network, "\r\n", "\n")},
      {"tabs and runs of blanks between the words",
       Replaced(
           Replaced(Replaced(Replaced(network, "BA_DEF_ BO_  \"", "BA_DEF_\tBO_ \t \""), "\" INT 0 ", "\"\tINT  0\t"),
                    "BA_ \"", "BA_  \""),
           "BA_DEF_DEF_  \"", "BA_DEF_DEF_\t\"")},
      {"blanks before the line ends",
       Replaced(Replaced(network, "STRING ;\r\n", "STRING;  \t\r\n"), ";\r\nBA_DEF_ ", "; \r\nBA_DEF_ ")},
      {"definitions over several lines", Replaced(Replaced(network, "\"GenMsgCycleTime\" INT 0 65535;",
                                                           "\"GenMsgCycleTime\"\r\n  INT\r\n  0 65535\r\n ;"),
                                                  "ENUM  \"CAN\",\"LIN\";", "ENUM\r\n\t\"CAN\",\r\n\t\"LIN\";")},
      {"LF line ends and the attribute sections first",
       Replaced(network.substr(0, messagesAt) + network.substr(definitionsAt, valuesAt - definitionsAt) +
                    network.substr(messagesAt, definitionsAt - messagesAt) + network.substr(valuesAt),
                "\r\n", "\n")},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    ASSERT_NE(v.text, network);
    // In one run and in runs of 4096 bytes, so that statements can also fall across the end of a
    // run.
    for (size_t runBytes : {SIZE_MAX, size_t{4096}}) {
      SCOPED_TRACE(runBytes);
      const ReadOutcome read = ReadWithRunsOf(v.text, runBytes);
      EXPECT_TRUE(read.loaded);
      EXPECT_EQ(read.skipped, 0);
      EXPECT_EQ(read.warnings, plain.warnings);
      // Spacing and line ends may not show in the model. Only the first differing line is
      // reported, as the description of 600 messages would swamp the output.
      EXPECT_EQ(FirstDifference(read.model, plain.model), "");
    }
  }
}

// The same from a file another tool wrote (LF line ends, its own spacing).
TEST(DbcReader, ReadsTheAttributesOfAnotherToolsFile) {
  // system gives 0 only if python3 starts and can import the module; otherwise the test is skipped
  // rather than failed.
  if (std::system("/usr/bin/python3 -c 'import canmatrix.formats' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-canmatrix is not installed";
  qdektest::TempDir dir;
  const std::string script = dir.file("make.py");
  // The script writes 400 frames to the path in its first argument, extended at even i and
  // standard at odd i, with value texts that start with statement words.
  qdektest::writeAll(script, R"(import sys, canmatrix, canmatrix.formats
db = canmatrix.CanMatrix()
for n in ("Gateway", "Engine", "Dash"):
    db.add_ecu(canmatrix.Ecu(n))
db.add_ecu_defines("NodeLayer", 'ENUM "CAN","LIN"')
db.add_frame_defines("FrameGatewayNetwork", "STRING")
db.add_frame_defines("GenMsgCycleTime", "INT 0 65535")
db.add_signal_defines("GenSigStartValue", "FLOAT 0 100000")
db.add_global_defines("BusType", "STRING")
for i in range(400):
    f = canmatrix.Frame("Frame_%d" % i, arbitration_id=canmatrix.ArbitrationId(0x18FF0000 + i, extended=True) if i % 2 == 0
                        else canmatrix.ArbitrationId(0x100 + i), size=8, transmitters=["Engine"])
    f.add_comment("Frame %d" % i)
    f.add_attribute("FrameGatewayNetwork", "Body")
    f.add_attribute("GenMsgCycleTime", str(10 * (i % 10 + 1)))
    for k in range(4):
        s = canmatrix.Signal("S%d" % k, start_bit=16 * k, size=16, is_little_endian=True, factor=0.5, unit="km/h",
                             receivers=["Dash"])
        s.values = {0: "EV_ off", 1: "BO_ first"}
        s.add_attribute("GenSigStartValue", str(k))
        f.add_signal(s)
    db.add_frame(f)
canmatrix.formats.dumpp({"": db}, sys.argv[1])
)");
  const std::string file = dir.file("other.dbc");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + file + " >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(qdektest::readAll(file).find("\r\n"), std::string::npos);  // bare LF, the case that failed
  Channels channels;
  TDBCProcess process;
  ASSERT_TRUE(process.LoadFromFile(file, -1));
  ASSERT_EQ(process.SkippedStatements, 0);
  ASSERT_TRUE(channels.warnings.empty()) << channels.warnings[0];
  const TDBCProject& p = *process.GetProject(0);
  ASSERT_EQ(p.GetMessageCount(), 400);
  EXPECT_EQ(p.MessageAttrDefs.GetCount(), 2);
  EXPECT_EQ(p.SignalAttrDefs.GetCount(), 1);
  EXPECT_EQ(p.NodeAttrDefs.GetCount(), 1);
  EXPECT_EQ(p.NetworkAttrDefs.GetCount(), 1);
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    const TCANMessage& m = *p.GetMessage(i);
    // An extended identifier has bit 31 set in a DBC text and reads back without it, here as
    // 0x18FF0000 + i.
    EXPECT_EQ(m.ID, i % 2 == 0 ? 0x18FF0000u + static_cast<unsigned>(i) : 0x100u + static_cast<unsigned>(i));
    EXPECT_EQ(m.Comment, "Frame " + std::to_string(i));
    EXPECT_EQ(dbctest::Describe(m.AttrValues),
              " {FrameGatewayNetwork=\"Body\"} {GenMsgCycleTime=" + std::to_string(10 * (i % 10 + 1)) + "}");
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(dbctest::Describe(m.GetSignal(k)->AttrValues), " {GenSigStartValue=" + std::to_string(k) + "}");
      EXPECT_EQ(dbctest::Describe(m.GetSignal(k)->ValueDescriptions), " 0:EV_ off 1:BO_ first");
    }
  }
}
