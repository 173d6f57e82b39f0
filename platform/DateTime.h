#pragma once
// TDateTime: days since 1899-12-30 00:00 as a double; the fraction is the time
// of day. Dates before the epoch are negative with the time still counted
// forward (-1.25 is 1899-12-29 06:00).
#include <cstdint>
#include <functional>
#include <string>

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;
// TDateTime of 1970-01-01 00:00.
constexpr TDateTime UnixDateDelta = 25569.0;
constexpr char FixedDateSeparator = '/';
constexpr char FixedTimeSeparator = ':';

bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);  // 0 for an invalid date
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
int DayOfWeek(TDateTime value);  // 1 = Sunday .. 7 = Saturday

TDateTime UnixMsToDateTime(int64_t msSinceEpoch);
int64_t DateTimeToUnixMs(TDateTime value);
double MilliSecondsBetween(TDateTime a, TDateTime b);  // |a - b| in ms
TDateTime IncMilliSecond(TDateTime value, int64_t ms);

// Local wall-clock time now. Code with timing rules takes a clock (TClock)
// instead so tests can drive time.
TDateTime Now();
using TClock = std::function<TDateTime()>;

// Fixed date and time formats with "/" and ":" separators, whatever the locale.
// Tokens: yyyy yy m mm mmm mmmm d dd ddd dddd h hh n nn s ss z zzz am/pm,
// "/" and ":" (the fixed separators), quoted literals. "m"/"mm" right after an
// hour token mean minutes.
std::string FormatDateTime(const std::string& pattern, TDateTime value);
