#include "recording/YvdReport.h"

#include "foundation/CUnitNXUtils.h"

namespace yvd {
namespace {
bool debugFlag = false;
thread_local bool quiet = false;
}  // namespace

void ReportError(const std::string& text) {
  if (!quiet) nxUtils.ShowError(text);
}
void ReportWarning(const std::string& text) {
  if (!quiet) nxUtils.ShowWarning(text);
}
void ShowMessage(const std::string& text) {
  if (!quiet) MessageDlg(text, mtWarning, {mbOK});
}

TQuietReports::TQuietReports() : was_(quiet) { quiet = true; }
TQuietReports::~TQuietReports() { quiet = was_; }

bool DebugFlag() { return debugFlag; }
void SetDebugFlag(bool on) { debugFlag = on; }

}  // namespace yvd
