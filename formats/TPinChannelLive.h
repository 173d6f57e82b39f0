#pragma once
// A live PIN channel: writes the samples of one live source into a temporary
// PIN file and keeps the newest of them in memory for the scope's online mode.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/TPinReader.h"
#include "foundation/PinLiveChannel.h"

class TPinChannelLive;

// Ring of the newest samples of one live channel. It holds at least the
// reader's InitialLiveTimeWindow milliseconds and grows in steps of
// InitialLiveSamplesBuffer entries while that span does not fit; it never shrinks.
class TPinLiveStreamCache {
 public:
  explicit TPinLiveStreamCache(TPinChannelLive* owner);

  TPinChannelLive* Owner;
  std::vector<uint32_t> Times;
  std::vector<double> Values;
  std::vector<uint8_t> Raw;
  int32_t Oldest = -1;
  int32_t Newest = -1;

  void Add(uint32_t time, const uint8_t* raw, double value);
  bool LastValueChanged() const;
  // Called once the raw size is known.
  void SizeRaw();
  int32_t EntryCount() const { return int32_t(Times.size()); }
  // Entries from the oldest to the newest.
  int32_t Size() const;

 private:
  size_t RawSize() const;
};

class TPinChannelLive : public TPinCore, public IPinLiveChannel {
 public:
  explicit TPinChannelLive(TPinReader* reader);
  ~TPinChannelLive() override;

  TPinReader* Reader;
  std::unique_ptr<TnxCacheFileProcessor> Stream;
  std::unique_ptr<TPinLiveStreamCache> Cache;
  double TimeStamp = 0;
  std::string Comment;
  uint32_t LastWrittenTime = 0xFFFFFFFFu;
  // Times (ms) of the last sample before each pause of the source, rising.
  std::vector<uint32_t> Pauses;

  bool IsWriting() const override;
  bool WriteHeader();
  void AddSample(uint32_t timeMs, const uint8_t* raw, double value) override;
  void SetUnits(const std::string& units) override { Units = units; }
  void MarkPause() override;
  // Whether the source paused between the times a and b (a before b): a
  // curve breaks there.
  bool PausedBetween(uint32_t a, uint32_t b) const;
  bool Configure(const TPinLiveDescription& description) override;

  // Makes every buffered sample visible to readers of the file.
  void FlushStream();
  std::string FileName() const;

  const char* ClassName() const override { return "TPinChannelLive"; }
  const char* ParentClassName() const override { return "TPinCore"; }
};
