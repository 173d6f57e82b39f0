/*
 * Gives calculated signals their shared behaviour and implements the small formula language that
 * one kind of them is written in. Calculate runs the signal's Evaluator and then the conversion;
 * for a formula the evaluator works on a node tree that Compile must have built before. ReadToken
 * cuts the text for both the syntax check and the compiler, so the two agree on where a token
 * ends. The compiler links nodes by binding strength, constant parts are folded, and the rest
 * becomes a flat list of instructions pointing into the nodes, so list and nodes must be replaced
 * together.
 */
#include "formats/TcsData.h"
#include "foundation/SignalSourceReader.h"

#include <cmath>
#include <limits>

#include "formats/TamrixCS.h"
#include "formats/TcsConversion.h"
#include "formats/TcsRoot.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/TextEncoding.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

// With the default rounding mode 2.5 gives 2 and 3.5 gives 4. A whole number from 2^63 up keeps
// its unsigned bits and so shows as a negative Raw. HasRaw has to be tested before Raw is used.
void TcsItemRecord::SetRaw(double value) {
  uint64_t bits = 0;
  HasRaw = WholeNumberBits(std::nearbyint(value), bits);
  Raw = static_cast<int64_t>(bits);
}

// ---------------------------------------------------------------- TcsData

TcsData::TcsData(TCCSReader* reader, TcsRoot* root) : Root(root), Reader(reader) {}

TcsData::~TcsData() = default;

// RecordingIndex is stored before the evaluator runs, so code called from there can read it. A
// signal without an evaluator gets NaN. A text conversion is skipped, because Value can hold only
// a number.
void TcsData::Calculate(uint16_t recordingIndex, bool convert) {
  RecordingIndex = recordingIndex;
  Value = Evaluator ? Evaluator(*this, recordingIndex) : kNaN;
  if (convert && Conversion && !HasTextConversion()) Value = Conversion->Convert(Value);
}

double TcsData::ApplyConversion(double x) const { return Conversion ? Conversion->Convert(x) : x; }

// DataType is 0 for double, 1 signed, 2 unsigned and 3 boolean; the name tables below use the same
// codes as their index. Codes from 4 up have width 0.
uint8_t TcsData::GetBitWidth() const {
  switch (DataType) {
    case 0:
      return 64;
    case 1:
    case 2:
      return 32;
    case 3:
      return 1;
    default:
      return 0;
  }
}

std::string TcsData::GetDataTypeKeyword() const {
  static const char* const k[] = {"FLOAT64", "SIGNED32", "UNSIGNED32", "BOOL"};
  return DataType < 4 ? k[DataType] : "";
}

std::string TcsData::GetDataTypeName() const {
  static const char* const k[] = {"64bit IEEE 754 Double", "32bit Signed Integer", "32bit Unsigned Integer", "Boolean"};
  return DataType < 4 ? k[DataType] : "Unknown";
}

std::string TcsData::GetItemTypeName() const {
  static const char* const k[] = {"IEEE 754 - Double (Little Endian)", "32bit Signed Integer (Little Endian)",
                                  "32bit Unsigned Integer (Little Endian)", "Boolean (single bit)"};
  return DataType < 4 ? k[DataType] : "Unknown";
}

std::string TcsData::GetKindName() const {
  static const char* const k[] = {"Generic formula", "Predefined", "Bitwise logic"};
  return Kind < 3 ? k[Kind] : "Unknown";
}

// Judges by the conversion's class name, while HasTextConversion reads its IsText flag, so a new
// text conversion has to satisfy both tests.
bool TcsData::IsNumeric() const {
  return !Conversion || std::string(Conversion->ClassName()).find("Text") == std::string::npos;
}

bool TcsData::HasTextConversion() const { return Conversion && Conversion->IsText; }

