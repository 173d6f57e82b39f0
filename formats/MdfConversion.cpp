/*
 * Converts decoded channel values from stored to physical form, and builds such conversions for
 * export. On reading, ReadParameters checks the block and makes one evaluator for its kind;
 * Convert then works on the channel's decoderValue, and numeric results go through Store. On
 * writing, BuildHeader must come first; the parameter methods then append to writeBytes and keep
 * its length and count fields up to date. BuildMdf4FromConversion rereads those bytes to form the
 * MDF 4 block. Kinds 0 to 12 are the program's own numbers, tied to the file's type codes by two
 * tables that must agree.
 */
#include "formats/MdfConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "formats/MdfBufferValues.h"
#include "formats/MdfWriter.h"
#include "platform/DateTime.h"
#include "platform/FixedFormats.h"
#include "platform/TextEncoding.h"

namespace {

// An offset too near the end gives 0 instead of reading past p.
double F64At(const std::vector<uint8_t>& p, size_t offset) {
  double v = 0;
  if (offset + 8 <= p.size()) std::memcpy(&v, p.data() + offset, 8);
  return v;
}

// Checks no bounds: the caller must see that offset + width lies within p. A text without a NUL
// keeps its full width, as find then gives npos.
std::string CharsAt(const std::vector<uint8_t>& p, size_t offset, size_t width) {
  std::string s(reinterpret_cast<const char*>(p.data() + offset), width);
  return s.substr(0, s.find('\0'));
}

bool IsIntegerKind(uint8_t k) { return k == 1 || k == 2 || k == 10 || k == 11 || k == 14 || k == 15; }
bool IsFloatKind(uint8_t k) { return (k >= 3 && k <= 7) || k == 12 || k == 13 || k == 16 || k == 17; }

// Overwrites two bytes in place, low byte first; the builders use it to correct length and count
// once the block has grown.
void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void AppendU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void AppendU64(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Goes through the bit pattern, so that the low byte comes first whatever the machine's own order.
void AppendF64(std::vector<uint8_t>& b, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  AppendU64(b, bits);
}

}  // namespace

// The inverse of kRules in ReadParameters: a kind added there needs its type here, at the index of
// the kind. Kind 8 gives 11 and kind 9 gives 12; kinds past 12 go out as 65535, the 1:1 type.
uint16_t MdfConversionTypeOfKind(uint8_t kind) {
  static const uint16_t kTypes[] = {0, 1, 2, 6, 7, 8, 9, 10, 11, 12, 132, 133, 65535};
  return kind <= 12 ? kTypes[kind] : 65535;
}

// ---------------------------------------------------------------- evaluators

void TmdfConversionData::Store(TmdfCN& channel, long double value) {
  // The channel gets the result even when no sample is kept, so a reader that has unbound the
  // buffer can take the value from here.
  channel.decoderValue = value;
  if (buffer && channel.SampleStored()) buffer->PutPhysical(value);
}

TmdfConversionDataLinear::TmdfConversionDataLinear(TmdfCC* ACc, const std::vector<uint8_t>& p)
    : TmdfConversionData(ACc), p1(F64At(p, 0)), p2(F64At(p, 8)) {}

// With p1 = -40 and p2 = 0.5, a stored 100 gives 10.
void TmdfConversionDataLinear::Convert(TmdfCN& c) { Store(c, c.decoderValue * p2 + p1); }

bool TmdfConversionDataLinear::SameAs(const TmdfConversionData& other) const {
  auto* o = dynamic_cast<const TmdfConversionDataLinear*>(&other);
  return o && o->p1 == p1 && o->p2 == p2;
}

TmdfConversionDataInterpolation::TmdfConversionDataInterpolation(TmdfCC* ACc, const std::vector<uint8_t>& p)
    : TmdfConversionData(ACc) {
  // A point takes 16 bytes, raw then physical; the division drops a tail shorter than that.
  for (size_t i = 0; i < p.size() / 16; ++i) table.push_back({F64At(p, 16 * i), F64At(p, 16 * i + 8)});
}

// Values outside the table are held at its ends. For points (0, 0) and (10, 100) a stored 4 gives
// 0 + 4 * 100 / 10 = 40, -3 gives 0 and 12 gives 100. NaN passes no comparison, so nothing is
// stored for it.
void TmdfConversionDataInterpolation::Convert(TmdfCN& c) {
  if (table.empty()) return;
  long double x = c.decoderValue;
  if (x < table[0].raw) return Store(c, table[0].physical);
  // Going down from the top, the point above has already proved greater than x, so b.raw - a.raw
  // is above zero even where raw values repeat. Of points with the same raw value the last one
  // wins.
  for (size_t i = table.size(); i-- > 0;) {
    if (x == table[i].raw) return Store(c, table[i].physical);
    if (x > table[i].raw) {
      if (i + 1 == table.size()) return Store(c, table[i].physical);
      const auto& a = table[i];
      const auto& b = table[i + 1];
      return Store(c, a.physical + (x - a.raw) * (b.physical - a.physical) / (b.raw - a.raw));
    }
  }
}

bool TmdfConversionDataInterpolation::SameAs(const TmdfConversionData& other) const {
  auto* o = dynamic_cast<const TmdfConversionDataInterpolation*>(&other);
  if (!o || o->table.size() != table.size()) return false;
  for (size_t i = 0; i < table.size(); ++i)
    if (o->table[i].raw != table[i].raw || o->table[i].physical != table[i].physical) return false;
  return true;
}

// Steps where the interpolating table slopes: the last point not above x gives the value. For (0,
// 10) and (5, 20) a stored 4 gives 10 and 7 gives 20. A value below the first point takes the
// first, and so does NaN.
void TmdfConversionDataTabular::Convert(TmdfCN& c) {
  if (table.empty()) return;
  long double x = c.decoderValue;
  if (x < table[0].raw) return Store(c, table[0].physical);
  size_t best = 0;
  for (size_t i = 0; i < table.size(); ++i)
    if (x >= table[i].raw) best = i;
  Store(c, table[best].physical);
}

TmdfConversionDataPolynomial::TmdfConversionDataPolynomial(TmdfCC* ACc, const std::vector<uint8_t>& bytes)
    : TmdfConversionData(ACc) {
  for (int i = 0; i < 6; ++i) p[i] = F64At(bytes, 8 * i);
}

void TmdfConversionDataPolynomial::Convert(TmdfCN& c) {
  long double x = c.decoderValue;
  long double q = 0;
  uint8_t k = c.rawKind;
  if (k == mdfSigned || k == mdfSignedBE || k == mdfSignedLE) {
    q = p[5];
    if (c.bitCount <= 8)
      q = 256;
    else if (c.bitCount <= 16)
      q = 65536;
    // The period q is kept only for a value above q / 2 - 1, which is then brought below zero: in
    // 8 bits 200 becomes 200 - 256 = -56, while 127 is not above 127 and stays.
    if (!(x > q / 2 - 1)) q = 0;
  }
  long double y = x - p[4] - q;
  // Solves y = (p[0] * phys + p[1]) / (p[2] * phys + p[3]) for phys. A zero divisor gives an
  // infinity or NaN, stored like any other result.
  Store(c, (p[1] - p[3] * y) / (p[2] * y - p[0]));
}

bool TmdfConversionDataPolynomial::SameAs(const TmdfConversionData& other) const {
  auto* o = dynamic_cast<const TmdfConversionDataPolynomial*>(&other);
  // Compares bits, so equal NaN patterns match while 0.0 and -0.0 differ; the == of the linear and
  // table kinds does the reverse.
  return o && std::memcmp(o->p, p, sizeof p) == 0;
}

TmdfConversionDataExponential::TmdfConversionDataExponential(TmdfCC* ACc, const std::vector<uint8_t>& bytes)
    : TmdfConversionData(ACc) {
  for (int i = 0; i < 7; ++i) p[i] = F64At(bytes, 8 * i);
}

void TmdfConversionDataExponential::Convert(TmdfCN& c) {
  long double x = c.decoderValue;
  // Solves x = p[2] / (p[3] * e^(p[4] * phys) + p[5]) + p[6] for phys, which is why an exponential
  // kind calls log.
  if (p[0] == 0) return Store(c, std::log((p[2] / (x - p[6]) - p[5]) / p[3]) / p[4]);
  // With p[0] and p[3] both set, neither of the two forms applies and the result is 0.
  if (p[3] != 0) return Store(c, 0);
  // Solves (x - p[6]) * p[5] = p[0] * e^(p[1] * phys) + p[2]. With p[0], p[1] and p[5] at 1 and
  // the rest 0 this is ln(x), so a stored 1 gives 0.
  Store(c, std::log(((x - p[6]) * p[5] - p[2]) / p[0]) / p[1]);
}

bool TmdfConversionDataExponential::SameAs(const TmdfConversionData& other) const {
  auto* o = dynamic_cast<const TmdfConversionDataExponential*>(&other);
  // The logarithmic kind passes the dynamic_cast too, so typeid keeps it from matching an
  // exponential one with the same seven numbers.
  return o && typeid(*o) == typeid(*this) && std::memcmp(o->p, p, sizeof p) == 0;
}

// Makes the same choice between two forms as the exponential kind, with exp in place of log. With
// p[0], p[1] and p[5] at 1 and the rest 0, a stored 0 gives e^0 = 1.
void TmdfConversionDataLogaritmic::Convert(TmdfCN& c) {
  long double x = c.decoderValue;
  if (p[0] == 0) return Store(c, std::exp((p[2] / (x - p[6]) - p[5]) / p[3]) / p[4]);
  if (p[3] != 0) return Store(c, 0);
  Store(c, std::exp(((x - p[6]) * p[5] - p[2]) / p[0]) / p[1]);
}

TmdfConversionDataRational::TmdfConversionDataRational(TmdfCC* ACc, const std::vector<uint8_t>& bytes)
    : TmdfConversionData(ACc) {
  for (int i = 0; i < 6; ++i) p[i] = F64At(bytes, 8 * i);
}

void TmdfConversionDataRational::Convert(TmdfCN& c) {
  long double x = c.decoderValue;
  // With parameters 0, 2, 1, 0, 0, 4 a stored 3 gives (2 * 3 + 1) / 4 = 1.75.
  Store(c, (p[0] * x * x + p[1] * x + p[2]) / (p[3] * x * x + p[4] * x + p[5]));
}

bool TmdfConversionDataRational::SameAs(const TmdfConversionData& other) const {
  auto* o = dynamic_cast<const TmdfConversionDataRational*>(&other);
  return o && std::memcmp(o->p, p, sizeof p) == 0;
}

// The formula ends at the first NUL of p, for which ReadParameters hands over exactly 256 bytes.
TmdfConversionDataFormula::TmdfConversionDataFormula(TmdfCC* ACc, const std::vector<uint8_t>& p)
    : TmdfConversionData(ACc), formula(CharsAt(p, 0, p.size())) {}

bool TmdfConversionDataFormula::SameAs(const TmdfConversionData& other) const {
  auto* o = dynamic_cast<const TmdfConversionDataFormula*>(&other);
  return o && Trim(o->formula) == Trim(formula);
}

TmdfConversionDataText::TmdfConversionDataText(TmdfCC* ACc, const std::vector<uint8_t>& p) : TmdfConversionData(ACc) {
  // An entry takes 40 bytes: the value in 8 and its text in 32.
  for (size_t i = 0; i < p.size() / 40; ++i)
    entries.push_back({F64At(p, 40 * i), Mdf3TextToUtf8(CharsAt(p, 40 * i + 8, 32))});
}

// The text goes to the buffer alone; decoderValue keeps the stored number. A value without an
// entry writes nothing, so the sample's text slot stays as it was.
void TmdfConversionDataText::Convert(TmdfCN& c) {
  if (!buffer || !c.SampleStored()) return;
  std::string text;
  if (TextOf(c.decoderValue, text)) buffer->PutPhysicalText(text);
}

// Asks for exact equality and takes the first match: of two entries for 3 only the first is ever
// seen.
bool TmdfConversionDataText::TextOf(long double x, std::string& text) const {
  for (const auto& e : entries) {
    if (e.value == x) {
      text = e.text;
      return true;
    }
  }
  return false;
}

bool TmdfConversionDataText::SameAs(const TmdfConversionData& other) const {
  auto* o = dynamic_cast<const TmdfConversionDataText*>(&other);
  if (!o || o->entries.size() != entries.size()) return false;
  for (size_t i = 0; i < entries.size(); ++i)
    if (o->entries[i].value != entries[i].value || Trim(o->entries[i].text) != Trim(entries[i].text)) return false;
  return true;
}

TmdfConversionDataRangeText::TmdfConversionDataRangeText(TmdfCC* ACc, const std::vector<uint8_t>& p)
    : TmdfConversionData(ACc) {
  // An entry takes 20 bytes: two bounds and a 4-byte link. The text behind the link is not fetched
  // here; ReadParameters fills it in afterwards.
  for (size_t i = 0; i < p.size() / 20; ++i) {
    TmdfCDRangeRec e;
    e.lower = F64At(p, 20 * i);
    e.upper = F64At(p, 20 * i + 8);
    std::memcpy(&e.link, p.data() + 20 * i + 16, 4);
    entries.push_back(e);
  }
}

void TmdfConversionDataRangeText::Convert(TmdfCN& c) {
  if (!buffer || !c.SampleStored() || entries.empty()) return;
  std::string text = entries[0].text;
  // The answer can be ignored, because text holds the default of entry 0 whenever no range
  // matches.
  TextOf(c.decoderValue, c.rawKind, text);
  buffer->PutPhysicalText(text);
}

// Entry 0 is the default and not a range, hence the search from 1. Integers count the upper bound
// in and floats leave it out: with ranges 0 to 10 and 10 to 20, an integer 10 takes the first and
// a float 10 the second.
bool TmdfConversionDataRangeText::TextOf(long double x, uint8_t rawKind, std::string& text) const {
  if (entries.empty()) return false;
  text = entries[0].text;
  bool integer = IsIntegerKind(rawKind);
  // For a raw kind that is neither integer nor float the answer is false, though text has already
  // been set to the default.
  if (!integer && !IsFloatKind(rawKind)) return false;
  for (size_t i = 1; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.lower <= x && (integer ? x <= e.upper : x < e.upper)) {
      text = e.text;
      return true;
    }
  }
  return true;
}

