// PIN files read back exactly what the fixture writer lays down from the byte
// layout, refuse damaged input with a message, and find samples by time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>

#include "FailingReads.h"
#include "NxCapture.h"
#include "PinFixture.h"
#include "TestSupport.h"
#include "formats/CUnitNXPointReader.h"
#include "formats/PinFileLayout.h"
#include "formats/TPinReader.h"
#include "formats/TPinSignalSet.h"
#include "platform/FileLimits.h"

using fixtures::PinChannelSpec;
using fixtures::PinFileSpec;
using fixtures::PinSample;

namespace {

using qdektest::kNaN;

PinChannelSpec PinChannel(const std::string& name, std::vector<uint32_t> times) {
  PinChannelSpec c;
  c.name = name;
  c.units = "V";
  for (uint32_t t : times) c.samples.push_back({t, t / 100.0, fixtures::DoubleBytes(t / 10.0)});
  if (!times.empty()) {
    c.firstTime = times.front();
    c.lastTime = times.back();
  }
  return c;
}

// Gives each test its own directory and reader. The reader is declared after the directory and so
// is destroyed before it.
struct PinFileTest : ::testing::Test {
  qdektest::TempDir dir;
  TPinReader reader;
  // Returns a value, so the check has to be EXPECT_TRUE: the ASSERT macros return from the
  // function and compile only where it returns void.
  std::string Write(const PinFileSpec& spec, const std::string& name = "a.pin") {
    const std::string path = dir.file(name);
    EXPECT_TRUE(fixtures::WritePinFile(path, spec));
    return path;
  }
};

TEST_F(PinFileTest, ReadsHeaderChannelsAndSamplesAsWritten) {
  PinFileSpec spec;
  spec.comment = "bench run";
  spec.timeStamp = 45000.5;
  spec.channels.push_back(PinChannel("Speed", {0, 10, 20, 30}));
  PinChannelSpec second = PinChannel("Temp", {5, 15});
  second.units = "degC";
  second.conversionKind = 1;
  // Read as (2x + 1) / (0x + 1), so an input of 5 gives 11 below.
  second.coefficients = {2, 1, 0, 1};
  // The first statistic comes back as the channel's Minimum; the first channel leaves it unset and
  // reads NaN.
  second.statistics[0] = -1.5;
  spec.channels.push_back(second);

  // Blanks around the path must not keep the file from being found.
  TPinRoot* root = reader.OpenFile("  " + Write(spec) + " ");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->ApplicationName, "Q-Dek Cal");
  EXPECT_EQ(root->FormatValue, 100);
  EXPECT_EQ(root->TimeStamp, 45000.5);
  EXPECT_EQ(root->Comment, "bench run");
  ASSERT_EQ(root->Channels.size(), 2u);

  TPinChannel* speed = root->Channels[0].get();
  EXPECT_EQ(speed->Name, "Speed");
  // A record is a 4-byte time, the 8-byte stored value and the raw bytes, here 8 of them, which
  // makes 20.
  EXPECT_EQ(speed->RecordSize, 4 + 8 + 8);
  EXPECT_EQ(speed->SampleCount, 4u);
  // WindowLast is the index of the last sample, inclusive: 3 for four samples.
  EXPECT_EQ(speed->WindowLast, 3);
  EXPECT_TRUE(std::isnan(speed->Minimum));
  double t, v;
  const uint8_t* raw = nullptr;
  std::vector<std::pair<double, double>> got;
  while (speed->ReadNextSampleAndRaw(t, v, raw)) got.emplace_back(t, v);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_DOUBLE_EQ(got[2].first, 0.020);
  EXPECT_DOUBLE_EQ(got[2].second, 0.2);
  double rawValue;
  // The loop ended on a call that found no more samples, and raw still points at the last record
  // it delivered: time 30, so 30 / 10 = 3.0. The copy through memcpy avoids reading a double from
  // an address that may not be aligned.
  std::memcpy(&rawValue, raw, 8);
  EXPECT_DOUBLE_EQ(rawValue, 3.0);

  TPinChannel* temp = root->Channels[1].get();
  EXPECT_EQ(temp->Units, "degC");
  EXPECT_EQ(temp->Minimum, -1.5);
  EXPECT_EQ(temp->Conversion->Kind, pckCoefficients);
  EXPECT_DOUBLE_EQ(temp->Conversion->Value(5), 11);
  EXPECT_EQ(temp->IndexInRoot, 1);

  // Opening a file that is already open hands back the same root instead of reading it a second
  // time.
  EXPECT_EQ(reader.OpenFile(root->GetFileName()), root);
  std::string upper = root->GetFileName();
  // The last five characters are the file name "a.pin"; the lookup has to match it whatever the
  // case of its letters.
  upper.replace(upper.size() - 5, 5, "A.PIN");
  EXPECT_EQ(reader.FindFile(upper), root);
}

