#include "foundation/ExeInfo.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/FixedFormats.h"

#ifndef QDEK_VERSION
#define QDEK_VERSION "0.0"
#endif

namespace {

const char* const kNotRead = "Updated at run-time";

}  // namespace

std::string OSNameFromVersion(TOSPlatform platform, uint32_t major, uint32_t minor, bool workstation,
                              const std::string& servicePack) {
  if (platform == osWin9x && major == 4) {
    if (minor == 0) return "Windows 95";
    if (minor == 10) return servicePack.size() >= 2 && servicePack[1] == 'A' ? "Windows 98 SE" : "Windows 98";
    if (minor == 90) return "Windows ME";
  }
  if (platform == osWinNT) {
    if (major <= 4) return "Windows NT";
    if (major == 5 && minor == 0) return "Windows 2000";
    if (major == 5 && minor == 1) return "Windows XP";
    if (major == 5 && minor == 2) return "Windows 2003";
    if (major == 6) {
      switch (minor) {
        case 0:
          return workstation ? "Windows Vista" : "Windows Server 2008";
        case 1:
          return workstation ? "Windows 7" : "Windows Server 2008R2";
        case 2:
          return workstation ? "Windows 8" : "Windows Server 2012";
        case 3:
          return workstation ? "Windows 8.1" : "Windows Server 2012R2";
        case 4:
          return workstation ? "Windows 10" : "Windows Server Preview";
        default:
          break;
      }
    }
  }
  return "Unknown";
}

TExeInfo::TExeInfo(TComponent* owner, bool designing) : TComponent(owner) {
  CompanyName = FileDescription = FileVersion = InternalName = LegalCopyright = LegalTradeMark = OriginalFileName =
      ProductName = ProductVersion = Comments = kNotRead;
  if (!designing) {
    LoadExeVersionInfo();
    ComputerName = GetComputerName();
  }
}

void TExeInfo::LoadExeVersionInfo() { ReadVersionInfo(ProgramFileName()); }

void TExeInfo::ReadVersionInfo(const std::string& fileName) {
  // Executables here carry no version resource; the program's own block is
  // compiled in, any other file has none.
  if (fileName.empty() || ExpandFileName(fileName) != ProgramFileName()) return;
  FileFlags = 0;
  FileOS = 0;
  FileType = 1;  // an application
  struct stat st {};
  FileDate = ::stat(fileName.c_str(), &st) == 0 ? UnixMsToDateTime(static_cast<int64_t>(st.st_mtime) * 1000) : 0;
  const std::string version = QDEK_VERSION;
  const std::string exe = ExtractFileName(fileName);
  CompanyName = "Tamrix Technology";
  FileDescription = "Q-Dek Cal";
  FileVersion = version;
  InternalName = exe;
  LegalCopyright.clear();
  LegalTradeMark.clear();
  OriginalFileName = exe;
  ProductName = "Q-Dek Cal";
  ProductVersion = version;
  Comments.clear();
}

std::string TExeInfo::GetComputerName() const {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  std::string n = name;
  if (n.size() > 15) n.resize(15);
  return n;
}

std::string TExeInfo::GetOSName() const {
  // Only the Windows family has names in the table.
  return OSNameFromVersion(osOther, 0, 0, false, "");
}

std::string TExeInfo::TempDir() const {
  const char* tmp = std::getenv("TMPDIR");
  return IncludeTrailingPathDelimiter(tmp && *tmp ? tmp : "/tmp");
}

std::string TExeInfo::MyDocumentsDir() const {
  const char* home = std::getenv("HOME");
  if (!home || !IsAbsolutePath(home)) throw std::runtime_error("Could not find MyDocuments folder location.");
  const std::string h = ExcludeTrailingPathDelimiter(home);
  // The user's own name for it, from the desktop's folder settings.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dirsFile = (config && IsAbsolutePath(config) ? std::string(config) : h + "/.config") + "/user-dirs.dirs";
  std::ifstream in(dirsFile);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.compare(0, 5, "$HOME") == 0) v = h + v.substr(5);
    if (IsAbsolutePath(v)) return v;
  }
  return h + "/Documents";
}
