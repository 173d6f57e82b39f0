/*
 * Keeps an ordered set of MDF channels and reads their records into value buffers, through
 * callbacks, or reduced to columns for an overview. Channels, Buffers and Data run parallel by
 * index, and Groups holds the same channels listed by channel group. The lookups by channel, group
 * and name are built on demand, so a change to the vectors must patch them or lower their flags.
 * ReadData and ReadLaps go through BeginWindow, SetupSteps and ReadGroups in that order. Joining
 * relies on state left by earlier calls: files are sorted, then numbered, then channels are
 * chained by those numbers.
 */
#include "formats/MdfSignalSet.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "formats/MdfColumnReader.h"
#include "formats/MdfRecordBlock.h"
#include "formats/MdfReport.h"
#include "formats/MdfSummary.h"
#include "platform/NumberCasts.h"

namespace {

// NaN and infinity fail as well, so a value that passes can be cast to int32_t.
bool FitsInt32(long double v) { return std::isfinite(v) && v >= INT32_MIN && v <= INT32_MAX; }

// Rounding to the nearest integer with ties to even, as the reads count records.
long double RoundEven(long double v) { return std::nearbyint(v); }

// Step counts from a file's periods and durations: a hostile file can make the
// quotient huge or not finite, which must not reach an int conversion.
int32_t StepsIn(long double span, long double step) {
  if (step == 0) return 0;
  const long double steps = std::floor(span / step);
  if (!std::isfinite(steps)) return 0;
  // A finite quotient is held to the int32_t range: a span of 1e12 with a step of 0.001 gives
  // INT32_MAX.
  return static_cast<int32_t>(std::clamp<long double>(steps, INT32_MIN, INT32_MAX));
}

}  // namespace

TmdfSignalSet::TmdfSignalSet(TMDFReader* reader) : Reader(reader) {
  ReadMethod = reader ? reader->ReadMethod : mdfrmBuffers;
  // With mdfrmEvents one sample of room is enough, because ReadGroups takes each stored sample off
  // the count again after its callback.
  BufferSize = ReadMethod == mdfrmEvents ? 1 : (reader ? reader->PointBuffer : 2560);
  if (ReadMethod != mdfrmBuffers && reader) OnReadData = reader->OnReadData;
}

// Goes through Clear so that the channels drop their pointers into Buffers and OnDataRelease gets
// the data. The channels must therefore still exist when the set is destroyed.
TmdfSignalSet::~TmdfSignalSet() { Clear(); }

void TmdfSignalSet::IndexChannels() const {
  channelIndex_.clear();
  // try_emplace keeps the first place if a channel should stand in the vector twice.
  for (size_t i = 0; i < Channels.size(); ++i) channelIndex_.try_emplace(Channels[i], i);
  channelIndexValid_ = true;
}

int TmdfSignalSet::IndexOf(const TmdfCN* channel) const {
  if (!channelIndexValid_) IndexChannels();
  auto it = channelIndex_.find(channel);
  // A hit is checked against Channels, and an outdated one has the index built again. A miss is
  // taken as it is, so code that puts a channel into Channels must patch the index or clear
  // channelIndexValid_.
  if (it != channelIndex_.end() && (it->second >= Channels.size() || Channels[it->second] != channel)) {
    IndexChannels();
    it = channelIndex_.find(channel);
  }
  return it == channelIndex_.end() ? -1 : static_cast<int>(it->second);
}

// Grows the three parallel vectors at the same place. The caller has checked that the channel is
// not in the set, and enters it in Groups itself.
void TmdfSignalSet::InsertAt(size_t index, TmdfCN* channel) {
  Channels.insert(Channels.begin() + static_cast<long>(index), channel);
  // The channels from there on move one place on.
  if (channelIndexValid_)
    for (size_t k = index; k < Channels.size(); ++k) channelIndex_[Channels[k]] = k;
  // The name lists follow the order of the set, so they are built again at the next lookup instead
  // of being patched.
  namesValid_ = false;
  Buffers.insert(
      Buffers.begin() + static_cast<long>(index),
      std::make_unique<TmdfBufferValues>(static_cast<int32_t>(BufferSize), channel->physicalKind, channel->rawKind));
  Data.insert(Data.begin() + static_cast<long>(index), nullptr);
}

// The pointer leads into Groups and is good only until that vector changes, so Add asks again
// after it has added the time channel. Null means that the set has no list for the group.
std::vector<TmdfCN*>* TmdfSignalSet::GroupListOf(const TmdfCG* group) {
  if (!groupListValid_) {
    groupList_.clear();
    for (size_t i = 0; i < Groups.size(); ++i)
      if (!Groups[i].empty()) groupList_.try_emplace(Groups[i].front()->Group(), i);
    groupListValid_ = true;
  }
  const auto it = groupList_.find(group);
  return it == groupList_.end() ? nullptr : &Groups[it->second];
}

void TmdfSignalSet::Widen(const TmdfCG& group) {
  // A SmallestPeriod of 0 stands for none yet, so the first group sets it. After that periods of
  // 0.01 and 0.002 leave 0.002.
  SmallestPeriod = SmallestPeriod == 0 ? group.period : std::min(SmallestPeriod, group.period);
  LongestDuration = std::max(LongestDuration, group.duration);
}

