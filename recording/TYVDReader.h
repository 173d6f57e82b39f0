#pragma once
// Owns every open recording: working copies, read caches, and the index folder
// that keeps their block index and statistics side files.
#include <time.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LastFailure.h"
#include "recording/TyvdIndexFolder.h"
#include "recording/TyvdReaderLinks.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdStatisticsTap.h"

class TyvdSignalSet;

// Hands each recording it opens the interfaces of TyvdReaderLinks, never itself.
class TYVDReader : public TyvdReaderOptions,
                   public TyvdReaderEvents,
                   public TyvdBlockSource,
                   public TyvdIndexStore,
                   public TyvdWorkingCopies {
 public:
  // Why the last call failed: the error texts it reported, joined by a
  // space; empty after a call that reported none.
  const std::string& LastError() const { return lastFailure_.Text(); }
  static constexpr size_t kIndexMapEntrySize = TyvdIndexFolder::kEntrySize;

  TYVDReader();
  ~TYVDReader();
  TYVDReader(const TYVDReader&) = delete;
  TYVDReader& operator=(const TYVDReader&) = delete;

  // ---- properties (and those of TyvdReaderOptions) ----
  bool AutoSortByShortName = true;
  void SetIndexFolder(const std::string& value);
  std::string IndexFolder() const;
  void SetAlwaysCacheFiles(const std::string& value);
  const std::vector<std::string>& AlwaysCacheList() const { return alwaysCache_; }

  // ---- events (and those of TyvdReaderEvents) ----
  std::function<void(TyvdRoot*)> OnBeforeRemoveYVD;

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
  bool OpenIndexFile(TyvdRoot* root) override;
  void CloseIndexFile(TyvdRoot* root) override;
  int64_t FindTabFirstBlock(const TyvdRoot* root, uint16_t tab) const override;
  int64_t FindBlockByTime(const TyvdRoot* root, uint16_t tab, int64_t lastBlock, int64_t firstBlock,
                          double time) const override;
  bool ReadIndexEntry(const TyvdRoot* root, int64_t block, uint16_t& tab, uint32_t& blockInTab,
                      uint32_t& time) const override;

  // ---- index folder (kept by IndexStore()) ----
  TyvdIndexFolder& IndexStore() { return indexFolder_; }
  std::vector<TYvdIndexEntry> LoadIndexMap();
  bool SaveIndexMap(const std::vector<TYvdIndexEntry>& entries);
  void PurgeIndexMap(std::vector<TYvdIndexEntry>& entries);
  void RegisterIndex(TyvdRoot* root) override;
  std::string FindIndexFileName(TyvdRoot* root) override;
  std::string FindStatisticsFileName(TyvdRoot* root);
  void ForgetIndexEntries(const std::string& fileName) override;
  bool SaveSideFile(TyvdRoot* root, const std::string& fileName, const std::string& bytes) override;
  std::string MakeSideFileName(TyvdRoot* root, const std::string& extension) override;
  bool TakeWrittenIndex(TyvdRoot* root, yvd::TBlockIndexEntries& entries) override;
  bool TakeWrittenStatistics(TyvdRoot* root, std::unique_ptr<TyvdGatheredStatistics>& statistics) override;
  void LoadTabPointInfo(TyvdRoot* root);

  // ---- passes over sorted and unsorted recordings ----
  bool IndexFile(TyvdRoot* root) override;
  bool SearchGaps(TyvdRoot* root) override;
  bool SettleWorkingCopy(TyvdRoot* root) override;
  // Per-tab ".ycf" files of a signal's running value of `kind` (0 to 4).
  bool BuildHistoryCache(TyvdSignal* signal, uint8_t kind, std::vector<std::string>& fileNames);
  void DeleteHistoryCaches();
  // Whether the keys that ask for debug files (Pause or "1") are held at a
  // load; the host that can see the keyboard sets it.
  std::function<bool()> DebugKeysHeld;
  // True when any open file has selected signals.
  bool HasSelectedSignals() const;
  // The live-data step, which the scope runs when it goes online. It leaves
  // every recording this reader opens as it is: a recording read from its
  // file has no live data (TyvdRoot::live is never set for one).
  void RefreshLiveData();
  // Set by the viewer state form (false). No step of this reader reads it:
  // messages that go back in time always go to a conflict recording of
  // their own, after their recording.
  bool AllowSeparateIncorrectBlocks = false;

  // Names (without folder) of the "*.yvd" files beside `root`'s file whose
  // configuration structure is the same as its own.
  std::vector<std::string> FindFilesWithSameStructure(TyvdRoot* root);

  // Bytes the reader fetched from working files so far (read cache and direct walks).
  uint64_t BytesRead() const;
  void AddBytesRead(uint64_t n) override { directBytes_ += n; }

  static int64_t FileAge(const std::string& fileName);

 private:
  // `fromRecording`: an unsorted recording may be read as it is, its working
  // copy written by the pass (the open starts again with a copy when it
  // cannot be).
  bool LoadRecording(const std::string& fileName, bool forceCache, bool fromRecording);
  // The indexing pass; IndexFile reports what it answers.
  bool sortFile(TyvdRoot* root);
  // A recording read as it is asked for a copy first (it was left open, as
  // it was). Safe after a failed open: a closed recording is no longer listed.
  bool WantsWorkingCopy(const TyvdRoot* root) const { return IndexOfFile(root) >= 0 && root->wantsWorkingCopy; }
  bool MakeLocalWorkingCopy(TyvdRoot* root);
  bool CacheToTempFolder(TyvdRoot* root);
  void RemoveFile(TyvdRoot* root);
  // Where the data of a recording file begin, read from its own header
  // blocks; `otherwise` when they cannot be read.
  int64_t RecordingDataOffset(const std::string& fileName, int64_t otherwise);
  // Closes `root`, whose working copy a pass has rewritten, and opens the
  // rewritten copy in its place under the recording's own name.
  bool ReopenRewritten(TyvdRoot* root, const std::function<bool()>& replaceCopy);
  const TYvdIndexEntry* FindEntry(const std::vector<TYvdIndexEntry>& entries, TyvdRoot* root) const;
  // Closes `fd` on a thread of its own, joined when the reader goes: the last
  // close of a removed file frees its blocks and pages.
  void CloseLater(int fd);
  // Writes the note of `copy`, rewritten from `recording` by this open, on
  // the thread that writes side files once the copy is flushed to the disk.
  void NoteSourceLater(const std::string& recording, const std::string& copy);
  // Runs `write` of the side file `target` of the working copy `working`
  // (its note, its statistics) on the thread that writes side files, after
  // any write of that name still under way.
  void WriteLater(const std::string& working, const std::string& target, const std::function<void()>& write);
  // Waits for the side files of `working` (all of them when empty) or of
  // the one name `target` that are still on their way to the disk; before a
  // copy is closed, checked or rewritten.
  void FinishSideFiles(const std::string& working, const std::string& target = std::string());

  std::vector<std::unique_ptr<TyvdRoot>> files_;
  TyvdIndexFolder indexFolder_;
  std::vector<std::string> alwaysCache_;
  uint64_t directBytes_ = 0;
  uint64_t closedBytes_ = 0;
  // Working copies that an open rewrote (sorted, split at gaps) and opened
  // again, until the load that asked for the open notes them.
  std::set<std::string> rewrittenCopies_;
  // The block index the indexing pass made of the sorted copy it wrote, for
  // the open of that copy right after.
  std::string writtenIndexFile_;
  yvd::TBlockIndexEntries writtenIndex_;
  std::string writtenStatisticsFile_;
  // Still gathering them, until the copy's open takes them.
  std::unique_ptr<TyvdStatisticsTap> writtenStatistics_;
  // Copies this reader made that are not yet on the disk for sure, with the
  // recording's times that they take once they are (SettleWorkingCopy).
  std::map<std::string, std::array<timespec, 2>> unsettledCopies_;
  // Where the data of a recording that a pass read as it is start, as it
  // found them, until the load that asked for the pass looks at the
  // recording's end.
  std::map<std::string, int64_t> passedDataOffsets_;
  std::vector<std::thread> closers_;

 private:
  TLastFailure lastFailure_;
};