bool TmdfConversionDataRangeText::SameAs(const TmdfConversionData& other) const {
  auto* o = dynamic_cast<const TmdfConversionDataRangeText*>(&other);
  if (!o || o->entries.size() != entries.size()) return false;
  for (size_t i = 0; i < entries.size(); ++i)
    if (o->entries[i].lower != entries[i].lower || o->entries[i].upper != entries[i].upper ||
        Trim(o->entries[i].text) != Trim(entries[i].text))
      return false;
  return true;
}

void TmdfConversionDataDate::Convert(TmdfCN& c) {
  if (!buffer || !c.SampleStored()) return;
  // Works from the bytes of the current sample, so the raw string must be in the buffer before
  // Convert is called.
  std::string raw = buffer->GetCurrentRawString();
  if (raw.size() < 7) return;
  auto b = [&](int i) { return static_cast<uint8_t>(raw[static_cast<size_t>(i)]); };
  // Bytes 0 and 1 hold seconds and milliseconds as one number, low byte first: 0x39 and 0x30 make
  // 12345, which is 12 s and 345 ms.
  int ms = b(0) | (b(1) << 8);
  double value = 0;
  // Day and hour use the low five bits of their bytes; the top three bits of byte 4 are the
  // weekday compared below. A date or time that does not exist leaves value at 0, which is stored
  // without the weekday test.
  if (IsValidDate(b(6), b(5), b(4) & 0x1F) && IsValidTime(b(3) & 0x1F, b(2), ms / 1000, ms % 1000))
    value = EncodeDateTime(b(6), b(5), b(4) & 0x1F, b(3) & 0x1F, b(2), ms / 1000, ms % 1000);
  if (value != 0) {
    // On a mismatch nothing is stored, so decoderValue and the buffer's slot stay as they were.
    if (DayOfWeek(value) != (b(4) >> 5)) {
      cc->Error("Invalid Date value. Day of week do not match.");
      return;
    }
  }
  Store(c, value);
}

