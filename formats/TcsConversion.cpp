#include "formats/TcsConversion.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/FixedFormats.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Whether the key of a later row sends it before an earlier one: a real key
// that is not greater than or equal to it (so a key that is not a number
// counts as less), a whole-number key that is less.
bool Exchanges(double later, double earlier) { return !(later >= earlier); }
bool Exchanges(int32_t later, int32_t earlier) { return later < earlier; }
bool IsNumber(double key) { return !std::isnan(key); }
bool IsNumber(int32_t) { return true; }

// The row order of the table sort: for each row i from the first, each later
// row j changes places with it when its key sends it before row i. Rows of
// equal keys keep or change their order as this exchange makes them; the
// callers move their columns by the order.
template <class Key>
std::vector<size_t> SortedOrder(size_t n, Key key) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  if (n < 2) return order;
  // Rows in order but the last (every row added to a sorted table): no two
  // of them change places, so only the last row's exchanges remain, one per
  // row it passes.
  bool ordered = true;
  for (size_t i = 0; ordered && i + 2 < n; ++i) ordered = !Exchanges(key(i + 1), key(i));
  for (size_t i = 0; ordered && i + 1 < n; ++i) ordered = IsNumber(key(i));
  if (ordered) {
    for (size_t i = 0; i + 1 < n; ++i)
      if (Exchanges(key(order[n - 1]), key(order[i]))) std::swap(order[i], order[n - 1]);
    return order;
  }
  for (size_t i = 0; i + 1 < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (Exchanges(key(order[j]), key(order[i]))) std::swap(order[i], order[j]);
  return order;
}

