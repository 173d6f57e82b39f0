// CCS files: the document the writer lays out, what the reader takes from a
// document, and how the reader keeps its containers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "NxCapture.h"
#include "TestSupport.h"
#include "formats/TamrixCS.h"
#include "formats/TcsDataCustom.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/DriveType.h"
#include "platform/Files.h"

namespace {

// Wraps two markup fragments in a minimal document. The fragments go in unescaped, so callers pass
// ready XML. The line breaks matter to the tests that expect a line in a message: with no break
// inside the conversions, the signals begin on the sixth line of the document.
std::string Document(const std::string& conversions, const std::string& signals) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CCS FILENAME=\"x.ccs\">\n<CCS-HEADER><VERSION>1.0</VERSION>"
         "<PROJECT>P &amp; Q</PROJECT></CCS-HEADER>\n<CCS-BODY>\n<CONVERSIONS>" +
         conversions + "</CONVERSIONS>\n<CALCULATED-SIGNALS>" + signals +
         "</CALCULATED-SIGNALS>\n</CCS-BODY>\n</CCS>\n";
}

// The directory is declared before the reader, so it is destroyed after it and the loaded files
// outlive their containers.
struct CcsFileTest : ::testing::Test {
  qdektest::TempDir dir;
  TCCSReader reader;
  // Returns the container found under the written path, or null when the load is refused. The name
  // takes part in the messages and decides whether the reader sees the file as already loaded, so
  // a second document in the same test needs a name of its own.
  TcsRoot* Load(const std::string& text, const std::string& name = "x.ccs") {
    const std::string path = dir.file(name);
    qdektest::writeAll(path, text);
    if (!reader.LoadFromFile(path)) return nullptr;
    return reader.FindRootByFileName(path);
  }
};

// A container with every kind of signal and conversion, made in memory.
void Populate(TCCSReader& reader, TcsRoot& root) {
  // AdoptConversion takes the object over and hands back a plain pointer. The signals below share
  // that pointer, which is how one conversion comes to serve two of them.
  auto lin = std::make_unique<TcsConversionLinear>(&reader);
  lin->SetParameters(0.5, -1.25E-7);
  TcsConversion* linear = root.AdoptConversion(std::move(lin));
  auto range = std::make_unique<TcsConversionTextRange>(&reader);
  // The texts hold the characters XML has to escape, and the bounds include a number large enough
  // to be written with an exponent.
  range->AddRecord("low & <odd>", -1E20, 0);
  range->AddRecord("high \"quoted\" 'x'", 0, 100);
  TcsConversion* ranges = root.AdoptConversion(std::move(range));
  auto text = std::make_unique<TcsConversionText>(&reader);
  text->AddRecord(1, "on");
  text->AddRecord(-2, "off");
  TcsConversion* texts = root.AdoptConversion(std::move(text));

  auto f = std::make_unique<TcsDataFormula>(&reader, &root);
  f->Name = "Power";
  f->Units = "kW";
  f->Description = "Speed × torque, ünïcode";
  f->Rate = 100;
  f->DataType = 1;
  // Power names Torque here, and Torque names Power as a threshold operand below. References go by
  // name, so Power can be compiled before Torque is in the container.
  f->Expression = "{Torque} * {run.pin|Speed} / 9549 > 1";
  f->Conversion = linear;
  f->Compile();
  // AddSignal takes a reference to a pointer of the base type, because it leaves the signal with
  // the caller when it refuses it. The derived pointer therefore has to be moved into a base one
  // first.
  std::unique_ptr<TcsData> s = std::move(f);
  root.AddSignal(s);

  auto c = std::make_unique<TcsDataCustom>(&reader, &root);
  c->Name = "Torque";
  // Blanks only: the writer reduces them to an empty element, so they come back as an empty
  // string.
  c->Units = "   ";
  // The three constants probe the number format: a small fraction, fifteen digits that must stay
  // plain, and the first power of ten that goes over to an exponent.
  c->SetThreshold1(TCCSReader::CreateItemRecord("run.pin|Load"), TCCSReader::CreateItemRecord("Power"), 0.0001,
                   123456789012345, 1E15);
  c->Conversion = ranges;
  s = std::move(c);
  root.AddSignal(s);

  auto w = std::make_unique<TcsDataCustom>(&reader, &root);
  w->Name = "Counter";
  w->SetWeightedCounter(TCCSReader::CreateItemRecord("Torque"), 2.5, -3, 0.5);
  w->Conversion = linear;
  s = std::move(w);
  root.AddSignal(s);

  auto b = std::make_unique<TcsDataBitwise>(&reader, &root);
  b->Name = "Flags";
  b->SetSource(1, "run.pin|Status", 255);
  b->Conversion = texts;
  s = std::move(b);
  root.AddSignal(s);
}

// Only signals are handed over; the writer reaches the conversions through them. The set holds
// plain pointers into the container, so the container must stay unchanged until the save is done.
bool Save(TCCSReader& reader, TcsRoot& root, const std::string& file) {
  auto set = reader.CreateSignalSet();
  for (const auto& s : root.Signals) set->Add(s.get());
  TCCSWriter writer;
  writer.ApplicationName = "Q-Dek Cal";
  writer.Project = root.Project;
  writer.SignalSet = set.get();
  return writer.SaveToFile(file);
}

