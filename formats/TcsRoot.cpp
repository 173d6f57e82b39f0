/*
 * Loads a CCS XML document into conversions and calculated signals, and keeps both lists for
 * lookup, adding and selection. LoadFromFile routes the parser callbacks to OnElement and
 * OnEndTag, a state machine whose mode and half-read values live in load_ during the parse. The
 * end tag of an item makes CreateConversion or CreateSignal turn the collected values into an
 * object. Signals point to conversions without owning them, so a conversion has to be read before
 * the signals that use it. Inputs are resolved once the whole document is in.
 */
#include "formats/TcsRoot.h"

#include <cmath>
#include <limits>

#include "formats/TSaxMSXMLParser.h"
#include "formats/TamrixCS.h"
#include "formats/TcsDataCustom.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/FileMessages.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/HexDigits.h"
#include "platform/IniFiles.h"

namespace {
// The mode decides what the callbacks do with the next tag. lmStart waits for a section,
// lmConversions and lmSignals wait for an item inside their section, and the modes of single items
// collect values until the matching end tag.
enum TLoadMode {
  lmStart,
  lmHeader,
  lmConversions,
  lmLinear,
  lmRational,
  lmTable,
  lmTextTable,
  lmRangeTable,
  lmSignals,
  lmFormula,
  lmPredefined,
  lmBitwise,
  lmIgnored,
};
}  // namespace

// Working values of one parse, reused from item to item. The start of an item has to restore the
// defaults, or an element left out would inherit the value of the item before.
struct TcsRoot::TLoadState {
  TSaxMSXMLParser* Parser = nullptr;
  TLoadMode Mode = lmStart;
  // Element whose children are skipped while Mode is lmIgnored, and the mode
  // to return to at its end tag.
  std::string IgnoredEnd;
  TLoadMode AfterIgnored = lmStart;
  double P[6] = {1, 0, 0, 0, 0, 1};
  double Constants[3] = {0, 0, 0};
  int32_t ConversionId = -1;
  int32_t SignalConversionId = -1;
  int32_t Count = 1;
  double Factor = 1;
  // Parallel lists with one entry per RECORD. Range tables keep low bounds in Inputs and high
  // bounds in Outputs; text tables use IntInputs with Texts.
  std::vector<double> Inputs, Outputs;
  std::vector<int32_t> IntInputs;
  std::vector<std::string> Texts;
  // True from the first RECORD until ClearRows. It guards the back() calls in OnElement, which
  // need a list that is not empty.
  bool RowOpen = false;
  std::string TableMode;
  std::string Name, Units, Type, Description, Rate, Expression, Method, Input1, Input2, Input3;
  uint32_t Mask = 0xFFFFFFFFu;
  int32_t Line = 0;

  void ClearRows() {
    Inputs.clear();
    Outputs.clear();
    IntInputs.clear();
    Texts.clear();
    RowOpen = false;
  }
};

namespace {

std::string Where(const std::string& element, int32_t line) {
  return " (element " + element + ", line " + std::to_string(line) + ")";
}

// Reals take their default when unreadable; a number outside the range of a
// Double is reported, since it cannot be what the writer meant.
double ReadReal(const TXmlTag& tag, int32_t line, double fallback) {
  double v;
  const std::string text = Trim(tag.Text);
  if (CsTextToFloat(text, v) && std::isfinite(v)) return v;
  // Only text made up of number characters earns a warning: 1e999 does, while abc takes the
  // fallback silently.
  if (!text.empty() && text.find_first_not_of("+-.0123456789eE") == std::string::npos)
    nxUtils.ShowWarning("CCS value out of range" + Where(tag.Name, line) + "; default used.");
  return fallback;
}

int32_t ReadInt(const TXmlTag& tag, int32_t line, int32_t fallback) {
  int32_t v;
  const std::string text = Trim(tag.Text);
  if (XmlTextToInt(text, v)) return v;
  int64_t wide;
  // Text that fits 64 bits but not 32, such as 3000000000, is reported; a word takes the fallback
  // silently.
  if (TryStrToInt64(text, wide))
    nxUtils.ShowWarning("CCS value out of range" + Where(tag.Name, line) + "; default used.");
  return fallback;
}

// Expects hexadecimal digits without a prefix. Empty text or any other character gives a mask with
// all bits set, so 0x0F yields 0xFFFFFFFF because of the x.
uint32_t ReadMask(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty()) return 0xFFFFFFFFu;
  uint64_t v = 0;
  for (char c : t) {
    const int d = HexDigitValue(c);
    if (d < 0) return 0xFFFFFFFFu;
    // Each digit moves the earlier ones up by four bits: 1000000FF builds 0x1000000FF, and the
    // cast on return leaves 0x000000FF.
    v = (v << 4) | uint64_t(d);  // only the low 32 bits count
  }
  return uint32_t(v);
}