// A request to select an unresolved signal is turned into a deselection. Only selecting calls
// OnCCSSelectSubItems, and Selected is already true when that handler runs.
void TcsData::SetSelected(bool value) {
  if (!Resolved) value = false;
  if (value) {
    Selected = true;
    if (Reader && Reader->OnCCSSelectSubItems) Reader->OnCCSSelectSubItems(this);
    if (Root) Root->Selected = true;
    return;
  }
  Selected = false;
  if (!Root) return;
  // The root stays selected while at least one of its signals is, so this signal's own flag must
  // be cleared before the loop.
  bool any = false;
  for (const auto& s : Root->Signals) any = any || s->Selected;
  Root->Selected = any;
}

void TcsData::ResolveRateItem() { RateItemRecord = nullptr; }

namespace {
std::string NoteSection(const std::string& name) { return "Item: " + name; }

}  // namespace

void TcsData::ReadNotes() {
  if (!Root || !Reader || Root == Reader->GetDefaultRoot() || !Reader->OnCSNoteRead || !Root->Notes) return;
  std::vector<std::string> keys;
  Root->Notes->ReadSection(NoteSection(Name), keys);
  for (const std::string& key : keys) {
    // AddNote writes keys such as "Time: 00012.500 sec"; the nine characters from offset 6 hold
    // the seconds, here 12.5. A key that is too short or has no number there gives -1 and is
    // skipped.
    const double time = key.size() > 6 ? StrToFloatDef(key.substr(6, 9), -1) : -1;
    if (time > -1) Reader->OnCSNoteRead(this, time, UnescapeNote(Root->Notes->ReadString(NoteSection(Name), key, "")));
  }
}

std::string TcsData::SourceFile() const { return Root ? Root->SourceFileName : std::string(); }

// Returns true when there is nowhere to keep notes; the note is then neither stored nor passed to
// the handler.
bool TcsData::AddNote(const std::string& note, double time) {
  if (!Root || !Reader || Root == Reader->GetDefaultRoot() || !Root->Notes) return true;
  // The time to the millisecond is the key, so two notes of one signal within the same millisecond
  // share it. ReadNotes undoes the escaping.
  Root->Notes->WriteString(NoteSection(Name), FormatFloat("Time: 00000.000 sec", time), EscapeNote(note));
  Root->NotesModified = true;
  const bool saved = Root->IsLocalCopy() || SaveNotesFile(*Root->Notes);
  if (Reader->OnCSNoteRead) Reader->OnCSNoteRead(this, time, note);
  return saved;
}

// ---------------------------------------------------------------- formula language

