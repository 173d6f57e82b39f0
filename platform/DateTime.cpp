/*
 * Converts between calendar fields and a TDateTime, a count of days from 1899-12-30 whose fraction
 * is the time of day, and formats such values as text. Encoding goes through daysFromCivil;
 * decoding goes through split, which separates day and milliseconds and turns away values outside
 * the calendar. Before 1899-12-30 the fraction still counts forward from midnight, so the encoder
 * and split must treat the sign alike. FormatDateTime decodes the value once and then walks its
 * pattern from left to right.
 */
#include "platform/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace {

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table directly.
int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 0001-01-01 to the date, proleptic Gregorian.
int64_t daysFromCivil(int year, int month, int day) {
  // Counts the complete years before this one. For 1899-12-30 that is 1898 years or 693230 days,
  // then 334 for January to November and 29 for the days before the 30th: 693593.
  int64_t y = year - 1;
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += daysInMonth(year, m);
  return days + day - 1;
}

// 1899-12-30 counted from 0001-01-01.
const int64_t kEpochDays = daysFromCivil(1899, 12, 30);

// The values of the calendar (0001-01-01 to 9999-12-31) with a day to spare
// either side. No whole number of days stands for a value outside it (NaN,
// infinities, 1e20): it has no date and no time of day.
constexpr double kFirstDay = -693594.0, kLastDay = 2958467.0;
// Both comparisons are false for NaN, so it is refused without a test of its own.
bool inCalendar(TDateTime value) { return value > kFirstDay && value < kLastDay; }

// Whole days and milliseconds of the day; negative values keep their time of
// day counted forward from midnight. False, with both 0, outside the calendar.
bool split(TDateTime value, int64_t& days, int64_t& msOfDay) {
  days = msOfDay = 0;
  if (!inCalendar(value)) return false;
  // Truncation goes towards zero, so -1.25 splits into day -1 and a fraction of 0.25: 06:00 on
  // 1899-12-29.
  double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  int64_t ms = static_cast<int64_t>(std::llround(frac * MSecsPerDay));
  days = static_cast<int64_t>(whole);
  // Rounding can reach a full day: 1.9999999999 gives 86400000 ms, which becomes day 2 at midnight
  // rather than an hour of 24.
  if (ms >= static_cast<int64_t>(MSecsPerDay)) {
    ms -= static_cast<int64_t>(MSecsPerDay);
    days += value < 0 ? -1 : 1;
  }
  msOfDay = ms;
  return true;
}

const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
// Sunday comes first to match DayOfWeek, whose result less 1 is the index.
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string padded(int value, int width) {
  std::string s = std::to_string(value);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
  // The month is tested before daysInMonth is called, which keeps its table index in range.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second, int msec) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && msec >= 0 && msec < 1000;
}

// On failure the result is left untouched; EncodeDate relies on this to return 0 for an invalid
// date, which is also the value of 1899-12-30.
bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (!IsValidDate(year, month, day)) return false;
  result = static_cast<double>(daysFromCivil(year, month, day) - kEpochDays);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
  if (!IsValidTime(hour, minute, second, msec)) return false;
  // 06:00 is 21600000 ms and gives 0.25.
  result = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r = 0;
  TryEncodeDate(year, month, day, r);
  return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime r = 0;
  TryEncodeTime(hour, minute, second, msec, r);
  return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  TDateTime d = EncodeDate(year, month, day);
  TDateTime t = EncodeTime(hour, minute, second, msec);
  // Before day 0 the time is subtracted, so that split finds it again: 1899-12-29 at 06:00 is -1 -
  // 0.25 = -1.25.
  return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int64_t days, ms;
  const bool dated = split(value, days, ms);
  int64_t n = days + kEpochDays;  // days since 0001-01-01
  // The spare day before 0001-01-01 passes split but gives a negative count here. All three fields
  // are then 0, which IsValidDate refuses.
  if (!dated || n < 0) {
    year = month = day = 0;
    return;
  }
  // Peels off cycles of 400, 100, 4 and 1 years, of 146097, 36524, 1461 and 365 days. The last day
  // of a 400-year or 4-year cycle would divide to 4, so it is held at 3: 2000-12-31 leaves 146096,
  // and 146096 / 36524 is 4. Without the limit that day would fall into the next year.
  int64_t y400 = n / 146097;
  n %= 146097;
  int64_t y100 = n / 36524;
  if (y100 == 4) y100 = 3;
  n -= y100 * 36524;
  int64_t y4 = n / 1461;
  n %= 1461;
  int64_t y1 = n / 365;
  if (y1 == 4) y1 = 3;
  n -= y1 * 365;
  year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  month = 1;
  while (n >= daysInMonth(year, month)) n -= daysInMonth(year, month++);
  day = static_cast<int>(n + 1);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  int64_t days, ms;
  // Outside the calendar split sets ms to 0, so the time reads as midnight.
  split(value, days, ms);
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

// Returns 1 for Sunday to 7 for Saturday.
int DayOfWeek(TDateTime value) {
  int64_t days, ms;
  split(value, days, ms);
  // 1899-12-30 was a Saturday.
  int64_t d = (days + 6) % 7;
  // The remainder keeps the sign of a negative day: day -8 gives -2, then 5, and the result is 6,
  // a Friday.
  if (d < 0) d += 7;
  return static_cast<int>(d) + 1;
}

