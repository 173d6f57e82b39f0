#include "recording/TyvdStatisticsBuilder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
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
#include "recording/TyvdHandleTable.h"
#include "recording/TyvdLargeArrays.h"
#include "recording/TyvdReaderLinks.h"
#include "recording/TyvdSignal.h"
#include "recording/YvdHelpers.h"

namespace {

// Below this much data a second thread costs more than it saves: its ring
// of fresh pieces and the team's start cost a 10 MiB recording more than the
// team gains, and at 40 MiB the two still walk about as fast.
constexpr uint64_t kTeamFrom = uint64_t(32) << 20;
// Every this many blocks one is looked at to tell the signals' work.
constexpr uint64_t kSampleEvery = 256;
// The piece of the data walked at once, and the pieces a team has in hand.
constexpr uint64_t kWindow = uint64_t(2) << 20;
constexpr size_t kRing = 8;
// Room for the slots of a block (36 at most), a byte each.
constexpr size_t kSlotBytes = 48;

unsigned TeamSize() { return std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8); }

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

// A signal that reads single CAN frames, as a walking thread keeps it: which
// frames it takes, how their value decodes, the record of the tab being
// walked and the frames taken but not yet counted, side by side. Taking a
// message only holds its time and frame; a run of them is folded into the
// record at once, in a loop made for the signal's kind of value, where the
// sums stay in registers. The record goes back to the signal's records when
// the tab or the walk ends.
class TFrameSink {
 public:
  TFrameSink(const TyvdSignal& s, TyvdSignalTabPointInfo& records)
      : handle_(s.messageHandle), decoder_(s), records_(&records) {
    if (s.rule == TyvdSignal::Rule::Multiplexed) {
      std::memcpy(&mask_, s.multiplexMask, 8);
      std::memcpy(&value_, s.multiplexValue, 8);
    }
  }

  // Walks on into tab `tab`.
  void EnterTab(int tab) {
    Leave();
    if (tab < 0 || size_t(tab) >= records_->size()) return;
    tab_ = size_t(tab);
    record_ = (*records_)[tab_];
    lowest_ = record_.lowest;
    highest_ = record_.highest;
    smallestInterval_ = record_.smallestInterval;
    largestInterval_ = record_.largestInterval;
    active_ = true;
  }
  // The record of the tab walked goes back to the signal's records.
  void Leave() {
    if (active_) {
      Fold();
      record_.lowest = lowest_;
      record_.highest = highest_;
      record_.smallestInterval = smallestInterval_;
      record_.largestInterval = largestInterval_;
      (*records_)[tab_] = record_;
    }
    // Frames held outside a tab are none of its own.
    held_ = 0;
    active_ = false;
  }
  // The frame taken last into the signal's assembly, as reading it would
  // have left it.
  void PutBack(TyvdSignal& s) const {
    if (taken_) std::memcpy(s.assembly.data(), &frame_, 8);
  }

  uint16_t Handle() const { return handle_; }

  // TyvdStatisticsBuilder::Offer of the message: the same record, to the
  // last bit, once the frames held are folded (Leave).
  [[gnu::always_inline]] void Take(const uint8_t* m, uint32_t t) {
    if (yvd::GetLE16(m) == handle_) TakeOwn(m, t);
  }
  // The same for a message of the signal's own handle. Which of them the
  // signal takes (those of its multiplexer value, none outside a tab) is
  // told when they are folded: holding one costs a few stores.
  [[gnu::always_inline]] void TakeOwn(const uint8_t* m, uint32_t t) {
    times_[held_] = t;
    std::memcpy(&frames_[held_], m + 6, 8);
    if (++held_ == kHeld) Fold();
  }

 private:
  static constexpr double kEmptyLowest = std::numeric_limits<double>::infinity();
  static constexpr double kEmptyHighest = -std::numeric_limits<double>::infinity();
  // Frames held before they are folded: a run long enough that the fold's
  // start costs little per frame, short enough that a recording's many
  // signals keep theirs in the caches.
  static constexpr uint32_t kHeld = 128;

