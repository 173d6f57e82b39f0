// Calculated signals evaluated headless over PIN, MDF and recording sources: formulas,
// predefined methods, history methods through caches, and cycles refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../recording/YvdTestRecording.h"
#include "MdfFixture.h"
#include "NxCapture.h"
#include "PinFixture.h"
#include "TestSupport.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsCalculation.h"
#include "formats/TcsDataCustom.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CacheRecords.h"
#include "platform/Files.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"

namespace {

const std::vector<double> kSpeed = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2};  // every 100 ms

// A CCS container over source files, evaluated headless.
struct SourceCalcTest : ::testing::Test {
  qdektest::TempDir dir;
  std::string savedTemp = nxUtils.TempFolder();
  TCCSReader ccs;
  TcsRoot* root = nullptr;

  void LoadSignals(TcsHeadlessCalculation& calc, const std::string& signals) {
    qdektest::writeAll(dir.file("calc.ccs"), "<?xml version=\"1.0\"?><CCS><CCS-BODY><CALCULATED-SIGNALS>" + signals +
                                                 "</CALCULATED-SIGNALS></CCS-BODY></CCS>");
    ccs.OnCCSExternalSignal = [&calc](TcsRoot* r, PcsItemRecord item, bool, bool& success) {
      success = calc.ResolveItem(r, item);
    };
    ASSERT_TRUE(ccs.LoadFromFile(dir.file("calc.ccs")));
    root = ccs.FindRootByFileName(dir.file("calc.ccs"));
    ASSERT_NE(root, nullptr);
    calc.ResolveRoot(*root);
    AttachCalculationServices(*root, calc);
  }

  // The signal at its times in a tab of a recording (the only array of other sources).
  std::vector<std::pair<double, double>> Evaluate(const std::string& name, uint16_t tab = 0) {
    TcsData* s = root->FindSignal(name);
    csTimeArray times;
    s->OnCollectTimeArray(s, times);
    std::vector<std::pair<double, double>> out;
    for (double t : times.at(tab)) {
      s->CurrentTime = t;
      s->Calculate(tab, true);
      out.emplace_back(t, s->Value);
    }
    return out;
  }
};

struct CalcTest : SourceCalcTest {
  TPinReader pin;
  TcsHeadlessCalculation calc{ccs, &pin};

  void SetUp() override {
    nxUtils.SetTempFolder(dir.path().string());
    fixtures::PinFileSpec spec;
    fixtures::PinChannelSpec speed;
    speed.name = "Speed";
    for (size_t i = 0; i < kSpeed.size(); ++i)
      speed.samples.push_back({uint32_t(i * 100), kSpeed[i], fixtures::DoubleBytes(kSpeed[i] * 10)});
    spec.channels.push_back(speed);
    ASSERT_TRUE(fixtures::WritePinFile(dir.file("run.pin"), spec));
    ASSERT_NE(pin.OpenFile(dir.file("run.pin")), nullptr);

    const std::string signals =
        "<SIGNAL TYPE=\"GENERIC\"><NAME>Double</NAME><RATE>run.pin|Speed</RATE>"
        "<EXPRESSION>{run.pin|Speed} * 2 + {Offset}</EXPRESSION></SIGNAL>"
        "<SIGNAL TYPE=\"PREDEFINED\"><NAME>Offset</NAME><RATE>100</RATE><METHOD>Const</METHOD>"
        "<CONSTANT>1</CONSTANT></SIGNAL>"
        "<SIGNAL TYPE=\"PREDEFINED\"><NAME>Avg</NAME><RATE>run.pin|Speed</RATE><METHOD>Average</METHOD>"
        "<INPUT>run.pin|Speed</INPUT></SIGNAL>"
        "<SIGNAL TYPE=\"PREDEFINED\"><NAME>MaxDouble</NAME><RATE>Double</RATE><METHOD>Maximum</METHOD>"
        "<INPUT>Double</INPUT></SIGNAL>"
        "<SIGNAL TYPE=\"PREDEFINED\"><NAME>Masked</NAME><METHOD>BinaryAND</METHOD><INPUT>run.pin|Speed</INPUT>"
        "<MASK>0000000A</MASK></SIGNAL>"
        "<SIGNAL TYPE=\"GENERIC\"><NAME>Loop1</NAME><RATE>100</RATE><EXPRESSION>{Loop2} + 1</EXPRESSION></SIGNAL>"
        "<SIGNAL TYPE=\"GENERIC\"><NAME>Loop2</NAME><RATE>100</RATE><EXPRESSION>{Loop1}</EXPRESSION></SIGNAL>";
    const std::string doc = "<?xml version=\"1.0\"?><CCS><CCS-BODY><CALCULATED-SIGNALS>" + signals +
                            "</CALCULATED-SIGNALS></CCS-BODY></CCS>";
    qdektest::writeAll(dir.file("calc.ccs"), doc);
    ccs.OnCCSExternalSignal = [this](TcsRoot* r, PcsItemRecord item, bool, bool& success) {
      success = calc.ResolveItem(r, item);
    };
    ASSERT_TRUE(ccs.LoadFromFile(dir.file("calc.ccs")));
    root = ccs.FindRootByFileName(dir.file("calc.ccs"));
    ASSERT_NE(root, nullptr);
    AttachCalculationServices(*root, calc);
  }
  void TearDown() override { nxUtils.SetTempFolder(savedTemp); }

