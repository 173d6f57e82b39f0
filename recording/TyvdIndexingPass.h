#pragma once
// The parts of the indexing pass that turns an unsorted recording's working
// copy into a sorted one, shared by its steps: the pre-scan, the classifier's
// walk over the data, and the flushes and merges that write the sorted copy.
// Only the pass's own files include it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/CUnitNXFileManipulator.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdBlockIndex.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdLargeArrays.h"
#include "recording/TyvdReaderLinks.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdStatisticsTap.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

namespace yvd::indexing {

// Keeps the first exception of the pass's second threads (an allocation that
// failed, above all) for the calling thread, which throws it again once its
// threads are joined: the pass then ends as it does when the calling thread
// itself fails, and the process goes on.
class TThreadFailure {
 public:
  template <class F>
  void Run(F&& f) noexcept {
    try {
      f();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!first_) first_ = std::current_exception();
    }
  }
  void Rethrow() {
    std::exception_ptr e;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::swap(e, first_);
    }
    if (e) std::rethrow_exception(e);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
};

inline constexpr uint32_t kMaxRecords = 7372800;
inline constexpr size_t kDiagnosticCapacity = 0x5E8000;
inline constexpr size_t kConflictCapacity = 8192;
// Blocks classified at once by each member of a team (at most 8190: a
// record notes its block's place in the range in 13 bits).
inline constexpr int64_t kRangeBlocks = 2048;
// A team walks data of at least this many ranges: below, its threads and
// the fresh buffers of each member cost more than they save.
inline constexpr uint64_t kTeamRanges = 16;
// Blocks read at once by each member of the pre-scan's team: 1 MiB, which
// stays in the cache while it is walked.
inline constexpr int64_t kWindowBlocks = 2048;
// Blocks classified at once by the one thread that walks data too small for
// a team: a range's records and their counts are sized by them, and each
// fresh page of a buffer costs the kernel a clearing that a small
// recording's whole walk is not much longer than.
inline constexpr int64_t kOwnRangeBlocks = 256;
// The blocks that thread reads at once, for several ranges: just under a
// MiB, whose buffer shares a huge page with the stage and the range's
// records (one fault between them, not 256 for it alone), which the next
// open takes again.
inline constexpr int64_t kOwnReadBlocks = 2040;
// A team member orders its range in this many pieces (of 256 blocks, as a
// rule), each while its records are fresh in the cache.
inline constexpr int64_t kOrderPieces = 8;

inline bool IsDiagnosticHandle(uint16_t h) { return h != 0 && (h & 0xFF) >= 0x01 && (h & 0xFF) <= 0x0F; }

inline bool IsLoggerInternal(uint16_t h) {
  const uint8_t low = h & 0xFF, high = h >> 8;
  if (IsDiagnosticHandle(h) || low >= 0xE0) return true;
  if (low == 0xFA) {
    switch (high >> 4) {
      case 0x0:
      case 0x1:
      case 0x2:
      case 0x6:
      case 0x7:
      case 0x8:
      case 0xA:
      case 0xB:
      case 0xC:
        return true;
      default:
        return false;
    }
  }
  return false;
}

inline bool IsMultiFrameHandle(uint16_t h) { return (h & 0xFF) >= 0x08 && (h & 0xFF) <= 0x0F; }

// Broadcast tag of each multi-frame kind (bits 12-15 of the handle); kinds
// 8 to 15 have none and are left as they are.
inline constexpr int kFrameKindTag[8] = {0, 2, 1, 11, 12, 9, 13, 4};

// A handle rewritten by the pre-scan, by message index within the tab.
struct THandleRepair {
  int64_t index;
  uint16_t handle;
};

struct TConflictRange {
  int64_t start = 0, end = 0;
  uint32_t newTime = 0, previousTime = 0;
};

struct TYvdMessageConflictItem {
  uint16_t handle = 0;
  uint32_t lastTime = 0;
  bool seen = false;
  int64_t firstIndex = 0;
  uint32_t firstTime = 0;
  std::vector<TConflictRange> conflicts;
  TyvdSignal* signal = nullptr;
  bool mayRefuse = false;  // the signal's messages may be answers that refuse a value
};

// Conflict item of each message handle, -1 for none. Pages of 256 handles
// are made on first use: a recording uses few handles.
class THandleIndex {
 public:
  int Find(uint16_t h) const {
    const auto& page = pages_[h >> 8];
    return page ? (*page)[h & 0xFF] : -1;
  }
  void Set(uint16_t h, int value) {
    auto& page = pages_[h >> 8];
    if (!page) {
      page = std::make_unique<std::array<int, 256>>();
      page->fill(-1);
    }
    (*page)[h & 0xFF] = value;
  }