TEST_F(PinFileTest, ReadsEveryConversionKindFromTheRecord) {
  PinFileSpec spec;
  // One spec is changed and pushed four times. push_back copies it, so later changes do not reach
  // the channels already added, while fields that are not set again carry over to the next one.
  PinChannelSpec c = PinChannel("Gear", {0});
  c.conversionKind = 3;
  c.table = {{0, 0}, {10, 100}};
  spec.channels.push_back(c);
  c.name = "State";
  c.conversionKind = 4;
  c.texts = {{0, "off"}, {1, "on"}};
  spec.channels.push_back(c);
  c.name = "Band";
  c.conversionKind = 5;
  // The first range is the fallback: its text answers for values that no later range holds. So 15
  // falls in 10 to 20 and gives "high", while 99 gives "other".
  c.ranges = {{0, 0, "other"}, {0, 10, "low"}, {10, 20, "high"}};
  spec.channels.push_back(c);
  c.name = "Long";
  c.conversionKind = 0;
  // Names are stored behind a single length byte, so 255 characters are the most that can come
  // back out of 300.
  c.name.assign(300, 'n');
  spec.channels.push_back(c);

  TPinRoot* root = reader.OpenFile(Write(spec));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Channels.size(), 4u);
  // Kind 3 interpolates between its entries: 2.5 is a quarter of the way from 0 to 10, which gives
  // a quarter of 100.
  EXPECT_DOUBLE_EQ(root->Channels[0]->Conversion->Value(2.5), 25);
  EXPECT_EQ(root->Channels[1]->Conversion->Text(1), "on");
  // A value without an entry of its own gives an empty text, not the text of a neighbour.
  EXPECT_EQ(root->Channels[1]->Conversion->Text(2), "");
  EXPECT_EQ(root->Channels[2]->Conversion->Text(15), "high");
  EXPECT_EQ(root->Channels[2]->Conversion->Text(99), "other");
  EXPECT_EQ(root->Channels[3]->Name, std::string(255, 'n'));
}

TEST_F(PinFileTest, RefusesDamagedFilesWithTheStructureMessage) {
  PinFileSpec good;
  good.channels.push_back(PinChannel("A", {0, 1}));
  // The damaged variants are made either by changing these bytes or by building again from a
  // changed spec, so each differs from a readable file in one respect.
  const std::vector<uint8_t> bytes = fixtures::BuildPinFile(good);

  struct Case {
    const char* what;
    std::string content;
  };
  std::string wrongSignature(bytes.begin(), bytes.end());
  wrongSignature[10] = 'x';
  PinFileSpec longHeader = good;
  // The header then states a length one more than it has, which is enough for the whole file to be
  // refused.
  longHeader.headerLengthDelta = 1;
  const std::vector<uint8_t> lh = fixtures::BuildPinFile(longHeader);
  PinFileSpec noChannel = good;
  noChannel.channels.clear();
  const std::vector<uint8_t> nc = fixtures::BuildPinFile(noChannel);
  const Case cases[] = {
      {"53 bytes", std::string(bytes.begin(), bytes.begin() + 53)},
      {"signature differs in one character", wrongSignature},
      {"header length one too large", std::string(lh.begin(), lh.end())},
      {"no channel record", std::string(nc.begin(), nc.end())},
      {"channel record cut short", std::string(bytes.begin(), bytes.begin() + 54 + 25 + 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("bad.pin");
    qdektest::writeAll(path, c.content);
    qdektest::NxCapture cap;
    int removed = 0;
    // The hook fires even for a file that never opened properly, once for each attempt. It refers
    // to this pass's counter, so it is set anew in each pass and cleared after the loop, before
    // the next file is opened.
    reader.OnPinFileBeforeRemove = [&](TPinRoot*) { ++removed; };
    EXPECT_EQ(reader.OpenFile(path), nullptr);
    // The file is named before the reader's words.
    EXPECT_EQ(cap.errors, std::vector<std::string>{"\"bad.pin\": PIN structure cannot be read."});
    EXPECT_EQ(reader.LastError(), "\"bad.pin\": PIN structure cannot be read.");
    EXPECT_EQ(removed, 1);
    // A refused file must leave no entry behind; otherwise the next pass, which uses the same
    // path, would find the old one.
    EXPECT_TRUE(reader.Files.empty());
  }
  // The next call that succeeds has nothing to tell.
  reader.OnPinFileBeforeRemove = nullptr;
  // A successful open also clears the message left by the failures above.
  ASSERT_NE(reader.OpenFile(Write(good)), nullptr);
  EXPECT_EQ(reader.LastError(), "");
}

TEST_F(PinFileTest, KeepsTheChannelsBeforeADamagedRecord) {
  PinFileSpec spec;
  spec.channels.push_back(PinChannel("First", {0, 1, 2}));
  PinChannelSpec bad = PinChannel("Second", {0});
  // The second record now states a length that is off by three. Reading stops there, so the third
  // channel is lost too although its own record is intact. The file still opens, because one
  // channel was read before the damage.
  bad.recordLengthDelta = 3;
  spec.channels.push_back(bad);
  spec.channels.push_back(PinChannel("Third", {0}));
  TPinRoot* root = reader.OpenFile(Write(spec));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Channels.size(), 1u);
  EXPECT_EQ(root->Channels[0]->Name, "First");
}

TEST_F(PinFileTest, CutsASampleCountThatReachesPastTheEnd) {
  PinFileSpec spec;
  spec.channels.push_back(PinChannel("A", {0, 10, 20, 30}));
  std::vector<uint8_t> bytes = fixtures::BuildPinFile(spec);
  // Four records of 20 bytes are 80; without the last 25 there are 55 left, which hold two whole
  // records and 15 bytes of a third. That third one must not be counted.
  bytes.resize(bytes.size() - 25);  // the last record and a little of the one before
  const std::string path = dir.file("cut.pin");
  qdektest::writeAll(path, std::string(bytes.begin(), bytes.end()));
  qdektest::NxCapture cap;
  TPinRoot* root = reader.OpenFile(path);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Channels[0]->SampleCount, 2u);
  // The cut is reported as a warning and not as an error, since the file is still usable.
  EXPECT_EQ(cap.warnings.size(), 1u);
  double t;
  int n = 0;
  while (root->Channels[0]->ReadNext(t)) ++n;
  EXPECT_EQ(n, 2);
}

