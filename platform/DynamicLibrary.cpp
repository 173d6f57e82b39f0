/*
 * Maps a library name to one file path, opens that file with dlopen and hands out entry points
 * from it. Load first drops the library held before, then maps the name, checks that the file
 * exists and opens it; the first step that fails leaves its message. Pointers taken from Symbol
 * are valid only until Unload, the next Load or the destructor.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <algorithm>

#include "platform/Files.h"

TDynamicLibrary::~TDynamicLibrary() { Unload(); }

std::string TDynamicLibrary::MapLibraryName(const std::string& name, const std::string& programFolder) {
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path.back() == '/') return "";
  const std::string ext = ExtractFileExt(path);
  if (ext.size() == 4 && (ext == ".dll" || ext == ".DLL" || ext == ".Dll")) path = ChangeFileExt(path, ".so");
  // No step out of the folder the name starts in.
  for (size_t at = 0; (at = path.find("..", at)) != std::string::npos; ++at) {
    // Only a whole path part counts: "a/../b" is refused, "lib..so" is not.
    const bool startsPart = at == 0 || path[at - 1] == '/';
    const bool endsPart = at + 2 == path.size() || path[at + 2] == '/';
    if (startsPart && endsPart) return "";
  }
  if (IsAbsolutePath(path)) return path;
  return IncludeTrailingPathDelimiter(programFolder) + path;
}

bool TDynamicLibrary::Load(const std::string& name) {
  Unload();
  errorText_.clear();
  fileName_ = MapLibraryName(name, ProgramFolder());
  if (fileName_.empty()) {
    errorText_ = "The library name '" + name + "' is not allowed.";
    return false;
  }
  if (!FileExists(fileName_)) {
    errorText_ = "The library '" + fileName_ + "' is not installed.";
    return false;
  }
  // RTLD_NOW makes unresolved symbols fail here, where they can be reported, not at a later call.
  handle_ = dlopen(fileName_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    errorText_ = "The library '" + fileName_ + "' cannot be loaded" + (why ? std::string(": ") + why : "") + ".";
    return false;
  }
  return true;
}

void TDynamicLibrary::Unload() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void* TDynamicLibrary::Symbol(const std::string& name) const {
  return handle_ ? dlsym(handle_, name.c_str()) : nullptr;
}
