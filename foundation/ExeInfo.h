#pragma once
// Version strings of the executable and a few facts about the machine.
#include <cstdint>
#include <string>

#include "platform/Component.h"
#include "platform/DateTime.h"

// Platform kinds of the extended version information.
enum TOSPlatform { osWin9x, osWinNT, osOther };

// The system name for a reported version (workstation: the product type says
// desktop; servicePack: the service-pack text).
std::string OSNameFromVersion(TOSPlatform platform, uint32_t major, uint32_t minor, bool workstation,
                              const std::string& servicePack);

class TExeInfo : public TComponent {
 public:
  explicit TExeInfo(TComponent* owner, bool designing = false);

  virtual std::string GetComponentVersion() const { return "1.3.3.0"; }
  virtual void LoadExeVersionInfo();
  virtual std::string GetComputerName() const;
  virtual std::string GetOSName() const;
  // Reads the version block of a file; without one the strings keep their values.
  void ReadVersionInfo(const std::string& fileName);

  std::string CompanyName, FileDescription, FileVersion, InternalName, LegalCopyright, LegalTradeMark, OriginalFileName,
      ProductName, ProductVersion, Comments;
  std::string ComputerName;
  std::string OSName() const { return GetOSName(); }
  std::string WindowsDir() const { return std::string(); }  // no such folder here
  std::string SystemDir() const { return std::string(); }
  std::string TempDir() const;
  // The user's documents folder; throws std::runtime_error "Could not find
  // MyDocuments folder location." when there is none.
  std::string MyDocumentsDir() const;
  std::string Version() const { return GetComponentVersion(); }

  uint32_t FileFlags = 0;
  uint32_t FileOS = 0;
  uint32_t FileType = 0;
  TDateTime FileDate = 0;
};