void TmdfSignalSet::Add(TmdfCN* channel) {
  // A channel of a group, not yet in the set.
  if (!channel || Contains(channel)) return;
  TmdfCG* group = channel->Group();
  if (!group) return;
  TmdfCN* time = group->timeChannel;
  // Directly after the first channel of its group, in the set's order, whose
  // start offset is smaller; a data channel brings its time channel first.
  // The group's channels are those of its list.
  bool placed = false;
  if (GroupListOf(group)) {
    // This nested call can change Channels and Groups, which is why the loop below fetches the
    // list anew.
    if (channel->kind == 0 && time) Add(time);
    int after = -1;
    for (TmdfCN* q : *GroupListOf(group)) {
      // Of the group's channels with a smaller offset, the one earliest in the set counts. With
      // time at offset 0 in place 4 and a channel at offset 16 in place 5, a new one at offset 32
      // goes to place 5, before the one at 16.
      if (channel->startOffset <= q->startOffset) continue;
      const int at = IndexOf(q);
      if (at >= 0 && (after < 0 || at < after)) after = at;
    }
    if (after >= 0) {
      InsertAt(static_cast<size_t>(after) + 1, channel);
      placed = true;
    }
  }
  // Or at the end, behind its time channel.
  if (!placed) {
    // Reached when the group has no list yet or no listed channel has a smaller offset. The time
    // channel has to be in the set before the data that is read against it.
    if (time && time != channel && !Contains(time)) InsertAt(Channels.size(), time);
    InsertAt(Channels.size(), channel);
  }
  // The group's list of channels.
  std::vector<TmdfCN*>* list = GroupListOf(group);
  if (!list) {
    std::vector<TmdfCN*> fresh;
    // InsertAt does not touch Groups, so a time channel that came in with the data channel is
    // listed here, at the front.
    if (time && time != channel) fresh.push_back(time);
    fresh.push_back(channel);
    Groups.push_back(std::move(fresh));
    // The new list is the last one, so the places already in the lookup still hold and one entry
    // is enough.
    if (groupListValid_) groupList_.try_emplace(Groups.back().front()->Group(), Groups.size() - 1);
  } else if (std::find(list->begin(), list->end(), channel) == list->end()) {
    // Goes behind the first listed channel with a smaller offset, or to the end. As nothing is put
    // before the front, a time channel that starts the list stays there, where the reads look for
    // it as list.front().
    auto at = std::find_if(list->begin(), list->end(),
                           [&](const TmdfCN* e) { return e->startOffset < channel->startOffset; });
    if (at == list->end())
      list->push_back(channel);
    else
      list->insert(at + 1, channel);
  }
  // The channel's file among the roots.
  if (channel->root && std::find(Roots.begin(), Roots.end(), channel->root) == Roots.end())
    Roots.push_back(channel->root);
  // The set's time range and steps.
  Widen(*group);
  // Widen may have changed both values, so the step count has to follow it.
  StepCount = StepsIn(LongestDuration, SmallestPeriod);
}

// Deleting a group's last data channel takes its time channel along through a nested call. The set
// can thus shrink by two, and a caller looping over indexes must look at GetCount again.
bool TmdfSignalSet::Delete(int index) {
  if (index < 0 || index >= GetCount()) return false;
  TmdfCN* channel = Channels[static_cast<size_t>(index)];
  void* data = Data[static_cast<size_t>(index)];
  // The lists are looked up again further down, so the flag has to be lowered before that lookup.
  groupListValid_ = false;
  namesValid_ = false;
  Channels.erase(Channels.begin() + index);
  Buffers.erase(Buffers.begin() + index);
  Data.erase(Data.begin() + index);
  // The channels after it move one place back.
  if (channelIndexValid_) {
    channelIndex_.erase(channel);
    for (size_t k = static_cast<size_t>(index); k < Channels.size(); ++k) channelIndex_[Channels[k]] = k;
  }
  if (channel->buffer) channel->SetBuffer(nullptr);
  // The handler gets the pointer even when it is null, unlike in SetData, and it runs before
  // Groups has dropped the channel.
  if (OnDataRelease) OnDataRelease(data);
  TmdfCG* group = channel->Group();
  if (std::vector<TmdfCN*>* list = GroupListOf(group)) {
    list->erase(std::remove(list->begin(), list->end(), channel), list->end());
    if (list->size() == 1 && group && list->front() == group->timeChannel) {
      // The nested Delete takes the emptied list out of Groups, so `list` must not be used after
      // this call.
      Remove(group->timeChannel);
    } else if (list->empty()) {
      Groups.erase(std::find_if(Groups.begin(), Groups.end(), [](const auto& l) { return l.empty(); }));
    }
  }
  // The time channel's own removal may have emptied the list above.
  Groups.erase(std::remove_if(Groups.begin(), Groups.end(), [](const auto& l) { return l.empty(); }), Groups.end());
  // The lookup above (and the time channel's removal) made the group lookup
  // afresh before a list left Groups: the lists behind it have moved.
  groupListValid_ = false;
  // A file none of whose channels is left is no root of the set: it may close.
  if (std::none_of(Channels.begin(), Channels.end(), [&](const TmdfCN* c) { return c->root == channel->root; }))
    Roots.erase(std::remove(Roots.begin(), Roots.end(), channel->root), Roots.end());
  // With channels left this does not narrow the range; it starts anew only once the set is empty.
  UpdateTimeRange();
  return true;
}

// A channel outside the set gives index -1, which Delete answers with false.
bool TmdfSignalSet::Remove(TmdfCN* channel) { return Delete(IndexOf(channel)); }

