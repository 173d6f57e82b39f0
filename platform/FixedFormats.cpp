#include "platform/FixedFormats.h"

#include <locale.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/HexDigits.h"

const TFormatSettings& FixedFormatSettings() {
  static const TFormatSettings settings;
  return settings;
}

namespace {

// printf and strtod follow the process locale, which a GUI toolkit sets from
// the user's environment ("," decimals in many); these never do.
std::string printFixed(double value, int decimals) {
  std::string buf(340 + size_t(decimals < 0 ? 0 : decimals), '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  buf.resize(r.ec == std::errc() ? size_t(r.ptr - buf.data()) : 0);
  return buf;
}

locale_t cLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c;
}

// The digits and exponent of a "d.ddde[+-]xx" text into `digits`, without
// trailing zeros; answers their count.
int splitScientific(const char* text, const char* end, char* digits, int& exponent) {
  int n = 0;
  const char* p = text;
  for (; p < end && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits[n++] = *p;
  exponent = 1;
  if (p < end) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int e = 0;
    for (; p < end; ++p) e = e * 10 + (*p - '0');
    exponent = (negative ? -e : e) + 1;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  if (n == 1 && digits[0] == '0') exponent = 0;
  return n;
}

constexpr double kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The eight decimal digits of x (below 10^8), each in a byte of its own, the
// first in the lowest byte: halves, quarters, then single digits are split
// side by side in one word, as no lane's products reach the next lane.
uint64_t eightDigits(uint32_t x) {
  const uint64_t halves = uint64_t(x / 10000) | (uint64_t(x % 10000) << 32);
  const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;
  const uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
  const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
  return tens | ((pairs - tens * 10) << 8);
}

constexpr uint64_t kZeroChars = 0x3030303030303030ull;
static_assert(std::endian::native == std::endian::little, "digits are stored as words, the first in the lowest byte");

// Most measured values have a short decimal text (a count, a reading in
// steps of 0.125 or 0.01): when a decimal M x 10^-k with M below 10^15 reads
// back as the value, its digits are the value's digits rounded to 15 (see
// significantDigits), and integer arithmetic finds them. M and 10^k (k up to
// 22) are exact doubles, so M / 10^k is the correctly rounded reading of that
// decimal.
struct TShortDecimal {
  // The 15 digits of M as characters, the first in the lowest byte: the
  // first eight, then the other seven and a "0".
  uint64_t lead = 0, tail = 0;
  int count = 0;     // without the trailing zeros
  int exponent = 0;  // value = 0.d1d2... x 10^exponent
};

bool shortDecimal(double magnitude, TShortDecimal& decimal) {
  if (!(magnitude >= std::numeric_limits<double>::min() && magnitude < 1e15)) return false;
  uint64_t bits;
  std::memcpy(&bits, &magnitude, 8);
  // The value lies in [2^b, 2^(b+1)); floor(b log10(2)) is the power of ten
  // at or below it, or one below that. One too low only sends the value the
  // long way.
  const int binaryExponent = int((bits >> 52) & 0x7FF) - 1023;
  const int decimalExponent = (binaryExponent * 315653) >> 20;
  int k = 14 - decimalExponent;
  if (k < 0 || k > 22) return false;
  double scaled = magnitude * kPowersOfTen[k];
  if (scaled >= 1e15) {
    if (--k < 0) return false;
    scaled = magnitude * kPowersOfTen[k];
  }
  // Rounded to the nearest integer, ties to even: below 2^52 adding 2^52
  // leaves no fraction bits (and, unlike nearbyint, calls nothing).
  const double whole = (scaled + 4503599627370496.0) - 4503599627370496.0;
  if (!(whole >= 1e14 && whole < 1e15) || whole / kPowersOfTen[k] != magnitude) return false;
  // The digits as words; the trailing zeros are the zero bytes at a word's
  // top. Most short decimals have no more than eight digits, and so one word.
  const auto mantissa = uint64_t(whole);
  const uint64_t rest = mantissa % 10000000;
  const uint64_t lead = eightDigits(uint32_t(mantissa / 10000000));
  decimal.lead = lead + kZeroChars;
  if (rest == 0) {
    decimal.tail = kZeroChars;
    decimal.count = 8 - std::countl_zero(lead) / 8;
  } else {
    const uint64_t tail = eightDigits(uint32_t(rest)) >> 8;  // 7 digits, then a zero byte
    decimal.tail = tail + kZeroChars;
    decimal.count = 16 - std::countl_zero(tail) / 8;
  }
  decimal.exponent = 15 - k;
  return true;
}

// Characters of a word moved one byte up from byte `at` (0 to 7) on, with
// "." put in at that byte; the top byte drops out.
uint64_t withPoint(uint64_t chars, int at) {
  const int shift = 8 * at;
  const uint64_t below = chars & ((uint64_t(1) << shift) - 1);
  return below | (uint64_t('.') << shift) | (((chars >> shift) << shift) << 8);
}

// Decimal digits of |value| rounded to `precision` significant digits, without
// trailing zeros, and the exponent e such that value = 0.d1d2... x 10^e, for
// a value that is no short decimal of up to `precision` digits. The digits go
// to `digits` (room for 24); answers their count.
int significantDigits(double value, int precision, char* digits, int& exponent) {
  char buf[64];
  const double magnitude = std::fabs(value);
  // The shortest text that reads back as the value is much quicker to make.
  // When it has no more than `precision` digits it is also the rounded text:
  // a normal double lies within half a unit of its last place of the shortest
  // text, and up to 15 digits that is less than half a step of the digits, so
  // rounding the exact value comes back to the shortest text. Subnormal
  // numbers are coarser than that and take the long way.
  if (precision <= 15 && magnitude >= std::numeric_limits<double>::min()) {
    const auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    const int n = splitScientific(buf, r.ptr, digits, exponent);
    if (n <= precision) return n;
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, precision - 1);
  return splitScientific(buf, r.ptr, digits, exponent);
}

// The general format into out (room for 48 characters, which it may all use
// as scratch); answers the length.
size_t formatGeneral(char* out, double value, int precision) {
  auto put = [&](const char* text) {
    const size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return n;
  };
  if (std::isnan(value)) return put("NAN");
  if (std::isinf(value)) return put(value > 0 ? "INF" : "-INF");
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (value == 0) return put("0");
  char* o = out;
  if (value < 0) *o++ = '-';
  // A short decimal in the plain layout (nearly every measured value) is
  // laid out in registers: its digits are stored, never read back.
  TShortDecimal decimal;
  const bool isShort = precision <= 15 && shortDecimal(std::fabs(value), decimal) && decimal.count <= precision;
  if (isShort && decimal.exponent >= -3 && decimal.exponent <= precision) {
    const int n = decimal.count, e = decimal.exponent;
    if (e <= 0) {
      std::memcpy(o, "0.000\0\0", 8);
      o += 2 - e;
      std::memcpy(o, &decimal.lead, 8);
      std::memcpy(o + 8, &decimal.tail, 8);
      return size_t(o + n - out);
    }
    if (n <= e) {
      std::memcpy(o, &decimal.lead, 8);
      std::memcpy(o + 8, &decimal.tail, 8);
      return size_t(o + e - out);
    }
    // The point goes in after the first e digits (e < n <= 15).
    uint64_t first = decimal.lead, second = decimal.tail;
    if (e < 8) {
      first = withPoint(decimal.lead, e);
      second = (decimal.lead >> 56) | (decimal.tail << 8);
    } else {
      second = withPoint(decimal.tail, e - 8);
    }
    std::memcpy(o, &first, 8);
    std::memcpy(o + 8, &second, 8);
    return size_t(o + n + 1 - out);
  }
  // The digits followed by zeros: the layouts below copy them in pieces of
  // a fixed size (one or two moves each) and keep what they need.
  constexpr size_t kPiece = 24;
  char digits[kPiece + 24];
  std::memset(digits, '0', sizeof digits);
  int exponent = decimal.exponent, n = decimal.count;
  if (isShort) {
    std::memcpy(digits, &decimal.lead, 8);
    std::memcpy(digits + 8, &decimal.tail, 8);
  } else {
    n = significantDigits(value, precision, digits, exponent);
  }
  if (exponent > precision || exponent < -3) {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, size_t(n - 1));
      o += n - 1;
    }
    *o++ = 'E';
    o = std::to_chars(o, o + 8, exponent - 1).ptr;
    return size_t(o - out);
  }
  if (exponent <= 0) {
    std::memcpy(o, "0.000\0\0", 8);
    o += 2 - exponent;
    std::memcpy(o, digits, kPiece);
    o += n;
  } else if (n <= exponent) {
    std::memcpy(o, digits, kPiece);
    o += exponent;
  } else {
    std::memcpy(o, digits, kPiece);
    o += exponent;
    *o++ = '.';
    std::memcpy(o, digits + exponent, kPiece);
    o += n - exponent;
  }
  return size_t(o - out);
}

}  // namespace

