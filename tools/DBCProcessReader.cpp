// The DBC reader: a scanner over the whole file text. It requires the header
// sections (VERSION, BS_, BU_), then walks the rest token by token and hands
// the statements it knows to their readers; everything else is passed over.
//
// Positions are absolute offsets into the text and only move forward, and the
// search for line ends remembers its last answer, so reading is linear in the
// file size. Every loop either advances the position or ends.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/CUnitNXUtils.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "tools/DBCProcess.h"

namespace {

const char* const kKeywords[TDBCProcess::KeywordCount] = {"VERSION", "NS_", "BS_", "BU_", "BO_", "SG_", "EV_", "CM_",
                                                          "BA_DEF_", "BA_DEF_DEF_", "BA_",
                                                          // the trailing blank keeps it from ever equalling a token
                                                          "CAT_DEF_ ", "VAL_", "CAT_"};

// Equality with a literal, compared in line: the statement walk compares
// every token with a few short keywords.
template <size_t N>
inline bool Is(std::string_view text, const char (&literal)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

bool IsKeyword(std::string_view token) {
  // Every keyword but VERSION ends in '_'; most tokens are turned away here.
  if (token.size() < 3) return false;
  if (token.back() != '_') return Is(token, "VERSION");
  for (const char* keyword : kKeywords)
    if (token == keyword) return true;
  return false;
}

// Statements the reader takes nothing from. They are passed over whole, up to
// their ';', so that a word inside them (a value table's text "BO_ first")
// is never taken for a statement of its own.
bool IsUnreadStatement(std::string_view token) {
  static constexpr std::string_view kUnread[] = {
      "VAL_TABLE_", "SIG_GROUP_",  "SGTYPE_", "SGTYPE_VAL_",     "SIG_TYPE_REF_", "BA_DEF_SGTYPE_",
      "BA_SGTYPE_", "BA_DEF_REL_", "BA_REL_", "BA_DEF_DEF_REL_", "ENVVAR_DATA_",  "EV_DATA_",
      "CAT_DEF_",   "CAT_",        "FILTER",  "SG_MUL_VAL_",     "BO_TX_BU_"};
  if (token.size() < 4) return false;
  for (std::string_view unread : kUnread)
    if (token == unread) return true;
  return false;
}

// The first word of a statement: a keyword, SIG_VALTYPE_ or an unread one.
bool IsStatementWord(std::string_view token) {
  return IsKeyword(token) || IsUnreadStatement(token) || Is(token, "SIG_VALTYPE_");
}

// Blanks are the control characters, the space and DEL; bytes above 127 are
// letters of the file's 8-bit code page and belong to tokens.
constexpr std::array<bool, 256> kBlanks = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = c <= 32 || c == 127;
  return table;
}();
inline bool IsBlank(unsigned char c) { return kBlanks[c]; }

// What the scan of a line for a keyword or an irregular gap looks for: quotes
// (counted), '_' (a keyword's last character), 'V' (VERSION) and blanks.
enum : uint8_t { kPlainChar = 0, kQuoteChar, kUnderscoreChar, kVChar, kBlankChar };
constexpr std::array<uint8_t, 256> kLineClasses = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[static_cast<size_t>(c)] = c <= 32 || c == 127 ? kBlankChar
                                    : c == '"'          ? kQuoteChar
                                    : c == '_'          ? kUnderscoreChar
                                    : c == 'V'          ? kVChar
                                                        : kPlainChar;
  return table;
}();

std::string_view TrimView(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

bool EndsWith(std::string_view text, char c) { return !text.empty() && text.back() == c; }
bool BeginsWith(std::string_view text, char c) { return !text.empty() && text.front() == c; }

// Removes every double quote and every ';'.
void CleanDBCTextInPlace(std::string& text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '"' || c == ';'; }), text.end());
}

// The same as a view: of `text` itself when both characters stand only at
// its ends (a quoted run, "text";), as most texts are; else of `scratch`,
// which then holds the cleaned copy.
std::string_view CleanDBCView(std::string_view text, std::string& scratch) {
  auto cleaned = [](char c) { return c == '"' || c == ';'; };
  size_t b = 0, e = text.size();
  while (b < e && cleaned(text[b])) ++b;
  while (e > b && cleaned(text[e - 1])) --e;
  const std::string_view inner(text.data() + b, e - b);
  if (std::none_of(inner.begin(), inner.end(), cleaned)) return inner;
  scratch.assign(text);
  CleanDBCTextInPlace(scratch);
  return scratch;
}

std::string CleanDBCText(std::string_view text) {
  std::string scratch;
  return std::string(CleanDBCView(text, scratch));
}

// The words of a statement text, taken from the front as views into it.
// Taking moves an offset, so a long line is never copied once per word.
class Words {
 public:
  explicit Words(std::string_view text) : text_(TrimView(text)) {}
  // Trimmed at both ends: the end once here, the front by every Consume.
  std::string_view Rest() const { return std::string_view(text_.data() + at_, text_.size() - at_); }
  bool empty() const { return at_ >= text_.size(); }
  // Continues after `used` characters of Rest().
  void Consume(size_t used) {
    at_ += std::min(used, text_.size() - at_);
    while (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) <= 32) ++at_;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// The word before the first `separator` (or, with none, before the first ';',
// or the whole rest); the separator is consumed with it. Each call consumes at
// least one character of a non-empty rest.
std::string_view TakeItem(Words& line, char separator) {
  std::string_view view = line.Rest();
  // Items are a few characters long: a plain loop beats a library search.
  auto find = [view](char what) {
    for (size_t i = 0; i < view.size(); ++i)
      if (view[i] == what) return i;
    return std::string_view::npos;
  };
  size_t cut = find(separator);
  if (cut == std::string_view::npos) cut = find(';');
  std::string_view word = view.substr(0, cut);
  line.Consume(cut == std::string_view::npos ? view.size() : cut + 1);
  return word;
}

std::string_view TakeWord(Words& line) { return TakeItem(line, ' '); }
std::string_view TakeListItem(Words& line) { return TakeItem(line, ','); }

// From the first character up to and including the next double quote (the
// whole rest when there is none).
std::string_view TakeQuoted(Words& line) {
  std::string_view view = line.Rest();
  size_t end = view.size();
  for (size_t i = 1; i < view.size(); ++i)
    if (view[i] == '"') {
      end = i + 1;
      break;
    }
  std::string_view item = view.substr(0, end);
  line.Consume(end);
  return item;
}

// A value that may be a quoted text with blanks inside.
std::string_view TakeValue(Words& line) { return BeginsWith(line.Rest(), '"') ? TakeQuoted(line) : TakeWord(line); }

// Items separated by `separator` or blanks; a double-quoted item may hold
// blanks and separators and loses its quotes.
std::vector<std::string> SplitDelimited(std::string_view text, char separator) {
  std::vector<std::string> items;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 32 || text[i] == separator) {
      ++i;
      continue;
    }
    if (text[i] == '"') {
      size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) close = text.size();
      items.emplace_back(text.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    size_t e = i;
    while (e < text.size() && static_cast<unsigned char>(text[e]) > 32 && text[e] != separator) ++e;
    items.emplace_back(text.substr(i, e - i));
    i = e;
  }
  return items;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The key of a message number, for BO_ lines and every reference to a
// message alike: its low 29 bits (bit 31 marks an extended identifier, and
// the bits above an identifier carry nothing), unless that leaves nothing,
// as for the pseudo-message 0xC0000000 that carries independent signals,
// which keeps its number whole.
uint32_t MessageKey(uint32_t written) {
  const uint32_t masked = written & 0x1FFFFFFFu;
  return masked != 0 ? masked : written;
}

// A number text's conversion, remembered: signal lines repeat the same few
// factors, offsets, limits and bit positions. Texts of up to 16 characters are
// keyed by their bytes; longer ones are rare and converted every time.
template <class T>
struct Memo {
  uint64_t key[2] = {0, 0};
  size_t size = SIZE_MAX;
  T value = 0;
  bool valid = false;
};

// The memo entry for a text; `convert` fills it on a miss.
template <class T, size_t N, class Convert>
bool Remembered(Memo<T> (&memos)[N], std::string_view text, T& value, Convert convert) {
  text = TrimView(text);
  if (text.size() > 16) {
    T converted = 0;
    if (!convert(std::string(text), converted)) return false;
    value = converted;
    return true;
  }
  uint64_t key[2] = {0, 0};
  if (!text.empty()) std::memcpy(key, text.data(), text.size());
  const uint64_t hash = (key[0] * 0x9E3779B97F4A7C15ull) ^ (key[1] * 0xC2B2AE3D27D4EB4Full) ^ text.size();
  auto& memo = memos[(hash >> 32) % N];
  if (memo.size != text.size() || memo.key[0] != key[0] || memo.key[1] != key[1]) {
    memo.key[0] = key[0];
    memo.key[1] = key[1];
    memo.size = text.size();
    memo.valid = convert(std::string(text), memo.value);
  }
  if (memo.valid) value = memo.value;
  return memo.valid;
}

// Messages by identifier key, in file order: an open-addressed table holds
// each key's first and last message, and every message links to the next one
// of its key. Statements refer to messages by number tens of thousands of
// times; neither a lookup nor an addition allocates per message.
class MessageIndex {
 public:
  void Add(uint32_t key, TCANMessage* message) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    const int32_t number = static_cast<int32_t>(messages_.size());
    messages_.push_back(message);
    next_.push_back(-1);
    Slot& slot = Find(key);
    if (slot.first < 0) {
      slot = Slot{key, number, number};
      ++used_;
    } else {
      next_[static_cast<size_t>(slot.last)] = number;
      slot.last = number;
    }
  }
  TCANMessage* First(uint32_t key) const {
    const int32_t number = FirstNumber(key);
    return number < 0 ? nullptr : messages_[static_cast<size_t>(number)];
  }
  // The number of the key's first message in file order; -1 for none.
  int32_t FirstNumber(uint32_t key) const { return slots_.empty() ? -1 : Find(key).first; }
  template <class Visit>
  void ForEach(uint32_t key, Visit visit) const {
    if (slots_.empty()) return;
    for (int32_t n = Find(key).first; n >= 0; n = next_[static_cast<size_t>(n)])
      visit(messages_[static_cast<size_t>(n)]);
  }

 private:
  struct Slot {
    uint32_t key = 0;
    int32_t first = -1;  // -1: empty
    int32_t last = -1;
  };
  size_t Home(uint32_t key) const { return (key * 0x9E3779B1u) & (slots_.size() - 1); }
  Slot& Find(uint32_t key) { return const_cast<Slot&>(std::as_const(*this).Find(key)); }
  const Slot& Find(uint32_t key) const {
    for (size_t i = Home(key);; i = (i + 1) & (slots_.size() - 1))
      if (slots_[i].first < 0 || slots_[i].key == key) return slots_[i];
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, 2 * old.size()), Slot{});
    for (const Slot& slot : old)
      if (slot.first >= 0) Find(slot.key) = slot;
  }

  std::vector<Slot> slots_;  // a power of two, at most half used
  size_t used_ = 0;
  std::vector<TCANMessage*> messages_;
  std::vector<int32_t> next_;
};