void TmdfConversionDataTime::Convert(TmdfCN& c) {
  if (!buffer || !c.SampleStored()) return;
  std::string raw = buffer->GetCurrentRawString();
  if (raw.size() < 6) return;
  uint32_t ms;
  uint16_t days;
  std::memcpy(&ms, raw.data(), 4);
  std::memcpy(&days, raw.data() + 4, 2);
  // The low 27 bits hold the milliseconds since midnight, room enough for 86399999; the top five
  // bits are dropped.
  ms &= 0x7FFFFFF;
  // Days count from 1 January 1984 and the milliseconds become a fraction of a day: days = 1 and
  // ms = 43200000 give noon on 2 January.
  Store(c, EncodeDate(1984, 1, 1) + days + ms / 86400000.0L);
}

// ---------------------------------------------------------------- CC block

TmdfCC::TmdfCC(TMDFReader* AReader, TMDFWriter* AWriter, int64_t ALink, TmdfBlock* AParent)
    : TmdfBlock(AReader, AWriter, ALink, AParent, AParent ? AParent->root : nullptr, "Channel conversion block", "CC") {
}

TmdfCC::~TmdfCC() = default;

// Null when there is no parent or the parent is not a channel, so callers test the result.
TmdfCN* TmdfCC::Channel() const { return dynamic_cast<TmdfCN*>(parent); }