TEST_F(PinFileTest, DecodesRecordsWithoutStoredValueFromTheirRawBytes) {
  PinFileSpec spec;
  PinChannelSpec c;
  c.name = "Signed";
  // With no stored value the record is only the 4-byte time and the raw bytes, and the value has
  // to come from shifting, masking and converting the raw bytes.
  c.valueStored = 0;
  c.dataKind = 3;
  c.rawSize = 2;
  // The two bytes are read low byte first, then moved right by four, which leaves the 12 bits that
  // count. For the second sample 0x0050 becomes 5.
  c.rightShift = 4;
  c.bitCount = 12;
  c.conversionKind = 1;
  c.coefficients = {0.5, 1, 0, 1};
  // 0xFFF0 >> 4 = 0xFFF, 12 bits signed: -1
  c.samples = {{0, 0, {0xF0, 0xFF}}, {1, 0, {0x50, 0x00}}};
  spec.channels.push_back(c);
  c.name = "Double";
  // This channel keeps the coefficients set above, so its raw double 8 becomes 8 * 0.5 + 1 = 5.
  c.dataKind = 6;
  c.rawSize = 8;
  c.rightShift = 0;
  c.bitCount = 64;
  c.samples = {{0, 0, fixtures::DoubleBytes(8)}};
  spec.channels.push_back(c);

  TPinRoot* root = reader.OpenFile(Write(spec));
  ASSERT_NE(root, nullptr);
  TPinChannel* s = root->Channels[0].get();
  EXPECT_EQ(s->RecordSize, 6);
  double t, v;
  ASSERT_TRUE(s->ReadNextSample(t, v));
  EXPECT_DOUBLE_EQ(v, 0.5);  // -1 * 0.5 + 1
  ASSERT_TRUE(s->ReadNextSample(t, v));
  EXPECT_DOUBLE_EQ(v, 3.5);  // 5 * 0.5 + 1
  ASSERT_TRUE(root->Channels[1]->ReadNextSample(t, v));
  EXPECT_DOUBLE_EQ(v, 5);
}

TEST_F(PinFileTest, FindsSamplesByTimeIncludingTheLastOfTheWindow) {
  PinFileSpec spec;
  spec.channels.push_back(PinChannel("A", {0, 10, 20, 30, 40}));
  spec.channels.push_back(PinChannel("One", {500}));
  spec.channels.push_back(PinChannel("Empty", {}));
  TPinRoot* root = reader.OpenFile(Write(spec));
  ASSERT_NE(root, nullptr);
  TPinChannel* a = root->Channels[0].get();
  EXPECT_EQ(a->FindSampleIndex(20), 2);
  EXPECT_EQ(a->FindSampleIndex(40), 4);
  // For a time between two samples either neighbour is accepted; the test does not fix which one.
  const int32_t between = a->FindSampleIndex(25);
  EXPECT_TRUE(between == 2 || between == 3);
  EXPECT_EQ(a->FindSampleIndexInWindow(40, 0), 4);

  TPinChannel* one = root->Channels[1].get();
  EXPECT_EQ(one->FindSampleIndexInWindow(500, 0), 0);
  // With a single sample the search answers 0 even for a time well before it.
  EXPECT_EQ(one->FindSampleIndexInWindow(0, 0), 0);

  TPinChannel* empty = root->Channels[2].get();
  // An empty channel has its last index before the first, so loops from 0 to WindowLast do not
  // run, and a search gives -1.
  EXPECT_EQ(empty->WindowLast, -1);
  EXPECT_EQ(empty->FindSampleIndex(0), -1);
  double t;
  EXPECT_FALSE(empty->ReadNext(t));
}