// Names are a few characters long: compared in line, not by a library call.
inline bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A message's signal by name, for the statements that refer to one
// (comments, value descriptions, attribute values): the first signal of the
// name, as TCANMessage::FindSignal answers. Files list those statements in
// the order of the signals, often several for one signal in a row, so the
// search starts at the signal found last time and mostly ends at once or
// after a few; that answer is the first one only when no two
// signals of the message share a name, which is checked once per message.
class SignalLookup {
 public:
  // Message numbers are dense and given in order: room for one more; its number.
  int32_t AddMessage() {
    states_.emplace_back();
    return static_cast<int32_t>(states_.size() - 1);
  }
  // Whether the message's signal names are all different, when known from
  // reading them; else it is found out on the first search.
  void SetUnique(int32_t number, bool unique) {
    State& state = states_[static_cast<size_t>(number)];
    state.checked = true;
    state.unique = unique;
  }
  TCANSignal* Get(int32_t number, const TCANMessage& message, std::string_view name) {
    State& state = states_[static_cast<size_t>(number)];
    const int count = message.Signals.GetCount();
    if (count == 0) return nullptr;
    const auto first = message.Signals.begin();
    if (!state.checked) {
      state.checked = true;
      state.unique = NamesUnique(message);
    }
    const uint32_t start = state.unique && state.cursor < static_cast<uint32_t>(count) ? state.cursor : 0;
    for (uint32_t k = 0; k < static_cast<uint32_t>(count); ++k) {
      uint32_t i = start + k;
      if (i >= static_cast<uint32_t>(count)) i -= static_cast<uint32_t>(count);
      const auto& entry = first[static_cast<std::ptrdiff_t>(i)];
      // The list's text is the signal's name while the file is read.
      if (SameBytes(entry.Text, name)) {
        state.cursor = i;
        return entry.Object.get();
      }
    }
    return nullptr;
  }

 private:
  struct State {
    bool checked = false;
    bool unique = false;
    uint32_t cursor = 0;
  };
  static bool NamesUnique(const TCANMessage& message) {
    std::vector<std::string_view> names;
    names.reserve(static_cast<size_t>(message.Signals.GetCount()));
    for (const auto& entry : message.Signals) names.emplace_back(entry.Text);
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
  }

  std::vector<State> states_;
};

// Whether the names added since the last Reset are all different: a table of
// hashes reused message after message, cleared by a new generation number.
// Names are views of the file text.
class NameSet {
 public:
  void Reset(size_t expected) {
    size_t size = 64;
    while (size < 2 * expected) size *= 2;
    if (slots_.size() < size) slots_.assign(size, Slot{});
    ++generation_;
    used_ = 0;
    distinct_ = true;
  }
  void Add(std::string_view name) {
    if (!distinct_) return;
    // More names than expected: unknown, as if two were equal.
    if (2 * (used_ + 1) > slots_.size()) {
      distinct_ = false;
      return;
    }
    const uint32_t hash = Hash(name);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.generation != generation_) {
        slot = Slot{generation_, hash, name};
        ++used_;
        return;
      }
      if (slot.hash == hash && SameBytes(slot.name, name)) {
        distinct_ = false;
        return;
      }
    }
  }
  bool Distinct() const { return distinct_; }

 private:
  // The first and the last eight bytes and the length: equal names hash
  // alike, and a byte loop with a multiply per byte is slower than the rest.
  static uint32_t Hash(std::string_view name) {
    uint64_t head = 0, tail = 0;
    if (name.size() >= 8) {
      std::memcpy(&head, name.data(), 8);
      std::memcpy(&tail, name.data() + name.size() - 8, 8);
    } else if (!name.empty()) {
      std::memcpy(&head, name.data(), name.size());
    }
    const uint64_t mixed = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ name.size();
    return static_cast<uint32_t>(mixed >> 32) ^ static_cast<uint32_t>(mixed);
  }

  struct Slot {
    uint32_t generation = 0;
    uint32_t hash = 0;
    std::string_view name;
  };
  std::vector<Slot> slots_;
  uint32_t generation_ = 0;
  size_t used_ = 0;
  bool distinct_ = true;
};

// Threads that read message sections, made once and kept for the next file:
// making a thread costs about as much as reading a tenth of a large file.
class ReaderThreads {
 public:
  static ReaderThreads& Instance() {
    static ReaderThreads threads;
    return threads;
  }
  ReaderThreads(const ReaderThreads&) = delete;
  ReaderThreads& operator=(const ReaderThreads&) = delete;
  ~ReaderThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  // Runs `work` on the calling thread and on up to `helpers` further ones,
  // and returns when every one of them has returned. While another file is
  // being read this way, `work` runs on the calling thread alone.
  void Run(size_t helpers, const std::function<void()>& work) { Run(helpers, work, work); }
  // The same with `own` on the calling thread in place of `work`; `own`
  // must then do all of the work where no helper takes any.
  void Run(size_t helpers, const std::function<void()>& work, const std::function<void()>& own) {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) {
      own();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      try {
        while (threads_.size() < helpers) threads_.emplace_back([this] { Serve(); });
      } catch (const std::system_error&) {
        // No further thread to be had: fewer threads do the work.
      }
      job_ = &work;
      wanted_ = std::min(helpers, threads_.size());
      taken_ = 0;
      finished_ = 0;
      ++generation_;
    }
    wake_.notify_all();
    // The helpers use what `own` uses: they are waited for also when it fails.
    std::exception_ptr failure;
    try {
      own();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Threads that never took the job do not hold it up.
      wanted_ = taken_;
      done_.wait(lock, [this] { return finished_ == taken_; });
      job_ = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  ReaderThreads() = default;

  void Serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this, &seen] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      if (!job_ || taken_ >= wanted_) continue;
      ++taken_;
      const std::function<void()>* job = job_;
      lock.unlock();
      (*job)();
      lock.lock();
      ++finished_;
      if (finished_ == taken_) done_.notify_all();
    }
  }

  std::mutex busy_;  // held by the file being read
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  const std::function<void()>* job_ = nullptr;
  uint64_t generation_ = 0;
  size_t wanted_ = 0;
  size_t taken_ = 0;
  size_t finished_ = 0;
  bool quit_ = false;
};

}  // namespace

class TDBCProcess::Parser {
 public:
  Parser(TDBCProcess& process, TDBCProject& project, std::string_view text)
      : process_(process), project_(project), text_(text), len_(text.size()) {}

  // False when the header is incomplete or a number that must be one is not;
  // the caller then drops the project. A statement that cannot be read ends
  // the walk with a warning and keeps what was read.
  bool Run();

 private:
  enum class Outcome { Ok, Stop };

  // A message read on a worker thread, with what the statement walk learns
  // of it while reading it.
  struct ReadMessage {
    std::unique_ptr<TCANMessage> message;
    bool sawSignal = false;   // its SG_ lines were walked (at least the first)
    bool uniqueNames = true;  // its signal names are all different
  };
  // A run of message sections read on a worker thread: the messages whose BO_
  // starts in [from, to), read in order as the statement walk would read them
  // had it arrived at `from`. The run ends at the first statement that is not
  // a BO_; `end` is where the walk goes on after its last message.
  struct MessageRun {
    size_t from = 0;
    size_t to = 0;
    std::pmr::memory_resource* arena = nullptr;
    uint32_t part = 0;  // see partitionOf_
    std::vector<ReadMessage> messages;
    size_t end = 0;
    // The BO_ of the first message that could not be read, or npos: the
    // walk reads it again itself and reports it where it stands.
    size_t trouble = std::string_view::npos;
  };

  // What a statement about an object of the model (a comment, an attribute
  // value, value descriptions, a value type) says, read from the text but not
  // yet put into the model: the walk puts it in at once; a statement read in
  // a run on another thread is put in later, in file order, by the walk.
  // Texts are views of the file text or of the record list's kept copies.
  enum class RecordKind : uint8_t { None, Comment, AttrValue, ValueDescriptions, ValueType };
  enum class RecordObject : uint8_t { Network, Node, Message, Signal, EnvVar };
  struct Record {
    RecordKind kind = RecordKind::None;
    RecordObject object = RecordObject::Network;
    uint32_t key = 0;       // message and signal objects: the message key
    std::string_view name;  // node, variable or signal name
    std::string_view attr;  // attribute name
    std::string_view text;  // comment text or attribute value
    size_t pairsFrom = 0;   // value descriptions: where in the list's pairs
    size_t pairsCount = 0;  //   and how many
    size_t room = 0;        // value descriptions the statement may hold
    uint8_t valueType = 0;  // SIG_VALTYPE_
  };
  struct RecordList {
    std::vector<Record> records;
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    // Copies of texts that stood in a scratch text, never moved.
    std::deque<std::string> kept;
    void Clear() {
      records.clear();
      pairs.clear();
      kept.clear();
    }
  };
  // A run of statements after the message sections read on a worker thread:
  // those that start in [from, to), read as the walk would read them had it
  // arrived at `from`. The run ends early at a statement it does not read
  // into a record or cannot read (`trouble`), which the walk reads itself.
  struct StatementRun {
    size_t from = 0;
    size_t to = 0;
    RecordList list;
    size_t end = 0;
    size_t trouble = std::string_view::npos;
    // The records by the part of the model they change: those of part p
    // are order[offsets[p]] to order[offsets[p + 1] - 1], in file order.
    std::vector<uint32_t> order;
    std::vector<uint32_t> offsets;
  };