bool TmdfCC::Read() {
  if (!ReadHeaderOrFail()) return false;
  return ReadParameters();
}

// Takes the fixed fields in the order of the block, then matches type, version, count and size
// before an evaluator is made. A false return therefore leaves evaluator as it was.
bool TmdfCC::ReadParameters() {
  uint16_t type;
  if (!TakeU16(rangeValid, "Apply value range flag cannot be read.") ||
      !TakeF64(minimum, "Bottom level of range boundaries cannot be read.") ||
      !TakeF64(maximum, "Upper level of range boundaries cannot be read.") ||
      !TakeChars(units, 20, "Units cannot be read.") || !TakeU16(type, "Channel conversion type cannot be read.") ||
      !TakeU16(sizeInfo, "Channel conversion data size cannot be read."))
    return false;
  units = Mdf3TextToUtf8(CutAtNul(units, this));
  // Whatever follows the fixed fields is parameters, and the whole body counts as consumed even
  // when some of it goes unused.
  std::vector<uint8_t> p(body.begin() + bytesConsumed, body.end());
  bytesConsumed = static_cast<uint16_t>(body.size());
  size_t n = p.size();
  size_t s = sizeInfo;
  struct Rule {
    uint16_t type;
    uint8_t kind;
    uint16_t minVersion;
  };
  // Each row gives the file's type, the program's kind and the lowest version that knows the type:
  // type 12 in a file of version 215 is refused, as it needs 300.
  static const Rule kRules[] = {{0, 0, 0},      {1, 1, 0},      {2, 2, 0},     {6, 3, 0},    {7, 4, 0},
                                {8, 5, 0},      {9, 6, 0},      {10, 7, 211},  {11, 8, 212}, {12, 9, 300},
                                {132, 10, 215}, {133, 11, 215}, {65535, 12, 0}};
  const Rule* rule = nullptr;
  for (const auto& r : kRules)
    if (r.type == type) rule = &r;
  if (!rule || version < rule->minVersion) {
    Error("Conversion type is invalid.");
    return false;
  }
  kind = rule->kind;
  // The parameters a conversion of this kind needs; bytes past them within
  // the block's stated size are not read (a writer may reserve some).
  bool countOk = true;
  size_t need = 0;
  // The stated size s counts parameters for the fixed kinds, characters for the formula and
  // entries for the tables: a text table with s = 3 needs 3 * 40 = 120 bytes. Kinds 10 to 12 need
  // none.
  switch (kind) {
    case 0:
      countOk = s == 2;
      need = 16;
      break;
    case 1:
    case 2:
      countOk = s >= 1;
      need = 16 * s;
      break;
    case 3:
    case 6:
      countOk = s == 6;
      need = 48;
      break;
    case 4:
    case 5:
      countOk = s == 7;
      need = 56;
      break;
    case 7:
      countOk = s == 256;
      need = 256;
      break;
    case 8:
      countOk = s >= 1;
      need = 40 * s;
      break;
    case 9:
      countOk = s >= 1;
      need = 20 * s;
      break;
    default:
      break;
  }
  const bool sizeOk = countOk && n >= need;
  // The table evaluators work out their number of entries from p.size(), so spare bytes have to
  // go: 16 left over would become one more point.
  if (sizeOk) p.resize(need);
  if (!sizeOk) {
    Error("Conversion data size and(or) remaining data from block are invalid.");
    return false;
  }
  TmdfCN* channel = Channel();
  switch (kind) {
    case 0:
      evaluator = std::make_unique<TmdfConversionDataLinear>(this, p);
      break;
    case 1:
      evaluator = std::make_unique<TmdfConversionDataInterpolation>(this, p);
      break;
    case 2:
      evaluator = std::make_unique<TmdfConversionDataTabular>(this, p);
      break;
    case 3:
      evaluator = std::make_unique<TmdfConversionDataPolynomial>(this, p);
      break;
    case 4:
      evaluator = std::make_unique<TmdfConversionDataExponential>(this, p);
      break;
    case 5:
      evaluator = std::make_unique<TmdfConversionDataLogaritmic>(this, p);
      break;
    case 6:
      evaluator = std::make_unique<TmdfConversionDataRational>(this, p);
      break;
    case 7:
      evaluator = std::make_unique<TmdfConversionDataFormula>(this, p);
      break;
    case 8:
      evaluator = std::make_unique<TmdfConversionDataText>(this, p);
      break;
    case 9: {
      auto ranges = std::make_unique<TmdfConversionDataRangeText>(this, p);
      // A range without a text block (link 0) has no text: the format's
      // way of saying so, not damage.
      for (auto& e : ranges->entries) {
        std::unique_ptr<TmdfTX> tx;
        if (e.link != 0 && ReadTextAt(e.link, tx)) e.text = tx->text;
      }
      evaluator = std::move(ranges);
      break;
    }
    case 10:
      evaluator = std::make_unique<TmdfConversionDataDate>(this);
      break;
    case 11:
      evaluator = std::make_unique<TmdfConversionDataTime>(this);
      break;
    default:
      evaluator = std::make_unique<TmdfConversionDataIdentical>(this);
      break;
  }
  // The conversion decides the physical kind, and with it which physical column TmdfBufferValues
  // makes for the channel.
  if (channel) {
    if (kind == 8 || kind == 9) channel->physicalKind = mdfPhysText;
    if (kind == 10 || kind == 11) channel->physicalKind = mdfPhysTime;
  }
  return true;
}

