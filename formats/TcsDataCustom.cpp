/*
 * Calculates the predefined and bitwise signal kinds and reads the cache files that history
 * methods take their results from. A method code indexes two tables, one with names and help
 * texts, one with evaluator, history function and number of inputs; Set copies the latter into the
 * signal. Evaluators, the constant one apart, fire the before-calculate handler and then work on
 * the input records. For a history method LoadHistoryValue has to put the cached result into
 * Input1 before the evaluator reads it. It picks one of the signal's open readers by index, and
 * the reader finds the record for CurrentTime by binary search.
 */
#include "formats/TcsDataCustom.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/TamrixCS.h"
#include "formats/TcsRoot.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/CacheRecords.h"
#include "platform/FixedFormats.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TMethodInfo {
  const char* Xml;
  const char* Display;
  const char* Help;
  uint8_t Type;
};

// The position is the method code, the same one that indexes kMethodFunctions and that the
// functions below test as plain numbers, so entries cannot be moved on their own. Entry 0 stands
// for no method.
const TMethodInfo kMethods[17] = {
    {"", "", "", 0},
    {"Average", "Average", "Average since measure start\r\nparameters:\r\n  <input> = input signal", 0},
    {"BinaryAND", "Binary AND",
     "Bitwise logical AND of <input> with <mask>\r\nparameters:\r\n  <input> = input signal\r\n  <mask> = bitmask, "
     "decimal or hex (0x)",
     2},
    {"BinaryXOR", "Binary XOR",
     "Bitwise logical XOR of <input> with <mask>\r\nparameters:\r\n  <input> = input signal\r\n  <mask> = bitmask, "
     "decimal or hex (0x)",
     2},
    {"Const", "Const", "Returns constant value <constant>\r\nparameters:\r\n  <constant> = constant", 0},
    {"Delta", "Delta",
     "Delta over last <count> samples: <input>(k) - <input>(k - <count>)\r\n  k is the current measure "
     "sample\r\nparameters:\r\n  <input> = input signal  <count> = number of samples",
     0},
    {"Gradient", "Gradient",
     "First derivative of last <count> samples:\r\n  (<input>(k) - <input>(k - <count>)) / (t(k) - t(k - "
     "<count>))\r\n  k is the current measure sample\r\nparameters:\r\n  <input> = input signal\r\n  <count> = number "
     "of samples",
     0},
    {"Integral", "Integral",
     "Integral since measure start:\r\n  <input>(k) * (t(k)-t(k-1)) + Integral(k-1)\r\n  k is the current measure "
     "sample\r\nparameters:\r\n  <input> = input signal",
     0},
    {"Maximum", "Maximum", "Maximum value of signal\r\nparameters:\r\n  <input> = input signal", 0},
    {"Minimum", "Minimum", "Minimum value of signal\r\nparameters:\r\n  <input> = input signal", 0},
    {"Multiplex", "Multiplexer",
     "Bitwise channel switcher\r\n  if <input1> = 0 then <input2>\r\n  if <input1> = 1 then "
     "<input3>\r\nparameters:\r\n  <input1> = channel switcher\r\n  <input2> = false output (0)\r\n  <input3> = true "
     "output (1)",
     0},
    {"PhaseShift", "Phase Shift",
     "Return previous value: <input>(k - <count>)\r\n  k is the current measure sample\r\nparameters:\r\n  <input> = "
     "input signal\r\n  <count> = number of samples (>0)",
     0},
    {"Threshold1", "Threshold 1",
     "Threshold computation:\r\n  if <const1> < <input1> <= <const2> then <input2>\r\n  else "
     "<const3>\r\nparameters:\r\n  const1 = lower threshold\r\n  const2 = upper threshold\r\n  input1 = input "
     "signal\r\n  input2 = result signal\r\n  const3 = result constant",
     0},
    {"Threshold2", "Threshold 2",
     "Threshold computation:\r\n  if <const1> > <input1> then <const1>\r\n  else if <const2> < <input1> then "
     "<const2>\r\n  else <input2>\r\nparameters:\r\n  const1 = lower threshold\r\n  const2 = upper threshold\r\n  "
     "input1 = input signal\r\n  input2 = result signal",
     0},
    {"Threshold3", "Threshold 3",
     "Threshold computation:\r\n  if <const1> <= <input1> <= <const2> then <input2>\r\n  else "
     "<input3>\r\nparameters:\r\n  <const1> = lower threshold\r\n  <const2> = upper threshold\r\n  <input1> = input "
     "signal\r\n  <input2> = result signal 2\r\n  <input3> = result signal 3",
     0},
    {"Threshold4", "Threshold 4",
     "Threshold computation:\r\n  if <const1> <= <input1> <= <const2> then <input2>\r\n  else last value between "
     "<const1> and <const2>\r\nparameters:\r\n  const1 = lower threshold\r\n  const2 = upper threshold\r\n  input1 = "
     "input signal\r\n  input2 = result signal",
     0},
    {"WeightedCounter", "Weighted Counter",
     "Counts number of samples for which <input> is between <const1> and <const2> and weights this number with "
     "<factor>\r\nparameters:\r\n  <input> = input signal\r\n  <const1> = lower threshold\r\n  <const2> = upper "
     "threshold\r\n  <factor> = weighting factor",
     2},
};

