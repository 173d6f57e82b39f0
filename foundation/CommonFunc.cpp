#include "foundation/CommonFunc.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/HexDigits.h"

namespace {

bool isDigitRunChar(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// The first run of digit-run (or hex) characters in scan order, built in text
// order; blanking as the extraction routines describe.
std::string runOf(std::string& text, bool blank, bool forward, bool hex) {
  const std::string copy = text;
  const int n = static_cast<int>(copy.size());
  std::string run;
  bool started = false;
  for (int k = 0; k < n; ++k) {
    int i = forward ? k : n - 1 - k;
    char c = copy[static_cast<size_t>(i)];
    bool member = hex ? IsHexDigit(c) : isDigitRunChar(c);
    if (member) {
      started = true;
      if (forward)
        run.push_back(c);
      else
        run.insert(run.begin(), c);
    } else if (started) {
      break;
    }
    if (blank) text[static_cast<size_t>(i)] = ' ';
  }
  return run;
}

int32_t integerOf(const std::string& run) {
  int64_t v;
  if (run.empty() || !TryStrToInt64(run, v) || run.find_first_of("$xX") != std::string::npos) return NoNumber;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

std::string withoutFirstMinus(std::string run) {
  size_t p = run.find('-');
  if (p != std::string::npos) run.erase(p, 1);
  return run;
}

// Every "$" as one space, every "0x" (any case) as two.
void blankHexMarks(std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$') text[i] = ' ';
    if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X'))
      text[i] = text[i + 1] = ' ';
  }
}

}  // namespace

std::string ExtractDigits(std::string& Text, bool blank, bool forward) { return runOf(Text, blank, forward, false); }

int32_t ExtractInteger(std::string& Text, bool blank, bool forward) {
  return integerOf(ExtractDigits(Text, blank, forward));
}

int32_t ExtractUnsignedInteger(std::string& Text, bool blank, bool forward) {
  return integerOf(withoutFirstMinus(ExtractDigits(Text, blank, forward)));
}

int32_t ExtractHexNumber(std::string& Text, bool blank, bool forward) {
  if (blank) blankHexMarks(Text);
  std::string run = runOf(Text, blank, forward, true);
  if (run.empty()) return NoNumber;
  uint64_t v = 0;
  for (char c : run) {
    const int d = HexDigitValue(c);
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return NoNumber;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

bool IsHexText(const std::string& text, bool fallback) {
  std::string t = text;
  blankHexMarks(t);
  t = Trim(t);
  if (t.empty()) return fallback;
  return std::all_of(t.begin(), t.end(), IsHexDigit);
}

double ExtractFloat(std::string& Text, bool forward, bool isSigned) {
  double result = std::numeric_limits<double>::infinity();
  Text = Trim(Text);
  bool negative = false;
  if (isSigned && !Text.empty() && Text[0] == '-') {
    negative = true;
    Text.erase(0, 1);
  }
  if (forward) {
    std::string run = ExtractDigits(Text, true, true);
    int32_t integer = integerOf(run);
    Text = Trim(Text);
    if (Text.empty()) {
      if (!run.empty()) result = integer;
    } else {
      result = integer;
      if (Text[0] == '.') {
        std::string fraction = ExtractDigits(Text, true, true);
        if (!run.empty() && !fraction.empty()) result = StrToFloat(IntToStr(integer) + "." + fraction);
      }
    }
  } else {
    std::string run = ExtractDigits(Text, true, false);
    Text = Trim(Text);
    if (Text.empty() && !run.empty()) {
      result = StrToFloat(run);
    } else if (Text.empty() || Text.find('.') == Text.size() - 1) {
      std::string intRun = withoutFirstMinus(ExtractDigits(Text, true, false));
      if (!intRun.empty() && !run.empty()) result = StrToFloat(IntToStr(integerOf(intRun)) + "." + run);
    }
  }
  return negative ? -result : result;
}

std::string SplitAtSeparator(std::string& Text, const std::string& separator, bool direct, bool swap) {
  std::string work = Text;
  if (!direct) std::reverse(work.begin(), work.end());
  size_t pos = separator.empty() ? std::string::npos : work.rfind(separator);
  if (pos == std::string::npos) return std::string();
  std::string part = work.substr(0, pos);
  std::string rest = work.substr(pos + 1);
  if (!direct) {
    std::reverse(part.begin(), part.end());
    std::reverse(rest.begin(), rest.end());
  }
  part = Trim(part);
  Text = rest;
  if (swap && !part.empty()) std::swap(Text, part);
  return part;
}

std::string GetKeyValue(std::string_view text, const std::string& key, const std::string& fallback) {
  size_t p = key.empty() ? std::string_view::npos : text.find(key);
  if (p == std::string_view::npos) return fallback;
  size_t start = p + key.size() + 1;
  std::string rest = start < text.size() ? std::string(text.substr(start)) : std::string();
  size_t comma = rest.find(',');
  if (comma != std::string::npos) rest.resize(comma);
  return TrimLeft(rest);
}

void SetBit(uint32_t& value, int n) { value |= 1u << (n & 31); }
void ClearBit(uint32_t& value, int n) { value &= ~(1u << (n & 31)); }
bool IsBitSet(uint32_t value, int n) { return (value >> (n & 31)) & 1u; }
bool IsByteBitSet(uint8_t value, int n) { return (static_cast<uint32_t>(value) >> (n & 31)) & 1u; }

void SplitLongWord(uint32_t value, uint8_t& b0, uint8_t& b1, uint8_t& b2, uint8_t& b3) {
  b0 = static_cast<uint8_t>(value);
  b1 = static_cast<uint8_t>(value >> 8);
  b2 = static_cast<uint8_t>(value >> 16);
  b3 = static_cast<uint8_t>(value >> 24);
}

void SplitWord(uint16_t value, uint8_t& low, uint8_t& high) {
  low = static_cast<uint8_t>(value);
  high = static_cast<uint8_t>(value >> 8);
}

uint32_t MakeLongWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return b0 | static_cast<uint32_t>(b1) << 8 | static_cast<uint32_t>(b2) << 16 | static_cast<uint32_t>(b3) << 24;
}

uint8_t HexPairToByte(const std::string& text, int n) {
  size_t start = n >= 1 ? static_cast<size_t>(2 * n - 2) : text.size();
  std::string pair = start < text.size() ? text.substr(start, 2) : std::string();
  return static_cast<uint8_t>(ExtractHexNumber(pair, false, false) & 0xFF);
}

void HexToBytes4(const std::string& text, uint8_t& p1, uint8_t& p2, uint8_t& p3, uint8_t& p4) {
  p1 = HexPairToByte(text, 1);
  p2 = HexPairToByte(text, 2);
  p3 = HexPairToByte(text, 3);
  p4 = HexPairToByte(text, 4);
}

std::string FloatToSignedStr(double value) { return (value > 0 ? "+" : "") + FloatToStr(value); }

std::string QuoteText(const std::string& text) { return "'" + text + "'"; }

std::string QuoteTextComma(const std::string& text) { return "'" + text + "', "; }

void ListFilesByExtension(const std::string& folder, const std::string& extension, std::vector<std::string>& list,
                          bool append) {
  std::string ext = extension;
  if (size_t p = ext.find('.'); p != std::string::npos) ext.erase(p, 1);
  if (size_t p = ext.find('*'); p != std::string::npos) ext.erase(p, 1);
  const std::string dotExt = "." + LowerCase(ext);
  std::vector<std::string> names;
  if (!ListFolder(folder, names)) return;
  std::sort(names.begin(), names.end());
  for (const std::string& entry : names) {
    std::string lower = LowerCase(entry);
    if (lower.size() < dotExt.size() || lower.compare(lower.size() - dotExt.size(), dotExt.size(), dotExt) != 0)
      continue;
    // Every occurrence of the extension goes, in any case.
    std::string name;
    for (size_t i = 0; i < entry.size();) {
      if (LowerCase(entry.substr(i, dotExt.size())) == dotExt) {
        i += dotExt.size();
      } else {
        name.push_back(entry[i++]);
      }
    }
    if (append) name += dotExt;
    if (!name.empty() && name != "." && name != "..") list.push_back(name);
  }
}

std::string GetParentFolder(const std::string& path) {
  return IncludeTrailingPathDelimiter(ExpandFileName(IncludeTrailingPathDelimiter(path) + ".."));
}