// The rule for a range's upper bound depends on the channel's raw kind, so a range table without a
// channel gives no text.
bool TmdfCC::TextOfValue(long double x, std::string& text) const {
  if (auto* table = dynamic_cast<const TmdfConversionDataText*>(evaluator.get())) return table->TextOf(x, text);
  if (auto* ranges = dynamic_cast<const TmdfConversionDataRangeText*>(evaluator.get())) {
    const TmdfCN* channel = Channel();
    return channel && ranges->TextOf(x, channel->rawKind, text);
  }
  return false;
}

std::string TmdfCC::GetConversionTypeText() const {
  static const char* kTexts[] = {"Linear (parametric)",
                                 "Tabular with interpolation",
                                 "Tabular",
                                 "Polynomial function",
                                 "Exponential function",
                                 "Logaritmic function",
                                 "Rational conversion formula",
                                 "Custom formula (ASAM-MCD2)",
                                 "Text table (ASAM-MCD2: COMPU_VTAB)",
                                 "Text range table (ASAM-MCD2: COMPU_VTAB_RANGE)",
                                 "Date pattern (7 byte structure)",
                                 "Time pattern (6 byte structure)",
                                 "Identical (1:1)"};
  return kind <= 12 ? kTexts[kind] : "Unknown";
}

std::string TmdfCC::GetFormulaText() const {
  switch (kind) {
    case 0:
      return "phys = B * raw + A";
    case 3:
      return "phys = (B - D * (raw - E - G)) / (C * (raw - E - G) - A)";
    case 4:
    case 5: {
      auto* e = dynamic_cast<const TmdfConversionDataExponential*>(evaluator.get());
      const char* fn = kind == 4 ? "Ln" : "e^";
      bool ln = kind == 4;
      // Makes the same tests on p[0] and p[3] as Convert, so the text shows the form in use; A to
      // G stand for p[0] to p[6].
      if (!e || e->p[0] == 0)
        return ln ? "phys = Ln((C / (raw - G) - F) / D) / E" : "phys = e^((C / (raw - G) - F) / D) / E";
      if (e->p[3] != 0) return "incorrect formula parameters";
      (void)fn;
      return ln ? "phys = Ln(((raw - G) * F - C) / A) / B" : "phys = e^(((raw - G) * F - C) / A) / B";
    }
    case 6:
      return "phys = (A * raw^2 + B * raw + C) / (D * raw^2 + E * raw + F)";
    case 7: {
      auto* f = dynamic_cast<const TmdfConversionDataFormula*>(evaluator.get());
      return f ? f->formula : std::string();
    }
    case 12:
      return "phys = raw";
    default:
      return std::string();
  }
}

