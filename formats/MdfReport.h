#pragma once
// The MDF units report through the message channels of nxUtils.
#include <string>

void MdfError(const std::string& text);
void MdfWarning(const std::string& text);
void MdfInfo(const std::string& text);
