#include "platform/FolderUse.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/Files.h"

namespace {

// Every change of a folder's lock (entering, leaving, cleaning) happens
// under this one guard, held briefly: a lock name is opened or removed only
// while no other process can be opening it, so two processes never end up
// holding two different objects of the same name.
constexpr const char* kGuardName = "/qdekcal-users.guard";

// Read only: a lock needs no more, so another user's copy can lock the same
// object whatever the umask gave it.
int openLockFile(const std::string& name) {
  if (name.empty()) return -1;
  int fd;
  do {
    fd = ::shm_open(name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool lock(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

class TGuard {
 public:
  TGuard() : fd_(openLockFile(kGuardName)) {
    if (fd_ >= 0 && !lock(fd_, LOCK_EX)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~TGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  TGuard(const TGuard&) = delete;
  TGuard& operator=(const TGuard&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

std::string TFolderUse::LockName(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  // The resolved path too: a removed folder's inode number may come back for
  // another folder while a process still holds the removed one's lock.
  char* resolved = ::realpath(folder.c_str(), nullptr);
  uint64_t hash = 14695981039346656037ull;
  for (const char* c = resolved; c && *c; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  std::free(resolved);
  char name[80];
  std::snprintf(name, sizeof name, "/qdekcal-users-%llx-%llx-%016llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(hash));
  return name;
}

TFolderUse::~TFolderUse() { Leave(); }

void TFolderUse::Leave() {
  if (fd_ < 0) return;
  // A child made by fork shares the lock with its parent: it only lets go of
  // its descriptor.
  if (owner_ == ::getpid()) {
    TGuard guard;
    // The last user removes the name, so the lock leaves nothing behind.
    if (guard.Held() && lock(fd_, LOCK_EX | LOCK_NB)) ::shm_unlink(name_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
  folder_.clear();
  name_.clear();
}

bool TFolderUse::Enter(const std::string& folder) {
  const std::string dir = IncludeTrailingPathDelimiter(folder);
  if (fd_ >= 0 && dir == folder_ && owner_ == ::getpid()) return true;
  Leave();
  const std::string name = LockName(dir);
  if (name.empty()) return false;
  TGuard guard;
  const int fd = openLockFile(name);
  if (fd < 0) return false;
  // Nobody holds the lock exclusively outside the guard: this never waits.
  if (!lock(fd, LOCK_SH)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  folder_ = dir;
  name_ = name;
  owner_ = ::getpid();
  return true;
}

bool TFolderUse::CleanWhenAlone(const std::string& folder, const std::function<void()>& clean) {
  if (!Enter(folder)) return false;
  TGuard guard;
  if (!guard.Held()) return false;
  // Turning the shared lock into an exclusive one succeeds only when no
  // other process holds the folder. A failed change may have dropped the
  // shared lock, so it is taken again; the guard keeps every other process
  // from entering or cleaning meanwhile.
  const bool alone = lock(fd_, LOCK_EX | LOCK_NB);
  if (alone && clean) clean();
  lock(fd_, LOCK_SH);
  return alone;
}