// Counts of rows by the rank of their key, with sums over the ranks below a
// rank, in logarithmic time.
class TRankCounts {
 public:
  explicit TRankCounts(size_t ranks) : tree_(ranks + 1, 0) {}
  void Add(size_t rank) {
    for (size_t i = rank + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  size_t Below(size_t rank) const {
    size_t sum = 0;
    for (size_t i = rank; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<size_t> tree_;
};

// The row order that adding rows first .. n - 1 one at a time, the table sort
// run after each, gives a table whose first rows are that sort's result.
//
// While every key is a number and the rows before the new one stand in
// order, the sort moves only the new row (its exchanges one per row it
// passes): it comes after every row whose key is not greater than its own,
// and each run of equal keys it passes has its first row carried to the
// run's end. So rows of distinct keys end in the sorted order however they
// came, and only the order within each key's rows depends on the additions:
// it is the order they joined in, turned by one for each later row of a
// smaller key. Those turns are counted per key, so the whole costs about
// n log n instead of a pass over the table per row.
template <class Key>
std::vector<size_t> OrderAfterAdding(size_t first, size_t n, Key key) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  if (first >= n) return order;
  bool plain = true;
  for (size_t i = 0; plain && i < n; ++i) plain = IsNumber(key(i));
  for (size_t i = 0; plain && i + 1 < first; ++i) plain = !Exchanges(key(i + 1), key(i));
  if (!plain) {
    // Keys that are not numbers, or rows out of order: the sort itself after
    // every row.
    for (size_t m = std::max<size_t>(first, 1); m < n; ++m) {
      const auto step = SortedOrder(m + 1, [&](size_t i) { return key(order[i]); });
      std::vector<size_t> next(m + 1);
      for (size_t i = 0; i <= m; ++i) next[i] = order[step[i]];
      std::copy(next.begin(), next.end(), order.begin());
    }
    return order;
  }
  using KeyValue = std::decay_t<decltype(key(0))>;
  std::vector<KeyValue> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = key(i);
  std::vector<KeyValue> distinct = keys;
  std::sort(distinct.begin(), distinct.end(), [](KeyValue a, KeyValue b) { return a < b; });
  distinct.erase(std::unique(distinct.begin(), distinct.end(), [](KeyValue a, KeyValue b) { return a == b; }),
                 distinct.end());
  std::vector<size_t> rank(n);
  for (size_t i = 0; i < n; ++i)
    rank[i] = size_t(
        std::lower_bound(distinct.begin(), distinct.end(), keys[i], [](KeyValue a, KeyValue b) { return a < b; }) -
        distinct.begin());
  // Each key's rows in a ring of its own, the rings side by side in one
  // array, each with as many places as its key has rows: no allocation per
  // key, however many keys differ.
  std::vector<size_t> start(distinct.size() + 1, 0);
  for (size_t i = 0; i < n; ++i) ++start[rank[i] + 1];
  for (size_t r = 0; r < distinct.size(); ++r) start[r + 1] += start[r];
  std::vector<size_t> ring(n);
  std::vector<size_t> head(distinct.size(), 0), size(distinct.size(), 0);
  auto place = [&](size_t r, size_t k) -> size_t& {
    const size_t places = start[r + 1] - start[r];
    return ring[start[r] + (head[r] + k) % places];
  };
  std::vector<size_t> turned(distinct.size(), 0);  // later rows of smaller keys already turned in
  TRankCounts added(distinct.size());
  // A key's rows turned by one for each later row of a smaller key.
  auto turn = [&](size_t r) {
    const size_t smaller = added.Below(r);
    const size_t rows = size[r], places = start[r + 1] - start[r];
    size_t by = rows > 1 ? (smaller - turned[r]) % rows : 0;
    turned[r] = smaller;
    if (rows == places) {
      head[r] = (head[r] + by) % places;
    } else if (by <= rows / 2) {
      // The first row to the free place after the last, by times.
      for (; by > 0; --by) {
        place(r, rows) = place(r, 0);
        head[r] = (head[r] + 1) % places;
      }
    } else {
      // The last row to the free place before the first.
      for (by = rows - by; by > 0; --by) {
        head[r] = (head[r] + places - 1) % places;
        place(r, 0) = place(r, rows);
      }
    }
  };
  auto append = [&](size_t r, size_t i) { place(r, size[r]++) = i; };
  for (size_t i = 0; i < first; ++i) append(rank[i], i);
  for (size_t i = first; i < n; ++i) {
    turn(rank[i]);
    append(rank[i], i);
    added.Add(rank[i]);
  }
  size_t at = 0;
  for (size_t r = 0; r < distinct.size(); ++r) {
    turn(r);
    for (size_t k = 0; k < size[r]; ++k) order[at++] = place(r, k);
  }
  return order;
}

template <class T>
void Reorder(std::vector<T>& column, const std::vector<size_t>& order) {
  // The order a sorted table sorts into leaves the column as it is.
  bool same = true;
  for (size_t i = 0; same && i < order.size(); ++i) same = order[i] == i;
  if (same) return;
  std::vector<T> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(std::move(column[i]));
  sorted.insert(sorted.end(), std::make_move_iterator(column.begin() + long(order.size())),
                std::make_move_iterator(column.end()));
  column = std::move(sorted);
}
}  // namespace

std::string CsFloatToText(double value) { return FloatToStr(value); }

bool CsTextToFloat(const std::string& text, double& value) { return TryStrToFloat(text, value); }

// ---------------------------------------------------------------- formulas

bool TcsConversionLinear::SetParameters(double a, double b) {
  if (a == 0 || std::isnan(a)) return false;
  A = a;
  B = b;
  return true;
}

std::unique_ptr<TcsConversion> TcsConversionLinear::Clone() const {
  auto c = std::make_unique<TcsConversionLinear>(Reader);
  c->SetParameters(A, B);
  return c;
}

double TcsConversionLinear::Convert(double x) const {
  return double(static_cast<long double>(A) * x + static_cast<long double>(B));
}

std::string TcsConversionLinear::ConvertToText(double x) const { return CsFloatToText(Convert(x)); }

bool TcsConversionRational::SetParameters(double a, double b, double c, double d, double e, double f) {
  A = a;
  B = b;
  C = c;
  D = d;
  E = e;
  F = f;
  return true;
}

std::unique_ptr<TcsConversion> TcsConversionRational::Clone() const {
  auto c = std::make_unique<TcsConversionRational>(Reader);
  c->SetParameters(A, B, C, D, E, F);
  return c;
}

double TcsConversionRational::Convert(double x) const {
  const long double lx = x;
  const long double numerator = A * lx * lx + B * lx + C;
  const long double denominator = D * lx * lx + E * lx + F;
  // A zero denominator has no value.
  if (denominator == 0) return kNaN;
  return double(numerator / denominator);
}

std::string TcsConversionRational::ConvertToText(double x) const { return CsFloatToText(Convert(x)); }

// ---------------------------------------------------------------- number tables

void TcsConversionNumberTable::AddRecord(double input, double output) {
  AppendRecord(input, output);
  Sort();
}

void TcsConversionNumberTable::AppendRecord(double input, double output) {
  Inputs.push_back(input);
  Outputs.push_back(output);
}

void TcsConversionNumberTable::Clear() {
  Inputs.clear();
  Outputs.clear();
}

int32_t TcsConversionNumberTable::GetCount() const { return int32_t(std::min(Inputs.size(), Outputs.size())); }

void TcsConversionNumberTable::Sort() {
  const auto order = SortedOrder(size_t(GetCount()), [this](size_t i) { return Inputs[i]; });
  Reorder(Inputs, order);
  Reorder(Outputs, order);
}

void TcsConversionNumberTable::SortAppended(int32_t first) {
  const auto order =
      OrderAfterAdding(size_t(std::max(first, 0)), size_t(GetCount()), [this](size_t i) { return Inputs[i]; });
  Reorder(Inputs, order);
  Reorder(Outputs, order);
}

std::string TcsConversionNumberTable::ConvertToText(double x) const { return CsFloatToText(Convert(x)); }

std::unique_ptr<TcsConversion> TcsConversionInterpolation::Clone() const {
  auto c = std::make_unique<TcsConversionInterpolation>(Reader);
  for (int32_t i = 0; i < GetCount(); ++i) c->AppendRecord(Inputs[size_t(i)], Outputs[size_t(i)]);
  return c;
}

double TcsConversionInterpolation::Convert(double x) const {
  const int32_t n = GetCount();
  if (n == 0) return kNaN;
  if (!(x >= Inputs[0])) return Outputs[0];
  for (int32_t i = n - 1; i >= 0; --i) {
    const size_t k = size_t(i);
    if (Inputs[k] == x) return Outputs[k];
    if (Inputs[k] < x) {
      if (i == n - 1) return Outputs[k];
      return Outputs[k] + (x - Inputs[k]) * (Outputs[k + 1] - Outputs[k]) / (Inputs[k + 1] - Inputs[k]);
    }
  }
  return Outputs[0];
}

std::unique_ptr<TcsConversion> TcsConversionTabular::Clone() const {
  auto c = std::make_unique<TcsConversionTabular>(Reader);
  for (int32_t i = 0; i < GetCount(); ++i) c->AppendRecord(Inputs[size_t(i)], Outputs[size_t(i)]);
  return c;
}

double TcsConversionTabular::Convert(double x) const {
  const int32_t n = GetCount();
  if (n == 0) return kNaN;
  if (!(x >= Inputs[0])) return Outputs[0];
  for (int32_t i = n - 1; i >= 0; --i)
    if (Inputs[size_t(i)] <= x) return Outputs[size_t(i)];
  return Outputs[0];
}

// ---------------------------------------------------------------- text tables

void TcsConversionText::AddRecord(int32_t value, const std::string& text) {
  AppendRecord(value, text);
  Sort();
}

void TcsConversionText::AppendRecord(int32_t value, const std::string& text) {
  Values.push_back(value);
  Texts.push_back(text);
}

void TcsConversionText::Clear() {
  Values.clear();
  Texts.clear();
}

int32_t TcsConversionText::GetCount() const { return int32_t(std::min(Values.size(), Texts.size())); }

void TcsConversionText::Sort() {
  const auto order = SortedOrder(size_t(GetCount()), [this](size_t i) { return Values[i]; });
  Reorder(Values, order);
  Reorder(Texts, order);
}

void TcsConversionText::SortAppended(int32_t first) {
  const auto order =
      OrderAfterAdding(size_t(std::max(first, 0)), size_t(GetCount()), [this](size_t i) { return Values[i]; });
  Reorder(Values, order);
  Reorder(Texts, order);
}

std::unique_ptr<TcsConversion> TcsConversionText::Clone() const {
  auto c = std::make_unique<TcsConversionText>(Reader);
  for (int32_t i = 0; i < GetCount(); ++i) c->AppendRecord(Values[size_t(i)], Texts[size_t(i)]);
  return c;
}

std::string TcsConversionText::ConvertToText(double x) const {
  const int32_t n = GetCount();
  if (n == 0) return {};
  if (std::isnan(x)) return Texts[0];
  for (int32_t i = 0; i < n; ++i)
    if (double(Values[size_t(i)]) == x) return Texts[size_t(i)];
  return {};
}

double TcsConversionText::Convert(double x) const {
  double v;
  return CsTextToFloat(ConvertToText(x), v) ? v : kNaN;
}

void TcsConversionTextRange::AddRecord(const std::string& text, double lowBound, double highBound) {
  AppendRecord(text, lowBound, highBound);
  Sort();
}

void TcsConversionTextRange::AppendRecord(const std::string& text, double lowBound, double highBound) {
  Texts.push_back(text);
  LowBounds.push_back(lowBound);
  HighBounds.push_back(highBound);
}

void TcsConversionTextRange::Clear() {
  Texts.clear();
  LowBounds.clear();
  HighBounds.clear();
}

int32_t TcsConversionTextRange::GetCount() const {
  return int32_t(std::min({Texts.size(), LowBounds.size(), HighBounds.size()}));
}

void TcsConversionTextRange::Sort() {
  const auto order = SortedOrder(size_t(GetCount()), [this](size_t i) { return LowBounds[i]; });
  Reorder(LowBounds, order);
  Reorder(HighBounds, order);
  Reorder(Texts, order);
}

void TcsConversionTextRange::SortAppended(int32_t first) {
  const auto order =
      OrderAfterAdding(size_t(std::max(first, 0)), size_t(GetCount()), [this](size_t i) { return LowBounds[i]; });
  Reorder(LowBounds, order);
  Reorder(HighBounds, order);
  Reorder(Texts, order);
}

std::unique_ptr<TcsConversion> TcsConversionTextRange::Clone() const {
  auto c = std::make_unique<TcsConversionTextRange>(Reader);
  for (int32_t i = 0; i < GetCount(); ++i)
    c->AppendRecord(Texts[size_t(i)], LowBounds[size_t(i)], HighBounds[size_t(i)]);
  return c;
}

std::string TcsConversionTextRange::ConvertToText(double x) const {
  const int32_t n = GetCount();
  if (n == 0) return {};
  if (std::isnan(x)) return Texts[0];
  for (int32_t i = 1; i < n; ++i)
    if (LowBounds[size_t(i)] <= x && x < HighBounds[size_t(i)]) return Texts[size_t(i)];
  return Texts[0];
}

double TcsConversionTextRange::Convert(double x) const {
  double v;
  return CsTextToFloat(ConvertToText(x), v) ? v : kNaN;
}

// ---------------------------------------------------------------- names

std::string CsConversionKindName(const TcsConversion* c) {
  if (dynamic_cast<const TcsConversionLinear*>(c)) return "Linear (parametric)";
  if (dynamic_cast<const TcsConversionRational*>(c)) return "Rational conversion formula";
  if (dynamic_cast<const TcsConversionInterpolation*>(c)) return "Tabular with interpolation";
  if (dynamic_cast<const TcsConversionTabular*>(c)) return "Tabular";
  if (dynamic_cast<const TcsConversionText*>(c)) return "Text table (ASAM-MCD2: COMPU_VTAB)";
  if (dynamic_cast<const TcsConversionTextRange*>(c)) return "Text range table (ASAM-MCD2: COMPU_VTAB_RANGE)";
  return "Unknown";
}

std::string CsConversionFormulaText(const TcsConversion* c) {
  if (dynamic_cast<const TcsConversionLinear*>(c)) return "A * x + B";
  if (dynamic_cast<const TcsConversionRational*>(c)) return "(A * x^2 + B * x + C) / (D * x^2 + E * x + F)";
  return {};
}
