#include "recording/TyvdStatisticsBuilder.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdDAQ.h"
#include "recording/TyvdReaderLinks.h"
#include "recording/TyvdSignal.h"
#include "recording/YvdHelpers.h"

namespace {

// Below this much data a second thread costs more than it saves.
constexpr uint64_t kTeamFrom = uint64_t(8) << 20;
// Every this many blocks one is looked at to tell the signals' work.
constexpr uint64_t kSampleEvery = 256;

unsigned TeamSize() { return std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8); }

// The data of the working file, mapped read-only for the walk.
class TDataView {
 public:
  TDataView(int fd, uint64_t dataOffset) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) <= dataOffset) return;
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t aligned = dataOffset / page * page;
    length_ = size_t(uint64_t(st.st_size) - aligned);
    void* p = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(aligned));
    if (p == MAP_FAILED) {
      failed_ = true;
      return;
    }
    map_ = p;
    data_ = static_cast<const uint8_t*>(p) + (dataOffset - aligned);
    bytes_ = uint64_t(st.st_size) - dataOffset;
  }
  ~TDataView() {
    if (map_) ::munmap(map_, length_);
  }
  TDataView(const TDataView&) = delete;
  TDataView& operator=(const TDataView&) = delete;

  // No data past the header blocks: nothing to walk.
  bool Empty() const { return !failed_ && !map_; }
  bool Failed() const { return failed_; }
  const uint8_t* Data() const { return data_; }
  uint64_t Bytes() const { return bytes_; }

 private:
  void* map_ = nullptr;
  size_t length_ = 0;
  const uint8_t* data_ = nullptr;
  uint64_t bytes_ = 0;
  bool failed_ = false;
};

}  // namespace

// The signals one thread of the team takes: per message handle the list it
// offers a message of that handle to, in the order of the recording's own
// dispatch list, then the signals offered every message.
struct TyvdStatisticsBuilder::TMember {
  std::vector<uint16_t> listOfHandle = std::vector<uint16_t>(65536, 0);  // index + 1 into lists; 0: none
  std::vector<std::vector<TyvdSignal*>> lists;
  std::vector<TyvdSignal*> wide;
};

TyvdStatisticsBuilder::TyvdStatisticsBuilder(const TyvdDAQ& daq, const TyvdReaderEvents* events)
    : daq_(daq), events_(events) {}

void TyvdStatisticsBuilder::Offer(TyvdSignal* s, const uint8_t* m, uint32_t t, int tab, std::vector<uint8_t>& raw) {
  if (tab < 0 || size_t(tab) >= s->statistics.size() || !s->ReadMessage(m)) return;
  auto& R = s->statistics[size_t(tab)];
  // GPS values other than the position count a sample only with a value.
  const bool gpsNotPosition = s->sourceKind == 6 && !s->IsGpsPosition();
  auto intervalStep = [&]() {
    if (R.samples == 0) {
      R.firstTime = t;
    } else {
      const uint32_t interval = t - R.lastTime;
      if (R.samples == 1) {
        R.smallestInterval = R.largestInterval = interval;
      } else if (!(interval >= R.smallestInterval)) {
        R.smallestInterval = interval;
      } else if (interval > R.largestInterval) {
        R.largestInterval = interval;
      }
      R.sumOfSquaredIntervals += (interval / 1000.0) * (interval / 1000.0);
    }
    R.lastTime = t;
    ++R.samples;
  };
  if (!gpsNotPosition) intervalStep();
  if (!s->hasPhysicalValue) return;
  double v;
  if (!s->GetRawValue(raw) || !s->GetValue(raw, v)) return;
  if (gpsNotPosition) intervalStep();
  if (R.samples == 1) {
    R.lowest = R.highest = v;
  } else if (!(v >= R.lowest)) {
    R.lowest = v;
  } else if (v > R.highest) {
    R.highest = v;
  }
  R.sum += v;
  R.sumOfSquares += v * v;
}

std::vector<TyvdStatisticsBuilder::TMember> TyvdStatisticsBuilder::ShareOut(const uint8_t* data, uint64_t bytes,
                                                                            unsigned count) const {
  // Messages of each handle in the sample.
  std::vector<uint32_t> seen(65536, 0);
  uint64_t sampled = 0;
  for (uint64_t at = 0; data && at < bytes; at += 512 * kSampleEvery) {
    const uint32_t length = uint32_t(std::min<uint64_t>(512, bytes - at));
    const int n = TyvdBlockWalker::SlotCount(length);
    for (int s = 0; s + 1 < n; ++s) ++seen[yvd::GetLE16(data + at + 9 + 14 * size_t(s))];
    sampled += uint64_t(std::max(0, n - 1));
  }
  // A signal's work: a decode per message of its own and a look at every
  // message offered to it.
  std::vector<TyvdSignal*> order;
  std::unordered_map<TyvdSignal*, double> work;
  auto note = [&](TyvdSignal* s, double w) {
    auto [it, added] = work.emplace(s, 0.0);
    if (added) order.push_back(s);
    it->second += w;
  };
  for (uint32_t h = 1; h < 65536; ++h)
    for (TyvdSignal* s : daq_.signalsByHandle.Find(uint16_t(h))) note(s, 1 + 4.0 * seen[h]);
  for (TyvdSignal* s : daq_.wideSignals) {
    double own = 0;
    for (uint32_t h = 1; h < 65536; ++h)
      if ((h & 0xF0FF) == s->baseHandle) own += seen[h];
    note(s, 1 + double(sampled) + 4 * own);
  }
  const size_t members = std::clamp<size_t>(order.size(), 1, std::max(1u, count));
  std::vector<TyvdSignal*> heaviest = order;
  std::stable_sort(heaviest.begin(), heaviest.end(), [&](TyvdSignal* a, TyvdSignal* b) { return work[a] > work[b]; });
  std::vector<double> load(members, 0.0);
  std::unordered_map<TyvdSignal*, size_t> memberOf;
  for (TyvdSignal* s : heaviest) {
    const size_t least = size_t(std::min_element(load.begin(), load.end()) - load.begin());
    load[least] += work[s];
    memberOf[s] = least;
  }
  std::vector<TMember> team(members);
  for (uint32_t h = 1; h < 65536; ++h) {
    const auto& list = daq_.signalsByHandle.Find(uint16_t(h));
    for (TyvdSignal* s : list) {
      TMember& m = team[memberOf[s]];
      if (!m.listOfHandle[h]) {
        m.lists.emplace_back();
        m.listOfHandle[h] = uint16_t(m.lists.size());
      }
      m.lists[m.listOfHandle[h] - 1].push_back(s);
    }
  }
  for (TyvdSignal* s : daq_.wideSignals) team[memberOf[s]].wide.push_back(s);
  return team;
}

