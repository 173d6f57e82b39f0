// The indexing pass: turns an unsorted recording's working copy into a sorted
// one. Messages are classified, sorted in bounded lists, flushed to ".chunk"
// files and merged per tab; conflicts (a signal going back in time) land in a
// conflict tab written right after their tab.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/CUnitNXFileManipulator.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

namespace {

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

constexpr uint32_t kMaxRecords = 7372800;
constexpr size_t kDiagnosticCapacity = 0x5E8000;
constexpr size_t kConflictCapacity = 8192;
// Blocks classified at once by each member of a team (at most 8190: a
// record notes its block's place in the range in 13 bits).
constexpr int64_t kRangeBlocks = 2048;

bool IsDiagnosticHandle(uint16_t h) { return h != 0 && (h & 0xFF) >= 0x01 && (h & 0xFF) <= 0x0F; }

bool IsLoggerInternal(uint16_t h) {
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

bool IsMultiFrameHandle(uint16_t h) { return (h & 0xFF) >= 0x08 && (h & 0xFF) <= 0x0F; }

// Broadcast tag of each multi-frame kind (bits 12-15 of the handle); kinds
// 8 to 15 have none and are left as they are.
constexpr int kFrameKindTag[8] = {0, 2, 1, 11, 12, 9, 13, 4};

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

int64_t AvailableMemory() {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? int64_t(pages) * size : int64_t(1) << 30;
}

int64_t FreeBytes(const std::string& fileName) {
  struct statvfs st {};
  std::string folder = ExtractFileDir(fileName);
  if (folder.empty()) folder = ".";
  if (::statvfs(folder.c_str(), &st) != 0) return -1;
  return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

// The pass's big arrays: new elements are left uninitialised on resize
// (records and output pieces are always written before they are read, and
// zeroing tens of MiB per flush costs more than the sort's own passes),
// and arrays of many MiB ask for huge pages, which spares the kernel a page
// fault per 4 KiB when they are first filled.
template <class T>
struct TUninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUninitialisedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  static constexpr size_t kHugePage = size_t(2) << 20, kHugeFrom = size_t(16) << 20;
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugeFrom) return std::allocator<T>::allocate(n);
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::operator new(rounded, std::align_val_t(kHugePage));
    ::madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kHugeFrom) return std::allocator<T>::deallocate(p, n);
    ::operator delete(p, std::align_val_t(kHugePage));
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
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
// Small recordings are written on the caller's thread.
class TPieceWriter {
 public:
  explicit TPieceWriter(bool threaded) : thread_(threaded) {}

  // Hands the first `size` bytes of `piece` over for `file`; `piece` comes
  // back as an idle buffer of unspecified size. The file is not to be
  // touched until `Wait` answers.
  void Write(TnxCacheFileProcessor& file, TPiece& piece, size_t size) {
    thread_.Wait();
    piece.swap(pending_);
    thread_.Start([this, &file, size] { return file.Write(pending_.data(), static_cast<int32_t>(size)); });
  }

  // Waits until every piece handed over is written; false when any failed.
  bool Wait() { return thread_.Wait(); }

 private:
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

// Threads of a team: one per core, at most 8.
int TeamSize() { return int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8)); }

uint64_t PageSize() {
  static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  return page;
}

// Lists of at least this many records are sorted by several threads.
constexpr size_t kTeamSortFrom = 8192;

// `list` ordered by time into `out`, equal times in list order. The records
// are first distributed into buckets by the high bits of the time, then each
// bucket, small enough to stay in the cache, is ordered by its low bits (a
// counting sort, or a merge sort for wide buckets). Large lists are sorted by
// a team: each member distributes a slice of the list through offsets of its
// own in every bucket, which keeps list order between slices, and then
// orders a share of the buckets. Lists are nearly sorted as a rule, so the
// distribution moves records almost in sequence.
void SortRecords(const TRecordList& list, TRecordList& out) {
  const size_t n = list.size();
  out.clear();  // nothing to keep if the array grows
  out.resize(n);
  if (n == 0) return;
  const auto byTime = [](const TPassRecord& a, const TPassRecord& b) { return a.time < b.time; };
  const int threads = n < kTeamSortFrom ? 1 : TeamSize();
  const auto slice = [n, threads](int t) { return std::pair<size_t, size_t>{n * t / threads, n * (t + 1) / threads}; };
  std::vector<uint32_t> lows(threads), highs(threads);
  RunTeam(threads, [&](int t) {
    const auto [from, to] = slice(t);
    uint32_t low = 0xFFFFFFFFu, high = 0;
    for (size_t i = from; i < to; ++i) {
      low = std::min(low, list[i].time);
      high = std::max(high, list[i].time);
    }
    lows[t] = low;
    highs[t] = high;
  });
  const uint32_t low = *std::min_element(lows.begin(), lows.end());
  const int bits = std::bit_width(*std::max_element(highs.begin(), highs.end()) - low);
  if (n < 4096 || bits == 0) {
    std::copy(list.begin(), list.end(), out.begin());
    if (bits != 0) std::stable_sort(out.begin(), out.end(), byTime);
    return;  // one time for all: list order
  }
  const int highBits = std::min(std::max(bits - 11, 0), 16), lowBits = bits - highBits;
  const size_t buckets = size_t(1) << highBits;
  // Each member's count, then offset, in every bucket.
  std::vector<uint32_t> at(size_t(threads) * buckets);
  RunTeam(threads, [&](int t) {
    const auto [from, to] = slice(t);
    uint32_t* count = at.data() + size_t(t) * buckets;
    for (size_t i = from; i < to; ++i) ++count[(list[i].time - low) >> lowBits];
  });
  std::vector<uint32_t> start(buckets + 1);
  uint32_t sum = 0;
  for (size_t b = 0; b < buckets; ++b) {
    start[b] = sum;
    for (int t = 0; t < threads; ++t) {
      uint32_t& c = at[size_t(t) * buckets + b];
      const uint32_t here = c;
      c = sum;
      sum += here;
    }
  }
  start[buckets] = sum;
  RunTeam(threads, [&](int t) {
    const auto [from, to] = slice(t);
    uint32_t* place = at.data() + size_t(t) * buckets;
    for (size_t i = from; i < to; ++i) out[place[(list[i].time - low) >> lowBits]++] = list[i];
  });
  // Each member orders the buckets that start in its slice.
  const uint32_t mask = (1u << lowBits) - 1;
  RunTeam(threads, [&](int t) {
    const auto [from, to] = slice(t);
    size_t b = size_t(std::lower_bound(start.begin(), start.end() - 1, uint32_t(from)) - start.begin());
    std::vector<uint32_t> count(lowBits <= 11 ? size_t(1) << lowBits : 0);
    TRecordList scratch;
    for (; b < buckets && start[b] < to; ++b) {
      const size_t first = start[b], last = start[b + 1];
      if (last - first < 2) continue;
      if (last - first < 64 || lowBits > 11) {
        std::stable_sort(out.begin() + first, out.begin() + last, byTime);
        continue;
      }
      std::fill(count.begin(), count.end(), 0);
      for (size_t i = first; i < last; ++i) ++count[(out[i].time - low) & mask];
      uint32_t place = 0;
      for (auto& c : count) {
        const uint32_t here = c;
        c = place;
        place += here;
      }
      scratch.resize(last - first);
      for (size_t i = first; i < last; ++i) scratch[count[(out[i].time - low) & mask]++] = out[i];
      std::copy(scratch.begin(), scratch.end(), out.begin() + first);
    }
  });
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

// The whole data of the working copy, mapped once: blocks are read in place by
// any number of threads. What has been read can be let go, so the pages seen
// stay few; the page cache keeps them.
class TDataMap {
 public:
  TDataMap(int fd, uint64_t dataOffset) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) <= dataOffset) return;
    const uint64_t aligned = dataOffset / PageSize() * PageSize();
    const size_t length = size_t(uint64_t(st.st_size) - aligned);
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(aligned));
    if (p == MAP_FAILED) return;
    map_ = p;
    mapped_ = length;
    delta_ = size_t(dataOffset - aligned);
    bytes_ = uint64_t(st.st_size) - dataOffset;
  }
  ~TDataMap() {
    if (map_) ::munmap(map_, mapped_);
  }
  TDataMap(const TDataMap&) = delete;
  TDataMap& operator=(const TDataMap&) = delete;

  bool Mapped() const { return map_ != nullptr; }
  const uint8_t* Get(int64_t b, uint32_t& length) const {
    if (b < 0 || uint64_t(b) * 512 >= bytes_) return nullptr;
    length = static_cast<uint32_t>(std::min<uint64_t>(512, bytes_ - uint64_t(b) * 512));
    return static_cast<const uint8_t*>(map_) + delta_ + size_t(b) * 512;
  }
  bool Failed() const { return false; }
  // Lets go of the whole pages before block `to`, from block `from`'s.
  void Release(int64_t from, int64_t to) const {
    const uint64_t start = (delta_ + uint64_t(from) * 512) / PageSize() * PageSize();
    const uint64_t end = (delta_ + uint64_t(to) * 512) / PageSize() * PageSize();
    if (end > start) ::madvise(static_cast<uint8_t*>(map_) + start, size_t(end - start), MADV_DONTNEED);
  }

 private:
  void* map_ = nullptr;
  size_t mapped_ = 0, delta_ = 0;
  uint64_t bytes_ = 0;
};

