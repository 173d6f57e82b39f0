#include "MdfReport.h"

#include <functional>

// Stand-in until the service object is available.
std::function<void(int, const std::string&)> gMdfReportHook;
static bool gOn[3] = {true, true, true};

void MdfError(const std::string& text) {
  if (gMdfReportHook && gOn[0]) gMdfReportHook(0, text);
}
void MdfWarning(const std::string& text) {
  if (gMdfReportHook && gOn[1]) gMdfReportHook(1, text);
}
void MdfInfo(const std::string& text) {
  if (gMdfReportHook && gOn[2]) gMdfReportHook(2, text);
}
void MdfEnableMessages(bool on) { gOn[0] = gOn[1] = gOn[2] = on; }
void MdfSaveChannelStates(bool s[3]) {
  for (int i = 0; i < 3; ++i) s[i] = gOn[i];
}
void MdfRestoreChannelStates(const bool s[3]) {
  for (int i = 0; i < 3; ++i) gOn[i] = s[i];
}