  // "MaxDouble" evaluated: at each sample the largest Speed * 2 + offset so far.
  void ExpectMaxDouble(double offset) {
    const auto max = Evaluate("MaxDouble");
    ASSERT_EQ(max.size(), kSpeed.size());
    double best = -1;
    for (size_t i = 0; i < max.size(); ++i) {
      best = std::max(best, kSpeed[i] * 2 + offset);
      EXPECT_DOUBLE_EQ(max[i].second, best) << i;
    }
  }
};

TEST_F(CalcTest, FormulaOverAPinChannelAndACalculatedInput) {
  const auto values = Evaluate("Double");
  ASSERT_EQ(values.size(), kSpeed.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_DOUBLE_EQ(values[i].first, i * 0.1);
    EXPECT_DOUBLE_EQ(values[i].second, kSpeed[i] * 2 + 1) << i;
  }
  // A fixed rate of 100 ms over the 1 s of the source: 11 times.
  EXPECT_EQ(Evaluate("Offset").size(), 11u);
}

TEST_F(CalcTest, HistoryMethodsReadCachesOfTheirInput) {
  const auto avg = Evaluate("Avg");
  ASSERT_EQ(avg.size(), kSpeed.size());
  double sum = 0;
  for (size_t i = 0; i < avg.size(); ++i) {
    sum += kSpeed[i];
    EXPECT_NEAR(avg[i].second, sum / double(i + 1), 1e-12) << i;
  }
  ASSERT_NO_FATAL_FAILURE(ExpectMaxDouble(1));
  EXPECT_EQ(root->FindSignal("Double")->HistoryFiles[1].size(), 1u);
}

// A history cache that cannot be written whole (a full disk) is no cache:
// the failure names it, no cut file is left for its reader, and the method
// gives no values rather than those of the part written.
TEST_F(CalcTest, AHistoryCacheNotWrittenWholeIsReportedAndNotRead) {
  for (const char* name : {"Avg", "MaxDouble"}) {
    SCOPED_TRACE(name);
    qdektest::NxCapture capture;
    SetWriteSpaceLimit(30);
    const auto values = Evaluate(name);
    SetWriteSpaceLimit(-1);
    // The reader then says the file is missing.
    ASSERT_FALSE(capture.errors.empty());
    EXPECT_EQ(capture.errors[0].rfind("File named " + nxUtils.TempFolder(), 0), 0u) << capture.errors[0];
    EXPECT_NE(capture.errors[0].find(".ycf cannot be created: no space left on the disk."), std::string::npos)
        << capture.errors[0];
    for (const auto& entry : std::filesystem::directory_iterator(nxUtils.TempFolder()))
      EXPECT_NE(entry.path().extension(), ".ycf") << entry.path();
    ASSERT_EQ(values.size(), kSpeed.size());
    for (const auto& [time, value] : values) EXPECT_TRUE(std::isnan(value)) << time << ": " << value;
  }
}

// A signal changed: the histories computed from it as it was, of its own and
// of the signals that read it at any depth, are written again ("MaxDouble"
// reads "Double", which reads "Offset").
TEST_F(CalcTest, AChangedSignalsHistoryIsWrittenAgainDownItsReaders) {
  calc.ResolveRoot(*root);
  Evaluate("MaxDouble");
  const std::string old = root->FindSignal("Double")->HistoryFiles[1].at(0);
  auto* offset = static_cast<TcsDataCustom*>(root->FindSignal("Offset"));
  offset->SetMethod(0);
  offset->SetConst(5);
  ccs.ForgetHistoryOf(offset);
  EXPECT_FALSE(FileExists(old));
  EXPECT_TRUE(root->FindSignal("Double")->HistoryFiles[1].empty());
  ASSERT_NO_FATAL_FAILURE(ExpectMaxDouble(5));
}