TEST_F(CcsFileTest, SaveLoadSaveIsByteIdenticalAndWellFormed) {
  TcsRoot* root = reader.GetDefaultRoot();
  Populate(reader, *root);
  const std::string first = dir.file("first.ccs");
  ASSERT_TRUE(Save(reader, *root, first));
  const std::string text = qdektest::readAll(first);
  // A reverse search starting at 0 can match only at position 0, so this tests the beginning of
  // the file.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n<!--\r\n", 0), 0u);
  EXPECT_NE(text.find("\r\n<CCS FILENAME=\"first.ccs\">\r\n  <CCS-HEADER>\r\n    <VERSION>1.0</VERSION>\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("    <PROJECT/>\r\n"), std::string::npos);
  // Exponents carry no plus sign and no padding: -1.25E-7 and -1E20. Fifteen digits are still
  // written out as 123456789012345, while 1E15 takes the short form.
  EXPECT_NE(text.find("<PARAMETER-B>-1.25E-7</PARAMETER-B>"), std::string::npos);
  EXPECT_NE(text.find("<LOW-BOUND>-1E20</LOW-BOUND>"), std::string::npos);
  EXPECT_NE(text.find("<CONSTANT-1>0.0001</CONSTANT-1>"), std::string::npos);
  EXPECT_NE(text.find("<CONSTANT-2>123456789012345</CONSTANT-2>"), std::string::npos);
  EXPECT_NE(text.find("<CONSTANT-3>1E15</CONSTANT-3>"), std::string::npos);
  EXPECT_NE(text.find("<MASK>000000FF</MASK>"), std::string::npos);
  EXPECT_NE(text.find("<OUTPUT>low &amp; &lt;odd&gt;</OUTPUT>"), std::string::npos);
  EXPECT_NE(text.find("<UNITS/>"), std::string::npos);
  EXPECT_NE(text.find("<RATE>100</RATE>"), std::string::npos);
  // The linear conversion serves signals 0 and 2: written once, with id 2.
  EXPECT_EQ(text.find("<LINEAR>"), text.rfind("<LINEAR>"));
  EXPECT_NE(text.find("<LINEAR>\r\n        <CONVERSION-ID>2</CONVERSION-ID>"), std::string::npos);
  // Looks at the first line break only: the first LF must be the one that follows the first CR.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  // Needs xmllint on the machine. It gives a judgement on the file that does not depend on the
  // reader under test.
  EXPECT_EQ(qdektest::run("xmllint --noout '" + first + "' 2>&1").code, 0);

  // The same bytes are written to the same path and loaded as a second container beside the
  // built-in one, which still holds the signals they came from.
  TcsRoot* loaded = Load(text, "first.ccs");
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->Signals.size(), 4u);
  auto* power = dynamic_cast<TcsDataFormula*>(loaded->Signals[0].get());
  ASSERT_NE(power, nullptr);
  EXPECT_EQ(power->Description, "Speed × torque, ünïcode");
  EXPECT_EQ(power->DataType, 1);
  EXPECT_EQ(power->Rate, 100);
  // The expression was compiled during the load, although Torque comes after Power in the file.
  EXPECT_NE(power->Tree, nullptr);
  auto* torque = dynamic_cast<TcsDataCustom*>(loaded->Signals[1].get());
  ASSERT_NE(torque, nullptr);
  EXPECT_EQ(torque->Units, "");
  EXPECT_EQ(torque->Constant2, 123456789012345);
  // 50 lies outside the first range, which ends at 0, and inside the second, 0 to 100.
  EXPECT_EQ(torque->Conversion->ConvertToText(50), "high \"quoted\" 'x'");
  // Equal pointers: both signals found the one conversion through its id, and the load made no
  // second copy.
  EXPECT_EQ(loaded->Signals[2]->Conversion, loaded->Signals[0]->Conversion);
  EXPECT_EQ(dynamic_cast<TcsDataBitwise*>(loaded->Signals[3].get())->Mask, 255u);

  const std::string second = dir.file("second.ccs");
  ASSERT_TRUE(Save(reader, *loaded, second));
  std::string again = qdektest::readAll(second);
  // The file name in the root element is the one difference allowed between the two files. It is
  // put back to the first name so that everything else can be compared byte by byte.
  const std::string a = "FILENAME=\"first.ccs\"", b = "FILENAME=\"second.ccs\"";
  again.replace(again.find(b), b.size(), a);
  EXPECT_EQ(again, text);
}

// XML cannot carry control characters other than tab and line ends: the
// writer leaves them out, so the file it writes loads again.
TEST_F(CcsFileTest, ControlCharactersAreLeftOutOfTheTexts) {
  TcsRoot* root = reader.GetDefaultRoot();
  auto f = std::make_unique<TcsDataFormula>(&reader, root);
  f->Name = "Po\x01wer";
  f->Units = "k\x1bW";
  // The literal is split because a hex escape takes in every hex digit that follows: "\x02c" would
  // be the single character 0x2C, a comma. Tab and 0x7F are legal in XML 1.0 and must survive;
  // 0x02 is not and must go.
  f->Description =
      "a\tb\x7f\x02"
      "c";
  f->Expression = "1";
  f->Compile();
  std::unique_ptr<TcsData> s = std::move(f);
  root->AddSignal(s);
  const std::string file = dir.file("control.ccs");
  ASSERT_TRUE(Save(reader, *root, file));
  EXPECT_EQ(qdektest::run("xmllint --noout '" + file + "' 2>&1").code, 0);
  TcsRoot* loaded = Load(qdektest::readAll(file), "control.ccs");
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->Signals.size(), 1u);
  EXPECT_EQ(loaded->Signals[0]->Name, "Power");
  EXPECT_EQ(loaded->Signals[0]->Units, "kW");
  EXPECT_EQ(loaded->Signals[0]->Description,
            "a\tb\x7f"
            "c");
}