// Removes from the last to the first, and answers true even when no data channel has the name.
bool TmdfSignalSet::RemoveByName(const std::string& name) {
  // A copy, because the list belongs to the name lookup and is reversed here.
  std::vector<TmdfCN*> named = DataChannelsNamed(name);
  std::reverse(named.begin(), named.end());
  RemoveChannels(named);
  return true;
}

// Does the work of many Delete calls in one pass over the vectors. Channels given twice or not in
// the set are skipped, and the answer also counts the time channels that leave with their groups.
size_t TmdfSignalSet::RemoveChannels(const std::vector<TmdfCN*>& channels) {
  if (!channelIndexValid_) IndexChannels();
  // Asked only to have groupList_ built; the answer for a null group is not used.
  if (!groupListValid_) GroupListOf(nullptr);
  // The channels that leave, in the order they leave: each one given, and a
  // group's time channel after the last data channel of the group.
  std::vector<char> gone(Channels.size(), 0);
  std::vector<size_t> order;
  // How many channels of each list have not been marked as leaving.
  std::vector<size_t> left(Groups.size());
  for (size_t g = 0; g < Groups.size(); ++g) left[g] = Groups[g].size();
  const auto leave = [&](size_t i) {
    gone[i] = 1;
    order.push_back(i);
    const auto list = groupList_.find(Channels[i]->Group());
    if (list != groupList_.end()) --left[list->second];
  };
  for (TmdfCN* c : channels) {
    const int i = IndexOf(c);
    if (i < 0 || gone[static_cast<size_t>(i)]) continue;
    leave(static_cast<size_t>(i));
    TmdfCG* group = c->Group();
    const auto list = groupList_.find(group);
    // For a list of time, a and b, removing a leaves 2 and removing b leaves 1, so the time
    // channel goes next. If it was itself given earlier, the one left is a data channel, and the
    // test of `gone` below keeps the time channel from leaving twice.
    if (list == groupList_.end() || left[list->second] != 1 || !group->timeChannel) continue;
    const int time = IndexOf(group->timeChannel);
    if (time >= 0 && !gone[static_cast<size_t>(time)]) leave(static_cast<size_t>(time));
  }
  if (order.empty()) return 0;
  // The set without them.
  std::vector<void*> released;
  released.reserve(order.size());
  // Collected in leaving order before the vectors are closed up, since Data[i] will then hold
  // another channel's pointer.
  for (size_t i : order) released.push_back(Data[i]);
  // The group lists without them, while the index still holds their places.
  for (auto& list : Groups)
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const TmdfCN* c) { return gone[static_cast<size_t>(IndexOf(c))] != 0; }),
               list.end());
  Groups.erase(std::remove_if(Groups.begin(), Groups.end(), [](const auto& l) { return l.empty(); }), Groups.end());
  groupListValid_ = false;
  // Must wait until the lists above are filtered, because IndexOf finds each channel's place in
  // `gone` through these entries.
  for (size_t i : order) channelIndex_.erase(Channels[i]);
  // Closes the gaps in place. Of five channels with 1 and 3 gone, 2 moves to place 1 and 4 to
  // place 2, and three remain. `kept` never passes i, so no channel is overwritten before it has
  // been moved.
  size_t kept = 0;
  for (size_t i = 0; i < Channels.size(); ++i) {
    if (gone[i]) {
      // The channel lets go of the buffer before the next line destroys it.
      if (Channels[i]->buffer) Channels[i]->SetBuffer(nullptr);
      Buffers[i].reset();
      continue;
    }
    Channels[kept] = Channels[i];
    Buffers[kept] = std::move(Buffers[i]);
    Data[kept] = Data[i];
    ++kept;
  }
  Channels.resize(kept);
  Buffers.resize(kept);
  Data.resize(kept);
  for (size_t i = 0; i < Channels.size(); ++i) channelIndex_[Channels[i]] = i;
  namesValid_ = false;
  // Files none of whose channels is left are no roots of the set.
  std::unordered_set<const TmdfRoot*> held;
  // The files still in use are gathered once, so that each root needs a single lookup instead of a
  // pass over all channels.
  for (const TmdfCN* c : Channels) held.insert(c->root);
  Roots.erase(std::remove_if(Roots.begin(), Roots.end(), [&](const TmdfRoot* r) { return held.count(r) == 0; }),
              Roots.end());
  UpdateTimeRange();
  // Called last, when all lists agree again, so a handler that looks at the set finds it without
  // the removed channels.
  if (OnDataRelease)
    for (void* d : released) OnDataRelease(d);
  return order.size();
}

void TmdfSignalSet::Clear() {
  // Must come before Buffers is cleared, or the channels would keep pointers to destroyed buffers.
  for (TmdfCN* c : Channels)
    if (c->buffer) c->SetBuffer(nullptr);
  // Moved out first, so that the handlers run when the set is already empty.
  std::vector<void*> released = std::move(Data);
  Channels.clear();
  Buffers.clear();
  Data.clear();
  Groups.clear();
  channelIndex_.clear();
  // Empty lookups are right for an empty set, so they count as valid and need no rebuild.
  channelIndexValid_ = true;
  groupList_.clear();
  groupListValid_ = true;
  names_.clear();
  namesValid_ = true;
  Roots.clear();
  if (OnDataRelease)
    for (void* d : released) OnDataRelease(d);
  UpdateTimeRange();
}