  // One frame into the record, as the ranges start: the first frame of a
  // tab and the first interval set them up.
  void TakeOne(uint32_t t, uint64_t frame) {
    // The ranges are widened without branches, which values and intervals
    // that jitter keep mispredicting: a range about to take its first value
    // starts empty, and the values here are all numbers.
    if (record_.samples == 0) {
      record_.firstTime = t;
      lowest_ = kEmptyLowest;
      highest_ = kEmptyHighest;
    } else {
      const uint32_t interval = t - record_.lastTime;
      if (record_.samples == 1) {
        smallestInterval_ = kEmptyLowest;
        largestInterval_ = kEmptyHighest;
      }
      const double x = interval;
      smallestInterval_ = std::min(smallestInterval_, x);
      largestInterval_ = std::max(largestInterval_, x);
      record_.sumOfSquaredIntervals += (interval / 1000.0) * (interval / 1000.0);
    }
    record_.lastTime = t;
    ++record_.samples;
    double v;
    if (decoder_.Value(frame, v)) {
      lowest_ = std::min(lowest_, v);
      highest_ = std::max(highest_, v);
      record_.sum += v;
      record_.sumOfSquares += v * v;
    } else if (record_.samples == 1) {
      // The first message had no value: later values widen the range the
      // record held.
      lowest_ = record_.lowest;
      highest_ = record_.highest;
    }
  }

  // The frames held into the record, each as TakeOne would take it, in the
  // order they were taken.
  void Fold() {
    uint32_t n = held_;
    held_ = 0;
    if (!active_) return;
    if (mask_ != 0 || value_ != 0) {
      uint32_t kept = 0;
      for (uint32_t k = 0; k < n; ++k) {
        times_[kept] = times_[k];
        frames_[kept] = frames_[k];
        kept += (frames_[k] & mask_) == value_ ? 1 : 0;
      }
      n = kept;
    }
    if (n == 0) return;
    frame_ = frames_[n - 1];
    taken_ = true;
    uint32_t k = 0;
    for (; k < n && record_.samples < 2; ++k) TakeOne(times_[k], frames_[k]);
    if (k == n) return;
    // From the second frame on every frame has an interval and the ranges
    // hold numbers: each frame widens them and adds to the sums.
    uint32_t last = record_.lastTime;
    // The run's shortest and longest intervals, kept as the whole numbers
    // they are: the floating-point units have the sums to add.
    uint32_t shortest = std::numeric_limits<uint32_t>::max(), longest = 0;
    double squares = record_.sumOfSquaredIntervals;
    double lowest = lowest_, highest = highest_, sum = record_.sum, sumOfSquares = record_.sumOfSquares;
    const uint32_t* times = times_ + k;
    decoder_.EachValue(frames_ + k, n - k, [&](size_t i, bool ok, double v, auto whole) {
      const uint32_t t = times[i];
      const uint32_t interval = t - last;
      last = t;
      shortest = std::min(shortest, interval);
      longest = std::max(longest, interval);
      const double x = interval;
      squares += (x / 1000.0) * (x / 1000.0);
      if (ok) {
        if constexpr (decltype(whole)::value) {
          // As for the intervals: the values are whole numbers, and the
          // ranges they widen are too (or empty).
          lowest = lowest < v ? lowest : v;
          highest = highest > v ? highest : v;
        } else {
          lowest = std::min(lowest, v);
          highest = std::max(highest, v);
        }
        sum += v;
        sumOfSquares += v * v;
      }
    });
    record_.lastTime = last;
    record_.samples += n - k;
    // Intervals are whole numbers, never -0 or no number: the range takes
    // the run's as it would have taken each of its intervals in turn.
    const double smallest = shortest, largest = longest;
    smallestInterval_ = smallestInterval_ < smallest ? smallestInterval_ : smallest;
    largestInterval_ = largestInterval_ > largest ? largestInterval_ : largest;
    record_.sumOfSquaredIntervals = squares;
    lowest_ = lowest;
    highest_ = highest;
    record_.sum = sum;
    record_.sumOfSquares = sumOfSquares;
  }

