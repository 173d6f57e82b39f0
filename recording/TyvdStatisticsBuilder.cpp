#include "recording/TyvdStatisticsBuilder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/Files.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdDAQ.h"
#include "recording/TyvdLargeArrays.h"
#include "recording/TyvdReaderLinks.h"
#include "recording/TyvdSignal.h"
#include "recording/YvdHelpers.h"

namespace {

// Below this much data a second thread costs more than it saves.
constexpr uint64_t kTeamFrom = uint64_t(8) << 20;
// Every this many blocks one is looked at to tell the signals' work.
constexpr uint64_t kSampleEvery = 256;
// The piece of the data walked at once, and the pieces a team has in hand.
constexpr uint64_t kWindow = uint64_t(2) << 20;
constexpr size_t kRing = 8;

unsigned TeamSize() { return std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8); }

}  // namespace

// The signals one thread of the team takes: per message handle the list it
// offers a message of that handle to, in the order of the recording's own
// dispatch list, then the signals offered every message. Members sit a cache
// line apart, and so do the sums their threads add to.
struct alignas(64) TyvdStatisticsBuilder::TMember {
  // The handles with a list, a bit each: most messages are another member's,
  // and this small table tells so from the first level of cache.
  std::vector<uint64_t> wanted = std::vector<uint64_t>(1024, 0);
  std::vector<uint16_t> listOfHandle = std::vector<uint16_t>(65536, 0);  // index + 1 into lists; 0: none
  std::vector<TyvdSignal*> signals;                                      // its share, each once
  std::vector<std::vector<uint32_t>> lists;                              // places in signals
  std::vector<uint32_t> wide;
  // Where the sums of each signal go: its own records, or copies that the
  // member's thread made and hands back when done.
  std::vector<TyvdSignalTabPointInfo*> records;
  bool Wants(uint16_t h) const { return (wanted[h >> 6] >> (h & 63)) & 1; }
  void OfferTo(uint32_t i, const uint8_t* m, uint32_t t, int inTab, std::vector<uint8_t>& bytes) {
    TyvdStatisticsBuilder::Offer(signals[i], *records[i], m, t, inTab, bytes);
  }
};

TyvdStatisticsBuilder::TyvdStatisticsBuilder(const TyvdDAQ& daq, const TyvdReaderEvents* events)
    : daq_(daq), events_(events) {}

void TyvdStatisticsBuilder::Offer(TyvdSignal* s, TyvdSignalTabPointInfo& records, const uint8_t* m, uint32_t t, int tab,
                                  std::vector<uint8_t>& raw) {
  if (tab < 0 || size_t(tab) >= records.size() || !s->ReadMessage(m)) return;
  auto& R = records[size_t(tab)];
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

std::vector<TyvdStatisticsBuilder::TMember> TyvdStatisticsBuilder::ShareOut(TPosixFile& file, uint64_t dataOffset,
                                                                            uint64_t bytes, unsigned count) const {
  // Messages of each handle in a sample of the blocks, one in kSampleEvery.
  std::vector<uint32_t> seen(65536, 0);
  uint64_t sampled = 0;
  uint8_t block[512];
  for (uint64_t at = 0; count > 1 && at < bytes; at += 512 * kSampleEvery) {
    const int64_t length = file.ReadAt(block, size_t(std::min<uint64_t>(512, bytes - at)), int64_t(dataOffset + at));
    if (length <= 0) break;
    const int n = TyvdBlockWalker::SlotCount(uint32_t(length));
    for (int s = 0; s + 1 < n; ++s) ++seen[yvd::GetLE16(block + 9 + 14 * size_t(s))];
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
  // The first member also reads the data for the team: it takes its share last.
  std::vector<double> load(members, 0.0);
  load[0] = members > 1 ? 1e-9 : 0;
  std::unordered_map<TyvdSignal*, size_t> memberOf;
  for (TyvdSignal* s : heaviest) {
    const size_t least = size_t(std::min_element(load.begin(), load.end()) - load.begin());
    load[least] += work[s];
    memberOf[s] = least;
  }
  std::vector<TMember> team(members);
  std::unordered_map<TyvdSignal*, uint32_t> placeOf;
  auto place = [&](TMember& m, TyvdSignal* s) {
    auto [it, added] = placeOf.emplace(s, uint32_t(m.signals.size()));
    if (added) {
      m.signals.push_back(s);
      m.records.push_back(&s->statistics);
    }
    return it->second;
  };
  for (uint32_t h = 1; h < 65536; ++h) {
    const auto& list = daq_.signalsByHandle.Find(uint16_t(h));
    for (TyvdSignal* s : list) {
      TMember& m = team[memberOf[s]];
      if (!m.listOfHandle[h]) {
        m.lists.emplace_back();
        m.listOfHandle[h] = uint16_t(m.lists.size());
        m.wanted[h >> 6] |= uint64_t(1) << (h & 63);
      }
      m.lists[m.listOfHandle[h] - 1].push_back(place(m, s));
    }
  }
  for (TyvdSignal* s : daq_.wideSignals) {
    TMember& m = team[memberOf[s]];
    m.wide.push_back(place(m, s));
  }
  return team;
}

void TyvdStatisticsBuilder::Run(TPosixFile& file, uint64_t dataOffset, unsigned threads) {
  bytesRead_ = 0;
  const int64_t size = file.Size();
  if (size < 0 || uint64_t(size) <= dataOffset) return;
  const uint64_t bytes = uint64_t(size) - dataOffset;
  // At most eight: a byte of bits names the members that take a message.
  const unsigned members = std::min(8u, threads ? threads : bytes >= kTeamFrom ? TeamSize() : 1);
  std::vector<TMember> team = ShareOut(file, dataOffset, bytes, members);
  const size_t window = size_t(std::clamp<uint64_t>((bytes + 511) / 512 * 512, 512, kWindow));
  if (team.size() > 1 && WalkWithTeam(file, dataOffset, window, team)) return;
  // One thread walks the blocks and offers each message to every member.
  const bool report = events_ && events_->OnYvdIndexing;
  TyvdBlockWalker walker(file.Handle(), dataOffset, window);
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
        for (auto& member : team) {
          if (const uint16_t list = member.listOfHandle[h])
            for (uint32_t i : member.lists[list - 1]) member.OfferTo(i, m, t, tab, raw);
          for (uint32_t i : member.wide) member.OfferTo(i, m, t, tab, raw);
        }
        return true;
      });
  bytesRead_ = walker.BytesRead();
}