 private:
  std::array<std::unique_ptr<std::array<int, 256>>, 256> pages_;
};

using TPiece = std::vector<uint8_t, TUninitialisedAllocator<uint8_t>>;

// Runs jobs one after another on a thread of its own: the caller hands a job
// over and goes on until it needs what the job did. Without a thread, jobs
// run on the caller's.
class TJobThread {
 public:
  // `probe` runs on the thread before each job (tests make it fail there).
  explicit TJobThread(bool threaded, std::function<void()> probe = nullptr)
      : threaded_(threaded), probe_(std::move(probe)) {}
  ~TJobThread() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  TJobThread(const TJobThread&) = delete;
  TJobThread& operator=(const TJobThread&) = delete;

  // Waits for the job in hand, then starts `job`.
  void Start(std::function<bool()> job) {
    if (!threaded_) {
      ok_ = job() && ok_;
      return;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !job_; });
    failure_.Rethrow();
    job_ = std::move(job);
    lock.unlock();
    changed_.notify_all();
  }

  bool Threaded() const { return threaded_; }

  // Waits until every job handed over is done; false when any failed. A job
  // that threw throws again here.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !job_; });
    failure_.Rethrow();
    return ok_;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return job_ || stop_; });
      if (!job_) return;
      lock.unlock();
      bool ok = false;
      // The caller leaves job_ alone while it is set.
      failure_.Run([this, &ok] {
        if (probe_) probe_();
        ok = job_();
      });
      lock.lock();
      ok_ = ok_ && ok;
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  const bool threaded_;
  const std::function<void()> probe_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<bool()> job_;
  bool stop_ = false, ok_ = true;
  TThreadFailure failure_;
};

// Writes the pieces of the output on a thread of its own, in the order they
// are handed over, so that the kernel's copy into the page cache overlaps
// classifying and sorting. One piece is written while the next is filled.
// Small recordings are written on the caller's thread, straight from the
// caller's piece: a second buffer would only cost its fresh pages.
class TPieceWriter {
 public:
  explicit TPieceWriter(bool threaded) : threaded_(threaded), thread_(threaded) {}

  // Hands the first `size` bytes of `piece` over for `file`; `piece` comes
  // back as an idle buffer of unspecified size. The file is not to be
  // touched until `Wait` answers. `written` (may be null) is called once
  // the bytes are written, on the thread that wrote them.
  void Write(TnxCacheFileProcessor& file, TPiece& piece, size_t size, std::function<void()> written = nullptr) {
    thread_.Wait();
    if (threaded_) piece.swap(pending_);
    TPiece& bytes = threaded_ ? pending_ : piece;
    thread_.Start([&file, &bytes, size, written = std::move(written)] {
      const bool ok = file.Write(bytes.data(), static_cast<int32_t>(size));
      if (ok && written) written();
      return ok;
    });
  }

  // Waits until every piece handed over is written; false when any failed.
  bool Wait() { return thread_.Wait(); }
  bool Threaded() const { return threaded_; }

 private:
  const bool threaded_;
  TJobThread thread_;
  TPiece pending_;
};

// A kept message with its time in machine order; its place in its list is
// its place in the file, which decides between equal time stamps.
struct TPassRecord {
  uint32_t time;
  uint8_t message[14];
  // Where a team of classifiers found it: its kind and its block's place in
  // their range (in what would be padding).
  uint16_t tag;
};
static_assert(sizeof(TPassRecord) == 20);
using TRecordList = std::vector<TPassRecord, TUninitialisedAllocator<TPassRecord>>;
// Counts and times of the pass, in huge pages from a MiB up.
using TWordList = std::vector<uint32_t, TUninitialisedAllocator<uint32_t>>;

// The `n` records of `list` ordered by time into `out` (room for `n`), equal
// times in list order; large lists by a team of threads when `team`.
void SortRecords(const TPassRecord* list, size_t n, TPassRecord* out, bool team);
// The same on one thread for records whose times, all from `least` to
// `most`, lie close together (a range of a recording, as a rule): counted
// out in one go, with `counts` as room. Sorted by SortRecords otherwise.
void SortCloseTimes(const TPassRecord* list, size_t n, TPassRecord* out, uint32_t least, uint32_t most,
                    TWordList& counts);

