#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "MdfTestSupport.h"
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