TEST_F(PinFileTest, ReadNextSkipsRecordsBeforeTheWindowStart) {
  PinFileSpec spec;
  spec.channels.push_back(PinChannel("A", {100, 200, 300}));
  TPinRoot* root = reader.OpenFile(Write(spec));
  TPinChannel* a = root->Channels[0].get();
  // Times are delivered relative to the window start. The record at 100 lies before 150 and is
  // passed over; 200 and 300 come out as 0.050 and 0.150 s.
  a->WindowStartTime = 150;
  double t = -1;
  ASSERT_TRUE(a->ReadNext(t));
  EXPECT_DOUBLE_EQ(t, 0.050);
  ASSERT_TRUE(a->ReadNext(t));
  EXPECT_DOUBLE_EQ(t, 0.150);
  EXPECT_FALSE(a->ReadNext(t));
}

TEST_F(PinFileTest, NotesSurviveEscapingAndReachTheListener) {
  PinFileSpec spec;
  spec.channels.push_back(PinChannel("A", {0}));
  const std::string path = Write(spec, "run.pin");
  {
    TPinRoot* root = reader.OpenFile(path);
    std::vector<std::string> fired;
    reader.OnPinNoteRead = [&](TPinChannel*, double, const std::string& note) { fired.push_back(note); };
    // The note holds the two characters that would break a key=value line: an equals sign and a
    // carriage return. Listener and getter must see them unescaped.
    root->Channels[0]->SetNote("a=b\rc", 12.5);
    EXPECT_EQ(fired, std::vector<std::string>{"a=b\rc"});
    EXPECT_EQ(root->Channels[0]->GetNote(12.5), "a=b\rc");
    reader.CloseFile(root);
  }
  // By the time CloseFile has returned, the notes are in an INI file beside the PIN file, named
  // after it, with a section for each item.
  const std::string notes = qdektest::readAll(dir.file("run notes.ini"));
  EXPECT_NE(notes.find("[Item: A]"), std::string::npos);
  // The key is the time with five digits before the point and three after it; '=' is written as
  // \eq and the carriage return as \n, so the note stays on one line.
  EXPECT_NE(notes.find("Time: 00012.500 sec=a\\eqb\\nc"), std::string::npos);

  TPinRoot* again = reader.OpenFile(path);
  std::vector<std::pair<double, std::string>> loaded;
  reader.OnPinNoteRead = [&](TPinChannel*, double time, const std::string& note) { loaded.emplace_back(time, note); };
  // Loading replays each stored note through the hook with its time in seconds, parsed back from
  // the key, and its text with the escapes undone.
  again->Channels[0]->LoadNotes();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].first, 12.5);
  EXPECT_EQ(loaded[0].second, "a=b\rc");
}

TEST_F(PinFileTest, RemovalFiresTheEventEvenWhenTheHandlerFails) {
  PinFileSpec spec;
  spec.channels.push_back(PinChannel("A", {0}));
  TPinRoot* root = reader.OpenFile(Write(spec));
  // An int is thrown, not a std::exception, so a handler that catches only the standard type would
  // let it through and the file would stay in the list.
  reader.OnPinFileBeforeRemove = [](TPinRoot*) { throw 1; };
  EXPECT_TRUE(reader.CloseFile(root));
  EXPECT_TRUE(reader.Files.empty());
  // The root is no longer in the list, so a second close answers false.
  EXPECT_FALSE(reader.CloseFile(root));
}

// ---------------------------------------------------------------- conversion

