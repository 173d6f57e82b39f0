#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "FailingReads.h"
#include "MdfTestSupport.h"
#include "formats/TcsDataCustom.h"
#include "foundation/CacheRecords.h"
#include "platform/DriveType.h"
#include "platform/Files.h"

using mdffix::Channel;
using mdffix::File;
using mdftest::Messages;
using mdftest::Open;

namespace {

Channel Ch(const std::string& name, uint16_t startBit) {
  Channel c;
  c.name = name;
  c.dataType = 0;
  c.startBit = startBit;
  c.bits = 16;
  return c;
}

// 1000 records of 10 ms; "a" counts records, "b" counts down.
File Counting(uint32_t records = 1000) {
  File f;
  f.groups.push_back(
      mdffix::TimedGroup(0.01, records, {Ch("a", 64), Ch("b", 80)}, 12, [](uint32_t r, std::vector<uint8_t>& rec) {
        mdffix::PutBits(rec, 64, 16, r);
        mdffix::PutBits(rec, 80, 16, 60000 - r);
      }));
  return f;
}

}  // namespace

TEST(MdfSignalSet, BringsTheTimeChannelAlongAndLetsItGoWithTheLastChannel) {
  qdektest::TempDir dir;
  TMDFReader reader;
  TmdfRoot* root = Open(reader, dir, Counting());
  ASSERT_NE(root, nullptr);
  auto set = reader.CreateSignalSet();
  std::vector<void*> released;
  set->OnDataRelease = [&](void* d) { released.push_back(d); };
  TmdfCN* a = root->FindChannel("a");
  TmdfCN* b = root->FindChannel("b");
  set->Add(a);
  set->Add(b);
  set->Add(a);
  ASSERT_EQ(set->GetCount(), 3);
  EXPECT_EQ(set->GetSignalCount(), 2);
  EXPECT_EQ(set->GetSignal(0)->kind, 1);
  EXPECT_EQ(set->GetTimeChannelOf(b), set->GetSignal(0));
  int tag = 7;
  ASSERT_TRUE(set->SetData(set->IndexOf(b), &tag));
  EXPECT_FALSE(set->SetData(3, &tag));
  EXPECT_NEAR(set->LongestDuration, 9.99, 1e-9);
  EXPECT_EQ(set->StepCount, 999);
  EXPECT_TRUE(set->Remove(b));
  EXPECT_EQ(released, (std::vector<void*>{&tag}));
  EXPECT_TRUE(set->Remove(a));
  EXPECT_EQ(set->GetCount(), 0);
  EXPECT_TRUE(set->Groups.empty());
  EXPECT_FALSE(set->Delete(0));
}

namespace {

// A channel's samples of the last read (raw values) with their times.
std::vector<std::pair<double, long double>> Records(TmdfSignalSet& set, TmdfCN* channel) {
  std::vector<std::pair<double, long double>> out;
  const TmdfBufferValues* v = set.FindValues(channel);
  const TmdfBufferValues* t = set.GetTimeValuesOf(channel);
  for (int i = 0; v && t && i < v->count && i < t->count; ++i) out.emplace_back(t->Value(i), v->GetRawValue(i));
  return out;
}

}  // namespace

