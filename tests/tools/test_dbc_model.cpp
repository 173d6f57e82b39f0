/*
 * Checks the in-memory model of a DBC network without reading any text: its default values, the
 * copies a signal takes from its message, the lookups and the small text helpers. A process holds
 * projects, a project holds messages, nodes and variables, and a message holds signals, so the
 * tests build that tree with the Add methods and compare raw pointers into it. The projects are
 * cleared after the last use of those pointers.
 */
#include <gtest/gtest.h>

#include "tools/DBCProcess.h"

namespace {

TEST(DbcModel, NewObjectsCarryTheirDefaults) {
  TDBCProcess process;
  TCANMessage* m = process.AddProject("p.dbc")->AddMessage("M");
  EXPECT_EQ(m->DLC, 8);
  EXPECT_EQ(m->ID, 0u);
  TCANSignal* s = m->AddSignal("S");
  EXPECT_EQ(s->Factor, 1.0);
  EXPECT_EQ(s->Offset, 0.0);
  EXPECT_EQ(s->Minimum, 0.0);
  EXPECT_EQ(s->Maximum, 255.0);
  EXPECT_EQ(s->Length, 8);
  EXPECT_EQ(s->StartBit, 0);
  // 1 is the Motorola order here: the reader turns @0 into 1 and @1 into 0.
  EXPECT_EQ(s->ByteOrder, 1);
  EXPECT_EQ(s->ValueType, 0);
  EXPECT_EQ(s->MuxKind, 0);
  TDBCAttribute a;
  EXPECT_EQ(a.MinText + a.MaxText + a.DefaultText, "010");
}

TEST(DbcModel, SignalsCopyTheMessageAsItWasWhenAdded) {
  TCANMessage m;
  m.SetID(0x100);
  m.SetDLC(4);
  TCANSignal* s = m.AddSignal("S");
  m.SetID(0x200);
  m.SetDLC(8);
  EXPECT_EQ(s->MessageID, 0x100u);
  EXPECT_EQ(s->MessageDLC, 4);
  EXPECT_EQ(s->Message, &m);
  EXPECT_EQ(m.GetSignal(-1), nullptr);
  EXPECT_EQ(m.GetSignal(1), nullptr);
  EXPECT_EQ(m.GetSignal(0), s);
}

TEST(DbcModel, LookupsFollowTheirLetterCaseAndOrderRules) {
  TDBCProcess process;
  TDBCProject* p = process.AddProject("p.dbc");
  TCANMessage* m = p->AddMessage("Engine");
  m->SetID(0x10);
  TCANSignal* s = m->AddSignal("Speed");
  EXPECT_EQ(process.FindSignal("ENGINE", "speed", 0), s);  // letter case ignored
  EXPECT_EQ(m->FindSignal("speed"), nullptr);              // letter case counts
  // A project index of -1 searches the loaded projects; an index with no project behind it, such
  // as 1 here, gives null.
  EXPECT_EQ(process.FindMessageByID(0x10, -1), m);
  EXPECT_EQ(process.FindMessageByID(0x10, 1), nullptr);
  EXPECT_EQ(process.FindMessageByName("Engine", 5), nullptr);

  TDBCNode* first = p->AddNode("N");
  TDBCNode* second = p->AddNode("N");
  EXPECT_EQ(process.FindNode("N"), second);  // the later of equal names
  EXPECT_NE(first, second);
  for (int i = 0; i < 2; ++i) {
    auto v = std::make_unique<TDBCEnvVar>();
    v->SetName("V");
    p->AddEnvVar(std::move(v));
  }
  EXPECT_EQ(process.FindEnvVar("V"), p->GetEnvVar(0));  // the earlier of equal names
  EXPECT_EQ(p->GetEnvVar(2), nullptr);
  EXPECT_EQ(process.GetNodeCount(), 2);
  EXPECT_EQ(process.GetNode(2), nullptr);

  process.ClearProjects();
  EXPECT_EQ(process.GetProjectCount(), 0);
  EXPECT_EQ(process.GetNodeCount(), 0);
  EXPECT_EQ(process.FindNode("N"), nullptr);
}

TEST(DbcModel, ValueDescriptionsAttributesAndIdentifiers) {
  TCANSignal s;
  s.AddValueDescription("1", "a");
  s.AddValueDescription("1", "b");
  EXPECT_EQ(s.GetValueDescriptionCount(), 2);
  EXPECT_EQ(s.GetValueDescription(2), nullptr);
  TDBCEnvVar v;
  v.AddValueDescription("x", "a");
  v.AddValueDescription("X", "b");
  // Unlike a signal, a variable holds one text per value, and values that differ in letter case
  // alone count as equal.
  EXPECT_EQ(v.GetValueDescriptionCount(), 1);

  TDBCAttribute a;
  a.SetValueType(2);
  EXPECT_EQ(a.MinText + a.MaxText, "01");
  a.SetValueType(3);
  EXPECT_EQ(a.MinText + a.MaxText, "");
  a.AddEnumValue("On");
  a.AddEnumValue("ON");
  EXPECT_EQ(a.EnumValues.size(), 1u);
  EXPECT_EQ(TDBCAttribute::ValueTypeFromText("hex"), 1);
  EXPECT_EQ(TDBCAttribute::ValueTypeFromText("BOOL"), 4);
  // Set past SetValueType, to try a number that has no type text; it falls back to STRING.
  a.ValueType = 9;
  EXPECT_EQ(a.ValueTypeText(), "STRING");

  EXPECT_EQ(MakeDBCIdentifier("Oil temp. (front/left)_2"), "Oiltempfrontleft_2");
  EXPECT_EQ(MakeDBCIdentifier(""), "");
}

}  // namespace