// A missing attribute reads as empty text, which OnElement then handles like an unknown type or
// table mode.
std::string Attribute(const TXmlTag& tag, const char* name) {
  for (const TXmlTagParameter& p : tag.Parameters)
    if (p.Name == name) return p.Value;
  return {};
}

}  // namespace

TcsRoot::TcsRoot(TCCSReader* reader) : Reader(reader) {}

TcsRoot::~TcsRoot() { Clear(); }

void TcsRoot::Clear() {
  // Signals hold plain pointers into Conversions, so they are dropped first.
  Signals.clear();
  Conversions.clear();
}

// Compares addresses, not ids, so another conversion with the same Id does not count.
bool TcsRoot::UsesConversion(const TcsConversion* conversion) const {
  for (const auto& s : Signals)
    if (s->Conversion == conversion) return true;
  return false;
}

// Takes ownership and sets Root, by which AddSignal later tells whose conversion it is. The
// returned pointer stays valid while the list grows, since only the owning pointers move.
TcsConversion* TcsRoot::AdoptConversion(std::unique_ptr<TcsConversion> conversion) {
  conversion->Root = this;
  Conversions.push_back(std::move(conversion));
  return Conversions.back().get();
}

// Refuses null and a name already in use; the caller then keeps the signal. On success the
// argument is left null and this root owns the signal.
bool TcsRoot::AddSignal(std::unique_ptr<TcsData>& signal) {
  if (!signal || FindSignal(signal->Name)) return false;
  TcsData* s = signal.get();
  TcsConversion* conv = s->Conversion;
  // A signal and its conversion must belong to the same root, because clearing the other root
  // would otherwise leave the signal with a dangling pointer.
  if (conv && conv->Root != this) {
    TcsRoot* owner = conv->Root;
    std::unique_ptr<TcsConversion> taken;
    if (owner) {
      // Move the conversion along unless a signal left behind still uses it.
      bool stillUsed = false;
      // The signal being added does not count as a remaining user. If two signals share a
      // conversion and one of them is added here, the other keeps the original and the added one
      // gets a clone.
      for (const auto& other : owner->Signals) stillUsed = stillUsed || (other.get() != s && other->Conversion == conv);
      if (!stillUsed) {
        for (auto it = owner->Conversions.begin(); it != owner->Conversions.end(); ++it) {
          if (it->get() == conv) {
            taken = std::move(*it);
            owner->Conversions.erase(it);
            break;
          }
        }
      }
      // Reached when another signal needs the original or the owner's list does not hold it.
      if (!taken) taken = conv->Clone();
    } else {
      // There is no root to take the conversion from, so a copy is made and the original stays
      // with its holder.
      taken = conv->Clone();
    }
    s->Conversion = AdoptConversion(std::move(taken));
  }
  s->Root = this;
  Signals.push_back(std::move(signal));
  // Only the unique_ptr moved, not the object, so s is still valid here while signal is null.
  s->ResolveRateItem();
  // All signals are resolved again, since the new one may be the input that an earlier one lacked.
  ResolveExternalSignals(true);
  return true;
}

// If a name occurs more than once, the earliest signal in the list is found.
TcsData* TcsRoot::FindSignal(const std::string& name) const {
  for (const auto& s : Signals)
    if (s->Name == name) return s.get();
  return nullptr;
}

// Returns null when no id matches, which leaves the signal without a conversion. Among equal ids
// the earliest conversion wins.
TcsConversion* TcsRoot::FindConversion(int32_t id) const {
  for (const auto& c : Conversions)
    if (c->Id == id) return c.get();
  return nullptr;
}

