#pragma once
// PIN files ("Plain Input Nodes"): the system's own binary file of sampled
// signals. One TPinRoot per opened file, one TPinChannel per channel record;
// TPinReader owns the roots, a root owns its channels (clones included).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/PinFileLayout.h"
#include "formats/TPinConversion.h"
#include "foundation/LastFailure.h"
#include "foundation/MorlenBasePin.h"
#include "foundation/PinLiveChannel.h"
#include "foundation/SignalSourceReader.h"
#include "platform/Files.h"

class TnxCacheFileProcessor;
class TMemIniFile;

class TPinReader;
class TPinRoot;
class TPinChannelLive;
class TPinSignalSet;

// Shared description of every PIN channel, stored or live.
class TPinCore : public TSourceObject {
 public:
  explicit TPinCore(TPinRoot* root);
  ~TPinCore() override;
  const char* ClassName() const override { return "TPinCore"; }
  const char* ParentClassName() const override { return "TSourceObject"; }
  TPinCore(const TPinCore&) = delete;
  TPinCore& operator=(const TPinCore&) = delete;

  TPinRoot* Root = nullptr;
  int32_t RecordSize = -1;
  std::string Name;
  std::string Units;
  uint8_t DataKind = 0;
  uint8_t ValueStored = 0;
  uint32_t FirstTime = 0;
  uint32_t LastTime = 0;
  uint32_t SampleCount = 0;
  double Minimum, Maximum, Sum, SumOfSquares, MinTimeSpan, MaxTimeSpan, SumOfSquaredTimeSpans;
  // Samples of the gathered statistics whose value is not a finite number:
  // counted among the samples, left out of the extremes and the sums.
  uint32_t NonFiniteValues = 0;
  uint8_t RawSize = 0;
  uint8_t RightShift = 0;
  uint8_t BitCount = 0;
  // Owned unless this is a clone, which shares its source's conversion.
  TPinConversion* Conversion = nullptr;

  void ResetStatistics();

 protected:
  std::unique_ptr<TPinConversion> OwnConversion;
};

// Reads the u32 time, the value and the raw bytes out of one sample record.
struct TPinRecordView {
  uint32_t* Time = nullptr;
  double* Value = nullptr;  // nullptr when the record stores no value
  uint8_t* Raw = nullptr;
};

class TPinChannel : public TPinCore {
 public:
  // Appends itself to the root's channel list; the root takes ownership.
  static TPinChannel* Create(TPinRoot* root);
  ~TPinChannel() override;
  const char* ClassName() const override { return "TPinChannel"; }
  const char* ParentClassName() const override { return "TPinCore"; }

  int32_t IndexInRoot = -1;
  uint16_t RecordLength = 0;
  int64_t DataStart = 0;
  TPosixFile DataHandle;  // direct sample reads; closed until the first one
  bool Selected = false;
  std::vector<uint8_t> RecordBuffer;
  TPinRecordView Record;
  int32_t CurrentSample = -1;
  uint32_t WindowStartTime = 0;
  void* SourcePin = nullptr;
  TPinSamples Samples;
  TPinChannelLive* LiveChannel = nullptr;
  int32_t WindowFirst = -1;
  int32_t WindowLast = -1;

  TPinChannel* Clone();
  bool OpenDataFile();
  // A read of the channel's samples failed: the samples read end before the
  // channel's. The first failed read of a data file opened is reported (the
  // file's read-failure message); every read of the channel's records goes
  // through ReadData.
  bool ReadFailed() const { return DataHandle.ReadFailed(); }
  int64_t ReadData(void* buffer, size_t count, int64_t offset);
  bool SeekSample(int32_t index);
  bool EndOfData() const;
  bool ReadNext(double& time);
  bool ReadNextSample(double& time, double& value);
  bool ReadNextSampleAndRaw(double& time, double& value, const uint8_t*& raw);
  // Up to `count` next samples as ReadNextSample gives them, a block at a
  // time; answers how many, 0 at the end.
  int32_t ReadNextSamples(double* times, double* values, int32_t count);
  bool ReadNextRaw(double& time, const uint8_t*& raw);
  // The lowest and highest number among the values the records of the
  // window store, read in blocks without a walk (its place is kept); False
  // when the records store no values or none is a number.
  bool StoredValueRange(double& low, double& high);
  int32_t FindSampleIndex(uint32_t timeMs);
  int32_t FindSampleIndexInWindow(uint32_t timeMs, int32_t low, int32_t high = -1);
  void AddSample(double timeSeconds, double value);
  void ClearSamples();
  void SetSelected(bool value);

  std::string GetNote(double time);
  // False when the notes file could not be written (reported); the note is kept while loaded.
  bool SetNote(const std::string& note, double time);
  void LoadNotes();

  // Reads one window of samples for a signal set (the live stream cache side of the
  // reader): at most one point per pixel-sized step, handed to the set.
  void ReadWindow(TPinSignalSet& set, int32_t index, double startTime, double endTime, int32_t points);

  // Physical value of the record in RecordBuffer: the stored value, or the raw
  // bytes decoded through the conversion when the file stores none.
  double RecordValue() const;
  // The unconverted raw value of the record in RecordBuffer.
  double RecordRawValue() const { return RawNumber(Record.Raw); }
  // Reads the last sample at or before the time (seconds, window-relative)
  // into RecordBuffer; false before the first sample or when none is readable.
  bool ReadSampleAtOrBefore(double timeSeconds);
  // Times in seconds of every readable sample, in order.
  std::vector<double> SampleTimes();

