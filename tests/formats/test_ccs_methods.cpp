// Conversions of calculated values, predefined methods, bitwise logic and
// history cache reading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "NxCapture.h"
#include "TestSupport.h"
#include "formats/TamrixCS.h"
#include "formats/TcsConversion.h"
#include "formats/TcsDataCustom.h"
#include "foundation/CacheRecords.h"

namespace {

using qdektest::kNaN;

// NaN needs its own branch because it equals nothing. The other branch allows the few last-place
// units of EXPECT_DOUBLE_EQ and also matches infinity with infinity.
void ExpectValue(double got, double want, const std::string& what) {
  if (std::isnan(want))
    EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
  else
    EXPECT_DOUBLE_EQ(got, want) << what;
}

TEST(CcsConversion, NumericKinds) {
  TcsConversionLinear linear(nullptr);
  ASSERT_TRUE(linear.SetParameters(2, 1));
  EXPECT_EQ(linear.Convert(3), 7);
  EXPECT_EQ(linear.ConvertToText(3), "7");
  // A factor of 0 is refused as a whole: the offset 5 that came with it must not be stored either,
  // so 2 and 1 remain.
  EXPECT_FALSE(linear.SetParameters(0, 5));
  EXPECT_EQ(linear.A, 2);
  EXPECT_EQ(linear.B, 1);

  TcsConversionRational rational(nullptr);
  // Without any parameters set, the rational conversion hands its input through.
  EXPECT_EQ(rational.Convert(4.5), 4.5);

  TcsConversionInterpolation interp(nullptr);
  interp.AddRecord(10, 100);
  interp.AddRecord(0, 0);
  // The rows went in as 10, 0 and are sorted by key. Between them the output is linear, 5 giving
  // 50; beyond them the nearest end's output holds. A NaN input gives 0 here, not NaN.
  const std::pair<double, double> ic[] = {{-1, 0}, {0, 0}, {5, 50}, {10, 100}, {20, 100}, {kNaN, 0}};
  for (auto [x, y] : ic) ExpectValue(interp.Convert(x), y, "interpolation " + std::to_string(x));
  // A second row with key 10 is kept beside the first, and an exact hit takes the later of the two
  // in table order.
  interp.AddRecord(10, 200);
  EXPECT_EQ(interp.Convert(10), 200);

  TcsConversionTabular steps(nullptr);
  steps.AddRecord(0, 1);
  steps.AddRecord(10, 2);
  // A step holds from its key up to the next one: 9.99 still gives 1 and 10 gives 2. Inputs below
  // the first key take the first output.
  const std::pair<double, double> sc[] = {{-5, 1}, {9.99, 1}, {10, 2}, {1E9, 2}};
  for (auto [x, y] : sc) ExpectValue(steps.Convert(x), y, "step " + std::to_string(x));

  auto clone = steps.Clone();
  EXPECT_EQ(clone->Id, 0);
  EXPECT_EQ(clone->Convert(10), 2);
  // A table without rows has no end value to hold, so it gives NaN.
  TcsConversionTabular empty(nullptr);
  EXPECT_TRUE(std::isnan(empty.Convert(1)));
}

TEST(CcsConversion, TextKinds) {
  TcsConversionText text(nullptr);
  text.AddRecord(2, "on");
  text.AddRecord(0, "off");
  text.AddRecord(7, "12.5");
  EXPECT_EQ(text.GetValue(0), 0);
  // Indexes follow the sorted keys 0, 2, 7 and not the order of adding, so index 1 is the row of
  // key 2.
  EXPECT_EQ(text.GetText(1), "on");
  EXPECT_EQ(text.ConvertToText(2), "on");
  // Keys must match exactly: 2.5 is neither rounded nor cut to 2, and a miss gives empty text.
  EXPECT_EQ(text.ConvertToText(2.5), "");
  EXPECT_EQ(text.ConvertToText(1), "");
  EXPECT_TRUE(std::isnan(text.Convert(1)));
  // The numeric result is the row's text read as a number, so "12.5" gives 12.5; a key without a
  // row gives NaN.
  EXPECT_EQ(text.Convert(7), 12.5);

  TcsConversionTextRange range(nullptr);
  range.AddRecord("normal", 0, 0);
  range.AddRecord("high", 100, 1000);
  range.AddRecord("low", -1000, 0);
  // Rows are sorted by their lower bound, which puts the range from -1000 first.
  EXPECT_EQ(range.GetText(0), "low");
  // 50 lies in no range, and the answer is then the first row's text. The lower bound belongs to a
  // range and the upper does not: 100 is "high", but 1000 falls back to "low".
  EXPECT_EQ(range.ConvertToText(50), "low");
  EXPECT_EQ(range.ConvertToText(100), "high");
  EXPECT_EQ(range.ConvertToText(1000), "low");

  EXPECT_EQ(CsConversionKindName(nullptr), "Unknown");
  EXPECT_EQ(CsConversionKindName(&range), "Text range table (ASAM-MCD2: COMPU_VTAB_RANGE)");
  EXPECT_EQ(CsConversionFormulaText(&text), "");
  TcsConversionLinear l(nullptr);
  EXPECT_EQ(CsConversionFormulaText(&l), "A * x + B");
}

// Tables keep the order of the exchange sort run after every added row: rows
// of equal keys can change places through a third row.
TEST(CcsConversion, TablesTakeTheOrderOfTheExchangeSortAfterEveryRow) {
  const std::vector<std::pair<double, double>> rows = {{10, 100}, {10, 200}, {0, 0}};
  // The third row causes the change. With 10/100, 10/200, 0/0 the pass swaps the first and last
  // rows, giving 0/0, 10/200, 10/100, and the equal keys then stay as they are. A stable sort
  // would leave 100 ahead of 200.
  const std::vector<std::pair<double, double>> sorted = {{0, 0}, {10, 200}, {10, 100}};
  TcsConversionInterpolation interp(nullptr);
  TcsConversionTabular steps(nullptr);
  for (auto [in, out] : rows) {
    interp.AddRecord(in, out);
    steps.AddRecord(in, out);
  }
  for (TcsConversionNumberTable* t : std::vector<TcsConversionNumberTable*>{&interp, &steps}) {
    std::vector<std::pair<double, double>> got;
    for (int32_t i = 0; i < t->GetCount(); ++i) got.emplace_back(t->GetInput(i), t->GetOutput(i));
    EXPECT_EQ(got, sorted);
    // Number tables answer an exact hit from the last of the equal rows, so the order of equal
    // keys shows in the result.
    EXPECT_EQ(t->Convert(10), 100);
  }
  TcsConversionText text(nullptr);
  text.AddRecord(5, "a");
  text.AddRecord(5, "b");
  text.AddRecord(1, "c");
  // The rows now stand as c, b, a. A text table answers from the first row with the key, unlike
  // the number tables above, so "b" is found.
  EXPECT_EQ(text.ConvertToText(5), "b");

  // Longer tables, keys that are not numbers among them in some, against the
  // procedure itself run after every row; a loader that appends rows and
  // sorts them once (from the first row, or from a later one on a table
  // built row by row) gets the same order.
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::pair<double, double>> expected;
    TcsConversionTabular table(nullptr), loaded(nullptr), continued(nullptr);
    const bool withNaN = round % 4 == 0;
    const int n = 1 + int(random() % 40);
    // The split lies between 0 and n - 1, so the continued table gets at least one appended row
    // and may begin empty.
    const int split = int(random() % uint32_t(n));
    for (int k = 0; k < n; ++k) {
      // Few distinct keys over up to 40 rows make duplicates common. The output k is unique in a
      // table, so the outputs alone show where each row ended up.
      const double key = withNaN && random() % 9 == 0 ? kNaN : double(random() % 6) - (k % 7 == 0 ? 0.0 : 0.5);
      table.AddRecord(key, k);
      loaded.AppendRecord(key, k);
      if (k < split)
        continued.AddRecord(key, k);
      else
        continued.AppendRecord(key, k);
      expected.emplace_back(key, k);
      // The reference procedure runs from the start after each row. Its test is written as not
      // greater or equal, so a comparison with a NaN key swaps the rows; a plain less-than would
      // leave them and give another order.
      for (size_t i = 0; i + 1 < expected.size(); ++i)
        for (size_t j = i + 1; j < expected.size(); ++j)
          if (!(expected[j].first >= expected[i].first)) std::swap(expected[i], expected[j]);
    }
    loaded.SortAppended(0);
    // The argument is the index of the first appended row; the rows before it were already put in
    // order by AddRecord.
    continued.SortAppended(split);
    std::vector<double> want;
    for (const auto& row : expected) want.push_back(row.second);
    // Outputs are compared instead of whole rows because NaN keys would not equal themselves.
    for (const TcsConversionTabular* t : {&table, &loaded, &continued}) {
      std::vector<double> got;
      for (int32_t i = 0; i < t->GetCount(); ++i) got.push_back(t->GetOutput(i));
      ASSERT_EQ(got, want) << "round " << round << (t == &table ? "" : t == &loaded ? ", loaded" : ", continued");
    }
  }
  // Text keys and range bounds take the same order when loaded.
  TcsConversionText texts(nullptr);
  texts.AppendRecord(5, "a");
  texts.AppendRecord(5, "b");
  texts.AppendRecord(1, "c");
  texts.SortAppended(0);
  EXPECT_EQ(texts.Texts, (std::vector<std::string>{"c", "b", "a"}));
  // The lower bounds decide alone: x and y both start at 5, and their different upper bounds do
  // not settle the tie.
  TcsConversionTextRange ranges(nullptr);
  ranges.AppendRecord("x", 5, 6);
  ranges.AppendRecord("y", 5, 7);
  ranges.AppendRecord("z", 1, 2);
  ranges.SortAppended(0);
  EXPECT_EQ(ranges.Texts, (std::vector<std::string>{"z", "y", "x"}));
}

