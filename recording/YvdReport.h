#pragma once
// Where the recording reader's fixed texts go: the error and warning channels
// and the message routine of the program-wide service object.
#include <string>

namespace yvd {

void ReportError(const std::string& text);
void ReportWarning(const std::string& text);
// Warning box with an OK button.
void ShowMessage(const std::string& text);

// The recording reader's program-wide debug flag: loads write debug text files
// beside the working copy while it is set.
bool DebugFlag();
void SetDebugFlag(bool on);

}  // namespace yvd
