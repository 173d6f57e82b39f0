// The recording converter's options, output names, dispatch and result texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "../recording/YvdTestRecording.h"
#include "MdfFixture.h"
#include "NxCapture.h"
#include "PinFixture.h"
#include "TestSupport.h"
#include "WideIntegersFixture.h"
#include "formats/MdfConversion.h"
#include "formats/MdfSignalSet.h"
#include "formats/MdfWriter.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixMDF.h"
#include "formats/TyddSignalSet.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdEventsStructure.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/TamrixDataPlayer.h"

namespace {

// One sample with its time in seconds. The defaulted comparison is exact, so it suits only values
// that must come back bit for bit; a NaN would differ even from itself.
struct TSample {
  double time;
  double value;
  bool operator==(const TSample&) const = default;
};

// Every value of one channel, as physical values.
std::vector<double> Values(TMDFReader& reader, TmdfCN* channel) {
  std::vector<double> out;
  // The channel gets a signal set of its own, so reading it back does not disturb any set that the
  // test itself holds.
  auto set = reader.CreateSignalSet();
  set->Add(channel);
  const uint32_t n = channel->Group()->recordCount;
  // The buffer takes the whole group, so that one read delivers all its records. For a group
  // without records the size is kept at one instead of zero.
  set->SetBufferSize(std::max<uint32_t>(n, 1));
  set->ReadData(-1, 0, n);
  TmdfBufferValues* b = set->FindValues(channel);
  for (int i = 0; i < b->count; ++i) out.push_back(b->Value(i));
  return out;
}

// Every sample of a channel of an exported file with its group's time.
std::vector<TSample> ReadBack(TMDFReader& reader, TmdfRoot& root, const std::string& name) {
  std::vector<TSample> out;
  TmdfCN* channel = root.FindChannel(name);
  // An unknown name or a group without a time channel gives an empty list instead of a failure
  // here, so callers assert the size before they index the result.
  if (!channel || !channel->Group()->timeChannel) return out;
  std::vector<double> values = Values(reader, channel);
  std::vector<double> times = Values(reader, channel->Group()->timeChannel);
  // Values and times come from two separate reads; pairing stops at the shorter list.
  for (size_t i = 0; i < values.size() && i < times.size(); ++i) out.push_back({times[i], values[i]});
  return out;
}

// A progress window that shows nothing.
class TQuietProgress : public IConverterProgress {
 public:
  // All notices are taken and dropped, so a derived class overrides just the one it needs, as the
  // test of a second export does with SetSimplePosition.
  void Start(const std::string&, int32_t) override {}
  void StartDual(const std::string&, int32_t, int32_t) override {}
  void SetSimplePosition(int32_t) override {}
  void SetMainPosition(int32_t) override {}
  void Step() override {}
  void Finish() override {}
};

TEST(RecordingConverter, FormatExtensions) {
  struct {
    uint8_t code;
    const char* ext;
  } cases[] = {{3, ".dat"}, {4, ".mat"}, {6, ".mat"}, {7, ".mat"}, {8, ".csv"}, {0, ""}, {5, ""}, {9, ""}};
  // The code is cast to int for the failure text, since a uint8_t would be printed as a character.
  // The codes 4, 6 and 7 share one extension, and 0, 5 and 9 stand for unknown formats with an
  // empty one.
  for (const auto& c : cases) EXPECT_EQ(TRecordingConverter::GetFormatExtension(c.code), c.ext) << int(c.code);
}

TEST(RecordingConverter, ExportOptionsWithoutDialog) {
  struct {
    uint8_t format;
    // A positive rate is taken over as it is. Zero leaves the samples unprocessed, except for
    // format 6, which needs a fixed rate and falls back to 10. A negative rate has an effect on
    // format 8 alone: the samples are processed, but without a fixed rate.
    int32_t rate;
    // Bit 0 asks for aligning the beginning and bit 1 for aligning the end, and both count only
    // with a fixed rate: 0xF1 at format 6 gives the beginning, 0xF2 the end, 0xF3 at rate 20 both,
    // while 0xF3 at rate -5 gives neither.
    uint8_t flags;
    bool process, fixed;
    int32_t samplingRate;
    bool alignFirst, alignLast;
  } cases[] = {
      // The main form's arguments.
      {4, 0, 0xF1, false, false, 0, false, false},
      {7, 0, 0xF1, false, false, 0, false, false},
      {8, 0, 0xF1, false, false, 0, false, false},
      {6, 0, 0xF1, true, true, 10, true, false},
      // A negative rate resamples a CSV export without a fixed rate.
      {8, -5, 0xF3, true, false, 0, false, false},
      {4, 20, 0xF3, true, true, 20, true, true},
      {4, -5, 0xF3, false, false, 0, false, false},
      {6, 50, 0xF2, true, true, 50, false, true},
  };
  for (const auto& c : cases) {
    // Processing options stay in a converter from one call to the next, so each case starts with a
    // fresh one.
    TRecordingConverter conv;
    TExportItemSets sets;
    ASSERT_TRUE(conv.ExecuteExportOptions(c.format, c.rate, c.flags, 2, nullptr, sets));
    const auto& p = conv.Processing;
    SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " rate " << c.rate);
    EXPECT_EQ(p.ProcessSamples, c.process);
    EXPECT_EQ(p.FixedRate, c.fixed);
    EXPECT_EQ(p.SamplingRate, c.samplingRate);
    EXPECT_EQ(p.AlignBeginning, c.alignFirst);
    EXPECT_EQ(p.AlignEnd, c.alignLast);
    EXPECT_EQ(p.ConversionMethod, 2);
    // No dialog has run, so no sets were made for this export and there is nothing that the caller
    // would have to release.
    EXPECT_FALSE(sets.OwnsSets());
  }
}

// Each placeholder of the name pattern is filled once; a folder or file name
// that holds one is written as it stands.
TEST(RecordingConverter, OutputNames) {
  struct {
    const char* chosen;
    // The index counts from 0 and is shown from 1, with leading zeros up to the width of the
    // count: index 3 of 10 gives "[04]", index 0 of 2 gives "[1]". With -1 the name has no such
    // part.
    int32_t recIndex, recCount;
    uint8_t format;
    bool split;
    // This index counts from 0 as well and is shown from 1 in three digits, so 1 gives "(Vol
    // 002)".
    int32_t volIndex;
    const char* name;
  } cases[] = {
      {"/data/run.mat", -1, -1, rcfMat, false, 0, "/data/run.mat"},
      {"/data/run.mat", 3, 10, rcfMat, false, 0, "/data/run [04].mat"},
      {"/data/run.mat", 2, 12, rcfMat, false, 0, "/data/run [03].mat"},
      {"/data/run.mat", -1, -1, rcfMat, true, 0, "/data/run (Vol 001).mat"},
      {"/data/run.mat", -1, -1, rcfMat, true, 1, "/data/run (Vol 002).mat"},
      // Volumes apply to the MAT formats only.
      {"/data/run.csv", -1, -1, rcfCsv, true, 0, "/data/run.csv"},
      {"/data/%vol/run.mat", -1, -1, rcfMat, false, 0, "/data/%vol/run.mat"},
      {"/data/my%ext.csv", -1, -1, rcfCsv, false, 0, "/data/my%ext.csv"},
      {"/data/%PATH%file/%Rec%VOL.mat", 0, 2, rcfMat, true, 0, "/data/%PATH%file/%Rec%VOL [1] (Vol 001).mat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    TRecordingConverter conv;
    // Format and split setting together decide about the volume part: the CSV case has the split
    // switched on and still keeps its plain name.
    conv.OutputFormat = c.format;
    conv.Settings.UseMatlabSplit = c.split;
    conv.SetOutputName(c.chosen, c.recIndex, c.recCount);
    // The volume is no argument of SetOutputName; it is set in OutputName directly, and
    // BuildOutputName puts the parts together from what stands there at the time of the call.
    conv.OutputName.VolIndex = c.volIndex;
    EXPECT_EQ(conv.BuildOutputName(), c.name);
  }
}

TEST(RecordingConverter, RefusesEmptyAnalysisAndUnknownFormats) {
  // The headless service collects message boxes instead of showing them. It has to be installed
  // before the export starts, or the refusal would go to whatever service is active.
  THeadlessMessageService messages;
  TScopedMessageService scope(messages);
  TRecordingConverter conv;
  // A set without a reader and without items stands for "nothing chosen". Together with the null
  // sources it leaves the export with no input at all, which is reported as an error and not as an
  // export with nothing to write.
  TyvdSignalSet empty(nullptr);
  EXPECT_EQ(conv.ExportRecording("/tmp/x.dat", rcfMdf, nullptr, &empty, nullptr, nullptr, -1), rcrFailed);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, rcTextEmptyAnalysis);
  EXPECT_EQ(messages.Requests()[0].Type, mtError);
}

// The first argument is the outcome of the export: 0 failed, 1 written, 2 nothing to write. The
// second tells whether the user cancelled, and the optional list holds the warnings.
TEST(RecordingConverter, ResultTexts) {
  EXPECT_EQ(TRecordingConverter::ResultText(0, false, "a.mat"),
            "Export process failed! File 'a.mat' cannot be created.");
  EXPECT_EQ(TRecordingConverter::ResultText(1, false, "a.mat"),
            "Export process finished successfully. File 'a.mat' has been created.");
  EXPECT_EQ(TRecordingConverter::ResultText(2, false, "a.mat"),
            "Export process finished. No item had data to export; file 'a.mat' has not been created.");
  // A cancelled export never reads as a success.
  EXPECT_EQ(TRecordingConverter::ResultText(0, true, "a.mat").find("successfully"), std::string::npos);
  // Warnings follow the message, one a line, the long lists cut short.
  EXPECT_EQ(TRecordingConverter::ResultText(1, false, "a.mat", {}),
            "Export process finished successfully. File 'a.mat' has been created.");
  EXPECT_EQ(TRecordingConverter::ResultText(1, false, "a.mat", {"one", "two"}),
            "Export process finished successfully. File 'a.mat' has been created.\n\nWarnings:\none\ntwo");
  std::vector<std::string> many;
  many.reserve(25);
  // Of the 25 warnings w0 to w24 the first twenty are listed, so the list ends with w19 and the
  // other five are only counted.
  for (int i = 0; i < 25; ++i) many.push_back("w" + std::to_string(i));
  const std::string text = TRecordingConverter::ResultText(1, false, "a.mat", many);
  EXPECT_NE(text.find("\nw19\n... and 5 more."), std::string::npos) << text;
  // Searching for "w20" is enough to show that the list stops: the listed "w2" is followed by a
  // line break, so it cannot match by accident.
  EXPECT_EQ(text.find("w20"), std::string::npos) << text;
}

}  // namespace

