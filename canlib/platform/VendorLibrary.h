#pragma once
// Run-time loading of vendor driver libraries.
//
// Backends name their libraries as the adapters' makers ship them
// ("dlls\canlib32.dll"); one mapping turns such a name into a file here:
//   - a relative path with folders is taken beside the program:
//     "dlls\canlib32.dll" -> <program folder>/dlls/canlib32.so;
//   - a bare file name is looked for beside the program, then in the system
//     library folders;
//   - an absolute path is taken as given (".dll" still becomes ".so").
// The current working folder is never searched, and ".." is refused, so a
// library can only come from where the program or the system put it.
#include <string>

namespace tessbus {

// The folder of the host executable, without a trailing slash.
std::string executableFolder();

// The file a vendor library name maps to, or "" when the name is refused or,
// for a bare name, no system folder holds it.
std::string mapLibraryPath(const std::string& name, const std::string& programFolder);

// "_name@4" (a decorated Windows export) -> "name"; other names unchanged.
std::string undecorateSymbol(const std::string& name);

class VendorLibrary {
 public:
  VendorLibrary() = default;
  ~VendorLibrary();
  VendorLibrary(const VendorLibrary&) = delete;
  VendorLibrary& operator=(const VendorLibrary&) = delete;

  bool open(const std::string& name, const std::string& programFolder);
  void close();
  bool isOpen() const { return handle_ != nullptr; }
  // Null when the library is not open or lacks the entry point.
  void* symbol(const std::string& name) const;
  const std::string& file() const { return file_; }

 private:
  void* handle_ = nullptr;
  std::string file_;
};

}  // namespace tessbus