// A group whose channels all leave the set, through its last data channel
// taking the time channel along or the time channel leaving first: the
// channels added afterwards, of any group, read their own group's records.
TEST(MdfSignalSet, ChannelsAddedAfterAGroupIsEmptiedReadTheirOwnRecords) {
  TMDFReader reader;
  ASSERT_TRUE(reader.OpenFile(std::string(QDEK_SOURCE_DIR) + "/tests/formats/field/three-groups-330.mdf"));
  TmdfRoot* root = reader.GetFile(0);
  std::vector<std::vector<TmdfCN*>> groups;
  for (const auto& dg : root->dataGroups)
    for (const auto& cg : dg->groups) {
      groups.emplace_back();
      for (const auto& c : cg->channels)
        if (c->kind == 0) groups.back().push_back(c.get());
    }
  ASSERT_EQ(groups.size(), 3u);
  const auto readAll = [](TmdfSignalSet& set) {
    set.SetBufferSize(2000);
    set.ReadData(-1, 0, 2000);
  };
  std::map<TmdfCN*, std::vector<std::pair<double, long double>>> fresh;
  for (const auto& g : groups)
    for (TmdfCN* c : g) {
      auto set = reader.CreateSignalSet();
      set->Add(c);
      readAll(*set);
      fresh[c] = Records(*set, c);
      ASSERT_FALSE(fresh[c].empty());
    }
  for (size_t emptied = 0; emptied < groups.size(); ++emptied)
    for (bool timeFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << "group " << emptied << (timeFirst ? ", time channel first" : ""));
      auto set = reader.CreateSignalSet();
      // Every group's channels but its last; the emptied group's all.
      for (size_t g = 0; g < groups.size(); ++g)
        for (size_t i = 0; i + (g == emptied ? 0 : 1) < groups[g].size(); ++i) set->Add(groups[g][i]);
      if (timeFirst) {
        EXPECT_TRUE(set->Remove(groups[emptied][0]->Group()->timeChannel));
      }
      for (TmdfCN* c : groups[emptied]) EXPECT_TRUE(set->Remove(c));
      EXPECT_EQ(set->Groups.size(), groups.size() - 1);
      for (TmdfCN* c : set->Channels) EXPECT_NE(c->Group(), groups[emptied][0]->Group());
      for (size_t g = 0; g < groups.size(); ++g) set->Add(g == emptied ? groups[g][0] : groups[g].back());
      EXPECT_EQ(set->Groups.size(), groups.size());
      for (const auto& list : set->Groups)
        for (TmdfCN* c : list) EXPECT_EQ(c->Group(), list.front()->Group()) << c->name;
      readAll(*set);
      for (const auto& g : groups)
        for (TmdfCN* c : g)
          if (set->Contains(c)) {
            EXPECT_EQ(Records(*set, c), fresh[c]) << c->name;
          }
    }
}

namespace {

// Two field files of three groups each (the same names in both).
struct TwoFieldFiles {
  TMDFReader reader;
  std::vector<TmdfCN*> all;  // every channel, time channels included
  bool Open() {
    for (const char* name : {"three-groups-330.mdf", "three-groups-320.mdf"})
      if (!reader.OpenFile(std::string(QDEK_SOURCE_DIR) + "/tests/formats/field/" + name)) return false;
    for (int f = 0; f < reader.GetCount(); ++f)
      for (const auto& dg : reader.GetFile(f)->dataGroups)
        for (const auto& cg : dg->groups)
          for (const auto& c : cg->channels) all.push_back(c.get());
    return true;
  }
};

// The set's order as the steps of Add lay it down: walking the set for the
// first channel of the group whose start offset is smaller, the group's list
// by the first entry with a smaller one.
struct AddModel {
  std::vector<TmdfCN*> channels;
  std::vector<std::vector<TmdfCN*>> groups;
  bool Has(TmdfCN* c) const { return std::find(channels.begin(), channels.end(), c) != channels.end(); }
  void Add(TmdfCN* c) {
    if (Has(c)) return;
    TmdfCN* time = c->Group()->timeChannel;
    bool placed = false;
    for (size_t i = 0; i < channels.size(); ++i) {
      TmdfCN* q = channels[i];
      if (q->Group() != c->Group()) continue;
      if (c->kind == 0 && time) {
        Add(time);
        i = size_t(std::find(channels.begin(), channels.end(), q) - channels.begin());
      }
      if (c->startOffset > q->startOffset) {
        channels.insert(channels.begin() + long(i) + 1, c);
        placed = true;
        break;
      }
    }
    if (!placed) {
      if (time && time != c && !Has(time)) channels.push_back(time);
      channels.push_back(c);
    }
    auto list = std::find_if(groups.begin(), groups.end(), [&](const auto& l) { return l[0]->Group() == c->Group(); });
    if (list == groups.end()) {
      groups.emplace_back();
      if (time && time != c) groups.back().push_back(time);
      groups.back().push_back(c);
    } else if (std::find(list->begin(), list->end(), c) == list->end()) {
      auto at =
          std::find_if(list->begin(), list->end(), [&](const TmdfCN* e) { return e->startOffset < c->startOffset; });
      list->insert(at == list->end() ? at : at + 1, c);
    }
  }
};

}  // namespace