std::string FloatToStrGeneral(double value, int precision) {
  char out[48];
  return std::string(out, formatGeneral(out, value, precision));
}

void AppendFloatToStr(std::string& text, double value) {
  char out[48];
  text.append(out, formatGeneral(out, value, 15));
}

char* FloatToChars(char* out, double value) { return out + formatGeneral(out, value, 15); }

std::string FloatToStr(double value) { return FloatToStrGeneral(value, 15); }

namespace {

using TSection = TFloatPicture::TSection;

std::vector<std::string> splitSections(const std::string& pattern) {
  std::vector<std::string> sections(1);
  char quote = 0;
  for (char c : pattern) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      sections.emplace_back();
      continue;
    }
    sections.back().push_back(c);
  }
  return sections;
}

TSection parsePicture(const std::string& section) {
  TSection pic;
  pic.empty = section.empty();
  bool afterPoint = false, inNumber = false, numberDone = false;
  std::string* literal = &pic.prefix;
  size_t i = 0;
  while (i < section.size()) {
    char c = section[i];
    if (c == '\'' || c == '"') {
      size_t end = section.find(c, i + 1);
      if (end == std::string::npos) end = section.size();
      if (inNumber) numberDone = true, inNumber = false, literal = &pic.suffix;
      literal->append(section, i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    bool placeholder = !numberDone && (c == '0' || c == '#');
    bool numberPart = !numberDone && (inNumber || placeholder) && (c == '.' || c == ',');
    if (placeholder || numberPart ||
        (!numberDone && !inNumber && c == '.' && i + 1 < section.size() &&
         (section[i + 1] == '0' || section[i + 1] == '#'))) {
      inNumber = true;
      pic.hasNumber = true;
      if (c == '.') {
        afterPoint = true;
      } else if (c == ',') {
        if (!afterPoint) pic.grouping = true;
      } else if (afterPoint) {
        ++pic.fracTotal;
        if (c == '0') pic.fracZeros = pic.fracTotal;
      } else if (c == '0') {
        ++pic.intZeros;
      }
      ++i;
      continue;
    }
    if (inNumber && (c == 'E' || c == 'e') && i + 1 < section.size() &&
        (section[i + 1] == '+' || section[i + 1] == '-')) {
      pic.hasExponent = true;
      pic.exponentChar = c;
      pic.exponentAlwaysSign = section[i + 1] == '+';
      i += 2;
      while (i < section.size() && section[i] == '0') ++pic.exponentDigits, ++i;
      numberDone = true;
      inNumber = false;
      literal = &pic.suffix;
      continue;
    }
    if (inNumber) numberDone = true, inNumber = false, literal = &pic.suffix;
    literal->push_back(c);
    ++i;
  }
  return pic;
}

constexpr int kQuickDecimals = 15;

// |value| with `decimals` decimals exactly as std::to_chars writes it, into
// out (room for 40); 0 when the scaled value cannot tell the rounding. Below
// 2^40 the scaled product errs by less than 2^-12, so a fraction further than
// 1e-3 from one half rounds as the exact value does; ties and near ties go the
// long way.
size_t quickFixed(char* out, double absValue, int decimals) {
  if (decimals > kQuickDecimals) return 0;
  const double scaled = absValue * kPowersOfTen[decimals];
  if (!(scaled < 1099511627776.0)) return 0;      // 2^40
  const double whole = double(uint64_t(scaled));  // floor, as scaled is not negative
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) <= 1e-3) return 0;
  uint64_t rounded = uint64_t(whole) + (fraction > 0.5 ? 1 : 0);
  const auto scale = uint64_t(kPowersOfTen[decimals]);
  char* o = std::to_chars(out, out + 24, rounded / scale).ptr;
  if (decimals > 0) {
    *o++ = '.';
    rounded %= scale;
    for (int k = decimals - 1; k >= 0; --k) {
      o[k] = char('0' + rounded % 10);
      rounded /= 10;
    }
    o += decimals;
  }
  return size_t(o - out);
}

