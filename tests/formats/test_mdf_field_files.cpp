// MDF files as other tools write them: field/ holds three files (MDF 3.30,
// 3.20 and 3.00) of the field's common Python MDF library with its default
// settings. Every channel has a channel extension block longer than its
// fields, every group a comment; value-to-text tables are written as range
// tables; below 3.20 a data group block ends before its reserved bytes, and
// the 3.00 file gives its integers the little-endian types of 3.10. Valid
// files open without a word and read whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MdfTestSupport.h"
#include "formats/MdfBufferValues.h"
#include "formats/MdfConversion.h"

namespace {

using mdftest::Messages;

const char* const kFieldFiles[] = {"three-groups-330.mdf", "three-groups-320.mdf", "three-groups-300.mdf"};

std::string FieldFile(const char* name) { return std::string(QDEK_SOURCE_DIR) + "/tests/formats/field/" + name; }

struct FieldSamples {
  std::vector<double> times, values;
  std::vector<std::string> texts;  // physical texts, for a channel whose conversion gives them
};

FieldSamples ReadField(TMDFReader& reader, TmdfCN* channel) {
  FieldSamples s;
  auto set = reader.CreateSignalSet();
  set->Add(channel);
  const uint32_t n = channel->Group()->recordCount;
  set->SetBufferSize(n);
  set->ReadData(-1, 0, n);
  const TmdfBufferValues* b = set->FindValues(channel);
  const TmdfBufferValues* t = set->FindValues(channel->Group()->timeChannel);
  for (int i = 0; b && t && i < b->count; ++i) {
    s.times.push_back(t->Value(i));
    s.values.push_back(b->physicalKind == mdfPhysText ? double(b->GetRawValue(i)) : b->Value(i));
    if (b->physicalKind == mdfPhysText) s.texts.push_back(b->physTexts[size_t(i)]);
  }
  return s;
}

struct FieldChannel {
  const char* name;
  const char* units;
  int samples;
  double period;
  std::function<double(int i, double t)> value;
  std::function<std::string(int i)> text;  // empty for a numeric channel
  double tolerance;
};

const std::vector<FieldChannel>& FieldChannels() {
  static const char* const gears[] = {"P", "R", "N", "D"};
  static const char* const modes[] = {"Idle", "Run", "Fault"};
  static const std::vector<FieldChannel> channels = {
      {"Sine", "V", 2000, 0.01, [](int, double t) { return 2.5 * std::sin(2 * M_PI * 0.5 * t); }, {}, 1e-9},
      {"Ramp", "rpm", 2000, 0.01, [](int, double t) { return 3 * t; }, {}, 1e-4},
      {"Step", "kPa", 2000, 0.01, [](int i, double) { return 25.0 * ((i / 500) % 4); }, {}, 0},
      {"Counter", "", 2000, 0.01, [](int i, double) { return double(i % 256); }, {}, 0},
      {"Gear", "", 200, 0.1, [](int i, double) { return double((i / 40) % 4); },
       [](int i) { return std::string(gears[(i / 40) % 4]); }, 0},
      {"CoolantTemp", "degC", 200, 0.1, [](int, double t) { return 40 + 0.5 * t; }, {}, 1e-4},
      {"Mode", "", 20, 1, [](int i, double) { return double(i % 3); }, [](int i) { return std::string(modes[i % 3]); },
       0},
      {"Level", "", 20, 1, [](int i, double) { return double(i); },
       [](int i) { return std::string(i <= 9 ? "low" : "high"); }, 0},
      {"Pressure", "hPa", 20, 1, [](int i, double) { return 100.0 + i; }, {}, 1e-9},
  };
  return channels;
}

}  // namespace

TEST(MdfFieldFiles, OpenWithoutAWordAndReadEveryChannelWhole) {
  for (const char* file : kFieldFiles) {
    SCOPED_TRACE(file);
    Messages m;
    TMDFReader reader;
    ASSERT_TRUE(reader.OpenFile(FieldFile(file))) << m.Dump();
    TmdfRoot* root = reader.GetFile(0);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(m.Empty()) << m.Dump();
    EXPECT_TRUE(root->Damage.empty());
    ASSERT_EQ(root->dataGroups.size(), 3u);
    for (const FieldChannel& c : FieldChannels()) {
      SCOPED_TRACE(c.name);
      TmdfCN* channel = root->FindChannel(c.name);
      ASSERT_NE(channel, nullptr);
      EXPECT_EQ(channel->units, c.units);
      EXPECT_EQ(channel->physicalKind == mdfPhysText, bool(c.text));
      const FieldSamples s = ReadField(reader, channel);
      ASSERT_EQ(s.values.size(), size_t(c.samples));
      for (int i = 0; i < c.samples; ++i) {
        const double t = i * c.period;
        ASSERT_NEAR(s.times[size_t(i)], t, 1e-9) << i;
        ASSERT_NEAR(s.values[size_t(i)], c.value(i, t), c.tolerance) << i;
        if (c.text) {
          ASSERT_EQ(s.texts[size_t(i)], c.text(i)) << i;
        }
      }
    }
    EXPECT_TRUE(m.Empty()) << m.Dump();
  }
}

