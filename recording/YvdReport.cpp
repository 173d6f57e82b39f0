#include "recording/YvdReport.h"

#include "foundation/CUnitNXUtils.h"

namespace yvd {
namespace {
bool debugFlag = false;
}  // namespace

void ReportError(const std::string& text) { nxUtils.ShowError(text); }
void ReportWarning(const std::string& text) { nxUtils.ShowWarning(text); }
void ShowMessage(const std::string& text) { MessageDlg(text, mtWarning, {mbOK}); }

bool DebugFlag() { return debugFlag; }
void SetDebugFlag(bool on) { debugFlag = on; }

}  // namespace yvd
