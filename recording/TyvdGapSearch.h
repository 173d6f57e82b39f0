#pragma once
// The gap search: splits a sorted recording's tabs wherever the messages
// pause longer than MaximumGapAllowed, dating each new tab by its own start.
#include <string>

#include "recording/TyvdReaderLinks.h"

class TyvdRoot;
class TnxCacheFileProcessor;

namespace yvd {

// Writes the data of `root` to `data` with a new tab wherever the messages
// pause longer than the allowed gap, and the header blocks that describe the
// new tabs to `head`. False when a read or write failed.
bool SplitAtGaps(TyvdRoot* root, const TyvdReaderOptions& options, const TyvdReaderEvents& events,
                 TyvdBlockSource& blocks, TnxCacheFileProcessor& data, std::string& head);

// Free bytes on the drive of `fileName`'s folder; -1 when unknown.
int64_t FreeBytesOnDriveOf(const std::string& fileName);

}  // namespace yvd
