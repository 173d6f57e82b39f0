// The DBC writer: one project as DBC text, with CR LF line ends and the token
// spacing and section order the reader relies on.
//
// Names are written the way the reader reads them back: every message,
// signal, node, variable and attribute name passes MakeDBCIdentifier, in its
// own line and in every line that refers to it, so a comment, value table or
// attribute value always finds its object again. Texts in double quotes lose
// the double quotes inside them, which would end the text early.
#include <string>

#include "foundation/CUnitNXUtils.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "tools/DBCProcess.h"

namespace {

constexpr const char* kCRLF = "\r\n";

// An empty text still gives a pair of quotes, so the token keeps its place in the line; 3.5" disk
// becomes "3.5 disk".
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text)
    if (c != '"') out += c;
  return out + "\"";
}

std::string Id(std::string_view name) { return MakeDBCIdentifier(name); }

// A message number as DBC files carry it: identifiers beyond the 11-bit range
// are extended frames and get bit 31, the mark other tools require; the
// reader drops it again.
std::string MessageNumber(uint32_t id) { return IntToStr(id > 0x7FF && id <= 0x1FFFFFFF ? id | 0x80000000u : id); }

std::string General(double value) { return FloatToStr(value); }
// Writes at most ten decimals and at least one digit before the point, so 0.25 stays 0.25 and 3
// gives 3. WriteEnvVar uses it for range and initial value, where signals use General.
std::string Fixed(double value) { return FormatFloat("0.##########", value); }
std::string Whole(int64_t value) { return IntToStr(value); }

// INT, HEX and FLOAT texts are written as reals; what is not a number gives 0.
std::string AsReal(const std::string& text) { return General(StrToFloatDef(text, 0)); }

// Separators stand only between names. An empty list gives an empty text, so both callers test for
// that first and write Vector__XXX instead.
std::string JoinIds(const TDBCStrings& names, const char* separator) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += separator;
    out += Id(names[i]);
  }
  return out;
}

// Begins with a line end and leaves its own line open, because WriteToText leaves the BO_ line
// open in the same way and closes the whole message block after the last signal. Start bit 8,
// length 16, byte order 0, value type 0 and factor 0.1 give " : 8|16@1+ (0.1,0)" when the offset
// is 0.
void WriteSignal(std::string& out, const TCANSignal& s) {
  out += kCRLF;
  out += " SG_ " + Id(s.Name);
  // Kind 1 is the multiplexor itself and kind 2 a signal selected by it, so a value of 3 gives "
  // m3". With any other kind the token is left out.
  if (s.MuxKind == 1) out += " M";
  if (s.MuxKind == 2) out += " m" + Whole(s.MuxValue);
  // The byte order digit is the reverse of the stored number: 0 is written as 1, everything else
  // as 0. Value types other than 0 get "-", so types 2 and 3 do too; WriteToText tells those apart
  // later with SIG_VALTYPE_ lines.
  out += " : " + Whole(s.StartBit) + "|" + Whole(s.Length) + "@" + (s.ByteOrder == 0 ? "1" : "0") +
         (s.ValueType == 0 ? "+" : "-");
  out += " (" + General(s.Factor) + "," + General(s.Offset) + ")";
  out += " [" + General(s.Minimum) + "|" + General(s.Maximum) + "]";
  out += " " + Quoted(s.Unit) + " ";
  out += s.Receivers.empty() ? std::string("Vector__XXX") : JoinIds(s.Receivers, ",");
}

// The type digit is 1 for VarType 1 and 0 for all others. VarType 2 is recognised by its access
// token below, and VarType 3 by the ENVVAR_DATA_ line that WriteToText adds after all variables.
void WriteEnvVar(std::string& out, const TDBCEnvVar& v, size_t identifier) {
  out += "EV_ " + Id(v.Name) + ": " + (v.VarType == 1 ? "1" : "0");
  out += " [" + Fixed(v.Minimum) + "|" + Fixed(v.Maximum) + "] " + Quoted(v.Unit) + " " + Fixed(v.InitialValue);
  out += " " + Whole(static_cast<int64_t>(identifier)) + " ";
  // Read access counts 1 and write access 2, so both together give 3. The code is a single digit,
  // which VarType 2 appends to a prefix ending in 800: full access gives DUMMY_NODE_VECTOR8003,
  // and DUMMY_NODE_VECTOR3 for the other types.
  int code = (v.ReadAccess ? 1 : 0) + (v.WriteAccess ? 2 : 0);
  out += (v.VarType == 2 ? "DUMMY_NODE_VECTOR800" : "DUMMY_NODE_VECTOR") + Whole(code);
  out += v.AccessNodes.empty() ? std::string(" Vector__XXX") : "  " + JoinIds(v.AccessNodes, ",");
  out += ";";
  out += kCRLF;
  out += kCRLF;
}