// Offers the inputs of each signal to the reader's handler and stores the outcome in Resolved.
// Without a handler, or without inputs, a signal counts as resolved. The handler must not add or
// remove signals of this root, as that would invalidate the loop over Signals.
void TcsRoot::ResolveExternalSignals(bool allowLoadExternal) {
  // What finding the inputs reports is about this file's references.
  TFileMessageScope fileMessages(SourceFileName);
  for (const auto& s : Signals) {
    s->Resolved = false;
    bool found = true;
    if (Reader && Reader->OnCCSExternalSignal) {
      for (TcsItemRecord* item : s->InputItems()) {
        bool success = false;
        Reader->OnCCSExternalSignal(this, item, allowLoadExternal, success);
        // One missing input settles the result, so the remaining inputs of this signal are not
        // offered to the handler.
        if (!success) {
          found = false;
          break;
        }
      }
    }
    s->Resolved = found;
  }
}

// Selected takes the value in any case, but unresolved signals keep their own selection, also when
// the call deselects.
void TcsRoot::SelectAll(bool value) {
  Selected = value;
  for (const auto& s : Signals)
    if (s->Resolved) s->SetSelected(value);
}

// With false the Modified flags stay as they are, so unsaved changes remain marked.
void TcsRoot::MarkSaved(bool saved) {
  if (!saved) return;
  for (const auto& s : Signals) s->Modified = false;
}

// Both conditions count: a file on a fixed drive is not a local copy even when the two names
// differ.
bool TcsRoot::IsLocalCopy() const { return !OnFixedDrive && FileName != SourceFileName; }

// ---------------------------------------------------------------- loading

bool TcsRoot::LoadFromFile() {
  // The parser is local and load_ holds a pointer to it, so load_ is reset right after Parse.
  // OnElement and OnEndTag dereference load_ and must run only in between.
  TSaxMSXMLParser parser;
  load_ = std::make_unique<TLoadState>();
  load_->Parser = &parser;
  parser.OnElement = [this](const TXmlTag& tag, int32_t line) { OnElement(tag, line); };
  parser.OnEndTag = [this](const std::string& endTag) { OnEndTag(endTag); };
  auto located = [&parser](const TXmlError& e) {
    std::string where = " at line " + std::to_string(e.Line) + ", column " + std::to_string(e.Column);
    if (!parser.OpenElements().empty()) where += " in element " + parser.OpenElements().back();
    return "xmlParser: " + e.Message + where;
  };
  parser.OnWarning = [&](const TXmlError& e) { nxUtils.ShowWarning(located(e)); };
  parser.OnError = [&](const TXmlError& e) { nxUtils.ShowError(located(e)); };
  parser.OnFatalError = [&](const TXmlError& e) { nxUtils.ShowError(located(e)); };
  const bool ok = parser.Parse(FileName);
  load_.reset();
  if (!ok) {
    // Nothing of a document that could not be read stays behind.
    Clear();
    return false;
  }
  // The content came from FileName, but the name to display comes from SourceFileName, since the
  // two can differ.
  DisplayName = ExtractFileName(SourceFileName);
  // The suffix replaces the extension, so engine.ccs gets "engine notes.ini" beside the file that
  // was read.
  Notes = std::make_unique<TMemIniFile>(ChangeFileExt(FileName, " notes.ini"));
  // Done after the parse, when the list is complete, so the handler can also be asked about an
  // input that names a signal further down in the document.
  ResolveExternalSignals(true);
  return true;
}