TEST_F(CcsFileTest, EmptySetWritesEmptyElementTags) {
  auto set = reader.CreateSignalSet();
  TCCSWriter writer;
  const std::string file = dir.file("empty.ccs");
  {
    // The capture lasts for this block only, so the successful save below is not part of what it
    // records.
    qdektest::NxCapture cap;
    // No set at all is an error and creates no file, unlike a set with no signals in it, which is
    // a valid document.
    EXPECT_FALSE(writer.SaveToFile(file));
    EXPECT_EQ(cap.errors, std::vector<std::string>{"Cannot export empty CCS structure!"});
    EXPECT_FALSE(FileExists(file));
  }
  writer.SignalSet = set.get();
  ASSERT_TRUE(writer.SaveToFile(file));
  const std::string text = qdektest::readAll(file);
  EXPECT_NE(text.find("  <CCS-BODY>\r\n    <CONVERSIONS/>\r\n    <CALCULATED-SIGNALS/>\r\n  </CCS-BODY>\r\n</CCS>\r\n"),
            std::string::npos);
}

TEST_F(CcsFileTest, AFailedSaveLeavesThePreviousFile) {
  const std::string file = dir.file("keep.ccs");
  qdektest::writeAll(file, "previous");
  // A custom signal on which no method was set makes the save fail once the body is being written.
  // The set keeps a plain pointer, so the signal is declared first and outlives it.
  auto custom = std::make_unique<TcsDataCustom>(&reader, nullptr);
  custom->Name = "NoMethod";
  auto set = reader.CreateSignalSet();
  set->Add(custom.get());
  TCCSWriter writer;
  writer.SignalSet = set.get();
  qdektest::NxCapture cap;
  EXPECT_FALSE(writer.SaveToFile(file));
  EXPECT_EQ(qdektest::readAll(file), "previous");
  // The cause is reported first and the section that failed last; what may stand between them is
  // left open.
  ASSERT_GE(cap.errors.size(), 2u);
  EXPECT_EQ(cap.errors.front(), "Custom method is not set!");
  EXPECT_EQ(cap.errors.back(), "An error occured while trying to save BODY section.");
  EXPECT_EQ(dir.path().begin() == dir.path().end(), false);
  std::vector<std::string> names;
  // The folder must hold the old file alone, so a failed save may not leave a partial or temporary
  // file beside it.
  ListFolder(dir.path().string(), names);
  EXPECT_EQ(names, std::vector<std::string>{"keep.ccs"});
}

