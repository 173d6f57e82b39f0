#pragma once
// The bytes of an open MDF file as its blocks read them: a read position and
// reads on from it. Blocks hold this stream, not the reader that opened the
// file.
#include <cstddef>
#include <cstdint>

class TmdfStream {
 public:
  virtual ~TmdfStream() = default;
  // -1 when the file is not open.
  virtual int64_t Position() const = 0;
  virtual bool Seek(bool absolute, int64_t offset) = 0;
  virtual bool Read(void* buffer, size_t count) = 0;
  bool ReadAt(void* buffer, size_t count, int64_t position) { return Seek(true, position) && Read(buffer, count); }
};
