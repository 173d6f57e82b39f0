/*
 * Checks an MDF writer by producing small measurement files in temporary folders and examining the
 * result. Records reach the writer by three routes: a joined signal set taken from opened source
 * files, producer events that hand over one channel's bytes for one record, or column cache files.
 * MDF 3 output is mostly read back through the reader, MDF 4 output through a separate block
 * walker, and text encodings by searching the raw bytes. On the event route, signals are added
 * first, handlers are set next and the groups are written last; the first channel of a group
 * delivers the eight time bytes ahead of its own value.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "FailingReads.h"
#include "Mdf4Walker.h"
#include "MdfTestSupport.h"
#include "formats/MdfConversion.h"
#include "formats/MdfWriter.h"
#include "platform/DateTime.h"
#include "platform/Files.h"

using mdffix::Channel;
using mdffix::File;
using mdftest::AllValues;
using mdftest::Messages;
using mdftest::Open;

namespace {

using mdffix::Ch;

// Records of 0.1 s: a linear u16 with units, a big-endian s16 and a text table.
File SourceFile(uint32_t records, double start, bool bigEndian = false) {
  File f;
  f.version = 330;
  f.bigEndian = bigEndian;
  Channel lin = Ch("speed", 0, 64, 16);
  mdffix::Conversion cc;
  cc.type = 0;
  cc.units = "km/h";
  // Offset first, then factor: raw 102 becomes 1.5 + 0.25 * 102 = 27.
  cc.params = {1.5, 0.25};
  lin.conversion = cc;
  Channel table = Ch("gear", 0, 96, 8);
  mdffix::Conversion texts;
  texts.type = 11;
  texts.texts = {{0, "N"}, {1, "D"}};
  table.conversion = texts;
  // The group starts with a time channel ahead of the three listed here, so tests that edit a
  // source file find "speed" at index 1, "torque" at 2 and "gear" at 3.
  f.groups.push_back(mdffix::TimedGroup(
      0.1, records, {lin, Ch("torque", 10, 80, 16), table}, 13, [=](uint32_t r, std::vector<uint8_t>& rec) {
        // The time fills bytes 0 to 7. The values follow at bits 64, 80 and 96, and the last one
        // ends at bit 104, which is the record length of 13 bytes given above.
        mdffix::PutF64(rec, 0, start + r * 0.1, bigEndian);
        mdffix::PutBits(rec, 64, 16, 100 + r, bigEndian);
        // Big-endian whatever bigEndian says, because this channel's type fixes its byte order. A
        // little-endian file therefore mixes both orders in one record. Record 0 holds -5 and
        // record 1 holds -6.
        mdffix::PutBits(rec, 80, 16, static_cast<uint16_t>(-5 - static_cast<int>(r)), true);
        // Alternates between the two table keys: even records read "N", odd ones "D".
        mdffix::PutBits(rec, 96, 8, r % 2, bigEndian);
      }));
  return f;
}

// Looks the channel up by name and returns its values over the whole file. A null root or an
// unknown name gives an empty list instead of a null dereference, so check the size where an empty
// result must not pass.
std::vector<double> Values(TMDFReader& reader, TmdfRoot* root, const std::string& name) {
  TmdfCN* c = root ? root->FindChannel(name) : nullptr;
  return c ? AllValues(reader, c) : std::vector<double>{};
}

// The set's joining steps as the converter runs them before every export.
void Join(TmdfSignalSet& set) {
  // The order matters: the loop below needs the names that FindDuplicateNames collects, and the
  // files have to be sorted before they are numbered so that the numbers follow time.
  set.ResetJoin();
  set.FindDuplicateNames();
  for (TmdfCN* d : set.DuplicateNames)
    if (set.CanJoin(d->name)) {
      // Both calls work on one name at a time. A name that CanJoin refuses contributes neither a
      // record count nor files to the join.
      set.UpdateJoinedRecordCount(d->name);
      set.AddFilesOfChannel(d->name);
    }
  set.SortJoinedFilesByTime();
  set.NumberJoinedFiles();
  set.ChainDuplicateChannels();
}

}  // namespace

// Covers four combinations, two MDF 3 versions times two source byte orders. The comparison is
// between physical values, so the exported file may store its records differently as long as the
// same numbers come out.
TEST(MdfWriter, ExportsASetToMdf3AndReadsItBackEqual) {
  for (auto version : {mdfwv300, mdfwv320}) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(std::to_string(version) + (bigEndian ? " big endian source" : ""));
      qdektest::TempDir dir;
      // Not passed to the reader or the writer, yet it collects what they report, so it has to
      // exist before they run. Its dump explains a failed assertion.
      Messages m;
      TMDFReader reader;
      TmdfRoot* root = Open(reader, dir, SourceFile(6, 0, bigEndian));
      ASSERT_NE(root, nullptr) << m.Dump();
      auto set = reader.CreateSignalSet();
      // The time channel has another kind and stays out of the set. The export still has to
      // contain "time", which is compared with the source further down.
      for (TmdfCN* c : root->channels)
        if (c->kind == 0) set->Add(c);
      Join(*set);
      TMDFWriter writer;
      writer.SetExportVersion(version);
      // NaN as the start means no time window: the whole set is exported and the end value of 0
      // plays no part.
      ASSERT_TRUE(writer.ExportSignalSet(dir.file("out.mdf"), *set, std::nan(""), 0)) << m.Dump();
      TMDFReader back;
      ASSERT_TRUE(back.OpenFile(dir.file("out.mdf"))) << m.Dump();
      TmdfRoot* out = back.GetFile(0);
      EXPECT_EQ(out->id->versionNumber, version == mdfwv320 ? 320 : 300);
      for (const char* name : {"speed", "torque"}) EXPECT_EQ(Values(back, out, name), Values(reader, root, name));
      EXPECT_EQ(out->FindChannel("speed")->units, "km/h");
      EXPECT_EQ(Values(back, out, "time"), Values(reader, root, "time"));
      auto gear = back.CreateSignalSet();
      gear->Add(out->FindChannel("gear"));
      // Reads the six records from record 0 on. Text conversions are checked through the set,
      // since Values returns numbers only.
      gear->ReadData(-1, 0, 6);
      // Record 3 has the raw value 3 % 2 = 1, which the table maps to "D".
      EXPECT_EQ(gear->FindValues(out->FindChannel("gear"))->physTexts[3], "D");
      EXPECT_EQ(out->dataGroups.size(), 1u);
      // The writer derives this text from the sampling interval of 0.1 s.
      EXPECT_EQ(out->dataGroups[0]->groups[0]->GetComment(), "100ms sampling rate synchronized.");
    }
  }
}

// Opens the files out of order (c, a, b), so the right result depends on sorting by their dates.
// Every file starts at 0 s, which means that the joined times have to be shifted by the writer.
TEST(MdfWriter, JoinsFilesInTimeOrderAndKeepsWindowedTimes) {
  qdektest::TempDir dir;
  Messages m;
  TMDFReader reader;
  // Three files of 5 records each; the second lacks "torque" for its records.
  File a = SourceFile(5, 0), b = SourceFile(5, 0), c = SourceFile(5, 0);
  a.date = "01:01:2020";
  b.date = "02:01:2020";
  c.date = "03:01:2020";
  // Index 2 is "torque", because the time channel comes first.
  b.groups[0].groups[0].channels.erase(b.groups[0].groups[0].channels.begin() + 2);
  ASSERT_NE(Open(reader, dir, c, "c.mdf"), nullptr);
  ASSERT_NE(Open(reader, dir, a, "a.mdf"), nullptr);
  ASSERT_NE(Open(reader, dir, b, "b.mdf"), nullptr);
  auto set = reader.CreateSignalSet();
  for (int i = 0; i < reader.GetCount(); ++i)
    for (TmdfCN* ch : reader.GetFile(i)->channels)
      if (ch->kind == 0 && ch->name != "gear") set->Add(ch);
  Join(*set);
  ASSERT_EQ(set->JoinedFiles.size(), 3u);
  TMDFWriter writer;
  ASSERT_TRUE(writer.ExportSignalSet(dir.file("all.mdf"), *set, std::nan(""), 0)) << m.Dump();
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(dir.file("all.mdf"))) << m.Dump();
  TmdfRoot* out = back.GetFile(0);
  std::vector<double> times = Values(back, out, "time");
  ASSERT_EQ(times.size(), 15u);
  // Each file's times continue after the last time of the file before.
  EXPECT_NEAR(times[5], 0.4 + 0.0, 1e-12);
  EXPECT_NEAR(times[10], 0.8, 1e-12);
  EXPECT_NEAR(times[14], 1.2, 1e-12);
  std::vector<double> speed = Values(back, out, "speed");
  ASSERT_EQ(speed.size(), 15u);
  // Index 7 is the third record of the second file. Its raw value is 100 + 2, giving 27.
  EXPECT_EQ(speed[7], 1.5 + 0.25 * 102);
  // "torque" exists in two of the files only: its chain is shorter and it
  // gets a group of its own whose times run on across both files.
  EXPECT_EQ(Values(back, out, "torque"), (std::vector<double>{-5, -6, -7, -8, -9, -5, -6, -7, -8, -9}));
  EXPECT_EQ(out->FindChannel("torque")->Group()->recordCount, 10u);

  // Told to share the longer chain's group, the records it lacks are zero
  // and every record keeps its size.
  set->SetJoinedRecordCount("torque", 15);
  TMDFWriter shared;
  ASSERT_TRUE(shared.ExportSignalSet(dir.file("shared.mdf"), *set, std::nan(""), 0)) << m.Dump();
  TMDFReader sharedBack;
  ASSERT_TRUE(sharedBack.OpenFile(dir.file("shared.mdf")));
  TmdfRoot* one = sharedBack.GetFile(0);
  ASSERT_EQ(one->dataGroups.size(), 1u);
  // The chain is written without regard to the missing file: the third file's values fill records
  // 5 to 9, and the zeros end up in records 10 to 14.
  EXPECT_EQ(Values(sharedBack, one, "torque"),
            (std::vector<double>{-5, -6, -7, -8, -9, -5, -6, -7, -8, -9, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Values(sharedBack, one, "speed").size(), 15u);
  // Recomputes the count from the files and so replaces the forced 15 before the set is exported
  // again.
  set->UpdateJoinedRecordCount("torque");

  // A window keeps only its records and counts their times from its start.
  TMDFWriter windowed;
  // Both ends of the window are inclusive. It takes 0.5, 0.6, 0.7 and 0.8 from the second file and
  // 0.8, 0.9 and 1.0 from the third, seven records in all, and 0.5 is subtracted from each time.
  ASSERT_TRUE(windowed.ExportSignalSet(dir.file("win.mdf"), *set, 0.5, 1.0)) << m.Dump();
  TMDFReader win;
  ASSERT_TRUE(win.OpenFile(dir.file("win.mdf")));
  std::vector<double> wt = Values(win, win.GetFile(0), "time");
  // The files meet at 0.4 and 0.8, which each occur twice.
  ASSERT_EQ(wt.size(), 7u);
  EXPECT_NEAR(wt.front(), 0.0, 1e-12);
  EXPECT_NEAR(wt.back(), 0.5, 1e-12);
}

// Drives two groups of different rates through the events. The first ends because its producer
// says stop, the second because a record has the wrong length; the write as a whole still succeeds
// and keeps the complete records.
TEST(MdfWriter, PullsRecordsThroughEventsAndStopsAGroupAtAWrongLength) {
  qdektest::TempDir dir;
  Messages m;
  TMDFWriter writer;
  writer.SetProgramIdentifier("ABCDEFGHIJ");
  // The identifier is fixed at eight characters: longer text is cut, shorter text is filled up
  // with blanks.
  EXPECT_EQ(writer.ProgramIdentifier(), "ABCDEFGH");
  writer.SetProgramIdentifier("ABC");
  EXPECT_EQ(writer.ProgramIdentifier(), "ABC     ");
  writer.SetExportVersion(mdfwv320);
  writer.RecordingTime = EncodeDateTime(2021, 6, 1, 12, 0, 0, 0);
  ASSERT_TRUE(writer.CreateFile(dir.file("ev.mdf")));
  std::string longName(40, 'n');
  TmdfCN* a = writer.AddSignal(longName, "", "", "", "", 0, 0, 16, 2, mdfUnsigned, 0.01, false, 0, 0, 0);
  TmdfCN* b = writer.AddSignal("b", "", "", "", "", 0, 0, 8, 1, mdfSigned, 0.01, false, 0, 0, 0);
  TmdfCN* c = writer.AddSignal("c", "", "", "", "", 0, 0, 32, 4, mdfSingle, 0.02, false, 0, 0, 0);
  // The two signals at 0.01 s share a group, while the one at 0.02 s opens a second.
  ASSERT_EQ(writer.DataGroups.size(), 2u);
  // The first signal takes two bytes, so "b" starts at byte 2. The eight time bytes are not
  // counted in this offset.
  EXPECT_EQ(b->additionalOffset, 2);
  EXPECT_EQ(writer.DataGroups[0]->groups[0]->commentText, "10ms sampling rate synchronized.");
  int asked = 0;
  writer.OnBeforeWriteData = [&](TmdfDG* dg, uint32_t id, bool& stop) {
    ++asked;
    // Record numbers start at 1, and the question comes before the record is written. Stopping at
    // id 4 leaves three records in the first group. The limit of 100 for the second group is not
    // meant to be reached.
    stop = id > (dg->index == 0 ? 3u : 100u);
  };
  writer.OnWriteData = [&](TmdfCN* ch, uint32_t id, std::vector<uint8_t>& data) {
    double t = id * 0.01;
    if (ch == a) {
      // Eight bytes of time and two of value, since this is the first channel of its group. The
      // next channel adds its single byte only.
      data.resize(10);
      std::memcpy(data.data(), &t, 8);
      uint16_t v = static_cast<uint16_t>(id * 7);
      std::memcpy(data.data() + 8, &v, 2);
    } else if (ch == b) {
      // Two's complement in one byte: id 1 is stored as 0xFF and reads back as -1.
      data = {static_cast<uint8_t>(-static_cast<int>(id))};
    } else if (ch == c) {
      // The second group's producer gives one byte short from record 3 on.
      data.resize(id >= 3 ? 11 : 12);
      std::memcpy(data.data(), &t, 8);
    }
  };
  // Runs after the records of a group and sets its final period. For the second group, index 1,
  // that is 0.02, the sampling rate read back at the end.
  writer.OnFinishWritingDataGroup = [](TmdfDG* dg) { dg->groups[0]->period = 0.01 * (dg->index + 1); };
  // A wrong record length is reported and ends that group, but it does not make the write fail.
  ASSERT_TRUE(writer.WriteDataGroups()) << m.Dump();
  // Had the second group gone on past its bad record, its producer would have been asked about 100
  // times.
  EXPECT_LT(asked, 20);
  EXPECT_TRUE(m.Has("E: Record 3 of data group 2 has 11 bytes instead of 12.")) << m.Dump();
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(dir.file("ev.mdf"))) << m.Dump();
  TmdfRoot* out = back.GetFile(0);
  EXPECT_EQ(out->hd->dgCount, 2);
  EXPECT_EQ(out->id->programId, "ABC     ");
  EXPECT_EQ(out->hd->date, std::string("01:06:2021"));
  // The name of 40 characters comes back cut to 31, as the name field of an MDF 3 channel has 32
  // bytes including the closing zero.
  TmdfCN* na = out->FindChannel(longName.substr(0, 31));
  ASSERT_NE(na, nullptr);
  EXPECT_EQ(AllValues(back, na), (std::vector<double>{7, 14, 21}));
  EXPECT_EQ(AllValues(back, out->FindChannel("b")), (std::vector<double>{-1, -2, -3}));
  // Record 3 is the first short one, so records 1 and 2 remain.
  EXPECT_EQ(out->FindChannel("c")->Group()->recordCount, 2u);
  EXPECT_DOUBLE_EQ(out->FindChannel("c")->samplingRate, 0.02);
}

// Records wider than the bit offset of a channel block can count (8,192
// bytes): the channels past it give their byte position as the additional
// byte offset, and every channel reads its own values back.
TEST(MdfWriter, ChannelsPastTheEightKilobyteOfARecordReadTheirOwnValues) {
  // Gives every channel its own numbers while there are at most ten records: channel 1022 holds
  // 10220, 10221 and so on. A channel read from a neighbour's position is thus noticed.
  const auto value = [](size_t channel, uint32_t record) { return channel * 10.0 + record; };
  const auto check = [&](const std::string& path, const std::vector<size_t>& channels, uint32_t records) {
    Messages m;
    TMDFReader back;
    ASSERT_TRUE(back.OpenFile(path)) << m.Dump();
    TmdfRoot* out = back.GetFile(0);
    for (size_t k : channels) {
      SCOPED_TRACE("c" + std::to_string(k));
      const std::vector<double> got = Values(back, out, "c" + std::to_string(k));
      ASSERT_EQ(got.size(), records);
      for (uint32_t r = 0; r < records; ++r) EXPECT_EQ(got[r], value(k, r));
    }
    // The values alone are not enough; reading has to raise no message either.
    EXPECT_TRUE(m.Empty()) << m.Dump();
  };
  qdektest::TempDir dir;
  // Pulled through the events: 1,100 doubles at one rate.
  {
    TMDFWriter writer;
    ASSERT_TRUE(writer.CreateFile(dir.file("wide.mdf")));
    std::vector<TmdfCN*> channels;
    // With the time, the record has 8 + 1100 * 8 = 8808 bytes.
    for (size_t k = 0; k < 1100; ++k)
      channels.push_back(
          writer.AddSignal("c" + std::to_string(k), "", "", "", "", 0, 0, 64, 8, mdfDouble, 0.01, false, 0, 0, 0));
    ASSERT_EQ(writer.DataGroups.size(), 1u);
    writer.OnBeforeWriteData = [](TmdfDG*, uint32_t id, bool& stop) { stop = id > 3; };
    writer.OnWriteData = [&](TmdfCN* ch, uint32_t id, std::vector<uint8_t>& data) {
      const size_t k = size_t(std::find(channels.begin(), channels.end(), ch) - channels.begin());
      const double t = (id - 1) * 0.01, v = value(k, id - 1);
      data.clear();
      // Only the first channel carries the time. Adding it to another channel would make the
      // record longer than the group expects.
      if (k == 0)
        data.insert(data.end(), reinterpret_cast<const uint8_t*>(&t), reinterpret_cast<const uint8_t*>(&t) + 8);
      data.insert(data.end(), reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 8);
    };
    ASSERT_TRUE(writer.WriteDataGroups());
    // Channel 1022 is the last whose bit offset fits into 16 bits and 1023 the first that does
    // not: it starts at byte 8 + 1023 * 8 = 8192, which is bit 65536. The others sample both ends
    // and the middle of the range beyond.
    check(dir.file("wide.mdf"), {0, 1022, 1023, 1050, 1099}, 3);
    // Channels that fit keep the start offset alone.
    TMDFReader back;
    ASSERT_TRUE(back.OpenFile(dir.file("wide.mdf")));
    EXPECT_EQ(back.GetFile(0)->FindChannel("c1022")->additionalOffset, 0);
    // Byte 8184, or bit 65472, is still below the limit of 65535.
    EXPECT_EQ(back.GetFile(0)->FindChannel("c1022")->startOffset, 8 * (8 + 1022 * 8));
  }
  // Exported from two files of 600 doubles each, joined into one record.
  {
    TMDFReader reader;
    auto set = reader.CreateSignalSet();
    for (size_t f = 0; f < 2; ++f) {
      std::vector<Channel> doubles;
      for (size_t k = 0; k < 600; ++k)
        doubles.push_back(Ch("c" + std::to_string(f * 600 + k), 3, uint16_t(64 + 64 * k), 64));
      File file;
      file.groups.push_back(
          mdffix::TimedGroup(0.01, 4, doubles, 8 + 600 * 8, [&](uint32_t r, std::vector<uint8_t>& rec) {
            for (size_t k = 0; k < 600; ++k) mdffix::PutF64(rec, unsigned(8 + 8 * k), value(f * 600 + k, r));
          }));
      TmdfRoot* root = Open(reader, dir, file, "part" + std::to_string(f) + ".mdf");
      ASSERT_NE(root, nullptr);
      for (TmdfCN* c : root->channels)
        if (c->kind == 0) set->Add(c);
    }
    Join(*set);
    TMDFWriter writer;
    ASSERT_TRUE(writer.ExportSignalSet(dir.file("joined.mdf"), *set, std::nan(""), 0));
    // Same rate and same record count put the channels of both files into one group, which is what
    // makes the record wide enough for this test.
    ASSERT_EQ(writer.DataGroups.size(), 1u);
    check(dir.file("joined.mdf"), {0, 1022, 1023, 1050, 1199}, 4);
  }
}

// MDF 3 texts are single-byte (Windows-1252): "°C" is the bytes B0 43. The
// writer turns every text it is given (UTF-8) into them, the reader turns
// them back; MDF 4 keeps UTF-8.
TEST(MdfWriter, Mdf3TextsAreSingleByteAndComeBackAsTheyWere) {
  qdektest::TempDir dir;
  Messages m;
  // Writes the same signals and texts in either format, so that the two files differ only in how
  // the format stores them.
  const auto write = [&](const std::string& path, bool mdf4) {
    TMDFWriter writer;
    writer.SetAuthor("J\u00f6rg");
    // The arrow has no place in Windows-1252 and is expected back as "?" from MDF 3, whereas the
    // euro sign has one, the byte 80.
    writer.Comment = "Gr\u00fc\u00dfe \u2192 \u20ac";
    if (!(mdf4 ? writer.CreateMdf4File(path) : writer.CreateFile(path))) return false;
    TmdfCN* a =
        writer.AddSignal("Temperatur \u00e4", "", "", "W\u00e4rme", "", 0, 0, 16, 2, mdfUnsigned, 0.1, false, 0, 0, 0);
    TmdfCC* cc = a->CreateConversion(false, "\u00b0C", 0, 0, 0);
    cc->SetLinearParameters(0, 1);
    if (mdf4) cc->BuildMdf4Linear(0, 1);
    TmdfCN* b = writer.AddSignal("Stufe", "", "", "", "", 0, 0, 8, 1, mdfUnsigned, 0.1, false, 0, 0, 0);
    TmdfCC* texts = b->CreateConversion(false, "", 0, 0, 8);
    texts->AddTextTableEntry({1, "hei\u00df"});
    writer.OnBeforeWriteData = [](TmdfDG*, uint32_t id, bool& stop) { stop = id > 2; };
    writer.OnWriteData = [&](TmdfCN* ch, uint32_t id, std::vector<uint8_t>& data) {
      const double t = (id - 1) * 0.1;
      data.clear();
      if (ch == a) data.assign(reinterpret_cast<const uint8_t*>(&t), reinterpret_cast<const uint8_t*>(&t) + 8);
      // Both channels deliver the raw value 1. The first adds a zero as the high byte of its
      // 16-bit little-endian value; for the second, 1 is the key of its text.
      data.push_back(1);
      if (ch == a) data.push_back(0);
    };
    return mdf4 ? writer.WriteMdf4DataGroups() : writer.WriteDataGroups();
  };
  ASSERT_TRUE(write(dir.file("t.mdf"), false)) << m.Dump();
  const std::string bytes = qdektest::readAll(dir.file("t.mdf"));
  // Searches the whole file. The explicit lengths in the calls below are needed because a zero
  // byte would otherwise end the text.
  const auto holds = [&](const std::string& part) { return bytes.find(part) != std::string::npos; };
  EXPECT_TRUE(holds(std::string("Temperatur \xE4\0", 12)));
  EXPECT_TRUE(holds(std::string("W\xE4rme\0", 6)));
  // The unit field has 20 bytes, filled up with zeros. The literal is split after B0 because "C"
  // is a hexadecimal digit too and would be taken into the escape.
  EXPECT_TRUE(
      holds(std::string("\xB0"
                        "C\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                        20)));
  EXPECT_TRUE(holds(std::string("hei\xDF\0", 5)));
  // The author field has 32 bytes, here four of text and 28 blanks. The blanks are kept when the
  // file is read back.
  EXPECT_TRUE(holds("J\xF6rg" + std::string(28, ' ')));
  EXPECT_TRUE(
      holds(std::string("Gr\xFC\xDF"
                        "e ? \x80\0",
                        10)));
  // C2 B0 is the degree sign in UTF-8, and C3 leads the umlauts and the sharp s. The search covers
  // binary data as well, so a new sample value or offset that contains the byte C3 would fail it.
  EXPECT_FALSE(holds("\xC2\xB0") || holds("\xC3"));
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(dir.file("t.mdf"))) << m.Dump();
  TmdfRoot* out = back.GetFile(0);
  TmdfCN* a = out->FindChannel("Temperatur \u00e4");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->units, "\u00b0C");
  EXPECT_EQ(a->description, "W\u00e4rme");
  EXPECT_EQ(out->hd->author, "J\u00f6rg" + std::string(28, ' '));
  EXPECT_EQ(out->hd->GetComment(), "Gr\u00fc\u00dfe ? \u20ac");
  auto set = back.CreateSignalSet();
  TmdfCN* b = out->FindChannel("Stufe");
  set->Add(b);
  set->ReadData(-1, 0, 2);
  EXPECT_EQ(set->FindValues(b)->physTexts[0], "hei\u00df");

  // MDF 4 keeps the UTF-8 bytes.
  ASSERT_TRUE(write(dir.file("t.mf4"), true)) << m.Dump();
  const mdf4walk::File f = mdf4walk::Walk(qdektest::readAll(dir.file("t.mf4")));
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.groups.size(), 1u);
  // The time channel comes first, which puts the two signals at 1 and 2.
  ASSERT_EQ(f.groups[0].channels.size(), 3u);
  EXPECT_EQ(f.groups[0].channels[1].name, "Temperatur \u00e4");
  EXPECT_EQ(f.groups[0].channels[1].unit, "\u00b0C");
  EXPECT_EQ(f.groups[0].channels[2].ccTexts.at(0), "hei\u00df");
}

// Files of other tools hold single-byte texts, files this program wrote
// before held UTF-8: both read as UTF-8, and an export of either writes
// them single-byte.
TEST(MdfWriter, SingleByteAndEarlierUtf8TextsReadAlikeAndExportSingleByte) {
  for (const char* units : {"\xB0"
                            "C",
                            "\xC2\xB0"
                            "C"}) {
    SCOPED_TRACE(units);
    qdektest::TempDir dir;
    Messages m;
    File source = SourceFile(3, 0);
    // Selects the encoding of the other two texts, so that one source file uses a single encoding
    // throughout.
    const bool single = std::string(units) ==
                        "\xB0"
                        "C";
    source.groups[0].groups[0].channels[1].conversion->units = units;
    source.groups[0].groups[0].channels[1].name = single ? "Druck \xE4" : "Druck \xC3\xA4";
    // The text for key 0 is a sharp s in one encoding or the other. Records 0 and 2 use it.
    source.groups[0].groups[0].channels[3].conversion->texts = {{0, single ? "\xDF" : "\xC3\x9F"}, {1, "D"}};
    TMDFReader reader;
    TmdfRoot* root = Open(reader, dir, source);
    ASSERT_NE(root, nullptr) << m.Dump();
    // The lookup uses UTF-8 for both sources, because names are converted when the file is opened.
    TmdfCN* speed = root->FindChannel("Druck \u00e4");
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->units, "\u00b0C");
    auto set = reader.CreateSignalSet();
    for (TmdfCN* c : root->channels)
      if (c->kind == 0) set->Add(c);
    Join(*set);
    TMDFWriter writer;
    ASSERT_TRUE(writer.ExportSignalSet(dir.file("out.mdf"), *set, std::nan(""), 0)) << m.Dump();
    const std::string bytes = qdektest::readAll(dir.file("out.mdf"));
    EXPECT_NE(bytes.find(std::string("\xB0"
                                     "C\0",
                                     3)),
              std::string::npos);
    EXPECT_NE(bytes.find(std::string("Druck \xE4\0", 8)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\xDF\0", 2)), std::string::npos);
    EXPECT_EQ(bytes.find("\xC2\xB0"), std::string::npos);
  }
}

TEST(MdfWriter, TimeStampsFollowTheZoneAndDaylightSettings) {
  TMDFWriter writer;
  writer.SetTimeZone(60, true);
  double oneAm = EncodeDateTime(1970, 1, 1, 1, 0, 0, 0);
  // One o'clock in a zone 60 minutes ahead of UTC is midnight UTC, the start of the epoch.
  EXPECT_EQ(writer.Mdf3TimeStamp(oneAm), 0u);
  // MDF 4 keeps UTC: one hour of zone and one of daylight saving before local time.
  double local = EncodeDateTime(2021, 6, 1, 12, 0, 0, 0);
  // Twelve o'clock less two hours (7,200,000 ms) is 10:00 UTC, and the factor of 1,000,000 turns
  // milliseconds into nanoseconds.
  EXPECT_EQ(writer.Mdf4TimeStamp(local), static_cast<uint64_t>(DateTimeToUnixMs(local) - 7200000) * 1000000u);
}

// Checks the block layout, a value that does not start on a byte boundary, the time fields and the
// XML history, using the walker so that an error shared by writer and reader cannot hide.
TEST(MdfWriter, WritesMdf4WithAlignedBlocksAndAWellFormedHistory) {
  qdektest::TempDir dir;
  Messages m;
  TMDFWriter writer;
  writer.SetTimeZone(60, true);
  writer.RecordingTime = EncodeDateTime(2021, 6, 1, 12, 0, 0, 0);
  // Replaces the clock, so the output does not depend on when the test runs.
  writer.Now = [] { return EncodeDateTime(2022, 1, 2, 3, 4, 5, 0); };
  // This text and the comment below contain the characters that XML has to escape, and both are
  // given to the writer ahead of the history.
  writer.SetAuthor("R&D <lab>");
  writer.Comment = "a \"quoted\" & 'odd' <comment>";
  ASSERT_TRUE(writer.CreateMdf4File(dir.file("f.mf4")));
  // Starts at bit 2 and has 12 bits in two bytes. The producer therefore shifts its raw value left
  // by two.
  TmdfCN* a = writer.AddSignal("a", "", "", "", "volts", 0, 2, 12, 2, mdfUnsigned, 0.5, false, 0, 0, 0);
  TmdfCC* cc = a->CreateConversion(false, "V", 0, 0, 0);
  cc->BuildMdf4Linear(-1, 0.5);
  writer.AddSignal("b", "", "", "", "", 0, 0, 8, 1, mdfSigned, 0.5, false, 0, 0, 0);
  writer.OnBeforeWriteData = [](TmdfDG*, uint32_t id, bool& stop) { stop = id > 3; };
  writer.OnWriteData = [&](TmdfCN* ch, uint32_t id, std::vector<uint8_t>& data) {
    if (ch == a) {
      double t = (id - 1) * 0.5;
      data.resize(10);
      std::memcpy(data.data(), &t, 8);
      uint16_t v = static_cast<uint16_t>((100 * id) << 2);
      std::memcpy(data.data() + 8, &v, 2);
    } else {
      data = {static_cast<uint8_t>(-static_cast<int>(id))};
    }
  };
  ASSERT_TRUE(writer.WriteMdf4DataGroups()) << m.Dump();
  std::string bytes = qdektest::readAll(dir.file("f.mf4"));
  mdf4walk::File f = mdf4walk::Walk(bytes);
  ASSERT_EQ(f.error, "");
  // The identification block of 64 bytes and the header block of 104 put the file history at 168.
  // That block takes 56 bytes, so its text begins at 224.
  EXPECT_EQ(f.fileHistoryAt, 168u);
  EXPECT_EQ(f.historyAt, 224u);
  EXPECT_EQ(f.startTime, static_cast<uint64_t>(DateTimeToUnixMs(writer.RecordingTime) - 7200000) * 1000000u);
  EXPECT_EQ(f.zoneMinutes, 60);
  EXPECT_EQ(f.dstMinutes, 60);
  EXPECT_EQ(f.timeFlags, 2);
  ASSERT_EQ(f.groups.size(), 1u);
  const auto& g = f.groups[0];
  EXPECT_EQ(g.records, 3u);
  // Eight bytes of time, two for "a" and one for "b".
  EXPECT_EQ(g.dataBytes, 11u);
  // The three records take 33 bytes, so reaching a multiple of eight depends on padding.
  EXPECT_EQ(bytes.size() % 8, 0u);
  ASSERT_EQ(g.channels.size(), 3u);
  EXPECT_EQ(g.channels[0].name, "time");
  EXPECT_EQ(g.channels[0].type, 2);
  EXPECT_EQ(g.channels[0].values, (std::vector<double>{0, 0.5, 1.0}));
  EXPECT_EQ(g.channels[1].name, "a");
  // The unit of the conversion is the one that arrives, not the "volts" given with the signal.
  EXPECT_EQ(g.channels[1].unit, "V");
  EXPECT_EQ(g.channels[1].byteOffset, 8u);
  EXPECT_EQ(g.channels[1].bitOffset, 2);
  // The raw values 100, 200 and 300 go through -1 + 0.5 * raw.
  EXPECT_EQ(g.channels[1].values, (std::vector<double>{49, 99, 149}));
  EXPECT_EQ(g.channels[2].values, (std::vector<double>{-1, -2, -3}));
  EXPECT_NE(f.history.find("<tool_id>R&amp;D &lt;lab&gt;"), std::string::npos);
  // The history must be well-formed XML for every other tool.
  std::string xml = dir.file("history.xml");
  qdektest::writeAll(xml, f.history);
  // Needs xmllint on the machine: the test fails if the command cannot be run.
  EXPECT_EQ(qdektest::run("xmllint --noout " + xml + " 2>&1").code, 0) << f.history;
}

// Every conversion kind a channel carries reaches MDF 4 as the block of that
// kind, with its unit, range, table and texts; channels are named by their
// short names. Read back by the independent walker.
TEST(MdfWriter, Mdf4KeepsEveryConversionKindAndTheShortName) {
  // One conversion and what it has to become: kind is the number given to CreateConversion, ccType
  // the type expected in the MDF 4 block. Where a conversion yields texts, values stays at the raw
  // numbers.
  struct Case {
    std::string name;
    uint8_t kind;
    std::function<void(TmdfCC&)> build;
    uint8_t ccType;
    std::vector<double> values;      // physical values of the raw values 1, 2, 3
    std::vector<std::string> texts;  // for text conversions
  };
  // By hand for the raw values 1, 2 and 3: the rational case is (2x + 1) / 1, giving 3, 5 and 7;
  // the interpolation from (0, 0) to (4, 40) rises by 10 per step; the text table has no entry for
  // 3 and yields an empty text.
  const std::vector<Case> cases = {
      {"lin", 0, [](TmdfCC& cc) { cc.SetLinearParameters(-1, 0.5); }, 1, {-0.5, 0, 0.5}, {}},
      {"rat", 6, [](TmdfCC& cc) { cc.SetRationalParameters(0, 2, 1, 0, 0, 1); }, 2, {3, 5, 7}, {}},
      {"interp",
       1,
       [](TmdfCC& cc) {
         cc.AddInterpolationPoint({0, 0});
         cc.AddInterpolationPoint({4, 40});
       },
       4,
       {10, 20, 30},
       {}},
      {"table",
       2,
       [](TmdfCC& cc) {
         for (double k : {1, 2, 3}) cc.AddTablePoint({k, 100 * k});
       },
       5,
       {100, 200, 300},
       {}},
      {"text",
       8,
       [](TmdfCC& cc) {
         cc.AddTextTableEntry({1, "one"});
         cc.AddTextTableEntry({2, "two"});
       },
       7,
       {1, 2, 3},
       {"one", "two", ""}},
      {"range",
       9,
       [](TmdfCC& cc) {
         cc.AddTextRangeEntry({0, 0, "other", 0});  // the default comes first
         cc.AddTextRangeEntry({1, 2, "low", 0});
         cc.AddTextRangeEntry({3, 3, "high", 0});
       },
       8,
       {1, 2, 3},
       {"low", "low", "high"}},
  };
  qdektest::TempDir dir;
  Messages m;
  TMDFWriter writer;
  ASSERT_TRUE(writer.CreateMdf4File(dir.file("c.mf4")));
  std::vector<TmdfCN*> channels;
  for (const Case& c : cases) {
    TmdfCN* cn =
        writer.AddSignal(c.name, "Long name of " + c.name, "", "", "", 0, 0, 8, 1, mdfUnsigned, 0.1, false, 0, 0, 0);
    // The rational case alone gets its range marked as valid. It is compared with the linear case,
    // whose range is not, at the end of the test.
    TmdfCC* cc = cn->CreateConversion(c.name == "rat", "u" + c.name, 1, 9, c.kind);
    c.build(*cc);
    channels.push_back(cn);
  }
  writer.OnBeforeWriteData = [](TmdfDG*, uint32_t id, bool& stop) { stop = id > 3; };
  writer.OnWriteData = [&](TmdfCN* ch, uint32_t id, std::vector<uint8_t>& data) {
    data.clear();
    // All six signals have one rate and share a group, so the time comes from the first of them
    // only.
    if (ch == channels.front()) {
      double t = (id - 1) * 0.1;
      data.resize(8);
      std::memcpy(data.data(), &t, 8);
    }
    data.push_back(static_cast<uint8_t>(id));
  };
  ASSERT_TRUE(writer.WriteMdf4DataGroups()) << m.Dump();
  mdf4walk::File f = mdf4walk::Walk(qdektest::readAll(dir.file("c.mf4")));
  ASSERT_EQ(f.error, "");
  // Holds pointers into f, which has to stay alive and unchanged. Type 2 is the time channel and
  // is left out, so the rest line up with the cases by index.
  std::vector<const mdf4walk::Channel*> read;
  for (const auto& g : f.groups)
    for (const auto& c : g.channels)
      if (c.type != 2) read.push_back(&c);
  ASSERT_EQ(read.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const mdf4walk::Channel& r = *read[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.unit, "u" + c.name);
    EXPECT_EQ(r.ccType, c.ccType);
    EXPECT_EQ(r.values, c.values);
    EXPECT_EQ(r.texts, c.texts);
  }
  // No flags and no physical range, whether the range was given valid or not.
  for (size_t i : {size_t(0), size_t(1)}) {
    EXPECT_EQ(read[i]->ccFlags, 0);
    EXPECT_TRUE(std::isnan(read[i]->ccMinimum) && std::isnan(read[i]->ccMaximum));
  }
  // The range given valid is not written.
  TMDFWriter fresh;
  TmdfCN* cn = fresh.AddSignal("v", "", "", "", "", 0, 0, 8, 1, mdfUnsigned, 0.1, false, 0, 0, 0);
  TmdfCC* cc = cn->CreateConversion(true, "V", -5, 5, 0);
  cc->BuildMdf4Linear(0, 1);
  // Guards the byte accesses below, which reach up to byte 79.
  ASSERT_GE(cc->mdf4Bytes.size(), 80u);
  EXPECT_EQ(cc->mdf4Bytes[58] | cc->mdf4Bytes[59] << 8, 0);
  // A quiet NaN as little-endian bytes. Bytes are compared because NaN does not equal itself.
  const std::vector<uint8_t> nan = {0, 0, 0, 0, 0, 0, 0xF8, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(cc->mdf4Bytes.begin() + 64, cc->mdf4Bytes.begin() + 72), nan);
  EXPECT_EQ(std::vector<uint8_t>(cc->mdf4Bytes.begin() + 72, cc->mdf4Bytes.begin() + 80), nan);
}

// A write that comes back short fails the export, leaves no file, and the
// message names the file and why: a full disk (the file layer's stand-in for
// one) or the file size limit.
TEST(MdfWriter, AShortWriteFailsTheExportAndLeavesNoFile) {
  for (const bool fullDisk : {true, false}) {
    SCOPED_TRACE(fullDisk ? "full disk" : "file size limit");
    qdektest::TempDir dir;
    Messages m;
    TMDFWriter writer;
    const std::string file = dir.file("full.mdf");
    ASSERT_TRUE(writer.CreateFile(file));
    writer.AddSignal("a", "", "", "", "", 0, 0, 64, 8, mdfDouble, 0.001, false, 0, 0, 0);
    // 100,000 records of 16 bytes come to 1.6 MB, far above the limit of 64 KiB, so the write
    // cannot finish before the limit is hit.
    writer.OnBeforeWriteData = [](TmdfDG*, uint32_t id, bool& stop) { stop = id > 100000; };
    writer.OnWriteData = [](TmdfCN*, uint32_t id, std::vector<uint8_t>& data) {
      data.assign(16, static_cast<uint8_t>(id));
    };
    // Room for 64 KiB.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Exceeding the file size limit raises this signal, which by default ends the process. When it
    // is ignored, the write call fails with an error instead, and that is the case under test.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    if (fullDisk) {
      SetWriteSpaceLimit(65536);
    } else {
      struct rlimit small = old;
      // Lowers the soft limit only. The hard limit stays, so the old value can be restored without
      // extra rights.
      small.rlim_cur = 65536;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    const bool ok = writer.WriteDataGroups();
    // The limits apply to the whole process, so they are lifted before any expectation is
    // evaluated or the folder is listed.
    SetWriteSpaceLimit(-1);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    const std::string cause = fullDisk ? "no space left on the disk" : "the file is larger than the file system allows";
    EXPECT_TRUE(m.Has("E: File " + file + " cannot be written: " + cause + ". The incomplete file is removed."))
        << m.Dump();
    EXPECT_EQ(writer.LastError(),
              "File " + file + " cannot be written: " + cause + ". The incomplete file is removed.");
    std::vector<std::string> left;
    ListFolder(dir.path().string(), left);
    // The front entry is evaluated only when the expectation fails, and then the list has one.
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// A producer event that throws ends the file as a failed write does: no
// exception leaves the writer and no file is left behind.
TEST(MdfWriter, AnEventThatThrowsFailsTheWriteAndLeavesNoFile) {
  for (const bool inBefore : {true, false}) {
    SCOPED_TRACE(inBefore ? "before a record" : "a channel's data");
    qdektest::TempDir dir;
    Messages m;
    TMDFWriter writer;
    ASSERT_TRUE(writer.CreateFile(dir.file("thrown.mdf")));
    writer.AddSignal("a", "", "", "", "", 0, 0, 64, 8, mdfDouble, 0.01, false, 0, 0, 0);
    writer.OnBeforeWriteData = [&](TmdfDG*, uint32_t id, bool& stop) {
      // Two records have already been passed on when record 3 throws, so the failure hits a write
      // in progress.
      if (inBefore && id == 3) throw std::runtime_error("no record");
      stop = id > 10;
    };
    writer.OnWriteData = [&](TmdfCN*, uint32_t id, std::vector<uint8_t>& data) {
      if (!inBefore && id == 3) throw std::runtime_error("no data");
      data.assign(16, static_cast<uint8_t>(id));
    };
    EXPECT_FALSE(writer.WriteDataGroups());
    std::vector<std::string> left;
    ListFolder(dir.path().string(), left);
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// A record holds at most 65,535 bytes with its time: a channel of the same
// rate that would not fit opens a group of its own.
TEST(MdfWriter, AGroupTakesAChannelOnlyWhileItsRecordFits) {
  TMDFWriter writer;
  // Together, 30000 + 30000 + 5527 = 65527 bytes and eight of time make exactly 65,535. One more
  // byte no longer fits and opens the second group.
  for (const uint16_t bytes : {30000, 30000, 5527, 1})
    writer.AddSignal("s" + std::to_string(writer.DataGroups.size()), "", "", "", "", 0, 0, 8, bytes, mdfString, 0.01,
                     false, 0, 0, 0);
  ASSERT_EQ(writer.DataGroups.size(), 2u);
  EXPECT_EQ(writer.DataGroups[0]->groups[0]->channels.size(), 3u);
  // The record size counts the signals without the time.
  EXPECT_EQ(writer.DataGroups[0]->groups[0]->recordSize, 65527u);
  EXPECT_EQ(writer.DataGroups[1]->groups[0]->channels.size(), 1u);
}

TEST(MdfWriter, AssemblesRecordsFromColumnCacheFiles) {
  qdektest::TempDir dir;
  Messages m;
  // Column 0: the time as a double; column 1: a u16 value.
  for (int i = 0; i < 2; ++i) {
    TnxCacheFileProcessor out;
    ASSERT_TRUE(out.CreateFile(dir.file("col" + std::to_string(i))));
    for (int r = 0; r < 4; ++r) {
      if (i == 0)
        out.WriteDouble(r * 0.5);
      else {
        uint16_t v = static_cast<uint16_t>(r * 3);
        out.Write(&v, 2);
      }
    }
    ASSERT_TRUE(out.Close());
  }
  // The collection below stores pointers to these two objects, so they have to outlive the write.
  TnxCacheFileProcessor time, value;
  ASSERT_TRUE(time.OpenForReading(dir.file("col0")));
  ASSERT_TRUE(value.OpenForReading(dir.file("col1")));
  // The cache files hold bare values with no separators; the value size tells how many bytes
  // belong to one record.
  time.ValueSize = 8;
  value.ValueSize = 2;
  TMDFWriter writer;
  ASSERT_TRUE(writer.CreateFile(dir.file("cached.mdf")));
  // The time is added as a signal of its own, with kind 1, because it has its own column here
  // instead of travelling with the first channel.
  writer.AddSignal("t", "", "", "", "", 1, 0, 64, 8, mdfDouble, 0.5, false, 0, 0, 0);
  writer.AddSignal("v", "", "", "", "", 0, 0, 16, 2, mdfUnsigned, 0.5, false, 0, 0, 0);
  ASSERT_EQ(writer.DataGroups.size(), 1u);
  // One inner list per data group, with its columns in the order in which the signals were added.
  TnxCacheFileProcessorCollectionGroups caches = {{&time, &value}};
  ASSERT_TRUE(writer.WriteCachedDataGroups(caches)) << m.Dump();
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(dir.file("cached.mdf"))) << m.Dump();
  TmdfRoot* out = back.GetFile(0);
  EXPECT_EQ(AllValues(back, out->FindChannel("v")), (std::vector<double>{0, 3, 6, 9}));
  EXPECT_EQ(AllValues(back, out->FindChannel("t")), (std::vector<double>{0, 0.5, 1, 1.5}));
}

// A column cache whose read fails in the middle: the export fails, names the
// cache, and leaves no file with fewer records behind.
TEST(MdfWriter, AFailedColumnReadFailsTheExport) {
  qdektest::TempDir dir;
  Messages m;
  for (int i = 0; i < 2; ++i) {
    TnxCacheFileProcessor out;
    ASSERT_TRUE(out.CreateFile(dir.file("col" + std::to_string(i))));
    for (int r = 0; r < 4; ++r) out.WriteDouble(r * 0.5);
    ASSERT_TRUE(out.Close());
  }
  // Four times of eight bytes make 32, and one value brings the total to 40. It is set up after
  // the caches are written and before they are opened, so the failure falls into the second
  // column.
  qdektest::FailingReads failing(40);  // the time column whole, one value
  TnxCacheFileProcessor time, value;
  ASSERT_TRUE(time.OpenForReading(dir.file("col0")));
  ASSERT_TRUE(value.OpenForReading(dir.file("col1")));
  time.ValueSize = value.ValueSize = 8;
  TMDFWriter writer;
  ASSERT_TRUE(writer.CreateFile(dir.file("cached.mdf")));
  writer.AddSignal("t", "", "", "", "", 1, 0, 64, 8, mdfDouble, 0.5, false, 0, 0, 0);
  writer.AddSignal("v", "", "", "", "", 0, 0, 64, 8, mdfDouble, 0.5, false, 0, 0, 0);
  TnxCacheFileProcessorCollectionGroups caches = {{&time, &value}};
  EXPECT_FALSE(writer.WriteCachedDataGroups(caches));
  EXPECT_NE(m.Dump().find("col1 cannot be read"), std::string::npos) << m.Dump();
  EXPECT_FALSE(FileExists(dir.file("cached.mdf")));
}
