#include "recording/TyvdIndexFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/CUnitNXUtils.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/ProgramPlaces.h"
#include "platform/WriteFailures.h"

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A name from "indexes.map" may only name a file inside the index folder.
bool PlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Opens "indexes.map" with writing denied to others; another instance of the
// program may hold it for a moment, so the open is retried for up to a second.
int OpenLocked(const std::string& name, int flags) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
      ::close(fd);
    } else if (!(flags & O_CREAT) && errno == ENOENT) {
      return -1;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1000)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void PutName(uint8_t* p, const std::string& name, size_t max) {
  const size_t n = std::min(name.size(), max);
  p[0] = static_cast<uint8_t>(n);
  std::copy_n(name.begin(), n, p + 1);
}

std::string GetName(const uint8_t* p, size_t max) {
  const size_t n = std::min<size_t>(p[0], max);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

// The size and the age (its modification second) of a file, from one look
// at it; -1 and -1 when it cannot be looked at.
void SizeAndAge(const std::string& fileName, int64_t& size, int64_t& age) {
  struct stat st {};
  const bool found = ::stat(fileName.c_str(), &st) == 0;
  size = found ? int64_t(st.st_size) : -1;
  age = found ? int64_t(st.st_mtime) : -1;
}

}  // namespace

int64_t TyvdIndexFolder::FileAge(const std::string& fileName) {
  int64_t size = -1, age = -1;
  SizeAndAge(fileName, size, age);
  return age;
}

void TyvdIndexFolder::SetFolder(const std::string& value) {
  std::string v = Trim(ExcludeTrailingPathDelimiter(Trim(value)));
  if (v == "Design mode detected") return;
  if (v.empty()) v = "Indexes";
  std::string full = IsAbsolutePath(v) ? v : ProgramPlaces().Data + v;
  if (DirectoryExists(full) || ForceDirectories(full)) folder_ = v;
}

std::string TyvdIndexFolder::Folder() const {
  if (folder_.empty()) return ProgramPlaces().Data + "Indexes/";
  if (IsAbsolutePath(folder_)) return IncludeTrailingPathDelimiter(folder_);
  return ProgramPlaces().Data + folder_ + "/";
}

std::vector<TYvdIndexEntry> TyvdIndexFolder::LoadMap() const {
  std::vector<TYvdIndexEntry> entries;
  loadMap(entries);
  return entries;
}