// Runs `f(0)` to `f(threads - 1)` at once, `f(0)` on the caller's thread.
template <class F>
void RunTeam(int threads, F&& f) {
  TThreadFailure failure;
  std::vector<std::thread> team;
  for (int t = 1; t < threads; ++t) team.emplace_back([&f, &failure, t] { failure.Run([&] { f(t); }); });
  failure.Run([&] { f(0); });
  for (auto& member : team) member.join();
  failure.Rethrow();
}

// Threads of a team: one per core, at most 8. The cores are counted once:
// each count reads a file of the system.
inline int TeamSize() {
  static const int size = int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8));
  return size;
}

inline uint64_t PageSize() {
  static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  return page;
}

// Data blocks of the working copy, seen through a window mapped from the
// page cache: nothing is copied, and the window moves in large pieces. A
// whole tab that fits is held at once, so the pre-scan and the main loop map
// it only once. The pre-scan's handle repairs, written to the file, show
// through the mapping as well.
class TBlockReader {
 public:
  TBlockReader(int fd, uint64_t dataOffset, size_t capacity, size_t piece)
      : fd_(fd),
        dataOffset_(dataOffset),
        capacity_(std::max<size_t>(512, capacity / 512 * 512)),
        piece_(std::min(capacity_, std::max<size_t>(512, piece / 512 * 512))) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) fileSize_ = uint64_t(st.st_size);
  }
  ~TBlockReader() { Unmap(); }
  TBlockReader(const TBlockReader&) = delete;
  TBlockReader& operator=(const TBlockReader&) = delete;

  // Block `b` (`length` bytes, at most 512), mapped with the piece that
  // starts at it when it is not held; nullptr past the end of the file.
  const uint8_t* Get(int64_t b, uint32_t& length) {
    if (!Covers(b)) {
      if (!Map(b, piece_)) return nullptr;
      if (!Covers(b)) return nullptr;
    }
    const size_t at = size_t(b - first_) * 512;
    length = static_cast<uint32_t>(std::min<size_t>(512, bytes_ - at));
    return data_ + at;
  }

  // Holds blocks [first, first + count) at once. False when they do not fit.
  bool Hold(int64_t first, int64_t count) {
    if (count <= 0 || uint64_t(count) * 512 > capacity_) return false;
    if (first >= first_ && uint64_t(first + count - first_) * 512 <= bytes_) return true;
    return Map(first, size_t(count) * 512);
  }

  bool Failed() const { return failed_; }
  uint64_t BytesRead() const { return bytesRead_; }

 private:
  bool Covers(int64_t b) const { return data_ && b >= first_ && uint64_t(b - first_) * 512 < bytes_; }

  void Unmap() {
    if (map_) ::munmap(map_, mapped_);
    map_ = nullptr;
    data_ = nullptr;
    mapped_ = bytes_ = 0;
  }

  // Maps `want` bytes of blocks from `first`, fewer at the end of the file.
  bool Map(int64_t first, size_t want) {
    Unmap();
    first_ = first;
    const uint64_t offset = dataOffset_ + uint64_t(first) * 512;
    if (first < 0 || fileSize_ == UINT64_MAX || offset >= fileSize_) return false;
    want = size_t(std::min<uint64_t>(want, fileSize_ - offset));
    const uint64_t aligned = offset / PageSize() * PageSize();
    const size_t length = size_t(offset - aligned) + want;
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd_, static_cast<off_t>(aligned));
    if (p == MAP_FAILED) {
      failed_ = true;
      return false;
    }
    ::madvise(p, length, MADV_SEQUENTIAL);
    map_ = p;
    mapped_ = length;
    data_ = static_cast<const uint8_t*>(p) + (offset - aligned);
    bytes_ = want;
    bytesRead_ += want;
    return true;
  }

  int fd_;
  uint64_t dataOffset_;
  size_t capacity_, piece_;
  uint64_t fileSize_ = UINT64_MAX;
  void* map_ = nullptr;
  size_t mapped_ = 0;
  const uint8_t* data_ = nullptr;
  int64_t first_ = 0;
  size_t bytes_ = 0;
  uint64_t bytesRead_ = 0;
  bool failed_ = false;
};

// Blocks of the working copy read into a buffer that is used again for
// every piece. Reading copies from the page cache; mapping pages of a file
// just written costs a fault per page, and on virtual machines with shadow
// page tables several times the read. Any number of windows, one per
// thread, read the same file.
class TBlockWindow {
 public:
  // Holds at most `blocks` blocks at once in `buffer`, the caller's, which
  // keeps it for the next window. `dataBytes`: the bytes of data after
  // `dataOffset`.
  TBlockWindow(int fd, uint64_t dataOffset, uint64_t dataBytes, size_t blocks, TPiece& buffer)
      : fd_(fd),
        dataOffset_(dataOffset),
        dataBytes_(dataBytes),
        capacity_(std::max<size_t>(1, blocks) * 512),
        buffer_(buffer) {
    if (buffer_.size() < capacity_) buffer_.resize(capacity_);
  }
  TBlockWindow(const TBlockWindow&) = delete;
  TBlockWindow& operator=(const TBlockWindow&) = delete;