// Walks blocks [first, last] (last -1: to the end of the file) by the slot
// rule of the format: slots 0 to n - 2 of each block, the last slot carried
// and completed by the next block's byte 8, dropped at a tab start. The block
// handler may load other blocks; the walk fetches its block again after it.
template <class Source, class OnBlock, class OnMessage>
bool WalkBlocks(Source& source, int64_t first, int64_t last, OnBlock&& onBlock, OnMessage&& onMessage) {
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
      if (!onMessage(static_cast<const uint8_t*>(carried), -1)) return true;
    }
    const int n = TyvdBlockWalker::SlotCount(length);
    for (int s = 0; s < n - 1; ++s)
      if (!onMessage(p + 9 + 14 * s, s)) return true;
    if (n > 0) {
      const size_t start = 9 + 14 * size_t(n - 1);
      std::memset(carried, 0, sizeof carried);
      std::memcpy(carried, p + start, std::min<size_t>(14, length - start));
      haveCarried = true;
    }
  }
  return true;
}

// One sorted run of a merge: a ".chunk" file (14-byte messages, time in
// machine order) read in large pieces, or a list still in memory.
struct TMergeSource {
  // File runs.
  int fd = -1;
  std::unique_ptr<uint8_t[]> buffer;  // not cleared: every byte used is read first
  size_t capacity = 0, at = 0, filled = 0;
  // Sorted runs in memory.
  const TRecordList* list = nullptr;
  size_t next = 0;
  // The current message and its time.
  const uint8_t* message = nullptr;
  uint32_t time = 0;

  bool Advance() {
    if (list) {
      if (next >= list->size()) return false;
      const TPassRecord& r = (*list)[next++];
      message = r.message;
      time = r.time;
      return true;
    }
    if (at + 14 > filled) {
      size_t got = 0;
      while (got < capacity) {
        const ssize_t n = ::read(fd, buffer.get() + got, capacity - got);
        if (n <= 0) break;
        got += size_t(n);
      }
      filled = got;
      at = 0;
      if (filled < 14) return false;
    }
    message = buffer.get() + at;
    time = yvd::GetLE32(message + 2);
    at += 14;
    return true;
  }
  ~TMergeSource() {
    if (fd >= 0) ::close(fd);
  }
};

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

 private:
  bool ValueRefused(const TyvdSignal* s, const uint8_t* m) const {
    return (s->sourceKind == 2 || s->sourceKind == 3) && !TyvdChannel::IsValueResponse(m + 6);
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
  void PreScan(int tab);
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
  void ScanWithTeam(const TyvdTab& t, int64_t& blockInTab, bool& atNextTab);
  // Whether a team walks the data: hosts that watch dropped or moved
  // messages are told in file order, by one thread.
  bool TeamWalks() const;
  // What the classifier does with a message.
  enum class TKind : uint8_t { empty, invalid, main, diagnostic, conflict };
  // The kind of message `m` (made to point at `repaired` when the pre-scan
  // gave it a new handle); `repairAt` is the place in the repairs reached.
  TKind Decide(const uint8_t*& m, int64_t index, size_t& repairAt, uint8_t* repaired) const;
  void Classify(const uint8_t* message, int64_t index);
  // Puts a kept message into its list, flushing first when a list is full;
  // `walkBlock` is the block of the tab at which the walk met it.
  void Append(const TPassRecord& r, TKind kind, int64_t walkBlock);
  // Appends a team member's records, whose range begins at block `first` of
  // the tab: runs of main messages that fill no list go in at once.
  void AppendRange(const TRecordList& records, int64_t first);
  // The kept messages of blocks [first, first + count) of the tab that
  // begins at `tabStart`, classified by one of a team.
  struct TRangeResult {
    TRecordList records;
    int64_t blocks = 0;  // blocks walked
    int64_t stop = -1;   // a tab start met, where the range ends
    uint64_t bytes = 0;
  };
  void ClassifyRange(const TDataMap& data, int64_t tabStart, int64_t first, int64_t count, TRangeResult& out) const;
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
  void NoteBound(uint32_t bound);
  // The least time of the tab's messages yet to come (0 when unknown).
  uint32_t LeastLater() const;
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
  bool FlushStage();

  const TyvdReaderOptions& options_;
  const TyvdReaderEvents& events_;
  TyvdBlockSource& blocks_;
  TyvdRoot& root_;
  TnxCacheFileProcessor out_;
  int fd_ = -1;
  std::unique_ptr<TBlockReader> feed_;
  std::unique_ptr<TDataMap> data_;
  int64_t rangeBlocks_ = kRangeBlocks;
  size_t budget_ = 0;
  // The classifier's lists.
  TRecordList main_, diagnostic_, conflict_;
  // The same sorted, the flush thread's from a flush until it is done.
  TRecordList sortedMain_, sortedDiagnostic_, sortedConflict_;
  // What follows to the output is the flush thread's while it runs.
  // Group 1's messages left over by flushes, in merge order, after every
  // chunk file of the tab and before the lists.
  TRecordList leftover_;
  TPiece chunkBytes_;
  TPiece stage_;
  size_t staged_ = 0, stageSize_ = 0;
  // Declared after the output, so they stop first: the flush thread writes
  // through the writer.
  std::unique_ptr<TPieceWriter> writer_;
  std::unique_ptr<TJobThread> flusher_;
  uint64_t written_ = 0;  // messages of the output tab being written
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
  uint32_t smallestStamp_ = 0xFFFFFFFFu;
  uint8_t header_[8] = {};
  std::vector<uint64_t> tabBlocks_;
  uint64_t ownBytesRead_ = 0;
  bool ok_ = true;
  // Multi-frame repair: the handles rewritten in the current tab (sorted by
  // index once the pre-scan is done) and the main loop's place in them.
  std::vector<THandleRepair> repairs_;
  size_t repairAt_ = 0;
  struct TTabScan {
    std::vector<TYvdMessageConflictItem> items;
    std::vector<THandleRepair> repairs;
    std::vector<uint32_t> laterLeast;
  };
  // The smallest time stamp of the tab's messages from each group of
  // kLaterGroup blocks on: no message yet to come sorts below it.
  static constexpr int64_t kLaterGroup = 8;
  std::vector<uint32_t> laterLeast_;
  std::vector<TTabScan> scans_;
  enum class TFrameState { none, firstPending, inSequence } frameState_ = TFrameState::none;
  unsigned lastCounter_ = 255;
  int64_t pendingIndex_ = -1;
  uint64_t pendingPosition_ = 0;
  uint16_t sequenceHandle_ = 0;
  int repairFd_ = -1;
};