// Makes the record for a reference and hands its ownership to the setter; the tests reach it
// afterwards through Input1 to Input3.
std::unique_ptr<TcsItemRecord> In(const std::string& ref) { return TCCSReader::CreateItemRecord(ref); }

// Holds a signal whose handler does nothing, so input values written by a test are still there
// when Eval calculates. Tests that read histories or count calls put their own handler in its
// place.
struct Method {
  TcsDataCustom s{nullptr, nullptr};
  Method() {
    s.OnCCSBeforeCalculate = [](TcsData*) {};
  }
  double Eval() {
    s.Calculate(0, false);
    return s.Value;
  }
};

TEST(CcsMethods, RawAndSwitchingMethods) {
  Method and_;
  and_.s.SetBinaryAND(In("x"), 255);
  // A raw value of -1 has all bits set, so AND with 255 keeps 255 and XOR with 255 clears the low
  // eight bits, giving -256. Both methods work on Raw, while the methods below read Physical.
  and_.s.Input1->Raw = -1;
  EXPECT_EQ(and_.Eval(), 255);
  Method xor_;
  xor_.s.SetBinaryXOR(In("x"), 255);
  xor_.s.Input1->Raw = -1;
  EXPECT_EQ(xor_.Eval(), -256);
  EXPECT_EQ(xor_.s.Rate, -1);
  EXPECT_EQ(xor_.s.RateItem, "x");

  Method mux;
  mux.s.SetMultiplex(In("s"), In("a"), In("b"));
  mux.s.Input2->Physical = 20;
  mux.s.Input3->Physical = 30;
  // The selector is cut towards zero: 0.9 and -0.5 select 0 and so Input2, 1.5 selects 1 and so
  // Input3. Rounding would send 0.9 to the wrong input. Any other selector, NaN included, gives
  // NaN.
  const std::pair<double, double> mc[] = {{0.9, 20}, {1.5, 30}, {-0.5, 20}, {2, kNaN}, {kNaN, kNaN}};
  for (auto [sel, want] : mc) {
    mux.s.Input1->Physical = sel;
    ExpectValue(mux.Eval(), want, "multiplex " + std::to_string(sel));
  }

  Method c;
  int fired = 0;
  c.s.OnCCSBeforeCalculate = [&](TcsData*) { ++fired; };
  c.s.SetConst(2.5);
  EXPECT_EQ(c.Eval(), 2.5);
  // A constant has no inputs to fetch, so its value must come without a call of the handler.
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(c.s.Inputs.empty());
}