// Counts the channels of kind 0, the data channels, so it can be smaller than GetCount.
int TmdfSignalSet::GetSignalCount() const {
  int n = 0;
  for (TmdfCN* c : Channels) n += c->kind == 0;
  return n;
}

TmdfBufferValues* TmdfSignalSet::FindValues(const TmdfCN* channel) const {
  int i = IndexOf(channel);
  return i < 0 ? nullptr : GetValues(i);
}

// Null means either a channel outside the set or one without data; IndexOf tells them apart.
void* TmdfSignalSet::FindData(const TmdfCN* channel) const {
  int i = IndexOf(channel);
  return i < 0 ? nullptr : GetData(i);
}

bool TmdfSignalSet::SetData(int index, void* data) {
  if (index < 0 || index >= GetCount()) return false;
  void*& slot = Data[static_cast<size_t>(index)];
  // The old pointer is handed back before it is replaced. On a bad index nothing is taken over,
  // and `data` stays with the caller.
  if (slot && OnDataRelease) OnDataRelease(slot);
  slot = data;
  return true;
}

// Takes the first match in set order, of any kind and with case counting; DataChannelsNamed looks
// at data channels alone.
TmdfCN* TmdfSignalSet::FindByName(const std::string& name) const {
  for (TmdfCN* c : Channels)
    if (c->name == name) return c;
  return nullptr;
}

TmdfCN* TmdfSignalSet::GetTimeChannelOf(const TmdfCN* channel) const {
  for (const auto& list : Groups)
    if (!list.empty() && list.front()->Group() == channel->Group()) return list.front();
  return nullptr;
}

TmdfBufferValues* TmdfSignalSet::GetTimeValuesOf(const TmdfCN* channel) const {
  TmdfCN* time = GetTimeChannelOf(channel);
  return time ? FindValues(time) : nullptr;
}

// Sorts places first and then moves all three vectors by them, so each channel keeps its buffer
// and data. Case is ignored and equal names keep their order: b, A, a becomes A, a, b.
void TmdfSignalSet::SortByName() {
  std::vector<size_t> order(Channels.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return strcasecmp(Channels[a]->name.c_str(), Channels[b]->name.c_str()) < 0;
  });
  std::vector<TmdfCN*> channels;
  std::vector<std::unique_ptr<TmdfBufferValues>> buffers;
  std::vector<void*> data;
  for (size_t i : order) {
    channels.push_back(Channels[i]);
    buffers.push_back(std::move(Buffers[i]));
    data.push_back(Data[i]);
  }
  Channels = std::move(channels);
  Buffers = std::move(buffers);
  Data = std::move(data);
  // Every place may have changed. The group lookup stays valid because Groups is not reordered.
  channelIndexValid_ = false;
  namesValid_ = false;
}

void TmdfSignalSet::SetBufferSize(uint32_t points) {
  BufferSize = points;
  for (auto& b : Buffers) b->SetCapacity(static_cast<int32_t>(points));
}

// The buffers belong to the set and are only lent to the channels for a read, so each read that
// binds them has to end with UnbindBuffers, when it fails too.
void TmdfSignalSet::BindBuffers(bool clearCounts) {
  for (size_t i = 0; i < Channels.size(); ++i) {
    if (clearCounts) Buffers[i]->count = 0;
    Channels[i]->SetBuffer(Buffers[i].get());
  }
}

void TmdfSignalSet::UnbindBuffers() {
  for (TmdfCN* c : Channels) c->SetBuffer(nullptr);
}

void TmdfSignalSet::UpdateTimeRange() {
  // An emptied set spans no time: the next file it takes sets its range anew.
  if (Channels.empty()) {
    // Without this reset Widen would keep the values of the channels that left, as it only lowers
    // the period and raises the duration.
    SmallestPeriod = 0;
    LongestDuration = 0;
  }
  for (TmdfCN* c : Channels)
    if (TmdfCG* g = c->Group()) Widen(*g);
  StepCount = StepsIn(LongestDuration, SmallestPeriod);
}

void TmdfSignalSet::SetupSteps(double ratio, double startTime, double endTime, int points, double lapStart) {
  for (auto& list : Groups) {
    TmdfCG* lead = list.front()->Group();
    // Both start at 0, so the range of shifts takes in 0: shifts of 2 and 5 give a minimum of 0
    // and a maximum of 5.
    lead->MaxTimeShift = 0;
    lead->MinTimeShift = 0;
    for (TmdfCN* c : list) {
      if (c->kind != 0) continue;
      lead->MaxTimeShift = std::max(lead->MaxTimeShift, c->TimeShift);
      lead->MinTimeShift = std::min(lead->MinTimeShift, c->TimeShift);
    }
    if (points == -1) {
      // Here the caller asks by record number, so every record is taken and the time window plays
      // no part.
      lead->ReadStep = 1.0L;
      lead->ReadStartRecord = 0;
      continue;
    }
    const double period = lead->period;
    // The step in records of this group. With ratio 4, a smallest period of 0.25 and a group
    // period of 0.5 it is 2.
    long double step = static_cast<long double>(ratio) * SmallestPeriod / period;
    // A sample is shown at its time plus its shift, so with a shift of 5 a window from 100 needs
    // records from 95 on. The largest shift moves the start and the smallest one the end.
    long double span = std::floor(((endTime - lead->MinTimeShift) - (startTime - lead->MaxTimeShift)) / period);
    long double pointCount = std::floor(span / step);
    long double startRecord = RoundEven((lapStart + startTime - lead->MaxTimeShift) / period);
    // The divisions above may have given infinity or NaN. They are caught here before the casts,
    // and the zeros make the record search start at the group's beginning.
    if (period == 0 || !std::isfinite(step) || step == 0 || !FitsInt32(pointCount) || !FitsInt32(startRecord)) {
      lead->ReadStep = 0;
      lead->ReadPointCount = 0;
      lead->ReadStartRecord = 0;
      continue;
    }
    lead->ReadStep = step;
    lead->ReadPointCount = static_cast<int32_t>(pointCount);
    lead->ReadStartRecord = static_cast<int32_t>(startRecord);
  }
}