namespace {

// Three channels that each test something different: scaled doubles, 16-bit numbers with a text
// table, and a channel of a single sample. A sample holds its time in milliseconds, its physical
// value and its raw bytes, and all three must fit together, as must the first and last times set
// by hand.
fixtures::PinFileSpec PinSpec() {
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec speed;
  speed.name = "Speed";
  speed.units = "km/h";
  speed.conversionKind = 1;
  speed.coefficients = {2, 1, 0, 1};  // 2x + 1
  for (uint32_t i = 0; i < 50; ++i)
    speed.samples.push_back({1000 + 20 * i, 2.0 * i + 1, fixtures::DoubleBytes(double(i))});
  // With 50 samples 20 ms apart the last one lies at 1000 + 20 * 49 = 1980 ms.
  speed.firstTime = 1000;
  speed.lastTime = 1000 + 20 * 49;
  fixtures::PinChannelSpec gear;
  gear.name = "Gear";
  gear.dataKind = 3;
  gear.rawSize = 2;
  gear.bitCount = 16;
  gear.conversionKind = 4;
  gear.texts = {{0, "N"}, {1, "first"}, {2, "second"}};
  for (uint32_t i = 0; i < 10; ++i) {
    // The raw values run 0, 1, 2, 0 and so on, so each of the three texts is used. The bytes are
    // stored with the low one first.
    int16_t raw = int16_t(i % 3);
    gear.samples.push_back({100 * i, double(raw), {uint8_t(raw), uint8_t(raw >> 8)}});
  }
  gear.firstTime = 0;
  gear.lastTime = 900;
  fixtures::PinChannelSpec once;
  // A single sample has equal first and last times, so no sampling period can be worked out from
  // it.
  once.name = "Once";
  once.samples.push_back({500, 7.5, fixtures::DoubleBytes(7.5)});
  once.firstTime = once.lastTime = 500;
  spec.channels = {speed, gear, once};
  return spec;
}

}  // namespace

TEST(RecordingConverterMdf, PinChannelsReadBackEqual) {
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  ASSERT_TRUE(fixtures::WritePinFile(dir.file("in.pin"), PinSpec()));
  TPinReader pins;
  TPinRoot* root = pins.OpenFile(dir.file("in.pin"));
  ASSERT_NE(root, nullptr);
  auto set = pins.CreateSignalSet();
  // The set is given plain pointers to channels that the root owns, so the reader must outlive the
  // set.
  for (auto& c : root->Channels) set->Add(c.get());
  TMDFWriter writer;
  // What an earlier export of a recording left in the shared writer.
  writer.ProgramData = "Tamrix Event Structure v1.0";
  TRecordingConverter conv;
  conv.MDFWriter = &writer;
  // A fixed clock keeps the export independent of the time at which the test runs.
  conv.Now = [] { return 44000.5; };
  TyvdSignalSet noItems(nullptr);
  const std::string out = dir.file("pins.dat");
  ASSERT_EQ(conv.ExportRecording(out, rcfMdf, nullptr, &noItems, nullptr, set.get(), -1), rcrWritten);
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(out));
  TmdfRoot& file = *back.FindFile(out);
  // The text left in ProgramData belongs to another export. PIN channels carry no events, so the
  // new file must not have a program block even though the writer is shared.
  EXPECT_EQ(file.hd->program, nullptr) << "no program block of an earlier export";
  std::vector<TSample> speed = ReadBack(back, file, "Speed");
  ASSERT_EQ(speed.size(), 50u);
  for (uint32_t i = 0; i < 50; ++i) {
    // PIN times are whole milliseconds and MDF times are seconds. Without a range the times are
    // not shifted, so the first sample stays at 1.0 s.
    EXPECT_DOUBLE_EQ(speed[i].time, (1000 + 20 * i) / 1000.0);
    EXPECT_DOUBLE_EQ(speed[i].value, 2.0 * i + 1);
  }
  EXPECT_EQ(file.FindChannel("Speed")->conversion->units, "km/h");
  // The period is stated in seconds: samples 20 ms apart give 0.02.
  EXPECT_NEAR(file.FindChannel("Speed")->samplingRate, 0.02, 1e-12);
  std::vector<TSample> gear = ReadBack(back, file, "Gear");
  ASSERT_EQ(gear.size(), 10u);
  // The physical value of a text table channel is its raw number here, so exact comparison works;
  // the texts are covered by the check of the conversion type below.
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(gear[i], (TSample{100 * i / 1000.0, double(i % 3)}));
  EXPECT_EQ(file.FindChannel("Gear")->GetConversionTypeText(), "Text table (ASAM-MCD2: COMPU_VTAB)");
  // A channel of one sample has no period; it is written all the same.
  std::vector<TSample> once = ReadBack(back, file, "Once");
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once[0], (TSample{0.5, 7.5}));
  // A period worked out from one sample would divide by zero intervals, so the stored rate is
  // checked to be a finite number.
  EXPECT_TRUE(std::isfinite(file.FindChannel("Once")->samplingRate));
}

// A PIN channel's texts (single-byte in the file, UTF-8 in memory) go into
// MDF 3 single-byte again: units "°C" are the bytes B0 43.
TEST(RecordingConverterMdf, PinTextsAreWrittenSingleByte) {
  qdektest::TempDir dir;
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec heat;
  heat.name = "Temperatur \xE4";
  // The literal is in two pieces because a C following the escape would be read as one more
  // hexadecimal digit of it.
  heat.units =
      "\xB0"
      "C";
  heat.conversionKind = 1;
  heat.coefficients = {1, 0, 0, 1};
  for (uint32_t i = 0; i < 5; ++i) heat.samples.push_back({100 * i, 20.0 + i, fixtures::DoubleBytes(20.0 + i)});
  heat.lastTime = 400;
  spec.channels = {heat};
  ASSERT_TRUE(fixtures::WritePinFile(dir.file("in.pin"), spec));
  TPinReader pins;
  TPinRoot* root = pins.OpenFile(dir.file("in.pin"));
  ASSERT_NE(root, nullptr);
  auto set = pins.CreateSignalSet();
  set->Add(root->Channels[0].get());
  TMDFWriter writer;
  TRecordingConverter conv;
  conv.MDFWriter = &writer;
  TyvdSignalSet noItems(nullptr);
  const std::string out = dir.file("pins.dat");
  ASSERT_EQ(conv.ExportRecording(out, rcfMdf, nullptr, &noItems, nullptr, set.get(), -1), rcrWritten);
  const std::string bytes = qdektest::readAll(out);
  // The format version stands as text at byte 8 of an MDF file; 3.00 is a version whose texts are
  // single-byte.
  EXPECT_EQ(bytes.substr(8, 4), "3.00");
  // Two characters and 18 zero bytes make up the 20 bytes of the unit field, so the search also
  // shows that the rest of the field is cleared.
  EXPECT_NE(bytes.find(std::string("\xB0"
                                   "C") +
                       std::string(18, '\0')),
            std::string::npos);
  EXPECT_NE(bytes.find(std::string("Temperatur \xE4\0", 12)), std::string::npos);
  // C2 B0 is the degree sign in UTF-8. Finding it would mean that the text in memory was copied to
  // the file without being converted.
  EXPECT_EQ(bytes.find("\xC2\xB0"), std::string::npos);
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(out));
  // The reader turns the single bytes into UTF-8 again, so the channel is looked up by its UTF-8
  // name.
  TmdfCN* channel = back.FindFile(out)->FindChannel("Temperatur \u00e4");
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->units, "\u00b0C");
}

TEST(RecordingConverterMdf, PinExportKeepsToTheTimeRange) {
  qdektest::TempDir dir;
  ASSERT_TRUE(fixtures::WritePinFile(dir.file("in.pin"), PinSpec()));
  TPinReader pins;
  TPinRoot* root = pins.OpenFile(dir.file("in.pin"));
  ASSERT_NE(root, nullptr);
  auto set = pins.CreateSignalSet();
  set->Add(root->Channels[0].get());
  TRecordingConverter conv;
  // The range is given on the time axis of the source, where the first sample lies at 1.0 s, and
  // not relative to the first sample.
  conv.Processing.StartTime = 1.2;
  conv.Processing.EndTime = 1.5;
  const std::string out = dir.file("range.dat");
  ASSERT_EQ(conv.ExportPinsToMdf(out, *set), rcrWritten);
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(out));
  std::vector<TSample> speed = ReadBack(back, *back.FindFile(out), "Speed");
  // 1.20 .. 1.50 s in 20 ms steps, shifted to the range's start.
  ASSERT_EQ(speed.size(), 16u);
  // The first sample kept is the one at 1200 ms, index (1200 - 1000) / 20 = 10, with the value 2 *
  // 10 + 1 = 21. Both ends of the range belong to it, which makes 15 steps and 16 samples.
  EXPECT_NEAR(speed.front().time, 0, 1e-12);
  EXPECT_DOUBLE_EQ(speed.front().value, 2.0 * 10 + 1);
  EXPECT_NEAR(speed.back().time, 0.3, 1e-12);
}

namespace {

// One MDF file of a 16-bit "speed" (x * 0.5) and an 8-bit "load"; with
// wideSpeed the speed channel is 32 bits wide, a layout that cannot join.
mdffix::File MdfSource(uint32_t records, uint32_t first, bool wideSpeed = false) {
  mdffix::File f;
  f.version = 320;
  // The first 64 bits of a record hold the time as a double, so the values start at bit 64.
  const mdffix::Channel speed = mdffix::Linear("speed", 64, wideSpeed ? 32 : 16, "km/h", 0, 0.5);
  // The load sits at bit 96 in both layouts: with a 16-bit speed the two bytes before it stay
  // unused. That way a narrow and a wide file differ in the speed channel alone.
  const mdffix::Channel load = mdffix::Ch("load", 0, 96, 8);
  f.groups.push_back(mdffix::TimedGroup(0.01, records, {speed, load}, 13, [=](uint32_t r, std::vector<uint8_t>& rec) {
    // The raw value goes on from first, so that two files can be made whose values follow each
    // other. The load is taken modulo 200 to stay within its eight bits.
    mdffix::PutBits(rec, 64, wideSpeed ? 32 : 16, first + r);
    mdffix::PutBits(rec, 96, 8, (first + r) % 200);
  }));
  return f;
}

// Writes MdfSource(records, 0) to a.mdf in `dir`, opens it with `reader` and
// gives a set of its value channels (all, or the one named).
std::unique_ptr<TmdfSignalSet> OpenSource(TMDFReader& reader, const qdektest::TempDir& dir, uint32_t records,
                                          const char* only = nullptr) {
  qdektest::writeAll(dir.file("a.mdf"), mdffix::Build(MdfSource(records, 0)));
  auto set = reader.CreateSignalSet();
  if (!reader.OpenFile(dir.file("a.mdf"))) {
    // ASSERT macros cannot be used in a function that returns a value. The failure is recorded
    // here and the caller gets an empty set.
    ADD_FAILURE() << "a.mdf does not open";
    return set;
  }
  // Kind 0 picks the value channels and leaves out the time channel. The set points into the
  // reader's file, so the reader has to stay alive as long as the set is used.
  for (TmdfCN* c : reader.GetFile(0)->channels)
    if (c->kind == 0 && (only == nullptr || c->name == only)) set->Add(c);
  return set;
}

class TScriptedMergeDialogs : public IMergeDialogs {
 public:
  // Each name asked about is noted, so a test can check which channels caused a question and not
  // just what became of the answer.
  int ShowDuplicateSignal(TmdfSignalSet&, const std::string& name) override {
    asked.push_back(name);
    return duplicateAnswer;
  }
  bool ShowFileOrder(TmdfSignalSet&) override { return orderAnswer; }
  // The tests below use 2, which drops the channel in question and goes on, and 3, which ends the
  // export.
  int duplicateAnswer = 1;
  bool orderAnswer = true;
  std::vector<std::string> asked;
};

}  // namespace