TEST(CcsMethods, Thresholds) {
  struct Case {
    uint8_t method;
    double x;
    double want;
  };
  // The limits are 0 and 10, the value inside is 7. Outside them, method 1 gives its constant -1,
  // method 2 the nearer limit, method 3 the third input and method 4 infinity. Method 1 leaves out
  // the lower limit and includes the upper: 0 gives -1, 10 gives 7. A NaN input stays NaN.
  const Case cases[] = {
      {csmThreshold1, 0, -1},  {csmThreshold1, 10, 7},        {csmThreshold1, 10.5, -1},   {csmThreshold2, -3, 0},
      {csmThreshold2, 12, 10}, {csmThreshold2, 5, 7},         {csmThreshold3, 5, 7},       {csmThreshold3, 11, 8},
      {csmThreshold4, 5, 7},   {csmThreshold4, 11, INFINITY}, {csmThreshold1, kNaN, kNaN},
  };
  for (const Case& k : cases) {
    Method m;
    switch (k.method) {
      case csmThreshold1:
        m.s.SetThreshold1(In("x"), In("y"), 0, 10, -1);
        break;
      case csmThreshold2:
        m.s.SetThreshold2(In("x"), In("y"), 0, 10);
        break;
      case csmThreshold3:
        m.s.SetThreshold3(In("x"), In("y"), In("z"), 0, 10);
        break;
      default:
        m.s.SetThreshold4(In("x"), In("y"), 0, 10);
        break;
    }
    m.s.Input1->Physical = k.x;
    m.s.Input2->Physical = 7;
    // The third input exists for method 3 alone, so it is tested before use.
    if (m.s.Input3) m.s.Input3->Physical = 8;
    ExpectValue(m.Eval(), k.want, std::string(CsMethodXmlName(k.method)) + " " + std::to_string(k.x));
  }
}

