/*
 * Flattens a parsed DBC project into one newline-separated string. The project overload of
 * Describe walks the nodes, messages with their signals, environment variables, attribute
 * definitions and network values in a fixed sequence, and calls Join and the two list overloads
 * for the nested parts. Lists are written in stored order, so two projects with the same entries
 * in a different order give different text. Nothing is modified or kept between calls.
 */
#pragma once
// Everything a DBC project holds, as text, so two projects compare in one
// assertion and a difference shows where it is.
#include <string>

#include "platform/FixedFormats.h"
#include "tools/DBCProcess.h"

namespace dbctest {

// Puts a comma before an item once there is text in front of it: "A" and "B" give "A,B", an empty
// list gives "".
inline std::string Join(const TDBCStrings& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Each entry brings its own leading space, so callers append the result directly and an empty list
// leaves no trace.
inline std::string Describe(const TDBCAttrValueList& values) {
  std::string out;
  for (int i = 0; i < values.GetCount(); ++i)
    out += " {" + std::string(values.GetItem(i)->Name) + "=" + std::string(values.GetItem(i)->Value) + "}";
  return out;
}

inline std::string Describe(const TDBCValueDescriptions& list) {
  std::string out;
  for (const auto& e : list) out += " " + std::string(e.Value) + ":" + std::string(e.Description);
  return out;
}

inline std::string Describe(const TDBCProject& p) {
  std::string out =
      "version " + p.Version + "\nsymbols " + Join(p.NewSymbols) + "\nbittiming " + Join(p.BitTiming) + "\n";
  // The entry's Text is printed beside the object's own Name, so a disagreement between the two
  // shows. Object is dereferenced unchecked here and in the loops below, so every entry must have
  // one.
  for (const auto& n : p.Nodes)
    out += "node " + std::string(n.Text) + " " + n.Object->Name + " [" + n.Object->Comment + "]" +
           Describe(n.Object->AttrValues) + "\n";
  for (const auto& m : p.Messages) {
    const TCANMessage& x = *m.Object;
    out += "message " + std::string(m.Text) + " " + x.Name + " id " + IntToStr(x.ID) + " dlc " + IntToStr(x.DLC) +
           " tx " + x.Transmitter + " [" + x.Comment + "]" + Describe(x.AttrValues) + "\n";
    for (const auto& s : x.Signals) {
      // The back pointer to the message is compared by address and only a mismatch is printed,
      // since addresses would differ between two equal projects.
      const TCANSignal& g = *s.Object;
      out += "  signal " + std::string(s.Text) + " " + std::string(g.Name) + " mux " + IntToStr(g.MuxKind) + "/" +
             IntToStr(g.MuxValue) + " bits " + IntToStr(g.StartBit) + "|" + IntToStr(g.Length) + " order " +
             IntToStr(g.ByteOrder) + " type " + IntToStr(g.ValueType) + " (" + FloatToStr(g.Factor) + "," +
             FloatToStr(g.Offset) + ") [" + FloatToStr(g.Minimum) + "|" + FloatToStr(g.Maximum) + "] unit " +
             std::string(g.Unit) + " rx " + Join(g.Receivers) + " msgid " + IntToStr(g.MessageID) + " [" +
             std::string(g.Comment) + "]" + Describe(g.ValueDescriptions) + Describe(g.AttrValues) +
             (g.Message == &x ? "" : " WRONG OWNER") + "\n";
    }
  }
  for (const auto& v : p.EnvVars) {
    const TDBCEnvVar& e = *v.Object;
    // Access takes two fixed places: read only gives "r-", write only "-w", neither "--".
    out += "envvar " + e.Name + " type " + IntToStr(e.VarType) + " init " + FloatToStr(e.InitialValue) + " [" +
           FloatToStr(e.Minimum) + "|" + FloatToStr(e.Maximum) + "] size " + IntToStr(e.DataSize) + " unit " + e.Unit +
           " access " + (e.ReadAccess ? "r" : "-") + (e.WriteAccess ? "w" : "-") + " nodes " + Join(e.AccessNodes) +
           " [" + e.Comment + "]" + Describe(e.ValueDescriptions) + Describe(e.AttrValues) + "\n";
  }
  // Pointers avoid copying the lists. The label names the list a definition sits in, while its
  // ObjectKind is printed separately.
  const std::pair<const TDBCTextList<TDBCAttribute>*, const char*> defs[] = {{&p.NetworkAttrDefs, "network"},
                                                                             {&p.NodeAttrDefs, "node"},
                                                                             {&p.MessageAttrDefs, "message"},
                                                                             {&p.SignalAttrDefs, "signal"},
                                                                             {&p.EnvVarAttrDefs, "envvar"}};
  for (const auto& [list, kind] : defs)
    for (const auto& a : *list)
      out += std::string("attrdef ") + kind + " " + a.Object->Name + " " + a.Object->ValueTypeText() + " kind " +
             IntToStr(a.Object->ObjectKind) + " min " + a.Object->MinText + " max " + a.Object->MaxText + " default " +
             a.Object->DefaultText + " enum " + Join(a.Object->EnumValues) + "\n";
  out += "network values" + Describe(p.NetworkAttrValues) + "\n";
  return out;
}

}  // namespace dbctest
