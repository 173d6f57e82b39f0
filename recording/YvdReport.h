#pragma once
// Where the recording reader's fixed texts go: the error and warning channels
// and the message routine of the program-wide service object.
#include <string>

namespace yvd {

void ReportError(const std::string& text);
void ReportWarning(const std::string& text);
// Warning box with an OK button.
void ShowMessage(const std::string& text);

// While one lives, the calling thread's reports and messages go nowhere:
// for work on a second thread that repeats what an open on the host's
// thread reports itself.
class TQuietReports {
 public:
  TQuietReports();
  ~TQuietReports();
  TQuietReports(const TQuietReports&) = delete;
  TQuietReports& operator=(const TQuietReports&) = delete;

 private:
  bool was_;
};

// The recording reader's program-wide debug flag: loads write debug text files
// beside the working copy while it is set.
bool DebugFlag();
void SetDebugFlag(bool on);

}  // namespace yvd
