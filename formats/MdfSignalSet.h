#pragma once
// A chosen set of MDF channels of one or more loaded files, each with its
// sample buffer and one consumer pointer; reads windows, record ranges and
// laps, and prepares the joining of same-named channels for export.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/MdfBufferValues.h"
#include "formats/TamrixMDF.h"
#include "foundation/SampleSummary.h"

class TmdfRecordBlock;

class TmdfSignalSet {
 public:
  explicit TmdfSignalSet(TMDFReader* reader);
  ~TmdfSignalSet();
  TmdfSignalSet(const TmdfSignalSet&) = delete;
  TmdfSignalSet& operator=(const TmdfSignalSet&) = delete;

  TMDFReader* Reader;
  uint32_t BufferSize = 0;
  TmdfReadMethod ReadMethod = mdfrmBuffers;
  TOnMDFReadData OnReadData;
  std::function<void(void* data)> OnDataRelease;
  std::function<void(int progress, bool& stop)> OnReadProgress;
  std::vector<TmdfCN*> Channels;
  std::vector<std::unique_ptr<TmdfBufferValues>> Buffers;
  std::vector<void*> Data;
  std::vector<std::vector<TmdfCN*>> Groups;
  double LongestDuration = 0;
  double SmallestPeriod = 0;
  int32_t StepCount = 0;
  int32_t WindowStepCount = 0;
  std::vector<TmdfRoot*> Roots;
  std::vector<TmdfCN*> DuplicateNames;
  std::vector<TmdfRoot*> JoinedFiles;

  void Add(TmdfCN* channel);
  bool Delete(int index);
  bool Remove(TmdfCN* channel);
  bool RemoveByName(const std::string& name);
  // Removes the given channels of the set (others are passed over) as Remove
  // of each in turn does, in one pass over the set: a group's time channel
  // leaves after its last data channel, and OnDataRelease receives the user
  // data in the order they leave, once the set is without them. The number
  // of channels removed.
  size_t RemoveChannels(const std::vector<TmdfCN*>& channels);
  void Clear();
  int GetCount() const { return static_cast<int>(Channels.size()); }
  int GetSignalCount() const;
  TmdfCN* GetSignal(int index) const { return Channels[static_cast<size_t>(index)]; }
  TmdfBufferValues* GetValues(int index) const { return Buffers[static_cast<size_t>(index)].get(); }
  void* GetData(int index) const { return Data[static_cast<size_t>(index)]; }
  TmdfBufferValues* FindValues(const TmdfCN* channel) const;
  void* FindData(const TmdfCN* channel) const;
  bool SetData(int index, void* data);
  bool Contains(const TmdfCN* channel) const { return IndexOf(channel) >= 0; }
  TmdfCN* FindByName(const std::string& name) const;
  TmdfCN* GetTimeChannelOf(const TmdfCN* channel) const;
  TmdfBufferValues* GetTimeValuesOf(const TmdfCN* channel) const;
  void SortByName();
  void SetBufferSize(uint32_t points);
  void BindBuffers(bool clearCounts);
  void UnbindBuffers();
  void UpdateTimeRange();

  void ReadData(int points, double startTime, double endTime);
  void ReadLaps(int points, double startTime, double endTime);

  // The overview of the window StartTime..EndTime (seconds) in `points`
  // columns: for each data channel (index in Channels) and column, its
  // first, lowest, highest and last sample, in time order (times are the
  // group's times, without the channel's TimeShift). A window holding many
  // records per column is answered from the group's summaries, built at the
  // first such window in one pass over the group's records; a smaller one
  // from its records. Progress goes to OnReadProgress; false when a stop
  // ended the read (a summary stopped on the way is built on next time).
  using TOverviewSink = std::function<void(int index, const TSummarySample& sample)>;
  bool ReadOverview(int points, double startTime, double endTime, const TOverviewSink& sink);

  void ResetJoin();
  void FindDuplicateNames();
  bool CanJoin(const std::string& name) const;
  int GetJoinedRecordCount(const std::string& name) const;
  void SetJoinedRecordCount(const std::string& name, int count);
  void UpdateJoinedRecordCount(const std::string& name);
  int AddJoinedFile(TmdfRoot* root);
  void AddFilesOfChannel(const std::string& name);
  void JoinChannelsByName(const std::string& name);
  void SortJoinedFilesByTime();
  void NumberJoinedFiles();
  void ChainDuplicateChannels();

  int IndexOf(const TmdfCN* channel) const;

 private:
  void InsertAt(size_t index, TmdfCN* channel);
  std::vector<TmdfCN*>* GroupListOf(const TmdfCG* group);
  // Lookups that do not walk the lists, kept in step with them as the set
  // changes them (Channels and Groups are changed only through the set):
  // each channel's index in Channels and each group's list in Groups.
  void IndexChannels() const;
  mutable std::unordered_map<const TmdfCN*, size_t> channelIndex_;
  mutable bool channelIndexValid_ = false;
  std::unordered_map<const TmdfCG*, size_t> groupList_;
  bool groupListValid_ = true;
  void Widen(const TmdfCG& group);
  // What every read of a window does first: the step period, the buffers and
  // each channel's index in the set. The ratio of steps to points.
  double BeginWindow(int points, double startTime, double endTime);
  void SetupSteps(double ratio, double startTime, double endTime, int points, double lapStart);
  // Reads every group list; false when a progress listener stopped it.
  bool ReadGroups(int points, double startTime, double endTime, double lapStart, double lapEnd, int lap, int laps);
  // The data channels of a name, in the set's order (looked up, not walked).
  const std::vector<TmdfCN*>& DataChannelsNamed(const std::string& name) const;
  mutable std::unordered_map<std::string, std::vector<TmdfCN*>> names_;
  mutable bool namesValid_ = false;
};