  // Threads besides this one for `units` pieces of work.
  static size_t HelpersFor(size_t units) {
    const size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    return std::min({hardware, units, size_t{4}}) - 1;
  }
  // Runs of the text from each start to the next (the last to the end).
  template <class Run>
  std::vector<Run> RunsFrom(const std::vector<size_t>& starts) const {
    std::vector<Run> runs(starts.size());
    for (size_t k = 0; k < runs.size(); ++k) {
      runs[k].from = starts[k];
      runs[k].to = k + 1 < starts.size() ? starts[k + 1] : len_;
    }
    return runs;
  }
  // Reads every run on the kept threads, each with a parser of its own (its
  // memos, scratch texts and name checks are its own); threads take the
  // next run not yet taken.
  template <class Run>
  void ReadOnThreads(std::vector<Run>& runs, void (Parser::*read)(Run&)) {
    std::atomic<size_t> nextRun{0};
    const std::function<void()> work = [this, &runs, &nextRun, read] {
      Parser parser(process_, project_, text_);
      for (size_t k = nextRun.fetch_add(1); k < runs.size(); k = nextRun.fetch_add(1)) {
        parser.failed_ = false;
        (parser.*read)(runs[k]);
      }
    };
    ReaderThreads::Instance().Run(HelpersFor(runs.size()), work);
  }
  // One statement of the walk. False when a number that must be one is not.
  bool Step();
  // Reads the statements from `first` on in runs on several threads and
  // puts them into the model in file order on this thread; statements the
  // runs leave, and runs that do not begin where the walk arrives, are
  // walked as before. False when the statements fill only one run.
  bool ReadStatementsInParallel(size_t first);
  void ReadStatementRun(StatementRun& run);
  // The start of the next line at or after `from` whose first word starts a
  // statement a run reads; npos when there is none.
  size_t NextStatementLine(size_t from) const;
  // Where the first word of the line after the next line end at or after
  // `from` begins (past its blanks); npos when no line end follows.
  size_t NextLineWord(size_t from) const;
  // A view that outlives the scratch texts: itself when it is of the file
  // text, else of a copy kept in `list`.
  std::string_view Keep(std::string_view view, RecordList& list) const {
    if (view.empty() || (view.data() >= text_.data() && view.data() + view.size() <= text_.data() + len_)) return view;
    return list.kept.emplace_back(view);
  }
  Outcome ReadComment(Record& record, RecordList& list);
  Outcome ReadAttributeValue(Record& record, RecordList& list);
  Outcome ReadValueDescriptions(Record& record, RecordList& list);
  Outcome ReadSigValType(Record& record);
  void Apply(const Record& record, const RecordList& list);
  // Puts the records of runs [from, to) into the model; they follow one
  // another with nothing of the walk between them.
  void ApplyRuns(std::vector<StatementRun>& runs, size_t from, size_t to);
  // The part of the model a record changes, see partitionOf_.
  uint32_t PartOf(const Record& record) const;
  // Read and put into the model at once, as the walk does.
  template <class Read>
  Outcome ReadAndApply(Read read) {
    own_.Clear();
    Record record;
    const Outcome outcome = read(record, own_);
    if (outcome == Outcome::Ok && !failed_) Apply(record, own_);
    return outcome;
  }

  // Reads the message sections from the BO_ at `first` on several threads,
  // and takes the messages into the project in file order up to where the
  // runs no longer join or one of them met a statement it could not read;
  // the walk goes on from there. False when the sections are too short to
  // share out (nothing was read).
  bool ReadMessagesInParallel(size_t first);
  void ReadRun(MessageRun& run);
  // The start of the next line at or after `from` whose first word is BO_,
  // while the lines passed are message sections; npos when there is none.
  size_t NextMessageLine(size_t from) const;
  void Adopt(ReadMessage& read, uint32_t part);

  // Text primitives.
  size_t SkipBlanks(size_t p) const {
    while (p < len_ && IsBlank(static_cast<unsigned char>(text_[p]))) ++p;
    return p;
  }
  size_t FindTokenEnd(size_t p) const {
    while (p < len_ && !IsBlank(static_cast<unsigned char>(text_[p]))) ++p;
    return p;
  }
  size_t LineEnd(size_t from);
  size_t Find(std::string_view what, size_t from) const;
  // The text from `from` up to `to`, for offsets the caller found in order
  // (from <= to <= the text's length): a view without the checks of substr.
  std::string_view Slice(size_t from, size_t to) const { return std::string_view(text_.data() + from, to - from); }
  // The next `what` at or after `from`, or npos; a plain loop, for the few
  // characters to a unit's closing quote.
  size_t FindChar(char what, size_t from) const {
    for (size_t p = from; p < len_; ++p)
      if (text_[p] == what) return p;
    return std::string_view::npos;
  }
  // Past a statement without a reader, or one that cannot be read: up to
  // just after its ';' outside double quotes, or to a line outside them that
  // begins with a statement's keyword when the ';' is missing. A quote never
  // closed ends at the first such line inside it.
  void SkipStatement() {
    bool inQuote = false;
    size_t quotedStatement = std::string_view::npos;
    for (size_t p = pos_; p < len_; ++p) {
      const char c = text_[p];
      if (c == '"') {
        inQuote = !inQuote;
      } else if (c == ';' && !inQuote) {
        pos_ = p + 1;
        return;
      } else if (c == '\n') {
        size_t word = p + 1;
        while (word < len_ && (text_[word] == ' ' || text_[word] == '\t')) ++word;
        const std::string_view head = Slice(word, FindTokenEnd(word));
        if (IsStatementWord(head)) {
          if (!inQuote) {
            pos_ = word;
            return;
          }
          if (quotedStatement == std::string_view::npos) quotedStatement = word;
        }
      }
    }
    pos_ = quotedStatement != std::string_view::npos ? quotedStatement : len_;
  }
  // Offset of `what` in [from, lineEnd), or npos. The fields of a signal
  // line are a few characters apart: a plain loop beats a library search.
  size_t FindOnLine(char what, size_t from, size_t lineEnd) const {
    const size_t end = std::min(lineEnd, len_);
    for (size_t p = from; p < end; ++p)
      if (text_[p] == what) return p;
    return std::string_view::npos;
  }
  std::string_view NextToken();
  void Advance() {
    if (pos_ < len_) ++pos_;
  }
  std::string_view ReadRestOfLine(bool sameLine, bool& inQuote);
  std::string_view ReadRestOfLine() {
    bool inQuote = false;
    return ReadRestOfLine(true, inQuote);
  }
  // A view of the text, or of `text` when it spans lines; valid until the
  // next read of a line.
  std::string_view ReadStatementText(std::string& text);

  // Numbers that must be numbers end the load.
  bool StrictInt(std::string_view text, const char* what, int64_t& value) {
    return PlainDigits(text, value) || CheckedInt(text, what, value);
  }
  bool CheckedInt(std::string_view text, const char* what, int64_t& value);
  // A whole number that must lie in [low, high]: one outside would wrap in
  // the field that keeps it.
  bool StrictRange(std::string_view text, const char* what, int64_t low, int64_t high, int64_t& value) {
    int64_t plain = 0;
    if (PlainDigits(text, plain) && plain >= low && plain <= high) {
      value = plain;
      return true;
    }
    return CheckedRange(text, what, low, high, value);
  }
  bool CheckedRange(std::string_view text, const char* what, int64_t low, int64_t high, int64_t& value);
  bool StrictFloat(std::string_view text, const char* what, double& value) {
    return ParseReal(text, value) || NotANumber(text, what);
  }
  bool NotANumber(std::string_view text, const char* what);

  size_t LineOf(size_t p) const;
  // A statement, message or signal that cannot be read: keeps why for the
  // walk, which reports it and goes on after it (a run on another thread
  // leaves it to the walk).
  Outcome Stop(const std::string& why);
  // Reports what Stop kept, at the line of `at`, with what is left out.
  void LeaveOut(size_t at, const char* what);
  // Past the BO_ line at `at` and the SG_ lines that follow it.
  void SkipMessageLines(size_t at);

  bool ReadHeader();
  Outcome ParseMessage();
  Outcome ParseSignal(TCANMessage& message);
  Outcome ParseEnvVar();
  Outcome ParseAttributeDefinition();
  Outcome ParseAttributeDefault();

  // Up to nine decimal digits and nothing else, the form of most numbers of
  // a signal line: read here without a call.
  static bool PlainDigits(std::string_view text, int64_t& value) {
    if (text.empty() || text.size() > 9) return false;
    int64_t v = 0;
    for (char c : text) {
      const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
      if (digit > 9) return false;
      v = v * 10 + digit;
    }
    value = v;
    return true;
  }
  // A number text through the fixed format. Signal lines repeat the same few
  // factors, offsets and limits, so answers are remembered by text; a whole
  // number of plain digits (a sign at most) is exact as it stands.
  bool ParseReal(std::string_view text, double& value) {
    const bool negative = !text.empty() && text.front() == '-';
    int64_t whole = 0;
    const std::string_view digits = negative ? text.substr(1) : text;
    if (PlainDigits(digits, whole)) {
      value = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
      return true;
    }
    if (ShortDecimal(digits, value)) {
      if (negative) value = -value;
      return true;
    }
    return RememberedReal(text, value);
  }
  // Digits, a point and digits, 15 digits at most: the whole digits over a
  // power of ten are both exact doubles, so their quotient is the correctly
  // rounded value, the one the fixed format's conversion answers.
  static bool ShortDecimal(std::string_view text, double& value) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (text.size() < 3 || text.size() > 16) return false;
    int64_t mantissa = 0;
    size_t point = std::string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
      if (digit <= 9) {
        mantissa = mantissa * 10 + digit;
      } else if (text[i] == '.' && point == std::string_view::npos) {
        point = i;
      } else {
        return false;
      }
    }
    if (point == std::string_view::npos || point == 0 || point + 1 == text.size()) return false;
    value = static_cast<double>(mantissa) / kPowers[text.size() - point - 1];
    return true;
  }
  bool RememberedReal(std::string_view text, double& value);
  bool ParseWhole(std::string_view text, int64_t& value);
  // Identifiers and counts: a 64-bit whole number, 0 when not one, low 32 bits kept.
  uint32_t Whole32(std::string_view text) {
    int64_t value = 0;
    return ParseWhole(text, value) ? static_cast<uint32_t>(static_cast<uint64_t>(value)) : 0;
  }

  TCANMessage* FirstMessage(uint32_t key) const;
  // The named signal of the key's first message; nil when either is missing.
  TCANSignal* FirstMessageSignal(uint32_t key, std::string_view name);
  // Lines from the one after `from` on whose first word is SG_: room for a
  // message's signals before they are read.
  size_t CountSignalLines(size_t from) const;
  bool EnvVarDataSize(std::string_view name, int32_t& size);

  TDBCProcess& process_;
  TDBCProject& project_;
  std::string_view text_;
  size_t len_;
  size_t pos_ = 0;
  size_t tokenStart_ = 0;
  size_t statementStart_ = 0;
  bool failed_ = false;
  // Why the statement being read cannot be read.
  std::string stopWhy_;
  // Set while reading a run of message sections: messages go to the run,
  // not to the project.
  MessageRun* run_ = nullptr;
  // Set while reading a run of either kind: problems are not reported (the
  // walk reads the statement again and reports it).
  bool silent_ = false;
  bool parallelTried_ = false;
  bool statementsTried_ = false;
  // Records change only the objects they name, and the texts and lists they
  // add live in the memory of the message they name: records of messages in
  // different memories can be put in at the same time. The part of each
  // message by number: 0 for those in the project's own memory, else the
  // number of the run that read it; records that name no message are part 0.
  std::vector<uint32_t> partitionOf_;
  uint32_t parts_ = 1;
  // The record of the statement the walk reads, and its texts.
  RecordList own_;
  MessageIndex byKey_;
  SignalLookup signals_;
  NameSet names_;
  // Offsets of every "ENVVAR_DATA_ ", found once on first need.
  std::vector<size_t> envVarData_;
  bool envVarDataIndexed_ = false;
  Memo<double> realMemo_[256];
  Memo<int64_t> wholeMemo_[64];
  size_t lineMemoFrom_ = std::string_view::npos;
  size_t lineMemoEnd_ = 0;
  // The joined words of a line whose words are not one blank apart in the file.
  std::string joined_;
  // Cleaned copies of texts that held double quotes or ';' inside.
  std::string nameScratch_;
  std::string itemScratch_;
  std::string statementScratch_;
};