TEST(CcsMethods, ASecondSetterChangesNothing) {
  Method m;
  m.s.SetAverage(In("x"));
  m.s.SetMaximum(In("y"));
  EXPECT_EQ(m.s.Method, csmAverage);
  EXPECT_EQ(m.s.Input1->Reference, "x");
  // Method 0 clears the signal; until then another setter is ignored, its input as well as its
  // method.
  m.s.SetMethod(0);
  m.s.SetMaximum(In("y"));
  EXPECT_EQ(m.s.Method, csmMaximum);
  EXPECT_EQ(m.s.GetParameterTexts(), std::vector<std::string>{"y"});
  Method b;
  b.s.SetBinaryAND(In("x"), 255);
  // Masks are written as eight hexadecimal digits, so 255 reads 0x000000FF.
  EXPECT_EQ(b.s.GetParameterTexts(), (std::vector<std::string>{"x", "0x000000FF"}));
}

// What each setter keeps: its method, the inputs it calculates from, its
// parameters and whether it runs at the rate of its first input.
TEST(CcsMethods, EverySetterKeepsItsInputsAndParameters) {
  struct Case {
    std::function<void(TcsDataCustom&)> set;
    uint8_t method;
    std::vector<std::string> parameters;
    size_t inputs;
    bool history;
    bool rateFromInput;
  };
  using S = TcsDataCustom;
  // Parameter texts follow the order of each method's own list, which need not be the order of the
  // setter's arguments: the thresholds list both limits before their inputs. The inputs column
  // counts records to calculate from, not parameters.
  const Case cases[] = {
      {[](S& s) { s.SetAverage(In("a")); }, csmAverage, {"a"}, 1, true, true},
      {[](S& s) { s.SetBinaryAND(In("a"), 0x0F); }, csmBinaryAND, {"a", "0x0000000F"}, 1, false, true},
      {[](S& s) { s.SetBinaryXOR(In("a"), 0xF0); }, csmBinaryXOR, {"a", "0x000000F0"}, 1, false, true},
      {[](S& s) { s.SetConst(4.5); }, csmConst, {"4.5"}, 0, false, false},
      {[](S& s) { s.SetDelta(In("a"), 3); }, csmDelta, {"a", "3"}, 1, true, true},
      {[](S& s) { s.SetGradient(In("a"), 4); }, csmGradient, {"a", "4"}, 1, true, true},
      {[](S& s) { s.SetIntegral(In("a")); }, csmIntegral, {"a"}, 1, true, true},
      {[](S& s) { s.SetMaximum(In("a")); }, csmMaximum, {"a"}, 1, true, true},
      {[](S& s) { s.SetMinimum(In("a")); }, csmMinimum, {"a"}, 1, true, true},
      {[](S& s) { s.SetMultiplex(In("a"), In("b"), In("c")); }, csmMultiplex, {"a", "b", "c"}, 3, false, false},
      {[](S& s) { s.SetPhaseShift(In("a"), 5); }, csmPhaseShift, {"a", "5"}, 1, true, true},
      {[](S& s) { s.SetThreshold1(In("a"), In("b"), 1, 2, 3); },
       csmThreshold1,
       {"1", "2", "a", "b", "3"},
       2,
       false,
       false},
      {[](S& s) { s.SetThreshold2(In("a"), In("b"), 1, 2); }, csmThreshold2, {"1", "2", "a", "b"}, 2, false, false},
      {[](S& s) { s.SetThreshold3(In("a"), In("b"), In("c"), 1, 2); },
       csmThreshold3,
       {"1", "2", "a", "b", "c"},
       3,
       false,
       false},
      {[](S& s) { s.SetThreshold4(In("a"), In("b"), 1, 2); }, csmThreshold4, {"1", "2", "a", "b"}, 2, false, false},
      {[](S& s) { s.SetWeightedCounter(In("a"), 1, 2, 0.5); },
       csmWeightedCounter,
       {"a", "1", "2", "0.5"},
       1,
       false,
       false},
  };
  for (const Case& c : cases) {
    const std::string what = CsMethodXmlName(c.method);
    Method m;
    // Set before the setter runs, because the rate item checked below is chosen for this rate.
    m.s.Rate = -1;
    c.set(m.s);
    EXPECT_EQ(m.s.Method, c.method) << what;
    EXPECT_EQ(m.s.GetParameterTexts(), c.parameters) << what;
    ASSERT_EQ(m.s.Inputs.size(), c.inputs) << what;
    // Inputs keep the order of the arguments, so the references must run a, b, c.
    for (size_t i = 0; i < c.inputs; ++i) EXPECT_EQ(m.s.Inputs[i]->Reference, std::string(1, char('a' + i))) << what;
    EXPECT_NE(m.s.Evaluator, nullptr) << what;
    EXPECT_EQ(m.s.HistoryFunction != nullptr, c.history) << what;
    // A rate of -1 (each sample) is the first input's rate.
    EXPECT_EQ(m.s.RateItem, c.rateFromInput ? "a" : "") << what;
  }
}