// A channel whose conversion gives texts is a set of states: between two
// samples the value is the earlier one, never a number between the states,
// and its text is that sample's.
TEST(MdfFieldFiles, TextChannelsHoldTheirStateBetweenSamples) {
  TMDFReader reader;
  ASSERT_TRUE(reader.OpenFile(FieldFile(kFieldFiles[0])));
  TmdfRoot* root = reader.GetFile(0);
  struct Case {
    const char* channel;
    double time;
    double value;
    const char* text;
  } cases[] = {
      {"Gear", 3.95, 0, "P"},   {"Gear", 4.0, 1, "R"},       {"Gear", 11.99, 2, "N"},
      {"Gear", 100, 0, "P"},    {"Mode", 1.5, 1, "Run"},     {"Mode", 2.88, 2, "Fault"},
      {"Level", 9.5, 9, "low"}, {"Level", 10.2, 10, "high"}, {"Level", -1, NAN, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " at " + std::to_string(c.time));
    TmdfCN* channel = root->FindChannel(c.channel);
    ASSERT_NE(channel, nullptr);
    for (bool linear : {true, false}) {
      const double v = channel->ValueAtTime(c.time, true, linear);
      if (std::isnan(c.value))
        EXPECT_TRUE(std::isnan(v));
      else
        EXPECT_EQ(v, c.value);
    }
    std::string text;
    EXPECT_EQ(channel->TextAtTime(c.time, text), *c.text != 0);
    EXPECT_EQ(text, c.text);
  }
  // A numeric channel is still read between its samples.
  EXPECT_NEAR(root->FindChannel("Pressure")->ValueAtTime(2.5, true, true), 102.5, 1e-9);
  std::string none;
  EXPECT_FALSE(root->FindChannel("Pressure")->TextAtTime(2.5, none));
}

