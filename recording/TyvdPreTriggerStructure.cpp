#include "recording/TyvdPreTriggerStructure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <numeric>
#include <stdexcept>

#include "recording/FastNumberText.h"
#include "recording/TyvdDataChannel.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

bool TyvdPreTriggerStructure::Read() {
  if (!reader_) return false;
  uint8_t head[4];
  if (reader_->ReadAt(head, 1, start_) != 1 || head[0] != 'U') return false;
  if (reader_->Read(head + 1, 3) != 3) return false;
  rotated = (head[1] & 0x80) != 0;
  version = head[1] & 0x7F;
  length = yvd::GetBE16(head + 2);
  if (length == 0) return false;
  std::string bytes(length, '\0');
  // A block cut by the end of the file is taken as far as it was read.
  const int64_t n = reader_->ReadAt(bytes.data(), length, start_);
  bytes.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 6 || p[5] != 'f') return false;
  if (version == 0) {
    yvd::ReportError("Wrong PreTrigger version!");
    return false;
  }
  if (version >= 2) {
    yvd::ReportError("Newer version of PreTrigger block found! Please update your software!");
    return false;
  }
  itemCount = p[4];
  size_t room = (bytes.size() - 6u) / 12u;
  if (itemCount > room) {
    yvd::ReportWarning("Wrong count of PreTrigger items");
    itemCount = static_cast<uint8_t>(room);
  }
  items.resize(itemCount);
  for (size_t i = 0; i < itemCount; ++i) {
    const uint8_t* q = p + 6 + 12 * i;
    items[i] = {yvd::GetBE32(q), yvd::GetBE32(q + 4), yvd::GetBE32(q + 8)};
  }
  bytesRead = bytes;
  read_ = true;
  return true;
}

namespace {

// Why a sector could not be read or written, for the open's report.
[[noreturn]] void SectorFailed(const char* what, uint64_t sector, int error) {
  std::string cause = "Sector " + std::to_string(sector) + " of the recording cannot be " + what + ".";
  if (error != 0) cause.insert(cause.size() - 1, std::string(": ") + std::strerror(error));
  throw std::runtime_error(cause);
}

void ReadSector(int fd, uint64_t sector, uint8_t* buffer) {
  errno = 0;
  if (::pread(fd, buffer, 512, static_cast<off_t>(sector * 512)) != 512) SectorFailed("read", sector, errno);
}

std::string SectorStamp(const uint8_t* sector) {
  std::string t;
  FastIntToHex64(yvd::GetBE32(sector + 2), 8, t);
  return t;
}

std::string ThreeDigits(uint64_t v) {
  std::string s = std::to_string(v);
  return s.size() < 3 ? std::string(3 - s.size(), '0') + s : s;
}

}  // namespace

void TyvdPreTriggerStructure::WriteSector(int fd, uint64_t sector, const uint8_t* buffer, size_t count) const {
  errno = 0;
  if (SectorWriteProbe && !SectorWriteProbe(sector)) SectorFailed("written", sector, ENOSPC);
  if (::pwrite(fd, buffer, count, static_cast<off_t>(sector * 512)) != static_cast<ssize_t>(count))
    SectorFailed("written", sector, errno);
}

