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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// Room for the full slots of a block (35 at most), a byte each.
constexpr size_t kSlotBytes = 48;

unsigned TeamSize() { return std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8); }

// What a signal that reads single CAN frames asks of a message's data bytes
// beyond its handle: those its multiplexer sets (none for a plain one).
struct TFrameRule {
  bool single = false;
  uint64_t mask = 0, value = 0;
};

TFrameRule FrameRuleOf(const TyvdSignal& s) {
  TFrameRule r;
  r.single = s.ReadsSingleCanFrames();
  if (r.single && s.rule == TyvdSignal::Rule::Multiplexed) {
    std::memcpy(&r.mask, s.multiplexMask, 8);
    std::memcpy(&r.value, s.multiplexValue, 8);
  }
  return r;
}

// The data of the last frame a single-frame signal took, kept by the
// walking thread and put in the signal's assembly when the walk is done:
// the small assemblies of several signals share cache lines, and threads
// writing them for every message would pass the lines to and fro.
// With it the square of the last interval in seconds: the intervals of a
// signal are mostly the same, and the division is the dearest step.
struct TLastFrame {
  uint64_t data = 0;
  bool taken = false;
  bool squared = false;
  uint32_t interval = 0;
  double square = 0;
};

// x into the range from lowest to highest, which the first x starts; a value
// that is no number replaces the lowest.
inline void Widen(double& lowest, double& highest, double x, bool first) {
  if (first) {
    lowest = highest = x;
  } else if (!(x >= lowest)) {
    lowest = x;
  } else if (x > highest) {
    highest = x;
  }
}

// A sample's value into its tab's record (the sample itself already counted).
inline void TakeValue(TyvdSignalTabPointInfoRec& R, double v) {
  Widen(R.lowest, R.highest, v, R.samples == 1);
  R.sum += v;
  R.sumOfSquares += v * v;
}

// TyvdStatisticsBuilder::Offer for a signal that reads single CAN frames,
// with the frame's rule and value decoded inline: the same record, to the
// last bit, and the same assembly left behind once `last` is put back.
inline void OfferFrame(const TyvdSignal& s, const TFrameRule& rule, TyvdSignalTabPointInfo& records, const uint8_t* m,
                       uint32_t t, int tab, TLastFrame& last) {
  if (tab < 0 || size_t(tab) >= records.size() || yvd::GetLE16(m) != s.messageHandle) return;
  uint64_t frame;
  std::memcpy(&frame, m + 6, 8);
  if ((frame & rule.mask) != rule.value) return;
  last.data = frame;
  last.taken = true;
  auto& R = records[size_t(tab)];
  if (R.samples == 0) {
    R.firstTime = t;
  } else {
    const uint32_t interval = t - R.lastTime;
    Widen(R.smallestInterval, R.largestInterval, interval, R.samples == 1);
    if (!last.squared || interval != last.interval) {
      last.square = (interval / 1000.0) * (interval / 1000.0);
      last.interval = interval;
      last.squared = true;
    }
    R.sumOfSquaredIntervals += last.square;
  }
  R.lastTime = t;
  ++R.samples;
  double v;
  if (!s.CanFrameValue(m + 6, v)) return;
  TakeValue(R, v);
}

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
  std::vector<TFrameRule> frames;  // per place
  // Where the sums of each signal go: its own records, or copies that the
  // member's thread made and hands back when done.
  std::vector<TyvdSignalTabPointInfo*> records;
  bool Wants(uint16_t h) const { return (wanted[h >> 6] >> (h & 63)) & 1; }
  void OfferTo(uint32_t i, const uint8_t* m, uint32_t t, int inTab, std::vector<uint8_t>& bytes,
               std::vector<TLastFrame>& last) {
    if (frames[i].single)
      OfferFrame(*signals[i], frames[i], *records[i], m, t, inTab, last[i]);
    else
      TyvdStatisticsBuilder::Offer(signals[i], *records[i], m, t, inTab, bytes);
  }
  static void PutBack(std::vector<TyvdSignal*>& signals, const std::vector<TLastFrame>& last) {
    for (size_t i = 0; i < last.size(); ++i)
      if (last[i].taken) std::memcpy(signals[i]->assembly.data(), &last[i].data, 8);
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
      Widen(R.smallestInterval, R.largestInterval, interval, R.samples == 1);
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
  TakeValue(R, v);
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
      m.frames.push_back(FrameRuleOf(*s));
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
  std::vector<std::vector<TLastFrame>> lasts;
  lasts.reserve(team.size());
  for (const auto& member : team) lasts.emplace_back(member.signals.size());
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
        for (size_t k = 0; k < team.size(); ++k) {
          TMember& member = team[k];
          std::vector<TLastFrame>& last = lasts[k];
          if (const uint16_t list = member.listOfHandle[h])
            for (uint32_t i : member.lists[list - 1]) member.OfferTo(i, m, t, tab, raw, last);
          for (uint32_t i : member.wide) member.OfferTo(i, m, t, tab, raw, last);
        }
        return true;
      });
  for (size_t k = 0; k < team.size(); ++k) TMember::PutBack(team[k].signals, lasts[k]);
  bytesRead_ = walker.BytesRead();
}

