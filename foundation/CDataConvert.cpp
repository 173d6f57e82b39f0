/*
 * Turns type labels, byte order and bit count into a numeric type code with its byte count, and a
 * linear formula into a scale and an offset. The label and bit count setters each rerun
 * UpdateTypeCode, so the code follows what has been set so far. SetFormula has ParseLinearTerm
 * take numerator and denominator apart; GetFormula goes the other way and builds its text from
 * scale and offset, not from the stored text.
 */
#include "foundation/CDataConvert.h"

#include "platform/FixedFormats.h"

namespace {

// The formula that leaves values as they are. Assigned from a string rather
// than a literal: GCC 12 at -O3 warns of an overlap in the library's literal
// assignment that cannot happen (-Wrestrict).
const std::string kIdentity = "x";

bool isDigitOrPoint(char c) { return (c >= '0' && c <= '9') || c == '.'; }
bool isExponentMark(char c) { return c == 'e' || c == 'E'; }
bool isSign(char c) { return c == '+' || c == '-'; }

// Number characters: digits and the decimal point, a sign right after an
// exponent mark, an exponent mark right before a sign.
bool isNumberChar(const std::string& s, size_t i) {
  // In 2e-3 the e counts because a sign follows it, and the minus because the e precedes it; in
  // 5-2 the minus ends the number.
  char c = s[i];
  if (isDigitOrPoint(c)) return true;
  if (isSign(c)) return i > 0 && isExponentMark(s[i - 1]);
  if (isExponentMark(c)) return i + 1 < s.size() && isSign(s[i + 1]);
  return false;
}

void eraseFirst(std::string& s, const std::string& what) {
  if (what.empty()) return;
  size_t p = s.find(what);
  if (p != std::string::npos) s.erase(p, what.size());
}

}  // namespace

TDataConvert::TDataConvert() : parser_(std::make_unique<TExpressionParser>()) {}

TDataConvert::~TDataConvert() = default;

void TDataConvert::SetDatatypeLabel(const std::string& label) {
  datatypeLabel_ = label;
  UpdateTypeCode();
}

void TDataConvert::SetEndianLabel(const std::string& label) {
  endianLabel_ = label;
  UpdateTypeCode();
}

void TDataConvert::SetNoOfBits(uint16_t bits) {
  noOfBits_ = bits;
  UpdateTypeCode();
}

void TDataConvert::SetPrecision(int32_t precision) {
  precision_ = precision;
  // Precision 3 gives "0.###"; zero or a negative precision gives just "0.".
  precisionFormat_ = "0." + std::string(precision > 0 ? static_cast<size_t>(precision) : 0, '#');
}

bool TDataConvert::IsSignedType() const {
  return TypeCode == 1 || TypeCode == 3 || TypeCode == 5 || TypeCode == 7 || TypeCode == 9;
}

void TDataConvert::setLongWord(int32_t lsbFirstCode, bool msbFirst) {
  // The MSB codes lie two above the LSB ones: 6 becomes 8 and 7 becomes 9. Size, not the bit
  // count, decides between three and four bytes.
  TypeCode = msbFirst ? lsbFirstCode + 2 : lsbFirstCode;
  ByteCount = Size == 3 ? 3 : 4;
  RawData.resize(ByteCount);
}

void TDataConvert::UpdateTypeCode() {
  // Only this exact label means MSB first; every other text, an empty one included, selects the
  // LSB codes.
  const bool msb = endianLabel_ == "MSB First";
  const std::string& t = datatypeLabel_;
  auto set = [&](int32_t code, uint8_t bytes) {
    TypeCode = code;
    ByteCount = bytes;
    RawData.resize(bytes);
  };
  // Rounds up to whole bytes: 12 bits give 2, so a Signed value with MSB First gets code 5.
  const int n = (noOfBits_ + 7) / 8;
  if (t == "Raw Data") {
    set(17, Size);
  } else if (t == "ASCII") {
    TypeCode = 16;
    ByteCount = Size;
  } else if (t == "DTC") {
    set(15, 4);
  } else if (t == "Bitfield") {
    set(14, 1);
  } else if (t == "Unsigned Byte") {
    set(0, 1);
  } else if (t == "Signed Byte") {
    set(1, 1);
  } else if (t == "Unsigned Word") {
    set(msb ? 4 : 2, 2);
  } else if (t == "Signed Word") {
    set(msb ? 5 : 3, 2);
  } else if (t == "Unsigned Long Word") {
    setLongWord(6, msb);
  } else if (t == "Signed Long Word") {
    setLongWord(7, msb);
  } else if (t == "Half-Precision Float") {
    set(msb ? 19 : 18, 2);
  } else if (t == "Single-Precision Float") {
    set(msb ? 11 : 10, 4);
  } else if (t == "Double-Precision Float") {
    set(msb ? 13 : 12, 8);
  } else if (t == "Signed") {
    if (n == 1)
      set(1, 1);
    else if (n == 2)
      set(msb ? 5 : 3, 2);
    else if (n == 3 || n == 4)
      setLongWord(7, msb);
    else
      ByteCount = static_cast<uint8_t>(n);
  } else if (t == "Unsigned") {
    if (n == 1)
      set(0, 1);
    else if (n == 2)
      set(msb ? 4 : 2, 2);
    else if (n == 3 || n == 4)
      setLongWord(6, msb);
    else
      ByteCount = static_cast<uint8_t>(n);
  } else if (t == "IEEE Float") {
    if (n == 2)
      set(msb ? 19 : 18, 2);
    else if (n == 4)
      set(msb ? 11 : 10, 4);
    else if (n == 8)
      set(msb ? 13 : 12, 8);
    else
      ByteCount = static_cast<uint8_t>(n);
  } else if (t == "SPN") {
    TypeCode = 20;
  } else {
    RawData.resize(ByteCount);
  }
}