TEST_F(CcsFileTest, ReadsValuesWithTheirDefaults) {
  // Each entry has one oddity: a zero slope, missing parameters, an unknown table mode, a missing
  // id, and a table with a stray INPUT outside its records and its rows out of order. The table of
  // unknown mode is not made, so five elements give four conversions.
  const std::string conversions =
      "<LINEAR><CONVERSION-ID>1</CONVERSION-ID><PARAMETER-A>0</PARAMETER-A><PARAMETER-B>5</PARAMETER-B></LINEAR>"
      "<RATIONAL><CONVERSION-ID>2</CONVERSION-ID><PARAMETER-A>3</PARAMETER-A></RATIONAL>"
      "<TABULAR MODE=\"ODD\"><CONVERSION-ID>3</CONVERSION-ID></TABULAR>"
      "<LINEAR><PARAMETER-A>4</PARAMETER-A></LINEAR>"
      "<TABULAR MODE=\"SIMPLE\"><CONVERSION-ID>4</CONVERSION-ID><INPUT>9</INPUT><RECORD><INPUT>10</INPUT>"
      "<OUTPUT>2</OUTPUT></RECORD><RECORD><INPUT>0</INPUT><OUTPUT>1</OUTPUT></RECORD></TABULAR>";
  // Seven signals, of which six are read: the one of unknown type is dropped. The others bring a
  // count that is no number, a rate that is a name, masks that are not hex or too long, and the
  // name E twice.
  const std::string signals =
      "<SIGNAL TYPE=\"PREDEFINED\"><NAME>A</NAME><RATE>100</RATE><METHOD>Delta</METHOD><INPUT>x</INPUT>"
      "<COUNT>many</COUNT><CONVERSION-ID>1</CONVERSION-ID></SIGNAL>"
      "<SIGNAL TYPE=\"PREDEFINED\"><NAME>B</NAME><RATE>Other</RATE><METHOD>WeightedCounter</METHOD>"
      "<INPUT>x</INPUT><CONSTANT>2.5</CONSTANT><FACTOR>0.5</FACTOR><CONVERSION-ID>3</CONVERSION-ID></SIGNAL>"
      "<SIGNAL TYPE=\"BITWISE-LOGIC\"><NAME>C</NAME><METHOD>Mask</METHOD><SIGNAL-ITEM>x</SIGNAL-ITEM>"
      "<MASK>zz</MASK></SIGNAL>"
      "<SIGNAL TYPE=\"BITWISE-LOGIC\"><NAME>D</NAME><METHOD>Mask</METHOD><SIGNAL-ITEM>x</SIGNAL-ITEM>"
      "<MASK>1000000FF</MASK></SIGNAL>"
      "<SIGNAL TYPE=\"GENERIC\"><NAME>E</NAME><TYPE>float</TYPE><RATE>-1</RATE><EXPRESSION>1</EXPRESSION>"
      "</SIGNAL>"
      "<SIGNAL TYPE=\"GENERIC\"><NAME>E</NAME><TYPE>BOOL</TYPE><CONVERSION-ID>4</CONVERSION-ID></SIGNAL>"
      "<SIGNAL TYPE=\"OTHER\"><NAME>F</NAME></SIGNAL>";
  TcsRoot* root = Load(Document(conversions, signals));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Project, "P & Q");
  ASSERT_EQ(root->Conversions.size(), 4u);
  auto* linear = dynamic_cast<TcsConversionLinear*>(root->Conversions[0].get());
  // The zero slope voids the pair as a whole: B comes back as 0, not as the 5 in the document.
  EXPECT_EQ(linear->A, 1);
  EXPECT_EQ(linear->B, 0);
  auto* rational = dynamic_cast<TcsConversionRational*>(root->Conversions[1].get());
  EXPECT_EQ(rational->A, 3);
  EXPECT_EQ(rational->B, 1);
  EXPECT_EQ(rational->F, 1);
  EXPECT_EQ(root->Conversions[2]->Id, -1);
  // Table rows in the order of the exchange sort after every row.
  const std::string rows =
      "<TABULAR MODE=\"INTERPOLATION\"><CONVERSION-ID>1</CONVERSION-ID><RECORD><INPUT>10</INPUT><OUTPUT>100</OUTPUT>"
      "</RECORD><RECORD><INPUT>10</INPUT><OUTPUT>200</OUTPUT></RECORD><RECORD><INPUT>0</INPUT><OUTPUT>0</OUTPUT>"
      "</RECORD></TABULAR><TABULAR MODE=\"TEXT\"><CONVERSION-ID>2</CONVERSION-ID><RECORD><INPUT>5</INPUT>"
      "<OUTPUT>a</OUTPUT></RECORD><RECORD><INPUT>5</INPUT><OUTPUT>b</OUTPUT></RECORD><RECORD><INPUT>1</INPUT>"
      "<OUTPUT>c</OUTPUT></RECORD></TABULAR>";
  // A new name is needed because x.ccs is still loaded and the reader would refuse the same path.
  TcsRoot* tables = Load(Document(rows, "<SIGNAL TYPE=\"GENERIC\"><NAME>G</NAME></SIGNAL>"), "tables.ccs");
  ASSERT_NE(tables, nullptr);
  ASSERT_EQ(tables->Conversions.size(), 2u);
  auto* interpolated = dynamic_cast<TcsConversionInterpolation*>(tables->Conversions[0].get());
  ASSERT_NE(interpolated, nullptr);
  std::vector<std::pair<double, double>> order;
  for (int32_t i = 0; i < interpolated->GetCount(); ++i)
    order.emplace_back(interpolated->GetInput(i), interpolated->GetOutput(i));
  // Equal inputs do not keep their file order. The rows arrive as 10/100, 10/200, 0/0; when 0/0 is
  // added it changes places with the first row, which puts 10/100 behind 10/200. A stable sort
  // would give the other order and change what a lookup finds.
  EXPECT_EQ(order, (std::vector<std::pair<double, double>>{{0, 0}, {10, 200}, {10, 100}}));
  // The same exchange on 5/a, 5/b, 1/c gives 1/c, 5/b, 5/a, and the lookup takes the first row
  // that matches, hence b.
  EXPECT_EQ(tables->Conversions[1]->ConvertToText(5), "b");
  // No conversion was read without an id: a signal without one has none.
  EXPECT_EQ(tables->Signals[0]->Conversion, nullptr);
  auto* steps = dynamic_cast<TcsConversionTabular*>(root->Conversions[3].get());
  // The INPUT of 9 standing directly under the table is not taken for a row.
  ASSERT_EQ(steps->GetCount(), 2);
  EXPECT_EQ(steps->GetInput(0), 0);

  ASSERT_EQ(root->Signals.size(), 6u);
  auto* a = dynamic_cast<TcsDataCustom*>(root->Signals[0].get());
  // A count that cannot be read as a number becomes 1.
  EXPECT_EQ(a->Count, 1);
  EXPECT_EQ(a->Rate, -1);  // Delta takes its input's rate
  EXPECT_EQ(a->Conversion, linear);
  auto* b = dynamic_cast<TcsDataCustom*>(root->Signals[1].get());
  EXPECT_EQ(b->Constant1, 2.5);
  EXPECT_EQ(b->Factor, 0.5);
  EXPECT_EQ(b->RateItem, "Other");
  EXPECT_EQ(b->Conversion, nullptr);  // id 3 named a table that was never made
  // A mask that is not hex leaves all 32 bits set.
  EXPECT_EQ(dynamic_cast<TcsDataBitwise*>(root->Signals[2].get())->Mask, 0xFFFFFFFFu);
  // 1000000FF needs 33 bits; the low 32 are kept, which leaves FF.
  EXPECT_EQ(dynamic_cast<TcsDataBitwise*>(root->Signals[3].get())->Mask, 0xFFu);
  auto* e = root->Signals[4].get();
  EXPECT_EQ(e->DataType, 0);
  EXPECT_EQ(e->Rate, -1);
  // A negative rate is not accepted as a number. Like the name Other above, its text is kept as
  // the item that gives the rate, and Rate itself stays at -1.
  EXPECT_EQ(e->RateItem, "-1");
  // Without CONVERSION-ID a signal takes the first conversion read without
  // one; without such a conversion it has none (below).
  auto* idless = dynamic_cast<TcsConversionLinear*>(root->Conversions[2].get());
  ASSERT_NE(idless, nullptr);
  EXPECT_EQ(idless->A, 4);
  EXPECT_EQ(e->Conversion, idless);
  EXPECT_EQ(dynamic_cast<TcsDataBitwise*>(root->Signals[2].get())->Conversion, idless);
  // This is the second signal called E: the load keeps both, whereas AddSignal refuses a name that
  // is already present.
  EXPECT_EQ(root->Signals[5]->DataType, 3);
  EXPECT_EQ(root->Signals[5]->Conversion, steps);
  std::unique_ptr<TcsData> third = std::make_unique<TcsDataFormula>(&reader, nullptr);
  third->Name = "E";
  // A refused signal stays with the caller: the pointer passed by reference is not emptied.
  EXPECT_FALSE(root->AddSignal(third));
  EXPECT_NE(third, nullptr);
}