// The block rule of TyvdBlockWalker over the mapped data: slots 0 to n - 2
// of each block, the last slot carried into the next block (its final byte
// is that block's byte 8) and dropped at a tab start.
void TyvdStatisticsBuilder::Walk(const TMember& member, const uint8_t* data, uint64_t bytes, bool reportBlocks) const {
  const bool report = reportBlocks && events_ && events_->OnYvdIndexing;
  int tab = -1;
  std::vector<uint8_t> raw;
  auto deliver = [&](const uint8_t* m) {
    const uint16_t h = yvd::GetLE16(m);
    if (h == 0) return;
    const uint32_t t = yvd::GetBE32(m + 2);
    if (const uint16_t list = member.listOfHandle[h])
      for (TyvdSignal* s : member.lists[list - 1]) Offer(s, m, t, tab, raw);
    for (TyvdSignal* s : member.wide) Offer(s, m, t, tab, raw);
  };
  uint8_t carried[14];
  bool haveCarried = false;
  for (uint64_t at = 0; at < bytes; at += 512) {
    const uint8_t* b = data + at;
    const uint32_t length = uint32_t(std::min<uint64_t>(512, bytes - at));
    if (report) events_->OnYvdIndexing();
    if (b[0] == 0xC0) {
      ++tab;
      haveCarried = false;
    } else if (haveCarried && length > 8) {
      carried[13] = b[8];
      haveCarried = false;
      deliver(carried);
    }
    const int n = TyvdBlockWalker::SlotCount(length);
    for (int s = 0; s + 1 < n; ++s) deliver(b + 9 + 14 * size_t(s));
    if (n > 0) {
      const size_t lastSlot = 9 + 14 * size_t(n - 1);
      std::memset(carried, 0, sizeof carried);
      std::memcpy(carried, b + lastSlot, std::min<size_t>(14, length - lastSlot));
      haveCarried = true;
    }
  }
}

void TyvdStatisticsBuilder::WalkUnmapped(int fd, uint64_t dataOffset) {
  const bool report = events_ && events_->OnYvdIndexing;
  TyvdBlockWalker walker(fd, dataOffset, 5 << 20);
  int tab = -1;
  std::vector<uint8_t> raw;
  walker.Walk(
      0, -1,
      [&](int64_t, const uint8_t* b, uint32_t) {
        if (report) events_->OnYvdIndexing();
        if (b[0] == 0xC0) ++tab;
        return true;
      },
      [&](const uint8_t* m) {
        const uint16_t h = yvd::GetLE16(m);
        if (h == 0) return true;
        const uint32_t t = yvd::GetBE32(m + 2);
        for (auto* s : daq_.signalsByHandle.Find(h)) Offer(s, m, t, tab, raw);
        for (auto* s : daq_.wideSignals) Offer(s, m, t, tab, raw);
        return true;
      });
  bytesRead_ = walker.BytesRead();
}

void TyvdStatisticsBuilder::Run(int fd, uint64_t dataOffset, unsigned threads) {
  bytesRead_ = 0;
  TDataView view(fd, dataOffset);
  if (view.Empty()) return;
  if (view.Failed()) {
    WalkUnmapped(fd, dataOffset);
    return;
  }
  const unsigned wanted = threads ? threads : view.Bytes() >= kTeamFrom ? TeamSize() : 1;
  const std::vector<TMember> team = ShareOut(view.Data(), view.Bytes(), wanted);
  std::mutex mutex;
  std::exception_ptr failure;
  auto run = [&](size_t k) {
    try {
      Walk(team[k], view.Data(), view.Bytes(), k == 0);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> others;
  others.reserve(team.size() - 1);
  size_t started = 1;
  try {
    for (; started < team.size(); ++started) others.emplace_back(run, started);
  } catch (const std::system_error&) {
    // No more threads to be had: the caller takes the rest.
  }
  run(0);
  for (size_t k = started; k < team.size(); ++k) run(k);
  for (auto& t : others) t.join();
  if (failure) std::rethrow_exception(failure);
  bytesRead_ = view.Bytes();
}