// Reads text as a*x+b by cutting out each part once it is understood, so that only the offset is
// left at the end. For 2*x+5 the steps leave *x+5, x+5, +5 and 5, giving a = 2 and b = 5.
void TDataConvert::ParseLinearTerm(const std::string& text, double& a, double& b) {
  a = 1;
  b = 0;
  std::string s;
  for (char c : text)
    if (c != '(' && c != ')') s.push_back(c);
  size_t px = s.find('x');
  size_t ps = s.find('*');
  if (ps != std::string::npos && px != std::string::npos && px < ps) {
    // x*k
    size_t i = ps + 1;
    std::string coef;
    if (i < s.size() && s[i] == '-') coef.push_back(s[i++]);
    while (i < s.size() && isNumberChar(s, i)) coef.push_back(s[i++]);
    a = StrToFloat(coef);
    eraseFirst(s, coef);
    eraseFirst(s, "*");
  } else if (ps != std::string::npos && (px == std::string::npos || ps < px)) {
    // k*x
    size_t start = ps;
    while (start > 0 && isNumberChar(s, start - 1)) --start;
    // In 5-2*x the walk back from the star stops at 2; the minus before it is then taken into the
    // factor, giving a = -2 and b = 5.
    std::string coef = s.substr(start, ps - start);
    if (start > 0 && s[start - 1] == '-') coef.insert(coef.begin(), '-');
    a = StrToFloat(coef);
    eraseFirst(s, coef);
    eraseFirst(s, "*");
  }
  // Searched again because the cuts may have moved the x. Without an x the term is constant and a
  // must be 0; -x*2 arrives here as -x with a = 2 and leaves with a = -2.
  px = s.find('x');
  if (px == std::string::npos) {
    a = 0;
  } else if (px > 0 && s[px - 1] == '-') {
    eraseFirst(s, "-x");
    a = -a;
  }
  eraseFirst(s, "x");
  eraseFirst(s, "+");
  b = StrToFloatDef(s, 0);
}

void TDataConvert::SetFormula(const std::string& text) {
  std::string given = text;
  if (!parser_->SetExpression(given)) given = kIdentity;
  formulaText_ = given;
  double a = 1, b = 0, c = 0, d = 1;
  try {
    std::string s;
    for (char ch : given)
      if (ch != ' ') s.push_back(ch);
    s = LowerCase(s);
    if (s.empty()) s = kIdentity;
    if (s != "x" && s.size() > 2) {
      size_t slash = s.find('/');
      std::string numerator = slash == std::string::npos ? s : s.substr(0, slash);
      std::string denominator = slash == std::string::npos ? std::string() : s.substr(slash + 1);
      // (2*x+4)/8 gives a = 2, b = 4 and d = 8, so the scale becomes 0.25 and the offset 0.5.
      ParseLinearTerm(numerator, a, b);
      if (!denominator.empty()) ParseLinearTerm(denominator, c, d);
    }
    FormulaScale = a;
    FormulaOffset = b;
    formulaText_ = s;
    if (!parser_->SetExpression(s)) throw EConvertError("formula rejected");
    if (d != 0) {
      FormulaScale = a / d;
      FormulaOffset = b / d;
    }
  } catch (const EConvertError&) {
    FormulaScale = 1;
    FormulaOffset = 0;
  }
}

std::string TDataConvert::GetFormula() const {
  std::string out = FormulaScale != 1 ? FloatToStr(FormulaScale) + "*x" : "x";
  // A negative offset brings its own sign: scale 2 and offset -3 give 2*x-3.
  if (FormulaOffset > 0) out += '+';
  if (FormulaOffset > 0 || FormulaOffset < 0) out += FloatToStr(FormulaOffset);
  return out;
}

std::string TDataConvert::TableLineName(const std::string& line) {
  // Splits at the first equals sign, so 1=A=B has the name 1 and the value A=B; a line without one
  // is all name.
  size_t eq = line.find('=');
  return eq == std::string::npos ? line : line.substr(0, eq);
}

std::string TDataConvert::TableLineValue(const std::string& line) {
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}