  TyvdSignalTabPointInfoRec record_;
  // The record's ranges while the tab is walked.
  double lowest_ = 0, highest_ = 0, smallestInterval_ = 0, largestInterval_ = 0;
  bool active_ = false;
  bool taken_ = false;
  uint16_t handle_;
  uint32_t held_ = 0;
  // The frames taken: those of mask_ and value_ within a tab, none outside.
  uint64_t mask_ = 0, value_ = 0;
  uint64_t frame_ = 0;
  TyvdCanFrameDecoder decoder_;
  size_t tab_ = 0;
  TyvdSignalTabPointInfo* records_;
  uint32_t times_[kHeld];
  uint64_t frames_[kHeld];
};

// Per slot of a block of `length` bytes, the members (a bit each) that take
// its message, zero beyond. The last slot's message is cut at the block's
// end (the next block completes it): its mark tells from its handle whether
// any member need keep it.
void MarkSlots(const uint8_t* b, uint32_t length, const yvd::THandleTable<uint8_t>& takersOf, uint8_t* marks) {
  const int slots = TyvdBlockWalker::SlotCount(length);
  std::memset(marks, 0, kSlotBytes);
  for (int slot = 0; slot + 1 < slots; ++slot) marks[slot] = takersOf[yvd::GetLE16(b + 9 + 14 * size_t(slot))];
  if (slots > 0) {
    const size_t lastSlot = 9 + 14 * size_t(slots - 1);
    uint8_t handle[2] = {b[lastSlot], 0};
    if (length - lastSlot > 1) handle[1] = b[lastSlot + 1];
    marks[slots - 1] = takersOf[yvd::GetLE16(handle)];
  }
}

// A bit per slot whose mark names the member of `bit`.
inline uint64_t HitsOf(const uint8_t* marks, uint8_t bit) {
  uint64_t hits = 0;
#if defined(__SSE2__)
  const __m128i mine = _mm_set1_epi8(static_cast<char>(bit));
  for (int part = 0; part < int(kSlotBytes / 16); ++part) {
    const __m128i slotBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(marks + 16 * part));
    const __m128i taken = _mm_cmpeq_epi8(_mm_and_si128(slotBytes, mine), mine);
    hits |= uint64_t(uint32_t(_mm_movemask_epi8(taken))) << (16 * part);
  }
#else
  for (size_t s = 0; s < kSlotBytes; ++s) hits |= uint64_t((marks[s] & bit) != 0) << s;
#endif
  return hits;
}

}  // namespace

// The signals one thread of the team takes: per message handle the list it
// offers a message of that handle to, in the order of the recording's own
// dispatch list, then the signals offered every message. Members sit a cache
// line apart.
struct alignas(64) TyvdStatisticsBuilder::TMember {
  yvd::THandleTable<uint16_t> listOfHandle;  // index + 1 into lists; 0: none
  std::vector<uint16_t> handles;             // those with a list, in the order of the lists
  std::vector<TyvdSignal*> signals;          // its share, each once
  std::vector<std::vector<uint32_t>> lists;  // places in signals
  std::vector<uint32_t> wide;
};

