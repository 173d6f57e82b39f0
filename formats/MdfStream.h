#pragma once
// An open MDF file as its blocks read it: its bytes from a read position on,
// what its identification block says of the rest, and the notes kept while
// its structure is read (blocks met, where they start, damage found). Blocks
// hold this stream, not the reader that opened the file.
#include <cstddef>
#include <cstdint>
#include <string>

class TmdfStream {
 public:
  virtual ~TmdfStream() = default;
  // -1 when the file is not open.
  virtual int64_t Position() const = 0;
  virtual bool Seek(bool absolute, int64_t offset) = 0;
  virtual bool Read(void* buffer, size_t count) = 0;
  bool ReadAt(void* buffer, size_t count, int64_t position) { return Seek(true, position) && Read(buffer, count); }

  // The file's version number (320 for 3.20); 0 before its identification
  // block is read.
  virtual uint16_t Version() const = 0;
  // The default byte order of the file's values.
  virtual bool BigEndian() const = 0;
  // Bytes in the file; -1 when it is not open.
  virtual int64_t Size() const = 0;
  // The file as the user named it, for messages.
  virtual const std::string& FileName() const = 0;

  // Marks a block link as met while following a chain; false when it was met
  // before (a chain that loops back).
  virtual bool Visit(uint32_t link) = 0;
  // Where a block was read: a data block ends before the next one.
  virtual void NoteBlockStart(int64_t link) = 0;
  // Where data that start at `link` must end: the first block read after
  // them, else the file's end.
  virtual int64_t DataEndAfter(int64_t link) const = 0;
  // Damage the reading met, the text naming its block.
  virtual void NoteDamage(const std::string& text) = 0;
};