// Compares kind and parameters only; units and value range may differ between conversions that
// count as the same.
bool TmdfCC::SameAs(const TmdfCC& other) const {
  if (kind != other.kind) return false;
  if (!evaluator || !other.evaluator) return !evaluator && !other.evaluator;
  return evaluator->SameAs(*other.evaluator);
}

// The copy is meant for writing: it gets no evaluator, only the block's bytes and the texts that
// go with them.
std::unique_ptr<TmdfCC> TmdfCC::Copy(TMDFWriter* w, TmdfBlock* p, int64_t l) const {
  auto copy = std::make_unique<TmdfCC>(nullptr, w, l, p);
  copy->kind = kind;
  copy->rangeValid = rangeValid;
  copy->minimum = minimum;
  copy->maximum = maximum;
  copy->units = units;
  copy->sizeInfo = sizeInfo;
  copy->writeBytes = {'C', 'C', 0, 0};
  // The 4 added bytes are the letters and the length field, which body does not contain.
  PutU16(copy->writeBytes, 2, static_cast<uint16_t>(body.size() + 4));
  copy->writeBytes.insert(copy->writeBytes.end(), body.begin(), body.end());
  // Units and value texts that this program wrote as UTF-8 before go out
  // single-byte; those of other files are copied as they are.
  const auto singleByte = [&](size_t offset, size_t width) {
    if (offset + width > copy->writeBytes.size()) return;
    auto field = copy->writeBytes.begin() + static_cast<long>(offset);
    const std::string bytes(field, field + static_cast<long>(width));
    const std::string text = bytes.substr(0, bytes.find('\0'));
    if (!IsValidUtf8(text)) return;
    std::string single = Utf8ToMdf3Text(text);
    // Plain ASCII is the same in both forms and stays untouched. A changed text is padded and put
    // back in its own field, so no offset in the block moves.
    if (single == text) return;
    TMDFWriter::PadString(single, width);
    std::copy(single.begin(), single.end(), field);
  };
  singleByte(22, 20);
  if (auto* table = dynamic_cast<const TmdfConversionDataText*>(evaluator.get())) {
    for (size_t i = 0; i < table->entries.size(); ++i) {
      // The entries begin at byte 46 and each text follows 8 bytes of value: the text of entry 1
      // lies at 46 + 40 + 8 = 94.
      singleByte(46 + 40 * i + 8, 32);
      copy->valueTexts.push_back(Trim(table->entries[i].text));
    }
  }
  // The links copied with the body point into the file that was read, so the texts themselves
  // travel along, in entry order.
  if (auto* ranges = dynamic_cast<const TmdfConversionDataRangeText*>(evaluator.get()))
    for (const auto& e : ranges->entries) copy->rangeTexts.push_back(e.text);
  return copy;
}

// ---------------------------------------------------------------- builders

void TmdfCC::BuildHeader() {
  // The fields add up to 2 + 2 + 2 + 8 + 8 + 20 + 2 = 44 bytes, the length written until
  // parameters raise it. They are copied by value, so a member changed later does not reach the
  // block.
  writeBytes.clear();
  writeBytes.push_back('C');
  writeBytes.push_back('C');
  AppendU16(writeBytes, 44);
  AppendU16(writeBytes, rangeValid);
  AppendF64(writeBytes, minimum);
  AppendF64(writeBytes, maximum);
  std::string u = Utf8ToMdf3Text(units);
  TMDFWriter::PadString(u, 20);
  writeBytes.insert(writeBytes.end(), u.begin(), u.end());
  AppendU16(writeBytes, MdfConversionTypeOfKind(kind));
}