// With points -1, startTime is the first record's number and endTime the count: 100 and 50 read
// records 100 to 149. With 1 or more points the window is one of time, and with 0 the whole group
// is read. False means stopped or failed, with the buffers already let go; after true the caller
// unbinds them.
bool TmdfSignalSet::ReadGroups(int points, double startTime, double endTime, double lapStart, double lapEnd, int lap,
                               int laps) {
  int lastProgress = 0;
  long double step = 1.0L;
  int64_t count = 0;
  int64_t first = 0;
  if (points == -1) {
    count = static_cast<int64_t>(std::floor(endTime));
    first = static_cast<int64_t>(std::floor(startTime));
  }
  const int groupCount = static_cast<int>(Groups.size());
  for (int g = 0; g < groupCount; ++g) {
    std::vector<TmdfCN*>& list = Groups[static_cast<size_t>(g)];
    TmdfCG* group = list.front()->Group();
    const int64_t records = group->recordCount;
    if (records == 0) continue;
    if (points >= 1) {
      // The record search adds no samples: it decodes the time channel with
      // its buffer let go.
      int from = Reader->FindRecordByTime(*group, group->ReadStartRecord, lapStart + startTime - group->MaxTimeShift);
      // Where the last record is expected: 1000 points at step 2 from record 1000 on give 999 x 2
      // + 1000 = 2998. A value beyond int32_t falls back to 0.
      long double hint = RoundEven((group->ReadPointCount - 1) * group->ReadStep) + group->ReadStartRecord;
      int to = Reader->FindRecordByTime(*group, FitsInt32(hint) ? static_cast<int>(hint) : 0,
                                        lapStart + endTime - group->MinTimeShift);
      // Two records more on each side, held inside the group, so that a curve can run on to the
      // window's edges.
      first = std::max<int64_t>(0, int64_t{from} - 2);
      int64_t last = std::min<int64_t>(records - 1, int64_t{to} + 2);
      // The step is taken from the records found, not from ReadStep. Records 998 to 3002 at 1000
      // points give 2005 / 1000 = 2.005.
      step = static_cast<long double>(last - first + 1) / points;
      double spread = std::fabs(group->MaxTimeShift) + std::fabs(group->MinTimeShift);
      // No more than the records from the first on: a large time offset over
      // a narrow window would ask for a count past any buffer.
      long double wanted = points;
      // Shifts need more points at the same step: a spread of 5 over a window of 10 adds 500 to
      // 1000 points. The next line caps the sum at the steps left up to the group's end.
      if (endTime > startTime) wanted += std::floor(points * spread / (endTime - startTime));
      if (step > 0) wanted = std::min(wanted, std::floor((records - first) / step) + 1);
      count = ClampedCast<int64_t>(static_cast<double>(wanted), points);
      // Grows the buffers of every channel in the set, and BufferSize keeps the larger value for
      // later reads.
      if (count > static_cast<int64_t>(BufferSize))
        SetBufferSize(static_cast<uint32_t>(std::min<int64_t>(count, INT32_MAX)));
    }
    // A count of 0 or less reads on to the group's end.
    const int64_t limit = count > 0 ? count : records - first;
    // The records come a block at a time; every channel of the list takes its
    // value from the same bytes.
    uint32_t extent = 0;
    // The block must reach the end of the furthest value: for values ending at bytes 8 and 12 it
    // takes 12. A smaller extent would let the decoding below run past the bytes read.
    for (TmdfCN* c : list)
      if (c->HasBytes()) extent = std::max(extent, TmdfRecordBlock::ExtentOf(*c));
    TmdfRecordBlock block(*Reader, *group, extent);
    for (int64_t k = 0; k < limit; ++k) {
      if (OnReadProgress) {
        // The share done of this group, then of all groups, then of all laps. Halfway through the
        // second of 2 groups in the second of 4 laps gives (0.75 + 1) x 100 / 4 = 43.75, shown as
        // 44.
        long double p = laps > 0 ? RoundEven((((k + 1.0L) / limit + g) / groupCount + lap) * 100.0L / laps)
                                 : RoundEven(((k + 1.0L) / limit + g) * 100.0L / groupCount);
        int progress = FitsInt32(p) ? static_cast<int>(p) : 100;
        bool stop = false;
        // Called for every record so that the handler can stop at once; -1 tells it that the
        // percentage has not changed.
        OnReadProgress(progress == lastProgress ? -1 : progress, stop);
        lastProgress = progress;
        if (stop) {
          UnbindBuffers();
          return false;
        }
      }
      // Rounded from k each time, so errors do not add up. From record 10 at step 2.5 this reads
      // 10, 12, 15, 18 and 20, with halves going to the even number.
      int64_t r = first + (step == 1.0L ? k : static_cast<int64_t>(RoundEven(k * step)));
      if (r >= records) break;
      const uint8_t* record = r >= 0 ? block.Record(static_cast<uint32_t>(r), static_cast<double>(step)) : nullptr;
      // Has to follow Record, whose loading sets the flag. The block has reported the failure
      // itself, so no second message is given here.
      if (block.ReadFailed()) {
        UnbindBuffers();
        return false;
      }
      // The front of the list is decoded first, so its decoderValue already belongs to this record
      // when the later channels are checked against the lap.
      for (TmdfCN* c : list) {
        bool ok;
        // Such a channel has no bytes in the record, so it is given the record's number before it
        // decodes.
        if (!c->HasBytes()) {
          if (c->buffer) c->buffer->recordNumber = static_cast<uint32_t>(r);
          c->virtualRecord = static_cast<uint32_t>(r);
          ok = c->DecodeRecord(false);
        } else {
          ok = record && c->DecodeRecordFrom(record + c->additionalOffset + c->byteOffset, false);
        }
        if (!ok) {
          // One channel's failure does not end the read; the others still take their values from
          // this record.
          MdfError("Reading data exception.");
          continue;
        }
        if (OnReadData) {
          if (laps == 0) {
            OnReadData(c, list.front(), -1);
          } else {
            long double t = list.front()->decoderValue;
            // Both bounds count as inside the lap. They limit the callback alone, not what the
            // decoding stores.
            if (t >= lapStart && t <= lapEnd) OnReadData(c, list.front(), lap);
          }
        }
        // Gives the place back once the callback has seen the sample, so that the buffer does not
        // fill up.
        if (ReadMethod == mdfrmEvents && c->buffer && c->SampleStored()) --c->buffer->count;
      }
    }
  }
  return true;
}