TEST(RecordingConverterMdf, MdfSetReadsBackEqualWithoutEarlierEvents) {
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  TMDFReader reader;
  auto set = OpenSource(reader, dir, 40);
  TMDFWriter writer;
  writer.ProgramData = "Tamrix Event Structure v1.0";
  TRecordingConverter conv;
  conv.MDFWriter = &writer;
  TyvdSignalSet noItems(nullptr);
  const std::string out = dir.file("set.dat");
  ASSERT_EQ(conv.ExportRecording(out, rcfMdf, set.get(), &noItems, nullptr, nullptr, -1), rcrWritten);
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(out));
  TmdfRoot& file = *back.FindFile(out);
  EXPECT_EQ(file.hd->program, nullptr);
  // The author field is padded, hence the trimming. The text for MDF sources is spelled
  // differently from the "Q-Dek Cal v2.23" that the export of recordings writes, so the two
  // expectations cannot be merged.
  EXPECT_EQ(TrimRight(file.hd->author), "QDekCal v2.23");
  std::vector<TSample> speed = ReadBack(back, file, "speed");
  std::vector<TSample> load = ReadBack(back, file, "load");
  ASSERT_EQ(speed.size(), 40u);
  ASSERT_EQ(load.size(), 40u);
  for (uint32_t r = 0; r < 40; ++r) {
    // Times and values are compared exactly: the raw number r with the factor 0.5 gives r * 0.5,
    // and the times must be those of the source without rounding on the way.
    EXPECT_EQ(speed[r], (TSample{r * 0.01, r * 0.5}));
    EXPECT_EQ(load[r].value, double(r % 200));
  }
}

TEST(RecordingConverterMdf, MdfSetEndedInTheDuplicateDialogWritesNothing) {
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  qdektest::writeAll(dir.file("a.mdf"), mdffix::Build(MdfSource(10, 0)));
  // The second file has its speed in 32 bits, which cannot be joined with the 16 bits of the
  // first, while its load has the same layout and continues the first file's values at 10.
  qdektest::writeAll(dir.file("b.mdf"), mdffix::Build(MdfSource(10, 10, true)));
  TMDFReader reader;
  ASSERT_TRUE(reader.OpenFile(dir.file("a.mdf")));
  ASSERT_TRUE(reader.OpenFile(dir.file("b.mdf")));
  auto set = reader.CreateSignalSet();
  for (int i = 0; i < reader.GetCount(); ++i)
    for (TmdfCN* c : reader.GetFile(i)->channels)
      if (c->kind == 0) set->Add(c);
  TScriptedMergeDialogs dialogs;
  dialogs.duplicateAnswer = 3;
  TRecordingConverter conv;
  conv.MergeDialogs = &dialogs;
  TyvdSignalSet noItems(nullptr);
  const std::string out = dir.file("merged.dat");
  EXPECT_EQ(conv.ExportRecording(out, rcfMdf, set.get(), &noItems, nullptr, nullptr, -1), rcrFailed);
  // A cancelled export gives the same result code as a failed one, so Cancelled is what tells the
  // two apart.
  EXPECT_TRUE(conv.Cancelled());
  // The question comes once and for the speed alone; the load can be joined and needs no answer.
  EXPECT_EQ(dialogs.asked, std::vector<std::string>{"speed"});
  EXPECT_FALSE(FileExists(out));

  // Dropping the name that cannot join and confirming the file order joins "load".
  dialogs.duplicateAnswer = 2;
  // The same converter is used again, so the check of Cancelled below also shows that the flag of
  // the first export does not stick.
  dialogs.asked.clear();
  ASSERT_EQ(conv.ExportRecording(out, rcfMdf, set.get(), &noItems, nullptr, nullptr, -1), rcrWritten);
  EXPECT_FALSE(conv.Cancelled());
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(out));
  TmdfRoot& file = *back.FindFile(out);
  EXPECT_EQ(file.FindChannel("speed"), nullptr);
  std::vector<TSample> load = ReadBack(back, file, "load");
  // Ten records from each file, in the confirmed order: 0 to 9 from the first and 10 to 19 from
  // the second.
  ASSERT_EQ(load.size(), 20u);
  for (uint32_t r = 0; r < 20; ++r) EXPECT_EQ(load[r].value, double(r)) << r;
}

TEST(RecordingConverterMdf, MixedSourcesAreRefused) {
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  THeadlessMessageService messages;
  TScopedMessageService scope(messages);
  qdektest::writeAll(dir.file("a.mdf"), mdffix::Build(MdfSource(5, 0)));
  ASSERT_TRUE(fixtures::WritePinFile(dir.file("in.pin"), PinSpec()));
  TMDFReader reader;
  ASSERT_TRUE(reader.OpenFile(dir.file("a.mdf")));
  auto mdf = reader.CreateSignalSet();
  mdf->Add(reader.GetFile(0)->FindChannel("load"));
  TPinReader pins;
  auto pin = pins.CreateSignalSet();
  pin->Add(pins.OpenFile(dir.file("in.pin"))->Channels[0].get());
  TRecordingConverter conv;
  TyvdSignalSet noItems(nullptr);
  const std::string out = dir.file("mixed.dat");
  // Both an MDF set and a PIN set are handed over. The export refuses the mix before it creates a
  // file and tells the user by an information box, not an error box.
  EXPECT_EQ(conv.ExportRecording(out, rcfMdf, mdf.get(), &noItems, nullptr, pin.get(), -1), rcrFailed);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, rcTextMixedFormats);
  EXPECT_EQ(messages.Requests()[0].Type, mtInformation);
  EXPECT_FALSE(FileExists(out));
  // 5 is no known output format. The source is the MDF set alone, so this refusal comes from the
  // format and not from the mix.
  EXPECT_EQ(conv.ExportRecording(out, 5, mdf.get(), &noItems, nullptr, nullptr, -1), rcrFailed);
  EXPECT_EQ(messages.Requests().back().Text, rcTextWrongFormat);
}

namespace {

namespace fy = fixture::yvd;

// A recording with a second, short tab, two configured events and an event
// table on tab 0 whose second entry names an event the configuration lacks.
fy::Recording EventRecording() {
  fy::Structure s = yvdtest::Structure();
  s.events = {
      {.id = 1, .name = "Start", .action = 2, .options = 1, .sampleMethod = 3, .timeIndex = 7, .postLogTime = 30},
      {.id = 4, .name = "Stop"}};
  fy::Recording r = yvdtest::Recording(300, true);
  // The recording comes with a structure already built in; it is replaced by the one that has the
  // events, since changes to s alone would not reach the file.
  r.yvs = fy::BuildYvs(s);
  fy::EventTable table;
  // The table's id ties it to the first tab; the second tab has no events.
  table.id = 0;
  table.items = {{.eventId = 1, .time = 200, .position = {48, 30, 0, 0, 11, 15, 0, 0}},
                 {.eventId = 9, .time = 700},
                 {.eventId = 4, .time = 2500}};
  r.events = {table};
  return r;
}

// Writes a recording to a temporary folder and opens it with three of its items in a set. The
// members are destroyed in reverse order: first the set, then the reader it came from, and last
// the folder with the files.
struct TYvdFile {
  qdektest::TempDir dir;
  TYVDReader reader;
  TyvdRoot* root = nullptr;
  std::unique_ptr<TyvdSignalSet> set;
  explicit TYvdFile(const fy::Recording& r) {
    // The index folder has to be chosen before the file is opened, so that the index files land in
    // the temporary folder.
    reader.SetIndexFolder(dir.file("Indexes"));
    const std::string path = dir.file("run.yvd");
    EXPECT_TRUE(fy::WriteRecording(path, r));
    // A file that does not open leaves root null and the set empty. A constructor cannot use
    // ASSERT, so each test checks root itself before going on.
    if (reader.OpenFile(path)) root = reader.FindFile(path);
    set = reader.CreateSignalSet();
    if (root)
      for (const char* name : {"Speed", "Torque", "Temp"}) set->Add(root->FindSignalByName(name));
  }
};

// A MAT export with a fixed clock, into one file or, through temporary
// files, into volumes.
uint8_t ExportMatFile(const std::string& name, uint8_t format, int32_t precision, bool split, TmdfSignalSet* channels,
                      TyvdSignalSet* items, const std::function<void(TRecordingConverter&)>& tune = {}) {
  TRecordingConverter conv;
  // The caller's changes are made first, so anything set below wins: a tune that sets the clock,
  // the precision or the split has no effect.
  if (tune) tune(conv);
  // The header of a MAT file holds its creation time, so files can be equal byte for byte only
  // when both exports see the same clock.
  conv.Now = [] { return 45000.5; };
  conv.ValuePrecision = precision;
  conv.Settings.UseMatlabSplit = split;
  // A million points is more than the longest group in these tests, 60,000 records, so a split
  // export takes the way of volumes and still ends up with a single one.
  conv.Settings.MatlabMaxPoints = 1000000;
  return conv.ExportRecording(name, format, channels, items, nullptr, nullptr, -1);
}

}  // namespace

TEST(RecordingConverterMdf, RecordingTabsReadBackEqual) {
  TYvdFile f(EventRecording());
  ASSERT_NE(f.root, nullptr);
  qdektest::NxCapture cap;
  TMDFWriter writer;
  TRecordingConverter conv;
  conv.MDFWriter = &writer;
  const std::string out = f.dir.file("out.dat");
  // The last argument -1 exports all tabs, each to a file with its number in the name. Other tests
  // pass 0, which exports the first tab alone under the plain name.
  ASSERT_EQ(conv.ExportRecording(out, rcfMdf, nullptr, f.set.get(), nullptr, nullptr, -1), rcrWritten);
  // One file per tab with data; the set keeps exactly its own items.
  EXPECT_FALSE(FileExists(out));
  // The export may add items for its own use while it runs, but the caller's set has to come back
  // with its three items.
  EXPECT_EQ(f.set->GetCount(), 3);
  struct {
    const char* file;
    // The base is the time stamp at which the tab starts, in milliseconds, and count is its number
    // of samples.
    uint32_t base, count;
  } tabs[] = {{"out [1].dat", 5000, 300}, {"out [2].dat", 100000, 150}};
  for (const auto& t : tabs) {
    SCOPED_TRACE(t.file);
    TMDFReader back;
    ASSERT_TRUE(back.OpenFile(f.dir.file(t.file)));
    TmdfRoot& file = *back.FindFile(f.dir.file(t.file));
    EXPECT_EQ(TrimRight(file.hd->author), "Q-Dek Cal v2.23");
    std::vector<TSample> speed = ReadBack(back, file, "Speed");
    std::vector<TSample> torque = ReadBack(back, file, "Torque");
    std::vector<TSample> temp = ReadBack(back, file, "Temp");
    ASSERT_EQ(speed.size(), t.count);
    ASSERT_EQ(torque.size(), t.count);
    ASSERT_EQ(temp.size(), t.count);
    for (uint32_t i = 0; i < t.count; ++i) {
      // The fixture computes values from the absolute time stamp, whereas the exported time starts
      // at 0 in each tab: sample 5 of the first tab lies at 0.05 s but has the speed of stamp
      // 5050.
      const uint32_t ms = t.base + 10 * i;
      EXPECT_NEAR(speed[i].time, i * 0.01, 1e-9);
      EXPECT_DOUBLE_EQ(speed[i].value, yvdtest::Speed(ms));
      EXPECT_DOUBLE_EQ(torque[i].value, yvdtest::Torque(ms));
      // The temperature is compared with a tolerance, unlike the speed and the torque, which must
      // match as doubles.
      EXPECT_NEAR(temp[i].value, yvdtest::Temp(ms), 1e-4);
    }
    // Items of one message share a data group; the temperature has its own.
    EXPECT_EQ(file.FindChannel("Speed")->Group(), file.FindChannel("Torque")->Group());
    EXPECT_NE(file.FindChannel("Speed")->Group(), file.FindChannel("Temp")->Group());
    EXPECT_NE(file.FindChannel("Speed")->description.find("Vehicle VIN: VIN0123456789ABCD\r\nModule: Engine\r\n"),
              std::string::npos);
  }
}

