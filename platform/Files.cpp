#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

TPosixFile::~TPosixFile() { Close(); }

TPosixFile::TPosixFile(TPosixFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TPosixFile& TPosixFile::operator=(TPosixFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool TPosixFile::Open(const std::string& fileName, TOpenMode mode) {
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case fmOpenRead:
      flags |= O_RDONLY;
      break;
    case fmOpenWrite:
      flags |= O_WRONLY;
      break;
    case fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    case fmCreate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case fmCreateReadWrite:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  do {
    fd_ = ::open(fileName.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0;
}

int64_t TPosixFile::Read(void* buffer, size_t count) {
  if (fd_ < 0) return 0;
  size_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::read(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t TPosixFile::Write(const void* buffer, size_t count) {
  if (fd_ < 0) return 0;
  size_t done = 0;
  auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t TPosixFile::ReadAt(void* buffer, size_t count, int64_t offset) {
  if (fd_ < 0 || offset < 0) return 0;
  size_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t TPosixFile::WriteAt(const void* buffer, size_t count, int64_t offset) {
  if (fd_ < 0 || offset < 0) return 0;
  size_t done = 0;
  auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t TPosixFile::Seek(int64_t offset, int whence) {
  if (fd_ < 0) return -1;
  static_assert(sizeof(off_t) == 8, "64-bit file offsets required");
  return static_cast<int64_t>(::lseek(fd_, static_cast<off_t>(offset), whence));
}

int64_t TPosixFile::Position() { return Seek(0, SEEK_CUR); }

int64_t TPosixFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool TPosixFile::Truncate(int64_t size) { return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

bool TPosixFile::Close() {
  if (fd_ < 0) return false;
  int r = ::close(fd_);
  fd_ = -1;
  // A close interrupted by a signal has still released the descriptor on Linux.
  return r == 0 || errno == EINTR;
}

bool FileExists(const std::string& fileName) {
  struct stat st {};
  return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& folder) {
  struct stat st {};
  return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& folder) { return ::mkdir(ExcludeTrailingPathDelimiter(folder).c_str(), 0777) == 0; }

bool ForceDirectories(const std::string& folder) {
  std::string f = ExcludeTrailingPathDelimiter(folder);
  if (f.empty()) return false;
  if (DirectoryExists(f)) return true;
  std::string parent = ExtractFileDir(f);
  if (!parent.empty() && parent != f && !ForceDirectories(parent)) return false;
  return ::mkdir(f.c_str(), 0777) == 0 || DirectoryExists(f);
}

bool DeleteFile(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }

bool RemoveDir(const std::string& folder) { return ::rmdir(ExcludeTrailingPathDelimiter(folder).c_str()) == 0; }

bool RenameFile(const std::string& oldName, const std::string& newName) {
  return std::rename(oldName.c_str(), newName.c_str()) == 0;
}

int64_t GetFileSize64(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool CreateFileExclusive(const std::string& fileName) {
  int fd;
  do {
    fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return true;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == PathDelim) return path;
  return path + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == PathDelim) p.pop_back();
  return p;
}

std::string ExtractFilePath(const std::string& fileName) {
  size_t pos = fileName.rfind(PathDelim);
  return pos == std::string::npos ? std::string() : fileName.substr(0, pos + 1);
}

std::string ExtractFileDir(const std::string& fileName) {
  size_t pos = fileName.rfind(PathDelim);
  if (pos == std::string::npos) return std::string();
  if (pos == 0) return "/";
  return fileName.substr(0, pos);
}

std::string ExtractFileName(const std::string& fileName) {
  size_t pos = fileName.rfind(PathDelim);
  return pos == std::string::npos ? fileName : fileName.substr(pos + 1);
}

std::string ExtractFileExt(const std::string& fileName) {
  size_t slash = fileName.rfind(PathDelim);
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return fileName.substr(dot);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& extension) {
  size_t slash = fileName.rfind(PathDelim);
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return fileName + extension;
  return fileName.substr(0, dot) + extension;
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == PathDelim; }

std::string ExpandFileName(const std::string& fileName) {
  std::string full = fileName;
  if (!IsAbsolutePath(full)) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return fileName;
    full = IncludeTrailingPathDelimiter(cwd) + fileName;
  }
  std::vector<std::string> parts;
  size_t start = 1;
  bool trailing = full.size() > 1 && full.back() == PathDelim;
  while (start <= full.size()) {
    size_t end = full.find(PathDelim, start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += PathDelim + p;
  if (out.empty()) return "/";
  if (trailing) out += PathDelim;
  return out;
}

std::string ProgramFileName() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramFolder() { return ExtractFilePath(ProgramFileName()); }