// Interprets a tag by the current mode. A container such as RECORD has to arrive before its
// children, because it opens the row that they fill.
void TcsRoot::OnElement(const TXmlTag& tag, int32_t line) {
  TLoadState& st = *load_;
  st.Line = line;
  const std::string& n = tag.Name;
  switch (st.Mode) {
    // Sections are matched by their full path; inside them the plain tag name is enough, since the
    // mode already tells the section. Wrapper elements such as CCS-BODY match nothing and leave
    // the mode alone.
    case lmStart:
      if (tag.Path == "\\CCS\\CCS-HEADER")
        st.Mode = lmHeader;
      else if (tag.Path == "\\CCS\\CCS-BODY\\CONVERSIONS")
        st.Mode = lmConversions;
      else if (tag.Path == "\\CCS\\CCS-BODY\\CALCULATED-SIGNALS")
        st.Mode = lmSignals;
      break;
    case lmHeader:
      if (n == "VERSION")
        Version = tag.Text;
      else if (n == "APPLICATION-NAME")
        ApplicationName = tag.Text;
      else if (n == "APPLICATION-VERSION")
        ApplicationVersion = tag.Text;
      else if (n == "PROJECT")
        Project = tag.Text;
      else if (n == "DESCRIPTION")
        Description = tag.Text;
      else if (n == "AUTHOR")
        Author = tag.Text;
      else if (n == "ORGANIZATION")
        Organization = tag.Text;
      break;
    case lmConversions:
      // Runs for each element at this level, so a conversion without CONVERSION-ID keeps -1 and
      // gets no rows from the one before it.
      st.ConversionId = -1;
      st.ClearRows();
      if (n == "LINEAR") {
        st.P[0] = 1;
        st.P[1] = 0;
        st.Mode = lmLinear;
      } else if (n == "RATIONAL") {
        // These equal the fallbacks passed to ReadReal in lmRational, so a missing parameter and
        // an unreadable one give the same value.
        const double d[6] = {0, 1, 0, 0, 0, 1};
        std::copy(d, d + 6, st.P);
        st.Mode = lmRational;
      } else if (n == "TABULAR") {
        st.TableMode = Attribute(tag, "MODE");
        if (st.TableMode == "INTERPOLATION" || st.TableMode == "SIMPLE") {
          st.Mode = lmTable;
        } else if (st.TableMode == "TEXT") {
          st.Mode = lmTextTable;
        } else {
          // A table of another mode is skipped as a whole: its children do nothing until /TABULAR,
          // and no conversion is created for it.
          st.Mode = lmIgnored;
          st.IgnoredEnd = "/TABULAR";
          st.AfterIgnored = lmConversions;
        }
      } else if (n == "RANGE") {
        st.Mode = lmRangeTable;
      }
      break;
    case lmLinear:
      if (n == "CONVERSION-ID")
        st.ConversionId = ReadInt(tag, line, -1);
      else if (n == "PARAMETER-A")
        st.P[0] = ReadReal(tag, line, 1);
      else if (n == "PARAMETER-B")
        st.P[1] = ReadReal(tag, line, 0);
      break;
    case lmRational: {
      static const char* const names[6] = {"PARAMETER-A", "PARAMETER-B", "PARAMETER-C",
                                           "PARAMETER-D", "PARAMETER-E", "PARAMETER-F"};
      static const double defaults[6] = {0, 1, 0, 0, 0, 1};
      if (n == "CONVERSION-ID") st.ConversionId = ReadInt(tag, line, -1);
      for (int i = 0; i < 6; ++i)
        if (n == names[i]) st.P[i] = ReadReal(tag, line, defaults[i]);
      break;
    }
    case lmTable:
      if (n == "CONVERSION-ID") {
        st.ConversionId = ReadInt(tag, line, -1);
      } else if (n == "RECORD") {
        // Both lists grow together and start at 0, so a record without INPUT or OUTPUT still keeps
        // them the same length.
        st.Inputs.push_back(0);
        st.Outputs.push_back(0);
        st.RowOpen = true;
      } else if (st.RowOpen && n == "INPUT") {
        st.Inputs.back() = ReadReal(tag, line, 0);
      } else if (st.RowOpen && n == "OUTPUT") {
        st.Outputs.back() = ReadReal(tag, line, 0);
      }
      break;
    case lmTextTable:
      if (n == "CONVERSION-ID") {
        st.ConversionId = ReadInt(tag, line, -1);
      } else if (n == "RECORD") {
        st.IntInputs.push_back(0);
        st.Texts.emplace_back();
        st.RowOpen = true;
      } else if (st.RowOpen && n == "INPUT") {
        st.IntInputs.back() = ReadInt(tag, line, 0);
      } else if (st.RowOpen && n == "OUTPUT") {
        st.Texts.back() = tag.Text;
      }
      break;
    case lmRangeTable:
      if (n == "CONVERSION-ID") {
        st.ConversionId = ReadInt(tag, line, -1);
      } else if (n == "RECORD") {
        st.Inputs.push_back(0);
        st.Outputs.push_back(0);
        st.Texts.emplace_back();
        st.RowOpen = true;
      } else if (st.RowOpen && n == "LOW-BOUND") {
        st.Inputs.back() = ReadReal(tag, line, 0);
      } else if (st.RowOpen && n == "HIGH-BOUND") {
        st.Outputs.back() = ReadReal(tag, line, 0);
      } else if (st.RowOpen && n == "OUTPUT") {
        st.Texts.back() = tag.Text;
      }
      break;
    case lmSignals: {
      if (n != "SIGNAL") break;
      const std::string type = Attribute(tag, "TYPE");
      // Signal types read different tags, so all fields are reset. Otherwise a mask read for a
      // bitwise signal would reach a following binary AND that has no MASK element.
      st.Name.clear();
      st.Units.clear();
      st.Type.clear();
      st.Description.clear();
      st.Rate.clear();
      st.Expression.clear();
      st.Method.clear();
      st.Input1.clear();
      st.Input2.clear();
      st.Input3.clear();
      st.Constants[0] = st.Constants[1] = st.Constants[2] = 0;
      st.Mask = 0xFFFFFFFFu;
      st.Count = 1;
      st.Factor = 1;
      st.SignalConversionId = -1;
      if (type == "GENERIC") {
        st.Mode = lmFormula;
      } else if (type == "PREDEFINED") {
        st.Mode = lmPredefined;
      } else if (type == "BITWISE-LOGIC") {
        st.Mode = lmBitwise;
      } else {
        // An unknown type yields no signal; its end tag merely returns to lmSignals.
        st.Mode = lmIgnored;
        st.IgnoredEnd = "/SIGNAL";
        st.AfterIgnored = lmSignals;
      }
      break;
    }
    case lmFormula:
      if (n == "NAME")
        st.Name = tag.Text;
      else if (n == "UNITS")
        st.Units = tag.Text;
      else if (n == "TYPE")
        st.Type = tag.Text;
      else if (n == "DESCRIPTION")
        st.Description = tag.Text;
      else if (n == "RATE")
        st.Rate = tag.Text;
      else if (n == "EXPRESSION")
        st.Expression = tag.Text;
      else if (n == "CONVERSION-ID")
        st.SignalConversionId = ReadInt(tag, line, -1);
      break;
    case lmPredefined:
      // INPUT and CONSTANT are second names for INPUT-1 and CONSTANT-1. If both forms occur, the
      // later one in the document wins.
      if (n == "NAME")
        st.Name = tag.Text;
      else if (n == "UNITS")
        st.Units = tag.Text;
      else if (n == "RATE")
        st.Rate = tag.Text;
      else if (n == "METHOD")
        st.Method = tag.Text;
      else if (n == "INPUT-1" || n == "INPUT")
        st.Input1 = tag.Text;
      else if (n == "INPUT-2")
        st.Input2 = tag.Text;
      else if (n == "INPUT-3")
        st.Input3 = tag.Text;
      else if (n == "CONSTANT-1" || n == "CONSTANT")
        st.Constants[0] = ReadReal(tag, line, 0);
      else if (n == "CONSTANT-2")
        st.Constants[1] = ReadReal(tag, line, 0);
      else if (n == "CONSTANT-3")
        st.Constants[2] = ReadReal(tag, line, 0);
      else if (n == "COUNT")
        st.Count = ReadInt(tag, line, 1);
      else if (n == "MASK")
        st.Mask = ReadMask(tag.Text);
      else if (n == "FACTOR")
        st.Factor = ReadReal(tag, line, 1);
      else if (n == "CONVERSION-ID")
        st.SignalConversionId = ReadInt(tag, line, -1);
      break;
    case lmBitwise:
      // No RATE is read for this type; CreateSignal uses the SIGNAL-ITEM text as the rate item
      // too.
      if (n == "NAME")
        st.Name = tag.Text;
      else if (n == "UNITS")
        st.Units = tag.Text;
      else if (n == "DESCRIPTION")
        st.Description = tag.Text;
      else if (n == "METHOD")
        st.Method = tag.Text;
      else if (n == "SIGNAL-ITEM")
        st.Input1 = tag.Text;
      else if (n == "MASK")
        st.Mask = ReadMask(tag.Text);
      else if (n == "CONVERSION-ID")
        st.SignalConversionId = ReadInt(tag, line, -1);
      break;
    case lmIgnored:
      break;
  }
}