// A MAT file that streams from its sources equals, byte for byte, the one
// written through temporary files (a split whose one volume holds every
// sample), and asks for no temporary folder: MDF groups at two rates with
// values that are no numbers (columns that come short of their records),
// in double and single precision, and the tabs of a recording.
TEST(RecordingConverterExtraction, StreamedMatFilesEqualTheSpooledOnes) {
  TYvdFile recording(EventRecording());
  ASSERT_NE(recording.root, nullptr);
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  mdffix::File mdf;
  // Group 0 has 300 records 1 ms apart, group 1 has 40 records 10 ms apart. Two different lengths
  // and rates make sure that each column is written with its own group's count.
  for (int g = 0; g < 2; ++g) {
    std::vector<mdffix::Channel> channels;
    channels.reserve(2);
    for (int c = 0; c < 2; ++c)
      channels.push_back({.name = std::string(g ? "slow" : "fast") + std::to_string(c),
                          .dataType = 2,
                          .startBit = uint16_t(64 + 32 * c),
                          .bits = 32});
    mdf.groups.push_back(
        mdffix::TimedGroup(g ? 0.01 : 0.001, g ? 40 : 300, channels, 16, [g](uint32_t r, std::vector<uint8_t>& record) {
          // In the fast group the records 3, 10, 17 and so on hold no number in the first channel,
          // so its column gets fewer rows than the group has records.
          const bool gap = g == 0 && r % 7 == 3;
          mdffix::PutF32(record, 8, gap ? NAN : float(r) * 0.25f);
          mdffix::PutF32(record, 12, float(g) - float(r) / 3.0f);
        }));
  }
  qdektest::writeAll(dir.file("a.dat"), mdffix::Build(mdf));
  TMDFReader reader;
  ASSERT_TRUE(reader.OpenFile(dir.file("a.dat")));
  auto channels = reader.CreateSignalSet();
  for (TmdfCN* c : reader.GetFile(0)->channels)
    if (c->kind == 0) channels->Add(c);
  TyvdSignalSet noItems(nullptr);
  const std::string savedTemp = nxUtils.TempFolder();
  const std::string temp = dir.file("temp");
  for (const uint8_t format : {rcfMat, rcfMatStructureExt})
    for (const int32_t precision : {rcpDouble, rcpSingle})
      for (const bool fromRecording : {false, true}) {
        SCOPED_TRACE(testing::Message() << "format " << int(format) << " precision " << precision << " recording "
                                        << fromRecording);
        // Set anew in each round: the folder is named here but is created only when something
        // needs a temporary file, which the checks below rely on.
        nxUtils.SetTempFolderWhenUsed(temp);
        const auto exportTo = [&](const std::string& name, bool split) {
          return fromRecording ? ExportMatFile(name, format, precision, split, nullptr, recording.set.get())
                               : ExportMatFile(name, format, precision, split, channels.get(), &noItems);
        };
        // The streamed export must come first. The split one creates the temporary folder, after
        // which its absence could not be checked any more.
        ASSERT_EQ(exportTo(dir.file("s.mat"), false), rcrWritten);
        if (!fromRecording) {
          EXPECT_FALSE(DirectoryExists(temp));
        }
        ASSERT_EQ(exportTo(dir.file("t.mat"), true), rcrWritten);
        // This shows that the second export really took the way through temporary files; otherwise
        // the comparison would set two streamed files against each other.
        EXPECT_TRUE(DirectoryExists(temp));
        const std::vector<std::pair<std::string, std::string>> files =
            fromRecording ? std::vector<std::pair<std::string, std::string>>{{"s [1].mat", "t [1] (Vol 001).mat"},
                                                                             {"s [2].mat", "t [2] (Vol 001).mat"}}
                          : std::vector<std::pair<std::string, std::string>>{{"s.mat", "t (Vol 001).mat"}};
        for (const auto& [streamed, spooled] : files) {
          const std::string bytes = qdektest::readAll(dir.file(streamed));
          // Two empty files would be equal too, so a minimum size is required: the 128-byte header
          // and more than 16 bytes for each row of the shortest case, 150 rows for the second tab
          // or 300 for the fast group.
          EXPECT_GT(bytes.size(), 128u + (fromRecording ? 150u : 300u) * 16u) << streamed;
          // The contents are compared inside EXPECT_TRUE, so a difference does not print two
          // binary files into the log.
          EXPECT_TRUE(bytes == qdektest::readAll(dir.file(spooled))) << streamed;
        }
        // The folder is removed so that the next round again starts without it.
        RemoveDir(temp);
      }
  nxUtils.SetTempFolderWhenUsed(savedTemp);
  EXPECT_TRUE(cap.errors.empty()) << cap.errors.front();
}

// Channels of one MDF group stream a block of records at a time, or are
// held whole in memory and decoded in one piece or in several on three
// threads: the file equals
// the one written through temporary files, also when a record far into the
// group holds what the sample walk treats on its own (a value that is no
// number, a time that goes back or lies past the group's last), and for
// single, double and integer values with and without a conversion.
TEST(RecordingConverterExtraction, OneGroupMatFilesEqualTheSpooledOnes) {
  constexpr uint32_t kRecords = 5000;
  constexpr uint32_t kOdd = 3333;  // after the first blocks; the first record of a piece of 1,111
  mdffix::Conversion linear;
  linear.type = 0;
  // The parameters are the offset and the factor, so a raw value x becomes 0.5 + 0.1 * x.
  linear.units = "V";
  linear.params = {0.5, 0.1};
  // The four channels cover float, double and 16-bit integer storage. After the 8-byte time they
  // take 4 + 4 + 8 + 2 bytes, which gives the record length of 26.
  std::vector<mdffix::Channel> channels = {mdffix::Ch("single", 2, 64, 32), mdffix::Ch("scaled", 2, 96, 32),
                                           mdffix::Ch("double", 3, 128, 64), mdffix::Ch("counts", 1, 192, 16)};
  channels[1].conversion = linear;
  channels[3].conversion = linear;
  // Each case names a source file and may change the single record kOdd. Without a function the
  // group holds only regular records and shows that the plain way is right too.
  struct TCase {
    const char* name;
    std::function<void(uint32_t r, std::vector<uint8_t>& record)> odd;
  } cases[] = {
      {"sound", nullptr},
      {"no number", [](uint32_t, std::vector<uint8_t>& record) { mdffix::PutF32(record, 12, NAN); }},
      {"time back", [](uint32_t r, std::vector<uint8_t>& record) { mdffix::PutF64(record, 0, (r - 2) * 0.001); }},
      {"time past the last", [](uint32_t, std::vector<uint8_t>& record) { mdffix::PutF64(record, 0, 1e6); }},
  };
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  const std::string savedTemp = nxUtils.TempFolder();
  nxUtils.SetTempFolderWhenUsed(dir.file("temp"));
  for (const TCase& c : cases) {
    mdffix::File mdf;
    mdf.groups.push_back(
        mdffix::TimedGroup(0.001, kRecords, channels, 26, [&c](uint32_t r, std::vector<uint8_t>& record) {
          mdffix::PutF32(record, 8, std::sin(float(r) * 0.01f));
          mdffix::PutF32(record, 12, float(r) / 3.0f - 700.0f);
          const double d = std::exp(double(r) * 1e-3) / 7.0;
          std::memcpy(record.data() + 16, &d, 8);
          // The counts run from -1000 to 999 and start again, which covers negative integers and
          // stays well within 16 bits.
          const int16_t counts = int16_t(int(r % 2000) - 1000);
          std::memcpy(record.data() + 24, &counts, 2);
          // This runs after the regular values are stored, so the odd value replaces one of them.
          // In "time back" the record gets (3333 - 2) * 0.001 = 3.331 s, earlier than the record
          // before it.
          if (c.odd && r == kOdd) c.odd(r, record);
        }));
    const std::string source = dir.file(std::string(c.name) + ".dat");
    qdektest::writeAll(source, mdffix::Build(mdf));
    TMDFReader reader;
    ASSERT_TRUE(reader.OpenFile(source));
    auto set = reader.CreateSignalSet();
    for (TmdfCN* channel : reader.GetFile(0)->channels)
      if (channel->kind == 0) set->Add(channel);
    TyvdSignalSet noItems(nullptr);
    for (const uint8_t format : {rcfMat, rcfMatStructureExt})
      for (const int32_t precision : {rcpDouble, rcpSingle}) {
        SCOPED_TRACE(testing::Message() << c.name << ", format " << int(format) << ", precision " << precision);
        ASSERT_EQ(ExportMatFile(dir.file("t.mat"), format, precision, true, set.get(), &noItems), rcrWritten);
        // The file written through temporary files is the reference for all three ways below, so
        // it is made once for each format and precision.
        const std::string spooled = qdektest::readAll(dir.file("t (Vol 001).mat"));
        // With no memory for whole groups the export has to read blocks. With 1 GiB the group
        // fits, and the number of rows in a stretch decides whether it is decoded in one piece or
        // in several.
        const struct {
          const char* name;
          size_t memory;
          uint32_t stretchRows;
        } ways[] = {{"blocks", 0, 1},
                    {"whole, one piece", size_t(1) << 30, kRecords},
                    {"whole, pieces on three threads", size_t(1) << 30, 1111}};
        for (const auto& way : ways) {
          SCOPED_TRACE(way.name);
          ASSERT_EQ(ExportMatFile(dir.file("s.mat"), format, precision, false, set.get(), &noItems,
                                  [&way](TRecordingConverter& conv) {
                                    // These two settings are not touched by ExportMatFile itself,
                                    // so they survive its own settings made afterwards.
                                    conv.WholeGroupMemory = way.memory;
                                    conv.StretchRows = way.stretchRows;
                                  }),
                    rcrWritten);
          const std::string streamed = qdektest::readAll(dir.file("s.mat"));
          // A lower bound, so that two files without data would not pass as equal: four channels
          // with far fewer rows than the 5000 they have.
          EXPECT_GT(streamed.size(), 4 * 2000 * 16u);
          EXPECT_TRUE(streamed == spooled);
        }
      }
  }
  nxUtils.SetTempFolderWhenUsed(savedTemp);
  EXPECT_TRUE(cap.errors.empty()) << cap.errors.front();
}

