#pragma once
// Collects what the recording reader reports while it lives.
#include <string>
#include <vector>

#include "YvdReport.h"

struct ReportCapture {
  ReportCapture() { yvd::SetReportSink(this, &Sink); }
  ~ReportCapture() { yvd::SetReportSink(nullptr, nullptr); }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  std::vector<std::string> errors, warnings, messages;

 private:
  static void Sink(void* self, yvd::ReportKind kind, const std::string& text) {
    auto* c = static_cast<ReportCapture*>(self);
    (kind == yvd::ReportKind::Error     ? c->errors
     : kind == yvd::ReportKind::Warning ? c->warnings
                                        : c->messages)
        .push_back(text);
  }
};