TEST_F(CalcTest, RawInputMethodsWorkOnTheUnconvertedValue) {
  TcsData* masked = root->FindSignal("Masked");
  masked->CurrentTime = 0.3;  // raw 30: 11110 AND 01010
  masked->Calculate(0, true);
  EXPECT_EQ(masked->Value, 10);
  masked->CurrentTime = 0.25;  // the sample at 0.2 s: raw 20
  masked->Calculate(0, true);
  EXPECT_EQ(masked->Value, 0);
}

TEST_F(CalcTest, CyclesAreReportedAndAnswerNaN) {
  qdektest::NxCapture cap;
  calc.ResolveRoot(*root);
  EXPECT_FALSE(root->FindSignal("Loop1")->Resolved);
  EXPECT_FALSE(root->FindSignal("Loop2")->Resolved);
  EXPECT_TRUE(root->FindSignal("Double")->Resolved);
  EXPECT_EQ(cap.errors.size(), 2u);
  TcsData* loop = root->FindSignal("Loop1");
  loop->CurrentTime = 0;
  loop->Calculate(0, true);
  EXPECT_TRUE(std::isnan(loop->Value));
}

// What a container's references make the readers say names the container:
// inputs that lead back to their own signal, and rates the export cannot
// step by.
TEST_F(SourceCalcTest, EveryMessageAboutAReferenceNamesItsFile) {
  nxUtils.SetTempFolder(dir.path().string());
  const struct {
    const char* what;
    std::string signals;
  } cases[] = {
      {"a formula of itself",
       "<SIGNAL TYPE=\"GENERIC\"><NAME>A</NAME><RATE>100</RATE><EXPRESSION>{A} + 1"
       "</EXPRESSION></SIGNAL>"},
      {"two formulas of each other",
       "<SIGNAL TYPE=\"GENERIC\"><NAME>A</NAME><RATE>100</RATE><EXPRESSION>{B}</EXPRESSION></SIGNAL>"
       "<SIGNAL TYPE=\"GENERIC\"><NAME>B</NAME><RATE>100</RATE><EXPRESSION>{A}</EXPRESSION></SIGNAL>"},
      {"a method of itself",
       "<SIGNAL TYPE=\"PREDEFINED\"><NAME>A</NAME><RATE>100</RATE><METHOD>Average</METHOD>"
       "<INPUT>A</INPUT></SIGNAL>"},
      {"a rate of -5 ms",
       "<SIGNAL TYPE=\"PREDEFINED\"><NAME>A</NAME><RATE>-5</RATE><METHOD>Const</METHOD>"
       "<CONSTANT>1</CONSTANT></SIGNAL>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TCCSReader reader;
    TcsHeadlessCalculation calc(reader, nullptr);
    qdektest::writeAll(dir.file("refs.ccs"), "<?xml version=\"1.0\"?><CCS><CCS-BODY><CALCULATED-SIGNALS>" + c.signals +
                                                 "</CALCULATED-SIGNALS></CCS-BODY></CCS>");
    qdektest::NxCapture cap;
    reader.OnCCSExternalSignal = [&calc](TcsRoot* r, PcsItemRecord item, bool, bool& success) {
      success = calc.ResolveItem(r, item);
    };
    ASSERT_TRUE(reader.LoadFromFile(dir.file("refs.ccs")));
    TcsRoot* refs = reader.FindRootByFileName(dir.file("refs.ccs"));
    ASSERT_NE(refs, nullptr);
    calc.ResolveRoot(*refs);
    AttachCalculationServices(*refs, calc);
    // The export's point caches of the signals.
    auto set = reader.CreateSignalSet();
    for (const auto& signal : refs->Signals) set->Add(signal.get());
    TyddSignalSet caches;
    caches.BuildCalculatedCaches(set.get(), 0);
    std::vector<std::string> texts = cap.errors;
    texts.insert(texts.end(), cap.warnings.begin(), cap.warnings.end());
    EXPECT_FALSE(texts.empty());
    for (const std::string& text : texts) EXPECT_EQ(text.rfind("\"refs.ccs\": ", 0), 0u) << text;
  }
  nxUtils.SetTempFolder(savedTemp);
}

// One MDF group every 125 ms over 2.5 s (times exact in binary, so that fixed
// rate steps land on records): "Temp" a u16 through the linear conversion
// 0.5 x - 10, "Load" a double.
constexpr uint32_t kRecords = 21;
uint16_t TempRaw(uint32_t r) { return uint16_t((r * 37) % 100); }
double TempOf(uint32_t r) { return 0.5 * TempRaw(r) - 10; }
double LoadOf(uint32_t r) { return 1.25 * r; }

struct MdfCalcTest : SourceCalcTest {
  TMDFReader mdf;
  TcsHeadlessCalculation calc{ccs, nullptr, &mdf};

  void SetUp() override {
    nxUtils.SetTempFolder(dir.path().string());
    mdffix::Channel temp = mdffix::Ch("Temp", 0, 64, 16);
    temp.conversion = mdffix::Conversion{};
    temp.conversion->type = 0;
    temp.conversion->params = {-10, 0.5};
    mdffix::Channel load = mdffix::Ch("Load", 3, 80, 64);
    mdffix::File file;
    file.groups.push_back(
        mdffix::TimedGroup(0.125, kRecords, {temp, load}, 18, [](uint32_t r, std::vector<uint8_t>& record) {
          mdffix::PutBits(record, 64, 16, TempRaw(r));
          mdffix::PutF64(record, 10, LoadOf(r));
        }));
    ASSERT_TRUE(mdffix::WriteFile(file, dir.file("run.dat")));
    ASSERT_TRUE(mdf.OpenFile(dir.file("run.dat")));

    const std::string signals =
        "<SIGNAL TYPE=\"GENERIC\"><NAME>Mix</NAME><RATE>run.dat|Temp</RATE>"
        "<EXPRESSION>{run.dat|Temp} * 2 + {run.dat|Load}</EXPRESSION></SIGNAL>"
        "<SIGNAL TYPE=\"PREDEFINED\"><NAME>Clamp</NAME><RATE>250</RATE><METHOD>Threshold2</METHOD>"
        "<INPUT-1>run.dat|Temp</INPUT-1><INPUT-2>run.dat|Load</INPUT-2>"
        "<CONSTANT-1>0</CONSTANT-1><CONSTANT-2>20</CONSTANT-2></SIGNAL>"
        "<SIGNAL TYPE=\"PREDEFINED\"><NAME>Low</NAME><RATE>run.dat|Temp</RATE><METHOD>Minimum</METHOD>"
        "<INPUT>run.dat|Temp</INPUT></SIGNAL>"
        "<SIGNAL TYPE=\"PREDEFINED\"><NAME>Bits</NAME><RATE>run.dat|Temp</RATE><METHOD>BinaryAND</METHOD>"
        "<INPUT>run.dat|Temp</INPUT><MASK>0000000F</MASK></SIGNAL>"
        "<SIGNAL TYPE=\"GENERIC\"><NAME>NoTime</NAME><RATE>run.dat|time</RATE>"
        "<EXPRESSION>{run.dat|time}</EXPRESSION></SIGNAL>";
    LoadSignals(calc, signals);
  }
  void TearDown() override {
    mdf.DeleteHistoryCaches();
    nxUtils.SetTempFolder(savedTemp);
  }
};

TEST_F(MdfCalcTest, FormulaAndMethodsOverMdfChannels) {
  // Rate item: one evaluation at every record of the channel's group.
  const auto mix = Evaluate("Mix");
  ASSERT_EQ(mix.size(), kRecords);
  for (uint32_t r = 0; r < kRecords; ++r) {
    EXPECT_DOUBLE_EQ(mix[r].first, r * 0.125);
    EXPECT_DOUBLE_EQ(mix[r].second, TempOf(r) * 2 + LoadOf(r)) << r;
  }
  // Fixed rate of 250 ms over the group's 2.5 s: 11 times, at every other record.
  const auto clamp = Evaluate("Clamp");
  ASSERT_EQ(clamp.size(), 11u);
  for (uint32_t i = 0; i < clamp.size(); ++i) {
    const double x = TempOf(2 * i);
    const double expected = x < 0 ? 0 : x <= 20 ? LoadOf(2 * i) : 20;
    EXPECT_DOUBLE_EQ(clamp[i].second, expected) << i;
  }
  // Binary AND works on the unconverted value.
  const auto bits = Evaluate("Bits");
  ASSERT_EQ(bits.size(), kRecords);
  for (uint32_t r = 0; r < kRecords; ++r) EXPECT_EQ(bits[r].second, TempRaw(r) & 0xF) << r;
  // The time channel is no input of its own.
  EXPECT_FALSE(root->FindSignal("NoTime")->Resolved);
}

TEST_F(MdfCalcTest, HistoryMethodReadsTheMdfReadersCache) {
  const auto low = Evaluate("Low");
  ASSERT_EQ(low.size(), kRecords);
  double least = INFINITY;
  for (uint32_t r = 0; r < kRecords; ++r) {
    least = std::min(least, TempOf(r));
    EXPECT_DOUBLE_EQ(low[r].second, least) << r;
  }
  TmdfCN* temp = mdf.GetFile(0)->FindChannel("Temp");
  ASSERT_EQ(temp->HistoryCacheFiles[2].size(), 1u);
  EXPECT_TRUE(FileExists(temp->HistoryCacheFiles[2][0]));
}

// The raw-input methods take the input's whole 64 bits, unsigned ones past
// 2^63 included, and give no value where their input has none.
TEST_F(SourceCalcTest, RawInputMethodsTakeTheWhole64BitsOrGiveNoValue) {
  nxUtils.SetTempFolder(dir.path().string());
  // One record: "Big" an unsigned 64-bit 0xFFFFFFFFFFFFF800, "Gap" a double
  // NaN, "Minus" a signed 32-bit -1.
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(
      0.1, 1, {mdffix::Ch("Big", 0, 64, 64), mdffix::Ch("Gap", 3, 128, 64), mdffix::Ch("Minus", 1, 192, 32)}, 28,
      [](uint32_t, std::vector<uint8_t>& record) {
        mdffix::PutBits(record, 64, 64, 0xFFFFFFFFFFFFF800ull);
        mdffix::PutF64(record, 16, NAN);
        mdffix::PutBits(record, 192, 32, 0xFFFFFFFFu);
      }));
  ASSERT_TRUE(mdffix::WriteFile(file, dir.file("raw.dat")));
  TMDFReader mdf;
  ASSERT_TRUE(mdf.OpenFile(dir.file("raw.dat")));
  TcsHeadlessCalculation calc{ccs, nullptr, &mdf};
  const struct {
    const char* name;
    const char* type;
    const char* method;
    const char* input;
    const char* mask;
    double value;  // NaN: none
  } cases[] = {
      {"AndBig", "PREDEFINED", "BinaryAND", "Big", "00000FFF", 2048},
      {"MaskBig", "BITWISE-LOGIC", "Mask", "Big", "00000FFF", 2048},
      {"AndGap", "PREDEFINED", "BinaryAND", "Gap", "000000FF", NAN},
      {"XorGap", "PREDEFINED", "BinaryXOR", "Gap", "000000FF", NAN},
      {"MaskGap", "BITWISE-LOGIC", "Mask", "Gap", "000000FF", NAN},
      {"AndMinus", "PREDEFINED", "BinaryAND", "Minus", "000000FF", 255},
      {"XorMinus", "PREDEFINED", "BinaryXOR", "Minus", "000000FF", -256},
      {"MaskMinus", "BITWISE-LOGIC", "Mask", "Minus", "000000FF", 255},
  };
  std::string signals;
  for (const auto& c : cases)
    signals += std::string("<SIGNAL TYPE=\"") + c.type + "\"><NAME>" + c.name + "</NAME><METHOD>" + c.method +
               "</METHOD>" + (c.type[0] == 'P' ? "<INPUT>" : "<SIGNAL-ITEM>") + "raw.dat|" + c.input +
               (c.type[0] == 'P' ? "</INPUT>" : "</SIGNAL-ITEM>") + "<MASK>" + c.mask + "</MASK></SIGNAL>";
  LoadSignals(calc, signals);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcsData* s = root->FindSignal(c.name);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->Resolved);
    s->CurrentTime = 0;
    s->Calculate(0, true);
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(s->Value)) << s->Value;
    else
      EXPECT_EQ(s->Value, c.value);
  }
  nxUtils.SetTempFolder(savedTemp);
}