// Groups held whole one after another in one process, smaller and larger
// and on threads side by side: each file equals the one written through
// temporary files, whatever memory an earlier export left.
TEST(RecordingConverterExtraction, GroupsHeldWholeOneAfterAnotherWriteTheirOwnValues) {
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  const std::string savedTemp = nxUtils.TempFolder();
  nxUtils.SetTempFolderWhenUsed(dir.file("temp"));
  // With enough memory for all groups and stretches of 1000 rows, even the smallest group of 3000
  // records is larger than one stretch.
  const auto whole = [](TRecordingConverter& conv) {
    conv.WholeGroupMemory = size_t(1) << 30;
    conv.StretchRows = 1000;
  };
  // Records, and a value that tells the files apart.
  const std::pair<uint32_t, float> groups[] = {{3000, 1.0f}, {60000, 2.0f}, {20000, 3.0f}, {60000, 4.0f}};
  std::vector<std::string> spooled;
  // The readers are held by pointer, so they stay where they are when the vector grows; the sets
  // refer to the channels of these readers.
  std::vector<std::unique_ptr<TMDFReader>> readers;
  std::vector<std::unique_ptr<TmdfSignalSet>> sets;
  TyvdSignalSet noItems(nullptr);
  for (size_t g = 0; g < std::size(groups); ++g) {
    const auto [records, mark] = groups[g];
    mdffix::File mdf;
    mdf.groups.push_back(mdffix::TimedGroup(0.001, records, {mdffix::Ch("a", 2, 64, 32), mdffix::Ch("b", 2, 96, 32)},
                                            16, [mark](uint32_t r, std::vector<uint8_t>& record) {
                                              mdffix::PutF32(record, 8, mark * float(r % 101));
                                              mdffix::PutF32(record, 12, -mark);
                                            }));
    const std::string source = dir.file("g" + std::to_string(g) + ".dat");
    qdektest::writeAll(source, mdffix::Build(mdf));
    readers.push_back(std::make_unique<TMDFReader>());
    ASSERT_TRUE(readers.back()->OpenFile(source));
    sets.push_back(readers.back()->CreateSignalSet());
    for (TmdfCN* channel : readers.back()->GetFile(0)->channels)
      if (channel->kind == 0) sets.back()->Add(channel);
    const std::string name = dir.file("t" + std::to_string(g) + ".mat");
    // All reference files are written before the first group is held whole, so nothing that the
    // whole-group exports leave in memory can affect them.
    ASSERT_EQ(ExportMatFile(name, rcfMat, rcpDouble, true, sets.back().get(), &noItems), rcrWritten);
    spooled.push_back(qdektest::readAll(dir.file("t" + std::to_string(g) + " (Vol 001).mat")));
  }
  for (size_t g = 0; g < std::size(groups); ++g) {
    SCOPED_TRACE(g);
    // The same output name is used each time, so a larger file is also replaced by a smaller one
    // and must not keep its old end.
    ASSERT_EQ(ExportMatFile(dir.file("s.mat"), rcfMat, rcpDouble, false, sets[g].get(), &noItems, whole), rcrWritten);
    EXPECT_TRUE(qdektest::readAll(dir.file("s.mat")) == spooled[g]);
  }
  // Now all exports run at once. Each thread has its own converter, output file, reader and set,
  // so what they could still mix up is memory shared inside the process.
  std::vector<std::thread> side;
  // One byte for each thread, so the threads write to separate elements without a lock; a vector
  // of bool would pack several results into one byte.
  std::vector<uint8_t> results(std::size(groups));
  for (size_t g = 0; g < std::size(groups); ++g)
    side.emplace_back([&, g] {
      results[g] = ExportMatFile(dir.file("p" + std::to_string(g) + ".mat"), rcfMat, rcpDouble, false, sets[g].get(),
                                 &noItems, whole);
    });
  // The results are read only after all threads have ended, and the assertions run on the test's
  // own thread.
  for (auto& thread : side) thread.join();
  for (size_t g = 0; g < std::size(groups); ++g) {
    SCOPED_TRACE(g);
    ASSERT_EQ(results[g], rcrWritten);
    EXPECT_TRUE(qdektest::readAll(dir.file("p" + std::to_string(g) + ".mat")) == spooled[g]);
  }
  nxUtils.SetTempFolderWhenUsed(savedTemp);
  EXPECT_TRUE(cap.errors.empty()) << cap.errors.front();
}

// Text and raw-data items of more than 31 bytes: each channel declares eight
// bits per byte, so the file reads back with its values.
TEST(RecordingConverterMdf, LongTextAndRawItemsReadBack) {
  const struct {
    const char* name;
    uint8_t valueType;
  } cases[] = {{"Text", 2}, {"Blob", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr uint8_t kBytes = 40;
    fy::Structure s = fy::Structure::Simple();
    fy::Item item;
    item.handle = 1;
    item.name = c.name;
    item.sourceKind = 2;
    item.valueType = c.valueType;
    // For text and raw items this field counts bytes, not bits, so the export has to multiply by
    // eight before it declares the width of the channel.
    item.bitLength = kBytes;  // bytes
    item.dataLength = kBytes;
    s.modules[0].diagMonitor = true;
    s.modules[0].pids.push_back({.rateCode = 2, .items = {item}});
    fy::Recording r;
    r.yvs = fy::BuildYvs(s);
    r.daq.entries = {{.item = 1, .message = 0x0040, .position = 0}};
    r.tabs.emplace_back();
    // Each value in six frames of eight bytes: 'A' + sample, then 'a' + byte.
    for (uint32_t sample = 0; sample < 2; ++sample)
      for (uint16_t frame = 0; frame < 6; ++frame) {
        // The number of the frame goes into the high byte of the handle: frame 3 of handle 0x0040
        // is sent as 0x0340. Six frames of eight bytes give 48 bytes, enough for the 40 of the
        // item.
        fy::Message14 m{uint16_t(0x0040 | frame << 8), 1000 + 100 * sample, {}};
        // The first byte differs between the samples, 'A' for the first and 'B' for the second;
        // all other bytes are the same.
        for (int k = 0; k < 8; ++k) m.data[size_t(k)] = uint8_t(frame == 0 && k == 0 ? 'A' + sample : 'a' + k);
        r.tabs[0].messages.push_back(m);
      }
    qdektest::TempDir dir;
    const qdektest::TempFolderScope temp(dir.file("Temp"));
    const std::string path = dir.file("run.yvd");
    ASSERT_TRUE(fy::WriteRecording(path, r));
    TYVDReader reader;
    reader.SetIndexFolder(dir.file("Indexes"));
    ASSERT_TRUE(reader.OpenFile(path));
    TyvdRoot* root = reader.FindFile(path);
    ASSERT_NE(root, nullptr);
    auto set = reader.CreateSignalSet();
    set->Add(root->FindSignalByName(c.name));
    qdektest::NxCapture cap;
    TRecordingConverter conv;
    const std::string out = dir.file("long.dat");
    ASSERT_EQ(conv.ExportRecording(out, rcfMdf, nullptr, set.get(), nullptr, nullptr, 0), rcrWritten);
    TMDFReader back;
    ASSERT_TRUE(back.OpenFile(out));
    EXPECT_TRUE(cap.errors.empty()) << cap.errors.front();
    TmdfCN* channel = back.FindFile(out)->FindChannel(c.name);
    ASSERT_NE(channel, nullptr);
    // 40 bytes have to be declared as 320 bits, which no longer fits into an eight-bit number.
    EXPECT_EQ(channel->bitCount, 8 * kBytes);
    // There are twelve frames in the recording but two records in the file: the six frames of a
    // value are put together into one sample.
    EXPECT_EQ(channel->Group()->recordCount, 2u);
  }
}

TEST(RecordingConverterMdf, RecordingEventsAndTimeRange) {
  TYvdFile f(EventRecording());
  ASSERT_NE(f.root, nullptr);
  qdektest::NxCapture cap;
  TRecordingConverter conv;
  // The range counts from the start of the tab. That tab starts at stamp 5000, so 0.5 s is stamp
  // 5500, and both ends are kept: 50 steps of 10 ms make 51 samples, shifted to begin at 0.
  conv.Processing.StartTime = 0.5;
  conv.Processing.EndTime = 1.0;
  const std::string out = f.dir.file("range.dat");
  ASSERT_EQ(conv.ExportRecording(out, rcfMdf, nullptr, f.set.get(), nullptr, nullptr, 0), rcrWritten);
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(out));
  TmdfRoot& file = *back.FindFile(out);
  std::vector<TSample> speed = ReadBack(back, file, "Speed");
  ASSERT_EQ(speed.size(), 51u);
  EXPECT_NEAR(speed.front().time, 0, 1e-9);
  EXPECT_DOUBLE_EQ(speed.front().value, yvdtest::Speed(5500));
  EXPECT_NEAR(speed.back().time, 0.5, 1e-9);
  // The event structure counts only the events the configuration knows.
  ASSERT_NE(file.hd->program, nullptr);
  const std::string& pr = file.hd->program->data;
  // The 27 characters of the title and two bytes for the number of events come before the first
  // record.
  ASSERT_GE(pr.size(), 29u);
  EXPECT_EQ(pr.substr(0, 27), "Tamrix Event Structure v1.0");
  // The count is stored with the low byte first. The table has three entries, but event 9 is not
  // configured and is left out.
  EXPECT_EQ(uint8_t(pr[27]) | uint8_t(pr[28]) << 8, 2);
  // Each event takes 55 bytes whatever the length of its name, so the second record begins at 29 +
  // 55.
  ASSERT_EQ(pr.size(), 29u + 2 * 55);
  const std::string first = pr.substr(29, 55);
  // The time stamp, then the event's eight bytes from its time stamp on: the
  // time stamp again and the first four bytes of its latitude (a Double; NaN
  // for an event without a position).
  const TyvdEventTable* events = f.root->events->FindTable(0);
  ASSERT_NE(events, nullptr);
  ASSERT_EQ(events->items.size(), 3u);
  // The second record belongs to the third entry of the table, since the one between was skipped.
  // Pairing by position would compare it with the wrong event.
  for (const auto& [record, event] : {std::pair{first, events->items[0]}, {pr.substr(29 + 55, 55), events->items[2]}}) {
    std::string expected(12, '\0');
    std::memcpy(expected.data(), &event.time, 4);
    std::memcpy(expected.data() + 4, &event.time, 4);
    std::memcpy(expected.data() + 8, &event.latitude, 4);
    EXPECT_EQ(record.substr(0, 12), expected) << event.time;
  }
  // Makes sure that the first event has a real position; otherwise the comparison above would only
  // have covered the NaN of events without one.
  EXPECT_FALSE(std::isnan(events->items[0].latitude));
  uint32_t time = 0;
  std::memcpy(&time, first.data(), 4);
  EXPECT_EQ(time, 200u);
  // The name is stored with its length in front, 5 for "Start". The length argument makes the
  // literal six bytes long.
  EXPECT_EQ(first.substr(12, 6), std::string("\x05Start", 6));
  EXPECT_EQ(uint8_t(first[48]), 3);  // trigger kind
  EXPECT_EQ(uint8_t(first[49]), 1);  // operator
  EXPECT_EQ(uint8_t(first[50]), 2);  // action
  // The bytes at 51 and 53 are the time index 7 and the post-log time 30 of the first configured
  // event.
  EXPECT_EQ(uint8_t(first[51]), 7);
  EXPECT_EQ(uint8_t(first[53]), 30);
  EXPECT_EQ(pr.substr(29 + 55 + 12, 5), std::string("\x04Stop", 5));
}

