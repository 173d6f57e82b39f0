#pragma once
#include <functional>
#include <string>

#include "recording/TyvdReaderLinks.h"

// Holds a host's progress of one long pass (the indexing pass, the gap
// search): every start fired while it lives is ended by the time it goes, on
// success, failure and an exception alike, so that no window the progress
// disabled stays so.
class TyvdIndexingProgressGuard {
 public:
  explicit TyvdIndexingProgressGuard(TyvdReaderEvents& events)
      : events_(events), start_(events.OnYvdIndexingStart), end_(events.OnYvdIndexingEnd) {
    events_.OnYvdIndexingStart = [this](TyvdRoot* root, const std::string& title) {
      ++open_;
      if (start_) start_(root, title);
    };
    events_.OnYvdIndexingEnd = [this] {
      if (open_ > 0) --open_;
      if (end_) end_();
    };
  }
  ~TyvdIndexingProgressGuard() {
    events_.OnYvdIndexingStart = start_;
    events_.OnYvdIndexingEnd = end_;
    for (; open_ > 0; --open_)
      if (end_) end_();
  }
  TyvdIndexingProgressGuard(const TyvdIndexingProgressGuard&) = delete;
  TyvdIndexingProgressGuard& operator=(const TyvdIndexingProgressGuard&) = delete;

 private:
  TyvdReaderEvents& events_;
  std::function<void(TyvdRoot*, const std::string&)> start_;
  std::function<void()> end_;
  int open_ = 0;
};