// Reduces each data channel to `points` columns and passes the samples to `sink` with the
// channel's index in the set. The channels' buffers are not used. True also when there is nothing
// to read; false when the progress handler stops it or a summary cannot be built.
bool TmdfSignalSet::ReadOverview(int points, double startTime, double endTime, const TOverviewSink& sink) {
  if (points < 1 || !Reader) return true;
  constexpr uint64_t kBase = TSampleSummary::kBase;
  const double width = (endTime - startTime) / points;
  const int groupCount = static_cast<int>(Groups.size());
  int lastProgress = -1;
  bool stop = false;
  // Progress over all groups: `part` of group g done.
  const auto report = [&](int g, double part) {
    if (!OnReadProgress) return true;
    // Half of the second of two groups gives (1 + 0.5) x 100 / 2 = 75.
    const int progress = static_cast<int>(std::lround((g + std::clamp(part, 0.0, 1.0)) * 100 / groupCount));
    OnReadProgress(progress == lastProgress ? -1 : progress, stop);
    lastProgress = progress;
    return !stop;
  };
  for (int g = 0; g < groupCount; ++g) {
    const std::vector<TmdfCN*>& list = Groups[static_cast<size_t>(g)];
    TmdfCN* timer = list.front();
    TmdfCG* group = timer->Group();
    if (!group || group->recordCount == 0) continue;
    std::vector<TmdfCN*> channels;
    std::vector<int> indexes;
    double maxShift = 0, minShift = 0;
    for (TmdfCN* c : list) {
      if (c == timer || c->kind != 0) continue;
      channels.push_back(c);
      // Kept beside `channels` because the sink expects places in the set, not places in this
      // group's list.
      indexes.push_back(IndexOf(c));
      maxShift = std::max(maxShift, c->TimeShift);
      minShift = std::min(minShift, c->TimeShift);
    }
    if (channels.empty()) continue;
    // The window's records, two more on each side.
    const int64_t records = group->recordCount;
    const auto hint = [&](double t) {
      const double r = group->period > 0 ? std::nearbyint(t / group->period) : 0;
      return FitsInt32(r) ? static_cast<int>(r) : 0;
    };
    const double from = startTime - maxShift, to = endTime - minShift;
    const int64_t first = std::max<int64_t>(0, int64_t{Reader->FindRecordByTime(*group, hint(from), from)} - 2);
    const int64_t last = std::min<int64_t>(records - 1, int64_t{Reader->FindRecordByTime(*group, hint(to), to)} + 2);
    if (last < first) continue;
    const double perColumn = double(last - first + 1) / points;
    // At two base blocks or more per column the summaries are used; with fewer, the records
    // themselves are read.
    if (perColumn >= 2.0 * kBase) {
      // From the summaries, built first when the group has none yet.
      std::shared_ptr<TmdfGroupSummary>& summary = group->summary;
      // One missing channel is enough to replace the group's summary by a new one over the
      // channels of this call. It stays with the group for the next overview.
      const bool holds =
          summary && std::all_of(channels.begin(), channels.end(), [&](TmdfCN* c) { return summary->Holds(timer, c); });
      if (!holds) summary = std::make_shared<TmdfGroupSummary>(timer, channels);
      // Building takes up to nine tenths of the group's share of the progress, and the overview
      // the rest.
      if (!summary->Build(*Reader, *group, [&](double part) { return report(g, part * 0.9); })) return false;
      summary->Overview(*Reader, *group, channels, startTime, width, points, first, last,
                        [&](size_t i, const TSummarySample& s) { sink(indexes[i], s); });
      if (!report(g, 1)) return false;
      continue;
    }
    // From the records: each channel's run of samples in one column taken
    // as one block, passed on when the next column begins.
    std::vector<size_t> rawColumn;
    std::unique_ptr<TmdfColumnReader> reader = TmdfGroupSummary::ColumnsOf(*Reader, *group, timer, channels, rawColumn);
    // INT64_MIN is no possible column, as real ones start at -1, so the first sample always opens
    // a new one.
    std::vector<std::pair<int64_t, TSummaryBlock>> open(channels.size(), {INT64_MIN, TSummaryBlock()});
    const auto flush = [&](size_t i) {
      PassBlock(open[i].second, [&](const TSummarySample& s) { sink(indexes[i], s); });
      open[i].second = TSummaryBlock();
    };
    std::vector<std::vector<double>> values;
    // Read in about 200 pieces, each followed by progress (where the window
    // answers the user), of 64 to kPieceRecords records.
    const auto piece = static_cast<int64_t>(
        std::clamp<int64_t>((last - first + 1) / 200, 64, int64_t{TmdfGroupSummary::kPieceRecords}));
    for (int64_t at = first; at <= last;) {
      const auto count = static_cast<uint32_t>(std::min<int64_t>(piece, last - at + 1));
      const uint32_t got = reader->Read(static_cast<uint32_t>(at), count, values);
      // Nothing more to be had ends the group early; the blocks still open are passed on below.
      if (got == 0) break;
      const double* times = values[0].data();
      for (size_t i = 0; i < channels.size(); ++i) {
        const double shift = channels[i]->TimeShift;
        const double* raws = values[rawColumn[i]].data();
        const double* drawn = values[i + 1].data();
        for (uint32_t k = 0; k < got;) {
          // The column of sample k, and the first sample of a later one.
          // (A sample or window at an infinite time has no column: the first.)
          const double q = width > 0 ? std::floor((times[k] + shift - startTime) / width) : NAN;
          // Samples before the window share column -1 and those behind it column `points`, so they
          // do not mix with the columns drawn.
          const double c = std::isnan(q) ? 0 : std::clamp(q, -1.0, double(points));
          uint32_t end = got;
          if (c < points) {
            // Where the next column begins, in the channel's unshifted time. With start 0, width
            // 0.5 and no shift, a sample at 1.2 lies in column 2, which ends at 1.5. The binary
            // search relies on times that do not fall.
            const double next = startTime + (c + 1) * width - shift;
            end = uint32_t(std::lower_bound(times + k, times + got, next) - times);
          }
          // At least one sample is taken, even when rounding puts the column's end at or before
          // sample k; otherwise the loop would not move on.
          end = std::max(end, k + 1);
          const auto column = static_cast<int64_t>(c);
          // The open block outlives the piece, so a column that spans two pieces is merged and
          // passed on once.
          if (column != open[i].first) {
            flush(i);
            open[i].first = column;
          }
          open[i].second.Merge(TSampleSummary::Summarise(times + k, raws + k, drawn + k, end - k));
          k = end;
        }
      }
      at += got;
      if (!report(g, double(at - first) / double(last - first + 1))) return false;
    }
    // The last column of each channel has no later one to push it out.
    for (size_t i = 0; i < channels.size(); ++i) flush(i);
  }
  return true;
}