void TyvdPreTriggerStructure::RotateRing(int fd, int64_t fileSize, const TyvdPreTriggerRing& ring,
                                         const std::string& debugBase) {
  const uint32_t F = ring.first_sector, W = ring.wrap_sector, L = ring.last_sector;
  if (L < F || L - F >= 0x400000u) return;
  // A ring whose last sector is the file's last whole sector lies within it
  // and is rotated like any other.
  if (static_cast<double>(fileSize) / 512.0 - 1.0 < static_cast<double>(L)) {
    // The ring reaches past the end of the file: clear what of its sectors
    // the file holds, a last partial one too, without growing the file.
    const uint8_t zero[512] = {};
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(fileSize, 0));
    for (uint64_t s = F; s <= L && s * 512 < size; ++s)
      WriteSector(fd, s, zero, std::min<uint64_t>(512, size - s * 512));
    return;
  }
  // Already in time order; or a wrap sector outside the ring (below F - 1),
  // which names no order of its sectors: left alone.
  if (W >= L || uint64_t(W) + 1 < F) return;

  // M[k]: 1-based position that sector F + k must take.
  const size_t n = static_cast<size_t>(L - F) + 1;
  std::vector<uint32_t> M(n);
  uint32_t next = 1;
  for (uint64_t s = uint64_t(W) + 1; s <= L; ++s) M[s - F] = next++;
  for (uint64_t s = F; s <= W; ++s) M[s - F] = next++;
  // Inverse map: which entry must move into position g. Keeps the walk linear.
  std::vector<uint32_t> source(n + 1);
  for (size_t k = 0; k < n; ++k) source[M[k]] = static_cast<uint32_t>(k);

  std::ofstream debug;
  if (!debugBase.empty()) {
    debug.open(debugBase + " " + std::to_string(F) + ".txt", std::ios::binary);
    debug << "Sector MAP Array\r\n";
    for (size_t k = 0; k < n; ++k) debug << "Map " << ThreeDigits(k + 1) << ": " << M[k] << "\r\n";
  }
  uint8_t saved[512], sector[512];
  for (size_t g0 = 0; g0 < n; ++g0) {
    if (M[g0] == g0 + 1) continue;
    size_t g = g0;
    ReadSector(fd, F + uint64_t(g), saved);
    const size_t savedIndex = g;
    if (debug.is_open()) debug << "GetSector " << g << " FirstTimestamp: " << SectorStamp(saved) << "\r\n";
    M[g] = 0;
    for (;;) {
      size_t t = source[g + 1];
      if (M[t] != g + 1) break;  // the saved sector is the one that belongs here
      ReadSector(fd, F + uint64_t(t), sector);
      WriteSector(fd, F + uint64_t(g), sector);
      if (debug.is_open())
        debug << "MoveSector " << t << " ToSector " << g << " FirstTimestamp: " << SectorStamp(sector) << "\r\n";
      M[g] = static_cast<uint32_t>(g + 1);
      g = t;
    }
    WriteSector(fd, F + uint64_t(g), saved);
    if (debug.is_open())
      debug << "PutGettedSector " << savedIndex << " ToSector " << g << " FirstTimestamp: " << SectorStamp(saved)
            << "\r\n";
    M[g] = static_cast<uint32_t>(g + 1);
  }
}

bool TyvdPreTriggerStructure::RotateRings(const std::string& fileName, const std::string& debugBase) {
  int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    yvd::ReportError("File is already in use. Please stop all non Tamrix Software that uses this file!");
    return false;
  }
  struct stat st {};
  ::fstat(fd, &st);
  std::exception_ptr failure;
  try {
    for (const auto& ring : items) RotateRing(fd, st.st_size, ring, yvd::DebugFlag() ? debugBase : std::string());
    // The rotated flag is written only when every ring is in order; a ring
    // left half done must be tried again at the next open.
    uint8_t v = static_cast<uint8_t>(version | 0x80);
    errno = 0;
    if (::pwrite(fd, &v, 1, static_cast<off_t>(start_) + 1) != 1)
      throw std::runtime_error(std::string("The pre-trigger block cannot be marked as rotated: ") +
                               std::strerror(errno != 0 ? errno : EIO) + ".");
    rotated = true;
  } catch (...) {
    failure = std::current_exception();
  }
  ::close(fd);
  // The rotation moved bytes the read cache may hold.
  if (reader_) reader_->RefillFrom(0);
  if (failure) std::rethrow_exception(failure);
  return true;
}

void TyvdPreTriggerStructure::WriteBlock(std::string& out) const {
  if (!read_ || length == 0) return;
  std::string block = bytesRead;
  block[1] = static_cast<char>(static_cast<uint8_t>(block[1]) | 0x80);
  out += block;
}
