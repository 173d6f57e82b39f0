#pragma once
// The samples of a PIN channel read by their place in its window rather than
// by its walk: several threads may read blocks of them at once. Exactly the
// samples the walk gives, for a channel whose records store their values and
// whose window starts at the file's origin.
#include <cstdint>
#include <vector>

class TPinChannel;

// Opens the channel's file for such reads; False when the channel cannot be
// read so. Call before the threads start.
bool PreparePinSamplesAt(TPinChannel& channel);
// Up to `count` samples from sample `index` of the window, as the walk gives
// them; answers how many (fewer at the window's or the file's end).
// `buffer` holds the records read.
int32_t ReadPinSamplesAt(TPinChannel& channel, int64_t index, int32_t count, double* times, double* values,
                         std::vector<uint8_t>& buffer);