void appendFixedPart(std::string& out, double absValue, const TSection& pic) {
  // Every double's fixed text with up to 60 decimals fits the stack buffer.
  char stack[400];
  std::string heap;
  const char* s = stack;
  size_t len = quickFixed(stack, absValue, pic.fracTotal);
  if (len > 0) {
  } else if (pic.fracTotal <= 60) {
    const auto r = std::to_chars(stack, stack + sizeof stack, absValue, std::chars_format::fixed, pic.fracTotal);
    len = r.ec == std::errc() ? size_t(r.ptr - stack) : 0;
  } else {
    heap = printFixed(absValue, pic.fracTotal);
    s = heap.data();
    len = heap.size();
  }
  const char* dot = static_cast<const char*>(std::memchr(s, '.', len));
  size_t intLen = dot ? size_t(dot - s) : len;
  const char* frac = dot ? dot + 1 : s + len;
  size_t fracLen = dot ? len - intLen - 1 : 0;
  while (static_cast<int>(fracLen) > pic.fracZeros && fracLen > 0 && frac[fracLen - 1] == '0') --fracLen;
  if (intLen == 1 && s[0] == '0' && pic.intZeros == 0) intLen = 0;
  const size_t pad = static_cast<int>(intLen) < pic.intZeros ? size_t(pic.intZeros) - intLen : 0;
  const size_t n = pad + intLen;
  if (pic.grouping && n > 3) {
    out.reserve(out.size() + n + n / 3 + 1 + fracLen);
    for (size_t k = 0; k < n; ++k) {
      if (k > 0 && (n - k) % 3 == 0) out.push_back(',');
      out.push_back(k < pad ? '0' : s[k - pad]);
    }
  } else {
    out.append(pad, '0');
    out.append(s, intLen);
  }
  if (fracLen > 0) {
    out.push_back('.');
    out.append(frac, fracLen);
  }
}

