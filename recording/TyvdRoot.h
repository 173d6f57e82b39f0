#pragma once
// One opened recording: its header blocks, signals, tabs and side files, and
// the layout of the whole file.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CUnitNXUtils.h"
#include "foundation/SignalSourceReader.h"
#include "platform/DateTime.h"
#include "platform/IniFiles.h"
#include "recording/TyvdBroadcastStructure.h"
#include "recording/TyvdConfigurationStructure.h"
#include "recording/TyvdDAQ.h"
#include "recording/TyvdDataChannel.h"
#include "recording/TyvdEventsStructure.h"
#include "recording/TyvdPreTriggerStructure.h"
#include "recording/TyvdReaderLinks.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdYVS.h"

class TYVDReader;
class TyvdSignalSet;

struct TyvdTab {
  TDateTime start = 0;
  int64_t firstBlock = 0;
  int64_t lastBlock = 0;
  uint32_t duration = 0;
  int64_t readFirstBlock = -1;
  int64_t readLastBlock = -1;
  uint32_t firstTimeStamp = 0;
  int64_t gpsPointCount = -1;
  std::string gpsMapScript;
  TnxLaps laps;
  // The scope overview's summaries of the tab's signals, once built.
  std::shared_ptr<struct TyvdTabSummary> summary;
};

struct TyvdDtcItem {
  uint16_t code = 0;
  bool hasStatus = false;
  uint8_t status = 0;
};

// One diagnostic read-out found in the recording.
struct TyvdDtcTimePoint {
  uint16_t tab = 0;
  uint16_t responseHandle = 0;
  uint16_t address = 0;
  uint8_t kind = 0;
  TDateTime dateTime = 0;
  uint32_t time = 0;  // ms within the tab of the response's first frame
  std::string text;
  std::vector<TyvdDtcItem> items;
};

struct TyvdIdentifier {
  uint16_t handle = 0;
  uint32_t identifier = 0;
  uint8_t busType = 0;
};

class TyvdRoot {
 public:
  static constexpr uint32_t kBlockSize = 512;
  static constexpr int kSlots = 36;
  static constexpr int kMessageSize = 14;
  static constexpr int kFirstSlot = 9;

  explicit TyvdRoot(TYVDReader* owner, const TyvdReaderLinks& readerLinks = {});
  ~TyvdRoot();
  TyvdRoot(const TyvdRoot&) = delete;
  TyvdRoot& operator=(const TyvdRoot&) = delete;

  // The whole open sequence over the working file already opened in Channel().
  bool Open();
  // The open's steps as far as the signals, over a file already opened in
  // Channel() that holds a sorted copy's header blocks and the first of its
  // data blocks: what the open of the whole copy would build. False where
  // that open would fail, rotate rings or rewrite the copy. `scanEnded`
  // false: the announcements ran to the file's end, and more blocks may
  // hold more of them.
  bool OpenSignals(bool& scanEnded);
  // Reads the six header blocks in file order (the first steps of the open),
  // reporting the failing block's text. With `rotateRings` the pre-trigger
  // rings are put into time order in the working file when they ask for it.
  bool ReadHeaderBlocks(bool rotateRings = true);

  uint32_t GetDataOffset() const;
  uint32_t GetFirstMessageOffset() const { return GetDataOffset() + kFirstSlot; }
  bool CheckDataVersion();
  // Reads data block `block` into `buffer` (512 bytes, zero-filled past the
  // end) through the read cache; completes `carried` from byte 8.
  uint32_t ReadBlock(uint8_t carried[14], uint8_t buffer[512], int64_t block);
  // Reports that the working file could not be read (by name, with the cause).
  void ReportReadFailure() const;
  // Walks blocks first..last through the read cache by the block rule; the
  // first block's carried slot is not delivered, and unless `acrossTabs` a tab
  // start after the first block ends the walk. `onBlock` sees each block as
  // read, before its messages. Answer false to stop. False only when a read
  // fails.
  bool WalkCachedBlocks(
      int64_t first, int64_t last, const std::function<bool(const uint8_t* message)>& onMessage,
      const std::function<bool(int64_t block, const uint8_t* bytes, uint32_t length)>& onBlock = nullptr,
      bool acrossTabs = false);
  bool IsSorted() const { return header && (header->flags & 0x81) == 0x81; }
  // Whether the open goes on to rewrite the working copy and open the
  // rewritten one in this object's place: the indexing pass for unsorted
  // data, the gap search for sorted data not yet split at long pauses.
  bool RewrittenOnOpen() const;

