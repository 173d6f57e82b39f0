#pragma once
// Fixed-width text tables of one item's samples, one line per sample: an MDF
// channel with its time channel, a recording signal read message by message,
// or a PIN channel. Lines are built one at a time and appended through the
// buffered writer.
#include <cstdint>
#include <string>

class IConverterProgress;
class TnxMultiCacheWriter;
class TmdfSignalSet;
class TPinChannel;
class TyvdMessagesReader;

// General number format (15 digits, "." separator), blanks in front so that
// the characters before the first "." fill `point` positions (point >= 0),
// then blanks behind up to `width`. Never cut.
std::string FormatNumberColumn(double value, int32_t width, int32_t point);
// A number's text placed in such a column.
std::string AlignNumberColumn(std::string text, int32_t width, int32_t point);
// Blanks in front up to width, or behind with `left`. Never cut.
std::string FormatIntColumn(int64_t number, int32_t width, bool left);
std::string PadTextColumn(const std::string& text, int32_t width, bool left);
// Seconds as a time of day "hh:mm:ss.zzz" (hours wrap after 24).
std::string TableTimeText(double seconds);

// Each writes the whole table; false when the file cannot be created or
// written (it is then removed). `progress` may be null.
bool WriteMdfTextTable(const std::string& fileName, TnxMultiCacheWriter& out, TmdfSignalSet& set,
                       IConverterProgress* progress);
bool WriteRecordingTextTable(const std::string& fileName, TnxMultiCacheWriter& out, TyvdMessagesReader& reader,
                             int64_t count, IConverterProgress* progress);
bool WritePinTextTable(const std::string& fileName, TnxMultiCacheWriter& out, TPinChannel& channel,
                       IConverterProgress* progress);