void TmdfCC::SetLinearParameters(double offset, double factor) {
  // Cuts the block back to its header, so a second call replaces the first. The finished block has
  // 44 + 2 + 16 = 62 bytes.
  writeBytes.resize(44);
  AppendU16(writeBytes, 2);
  AppendF64(writeBytes, offset);
  AppendF64(writeBytes, factor);
  sizeInfo = 2;
  PutU16(writeBytes, 2, static_cast<uint16_t>(writeBytes.size()));
}

void TmdfCC::AppendEntry(const uint8_t* bytes, size_t count) {
  // The first entry lays down a count of 0 at byte 44, which later entries find in place and
  // raise.
  if (writeBytes.size() < 46) {
    writeBytes.resize(44);
    AppendU16(writeBytes, 0);
    sizeInfo = 0;
  }
  writeBytes.insert(writeBytes.end(), bytes, bytes + count);
  ++sizeInfo;
  // Length and count are rewritten after each entry, so the block is complete at any time: two
  // 16-byte points give length 78 and count 2. The length field has 16 bits, which leaves room for
  // 1637 entries of 40 bytes.
  PutU16(writeBytes, 2, static_cast<uint16_t>(writeBytes.size()));
  PutU16(writeBytes, 44, sizeInfo);
}

void TmdfCC::AddInterpolationPoint(const TmdfCDTableRec& point) {
  std::vector<uint8_t> e;
  AppendF64(e, point.raw);
  AppendF64(e, point.physical);
  AppendEntry(e.data(), e.size());
}

// Both table kinds share one entry layout; only the type in the header tells them apart.
void TmdfCC::AddTablePoint(const TmdfCDTableRec& point) { AddInterpolationPoint(point); }

void TmdfCC::SetRationalParameters(double p1, double p2, double p3, double p4, double p5, double p6) {
  // Like the linear setter, this drops earlier parameters; the block ends up with 46 + 48 = 94
  // bytes.
  writeBytes.resize(44);
  AppendU16(writeBytes, 6);
  for (double v : {p1, p2, p3, p4, p5, p6}) AppendF64(writeBytes, v);
  sizeInfo = 6;
  PutU16(writeBytes, 2, static_cast<uint16_t>(writeBytes.size()));
}

void TmdfCC::AddTextTableEntry(const TmdfCDTextRec& entry) {
  std::vector<uint8_t> e;
  AppendF64(e, entry.value);
  std::string t = Utf8ToMdf3Text(Trim(entry.text));
  TMDFWriter::PadString(t, 32);
  e.insert(e.end(), t.begin(), t.end());
  AppendEntry(e.data(), e.size());
  // The text is kept a second time as UTF-8, since BuildMdf4FromConversion prefers it to the
  // single-byte field. The cut counts characters, not bytes.
  valueTexts.push_back(FirstCharacters(Trim(entry.text), 31));
}

void TmdfCC::AddTextRangeEntry(const TmdfCDRangeRec& entry) {
  // The text is written with the channel (as for a copied range table), in
  // the block form of the file the channel goes to.
  std::vector<uint8_t> e;
  AppendF64(e, entry.lower);
  AppendF64(e, entry.upper);
  // Four zero bytes hold the place of the link, so that entries keep their 20 bytes.
  e.insert(e.end(), 4, 0);
  AppendEntry(e.data(), e.size());
  // Stands at the same index as its entry. The first entry added serves as the default, so it must
  // be added before the ranges.
  rangeTexts.push_back(entry.text);
}

void TmdfCC::BuildMdf4(uint8_t type, const std::vector<double>& values, const std::vector<std::string>& texts) {
  // The text blocks go to the file first, because their addresses have to stand in this block.
  // Without a writer the links are 0.
  const uint64_t unitLink = writer ? writer->WriteMdf4TextBlock(units, 0) : 0;
  std::vector<uint64_t> refs;
  for (const std::string& t : texts) refs.push_back(writer ? writer->WriteMdf4TextBlock(t, 0) : 0);
  auto& b = mdf4Bytes;
  b.clear();
  for (char c : std::string("##CC")) b.push_back(static_cast<uint8_t>(c));
  b.insert(b.end(), 4, 0);
  // A header of 24 bytes, four fixed links and one per text, 24 bytes of fixed data, then the
  // values: a linear conversion has 24 + 32 + 24 + 16 = 96.
  AppendU64(b, 24 + 8 * (4 + refs.size()) + 24 + 8 * values.size());
  AppendU64(b, 4 + refs.size());
  AppendU64(b, 0);
  // The unit is the second of the four fixed links; the others stay 0, which means no block.
  AppendU64(b, unitLink);
  AppendU64(b, 0);
  AppendU64(b, 0);
  for (uint64_t r : refs) AppendU64(b, r);
  b.push_back(type);
  b.push_back(255);
  // No flags; the physical range is not given (a quiet NaN for both ends).
  AppendU16(b, 0);
  AppendU16(b, static_cast<uint16_t>(refs.size()));
  AppendU16(b, static_cast<uint16_t>(values.size()));
  for (int i = 0; i < 2; ++i) AppendU64(b, 0xFFF8000000000000ull);
  for (double v : values) AppendF64(b, v);
}