  // ---- signals ----
  void BuildSignals();
  void BuildGpsSignals(const Tmodule_struct& module);
  void LinkMultiplexedSignals();
  TyvdSignal* FindSignalByName(const std::string& name) const;
  // Bus, module, protocol and name (or path and name) compared ignoring case.
  TyvdSignal* FindSignal(const std::string& bus, const std::string& module, const std::string& protocol,
                         const std::string& name) const;
  TyvdSignal* FindSignalByPath(const std::string& path, const std::string& name) const;
  TyvdSignal* FindSignalByHandle(uint16_t handle) const;
  int IndexOfHandle(uint16_t handle) const;
  uint16_t GetFreeHandle() const;
  TyvdSignal* GetGpsPositionSignal() const;
  bool HasGpsData(int tab) const;
  // Some non-GPS signal among `handles` has statistics for the tab and at
  // least minSamples samples there (any count when minSamples < 0).
  bool HasSignalData(int tab, int minSamples, const std::vector<uint16_t>& handles) const;
  void SelectAllSignals(bool value);
  void SetSignalsRecording(int tab);
  void FilterSignals();
  bool IsTemporaryCopy() const { return !keptBeside; }
  TDateTime GetAlarmTime(int alarm) const;
  std::string GetLoggerModeText() const;
  std::string GetLoggerTypeText() const;
  TDateTime GetTabFirstTimeStamp(int tab) const;

  void AddIdentifier(uint16_t handle, uint32_t identifier, uint8_t busType);
  bool HasIdentifier(uint16_t handle) const;
  uint32_t GetMessageIdentifier(uint16_t handle) const;
  uint16_t GetHandleOfIdentifier(uint32_t identifier) const;

  // ---- scans ----
  void ReadDtcTimePoints(bool force);
  // Fires OnYvdReadSpecificItem for the messages of `tab` of one
  // kind (0 all, 1-5 GPS sub-channels, 6 addresses, 7 0xFB, 8 CAN frames).
  void ReadSpecificItems(uint16_t tab, uint8_t kind);
  // Adds the identifiers of the messages of `tab` (-1: every tab) to identifierList.
  void CollectMessageIdentifiers(int tab);
  // Signals for the messages of a CAN database, added to the DBC module; null
  // when the list gives none.
  std::unique_ptr<TyvdSignalSet> ImportDbcSignals(const Tmonitor_remote_list_struct& list);
  // The block dump `fileName` and its "-blocks.txt" and "-gps.txt" companions.
  bool SaveDebugDump(const std::string& fileName);

  // ---- side files ----
  bool BuildBlockIndex();
  // The block index built and opened into the tabs; false, reported, when
  // it cannot be.
  bool BuildIndex();
  // Each tab's last block (from the next tab's first, or the block count),
  // start and first time stamp, read from its first block; the bytes read.
  // False, reported, when a read failed.
  bool ReadTabStarts(uint64_t& bytes);
  // False when a failed read cut the walk: the statistics then hold what came
  // before it, and no side file keeps them.
  bool BuildTabPointInfo();
  void UpdateTabDurations();
  bool TabHasFewSamples(int tab, int minSamples) const;
  // Every message of `tab` that `signal` matches, in file order, with its
  // time within the tab; messages stamped before the tab's start are skipped.
  bool WalkSignalMessages(TyvdSignal* signal, int tab,
                          const std::function<bool(const uint8_t* message, uint32_t timeInTab)>& fn);

  TyvdDataChannel& Channel() { return channel_; }
  // Working file name with its extension replaced by `suffix`.
  std::string SideName(const std::string& suffix) const;