// The tags are balanced, so depth is the only thing wrong with the text. Placed among the signals,
// 300 levels come on top of the three elements around them and pass the limit of 256.
std::string DeepNesting(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<X>";
  for (int i = 0; i < levels; ++i) text += "</X>";
  return text;
}

TEST_F(CcsFileTest, MalformedDocumentsLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::string text;
    // Text that must occur in the parser's message, the first of the two errors.
    const char* where;
  };
  // With the signals starting on the sixth line, the wrong end tag falls on the eighth. The cut at
  // 120 characters falls inside the end tag of PROJECT, so the header is never completed.
  const Case cases[] = {
      {"mismatched tag", Document("", "<SIGNAL TYPE=\"GENERIC\"><NAME>A</NAME></SIGNAL>\n<SIGNAL>\n</SIGNALX>"),
       "line 8"},
      {"cut off", Document("", "").substr(0, 120), "line"},
      {"entity definitions", "<?xml version=\"1.0\"?>\n<!DOCTYPE CCS [<!ENTITY a \"aaaa\">]>\n<CCS/>", "line 2"},
      {"nesting past 256 levels", Document("", DeepNesting(300)), "nested deeper than 256 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qdektest::NxCapture cap;
    int removed = 0;
    // Counts removals: one per failed load means that a container already existed when the error
    // came up and was taken out again.
    reader.OnBeforeRemoveCS = [&](TcsRoot*) { ++removed; };
    // The same name serves every case. That works only because a failed load leaves no container;
    // otherwise the next pass would be turned away as already loaded.
    EXPECT_EQ(Load(c.text, "bad.ccs"), nullptr);
    EXPECT_EQ(reader.GetRootCount(), 1);
    EXPECT_EQ(removed, 1);
    // Both name the file before the reader's own words.
    ASSERT_EQ(cap.errors.size(), 2u);
    EXPECT_EQ(cap.errors[0].rfind("\"bad.ccs\": xmlParser: ", 0), 0u) << cap.errors[0];
    EXPECT_NE(cap.errors[0].find(c.where), std::string::npos) << cap.errors[0];
    EXPECT_EQ(cap.errors[1],
              "\"bad.ccs\": Unexpected error occured while trying to read CCS structure. File is not loaded.");
  }
  qdektest::NxCapture cap;
  // 1e999 is beyond the range of a double. Unlike the cases above, this does not fail the load:
  // the signal's file is kept and a warning names the element and its line.
  TcsRoot* root = Load(Document("",
                                "<SIGNAL TYPE=\"PREDEFINED\"><NAME>A</NAME><METHOD>Const</METHOD>"
                                "<CONSTANT>1e999</CONSTANT></SIGNAL>"),
                       "range.ccs");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(cap.warnings.size(), 1u);
  EXPECT_EQ(cap.warnings[0].rfind("\"range.ccs\": ", 0), 0u) << cap.warnings[0];
  EXPECT_NE(cap.warnings[0].find("CONSTANT, line 6"), std::string::npos) << cap.warnings[0];
}

TEST_F(CcsFileTest, ComplaintsAfterTheDocumentElementStillFailTheLoad) {
  qdektest::NxCapture cap;
  // A second element after the root makes the document ill-formed although the root itself was
  // read to its end. Here the reader's own message is the only one.
  EXPECT_EQ(Load(Document("", "") + "<extra/>"), nullptr);
  EXPECT_EQ(cap.errors,
            std::vector<std::string>{
                "\"x.ccs\": Unexpected error occured while trying to read CCS structure. File is not loaded."});
}