// An MDF group whose time channel holds nanoseconds since 1970 in an unsigned
// 64-bit integer without conversion: times of about 1.7e18 s, past every
// 64-bit integer of milliseconds. "t" keeps its size, a history method reads
// its cache at the cache's last time, and a fixed rate over such a source
// gives no times, said with the signal's name.
TEST_F(SourceCalcTest, TimesOfNanosecondsReadAsSecondsStayInRange) {
  nxUtils.SetTempFolder(dir.path().string());
  constexpr uint64_t kStart = 1700000000000000000ull, kStep = 100000000ull;
  mdffix::File file;
  file.groups.push_back(
      mdffix::TimedGroup(0.1, 5, {mdffix::Ch("Load", 3, 64, 64)}, 16, [&](uint32_t r, std::vector<uint8_t>& record) {
        mdffix::PutBits(record, 0, 64, kStart + r * kStep);
        mdffix::PutF64(record, 8, 1.5 * r);
      }));
  file.groups[0].groups[0].channels[0].dataType = 0;
  ASSERT_TRUE(mdffix::WriteFile(file, dir.file("ns.dat")));
  TMDFReader mdf;
  ASSERT_TRUE(mdf.OpenFile(dir.file("ns.dat")));
  TcsHeadlessCalculation calc{ccs, nullptr, &mdf};
  LoadSignals(calc,
              "<SIGNAL TYPE=\"GENERIC\"><NAME>Stamp</NAME><RATE>ns.dat|Load</RATE><EXPRESSION>t + 0 * "
              "{ns.dat|Load}</EXPRESSION>"
              "</SIGNAL>"
              "<SIGNAL TYPE=\"PREDEFINED\"><NAME>Avg</NAME><RATE>ns.dat|Load</RATE><METHOD>Average</METHOD>"
              "<INPUT>ns.dat|Load</INPUT></SIGNAL>"
              "<SIGNAL TYPE=\"GENERIC\"><NAME>Fixed</NAME><RATE>10</RATE><EXPRESSION>{ns.dat|Load}</EXPRESSION>"
              "</SIGNAL>"
              "<SIGNAL TYPE=\"PREDEFINED\"><NAME>AvgFixed</NAME><RATE>10</RATE><METHOD>Average</METHOD>"
              "<INPUT>Fixed</INPUT></SIGNAL>");
  const auto stamps = Evaluate("Stamp");
  ASSERT_EQ(stamps.size(), 5u);
  for (const auto& [t, v] : stamps) EXPECT_EQ(v, std::nearbyint(t * 1000)) << t;
  for (const auto& [t, v] : Evaluate("Avg")) EXPECT_TRUE(v >= 0 && v <= 6) << t << " " << v;

  qdektest::NxCapture cap;
  TcsData* avgFixed = root->FindSignal("AvgFixed");
  avgFixed->CurrentTime = 1.7e18;
  avgFixed->Calculate(0, true);
  EXPECT_TRUE(std::isnan(avgFixed->Value));
  ASSERT_EQ(cap.errors.size(), 1u);
  EXPECT_EQ(cap.errors[0],
            "\"calc.ccs\": Calculated signal \"Fixed\": a fixed rate of 10 ms over 1.7000000004E18 s gives more "
            "evaluation times than can be held.");
  csTimeArray times;
  root->FindSignal("Fixed")->OnCollectTimeArray(root->FindSignal("Fixed"), times);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_TRUE(times[0].empty());
  ccs.DeleteHistoryCaches();
  mdf.DeleteHistoryCaches();
  nxUtils.SetTempFolder(savedTemp);
}

