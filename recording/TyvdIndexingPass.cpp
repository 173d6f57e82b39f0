// The indexing pass: turns an unsorted recording's working copy into a sorted
// one. Messages are classified, sorted in bounded lists, flushed to ".chunk"
// files and merged per tab; conflicts (a signal going back in time) land in a
// conflict tab written right after their tab.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>

#include "foundation/CUnitNXFileManipulator.h"
#include "platform/Files.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdGapSearch.h"
#include "recording/TyvdIndexingPass.h"
#include "recording/TyvdIndexingProgressGuard.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

namespace {

int64_t AvailableMemory() {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? int64_t(pages) * size : int64_t(1) << 30;
}

}  // namespace

namespace yvd::indexing {

bool TIndexingPass::Run(std::string& output) {
  budget_ = options_.IndexingRecordBudget
                ? options_.IndexingRecordBudget
                : size_t(std::min<int64_t>(AvailableMemory() * 6 / 10 / 40, kMaxRecords)) / 36 * 36;
  if (budget_ < 36) budget_ = 36;
  if (options_.IndexingRangeBlocks) rangeBlocks_ = std::min<int64_t>(options_.IndexingRangeBlocks, 8190);
  output = nxUtils.GetTempFileName(".chunk");
  // Buffers are sized by what the file can hold, so small recordings stay cheap.
  const int64_t fileSize = GetFileSize64(root_.Channel().FileName());
  const uint64_t dataBytes = uint64_t(std::max<int64_t>(0, fileSize - int64_t(root_.GetDataOffset())));
  // The data go out through the stage, past this buffer, which holds only
  // the header blocks and each tab's start: made larger, it is only cleared.
  out_.SetCacheSize(kOutputBuffer);
  // Second threads pay off for large recordings (and small budgets, in tests).
  const bool threaded = dataBytes >= (uint64_t(16) << 20) || (dataBytes + 511) / 512 * 36 > budget_;
  // The main list and its sorted copy, which change places when the list
  // is in time order already, are made at their full size once: growing
  // them by doubling copies and faults in every earlier size again. Where
  // lists may be flushed for their size, they start at a few ranges, which
  // is all they hold while the data come nearly in time order (each range
  // is put out as it settles), and grow to their full size at once when
  // they need more (MainRoom).
  mainSize_ = size_t(std::min<uint64_t>(budget_, (dataBytes + 511) / 512 * 36));
  // The walk meets at most 36 messages per block.
  settledEarly_ = (dataBytes + 511) / 512 * 36 < std::min<uint64_t>(budget_, kDiagnosticCapacity);
  const size_t startSize = settledEarly_ ? mainSize_ : std::min<size_t>(mainSize_, size_t(4 * kRangeBlocks * 36));
  main_.reserve(startSize);
  if (threaded) sortedMain_.reserve(startSize);
  writer_ = std::make_unique<TPieceWriter>(threaded);
  flusher_ = std::make_unique<TJobThread>(threaded, options_.IndexingThreadProbe);
  if (output.empty() || !out_.CreateFile(output)) return false;
  // The statistics of the output are gathered from its data as they are
  // written, by a thread of their own that reads them back from the page
  // cache at its own pace, so that the pass never waits for it (not with
  // the debug flag, whose open writes files beside the copy). The thread
  // starts now and makes ready while the pre-scan runs. Large recordings
  // too: a team's walk of the copy after the pass, whose every member
  // walked every block, took more CPU and came on top of the pass.
  if (!yvd::DebugFlag()) {
    try {
      tap_ = std::make_unique<TyvdStatisticsTap>(&options_, output);
    } catch (const std::system_error&) {
      tap_.reset();
    }
  }
  fd_ = ::open(root_.Channel().FileName().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  dataBytes_ = dataBytes;
  // A recording opened without its block index has its tabs found by the
  // pre-scan, which meets the next tab start as it walks the data from a
  // tab start in the first block; otherwise the index is built now. (The
  // index of the unsorted data would be one more walk over all of them,
  // and would be deleted once the sorted copy is in place.)
  bool findTabs = false;
  if (root_.tabs.empty() && root_.indexFileName.empty()) {
    uint8_t first = 0;
    findTabs = ReadDescriptor(fd_, &first, 1, int64_t(root_.GetDataOffset())) == 1 && first == 0xC0;
    if (!findTabs && !root_.BuildIndex()) return false;
  }
  // The block buffer: (budget / 36) blocks, filled by reads of at most 35 MiB.
  feed_ = std::make_unique<TBlockReader>(fd_, root_.GetDataOffset(), budget_ / 36 * 512, 36700160);
  const std::string& yvs = root_.yvs->Block();
  ok_ = out_.Write(yvs.data(), int32_t(yvs.size()));
  if (events_.OnYvdIndexingStart) events_.OnYvdIndexingStart(&root_, "Initializing " + root_.shortName + "...");

  // Events are rebased on the smallest time stamp of tab 0's pre-scan.
  uint32_t rebaseStamp = 0;
  if (findTabs) root_.tabs.assign(1, TyvdTab{});
  // Whether every tab's blocks are known.
  bool tabsKnown = !findTabs;
  for (size_t tab = 0; tab < root_.tabs.size(); ++tab) {
    // A tab found runs to the end of the data until the next one is found.
    if (!tabsKnown) root_.tabs[tab].lastBlock = root_.blockCount - 1;
    std::vector<int64_t> starts;
    PreScan(static_cast<int>(tab), tabsKnown ? nullptr : &starts);
    if (tab == 0) rebaseStamp = smallestStamp_;
    if (tabsKnown || nextTab_ < 0) continue;
    if (starts.empty()) {
      // One thread stopped at the next tab start.
      root_.tabs.emplace_back().firstBlock = nextTab_;
      continue;
    }
    // A team walked all the rest of the data: a team's pre-scan of each tab
    // after would walk it again, up to each member's next tab start.
    for (const int64_t start : starts) root_.tabs.emplace_back().firstBlock = start;
    for (size_t k = tab; k < root_.tabs.size(); ++k)
      root_.tabs[k].lastBlock = k + 1 < root_.tabs.size() ? root_.tabs[k + 1].firstBlock - 1 : root_.blockCount - 1;
    tabsKnown = true;
  }
  if (findTabs) {
    uint64_t bytes = 0;
    const bool read = root_.ReadTabStarts(bytes);
    blocks_.AddBytesRead(bytes);
    if (!read) {
      if (events_.OnYvdIndexingEnd) events_.OnYvdIndexingEnd();
      return false;
    }
  }
  // An entry per block of the output, which has about the blocks of the data
  // and a last one per tab.
  ReserveKept(index_, ((dataBytes + 511) / 512 + 2 * root_.tabs.size() + 2) * 9);
  // Repaired frames are read back from the data by the searches for
  // conflict ranges: they need a copy of the recording to be written into.
  if (root_.readsRecording &&
      std::any_of(scans_.begin(), scans_.end(), [](const TTabScan& scan) { return !scan.repairs.empty(); })) {
    root_.wantsWorkingCopy = true;
    if (events_.OnYvdIndexingEnd) events_.OnYvdIndexingEnd();
    return false;
  }
  std::string head;
  root_.daq->BuildBlock();
  head += root_.daq->rebuiltBlock;
  root_.broadcasts->WriteTables(head);
  std::vector<uint32_t> firsts;
  for (const auto& t : root_.tabs) firsts.push_back(t.firstTimeStamp);
  root_.events->RebaseEventTimes(rebaseStamp, firsts);
  const uint64_t beforeEvents = yvs.size() + head.size();
  if (!root_.events->WriteTables(head, beforeEvents)) {
    if (events_.OnYvdIndexingEnd) events_.OnYvdIndexingEnd();
    return false;
  }
  const uint64_t rebuiltFill = root_.events->tables.empty() ? 0 : (512 - beforeEvents % 512) % 512;
  root_.preTrigger->WriteBlock(head);
  // The header written says sorted; the open recording's keeps what was read,
  // for its data are not sorted and closing it must drop their index.
  const uint32_t readFlags = root_.header->flags;
  root_.header->flags |= 0x81;
  root_.header->WriteHeader(head);
  root_.header->flags = readFlags;
  ok_ = out_.Write(head.data(), int32_t(head.size())) && ok_;
  headBytes_ = yvs.size() + head.size();
  if (tap_) tap_->Begin(yvs + head);

  const bool walked = WalkData();
  blocks_.AddBytesRead(feed_->BytesRead() + ownBytesRead_);
  // A read error must not pass for the end of the data.
  ok_ = walked && ok_;
  ok_ = CloseTab() && ok_;
  ok_ = writer_->Wait() && ok_;
  ok_ = out_.Close() && ok_;
  if (!ok_) return false;
  // The statistics thread goes on with the last of the data while the
  // sorted copy opens, which takes them last.
  if (tap_) tap_->End(dataWritten_);

  // The tab with the most blocks is noted in the first event table's id, at
  // its place in the rebuilt layout.
  if (!tabBlocks_.empty() && !root_.events->tables.empty()) {
    uint16_t best = 0;
    for (size_t i = 1; i < tabBlocks_.size(); ++i)
      if (tabBlocks_[i] > tabBlocks_[best]) best = static_cast<uint16_t>(i);
    uint8_t id[2];
    yvd::PutLE16(id, best);
    TPosixFile f;
    if (!f.Open(output, TPosixFile::fmOpenReadWrite) ||
        f.WriteAt(id, 2, int64_t(beforeEvents + rebuiltFill + 4)) != 2 || !f.Close())
      return false;
  }
  return true;
}

}  // namespace yvd::indexing

namespace {

// One line per message: its 14 bytes in file order as hex digits (handle,
// time stamp, data), the way the logger's own tools print them.
void WriteMessageLine(TnxCacheFileProcessor& log, const uint8_t* m) {
  static const char digits[] = "0123456789ABCDEF";
  char line[34];
  size_t n = 0;
  for (int k = 0; k < 14; ++k) {
    if (k == 2 || k == 6) line[n++] = ' ';
    line[n++] = digits[m[k] >> 4];
    line[n++] = digits[m[k] & 0x0F];
  }
  line[n++] = '\r';
  line[n++] = '\n';
  log.Write(line, static_cast<int32_t>(n));
}

// With the debug flag, the dropped and the moved messages of a pass go to two
// text files beside the working copy; the host's handlers are still called
// first and are given back when the pass ends.
class TPassDebugWriters {
 public:
  TPassDebugWriters(TyvdReaderEvents& events, TyvdRoot& root)
      : events_(events), hostInvalid_(events.OnYvdInvalidMessage), hostConflict_(events.OnYvdConflictMessage) {
    if (!yvd::DebugFlag()) return;
    invalid_.SetCacheSize(1 << 20);
    conflict_.SetCacheSize(1 << 20);
    if (invalid_.CreateFile(root.SideName(" debug[invalid msg].txt")))
      events.OnYvdInvalidMessage = [this](TyvdRoot* r, const uint8_t* m) {
        if (hostInvalid_) hostInvalid_(r, m);
        WriteMessageLine(invalid_, m);
      };
    if (conflict_.CreateFile(root.SideName(" debug[conflict msg].txt")))
      events.OnYvdConflictMessage = [this](TyvdRoot* r, const uint8_t* m) {
        if (hostConflict_) hostConflict_(r, m);
        WriteMessageLine(conflict_, m);
      };
  }
  ~TPassDebugWriters() { Release(); }
  void Release() {
    if (released_) return;
    released_ = true;
    events_.OnYvdInvalidMessage = hostInvalid_;
    events_.OnYvdConflictMessage = hostConflict_;
    invalid_.Close();
    conflict_.Close();
  }