  // Block `b` (`length` bytes, at most 512), read with the piece that
  // starts at it when it is not held; nullptr past the end of the data and
  // on a read error.
  const uint8_t* Get(int64_t b, uint32_t& length) {
    if (b < 0 || uint64_t(b) * 512 >= dataBytes_) return nullptr;
    if (!(b >= first_ && uint64_t(b - first_) * 512 < bytes_) && !Load(b)) return nullptr;
    const size_t at = size_t(b - first_) * 512;
    length = static_cast<uint32_t>(std::min<size_t>(512, bytes_ - at));
    return buffer_.data() + at;
  }
  bool Failed() const { return failed_; }

 private:
  bool Load(int64_t b) {
    first_ = b;
    bytes_ = 0;
    const uint64_t from = dataOffset_ + uint64_t(b) * 512;
    const size_t want = size_t(std::min<uint64_t>(capacity_, dataBytes_ - uint64_t(b) * 512));
    size_t got = 0;
    while (got < want) {
      const int64_t n = ReadDescriptor(fd_, buffer_.data() + got, want - got, int64_t(from + got));
      if (n < 0) {
        failed_ = true;
        return false;
      }
      if (n == 0) break;  // the file got shorter: its end
      got += size_t(n);
    }
    bytes_ = got;
    return got > 0;
  }

  int fd_;
  uint64_t dataOffset_, dataBytes_;
  size_t capacity_;
  TPiece& buffer_;
  int64_t first_ = 0;
  size_t bytes_ = 0;
  bool failed_ = false;
};

// Walks blocks [first, last] (last -1: to the end of the file) by the slot
// rule of the format: slots 0 to n - 2 of each block, the last slot carried
// and completed by the next block's byte 8, dropped at a tab start. The block
// handler may load other blocks; the walk fetches its block again after it.
// A carried message goes to `onCarried(m)`; the whole slots of block `b`
// at `p` go to `onSlots(b, p, n)` at once, slots 0 to n - 1 (slot s at
// p + 9 + 14 * s), so that a walk can keep what it gathers in locals
// through a block. Each handler answers whether the walk goes on.
template <class Source, class OnBlock, class OnCarried, class OnSlots>
bool WalkBlockSlots(Source& source, int64_t first, int64_t last, OnBlock&& onBlock, OnCarried&& onCarried,
                    OnSlots&& onSlots) {
  uint8_t carried[14];
  bool haveCarried = false;
  for (int64_t b = first; last < 0 || b <= last; ++b) {
    uint32_t length = 0;
    const uint8_t* p = source.Get(b, length);
    if (!p) return !source.Failed();
    if (!onBlock(b, p, length)) return true;
    if (!(p = source.Get(b, length))) return !source.Failed();
    if (p[0] == 0xC0) {
      haveCarried = false;
    } else if (haveCarried && length > 8) {
      carried[13] = p[8];
      haveCarried = false;
      if (!onCarried(static_cast<const uint8_t*>(carried))) return true;
    }
    const int n = TyvdBlockWalker::SlotCount(length);
    if (n > 1 && !onSlots(b, p, n - 1)) return true;
    if (n > 0) {
      const size_t start = 9 + 14 * size_t(n - 1);
      std::memset(carried, 0, sizeof carried);
      std::memcpy(carried, p + start, std::min<size_t>(14, length - start));
      haveCarried = true;
    }
  }
  return true;
}

// WalkBlockSlots with every message going to `onMessage(m, slot)`, slot -1
// for a carried one.
template <class Source, class OnBlock, class OnMessage>
bool WalkBlocks(Source& source, int64_t first, int64_t last, OnBlock&& onBlock, OnMessage&& onMessage) {
  return WalkBlockSlots(
      source, first, last, onBlock, [&onMessage](const uint8_t* m) { return onMessage(m, -1); },
      [&onMessage](int64_t, const uint8_t* p, int n) {
        for (int s = 0; s < n; ++s)
          if (!onMessage(p + 9 + 14 * s, s)) return false;
        return true;
      });
}

