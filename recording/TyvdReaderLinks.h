#pragma once
// What a recording and its parts ask of the reader that opened it, each
// through a narrow interface of its own, so that no part holds the reader:
// the settings they read, the events they fire, the block index they search,
// the index folder that keeps their side files, and the passes that rewrite
// an unsorted or gapped working copy. The reader implements all of them; a
// part may be handed any one alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "recording/TyvdBlockIndex.h"

class TyvdRoot;
class TyvdSignal;
struct TyvdGatheredStatistics;
struct TyvdDtcItem;

using TByteDynArray = std::vector<uint8_t>;

// Settings a recording and the passes over it read.
struct TyvdReaderOptions {
  uint32_t CacheSize = 5120;
  std::set<uint8_t> AllowedBusses;
  std::set<uint8_t> AllowedTypes;
  uint32_t AllowedGpsData = 0x3FFF & ~((1u << 1) | (1u << 6));  // all but UTC time and date
  bool UseFixedGPSHandle = false;
  bool UseGapToTabConvert = false;
  int32_t MaximumGapAllowed = 60000;
  // Free bytes on the drive of `fileName`'s folder; tests may replace it.
  std::function<int64_t(const std::string& fileName)> FreeSpace;
  // Record budget of the indexing pass; 0: from the available memory.
  uint32_t IndexingRecordBudget = 0;
  // Blocks each thread of the indexing pass classifies at once; 0: 2048.
  uint32_t IndexingRangeBlocks = 0;
  // Threads that build a recording's statistics; 0: by the size of its data
  // and the cores.
  uint32_t StatisticsThreads = 0;
  // Tests only: runs on each second thread of the indexing pass before its
  // work, so that a test can make one fail as an allocation would.
  std::function<void()> IndexingThreadProbe;
  // Tests only: asked before each sector write of the pre-trigger rotation;
  // false makes the write fail as a full disk would.
  std::function<bool(uint64_t sector)> SectorWriteProbe;
  // Tests only: asked before each read of a chunk file while the indexing
  // pass merges; false makes the read fail as a disk error would.
  std::function<bool()> ChunkReadProbe;
  // Tests only: asked before each chunk file is opened for the merge; false
  // makes the open fail as it would for a chunk removed meanwhile.
  std::function<bool()> ChunkOpenProbe;
};

// Events a recording, its signals and signal sets fire to the host.
struct TyvdReaderEvents {
  std::function<void(int signalIndex, int lapId, const TByteDynArray& raw, double realTime, const uint8_t* message)>
      OnYvdReadData;
  std::function<void(TyvdRoot*, const std::string& title)> OnYvdIndexingStart;
  std::function<void()> OnYvdIndexing;
  std::function<void()> OnYvdIndexingEnd;
  std::function<void(TyvdSignal* signal, uint16_t tab, double time, const std::string& note)> OnYvdNoteRead;
  std::function<void(TyvdDtcItem* item)> OnYvdReadDTCItem;
  // Handle, the message's 8 data bytes, time within the tab in ms.
  std::function<void(uint16_t handle, const uint8_t* data, uint32_t time)> OnYvdReadSpecificItem;
  std::function<void(TyvdRoot*, const uint8_t* message)> OnYvdInvalidMessage;
  std::function<void(TyvdRoot*, const uint8_t* message)> OnYvdConflictMessage;
  // Processes the host's message queue; the extraction's walk runs it at
  // most every 500 ms of ProcessClock (Now when unset), so that the host's
  // windows stay alive. Set by the host that has a queue.
  std::function<void()> OnProcessMessages;
  TClock ProcessClock;
};

// The block index of an open working copy (9 bytes a block: tab, block in
// tab, time stamp) and the count of bytes read from working copies.
class TyvdBlockSource {
 public:
  virtual ~TyvdBlockSource() = default;
  virtual int64_t FindTabFirstBlock(const TyvdRoot* root, uint16_t tab) const = 0;
  virtual int64_t FindBlockByTime(const TyvdRoot* root, uint16_t tab, int64_t lastBlock, int64_t firstBlock,
                                  double time) const = 0;
  // Reads index entry `block`: tab, block in tab, time stamp.
  virtual bool ReadIndexEntry(const TyvdRoot* root, int64_t block, uint16_t& tab, uint32_t& blockInTab,
                              uint32_t& time) const = 0;
  virtual void AddBytesRead(uint64_t n) = 0;
};

// The index folder as a recording sees it: its block index file opened into
// its tabs, and its side files found, named, listed and forgotten.
class TyvdIndexStore {
 public:
  virtual ~TyvdIndexStore() = default;
  virtual bool OpenIndexFile(TyvdRoot* root) = 0;
  virtual void CloseIndexFile(TyvdRoot* root) = 0;
  // Lists the recording with its side files and takes its statistics from
  // the statistics file (or builds them).
  virtual void RegisterIndex(TyvdRoot* root) = 0;
  virtual std::string FindIndexFileName(TyvdRoot* root) = 0;
  virtual std::string MakeSideFileName(TyvdRoot* root, const std::string& extension) = 0;
  virtual void ForgetIndexEntries(const std::string& fileName) = 0;
  // The block index entries of the recording's copy that the pass which
  // wrote the copy made as it wrote it, into `entries`; false when there are
  // none. They are handed over once.
  virtual bool TakeWrittenIndex(TyvdRoot* root, yvd::TBlockIndexEntries& entries) = 0;
  // The same for the statistics of the copy's signals; false when there
  // are none.
  virtual bool TakeWrittenStatistics(TyvdRoot* root, std::unique_ptr<TyvdGatheredStatistics>& statistics) {
    (void)root;
    (void)statistics;
    return false;
  }
  // Writes the side file `fileName` of the recording with `bytes`; it takes
  // its name once it is on the disk, which may be after the call returns.
  // False when it cannot be written.
  virtual bool SaveSideFile(TyvdRoot* root, const std::string& fileName, const std::string& bytes) = 0;
};

// The passes that rewrite a working copy and open the rewritten copy in the
// recording's place; the recording handed in is closed by then.
class TyvdWorkingCopies {
 public:
  virtual ~TyvdWorkingCopies() = default;
  // Sorts an unsorted recording's working copy and reopens it.
  virtual bool IndexFile(TyvdRoot* root) = 0;
  // Splits tabs at pauses longer than MaximumGapAllowed and reopens the copy.
  virtual bool SearchGaps(TyvdRoot* root) = 0;
  // A fresh working copy that the open keeps as it is (no pass rewrites it)
  // is made durable and takes the recording's times, which lets the next
  // open of the recording accept it; false when it could not be.
  virtual bool SettleWorkingCopy(TyvdRoot* root) = 0;
};

// The interfaces a recording is opened with; each is null for a recording
// opened on its own.
struct TyvdReaderLinks {
  const TyvdReaderOptions* options = nullptr;
  const TyvdReaderEvents* events = nullptr;
  TyvdBlockSource* blocks = nullptr;
  TyvdIndexStore* indexes = nullptr;
  TyvdWorkingCopies* copies = nullptr;
};