// A sample that is not a finite number has no place in a running value and
// gets no record in a history cache: an average over {1, NaN, 3, 5} is 3 at
// the last sample, and a maximum whose first sample is NaN does not start
// with the accumulator's initial value.
TEST_F(SourceCalcTest, HistoryMethodsOverMdfLeaveOutSamplesThatAreNotNumbers) {
  nxUtils.SetTempFolder(dir.path().string());
  const double v[] = {1, NAN, 3, 5}, w[] = {NAN, 2, -INFINITY, 4};
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(0.1, 4, {mdffix::Ch("V", 3, 64, 64), mdffix::Ch("W", 3, 128, 64)}, 24,
                                           [&](uint32_t r, std::vector<uint8_t>& record) {
                                             mdffix::PutF64(record, 8, v[r]);
                                             mdffix::PutF64(record, 16, w[r]);
                                           }));
  ASSERT_TRUE(mdffix::WriteFile(file, dir.file("gap.dat")));
  TMDFReader mdf;
  ASSERT_TRUE(mdf.OpenFile(dir.file("gap.dat")));
  TcsHeadlessCalculation calc{ccs, nullptr, &mdf};
  std::string signals;
  for (const char* method : {"Average", "Maximum", "Minimum"})
    for (const char* input : {"V", "W"})
      signals += std::string("<SIGNAL TYPE=\"PREDEFINED\"><NAME>") + method + input + "</NAME><RATE>gap.dat|" + input +
                 "</RATE><METHOD>" + method + "</METHOD><INPUT>gap.dat|" + input + "</INPUT></SIGNAL>";
  LoadSignals(calc, signals);
  const auto average = Evaluate("AverageV");
  ASSERT_EQ(average.size(), 4u);
  EXPECT_DOUBLE_EQ(average[2].second, 2);
  EXPECT_DOUBLE_EQ(average[3].second, 3);
  // The caches of every method over both channels: one record per finite
  // sample, (ms, running value).
  const struct {
    const char* method;
    const char* input;
    THistoryCacheKind kind;
    std::vector<std::pair<uint32_t, double>> records;
  } cases[] = {
      {"Average", "V", hckRunningMean, {{0, 1}, {200, 2}, {300, 3}}},
      {"Maximum", "V", hckMaximum, {{0, 1}, {200, 3}, {300, 5}}},
      {"Average", "W", hckRunningMean, {{100, 2}, {300, 3}}},
      {"Maximum", "W", hckMaximum, {{100, 2}, {300, 4}}},
      {"Minimum", "W", hckMinimum, {{100, 2}, {300, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + c.input);
    Evaluate(std::string(c.method) + c.input);
    const auto& names = mdf.GetFile(0)->FindChannel(c.input)->HistoryCacheFiles[c.kind];
    ASSERT_EQ(names.size(), 1u);
    const std::string bytes = qdektest::readAll(names[0]);
    std::vector<std::pair<uint32_t, double>> records;
    for (size_t at = 0; at + 12 <= bytes.size(); at += 12) {
      const THistoryCacheRecord r = DecodeHistoryCacheRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at));
      const uint32_t time = r.Time;  // packed fields: copied, not bound
      const double value = r.Value;
      records.emplace_back(time, value);
    }
    EXPECT_EQ(records, c.records);
  }
  ccs.DeleteHistoryCaches();
  mdf.DeleteHistoryCaches();
  nxUtils.SetTempFolder(savedTemp);
}