namespace {

// The position in this table is the code that ApplyFunction switches on, so names and cases must
// keep the same order.
const char* const kFunctions[] = {"abs", "acos", "asin", "atan", "cos", "exp", "lg", "ln", "sin", "sqrt", "tan"};
// ReadToken takes the first entry that matches, so <= must stand before <, or it would be read as
// < followed by =. The codes start at 5, after the five arithmetic ones, and follow this order in
// ApplyOperator.
const char* const kComparisons[] = {"!=", "<=", "<", "=", ">=", ">", "and", "or"};
// The word true must come before t, or it would be read as t with an unreadable rest. Values stand
// at the same positions in kConstantValues; the one for t is overwritten by Evaluate.
const char* const kConstants[] = {"false", "true", "e", "g", "pi", "t"};
constexpr double kConstantValues[] = {0.0, 1.0, 2.718281828459045, 9.80665, 3.141592653589793, 0.0};
constexpr uint8_t kConstantT = 5;
// Compilation and the check recurse along the expression; a longer text from
// a file could exhaust the stack, so it is refused.
constexpr size_t kMaxExpression = 8192;
constexpr uint8_t kConstantNumber = 6;

enum TTokenKind { tkNone, tkFunction, tkGroup, tkReference, tkComparison, tkArithmetic, tkConstant, tkNumber };

struct TToken {
  TTokenKind Kind = tkNone;
  size_t Start = 0;
  size_t End = 0;  // one past the token
  uint8_t Code = 0;
  size_t InnerStart = 0;
  std::string Inner;  // function argument, group content or reference text
  double Number = 0;
};

// Counts nesting from the bracket at open: for "((1)+2)*3" and 0 the result is 6. An unclosed
// bracket gives npos.
size_t MatchingParen(const std::string& text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(')
      ++depth;
    else if (text[i] == ')' && --depth == 0)
      return i;
  }
  return std::string::npos;
}

bool StartsWith(const std::string& text, size_t p, const char* word) {
  return text.compare(p, std::char_traits<char>::length(word), word) == 0;
}

// Tries the token kinds in a fixed order that matters: exp(1) must be recognised as a function
// before the constant e can match its first letter. Expects p on a non-blank character inside the
// text. When nothing fits, Kind is tkNone and End is of no use.
TToken ReadToken(const std::string& text, size_t p) {
  TToken t;
  t.Start = p;
  // A token that ends with its closing bracket: what stands between the brackets.
  auto enclosed = [&](TTokenKind kind, size_t open, size_t close) {
    t.Kind = kind;
    t.InnerStart = open + 1;
    t.Inner = text.substr(open + 1, close - open - 1);
    t.End = close + 1;
    return t;
  };
  // 1. function call: a name directly followed by its parenthesised argument
  if (size_t open = text.find('(', p); open != std::string::npos) {
    // The whole run from p to the next opening bracket must be a function name. "sin (1)" with its
    // blank is therefore no call, and at the start of "1+sin(2)" the run "1+sin" matches nothing.
    const std::string name = text.substr(p, open - p);
    for (uint8_t i = 0; i < std::size(kFunctions); ++i) {
      if (name != kFunctions[i]) continue;
      const size_t close = MatchingParen(text, open);
      if (close == std::string::npos) break;
      t.Code = i;
      return enclosed(tkFunction, open, close);
    }
  }
  // 2. group
  if (text[p] == '(') {
    const size_t close = MatchingParen(text, p);
    if (close != std::string::npos) return enclosed(tkGroup, p, close);
  }
  // 3. reference
  if (text[p] == '{') {
    const size_t close = text.find('}', p + 1);
    if (close != std::string::npos) return enclosed(tkReference, p, close);
  }
  // 4. comparison and logic
  for (uint8_t i = 0; i < std::size(kComparisons); ++i) {
    if (StartsWith(text, p, kComparisons[i])) {
      t.Kind = tkComparison;
      t.Code = uint8_t(5 + i);
      t.End = p + std::char_traits<char>::length(kComparisons[i]);
      return t;
    }
  }
  // 5. arithmetic
  if (const char* op = std::char_traits<char>::find("+-*/^", 5, text[p])) {
    t.Kind = tkArithmetic;
    t.Code = uint8_t(op - "+-*/^");
    t.End = p + 1;
    return t;
  }
  // 6. constant
  for (uint8_t i = 0; i < std::size(kConstants); ++i) {
    if (StartsWith(text, p, kConstants[i])) {
      t.Kind = tkConstant;
      t.Code = i;
      t.End = p + std::char_traits<char>::length(kConstants[i]);
      return t;
    }
  }
  // 7. number
  size_t e = p;
  while (e < text.size() && std::char_traits<char>::find("0123456789.e", 12, text[e])) ++e;
  // The run holds digits, points and e but no sign, so "1e-3" is read as 1e, which is 1, then
  // minus, then 3. A run such as 1.2.3 is refused as a whole, not split.
  if (e > p && CsReadFormulaNumber(text.substr(p, e - p), t.Number)) {
    t.Kind = tkNumber;
    t.Code = kConstantNumber;
    t.End = e;
    return t;
  }
  t.Kind = tkNone;
  return t;
}

size_t SkipBlanks(const std::string& text, size_t p) {
  while (p < text.size() && text[p] == ' ') ++p;
  return p;
}

std::string Normalised(std::string text, bool lowerAll) {
  // Compile passes false because it hands the reference texts on to CreateItemRecord; the syntax
  // check looks only at structure and can lower everything.
  text = lowerAll ? LowerCase(text) : TCCSReader::FoldExpressionCase(text);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

bool BlankText(const std::string& text) {
  for (char c : text)
    if (uint8_t(c) > ' ') return false;
  return true;
}

// 1-based position of the first error in text, 0 when there is none.
int32_t CheckText(const std::string& text, std::string& errorText) {
  // state tells what came last: 0 nothing, 1 a group, 2 an operator, 3 a function, 4 a constant or
  // number, 5 a reference. Operands may follow only 0 or 2 and operators only the others, except
  // for a leading minus, which is code 1.
  int state = 0;
  size_t p = 0;
  for (;;) {
    p = SkipBlanks(text, p);
    if (p >= text.size()) break;
    const TToken t = ReadToken(text, p);
    bool allowed = false;
    int next = state;
    switch (t.Kind) {
      case tkNone:
        return int32_t(p + 1);
      case tkFunction:
        allowed = state == 0 || state == 2;
        next = 3;
        break;
      case tkGroup:
        allowed = state == 0 || state == 2;
        next = 1;
        break;
      case tkReference:
        allowed = state == 0 || state == 2;
        next = 5;
        break;
      case tkComparison:
        allowed = state == 1 || state >= 3;
        next = 2;
        break;
      case tkArithmetic:
        allowed = state == 1 || state >= 3 || (state == 0 && t.Code == 1);
        next = 2;
        break;
      case tkConstant:
      case tkNumber:
        allowed = state == 0 || state == 2;
        next = 4;
        break;
    }
    if (!allowed) {
      if (t.Kind == tkFunction) errorText = "Missing operator or logic.";
      // A misplaced group is reported just past its closing bracket, other tokens at their first
      // character: "2(3)" gives 5 and "2 3" gives 3.
      return int32_t(t.Kind == tkGroup ? t.End + 1 : t.Start + 1);
    }
    if (t.Kind == tkFunction || t.Kind == tkGroup) {
      // The content is checked as a text of its own and the position moved outwards. In "2*(3+)"
      // the inner error is at 2 and InnerStart is 3, which gives 5, the place of the plus.
      const int32_t inner = CheckText(t.Inner, errorText);
      if (inner != 0) return int32_t(t.InnerStart) + inner;
    }
    state = next;
    p = t.End;
  }
  // The text ended where an operand was still due. "2+ " gives 2, its last non-blank character;
  // empty content, as in "()", gives 1.
  if (state == 0 || state == 2) {
    size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') --n;
    return int32_t(std::max<size_t>(n, 1));
  }
  return 0;
}

// Five separate levels run from + with 1 over -, * and / to ^ with 5. Comparisons and logic share
// 0 and read from left to right, so a<b and c<d means ((a<b) and c)<d unless bracketed.
int Level(const TcsFormulaNode* op) {
  if (op->NodeKind != nkOperator) return 0;
  return op->Code <= 4 ? op->Code + 1 : 0;
}

// An operand without a value makes the result NaN even for logic, so 0 and x is not 0 when x is
// NaN. Overflow, as in 1e200*1e200, also ends as NaN rather than infinity.
double ApplyOperator(uint8_t code, double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return kNaN;
  double r;
  switch (code) {
    case 0:
      r = a + b;
      break;
    case 1:
      r = a - b;
      break;
    case 2:
      r = a * b;
      break;
    case 3:
      r = b == 0 ? kNaN : a / b;
      break;
    case 4:
      r = std::pow(a, b);
      break;
    case 5:
      return a != b ? 1 : 0;
    case 6:
      return a <= b ? 1 : 0;
    case 7:
      return a < b ? 1 : 0;
    case 8:
      return a == b ? 1 : 0;
    case 9:
      return a >= b ? 1 : 0;
    case 10:
      return a > b ? 1 : 0;
    case 11:
      return (a != 0 && b != 0) ? 1 : 0;
    case 12:
      return (a != 0 || b != 0) ? 1 : 0;
    default:
      return kNaN;
  }
  return std::isfinite(r) ? r : kNaN;
}

// Angles are in radians. Arguments outside the domain, as in sqrt(-1), and infinite results, as in
// ln(0), become NaN.
double ApplyFunction(uint8_t code, double x) {
  if (!std::isfinite(x)) return kNaN;
  double r;
  switch (code) {
    case 0:
      r = std::fabs(x);
      break;
    case 1:
      r = std::acos(x);
      break;
    case 2:
      r = std::asin(x);
      break;
    case 3:
      r = std::atan(x);
      break;
    case 4:
      r = std::cos(x);
      break;
    case 5:
      r = std::exp(x);
      break;
    case 6:
      r = std::log10(x);
      break;
    case 7:
      r = std::log(x);
      break;
    case 8:
      r = std::sin(x);
      break;
    case 9:
      r = std::sqrt(x);
      break;
    case 10:
      r = std::tan(x);
      break;
    default:
      return kNaN;
  }
  return std::isfinite(r) ? r : kNaN;
}

}  // namespace

// Expects lower case. Missing digits count as 0, so ".5" is 0.5, but the run must be used up
// completely. A number too large for a double is refused, and on false value is left untouched.
bool CsReadFormulaNumber(const std::string& run, double& value) {
  size_t i = 0;
  std::string whole, fraction, exponent;
  while (i < run.size() && run[i] >= '0' && run[i] <= '9') whole += run[i++];
  bool point = false;
  if (i < run.size() && run[i] == '.') {
    point = true;
    ++i;
    while (i < run.size() && run[i] >= '0' && run[i] <= '9') fraction += run[i++];
  }
  if (whole.empty() && !point) return false;
  if (i < run.size() && run[i] == 'e') {
    ++i;
    while (i < run.size() && run[i] >= '0' && run[i] <= '9') exponent += run[i++];
  }
  if (i != run.size()) return false;
  const std::string text = (whole.empty() ? "0" : whole) + "." + (fraction.empty() ? "0" : fraction) + "E" +
                           (exponent.empty() ? "0" : exponent);
  double v = 0;
  if (!TryStrToFloat(text, v) || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Builds the node tree of one text (the whole expression, a function's
// argument or a group's content) with the language's binding levels.
class TcsFormulaCompiler {
 public:
  explicit TcsFormulaCompiler(TcsDataFormula& f) : f_(f) {}

  // Reads from left to right while the tree grows: root is its top, last the node added most
  // recently. Null means the text is refused; nodes made until then remain in Nodes for Compile to
  // clear.
  TcsFormulaNode* Build(const std::string& text) {
    TcsFormulaNode* root = nullptr;
    TcsFormulaNode* last = nullptr;
    bool lastIsOperator = false;
    size_t p = 0;
    for (;;) {
      p = SkipBlanks(text, p);
      if (p >= text.size()) break;
      const TToken t = ReadToken(text, p);
      if (t.Kind == tkNone) return Fail();
      if (t.Kind == tkArithmetic || t.Kind == tkComparison) {
        if (!last && t.Kind == tkComparison) {
          // Nothing to compare with: the text is refused as a whole.
          return Fail();
        }
        InsertOperator(NewNode(nkOperator, t.Code), root, last, lastIsOperator);
      } else {
        TcsFormulaNode* operand = nullptr;
        switch (t.Kind) {
          case tkFunction: {
            TcsFormulaNode* argument = Build(t.Inner);
            if (!argument) return Fail();
            operand = NewNode(nkFunction, t.Code);
            operand->Left = argument;
            argument->Parent = operand;
            break;
          }
          case tkGroup:
            operand = Build(t.Inner);
            if (!operand) return Fail();
            break;
          case tkReference: {
            operand = NewNode(nkReference, 0);
            // A refused reference still becomes a node, with a null record. Its value starts as
            // NaN, so the formula has no value until something writes NodeValue.
            operand->ItemRecord = TCCSReader::CreateItemRecord(t.Inner);
            if (operand->ItemRecord) operand->Code = operand->ItemRecord->Source;
            operand->NodeValue = kNaN;
            break;
          }
          case tkConstant:
            operand = NewNode(nkConstant, t.Code);
            operand->NodeValue = kConstantValues[t.Code];
            break;
          default:
            operand = NewNode(nkConstant, kConstantNumber);
            operand->NodeValue = t.Number;
            break;
        }
        // Operands side by side are multiplied by inserting operator code 2: "2 3" compiles to 6,
        // although CheckSyntax reports it.
        if (last && !lastIsOperator) InsertOperator(NewNode(nkOperator, 2), root, last, lastIsOperator);
        if (last) {
          last->Right = operand;
          operand->Parent = last;
        } else {
          root = operand;
        }
        last = operand;
        lastIsOperator = false;
      }
      p = t.End;
    }
    // Finds operators left without an operand, as in "2+" or "2*-3".
    if (!root || !Complete(root)) return Fail();
    root->Parent = nullptr;
    return root;
  }

 private:
  TcsFormulaNode* Fail() { return nullptr; }

  // Each node is allocated on its own, so its address holds while Nodes grows; tree links and
  // instructions depend on that.
  TcsFormulaNode* NewNode(TcsNodeKind kind, uint8_t code) {
    f_.Nodes.push_back(std::make_unique<TcsFormulaNode>());
    TcsFormulaNode* n = f_.Nodes.back().get();
    n->NodeKind = kind;
    n->Code = code;
    return n;
  }

  // Places op by its level. In 2+3*4 the * binds more tightly and takes over the 3, giving
  // 2+(3*4); in 2*3+4 the + goes above the *, giving (2*3)+4. Equal levels group to the left, so
  // 2^3^2 is 64.
  void InsertOperator(TcsFormulaNode* op, TcsFormulaNode*& root, TcsFormulaNode*& last, bool& lastIsOperator) {
    const int level = Level(op);
    if (!last) {
      // A leading operator gets 0 as its left operand: -2^2 becomes 0-(2^2), which is -4.
      TcsFormulaNode* zero = NewNode(nkConstant, kConstantNumber);
      zero->NodeValue = 0;
      op->Left = zero;
      zero->Parent = op;
      root = op;
    } else if (!last->Parent) {
      op->Left = last;
      last->Parent = op;
      root = op;
    } else if (!lastIsOperator && Level(last->Parent) < level) {
      TcsFormulaNode* parent = last->Parent;
      Replace(parent, last, op);
      op->Left = last;
      last->Parent = op;
    } else {
      // Climbs past operators that bind as tightly as op or more so. After an operator still
      // lacking its right operand the climb starts at that operator, which then stays incomplete
      // and makes Complete fail.
      TcsFormulaNode* x = lastIsOperator ? last : last->Parent;
      while (x->Parent && x->Parent->NodeKind == nkOperator && Level(x->Parent) >= level) x = x->Parent;
      TcsFormulaNode* parent = x->Parent;
      if (parent)
        Replace(parent, x, op);
      else
        root = op;
      op->Parent = parent;
      op->Left = x;
      x->Parent = op;
    }
    last = op;
    lastIsOperator = true;
  }

  static void Replace(TcsFormulaNode* parent, TcsFormulaNode* child, TcsFormulaNode* by) {
    if (parent->Left == child)
      parent->Left = by;
    else
      parent->Right = by;
    by->Parent = parent;
  }

  // Every operator has both operands and every function its argument.
  static bool Complete(const TcsFormulaNode* n) {
    switch (n->NodeKind) {
      case nkOperator:
        return n->Left && n->Right && Complete(n->Left) && Complete(n->Right);
      case nkFunction:
        return n->Left && Complete(n->Left);
      default:
        return true;
    }
  }

  TcsDataFormula& f_;
};

TcsDataFormula::TcsDataFormula(TCCSReader* reader, TcsRoot* root) : TcsData(reader, root) {
  Kind = 0;
  Evaluator = &TcsDataFormula::Evaluate;
}

TcsDataFormula::~TcsDataFormula() = default;

int32_t TcsDataFormula::CheckSyntax() {
  ErrorText.clear();
  const std::string text = Normalised(Expression, true);
  if (BlankText(text)) return 0;
  // Lengths and positions count characters, as the editor shows them, not
  // the bytes of their UTF-8 form.
  if (Utf8Length(text) > kMaxExpression) return int32_t(kMaxExpression + 1);
  const int32_t byte = CheckText(text, ErrorText);
  // Counts the characters before the error: in "{é}+*" the * is byte 6 but character 5.
  return byte == 0 ? 0 : int32_t(Utf8Length(text.substr(0, size_t(byte - 1)))) + 1;
}

// Has to be called again after Expression changes. A blank, too long or refused text leaves Tree
// null, which Evaluate answers with NaN.
void TcsDataFormula::Compile() {
  // The rate item is one of the leaves' records, which go with the old tree.
  RateItemRecord = nullptr;
  Tree = nullptr;
  Leaves.clear();
  Program.clear();
  TimeNodes.clear();
  Nodes.clear();
  ErrorText.clear();
  const std::string text = Normalised(Expression, false);
  if (BlankText(text) || Utf8Length(text) > kMaxExpression) return;
  TcsFormulaCompiler compiler(*this);
  Tree = compiler.Build(text);
  if (!Tree) {
    Nodes.clear();
    return;
  }
  // Fold constants bottom-up, list the leaves in textual order and lay the
  // remaining work out as a flat list of instructions in evaluation order.
  std::function<void(TcsFormulaNode*)> walk = [&](TcsFormulaNode* n) {
    // In {A}*(2+3) the sum is folded to 5 and one instruction remains, the product. A wholly
    // constant text leaves Program empty, with the result already in the top node.
    switch (n->NodeKind) {
      case nkConstant:
        // The constant t changes with each sample, so it is not folded, and its nodes are listed
        // for Evaluate to fill.
        n->IsConstant = n->Code != kConstantT;
        if (!n->IsConstant) TimeNodes.push_back(n);
        break;
      case nkReference:
        n->IsConstant = false;
        Leaves.push_back(n);
        break;
      case nkFunction:
        walk(n->Left);
        n->IsConstant = n->Left->IsConstant;
        if (n->IsConstant)
          n->NodeValue = ApplyFunction(n->Code, n->Left->NodeValue);
        else
          Program.push_back({1, n->Code, &n->Left->NodeValue, nullptr, &n->NodeValue});
        break;
      case nkOperator:
        walk(n->Left);
        walk(n->Right);
        n->IsConstant = n->Left->IsConstant && n->Right->IsConstant;
        if (n->IsConstant)
          n->NodeValue = ApplyOperator(n->Code, n->Left->NodeValue, n->Right->NodeValue);
        else
          Program.push_back({0, n->Code, &n->Left->NodeValue, &n->Right->NodeValue, &n->NodeValue});
        break;
    }
  };
  walk(Tree);
  ResolveRateItem();
}

void TcsDataFormula::Run() {
  for (const TInstruction& i : Program)
    *i.Out = i.Op == 0 ? ApplyOperator(i.Code, *i.A, *i.B) : ApplyFunction(i.Code, *i.A);
}

double TcsDataFormula::Evaluate(TcsData& signal, int32_t) {
  auto& f = static_cast<TcsDataFormula&>(signal);
  if (!f.Tree) return kNaN;
  // The handler must run before the instructions, which read the NodeValue of the leaves and not
  // the Physical of their records.
  f.FireBeforeCalculate();
  if (!f.TimeNodes.empty()) {
    // Rounded as a Double: a time past the 64-bit integers (a count of
    // nanoseconds read as seconds) keeps its size, and no time stays NaN.
    const double t = std::nearbyint(f.CurrentTime * 1000.0);
    // Formulas see t in milliseconds: a CurrentTime of 1.5 seconds gives 1500.
    for (TcsFormulaNode* n : f.TimeNodes) n->NodeValue = t;
  }
  f.Run();
  return f.Tree->NodeValue;
}

// If the formula names the item more than once, the first leaf wins. The record belongs to that
// leaf, so the pointer lasts only until the next Compile.
void TcsDataFormula::ResolveRateItem() {
  RateItemRecord = nullptr;
  if (RateItem.empty()) return;
  for (TcsFormulaNode* leaf : Leaves) {
    if (leaf->ItemRecord && leaf->ItemRecord->Reference == RateItem) {
      RateItemRecord = leaf->ItemRecord.get();
      return;
    }
  }
}

// There is one entry per leaf: an item named twice appears twice, and a refused reference gives a
// null entry that callers must expect.
PcsItemRecords TcsDataFormula::InputItems() const {
  PcsItemRecords items;
  for (TcsFormulaNode* leaf : Leaves) items.push_back(leaf->ItemRecord.get());
  return items;
}
