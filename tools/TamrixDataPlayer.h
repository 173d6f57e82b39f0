#pragma once
// Logger data simulation files (".yvr"): a stream of timed CAN messages in
// 512-byte blocks, written so that recorded or converted signals can be played
// back as bus traffic. The caller packs signal values into the configured
// messages (TdsBuildDataWord) and hands each message record to the writer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/CUnitNXFileManipulator.h"
#include "platform/DateTime.h"

// The header template the caller fills. Its values are the caller's; the
// writer lays them out as the file demands.
struct TdsHeader {
  uint16_t ValueA = 0;
  uint8_t ValueB = 0;
  uint32_t ValueC = 0;
  uint8_t ValueD = 0;
  uint8_t ValueE = 0;
  std::array<uint8_t, 32> BlockF{};
  TDateTime FirstDateTime = 0;
  std::string FirstText;  // first 40 characters written
  uint32_t ValueG = 0;
  TDateTime SecondDateTime = 0;
  std::string SecondText;      // first 20 characters written
  std::vector<uint8_t> Bytes;  // not written
};

// One signal placed in a message's 64-bit data word.
struct TdsConfigurationChannel {
  uint8_t ValueIndex = 0;  // which of the walked signals supplies the value
  uint8_t StartBit = 0;
  uint8_t BitLength = 0;
  uint8_t TableFlag = 0;  // 1: through the tables; 0: raw = (v*a + b) / (v*c + d)
  double A = 1, B = 0, C = 0, D = 1;
  std::vector<double> PhysicalTable;  // ascending
  std::vector<double> RawTable;       // one per physical value
};

struct TdsConfigurationMesage {
  uint32_t Identifier = 0;
  uint8_t Bus = 0;
  std::vector<TdsConfigurationChannel> Channels;
};

// The simulation setup the recording converter keeps.
struct TdsConfiguration {
  std::array<uint8_t, 36> Fixed{};
  std::string Text;
  std::vector<uint32_t> Numbers32;
  std::vector<uint16_t> Numbers16;
  std::vector<TdsConfigurationMesage> Messages;
};

#pragma pack(push, 1)
// One message of the file, 18 bytes, little-endian.
struct TdsMessageRecord {
  uint32_t Identifier;
  uint8_t Bus;
  uint8_t DLC;      // always 8
  uint32_t TimeMs;  // sample time in milliseconds
  uint8_t Data[8];  // the data word, lowest byte first
};
#pragma pack(pop)
static_assert(sizeof(TdsMessageRecord) == 18);
static_assert(offsetof(TdsMessageRecord, Bus) == 4);
static_assert(offsetof(TdsMessageRecord, DLC) == 5);
static_assert(offsetof(TdsMessageRecord, TimeMs) == 6);
static_assert(offsetof(TdsMessageRecord, Data) == 10);

constexpr int32_t dsBlockSize = 512;
constexpr int32_t dsHeaderSize = 116;
constexpr int32_t dsRecordsPerBlock = 28;

class TdsFileWriter {
 public:
  // Starts a new version of the file (no folders are made), writes the header
  // and pads it to the first block; False, with nothing written, when the file
  // cannot be created. The file takes its name only at a successful Close:
  // until then, and after any failure, an earlier file of that name stays.
  bool CreateFile(const std::string& fileName, const TdsHeader& header);
  // Short writes show in the answer of Close.
  void WriteRecord(const TdsMessageRecord& record);
  // Writes what is pending and puts the file in place; False when nothing was
  // open or a byte could not be written.
  bool Close();

  // (year-2000) bits 0-6, month from bit 7, day from bit 11, hour from bit 16,
  // minute from bit 20, second from bit 26, combined by bitwise or. Years
  // outside 2000..2127 are held at the nearer end of the field.
  static uint32_t PackDateTime(TDateTime value);

 private:
  TnxCacheFileProcessor file_;
  int32_t recordCount_ = 0;  // records in the current block, 0..27
};

// The raw value of one channel for the physical value v; NaN when the
// channel's conversion gives no finite value.
double TdsChannelRaw(const TdsConfigurationChannel& channel, double v);

// Packs the values (indexed by each channel's ValueIndex) into the message's
// data word. False when a channel has no value (index out of range, NaN, or
// a conversion that gives no finite raw value): the message is then not
// written at this step.
bool TdsBuildDataWord(const TdsConfigurationMesage& message, const std::vector<double>& values, uint64_t& word);

// The record of a message at a sample time in seconds; the time becomes
// milliseconds rounded to the nearest integer, halves to even.
TdsMessageRecord TdsMakeRecord(const TdsConfigurationMesage& message, double timeSeconds, uint64_t word);