TEST(PinConversion, CoefficientKindCoversTheMaskCases) {
  // Each case is the coefficients c, an input x and the expected y = (c0 * x + c1) / (c2 * x +
  // c3).
  struct Case {
    std::vector<double> c;
    double x;
    double y;
  };
  // The zeros move through the four places to reach the constant, linear and rational forms. For
  // example {1, 2, 1, 1} at 1 is 3 / 2 = 1.5. Where the divisor is zero the result is NaN, as for
  // {0, 0, 1, 2} at -2, and so it is when fewer than four coefficients are given, as in the last
  // case.
  const Case cases[] = {
      {{2, 1, 0, 1}, 5, 11},    {{0, 3, 0, 2}, 7, 1.5}, {{1, 0, 1, 0}, 3, 1}, {{1, 0, 1, 0}, 0, kNaN},
      {{0, 0, 0, 0}, 1, kNaN},  {{0, 0, 2, 0}, 4, 0},   {{0, 6, 2, 0}, 3, 1}, {{2, 6, 2, 0}, 3, 2},
      {{0, 0, 0, 5}, 9, 0},     {{3, 0, 0, 3}, 4, 4},   {{6, 0, 0, 3}, 4, 8}, {{2, 4, 0, 2}, 3, 5},
      {{0, 0, 1, 2}, -2, kNaN}, {{4, 0, 1, 2}, 2, 2},   {{4, 0, 1, 2}, 0, 0}, {{0, 4, 1, 2}, 2, 1},
      {{1, 1, 1, 1}, -1, kNaN}, {{1, 2, 1, 1}, 1, 1.5}, {{2, 1}, 3, kNaN},
  };
  for (const Case& k : cases) {
    TPinConversion conv(nullptr);
    conv.Kind = pckCoefficients;
    conv.Coefficients = k.c;
    conv.Count = uint8_t(k.c.size());
    // Prepare comes after the kind, the coefficients and the count are set, and before the first
    // Value.
    conv.Prepare();
    // NaN is not equal to itself, so a NaN result needs its own check; EXPECT_DOUBLE_EQ would fail
    // on it.
    const double y = conv.Value(k.x);
    if (std::isnan(k.y))
      EXPECT_TRUE(std::isnan(y)) << k.x;
    else
      EXPECT_DOUBLE_EQ(y, k.y) << k.c[0] << "," << k.c[1] << " x=" << k.x;
  }
}

TEST(PinConversion, TablesAndTexts) {
  // This kind does not interpolate: it gives the output of the nearest entry, and inputs beyond
  // either end get the output of that end.
  TPinConversion nearest(nullptr);
  nearest.Kind = pckTable;
  nearest.Table = {{0, 100}, {10, 200}};
  nearest.Count = 2;
  nearest.Prepare();
  EXPECT_EQ(nearest.Value(4), 100);
  EXPECT_EQ(nearest.Value(6), 200);
  EXPECT_EQ(nearest.Value(5), 100);  // a tie takes the earlier entry
  EXPECT_EQ(nearest.Value(-3), 100);
  EXPECT_EQ(nearest.Value(30), 200);
  EXPECT_EQ(nearest.Text(6), "200");

  // Both table kinds: an empty table gives NaN, either end holds its output.
  for (uint8_t kind : {pckTable, pckTableInterpolated}) {
    TPinConversion table(nullptr);
    table.Kind = kind;
    table.Table = {{0, 100}, {10, 200}, {20, 400}};
    table.Count = 3;
    table.Prepare();
    EXPECT_EQ(table.Value(-1), 100) << int(kind);
    EXPECT_EQ(table.Value(20), 400) << int(kind);
    EXPECT_EQ(table.Value(25), 400) << int(kind);
    // At 14 the nearest entry is 10, giving 200; interpolating gives 200 + 4 / 10 * (400 - 200) =
    // 280.
    EXPECT_EQ(table.Value(14), kind == pckTable ? 200 : 280) << int(kind);
    // The three entries are still in the vector. Value goes by Count, so a count of zero alone
    // makes the table empty.
    table.Count = 0;
    EXPECT_TRUE(std::isnan(table.Value(5))) << int(kind);
  }

  TPinConversion texts(nullptr);
  texts.Kind = pckValueToText;
  // Value reads a matching text as a number where it can: "2.5" gives 2.5, while "one" gives NaN.
  texts.Texts = {{1, "one"}, {2, "2.5"}};
  texts.Count = 2;
  texts.Prepare();
  EXPECT_EQ(texts.Text(1), "one");
  EXPECT_TRUE(std::isnan(texts.Value(1)));
  EXPECT_EQ(texts.Value(2), 2.5);

  // A conversion left at its default kind passes the value through unchanged, and its text is that
  // number written out.
  TPinConversion none(nullptr);
  none.Prepare();
  EXPECT_EQ(none.Value(3.25), 3.25);
  EXPECT_EQ(none.Text(3.25), "3.25");
}

}  // namespace