// Types 0 to 2 give the two limits, such as 0 100, and type 3 the quoted choices, such as
// "Off","On". Other types have no range, so their definition goes from the type text straight to
// the semicolon.
std::string Range(const TDBCAttribute& a) {
  switch (a.ValueType) {
    case 0:
    case 1:
    case 2:
      return AsReal(a.MinText) + " " + AsReal(a.MaxText);
    case 3: {
      std::string out;
      for (size_t i = 0; i < a.EnumValues.size(); ++i) out += (i ? "," : "") + Quoted(a.EnumValues[i]);
      return out;
    }
    default:
      return std::string();
  }
}

// Enumerations (type 3) fall on the quoted side: their default is written as text, not as a
// number.
std::string DefaultValue(const TDBCAttribute& a) {
  return a.ValueType <= 2 ? AsReal(a.DefaultText) : Quoted(a.DefaultText);
}

}  // namespace

// Appends the sections one after the other to a single string, which SaveToFile then writes in one
// go. Objects come before the comments, attribute values and value tables that name them, and
// attribute definitions come before defaults and values. A new section has to keep to that order.
std::string TDBCProcess::WriteToText(const TDBCProject& p) const {
  std::string out;
  out += "VERSION " + Quoted(p.Version) + kCRLF + kCRLF;

  out += "NS_ : ";
  // Symbols, like the bit timing entries below, are copied as they stand, one per line after a
  // tab, without passing Id or Quoted.
  for (const auto& symbol : p.NewSymbols) {
    out += kCRLF;
    out += "\t";
    out += symbol;
  }
  out += std::string(kCRLF) + kCRLF;

  out += "BS_: ";
  for (const auto& entry : p.BitTiming) {
    out += kCRLF;
    out += "\t";
    out += entry;
  }
  out += std::string(kCRLF) + kCRLF;

  out += "BU_: ";
  if (p.Nodes.GetCount() == 0) {
    out += "Vector__XXX ";
  } else {
    bool first = true;
    for (const auto& node : p.Nodes) {
      if (!first) out += " ";
      first = false;
      out += Id(node.Object->Name);
    }
  }
  out += std::string(kCRLF) + kCRLF;

  for (const auto& m : p.Messages) {
    const TCANMessage& message = *m.Object;
    out += "BO_ " + MessageNumber(message.ID) + " " + Id(message.Name) + ": " + Whole(message.DLC) + " " +
           (message.Transmitter.empty() ? std::string("Vector__XXX") : Id(message.Transmitter));
    for (const auto& s : message.Signals) WriteSignal(out, *s.Object);
    // The first line end closes the BO_ line or the last signal's line, the second leaves an empty
    // line before the next block.
    out += std::string(kCRLF) + kCRLF;
  }

  const size_t envCount = static_cast<size_t>(p.EnvVars.GetCount());
  size_t envIndex = 0;
  // Identifiers count down to 1: three variables get 3, 2 and 1 in list order.
  for (const auto& v : p.EnvVars) WriteEnvVar(out, *v.Object, envCount - envIndex++);

  for (const auto& v : p.EnvVars)
    if (v.Object->VarType == 3)
      out += "ENVVAR_DATA_ " + Id(v.Object->Name) + ": " + Whole(v.Object->DataSize) + ";" + kCRLF;

  for (const auto& n : p.Nodes)
    if (!n.Object->Comment.empty())
      out += "CM_ BU_ " + Id(n.Object->Name) + " " + Quoted(n.Object->Comment) + ";" + kCRLF;
  for (const auto& m : p.Messages) {
    const TCANMessage& message = *m.Object;
    if (!message.Comment.empty())
      out += "CM_ BO_ " + MessageNumber(message.ID) + " " + Quoted(message.Comment) + ";" + kCRLF;
    for (const auto& s : message.Signals)
      if (!s.Object->Comment.empty())
        out += "CM_ SG_ " + MessageNumber(message.ID) + " " + Id(s.Object->Name) + " " + Quoted(s.Object->Comment) +
               ";" + kCRLF;
  }
  for (const auto& v : p.EnvVars)
    if (!v.Object->Comment.empty())
      out += "CM_ EV_ " + Id(v.Object->Name) + " " + Quoted(v.Object->Comment) + ";" + kCRLF;

  // Pairs each definition list with the keyword of its object kind; network attributes belong to
  // no object and have none. The table is walked twice, so every definition stands before the
  // first default.
  const std::pair<const TDBCTextList<TDBCAttribute>*, const char*> definitions[] = {
      {&p.SignalAttrDefs, "BA_DEF_ SG_  "},
      {&p.MessageAttrDefs, "BA_DEF_ BO_  "},
      {&p.NodeAttrDefs, "BA_DEF_ BU_  "},
      {&p.EnvVarAttrDefs, "BA_DEF_ EV_  "},
      {&p.NetworkAttrDefs, "BA_DEF_  "}};
  for (const auto& [list, prefix] : definitions)
    for (const auto& a : *list)
      out +=
          prefix + Quoted(Id(a.Object->Name)) + " " + a.Object->ValueTypeText() + "  " + Range(*a.Object) + ";" + kCRLF;
  // A default names just the attribute, without its object kind, so the prefix is not used here.
  for (const auto& [list, prefix] : definitions)
    for (const auto& a : *list)
      out += "BA_DEF_DEF_  " + Quoted(Id(a.Object->Name)) + " " + DefaultValue(*a.Object) + ";" + kCRLF;

  // The object text is either empty or ends in a blank, since the value follows it directly. The
  // value is appended as stored, without Quoted or AsReal, so it must already be in the form the
  // file needs.
  auto values = [&out](const TDBCAttrValueList& list, const std::string& object) {
    for (int i = 0; i < list.GetCount(); ++i) {
      const TDBCAttrValue* v = list.GetItem(i);
      out += "BA_ " + Quoted(Id(v->Name)) + " " + object;
      out += v->Value;
      out += std::string(";") + kCRLF;
    }
  };
  values(p.NetworkAttrValues, "");
  for (const auto& n : p.Nodes) values(n.Object->AttrValues, "BU_ " + Id(n.Object->Name) + " ");
  for (const auto& v : p.EnvVars) values(v.Object->AttrValues, "EV_ " + Id(v.Object->Name) + " ");
  for (const auto& m : p.Messages) values(m.Object->AttrValues, "BO_ " + MessageNumber(m.Object->ID) + " ");
  for (const auto& m : p.Messages)
    for (const auto& s : m.Object->Signals)
      values(s.Object->AttrValues, "SG_ " + MessageNumber(m.Object->ID) + " " + Id(s.Object->Name) + " ");

  // An empty list writes nothing. Otherwise the line reads like VAL_ 256 Gear 0 "Off" 1 "On" ;
  // with the number before each text. Signals are addressed by message number and name,
  // environment variables by name alone.
  auto descriptions = [&out](const TDBCValueDescriptions& list, const std::string& object) {
    if (list.GetCount() == 0) return;
    out += "VAL_ " + object + " ";
    for (const auto& d : list) {
      out += d.Value;
      out += " " + Quoted(d.Description) + " ";
    }
    out += ";";
    out += kCRLF;
  };
  for (const auto& m : p.Messages)
    for (const auto& s : m.Object->Signals)
      descriptions(s.Object->ValueDescriptions, MessageNumber(m.Object->ID) + " " + Id(s.Object->Name));
  for (const auto& v : p.EnvVars) descriptions(v.Object->ValueDescriptions, Id(v.Object->Name));

  // Value types 2 and 3 become 1 and 2, the DBC codes for single and double precision floats.
  // Integer signals get no line.
  for (const auto& m : p.Messages)
    for (const auto& s : m.Object->Signals)
      if (s.Object->ValueType == 2 || s.Object->ValueType == 3)
        out += "SIG_VALTYPE_ " + MessageNumber(m.Object->ID) + " " + Id(s.Object->Name) + " : " +
               (s.Object->ValueType == 2 ? "1" : "2") + ";" + kCRLF;
  return out;
}

// The project is stored in WriteProject even when it is null; a null project then returns false
// without a message.
bool TDBCProcess::SaveToFile(TDBCProject* project, const std::string& fileName) {
  TFailureScope failure(lastFailure_);
  WriteProject = project;
  if (!project) return false;
  TPosixFile file;
  if (!file.Open(fileName, TPosixFile::fmReplace)) {
    nxUtils.ShowError(WithOpenFailure("DBC file cannot be created.", fileName));
    return false;
  }
  const std::string text = WriteToText(*project);
  bool written = file.Write(text.data(), text.size()) == static_cast<int64_t>(text.size());
  // Close is called even after a short write, and its result counts as well, because an error may
  // only show up when the file is closed. Either failure leads to the one message below and to
  // false.
  bool closed = file.Close();
  if (!written || !closed)
    nxUtils.ShowError(WithWriteFailureCause("DBC file could not be written completely: " + fileName));
  return written && closed;
}