// The field files changed as other writers write theirs, or damaged: each row
// states whether the file reads without a word, reads in part with a warning
// naming the damage, or is refused.
TEST(MdfFieldFiles, VariantsOfTheFieldFiles) {
  const std::string sound = qdektest::readAll(FieldFile(kFieldFiles[0]));
  ASSERT_GT(sound.size(), 1000u);
  const auto u32 = [&sound](size_t at) {
    uint32_t v;
    std::memcpy(&v, sound.data() + at, 4);
    return v;
  };
  const auto put16 = [](std::string& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); };
  const auto put32 = [](std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  // The blocks of the file: data groups from the header on, each one's channel
  // group and channels.
  std::vector<uint32_t> dgs, cgs;
  for (uint32_t dg = u32(64 + 4); dg != 0; dg = u32(dg + 4)) {
    dgs.push_back(dg);
    cgs.push_back(u32(dg + 8));
  }
  ASSERT_EQ(dgs.size(), 3u);
  const uint32_t gearCn = u32(u32(cgs[1] + 8) + 4);  // after the time channel
  const uint32_t gearCc = u32(gearCn + 8);
  const uint32_t sineCn = u32(u32(cgs[0] + 8) + 4);
  const uint32_t sineCe = u32(sineCn + 12);
  const uint32_t pressureCn = u32(u32(u32(u32(cgs[2] + 8) + 4) + 4) + 4);
  const uint32_t pressureCc = u32(pressureCn + 8);
  enum Outcome { Read, WarnPartial, Refuse };
  struct Row {
    const char* what;
    std::function<void(std::string&)> change;
    Outcome outcome;
    const char* text;  // the damage noted, for WarnPartial and Refuse
    const char* channel;
    uint32_t records;  // of that channel's group
    int sample = -1;   // a sample whose text is
    const char* sampleText = "";
  } rows[] = {
      {"sound", [](std::string&) {}, Read, "", "Sine", 2000},
      // A range table entry without a text block: no text, not damage.
      {"range text link 0", [&](std::string& b) { put32(b, gearCc + 46 + 20 * 2 + 16, 0); }, Read, "", "Gear", 200, 40,
       ""},
      {"the default's text link 0", [&](std::string& b) { put32(b, gearCc + 46 + 16, 0); }, Read, "", "Gear", 200, 80,
       "N"},
      // Blocks stated longer than the fields read: bytes a writer reserves.
      {"channel extension stated 40 bytes longer", [&](std::string& b) { put16(b, sineCe + 2, 128 + 40); }, Read, "",
       "Sine", 2000},
      // A group without records needs no data block.
      {"a group without records nor data block",
       [&](std::string& b) {
         put32(b, cgs[2] + 22, 0);
         put32(b, dgs[2] + 16, 0);
       },
       Read, "", "Pressure", 0},
      {"linear conversion stated 8 bytes longer", [&](std::string& b) { put16(b, pressureCc + 2, 62 + 8); }, Read, "",
       "Pressure", 20},
      {"channel stated 6 bytes longer", [&](std::string& b) { put16(b, sineCn + 2, 228 + 6); }, Read, "", "Sine", 2000},
      // A column of 64-bit integers, in the little-endian signed type this
      // writer gives its integers: read with the channels after it.
      {"Sine's 64 bits as a signed integer", [&](std::string& b) { put16(b, sineCn + 190, 14); }, Read, "", "Counter",
       2000},
      // Data group blocks that end before their reserved bytes, or inside them.
      {"data groups stated 24 and 26 bytes",
       [&](std::string& b) {
         put16(b, dgs[0] + 2, 24);
         put16(b, dgs[2] + 2, 26);
       },
       Read, "", "Pressure", 20},
      // A records count of 0xFFFFFFFF ends where the next group's data begin,
      // not at the file's end.
      {"first group's count 0xFFFFFFFF", [&](std::string& b) { put32(b, cgs[0] + 22, 0xFFFFFFFF); }, WarnPartial,
       "Data group block: \"damaged.mdf\", data group 1 (\"Sine\", \"Ramp\", \"Step\", \"Counter\") declares "
       "4294967295 records, but the file holds at most 2000.",
       "Counter", 2000},
      {"second group's count 0xFFFFFFFF", [&](std::string& b) { put32(b, cgs[1] + 22, 0xFFFFFFFF); }, WarnPartial,
       "Data group block: \"damaged.mdf\", data group 2 (\"Gear\", \"CoolantTemp\") declares 4294967295 records, "
       "but the file holds at most 200.",
       "Gear", 200},
      // A link to a text block that is none is damage: the channel is lost.
      {"range text link to the header", [&](std::string& b) { put32(b, gearCc + 46 + 20 * 2 + 16, 64); }, WarnPartial,
       "Text block: Invalid block identification. Required TX, but found HD.", "Sine", 2000},
      {"a double of 12 bits", [&](std::string& b) { put16(b, sineCn + 188, 12); }, WarnPartial,
       "Channel block: Invalid bitcount for IEEE 754 Single/Extended type.", "Pressure", 20},
      {"cut inside its header", [](std::string& b) { b.resize(100); }, Refuse, "", "", 0},
  };
  qdektest::TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string bytes = sound;
    row.change(bytes);
    const std::string path = dir.file("damaged.mdf");
    qdektest::writeAll(path, bytes);
    Messages m;
    TMDFReader reader;
    const bool opened = reader.OpenFile(path) && reader.GetCount() == 1;
    EXPECT_EQ(opened, row.outcome != Refuse) << m.Dump();
    if (!opened) {
      EXPECT_FALSE(m.capture.errors.empty());
      continue;
    }
    TmdfRoot* root = reader.GetFile(0);
    if (row.outcome == Read) {
      EXPECT_TRUE(m.Empty()) << m.Dump();
      EXPECT_TRUE(root->Damage.empty());
    } else {
      ASSERT_FALSE(root->Damage.empty());
      EXPECT_EQ(root->Damage.front(), row.text) << m.Dump();
    }
    TmdfCN* channel = root->FindChannel(row.channel);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->Group()->recordCount, row.records);
    if (row.records == 0) continue;
    const FieldSamples s = ReadField(reader, channel);
    ASSERT_EQ(s.values.size(), size_t(row.records));
    // The last record read is the group's last, not bytes of other blocks.
    const std::string name = row.channel;
    const double last = name == "Counter" ? 1999 % 256 : name == "Gear" ? 0 : name == "Pressure" ? 119 : NAN;
    if (!std::isnan(last)) {
      EXPECT_NEAR(s.values.back(), last, 1e-9);
    }
    if (row.sample >= 0) {
      EXPECT_EQ(s.texts.at(size_t(row.sample)), row.sampleText);
    }
  }
}