struct YvdCalcTest : SourceCalcTest {
  TYVDReader yvd;
  TcsHeadlessCalculation calc{ccs, nullptr, nullptr, &yvd};

  void SetUp() override {
    nxUtils.SetTempFolder(dir.path().string());
    yvd.SetIndexFolder(dir.file("Indexes"));
    // Every 10 ms from 0 to 0.49 s: Speed = 500 + 100 t, Temp = 50 + 10 t;
    // a second tab from 0 to 0.24 s: Speed = 10000 + 100 t.
    ASSERT_TRUE(yvdtest::fy::WriteRecording(dir.file("run.yvd"), yvdtest::Recording(50, true)));
    ASSERT_TRUE(yvd.OpenFile(dir.file("run.yvd")));
    const std::string signals =
        "<SIGNAL TYPE=\"GENERIC\"><NAME>Mix</NAME><RATE>run.yvd|0001|Speed</RATE>"
        "<EXPRESSION>{run.yvd|0001|Speed} * 2 - {run.yvd|0003|Temp}</EXPRESSION></SIGNAL>"
        "<SIGNAL TYPE=\"GENERIC\"><NAME>Between</NAME><RATE>100</RATE>"
        "<EXPRESSION>{run.yvd|0001|Speed}</EXPRESSION></SIGNAL>"
        "<SIGNAL TYPE=\"PREDEFINED\"><NAME>Avg</NAME><RATE>run.yvd|0001|Speed</RATE><METHOD>Average</METHOD>"
        "<INPUT>run.yvd|0001|Speed</INPUT></SIGNAL>"
        "<SIGNAL TYPE=\"GENERIC\"><NAME>Missing</NAME><RATE>100</RATE>"
        "<EXPRESSION>{run.yvd|0009|Nothing}</EXPRESSION></SIGNAL>"
        // Averages of a calculated input at a fixed rate and at the recording's messages.
        "<SIGNAL TYPE=\"GENERIC\"><NAME>Fixed</NAME><RATE>10</RATE>"
        "<EXPRESSION>{run.yvd|0001|Speed}</EXPRESSION></SIGNAL>"
        "<SIGNAL TYPE=\"PREDEFINED\"><NAME>AvgFixed</NAME><RATE>10</RATE><METHOD>Average</METHOD>"
        "<INPUT>Fixed</INPUT></SIGNAL>"
        "<SIGNAL TYPE=\"GENERIC\"><NAME>Rated</NAME><RATE>run.yvd|0001|Speed</RATE>"
        "<EXPRESSION>{run.yvd|0001|Speed}</EXPRESSION></SIGNAL>"
        "<SIGNAL TYPE=\"PREDEFINED\"><NAME>AvgRated</NAME><RATE>Rated</RATE><METHOD>Average</METHOD>"
        "<INPUT>Rated</INPUT></SIGNAL>";
    LoadSignals(calc, signals);
  }
  void TearDown() override {
    yvd.DeleteHistoryCaches();
    nxUtils.SetTempFolder(savedTemp);
  }
};