TEST_F(CcsFileTest, ReaderKeepsContainersOnceAndSorted) {
  // Loaded in the reverse of the expected order, so the checks below show sorting and not the
  // order of loading. The built-in container makes the count three.
  ASSERT_NE(Load(Document("", ""), "b.ccs"), nullptr);
  ASSERT_NE(Load(Document("", ""), "A.ccs"), nullptr);
  ASSERT_EQ(reader.GetRootCount(), 3);
  EXPECT_EQ(reader.GetRoot(0)->DisplayName, "< Calculated Signals >");
  EXPECT_EQ(reader.GetRoot(1)->DisplayName, "A.ccs");
  EXPECT_EQ(reader.GetRoot(2)->DisplayName, "b.ccs");
  qdektest::NxCapture cap;
  std::string upper = dir.file("B.CCS");
  upper.replace(upper.size() - 5, 5, "b.ccs");
  // Builds the path of b.ccs with its extension in capitals. No such file was written, yet the
  // answer is that it is already loaded: the comparison ignores case and comes before the check
  // that the file exists.
  EXPECT_FALSE(reader.LoadFromFile(dir.file("B.ccs").substr(0, dir.file("B.ccs").size() - 5) + "b.CCS"));
  EXPECT_EQ(cap.infos, std::vector<std::string>{"Loading file canceled. File is already loaded."});
  EXPECT_FALSE(reader.LoadFromFile(dir.file("missing.ccs")));
  EXPECT_EQ(cap.errors, std::vector<std::string>{"\"missing.ccs\": File does not exist."});
  EXPECT_EQ(reader.GetRootCount(), 3);
  reader.SetDefaultProjectName("Bench");
  EXPECT_EQ(reader.GetDefaultRoot()->Project, "Bench");
}

// A pipe named like a CCS file would never end to read: refused at once.
TEST_F(CcsFileTest, APathThatIsNoRegularFileIsRefused) {
  const std::string pipe = dir.file("pipe.ccs");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  qdektest::NxCapture cap;
  EXPECT_FALSE(reader.LoadFromFile(pipe));
  EXPECT_EQ(reader.FindRootByFileName(pipe), nullptr);
  EXPECT_EQ(reader.GetRootCount(), 1);
  ASSERT_EQ(cap.errors.size(), 1u);
  EXPECT_EQ(cap.errors[0], "File \"pipe.ccs\" cannot be opened: not a regular file.");
}

TEST_F(CcsFileTest, AFileOnARemovableDriveIsReadFromACopy) {
  // The temporary folder and the drive resolver are global to the process, so the old folder is
  // kept for putting back.
  const std::string savedTemp = nxUtils.TempFolder();
  nxUtils.SetTempFolder(dir.file("copies"));
  // Every path that begins with the removable folder counts as a removable drive. The function
  // refers to this test's directory and must be taken out before the test ends.
  SetDriveTypeResolver(
      [&](const std::string& p) { return p.rfind(dir.file("removable"), 0) == 0 ? DRIVE_REMOVABLE : DRIVE_FIXED; });
  ForceDirectories(dir.file("removable"));
  ForceDirectories(dir.file("copies"));
  const std::string given = dir.file("removable/s.ccs");
  qdektest::writeAll(given, Document("", "<SIGNAL TYPE=\"GENERIC\"><NAME>A</NAME></SIGNAL>"));
  // Occupies the name the copy would get first, which forces the numbered name "s (cached 1).ccs".
  qdektest::writeAll(dir.file("copies/s.ccs"), "taken");
  // The result is only stored here. A failed ASSERT leaves the test at once, so the global
  // settings are put back before anything is checked.
  const bool loaded = reader.LoadFromFile(given);
  SetDriveTypeResolver(nullptr);
  nxUtils.SetTempFolder(savedTemp);
  ASSERT_TRUE(loaded);
  // The container is found by the path the caller gave, although FileName now points to the copy.
  TcsRoot* root = reader.FindRootByFileName(given);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->IsLocalCopy());
  EXPECT_EQ(root->SourceFileName, given);
  EXPECT_EQ(root->FileName, dir.file("copies/s (cached 1).ccs"));
  EXPECT_NE(root->FindSignal("A"), nullptr);
}

TEST_F(CcsFileTest, MovingTheBuiltInSignalsKeepsTheOnesWhoseNameIsTaken) {
  TcsRoot* def = reader.GetDefaultRoot();
  // Power, Torque, Counter and Flags. The target already has a Torque, so three move and one
  // stays, with one warning for it.
  Populate(reader, *def);
  TcsRoot* target = Load(Document("", "<SIGNAL TYPE=\"GENERIC\"><NAME>Torque</NAME></SIGNAL>"), "t.ccs");
  ASSERT_NE(target, nullptr);
  qdektest::NxCapture cap;
  reader.MoveDefaultSignalsTo(target);
  ASSERT_EQ(def->Signals.size(), 1u);
  EXPECT_EQ(def->Signals[0]->Name, "Torque");
  EXPECT_EQ(cap.warnings.size(), 1u);
  ASSERT_EQ(target->Signals.size(), 4u);
  EXPECT_EQ(target->Signals[1]->Name, "Power");
  // Conversions went along with their signals; the one still used stays.
  EXPECT_EQ(target->Signals[1]->Conversion->Root, target);
  EXPECT_EQ(def->Signals[0]->Conversion->Root, def);
  // What remains is the range conversion Torque uses; the linear and the text one left with their
  // signals.
  EXPECT_EQ(def->Conversions.size(), 1u);
}

