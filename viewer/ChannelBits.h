#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "formats/CUnitNXPointReader.h"

// Calls take(time, bits) with each sample of one channel at the channel's own
// times, the sample as the eight bytes of its Double (a GPS position travels
// that way); stops at the first row without a value.
template <class Take>
void ForEachSampleBits(TPointSignal signal, Take&& take) {
  TnxPointReader reader;
  reader.SetTimeCompare(0);
  // The channel is the reader's only item, so its own times drive the rows.
  reader.SkipTwoColumnTimes = false;
  reader.AddItem(signal);
  TPointItem& item = *reader.GetItem(0);
  for (;;) {
    const double t = reader.GetNextTime();
    if (std::isnan(t)) break;
    const void* value = nullptr;
    item.ValueAt(value, t);
    if (!item.HasValue || value == nullptr) break;
    uint8_t bits[8];
    std::memcpy(bits, value, 8);
    take(t, static_cast<const uint8_t*>(bits));
  }
}