// Offset of the line end at or after `from`: the CR of a CR LF pair or a bare
// LF; the text length on the last line.
size_t TDBCProcess::Parser::LineEnd(size_t from) {
  if (lineMemoFrom_ != std::string_view::npos && from >= lineMemoFrom_ && from <= lineMemoEnd_) return lineMemoEnd_;
  const void* hit = from < len_ ? std::memchr(text_.data() + from, '\n', len_ - from) : nullptr;
  size_t end = hit ? static_cast<size_t>(static_cast<const char*>(hit) - text_.data()) : len_;
  if (hit && end > from && text_[end - 1] == '\r') --end;
  lineMemoFrom_ = from;
  lineMemoEnd_ = end;
  return end;
}

size_t TDBCProcess::Parser::Find(std::string_view what, size_t from) const {
  return from < len_ ? text_.find(what, from) : std::string_view::npos;
}

// The next token; empty at the end of the text. The position stays on the
// character after it.
std::string_view TDBCProcess::Parser::NextToken() {
  size_t start = SkipBlanks(pos_);
  tokenStart_ = start;
  if (start >= len_) {
    pos_ = len_;
    return {};
  }
  pos_ = FindTokenEnd(start);
  return Slice(start, pos_);
}

// The tokens up to the end of a line, joined by single blanks. With sameLine
// that is the line the position is on, and its first token is taken whatever
// it is (BA_ BO_ ...); otherwise the line of the first token found. A further
// keyword outside double quotes ends the text and is left for the statement
// loop. Most lines have their tokens one blank apart: the answer is then a
// view of the file text; otherwise of a joined copy, valid until the next call.
std::string_view TDBCProcess::Parser::ReadRestOfLine(bool sameLine, bool& inQuote) {
  if (pos_ >= len_) return {};
  size_t lineEnd = sameLine ? LineEnd(pos_) : 0;
  size_t first = SkipBlanks(pos_);
  if (first >= len_) {
    pos_ = len_;
    return {};
  }
  if (!sameLine) lineEnd = LineEnd(first);
  // Most lines hold words one space apart and nothing that could be a
  // keyword (every keyword but VERSION ends in '_'): one pass over the line
  // answers them with the same view and position as the walk below.
  if (first < lineEnd) {
    size_t last = lineEnd;
    while (IsBlank(static_cast<unsigned char>(text_[last - 1]))) --last;
    unsigned quotes = 0;
    bool plain = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    for (size_t p = first; plain; ++p) {
      while (p < last && kLineClasses[bytes[p]] == kPlainChar) ++p;
      if (p >= last) break;
      switch (kLineClasses[bytes[p]]) {
        case kQuoteChar:
          ++quotes;
          break;
        case kUnderscoreChar:
          plain = p + 1 < last && !IsBlank(bytes[p + 1]);
          break;
        case kVChar:
          plain = text_.compare(p, 7, "VERSION") != 0;
          break;
        default:
          plain = bytes[p] == ' ' && !IsBlank(bytes[p + 1]);
      }
    }
    if (plain) {
      if (quotes % 2) inQuote = !inQuote;
      pos_ = last;
      return Slice(first, last);
    }
  }
  const size_t none = std::string_view::npos;
  size_t from = none, to = 0;
  bool joined = false;
  for (;;) {
    size_t start = SkipBlanks(pos_);
    if (start >= len_) {
      pos_ = len_;
      break;
    }
    if (start > lineEnd) break;
    size_t end = start;
    unsigned quotes = 0;
    for (; end < len_; ++end) {
      const unsigned char c = static_cast<unsigned char>(text_[end]);
      if (IsBlank(c)) break;
      quotes += c == '"';
    }
    std::string_view token = Slice(start, end);
    if (!inQuote && IsKeyword(token) && !(from == none && sameLine && start == first)) break;
    pos_ = end;
    if (quotes % 2) inQuote = !inQuote;
    if (from == none) {
      from = start;
    } else if (!joined && (start != to + 1 || text_[to] != ' ')) {
      joined = true;
      joined_.assign(text_.substr(from, to - from));
    }
    if (joined) {
      joined_ += ' ';
      joined_ += token;
    }
    to = end;
    if (pos_ >= lineEnd) break;
  }
  if (from == none) return {};
  return joined ? std::string_view(joined_) : text_.substr(from, to - from);
}

// Lines until one ends in ';' outside double quotes, at most 30; lines are
// joined by CR LF.
std::string_view TDBCProcess::Parser::ReadStatementText(std::string& text) {
  bool inQuote = false;
  // Most statements are one line: answered as the view of it, no copy.
  {
    const size_t before = pos_;
    const std::string_view part = ReadRestOfLine(false, inQuote);
    const std::string_view trimmed = TrimView(part);
    if (trimmed.empty() || (EndsWith(trimmed, ';') && !inQuote) || pos_ >= len_ || pos_ == before) return part;
    text.assign(part);
    text += "\r\n";
  }
  for (int line = 1; line < 30; ++line) {
    size_t before = pos_;
    std::string_view part = ReadRestOfLine(false, inQuote);
    if (part.empty() && line > 0) {
      if (text.size() >= 2) text.resize(text.size() - 2);  // the line break added for it
      break;
    }
    text += part;
    std::string_view trimmed = TrimView(text);
    if (trimmed.empty() || (EndsWith(trimmed, ';') && !inQuote) || pos_ >= len_ || pos_ == before) break;
    text += "\r\n";
  }
  return text;
}

size_t TDBCProcess::Parser::LineOf(size_t p) const {
  p = std::min(p, len_);
  return 1 + static_cast<size_t>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(p), '\n'));
}

TDBCProcess::Parser::Outcome TDBCProcess::Parser::Stop(const std::string& why) {
  if (!silent_) stopWhy_ = why;
  return Outcome::Stop;
}

void TDBCProcess::Parser::LeaveOut(size_t at, const char* what) {
  ++process_.SkippedStatements;
  nxUtils.ShowWarning("DBC line " + IntToStr(static_cast<int64_t>(LineOf(at))) + ": " + stopWhy_ + "; " + what);
  stopWhy_.clear();
}

void TDBCProcess::Parser::SkipMessageLines(size_t at) {
  pos_ = LineEnd(at);
  for (size_t word = NextLineWord(pos_); word != std::string_view::npos; word = NextLineWord(pos_)) {
    if (len_ - word < 4 || std::memcmp(text_.data() + word, "SG_", 3) != 0 ||
        !IsBlank(static_cast<unsigned char>(text_[word + 3])))
      return;
    pos_ = LineEnd(word);
  }
}

bool TDBCProcess::Parser::CheckedInt(std::string_view text, const char* what, int64_t& value) {
  if (ParseWhole(text, value)) return true;
  failed_ = true;
  if (silent_) return false;
  nxUtils.ShowError("DBC line " + IntToStr(static_cast<int64_t>(LineOf(statementStart_))) + ": " + what +
                    " is not a whole number: \"" + std::string(TrimView(text)) + "\"");
  return false;
}

bool TDBCProcess::Parser::CheckedRange(std::string_view text, const char* what, int64_t low, int64_t high,
                                       int64_t& value) {
  if (!StrictInt(text, what, value)) return false;
  if (value >= low && value <= high) return true;
  failed_ = true;
  if (silent_) return false;
  nxUtils.ShowError("DBC line " + IntToStr(static_cast<int64_t>(LineOf(statementStart_))) + ": " + what +
                    " is out of range (" + IntToStr(low) + " to " + IntToStr(high) + "): \"" +
                    std::string(TrimView(text)) + "\"");
  return false;
}

bool TDBCProcess::Parser::RememberedReal(std::string_view text, double& value) {
  return Remembered(realMemo_, text, value, [](const std::string& t, double& v) { return TryStrToFloat(t, v); });
}

bool TDBCProcess::Parser::ParseWhole(std::string_view text, int64_t& value) {
  // Plain decimal digits (identifiers, bit positions) are read here; anything
  // else goes the platform's way.
  std::string_view t = TrimView(text);
  const bool negative = !t.empty() && t.front() == '-';
  std::string_view digits = negative ? t.substr(1) : t;
  if (!digits.empty() && digits.size() <= 18 && AllDigits(digits)) {
    int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    value = negative ? -v : v;
    return true;
  }
  return Remembered(wholeMemo_, text, value,
                    [](const std::string& digitsText, int64_t& v) { return TryStrToInt64(digitsText, v); });
}

bool TDBCProcess::Parser::NotANumber(std::string_view text, const char* what) {
  failed_ = true;
  if (silent_) return false;
  nxUtils.ShowError("DBC line " + IntToStr(static_cast<int64_t>(LineOf(statementStart_))) + ": " + what +
                    " is not a number: \"" + std::string(TrimView(text)) + "\"");
  return false;
}

size_t TDBCProcess::Parser::CountSignalLines(size_t from) const {
  size_t count = 0;
  for (;;) {
    const void* newline = from < len_ ? std::memchr(text_.data() + from, '\n', len_ - from) : nullptr;
    if (!newline) return count;
    size_t p = static_cast<size_t>(static_cast<const char*>(newline) - text_.data()) + 1;
    while (p < len_ && (text_[p] == ' ' || text_[p] == '\t')) ++p;
    if (len_ - p < 4 || std::memcmp(text_.data() + p, "SG_ ", 4) != 0) return count;
    ++count;
    from = p;
  }
}

TCANMessage* TDBCProcess::Parser::FirstMessage(uint32_t key) const { return byKey_.First(key); }

TCANSignal* TDBCProcess::Parser::FirstMessageSignal(uint32_t key, std::string_view name) {
  const int32_t number = byKey_.FirstNumber(key);
  return number < 0 ? nullptr : signals_.Get(number, *byKey_.First(key), name);
}

bool TDBCProcess::Parser::Run() {
  if (!ReadHeader()) return false;
  while (!process_.StopFlag && pos_ < len_)
    if (!Step()) return false;
  return true;
}