bool Finite(double v) { return std::isfinite(v); }
// A missing record has no physical value, but RawOf gives 0 for it and HasRaw lets it pass, so the
// bit methods treat an absent input as 0.
double PhysicalOf(const PcsItemRecord r) { return r ? r->Physical : kNaN; }
int64_t RawOf(const PcsItemRecord r) { return r ? r->Raw : 0; }
// An input whose value had no whole number gives the raw methods no value.
bool HasRaw(const PcsItemRecord r) { return !r || r->HasRaw; }

TcsDataCustom& Custom(TcsData& s) { return static_cast<TcsDataCustom&>(s); }

// For these methods Physical of Input1 is not the input's own reading but the result that
// LoadHistoryValue stored there. An infinity is turned into NaN.
double EvalHistory(TcsData& s, int32_t) {
  s.FireBeforeCalculate();
  const double v = PhysicalOf(Custom(s).Input1.get());
  return Finite(v) ? v : kNaN;
}
// Works on the bits of the rounded, unconverted input: Raw -1 with mask 0xFF gives 255. An input
// without a whole number gives NaN.
double EvalBinaryAND(TcsData& s, int32_t) {
  s.FireBeforeCalculate();
  auto& c = Custom(s);
  if (!HasRaw(c.Input1.get())) return kNaN;
  return double(RawOf(c.Input1.get()) & int64_t(uint64_t(c.Mask)));
}
// Bits of Raw above the mask pass through unchanged: -1 with mask 0xFF gives -256. A result beyond
// 2^53 can lose its lowest bits on the way into a double.
double EvalBinaryXOR(TcsData& s, int32_t) {
  s.FireBeforeCalculate();
  auto& c = Custom(s);
  if (!HasRaw(c.Input1.get())) return kNaN;
  return double(RawOf(c.Input1.get()) ^ int64_t(uint64_t(c.Mask)));
}
// There are no inputs to fill, so the handler is not fired.
double EvalConst(TcsData& s, int32_t) { return Custom(s).Constant1; }
double EvalMultiplex(TcsData& s, int32_t) {
  s.FireBeforeCalculate();
  auto& c = Custom(s);
  const double a = PhysicalOf(c.Input1.get()), b = PhysicalOf(c.Input2.get()), d = PhysicalOf(c.Input3.get());
  // All three inputs need a value, even the one that the selector does not choose.
  if (!Finite(a) || !Finite(b) || !Finite(d)) return kNaN;
  // The selector's fraction is cut off, so 0.9 chooses Input2 and 1.7 chooses Input3; 2 chooses
  // nothing and gives NaN.
  const double selector = std::trunc(a);
  if (selector == 0) return b;
  if (selector == 1) return d;
  return kNaN;
}
// The lower limit is excluded and the upper one included. With limits 0 and 10, an x of 0 gives
// Constant3 and an x of 10 gives y.
double EvalThreshold1(TcsData& s, int32_t) {
  s.FireBeforeCalculate();
  auto& c = Custom(s);
  const double x = PhysicalOf(c.Input1.get()), y = PhysicalOf(c.Input2.get());
  if (!Finite(x) || !Finite(y)) return kNaN;
  return (c.Constant1 < x && x <= c.Constant2) ? y : c.Constant3;
}
// The constants are both the limits and the results outside them. With 2 and 8, an x of 1 gives 2,
// an x of 8 gives y and an x of 9 gives 8. If y has no value the result is NaN, even where a
// constant would have been returned.
double EvalThreshold2(TcsData& s, int32_t) {
  s.FireBeforeCalculate();
  auto& c = Custom(s);
  const double x = PhysicalOf(c.Input1.get()), y = PhysicalOf(c.Input2.get());
  if (!Finite(x) || !Finite(y)) return kNaN;
  if (x < c.Constant1) return c.Constant1;
  if (x <= c.Constant2) return y;
  return c.Constant2;
}
// Both limits are included here, unlike the lower one in EvalThreshold1. Input3 must have a value
// even when y is the result.
double EvalThreshold3(TcsData& s, int32_t) {
  s.FireBeforeCalculate();
  auto& c = Custom(s);
  const double x = PhysicalOf(c.Input1.get()), y = PhysicalOf(c.Input2.get()), z = PhysicalOf(c.Input3.get());
  if (!Finite(x) || !Finite(y) || !Finite(z)) return kNaN;
  return (c.Constant1 <= x && x <= c.Constant2) ? y : z;
}
// Outside the limits the result is positive infinity. As y is known to be finite at that point,
// this cannot be confused with a real value, nor with the NaN of a missing input.
double EvalThreshold4(TcsData& s, int32_t) {
  s.FireBeforeCalculate();
  auto& c = Custom(s);
  const double x = PhysicalOf(c.Input1.get()), y = PhysicalOf(c.Input2.get());
  if (!Finite(x) || !Finite(y)) return kNaN;
  return (c.Constant1 <= x && x <= c.Constant2) ? y : std::numeric_limits<double>::infinity();
}
double EvalWeightedCounter(TcsData& s, int32_t) {
  s.FireBeforeCalculate();
  return kNaN;
}