void TIndexingPass::SetHandle(int64_t index, uint64_t position, uint16_t handle) {
  repairs_.push_back({index, handle});
  // The working copy is rewritten as well; the main loop takes the handles
  // from the repair list, since its read buffer may already hold the block.
  if (repairFd_ >= 0) {
    uint8_t bytes[2];
    yvd::PutLE16(bytes, handle);
    if (::pwrite(repairFd_, bytes, 2, static_cast<off_t>(position)) != 2) {
      ::close(repairFd_);
      repairFd_ = -1;
    }
  }
}

void TIndexingPass::RepairFrame(const uint8_t* m, int64_t index, uint64_t position) {
  const uint16_t h = yvd::GetLE16(m);
  const unsigned kind = h >> 12, d = (h >> 8) & 0x0F;
  if (kind >= 8) return;
  if (d == 0) {
    // A first frame whose sequence never continued is emptied.
    if (frameState_ == TFrameState::firstPending) SetHandle(pendingIndex_, pendingPosition_, 0);
    frameState_ = TFrameState::firstPending;
    pendingIndex_ = index;
    pendingPosition_ = position;
    lastCounter_ = 0;
    return;
  }
  const unsigned expected = lastCounter_ == 15 ? 1 : lastCounter_ + 1;
  if (d == expected && frameState_ == TFrameState::firstPending && lastCounter_ == 0) {
    const uint8_t tag = static_cast<uint8_t>(kFrameKindTag[kind]);
    uint32_t identifier = yvd::GetLE32(m + 6);
    if (tag == 9) identifier = (identifier & 0xFFFFFF00u) | ((yvd::GetLE16(m + 10) >> 1) & 0xFFu);
    const TyvdBroadcastItem& item = root_.broadcasts->FindOrAddItem(identifier, tag);
    sequenceHandle_ = static_cast<uint16_t>(item[4] << 8 | item[5]);
    SetHandle(pendingIndex_, pendingPosition_, sequenceHandle_);
    SetHandle(index, position, 0);
    frameState_ = TFrameState::inSequence;
  } else if (d == expected && frameState_ == TFrameState::inSequence) {
    SetHandle(index, position, sequenceHandle_);
  } else {
    // Out of sequence: the answer is incomplete.
    SetHandle(frameState_ == TFrameState::firstPending ? pendingIndex_ : index,
              frameState_ == TFrameState::firstPending ? pendingPosition_ : position, 0);
    frameState_ = TFrameState::none;
  }
  lastCounter_ = expected;
}

void TIndexingPass::UseTab(int tab) {
  if (tab >= 0 && size_t(tab) < scans_.size() && scans_[tab].items.size() == root_.signals.size()) {
    items_ = std::move(scans_[tab].items);
    repairs_ = std::move(scans_[tab].repairs);
    laterLeast_ = std::move(scans_[tab].laterLeast);
    repairAt_ = 0;
  } else {
    ResetTab();
  }
}

void TIndexingPass::ResetTab() {
  for (const auto& s : root_.signals) itemOfHandle_.Set(s->messageHandle, -1);
  items_.clear();
  for (auto& s : root_.signals) {
    TYvdMessageConflictItem item;
    item.handle = s->messageHandle;
    item.signal = s.get();
    if (itemOfHandle_.Find(item.handle) < 0) itemOfHandle_.Set(item.handle, static_cast<int>(items_.size()));
    items_.push_back(item);
  }
  repairs_.clear();
  laterLeast_.clear();
  repairAt_ = 0;
  frameState_ = TFrameState::none;
  lastCounter_ = 255;
}

void TIndexingPass::PreScan(int tab) {
  ResetTab();
  if (tab < 0 || size_t(tab) >= root_.tabs.size() || fd_ < 0) return;
  const TyvdTab& t = root_.tabs[tab];
  std::vector<TyvdSignalCanMonitor*> sourceAddressItems;
  for (auto& s : root_.signals)
    if (auto* can = dynamic_cast<TyvdSignalCanMonitor*>(s.get()); can && can->sourceAddress)
      sourceAddressItems.push_back(can);
  // A team scans large tabs, unless source addresses assign multiplex tags
  // (which later matches depend on) or an item's messages are multi-frame
  // ones (whose repair then depends on the item's conflicts so far).
  bool team = TeamWalks() && sourceAddressItems.empty() && t.lastBlock - t.firstBlock >= rangeBlocks_;
  for (const auto& item : items_) team = team && !IsMultiFrameHandle(item.handle);
  // Tabs that fit in the block buffer are read once, for the pre-scan and
  // the main loop (all tabs so far when they fit together, else this one);
  // a larger tab is scanned through a reader of its own.
  std::unique_ptr<TBlockReader> own;
  TBlockReader* source = feed_.get();
  const int64_t from = root_.tabs[0].firstBlock;
  if (!team && !feed_->Hold(from, t.lastBlock - from + 1) &&
      !feed_->Hold(t.firstBlock, t.lastBlock - t.firstBlock + 1)) {
    own = std::make_unique<TBlockReader>(fd_, root_.GetDataOffset(), 8 << 20, 8 << 20);
    source = own.get();
  }
  repairFd_ = ::open(root_.Channel().FileName().c_str(), O_WRONLY | O_CLOEXEC);
  const uint64_t dataOffset = root_.GetDataOffset();
  int64_t currentBlock = 0;
  int64_t blockInTab = -1;
  bool atNextTab = false;
  if (team) ScanWithTeam(t, blockInTab, atNextTab);
  const bool scanned = team || WalkBlocks(
                                   *source, t.firstBlock, t.lastBlock,
                                   [&](int64_t block, const uint8_t* b, uint32_t) {
                                     if (block > t.firstBlock && b[0] == 0xC0) return !(atNextTab = true);
                                     ++blockInTab;
                                     currentBlock = block;
                                     return true;
                                   },
                                   [&](const uint8_t* m, int slot) {
                                     const uint16_t h = yvd::GetLE16(m);
                                     if (h == 0) return true;
                                     const int64_t index = 36 * blockInTab + slot;
                                     const uint32_t stamp = yvd::GetBE32(m + 2);
                                     const size_t group = size_t(blockInTab / kLaterGroup);
                                     if (laterLeast_.size() <= group) laterLeast_.resize(group + 1, 0xFFFFFFFFu);
                                     laterLeast_[group] = std::min(laterLeast_[group], stamp);
                                     for (auto* can : sourceAddressItems)
                                       if (can->messageHandle == h && can->MatchesMessage(m))
                                         root_.daq->AssignMultiplexTag(can->daqEntryIndex, can->itemHandle, m);
                                     smallestStamp_ = std::min(smallestStamp_, stamp);
                                     const int i = itemOfHandle_.Find(h);
                                     if (i >= 0) {
                                       auto& item = items_[i];
                                       if (ValueRefused(item.signal, m) || item.conflicts.size() >= 2) return true;
                                       if (!item.seen) {
                                         item.seen = true;
                                         item.firstIndex = index;
                                         item.firstTime = stamp;
                                       } else if (stamp < item.lastTime) {
                                         item.conflicts.push_back({0, index, stamp, item.lastTime});
                                       }
                                       item.lastTime = stamp;
                                     }
                                     if (IsMultiFrameHandle(h)) {
                                       const uint64_t position =
                                           slot < 0
                                               ? dataOffset + uint64_t(currentBlock - 1) * 512 + 9 + 14 * 35
                                               : dataOffset + uint64_t(currentBlock) * 512 + 9 + 14 * uint64_t(slot);
                                       RepairFrame(m, index, position);
                                     }
                                     return true;
                                   });
  if (repairFd_ >= 0) ::close(repairFd_);
  repairFd_ = -1;
  // A pending first frame stays as it is at the end of the tab. The main
  // loop meets the repairs in index order; the last write of an index wins.
  std::stable_sort(repairs_.begin(), repairs_.end(),
                   [](const THandleRepair& a, const THandleRepair& b) { return a.index < b.index; });
  size_t kept = 0;
  for (size_t k = 0; k < repairs_.size(); ++k) {
    if (kept > 0 && repairs_[kept - 1].index == repairs_[k].index)
      repairs_[kept - 1] = repairs_[k];
    else
      repairs_[kept++] = repairs_[k];
  }
  repairs_.resize(kept);
  // Resolve the ranges. The starts to search are collected first and found
  // in one walk over the tab, however many items went back in time.
  std::vector<TRangeSearch> searches;
  for (size_t k = items_.size(); k-- > 0;) {
    auto& item = items_[k];
    if (!item.seen || item.conflicts.empty()) {
      item.conflicts.clear();
      continue;
    }
    smallestStamp_ = std::min({smallestStamp_, item.firstTime, item.conflicts[0].newTime});
    if (item.firstTime < item.conflicts[0].newTime) {
      item.conflicts.resize(1);
      item.conflicts[0].start = item.conflicts[0].end;
      searches.push_back({&item, &item.conflicts[0], item.firstIndex});
    } else {
      item.conflicts[0].start = item.firstIndex;
      if (item.conflicts.size() > 1) {
        item.conflicts[1].start = item.conflicts[1].end;
        searches.push_back({&item, &item.conflicts[1], item.conflicts[0].end});
      }
    }
  }
  if (team)
    SearchRangeStarts(t, *data_, searches);
  else
    SearchRangeStarts(t, *source, searches);
  if (own) ownBytesRead_ += own->BytesRead();
  // The least later times hold only when the main loop will meet no message
  // of this tab that the scan did not: the scan must have ended where the
  // next tab or the file begins.
  if (!atNextTab) {
    uint8_t next = 0;
    const ssize_t n =
        ::pread(fd_, &next, 1, static_cast<off_t>(dataOffset + uint64_t(t.firstBlock + blockInTab + 1) * 512));
    if (!scanned || n < 0 || (n == 1 && next != 0xC0)) laterLeast_.clear();
  }
  for (size_t g = laterLeast_.size(); g-- > 1;) laterLeast_[g - 1] = std::min(laterLeast_[g - 1], laterLeast_[g]);
  if (scans_.size() <= size_t(tab)) scans_.resize(size_t(tab) + 1);
  scans_[tab].items = std::move(items_);
  scans_[tab].repairs = std::move(repairs_);
  scans_[tab].laterLeast = std::move(laterLeast_);
  items_.clear();
  repairs_.clear();
  laterLeast_.clear();
}