// Two built-in signals X and Y share one conversion (2x + 1), Z has none; the
// target file holds a signal named X.
struct CcsMove : ::testing::TestWithParam<bool> {
  qdektest::TempDir dir;
  TCCSReader reader;
  // Initialised from the reader, so it has to be declared after it.
  TcsRoot* def = reader.GetDefaultRoot();
  TcsConversion* shared = nullptr;
  std::vector<std::string> order;
  void SetUp() override {
    auto lin = std::make_unique<TcsConversionLinear>(&reader);
    lin->SetParameters(2, 1);
    shared = def->AdoptConversion(std::move(lin));
    // X is the signal that cannot move. True puts it before Y, false after, so the shared
    // conversion is met first by the one that stays or by the one that goes.
    order = GetParam() ? std::vector<std::string>{"X", "Y", "Z"} : std::vector<std::string>{"Y", "X", "Z"};
    for (const std::string& name : order) {
      auto f = std::make_unique<TcsDataFormula>(&reader, def);
      f->Name = name;
      f->Expression = "1";
      f->Conversion = name == "Z" ? nullptr : shared;
      std::unique_ptr<TcsData> s = std::move(f);
      ASSERT_TRUE(def->AddSignal(s));
    }
  }
  TcsRoot* Target() {
    const std::string path = dir.file("t.ccs");
    qdektest::writeAll(path, Document("", "<SIGNAL TYPE=\"GENERIC\"><NAME>X</NAME></SIGNAL>"));
    return reader.LoadFromFile(path) ? reader.FindRootByFileName(path) : nullptr;
  }
};

// The signal that stays keeps a conversion of its own container, whichever
// comes first, and the target may go.
TEST_P(CcsMove, ASignalThatStaysKeepsAConversionOfItsOwnContainer) {
  TcsRoot* target = Target();
  ASSERT_NE(target, nullptr);
  reader.MoveDefaultSignalsTo(target);
  ASSERT_EQ(def->Signals.size(), 1u);
  TcsData* x = def->Signals[0].get();
  ASSERT_NE(x->Conversion, nullptr);
  EXPECT_EQ(x->Conversion->Root, def);
  // Y holds the original, so the conversion X uses here is another object belonging to the
  // built-in container.
  EXPECT_EQ(def->Conversions.size(), 1u);
  // Y took the conversion along, as it was.
  TcsData* y = target->FindSignal("Y");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->Conversion, shared);
  EXPECT_EQ(shared->Root, target);
  ASSERT_TRUE(reader.Remove(target));
  // With the target gone, X must not depend on anything it owned: 2 * 3 + 1 = 7.
  EXPECT_EQ(x->ApplyConversion(3), 7);
}

// Taken back (a save of the target that failed): the old order, X and Y share
// a conversion of the built-in container again, the target keeps its own.
TEST_P(CcsMove, TakenBackTheSignalsStandAsBefore) {
  TcsRoot* target = Target();
  ASSERT_NE(target, nullptr);
  // The move returns what is needed to undo it, and that result goes straight into the call that
  // takes the signals back.
  reader.TakeBackDefaultSignals(reader.MoveDefaultSignalsTo(target));
  std::vector<std::string> names;
  for (const auto& s : def->Signals) names.push_back(s->Name);
  EXPECT_EQ(names, order);
  ASSERT_EQ(def->Conversions.size(), 1u);
  // The very same object is back, and being the only one, it shows that the separate conversion X
  // held in the meantime is gone.
  EXPECT_EQ(def->Conversions[0].get(), shared);
  for (const auto& s : def->Signals) {
    EXPECT_EQ(s->Root, def);
    EXPECT_EQ(s->Conversion, s->Name == "Z" ? nullptr : shared) << s->Name;
  }
  ASSERT_EQ(target->Signals.size(), 1u);
  EXPECT_TRUE(target->Conversions.empty());
  ASSERT_TRUE(reader.Remove(target));
  EXPECT_EQ(def->FindSignal("Y")->ApplyConversion(3), 7);
}

// Runs both tests above with X second and with X first.
INSTANTIATE_TEST_SUITE_P(StayingFirstOrSecond, CcsMove, ::testing::Bool());

TEST_F(CcsFileTest, DefaultsGoToTheBuiltInContainer) {
  reader.SetDefaultAppVersion("2.1");
  reader.SetDefaultProjectName("Project");
  reader.SetDefaultDescription("Desc");
  reader.SetDefaultAuthor("Author");
  reader.SetDefaultOrganization("Org");
  reader.SetDefaultFileName("calc.ccs");
  const TcsRoot* def = reader.GetDefaultRoot();
  const std::pair<std::string, std::string> kept[] = {{def->ApplicationVersion, "2.1"}, {def->Project, "Project"},
                                                      {def->Description, "Desc"},       {def->Author, "Author"},
                                                      {def->Organization, "Org"},       {def->FileName, "calc.ccs"}};
  for (const auto& [got, want] : kept) EXPECT_EQ(got, want);
  EXPECT_EQ(reader.DefaultFileName(), "calc.ccs");
}