void appendScientificPart(std::string& out, double absValue, const TSection& pic) {
  int intDigits = pic.intZeros > 0 ? pic.intZeros : 1;
  int exponent = 0;
  double mantissa = absValue;
  if (absValue != 0) {
    exponent = static_cast<int>(std::floor(std::log10(absValue))) - (intDigits - 1);
    mantissa = absValue / std::pow(10.0, exponent);
    // Rounding may carry into another digit.
    const std::string rounded = printFixed(mantissa, pic.fracTotal);
    if (strtod_l(rounded.c_str(), nullptr, cLocale()) >= std::pow(10.0, intDigits)) {
      ++exponent;
      mantissa = absValue / std::pow(10.0, exponent);
    }
  }
  TSection fixed = pic;
  fixed.grouping = false;
  appendFixedPart(out, mantissa, fixed);
  out += pic.exponentChar;
  if (exponent < 0)
    out += '-';
  else if (pic.exponentAlwaysSign)
    out += '+';
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, std::abs(exponent)).ptr;
  const int count = int(end - digits);
  if (count < pic.exponentDigits) out.append(size_t(pic.exponentDigits - count), '0');
  out.append(digits, size_t(end - digits));
}

}  // namespace

TFloatPicture::TFloatPicture(const std::string& pattern) : pattern_(pattern) {
  const std::vector<std::string> sections = splitSections(pattern);
  count_ = std::min<size_t>(sections.size(), 3);
  for (size_t i = 0; i < count_; ++i) sections_[i] = parsePicture(sections[i]);
}

void TFloatPicture::AppendTo(std::string& text, double value) const {
  if (std::isnan(value)) {
    text += "NAN";
    return;
  }
  if (std::isinf(value)) {
    text += value > 0 ? "INF" : "-INF";
    return;
  }
  if (pattern_.empty()) {
    AppendFloatToStr(text, value);
    return;
  }
  size_t index = 0;
  bool useMinus = true;
  if (value < 0 && count_ > 1 && !sections_[1].empty) {
    index = 1;
    useMinus = false;
  } else if (value == 0 && count_ > 2 && !sections_[2].empty) {
    index = 2;
  }
  const TSection& pic = sections_[index];
  text += pic.prefix;
  if (pic.hasNumber) {
    const size_t signAt = text.size();
    if (pic.hasExponent)
      appendScientificPart(text, std::fabs(value), pic);
    else
      appendFixedPart(text, std::fabs(value), pic);
    if (value < 0 && useMinus) {
      // A value that rounds to zero is written without its sign.
      size_t end = text.size();
      if (pic.hasExponent) end = text.find(pic.exponentChar, signAt);
      if (text.find_first_of("123456789", signAt) < end) text.insert(signAt, 1, '-');
    }
  }
  text += pic.suffix;
}