// Channels added in any order, time channels among them, take the places the
// steps of Add give them, in the set and in the group lists.
TEST(MdfSignalSet, AddedChannelsTakeThePlacesOfTheAddSteps) {
  TwoFieldFiles files;
  ASSERT_TRUE(files.Open());
  std::mt19937 random(11);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    std::vector<TmdfCN*> order = files.all;
    std::shuffle(order.begin(), order.end(), random);
    order.resize(1 + random() % order.size());
    auto set = files.reader.CreateSignalSet();
    AddModel model;
    for (TmdfCN* c : order) {
      set->Add(c);
      model.Add(c);
      ASSERT_EQ(set->Channels, model.channels);
    }
    EXPECT_EQ(set->Groups, model.groups);
    for (size_t i = 0; i < set->Channels.size(); ++i) ASSERT_EQ(set->IndexOf(set->Channels[i]), int(i));
    // Each data channel whose name a later data channel has, once per name.
    std::vector<TmdfCN*> duplicates;
    for (size_t i = 0; i < model.channels.size(); ++i) {
      TmdfCN* c = model.channels[i];
      const auto same = [&](const TmdfCN* o) { return o->kind == 0 && o->name == c->name; };
      if (c->kind == 0 && std::none_of(duplicates.begin(), duplicates.end(), same) &&
          std::any_of(model.channels.begin() + long(i) + 1, model.channels.end(), same))
        duplicates.push_back(c);
    }
    set->FindDuplicateNames();
    EXPECT_EQ(set->DuplicateNames, duplicates);
  }
}

// Removing many channels at once leaves the set, and hands back the user
// data, as removing them one after another does.
TEST(MdfSignalSet, RemovingManyAtOnceEqualsRemovingEachInTurn) {
  TwoFieldFiles files;
  ASSERT_TRUE(files.Open());
  std::mt19937 random(5);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    std::vector<TmdfCN*> order = files.all;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<TmdfCN*> leaving(order.begin(), order.begin() + long(random() % (order.size() + 1)));
    std::vector<std::vector<void*>> released(2);
    std::vector<std::unique_ptr<TmdfSignalSet>> sets;
    for (int k = 0; k < 2; ++k) {
      sets.push_back(files.reader.CreateSignalSet());
      for (TmdfCN* c : order) sets[k]->Add(c);
      for (int i = 0; i < sets[k]->GetCount(); ++i) sets[k]->SetData(i, sets[k]->GetSignal(i));
      sets[k]->OnDataRelease = [&released, k](void* d) { released[size_t(k)].push_back(d); };
    }
    for (TmdfCN* c : leaving) sets[0]->Remove(c);
    EXPECT_EQ(sets[1]->RemoveChannels(leaving), released[0].size());
    const TmdfSignalSet& each = *sets[0];
    const TmdfSignalSet& once = *sets[1];
    EXPECT_EQ(once.Channels, each.Channels);
    EXPECT_EQ(once.Groups, each.Groups);
    EXPECT_EQ(once.Roots, each.Roots);
    EXPECT_EQ(released[1], released[0]);
    EXPECT_EQ(once.SmallestPeriod, each.SmallestPeriod);
    EXPECT_EQ(once.LongestDuration, each.LongestDuration);
    for (int i = 0; i < once.GetCount(); ++i) {
      ASSERT_EQ(once.GetData(i), once.GetSignal(i));
      ASSERT_EQ(once.IndexOf(once.GetSignal(i)), i);
    }
    // Added back, every channel is in the set again.
    sets[1]->OnDataRelease = nullptr;
    for (TmdfCN* c : leaving) sets[1]->Add(c);
    EXPECT_EQ(sets[1]->GetCount(), int(order.size()));
  }
}