void TmdfCC::BuildMdf4FromConversion() {
  const std::vector<uint8_t>& w = writeBytes;
  // Works from the written bytes, so built and copied conversions go the same way. Without a whole
  // header there is no type to read, and mdf4Bytes stays as it was.
  if (w.size() < 44) return;
  const uint16_t type = static_cast<uint16_t>(w[42] | w[43] << 8);
  const size_t count = w.size() >= 46 ? static_cast<size_t>(w[44] | w[45] << 8) : 0;
  // Entries of `size` bytes from offset 46, as many as are really there.
  const auto entries = [&](size_t size) { return std::min(count, (w.size() - std::min<size_t>(w.size(), 46)) / size); };
  const auto at = [&](size_t offset) { return F64At(w, offset); };
  switch (type) {
    case 0:
      if (entries(8) >= 2) BuildMdf4Linear(at(46), at(54));
      break;
    case 1:
    case 2: {
      TmdfCDTableRecords points;
      for (size_t i = 0; i < entries(16); ++i) points.push_back({at(46 + 16 * i), at(54 + 16 * i)});
      if (type == 1)
        BuildMdf4InterpolationTable(points);
      else
        BuildMdf4Table(points);
      break;
    }
    case 9:
      if (entries(8) >= 6) BuildMdf4Rational(at(46), at(54), at(62), at(70), at(78), at(86));
      break;
    case 11: {
      // Value to text; no default text.
      std::vector<double> keys;
      std::vector<std::string> texts;
      for (size_t i = 0; i < entries(40); ++i) {
        keys.push_back(at(46 + 40 * i));
        texts.push_back(i < valueTexts.size() ? valueTexts[i] : Mdf3TextToUtf8(Trim(CharsAt(w, 46 + 40 * i + 8, 32))));
      }
      // Makes one text more than there are keys; the last is the default.
      texts.emplace_back();
      BuildMdf4(7, keys, texts);
      break;
    }
    case 12: {
      // Range to text: the first entry holds the default text, which MDF 4
      // keeps after the ranges' texts.
      const size_t n = entries(20);
      if (n == 0) break;
      std::vector<double> bounds;
      std::vector<std::string> texts;
      const auto text = [&](size_t i) { return i < rangeTexts.size() ? rangeTexts[i] : std::string(); };
      // Entries for a default and the ranges 0 to 9 and 10 to 19 give the bounds 0, 9, 10, 19 and
      // the texts of entry 1, entry 2 and entry 0. The bounds of entry 0 are left out.
      for (size_t i = 1; i < n; ++i) {
        bounds.push_back(at(46 + 20 * i));
        bounds.push_back(at(54 + 20 * i));
        texts.push_back(text(i));
      }
      texts.push_back(text(0));
      BuildMdf4(8, bounds, texts);
      break;
    }
    case 65535:
      // A 1:1 conversion has only its unit to tell, so without one no block is made.
      if (!Trim(units).empty()) BuildMdf4(0, {});
      break;
    // Polynomial, exponential, logarithmic, formula, date and time conversions get no MDF 4 block
    // here.
    default:
      break;
  }
}

// Offset comes before factor, the same order as in the block that SetLinearParameters writes.
void TmdfCC::BuildMdf4Linear(double offset, double factor) { BuildMdf4(1, {offset, factor}); }

void TmdfCC::BuildMdf4Rational(double p1, double p2, double p3, double p4, double p5, double p6) {
  BuildMdf4(2, {p1, p2, p3, p4, p5, p6});
}

void TmdfCC::BuildMdf4InterpolationTable(const TmdfCDTableRecords& points) {
  std::vector<double> v;
  // Raw and physical values alternate in one flat list: (0, 0) and (10, 100) become 0, 0, 10, 100.
  for (const auto& p : points) {
    v.push_back(p.raw);
    v.push_back(p.physical);
  }
  BuildMdf4(4, v);
}

void TmdfCC::BuildMdf4Table(const TmdfCDTableRecords& points) {
  std::vector<double> v;
  for (const auto& p : points) {
    v.push_back(p.raw);
    v.push_back(p.physical);
  }
  BuildMdf4(5, v);
}

// The channel's conversion for export; the caller adds its parameters.
TmdfCC* TmdfCN::CreateConversion(bool valid, const std::string& unitText, double lo, double hi, uint8_t ccKind) {
  // An earlier conversion of the channel is destroyed here. The channel owns the new one, so the
  // returned pointer lasts only until it is replaced.
  conversion = std::make_unique<TmdfCC>(nullptr, writer, 0, this);
  conversion->rangeValid = valid ? 0xFFFF : 0;
  conversion->units = unitText;
  conversion->minimum = lo;
  conversion->maximum = hi;
  conversion->kind = ccKind;
  // Has to follow the assignments above, since it copies them into the block.
  conversion->BuildHeader();
  units = unitText;
  return conversion.get();
}