// The data goes through a ring of pieces, filled in file order by one or
// two reader threads (the pieces are independent, so two can read at once)
// once every member is done with what a piece held; the reader also marks
// each slot of a block with the members that take its message. Each member
// walks every block of each piece by the block rule, at its own pace, picks
// its messages from the marks sixteen slots at a time and offers them to its
// own signals: its work follows its own messages, and no thread stands
// between the reading and the members. The first member runs on the calling
// thread and reports the blocks.
bool TyvdStatisticsBuilder::WalkWithTeam(TPosixFile& file, uint64_t dataOffset, size_t window,
                                         std::vector<TMember>& team) {
  // Pieces of a MiB or more are mapped with huge pages: filled a page fault
  // at a time, the ring costs a small recording more than its walk.
  struct TPiece {
    std::vector<uint8_t, yvd::TUninitialisedAllocator<uint8_t>> bytes;
    int64_t filled = 0;  // no bytes: the walk ends
    // Per block, a byte per full slot naming the members (a bit each) that
    // take its message, zero beyond: the reader tells it once for the team.
    std::vector<uint8_t> takers;
    std::atomic<int64_t> holds{-1};  // the number of the piece of data it holds
    std::atomic<int> walking{0};     // members yet to walk it
  };
  std::array<TPiece, kRing> ring;
  for (auto& piece : ring) {
    piece.bytes.resize(window);
    piece.takers.resize((window + 511) / 512 * kSlotBytes);
  }
  // The members (a bit each) that take the messages of each handle.
  std::vector<uint8_t> takersOf(65536, 0);
  for (size_t k = 0; k < team.size(); ++k) {
    const auto bit = uint8_t(1u << k);
    for (uint32_t h = 1; h < 65536; ++h)
      if (!team[k].wide.empty() || team[k].Wants(uint16_t(h))) takersOf[h] |= bit;
  }
  // A second reader where the cores leave room for it. Each place in the
  // ring is always filled by the same reader.
  static_assert(kRing % 2 == 0);
  const size_t readers = TeamSize() >= team.size() + 2 ? 2 : 1;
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
    std::vector<TLastFrame> last(member.signals.size());
    struct THandBack {
      TMember& member;
      std::vector<TyvdSignalTabPointInfo>& own;
      std::vector<TLastFrame>& last;
      ~THandBack() {
        for (size_t i = 0; i < own.size(); ++i) {
          member.signals[i]->statistics = std::move(own[i]);
          member.records[i] = &member.signals[i]->statistics;
        }
        TMember::PutBack(member.signals, last);
      }
    } handBack{member, own, last};
    int tab = -1;
    uint8_t carried[14];
    bool haveCarried = false;
    bool failed = false;
    // A bit per full slot of a block whose message the member takes, from
    // the reader's bytes of the block.
    const auto bit = uint8_t(1u << k);
    auto hitsOf = [&](const uint8_t* b) {
      uint64_t hits = 0;
#if defined(__SSE2__)
      const __m128i mine = _mm_set1_epi8(static_cast<char>(bit));
      for (int part = 0; part < int(kSlotBytes / 16); ++part) {
        const __m128i slotBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * part));
        const __m128i taken = _mm_cmpeq_epi8(_mm_and_si128(slotBytes, mine), mine);
        hits |= uint64_t(uint32_t(_mm_movemask_epi8(taken))) << (16 * part);
      }
#else
      for (size_t s = 0; s < kSlotBytes; ++s) hits |= uint64_t((b[s] & bit) != 0) << s;