TEST(MdfSignalSet, WindowedReadsThinToAboutThePointsAskedFor) {
  qdektest::TempDir dir;
  TMDFReader reader;
  TmdfRoot* root = Open(reader, dir, Counting());
  ASSERT_NE(root, nullptr);
  auto set = reader.CreateSignalSet();
  TmdfCN* a = root->FindChannel("a");
  set->Add(a);
  set->ReadData(50, 2.0, 4.0);
  TmdfBufferValues* v = set->FindValues(a);
  TmdfBufferValues* t = set->GetTimeValuesOf(a);
  ASSERT_EQ(v->count, 50);
  // Two records before the window to two after it, spread evenly.
  EXPECT_EQ(v->Value(0), 198);
  EXPECT_NEAR(v->Value(49), 398, 4);
  EXPECT_NEAR(t->Value(0), 1.98, 1e-12);
  for (int i = 1; i < v->count; ++i) EXPECT_GT(v->Value(i), v->Value(i - 1));
  // A window wider than the file stops at the last record.
  set->ReadData(100, -50, 5000);
  EXPECT_LE(v->count, 100);
  EXPECT_GE(v->Value(v->count - 1), 990);
  // A positive time shift of 2 s widens the window by 2 s at its start.
  a->TimeShift = 2;
  set->ReadData(50, 4.0, 6.0);
  EXPECT_EQ(v->Value(0), 198);
  a->TimeShift = 0;
  // Record ranges: first record and count; beyond the end nothing.
  set->SetBufferSize(10);
  set->ReadData(-1, 995, 10);
  EXPECT_EQ(v->count, 5);
  set->ReadData(-1, 5000, 10);
  EXPECT_EQ(v->count, 0);
  // A listener that stops at once leaves the buffers unbound.
  bool asked = false;
  set->OnReadProgress = [&](int, bool& stop) { asked = stop = true; };
  set->ReadData(50, 2.0, 4.0);
  EXPECT_TRUE(asked);
  EXPECT_EQ(a->buffer, nullptr);
}

// A read of the records that fails is no run of zero samples: the read stops
// and names the file.
TEST(MdfSignalSet, AFailedReadOfTheRecordsStopsTheReadAndIsReported) {
  qdektest::TempDir dir;
  TMDFReader reader;
  TmdfRoot* root = Open(reader, dir, Counting());
  ASSERT_NE(root, nullptr);
  auto set = reader.CreateSignalSet();
  TmdfCN* a = root->FindChannel("a");
  set->Add(a);
  Messages messages;
  {
    qdektest::FailingReads reads(0);
    set->ReadData(-1, 0, 1000);
  }
  EXPECT_EQ(set->FindValues(a)->count, 0);
  EXPECT_EQ(messages.All(),
            std::vector<std::string>{"E: File named " + root->FileName() + " cannot be read: Input/output error."});
}

// A time offset far larger than the window (typed by the user, or from a
// template) asks a thinned read for a count of records past any buffer: past
// 2^63 its cast is undefined, below that it was cut to 32 bits and the
// buffers took the cut count. The read takes the records from the first one
// on, a step apart, and the buffers grow no larger than those records.
TEST(MdfSignalSet, ThinnedReadsUnderAHugeTimeOffsetStopAtTheRecords) {
  qdektest::TempDir dir;
  TMDFReader reader;
  TmdfRoot* root = Open(reader, dir, Counting());
  ASSERT_NE(root, nullptr);
  auto set = reader.CreateSignalSet();
  TmdfCN* a = root->FindChannel("a");
  set->Add(a);
  const uint32_t buffer = set->BufferSize;
  ASSERT_GE(buffer, 1000u);
  for (const double shift : {1e12, 1e20, -1e20}) {
    a->TimeShift = shift;
    set->ReadData(50, 2.0, 4.0);
    const TmdfBufferValues* v = set->FindValues(a);
    EXPECT_EQ(set->BufferSize, buffer) << shift;
    ASSERT_GE(v->count, 50) << shift;
    for (int i = 1; i < v->count; ++i) EXPECT_GT(v->Value(i), v->Value(i - 1)) << shift;
    EXPECT_GE(v->Value(v->count - 1), 980) << shift;
  }
}

