#pragma once
// CAN database (DBC) files: the in-memory model of one or more files, the
// reader that fills it and the writer that turns a project back into a file.
// Texts are 8-bit strings as they stand in the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include "foundation/LastFailure.h"

// Texts and lists of texts of the model. They allocate from the memory of
// the project that holds them (see TDBCProject), or from the heap when made
// outside a project: a network of tens of thousands of signals is then a few
// large blocks, built and freed in one go, instead of one allocation per text.
using TDBCText = std::pmr::string;
// A plain ordered list of texts (symbols, bit timing, receivers, enum values).
using TDBCStrings = std::pmr::vector<TDBCText>;

// Frees an object unless it lives in its project's memory: such an object
// holds nothing but that memory (its texts and lists allocate from it too),
// so it goes with the project's blocks without being visited one by one.
struct TDBCDeleter {
  bool owned = true;
  TDBCDeleter() = default;
  explicit TDBCDeleter(bool isOwned) : owned(isOwned) {}
  template <class U>
  TDBCDeleter(const std::default_delete<U>&) {}  // NOLINT(google-explicit-constructor): from std::unique_ptr
  template <class T>
  void operator()(T* object) const {
    if (owned) delete object;
  }
};
template <class T>
using TDBCOwned = std::unique_ptr<T, TDBCDeleter>;

// A new T: in `arena` when there is one (T is built with it), else on the heap.
template <class T>
TDBCOwned<T> MakeDBCObject(std::pmr::memory_resource* arena) {
  if (!arena) return TDBCOwned<T>(new T());
  return TDBCOwned<T>(new (arena->allocate(sizeof(T), alignof(T))) T(arena), TDBCDeleter(false));
}

// Ordered texts, each with an optional owned object. Duplicates are kept in
// insertion order; IndexOf ignores letter case and answers the first match.
template <class T>
class TDBCTextList {
 public:
  struct Entry {
    TDBCText Text;
    TDBCOwned<T> Object;
  };

  TDBCTextList() = default;
  explicit TDBCTextList(std::pmr::memory_resource* arena) : arena_(arena) {}

  T* Add(std::string_view text, TDBCOwned<T> object) {
    T* raw = object.get();
    entries_.push_back(Entry{TDBCText(text, arena_), std::move(object)});
    return raw;
  }
  void Reserve(size_t count) { entries_.reserve(count); }
  int GetCount() const { return static_cast<int>(entries_.size()); }
  // Empty text and nil object out of range, as every indexed getter of the model.
  std::string_view GetText(int index) const;
  T* GetObject(int index) const {
    return index >= 0 && index < GetCount() ? entries_[static_cast<size_t>(index)].Object.get() : nullptr;
  }
  int IndexOf(std::string_view text) const;
  void Clear() { entries_.clear(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::pmr::memory_resource* arena_ = std::pmr::get_default_resource();
  std::vector<Entry> entries_;
};

bool DBCSameText(std::string_view a, std::string_view b);  // letter case ignored (ASCII)
int DBCIndexOfText(const TDBCStrings& list, std::string_view text);

template <class T>
std::string_view TDBCTextList<T>::GetText(int index) const {
  return index >= 0 && index < GetCount() ? std::string_view(entries_[static_cast<size_t>(index)].Text)
                                          : std::string_view();
}

template <class T>
int TDBCTextList<T>::IndexOf(std::string_view text) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (DBCSameText(entries_[i].Text, text)) return static_cast<int>(i);
  return -1;
}

class TCANMessage;

// A raw value as written ("3") with its description; used by signals and
// environment variables. Built with the memory of the list that holds it.
struct TCANSigEnum {
  using allocator_type = std::pmr::polymorphic_allocator<char>;
  TDBCText Value;
  TDBCText Description;