bool TIndexingPass::TeamWalks() const {
  return TeamSize() >= 2 && data_ && data_->Mapped() && !events_.OnYvdInvalidMessage && !events_.OnYvdConflictMessage;
}

// What a member of the pre-scan's team found of one item in its span: the
// first message, the last time, and the first two times it went back.
struct TItemRun {
  bool seen = false;
  int64_t firstIndex = 0;
  uint32_t firstTime = 0, lastTime = 0;
  int backs = 0;
  TConflictRange back[2];
};

// A multi-frame message met in a span, repaired once the spans are taken up.
struct TFrameSeen {
  int64_t index;
  uint64_t position;
  uint8_t message[14];
};

struct TSpanScan {
  std::vector<TItemRun> items;
  std::vector<TFrameSeen> frames;
  std::vector<uint32_t> least;  // of each group of blocks of the span
  uint32_t smallest = 0xFFFFFFFFu;
  // The span's last slot, met at the next span's first block.
  uint32_t tailLeast = 0xFFFFFFFFu;
  int64_t tailGroup = -1;
  int64_t lastWalked = -1, stop = -1;
};

void TIndexingPass::ScanWithTeam(const TyvdTab& t, int64_t& blockInTab, bool& atNextTab) {
  const int64_t blocks = t.lastBlock - t.firstBlock + 1;
  const int members = TeamSize();
  // Spans hold whole groups of blocks, so each group is one member's.
  const int64_t perMember = (blocks + members - 1) / members;
  const int64_t spanBlocks = (perMember + kLaterGroup - 1) / kLaterGroup * kLaterGroup;
  const int spans = int((blocks + spanBlocks - 1) / spanBlocks);
  const uint64_t dataOffset = root_.GetDataOffset();
  std::vector<TSpanScan> scans(static_cast<size_t>(spans));
  RunTeam(spans, [&](int k) {
    TSpanScan& out = scans[size_t(k)];
    const int64_t first = t.firstBlock + k * spanBlocks, last = std::min(first + spanBlocks - 1, t.lastBlock);
    out.items.assign(items_.size(), TItemRun{});
    out.least.assign(size_t((last - first) / kLaterGroup + 1), 0xFFFFFFFFu);
    int64_t block = first;
    WalkBlocks(
        *data_, first, last < t.lastBlock ? last + 1 : last,
        [&](int64_t b, const uint8_t* p, uint32_t) {
          block = b;
          if (b > t.firstBlock && p[0] == 0xC0) {
            if (b <= last) out.stop = b;
            return false;
          }
          if (b <= last) out.lastWalked = b;
          // What is walked is let go behind, so the pages seen stay few.
          if ((b - first) % rangeBlocks_ == 0 && b > first) data_->Release(b - rangeBlocks_, b);
          return true;
        },
        [&](const uint8_t* m, int slot) {
          if (block > last && slot >= 0) return false;
          const uint16_t h = yvd::GetLE16(m);
          if (h == 0) return true;
          const int64_t inTab = block - t.firstBlock, index = 36 * inTab + slot;
          const uint32_t stamp = yvd::GetBE32(m + 2);
          if (block > last) {
            out.tailLeast = std::min(out.tailLeast, stamp);
            out.tailGroup = inTab / kLaterGroup;
          } else {
            uint32_t& least = out.least[size_t((block - first) / kLaterGroup)];
            least = std::min(least, stamp);
          }
          out.smallest = std::min(out.smallest, stamp);
          const int i = itemOfHandle_.Find(h);
          if (i >= 0 && !ValueRefused(items_[i].signal, m)) {
            TItemRun& run = out.items[size_t(i)];
            if (!run.seen) {
              run.seen = true;
              run.firstIndex = index;
              run.firstTime = stamp;
            } else if (stamp < run.lastTime && run.backs < 2) {
              run.back[run.backs++] = {0, index, stamp, run.lastTime};
            }
            run.lastTime = stamp;
          }
          if (IsMultiFrameHandle(h)) {
            TFrameSeen& f = out.frames.emplace_back();
            f.index = index;
            f.position = slot < 0 ? dataOffset + uint64_t(block - 1) * 512 + 9 + 14 * 35
                                  : dataOffset + uint64_t(block) * 512 + 9 + 14 * uint64_t(slot);
            std::memcpy(f.message, m, 14);
          }
          return true;
        });
    data_->Release(first, last + 1);
  });
  // Taken up in file order, up to a tab start or the end of the file.
  laterLeast_.assign(size_t((blocks + kLaterGroup - 1) / kLaterGroup), 0xFFFFFFFFu);
  for (int k = 0; k < spans; ++k) {
    const TSpanScan& scan = scans[size_t(k)];
    const size_t group = size_t(k * spanBlocks / kLaterGroup);
    for (size_t g = 0; g < scan.least.size(); ++g)
      laterLeast_[group + g] = std::min(laterLeast_[group + g], scan.least[g]);
    if (scan.tailGroup >= 0)
      laterLeast_[size_t(scan.tailGroup)] = std::min(laterLeast_[size_t(scan.tailGroup)], scan.tailLeast);
    smallestStamp_ = std::min(smallestStamp_, scan.smallest);
    for (size_t i = 0; i < items_.size(); ++i) {
      const TItemRun& run = scan.items[i];
      auto& item = items_[i];
      if (!run.seen || item.conflicts.size() >= 2) continue;
      if (!item.seen) {
        item.seen = true;
        item.firstIndex = run.firstIndex;
        item.firstTime = run.firstTime;
      } else if (run.firstTime < item.lastTime) {
        item.conflicts.push_back({0, run.firstIndex, run.firstTime, item.lastTime});
      }
      item.lastTime = run.firstTime;
      for (int b = 0; b < run.backs && item.conflicts.size() < 2; ++b) {
        item.conflicts.push_back(run.back[b]);
        item.lastTime = run.back[b].newTime;
      }
      if (item.conflicts.size() < 2) item.lastTime = run.lastTime;
    }
    for (const auto& f : scan.frames) RepairFrame(f.message, f.index, f.position);
    if (scan.lastWalked >= 0) blockInTab = scan.lastWalked - t.firstBlock;
    if (scan.stop >= 0) {
      atNextTab = true;
      break;
    }
    if (scan.lastWalked < std::min(t.firstBlock + (k + 1) * spanBlocks - 1, t.lastBlock)) break;  // end of file
  }
  // As the walk of one thread leaves them: no group past the last message.
  while (!laterLeast_.empty() && laterLeast_.back() == 0xFFFFFFFFu) laterLeast_.pop_back();
}