// A clone reads what its channel reads: the sample count and the read window
// go with it.
TEST_F(PinFileTest, ACloneReadsTheSamplesOfItsChannel) {
  PinFileSpec spec;
  spec.channels.push_back(PinChannel("Speed", {0, 10, 20, 30}));
  TPinRoot* root = reader.OpenFile(Write(spec));
  ASSERT_NE(root, nullptr);
  TPinChannel* clone = root->Channels[0]->Clone();
  EXPECT_EQ(clone->SampleCount, 4u);
  double t, v;
  std::vector<double> values;
  while (clone->ReadNextSample(t, v)) values.push_back(v);
  // Exact comparison works here because the writer's t / 100.0 rounds to the same double as the
  // literal, 30 / 100.0 to 0.3 for instance.
  EXPECT_EQ(values, (std::vector<double>{0, 0.1, 0.2, 0.3}));
  EXPECT_EQ(clone->FindSampleIndex(20), 2);
}

// A set of plain files needs no window of live data: its channels read
// against their own files' times.
TEST_F(PinFileTest, ASetOfPlainFilesDeliversItsPoints) {
  PinFileSpec spec;
  spec.channels.push_back(PinChannel("Speed", {0, 1000, 2000, 3000}));
  spec.channels.push_back(PinChannel("Load", {500, 2500}));
  TPinRoot* root = reader.OpenFile(Write(spec));
  ASSERT_NE(root, nullptr);
  auto set = reader.CreateSignalSet();
  for (auto& c : root->Channels) set->Add(c.get());
  std::vector<std::tuple<int32_t, uint32_t, double>> points;
  // The index is the channel's place in the set, in the order of Add. Time and value come as
  // pointers and are copied out during the call.
  set->OnReadWindowPoint = [&](TPinChannel*, int32_t i, uint32_t* time, double* value, uint8_t*) {
    points.emplace_back(i, *time, *value);
  };
  // The points come channel by channel, not merged by time: all four of the first channel arrive
  // before the 500 ms point of the second.
  set->ReadData(100, 0, 10);
  EXPECT_EQ(points, (std::vector<std::tuple<int32_t, uint32_t, double>>{
                        {0, 0, 0}, {0, 1000, 10}, {0, 2000, 20}, {0, 3000, 30}, {1, 500, 5}, {1, 2500, 25}}));
  // The end time is that of the latest sample in the set, 3000 ms, given in seconds.
  EXPECT_DOUBLE_EQ(set->GetEndTime(), 3);
}

TEST_F(PinFileTest, ACountRunningIntoTheNextChannelStopsAtItsOwnData) {
  PinFileSpec spec;
  PinChannelSpec first = PinChannel("First", {0, 10, 20});
  // Only the count in the record changes; three samples are still written. Taken at its word, the
  // count would make the reader decode the second channel's record as samples of the first.
  first.sampleCount = 1000;  // runs over the next channel's record and samples
  spec.channels.push_back(first);
  spec.channels.push_back(PinChannel("Second", {5, 15}));
  // The capture has to exist before the file is opened, as the warning is raised during the open.
  qdektest::NxCapture cap;
  TPinRoot* root = reader.OpenFile(Write(spec));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(cap.warnings, std::vector<std::string>{
                              "\"a.pin\": PIN channel \"First\" holds 3 samples, not the 1000 its record states."});
  ASSERT_EQ(root->Channels.size(), 2u);
  std::vector<std::vector<double>> times(2);
  for (size_t c = 0; c < 2; ++c) {
    double t;
    while (root->Channels[c]->ReadNext(t)) times[c].push_back(t);
  }
  EXPECT_EQ(times[0], (std::vector<double>{0, 0.01, 0.02}));
  EXPECT_EQ(times[1], (std::vector<double>{0.005, 0.015}));
}

namespace {

// Three channels of 40 samples each, as the writer lays them down.
std::vector<uint8_t> ThreeChannels() {
  PinFileSpec spec;
  for (const char* name : {"First", "Second", "Third"}) {
    std::vector<uint32_t> times;
    for (uint32_t i = 0; i < 40; ++i) times.push_back(i * 10);
    spec.channels.push_back(PinChannel(name, times));
  }
  return fixtures::BuildPinFile(spec);
}

// Where the raw-size byte of the named channel's record lies.
size_t RawSizeAt(const std::vector<uint8_t>& bytes, const std::string& name) {
  // Name and units each stand behind a length byte, and the fixed part of the record follows
  // directly. For "First" that is 1 + 5 + 1 + 1 = 8 bytes to step over. The units are fixed to
  // "V", so this finds only channels that PinChannel made with its default units.
  const std::string counted = char(name.size()) + name + char(1) + "V";
  const auto at = std::search(bytes.begin(), bytes.end(), counted.begin(), counted.end());
  return size_t(at - bytes.begin()) + counted.size() + offsetof(pin_layout::TPinChannelFixed, RawSize);
}

}  // namespace