  TCANSigEnum() = default;
  TCANSigEnum(const TCANSigEnum&) = default;
  TCANSigEnum(TCANSigEnum&&) noexcept = default;
  TCANSigEnum& operator=(const TCANSigEnum&) = default;
  TCANSigEnum& operator=(TCANSigEnum&&) = default;
  ~TCANSigEnum() = default;
  explicit TCANSigEnum(const allocator_type& memory) : Value(memory), Description(memory) {}
  TCANSigEnum(std::string_view value, std::string_view description, const allocator_type& memory = {})
      : Value(value, memory), Description(description, memory) {}
  TCANSigEnum(const TCANSigEnum& other, const allocator_type& memory)
      : Value(other.Value, memory), Description(other.Description, memory) {}
  TCANSigEnum(TCANSigEnum&& other, const allocator_type& memory)
      : Value(std::move(other.Value), memory), Description(std::move(other.Description), memory) {}
};

// Value descriptions in the order added, keyed by their value text.
class TDBCValueDescriptions {
 public:
  TDBCValueDescriptions() = default;
  explicit TDBCValueDescriptions(std::pmr::memory_resource* arena) : items_(arena) {}
  // Appends even when an entry with an equal value exists.
  void Add(std::string_view value, std::string_view description) { items_.emplace_back(value, description); }
  int GetCount() const { return static_cast<int>(items_.size()); }
  // Nil out of range.
  const TCANSigEnum* GetObject(int index) const {
    return index >= 0 && index < GetCount() ? &items_[static_cast<size_t>(index)] : nullptr;
  }
  // The value text; empty out of range.
  std::string_view GetText(int index) const;
  int IndexOf(std::string_view value) const;  // letter case ignored, first match
  void Reserve(size_t count) { items_.reserve(count); }
  void Clear() { items_.clear(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::pmr::vector<TCANSigEnum> items_;
};

struct TDBCAttrValue {
  using allocator_type = std::pmr::polymorphic_allocator<char>;
  TDBCText Name;   // attribute name without quotes
  TDBCText Value;  // as written; string values keep their quotes

  TDBCAttrValue() = default;
  TDBCAttrValue(const TDBCAttrValue&) = default;
  TDBCAttrValue(TDBCAttrValue&&) noexcept = default;
  TDBCAttrValue& operator=(const TDBCAttrValue&) = default;
  TDBCAttrValue& operator=(TDBCAttrValue&&) = default;
  ~TDBCAttrValue() = default;
  explicit TDBCAttrValue(const allocator_type& memory) : Name(memory), Value(memory) {}
  TDBCAttrValue(std::string_view name, std::string_view value, const allocator_type& memory = {})
      : Name(name, memory), Value(value, memory) {}
  TDBCAttrValue(const TDBCAttrValue& other, const allocator_type& memory)
      : Name(other.Name, memory), Value(other.Value, memory) {}
  TDBCAttrValue(TDBCAttrValue&& other, const allocator_type& memory)
      : Name(std::move(other.Name), memory), Value(std::move(other.Value), memory) {}
};

// Attribute values keyed by attribute name; equal names may repeat.
class TDBCAttrValueList {
 public:
  TDBCAttrValueList() = default;
  explicit TDBCAttrValueList(std::pmr::memory_resource* arena) : items_(arena) {}
  void Add(std::string_view name, std::string_view value) { items_.emplace_back(name, value); }
  int GetCount() const { return static_cast<int>(items_.size()); }
  // Nil out of range.
  const TDBCAttrValue* GetItem(int index) const {
    return index >= 0 && index < GetCount() ? &items_[static_cast<size_t>(index)] : nullptr;
  }
  void Clear() { items_.clear(); }

 private:
  std::pmr::vector<TDBCAttrValue> items_;
};

// Every member allocates from the memory the signal was built with, or not
// at all: a signal in its project's memory goes with the project's blocks
// and is never destroyed by itself (TDBCDeleter).
class TCANSignal {
 public:
  uint8_t MuxKind = 0;  // 0 plain, 1 multiplexer switch "M", 2 multiplexed "m<n>"
  TDBCText Name;
  int32_t StartBit = 0;
  int32_t Length = 8;
  uint8_t ByteOrder = 1;  // 0 Intel ("@1"), 1 Motorola ("@0")
  uint8_t ValueType = 0;  // 0 unsigned, 1 signed, 2 IEEE float, 3 IEEE double
  TDBCText Unit;
  double Factor = 1.0;
  double Offset = 0.0;
  double Minimum = 0.0;
  double Maximum = 255.0;
  TDBCStrings Receivers;
  TDBCText Comment;
  TDBCValueDescriptions ValueDescriptions;
  uint32_t MessageID = 0;
  int32_t MuxValue = 0;
  int32_t MessageDLC = 0;
  TCANMessage* Message = nullptr;  // the owning message, not owned
  TDBCAttrValueList AttrValues;

  TCANSignal() = default;
  // Texts and lists allocate from `arena`.
  explicit TCANSignal(std::pmr::memory_resource* arena)
      : Name(arena), Unit(arena), Receivers(arena), Comment(arena), ValueDescriptions(arena), AttrValues(arena) {}

  void SetName(std::string_view value) { Name = value; }
  void SetStartBit(int32_t value) { StartBit = value; }
  void SetLength(int32_t value) { Length = value; }
  void SetByteOrder(uint8_t value) { ByteOrder = value; }
  void SetValueType(uint8_t value) { ValueType = value; }
  void SetUnit(std::string_view value) { Unit = value; }
  void SetFactor(double value) { Factor = value; }
  void SetOffset(double value) { Offset = value; }
  void SetMinimum(double value) { Minimum = value; }
  void SetMaximum(double value) { Maximum = value; }
  void SetComment(std::string_view value) { Comment = value; }
  void SetMessageID(uint32_t value) { MessageID = value; }
  void SetMessageDLC(int32_t value) { MessageDLC = value; }

  // Appends even when an entry with an equal value exists.
  void AddValueDescription(std::string_view value, std::string_view description);
  int GetValueDescriptionCount() const { return ValueDescriptions.GetCount(); }
  const TCANSigEnum* GetValueDescription(int index) const { return ValueDescriptions.GetObject(index); }
};

class TCANMessage {
 public:
  std::string Name;
  uint32_t ID = 0;
  uint8_t DLC = 8;
  std::string Transmitter;
  TDBCTextList<TCANSignal> Signals;
  std::string Comment;
  TDBCAttrValueList AttrValues;

  TCANMessage() = default;
  // Its signals, and their texts and lists, live in `arena`.
  explicit TCANMessage(std::pmr::memory_resource* arena) : Signals(arena), AttrValues(arena), arena_(arena) {}

  // The signal copies ID and DLC as they are now; later changes do not reach it.
  TCANSignal* AddSignal(std::string_view name);
  // A signal not yet added, in the memory this message's signals live in.
  TDBCOwned<TCANSignal> NewSignal() const { return MakeDBCObject<TCANSignal>(arena_); }
  int GetSignalCount() const { return Signals.GetCount(); }
  TCANSignal* GetSignal(int index) const { return Signals.GetObject(index); }
  TCANSignal* FindSignal(std::string_view name) const;  // letter case counts
  void ClearSignals();

  void SetName(std::string value) { Name = std::move(value); }
  void SetID(uint32_t value) { ID = value; }
  void SetDLC(uint8_t value) { DLC = value; }
  void SetTransmitter(std::string value) { Transmitter = std::move(value); }
  void SetComment(std::string value) { Comment = std::move(value); }

 private:
  std::pmr::memory_resource* arena_ = nullptr;  // none: signals on the heap
};

class TDBCNode {
 public:
  std::string Name;
  std::string Comment;
  TDBCAttrValueList AttrValues;

  void SetName(std::string value) { Name = std::move(value); }
  void SetComment(std::string value) { Comment = std::move(value); }
};

class TDBCEnvVar {
 public:
  std::string Name;
  uint8_t VarType = 0;  // 0 integer, 1 float, 2 string, 3 data
  double InitialValue = 0.0;
  double Minimum = 0.0;
  double Maximum = 0.0;
  int32_t DataSize = 0;
  std::string Unit;
  bool ReadAccess = false;
  bool WriteAccess = false;
  TDBCStrings AccessNodes;
  TDBCValueDescriptions ValueDescriptions;
  std::string Comment;
  TDBCAttrValueList AttrValues;

  void SetName(std::string value) { Name = std::move(value); }
  void SetVarType(uint8_t value) { VarType = value; }
  void SetUnit(std::string value) { Unit = std::move(value); }
  // A value already described (letter case ignored) keeps its first text.
  void AddValueDescription(std::string_view value, std::string_view description);
  int GetValueDescriptionCount() const { return ValueDescriptions.GetCount(); }
  const TCANSigEnum* GetValueDescription(int index) const { return ValueDescriptions.GetObject(index); }
};

class TDBCAttribute {
 public:
  std::string Name;
  uint8_t ValueType = 0;  // 0 INT, 1 HEX, 2 FLOAT, 3 ENUM, 4 STRING
  std::string MinText = "0";
  std::string MaxText = "1";
  std::string DefaultText = "0";
  TDBCStrings EnumValues;
  uint8_t ObjectKind = 0;  // 0 network, 1 node, 2 message, 3 signal, 4 environment variable

  void SetName(std::string value) { Name = std::move(value); }
  // ENUM and STRING have no range.
  void SetValueType(uint8_t value);
  void SetDefaultText(std::string value) { DefaultText = std::move(value); }
  void AddEnumValue(std::string_view text);
  static uint8_t ValueTypeFromText(std::string_view text);
  std::string ValueTypeText() const;
  // Reads the type and range part of a BA_DEF_ line ("INT 0 100;", "ENUM "A","B";").
  void ParseDefinition(std::string_view definition);
};

// One file's model. Its signals and their texts and lists live in the
// project's own memory, taken in large blocks and given back when the
// project goes; removing messages or signals does not give their memory back
// before that.
class TDBCProject {
 private:
  // First: it outlives every member that allocates from it.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
  // Further memories of the project's own, made by AddArena: as the first,
  // they outlive every member.
  std::vector<std::unique_ptr<std::pmr::monotonic_buffer_resource>> moreArenas_;

 public:
  TDBCProject() : TDBCProject(0) {}
  // expectedBytes: the size of the memory's first block, when known (a
  // reader asks for about what the model of its text takes).
  explicit TDBCProject(size_t expectedBytes);
  TDBCProject(const TDBCProject&) = delete;
  TDBCProject& operator=(const TDBCProject&) = delete;
  ~TDBCProject();

  TDBCStrings NewSymbols;
  TDBCStrings BitTiming;
  TDBCTextList<TDBCNode> Nodes;
  TDBCTextList<TCANMessage> Messages;
  TDBCTextList<TDBCAttribute> NetworkAttrDefs;
  TDBCTextList<TDBCAttribute> MessageAttrDefs;
  TDBCTextList<TDBCAttribute> SignalAttrDefs;
  TDBCTextList<TDBCEnvVar> EnvVars;
  TDBCTextList<TDBCAttribute> NodeAttrDefs;
  TDBCTextList<TDBCAttribute> EnvVarAttrDefs;
  std::string FileName;
  std::string Version;
  TDBCAttrValueList NetworkAttrValues;

  std::pmr::memory_resource* Arena() const { return arena_.get(); }
  // A further memory that lives as long as the project, for filling a part
  // of the model on a thread of its own (one memory is not shared between
  // threads); expectedBytes as for the first.
  std::pmr::memory_resource* AddArena(size_t expectedBytes);
  TCANMessage* AddMessage(std::string name);
  TDBCNode* AddNode(std::string name);
  int GetMessageCount() const { return Messages.GetCount(); }
  TCANMessage* GetMessage(int index) const { return Messages.GetObject(index); }
  void ClearMessages() { Messages.Clear(); }
  void AddEnvVar(std::unique_ptr<TDBCEnvVar> envVar);
  int GetEnvVarCount() const { return EnvVars.GetCount(); }
  TDBCEnvVar* GetEnvVar(int index) const { return EnvVars.GetObject(index); }
};

// Keeps only '0'-'9', 'A'-'Z', 'a'-'z' and '_', in order.
std::string MakeDBCIdentifier(std::string_view text);

// The largest DBC file read: far above any real database.
constexpr int64_t kMaxDbcFileSize = int64_t(256) * 1024 * 1024;

class TDBCProcess {
 public:
  // Why the last call failed: the error texts it reported, joined by a
  // space; empty after a call that reported none.
  const std::string& LastError() const { return lastFailure_.Text(); }
  TDBCProcess();
  ~TDBCProcess();
  TDBCProcess(const TDBCProcess&) = delete;
  TDBCProcess& operator=(const TDBCProcess&) = delete;

  // index names an existing project to parse into; any other value (callers
  // pass -1) makes a new project. Failures go to the error and warning
  // channels with the line they were found on.
  bool LoadFromFile(const std::string& fileName, int index);
  // The same over text already in memory; fileName only names the project.
  bool LoadFromText(std::string text, const std::string& fileName, int index);
  bool SaveToFile(TDBCProject* project, const std::string& fileName);
  // The file text SaveToFile writes.
  std::string WriteToText(const TDBCProject& project) const;

  TDBCProject* AddProject(const std::string& fileName);
  void ClearProjects();
  int GetProjectCount() const { return Projects.GetCount(); }
  TDBCProject* GetProject(int index) const { return Projects.GetObject(index); }

  TCANMessage* FindMessageByName(std::string_view name, int projectIndex) const;
  // projectIndex -1 searches CurrentProject.
  TCANMessage* FindMessageByID(uint32_t id, int projectIndex) const;
  TCANSignal* FindSignal(std::string_view messageName, std::string_view signalName, int projectIndex) const;
  TDBCNode* FindNode(std::string_view name) const;
  TDBCEnvVar* FindEnvVar(std::string_view name) const;
  int GetNodeCount() const;
  TDBCNode* GetNode(int index) const;

  TDBCTextList<TDBCProject> Projects;
  std::string LastVersion;
  bool StopFlag = false;
  // Statements, messages and signals the last load left out because it could
  // not read them; each was reported on the warning channel with its line.
  int SkippedStatements = 0;
  TCANMessage* CurrentMessage = nullptr;
  TDBCProject* WriteProject = nullptr;
  TDBCProject* CurrentProject = nullptr;

  static constexpr int KeywordCount = 14;

  // Message sections (BO_ with its SG_ lines), and the comments, attribute
  // values, value descriptions and value types after them, are read on
  // several threads in runs of about this many bytes each; what fills only
  // one run is read on the calling thread. The model comes out the same
  // either way.
  size_t ParallelChunkBytes = 128 * 1024;

 private:
  class Parser;
  bool Parse(std::string_view text);
  bool LoadFromView(std::string_view text, const std::string& fileName, int index);

 private:
  TLastFailure lastFailure_;
};
