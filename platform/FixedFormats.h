#pragma once
// Numbers as text, the same on every system locale: "." as decimal separator,
// no thousands separator. Every number that goes into or comes out of a file,
// a formula or a parameter text passes through these routines, never through
// the process locale.
#include <cstdint>
#include <stdexcept>
#include <string>

// The fixed format settings the program installs for itself.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = 0;  // none
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "dd/mm/yy";
  std::string LongDateFormat = "dd/mm/yy";
  std::string ShortTimeFormat = "hh:mm";
  std::string LongTimeFormat = "hh:mm";
};

// The one set of fixed formats; it never changes.
const TFormatSettings& FixedFormatSettings();

// Raised by the converting routines that have no "Try" or "Def" form.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// General format: the shortest text with up to `precision` significant digits,
// no trailing zeros, exponent form ("1E-5", "1.5E20") for very small or large
// values. FloatToStr uses 15 digits. NaN gives "NAN", infinities "INF"/"-INF".
std::string FloatToStr(double value);
// FloatToStr's text appended to `text`.
void AppendFloatToStr(std::string& text, double value);
// FloatToStr's text written to out, which has room for kFloatToStrRoom
// characters; answers the end of the text.
constexpr size_t kFloatToStrRoom = 48;
char* FloatToChars(char* out, double value);
std::string FloatToStrGeneral(double value, int precision);
// A whole number of up to 64 bits (either sign) with every digit, as an
// integer channel's values are written; any other value as FloatToStr.
std::string WholeNumberToStr(long double value);
// The 64 bits of a whole number that a signed or an unsigned 64-bit integer
// holds, a negative one as its two's complement, for its hexadecimal form;
// false for any other value (a fraction, one beyond both ranges, NaN).
bool WholeNumberBits(double value, uint64_t& bits);

// Picture format with "0" (digit), "#" (optional digit), "." (decimal point),
// "," (thousands grouping), "E+"/"E-"/"e+"/"e-" (exponent), quoted literals and
// up to three sections "positive;negative;zero". Any other character is copied.
// Example: FormatFloat("Time: 00000.000 sec", 1.5) == "Time: 00001.500 sec".
std::string FormatFloat(const std::string& pattern, double value);

// A FormatFloat picture parsed once, for the many values of a column.
class TFloatPicture {
 public:
  explicit TFloatPicture(const std::string& pattern);
  // FormatFloat(pattern, value) appended to text.
  void AppendTo(std::string& text, double value) const;
  std::string Format(double value) const;
  const std::string& Pattern() const { return pattern_; }

  // One section of a picture: literal text before and after the number and
  // the number's own picture.
  struct TSection {
    std::string prefix, suffix;
    bool empty = true;      // the section's text was empty
    int intZeros = 0;       // "0" before the decimal point
    bool grouping = false;  // "," among the integer placeholders
    int fracZeros = 0;      // "0" after the point, up to the last "0"
    int fracTotal = 0;      // "0" and "#" after the point
    bool hasExponent = false;
    bool exponentAlwaysSign = false;  // "E+"
    char exponentChar = 'E';
    int exponentDigits = 0;
    bool hasNumber = false;
  };

 private:
  std::string pattern_;
  TSection sections_[3];
  size_t count_ = 0;
};

// Text to number with "." as separator. Leading and trailing blanks are
// allowed; anything else that is not part of the number makes the text invalid.
bool TryStrToFloat(const std::string& text, double& value);
double StrToFloatDef(const std::string& text, double fallback);
double StrToFloat(const std::string& text);  // throws EConvertError

// Integers: decimal with optional sign, or hexadecimal written "$1F" or "0x1F".
std::string IntToStr(int64_t value);
bool TryStrToInt(const std::string& text, int32_t& value);
bool TryStrToInt64(const std::string& text, int64_t& value);
int32_t StrToIntDef(const std::string& text, int32_t fallback);
int64_t StrToInt64Def(const std::string& text, int64_t fallback);
int32_t StrToInt(const std::string& text);  // throws EConvertError
// Upper-case hexadecimal, at least `digits` wide.
std::string IntToHex(uint64_t value, int digits);

// Rounding to the nearest integer, ties to even.
int64_t Round(double value);

// Small text helpers used with the formats above.
std::string Trim(const std::string& text);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
std::string UpperCase(const std::string& text);  // ASCII letters only
std::string LowerCase(const std::string& text);
bool SameText(const std::string& a, const std::string& b);  // ASCII case-insensitive