class TIndexingPass {
 public:
  TIndexingPass(const TyvdReaderOptions& options, const TyvdReaderEvents& events, TyvdBlockSource& blocks,
                TyvdRoot& root)
      : options_(options), events_(events), blocks_(blocks), root_(root) {}
  ~TIndexingPass() {
    flusher_.reset();  // no flush and no piece in flight past this point
    writer_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Run(std::string& output);
  // The block index entries of the sorted copy written, one per block of
  // its data, as the block index writer would walk them out of it.
  yvd::TBlockIndexEntries TakeBlockIndex() { return std::move(index_); }
  // What gathers the statistics of the sorted copy as it was written, still
  // at work on the last of its data (its Finish answers them); null when
  // they are not gathered.
  std::unique_ptr<TyvdStatisticsTap> TakeStatistics() { return std::move(tap_); }

 private:
  // Whether a signal's messages may be answers that refuse a value.
  static bool MayRefuseValues(const TyvdSignal* s) { return s->sourceKind == 2 || s->sourceKind == 3; }
  bool ValueRefused(const TyvdSignal* s, const uint8_t* m) const {
    return MayRefuseValues(s) && !TyvdChannel::IsValueResponse(m + 6);
  }
  struct TRangeSearch {
    TYvdMessageConflictItem* item;
    TConflictRange* range;
    int64_t from;
    bool done = false;
  };
  // Every tab is pre-scanned before the header is written: a later tab's
  // multi-frame answers add broadcast items and its source addresses add
  // multiplex tags, and the rebuilt tables must name them all. Each tab's
  // conflict ranges and repaired handles are kept for its main loop.
  // With `tabStarts` the tab's end is not known yet: it runs to the end of
  // the data, and a team that pre-scans it notes there every tab start.
  void PreScan(int tab, std::vector<int64_t>* tabStarts = nullptr);
  void ResetTab();
  void UseTab(int tab);
  // Gives the frames of multi-frame diagnostic answers the handle of their
  // broadcast item: the first frame carries it, the first continuation is
  // emptied, later continuations carry it too; broken sequences are emptied.
  void RepairFrame(const uint8_t* m, int64_t index, uint64_t position);
  void SetHandle(int64_t index, uint64_t position, uint16_t handle);
  // Finds each range's start: the first message after `from` and before the
  // range's end with the item's handle, a value, and a time of at least the
  // range's new time; without one the range is empty.
  template <class Source>
  void SearchRangeStarts(const TyvdTab& t, Source& source, std::vector<TRangeSearch>& searches);
  // The pre-scan's walk over tab `t` by a team, each member taking a span of
  // blocks; what they found is taken up in file order. Answers as the walk
  // of one thread would: the last block walked (within the tab) and whether
  // a tab start ended it.
  // False on a read error.
  // With `tabStarts`, the members also note every tab start in their spans
  // (a member walks the rest of its span after its first one for them).
  bool ScanWithTeam(const TyvdTab& t, int64_t& blockInTab, bool& atNextTab, std::vector<int64_t>* tabStarts = nullptr);
  // Whether the main loop classifies ranges of blocks at a time: hosts that
  // watch dropped or moved messages are told in file order, by one thread
  // walking message by message.
  bool WalksByRanges() const;
  // Whether a team walks the data.
  bool TeamWalks() const;
  // What the classifier does with a message.
  enum class TKind : uint8_t { empty, invalid, main, diagnostic, conflict };
  // Where a walk stands in the repairs of the tab, and the kinds of the
  // handles: taken into locals of the walk, which its stores of message
  // bytes would otherwise make reload from the pass for every message.
  struct TDecideState {
    const THandleRepair* repair;  // the first repair not passed yet
    const THandleRepair* repairsEnd;
    std::atomic<uint8_t>* kinds;  // kindOfHandle_
  };
  TDecideState DecideFrom(size_t repairAt) const {
    return {repairs_.data() + repairAt, repairs_.data() + repairs_.size(), kindOfHandle_.get()};
  }
  // The kind of message `m` (made to point at `repaired` when the pre-scan
  // gave it a new handle); `state` moves on in the repairs.
  // `conflictsHere` false: no conflict range holds the message.
  [[gnu::always_inline]] inline TKind Decide(const uint8_t*& m, int64_t index, TDecideState& state, uint8_t* repaired,
                                             bool conflictsHere = true) const;
  // Decide by the signals and items, for a message whose handle alone does
  // not tell.
  TKind DecideByItems(const uint8_t* m, int64_t index) const;
  // The signal that decides over message `m`: the first of its handle's,
  // else the first wide or other signal that matches it; null for none.
  // `bytesMatter` (may be null) is set where a signal met on the way matches
  // by the message's bytes beyond its handle.
  const TyvdSignal* DeciderOf(const uint8_t* m, bool* bytesMatter) const;
  // Whether a message no signal decides over is kept: the logger's own and
  // GPS positions.
  bool KeptWithoutSignal(uint16_t h) const;
  // What Decide answers for every message of handle `h` where the handle
  // alone tells (the kind plus one; with kCheckConflicts, a kept message in
  // one of its item's conflict ranges is a conflict), kSlowHandle where the
  // message's bytes decide.
  uint8_t KindOfHandle(uint16_t h) const;
  static constexpr uint8_t kUnknownHandle = 0, kSlowHandle = 0xFF, kCheckConflicts = 0x80;
  void Classify(const uint8_t* message, int64_t index);
  // Puts a kept message into its list, flushing first when a list is full;
  // `walkBlock` is the block of the tab at which the walk met it.
  void Append(const TPassRecord& r, TKind kind, int64_t walkBlock);
  // The kept messages of blocks [first, first + count) of the tab that
  // begins at `tabStart`, classified by one of a team.
  struct TRangeResult {
    TRecordList records;
    bool allMain = true;           // every record is a main message
    uint32_t least = 0xFFFFFFFFu;  // the least time of the records
    uint32_t most = 0;             // and the greatest
    bool inOrder = true;           // the records are in time order as they stand
    // A range of main messages alone out of time order, ordered by time by
    // its classifier (when asked), so that a list made of such ranges, each
    // starting at or after the end of the one before, needs no sort.
    TRecordList ordered;
    TWordList counts;     // room for ordering them
    TRecordList scratch;  // and for merging the pieces they are ordered in
    int64_t blocks = 0;   // blocks walked
    int64_t stop = -1;    // a tab start met, where the range ends
    uint64_t bytes = 0;
    bool failed = false;  // a read error, which must not pass for the end of the data
    TPiece buffer;        // the range's blocks, read again for every range
  };
  // `order`: a range of main messages alone out of time order is ordered
  // into `out.ordered` (while ranges do not overlap); the walk of one thread
  // orders them straight into the main list instead. `window` (may be null):
  // the caller's, which holds the range's blocks or reads them; by default
  // the range is read through `out.buffer`, with the block after it.
  void ClassifyRange(int64_t tabStart, int64_t first, int64_t count, TRangeResult& out, bool order = true,
                     TBlockWindow* window = nullptr) const;
  // Appends a team member's records, whose range begins at block `first` of
  // the tab: runs of main messages that fill no list go in at once.
  void AppendRange(const TRangeResult& range, int64_t first);
  // AppendRange for a range with other messages than main ones, when every
  // list has room for its messages: the main ones go in as one run, in time
  // order. False, with nothing done, when a list would fill within it.
  bool AppendMixedRange(const TRangeResult& range, int64_t first);
  // AppendRange for a range of main messages in time order (`inTime`, its
  // records so ordered) that begins at or after the end of the main list,
  // where FlushSettled would put out the list's messages below the bound
  // as they stand (EmitSettled): they go out at once, the list's and then
  // the range's, and only the rest of the range goes into the list. False,
  // with nothing done, where the range is to go into the list first.
  bool EmitSettledRange(const TRangeResult& range, int64_t first, const TPassRecord* inTime);
  // Notes that main messages from `least` to `most` were put at the end of
  // the main list, in time order or not.
  void NoteMainRun(bool inOrder, uint32_t least, uint32_t most, bool wasEmpty);
  // The main loop over the data, tab after tab: false on a read error.
  bool WalkData();
  // Flushes hand their lists, sorted, to the flush thread, which runs them
  // one after another, in the order they were handed over; the classifier
  // goes on with empty lists. No message to come sorts below `bound`.
  void FlushAll();
  void FlushDiagnostic();
  // Waits for the flush thread, then sorts the classifier's three lists into
  // their sorted copies and empties them; false when a flush failed.
  bool SortLists();
  void FlushConflict();
  // Between two ranges, puts out the main list where the tab's order is
  // already settled for most of it: the messages below everything still to
  // come, merged with the leftovers. Only while no diagnostic message
  // waits. Where no list is ever flushed for its size (`settledEarly_`),
  // the leftovers then keep the rest: each tab goes out in the order of its
  // one final merge, time by time and main messages first, and so it still
  // does. Otherwise what stays keeps its place in its own list
  // (EmitSettled), and the lists are flushed for their size where they
  // were before (MainTaken): every flush then finds its lists as before,
  // less what lay below everything, which it would have put out first, in
  // the same order. Either way the main list stays a few ranges long
  // instead of growing to the whole tab or the budget.
  void FlushSettled();
  bool EmitSettled(uint32_t below);
  // The main messages taken since the main list was last flushed for its
  // size or at a tab's end: its size, with those put out early by
  // EmitSettled.
  size_t MainTaken() const { return main_.size() + mainGone_; }
  // Room in the main list for `more` messages: the list grows to its full
  // size at once, where it grows at all, as it was made before.
  void MainRoom(size_t more) {
    if (main_.size() + more > main_.capacity()) main_.reserve(std::max(mainSize_, main_.size() + more));
  }
  void NoteBound(uint32_t bound);
  // The least time of the tab's messages yet to come (0 when unknown).
  uint32_t LeastLater() const;
  // No message still to come in the tab sorts below it: what lies below
  // goes out as it settles.
  uint32_t SettledBelow() const;
  // Whether a flush of settled messages pays, where `left` of the `held`
  // messages would stay: only when most go, and what stays waits in memory.
  bool FewStay(size_t left, size_t held) const;
  // Emits the messages of the leftovers and of the sorted lists (the second
  // may be null) below `below`, in the merge's order; the rest waits as
  // leftovers or goes to chunk files. The lists become empty.
  bool FlushGroup1(TRecordList* first, TRecordList* second, uint32_t below);
  // Writes a sorted list from its `from`th message into a new chunk file of
  // the group; the list becomes empty.
  bool WriteChunk(TRecordList& list, size_t from, std::vector<std::string>& group, int32_t buffer);
  bool CloseTab();
  // Merges the group's chunk files and then the sorted lists still in
  // memory into one output tab.
  bool Merge(std::vector<std::string>& group, std::initializer_list<TRecordList*> lists, int32_t readBuffer);
  // Starts the output tab: 0xC0 and the tab header; `base` is its first time.
  bool OpenTab(uint32_t base, uint64_t records);
  [[gnu::always_inline]] inline bool Emit(const uint8_t* m, uint32_t time);
  // Emit for `n` records of a sorted run.
  bool EmitRun(const TPassRecord* r, size_t n);
  // Hands the staged bytes to the writer. A pass that writes on its own
  // thread hands them up to the last offset of the file that is a multiple
  // of the stage's size and keeps the rest staged: the page cache takes
  // writes of whole, aligned pieces in large pages, and pieces cut anywhere
  // in small ones, which cost the writing thread about half as much again.
  // The writer thread of a large recording writes its pieces as they come:
  // aligned, its megabyte pieces made the pass of a 1 GiB recording half as
  // long again. `all`: every staged byte goes.
  bool FlushStage(bool all = false);
  // The most bytes staged before they go out.
  uint64_t StageBytes() const;
  // The stage's size for a tab of `records` messages: a power of two, so
  // that its pieces are whole and aligned.
  size_t StageFor(uint64_t records) const;
  // The output's own buffer, which larger writes pass.
  static constexpr int32_t kOutputBuffer = 16384;
  // After the tab's `written_`th message, at `time` in the tab: the first
  // message gives the tab's first block its time, and the last of each
  // block the time of the block after it.
  void NoteBlockTime(uint32_t time) {
    if (written_ == 1) NoteFirstTime(time);
    if (written_ % 36 == 0) NoteBlock(time);
  }
  void NoteFirstTime(uint32_t time) { yvd::PutBlockIndexEntry(index_.data() + firstEntry_, indexTab_, 0, time); }
  // Appends the entry of the tab's block that begins after `written_`
  // messages, with `time`.
  void NoteBlock(uint32_t time) {
    index_.resize(index_.size() + yvd::kBlockIndexEntry);
    yvd::PutBlockIndexEntry(index_.data() + index_.size() - yvd::kBlockIndexEntry, indexTab_, uint32_t(written_ / 36),
                            time);
  }

  const TyvdReaderOptions& options_;
  const TyvdReaderEvents& events_;
  TyvdBlockSource& blocks_;
  TyvdRoot& root_;
  TnxCacheFileProcessor out_;
  // Takes the output's data as it goes out, for its statistics.
  std::unique_ptr<TyvdStatisticsTap> tap_;
  int fd_ = -1;
  std::unique_ptr<TBlockReader> feed_;
  uint64_t dataBytes_ = 0;  // of the working copy, after its data offset
  int64_t rangeBlocks_ = kRangeBlocks;
  size_t budget_ = 0;
  // The classifier's lists.
  TRecordList main_, diagnostic_, conflict_;
  size_t mainGone_ = 0;  // see MainTaken
  size_t mainSize_ = 0;  // the main list's full size, see MainRoom
  // Whether the main list is in time order as it stands, as when it is
  // made of ranges each in order and none starting below the greatest time
  // before it (`mainMost_`); then a flush need not sort it.
  bool mainInOrder_ = true;
  // Whether every list of the pass fits its room: no flush for size ever
  // happens, and FlushSettled may put out the main list early.
  bool settledEarly_ = false;
  uint32_t mainMost_ = 0;
  TWordList orderCounts_;  // room for ordering runs on this thread
  TRecordList mixedMain_;  // the main messages of a mixed range
  // Whether the team puts the main messages of each range in time order:
  // off for the rest of a tab once ranges overlapped.
  std::atomic<bool> orderRanges_{true};
  // The same sorted, the flush thread's from a flush until it is done.
  TRecordList sortedMain_, sortedDiagnostic_, sortedConflict_;
  // What follows to the output is the flush thread's while it runs.
  // Group 1's messages left over by flushes, in merge order, after every
  // chunk file of the tab and before the lists.
  TRecordList leftover_;
  TPiece chunkBytes_;
  TPiece stage_;
  size_t staged_ = 0, stageSize_ = 0;
  // The staged bytes a flush keeps for the next piece, past its end.
  TPiece carry_;
  // The bytes of the output's data (after its head) handed to the output.
  uint64_t dataWritten_ = 0;
  // The bytes of the output's head, before its data.
  uint64_t headBytes_ = 0;
  // Declared after the output, so they stop first: the flush thread writes
  // through the writer.
  std::unique_ptr<TPieceWriter> writer_;
  std::unique_ptr<TJobThread> flusher_;
  uint64_t written_ = 0;  // messages of the output tab being written
  // The output's block index: its entries so far, the output tab's number
  // (counted from the first, as the index counts tab starts) and where the
  // entry of its first block is.
  yvd::TBlockIndexEntries index_;
  uint16_t indexTab_ = 65535;
  size_t firstEntry_ = 0;
  uint32_t base_ = 0;
  bool tabOpen_ = false;                  // group 1's output tab, started before its merge
  uint32_t leastInChunks_ = 0xFFFFFFFFu;  // least time of the group's chunks
  int64_t walkBlock_ = 0;                 // where the walk met the message in hand
  // Least time of each group 1 list of the classifier.
  uint32_t leastMain_ = 0xFFFFFFFFu, leastDiagnostic_ = 0xFFFFFFFFu;
  uint32_t bound_ = 0;  // no message to come in the tab sorts below it
  std::vector<std::string> group1_, group2_;
  std::vector<TYvdMessageConflictItem> items_;
  THandleIndex itemOfHandle_;
  // KindOfHandle of each handle, learned at its first message by whichever
  // thread meets it (they all learn the same) and forgotten at each tab,
  // whose conflicts differ.
  std::unique_ptr<std::atomic<uint8_t>[]> kindOfHandle_ = std::make_unique<std::atomic<uint8_t>[]>(65536);
  uint32_t smallestStamp_ = 0xFFFFFFFFu;
  uint8_t header_[8] = {};
  std::vector<uint64_t> tabBlocks_;
  // The tab start that ended the last pre-scan, -1 for none.
  int64_t nextTab_ = -1;
  uint64_t ownBytesRead_ = 0;
  // The read buffer of one thread's pre-scan, and then of its walk over the
  // ranges: one buffer, whose pages are made once.
  TPiece ownWindow_;
  bool ok_ = true;
  // Multi-frame repair: the handles rewritten in the current tab (sorted by
  // index once the pre-scan is done) and the main loop's place in them.
  std::vector<THandleRepair> repairs_;
  size_t repairAt_ = 0;
  struct TTabScan {
    std::vector<TYvdMessageConflictItem> items;
    std::vector<THandleRepair> repairs;
    TWordList laterLeast;
  };
  // The smallest time stamp of the tab's messages from each group of
  // kLaterGroup blocks on: no message yet to come sorts below it.
  static constexpr int64_t kLaterGroup = 8;
  TWordList laterLeast_;
  std::vector<TTabScan> scans_;
  enum class TFrameState { none, firstPending, inSequence } frameState_ = TFrameState::none;
  unsigned lastCounter_ = 255;
  int64_t pendingIndex_ = -1;
  uint64_t pendingPosition_ = 0;
  uint16_t sequenceHandle_ = 0;
  int repairFd_ = -1;
};

}  // namespace yvd::indexing
