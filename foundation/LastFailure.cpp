/*
 * Keeps a per-thread list of the objects with a call running and appends each reported text to all
 * of them.
 */
#include "foundation/LastFailure.h"

#include <algorithm>
#include <vector>

namespace {

// The objects with a call running on this thread, outermost first.
thread_local std::vector<TLastFailure*> tOpen;

}  // namespace

TFailureScope::TFailureScope(TLastFailure& failure)
    : failure_(&failure), outermost_(std::find(tOpen.begin(), tOpen.end(), &failure) == tOpen.end()) {
  if (!outermost_) return;
  failure.Clear();
  tOpen.push_back(&failure);
}

TFailureScope::~TFailureScope() {
  // Only the scope that pushed the entry erases it, so nested scopes leave it listed.
  if (outermost_) tOpen.erase(std::find(tOpen.begin(), tOpen.end(), failure_));
}

void KeepFailureText(const std::string& text) {
  for (TLastFailure* failure : tOpen) {
    if (!failure->text_.empty()) failure->text_ += ' ';
    failure->text_ += text;
  }
}
