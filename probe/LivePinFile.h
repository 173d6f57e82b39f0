#pragma once
// One PIN file from the temporary files of live PIN channels: the first
// channel's file header, then every channel's record (with the counts and
// limits its live channel kept in memory) followed by its samples.
#include <string>
#include <vector>

class TPinChannelLive;

namespace probe {

// Flushes every channel and writes the joined file; false with `error` set
// (what failed and why) when a live file cannot be read or the output cannot
// be written.
bool WriteLivePinFile(const std::vector<TPinChannelLive*>& channels, const std::string& file, std::string& error);

}  // namespace probe