 private:
  TyvdReaderEvents& events_;
  std::function<void(TyvdRoot*, const uint8_t*)> hostInvalid_, hostConflict_;
  TnxCacheFileProcessor invalid_, conflict_;
  bool released_ = false;
};

}  // namespace

bool TYVDReader::IndexFile(TyvdRoot* root) {
  if (sortFile(root)) return true;
  // A recording read as it is that must be copied first reports nothing:
  // its open starts again over a copy.
  if (!WantsWorkingCopy(root)) yvd::ReportError("YVD file initialization failed.");
  return false;
}

bool TYVDReader::sortFile(TyvdRoot* root) {
  TFailureScope failure(lastFailure_);
  const std::string working = root->workingFileName;
  // The data read: the working copy, or the recording itself.
  const int64_t size = GetFileSize64(root->Channel().FileName());
  const int64_t free = FreeSpace ? FreeSpace(working) : yvd::FreeBytesOnDriveOf(working);
  if (free < 2 * size) {
    yvd::ReportError("There is not enough space on drive " + ExtractFileDir(working) + " to initialize YVD file.");
    return false;
  }
  TyvdIndexingProgressGuard progress(*this);
  std::string output;
  bool ok;
  yvd::TBlockIndexEntries index;
  std::unique_ptr<TyvdStatisticsTap> statistics;
  TPassDebugWriters debug(*this, *root);
  try {
    yvd::indexing::TIndexingPass pass(*this, *this, *this, *root);
    ok = pass.Run(output);
    if (ok) {
      index = pass.TakeBlockIndex();
      statistics = pass.TakeStatistics();
    }
  } catch (...) {
    // The recording stays as it was; what was written goes.
    if (!output.empty()) DeleteFile(output);
    throw;
  }
  if (!ok) {
    if (!output.empty()) DeleteFile(output);
    return false;
  }
  // The sorted copy opens with the block index and the statistics the pass
  // made of it.
  writtenIndexFile_ = working;
  writtenIndex_ = std::move(index);
  writtenStatisticsFile_ = statistics ? working : std::string();
  writtenStatistics_ = std::move(statistics);
  const bool reopened = ReopenRewritten(root, [&] {
    // The block index and statistics of the unsorted data must not pass for
    // the sorted copy's, which keeps the name and often the size and age.
    ForgetIndexEntries(working);
    // Freeing a large file's blocks and pages takes a while: the unsorted
    // copy stays open while the sorted one takes its name, and a thread of
    // its own closes it while the sorted copy opens.
    const int unsorted = ::open(working.c_str(), O_RDONLY | O_CLOEXEC);
    if (RenameFile(output, working)) {
      if (unsorted >= 0) CloseLater(unsorted);
    } else {
      if (unsorted >= 0) ::close(unsorted);
      // The temporary folder may lie on another file system: the copy goes
      // beside the working copy and replaces it only when whole.
      const bool copied = ReplaceWithCopyOf(working, output);
      DeleteFile(output);
      if (!copied) return false;
    }
    if (OnYvdIndexingEnd) OnYvdIndexingEnd();
    debug.Release();
    return true;
  });
  writtenIndexFile_.clear();
  writtenIndex_ = yvd::TBlockIndexEntries();
  writtenStatisticsFile_.clear();
  writtenStatistics_.reset();
  return reopened;
}