template <class Source>
void TIndexingPass::SearchRangeStarts(const TyvdTab& t, Source& source, std::vector<TRangeSearch>& searches) {
  if (searches.empty()) return;
  int64_t from = searches[0].from, end = 0;
  for (const auto& s : searches) {
    from = std::min(from, s.from);
    end = std::max(end, s.range->end);
  }
  const int64_t firstBlock = t.firstBlock + std::max<int64_t>(0, (from + 1) / 36 - 1);
  int64_t blockInTab = firstBlock - t.firstBlock - 1;
  size_t open = searches.size();
  WalkBlocks(
      source, firstBlock, t.lastBlock,
      [&](int64_t block, const uint8_t* b, uint32_t) {
        if (block > t.firstBlock && b[0] == 0xC0) return false;
        ++blockInTab;
        return 36 * blockInTab - 1 < end;
      },
      [&](const uint8_t* m, int slot) {
        const int64_t index = 36 * blockInTab + slot;
        if (index >= end) return false;
        const uint16_t h = yvd::GetLE16(m);
        const uint32_t stamp = yvd::GetBE32(m + 2);
        for (auto& s : searches) {
          if (s.done || index <= s.from || index >= s.range->end || h != s.item->handle) continue;
          if (ValueRefused(s.item->signal, m) || stamp < s.range->newTime) continue;
          s.range->start = index;
          s.done = true;
          --open;
        }
        return open > 0;
      });
}

TIndexingPass::TKind TIndexingPass::Decide(const uint8_t*& m, int64_t index, size_t& repairAt,
                                           uint8_t* repaired) const {
  while (repairAt < repairs_.size() && repairs_[repairAt].index < index) ++repairAt;
  if (repairAt < repairs_.size() && repairs_[repairAt].index == index) {
    std::memcpy(repaired, m, 14);
    yvd::PutLE16(repaired, repairs_[repairAt].handle);
    m = repaired;
  }
  const uint16_t h = yvd::GetLE16(m);
  if (h == 0) return TKind::empty;
  const TyvdSignal* decider = nullptr;
  const auto& byHandle = root_.daq->signalsByHandle.Find(h);
  if (!byHandle.empty()) {
    decider = byHandle.front();
  } else {
    for (auto* s : root_.daq->wideSignals)
      if (s->MatchesMessage(m)) {
        decider = s;
        break;
      }
    if (!decider)
      for (auto& s : root_.signals)
        if (s->MatchesMessage(m)) {
          decider = s.get();
          break;
        }
  }
  bool keep;
  if (decider) {
    keep = !ValueRefused(decider, m);
  } else {
    keep = IsLoggerInternal(h) || (root_.gpsPositionHandle != 0 && (h & 0xFCFF) == root_.gpsPositionHandle);
  }
  if (!keep) return TKind::invalid;
  const int i = itemOfHandle_.Find(h);
  if (i >= 0) {
    for (const auto& c : items_[i].conflicts)
      if (c.start <= index && index < c.end) return TKind::conflict;
  }
  return IsDiagnosticHandle(h) ? TKind::diagnostic : TKind::main;
}

void TIndexingPass::Classify(const uint8_t* message, int64_t index) {
  const uint8_t* m = message;
  uint8_t repaired[14];
  const TKind kind = Decide(m, index, repairAt_, repaired);
  if (kind == TKind::empty) return;
  if (kind == TKind::invalid) {
    if (events_.OnYvdInvalidMessage) events_.OnYvdInvalidMessage(&root_, m);
    return;
  }
  TPassRecord r;
  r.time = yvd::GetBE32(m + 2);
  std::memcpy(r.message, m, 14);
  // The walk meets the last slot of a block at the next block.
  Append(r, kind, (index + 1) / 36);
}

void TIndexingPass::Append(const TPassRecord& r, TKind kind, int64_t walkBlock) {
  walkBlock_ = walkBlock;
  if (main_.size() >= budget_) {
    FlushAll();
  } else {
    if (conflict_.size() >= kConflictCapacity) FlushConflict();
    if (diagnostic_.size() >= kDiagnosticCapacity) FlushDiagnostic();
  }
  if (kind == TKind::conflict) {
    conflict_.push_back(r);
    if (events_.OnYvdConflictMessage) events_.OnYvdConflictMessage(&root_, r.message);
    return;
  }
  // What went out early lies below everything still to come.
  assert(r.time >= bound_);
  if (kind == TKind::diagnostic) {
    diagnostic_.push_back(r);
    leastDiagnostic_ = std::min(leastDiagnostic_, r.time);
  } else {
    main_.push_back(r);
    leastMain_ = std::min(leastMain_, r.time);
  }
}

void TIndexingPass::AppendRange(const TRecordList& records, int64_t first) {
  const TPassRecord* r = records.data();
  const size_t n = records.size();
  const uint16_t main = uint16_t(TKind::main);
  for (size_t i = 0; i < n;) {
    if (main_.size() < budget_ && conflict_.size() < kConflictCapacity && diagnostic_.size() < kDiagnosticCapacity) {
      const size_t room = std::min(n - i, budget_ - main_.size());
      uint32_t least = leastMain_;
      size_t j = i;
      for (; j < i + room && (r[j].tag & 7) == main; ++j) least = std::min(least, r[j].time);
      if (j > i) {
        main_.insert(main_.end(), r + i, r + j);
        leastMain_ = least;
        walkBlock_ = first + (r[j - 1].tag >> 3);
        // What went out early lies below everything still to come.
        assert(std::all_of(r + i, r + j, [this](const TPassRecord& m) { return m.time >= bound_; }));
        i = j;
        continue;
      }
    }
    Append(r[i], TKind(r[i].tag & 7), first + (r[i].tag >> 3));
    ++i;
  }
}

void TIndexingPass::ClassifyRange(const TDataMap& data, int64_t tabStart, int64_t first, int64_t count,
                                  TRangeResult& out) const {
  out.records.clear();
  out.blocks = 0;
  out.stop = -1;
  out.bytes = 0;
  // The range's last slot is completed by the block after it.
  const int64_t last = first + count - 1;
  size_t repairAt = size_t(std::lower_bound(repairs_.begin(), repairs_.end(), 36 * (first - tabStart) - 1,
                                            [](const THandleRepair& r, int64_t index) { return r.index < index; }) -
                           repairs_.begin());
  int64_t block = first;
  // The mapped data is read in place: the walk ends at a tab start or the
  // end of the data, never on an error.
  WalkBlocks(
      data, first, last + 1,
      [&](int64_t b, const uint8_t* p, uint32_t length) {
        block = b;
        if (p[0] == 0xC0 && b != tabStart) {
          if (b <= last) out.stop = b;
          return false;
        }
        if (b <= last) {
          ++out.blocks;
          out.bytes += length;
        }
        return true;
      },
      [&](const uint8_t* message, int slot) {
        if (block > last && slot >= 0) return false;
        const uint8_t* m = message;
        uint8_t repaired[14];
        const TKind kind = Decide(m, 36 * (block - tabStart) + slot, repairAt, repaired);
        if (kind == TKind::empty || kind == TKind::invalid) return true;
        TPassRecord& r = out.records.emplace_back();
        r.time = yvd::GetBE32(m + 2);
        std::memcpy(r.message, m, 14);
        r.tag = static_cast<uint16_t>(uint16_t(kind) | (block - first) << 3);
        return true;
      });
}