  // The reader that opened the recording, for its hosts; the recording and
  // its parts reach the reader only through `links`.
  TYVDReader* reader;
  const TyvdReaderLinks links;
  std::string fileName;
  std::string shortName;
  std::string workingFileName;
  int64_t fileAge = -1;
  bool keptBeside = false;
  // The channel reads the recording itself, which is never written: an
  // unsorted recording is rewritten into its working copy by the pass
  // straight from it. What would have to change the data first (rings to
  // put in order, frames to repair) or keep them as they are asks for a
  // working copy instead, before anything is reported.
  bool readsRecording = false;
  bool wantsWorkingCopy = false;
  std::string indexFileName;
  int64_t blockCount = 0;
  int indexReadHandle = -1;
  // The entries just written to the block index, as the pass made them:
  // its tabs are found in them rather than by reads of the file. Kept only
  // until the index is opened.
  yvd::TBlockIndexEntries writtenIndex;
  std::string statisticsFileName;
  bool hasSelection = false;
  // The recording chosen for this file in the item manager; it stays with
  // the file from one run of the dialog to the next.
  int currentRecordingIndex = 0;
  // A recording that a logger streams while it is read, and whether its
  // data still flow; never set for a recording read from its file.
  bool live = false;
  bool liveDataActive = false;
  uint16_t gpsPositionHandle = 0;

  std::unique_ptr<TyvdYVS> yvs;
  std::unique_ptr<TyvdDAQ> daq;
  std::unique_ptr<TyvdBroadcastStructure> broadcasts;
  std::unique_ptr<TyvdEventsStructure> events;
  std::unique_ptr<TyvdPreTriggerStructure> preTrigger;
  std::unique_ptr<TyvdConfigurationStructure> header;

  std::vector<std::unique_ptr<TyvdSignal>> signals;
  std::vector<TyvdTab> tabs;
  std::vector<TyvdIdentifier> identifiers;
  std::vector<uint32_t> identifierList;
  std::vector<TyvdDtcTimePoint> dtcTimePoints;
  TReaderNotes notes;

  // Keeps the recording open while it lives: a walk over its blocks that
  // lets the host's messages run, or a caller that still reads what the
  // walk handed out. A close asked of the reader meanwhile waits until the
  // last hold ends, and the recording is closed then.
  class THold {
   public:
    explicit THold(TyvdRoot& root) : root_(root) { ++root_.holds_; }
    ~THold() { root_.Release(); }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;

   private:
    TyvdRoot& root_;
  };
  bool Held() const { return holds_ > 0; }
  // The close asked of the reader while the recording was held, set by the
  // reader; it runs when the last hold ends.
  std::function<void(TyvdRoot*)> deferredClose;

 private:
  // The open's steps; Open catches what they throw.
  bool OpenStructure();
  // Ends a hold; the last one closes a recording whose close was asked.
  void Release();
  // Hands the unsorted data to the indexing pass; what it answers.
  bool IndexUnsorted();
  struct TyvdDtcParser {
    std::vector<uint8_t> response;
    uint8_t service = 0;
    uint8_t lastSequence = 0;
    uint16_t address = 0;
    uint16_t responseAddress = 0;
    uint32_t startTime = 0;
    uint16_t startTab = 0;
  };
  void ParseDtcMessage(uint16_t tab, uint16_t handle, uint32_t time, const uint8_t* data);
  void EndDtcResponse();
  // Messages of one tab (-1: all) read straight from the working file, with
  // their time within their tab and the tab.
  bool WalkTabDirect(int tab, const std::function<bool(const uint8_t* message, uint32_t time, int tab)>& fn);
  // Puts into the signals' records the statistics the pass that wrote the
  // working copy gathered for them; false, with nothing changed, when there
  // are none or they are not for these signals.
  bool TakeGatheredStatistics();
  // True when the scan's own rule ended it, false at the file's end.
  bool OfferAnnouncements();
  void AppendSignal(std::unique_ptr<TyvdSignal> s, const Tmodule_struct& m, const std::string& protocol);

  TyvdDataChannel channel_;
  TyvdDtcParser dtcParser_;
  bool dtcScanDone_ = false;
  int holds_ = 0;
};
