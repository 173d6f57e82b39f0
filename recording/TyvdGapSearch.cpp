/*
 * Copies a recording's messages into a new data file in one walk over its blocks, closing the
 * current tab when the next message comes too late. Empty slots are dropped, so the 512-byte
 * blocks are laid out afresh. Splits are told to the event tables during the walk; the header
 * blocks are composed afterwards, because they describe the tabs it made.
 */
#include "recording/TyvdGapSearch.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "foundation/CUnitNXFileManipulator.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdRoot.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

namespace {

// Header bytes 1-8 of a tab-start block advanced by `ms` milliseconds.
void AdvanceHeader(uint8_t header[8], uint32_t ms) {
  TDateTime d, t;
  TDateTime start;
  // Year is stored less 2000, and time in whole seconds. Bytes that form no valid date or time
  // give the present moment, without `ms` added.
  if (TryEncodeDate(header[3] + 2000, header[2], header[1], d) && TryEncodeTime(header[6], header[5], header[4], 0, t))
    start = d + t + ms / 86400000.0;
  else
    start = Now();
  int year, month, day, hour, minute, second, msec;
  DecodeDate(start, year, month, day);
  DecodeTime(start + 0.5 / 86400000.0, hour, minute, second, msec);
  header[3] = static_cast<uint8_t>(year - 2000);
  header[2] = static_cast<uint8_t>(month);
  header[1] = static_cast<uint8_t>(day);
  header[6] = static_cast<uint8_t>(hour);
  header[5] = static_cast<uint8_t>(minute);
  header[4] = static_cast<uint8_t>(second);
}

}  // namespace

namespace yvd {

int64_t FreeBytesOnDriveOf(const std::string& fileName) {
  struct statvfs st {};
  std::string folder = ExtractFileDir(fileName);
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return -1;
  return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

bool SplitAtGaps(TyvdRoot* root, const TyvdReaderOptions& options, const TyvdReaderEvents& events,
                 TyvdBlockSource& blocks, TnxCacheFileProcessor& data, std::string& head) {
  if (events.OnYvdIndexingStart) events.OnYvdIndexingStart(root, "Gap searching " + root->shortName + "...");

  bool ok = true;
  int tab = -1;
  uint8_t header[8] = {};
  uint32_t headerTime = 0, previous = 0;
  uint64_t count = 0;
  bool tabOpen = false;
  static const uint8_t zeros[512] = {};
  // Fills up the block: after 9 leading bytes and 35 messages, 503 - 490 = 13 bytes remain.
  auto pad = [&]() { ok = data.Write(zeros, int32_t(503 - (count % 36) * 14)) && ok; };
  auto write = [&](const uint8_t* m) {
    // The 36th message straddles two blocks: 13 bytes end this one, and its last byte follows 8
    // zeros in the next, whose messages thus start at byte 9 as well.
    if (count % 36 == 35) {
      ok = data.Write(m, 13) && data.Write(zeros, 8) && data.Write(m + 13, 1) && ok;
    } else {
      ok = data.Write(m, 14) && ok;
    }
    ++count;
  };
  int fd = ::open(root->Channel().FileName().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  TyvdBlockWalker walker(fd, root->GetDataOffset(), 0x500000);
  // A walk cut by a failed read must not pass for the whole recording.
  const bool walked = walker.Walk(
      0, -1,
      [&](int64_t, const uint8_t* b, uint32_t length) {
        if (events.OnYvdIndexing) events.OnYvdIndexing();
        if (b[0] != 0xC0) return true;
        ++tab;
        // A tab without messages still completes its block, so that the
        // blocks after it keep their 512-byte places.
        if (tabOpen) pad();
        uint8_t start[9] = {};
        std::memcpy(start, b, std::min<uint32_t>(9, length));
        ok = data.Write(start, 9) && ok;
        std::memcpy(header, start + 1, 8);
        headerTime = length >= 15 ? yvd::GetBE32(b + 11) : 0;
        previous = 0;
        count = 0;
        tabOpen = true;
        return true;
      },
      [&](const uint8_t* m) {
        const uint16_t h = yvd::GetLE16(m);
        if (h == 0) return true;
        if (h != root->gpsPositionHandle) {
          const uint32_t t = yvd::GetBE32(m + 2);
          // The unsigned difference relies on sorted times. With 1000 allowed, 5000 to 6000 stays
          // together and 5000 to 6001 splits; a negative setting splits at every message tested
          // here once the tab holds one.
          if (count > 0 && (options.MaximumGapAllowed < 0 || t - previous > uint32_t(options.MaximumGapAllowed))) {
            root->events->SplitTable(static_cast<uint16_t>(tab), previous);
            ++tab;
            pad();
            // A header of 10:00:00 that stands for time 2000 becomes 10:01:00 at time 62000;
            // headerTime then moves along, as the next split advances this new header.
            AdvanceHeader(header, t - headerTime);
            const uint8_t c0 = 0xC0;
            ok = data.Write(&c0, 1) && data.Write(header, 8) && ok;
            headerTime = t;
            count = 0;
          }
          previous = t;
        }
        write(m);
        return true;
      });
  // A cut walk does not return here, so that the last tab is still padded and both files are
  // closed.
  ok = walked && ok;
  blocks.AddBytesRead(walker.BytesRead());
  ::close(fd);
  if (tabOpen) pad();
  ok = data.Close() && ok;

  head = root->yvs->Block();
  root->daq->BuildBlock();
  head += root->daq->rebuiltBlock;
  const uint64_t before = head.size();
  root->broadcasts->WriteTables(head);
  ok = root->events->WriteTables(head, head.size()) && ok;
  (void)before;
  root->preTrigger->WriteBlock(head);
  root->header->flags |= 0x60;
  root->header->WriteHeader(head);
  return ok;
}

}  // namespace yvd