// Closes what OnElement opened. End tags of inner elements, such as /RECORD, match nothing here,
// so a mode lasts until the end tag of its own element.
void TcsRoot::OnEndTag(const std::string& endTag) {
  TLoadState& st = *load_;
  switch (st.Mode) {
    case lmStart:
      if (endTag == "/CCS") st.Parser->ClearHandlers();
      break;
    case lmHeader:
      if (endTag == "/CCS-HEADER") st.Mode = lmStart;
      break;
    case lmConversions:
      if (endTag == "/CONVERSIONS") {
        st.Mode = lmStart;
        st.ClearRows();
      }
      break;
    case lmLinear:
      if (endTag == "/LINEAR") CreateConversion();
      break;
    case lmRational:
      if (endTag == "/RATIONAL") CreateConversion();
      break;
    case lmTable:
    case lmTextTable:
      if (endTag == "/TABULAR") CreateConversion();
      break;
    case lmRangeTable:
      if (endTag == "/RANGE") CreateConversion();
      break;
    case lmSignals:
      if (endTag == "/CALCULATED-SIGNALS") st.Mode = lmStart;
      break;
    case lmFormula:
    case lmPredefined:
    case lmBitwise:
      if (endTag == "/SIGNAL") CreateSignal();
      break;
    case lmIgnored:
      if (endTag == st.IgnoredEnd) st.Mode = st.AfterIgnored;
      break;
  }
}

