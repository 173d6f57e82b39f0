#include "YvdReport.h"

namespace yvd {
namespace {
bool debugFlag = false;
void* sinkOwner = nullptr;
ReportSink sinkFn = nullptr;
void Send(ReportKind k, const std::string& t) {
  if (sinkFn) sinkFn(sinkOwner, k, t);
}
}  // namespace

void ReportError(const std::string& t) { Send(ReportKind::Error, t); }
void ReportWarning(const std::string& t) { Send(ReportKind::Warning, t); }
void ShowMessage(const std::string& t) { Send(ReportKind::Message, t); }
void SetReportSink(void* owner, ReportSink sink) {
  sinkOwner = owner;
  sinkFn = sink;
}

bool DebugFlag() { return debugFlag; }
void SetDebugFlag(bool on) { debugFlag = on; }

}  // namespace yvd