// A time channel of no bits gives each record its number times its rate,
// also when a thinned read skips records between the points it takes.
TEST(MdfSignalSet, AVirtualTimeIsTheRecordsNumberTimesItsRate) {
  qdektest::TempDir dir;
  File f = Counting();
  Channel& time = f.groups[0].groups[0].channels[0];
  time.bits = 0;
  time.rate = 0.01;
  TMDFReader reader;
  TmdfRoot* root = Open(reader, dir, f);
  ASSERT_NE(root, nullptr);
  auto set = reader.CreateSignalSet();
  TmdfCN* a = root->FindChannel("a");
  set->Add(a);
  set->ReadData(50, 2.0, 6.0);
  const TmdfBufferValues* v = set->FindValues(a);
  const TmdfBufferValues* t = set->GetTimeValuesOf(a);
  ASSERT_EQ(v->count, 50);
  ASSERT_EQ(t->count, 50);
  EXPECT_GT(v->Value(1) - v->Value(0), 5);  // records skipped between points
  for (int i = 0; i < v->count; ++i) EXPECT_NEAR(t->Value(i), v->Value(i) * 0.01, 1e-9) << i;
}

// A file leaves the set with its last channel: the laps come from the file
// whose channels the set holds, also after the first file has closed.
TEST(MdfSignalSet, LapsComeFromAFileTheSetStillHolds) {
  qdektest::TempDir dir;
  TMDFReader reader;
  TmdfRoot* first = Open(reader, dir, Counting(), "first.mdf");
  TmdfRoot* second = Open(reader, dir, Counting(), "second.mdf");
  ASSERT_TRUE(first && second);
  TnxLapInfo lap;
  lap.StartTime = 5000;
  lap.EndTime = 6000;
  second->Laps = {lap};
  auto set = reader.CreateSignalSet();
  set->Add(first->FindChannel("a"));
  set->Add(second->FindChannel("b"));
  ASSERT_TRUE(set->Remove(first->FindChannel("a")));
  EXPECT_EQ(set->Roots, std::vector<TmdfRoot*>{second});
  ASSERT_TRUE(reader.CloseFile(first));
  std::vector<std::pair<int, double>> seen;
  set->ReadMethod = mdfrmBuffersAndEvents;
  set->OnReadData = [&](TmdfCN* signal, TmdfCN*, int l) {
    if (signal->kind == 0) seen.emplace_back(l, static_cast<double>(signal->decoderValue));
  };
  set->ReadLaps(-1, 0, 1000);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::make_pair(0, 60000.0 - 500));
  EXPECT_EQ(seen.back(), std::make_pair(0, 60000.0 - 600));
}

TEST(MdfSignalSet, ReadsLapsOfTheFirstFile) {
  qdektest::TempDir dir;
  TMDFReader reader;
  TmdfRoot* root = Open(reader, dir, Counting());
  ASSERT_NE(root, nullptr);
  TnxLapInfo lap1, lap2;
  lap1.StartTime = 1000;
  lap1.EndTime = 2000;
  lap2.StartTime = 5000;
  lap2.EndTime = 6000;
  root->Laps = {lap1, lap2};
  reader.ReadMethod = mdfrmBuffersAndEvents;
  std::vector<std::pair<int, double>> seen;
  reader.OnReadData = [&](TmdfCN* signal, TmdfCN*, int lap) {
    if (signal->kind == 0) seen.emplace_back(lap, static_cast<double>(signal->decoderValue));
  };
  auto set = reader.CreateSignalSet();
  set->Add(root->FindChannel("a"));
  set->ReadLaps(-1, 0, 1000);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::make_pair(0, 100.0));
  EXPECT_EQ(seen.back(), std::make_pair(1, 600.0));
  for (const auto& [lap, value] : seen)
    EXPECT_TRUE(lap == 0 ? value >= 100 && value <= 200 : value >= 500 && value <= 600);
}

