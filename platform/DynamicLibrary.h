#pragma once
// Libraries loaded on demand (the outside format bridges). A bare name or a
// relative path is taken beside the program; an absolute path as given. The
// working folder is never searched and ".." is refused, so a library can only
// come from where the program or its installer put it. A Windows ".dll" name
// maps to ".so".
#include <string>

class TDynamicLibrary {
 public:
  TDynamicLibrary() = default;
  ~TDynamicLibrary();
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  // False with ErrorText() set when the library cannot be found or loaded.
  bool Load(const std::string& name);
  void Unload();
  bool Loaded() const { return handle_ != nullptr; }
  // Null when not loaded or the library lacks the entry point.
  void* Symbol(const std::string& name) const;
  const std::string& FileName() const { return fileName_; }
  const std::string& ErrorText() const { return errorText_; }

  // The file a library name maps to; empty when the name is refused.
  static std::string MapLibraryName(const std::string& name, const std::string& programFolder);

 private:
  void* handle_ = nullptr;
  std::string fileName_;
  std::string errorText_;
};