namespace {

// A PIN file of one channel with `count` samples 10 ms apart, value = index.
std::unique_ptr<TPinSignalSet> CountingPins(TPinReader& pins, const std::string& path, uint32_t count) {
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec channel;
  channel.name = "Count";
  for (uint32_t i = 0; i < count; ++i) channel.samples.push_back({10 * i, double(i), fixtures::DoubleBytes(i)});
  // Without samples the last time is set to 0, because count - 1 would wrap around to a huge
  // unsigned number.
  channel.lastTime = count ? 10 * (count - 1) : 0;
  spec.channels.push_back(channel);
  EXPECT_TRUE(fixtures::WritePinFile(path, spec));
  // The set refers to a channel owned by the caller's reader, so pins has to outlive what is
  // returned here.
  auto set = pins.CreateSignalSet();
  TPinRoot* root = pins.OpenFile(path);
  if (root) set->Add(root->Channels[0].get());
  return set;
}

std::vector<double> FileDoubles(const std::string& path) {
  const std::string bytes = qdektest::readAll(path);
  // Reads the file as a plain row of doubles in the host's byte order; a remainder of fewer than
  // eight bytes at the end is dropped.
  std::vector<double> out(bytes.size() / 8);
  std::memcpy(out.data(), bytes.data(), out.size() * 8);
  return out;
}

}  // namespace

TEST(RecordingConverterExtraction, SplitsVolumesAndWritesNoEmptyLastOne) {
  struct {
    uint32_t samples;
    // With three points to a volume, 7 samples need 3 + 3 + 1. The case of 6 is the delicate one:
    // the second volume is exactly full at the last sample, and no empty third one may follow.
    int32_t volumes;
  } cases[] = {{7, 3}, {6, 2}, {3, 1}, {2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    qdektest::TempDir dir;
    TPinReader pins;
    auto pinSet = CountingPins(pins, dir.file("c.pin"), c.samples);
    TyddSignalSet set;
    set.AddRoot(pinSet->GetSignal(0), nullptr);
    // The extraction writes into the temporary files of the roots, so these have to exist before
    // ExtractItems is called.
    ASSERT_TRUE(set.CreateTempFiles());
    TRecordingConverter conv;
    conv.OutputFormat = rcfMat;
    conv.ValuePrecision = rcpDouble;
    conv.Settings.UseMatlabSplit = true;
    conv.Settings.MatlabMaxPoints = 3;
    conv.SetOutputName(dir.file("x.mat"), -1, -1);
    conv.ExtractItems(set);
    // VolIndex moves on with each volume written, so after the extraction it equals their number.
    EXPECT_EQ(conv.OutputName.VolIndex, c.volumes);
    set.Clear();
  }
}

TEST(RecordingConverterExtraction, StoresTimesAndValuesInThePrecisionAsked) {
  qdektest::TempDir dir;
  TPinReader pins;
  auto pinSet = CountingPins(pins, dir.file("c.pin"), 3);
  for (int32_t precision : {rcpSingle, rcpDouble}) {
    TyddSignalSet set;
    TyddRoot* root = set.AddRoot(pinSet->GetSignal(0), nullptr);
    ASSERT_TRUE(set.CreateTempFiles());
    TRecordingConverter conv;
    conv.ValuePrecision = precision;
    // The value is handed over by address and the time as a number. The times 12.5, 9 and 14 are
    // deliberately unlike the values, so that a mix-up of the two files would show. No split is
    // set, so no call reports a full volume.
    for (double v : {2.5, -1.0, 4.0}) EXPECT_FALSE(conv.StoreSample(*root, &v, v + 10));
    EXPECT_EQ(root->MinValue, -1.0);
    EXPECT_EQ(root->MaxValue, 4.0);
    // Both files are written through a buffer; without the flush the reads below could miss the
    // samples.
    root->TempFile1->Flush();
    root->TempFile2->Flush();
    // The times stay doubles at either precision; the setting changes the file of the values
    // alone.
    EXPECT_EQ(FileDoubles(root->TempFile1->FileName()), (std::vector<double>{12.5, 9, 14}));
    const std::string values = qdektest::readAll(root->TempFile2->FileName());
    if (precision == rcpSingle) {
      ASSERT_EQ(values.size(), 12u);
      float f[3];
      std::memcpy(f, values.data(), 12);
      EXPECT_EQ(std::vector<float>(f, f + 3), (std::vector<float>{2.5f, -1.0f, 4.0f}));
    } else {
      EXPECT_EQ(FileDoubles(root->TempFile2->FileName()), (std::vector<double>{2.5, -1, 4}));
    }
    set.Clear();
  }
}

TEST(RecordingConverter, RefusesASecondExportWhileOneRuns) {
  qdektest::TempDir dir;
  THeadlessMessageService messages;
  TScopedMessageService scope(messages);
  TPinReader pins;
  auto pinSet = CountingPins(pins, dir.file("c.pin"), 50);
  TyvdSignalSet noItems(nullptr);
  TRecordingConverter conv;
  // Starts with a value other than rcrFailed, so the test also fails if the inner export is never
  // started.
  uint8_t inner = 99;
  // The progress window lets the user start another export meanwhile.
  class TReentrant : public TQuietProgress {
   public:
    explicit TReentrant(std::function<void()> again) : again_(std::move(again)) {}
    void SetSimplePosition(int32_t p) override {
      // The function is taken out before it is called, so it runs once even if the position 10 is
      // reported again while it is at work.
      if (p == 10 && again_) std::exchange(again_, nullptr)();
    }

   private:
    std::function<void()> again_;
  };
  const std::string second = dir.file("second.dat");
  // The progress window is the place where foreign code runs in the middle of an export. The
  // factory gives each window a function that starts a second export on the same converter.
  conv.CreateProgress = [&](bool) {
    return std::make_unique<TReentrant>(
        [&] { inner = conv.ExportRecording(second, rcfMdf, nullptr, &noItems, nullptr, pinSet.get(), -1); });
  };
  const std::string first = dir.file("first.dat");
  EXPECT_EQ(conv.ExportRecording(first, rcfMdf, nullptr, &noItems, nullptr, pinSet.get(), -1), rcrWritten);
  // The inner call is refused with a message, while the outer export goes on and still writes its
  // file.
  EXPECT_EQ(inner, rcrFailed);
  EXPECT_TRUE(FileExists(first));
  EXPECT_FALSE(FileExists(second));
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, rcTextExportRunning);
  // The mark of a running export has to be taken back at the end, or the converter would refuse
  // each later export.
  EXPECT_FALSE(conv.Busy());
}

TEST(RecordingConverter, OutsideFormatLibrariesReportWhenMissing) {
  qdektest::TempDir dir;
  THeadlessMessageService messages;
  TScopedMessageService scope(messages);
  TRecordingConverter conv;
  EXPECT_FALSE(conv.LoadNCodeLibrary(dir.file("nowhere.dll")));
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_NE(messages.Requests()[0].Text.find("nCode"), std::string::npos);
  // The name was given with the ending .dll, but the message names the .so that was looked for on
  // this platform.
  EXPECT_NE(messages.Requests()[0].Text.find("nowhere.so"), std::string::npos);
  // Here the file exists but is no library, which gives a different message from a file that is
  // missing.
  qdektest::writeAll(dir.file("bridge.so"), "not a library");
  EXPECT_FALSE(conv.LoadTdmLibrary(dir.file("bridge.so")));
  EXPECT_NE(messages.Requests().back().Text.find("cannot be loaded"), std::string::npos);
  // A relative path that leads out of its folder is refused with a message of its own, not with
  // one about loading.
  EXPECT_FALSE(conv.LoadTdmLibrary("../bridge.dll"));
  EXPECT_NE(messages.Requests().back().Text.find("not allowed"), std::string::npos);
}

TEST(RecordingConverter, MdfExportOptionsComeFromTheDialogAndStay) {
  class TDialog : public IDataExportOptionsDialog {
   public:
    explicit TDialog(bool ok) : ok_(ok) {}
    void SetScope(IConverterScope* scope) override { scopeSet = scope; }
    bool ShowModal() override { return ok_; }
    double GetStartTime() override { return 2.0; }
    double GetEndTime() override { return 5.0; }
    TExportItemSets GetItemSets() override {
      TExportItemSets sets;
      // OwnedYvd keeps the set alive, while Yvd is the plain pointer that the export works with. A
      // set from elsewhere would fill only the second, which is how OwnsSets can tell the two
      // apart.
      sets.OwnedYvd = std::make_unique<TyvdSignalSet>(nullptr);
      sets.Yvd = sets.OwnedYvd.get();
      return sets;
    }
    IConverterScope* scopeSet = nullptr;

   private:
    bool ok_;
  };
  TRecordingConverter conv;
  bool ok = true;
  // ok is captured by reference, so changing the variable later changes the answer of the next
  // dialog without a new factory.
  conv.CreateExportOptionsDialog = [&] { return std::make_unique<TDialog>(ok); };
  TExportItemSets sets;
  ASSERT_TRUE(conv.ExecuteExportOptions(rcfMdf, 0, 0xF1, 2, nullptr, sets));
  EXPECT_EQ(conv.Processing.StartTime, 2.0);
  EXPECT_EQ(conv.Processing.EndTime, 5.0);
  EXPECT_TRUE(sets.OwnsSets());
  EXPECT_NE(sets.Yvd, nullptr);
  sets.ReleaseOwned();
  // ReleaseOwned also has to clear the plain pointer, which would otherwise point to the deleted
  // set.
  EXPECT_EQ(sets.Yvd, nullptr);
  // A later CSV export keeps the range the MDF export chose.
  ASSERT_TRUE(conv.ExecuteExportOptions(rcfCsv, 0, 0xF1, 2, nullptr, sets));
  EXPECT_EQ(conv.Processing.StartTime, 2.0);
  EXPECT_EQ(conv.Processing.EndTime, 5.0);
  // Cancelled: the whole range again, and no export.
  ok = false;
  EXPECT_FALSE(conv.ExecuteExportOptions(rcfMdf, 0, 0xF1, 2, nullptr, sets));
  // NaN stands for "no limit" at either end, so a cancelled dialog leaves no part of the earlier
  // range 2.0 to 5.0 behind.
  EXPECT_TRUE(std::isnan(conv.Processing.StartTime));
  EXPECT_TRUE(std::isnan(conv.Processing.EndTime));
}