#endif
      return hits;
    };
    // The lists whose signals all read single frames, with what each offer
    // needs side by side.
    struct TFast {
      const TyvdSignal* signal;
      TFrameRule rule;
      TyvdSignalTabPointInfo* records;
      TLastFrame* last;
    };
    std::vector<std::vector<TFast>> fast(member.lists.size());
    for (size_t l = 0; l < member.lists.size(); ++l) {
      bool all = true;
      for (uint32_t i : member.lists[l]) all = all && member.frames[i].single;
      if (all)
        for (uint32_t i : member.lists[l])
          fast[l].push_back({member.signals[i], member.frames[i], member.records[i], &last[i]});
    }
    // A message the member takes (its handle's mark names the member).
    auto take = [&](const uint8_t* m) {
      const uint16_t h = yvd::GetLE16(m);
      const uint32_t t = yvd::GetBE32(m + 2);
      if (const uint16_t list = member.listOfHandle[h]) {
        if (!fast[list - 1].empty()) {
          for (const TFast& f : fast[list - 1]) OfferFrame(*f.signal, f.rule, *f.records, m, t, tab, *f.last);
        } else {
          for (uint32_t i : member.lists[list - 1]) member.OfferTo(i, m, t, tab, raw, last);
        }
      }
      for (uint32_t i : member.wide) member.OfferTo(i, m, t, tab, raw, last);
    };
    uint64_t bytes = 0;
    for (int64_t n = 0;; ++n) {
      TPiece& piece = ring[size_t(n) % kRing];
      for (int64_t held = piece.holds.load(); held != n; held = piece.holds.load()) piece.holds.wait(held);
      const int64_t filled = piece.filled;
      if (filled <= 0) break;
      bytes += uint64_t(filled);
      try {
        if (k == 0 && report)
          for (int64_t b = 0; b < filled; b += 512) events_->OnYvdIndexing();
        for (int64_t at = 0; !failed && at < filled; at += 512) {
          const uint8_t* b = piece.bytes.data() + at;
          const uint32_t length = uint32_t(std::min<int64_t>(512, filled - at));
          if (b[0] == 0xC0) {
            ++tab;
            haveCarried = false;
          } else if (haveCarried && length > 8) {
            // A message cut at the block's end: its last byte opens the next.
            carried[13] = b[8];
            haveCarried = false;
            if (takersOf[yvd::GetLE16(carried)] & bit) take(carried);
          }
          const int slots = TyvdBlockWalker::SlotCount(length);
          for (uint64_t hits = hitsOf(piece.takers.data() + size_t(at / 512) * kSlotBytes); hits; hits &= hits - 1)
            take(b + 9 + 14 * size_t(std::countr_zero(hits)));
          if (slots > 0) {
            const size_t lastSlot = 9 + 14 * size_t(slots - 1);
            std::memset(carried, 0, sizeof carried);
            std::memcpy(carried, b + lastSlot, std::min<size_t>(14, length - lastSlot));
            haveCarried = true;
          }
        }
      } catch (...) {
        failed = true;
        fail();
      }
      if (piece.walking.fetch_sub(1) == 1) piece.walking.notify_all();
      if (filled < int64_t(window)) break;
    }
    if (k == 0) bytesRead_ = bytes;
  };
  // The readers start once the whole team is there (1), or not at all (-1).
  std::atomic<int> go{0};
  auto read = [&](size_t r) {
    go.wait(0);
    if (go.load() < 0) return;
    for (auto n = int64_t(r);; n += int64_t(readers)) {
      TPiece& piece = ring[size_t(n) % kRing];
      for (int w = piece.walking.load(); w != 0; w = piece.walking.load()) piece.walking.wait(w);
      piece.filled = file.ReadAt(piece.bytes.data(), window, int64_t(dataOffset + uint64_t(n) * window));
      for (int64_t at = 0; at < piece.filled; at += 512) {
        const uint8_t* b = piece.bytes.data() + at;
        uint8_t* out = piece.takers.data() + size_t(at / 512) * kSlotBytes;
        const int full = TyvdBlockWalker::SlotCount(uint32_t(std::min<int64_t>(512, piece.filled - at))) - 1;
        std::memset(out, 0, kSlotBytes);
        for (int slot = 0; slot < full; ++slot) out[slot] = takersOf[yvd::GetLE16(b + 9 + 14 * size_t(slot))];
      }
      piece.walking.store(int(team.size()));
      piece.holds.store(n);
      piece.holds.notify_all();
      if (piece.filled < int64_t(window)) return;
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(team.size() + readers);
  try {
    for (size_t k = 1; k < team.size(); ++k) threads.emplace_back(walk, k);
    for (size_t r = 0; r < readers; ++r) threads.emplace_back(read, r);
  } catch (const std::system_error&) {
    // Without its whole team the walk is left to one thread: the members
    // started see the end before any data and stop.
    go.store(-1);
    go.notify_all();
    TPiece& first = ring[0];
    first.filled = -1;
    first.holds.store(0);
    first.holds.notify_all();
    for (auto& t : threads) t.join();
    return false;
  }
  go.store(1);
  go.notify_all();
  walk(0);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return true;
}