bool TyvdIndexFolder::loadMap(std::vector<TYvdIndexEntry>& entries) const {
  entries.clear();
  int fd = OpenLocked(Folder() + "indexes.map", O_RDONLY);
  if (fd < 0) return true;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  int64_t n;
  while ((n = ReadDescriptor(fd, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  ::close(fd);
  // A failed read is no end of the map: the entries before it are used, but
  // the map is not written back without those after it.
  const bool whole = n == 0;
  for (size_t at = 0; at + kEntrySize <= bytes.size(); at += kEntrySize) {
    const uint8_t* p = bytes.data() + at;
    TYvdIndexEntry e;
    e.fileName = GetName(p, 255);
    std::memcpy(&e.fileSize, p + 256, 8);
    std::memcpy(&e.fileAge, p + 264, 4);
    e.indexName = GetName(p + 268, 50);
    std::memcpy(&e.indexAge, p + 319, 4);
    e.statisticsName = GetName(p + 323, 50);
    // Anything but plain names would let the map reach outside the index folder.
    if (!PlainFileName(e.fileName) || !PlainFileName(e.indexName) ||
        (!e.statisticsName.empty() && !PlainFileName(e.statisticsName)))
      continue;
    entries.push_back(e);
  }
  return whole;
}

bool TyvdIndexFolder::SaveMap(const std::vector<TYvdIndexEntry>& entries) const {
  ForceDirectories(ExcludeTrailingPathDelimiter(Folder()));
  int fd = OpenLocked(Folder() + "indexes.map", O_WRONLY | O_CREAT);
  if (fd < 0) {
    NoteWriteFailure();
    return false;
  }
  std::vector<uint8_t> bytes(entries.size() * kEntrySize, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* p = bytes.data() + i * kEntrySize;
    const auto& e = entries[i];
    PutName(p, e.fileName, 255);
    std::memcpy(p + 256, &e.fileSize, 8);
    std::memcpy(p + 264, &e.fileAge, 4);
    PutName(p + 268, e.indexName, 50);
    std::memcpy(p + 319, &e.indexAge, 4);
    PutName(p + 323, e.statisticsName, 50);
  }
  // Written over the old map, then cut to its length: a file emptied and
  // written again is flushed to the disk by the file system at its close,
  // which costs ten times the write.
  const ssize_t written = bytes.empty() ? 0 : ::pwrite(fd, bytes.data(), bytes.size(), 0);
  const bool ok = written == ssize_t(bytes.size()) && ::ftruncate(fd, off_t(bytes.size())) == 0;
  if (!ok) {
    if (written >= 0 && written < ssize_t(bytes.size())) errno = ENOSPC;
    NoteWriteFailure();
  }
  ::close(fd);
  return ok;
}

bool TyvdIndexFolder::PurgeMap(std::vector<TYvdIndexEntry>& entries) const {
  const size_t listed = entries.size();
  const std::string folder = Folder();
  for (size_t i = entries.size(); i-- > 0;) {
    const auto& e = entries[i];
    const std::string index = folder + e.indexName;
    // One look at the index file tells both whether it is there and its age.
    struct stat st {};
    const bool exists = ::stat(index.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const bool valid = !e.fileName.empty() && !e.indexName.empty() && e.fileSize != -1 && e.fileAge != -1 &&
                       e.indexAge != -1 && exists && int32_t(st.st_mtime) == e.indexAge;
    if (valid) continue;
    if (PlainFileName(e.indexName) && exists) DeleteFile(index);
    entries.erase(entries.begin() + i);
  }
  return entries.size() != listed;
}

const TYvdIndexEntry* TyvdIndexFolder::findEntry(const std::vector<TYvdIndexEntry>& entries,
                                                 const std::string& workingFile) const {
  const std::string name = Lower(ExtractFileName(workingFile));
  int64_t size = -1, age = -1;
  SizeAndAge(workingFile, size, age);
  for (const auto& e : entries)
    if (Lower(e.fileName) == name && e.fileSize == size && e.fileAge == static_cast<int32_t>(age)) return &e;
  return nullptr;
}

std::string TyvdIndexFolder::FindIndexFileName(const std::string& workingFile) const {
  std::vector<TYvdIndexEntry> entries;
  const bool whole = loadMap(entries);
  // The map is written again only when entries went.
  if (PurgeMap(entries) && whole) SaveMap(entries);
  const auto* e = findEntry(entries, workingFile);
  return e ? Folder() + e->indexName : std::string();
}

std::string TyvdIndexFolder::FindStatisticsFileName(const std::string& workingFile) const {
  std::vector<TYvdIndexEntry> entries;
  const bool whole = loadMap(entries);
  // The map is written again only when entries went.
  if (PurgeMap(entries) && whole) SaveMap(entries);
  const auto* e = findEntry(entries, workingFile);
  return e && !e->statisticsName.empty() ? Folder() + e->statisticsName : std::string();
}

std::string TyvdIndexFolder::Register(const std::string& workingFile, const std::string& indexFile,
                                      const std::string& statisticsFile) const {
  const std::string map = Folder() + "indexes.map";
  std::vector<TYvdIndexEntry> entries;
  const bool whole = loadMap(entries);
  PurgeMap(entries);
  if (!whole) return CannotWriteText(map, WithReadFailureCause("it could not be read"));
  TYvdIndexEntry e;
  e.fileName = ExtractFileName(workingFile).substr(0, 255);
  int64_t age = -1;
  SizeAndAge(workingFile, e.fileSize, age);
  e.fileAge = static_cast<int32_t>(age);
  e.indexName = ExtractFileName(indexFile).substr(0, 50);
  e.indexAge = static_cast<int32_t>(FileAge(indexFile));
  e.statisticsName = ExtractFileName(statisticsFile).substr(0, 50);
  entries.push_back(e);
  if (SaveMap(entries)) return std::string();
  return CannotWriteText(map, WriteFailureCause());
}

void TyvdIndexFolder::Forget(const std::string& fileName) const {
  std::vector<TYvdIndexEntry> entries;
  const bool whole = loadMap(entries);
  const std::string name = Lower(ExtractFileName(fileName));
  const size_t listed = entries.size();
  for (size_t i = entries.size(); i-- > 0;) {
    if (Lower(entries[i].fileName) != name) continue;
    DeleteFile(Folder() + entries[i].indexName);
    if (!entries[i].statisticsName.empty()) DeleteFile(Folder() + entries[i].statisticsName);
    entries.erase(entries.begin() + i);
  }
  // A map that lists none of the file's stays as it is (or unmade).
  if (entries.size() != listed && whole) SaveMap(entries);
}

std::string TyvdIndexFolder::MakeSideFileName(const std::string& workingFile, const std::string& extension) const {
  const std::string folder = Folder();
  ForceDirectories(ExcludeTrailingPathDelimiter(folder));
  const std::string candidate = ChangeFileExt(ExtractFileName(workingFile), extension);
  auto random = [&]() {
    std::string name = nxUtils.GetRandomFileName(folder, extension, 50 - static_cast<int>(extension.size()));
    return name;
  };
  if (candidate.size() > 50) return random();
  std::string result = folder + candidate;
  for (int i = 0; FileExists(result); ++i) {
    std::string numbered = "[";
    numbered += std::to_string(i);
    numbered += ']';
    numbered += extension;
    result = folder;
    result += ChangeFileExt(candidate, numbered);
    if (result.size() > folder.size() + 50) return random();
  }
  return result;
}
