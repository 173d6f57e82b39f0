// The DBC model: projects, messages, signals, nodes, environment variables and
// attributes, and the lookups the import dialog and the module tool use.
#include "tools/DBCProcess.h"

#include <algorithm>

// Builds and searches the in-memory model: a process owns projects, a project owns messages, nodes
// and environment variables, and a message owns signals. The adders hand each object to an owning
// list; those that return a raw pointer return one that holds while its entry stays. Lookups scan
// in order; those through IndexOf ignore ASCII letter case, while those comparing Name need an
// exact match. Node, environment variable and some message lookups read CurrentProject, which
// AddProject sets and ClearProjects resets.
bool DBCSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Only a to z are folded ('a' 97 becomes 65), so bytes above 127 must match exactly and no
    // locale plays a part.
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

int DBCIndexOfText(const TDBCStrings& list, std::string_view text) {
  for (size_t i = 0; i < list.size(); ++i)
    if (DBCSameText(list[i], text)) return static_cast<int>(i);
  return -1;
}

// The view points into the stored item, so adding to or clearing the list can leave it dangling.
std::string_view TDBCValueDescriptions::GetText(int index) const {
  return index >= 0 && index < GetCount() ? std::string_view(items_[static_cast<size_t>(index)].Value)
                                          : std::string_view();
}

int TDBCValueDescriptions::IndexOf(std::string_view value) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (DBCSameText(items_[i].Value, value)) return static_cast<int>(i);
  return -1;
}

void TCANSignal::AddValueDescription(std::string_view value, std::string_view description) {
  ValueDescriptions.Add(value, description);
}

TCANSignal* TCANMessage::AddSignal(std::string_view name) {
  TDBCOwned<TCANSignal> signal = NewSignal();
  signal->Name = name;
  signal->MessageID = ID;
  signal->MessageDLC = DLC;
  // A plain back pointer: the message must keep its address while its signals are in use.
  signal->Message = this;
  // The list keeps its own copy of the name as key. Renaming the signal later changes what
  // FindSignal here matches, but not what TDBCProcess::FindSignal finds by key.
  return Signals.Add(name, std::move(signal));
}

TCANSignal* TCANMessage::FindSignal(std::string_view name) const {
  for (const auto& entry : Signals)
    if (entry.Object->Name == name) return entry.Object.get();
  return nullptr;
}

void TCANMessage::ClearSignals() {
  Signals.Clear();
  // The message's own attribute values go too, not just its signals.
  AttrValues.Clear();
}

void TDBCEnvVar::AddValueDescription(std::string_view value, std::string_view description) {
  if (ValueDescriptions.IndexOf(value) >= 0) return;
  ValueDescriptions.Add(value, description);
}

void TDBCAttribute::SetValueType(uint8_t value) {
  ValueType = value;
  // Switching back to a numeric type later does not bring the cleared range texts back.
  if (value == 3 || value == 4) {
    MinText.clear();
    MaxText.clear();
  }
}

void TDBCAttribute::AddEnumValue(std::string_view text) {
  // After "On", adding "ON" changes nothing, so positions count texts that differ by more than
  // letter case.
  if (DBCIndexOfText(EnumValues, text) < 0) EnumValues.emplace_back(text);
}

uint8_t TDBCAttribute::ValueTypeFromText(std::string_view text) {
  if (DBCSameText(text, "ENUM")) return 3;
  if (DBCSameText(text, "INT")) return 0;
  if (DBCSameText(text, "HEX")) return 1;
  if (DBCSameText(text, "FLOAT")) return 2;
  // Any unknown word becomes STRING, so ValueTypeText need not give back the text that was read.
  return 4;
}

std::string TDBCAttribute::ValueTypeText() const {
  switch (ValueType) {
    case 3:
      return "ENUM";
    case 0:
      return "INT";
    case 1:
      return "HEX";
    case 2:
      return "FLOAT";
    default:
      return "STRING";
  }
}

namespace {
// Blocks of the project's memory: the first as asked (or a small one), each
// further one larger than the last.
constexpr size_t kFirstArenaBlock = 64 * 1024;
}  // namespace

TDBCProject::TDBCProject(size_t expectedBytes)
    : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>(std::max(expectedBytes, kFirstArenaBlock))),
      NewSymbols(arena_.get()),
      BitTiming(arena_.get()),
      Nodes(arena_.get()),
      Messages(arena_.get()),
      NetworkAttrDefs(arena_.get()),
      MessageAttrDefs(arena_.get()),
      SignalAttrDefs(arena_.get()),
      EnvVars(arena_.get()),
      NodeAttrDefs(arena_.get()),
      EnvVarAttrDefs(arena_.get()),
      NetworkAttrValues(arena_.get()) {}

