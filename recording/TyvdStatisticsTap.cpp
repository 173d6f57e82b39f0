#include "recording/TyvdStatisticsTap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Files.h"
#include "recording/TyvdReaderLinks.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdStatisticsBuilder.h"
#include "recording/YvdReport.h"

namespace {

// The data are read this many bytes at a time, into one buffer, once at
// least a part of this size is written (or the data end).
constexpr size_t kPiece = size_t(128) << 10;
constexpr size_t kLeast = size_t(64) << 10;
// The data blocks the copy's signals are first looked for in (the
// announcements end after the eleventh block as a rule), and the most data
// held for them before the walk gives up.
constexpr size_t kFirstBlocks = 16;
constexpr size_t kMostHeld = size_t(16) << 20;

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// All `n` bytes at `offset`: false on an error or a file shorter than that.
bool ReadAll(int fd, uint8_t* p, size_t n, uint64_t offset) {
  while (n > 0) {
    const int64_t r = ReadDescriptor(fd, p, n, int64_t(offset));
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
    offset += uint64_t(r);
  }
  return true;
}

}  // namespace

TyvdStatisticsTap::TyvdStatisticsTap(const TyvdReaderOptions* options, const std::string& file)
    : options_(options), fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
  // Opened here: the file may take another name before the thread runs.
  if (fd_ < 0) return;
  try {
    thread_ = TyvdSpareThread([this] { Loop(); });
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

void TyvdStatisticsTap::Begin(std::string head) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    head_ = std::move(head);
    begun_ = true;
  }
  changed_.notify_all();
}

TyvdStatisticsTap::~TyvdStatisticsTap() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
}

void TyvdStatisticsTap::Written(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = std::max(written_, bytes);
  }
  changed_.notify_all();
}

void TyvdStatisticsTap::End(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = std::max(written_, bytes);
    ended_ = true;
  }
  changed_.notify_all();
}

std::unique_ptr<TyvdGatheredStatistics> TyvdStatisticsTap::Finish() {
  if (!thread_.joinable()) return nullptr;
  {
    // Without an end the thread gathers nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_) stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  return std::move(result_);
}

void TyvdStatisticsTap::Loop() {
  // What fails here fails for the copy's own open too, which tells the user.
  yvd::TQuietReports quiet;
  std::unique_ptr<TyvdRoot> copy;
  std::unique_ptr<TyvdStatisticsFeed> feed;
  TBytes held;            // data bytes before the signals are known
  TBytes buffer(kPiece);  // the piece read
  size_t want = kFirstBlocks * 512;
  bool failed = false;
  // Opens the copy's signals over the head and the data held, whole blocks
  // only until the data ends; false with nothing made when more blocks may
  // change them.
  auto open = [&](bool atEnd) {
    const size_t bytes = atEnd ? held.size() : held.size() / 512 * 512;
    const int fd = ::memfd_create("copy-head", MFD_CLOEXEC);
    if (fd < 0) {
      failed = true;
      return false;
    }
    const bool written =
        WriteAll(fd, reinterpret_cast<const uint8_t*>(head_.data()), head_.size()) && WriteAll(fd, held.data(), bytes);
    auto root = std::make_unique<TyvdRoot>(nullptr, TyvdReaderLinks{options_});
    bool scanEnded = false;
    const bool opened = written && root->Channel().Open("/proc/self/fd/" + std::to_string(fd)) &&
                        root->OpenSignals(scanEnded) && root->GetDataOffset() == head_.size();
    root->Channel().Close();
    ::close(fd);
    if (!opened) {
      failed = true;
      return false;
    }
    if (!scanEnded && !atEnd) return false;
    std::vector<TyvdSignal*> recorded;
    for (auto& s : root->signals) recorded.push_back(s.get());
    feed = std::make_unique<TyvdStatisticsFeed>(*root->daq, std::move(recorded));
    copy = std::move(root);
    feed->Take(held.data(), held.size());
    held = TBytes();
    return true;
  };
  // Made ready before the head comes: the pass's pre-scan runs meanwhile.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || ended_ || begun_; });
    if (!begun_ || stop_) return;
  }
  uint64_t taken = 0;
  bool last = false;
  while (!last && !failed) {
    uint64_t upTo = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || ended_ || written_ >= taken + kLeast; });
      if (stop_) break;
      upTo = written_;
      last = ended_;
    }
    for (uint64_t n; taken < upTo && !failed; taken += n) {
      n = std::min<uint64_t>(kPiece, upTo - taken);
      if (!ReadAll(fd_, buffer.data(), size_t(n), head_.size() + taken)) {
        failed = true;
        break;
      }
      try {
        if (feed) {
          feed->Take(buffer.data(), size_t(n));
        } else {
          held.insert(held.end(), buffer.begin(), buffer.begin() + ptrdiff_t(n));
          if (held.size() >= want && !open(false) && !failed) want = held.size() * 4;
          if (!feed && held.size() > kMostHeld) failed = true;
        }
      } catch (...) {
        failed = true;
      }
    }
  }
  if (failed || !last) return;
  try {
    if (!feed && !open(true)) return;
    if (failed) return;
    feed->Finish();
    auto result = std::make_unique<TyvdGatheredStatistics>();
    result->dataOffset = copy->GetDataOffset();
    for (auto& s : copy->signals)
      result->signals.push_back({s->Name, s->messageHandle, s->itemHandle, s->sourceKind, std::move(s->statistics)});
    result_ = std::move(result);
  } catch (...) {
    result_.reset();
  }
}
