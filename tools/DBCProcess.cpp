// The DBC model: projects, messages, signals, nodes, environment variables and
// attributes, and the lookups the import dialog and the module tool use.
#include "tools/DBCProcess.h"

#include <algorithm>

bool DBCSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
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

const std::string& TDBCValueDescriptions::GetText(int index) const {
  static const std::string empty;
  return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)].Value : empty;
}

int TDBCValueDescriptions::IndexOf(std::string_view value) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (DBCSameText(items_[i].Value, value)) return static_cast<int>(i);
  return -1;
}

void TCANSignal::AddValueDescription(std::string value, std::string description) {
  ValueDescriptions.Add(std::move(value), std::move(description));
}

TCANSignal* TCANMessage::AddSignal(std::string name) {
  auto signal = std::make_unique<TCANSignal>();
  signal->Name = name;
  signal->MessageID = ID;
  signal->MessageDLC = DLC;
  signal->Message = this;
  return Signals.Add(std::move(name), std::move(signal));
}

TCANSignal* TCANMessage::FindSignal(std::string_view name) const {
  for (const auto& entry : Signals)
    if (entry.Object->Name == name) return entry.Object.get();
  return nullptr;
}

void TCANMessage::ClearSignals() {
  Signals.Clear();
  AttrValues.Clear();
}

void TDBCEnvVar::AddValueDescription(std::string value, std::string description) {
  if (ValueDescriptions.IndexOf(value) >= 0) return;
  ValueDescriptions.Add(std::move(value), std::move(description));
}

void TDBCAttribute::SetValueType(uint8_t value) {
  ValueType = value;
  if (value == 3 || value == 4) {
    MinText.clear();
    MaxText.clear();
  }
}

void TDBCAttribute::AddEnumValue(std::string text) {
  if (DBCIndexOfText(EnumValues, text) < 0) EnumValues.push_back(std::move(text));
}

uint8_t TDBCAttribute::ValueTypeFromText(std::string_view text) {
  if (DBCSameText(text, "ENUM")) return 3;
  if (DBCSameText(text, "INT")) return 0;
  if (DBCSameText(text, "HEX")) return 1;
  if (DBCSameText(text, "FLOAT")) return 2;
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

TCANMessage* TDBCProject::AddMessage(std::string name) {
  auto message = std::make_unique<TCANMessage>();
  message->Name = name;
  return Messages.Add(std::move(name), std::move(message));
}

TDBCNode* TDBCProject::AddNode(std::string name) {
  auto node = std::make_unique<TDBCNode>();
  node->Name = name;
  return Nodes.Add(std::move(name), std::move(node));
}

void TDBCProject::AddEnvVar(std::unique_ptr<TDBCEnvVar> envVar) {
  if (!envVar) return;
  std::string name = envVar->Name;
  EnvVars.Add(std::move(name), std::move(envVar));
}

std::string MakeDBCIdentifier(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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
  TDBCProject* project = GetProject(projectIndex);
  if (!project) return nullptr;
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
