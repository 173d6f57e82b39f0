#include "recording/TyvdStatisticsTap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "recording/TyvdReaderLinks.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdStatisticsBuilder.h"
#include "recording/YvdReport.h"

namespace {

// The bytes handed to the thread at once, and at most this many pieces in
// hand: a pass that writes faster than the walk waits for it.
constexpr size_t kPiece = size_t(128) << 10;
constexpr size_t kPieces = 4;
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

}  // namespace

TyvdStatisticsTap::TyvdStatisticsTap(const TyvdReaderOptions* options, std::string head)
    : options_(options), head_(std::move(head)) {
  filling_.reserve(kPiece);
  pieces_ = 1;
  thread_ = std::thread([this] { Loop(); });
}

TyvdStatisticsTap::~TyvdStatisticsTap() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TyvdStatisticsTap::Take(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    const size_t k = std::min(n, kPiece - filling_.size());
    filling_.insert(filling_.end(), p, p + k);
    p += k;
    n -= k;
    if (filling_.size() == kPiece) Hand(false);
  }
}

void TyvdStatisticsTap::Hand(bool last) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!filling_.empty()) queue_.push_back(std::move(filling_));
  filling_ = TBytes();
  if (last) {
    ended_ = true;
  } else if (idle_.empty() && pieces_ < kPieces) {
    ++pieces_;
  } else {
    changed_.wait(lock, [this] { return !idle_.empty() || stop_; });
    if (!idle_.empty()) {
      filling_ = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  lock.unlock();
  changed_.notify_all();
  filling_.clear();
  filling_.reserve(kPiece);
}

std::unique_ptr<TyvdGatheredStatistics> TyvdStatisticsTap::Finish() {
  if (!thread_.joinable()) return nullptr;
  Hand(true);
  thread_.join();
  return std::move(result_);
}

void TyvdStatisticsTap::Loop() {
  // What fails here fails for the copy's own open too, which tells the user.
  yvd::TQuietReports quiet;
  std::unique_ptr<TyvdRoot> copy;
  std::unique_ptr<TyvdStatisticsFeed> feed;
  TBytes held;  // data bytes before the signals are known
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
  for (;;) {
    TBytes piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || ended_ || !queue_.empty(); });
      if (stop_) return;
      if (queue_.empty()) break;
      piece = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!failed) {
      try {
        if (feed) {
          feed->Take(piece.data(), piece.size());
        } else {
          held.insert(held.end(), piece.begin(), piece.end());
          if (held.size() >= want && !open(false) && !failed) want = held.size() * 4;
          if (!feed && held.size() > kMostHeld) failed = true;
        }
      } catch (...) {
        failed = true;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      idle_.push_back(std::move(piece));
    }
    changed_.notify_all();
  }
  if (failed) return;
  try {
    if (!feed && !open(true)) return;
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