TEST_F(YvdCalcTest, FormulaAndMethodsOverRecordingSignals) {
  // Rate item: one evaluation at every message of Speed.
  const auto mix = Evaluate("Mix");
  ASSERT_EQ(mix.size(), 50u);
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_NEAR(mix[i].first, i * 0.01, 1e-12);
    const uint32_t stamp = 5000 + 10 * i;
    EXPECT_NEAR(mix[i].second, yvdtest::Speed(stamp) * 2 - yvdtest::Temp(stamp), 1e-9) << i;
  }
  // Fixed rate over the tab: the value between messages is interpolated, and
  // the last step, past the final message, holds its value.
  const auto between = Evaluate("Between");
  ASSERT_EQ(between.size(), 6u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_NEAR(between[i].second, 500 + 10 * i, 1e-9) << i;
  EXPECT_NEAR(between[5].second, yvdtest::Speed(5490), 1e-9);
  TcsData* s = root->FindSignal("Between");
  s->CurrentTime = 0.125;
  s->Calculate(0, true);
  EXPECT_NEAR(s->Value, 512.5, 1e-9);
  // History method: the reader's per-tab cache of the running average.
  const auto avg = Evaluate("Avg");
  ASSERT_EQ(avg.size(), 50u);
  for (uint32_t i = 0; i < 50; ++i) EXPECT_NEAR(avg[i].second, 500 + i / 2.0, 1e-9) << i;
  // A signal the recording does not hold leaves its user unresolved.
  EXPECT_FALSE(root->FindSignal("Missing")->Resolved);
}