  // Used while the root reads the file.
  bool ReadDescriptor(const uint8_t* record, size_t size);
  void AllocateRecordBuffer();

 private:
  explicit TPinChannel(TPinRoot* root);
  friend class TPinRoot;
  bool ReadRecordAt(int32_t index);
  // Reads about `bytes` of records from `index` on into the block a walk
  // forward takes its records from; false when none is readable.
  bool ReadAhead(int32_t index, size_t bytes);
  bool ReadTimeAt(int32_t index, uint32_t& time);
  int32_t Search(uint32_t timeMs, int32_t low, int32_t high);
  double DecodeRaw(const uint8_t* raw) const;
  double RawNumber(const uint8_t* raw) const;
  // Records read ahead by ReadAhead: aheadCount_ of them from aheadFirst_.
  std::vector<uint8_t> ahead_;
  int32_t aheadFirst_ = 0;
  int32_t aheadCount_ = 0;
  bool failureReported_ = false;
  void ReportReadFailure();
};

class TPinRoot {
 public:
  explicit TPinRoot(TPinReader* reader);
  ~TPinRoot();
  TPinRoot(const TPinRoot&) = delete;
  TPinRoot& operator=(const TPinRoot&) = delete;

  TPinReader* Reader = nullptr;
  std::unique_ptr<TnxCacheFileProcessor> Stream;
  bool Selected = false;
  std::vector<std::unique_ptr<TPinChannel>> Channels;
  std::string ApplicationName;
  std::string ApplicationVersion;
  uint16_t FormatValue = 0;
  double TimeStamp;
  std::string Comment;
  uint32_t TimeOrigin = 0;
  std::unique_ptr<TMemIniFile> Notes;
  bool NotesChanged = false;
  // What the open found damaged, one text each: channels left out, cut or
  // shortened. Every text was also shown as a warning.
  std::vector<std::string> Damage;

  bool Open(const std::string& fileName);
  bool ReadHeader();
  bool ReadChannels();
  std::string GetFileName() const { return FileName; }
  void SetSelected(bool value);
  // Frees the channel; the root's last channel takes its place in the list.
  void RemoveChannel(TPinChannel* channel);

  TPinChannel* Adopt(std::unique_ptr<TPinChannel> channel);

 private:
  bool ReadOneChannel(int64_t& offset);
  // True when a channel record that reads whole starts at `at`.
  static bool ChannelRecordAt(TPosixFile& file, int64_t at, int64_t size);
  // Of the first `stated` sample records from `start`, those before the first
  // time that goes back, the first channel record or the end of the file.
  static uint32_t CountOwnSamples(TPosixFile& file, int64_t start, int32_t recordSize, int64_t size, uint32_t stated);
  // A record size other than `stated` whose `count` records from `start` end
  // where the file or a channel record does and whose times do not go back;
  // 0 when there is none.
  static int32_t FittingRecordSize(TPosixFile& file, int64_t start, uint32_t count, int64_t size, int32_t stated);
  void ReportDamage(const std::string& text);
  std::string FileName;
};

using TOnPinFileBeforeRemove = std::function<void(TPinRoot* root)>;
using TOnPinNoteRead = std::function<void(TPinChannel* channel, double time, const std::string& note)>;

class TPinReader : public IPinLiveChannelSource {
 public:
  // Why the last call failed: the error texts it reported, joined by a
  // space; empty after a call that reported none.
  const std::string& LastError() const { return lastFailure_.Text(); }
  TPinReader();
  ~TPinReader() override;
  TPinReader(const TPinReader&) = delete;
  TPinReader& operator=(const TPinReader&) = delete;

  uint32_t CacheSize = 20480;
  uint32_t InitialLiveSamplesBuffer = 2048;
  uint32_t InitialLiveTimeWindow = 10000;
  TOnPinFileBeforeRemove OnPinFileBeforeRemove;
  TOnPinNoteRead OnPinNoteRead;
  std::string ApplicationName;
  std::string ApplicationVersion;
  std::vector<std::unique_ptr<TPinRoot>> Files;

  TPinRoot* OpenFile(const std::string& fileName);
  TPinRoot* FindFile(const std::string& fileName) const;
  int32_t IndexOfFile(const TPinRoot* root) const;
  bool CloseFileAt(int32_t index);
  bool CloseFile(TPinRoot* root);
  void SetAllSelected(bool value);
  std::unique_ptr<TPinSignalSet> CreateSignalSet();
  std::unique_ptr<TPinSignalSet> CreateSelectedSignalSet();
  // Creates a new temporary PIN file through stream and writes its signature
  // and file header; the name is the stream's FileName afterwards.
  bool WriteFileHeader(TnxCacheFileProcessor& stream, const std::string& comment, double timeStamp);
  std::unique_ptr<TPinChannelLive> CreateLiveChannel();
  std::unique_ptr<IPinLiveChannel> NewLiveChannel() override;
  void UpdateLiveRoot(const std::string& fileName);

 private:
  TLastFailure lastFailure_;
};