TEST(CcsMethods, BitwiseMaskOnTheRawValue) {
  TcsDataBitwise b(nullptr, nullptr);
  // The handler supplies the raw value just before the calculation: 0x1234 masked with 0xFF leaves
  // 0x34.
  b.OnCCSBeforeCalculate = [](TcsData* s) { static_cast<TcsDataBitwise*>(s)->Input->Raw = 0x1234; };
  b.SetSourceByName("Mask", "x", 0xFF);
  EXPECT_EQ(b.GetModeName(), "Mask");
  b.Calculate(0, false);
  EXPECT_EQ(b.Value, 0x34);
  // Mode names are case-sensitive. An unknown one must clear the earlier mode and its evaluator,
  // so the old mask cannot go on calculating.
  b.SetSourceByName("mask", "x", 0xFF);
  EXPECT_EQ(b.Mode, 0);
  EXPECT_EQ(b.Evaluator, nullptr);
}

std::string WriteCache(const qdektest::TempDir& dir, const std::vector<std::pair<uint32_t, double>>& records) {
  std::string bytes;
  for (auto [t, v] : records) {
    // A record is a 4-byte time in milliseconds followed directly by an 8-byte double. The fields
    // are copied one by one because a struct of the two would usually be padded to 16 bytes.
    char rec[12];
    std::memcpy(rec, &t, 4);
    std::memcpy(rec + 4, &v, 8);
    bytes.append(rec, 12);
  }
  // The record count names the file, so two caches of equal length in one directory would
  // overwrite each other.
  const std::string path = dir.file("h" + std::to_string(records.size()) + ".ycf");
  qdektest::writeAll(path, bytes);
  return path;
}