// The data goes through a ring of pieces. A reader thread fills each piece
// once every member is done with what it held, and walks its blocks by the
// block rule, putting each message on the list of every member whose
// signals take its handle. The members take their lists of the pieces in
// file order, each at its own pace: a member's work follows the messages of
// its own signals, and the data is read and walked once, whatever the size
// of the team. The first member runs on the calling thread and reports the
// blocks.
bool TyvdStatisticsBuilder::WalkWithTeam(TPosixFile& file, uint64_t dataOffset, size_t window,
                                         std::vector<TMember>& team) {
  struct TEntry {
    const uint8_t* message;
    int tab;
  };
  // Pieces and lists of a MiB or more are mapped with huge pages: filled a
  // page fault at a time, the ring costs a small recording more than its walk.
  struct TPiece {
    std::vector<uint8_t, yvd::TUninitialisedAllocator<uint8_t>> bytes;
    int64_t filled = 0;  // no bytes: the walk ends
    // Carried slots completed at this piece's blocks, one at most a block.
    std::vector<std::array<uint8_t, 14>> carried;
    std::vector<std::vector<TEntry, yvd::TUninitialisedAllocator<TEntry>>> lists;  // a member's messages, in file order
    std::atomic<int64_t> holds{-1};  // the number of the piece of data it holds
    std::atomic<int> walking{0};     // members yet to walk it
  };
  std::array<TPiece, kRing> ring;
  for (auto& piece : ring) {
    piece.bytes.resize(window);
    piece.carried.resize(window / 512 + 1);
    piece.lists.resize(team.size());
  }
  // The members (a bit each) that take the messages of each handle.
  std::vector<uint8_t> takers(65536, 0);
  uint8_t everyMessage = 0;
  for (size_t k = 0; k < team.size(); ++k) {
    const uint8_t bit = uint8_t(1u << k);
    for (uint32_t h = 1; h < 65536; ++h)
      if (team[k].Wants(uint16_t(h))) takers[h] |= bit;
    if (!team[k].wide.empty()) everyMessage |= bit;
  }
  std::mutex mutex;
  std::exception_ptr failure;
  auto fail = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure) failure = std::current_exception();
  };
  const bool report = events_ && events_->OnYvdIndexing;
  auto walk = [&](size_t k) {
    TMember& member = team[k];
    std::vector<uint8_t> raw;
    // Sums in records of this thread's own, handed back at the end.
    std::vector<TyvdSignalTabPointInfo> own(member.signals.size());
    for (size_t i = 0; i < own.size(); ++i) {
      own[i] = member.signals[i]->statistics;
      member.records[i] = &own[i];
    }
    struct THandBack {
      TMember& member;
      std::vector<TyvdSignalTabPointInfo>& own;
      ~THandBack() {
        for (size_t i = 0; i < own.size(); ++i) {
          member.signals[i]->statistics = std::move(own[i]);
          member.records[i] = &member.signals[i]->statistics;
        }
      }
    } handBack{member, own};
    bool failed = false;
    for (int64_t n = 0;; ++n) {
      TPiece& piece = ring[size_t(n) % kRing];
      for (int64_t held = piece.holds.load(); held != n; held = piece.holds.load()) piece.holds.wait(held);
      const int64_t filled = piece.filled;
      if (filled <= 0) return;
      try {
        if (k == 0 && report)
          for (int64_t b = 0; b < filled; b += 512) events_->OnYvdIndexing();
        if (!failed)
          for (const TEntry& e : piece.lists[k]) {
            const uint8_t* m = e.message;
            const uint16_t h = yvd::GetLE16(m);
            const uint32_t t = yvd::GetBE32(m + 2);
            if (const uint16_t list = member.listOfHandle[h])
              for (uint32_t i : member.lists[list - 1]) member.OfferTo(i, m, t, e.tab, raw);
            for (uint32_t i : member.wide) member.OfferTo(i, m, t, e.tab, raw);
          }
      } catch (...) {
        failed = true;
        fail();
      }
      if (piece.walking.fetch_sub(1) == 1) piece.walking.notify_all();
      if (filled < int64_t(window)) return;
    }
  };
  auto read = [&] {
    uint64_t offset = dataOffset;
    int tab = -1;
    uint8_t carried[14];
    bool haveCarried = false;
    for (int64_t n = 0;; ++n) {
      TPiece& piece = ring[size_t(n) % kRing];
      for (int w = piece.walking.load(); w != 0; w = piece.walking.load()) piece.walking.wait(w);
      piece.filled = file.ReadAt(piece.bytes.data(), window, int64_t(offset));
      for (auto& list : piece.lists) list.clear();
      try {
        size_t completed = 0;
        auto take = [&](const uint8_t* m) {
          const uint16_t h = yvd::GetLE16(m);
          if (h == 0) return;
          for (unsigned bits = takers[h] | everyMessage; bits; bits &= bits - 1)
            piece.lists[size_t(std::countr_zero(bits))].push_back({m, tab});
        };
        for (int64_t at = 0; at < piece.filled; at += 512) {
          const uint8_t* b = piece.bytes.data() + at;
          const uint32_t length = uint32_t(std::min<int64_t>(512, piece.filled - at));
          if (b[0] == 0xC0) {
            ++tab;
            haveCarried = false;
          } else if (haveCarried && length > 8) {
            carried[13] = b[8];
            haveCarried = false;
            std::memcpy(piece.carried[completed].data(), carried, 14);
            take(piece.carried[completed++].data());
          }
          const int slots = TyvdBlockWalker::SlotCount(length);
          for (int s = 0; s + 1 < slots; ++s) take(b + 9 + 14 * size_t(s));
          if (slots > 0) {
            const size_t lastSlot = 9 + 14 * size_t(slots - 1);
            std::memset(carried, 0, sizeof carried);
            std::memcpy(carried, b + lastSlot, std::min<size_t>(14, length - lastSlot));
            haveCarried = true;
          }
        }
      } catch (...) {
        // The members stop at a piece of no bytes.
        fail();
        piece.filled = -1;
      }
      if (piece.filled > 0) {
        offset += uint64_t(piece.filled);
        bytesRead_ += uint64_t(piece.filled);
      }
      piece.walking.store(int(team.size()));
      piece.holds.store(n);
      piece.holds.notify_all();
      if (piece.filled < int64_t(window)) return;
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(team.size());
  try {
    for (size_t k = 1; k < team.size(); ++k) threads.emplace_back(walk, k);
    threads.emplace_back(read);
  } catch (const std::system_error&) {
    // Without its whole team the walk is left to one thread: the members
    // started see the end before any data and stop.
    TPiece& first = ring[0];
    first.filled = -1;
    first.holds.store(0);
    first.holds.notify_all();
    for (auto& t : threads) t.join();
    return false;
  }
  walk(0);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return true;
}
