#include "platform/DriveType.h"

#include <sys/statfs.h>

#include <string>

namespace {

std::function<TDriveType(const std::string&)>& Resolver() {
  static std::function<TDriveType(const std::string&)> resolver;
  return resolver;
}

// The folder that exists for a path, walking up from a file name that may not.
std::string ExistingFolder(std::string path) {
  struct statfs st;
  while (!path.empty() && statfs(path.c_str(), &st) != 0) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return path.empty() ? "." : path;
}

}  // namespace

void SetDriveTypeResolver(std::function<TDriveType(const std::string&)> resolver) { Resolver() = std::move(resolver); }

TDriveType GetDriveType(const std::string& path) {
  if (Resolver()) return Resolver()(path);
  struct statfs st;
  if (statfs(ExistingFolder(path).c_str(), &st) != 0) return DRIVE_UNKNOWN;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs and the like)
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
      return DRIVE_REMOTE;
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
      return DRIVE_CDROM;
    default:
      break;
  }
  // Media that the desktop mounts for the user are removable.
  if (path.rfind("/media/", 0) == 0 || path.rfind("/run/media/", 0) == 0) return DRIVE_REMOVABLE;
  return DRIVE_FIXED;
}
