#pragma once
// Running copies of the program that share a folder for their temporary
// files mark their use of it with a shared lock on a shared memory object
// named after the folder's device, inode and resolved path (so the folder
// itself holds nothing extra). The
// system drops the lock when the process ends, however it ends, so a copy
// that finds no other lock holder knows that every temporary file there was
// left by a run that is over.
#include <functional>
#include <string>

class TFolderUse {
 public:
  // The name of the folder's lock ("/qdekcal-users-" + device + "-" + inode +
  // "-" + a hash of the resolved path), empty when the folder cannot be
  // examined.
  static std::string LockName(const std::string& folder);

  TFolderUse() = default;
  ~TFolderUse();
  TFolderUse(const TFolderUse&) = delete;
  TFolderUse& operator=(const TFolderUse&) = delete;

  // Marks the folder as used by this process until Leave or destruction.
  // Another folder entered before is left. True when the lock is held.
  bool Enter(const std::string& folder);
  void Leave();
  const std::string& Folder() const { return folder_; }

  // Enters the folder and runs `clean` only when no other process uses it;
  // no other process can enter while it runs. True when it ran.
  bool CleanWhenAlone(const std::string& folder, const std::function<void()>& clean);

 private:
  int fd_ = -1;
  int owner_ = 0;  // the process that took the lock
  std::string folder_;
  std::string name_;
};