// Binding the built-in container to a file moves its signals into a new
// container of that file; a file that cannot be read leaves no container.
TEST_F(CcsFileTest, BindingTheBuiltInSignalsToAFile) {
  Populate(reader, *reader.GetDefaultRoot());
  qdektest::NxCapture cap;
  // The failed attempt must also leave the signals where they were: the four counted after the
  // second attempt are the same ones.
  EXPECT_FALSE(reader.BindDefaultToFile(dir.file("missing.ccs")));
  EXPECT_EQ(cap.errors, std::vector<std::string>{"\"missing.ccs\": File does not exist."});
  EXPECT_EQ(reader.GetRootCount(), 1);

  const std::string path = dir.file("bound.ccs");
  // An empty file will do, though it is no CCS document: binding needs a file it can read, not one
  // with content to load.
  qdektest::writeAll(path, "");
  ASSERT_TRUE(reader.BindDefaultToFile(path));
  TcsRoot* bound = reader.FindRootByFileName(path);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->DisplayName, "bound.ccs");
  EXPECT_EQ(bound->Signals.size(), 4u);
  EXPECT_TRUE(reader.GetDefaultRoot()->Signals.empty());
}

TEST(CcsReferences, ParseItemReference) {
  struct Case {
    const char* text;
    bool accepted;
    uint8_t source;
    const char* file;
    uint16_t id;
    const char* name;
  };
  // The extension picks the source, in either case: DAT counts like mdf, while txt is refused. A
  // recording has a hex id between file and name, so 1A gives 26 and zz is refused. An empty text
  // and one with too many parts are accepted but fill in nothing.
  const Case cases[] = {
      {"Speed", true, csSourceCalculated, "", 0, "Speed"},
      {"run.DAT|Speed", true, csSourceMdf, "run.DAT", 0, "Speed"},
      {"run.mdf|Speed", true, csSourceMdf, "run.mdf", 0, "Speed"},
      {"run.txt|Speed", false, csSourceMdf, "run.txt", 0, "Speed"},
      {"live.pin|Speed", true, csSourcePin, "live.pin", 0, "Speed"},
      {"log.yvd|1A|Rpm", true, csSourceRecording, "log.yvd", 26, "Rpm"},
      {"log.yvd|zz|Rpm", false, csSourceRecording, "log.yvd", 0, "Rpm"},
      {"", true, 0, "", 0, ""},
      {"a|b|c|d", true, 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    TcsItemRecord rec;
    EXPECT_EQ(TCCSReader::ParseItemReference(c.text, rec), c.accepted) << c.text;
    // The text is kept as given even when it is refused.
    EXPECT_EQ(rec.Reference, c.text);
    if (!c.accepted) {
      EXPECT_EQ(TCCSReader::CreateItemRecord(c.text), nullptr);
      // For refused texts the other columns of the table are not compared.
      continue;
    }
    EXPECT_EQ(rec.Source, c.source) << c.text;
    EXPECT_EQ(rec.FileName, c.file) << c.text;
    EXPECT_EQ(rec.SignalId, c.id) << c.text;
    EXPECT_EQ(rec.SignalName, c.name) << c.text;
  }
}

TEST(CcsSignalSet, UserDataAndOrder) {
  TCCSReader reader;
  // The set holds plain pointers to these objects, so they are declared before it and outlive it.
  TcsDataFormula a(&reader, nullptr), b(&reader, nullptr), c(&reader, nullptr);
  a.Name = "b";
  b.Name = "A";
  c.Name = "c";
  auto set = reader.CreateSignalSet();
  std::vector<void*> released;
  set->OnCustomBeforeDelete = [&](void* d) { released.push_back(d); };
  EXPECT_EQ(set->Add(&a), 0);
  EXPECT_EQ(set->Add(&b), 1);
  EXPECT_EQ(set->Add(&c), 2);
  // A signal that is already in the set is not added again; -1 takes the place of an index.
  EXPECT_EQ(set->Add(&a), -1);
  int p = 0;
  EXPECT_TRUE(set->SetData(1, &p));
  EXPECT_FALSE(set->SetData(3, &p));
  EXPECT_FALSE(set->Delete(-1));
  set->SortByName();
  EXPECT_EQ(set->GetSignal(0)->Name, "A");
  // The user data moves with its signal: it was attached to index 1 and is now at 0, where sorting
  // put "A".
  EXPECT_EQ(set->GetData(0), &p);
  EXPECT_EQ(set->FindByName("c"), &c);
  set->Clear();
  // The hook runs for every entry, in the sorted order, and receives null for those without data,
  // so a handler has to accept null.
  EXPECT_EQ(released, (std::vector<void*>{&p, nullptr, nullptr}));
  EXPECT_FALSE(IsCalculatedSignal(nullptr));
  EXPECT_TRUE(IsCalculatedSignal(&a));
}

}  // namespace
