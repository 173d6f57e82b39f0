#pragma once
// Shared by the fuzz targets: readers of files get the input as a file in a
// per-process scratch folder, and message dialogs are answered headless.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/MessageDialogs.h"

namespace fuzzsupport {

// The scratch files and folders of this process, removed when it ends: the
// engine leaves through exit() at its time or run limit, as the replay does
// at its end. (A crash keeps them, beside the input that caused it.)
inline std::vector<std::string>& ScratchPaths() {
  static struct Paths {
    std::vector<std::string> list;
    ~Paths() {
      for (const std::string& path : list) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    }
  } paths;
  return paths.list;
}

// In memory where the system offers it: a fuzz run writes the file each time.
// A name ending in '/' is a folder.
inline std::string ScratchFile(const char* extension) {
  const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string path = std::string(folder) + "/qdek-fuzz-" + std::to_string(getpid()) + extension;
  std::string removed = path;
  while (removed.size() > 1 && removed.back() == '/') removed.pop_back();
  ScratchPaths().push_back(removed);
  return path;
}

// The input as the whole file: three system calls, no stream buffer.
inline bool WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && ok;
}

// Answers every dialog with its default, silently, keeping nothing.
class TQuietMessageService : public IMessageDialogService {
 public:
  TModalResult ShowMessageDialog(const TMessageDialogRequest& request) override {
    return DefaultModalResult(request.Buttons);
  }
};

inline void QuietDialogs() {
  static TQuietMessageService service;
  SetMessageDialogService(&service);
}

}  // namespace fuzzsupport
