#include "foundation/FileMessages.h"

#include "platform/Files.h"

namespace {

// The file of this thread's outermost scope; empty outside any.
thread_local std::string tScopeFile;
thread_local bool tInScope = false;

// Characters that continue a file name: a name found with one of them on
// either side is part of a longer name ("a.pin" in "data.pin").
bool ContinuesName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool NamesFile(const std::string& text, const std::string& name) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const size_t end = at + name.size();
    const bool startsName = at == 0 || (!ContinuesName(text[at - 1]) && text[at - 1] != '.');
    const bool endsName = end == text.size() || !ContinuesName(text[end]);
    if (startsName && endsName) return true;
  }
  return false;
}

}  // namespace

std::string FileMessage(const std::string& fileName, const std::string& text) {
  const std::string name = ExtractFileName(fileName);
  if (name.empty() || NamesFile(text, name)) return text;
  return "\"" + name + "\": " + text;
}

TFileMessageScope::TFileMessageScope(const std::string& fileName) : outermost_(!tInScope) {
  if (!outermost_) return;
  tInScope = true;
  tScopeFile = fileName;
}

TFileMessageScope::~TFileMessageScope() {
  if (!outermost_) return;
  tInScope = false;
  tScopeFile.clear();
}

std::string InScopeFile(const std::string& text) { return tInScope ? FileMessage(tScopeFile, text) : text; }
