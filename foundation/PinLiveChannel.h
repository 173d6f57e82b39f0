#pragma once
// The live PIN channel that a live device signal writes its samples into, and
// the application-wide source of such channels (the PIN reader that the viewer
// state form holds). Declared here, below the file formats, so that the live
// tester pin can use them; the PIN reader implements both.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Description of a live channel as its source sets it up before writing.
struct TPinLiveDescription {
  std::string Name;
  std::string Units;
  uint8_t DataKind = 0;  // PIN value type: 3 signed, 4 unsigned, 5/6/7 float of 4/8/10 bytes
  uint8_t RawSize = 0;
  uint8_t RightShift = 0;
  uint8_t BitCount = 0;
  // Linear: coefficients (Scale, Offset, 0, 1). Otherwise a table without
  // interpolation, one (x, y) point per table line.
  bool Linear = true;
  double Scale = 1;
  double Offset = 0;
  std::vector<std::pair<double, double>> Table;
};

class IPinLiveChannel {
 public:
  virtual ~IPinLiveChannel() = default;
  // The channel's file exists and takes samples; it is configured only once.
  virtual bool IsWriting() const = 0;
  virtual void SetUnits(const std::string& units) = 0;
  // Takes the description, resets counters and statistics, prepares the
  // conversion and writes the file header. False when the description cannot
  // be stored or the file cannot be written.
  virtual bool Configure(const TPinLiveDescription& description) = 0;
  // Time in milliseconds; raw may be null (zeros are written).
  virtual void AddSample(uint32_t timeMs, const uint8_t* raw, double value) = 0;
  // The source stops sending for a while: a curve of the channel leaves a
  // gap after the last sample written, where it would join it to the next.
  virtual void MarkPause() {}
};

class IPinLiveChannelSource {
 public:
  virtual ~IPinLiveChannelSource() = default;
  virtual std::unique_ptr<IPinLiveChannel> NewLiveChannel() = 0;
};

// The PIN reader of the viewer state form. It must be set before the first
// live tester pin is created; null leaves new pins without a live channel.
IPinLiveChannelSource* GlobalPinReader();
void SetGlobalPinReader(IPinLiveChannelSource* reader);
