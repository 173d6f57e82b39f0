#pragma once
// What kind of drive a path lies on, in place of the system's drive-type
// query: readers copy files from removable and network drives before they
// read them.
#include <functional>
#include <string>

enum TDriveType { DRIVE_UNKNOWN = 0, DRIVE_REMOVABLE = 2, DRIVE_FIXED = 3, DRIVE_REMOTE = 4, DRIVE_CDROM = 5 };

TDriveType GetDriveType(const std::string& path);

// Tests decide the drive of a path; an empty function restores the system's answer.
void SetDriveTypeResolver(std::function<TDriveType(const std::string& path)> resolver);