TDateTime UnixMsToDateTime(int64_t msSinceEpoch) { return UnixDateDelta + msSinceEpoch / MSecsPerDay; }

// Rounds to the nearest millisecond because most day fractions have no exact binary form;
// truncation could lose one.
int64_t DateTimeToUnixMs(TDateTime value) { return std::llround((value - UnixDateDelta) * MSecsPerDay); }

double MilliSecondsBetween(TDateTime a, TDateTime b) { return std::fabs(a - b) * MSecsPerDay; }

TDateTime IncMilliSecond(TDateTime value, int64_t ms) { return value + ms / MSecsPerDay; }

// Returns local wall-clock time, not UTC. The offset in force at this moment is added before the
// conversion, so DateTimeToUnixMs of the result differs from the real Unix time by that offset.
TDateTime Now() {
  auto now = std::chrono::system_clock::now();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  return UnixMsToDateTime(ms + static_cast<int64_t>(local.tm_gmtoff) * 1000);
}

std::string FormatDateTime(const std::string& pattern, TDateTime value) {
  // A value outside the calendar has no date to show.
  if (!inCalendar(value)) return {};
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  // The spare day at either end passes inCalendar but decodes to year 0 or 10000. Stopping here
  // also keeps the month a valid index for the name tables.
  if (!IsValidDate(year, month, day)) return {};
  DecodeTime(value, hour, minute, second, msec);
  std::string out;
  // Decides whether m or mm means minutes or the month. Separators and literal text leave it set,
  // so mm is minutes in hh:mm but the month in mm/dd.
  bool lastWasHour = false;
  size_t i = 0;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  auto runOf = [&](char c) {
    size_t n = 0;
    while (i + n < pattern.size() && lower(pattern[i + n]) == c) ++n;
    return n;
  };
  // Looked up before the main walk, because the marker usually follows the hour that it switches
  // to a 12-hour clock.
  bool ampm = false;
  for (size_t k = 0; k + 4 < pattern.size() + 1; ++k)
    if (lower(pattern[k]) == 'a' && pattern.compare(k, 5, "am/pm") == 0) ampm = true;
  while (i < pattern.size()) {
    char c = lower(pattern[i]);
    if (pattern[i] == '\'' || pattern[i] == '"') {
      size_t end = pattern.find(pattern[i], i + 1);
      // An unclosed quote takes the rest of the pattern as literal text.
      if (end == std::string::npos) end = pattern.size();
      out.append(pattern, i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    if (c == 'y') {
      size_t n = runOf('y');
      // One or two letters give two digits, more give four: 2024 is 24 for yy and 2024 for yyyy.
      out += n <= 2 ? padded(year % 100, 2) : padded(year, 4);
      i += n;
      lastWasHour = false;
    } else if (c == 'm') {
      size_t n = runOf('m');
      if (lastWasHour && n <= 2) {
        out += n == 1 ? std::to_string(minute) : padded(minute, 2);
      } else if (n == 1) {
        out += std::to_string(month);
      } else if (n == 2) {
        out += padded(month, 2);
      } else if (n == 3) {
        out += kShortMonths[month - 1];
      } else {
        out += kLongMonths[month - 1];
      }
      i += n;
      lastWasHour = false;
    } else if (c == 'd') {
      size_t n = runOf('d');
      if (n == 1)
        out += std::to_string(day);
      else if (n == 2)
        out += padded(day, 2);
      else if (n == 3)
        out += kShortDays[DayOfWeek(value) - 1];
      else
        out += kLongDays[DayOfWeek(value) - 1];
      i += n;
      lastWasHour = false;
    } else if (c == 'h') {
      size_t n = runOf('h');
      int h = hour;
      // Hours 0 and 12 both show as 12, and 13 shows as 1.
      if (ampm) h = hour % 12 == 0 ? 12 : hour % 12;
      out += n == 1 ? std::to_string(h) : padded(h, 2);
      i += n;
      lastWasHour = true;
    } else if (c == 'n') {
      size_t n = runOf('n');
      out += n == 1 ? std::to_string(minute) : padded(minute, 2);
      i += n;
      lastWasHour = false;
    } else if (c == 's') {
      size_t n = runOf('s');
      out += n == 1 ? std::to_string(second) : padded(second, 2);
      i += n;
      lastWasHour = false;
    } else if (c == 'z') {
      size_t n = runOf('z');
      // Two or more letters pad to three digits, so 7 ms is 007 and reads correctly after a
      // decimal point.
      out += n == 1 ? std::to_string(msec) : padded(msec, 3);
      i += n;
      lastWasHour = false;
    } else if (c == 'a' && pattern.compare(i, 5, "am/pm") == 0) {
      out += hour < 12 ? "am" : "pm";
      i += 5;
    } else if (c == '/') {
      out += FixedDateSeparator;
      ++i;
    } else if (c == ':') {
      out += FixedTimeSeparator;
      ++i;
    } else {
      // Copies the character as written, not the lowered c, so literal capitals survive.
      out += pattern[i];
      ++i;
    }
  }
  return out;
}