// A member's walk over the blocks on one thread. The sums go into records
// of the thread's own (or the signals' own, with no other thread about),
// handed back when done: the small records of several signals share cache
// lines, and threads writing them for every message would pass the lines to
// and fro. A signal that reads single frames takes its messages through a
// TFrameSink, the rest through Offer.
struct TyvdStatisticsBuilder::TWalk {
  TWalk(TMember& member, bool ownRecords) : member_(member) {
    if (ownRecords) {
      own_.resize(member.signals.size());
      for (size_t i = 0; i < own_.size(); ++i) own_[i] = member.signals[i]->statistics;
    }
    std::vector<uint32_t>& code = code_;
    code.resize(member.signals.size());
    for (size_t i = 0; i < code.size(); ++i) {
      TyvdSignal& s = *member.signals[i];
      TyvdSignalTabPointInfo& records = ownRecords ? own_[i] : s.statistics;
      if (s.ReadsSingleCanFrames()) {
        code[i] = uint32_t(sinks_.size());
        sinks_.emplace_back(s, records);
      } else {
        code[i] = kOffer | uint32_t(general_.size());
        general_.push_back({&s, &records});
      }
    }
    // Every list's codes one after the other; a list of one signal that
    // reads single frames of that handle (the most common) is named by the
    // handle itself.
    starts_.push_back(0);
    for (const auto& list : member.lists) {
      for (uint32_t i : list) codes_.push_back(code[i]);
      starts_.push_back(uint32_t(codes_.size()));
    }
    for (const uint16_t h : member.handles) {
      const uint16_t list = member.listOfHandle[h];
      const auto& places = member.lists[list - 1];
      const bool own = places.size() == 1 && code[places[0]] < kOffer && sinks_[code[places[0]]].Handle() == h;
      entry_.Set(h) = own ? kOne | code[places[0]] : list;
    }
    for (uint32_t i : member.wide) wide_.push_back(code[i]);
    // The handles whose messages go to the signals offered every message:
    // those of any other handle are none of theirs.
    std::vector<uint16_t> wideHandles;
    for (uint32_t i : member.wide) member.signals[i]->AddHandlesRead(wideHandles);
    for (const uint16_t h : wideHandles)
      if (h != 0) entry_.Set(h) |= kWideMay;
  }
  ~TWalk() {
    for (TFrameSink& sink : sinks_) sink.Leave();
    for (size_t i = 0; i < member_.signals.size(); ++i) {
      TyvdSignal& s = *member_.signals[i];
      if (!own_.empty()) s.statistics = std::move(own_[i]);
      if (code_[i] < kOffer) sinks_[code_[i]].PutBack(s);
    }
  }

  // A block of `length` bytes, `hits` a bit per slot whose message the
  // member takes (by MarkSlots).
  void Block(const uint8_t* b, uint32_t length, uint64_t hits) {
    const TDispatch dispatch{entry_.Entries(), sinks_.data()};
    Enter(b, length, dispatch);
    if (const int slots = TyvdBlockWalker::SlotCount(length); slots > 0) {
      const uint64_t last = uint64_t(1) << (slots - 1);
      haveCarried_ = (hits & last) != 0;
      if (haveCarried_) {
        const size_t lastSlot = 9 + 14 * size_t(slots - 1);
        std::memset(carried_, 0, sizeof carried_);
        std::memcpy(carried_, b + lastSlot, std::min<size_t>(14, length - lastSlot));
        hits &= ~last;
      }
    }
    if (wide_.empty())
      for (; hits; hits &= hits - 1) Take<false>(b + 9 + 14 * size_t(std::countr_zero(hits)), dispatch);
    else
      for (; hits; hits &= hits - 1) Take<true>(b + 9 + 14 * size_t(std::countr_zero(hits)), dispatch);
  }

  // Block for a walk whose member takes every message any of its signals
  // takes, as the one member of a walk does: each message goes to Take by
  // its handle, without marks (handle 0 is no signal's).
  [[gnu::always_inline]] void WholeBlock(const uint8_t* b, uint32_t length) {
    const TDispatch dispatch{entry_.Entries(), sinks_.data()};
    Enter(b, length, dispatch);
    const int slots = TyvdBlockWalker::SlotCount(length);
    if (wide_.empty())
      WholeSlots<false>(b, slots, dispatch);
    else
      WholeSlots<true>(b, slots, dispatch);
    if (slots > 0) {
      const size_t lastSlot = 9 + 14 * size_t(slots - 1);
      std::memset(carried_, 0, sizeof carried_);
      std::memcpy(carried_, b + lastSlot, std::min<size_t>(14, length - lastSlot));
      haveCarried_ = yvd::GetLE16(carried_) != 0;
    }
  }

