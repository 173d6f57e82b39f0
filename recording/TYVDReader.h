#pragma once
// Owns every open recording: working copies, read caches, and the index folder
// that keeps their block index and statistics side files.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/LastFailure.h"
#include "recording/TyvdIndexFolder.h"
#include "recording/TyvdRoot.h"

class TyvdSignalSet;

class TYVDReader {
 public:
  // Why the last call failed: the error texts it reported, joined by a
  // space; empty after a call that reported none.
  const std::string& LastError() const { return lastFailure_.Text(); }
  static constexpr size_t kIndexMapEntrySize = TyvdIndexFolder::kEntrySize;

  TYVDReader();
  ~TYVDReader();
  TYVDReader(const TYVDReader&) = delete;
  TYVDReader& operator=(const TYVDReader&) = delete;

  // ---- properties ----
  uint32_t CacheSize = 5120;
  bool AutoSortByShortName = true;
  std::set<uint8_t> AllowedBusses;
  std::set<uint8_t> AllowedTypes;
  uint32_t AllowedGpsData = 0x3FFF & ~((1u << 1) | (1u << 6));  // all but UTC time and date
  bool UseFixedGPSHandle = false;
  bool UseGapToTabConvert = false;
  int32_t MaximumGapAllowed = 60000;
  void SetIndexFolder(const std::string& value);
  std::string IndexFolder() const;
  void SetAlwaysCacheFiles(const std::string& value);
  const std::vector<std::string>& AlwaysCacheList() const { return alwaysCache_; }

  // ---- events ----
  std::function<void(TyvdRoot*)> OnBeforeRemoveYVD;
  std::function<void(int signalIndex, int lapId, const TByteDynArray& raw, double realTime, const uint8_t* message)>
      OnYvdReadData;
  std::function<void(TyvdRoot*, const std::string& title)> OnYvdIndexingStart;
  std::function<void()> OnYvdIndexing;
  std::function<void()> OnYvdIndexingEnd;
  std::function<void(TyvdSignal* signal, uint16_t tab, double time, const std::string& note)> OnYvdNoteRead;
  std::function<void(TyvdDtcItem* item)> OnYvdReadDTCItem;
  // Handle, the message's 8 data bytes, time within the tab in ms.
  std::function<void(uint16_t handle, const uint8_t* data, uint32_t time)> OnYvdReadSpecificItem;

  // ---- file list ----
  bool LoadFile(const std::string& fileName, bool forceCache = false);
  bool OpenFile(const std::string& fileName) { return LoadFile(fileName, false); }
  TyvdRoot* FindFile(const std::string& fileName) const;
  int GetCount() const { return static_cast<int>(files_.size()); }
  TyvdRoot* GetFile(int index) const { return files_[index].get(); }
  int IndexOfFile(const TyvdRoot* root) const;
  bool CloseFileAt(int index);
  bool CloseFile(TyvdRoot* root);
  void CloseAll();
  void SortFilesByShortName();

  // ---- signal sets (the caller owns them) ----
  std::unique_ptr<TyvdSignalSet> CreateSignalSet();
  std::unique_ptr<TyvdSignalSet> CreateSelectedSignalSet();
  std::unique_ptr<TyvdSignalSet> CreateSignalSetForHandles(TyvdRoot* root, const std::vector<uint16_t>& handles);
  void SetRecordingForAll(int tab);

  // ---- block index ----
  bool OpenIndexFile(TyvdRoot* root);
  void CloseIndexFile(TyvdRoot* root);
  int64_t FindTabFirstBlock(TyvdRoot* root, uint16_t tab) const;
  int64_t FindBlockByTime(TyvdRoot* root, uint16_t tab, int64_t lastBlock, int64_t firstBlock, double time) const;
  // Reads index entry `block`: tab, block in tab, time stamp.
  bool ReadIndexEntry(const TyvdRoot* root, int64_t block, uint16_t& tab, uint32_t& blockInTab, uint32_t& time) const;

  // ---- index folder (kept by IndexStore()) ----
  TyvdIndexFolder& IndexStore() { return indexFolder_; }
  std::vector<TYvdIndexEntry> LoadIndexMap();
  bool SaveIndexMap(const std::vector<TYvdIndexEntry>& entries);
  void PurgeIndexMap(std::vector<TYvdIndexEntry>& entries);
  void RegisterIndex(TyvdRoot* root);
  std::string FindIndexFileName(TyvdRoot* root);
  std::string FindStatisticsFileName(TyvdRoot* root);
  void ForgetIndexEntries(const std::string& fileName);
  std::string MakeSideFileName(TyvdRoot* root, const std::string& extension);
  void LoadTabPointInfo(TyvdRoot* root);

  // ---- passes over sorted and unsorted recordings ----
  // Sorts an unsorted recording's working copy and reopens it.
  bool IndexFile(TyvdRoot* root);
  // Splits tabs at pauses longer than MaximumGapAllowed and reopens the copy.
  bool SearchGaps(TyvdRoot* root);
  // Per-tab ".ycf" files of a signal's running value of `kind` (0 to 4).
  bool BuildHistoryCache(TyvdSignal* signal, uint8_t kind, std::vector<std::string>& fileNames);
  void DeleteHistoryCaches();
  // Free bytes on the drive of `fileName`'s folder; tests may replace it.
  std::function<int64_t(const std::string& fileName)> FreeSpace;
  // Record budget of the indexing pass; 0: from the available memory.
  uint32_t IndexingRecordBudget = 0;
  // Blocks each thread of the indexing pass classifies at once; 0: 2048.
  uint32_t IndexingRangeBlocks = 0;
  // Tests only: runs on each second thread of the indexing pass before its
  // work, so that a test can make one fail as an allocation would.
  std::function<void()> IndexingThreadProbe;
  // Whether the keys that ask for debug files (Pause or "1") are held at a
  // load; the host that can see the keyboard sets it.
  std::function<bool()> DebugKeysHeld;
  std::function<void(TyvdRoot*, const uint8_t* message)> OnYvdInvalidMessage;
  std::function<void(TyvdRoot*, const uint8_t* message)> OnYvdConflictMessage;

  // Names (without folder) of the "*.yvd" files beside `root`'s file whose
  // configuration structure is the same as its own.
  std::vector<std::string> FindFilesWithSameStructure(TyvdRoot* root);

  // Bytes the reader fetched from working files so far (read cache and direct walks).
  uint64_t BytesRead() const;
  void AddBytesRead(uint64_t n) { directBytes_ += n; }

  static int64_t FileAge(const std::string& fileName);

 private:
  bool MakeLocalWorkingCopy(TyvdRoot* root);
  bool CacheToTempFolder(TyvdRoot* root);
  void RemoveFile(TyvdRoot* root);
  const TYvdIndexEntry* FindEntry(const std::vector<TYvdIndexEntry>& entries, TyvdRoot* root) const;

  std::vector<std::unique_ptr<TyvdRoot>> files_;
  TyvdIndexFolder indexFolder_;
  std::vector<std::string> alwaysCache_;
  uint64_t directBytes_ = 0;
  uint64_t closedBytes_ = 0;

 private:
  TLastFailure lastFailure_;
};