// A damaged channel is left out or cut with a warning that names it; the
// channels the damage does not reach still read whole.
TEST_F(PinFileTest, DamagedChannelsAreNamedAndTheOthersRead) {
  const std::vector<uint8_t> intact = ThreeChannels();
  std::vector<uint8_t> rawSize = intact;
  // The record size becomes 4 + 8 + 255 = 267 bytes, the number the warning has to state; the raw
  // size of 0 below makes it 12.
  rawSize[RawSizeAt(rawSize, "First")] = 255;
  std::vector<uint8_t> secondRawSize = intact;
  secondRawSize[RawSizeAt(secondRawSize, "Second")] = 0;
  std::vector<uint8_t> half(intact.begin(), intact.begin() + std::ptrdiff_t(intact.size() / 2));
  // Cut a few bytes into the second channel's record.
  const size_t second = RawSizeAt(intact, "Second") - offsetof(pin_layout::TPinChannelFixed, RawSize) - 11;
  std::vector<uint8_t> firstOnly(intact.begin(), intact.begin() + std::ptrdiff_t(second + 5));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> channels;
    std::vector<uint32_t> samples;
    std::vector<std::string> warnings;
  };
  // The expected warnings are written without the file name, as the root keeps them; the loop
  // below adds the name for the reported form.
  const Case cases[] = {
      {"intact", intact, {"First", "Second", "Third"}, {40, 40, 40}, {}},
      {"first channel's raw size 255",
       rawSize,
       {"Second", "Third"},
       {40, 40},
       {"PIN channel \"First\" is damaged: its records of 267 bytes do not fit its data; the channel is not read."}},
      {"middle channel's raw size 0",
       secondRawSize,
       {"First", "Third"},
       {40, 40},
       {"PIN channel \"Second\" is damaged: its records of 12 bytes do not fit its data; the channel is not read."}},
      {"cut inside the second channel's record",
       firstOnly,
       {"First"},
       {40},
       {"PIN channel record at byte " + std::to_string(second) +
        " cannot be read; the channels from there on are not read."}},
      {"cut in half",
       half,
       {"First", "Second"},
       {40, 15},
       {"PIN channel \"Second\" is cut: the file ends after 15 of its 40 samples."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case rewrites the same path. A reader that already had the file open would return the
    // earlier root, so each pass has a fresh one.
    TPinReader own;
    qdektest::NxCapture cap;
    const std::string path = dir.file("damaged.pin");
    qdektest::writeAll(path, std::string(c.bytes.begin(), c.bytes.end()));
    TPinRoot* root = own.OpenFile(path);
    ASSERT_NE(root, nullptr);
    // The warnings name the file; the damage the root keeps is its own.
    std::vector<std::string> named;
    for (const std::string& w : c.warnings) named.push_back("\"damaged.pin\": " + w);
    EXPECT_EQ(cap.warnings, named);
    EXPECT_EQ(root->Damage, c.warnings);
    std::vector<std::string> names;
    std::vector<uint32_t> counts;
    for (const auto& channel : root->Channels) {
      names.push_back(channel->Name);
      double t, v;
      uint32_t n = 0;
      while (channel->ReadNextSample(t, v)) {
        // The samples lie 10 ms apart, so sample n has the time n * 0.01 and the value n * 0.1.
        // These products may differ from the file's quotients in the last bits, hence the
        // comparison with a small tolerance.
        EXPECT_DOUBLE_EQ(t, n * 0.01);
        EXPECT_DOUBLE_EQ(v, n * 0.1);
        ++n;
      }
      counts.push_back(n);
    }
    EXPECT_EQ(names, c.channels);
    EXPECT_EQ(counts, c.samples);
  }
}

// A walk forward reads its records a block at a time: walks from a seek, and
// a clone walking beside its channel, read what single records hold.
TEST_F(PinFileTest, WalksAcrossReadBlocksAsRecordByRecord) {
  PinFileSpec spec;
  std::vector<uint32_t> times;
  // 20000 records of 20 bytes make 400000 bytes, far more than one block of 64 KiB.
  for (uint32_t i = 0; i < 20000; ++i) times.push_back(i);
  spec.channels.push_back(PinChannel("Long", times));
  TPinRoot* root = reader.OpenFile(Write(spec));
  ASSERT_NE(root, nullptr);
  TPinChannel* channel = root->Channels[0].get();
  TPinChannel* clone = channel->Clone();
  double t, v;
  for (uint32_t n = 0; n < 20000; ++n) {
    // Channel and clone take turns, so a read position or buffer shared between them would show at
    // once as a wrong sample.
    for (TPinChannel* c : {channel, clone}) {
      ASSERT_TRUE(c->ReadNextSample(t, v));
      ASSERT_EQ(t, n / 1000.0);
      ASSERT_EQ(v, n / 100.0);
    }
    if (n == 12345) {
      // A lookup in the middle of the walk jumps back to sample 2500, whose value is 25.0. The
      // next pass expects sample 12346, so the lookup must leave the walk's position alone.
      ASSERT_TRUE(channel->ReadSampleAtOrBefore(2.5));
      EXPECT_EQ(channel->RecordValue(), 25.0);
    }
  }
  EXPECT_FALSE(channel->ReadNextSample(t, v));
  // Record 3276 covers bytes 65520 to 65539 of the samples and so straddles the 64 KiB mark at
  // 65536; 3277 is the first one wholly behind it, and 19999 is the last of all.
  for (int32_t start : {3276, 3277, 19999}) {
    ASSERT_TRUE(channel->SeekSample(start));
    ASSERT_TRUE(channel->ReadNextSample(t, v));
    EXPECT_EQ(v, start / 100.0);
  }
  // Blocks of samples that end anywhere read the same, and leave the last
  // record at hand.
  ASSERT_TRUE(channel->SeekSample(3000));
  // 777 does not divide the 17000 samples left from 3000: there are 21 full blocks and a last one
  // of 683, so a short block is covered too.
  std::vector<double> blockTimes(777), blockValues(777);
  uint32_t n = 3000;
  for (int32_t got; (got = channel->ReadNextSamples(blockTimes.data(), blockValues.data(), 777)) > 0;)
    for (size_t i = 0; i < size_t(got); ++i, ++n) {
      ASSERT_EQ(blockTimes[i], n / 1000.0);
      ASSERT_EQ(blockValues[i], n / 100.0);
    }
  EXPECT_EQ(n, 20000u);
  // The call that returned no samples must not disturb the current record, which is still number
  // 19999.
  EXPECT_EQ(channel->RecordValue(), 199.99);
}

// A read of a channel's samples that fails is no end of them: each reader
// of the channel's data learns it, and the file's read-failure message is
// reported once.
TEST_F(PinFileTest, AFailedSampleReadIsReportedAndNoEndOfTheData) {
  PinFileSpec spec;
  std::vector<uint32_t> times;
  for (uint32_t i = 0; i < 20000; ++i) times.push_back(i);
  spec.channels.push_back(PinChannel("Long", times));
  const std::string path = Write(spec);
  // Each reader walks the channel while reads fail 64 KiB in; True when it
  // took the data as whole.
  const std::vector<std::pair<std::string, std::function<bool(TPinChannel&)>>> walks = {
      {"samples one by one",
       [](TPinChannel& c) {
         double t, v;
         uint32_t n = 0;
         while (c.ReadNextSample(t, v)) ++n;
         return n == 20000;
       }},
      {"point reader",
       [](TPinChannel& c) {
         TnxPointReader points;
         points.AddItem(&c);
         points.Start();
         TValueList values;
         double progress = 0;
         // NextRow answers true once there are no more rows, after a failure as well as at the
         // real end. Only ReadFailed tells the two apart.
         while (!points.NextRow(values, progress)) {
         }
         return !points.ReadFailed();
       }},
      {"stored value range",
       [](TPinChannel& c) {
         double low, high;
         return c.StoredValueRange(low, high);
       }},
      {"window statistics",
       [this](TPinChannel& c) {
         auto set = reader.CreateSignalSet();
         set->Add(&c);
         set->OnReadWindowPoint = [](TPinChannel*, int32_t, uint32_t*, double*, uint8_t*) {};
         set->GatherStatistics = true;
         set->ReadData(100, 0, 20);
         // A pass that broke off must not leave figures for part of the data looking like those of
         // the whole channel, so at least one of these two has to stay NaN.
         return !std::isnan(c.MinTimeSpan) && !std::isnan(c.Minimum);
       }},
  };
  for (const auto& [name, walk] : walks) {
    SCOPED_TRACE(name);
    // A fresh reader and root for each walk, so that neither the failed state nor the report
    // already made carries over from the walk before.
    TPinReader pins;
    TPinRoot* root = pins.OpenFile(path);
    ASSERT_NE(root, nullptr);
    TPinChannel& channel = *root->Channels[0];
    // Starts after the open, so it holds only what the walk itself reports.
    qdektest::NxCapture capture;
    bool whole;
    {
      // Reads begin to fail only now, when the file is already open, and work again when the block
      // ends, before the checks.
      qdektest::FailingReads reads(64 * 1024);
      whole = walk(channel);
    }
    EXPECT_FALSE(whole);
    EXPECT_TRUE(channel.ReadFailed());
    // Exactly one entry is expected, however many reads the walk tried after the first failure.
    EXPECT_EQ(capture.errors, std::vector<std::string>{ReadFailureMessage(path)});
  }
}
