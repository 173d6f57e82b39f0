#pragma once
// The pre-trigger block: rings of sectors the logger wrote circularly before a
// trigger, and the rotation that puts each ring into time order in the file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TyvdDataChannel;

struct TyvdPreTriggerRing {
  uint32_t first_sector = 0;
  uint32_t wrap_sector = 0;
  uint32_t last_sector = 0;
};

class TyvdPreTriggerStructure {
 public:
  TyvdPreTriggerStructure(TyvdDataChannel* reader, uint32_t start) : reader_(reader), start_(start) {}

  bool Read();
  // Rotates every ring of `fileName` in place. `debugBase` is the recording's
  // name without extension, for the debug text files (empty: none). False,
  // reported, when the file cannot be opened for writing; a sector that
  // cannot be read or written throws its cause, after the file is closed
  // (and left without the rotated flag) and the read cache refilled.
  bool RotateRings(const std::string& fileName, const std::string& debugBase = {});
  void WriteBlock(std::string& out) const;

  uint32_t Start() const { return start_; }
  // Length as it counts in the file layout: 0 when no block was read.
  uint16_t LengthRead() const { return read_ ? length : 0; }

  uint16_t length = 0;
  std::string bytesRead;
  uint8_t version = 0;
  bool rotated = false;
  uint8_t itemCount = 0;
  std::vector<TyvdPreTriggerRing> items;

  // Tests only: asked before each sector write of the rotation; false makes
  // the write fail as a full disk would.
  std::function<bool(uint64_t sector)> SectorWriteProbe;

 private:
  void RotateRing(int fd, int64_t fileSize, const TyvdPreTriggerRing& ring, const std::string& debugBase);
  void WriteSector(int fd, uint64_t sector, const uint8_t* buffer, size_t count = 512) const;

  TyvdDataChannel* reader_;
  uint32_t start_;
  bool read_ = false;
};