 private:
  // A code below kOffer names a sink, at or above it a general place.
  static constexpr uint32_t kOffer = uint32_t(1) << 31;
  // An entry with kOne names the one sink of its handle's list, else the
  // list's number + 1 (0: none), in its bits of kIndex; with kWideMay the
  // message goes to the signals offered every message too.
  static constexpr uint32_t kOne = uint32_t(1) << 30;
  static constexpr uint32_t kWideMay = uint32_t(1) << 29;
  static constexpr uint32_t kIndex = kWideMay - 1;
  struct TGeneral {
    TyvdSignal* signal;
    TyvdSignalTabPointInfo* records;
  };

  // What a message is handed on by, taken into locals of the block's walk:
  // the sinks' stores would otherwise make it reload them for every message.
  struct TDispatch {
    const uint32_t* entries;  // entry_
    TFrameSink* sinks;
  };
  // The messages of a block's whole slots to Take; `kWide`: whether there
  // are signals offered every message.
  template <bool kWide>
  [[gnu::always_inline]] void WholeSlots(const uint8_t* b, int slots, const TDispatch& dispatch) {
    // Without signals offered every message an empty slot (handle 0, which
    // has no entry) is taken by none: it needs no test of its own.
    for (int slot = 0; slot + 1 < slots; ++slot)
      if (const uint8_t* m = b + 9 + 14 * size_t(slot); !kWide || yvd::GetLE16(m) != 0) Take<kWide>(m, dispatch);
  }
  // The start of a block: a tab start, or the message the block before
  // carried into it.
  void Enter(const uint8_t* b, uint32_t length, const TDispatch& dispatch) {
    if (b[0] == 0xC0) {
      ++tab_;
      for (TFrameSink& sink : sinks_) sink.EnterTab(tab_);
      haveCarried_ = false;
      // The tab's first time stamp, as its slot 0 gives it to the tab list.
      tabFirst_ = length >= 23 ? yvd::GetBE32(b + 11) : 0;
    } else if (haveCarried_ && length > 8) {
      // A message cut at the block's end: its last byte opens the next.
      carried_[13] = b[8];
      haveCarried_ = false;
      if (wide_.empty())
        Take<false>(carried_, dispatch);
      else
        Take<true>(carried_, dispatch);
    }
  }
  // Inlined into the block's loop: a call per message cost a tenth of the
  // walk's instructions.
  template <bool kWide>
  [[gnu::always_inline]] void Take(const uint8_t* m, const TDispatch& dispatch) {
    const uint16_t h = yvd::GetLE16(m);
    const uint32_t t = yvd::GetBE32(m + 2);
    // A message stamped before its tab's first stamp has no time in the tab
    // (the free-running counter may have wrapped in between).
    if (static_cast<int32_t>(t - tabFirst_) < 0) return;
    const uint32_t entry = dispatch.entries[h];
    if (entry & kOne)
      dispatch.sinks[entry & kIndex].TakeOwn(m, t);
    else if (const uint32_t list = entry & kIndex)
      for (uint32_t c = starts_[list - 1], end = starts_[list]; c < end; ++c) OfferCode(codes_[c], m, t);
    if constexpr (kWide)
      if (entry & kWideMay)
        for (uint32_t code : wide_) OfferCode(code, m, t);
  }
  void OfferCode(uint32_t code, const uint8_t* m, uint32_t t) {
    if (code < kOffer)
      sinks_[code].Take(m, t);
    else
      OfferGeneral(code - kOffer, m, t);
  }
  // Out of the way of the frames' path, which takes most messages.
  [[gnu::noinline]] void OfferGeneral(uint32_t place, const uint8_t* m, uint32_t t) {
    TyvdStatisticsBuilder::Offer(general_[place].signal, *general_[place].records, m, t, tab_, raw_);
  }

