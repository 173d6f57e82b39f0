// Point caches from outside: the first byte picks how the records are read
// (plain, raw bytes of some size, packed GPS positions; merged or resampled),
// the rest is the cache file, which is read as two items of one point reader.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "formats/CUnitNXPointReader.h"
#include "foundation/CUnitNXFileManipulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzsupport::QuietDialogs();
  static const std::string file = fuzzsupport::ScratchFile(".ydd");
  if (!fuzzsupport::WriteScratch(file, data + 1, size - 1)) return 0;
  const uint8_t mode = data[0];

  TnxCacheFileProcessor plain, shaped;
  shaped.RawValues = (mode & 1) != 0;
  shaped.GpsPosition = !shaped.RawValues && (mode & 2) != 0;
  if (shaped.RawValues) shaped.ValueSize = uint8_t(1 + (mode >> 4));
  if (!plain.OpenForReading(file) || !shaped.OpenForReading(file)) return 0;

  TnxPointReader reader;
  if (mode & 4) {
    reader.Settings.ChangeRate = reader.Settings.FixedRate = true;
    reader.Settings.RateMs = 10;
    reader.Settings.ConversionMethod = (mode & 8) ? 1 : 0;
  }
  reader.AddItem(&plain);
  reader.AddItem(&shaped);
  reader.Start();
  std::string line;
  double progress = 0;
  // Resampling invents rows between samples; the bytes bound a fair run.
  for (size_t rows = 0; rows < 4 * size + 16; ++rows)
    if (reader.NextRowText(line, progress)) break;
  return 0;
}