// These four give the reader's methods one common signature, so that the method table can hold
// them. Average, Integral, Maximum and Minimum use this first one, which returns the stored value
// as it is; the file must already hold their running result.
double HistoryValueAt(TcsDataCustom& s, TCacheItemReader& r) { return r.GetValueAt(s.CurrentTime); }
double HistoryDelta(TcsDataCustom& s, TCacheItemReader& r) { return r.GetDelta(s.Count, s.CurrentTime); }
double HistoryGradient(TcsDataCustom& s, TCacheItemReader& r) { return r.GetGradient(s.Count, s.CurrentTime); }
double HistoryShifted(TcsDataCustom& s, TCacheItemReader& r) { return r.GetShifted(s.Count, s.CurrentTime); }

// How each method calculates, by method code: its evaluator, the history
// function of a history method, and how many of the three inputs it uses.
struct TMethodFunctions {
  TcsData::TEvaluator Evaluator;
  // Null for methods that calculate from their current inputs; LoadHistoryValue then stores NaN
  // instead of reading a file.
  TcsDataCustom::THistoryFunction History;
  // Set takes over this many records, counted from Input1, and ignores the rest.
  size_t Inputs;
};

const TMethodFunctions kMethodFunctions[17] = {
    {nullptr, nullptr, 0},
    {&EvalHistory, &HistoryValueAt, 1},   // Average
    {&EvalBinaryAND, nullptr, 1},         // BinaryAND
    {&EvalBinaryXOR, nullptr, 1},         // BinaryXOR
    {&EvalConst, nullptr, 0},             // Const
    {&EvalHistory, &HistoryDelta, 1},     // Delta
    {&EvalHistory, &HistoryGradient, 1},  // Gradient
    {&EvalHistory, &HistoryValueAt, 1},   // Integral
    {&EvalHistory, &HistoryValueAt, 1},   // Maximum
    {&EvalHistory, &HistoryValueAt, 1},   // Minimum
    {&EvalMultiplex, nullptr, 3},         // Multiplex
    {&EvalHistory, &HistoryShifted, 1},   // PhaseShift
    {&EvalThreshold1, nullptr, 2},        // Threshold1
    {&EvalThreshold2, nullptr, 2},        // Threshold2
    {&EvalThreshold3, nullptr, 3},        // Threshold3
    {&EvalThreshold4, nullptr, 2},        // Threshold4
    {&EvalWeightedCounter, nullptr, 1},   // WeightedCounter
};