// Builds the type that the current mode stands for, hands it to this root and returns to
// lmConversions. The mode must therefore stay unchanged until the object exists.
void TcsRoot::CreateConversion() {
  TLoadState& st = *load_;
  std::unique_ptr<TcsConversion> c;
  switch (st.Mode) {
    case lmLinear: {
      auto l = std::make_unique<TcsConversionLinear>(Reader);
      l->SetParameters(st.P[0], st.P[1]);
      c = std::move(l);
      break;
    }
    case lmRational: {
      auto r = std::make_unique<TcsConversionRational>(Reader);
      r->SetParameters(st.P[0], st.P[1], st.P[2], st.P[3], st.P[4], st.P[5]);
      c = std::move(r);
      break;
    }
    case lmTable: {
      std::unique_ptr<TcsConversionNumberTable> t;
      // OnElement lets only INTERPOLATION and SIMPLE reach this mode, so the other branch means
      // SIMPLE.
      if (st.TableMode == "INTERPOLATION")
        t = std::make_unique<TcsConversionInterpolation>(Reader);
      else
        t = std::make_unique<TcsConversionTabular>(Reader);
      // The rows are taken over, not copied.
      t->Inputs = std::move(st.Inputs);
      t->Outputs = std::move(st.Outputs);
      t->SortAppended(0);
      t->Sort();
      c = std::move(t);
      break;
    }
    case lmTextTable: {
      auto t = std::make_unique<TcsConversionText>(Reader);
      t->Values = std::move(st.IntInputs);
      t->Texts = std::move(st.Texts);
      t->SortAppended(0);
      t->Sort();
      c = std::move(t);
      break;
    }
    case lmRangeTable: {
      auto t = std::make_unique<TcsConversionTextRange>(Reader);
      t->Texts = std::move(st.Texts);
      t->LowBounds = std::move(st.Inputs);
      t->HighBounds = std::move(st.Outputs);
      t->SortAppended(0);
      t->Sort();
      c = std::move(t);
      break;
    }
    default:
      return;
  }
  c->Id = st.ConversionId;
  AdoptConversion(std::move(c));
  // The lists used above were moved from, which leaves their content unspecified; clearing brings
  // back a known empty state.
  st.ClearRows();
  st.Mode = lmConversions;
}