bool TDBCProcess::Parser::Step() {
  std::string_view token = NextToken();
  statementStart_ = tokenStart_;
  if (token.empty()) return true;  // the end of the text
  const size_t statementAt = statementStart_;
  Advance();
  Outcome outcome = Outcome::Ok;
  const bool recorded = Is(token, "CM_") || Is(token, "BA_") || Is(token, "VAL_") || Is(token, "SIG_VALTYPE_");
  if (Is(token, "BO_") && !parallelTried_) {
    // Once per file: a file that mixes its message sections with other
    // statements is read on as before from where the runs stop joining.
    parallelTried_ = true;
    if (ReadMessagesInParallel(statementStart_)) return true;
    outcome = ParseMessage();
  } else if (recorded && !statementsTried_) {
    // Once per file as well, from the first such statement on.
    statementsTried_ = true;
    const size_t start = statementStart_;
    pos_ = start;
    if (ReadStatementsInParallel(start)) return !failed_;
    return Step();
  } else if (Is(token, "BO_"))
    outcome = ParseMessage();
  else if (Is(token, "SIG_VALTYPE_"))
    outcome = ReadAndApply([this](Record& record, RecordList&) { return ReadSigValType(record); });
  else if (Is(token, "EV_"))
    outcome = ParseEnvVar();
  else if (Is(token, "CM_"))
    outcome = ReadAndApply([this](Record& record, RecordList& list) { return ReadComment(record, list); });
  else if (Is(token, "BA_DEF_"))
    outcome = ParseAttributeDefinition();
  else if (Is(token, "BA_DEF_DEF_"))
    outcome = ParseAttributeDefault();
  else if (Is(token, "BA_"))
    outcome = ReadAndApply([this](Record& record, RecordList& list) { return ReadAttributeValue(record, list); });
  else if (Is(token, "VAL_"))
    outcome = ReadAndApply([this](Record& record, RecordList& list) { return ReadValueDescriptions(record, list); });
  else if (IsUnreadStatement(token))
    SkipStatement();
  if (failed_) return false;
  if (outcome == Outcome::Stop) {
    // That statement alone is lost: the read goes on after its ';'.
    LeaveOut(statementAt, "the statement is skipped");
    pos_ = statementAt + token.size();
    SkipStatement();
  }
  return true;
}

size_t TDBCProcess::Parser::NextLineWord(size_t from) const {
  const void* newline = from < len_ ? std::memchr(text_.data() + from, '\n', len_ - from) : nullptr;
  if (!newline) return std::string_view::npos;
  size_t word = static_cast<size_t>(static_cast<const char*>(newline) - text_.data()) + 1;
  while (word < len_ && (text_[word] == ' ' || text_[word] == '\t')) ++word;
  return word;
}

size_t TDBCProcess::Parser::NextStatementLine(size_t from) const {
  for (size_t word = NextLineWord(from); word != std::string_view::npos; word = NextLineWord(word)) {
    size_t end = word;
    while (end < len_ && end - word < 13 && !IsBlank(static_cast<unsigned char>(text_[end]))) ++end;
    if (end >= len_ || !IsBlank(static_cast<unsigned char>(text_[end]))) continue;
    const std::string_view head = Slice(word, end);
    if (Is(head, "CM_") || Is(head, "BA_") || Is(head, "VAL_") || Is(head, "SIG_VALTYPE_")) return word;
  }
  return std::string_view::npos;
}

void TDBCProcess::Parser::ReadStatementRun(StatementRun& run) {
  silent_ = true;
  pos_ = run.from;
  try {
    for (;;) {
      const size_t mark = pos_;
      const std::string_view token = NextToken();
      if (token.empty() || tokenStart_ >= run.to) {
        pos_ = mark;
        break;
      }
      statementStart_ = tokenStart_;
      Advance();
      Record record;
      Outcome outcome = Outcome::Ok;
      if (Is(token, "CM_")) {
        outcome = ReadComment(record, run.list);
      } else if (Is(token, "BA_")) {
        outcome = ReadAttributeValue(record, run.list);
      } else if (Is(token, "VAL_")) {
        outcome = ReadValueDescriptions(record, run.list);
      } else if (Is(token, "SIG_VALTYPE_")) {
        outcome = ReadSigValType(record);
      } else if (Is(token, "BO_") || Is(token, "EV_") || Is(token, "BA_DEF_") || Is(token, "BA_DEF_DEF_")) {
        // Statements that add to the model's lists: left to the walk.
        run.trouble = statementStart_;
        break;
      } else if (IsUnreadStatement(token)) {
        SkipStatement();
      }
      // Any other word is passed over, as by the walk.
      if (outcome == Outcome::Stop || failed_) {
        run.trouble = statementStart_;
        break;
      }
      if (record.kind != RecordKind::None) run.list.records.push_back(record);
    }
  } catch (...) {
    // Out of memory and the like: the walk reads the whole run again and
    // meets the same condition where it is reported.
    run.list.Clear();
    run.trouble = run.from;
  }
  run.end = pos_;
  silent_ = false;
}

bool TDBCProcess::Parser::ReadStatementsInParallel(size_t first) {
  const size_t runBytes = std::max<size_t>(process_.ParallelChunkBytes, 1);
  auto after = [this, runBytes](size_t start) { return runBytes >= len_ - start ? len_ : start + runBytes; };
  std::vector<size_t> starts{first};
  for (size_t next = NextStatementLine(after(first)); next != std::string_view::npos;
       next = NextStatementLine(after(next)))
    starts.push_back(next);
  if (starts.size() < 2) return false;

  std::vector<StatementRun> runs = RunsFrom<StatementRun>(starts);
  ReadOnThreads(runs, &Parser::ReadStatementRun);

  // In file order: the walk goes on up to where a run begins, and the runs
  // that join from there on are put into the model together.
  const size_t none = std::string_view::npos;
  for (size_t k = 0; k < runs.size();) {
    while (!process_.StopFlag && !failed_ && SkipBlanks(pos_) < runs[k].from) Step();
    if (process_.StopFlag || failed_) break;
    if (SkipBlanks(pos_) != runs[k].from) {  // the walk went past it
      ++k;
      continue;
    }
    size_t last = k;
    while (last + 1 < runs.size() && runs[last].trouble == none && SkipBlanks(runs[last].end) == runs[last + 1].from)
      ++last;
    ApplyRuns(runs, k, last + 1);
    pos_ = runs[last].trouble != none ? runs[last].trouble : runs[last].end;
    k = last + 1;
  }
  return true;
}

uint32_t TDBCProcess::Parser::PartOf(const Record& record) const {
  const bool namesMessage = record.kind == RecordKind::ValueType ||
                            (record.kind != RecordKind::None &&
                             (record.object == RecordObject::Message || record.object == RecordObject::Signal));
  if (!namesMessage) return 0;
  const int32_t number = byKey_.FirstNumber(record.key);
  return number < 0 ? 0 : partitionOf_[static_cast<size_t>(number)];
}