// Prepares what all passes of one read share. It binds and empties the buffers, so it is called
// once per read and not once per lap.
double TmdfSignalSet::BeginWindow(int points, double startTime, double endTime) {
  // A period to step by.
  if (SmallestPeriod == 0) SmallestPeriod = 0.001;
  // The buffers.
  BindBuffers(true);
  // The reduction ratio for the point count.
  double ratio = 1.0;
  if (points >= 1) {
    WindowStepCount = StepsIn(static_cast<long double>(endTime) - startTime, SmallestPeriod);
    // A window of 1000 at a smallest period of 0.25 has 4000 steps, so 1000 points give a ratio of
    // 4. It is never below 1, however many points are asked for.
    ratio = std::max(1.0, static_cast<double>(WindowStepCount) / points);
  }
  // Each channel's index in the set.
  for (size_t i = 0; i < Channels.size(); ++i) Channels[i]->SetIndex = static_cast<int32_t>(i);
  return ratio;
}

void TmdfSignalSet::ReadData(int points, double startTime, double endTime) {
  const double ratio = BeginWindow(points, startTime, endTime);
  // The steps of the window.
  SetupSteps(ratio, startTime, endTime, points, 0);
  // The groups' records into the buffers.
  if (!ReadGroups(points, startTime, endTime, 0, 0, 0, 0)) return;
  // The buffers let go.
  UnbindBuffers();
}

// The laps are those of the set's first file, and the window's times count from each lap's start.
// Without laps nothing is read.
void TmdfSignalSet::ReadLaps(int points, double startTime, double endTime) {
  if (Roots.empty() || Channels.empty()) return;
  const int laps = Roots.front()->LapCount();
  if (laps == 0) return;
  const double ratio = BeginWindow(points, startTime, endTime);
  for (int l = 0; l < laps; ++l) {
    double lapStart, lapEnd;
    Roots.front()->LapBounds(l, lapStart, lapEnd);
    SetupSteps(ratio, startTime, endTime, points, lapStart);
    if (!ReadGroups(points, startTime, endTime, lapStart, lapEnd, l, laps)) return;
  }
  UnbindBuffers();
}

// ---------------------------------------------------------------- joining

