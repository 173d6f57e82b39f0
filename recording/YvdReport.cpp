#include "recording/YvdReport.h"

#include <atomic>

#include "foundation/CUnitNXUtils.h"
#include "foundation/FileMessages.h"

namespace yvd {
namespace {
// Read by the statistics thread of a sorted copy while the copy's open sets it.
std::atomic<bool> debugFlag{false};
thread_local bool quiet = false;
}  // namespace

void ReportError(const std::string& text) {
  if (!quiet) nxUtils.ShowError(text);
}
void ReportWarning(const std::string& text) {
  if (!quiet) nxUtils.ShowWarning(text);
}
void ShowMessage(const std::string& text) {
  if (!quiet) MessageDlg(InScopeFile(text), mtWarning, {mbOK});
}

TQuietReports::TQuietReports() : was_(quiet) { quiet = true; }
TQuietReports::~TQuietReports() { quiet = was_; }

bool DebugFlag() { return debugFlag.load(std::memory_order_relaxed); }
void SetDebugFlag(bool on) { debugFlag.store(on, std::memory_order_relaxed); }

}  // namespace yvd