TEST(RecordingConverterMdf, GpsPositionItemIsExportedOnceAndTheSetKeptAsItWas) {
  fy::Recording r = yvdtest::Recording(20);
  fy::Structure s = yvdtest::Structure();
  s.modules[0].gpsName = "GPS";
  s.modules[0].gpsChannels.push_back({.channelId = 1});
  r.yvs = fy::BuildYvs(s);
  // The file's own set is filled with Speed, Torque and Temp, so in the first round the position
  // is not among the chosen items.
  TYvdFile f(r);
  ASSERT_NE(f.root, nullptr);
  TyvdSignal* gps = f.root->GetGpsPositionSignal();
  ASSERT_NE(gps, nullptr);
  qdektest::NxCapture cap;
  // The order of the rounds matters: the second adds the position to the same set, and it stays
  // there.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "set holds the position" : "set lacks the position");
    if (held) f.set->Add(gps);
    const int count = f.set->GetCount();
    TRecordingConverter conv;
    const std::string out = f.dir.file(held ? "held.dat" : "added.dat");
    ASSERT_EQ(conv.ExportRecording(out, rcfMdf, nullptr, f.set.get(), nullptr, nullptr, 0), rcrWritten);
    // The export adds the position for its own use when the set lacks it, and must take it out
    // again; when the caller had put it there, it has to remain.
    EXPECT_EQ(f.set->GetCount(), count);
    EXPECT_EQ(f.set->IndexOf(gps) >= 0, held);
    TMDFReader back;
    ASSERT_TRUE(back.OpenFile(out));
    int positions = 0;
    for (TmdfCN* c : back.FindFile(out)->channels)
      if (c->name == gps->Name) {
        ++positions;
        // Latitude and longitude are kept together in a single channel of 64 bits, not in two
        // channels.
        EXPECT_EQ(c->bitCount, 64);
      }
    EXPECT_EQ(positions, 1);
    EXPECT_EQ(ReadBack(back, *back.FindFile(out), "Speed").size(), 20u);
  }
}

// A single MDF file's "Sorva GPS" channel gives the position columns; chosen
// in the set as well, it is still written once.
TEST(RecordingConverterExtraction, AnMdfFilesGpsChannelIsWrittenOnce) {
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  mdffix::File f;
  f.version = 320;
  f.groups.push_back(
      mdffix::TimedGroup(0.01, 5, {mdffix::Linear("speed", 64, 16, "km/h", 0, 0.5), mdffix::Ch("Sorva GPS", 3, 80, 64)},
                         18, [](uint32_t r, std::vector<uint8_t>& rec) {
                           // A record has 8 bytes of time, 2 of speed and 8 for the position. The
                           // position therefore starts at byte 10, which is bit 80 in the
                           // channel's definition.
                           mdffix::PutBits(rec, 64, 16, r);
                           mdffix::PutF64(rec, 10, 12345.0 + r);
                         }));
  qdektest::writeAll(dir.file("gps.mdf"), mdffix::Build(f));
  TMDFReader reader;
  ASSERT_TRUE(reader.OpenFile(dir.file("gps.mdf")));
  auto set = reader.CreateSignalSet();
  for (TmdfCN* c : reader.GetFile(0)->channels)
    if (c->name == "speed" || c->name == "Sorva GPS") set->Add(c);
  TyvdSignalSet noItems(nullptr);
  TRecordingConverter conv;
  const std::string csv = dir.file("gps.csv");
  ASSERT_EQ(conv.ExportRecording(csv, rcfCsv, set.get(), &noItems, nullptr, nullptr, -1), rcrWritten);
  const std::string text = qdektest::readAll(csv);
  // The column names stand in the second line, so the text is taken from behind the first line
  // break up to the next one.
  const size_t names = text.find("\r\n") + 2;
  // The whole line is compared: the position gives its two columns in front, and there is no
  // further column named after the channel itself.
  EXPECT_EQ(text.substr(names, text.find("\r\n", names) - names), "Time,GPS Latitude,GPS Longitude,speed");
}

TEST(RecordingConverterExtraction, PinChannelsOfLoadedFilesAloneWriteNothing) {
  qdektest::TempDir dir;
  TPinReader pins;
  auto pinSet = CountingPins(pins, dir.file("c.pin"), 5);
  TyvdSignalSet noItems(nullptr);
  TRecordingConverter conv;
  for (uint8_t format : {rcfMat, rcfCsv}) {
    const std::string out = dir.file("pins" + TRecordingConverter::GetFormatExtension(format));
    // Channels of loaded PIN files are exported to MDF, but give nothing to a MAT or CSV export.
    // That is reported as nothing to write, not as a failure.
    EXPECT_EQ(conv.ExportRecording(out, format, nullptr, &noItems, nullptr, pinSet.get(), -1), rcrNothingToWrite)
        << int(format);
    EXPECT_FALSE(FileExists(out)) << int(format);
  }
}

TEST(RecordingConverterMdf, PerTabExportWithoutDataWritesNothing) {
  fy::Recording r = yvdtest::Recording(20, true);
  // The messages that carry the item are removed from both tabs. The item is still known to the
  // recording but has no sample in either of them.
  for (auto& tab : r.tabs)
    std::erase_if(tab.messages, [](const fy::Message14& m) { return m.handle == yvdtest::kPidHandle; });
  TYvdFile f(r);
  ASSERT_NE(f.root, nullptr);
  qdektest::NxCapture cap;
  TyvdSignalSet load(&f.reader);
  load.Add(f.root->FindSignalByName("Load"));
  TRecordingConverter conv;
  for (uint8_t format : {rcfMdf, rcfMat, rcfCsv}) {
    const std::string out = f.dir.file("none" + TRecordingConverter::GetFormatExtension(format));
    // All three formats go through the export of each tab here, and each has to find out by itself
    // that no tab has anything to write.
    EXPECT_EQ(conv.ExportRecording(out, format, nullptr, &load, nullptr, nullptr, -1), rcrNothingToWrite)
        << int(format);
    EXPECT_TRUE(qdektest::readAll(out).empty());
  }
}

TEST(RecordingConverterExtraction, VolumesReachTheirNamesOnlyWhenTheWholeExportIsWritten) {
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  TMDFReader reader;
  auto set = OpenSource(reader, dir, 40, "speed");
  TyvdSignalSet noItems(nullptr);
  auto volume = [&](int n) { return dir.file("x (Vol 00" + std::to_string(n) + ").mat"); };
  // Five old files stand where the volumes will go. The export makes four, so the fifth also shows
  // that a file beyond the last volume is left alone.
  for (int n = 1; n <= 5; ++n) qdektest::writeAll(volume(n), "old " + std::to_string(n));
  // After a failed export the old contents must still be there, and none of the replacement files
  // in which new contents are prepared may be left in the folder.
  auto unchanged = [&] {
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(qdektest::readAll(volume(n)), "old " + std::to_string(n)) << n;
    std::vector<std::string> names;
    ListFolder(dir.path().string(), names);
    for (const auto& name : names) EXPECT_FALSE(IsReplacementFileName(name)) << name;
  };
  TRecordingConverter conv;
  conv.ValuePrecision = rcpDouble;
  conv.Settings.UseMatlabSplit = true;
  // 40 samples with 10 to a volume make four volumes.
  conv.Settings.MatlabMaxPoints = 10;
  // The disk fills at points all through the export.
  for (int64_t space : {300, 700, 1100, 1500, 1900}) {
    SetWriteSpaceLimit(space);
    const uint8_t full = conv.ExportRecording(dir.file("x.mat"), rcfMat, set.get(), &noItems, nullptr, nullptr, -1);
    // The limit is lifted before anything is checked, because it would hit every later write of
    // the test as well.
    SetWriteSpaceLimit(-1);
    EXPECT_EQ(full, rcrFailed) << space;
    unchanged();
  }
  // A whole export puts every volume in place and leaves other files alone.
  EXPECT_EQ(conv.ExportRecording(dir.file("x.mat"), rcfMat, set.get(), &noItems, nullptr, nullptr, -1), rcrWritten);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(qdektest::readAll(volume(n)).substr(0, 6), "MATLAB") << n;
  EXPECT_EQ(qdektest::readAll(volume(5)), "old 5");
}

// A range kept from the last MDF export cuts MDF channels in CSV and MAT
// exports as it cuts recording items: only the samples inside it, at their
// own times, so that a recording item and an MDF channel exported together
// share the rows of their times.
TEST(RecordingConverterExtraction, KeptRangeCutsMdfChannelsInCsvAndMat) {
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  TMDFReader reader;
  auto set = OpenSource(reader, dir, 40, "speed");
  TyvdSignalSet noItems(nullptr);
  TRecordingConverter conv;
  conv.ValuePrecision = rcpDouble;
  conv.Processing.StartTime = 0.1;
  conv.Processing.EndTime = 0.2;
  // Rows 0.10 to 0.20 s of the file (speed 5.0 to 10.0).
  std::string expected;
  // Builds "0.100,5.0 0.110,5.5" and so on up to "0.200,10.0". The last blank is then replaced by
  // the line break with which Python's print ends its output.
  for (int r = 10; r <= 20; ++r) expected += FormatFloat("0.000", r * 0.01) + "," + FormatFloat("0.0", r * 0.5) + " ";
  expected.back() = '\n';
  // Reads the rows with Python's own CSV module and skips the five header lines. The second
  // argument is a Python expression that tells what to print for a row r.
  const auto csvRows = [&](const std::string& csv, const char* columns) {
    return qdektest::run(
        "/usr/bin/python3 -c \"import csv\n"
        "rows = list(csv.reader(open('" +
        csv +
        "', newline='')))[5:]\n"
        "print(' '.join(" +
        columns + " for r in rows))\"");
  };
  const std::string csv = dir.file("cut.csv");
  ASSERT_EQ(conv.ExportRecording(csv, rcfCsv, set.get(), &noItems, nullptr, nullptr, -1), rcrWritten);
  // The times are compared as text, which shows that they keep their place in the file, 0.100 to
  // 0.200, instead of being shifted to 0 as in an MDF export.
  const auto rows = csvRows(csv, "r[0] + ',' + '%.1f' % float(r[1])");
  ASSERT_EQ(rows.code, 0) << rows.out;
  EXPECT_EQ(rows.out, expected);
  const std::string mat = dir.file("cut.mat");
  ASSERT_EQ(conv.ExportRecording(mat, rcfMat, set.get(), &noItems, nullptr, nullptr, -1), rcrWritten);
  const auto values = qdektest::run(
      "/usr/bin/python3 -c \"import scipy.io as sio\n"
      "d = sio.loadmat('" +
      mat +
      "')\n"
      "print(' '.join('%.3f,%.1f' % (t, v) for t, v in d['speed']))\" 2>&1");
  ASSERT_EQ(values.code, 0) << values.out;
  EXPECT_EQ(values.out, expected);

  // A recording's Speed (samples every 10 ms from 0 s) beside the channel:
  // every row of the range holds both.
  TYVDReader recordings;
  recordings.SetIndexFolder(dir.file("Indexes"));
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("run.yvd"), yvdtest::Recording(40)));
  ASSERT_TRUE(recordings.OpenFile(dir.file("run.yvd")));
  auto items = recordings.CreateSignalSet();
  items->Add(recordings.FindFile(dir.file("run.yvd"))->FindSignalByName("Speed"));
  const std::string both = dir.file("both.csv");
  ASSERT_EQ(conv.ExportRecording(both, rcfCsv, set.get(), items.get(), nullptr, nullptr, -1), rcrWritten);
  // The second column belongs to the recording's item and is only checked for being filled; the
  // third is the MDF channel, compared by its value.
  const auto mixed = csvRows(both, "r[0] + ',' + str(bool(r[1])) + ',' + r[2]");
  ASSERT_EQ(mixed.code, 0) << mixed.out;
  std::string filled;
  // The format "0.#" drops a zero after the point, as the CSV does: row 10 gives "5" and row 11
  // gives "5.5".
  for (int r = 10; r <= 20; ++r)
    filled += FormatFloat("0.000", r * 0.01) + ",True," + FormatFloat("0.#", r * 0.5) + " ";
  filled.back() = '\n';
  EXPECT_EQ(mixed.out, filled);
}