// The same calculation as EvalBinaryAND, but on the single input of a bitwise signal.
double EvalBitwiseMask(TcsData& s, int32_t) {
  s.FireBeforeCalculate();
  auto& b = static_cast<TcsDataBitwise&>(s);
  if (!HasRaw(b.Input.get())) return kNaN;
  return double(RawOf(b.Input.get()) & int64_t(uint64_t(b.Mask)));
}
// Per-bit presentation belongs to the viewer; the signal itself has no value.
double EvalBitwisePerBit(TcsData& s, int32_t) {
  s.FireBeforeCalculate();
  return kNaN;
}

}  // namespace

const char* CsMethodXmlName(uint8_t m) { return m <= 16 ? kMethods[m].Xml : ""; }
const char* CsMethodDisplayName(uint8_t m) { return m <= 16 ? kMethods[m].Display : ""; }
const char* CsMethodHelpText(uint8_t m) { return m <= 16 ? kMethods[m].Help : ""; }
uint8_t CsMethodDefaultType(uint8_t m) { return m <= 16 ? kMethods[m].Type : 0; }
// The name must match exactly, including case. The search starts at 1 so that an empty name does
// not match the empty entry 0; an unknown name gives 0.
uint8_t CsMethodFromXmlName(const std::string& name) {
  for (uint8_t m = 1; m <= 16; ++m)
    if (name == kMethods[m].Xml) return m;
  return 0;
}
bool CsIsHistoryMethod(uint8_t m) {
  return m == 1 || m == 5 || m == 6 || m == 7 || m == 8 || m == 9 || m == 11 || m == 16;
}
bool CsIsRawInputMethod(uint8_t m) { return m == 2 || m == 3; }
// For these methods Set discards a fixed rate and follows the first input.
bool CsIsInputRateMethod(uint8_t m) { return m == 2 || m == 3 || m == 5 || m == 6 || m == 7; }
bool CsIsMethodWithoutInput(uint8_t m) { return m == 4; }
// Delta, Gradient and PhaseShift share kind 4, because the reader derives their results from
// single stored samples; the four running results have a kind each. Methods without such a cache
// give -1.
int CsHistoryKind(uint8_t m) {
  switch (m) {
    case csmAverage:
      return 0;
    case csmMaximum:
      return 1;
    case csmMinimum:
      return 2;
    case csmIntegral:
      return 3;
    case csmDelta:
    case csmGradient:
    case csmPhaseShift:
      return 4;
    default:
      return -1;
  }
}

// ---------------------------------------------------------------- TCacheItemReader

bool TCacheItemReader::Open(const std::string& fileName) {
  // Closing first allows a reader to be used for another file. FileName is set before the checks,
  // so it still names the file after a failure, until the next Close.
  Close();
  FileName = fileName;
  if (!FileExists(fileName)) {
    nxUtils.ShowError("File named " + fileName + " does not exist.");
    return false;
  }
  if (!Handle.Open(fileName, TPosixFile::fmOpenRead)) {
    nxUtils.ShowError("File named " + fileName + " cannot be opened.");
    return false;
  }
  FileSize = Handle.Size();
  if (FileSize < 0) {
    Handle.Close();
    nxUtils.ShowError("An unexpected error is occured while trying to open " + fileName + " .");
    return false;
  }
  return true;
}

void TCacheItemReader::Close() {
  if (Handle.IsOpen()) Handle.Close();
  FileSize = -1;
  FileName.clear();
}

// A record is 12 bytes without padding: a 32-bit time, then a double. Record 3 therefore starts at
// byte 36. The fields are copied out with memcpy because the double at offset 4 need not be
// aligned. A closed file, an index out of range or a short read gives false.
bool TCacheItemReader::ReadRecord(int64_t index, uint32_t& time, double& value) {
  if (!Handle.IsOpen() || index < 0 || index >= RecordCount()) return false;
  uint8_t rec[12];
  if (Handle.ReadAt(rec, 12, index * 12) != 12) return false;
  std::memcpy(&time, rec, 4);
  std::memcpy(&value, rec + 4, 8);
  return true;
}