std::string TFloatPicture::Format(double value) const {
  std::string text;
  AppendTo(text, value);
  return text;
}

std::string FormatFloat(const std::string& pattern, double value) {
  // Callers format many values with one picture: it is parsed once per thread.
  thread_local std::unique_ptr<TFloatPicture> picture;
  if (!picture || picture->Pattern() != pattern) picture = std::make_unique<TFloatPicture>(pattern);
  return picture->Format(value);
}

bool TryStrToFloat(const std::string& text, double& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  // Only plain decimal forms: no hex floats, no "inf"/"nan" words, no locale.
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  const char* begin = t.c_str();
  char* end = nullptr;
  errno = 0;
  double v = strtod_l(begin, &end, cLocale());
  if (end != begin + t.size()) return false;
  if (errno == ERANGE && std::isinf(v)) return false;
  value = v;
  return true;
}

double StrToFloatDef(const std::string& text, double fallback) {
  double v;
  return TryStrToFloat(text, v) ? v : fallback;
}

double StrToFloat(const std::string& text) {
  double v;
  if (!TryStrToFloat(text, v)) throw EConvertError("'" + text + "' is not a valid floating point value");
  return v;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string WholeNumberToStr(long double value) {
  // A long double holds every 64-bit integer exactly; a double only those up to 2^53.
  if (value == std::trunc(value)) {
    if (value >= 0 && value < 0x1p64L) return std::to_string(static_cast<uint64_t>(value));
    if (value < 0 && value >= -0x1p63L) return std::to_string(static_cast<int64_t>(value));
  }
  return FloatToStr(static_cast<double>(value));
}

bool WholeNumberBits(double value, uint64_t& bits) {
  if (value != std::trunc(value)) return false;
  if (value >= -0x1p63 && value < 0x1p63) {
    bits = static_cast<uint64_t>(static_cast<int64_t>(value));
    return true;
  }
  if (value >= 0x1p63 && value < 0x1p64) {
    bits = static_cast<uint64_t>(value);
    return true;
  }
  return false;
}

bool TryStrToInt64(const std::string& text, int64_t& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  bool negative = false;
  size_t i = 0;
  if (t[0] == '-' || t[0] == '+') {
    negative = t[0] == '-';
    i = 1;
  }
  int base = 10;
  if (i < t.size() && t[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= t.size()) return false;
  uint64_t acc = 0;
  const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  for (; i < t.size(); ++i) {
    char c = t[i];
    const int d = HexDigitValue(c);
    if (d < 0 || d >= base) return false;
    if (acc > (limit - d) / base) {
      // Hexadecimal texts may spell the full 64-bit pattern.
      if (base == 16 && !negative && acc <= (std::numeric_limits<uint64_t>::max() - d) / 16) {
        acc = acc * 16 + d;
        continue;
      }
      return false;
    }
    acc = acc * base + d;
  }
  value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

bool TryStrToInt(const std::string& text, int32_t& value) {
  int64_t v;
  if (!TryStrToInt64(text, v)) return false;
  std::string t = Trim(text);
  bool hex = t.find('$') != std::string::npos || t.find("0x") != std::string::npos || t.find("0X") != std::string::npos;
  if (hex && v >= 0 && v <= 0xFFFFFFFFll) {
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToIntDef(const std::string& text, int32_t fallback) {
  int32_t v;
  return TryStrToInt(text, v) ? v : fallback;
}

int64_t StrToInt64Def(const std::string& text, int64_t fallback) {
  int64_t v;
  return TryStrToInt64(text, v) ? v : fallback;
}

int32_t StrToInt(const std::string& text) {
  int32_t v;
  if (!TryStrToInt(text, v)) throw EConvertError("'" + text + "' is not a valid integer value");
  return v;
}

std::string IntToHex(uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
  std::string s = buf;
  while (static_cast<int>(s.size()) < digits) s.insert(s.begin(), '0');
  return s;
}

int64_t Round(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

std::string TrimLeft(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  return text.substr(i);
}

std::string TrimRight(const std::string& text) {
  size_t n = text.size();
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ') --n;
  return text.substr(0, n);
}

std::string Trim(const std::string& text) { return TrimRight(TrimLeft(text)); }

std::string UpperCase(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string LowerCase(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
