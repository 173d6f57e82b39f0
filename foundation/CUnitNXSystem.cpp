/*
 * Places centred windows, splits file-box filters, copies, compares and deletes folder trees, and
 * finds the program's data folder. GetCommonDataFolderIn brings the tree functions together: when
 * the folder exists without its marker, the tree is copied, compared with the original and swapped
 * in by renaming before the old one is deleted. The file and tree functions answer False on
 * failure and report nothing themselves. Links met inside a tree are not entered.
 */
#include "foundation/CUnitNXSystem.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/Files.h"

TPoint CenterRectOnOwner(const TRect& owner, const TRect& window, const TRect& workArea) {
  TPoint p;
  // The right limit is applied first and the left limit last, so a window wider than the work area
  // keeps its left edge visible. With a work area from 0 to 800 and a window 1000 wide, the inner
  // minimum is at most -200 and the result is 0.
  p.X = std::max(workArea.Left,
                 std::min(owner.Left + (owner.Width() - window.Width()) / 2, workArea.Right - window.Width()));
  p.Y = std::max(workArea.Top,
                 std::min(owner.Top + (owner.Height() - window.Height()) / 2, workArea.Bottom - window.Height()));
  return p;
}

std::vector<TFileFilterEntry> FileFilterEntries(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t bar = filter.find('|'); bar != std::string::npos; bar = filter.find('|', start)) {
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  parts.push_back(filter.substr(start));
  std::vector<TFileFilterEntry> entries;
  entries.reserve(parts.size() / 2);
  // Stopping at i + 1 drops an unpaired last part: "A|*.a|B" splits into three parts and gives one
  // entry.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) entries.push_back({parts[i], parts[i + 1]});
  return entries;
}

bool CreateDirectoryEveryone(const std::string& path) {
  return ::mkdir(ExcludeTrailingPathDelimiter(path).c_str(), 0700) == 0;
}

