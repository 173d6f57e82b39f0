#pragma once
// Folder helpers, the placement rule of centred dialogs and the filters of
// file boxes. The dialog side itself (ExecuteCenteredDlg, ExecuteFileChoice)
// lives in gui/.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
};

struct TPoint {
  int32_t X = 0, Y = 0;
};

// Top-left corner of a window centred over its owner and pushed back into the
// work area; halves truncated toward zero.
TPoint CenterRectOnOwner(const TRect& owner, const TRect& window, const TRect& workArea);

// One entry of a file box's filter "Description (*.ext)|*.ext|...".
struct TFileFilterEntry {
  std::string Description;
  std::string Patterns;  // "*.a;*.b"
};
// The filter's entries in order; a description without its patterns is dropped.
std::vector<TFileFilterEntry> FileFilterEntries(const std::string& filter);

// Creates one folder level. True only when it was created here (False also when
// it exists). The folder is the user's alone (0700): data folders are never
// made writable for every user.
bool CreateDirectoryEveryone(const std::string& path);
// Copies one file in 5,120-byte blocks, creating the destination's folders.
// True when every byte was read and written and both files closed cleanly.
bool CopyFileBuffered(const std::string& source, const std::string& destination);
// Copies a folder with all its sub-folders and files (symbolic links are not
// followed). True when everything was copied.
bool CopyFolderTree(const std::string& source, const std::string& destination);
// True when both trees hold the same folders and files with the same bytes.
bool FolderTreesEqual(const std::string& a, const std::string& b);
bool DeleteFolderTree(const std::string& folder);

// The program's data folder, with a trailing "/": "Tamrix Technology" in the
// user's data home ($XDG_DATA_HOME, else ~/.local/share); the executable's
// folder when none can be had. An existing folder without the marker folder
// "TamrixTechnology" beside it is migrated once into a fresh folder of the
// user's own: the old one is deleted only after a complete, checked copy.
std::string GetCommonDataFolder();
// The same below a given base folder; `copy` stands in for CopyFolderTree.
using TFolderCopy = std::function<bool(const std::string& source, const std::string& destination)>;
std::string GetCommonDataFolderIn(const std::string& base, const TFolderCopy& copy = {});
// $XDG_DATA_HOME when absolute, else $HOME/.local/share; empty when neither.
std::string UserDataHome();
