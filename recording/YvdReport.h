#pragma once
// Where the recording reader's fixed texts go: the error, warning and
// information channels and the message box of the program-wide service object.
#include <string>

namespace yvd {

void ReportError(const std::string& text);
void ReportWarning(const std::string& text);
// Warning box with an OK button, through the program's one message routine.
void ShowMessage(const std::string& text);

enum class ReportKind { Error, Warning, Message };
using ReportSink = void (*)(void* owner, ReportKind kind, const std::string& text);
// Interim: lets tests see the texts until the service object's channels land.
void SetReportSink(void* owner, ReportSink sink);

// The recording reader's program-wide debug flag: loads write debug text files
// beside the working copy while it is set.
bool DebugFlag();
void SetDebugFlag(bool on);

}  // namespace yvd
