/*
 * Turns a vendor's Windows library name into a file on this system, loads it and looks up its
 * entry points. open() passes the name through mapLibraryPath() and gives dlopen the resulting
 * path, which contains a slash, so the loader does no search of its own for that file. symbol()
 * strips Windows decoration before the lookup. The handle belongs to the VendorLibrary object and
 * is closed by close(), by the next open() or by the destructor.
 */
#include "canlib/platform/VendorLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

namespace tessbus {
namespace {

bool endsWithNoCase(const std::string& s, const std::string& tail) {
  // The comparison below walks s for the whole length of tail, so s must not be shorter.
  if (s.size() < tail.size()) return false;
  return std::equal(tail.rbegin(), tail.rend(), s.rbegin(),
                    [](char a, char b) { return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)); });
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The order is the search order: the first folder that holds the name wins, with the folders of
// the processor's own architecture ahead of the general ones.
const std::vector<std::string>& systemLibraryFolders() {
  static const std::vector<std::string> folders = {
#if defined(__x86_64__)
    "/usr/local/lib/x86_64-linux-gnu",
    "/lib/x86_64-linux-gnu",
    "/usr/lib/x86_64-linux-gnu",
#elif defined(__aarch64__)
    "/usr/local/lib/aarch64-linux-gnu",
    "/lib/aarch64-linux-gnu",
    "/usr/lib/aarch64-linux-gnu",
#endif
    "/usr/local/lib",
    "/lib64",
    "/usr/lib64",
    "/lib",
    "/usr/lib"
  };
  return folders;
}

}  // namespace

std::string executableFolder() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  // readlink does not end the text with a zero, so the returned length sets its size.
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Each refusal returns an empty string. Absolute paths and relative ones with folders are not
// checked for existence; a file that is not there shows up when dlopen fails.
std::string mapLibraryPath(const std::string& name, const std::string& programFolder) {
  if (name.empty() || name.find('\0') != std::string::npos) return {};
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  // "canlib32.dll" and "canlib32" both become "canlib32.so", while a name with another extension
  // stays as it is. Only the part after the last slash is searched for a dot, so a dot in a folder
  // name does not count.
  if (endsWithNoCase(path, ".dll")) {
    path.replace(path.size() - 4, 4, ".so");
  } else if (path.find('.', path.find_last_of('/') + 1) == std::string::npos) {
    path += ".so";  // the system's loader adds the extension to a name without one
  }
  // A drive letter names a folder of another system.
  if (path.size() >= 2 && path[1] == ':') return {};

  std::vector<std::string> parts;
  size_t start = 0;
  // The <= lets a trailing slash yield a last empty part: "dlls/" splits into "dlls" and "", which
  // is refused below.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  for (const std::string& p : parts)
    if (p == "..") return {};

  if (path.front() == '/') return path;
  if (parts.size() > 1) {
    for (const std::string& p : parts)
      if (p.empty() || p == ".") return {};
    if (programFolder.empty()) return {};
    return programFolder + "/" + path;
  }
  // The system's own search starts beside the program (never in the working folder).
  if (!programFolder.empty() && fileExists(programFolder + "/" + path)) return programFolder + "/" + path;
  for (const std::string& folder : systemLibraryFolders()) {
    std::string candidate = folder + "/" + path;
    if (fileExists(candidate)) return candidate;
  }
  return {};
}

std::string undecorateSymbol(const std::string& name) {
  // The shortest decorated form has four characters: "_a@4" gives "a".
  if (name.size() < 4 || name[0] != '_') return name;
  size_t at = name.rfind('@');
  if (at == std::string::npos || at < 2 || at + 1 == name.size()) return name;
  for (size_t i = at + 1; i < name.size(); ++i)
    if (!std::isdigit(uint8_t(name[i]))) return name;
  return name.substr(1, at - 1);
}

VendorLibrary::~VendorLibrary() { close(); }

bool VendorLibrary::open(const std::string& name, const std::string& programFolder) {
  // The old library goes first, so a failed open leaves nothing loaded. Pointers obtained from it
  // must not be used any more.
  close();
  std::string file = mapLibraryPath(name, programFolder);
  if (file.empty()) return false;
  // RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL keeps the
  // vendor's symbols from resolving references in libraries loaded afterwards.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return false;
  file_ = file;
  return true;
}

void VendorLibrary::close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  file_.clear();
}

void* VendorLibrary::symbol(const std::string& name) const {
  if (!handle_) return nullptr;
  return dlsym(handle_, undecorateSymbol(name).c_str());
}

}  // namespace tessbus