// A history method over a calculated input reads the running value of that
// input in the tab it is evaluated in, whichever tab comes first.
TEST_F(YvdCalcTest, HistoryOverACalculatedInputFollowsTheTab) {
  for (const char* name : {"AvgFixed", "AvgRated"}) {
    for (const uint16_t tab : {1, 0}) {
      SCOPED_TRACE(std::string(name) + " on tab " + std::to_string(tab));
      const auto avg = Evaluate(name, tab);
      ASSERT_EQ(avg.size(), tab == 0 ? 50u : 25u);
      const double first = tab == 0 ? 500 : 10000;
      for (size_t i = 0; i < avg.size(); ++i) {
        EXPECT_NEAR(avg[i].first, i * 0.01, 1e-12);
        EXPECT_NEAR(avg[i].second, first + i / 2.0, 1e-9) << i;
      }
    }
  }
}

// A rate signal whose value spans two frames: the evaluation times are the
// times its messages decode to a value, one per whole message, not one per
// frame.
TEST_F(SourceCalcTest, ARateSignalOfTwoFramesGivesOneTimePerMessage) {
  nxUtils.SetTempFolder(dir.path().string());
  TYVDReader yvd;
  yvd.SetIndexFolder(dir.file("Indexes"));
  TcsHeadlessCalculation calc{ccs, nullptr, nullptr, &yvd};
  fixture::yvd::Recording r = yvdtest::Recording(20);
  fixture::yvd::Structure s = yvdtest::Structure();
  fixture::yvd::Item wide;
  wide.handle = 5;
  wide.name = "Wide";
  wide.sourceKind = 1;
  wide.valueType = 2;
  wide.bitLength = 10;
  wide.dataLength = 10;
  s.modules[0].instChannels.push_back({.channelId = 2, .items = {wide}});
  r.yvs = fixture::yvd::BuildYvs(s);
  r.daq.entries.push_back({.item = 5, .message = 0x0150, .position = 0});
  // Each message: its first frame, then its second, 10 ms apart from the next.
  for (uint32_t i = 0; i < 20; ++i) {
    r.tabs[0].messages.push_back({0x0150, 5000 + 10 * i, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}});
    r.tabs[0].messages.push_back({0x0250, 5000 + 10 * i + 2, {'I', 'J'}});
  }
  ASSERT_TRUE(yvdtest::fy::WriteRecording(dir.file("run.yvd"), r));
  ASSERT_TRUE(yvd.OpenFile(dir.file("run.yvd")));
  LoadSignals(calc,
              "<SIGNAL TYPE=\"GENERIC\"><NAME>PerMessage</NAME><RATE>run.yvd|0005|Wide</RATE>"
              "<EXPRESSION>{run.yvd|0005|Wide}</EXPRESSION></SIGNAL>");
  TcsData* signal = root->FindSignal("PerMessage");
  ASSERT_TRUE(signal->Resolved);
  csTimeArray times;
  signal->OnCollectTimeArray(signal, times);
  ASSERT_EQ(times.size(), 1u);
  ASSERT_EQ(times[0].size(), 20u);
  for (size_t i = 0; i < 20; ++i) EXPECT_NEAR(times[0][i], 0.002 + 0.01 * i, 1e-9) << i;
  yvd.DeleteHistoryCaches();
  nxUtils.SetTempFolder(savedTemp);
}

}  // namespace