TEST(MdfSignalSet, WritesHistoryCachesOncePerChannelAndKind) {
  qdektest::TempDir dir;
  nxUtils.SetTempFolder(dir.path().string() + "/tmp");
  TMDFReader reader;
  TmdfRoot* root = Open(reader, dir, Counting(10));
  ASSERT_NE(root, nullptr);
  TmdfCN* b = root->FindChannel("b");
  std::vector<std::string> names, again;
  reader.BuildHistoryCache(*b, hckMinimum, names);
  ASSERT_EQ(names.size(), 1u);
  reader.BuildHistoryCache(*b, hckMinimum, again);
  EXPECT_EQ(again, names);
  std::string bytes = qdektest::readAll(names[0]);
  ASSERT_EQ(bytes.size(), 10u * 12);
  THistoryCacheRecord last;
  std::memcpy(&last, bytes.data() + 9 * 12, 12);
  uint32_t time = last.Time;
  double value = last.Value;
  EXPECT_EQ(time, 90u);
  EXPECT_EQ(value, 60000 - 9);
  reader.BuildHistoryCache(*b, 7, again);
  EXPECT_TRUE(again.empty());
  reader.DeleteHistoryCaches();
  EXPECT_FALSE(FileExists(names[0]));
  nxUtils.SetTempFolder("");
}