// 64-bit integer channels are written with every digit, at their own
// samples and held between them; numbers that are no integers of the
// channel's own keep their 15 digits.
TEST(RecordingConverterExtraction, CsvWritesEveryDigitOf64BitIntegers) {
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  TMDFReader reader;
  ASSERT_TRUE(widefix::Write(dir.file("wide.dat")));
  ASSERT_TRUE(reader.OpenFile(dir.file("wide.dat")));
  auto set = reader.CreateSignalSet();
  for (TmdfCN* c : reader.GetFile(0)->channels)
    if (c->kind == 0) set->Add(c);
  TyvdSignalSet noItems(nullptr);
  // The rows after the header, by their times, each with the values of
  // U64, S64, Half and Real.
  const auto rowsOf = [](const std::string& csv) {
    const std::string text = qdektest::readAll(csv);
    std::vector<std::vector<std::string>> lines;
    // Lines are cut at CR LF, so text after the last line break is not taken as a row.
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
      std::vector<std::string> fields;
      for (size_t from = at, comma;; from = comma + 1) {
        // In the last field of a line the next comma lies in a later line or is not found at all;
        // the smaller of the two positions ends the field at the line's own end.
        comma = std::min(text.find(',', from), end);
        fields.push_back(text.substr(from, comma - from));
        if (comma == end) break;
      }
      lines.push_back(fields);
    }
    std::map<std::string, std::vector<std::string>> rows;
    // A file with fewer than the five header lines gives an empty result, which the caller's
    // checks turn into a failure instead of an index beyond the end.
    if (lines.size() < 5) return rows;
    // The columns are looked up by their names in the second line, so the rows are in the order
    // U64, S64, Half, Real whatever the order in the file.
    std::vector<size_t> columns;
    for (const char* name : {"U64", "S64", "Half", "Real"})
      for (size_t k = 0; k < lines[1].size(); ++k)
        if (lines[1][k] == name) columns.push_back(k);
    for (size_t l = 5; l < lines.size(); ++l)
      for (size_t k : columns) rows[lines[l][0]].push_back(k < lines[l].size() ? lines[l][k] : "");
    return rows;
  };
  const auto sample = [](size_t r) {
    return std::vector<std::string>{widefix::kUnsignedTexts[r], widefix::kSignedTexts[r], widefix::kHalfTexts[r],
                                    widefix::kRealTexts[r]};
  };
  TRecordingConverter conv;
  ASSERT_EQ(conv.ExportRecording(dir.file("plain.csv"), rcfCsv, set.get(), &noItems, nullptr, nullptr, -1), rcrWritten);
  const auto plain = rowsOf(dir.file("plain.csv"));
  ASSERT_EQ(plain.size(), 4u);
  // The expected values are texts. Reading them as doubles would hide lost digits, since a double
  // cannot hold all 64-bit integers exactly.
  for (size_t r = 0; r < 4; ++r) EXPECT_EQ(plain.at(FormatFloat("0.000", 0.01 * double(r))), sample(r)) << r;

  // Every 5 ms, each sample held up to the next.
  conv.Processing.ProcessSamples = true;
  conv.Processing.FixedRate = true;
  conv.Processing.SamplingRate = 5;
  conv.Processing.ConversionMethod = 1;
  ASSERT_EQ(conv.ExportRecording(dir.file("held.csv"), rcfCsv, set.get(), &noItems, nullptr, nullptr, -1), rcrWritten);
  const auto held = rowsOf(dir.file("held.csv"));
  // The samples lie 10 ms apart and the rows 5 ms, so row k shows sample k / 2: rows 0 and 1 the
  // first, rows 2 and 3 the second, and row 6 the fourth and last.
  for (size_t k = 0; k < 7; ++k) EXPECT_EQ(held.at(FormatFloat("0.000", 0.005 * double(k))), sample(k / 2)) << k;
  EXPECT_EQ(cap.errors, std::vector<std::string>{});
  EXPECT_EQ(cap.warnings, std::vector<std::string>{});
}

// A CSV export writes its rows as it walks the channels: it asks for no
// temporary file, so it works where the temporary folder cannot be written.
TEST(RecordingConverterExtraction, CsvExportOfChannelsTakesNoTemporaryFiles) {
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  TMDFReader reader;
  auto set = OpenSource(reader, dir, 40);
  ASSERT_GE(set->GetCount(), 2);
  qdektest::TempFolderScope temp(dir.file("temp"));
  // The folder made by the scope is replaced by a regular file of the same name, so any attempt to
  // create a file in it fails.
  ASSERT_TRUE(RemoveDir(dir.file("temp")));
  qdektest::writeAll(dir.file("temp"), "a file where the folder was");
  TyvdSignalSet noItems(nullptr);
  TRecordingConverter conv;
  ASSERT_EQ(conv.ExportRecording(dir.file("all.csv"), rcfCsv, set.get(), &noItems, nullptr, nullptr, -1), rcrWritten);
  EXPECT_EQ(cap.errors, std::vector<std::string>{});
  // The last of the 40 records lies at 0.39 s. Finding its row shows that the rows were written to
  // the end.
  EXPECT_NE(qdektest::readAll(dir.file("all.csv")).find("\r\n0.390,"), std::string::npos);
}

// The logger data simulation export: one message packed from the speed at
// every step of the first tab, with the records of a raw message file merged
// in by time; a converter without messages writes nothing.
TEST(RecordingConverterSimulation, PacksTheConfiguredMessagesAndMergesRawOnesByTime) {
  qdektest::TempDir dir;
  TYVDReader reader;
  reader.SetIndexFolder(dir.file("Indexes"));
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("run.yvd"), yvdtest::Recording(20)));
  ASSERT_TRUE(reader.OpenFile(dir.file("run.yvd")));
  TyvdRoot* root = reader.FindFile(dir.file("run.yvd"));
  auto set = reader.CreateSignalSet();
  set->Add(root->FindSignalByName("Speed"));
  // Two raw records, one at 5 ms that falls between the first two steps of the export and one at
  // 1000 ms, long after the last step.
  TdsMessageRecord early{0x700, 2, 8, 5, {1, 2, 3, 4, 5, 6, 7, 8}};
  TdsMessageRecord late{0x701, 2, 8, 1000, {}};
  // The raw file is a plain sequence of these structures, so their bytes are copied as they lie in
  // memory.
  std::string rawBytes(reinterpret_cast<const char*>(&early), sizeof early);
  rawBytes.append(reinterpret_cast<const char*>(&late), sizeof late);
  qdektest::writeAll(dir.file("raw.bin"), rawBytes);

  TRecordingConverter converter;
  TdsHeader header;
  header.FirstText = "run";
  // Without a configured message the export gives up before it creates the file. The messages are
  // set only afterwards, on the same converter.
  EXPECT_FALSE(converter.ExportSimulationFile(dir.file("none.yvr"), *set, 0, header));
  EXPECT_FALSE(FileExists(dir.file("none.yvr")));
  TdsConfigurationMesage message{.Identifier = 0x123, .Bus = 1, .Channels = {}};
  TdsConfigurationChannel speed;  // value 0, raw = physical
  speed.StartBit = 8;
  speed.BitLength = 16;
  message.Channels.push_back(speed);
  converter.Simulation.Messages = {message};
  ASSERT_TRUE(converter.ExportSimulationFile(dir.file("sim.yvr"), *set, 0, header, dir.file("raw.bin")));

  const std::string file = qdektest::readAll(dir.file("sim.yvr"));
  // One header block, then 22 records: 20 steps of the recording and the two raw ones.
  ASSERT_EQ(file.size(), size_t(dsBlockSize + 22 * sizeof(TdsMessageRecord)));
  EXPECT_EQ(file.substr(0, 3), "YVR");
  std::vector<std::pair<uint32_t, uint32_t>> timesAndIds;
  for (size_t at = dsBlockSize; at < file.size(); at += sizeof(TdsMessageRecord)) {
    TdsMessageRecord r;
    std::memcpy(&r, file.data() + at, sizeof r);
    // The record is packed: its fields are read into aligned copies.
    const uint32_t time = r.TimeMs, id = r.Identifier;
    timesAndIds.push_back({time, id});
    if (id == 0x123) {
      // Speed is s / 10 at the recording's time stamp s (the tab starts at 5000 ms): placed from bit 8.
      EXPECT_EQ(r.Data[1] | r.Data[2] << 8, int((time + 5000) / 10)) << time;
      EXPECT_EQ(r.Data[0], 0);
      EXPECT_EQ(r.Bus, 1);
    }
  }
  // The raw record at 5 ms has to stand between the steps at 0 and 10 ms, and the one at 1000 ms
  // has to be added after the last step at 190 ms.
  std::vector<std::pair<uint32_t, uint32_t>> want = {{0, 0x123}, {5, 0x700}};
  for (uint32_t t = 10; t < 200; t += 10) want.push_back({t, 0x123});
  want.push_back({1000, 0x701});
  EXPECT_EQ(timesAndIds, want);
}

// A MAT export extracts the recording while the host's messages run: an
// export asked meanwhile is refused, and a close of the recording waits
// until the export is done.
TEST(RecordingConverterExtraction, WhatArrivesDuringTheExtractionWaitsOrIsRefused) {
  TYvdFile f(yvdtest::Recording(3000));
  ASSERT_NE(f.root, nullptr);
  qdektest::TempDir dir;
  qdektest::NxCapture cap;
  THeadlessMessageService messages;
  TScopedMessageService scope(messages);
  TDateTime now = 45000;
  // Each look at the clock moves it on by 100 ms, so the reader finds it time to let messages run
  // however fast the machine is.
  f.reader.ProcessClock = [&] { return now += 100 / MSecsPerDay; };
  TRecordingConverter conv;
  conv.ValuePrecision = 9;
  int pumps = 0;
  // Starts with a value other than rcrFailed, so an inner export that did not run would be
  // noticed.
  uint8_t second = 0xFF;
  bool closedDuringExport = false;
  f.reader.OnProcessMessages = [&] {
    // Only the first call acts. The actions below may lead to further calls, which must not start
    // another export or close the file a second time.
    if (++pumps != 1) return;
    second = conv.ExportRecording(dir.file("b.mat"), rcfMat, nullptr, f.set.get(), nullptr, nullptr, -1);
    // Asks for the close in the middle of the extraction, while the export still reads from this
    // recording; the count taken right after shows whether it was carried out at once.
    f.reader.CloseFile(f.root);
    closedDuringExport = f.reader.GetCount() == 0;
  };
  EXPECT_EQ(conv.ExportRecording(dir.file("a.mat"), rcfMat, nullptr, f.set.get(), nullptr, nullptr, -1), rcrWritten);
  ASSERT_GE(pumps, 1);
  EXPECT_EQ(second, rcrFailed);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, rcTextExportRunning);
  EXPECT_FALSE(FileExists(dir.file("b.mat")));
  EXPECT_GT(GetFileSize64(dir.file("a.mat")), 3000 * 8);
  EXPECT_FALSE(closedDuringExport);
  // The postponed close has been made up for by the time the export returns. From here on f.root
  // must not be used any more.
  EXPECT_EQ(f.reader.GetCount(), 0);
}