// Turns the collected values into a signal of the type given by the mode. It leaves the inputs to
// LoadFromFile, which resolves them once for the whole list, whereas AddSignal does so after each
// signal.
void TcsRoot::CreateSignal() {
  TLoadState& st = *load_;
  std::unique_ptr<TcsData> signal;
  auto item = [](const std::string& reference) { return TCCSReader::CreateItemRecord(reference); };
  // A number is a fixed rate, while other text names the item that supplies it. With 10, Rate is
  // 10 and RateItem is empty; with a name, Rate is -1 and RateItem holds the name. The number -1
  // takes the second path, because that value marks a rate that comes from RateItem.
  auto applyRate = [&](TcsData& s) {
    int32_t period;
    if (XmlTextToInt(st.Rate, period) && period != -1) {
      s.Rate = period;
      s.RateItem.clear();
    } else {
      s.Rate = -1;
      s.RateItem = st.Rate;
    }
  };
  switch (st.Mode) {
    case lmFormula: {
      auto f = std::make_unique<TcsDataFormula>(Reader, this);
      f->Description = st.Description;
      // Any other type text, or none, gives 0.
      f->DataType = st.Type == "SIGNED32" ? 1 : st.Type == "UNSIGNED32" ? 2 : st.Type == "BOOL" ? 3 : 0;
      applyRate(*f);
      f->Expression = st.Expression;
      // Compile takes no argument, so Expression has to be set before it.
      f->Compile();
      signal = std::move(f);
      break;
    }
    case lmPredefined: {
      auto c = std::make_unique<TcsDataCustom>(Reader, this);
      applyRate(*c);
      const double* k = st.Constants;
      // Each case passes on just the values its setter takes; constants or inputs that the method
      // has no use for are dropped. k counts from 0, so k[0] is CONSTANT-1.
      switch (CsMethodFromXmlName(st.Method)) {
        case csmAverage:
          c->SetAverage(item(st.Input1));
          break;
        case csmBinaryAND:
          c->SetBinaryAND(item(st.Input1), st.Mask);
          break;
        case csmBinaryXOR:
          c->SetBinaryXOR(item(st.Input1), st.Mask);
          break;
        case csmConst:
          c->SetConst(k[0]);
          break;
        case csmDelta:
          c->SetDelta(item(st.Input1), st.Count);
          break;
        case csmGradient:
          c->SetGradient(item(st.Input1), st.Count);
          break;
        case csmIntegral:
          c->SetIntegral(item(st.Input1));
          break;
        case csmMaximum:
          c->SetMaximum(item(st.Input1));
          break;
        case csmMinimum:
          c->SetMinimum(item(st.Input1));
          break;
        case csmMultiplex:
          c->SetMultiplex(item(st.Input1), item(st.Input2), item(st.Input3));
          break;
        case csmPhaseShift:
          c->SetPhaseShift(item(st.Input1), st.Count);
          break;
        case csmThreshold1:
          c->SetThreshold1(item(st.Input1), item(st.Input2), k[0], k[1], k[2]);
          break;
        case csmThreshold2:
          c->SetThreshold2(item(st.Input1), item(st.Input2), k[0], k[1]);
          break;
        case csmThreshold3:
          c->SetThreshold3(item(st.Input1), item(st.Input2), item(st.Input3), k[0], k[1]);
          break;
        case csmThreshold4:
          c->SetThreshold4(item(st.Input1), item(st.Input2), k[0], k[1]);
          break;
        case csmWeightedCounter:
          c->SetWeightedCounter(item(st.Input1), k[0], k[1], st.Factor);
          break;
        // An unknown method leaves Method at csmNone. The signal is still added with its name,
        // units and rate, and HasMethod returns false for it.
        default:
          break;
      }
      signal = std::move(c);
      break;
    }
    case lmBitwise: {
      auto b = std::make_unique<TcsDataBitwise>(Reader, this);
      b->Description = st.Description;
      // The input doubles as the rate item, with the same pairing of -1 and RateItem that
      // applyRate uses for a name.
      b->Rate = -1;
      b->RateItem = st.Input1;
      b->SetSourceByName(st.Method, st.Input1, st.Mask);
      signal = std::move(b);
      break;
    }
    default:
      return;
  }
  signal->Name = st.Name;
  signal->Units = st.Units;
  // A signal without CONVERSION-ID (-1) takes the first conversion that was
  // read without one too.
  signal->Conversion = FindConversion(st.SignalConversionId);
  signal->Root = this;
  TcsData* s = signal.get();
  Signals.push_back(std::move(signal));
  // As in AddSignal, this runs when the signal has its Root and is already in the list.
  s->ResolveRateItem();
  // Without this step the next SIGNAL tag would be taken for a child of the signal just finished.
  st.Mode = lmSignals;
}