  TMember& member_;
  yvd::THandleTable<uint32_t> entry_;  // per message handle
  std::vector<TyvdSignalTabPointInfo> own_;
  std::vector<TFrameSink> sinks_;
  std::vector<TGeneral> general_;
  std::vector<uint32_t> code_;  // per place
  std::vector<uint32_t> starts_, codes_, wide_;
  std::vector<uint8_t> raw_;
  int tab_ = -1;
  uint32_t tabFirst_ = 0;
  uint8_t carried_[14] = {};
  bool haveCarried_ = false;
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
  // Messages of each handle in a sample of the blocks, one in kSampleEvery;
  // none for one member, which takes every signal anyway.
  std::vector<uint32_t> seen(count > 1 ? 65536 : 0, 0);
  auto seenOf = [&](uint32_t h) { return seen.empty() ? 0.0 : double(seen[h]); };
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
  // The handles of the pages made, in order: the others have no signals.
  std::vector<uint16_t> listed;
  for (uint32_t h = 1; h < 65536; ++h) {
    if (!daq_.signalsByHandle.PageMade(uint16_t(h))) {
      h |= 0xFF;
      continue;
    }
    if (!daq_.signalsByHandle.Find(uint16_t(h)).empty()) listed.push_back(uint16_t(h));
  }
  for (const uint16_t h : listed)
    for (TyvdSignal* s : daq_.signalsByHandle.Find(h)) note(s, 1 + 4.0 * seenOf(h));
  for (TyvdSignal* s : daq_.wideSignals) {
    // Its handles: its base with any bits 8 to 11.
    double own = 0;
    if ((s->baseHandle & 0x0F00) == 0)
      for (uint32_t x = 0; x < 16; ++x)
        if (const uint32_t h = s->baseHandle | (x << 8); h != 0) own += seenOf(h);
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
    if (added) m.signals.push_back(s);
    return it->second;
  };
  for (const uint16_t h : listed) {
    const auto& list = daq_.signalsByHandle.Find(h);
    for (TyvdSignal* s : list) {
      TMember& m = team[memberOf[s]];
      if (!m.listOfHandle[h]) {
        m.lists.emplace_back();
        m.listOfHandle.Set(uint16_t(h)) = uint16_t(m.lists.size());
        m.handles.push_back(uint16_t(h));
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

bool TyvdStatisticsBuilder::Run(TPosixFile& file, uint64_t dataOffset, unsigned threads) {
  bytesRead_ = 0;
  const int64_t size = file.Size();
  if (size < 0) return false;
  if (uint64_t(size) <= dataOffset) return true;
  const uint64_t bytes = uint64_t(size) - dataOffset;
  // At most eight: a byte of bits names the members that take a message.
  const unsigned members = std::min(8u, threads ? threads : bytes >= kTeamFrom ? TeamSize() : 1);
  std::vector<TMember> team = ShareOut(file, dataOffset, bytes, members);
  const size_t window = size_t(std::clamp<uint64_t>((bytes + 511) / 512 * 512, 512, kWindow));
  // The team's readers read through `file`, which keeps their failures.
  if (team.size() > 1 && WalkWithTeam(file, dataOffset, window, team)) return !file.ReadFailed();
  // One thread walks the blocks, and each block with every member.
  const bool report = events_ && events_->OnYvdIndexing;
  const yvd::THandleTable<uint8_t> takersOf = TakersOf(team);
  std::vector<std::unique_ptr<TWalk>> walks;
  walks.reserve(team.size());
  for (TMember& member : team) walks.push_back(std::make_unique<TWalk>(member, false));
  TyvdBlockWalker walker(file.Handle(), dataOffset, window);
  uint8_t marks[kSlotBytes];
  const bool walked = walker.Walk(0, -1,
                                  [&](int64_t, const uint8_t* b, uint32_t length) {
                                    if (report) events_->OnYvdIndexing();
                                    MarkSlots(b, length, takersOf, marks);
                                    for (size_t k = 0; k < walks.size(); ++k)
                                      walks[k]->Block(b, length, HitsOf(marks, uint8_t(1u << k)));
                                    return true;
                                  },
                                  {});
  walks.clear();
  bytesRead_ = walker.BytesRead();
  return walked && !file.ReadFailed();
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
    // Per block, a byte per slot naming the members (a bit each) that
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
  const yvd::THandleTable<uint8_t> takersOf = TakersOf(team);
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
    TWalk mine(team[k], true);
    bool failed = false;
    const auto bit = uint8_t(1u << k);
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
          const uint32_t length = uint32_t(std::min<int64_t>(512, filled - at));
          mine.Block(piece.bytes.data() + at, length, HitsOf(piece.takers.data() + size_t(at / 512) * kSlotBytes, bit));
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
      for (int64_t at = 0; at < piece.filled; at += 512)
        MarkSlots(piece.bytes.data() + at, uint32_t(std::min<int64_t>(512, piece.filled - at)), takersOf,
                  piece.takers.data() + size_t(at / 512) * kSlotBytes);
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

yvd::THandleTable<uint8_t> TyvdStatisticsBuilder::TakersOf(const std::vector<TMember>& team) {
  yvd::THandleTable<uint8_t> takersOf;
  for (size_t k = 0; k < team.size(); ++k) {
    const auto bit = uint8_t(1u << k);
    for (const uint16_t h : team[k].handles) takersOf.Set(h) |= bit;
    // Those offered every message take none of other handles.
    std::vector<uint16_t> wideHandles;
    for (const uint32_t i : team[k].wide) team[k].signals[i]->AddHandlesRead(wideHandles);
    for (const uint16_t h : wideHandles)
      if (h != 0) takersOf.Set(h) |= bit;
  }
  return takersOf;
}

struct TyvdStatisticsFeed::TState {
  std::vector<TyvdStatisticsBuilder::TMember> team;
  std::unique_ptr<TyvdStatisticsBuilder::TWalk> walk;
  std::vector<TyvdSignal*> recorded;
  uint8_t block[512];
  size_t filled = 0;
  size_t tabs = 0;

  void Walk(const uint8_t* b, uint32_t length) {
    // A tab start gives every signal a record for the tab before the walk
    // enters it.
    if (length > 0 && b[0] == 0xC0) {
      ++tabs;
      for (TyvdSignal* s : recorded)
        if (s->statistics.size() < tabs) s->statistics.resize(tabs);
    }
    walk->WholeBlock(b, length);
  }
};

TyvdStatisticsFeed::TyvdStatisticsFeed(const TyvdDAQ& daq, std::vector<TyvdSignal*> recorded)
    : state_(std::make_unique<TState>()) {
  state_->recorded = std::move(recorded);
  // One member: the share-out reads nothing of the file then.
  TPosixFile none;
  state_->team = TyvdStatisticsBuilder(daq, nullptr).ShareOut(none, 0, 0, 1);
  state_->walk = std::make_unique<TyvdStatisticsBuilder::TWalk>(state_->team[0], false);
}

TyvdStatisticsFeed::~TyvdStatisticsFeed() { Finish(); }

void TyvdStatisticsFeed::Take(const uint8_t* bytes, size_t n) {
  TState& st = *state_;
  if (!st.walk) return;
  if (st.filled > 0) {
    const size_t k = std::min(n, 512 - st.filled);
    std::memcpy(st.block + st.filled, bytes, k);
    st.filled += k;
    bytes += k;
    n -= k;
    if (st.filled < 512) return;
    st.Walk(st.block, 512);
    st.filled = 0;
  }
  for (; n >= 512; bytes += 512, n -= 512) st.Walk(bytes, 512);
  std::memcpy(st.block, bytes, n);
  st.filled = n;
}

void TyvdStatisticsFeed::Finish() {
  TState& st = *state_;
  if (!st.walk) return;
  if (st.filled > 0) st.Walk(st.block, uint32_t(st.filled));
  st.filled = 0;
  st.walk.reset();
}