// Binary search, so the times must be in ascending order. Without an exact match the result is a
// neighbour on either side: for times 10, 20, 30 and 40, target 15 gives index 0 and target 25
// gives index 2. Targets before the first or after the last record give that record.
int32_t TCacheItemReader::FindIndex(uint32_t target, int32_t first, int32_t last) {
  if (first < 0) first = 0;
  // A last of -1 means the final record, with the count held within 32 bits. No records make last
  // smaller than first, and the result is -1.
  if (last == -1) last = int32_t(std::min<int64_t>(RecordCount(), INT32_MAX)) - 1;
  if (last < first) return -1;
  for (;;) {
    // Written as first plus half the distance so that the sum cannot overflow for large indexes.
    const int32_t middle = first + (last - first) / 2;
    uint32_t t;
    double v;
    if (!ReadRecord(middle, t, v)) return -1;
    if (t == target) return middle;
    if (t < target) {
      // The range is used up, so this nearest record is taken; going on would move first past
      // last.
      if (middle == last) return middle;
      first = middle + 1;
    } else {
      if (middle == first) return middle;
      last = middle - 1;
    }
  }
}

int32_t TCacheItemReader::Locate(double time) {
  // The time as the cache's records hold theirs: clamped to their 32-bit
  // range; a NaN time has no record.
  uint32_t target;
  if (!HistoryCacheTime(time, target)) return -1;
  return FindIndex(target, 0, -1);
}

// No record, or a failed read, gives NaN, so a closed reader yields no value.
double TCacheItemReader::GetValueAt(double time) {
  const int32_t k = Locate(time);
  uint32_t t;
  double v;
  return k >= 0 && ReadRecord(k, t, v) ? v : kNaN;
}

// Subtracts the record n places earlier: with k 5 and n 2 it is record 5 minus record 3. While
// fewer than n records lie before k, or n is below 1, the result is NaN. A failed Locate gives -1
// and is caught by the same test.
double TCacheItemReader::GetDelta(int32_t n, double time) {
  const int32_t k = Locate(time);
  uint32_t t0, t1;
  double v0, v1;
  if (n < 1 || k < n || !ReadRecord(k, t1, v1) || !ReadRecord(k - n, t0, v0)) return kNaN;
  return v1 - v0;
}

double TCacheItemReader::GetGradient(int32_t n, double time) {
  const int32_t k = Locate(time);
  uint32_t t0, t1;
  double v0, v1;
  if (n < 1 || k < n || !ReadRecord(k, t1, v1) || !ReadRecord(k - n, t0, v0)) return kNaN;
  // Record times are in milliseconds and time is in seconds, hence the division. The span runs up
  // to the requested time: values 10 and 4 with time 2.0 and t0 500 give 6 / 1.5, that is 4.
  const double dt = time - t0 / 1000.0;
  if (dt == 0) return kNaN;
  return (v1 - v0) / dt;
}

// Reads only the earlier record, so at k 5 with n 2 the result is the value of record 3.
double TCacheItemReader::GetShifted(int32_t n, double time) {
  const int32_t k = Locate(time);
  uint32_t t0;
  double v0;
  if (n < 1 || k < n || !ReadRecord(k - n, t0, v0)) return kNaN;
  return v0;
}

// ---------------------------------------------------------------- TcsDataCustom

TcsDataCustom::TcsDataCustom(TCCSReader* reader, TcsRoot* root) : TcsData(reader, root) { Kind = 1; }

TcsDataCustom::~TcsDataCustom() { CloseHistoryReaders(); }

// A method can be set only while there is none; to change it, call SetMethod(0) first. The inputs
// are taken by value, so when the call is refused the records passed in are destroyed.
bool TcsDataCustom::Set(uint8_t method, std::array<PInput, 3> inputs) {
  if (HasMethod() || method == csmNone || method > csmWeightedCounter) return false;
  const TMethodFunctions& f = kMethodFunctions[method];
  Evaluator = f.Evaluator;
  HistoryFunction = f.History;
  Method = method;
  // Input1 to Input3 own the records, and Inputs lists plain pointers to those in use. An entry is
  // null when the caller passed no record.
  PInput* own[3] = {&Input1, &Input2, &Input3};
  Inputs.clear();
  for (size_t i = 0; i < f.Inputs; ++i) {
    *own[i] = std::move(inputs[i]);
    Inputs.push_back(own[i]->get());
  }
  for (TcsItemRecord* r : {Input1.get(), Input2.get(), Input3.get()})
    if (r && r->Source == csSourceCalculated && Root) r->FileName = Root->FileName;
  const std::string firstReference = Input1 ? Input1->Reference : std::string();
  // These methods need the rate of their first input, so a fixed Rate is dropped. The group below
  // gives way to a Rate set earlier, which therefore has to be assigned before the method.
  // RateItemRecord is not updated here; that takes a call of ResolveRateItem.
  if (CsIsInputRateMethod(method)) {
    Rate = -1;
    RateItem = firstReference;
  } else if (method == csmAverage || method == csmMaximum || method == csmMinimum || method == csmPhaseShift) {
    if (Rate == -1) RateItem = firstReference;
  }
  return true;
}