bool CopyFileBuffered(const std::string& source, const std::string& destination) {
  std::string folder = ExtractFileDir(destination);
  if (!folder.empty()) ForceDirectories(folder);
  TPosixFile in, out;
  if (!in.Open(source, TPosixFile::fmOpenRead)) return false;
  if (!out.Open(destination, TPosixFile::fmReplace)) return false;
  std::vector<char> block(5120);
  bool ok = true;
  for (;;) {
    int64_t n = in.Read(block.data(), block.size());
    if (n <= 0) break;
    if (out.Write(block.data(), static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  // A short read that is not the end of the file shows as a size mismatch.
  if (ok && out.Size() != in.Size()) ok = false;
  if (!ok) out.Discard();
  ok = ok && out.Close();
  in.Close();
  return ok;
}

namespace {

// lstat looks at the name itself, so a link to a folder does not count as a folder and the
// recursive copy and delete do not descend into its target.
bool isDirectoryNoFollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFileNoFollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool CopyFolderTree(const std::string& source, const std::string& destination) {
  const std::string src = IncludeTrailingPathDelimiter(source);
  const std::string dst = IncludeTrailingPathDelimiter(destination);
  if (!DirectoryExists(dst) && !ForceDirectories(dst)) return false;
  std::vector<std::string> names;
  if (!ListFolder(src, names)) return false;
  std::sort(names.begin(), names.end());
  bool ok = true;
  // The call stands before "&& ok" so that it runs even after an earlier failure: one bad entry
  // does not keep the rest from being copied.
  for (const auto& n : names)
    if (isDirectoryNoFollow(src + n)) ok = CopyFolderTree(src + n, dst + n) && ok;
  for (const auto& n : names)
    if (isFileNoFollow(src + n)) ok = CopyFileBuffered(src + n, dst + n) && ok;
  return ok;
}

bool FolderTreesEqual(const std::string& a, const std::string& b) {
  const std::string pa = IncludeTrailingPathDelimiter(a), pb = IncludeTrailingPathDelimiter(b);
  std::vector<std::string> na, nb;
  if (!ListFolder(pa, na) || !ListFolder(pb, nb)) return false;
  // Only folders and plain files take part: the copy leaves links out.
  auto keep = [](const std::string& base, std::vector<std::string>& names) {
    names.erase(std::remove_if(
                    names.begin(), names.end(),
                    [&](const std::string& n) { return !isDirectoryNoFollow(base + n) && !isFileNoFollow(base + n); }),
                names.end());
    // Sorted so that comparing the two lists does not depend on the order in which the names were
    // listed.
    std::sort(names.begin(), names.end());
  };
  keep(pa, na);
  keep(pb, nb);
  if (na != nb) return false;
  for (const auto& n : na) {
    // Equal names are not enough: one side may hold a folder where the other holds a plain file.
    if (isDirectoryNoFollow(pa + n) != isDirectoryNoFollow(pb + n)) return false;
    if (isDirectoryNoFollow(pa + n)) {
      if (!FolderTreesEqual(pa + n, pb + n)) return false;
      continue;
    }
    TPosixFile fa, fb;
    if (!fa.Open(pa + n, TPosixFile::fmOpenRead) || !fb.Open(pb + n, TPosixFile::fmOpenRead)) return false;
    if (fa.Size() != fb.Size()) return false;
    std::vector<char> ba(65536), bb(65536);
    for (;;) {
      int64_t ra = fa.Read(ba.data(), ba.size());
      int64_t rb = fb.Read(bb.data(), bb.size());
      if (ra != rb) return false;
      if (ra <= 0) break;
      if (!std::equal(ba.begin(), ba.begin() + ra, bb.begin())) return false;
    }
  }
  return true;
}

// A link given as the folder itself is refused, and a link inside goes to DeleteFile instead of
// being walked. Work goes on after a failure; the folder comes last because a directory must be
// empty to be removed.
bool DeleteFolderTree(const std::string& folder) {
  const std::string f = ExcludeTrailingPathDelimiter(folder);
  if (!isDirectoryNoFollow(f)) return false;
  std::vector<std::string> names;
  ListFolder(f, names);
  bool ok = true;
  for (const auto& n : names) {
    std::string p = f + PathDelim + n;
    if (isDirectoryNoFollow(p))
      ok = DeleteFolderTree(p) && ok;
    else
      ok = DeleteFile(p) && ok;
  }
  return RemoveDir(f) && ok;
}

std::string UserDataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && IsAbsolutePath(xdg)) return ExcludeTrailingPathDelimiter(xdg);
  const char* home = std::getenv("HOME");
  if (home && IsAbsolutePath(home)) return IncludeTrailingPathDelimiter(home) + ".local/share";
  return std::string();
}

// The marker folder is both the sign that migration was done and the target of the copy. Creating
// it succeeds for one caller only, so a second process starting at the same moment skips the
// migration.
std::string GetCommonDataFolderIn(const std::string& base, const TFolderCopy& copy) {
  if (base.empty()) return ProgramFolder();
  ForceDirectories(base);
  const std::string folder = IncludeTrailingPathDelimiter(base) + "Tamrix Technology";
  const std::string marker = IncludeTrailingPathDelimiter(base) + "TamrixTechnology";
  if (DirectoryExists(folder) && !DirectoryExists(marker)) {
    // Migrate once into a fresh folder of the user's own. The old folder goes
    // only after a complete, checked copy has taken its place; on any failure
    // the old folder stays in use and the next start tries again.
    if (CreateDirectoryEveryone(marker)) {
      const std::string old = IncludeTrailingPathDelimiter(base) + ".Tamrix Technology.old";
      if (isDirectoryNoFollow(old)) DeleteFolderTree(old);
      bool copied = (copy ? copy(folder, marker) : CopyFolderTree(folder, marker)) && FolderTreesEqual(folder, marker);
      // Between the two renames the data folder's name is absent. If the second one fails, the
      // first is undone and the copy is dropped together with the marker, which lets a later call
      // try again.
      if (copied && RenameFile(folder, old)) {
        if (RenameFile(marker, folder)) {
          DeleteFolderTree(old);
          // The rename used up the marker, so an empty one is made in its place; without it the
          // next call would migrate the folder once more.
          CreateDirectoryEveryone(marker);
        } else {
          RenameFile(old, folder);
          DeleteFolderTree(marker);
        }
      } else {
        DeleteFolderTree(marker);
      }
    }
  }
  if (!DirectoryExists(folder)) CreateDirectoryEveryone(folder);
  // Asked again because the creation also answers False when another process made the folder
  // first.
  if (DirectoryExists(folder)) return IncludeTrailingPathDelimiter(folder);
  return ProgramFolder();
}

std::string GetCommonDataFolder() { return GetCommonDataFolderIn(UserDataHome()); }