TDBCProject::~TDBCProject() = default;

std::pmr::memory_resource* TDBCProject::AddArena(size_t expectedBytes) {
  // Each resource is held by pointer, so the address returned stays valid when the vector grows.
  moreArenas_.push_back(std::make_unique<std::pmr::monotonic_buffer_resource>(std::max<size_t>(expectedBytes, 4096)));
  return moreArenas_.back().get();
}

TCANMessage* TDBCProject::AddMessage(std::string name) {
  // The message itself is on the heap and deleted by its list; only its signals and attribute
  // values use the arena.
  auto message = std::make_unique<TCANMessage>(arena_.get());
  message->Name = name;
  return Messages.Add(name, std::move(message));
}

TDBCNode* TDBCProject::AddNode(std::string name) {
  auto node = std::make_unique<TDBCNode>();
  node->Name = name;
  return Nodes.Add(name, std::move(node));
}

void TDBCProject::AddEnvVar(std::unique_ptr<TDBCEnvVar> envVar) {
  if (!envVar) return;
  // Copied before the move: argument evaluation order is not fixed, so reading envVar->Name within
  // the Add call could go through an emptied pointer.
  const std::string name = envVar->Name;
  EnvVars.Add(name, std::move(envVar));
}

std::string MakeDBCIdentifier(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // "Eng Speed-1" gives "EngSpeed1". Different texts can give the same result, which may also be
  // empty or start with a digit.
  for (char c : text)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') out += c;
  return out;
}

TDBCProcess::TDBCProcess() = default;

TDBCProcess::~TDBCProcess() { ClearProjects(); }

TDBCProject* TDBCProcess::AddProject(const std::string& fileName) {
  auto project = std::make_unique<TDBCProject>();
  project->FileName = fileName;
  CurrentProject = Projects.Add(fileName, std::move(project));
  return CurrentProject;
}

void TDBCProcess::ClearProjects() {
  // Callers add or load a project before the next use of the current one;
  // no reference is left pointing into a freed project meanwhile.
  CurrentProject = nullptr;
  CurrentMessage = nullptr;
  WriteProject = nullptr;
  Projects.Clear();
}

TCANMessage* TDBCProcess::FindMessageByName(std::string_view name, int projectIndex) const {
  // Here -1 finds no project and gives null, whereas FindMessageByID takes it as the current one.
  TDBCProject* project = GetProject(projectIndex);
  if (!project) return nullptr;
  // A missing name makes IndexOf answer -1, which GetObject turns into null.
  return project->Messages.GetObject(project->Messages.IndexOf(name));
}

TCANMessage* TDBCProcess::FindMessageByID(uint32_t id, int projectIndex) const {
  TDBCProject* project = projectIndex == -1 ? CurrentProject : GetProject(projectIndex);
  if (!project) return nullptr;
  for (const auto& entry : project->Messages)
    if (entry.Object->ID == id) return entry.Object.get();
  return nullptr;
}

TCANSignal* TDBCProcess::FindSignal(std::string_view messageName, std::string_view signalName, int projectIndex) const {
  TCANMessage* message = FindMessageByName(messageName, projectIndex);
  if (!message) return nullptr;
  return message->Signals.GetObject(message->Signals.IndexOf(signalName));
}

TDBCNode* TDBCProcess::FindNode(std::string_view name) const {
  if (!CurrentProject) return nullptr;
  TDBCNode* found = nullptr;
  // The loop runs on after a match, so the last of several equal names wins; FindEnvVar returns
  // the first.
  for (const auto& entry : CurrentProject->Nodes)
    if (entry.Object->Name == name) found = entry.Object.get();
  return found;
}

TDBCEnvVar* TDBCProcess::FindEnvVar(std::string_view name) const {
  if (!CurrentProject) return nullptr;
  for (const auto& entry : CurrentProject->EnvVars)
    if (entry.Object->Name == name) return entry.Object.get();
  return nullptr;
}

int TDBCProcess::GetNodeCount() const { return CurrentProject ? CurrentProject->Nodes.GetCount() : 0; }

TDBCNode* TDBCProcess::GetNode(int index) const {
  return CurrentProject ? CurrentProject->Nodes.GetObject(index) : nullptr;
}