void TDBCProcess::Parser::ApplyRuns(std::vector<StatementRun>& runs, size_t from, size_t to) {
  size_t count = 0;
  for (size_t k = from; k < to; ++k) count += runs[k].list.records.size();
  // Few records, or all in one part: in file order here.
  if (count < 2048 || parts_ < 2) {
    for (size_t k = from; k < to; ++k)
      for (const Record& record : runs[k].list.records) Apply(record, runs[k].list);
    return;
  }
  const uint32_t parts = parts_;
  std::mutex failureLock;
  std::exception_ptr failure;
  auto guarded = [&failureLock, &failure](auto step) {
    try {
      step();
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  // Each run's records sorted by part, keeping their order within a part.
  // The lookups read the model only; nothing changes it meanwhile.
  std::atomic<size_t> nextRun{from};
  const std::function<void()> sort = [this, &runs, &nextRun, to, parts, &guarded] {
    guarded([this, &runs, &nextRun, to, parts] {
      std::vector<uint32_t> partOf;
      for (size_t k = nextRun.fetch_add(1); k < to; k = nextRun.fetch_add(1)) {
        StatementRun& run = runs[k];
        const std::vector<Record>& records = run.list.records;
        partOf.resize(records.size());
        run.offsets.assign(parts + 1, 0);
        for (size_t i = 0; i < records.size(); ++i) {
          partOf[i] = PartOf(records[i]);
          ++run.offsets[partOf[i] + 1];
        }
        for (uint32_t p = 0; p < parts; ++p) run.offsets[p + 1] += run.offsets[p];
        std::vector<uint32_t> at(run.offsets.begin(), run.offsets.end() - 1);
        run.order.resize(records.size());
        for (size_t i = 0; i < records.size(); ++i) run.order[at[partOf[i]]++] = static_cast<uint32_t>(i);
      }
    });
  };
  ReaderThreads::Instance().Run(HelpersFor(to - from), sort);
  if (failure) std::rethrow_exception(failure);
  // Each part on one thread, in file order.
  std::atomic<uint32_t> nextPart{0};
  const std::function<void()> apply = [this, &runs, &nextPart, from, to, parts, &guarded] {
    guarded([this, &runs, &nextPart, from, to, parts] {
      for (uint32_t p = nextPart.fetch_add(1); p < parts; p = nextPart.fetch_add(1))
        for (size_t k = from; k < to; ++k) {
          const StatementRun& run = runs[k];
          for (uint32_t i = run.offsets[p]; i < run.offsets[p + 1]; ++i)
            Apply(run.list.records[run.order[i]], run.list);
        }
    });
  };
  ReaderThreads::Instance().Run(HelpersFor(parts), apply);
  if (failure) std::rethrow_exception(failure);
}

size_t TDBCProcess::Parser::NextMessageLine(size_t from) const {
  for (size_t word = NextLineWord(from); word != std::string_view::npos; word = NextLineWord(word)) {
    const std::string_view head = Slice(word, std::min(len_, word + 4));
    if (head.size() == 4 && IsBlank(static_cast<unsigned char>(head[3]))) {
      if (head.substr(0, 3) == "BO_") return word;
      if (head.substr(0, 3) == "SG_") continue;
    }
    // Blank lines belong to the sections; any other statement ends them.
    if (word < len_ && text_[word] != '\r' && text_[word] != '\n') return std::string_view::npos;
  }
  return std::string_view::npos;
}

void TDBCProcess::Parser::ReadRun(MessageRun& run) {
  run_ = &run;
  silent_ = true;
  pos_ = run.from;
  try {
    for (;;) {
      const size_t mark = pos_;
      const std::string_view token = NextToken();
      if (!Is(token, "BO_") || tokenStart_ >= run.to) {
        pos_ = mark;
        break;
      }
      const size_t start = tokenStart_;
      statementStart_ = start;
      Advance();
      const size_t before = run.messages.size();
      if (ParseMessage() == Outcome::Stop || failed_) {
        run.messages.resize(before);
        run.trouble = start;
        break;
      }
    }
  } catch (...) {
    // Out of memory and the like: the walk reads the whole run again and
    // meets the same condition where it is reported.
    run.messages.clear();
    run.trouble = run.from;
  }
  run.end = pos_;
  run_ = nullptr;
  silent_ = false;
}

void TDBCProcess::Parser::Adopt(ReadMessage& read, uint32_t part) {
  TCANMessage* message = read.message.get();
  const std::string name = message->Name;
  project_.Messages.Add(name, TDBCOwned<TCANMessage>(read.message.release()));
  const int32_t number = signals_.AddMessage();
  partitionOf_.push_back(part);
  byKey_.Add(message->ID, message);
  if (read.sawSignal) process_.CurrentMessage = message;
  signals_.SetUnique(number, read.uniqueNames);
}

bool TDBCProcess::Parser::ReadMessagesInParallel(size_t first) {
  const size_t runBytes = std::max<size_t>(process_.ParallelChunkBytes, 1);
  auto after = [this, runBytes](size_t start) { return runBytes >= len_ - start ? len_ : start + runBytes; };
  std::vector<size_t> starts{first};
  for (size_t next = NextMessageLine(after(first)); next != std::string_view::npos; next = NextMessageLine(after(next)))
    starts.push_back(next);
  if (starts.size() < 2) return false;

  std::vector<MessageRun> runs = RunsFrom<MessageRun>(starts);
  for (size_t k = 0; k < runs.size(); ++k) {
    // The model of a text takes about twice its size; the last run holds
    // only what is left of the message sections, and its memory is taken as
    // it is needed.
    runs[k].arena = project_.AddArena(2 * (k + 1 < starts.size() ? runs[k].to - runs[k].from : runBytes));
    runs[k].part = parts_++;
  }
  ReadOnThreads(runs, &Parser::ReadRun);

  // In file order, as far as each run begins where the one before it let
  // the walk go on.
  size_t resume = runs[0].from;
  for (size_t k = 0; k < runs.size(); ++k) {
    MessageRun& run = runs[k];
    if (k > 0 && SkipBlanks(runs[k - 1].end) != run.from) break;
    for (ReadMessage& read : run.messages) Adopt(read, run.part);
    if (run.trouble != std::string_view::npos) {
      resume = run.trouble;
      break;
    }
    resume = run.end;
  }
  pos_ = resume;
  return true;
}

bool TDBCProcess::Parser::ReadHeader() {
  auto missing = [](const char* what) {
    nxUtils.ShowError(std::string("DBC file: ") + what);
    return false;
  };
  // VERSION "text"
  size_t version = Find("VERSION", 0);
  size_t open = version == std::string_view::npos ? version : Find("\"", version + 7);
  size_t close = open == std::string_view::npos ? open : Find("\"", open + 1);
  if (close == std::string_view::npos) return missing("no VERSION line with a quoted text");
  process_.LastVersion = project_.Version = std::string(text_.substr(open + 1, close - open - 1));
  pos_ = close + 1;

  // NS_ : symbols up to the first token with a ':' after its first character
  size_t ns = Find("NS_", pos_);
  size_t nsColon = ns == std::string_view::npos ? ns : Find(":", ns + 3);
  if (nsColon == std::string_view::npos) {
    pos_ = 0;
  } else {
    pos_ = nsColon;
    for (;;) {
      Advance();
      size_t mark = pos_;
      std::string_view token = NextToken();
      if (token.empty() || token.find(':', 1) != std::string_view::npos) {
        pos_ = mark;
        break;
      }
      project_.NewSymbols.emplace_back(token);
    }
    Advance();
  }

  // BS_: bit timing entries
  size_t bs = Find("BS_", pos_);
  size_t bsColon = bs == std::string_view::npos ? bs : Find(":", bs + 3);
  if (bsColon == std::string_view::npos) return missing("no BS_: section");
  pos_ = bsColon;
  for (;;) {
    size_t mark = pos_;
    Advance();
    std::string_view token = NextToken();
    if (token.empty() || IsKeyword(token) || token.find(':', 1) != std::string_view::npos) {
      pos_ = mark;
      break;
    }
    project_.BitTiming.emplace_back(token);
  }

  // BU_: node names on the rest of its line, or of the next line with a word
  size_t bu = Find("BU_", pos_);
  size_t buColon = bu == std::string_view::npos ? bu : Find(":", bu + 3);
  if (buColon == std::string_view::npos) return missing("no BU_: section");
  pos_ = buColon + 1;
  // The names may stand on the next line; a statement there is no node.
  bool inQuote = false;
  Words rest(ReadRestOfLine(false, inQuote));
  std::string_view word = TakeWord(rest);
  if (IsStatementWord(word)) {
    pos_ = buColon;
  } else {
    while (!word.empty()) {
      project_.AddNode(std::string(word));
      word = TakeWord(rest);
    }
  }
  return true;
}

// BO_ <id> <name>: <dlc> <transmitter>, then its SG_ lines.
TDBCProcess::Parser::Outcome TDBCProcess::Parser::ParseMessage() {
  // A message line that cannot be read costs that message and its signals;
  // the walk goes on after them. (A run leaves it to the walk.)
  const size_t messageAt = statementStart_;
  const auto leaveOut = [this, messageAt](const std::string& why) {
    if (silent_) return Outcome::Stop;
    Stop(why);
    LeaveOut(messageAt, "the message and its signals are left out");
    SkipMessageLines(messageAt);
    return Outcome::Ok;
  };
  std::string_view idToken = NextToken();
  Advance();
  std::string_view nameToken = NextToken();
  if (nameToken.empty()) return leaveOut("BO_ without a name");
  std::string name(nameToken);
  if (EndsWith(nameToken, ':')) {
    name.pop_back();
  } else if (NextToken() != ":") {
    return leaveOut("BO_ " + name + " has no ':' after its name");
  }
  Advance();
  std::string_view dlcToken = NextToken();
  Advance();
  std::string_view transmitter = NextToken();
  Advance();

  // The number's low 32 bits; one that is no number is 0.
  const uint32_t id = Whole32(idToken);
  int64_t dlc = 0;
  if (!StrictRange(dlcToken, "message length", 0, UINT8_MAX, dlc)) return Outcome::Stop;
  TCANMessage* message = nullptr;
  ReadMessage* read = nullptr;
  if (run_) {
    read = &run_->messages.emplace_back();
    read->message = std::make_unique<TCANMessage>(run_->arena);
    message = read->message.get();
    message->Name = name;
  } else {
    message = project_.AddMessage(name);
  }
  message->ID = MessageKey(id);
  message->Transmitter = std::string(transmitter);
  message->DLC = static_cast<uint8_t>(dlc);
  const int32_t number = read ? -1 : signals_.AddMessage();
  if (!read) {
    partitionOf_.push_back(0);
    byKey_.Add(message->ID, message);
  }

  const size_t expected = CountSignalLines(pos_);
  message->Signals.Reserve(expected);
  names_.Reset(expected);
  size_t mark = pos_;
  std::string_view token = NextToken();
  while (Is(token, "SG_")) {
    statementStart_ = tokenStart_;
    if (read)
      read->sawSignal = true;
    else
      process_.CurrentMessage = message;
    if (ParseSignal(*message) == Outcome::Stop) {
      if (failed_ || silent_) return Outcome::Stop;
      // That signal alone is lost: the next line is read.
      LeaveOut(statementStart_, "the signal is left out");
      pos_ = LineEnd(statementStart_);
    }
    mark = pos_;
    token = NextToken();
  }
  if (read)
    read->uniqueNames = names_.Distinct();
  else
    signals_.SetUnique(number, names_.Distinct());
  pos_ = mark;  // the token that ended the signals is read again by the statement loop
  return Outcome::Ok;
}

// SG_ <name> [M|m<n>] : <start>|<length>@<order><sign> (<factor>,<offset>)
//     [<min>|<max>] "<unit>" <receivers>
TDBCProcess::Parser::Outcome TDBCProcess::Parser::ParseSignal(TCANMessage& message) {
  const size_t lineEnd = LineEnd(statementStart_);
  std::string_view nameToken = NextToken();
  if (nameToken.empty()) return Stop("SG_ without a name");
  std::string_view name = nameToken;
  std::string_view indicator;
  if (EndsWith(nameToken, ':')) {
    name.remove_suffix(1);
  } else {
    std::string_view second = NextToken();
    if (second != ":") {
      // an indicator with the colon attached ("M:") is not accepted
      if (!EndsWith(NextToken(), ':') && NextToken() != ":")
        return Stop("signal " + std::string(name) + " has no ':' after its name");
      indicator = second;
    }
  }
  Advance();

  // In the project's memory: one left behind by a statement that cannot be
  // read goes with the project.
  TDBCOwned<TCANSignal> signal = message.NewSignal();
  signal->Name = name;
  if (Is(indicator, "M")) {
    signal->MuxKind = 1;
  } else if (indicator.size() >= 2 && indicator[0] == 'm') {
    signal->MuxKind = 2;
    // Multiplexed by a value and itself a multiplexer switch ("m2M"): the
    // value before the M.
    const bool switchToo = indicator.back() == 'M';
    const std::string_view value = indicator.substr(1, indicator.size() - (switchToo ? 2 : 1));
    // A value that is no number is 0; a number the field cannot hold is
    // refused with its line.
    const std::string_view digits = !value.empty() && value[0] == '-' ? value.substr(1) : value;
    if (!digits.empty() && AllDigits(digits)) {
      int64_t number = 0;
      if (!StrictRange(value, "multiplexer value", INT32_MIN, INT32_MAX, number)) return Outcome::Stop;
      signal->MuxValue = static_cast<int32_t>(number);
    } else {
      signal->MuxValue = StrToIntDef(std::string(value), 0);
    }
  }

  auto field = [this, lineEnd](char what, size_t from) { return FindOnLine(what, from, lineEnd); };
  const auto npos = std::string_view::npos;
  size_t bar = field('|', pos_);
  if (bar == npos) return Stop("signal " + std::string(name) + " has no start bit");
  int64_t number = 0;
  // CAN FD frames carry up to 64 bytes: start bits 0 to 511, lengths up to 512.
  if (!StrictRange(Slice(pos_, bar), "start bit", 0, 511, number)) return Outcome::Stop;
  signal->StartBit = static_cast<int32_t>(number);
  pos_ = bar + 1;
  size_t at = field('@', pos_);
  if (at == npos) return Stop("signal " + std::string(name) + " has no length");
  if (!StrictRange(Slice(pos_, at), "signal length", 1, 512, number)) return Outcome::Stop;
  signal->Length = static_cast<int32_t>(number);
  pos_ = at + 1;
  char order = pos_ < lineEnd ? text_[pos_] : ' ';
  if (order < '0' || order > '9') {
    if (!StrictInt(std::string_view(&order, 1), "byte order", number)) return Outcome::Stop;
  }
  signal->ByteOrder = order == '1' ? 0 : 1;
  Advance();
  signal->ValueType = pos_ < lineEnd && text_[pos_] == '-' ? 1 : 0;
  Advance();

  size_t open = field('(', pos_);
  size_t comma = open == npos ? npos : field(',', open + 1);
  size_t close = comma == npos ? npos : field(')', comma + 1);
  if (close == npos) return Stop("signal " + std::string(name) + " has no (factor,offset)");
  if (!StrictFloat(Slice(open + 1, comma), "factor", signal->Factor)) return Outcome::Stop;
  if (!StrictFloat(Slice(comma + 1, close), "offset", signal->Offset)) return Outcome::Stop;
  size_t lower = field('[', close + 1);
  size_t mid = lower == npos ? npos : field('|', lower + 1);
  size_t upper = mid == npos ? npos : field(']', mid + 1);
  if (upper == npos) return Stop("signal " + std::string(name) + " has no [minimum|maximum]");
  if (!ParseReal(Slice(lower + 1, mid), signal->Minimum)) signal->Minimum = 0;
  if (!ParseReal(Slice(mid + 1, upper), signal->Maximum)) signal->Maximum = 0;
  pos_ = upper;
  Advance();

  std::string_view unitToken = NextToken();
  if (BeginsWith(unitToken, '"')) {
    size_t quote = tokenStart_;
    size_t end = FindChar('"', quote + 1);
    if (end == npos) return Stop("signal " + std::string(name) + " has no closing quote after its unit");
    std::string_view unit = text_.substr(quote + 1, end - quote - 1);
    if (unit.find('\n') != npos) {
      // an unclosed unit: it ends at a tab, as some writers put one after it
      size_t tab = Find("\t", quote + 1);
      if (tab != npos && tab < end) end = tab;
      unit = text_.substr(quote + 1, end - quote - 1);
    }
    signal->Unit.assign(unit);
    pos_ = end;
  }
  Advance();

  std::string_view receiverText = ReadRestOfLine();
  signal->Receivers.reserve(1 + static_cast<size_t>(std::count(receiverText.begin(), receiverText.end(), ',')));
  Words receivers(receiverText);
  while (!receivers.empty()) {
    std::string_view item = TakeListItem(receivers);
    if (!item.empty()) signal->Receivers.emplace_back(item);
  }

  signal->MessageID = message.ID;
  signal->Message = &message;
  names_.Add(name);
  message.Signals.Add(name, std::move(signal));
  return Outcome::Ok;
}

// SIG_VALTYPE_ <id> <signal> : 1;  (1 IEEE float, 2 IEEE double)
TDBCProcess::Parser::Outcome TDBCProcess::Parser::ReadSigValType(Record& record) {
  const uint32_t key = MessageKey(Whole32(NextToken()));
  Advance();
  const std::string_view name = NextToken();
  std::string_view rest = ReadRestOfLine();
  // 0 (an integer) leaves the signal as its SG_ line gave it
  const int type = rest.find('2') != std::string::npos ? 3 : rest.find('1') != std::string::npos ? 2 : -1;
  if (type >= 0) {
    record.kind = RecordKind::ValueType;
    record.key = key;
    record.name = name;
    record.valueType = static_cast<uint8_t>(type);
  }
  Advance();
  return Outcome::Ok;
}

bool TDBCProcess::Parser::EnvVarDataSize(std::string_view name, int32_t& size) {
  static constexpr std::string_view kData = "ENVVAR_DATA_ ";
  if (!envVarDataIndexed_) {
    envVarDataIndexed_ = true;
    for (size_t at = text_.find(kData); at != std::string_view::npos; at = text_.find(kData, at + kData.size()))
      envVarData_.push_back(at);
  }
  for (size_t at : envVarData_) {
    size_t nameAt = at + kData.size();
    if (text_.compare(nameAt, name.size(), name) != 0) continue;
    size_t after = nameAt + name.size();
    // the whole name, not the start of a longer one
    if (after < len_ && text_[after] != ':' && !IsBlank(static_cast<unsigned char>(text_[after]))) continue;
    size_t semicolon = text_.find(';', after);
    if (semicolon == std::string_view::npos) semicolon = len_;
    std::string number(text_.substr(after, semicolon - after));
    number.erase(std::remove(number.begin(), number.end(), ':'), number.end());
    size = StrToIntDef(Trim(number), 0);
    return true;
  }
  return false;
}

// EV_ <name>: <type> [<min>|<max>] "<unit>" <initial> <id> <access> <nodes>;
TDBCProcess::Parser::Outcome TDBCProcess::Parser::ParseEnvVar() {
  Words statement(ReadRestOfLine());
  std::string name(TakeWord(statement));
  name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
  if (!name.empty()) {
    auto envVar = std::make_unique<TDBCEnvVar>();
    envVar->Name = name;
    int32_t type = StrToIntDef(std::string(TakeWord(statement)), 1);
    int32_t dataSize = 0;
    if (EnvVarDataSize(name, dataSize)) {
      envVar->VarType = 3;
      envVar->DataSize = dataSize;
    } else if (statement.Rest().find("DUMMY_NODE_VECTOR8") != std::string_view::npos) {
      envVar->VarType = 2;
    } else {
      envVar->VarType = type == 1 ? 1 : 0;
    }
    std::string range(TakeWord(statement));
    size_t lower = range.find('['), mid = range.find('|'), upper = range.find(']');
    if (lower != std::string::npos && mid != std::string::npos && lower < mid) {
      envVar->Minimum = StrToFloatDef(Trim(range.substr(lower + 1, mid - lower - 1)), 0);
      if (upper != std::string::npos && upper > mid)
        envVar->Maximum = StrToFloatDef(Trim(range.substr(mid + 1, upper - mid - 1)), 0);
    }
    envVar->Unit = CleanDBCText(TakeValue(statement));
    envVar->InitialValue = StrToFloatDef(std::string(TakeWord(statement)), 0);
    TakeWord(statement);  // the variable's own identifier
    std::string_view access = TakeWord(statement);
    if (!access.empty()) {
      int digit = access.back() >= '0' && access.back() <= '9' ? access.back() - '0' : 0;
      envVar->ReadAccess = digit == 1 || digit == 3;
      envVar->WriteAccess = digit == 2 || digit == 3;
    }
    Words nodes(TakeWord(statement));
    while (!nodes.empty()) {
      std::string_view node = TakeListItem(nodes);
      if (!node.empty()) envVar->AccessNodes.emplace_back(node);
    }
    project_.AddEnvVar(std::move(envVar));
  }
  Advance();
  return Outcome::Ok;
}

void TDBCAttribute::ParseDefinition(std::string_view definition) {
  size_t blank = definition.size() > 1 ? definition.find(' ', 1) : std::string_view::npos;
  std::string_view typeText =
      blank == std::string_view::npos ? std::string_view() : TrimView(definition.substr(0, blank));
  SetValueType(ValueTypeFromText(typeText));
  std::string rest;
  if (blank != std::string_view::npos)
    for (char c : definition.substr(blank + 1))
      if (c != ';') rest += c;
  switch (ValueType) {
    case 4:
      DefaultText = Trim(rest);
      break;
    case 3:
      for (auto& item : SplitDelimited(rest, ','))
        if (!Trim(item).empty() && Trim(item) != ";") AddEnumValue(item);
      break;
    default: {
      auto items = SplitDelimited(rest, ' ');
      if (items.size() > 0) MinText = items[0];
      if (items.size() > 1) MaxText = items[1];
    }
  }
}

// BA_DEF_ [BO_|BU_|SG_|EV_] "<name>" <type> <range>;
TDBCProcess::Parser::Outcome TDBCProcess::Parser::ParseAttributeDefinition() {
  std::string_view token = NextToken();
  Advance();
  TDBCTextList<TDBCAttribute>* list = nullptr;
  uint8_t kind = 0;
  if (BeginsWith(token, '"')) {
    list = &project_.NetworkAttrDefs;
  } else {
    if (Is(token, "BO_")) {
      list = &project_.MessageAttrDefs, kind = 2;
    } else if (Is(token, "BU_")) {
      list = &project_.NodeAttrDefs, kind = 1;
    } else if (Is(token, "SG_")) {
      list = &project_.SignalAttrDefs, kind = 3;
    } else if (Is(token, "EV_")) {
      list = &project_.EnvVarAttrDefs, kind = 4;
    } else {
      return Stop("BA_DEF_ for an unknown object \"" + std::string(token) + "\"");
    }
    token = NextToken();
    Advance();
    if (!BeginsWith(token, '"')) return Stop("BA_DEF_ name not in double quotes");
  }
  auto attribute = std::make_unique<TDBCAttribute>();
  attribute->Name = CleanDBCText(token);
  attribute->ObjectKind = kind;
  // The definition up to its ';', also where it goes on over lines (long
  // ENUM lists) or has tabs and line ends between its words: one blank each.
  std::string definition(ReadStatementText(statementScratch_));
  std::replace_if(
      definition.begin(), definition.end(), [](char c) { return IsBlank(static_cast<unsigned char>(c)); }, ' ');
  attribute->ParseDefinition(TrimView(definition));
  std::string name = attribute->Name;
  list->Add(std::move(name), std::move(attribute));
  // Once past the line end: a second step would take the first character of
  // the next statement on a file with bare LF line ends.
  Advance();
  return Outcome::Ok;
}

// BA_DEF_DEF_ "<name>" <default>;
TDBCProcess::Parser::Outcome TDBCProcess::Parser::ParseAttributeDefault() {
  std::string_view token = NextToken();
  Advance();
  if (!BeginsWith(token, '"')) return Outcome::Ok;
  std::string name = CleanDBCText(token);
  TDBCAttribute* attribute = nullptr;
  for (auto* list : {&project_.NetworkAttrDefs, &project_.NodeAttrDefs, &project_.MessageAttrDefs,
                     &project_.SignalAttrDefs, &project_.EnvVarAttrDefs}) {
    attribute = list->GetObject(list->IndexOf(name));
    if (attribute) break;
  }
  // a quoted default is read whole, blanks included
  std::string value;
  size_t start = SkipBlanks(pos_);
  size_t close =
      start < len_ && text_[start] == '"' ? FindOnLine('"', start + 1, LineEnd(start)) : std::string_view::npos;
  if (close != std::string_view::npos) {
    value = std::string(text_.substr(start, close + 1 - start));
    pos_ = close + 1;
  } else {
    value = std::string(NextToken());
  }
  Advance();
  if (attribute) attribute->DefaultText = Trim(CleanDBCText(value));
  return Outcome::Ok;
}

// BA_ "<name>" [BU_ <node>|BO_ <id>|SG_ <id> <signal>|EV_ <var>] <value>;
TDBCProcess::Parser::Outcome TDBCProcess::Parser::ReadAttributeValue(Record& record, RecordList& list) {
  std::string_view token = NextToken();
  Advance();
  if (!BeginsWith(token, '"')) return Stop("BA_ name not in double quotes");
  record.attr = Keep(CleanDBCView(token, nameScratch_), list);
  Words rest(ReadRestOfLine());
  // One object and one value per statement; words after them are dropped.
  if (!rest.empty()) {
    record.kind = RecordKind::AttrValue;
    if (BeginsWith(rest.Rest(), '"')) {
      record.object = RecordObject::Network;
      record.text = Keep(TakeValue(rest), list);
    } else {
      std::string_view word = TakeWord(rest);
      if (Is(word, "BU_")) {
        record.object = RecordObject::Node;
        record.name = Keep(TakeWord(rest), list);
        record.text = Keep(TakeValue(rest), list);
      } else if (Is(word, "BO_")) {
        record.object = RecordObject::Message;
        record.key = MessageKey(Whole32(TakeWord(rest)));
        record.text = Keep(TakeValue(rest), list);
      } else if (Is(word, "EV_")) {
        record.object = RecordObject::EnvVar;
        record.name = Keep(TakeWord(rest), list);
        record.text = Keep(TakeValue(rest), list);
      } else if (Is(word, "SG_")) {
        record.object = RecordObject::Signal;
        record.key = MessageKey(Whole32(TakeWord(rest)));
        record.name = Keep(CleanDBCView(TakeWord(rest), itemScratch_), list);
        record.text = Keep(TakeValue(rest), list);
      } else if (!word.empty()) {
        record.object = RecordObject::Network;
        record.text = Keep(word, list);
      } else {
        record.kind = RecordKind::None;
      }
    }
  }
  Advance();
  return Outcome::Ok;
}

// VAL_ <id> <signal> <value> "<text>" ... ;   or   VAL_ <variable> <value> "<text>" ... ;
TDBCProcess::Parser::Outcome TDBCProcess::Parser::ReadValueDescriptions(Record& record, RecordList& list) {
  Words statement(ReadRestOfLine());
  std::string_view first = TakeWord(statement);
  record.kind = RecordKind::ValueDescriptions;
  // A message is named by its number (0 included); a variable by its name.
  if (AllDigits(first)) {
    record.object = RecordObject::Signal;
    record.key = MessageKey(Whole32(first));
    record.name = Keep(CleanDBCView(TakeWord(statement), nameScratch_), list);
    record.room = static_cast<size_t>(std::count(statement.Rest().begin(), statement.Rest().end(), '"')) / 2;
  } else {
    record.object = RecordObject::EnvVar;
    record.name = Keep(first, list);
  }
  record.pairsFrom = list.pairs.size();
  while (!statement.empty()) {
    std::string_view value = TakeWord(statement);
    std::string_view text = CleanDBCView(TakeQuoted(statement), itemScratch_);
    if (!value.empty() && !text.empty()) list.pairs.emplace_back(Keep(value, list), Keep(text, list));
  }
  record.pairsCount = list.pairs.size() - record.pairsFrom;
  Advance();
  return Outcome::Ok;
}

// CM_ "<network text>";  CM_ BU_|BO_|SG_|EV_ <object> "<text>";
TDBCProcess::Parser::Outcome TDBCProcess::Parser::ReadComment(Record& record, RecordList& list) {
  std::string_view token = NextToken();
  const size_t tokenAt = tokenStart_;
  Advance();
  if (BeginsWith(token, '"')) {
    // the network comment is not kept; it ends at the ';' after its closing quote
    size_t close = Find("\"", tokenAt + 1);
    if (close == std::string_view::npos) return Stop("network comment without its closing quote");
    const size_t after = SkipBlanks(close + 1);
    if (after < len_ && text_[after] == ';') {
      pos_ = after + 1;
      return Outcome::Ok;
    }
    // Whatever follows the closing quote is the next statement, not part of
    // the comment: the read goes on there. (A run read in parallel leaves
    // the statement to the walk, which says so.)
    if (silent_) return Outcome::Stop;
    nxUtils.ShowWarning("DBC line " + IntToStr(static_cast<int64_t>(LineOf(close))) +
                        ": network comment without its closing ';'; the statements after it are read");
    pos_ = close + 1;
    return Outcome::Ok;
  }
  // The comment text is read also when its object is missing, so that words
  // inside it are never taken for statements.
  // What stands between the object and the statement's end, without double
  // quotes and ';'.
  auto readText = [this, &list] {
    return Keep(CleanDBCView(ReadStatementText(statementScratch_), itemScratch_), list);
  };
  record.kind = RecordKind::Comment;
  if (Is(token, "BU_")) {
    record.object = RecordObject::Node;
    record.name = NextToken();
  } else if (Is(token, "BO_")) {
    record.object = RecordObject::Message;
    record.key = MessageKey(Whole32(NextToken()));
  } else if (Is(token, "SG_")) {
    record.object = RecordObject::Signal;
    record.key = MessageKey(Whole32(NextToken()));
    record.name = NextToken();
  } else if (Is(token, "EV_")) {
    record.object = RecordObject::EnvVar;
    record.name = NextToken();
  } else {
    record.kind = RecordKind::None;
    return Stop("CM_ for an unknown object \"" + std::string(token) + "\"");
  }
  Advance();
  record.text = readText();
  Advance();
  return Outcome::Ok;
}

void TDBCProcess::Parser::Apply(const Record& record, const RecordList& list) {
  switch (record.kind) {
    case RecordKind::None:
      return;
    case RecordKind::Comment:
      switch (record.object) {
        case RecordObject::Node:
          if (TDBCNode* node = process_.FindNode(record.name)) node->Comment = record.text;
          return;
        case RecordObject::Message:
          if (TCANMessage* message = FirstMessage(record.key)) message->Comment = record.text;
          return;
        case RecordObject::Signal:
          if (TCANSignal* signal = FirstMessageSignal(record.key, record.name)) signal->Comment = record.text;
          return;
        case RecordObject::EnvVar:
          if (TDBCEnvVar* envVar = process_.FindEnvVar(record.name)) envVar->Comment = record.text;
          return;
        case RecordObject::Network:
          return;
      }
      return;
    case RecordKind::AttrValue: {
      // Nodes and variables by their exact name, the first of it.
      const auto addToNamed = [&record](const auto& entries) {
        for (const auto& entry : entries)
          if (entry.Object->Name == record.name) {
            entry.Object->AttrValues.Add(record.attr, record.text);
            break;
          }
      };
      switch (record.object) {
        case RecordObject::Network:
          project_.NetworkAttrValues.Add(record.attr, record.text);
          return;
        case RecordObject::Node:
          addToNamed(project_.Nodes);
          return;
        case RecordObject::Message:
          if (TCANMessage* message = FirstMessage(record.key)) message->AttrValues.Add(record.attr, record.text);
          return;
        case RecordObject::EnvVar:
          addToNamed(project_.EnvVars);
          return;
        case RecordObject::Signal:
          if (TCANSignal* signal = FirstMessageSignal(record.key, record.name))
            signal->AttrValues.Add(record.attr, record.text);
          return;
      }
      return;
    }
    case RecordKind::ValueDescriptions: {
      const auto first = list.pairs.begin() + static_cast<std::ptrdiff_t>(record.pairsFrom);
      const auto last = first + static_cast<std::ptrdiff_t>(record.pairsCount);
      if (record.object == RecordObject::Signal) {
        if (TCANSignal* signal = FirstMessageSignal(record.key, record.name)) {
          signal->ValueDescriptions.Reserve(static_cast<size_t>(signal->GetValueDescriptionCount()) + record.room);
          for (auto pair = first; pair != last; ++pair) signal->AddValueDescription(pair->first, pair->second);
        }
      } else if (TDBCEnvVar* envVar = process_.FindEnvVar(record.name)) {
        for (auto pair = first; pair != last; ++pair) envVar->AddValueDescription(pair->first, pair->second);
      }
      return;
    }
    case RecordKind::ValueType:
      byKey_.ForEach(record.key, [&record](TCANMessage* message) {
        for (const auto& entry : message->Signals)
          if (std::string_view(entry.Object->Name) == record.name) entry.Object->ValueType = record.valueType;
      });
      return;
  }
}

bool TDBCProcess::Parse(std::string_view text) {
  if (!CurrentProject) return false;
  Parser parser(*this, *CurrentProject, text);
  return parser.Run();
}

bool TDBCProcess::LoadFromText(std::string text, const std::string& fileName, int index) {
  TFailureScope failure(lastFailure_);
  return LoadFromView(text, fileName, index);
}

bool TDBCProcess::LoadFromView(std::string_view text, const std::string& fileName, int index) {
  StopFlag = false;
  SkippedStatements = 0;
  CurrentMessage = nullptr;
  if (TDBCProject* existing = GetProject(index)) {
    CurrentProject = existing;
    existing->ClearMessages();
    if (Parse(text)) return true;
    existing->ClearMessages();
    return false;
  }
  // The model of a text takes about twice its size.
  auto project = std::make_unique<TDBCProject>(2 * text.size());
  project->FileName = fileName;
  CurrentProject = project.get();
  if (!Parse(text)) {
    CurrentProject = nullptr;
    CurrentMessage = nullptr;
    return false;
  }
  Projects.Add(fileName, std::move(project));
  return true;
}

bool TDBCProcess::LoadFromFile(const std::string& fileName, int index) {
  TFailureScope failure(lastFailure_);
  TPosixFile file;
  if (!file.Open(fileName, TPosixFile::fmOpenRead)) {
    const std::string problem = FileReadProblem(fileName);
    nxUtils.ShowError("DBC file cannot be opened: " + fileName + (problem.empty() ? "" : " (" + problem + ")"));
    return false;
  }
  // Read whole; a file that grows meanwhile is read on to its end, up to a
  // limit far above any real database, so that no input holds all memory.
  const std::string tooLarge =
      "DBC file is larger than " + IntToStr(kMaxDbcFileSize / (1024 * 1024)) + " MiB and is not read: " + fileName;
  const size_t limit = static_cast<size_t>(kMaxDbcFileSize);
  const int64_t size = file.Size();
  if (size > kMaxDbcFileSize) {
    nxUtils.ShowError(tooLarge);
    return false;
  }
  // One byte more than the file holds: the read that finds its end needs no
  // larger buffer. The bytes are read over, never cleared first.
  size_t capacity = size > 0 ? static_cast<size_t>(size) + 1 : 65536;
  auto text = std::make_unique_for_overwrite<char[]>(capacity);
  size_t have = 0;
  for (;;) {
    if (have == capacity) {
      if (have >= limit) {
        nxUtils.ShowError(tooLarge);
        return false;
      }
      const size_t grown = std::min(capacity * 2, limit + 1);
      auto larger = std::make_unique_for_overwrite<char[]>(grown);
      std::memcpy(larger.get(), text.get(), have);
      text = std::move(larger);
      capacity = grown;
    }
    const int64_t got = file.Read(text.get() + have, capacity - have);
    if (file.ReadFailed()) {
      nxUtils.ShowError(ReadFailureMessage(fileName));
      return false;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  if (have >= limit) {
    nxUtils.ShowError(tooLarge);
    return false;
  }
  file.Close();
  return LoadFromView(std::string_view(text.get(), have), fileName, index);
}
