#pragma once
// A fresh folder under the system temp folder, removed at the end, also when
// the benchmark is interrupted (SIGINT, SIGTERM, SIGHUP). Folders left by a
// benchmark that was killed outright are swept by the next one: the folder
// names carry the process id, and a folder whose process is gone is removed.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

class BenchDir {
 public:
  BenchDir() {
    SweepStale();
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("qdek-bench-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) path_ = pattern;
    Register(this);
  }
  ~BenchDir() {
    Unregister(this);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  static constexpr size_t kSlots = 16;
  static std::array<BenchDir*, kSlots>& Live() {
    static std::array<BenchDir*, kSlots> live{};
    return live;
  }

  static void Register(BenchDir* dir) {
    static const bool installed = [] {
      struct sigaction action {};
      action.sa_handler = &BenchDir::OnSignal;
      sigemptyset(&action.sa_mask);
      for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
      return true;
    }();
    (void)installed;
    for (auto& slot : Live())
      if (!slot) {
        slot = dir;
        return;
      }
  }
  static void Unregister(BenchDir* dir) {
    for (auto& slot : Live())
      if (slot == dir) slot = nullptr;
  }

  // The process ends right after: the folders go first, then the signal's
  // default action runs.
  static void OnSignal(int signal) {
    for (BenchDir* dir : Live()) {
      if (!dir) continue;
      std::error_code ec;
      std::filesystem::remove_all(dir->path_, ec);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }

  static void SweepStale() {
    static const bool swept = [] {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("qdek-bench-", 0) != 0) continue;
        const size_t dash = name.find('-', 11);
        if (dash == std::string::npos) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + 11, &end, 10);
        if (end != name.c_str() + dash || pid <= 0) continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        std::filesystem::remove_all(entry.path(), ec);
      }
      return true;
    }();
    (void)swept;
  }

  std::string path_;
};