// A group that starts before 0 s: its records before 0 stand at 0 ms in the
// cache, so that the times keep rising for the reader's search; a record
// whose time is NaN is left out.
TEST(MdfSignalSet, HistoryCachesOfTimesBelowZeroKeepRising) {
  qdektest::TempDir dir;
  nxUtils.SetTempFolder(dir.path().string() + "/tmp");
  // 10 Hz from -2.0 s to 0.9 s, v = 10 t; the last record has no time and v = 1000.
  File f;
  f.groups.push_back(
      mdffix::TimedGroup(0.1, 31, {mdffix::Ch("v", 3, 64, 64)}, 16, [](uint32_t r, std::vector<uint8_t>& rec) {
        mdffix::PutF64(rec, 0, r < 30 ? (double(r) - 20) / 10 : NAN);
        mdffix::PutF64(rec, 8, r < 30 ? double(r) - 20 : 1000);
      }));
  TMDFReader reader;
  TmdfRoot* root = Open(reader, dir, f);
  ASSERT_NE(root, nullptr);
  const struct {
    uint8_t kind;
    double at[3];  // at 0.1, 0.5 and 0.9 s
  } cases[] = {
      {hckPlainValue, {1, 5, 9}},
      {hckMaximum, {1, 5, 9}},
      {hckRunningMean, {-9.5, -7.5, -5.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    std::vector<std::string> names;
    reader.BuildHistoryCache(*root->FindChannel("v"), c.kind, names);
    ASSERT_EQ(names.size(), 1u);
    TCacheItemReader cache(nullptr);
    ASSERT_TRUE(cache.Open(names[0]));
    EXPECT_EQ(cache.RecordCount(), 30);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(cache.GetValueAt(0.1 + 0.4 * i), c.at[i]) << i;
  }
  reader.DeleteHistoryCaches();
  nxUtils.SetTempFolder("");
}

TEST(MdfSignalSet, JoinsSameNamedChannelsByTheirFilesTimes) {
  qdektest::TempDir dir;
  TMDFReader reader;
  File late = Counting(5), early = Counting(7);
  late.date = "02:01:2020";
  early.date = "01:01:2020";
  ASSERT_NE(Open(reader, dir, late, "a.mdf"), nullptr);
  ASSERT_NE(Open(reader, dir, early, "b.mdf"), nullptr);
  auto set = reader.CreateSignalSet();
  for (int i = 0; i < 2; ++i) set->Add(reader.GetFile(i)->FindChannel("a"));
  set->ResetJoin();
  set->FindDuplicateNames();
  ASSERT_EQ(set->DuplicateNames.size(), 1u);
  EXPECT_TRUE(set->CanJoin("a"));
  EXPECT_EQ(set->GetJoinedRecordCount("a"), 12);
  set->UpdateJoinedRecordCount("a");
  set->AddFilesOfChannel("a");
  set->SortJoinedFilesByTime();
  set->NumberJoinedFiles();
  set->ChainDuplicateChannels();
  TmdfCN* head = reader.GetFile(1)->FindChannel("a");
  EXPECT_EQ(set->JoinedFiles.front(), reader.GetFile(1));
  EXPECT_TRUE(head->JoinHead);
  EXPECT_EQ(head->NextJoined, reader.GetFile(0)->FindChannel("a"));
  EXPECT_FALSE(head->NextJoined->JoinHead);
  EXPECT_EQ(head->JoinedRecordCount, 12);
}

TEST(MdfReaderContract, NotesLiveBesideTheFileUnlessItIsALocalCopy) {
  qdektest::TempDir dir;
  nxUtils.SetTempFolder(dir.path().string() + "/copies");
  std::vector<std::tuple<std::string, double, std::string>> events;
  {
    TMDFReader reader;
    reader.OnMDFNoteRead = [&](TmdfCN* c, double t, const std::string& n) { events.emplace_back(c->name, t, n); };
    TmdfRoot* root = Open(reader, dir, Counting(3), "run7.mdf");
    ASSERT_NE(root, nullptr);
    root->FindChannel("a")->SetNote(std::string("a=b\rc"), 12.5);
    std::string note;
    root->FindChannel("a")->GetNote(12.5, note);
    EXPECT_EQ(note, "a=b\rc");
  }
  std::string notes = qdektest::readAll(dir.file("run7 notes.ini"));
  EXPECT_NE(notes.find("[Item: a]"), std::string::npos);
  EXPECT_NE(notes.find("Time: 00012.500 sec=a\\eqb\\nc"), std::string::npos) << notes;
  {
    TMDFReader reader;
    reader.OnMDFNoteRead = [&](TmdfCN* c, double t, const std::string& n) { events.emplace_back(c->name, t, n); };
    ASSERT_TRUE(reader.OpenFile(dir.file("run7.mdf")));
    events.clear();
    reader.GetFile(0)->FindChannel("a")->LoadNotes();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_tuple(std::string("a"), 12.5, std::string("a=b\rc")));
  }
  // The same file on a removable drive is read from a copy whose notes vanish.
  SetDriveTypeResolver(
      [&](const std::string& p) { return p.rfind(dir.file("removable"), 0) == 0 ? DRIVE_REMOVABLE : DRIVE_FIXED; });
  ForceDirectories(dir.file("removable"));
  qdektest::writeAll(dir.file("removable/run8.mdf"), mdffix::Build(Counting(3)));
  qdektest::writeAll(dir.file("copies/run8.mdf"), "taken");
  {
    TMDFReader reader;
    ASSERT_TRUE(reader.OpenFile(dir.file("removable/run8.mdf")));
    TmdfRoot* root = reader.FindFile(dir.file("removable/run8.mdf"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->fileNameRead, dir.file("copies/run8 (cached 1).mdf"));
    EXPECT_TRUE(root->IsLocalCopy());
    root->FindChannel("a")->SetNote("gone", 1);
  }
  SetDriveTypeResolver(nullptr);
  EXPECT_FALSE(FileExists(dir.file("removable/run8 notes.ini")));
  EXPECT_FALSE(FileExists(dir.file("copies/run8 (cached 1) notes.ini")));
  nxUtils.SetTempFolder("");
}