void TcsDataCustom::SetAverage(PInput input) { Set(csmAverage, {std::move(input)}); }
// The setters store their parameters only after Set has accepted the method, so a refused call
// leaves the parameters of the present method alone.
void TcsDataCustom::SetBinaryAND(PInput input, uint32_t mask) {
  if (Set(csmBinaryAND, {std::move(input)})) Mask = mask;
}
void TcsDataCustom::SetBinaryXOR(PInput input, uint32_t mask) {
  if (Set(csmBinaryXOR, {std::move(input)})) Mask = mask;
}
void TcsDataCustom::SetConst(double constant) {
  if (Set(csmConst, {})) Constant1 = constant;
}
// The count is stored unchecked; below 1 the reader answers with NaN.
void TcsDataCustom::SetDelta(PInput input, int32_t count) {
  if (Set(csmDelta, {std::move(input)})) Count = count;
}
void TcsDataCustom::SetGradient(PInput input, int32_t count) {
  if (Set(csmGradient, {std::move(input)})) Count = count;
}
void TcsDataCustom::SetIntegral(PInput input) { Set(csmIntegral, {std::move(input)}); }
void TcsDataCustom::SetMaximum(PInput input) { Set(csmMaximum, {std::move(input)}); }
void TcsDataCustom::SetMinimum(PInput input) { Set(csmMinimum, {std::move(input)}); }
// The first input is the selector, the second the result for 0 and the third the result for 1.
void TcsDataCustom::SetMultiplex(PInput input1, PInput input2, PInput input3) {
  Set(csmMultiplex, {std::move(input1), std::move(input2), std::move(input3)});
}
void TcsDataCustom::SetPhaseShift(PInput input, int32_t count) {
  if (Set(csmPhaseShift, {std::move(input)})) Count = count;
}
void TcsDataCustom::SetThreshold1(PInput input1, PInput input2, double c1, double c2, double c3) {
  if (!Set(csmThreshold1, {std::move(input1), std::move(input2)})) return;
  Constant1 = c1;
  Constant2 = c2;
  Constant3 = c3;
}
void TcsDataCustom::SetThreshold2(PInput input1, PInput input2, double c1, double c2) {
  if (!Set(csmThreshold2, {std::move(input1), std::move(input2)})) return;
  Constant1 = c1;
  Constant2 = c2;
}
void TcsDataCustom::SetThreshold3(PInput input1, PInput input2, PInput input3, double c1, double c2) {
  if (!Set(csmThreshold3, {std::move(input1), std::move(input2), std::move(input3)})) return;
  Constant1 = c1;
  Constant2 = c2;
}
void TcsDataCustom::SetThreshold4(PInput input1, PInput input2, double c1, double c2) {
  if (!Set(csmThreshold4, {std::move(input1), std::move(input2)})) return;
  Constant1 = c1;
  Constant2 = c2;
}
void TcsDataCustom::SetWeightedCounter(PInput input, double c1, double c2, double factor) {
  if (!Set(csmWeightedCounter, {std::move(input)})) return;
  Constant1 = c1;
  Constant2 = c2;
  Factor = factor;
}

// Code 0 makes the signal ready for another setter. Other codes change only Method; evaluator,
// history function and inputs come from Set.
void TcsDataCustom::SetMethod(uint8_t code) {
  Method = code;
  if (code == 0) {
    Inputs.clear();
    Evaluator = nullptr;
    HistoryFunction = nullptr;
    // The readers hold the history of the method and input that go: the
    // next method opens those of its own.
    CloseHistoryReaders();
  }
}

// Adds to the list without clearing it. LoadHistoryValue picks readers by position, so a file that
// fails to open must keep its place, or later files would move to the wrong index.
void TcsDataCustom::OpenHistoryReaders(const std::vector<std::string>& fileNames) {
  for (const std::string& name : fileNames) {
    auto r = std::make_unique<TCacheItemReader>(Reader);
    r->Open(name);  // a reader that fails stays listed, closed
    HistoryReaders.push_back(std::move(r));
  }
}