TEST(CcsHistory, CacheReaderSearchAndHistoryFunctions) {
  qdektest::TempDir dir;
  TCacheItemReader r(nullptr);
  ASSERT_TRUE(r.Open(WriteCache(dir, {{0, 1}, {10, 2}, {20, 4}, {30, 8}})));
  // Times halfway between records are fixed one by one: 15 goes to record 2 and 25 to record 3,
  // but 5 goes to record 0. A search range whose start lies behind its end gives -1.
  EXPECT_EQ(r.FindIndex(15, 0, -1), 2);
  EXPECT_EQ(r.FindIndex(25, 0, -1), 3);
  EXPECT_EQ(r.FindIndex(5, 0, -1), 0);
  EXPECT_EQ(r.FindIndex(0, 3, 2), -1);
  // Readers take seconds while records hold milliseconds, so 0.020 finds the record at 20.
  EXPECT_EQ(r.GetValueAt(0.020), 4);
  // Three samples back from index 2 would be before the first record, hence NaN. From index 3 the
  // difference is 8 - 1 = 7, and the gradient divides it by the 0.030 s between the two records.
  EXPECT_TRUE(std::isnan(r.GetDelta(3, 0.020)));
  EXPECT_EQ(r.GetDelta(3, 0.030), 7);
  EXPECT_DOUBLE_EQ(r.GetGradient(3, 0.030), 7 / 0.030);
  EXPECT_EQ(r.GetShifted(1, 0.030), 4);
  EXPECT_TRUE(std::isnan(r.GetShifted(0, 0.030)));
  // Times outside the records' 32-bit milliseconds stand at their ends; a
  // NaN time finds no record.
  const std::pair<double, double> outside[] = {{-5, 1},    {-INFINITY, 1}, {4294967.295, 8}, {1.7e18, 8},
                                               {1e300, 8}, {INFINITY, 8},  {NAN, NAN}};
  // 4294967.295 s is the largest 32-bit millisecond count, and it and everything later read the
  // last value, 8. Times before 0 read the first value, 1.
  for (const auto& [time, value] : outside) {
    if (std::isnan(value))
      EXPECT_TRUE(std::isnan(r.GetValueAt(time))) << time;
    else
      EXPECT_EQ(r.GetValueAt(time), value) << time;
  }
  EXPECT_EQ(r.GetDelta(3, 1.7e18), 7);
  EXPECT_TRUE(std::isnan(r.GetShifted(1, NAN)));

  TCacheItemReader empty(nullptr);
  // An empty cache opens successfully; the absence of records shows as NaN in the values.
  ASSERT_TRUE(empty.Open(WriteCache(dir, {})));
  EXPECT_TRUE(std::isnan(empty.GetValueAt(1)));
  EXPECT_TRUE(std::isnan(empty.GetDelta(1, 1)));

  qdektest::NxCapture cap;
  TCacheItemReader missing(nullptr);
  EXPECT_FALSE(missing.Open(dir.file("none.ycf")));
  // A file that is not there must fail the Open and report exactly one error.
  EXPECT_EQ(cap.errors.size(), 1u);
}