uint32_t TIndexingPass::LeastLater() const {
  const size_t group = size_t(walkBlock_ / kLaterGroup);
  return group < laterLeast_.size() ? laterLeast_[group] : 0;
}

// One sorted run of group 1 waiting in memory: the messages left over from
// earlier flushes, or a sorted list.
struct TGroupRun {
  TRecordList* list = nullptr;
  size_t end = 0;  // messages below the limit
  const TPassRecord& At(size_t k) const { return (*list)[k]; }
  size_t Size() const { return list ? list->size() : 0; }
};

bool TIndexingPass::FlushGroup1(TRecordList* first, TRecordList* second, uint32_t below) {
  // The leftovers ran before these lists in the merge, so they win equal
  // times, as does the first list over the second.
  TGroupRun runs[3] = {{&leftover_}, {first}, {second}};
  size_t emitted = 0, left = 0;
  for (auto& r : runs) {
    // Each run is sorted: the first message at or above the limit.
    for (size_t count = r.Size(); count > 0;) {
      const size_t half = count / 2;
      if (r.At(r.end + half).time < below) {
        r.end += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    emitted += r.end;
    left += r.Size() - r.end;
  }
  // Merges [from, to) of every run in merge order into `sink`.
  const auto merge = [&runs](const size_t* from, const size_t* to, auto&& sink) {
    size_t at[3] = {from[0], from[1], from[2]};
    for (;;) {
      int best = -1;
      for (int r = 0; r < 3; ++r)
        if (at[r] < to[r] && (best < 0 || runs[r].At(at[r]).time < runs[best].At(at[best]).time)) best = r;
      if (best < 0) return true;
      // The best run goes on alone while it stays below the others.
      bool alone = true;
      uint32_t limit = 0;
      for (int r = 0; r < 3; ++r)
        if (r != best && at[r] < to[r]) {
          limit = alone ? runs[r].At(at[r]).time : std::min(limit, runs[r].At(at[r]).time);
          alone = false;
        }
      const TPassRecord* r = runs[best].list->data();
      const size_t stop = to[best];
      size_t k = at[best];
      do {
        if (!sink(r[k++])) return false;
      } while (k < stop && (alone || r[k].time < limit));
      at[best] = k;
    }
  };
  const size_t zero[3] = {0, 0, 0}, ends[3] = {runs[0].end, runs[1].end, runs[2].end};
  const size_t sizes[3] = {runs[0].Size(), runs[1].Size(), runs[2].Size()};
  if (emitted > 0) {
    if (!tabOpen_) {
      uint32_t base = 0xFFFFFFFFu;
      for (const auto& r : runs)
        if (r.end > 0) base = std::min(base, r.At(0).time);
      if (!OpenTab(base, emitted + left)) return false;
    }
    if (!merge(zero, ends, [this](const TPassRecord& r) { return Emit(r.message, r.time); })) return false;
  }
  // A few leftovers wait in memory for the next flush; many go to chunks,
  // each run in its place in the merge's order.
  bool ok = true;
  if (left <= budget_ / 8) {
    TRecordList kept;
    kept.reserve(left);
    merge(ends, sizes, [&kept](const TPassRecord& r) {
      kept.push_back(r);
      return true;
    });
    for (auto& r : runs)
      if (r.list) r.list->clear();
    leftover_.swap(kept);
  } else {
    for (auto& r : runs) {
      if (r.end >= r.Size()) continue;
      leastInChunks_ = std::min(leastInChunks_, r.At(r.end).time);
      ok = WriteChunk(*r.list, r.end, group1_, 0x2300000) && ok;
    }
    for (auto& r : runs)
      if (r.list) r.list->clear();
  }
  return ok;
}

bool TIndexingPass::WriteChunk(TRecordList& list, size_t from, std::vector<std::string>& group, int32_t buffer) {
  if (from >= list.size()) {
    list.clear();
    return true;
  }
  const std::string name = nxUtils.GetTempFileName(".chunk");
  TnxCacheFileProcessor chunk;
  // Messages are staged in large pieces and written past the layer's buffer.
  chunk.SetCacheSize(14);
  if (name.empty() || !chunk.CreateFile(name)) return false;
  group.push_back(name);
  const size_t piece = std::max<size_t>(1, std::min<size_t>(size_t(buffer) / 14, 1 << 16));
  TPiece& bytes = chunkBytes_;
  bytes.resize(std::max(bytes.size(), std::min(piece, list.size() - from) * 14));
  bool ok = true;
  for (size_t i = from; i < list.size() && ok;) {
    const size_t n = std::min(piece, list.size() - i);
    for (size_t k = 0; k < n; ++k) {
      const TPassRecord& r = list[i + k];
      uint8_t* m = bytes.data() + 14 * k;
      std::memcpy(m, r.message, 14);
      yvd::PutLE32(m + 2, r.time);  // machine order inside chunks
    }
    ok = chunk.Write(bytes.data(), static_cast<int32_t>(14 * n));
    i += n;
  }
  ok = chunk.Close() && ok;
  list.clear();
  return ok;
}

// Messages below everything the merge could still meet (the rest of the tab,
// the group's lists left in memory, its runs already in chunk files) are the
// merge's next output as they stand: they go straight to the output tab, and
// only the others into chunks. Nearly sorted recordings, the usual kind, so
// rarely make a chunk at all. Conflict runs wait for their own tab.
bool TIndexingPass::SortLists() {
  const bool ok = flusher_->Wait();
  for (auto [list, sorted] : {std::pair{&main_, &sortedMain_}, std::pair{&diagnostic_, &sortedDiagnostic_},
                              std::pair{&conflict_, &sortedConflict_}}) {
    SortRecords(*list, *sorted);
    list->clear();
  }
  return ok;
}

void TIndexingPass::FlushAll() {
  // The main and the diagnostic list go out together, main first.
  ok_ = SortLists() && ok_;
  leastMain_ = leastDiagnostic_ = 0xFFFFFFFFu;
  const uint32_t bound = LeastLater();
  NoteBound(bound);
  flusher_->Start([this, bound] {
    const bool ok = FlushGroup1(&sortedMain_, &sortedDiagnostic_, std::min(leastInChunks_, bound));
    return WriteChunk(sortedConflict_, 0, group2_, 10240) && ok;
  });
}

void TIndexingPass::FlushDiagnostic() {
  ok_ = flusher_->Wait() && ok_;
  SortRecords(diagnostic_, sortedDiagnostic_);
  diagnostic_.clear();
  leastDiagnostic_ = 0xFFFFFFFFu;
  const uint32_t bound = std::min(leastMain_, LeastLater());
  NoteBound(bound);
  flusher_->Start([this, bound] { return FlushGroup1(&sortedDiagnostic_, nullptr, std::min(leastInChunks_, bound)); });
}

void TIndexingPass::FlushConflict() {
  ok_ = flusher_->Wait() && ok_;
  SortRecords(conflict_, sortedConflict_);
  conflict_.clear();
  flusher_->Start([this] { return WriteChunk(sortedConflict_, 0, group2_, 10240); });
}

void TIndexingPass::NoteBound(uint32_t bound) { bound_ = std::max(bound_, bound); }

bool TIndexingPass::FlushStage() {
  if (staged_) writer_->Write(out_, stage_, staged_);
  staged_ = 0;
  if (stage_.size() < stageSize_) stage_.resize(stageSize_);
  return true;
}

bool TIndexingPass::OpenTab(uint32_t base, uint64_t records) {
  const uint8_t start = 0xC0;
  tabOpen_ = true;
  // Larger than the output's buffer, so staged messages are written directly.
  stageSize_ = size_t(std::min<uint64_t>(0x800000, 22 * (records + 1)));
  if (stage_.size() < stageSize_) stage_.resize(stageSize_);
  staged_ = 0;
  written_ = 0;
  base_ = base;
  return writer_->Wait() && out_.Write(&start, 1) && out_.Write(header_, 8);
}

// Writes one message of the output tab: its time made relative to the tab's
// base; every 36th ends a block and is split around the next block's header.
inline bool TIndexingPass::Emit(const uint8_t* message, uint32_t time) {
  if (stage_.size() - staged_ < 14 + 8 && !FlushStage()) return false;
  uint8_t* m = stage_.data() + staged_;
  std::memcpy(m, message, 14);
  yvd::PutBE32(m + 2, time - base_);
  ++written_;
  if (written_ % 36 != 0) {
    staged_ += 14;
  } else {
    m[21] = m[13];
    std::memcpy(m + 13, header_, 8);
    staged_ += 22;
  }
  return true;
}

bool TIndexingPass::Merge(std::vector<std::string>& group, std::initializer_list<TRecordList*> lists,
                          int32_t readBuffer) {
  size_t count = group.size();
  for (auto* l : lists) count += l->empty() ? 0 : 1;
  if (count == 0 && !tabOpen_) return true;
  bool ok = true;
  // Read buffers shrink when a small budget made many chunks.
  const size_t buffer = size_t(std::max<int64_t>(65536, std::min<int64_t>(readBuffer, (256 << 20) / int64_t(count))));
  std::vector<std::unique_ptr<TMergeSource>> sources;
  uint64_t records = 0;
  for (size_t i = 0; i < group.size(); ++i) {
    auto s = std::make_unique<TMergeSource>();
    s->fd = ::open(group[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (s->fd < 0) {
      yvd::ReportError("Failed on sorting cache file " + std::to_string(i));
      continue;
    }
    const int64_t size = GetFileSize64(group[i]);
    records += uint64_t(std::max<int64_t>(size, 0)) / 14;
    s->capacity = std::max<size_t>(14, std::min<size_t>(buffer, size_t(std::max<int64_t>(size, 0))) / 14 * 14);
    s->buffer.reset(new uint8_t[s->capacity]);
    sources.push_back(std::move(s));
  }
  for (auto* l : lists) {
    if (l->empty()) continue;
    auto s = std::make_unique<TMergeSource>();
    s->list = l;
    records += l->size();
    sources.push_back(std::move(s));
  }
  // Min-heap of (time, run): equal times go in run order, the earlier flush
  // first, so equal time stamps keep their file order.
  std::vector<uint64_t> heap;
  for (size_t i = 0; i < sources.size(); ++i)
    if (sources[i]->Advance()) heap.push_back(uint64_t(sources[i]->time) << 32 | i);
  std::make_heap(heap.begin(), heap.end(), std::greater<>());
  if (!tabOpen_) {
    ok = OpenTab(heap.empty() ? 0 : uint32_t(heap.front() >> 32), records);
  } else {
    stageSize_ = std::max(stageSize_, size_t(std::min<uint64_t>(0x800000, 22 * (records + 1))));
    if (stage_.size() < stageSize_) stage_.resize(stageSize_);  // keeps what is staged
  }
  auto siftDown = [&heap]() {
    const size_t n = heap.size();
    const uint64_t top = heap[0];
    size_t at = 0;
    for (;;) {
      size_t child = 2 * at + 1;
      if (child >= n) break;
      if (child + 1 < n && heap[child + 1] < heap[child]) ++child;
      if (heap[child] >= top) break;
      heap[at] = heap[child];
      at = child;
    }
    heap[at] = top;
  };
  while (!heap.empty() && ok) {
    // The run of the top source that stays below every other source's
    // current message goes out without touching the heap.
    const uint64_t run = heap[0] & 0xFFFFFFFFu;
    TMergeSource& s = *sources[run];
    uint64_t limit = UINT64_MAX;
    if (heap.size() > 1) limit = heap[1];
    if (heap.size() > 2) limit = std::min(limit, heap[2]);
    uint64_t key;
    do {
      ok = Emit(s.message, s.time);
      key = s.Advance() ? uint64_t(s.time) << 32 | run : UINT64_MAX;
    } while (key < limit && ok);
    if (key != UINT64_MAX) {
      heap[0] = key;
    } else {
      heap[0] = heap.back();
      heap.pop_back();
      if (heap.empty()) break;
    }
    siftDown();
  }
  ok = FlushStage() && ok;
  ok = writer_->Wait() && ok;
  // Fill the last block with empty slots.
  static const uint8_t zeros[14 * 36] = {};
  const uint64_t used = written_ % 36;
  ok = out_.Write(zeros, static_cast<int32_t>(14 * (35 - used) + 13)) && ok;
  tabBlocks_.push_back(written_ / 36);
  tabOpen_ = false;
  leastMain_ = leastDiagnostic_ = leastInChunks_ = 0xFFFFFFFFu;
  sources.clear();
  for (const auto& name : group) DeleteFile(name);
  group.clear();
  for (auto* l : lists) l->clear();
  return ok;
}

bool TIndexingPass::CloseTab() {
  // What is left in the lists is merged from memory; only the runs that
  // overflowed the budget went through chunk files.
  bool ok = SortLists();
  ok = Merge(group1_, {&leftover_, &sortedMain_, &sortedDiagnostic_}, 0x5E8000) && ok;
  ok = Merge(group2_, {&sortedConflict_}, 0x48000) && ok;
  bound_ = 0;
  return ok;
}

bool TIndexingPass::WalkData() {
  int tab = 0;
  UseTab(0);
  // A tab begins at `block`, whose bytes are `b`: the one before is closed.
  const auto beginTab = [&](int64_t block, const uint8_t* b, uint32_t length, bool first) {
    if (b[0] == 0xC0) {
      // Taken before closing the tab before.
      uint8_t header[8] = {};
      std::memcpy(header, b + 1, std::min<uint32_t>(8, length > 1 ? length - 1 : 0));
      if (!first) {
        ok_ = CloseTab() && ok_;
        ++tab;
        UseTab(tab);
      }
      std::memcpy(header_, header, 8);
    }
    // The pre-scan's view of the tab holds only when it began here too.
    if (size_t(tab) >= root_.tabs.size() || root_.tabs[tab].firstBlock != block) laterLeast_.clear();
  };
  // A team classifies the ranges of blocks of a round while this thread puts
  // the messages of the round before into the lists, in file order. Hosts
  // that watch dropped or moved messages are told in file order, by a walk
  // on this thread alone.
  const int members = std::max(1, TeamSize() - 1);
  const int64_t dataBytes = GetFileSize64(root_.Channel().FileName()) - int64_t(root_.GetDataOffset());
  if (!TeamWalks() || dataBytes <= rangeBlocks_ * 512) {
    int64_t blockInTab = -1;
    bool first = true;
    return WalkBlocks(
        *feed_, 0, -1,
        [&](int64_t block, const uint8_t* b, uint32_t length) {
          if (events_.OnYvdIndexing) events_.OnYvdIndexing();
          if (first || b[0] == 0xC0) {
            beginTab(block, b, length, first);
            blockInTab = 0;
          } else {
            ++blockInTab;
          }
          first = false;
          return true;
        },
        [&](const uint8_t* m, int slot) {
          Classify(m, 36 * blockInTab + slot);
          return true;
        });
  }
  const TDataMap& data = *data_;
  std::vector<TRangeResult> rounds[2];
  rounds[0].resize(size_t(members));
  rounds[1].resize(size_t(members));
  // The members are joined also when the calling thread throws; what one of
  // them throws is thrown again on the calling thread.
  struct TTeam {
    std::vector<std::thread> members;
    TThreadFailure failure;
    void Join() {
      for (auto& member : members) member.join();
      members.clear();
      failure.Rethrow();
    }
    ~TTeam() {
      for (auto& member : members)
        if (member.joinable()) member.join();
    }
  } team;
  const auto join = [&team] { team.Join(); };
  const auto launch = [&](int64_t from, int64_t tabStart, std::vector<TRangeResult>& round) {
    for (int k = 0; k < members; ++k)
      team.members.emplace_back([this, &team, &data, &round, from, tabStart, k] {
        team.failure.Run([&] {
          if (options_.IndexingThreadProbe) options_.IndexingThreadProbe();
          ClassifyRange(data, tabStart, from + k * rangeBlocks_, rangeBlocks_, round[size_t(k)]);
        });
      });
  };
  uint32_t length = 0;
  const uint8_t* p = data.Get(0, length);
  if (!p) return true;
  beginTab(0, p, length, true);
  int64_t tabStart = 0;
  launch(0, tabStart, rounds[0]);
  for (int64_t b = 0, current = 0;; current ^= 1) {
    join();
    const std::vector<TRangeResult>& round = rounds[current];
    // How far the round reaches: to a tab start, the end of the data, or its
    // last range, after which the next round begins at once.
    int done = 0;
    int64_t next = -1;
    bool newTab = false;
    for (int k = 0; k < members; ++k) {
      const TRangeResult& range = round[size_t(k)];
      done = k + 1;
      if (range.stop >= 0) {
        next = range.stop;
        newTab = true;
        break;
      }
      if (range.blocks < rangeBlocks_) {
        next = -1;  // the end of the data
        break;
      }
      next = b + (k + 1) * rangeBlocks_;
    }
    if (next >= 0 && !newTab) launch(next, tabStart, rounds[current ^ 1]);
    for (int k = 0; k < done; ++k) {
      const TRangeResult& range = round[size_t(k)];
      const int64_t first = b + k * rangeBlocks_;
      if (events_.OnYvdIndexing)
        for (int64_t i = 0; i < range.blocks; ++i) events_.OnYvdIndexing();
      AppendRange(range.records, first - tabStart);
      ownBytesRead_ += range.bytes;
    }
    if (next < 0) return true;
    data.Release(b, next);
    if (newTab) {
      p = data.Get(next, length);
      beginTab(next, p, length, false);
      tabStart = next;
      launch(next, tabStart, rounds[current ^ 1]);
    }
    b = next;
  }
}

bool TIndexingPass::Run(std::string& output) {
  budget_ = options_.IndexingRecordBudget
                ? options_.IndexingRecordBudget
                : size_t(std::min<int64_t>(AvailableMemory() * 6 / 10 / 40, kMaxRecords)) / 36 * 36;
  if (budget_ < 36) budget_ = 36;
  if (options_.IndexingRangeBlocks) rangeBlocks_ = std::min<int64_t>(options_.IndexingRangeBlocks, 8190);
  output = nxUtils.GetTempFileName(".chunk");
  // Buffers are sized by what the file can hold, so small recordings stay cheap.
  const int64_t fileSize = GetFileSize64(root_.Channel().FileName());
  // The main list is made at its full size once: growing it by doubling
  // copies and faults in every earlier size again.
  const uint64_t dataBytes = uint64_t(std::max<int64_t>(0, fileSize - int64_t(root_.GetDataOffset())));
  main_.reserve(size_t(std::min<uint64_t>(budget_, (dataBytes + 511) / 512 * 36)));
  out_.SetCacheSize(static_cast<int32_t>(std::clamp<int64_t>(fileSize, 65536, 0x500000)));
  // Second threads pay off for large recordings (and small budgets, in tests).
  const bool threaded = dataBytes >= (uint64_t(16) << 20) || (dataBytes + 511) / 512 * 36 > budget_;
  writer_ = std::make_unique<TPieceWriter>(threaded);
  flusher_ = std::make_unique<TJobThread>(threaded, options_.IndexingThreadProbe);
  if (output.empty() || !out_.CreateFile(output)) return false;
  fd_ = ::open(root_.Channel().FileName().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  data_ = std::make_unique<TDataMap>(fd_, root_.GetDataOffset());
  // The block buffer: (budget / 36) blocks, filled by reads of at most 35 MiB.
  feed_ = std::make_unique<TBlockReader>(fd_, root_.GetDataOffset(), budget_ / 36 * 512, 36700160);
  const std::string& yvs = root_.yvs->Block();
  ok_ = out_.Write(yvs.data(), int32_t(yvs.size()));
  if (events_.OnYvdIndexingStart) events_.OnYvdIndexingStart(&root_, "Initializing " + root_.shortName + "...");

  // Events are rebased on the smallest time stamp of tab 0's pre-scan.
  PreScan(0);
  const uint32_t rebaseStamp = smallestStamp_;
  for (size_t tab = 1; tab < root_.tabs.size(); ++tab) PreScan(static_cast<int>(tab));
  std::string head;
  root_.daq->BuildBlock();
  head += root_.daq->rebuiltBlock;
  root_.broadcasts->WriteTables(head);
  std::vector<uint32_t> firsts;
  for (const auto& t : root_.tabs) firsts.push_back(t.firstTimeStamp);
  root_.events->RebaseEventTimes(rebaseStamp, firsts);
  const uint64_t beforeEvents = yvs.size() + head.size();
  root_.events->WriteTables(head, beforeEvents);
  const uint64_t rebuiltFill = root_.events->tables.empty() ? 0 : (512 - beforeEvents % 512) % 512;
  root_.preTrigger->WriteBlock(head);
  // The header written says sorted; the open recording's keeps what was read,
  // for its data are not sorted and closing it must drop their index.
  const uint32_t readFlags = root_.header->flags;
  root_.header->flags |= 0x81;
  root_.header->WriteHeader(head);
  root_.header->flags = readFlags;
  ok_ = out_.Write(head.data(), int32_t(head.size())) && ok_;

  const bool walked = WalkData();
  blocks_.AddBytesRead(feed_->BytesRead() + ownBytesRead_);
  // A read error must not pass for the end of the data.
  ok_ = walked && ok_;
  ok_ = CloseTab() && ok_;
  ok_ = writer_->Wait() && ok_;
  ok_ = out_.Close() && ok_;
  if (!ok_) return false;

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
  TFailureScope failure(lastFailure_);
  const std::string working = root->workingFileName;
  const int64_t size = GetFileSize64(working);
  const int64_t free = FreeSpace ? FreeSpace(working) : FreeBytes(working);
  if (free < 2 * size) {
    yvd::ReportError("There is not enough space on drive " + ExtractFileDir(working) + " to initialize YVD file.");
    return false;
  }
  std::string output;
  bool ok;
  TPassDebugWriters debug(*this, *root);
  try {
    TIndexingPass pass(*this, *this, *this, *root);
    ok = pass.Run(output);
  } catch (...) {
    // The recording stays as it was; what was written goes.
    if (!output.empty()) DeleteFile(output);
    throw;
  }
  if (!ok) {
    if (!output.empty()) DeleteFile(output);
    return false;
  }
  return ReopenRewritten(root, [&] {
    // The block index and statistics of the unsorted data must not pass for
    // the sorted copy's, which keeps the name and often the size and age.
    ForgetIndexEntries(working);
    DeleteFile(working);
    if (!RenameFile(output, working)) {
      // The temporary folder may lie on another file system.
      TPosixFile in, outFile;
      bool copied = in.Open(output, TPosixFile::fmOpenRead) && outFile.Open(working, TPosixFile::fmCreate);
      std::vector<uint8_t> buffer(1 << 22);
      for (int64_t n; copied && (n = in.Read(buffer.data(), buffer.size())) > 0;)
        copied = outFile.Write(buffer.data(), size_t(n)) == n;
      copied = outFile.Close() && copied;
      DeleteFile(output);
      if (!copied) {
        DeleteFile(working);
        return false;
      }
    }
    if (OnYvdIndexingEnd) OnYvdIndexingEnd();
    debug.Release();
    return true;
  });
}