void TcsDataCustom::CloseHistoryReaders() { HistoryReaders.clear(); }

// Needs CurrentTime to be set, as the history functions look it up. A bad index or a method
// without history stores NaN, so that a value from an earlier call is not taken for the present
// one.
void TcsDataCustom::LoadHistoryValue(int32_t index) {
  if (!Input1) return;
  if (index < 0 || index >= GetHistoryReaderCount() || !HistoryFunction) {
    Input1->Physical = kNaN;
    return;
  }
  Input1->Physical = HistoryFunction(*this, *HistoryReaders[size_t(index)]);
}

// The texts come in the order in which each method's help text lists its parameters, so Threshold1
// puts its third constant last, after the inputs. A missing input gives an empty text.
std::vector<std::string> TcsDataCustom::GetParameterTexts() const {
  auto in = [](const std::unique_ptr<TcsItemRecord>& r) { return r ? r->Reference : std::string(); };
  // The mask has a fixed width of eight hex digits: 255 becomes 0x000000FF.
  const std::string mask = "0x" + IntToHex(Mask, 8);
  switch (Method) {
    case csmAverage:
    case csmIntegral:
    case csmMaximum:
    case csmMinimum:
      return {in(Input1)};
    case csmBinaryAND:
    case csmBinaryXOR:
      return {in(Input1), mask};
    case csmConst:
      return {FloatToStr(Constant1)};
    case csmDelta:
    case csmGradient:
    case csmPhaseShift:
      return {in(Input1), IntToStr(Count)};
    case csmMultiplex:
      return {in(Input1), in(Input2), in(Input3)};
    case csmThreshold1:
      return {FloatToStr(Constant1), FloatToStr(Constant2), in(Input1), in(Input2), FloatToStr(Constant3)};
    case csmThreshold2:
    case csmThreshold4:
      return {FloatToStr(Constant1), FloatToStr(Constant2), in(Input1), in(Input2)};
    case csmThreshold3:
      return {FloatToStr(Constant1), FloatToStr(Constant2), in(Input1), in(Input2), in(Input3)};
    case csmWeightedCounter:
      return {in(Input1), FloatToStr(Constant1), FloatToStr(Constant2), FloatToStr(Factor)};
    default:
      return {};
  }
}

// Compares the reference text with the inputs in order and takes the first match; without one the
// pointer stays null. The record belongs to the signal's input.
void TcsDataCustom::ResolveRateItem() {
  RateItemRecord = nullptr;
  if (RateItem.empty()) return;
  for (TcsItemRecord* r : Inputs) {
    if (r && r->Reference == RateItem) {
      RateItemRecord = r;
      return;
    }
  }
}

// ---------------------------------------------------------------- TcsDataBitwise

TcsDataBitwise::TcsDataBitwise(TCCSReader* reader, TcsRoot* root) : TcsData(reader, root) { Kind = 2; }

// Replaces the input record, so ResolveRateItem has to follow: RateItemRecord may still point to
// the old one. Mode 0 leaves the signal without an evaluator, and Calculate then gives NaN.
void TcsDataBitwise::SetSource(uint8_t mode, const std::string& reference, uint32_t mask) {
  if (mode == 0)
    Evaluator = nullptr;
  else if (mode == 1)
    Evaluator = &EvalBitwiseMask;
  else if (mode == 2)
    Evaluator = &EvalBitwisePerBit;
  Mode = mode;
  Input = TCCSReader::CreateItemRecord(reference);
  Mask = mask;
}

// Names are matched exactly; one that is neither Mask nor PerBit sets mode 0.
void TcsDataBitwise::SetSourceByName(const std::string& modeName, const std::string& reference, uint32_t mask) {
  const uint8_t mode = modeName == "Mask" ? 1 : modeName == "PerBit" ? 2 : 0;
  SetSource(mode, reference, mask);
}

std::string TcsDataBitwise::GetModeName() const {
  switch (Mode) {
    case 0:
      return "Unknown";
    case 1:
      return "Mask";
    case 2:
      return "PerBit";
    default:
      return "";
  }
}

// With a single input there is nothing to search, so the text of RateItem is not compared: if it
// is not empty, the input is the rate item.
void TcsDataBitwise::ResolveRateItem() { RateItemRecord = RateItem.empty() ? nullptr : Input.get(); }
