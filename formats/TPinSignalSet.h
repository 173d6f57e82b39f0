#pragma once
// A chosen set of PIN channels, each with a slot of the consumer's user data,
// read window by window. Online mode follows the live channels; going offline
// fixes a window over what was recorded and gathers statistics at the next read.
#include <cstdint>
#include <functional>
#include <vector>

#include "formats/TPinReader.h"

using TOnReadWindowPoint =
    std::function<void(TPinChannel* channel, int32_t index, uint32_t* time, double* value, uint8_t* raw)>;
using TOnPinDataRelease = std::function<void(void* data)>;

class TPinSignalSet {
 public:
  explicit TPinSignalSet(TPinReader* reader);
  ~TPinSignalSet();
  TPinSignalSet(const TPinSignalSet&) = delete;
  TPinSignalSet& operator=(const TPinSignalSet&) = delete;

  struct TEntry {
    TPinChannel* Channel = nullptr;
    void* Data = nullptr;
  };

  TPinReader* Reader;
  bool OnlineMode = false;
  TOnReadWindowPoint OnReadWindowPoint;
  TOnPinDataRelease OnDataRelease;
  std::vector<TPinRoot*> Roots;
  std::vector<TEntry> Entries;
  bool GatherStatistics = false;
  uint32_t WindowStart = 0xFFFFFFFFu;
  uint32_t WindowEnd = 0;

  int32_t Add(TPinChannel* channel);
  bool Delete(int32_t index);
  bool Remove(TPinChannel* channel);
  void Clear();
  int32_t GetCount() const { return int32_t(Entries.size()); }
  TPinChannel* GetSignal(int32_t index) const;
  void* GetData(int32_t index) const;
  void* FindData(const TPinChannel* channel) const;
  bool SetData(int32_t index, void* data);
  bool Contains(const TPinChannel* channel) const;
  void SortByName();
  int32_t AddLiveChannel(TPinChannelLive* liveChannel);
  int32_t IndexOfLiveChannel(const TPinChannelLive* liveChannel) const;
  bool HasLiveChannels() const;
  void SetOnlineMode(bool value);
  void ResetLiveWindow();
  void ClearSamples();
  double GetEndTime() const;
  void ReadData(int32_t points, double startTime, double endTime);

 private:
  int32_t IndexOf(const TPinChannel* channel) const;
};
