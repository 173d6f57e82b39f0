#pragma once
// Shared by the fuzz targets: readers of files get the input as a file in a
// per-process scratch folder, and message dialogs are answered headless.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/MessageDialogs.h"

namespace fuzzsupport {

// In memory where the system offers it: a fuzz run writes the file each time.
inline std::string ScratchFile(const char* extension) {
  const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(folder) + "/qdek-fuzz-" + std::to_string(getpid()) + extension;
}

inline bool WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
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