TEST(CcsHistory, MethodsReadTheirValueThroughTheHistoryReader) {
  qdektest::TempDir dir;
  const std::string cache = WriteCache(dir, {{0, 1}, {1000, 3}, {2000, 6}});
  Method integral;
  integral.s.SetIntegral(In("x"));
  // The handler opens the reader once and then loads the value for the current time into the
  // input. It works on the signal it is passed, so other signals can use a copy of it, but it
  // refers to the local cache path and must not outlive this test.
  integral.s.OnCCSBeforeCalculate = [&](TcsData* s) {
    auto* c = static_cast<TcsDataCustom*>(s);
    if (c->GetHistoryReaderCount() == 0) c->OpenHistoryReaders({cache});
    c->LoadHistoryValue(0);
  };
  integral.s.CurrentTime = 1.0;
  // The cache already holds integrated values, so the method passes on the 3 stored at 1 s and
  // sums nothing itself.
  EXPECT_EQ(integral.Eval(), 3);
  Method delta;
  delta.s.SetDelta(In("x"), 2);
  delta.s.OnCCSBeforeCalculate = integral.s.OnCCSBeforeCalculate;
  delta.s.CurrentTime = 2.0;
  // Two samples back from 2 s is the record at 0, so the result is 6 - 1 = 5.
  EXPECT_EQ(delta.Eval(), 5);
  delta.s.LoadHistoryValue(1);  // a recording index without reader
  // Loading must replace the earlier value with NaN and not leave the old one standing.
  EXPECT_TRUE(std::isnan(delta.s.Input1->Physical));

  // At 2 s: the value there, its gradient over two samples, the value one before.
  const std::pair<std::function<void(TcsDataCustom&)>, double> more[] = {
      {[](TcsDataCustom& s) { s.SetMaximum(In("x")); }, 6},
      {[](TcsDataCustom& s) { s.SetGradient(In("x"), 2); }, 2.5},
      {[](TcsDataCustom& s) { s.SetPhaseShift(In("x"), 1); }, 3},
  };
  // The gradient is (6 - 1) / 2 s = 2.5 and the phase shift by one sample gives the 3 stored at 1
  // s.
  for (const auto& [set, want] : more) {
    Method m;
    set(m.s);
    m.s.OnCCSBeforeCalculate = integral.s.OnCCSBeforeCalculate;
    m.s.CurrentTime = 2.0;
    EXPECT_EQ(m.Eval(), want) << CsMethodXmlName(m.s.Method);
  }
}

// A signal given another method or input reads the history of its new
// method and input: the readers of the old ones go with the old method.
TEST(CcsHistory, AnotherMethodOrInputReadsItsOwnHistory) {
  qdektest::TempDir dir;
  // Caches are found by input reference and history kind. They have 2, 3 and 4 records on purpose,
  // since WriteCache names its files by that count; the repeated last values pad them. An
  // unexpected pair makes the lookup throw and so fails the test.
  const std::map<std::pair<std::string, int>, std::string> caches = {
      {{"x", hckRunningMean}, WriteCache(dir, {{0, 1}, {1000, 2}})},
      {{"x", hckMaximum}, WriteCache(dir, {{0, 1}, {1000, 5}, {2000, 5}})},
      {{"y", hckMaximum}, WriteCache(dir, {{0, 10}, {1000, 20}, {2000, 20}, {3000, 30}})},
  };
  Method m;
  // The handler opens readers only for a signal that has none.
  m.s.OnCCSBeforeCalculate = [&](TcsData* s) {
    auto* c = static_cast<TcsDataCustom*>(s);
    // Readers left over from the old method would skip this opening, and the second edit would
    // then read 2 from the running mean instead of 5.
    if (c->GetHistoryReaderCount() == 0)
      c->OpenHistoryReaders({caches.at({c->Input1->Reference, CsHistoryKind(c->Method)})});
    c->LoadHistoryValue(0);
  };
  m.s.CurrentTime = 1.0;
  const std::pair<std::function<void(TcsDataCustom&)>, double> edits[] = {
      {[](TcsDataCustom& s) { s.SetAverage(In("x")); }, 2},
      {[](TcsDataCustom& s) { s.SetMaximum(In("x")); }, 5},
      {[](TcsDataCustom& s) { s.SetMaximum(In("y")); }, 20},
  };
  for (const auto& [edit, want] : edits) {
    // Clearing has two effects the next step needs: the setter is accepted again, and the old
    // readers are closed.
    m.s.SetMethod(0);
    EXPECT_EQ(m.s.GetHistoryReaderCount(), 0);
    edit(m.s);
    EXPECT_EQ(m.Eval(), want) << CsMethodXmlName(m.s.Method);
    EXPECT_EQ(m.s.GetHistoryReaderCount(), 1);
  }
}

}  // namespace