const std::vector<TmdfCN*>& TmdfSignalSet::DataChannelsNamed(const std::string& name) const {
  if (!namesValid_) {
    names_.clear();
    for (TmdfCN* c : Channels)
      if (c->kind == 0) names_[c->name].push_back(c);
    namesValid_ = true;
  }
  static const std::vector<TmdfCN*> none;
  const auto it = names_.find(name);
  return it == names_.end() ? none : it->second;
}

// Makes every data channel the head of a chain of its own, undoing what ChainDuplicateChannels
// set.
void TmdfSignalSet::ResetJoin() {
  for (TmdfCN* c : Channels) {
    if (c->kind != 0) continue;
    if (c->root) c->root->JoinOrder = 0;
    c->NextJoined = nullptr;
    c->JoinHead = true;
    c->JoinedRecordCount = c->Group() ? static_cast<int32_t>(c->Group()->recordCount) : 0;
  }
  JoinedFiles.clear();
}

void TmdfSignalSet::FindDuplicateNames() {
  DuplicateNames.clear();
  // The first data channel of every name that more than one data channel has.
  std::unordered_map<std::string_view, size_t> count;
  for (const TmdfCN* c : Channels)
    if (c->kind == 0) ++count[c->name];
  for (TmdfCN* c : Channels) {
    if (c->kind != 0) continue;
    size_t& n = count[c->name];
    if (n > 1) DuplicateNames.push_back(c);
    // Zeroed after the first channel of the name so that later ones are passed over: a, b, a lists
    // only the first a.
    n = 0;
  }
}

// Comparing each one with the first is enough. No channel or a single one of the name can be
// joined too.
bool TmdfSignalSet::CanJoin(const std::string& name) const {
  std::vector<TmdfCN*> same = DataChannelsNamed(name);
  for (size_t i = 1; i < same.size(); ++i)
    if (!SameMdfChannelLayout(*same[0], *same[i])) return false;
  return true;
}

int TmdfSignalSet::GetJoinedRecordCount(const std::string& name) const {
  int64_t sum = 0;
  for (TmdfCN* c : DataChannelsNamed(name)) sum += c->Group() ? c->Group()->recordCount : 0;
  // Summed in 64 bits, as several files together can exceed an int, and then capped.
  return static_cast<int>(std::min<int64_t>(sum, INT32_MAX));
}

void TmdfSignalSet::SetJoinedRecordCount(const std::string& name, int count) {
  for (TmdfCN* c : DataChannelsNamed(name)) c->JoinedRecordCount = count;
}

void TmdfSignalSet::UpdateJoinedRecordCount(const std::string& name) {
  SetJoinedRecordCount(name, GetJoinedRecordCount(name));
}

// Answers how many files are joined, not the place of this one. A file already listed is not added
// again.
int TmdfSignalSet::AddJoinedFile(TmdfRoot* root) {
  if (std::find(JoinedFiles.begin(), JoinedFiles.end(), root) == JoinedFiles.end()) JoinedFiles.push_back(root);
  return static_cast<int>(JoinedFiles.size());
}

void TmdfSignalSet::AddFilesOfChannel(const std::string& name) {
  for (TmdfCN* c : DataChannelsNamed(name)) AddJoinedFile(c->root);
}

void TmdfSignalSet::JoinChannelsByName(const std::string& name) {
  // From the last to the first: the heads' files are joined, the others leave.
  const std::vector<TmdfCN*> named = DataChannelsNamed(name);
  std::vector<TmdfCN*> leaving;
  for (auto it = named.rbegin(); it != named.rend(); ++it) {
    // JoinHead has to be settled before: after ResetJoin alone every channel is a head and none
    // leaves.
    if ((*it)->JoinHead)
      AddJoinedFile((*it)->root);
    else
      leaving.push_back(*it);
  }
  RemoveChannels(leaving);
  UpdateJoinedRecordCount(name);
}

void TmdfSignalSet::SortJoinedFilesByTime() {
  for (TmdfRoot* r : JoinedFiles)
    if (r->RecordingTime() == 0) return;
  std::stable_sort(JoinedFiles.begin(), JoinedFiles.end(),
                   [](const TmdfRoot* a, const TmdfRoot* b) { return a->RecordingTime() < b->RecordingTime(); });
}

// Run after any sorting, because ChainDuplicateChannels orders by these numbers.
void TmdfSignalSet::NumberJoinedFiles() {
  for (size_t i = 0; i < JoinedFiles.size(); ++i) JoinedFiles[i]->JoinOrder = static_cast<int32_t>(i);
}

// Needs the names from FindDuplicateNames and the numbers from NumberJoinedFiles. Channels whose
// files have orders 1, 0 and 2 are linked 0, 1, 2, and only the first is a head. Equal orders keep
// the order of the set.
void TmdfSignalSet::ChainDuplicateChannels() {
  std::vector<std::string> names;
  for (TmdfCN* d : DuplicateNames) names.push_back(d->name);
  for (const std::string& name : names) {
    std::vector<TmdfCN*> chain = DataChannelsNamed(name);
    std::stable_sort(chain.begin(), chain.end(),
                     [](const TmdfCN* a, const TmdfCN* b) { return a->root->JoinOrder < b->root->JoinOrder; });
    for (size_t i = 0; i < chain.size(); ++i) {
      chain[i]->JoinHead = i == 0;
      chain[i]->NextJoined = i + 1 < chain.size() ? chain[i + 1] : nullptr;
    }
  }
}
