#pragma once
// The MDF units report through the message channels of the viewer's service
// object; these three forward to it.
#include <string>

void MdfError(const std::string& text);
void MdfWarning(const std::string& text);
void MdfInfo(const std::string& text);
void MdfEnableMessages(bool on);
void MdfSaveChannelStates(bool states[3]);
void MdfRestoreChannelStates(const bool states[3]);
