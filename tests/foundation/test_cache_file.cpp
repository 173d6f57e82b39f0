/*
 * Drives buffered file access with known bytes and compares the results with what is on disk. The
 * buffers are often made very small, so that reads and writes cross their edges within a few
 * bytes. Written data stays in a buffer until that overflows, is flushed or is closed, which is
 * why some tests read the file between two writes. The multi-region writer lays several such
 * buffers over one file, each with its own offset. Failing reads, short writes and missing files
 * are provoked too, and must show in return values and flags.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "FailingReads.h"
#include "NxCapture.h"
#include "TestSupport.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CacheRecords.h"

using qdektest::NxCapture;
using qdektest::readAll;
using qdektest::TempDir;
using qdektest::writeAll;

namespace {

// The i / 251 term keeps the pattern from repeating every 256 bytes: without it byte 256 would
// equal byte 0, while here it is 1. A block read from or written to the wrong place therefore
// shows up.
std::string counting(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

}  // namespace

TEST(CacheFileProcessor, ReadsAcrossBufferBoundaries) {
  TempDir dir;
  std::string f = dir.file("r.bin");
  std::string data = counting(100);
  writeAll(f, data);
  TnxCacheFileProcessor p;
  p.SetCacheSize(16);
  ASSERT_TRUE(p.OpenForReading(f));
  EXPECT_EQ(p.FileSize(), 100);
  char buf[64];
  ASSERT_EQ(p.Read(buf, 12), 12);
  // 4 bytes left in the buffer, the request takes 6 of the next.
  ASSERT_EQ(p.Read(buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(12, 10));
  EXPECT_EQ(p.FilePosition(), 22);
  // Larger than the buffer, starting at an exhausted buffer.
  ASSERT_EQ(p.Skip(10), 10);
  // The skip ended at 32, twice the buffer size, so nothing is buffered here. This read goes on to
  // 72 and leaves 28 bytes for the next one.
  ASSERT_EQ(p.Read(buf, 40), 40);
  EXPECT_EQ(std::string(buf, 40), data.substr(32, 40));
  // End of file: a short count.
  EXPECT_EQ(p.Read(buf, 64), 28);
  EXPECT_TRUE(p.Eof());
  EXPECT_FALSE(p.ReadNextBuffer());
  // Reading works again after the end of the file was reached.
  p.Rewind();
  ASSERT_EQ(p.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), data.substr(0, 3));
  EXPECT_TRUE(p.Close());
  EXPECT_FALSE(p.Close());
  EXPECT_EQ(p.FileSize(), -1);
}

TEST(CacheFileProcessor, ReadLineSkipsLineEnds) {
  TempDir dir;
  std::string f = dir.file("l.txt");
  writeAll(f, "ab\r\n\r\nc");
  TnxCacheFileProcessor p;
  // With 4 bytes the first buffer ends after "ab" and its line end, so the run of line ends
  // continues in the second buffer. Empty lines are skipped, and an empty result means that
  // nothing is left.
  p.SetCacheSize(4);
  ASSERT_TRUE(p.OpenForReading(f));
  EXPECT_EQ(p.ReadLine(), "ab");
  EXPECT_EQ(p.ReadLine(), "c");
  EXPECT_EQ(p.ReadLine(), "");
}

// A read that fails in the middle of the file ends the reading (Eof) and is
// told from the end by ReadFailed, through each way of reading; a clean
// file read to its end is no failure.
TEST(CacheFileProcessor, FailedReadEndsTheFileAndIsToldFromTheEnd) {
  TempDir dir;
  const std::string f = dir.file("r.bin");
  const std::string data = counting(100);
  writeAll(f, data);
  using Step = bool (*)(TnxCacheFileProcessor&);
  // Each step returns false once it gets no further, so the same loop can drive all four ways of
  // reading.
  const std::pair<const char*, Step> ways[] = {
      {"Read",
       [](TnxCacheFileProcessor& p) {
         char c;
         return p.Read(&c, 1) == 1;
       }},
      {"ReadLine", [](TnxCacheFileProcessor& p) { return !p.ReadLine().empty(); }},
      {"Buffered",
       [](TnxCacheFileProcessor& p) {
         const uint8_t* bytes;
         const int32_t n = p.Buffered(bytes);
         return p.Skip(n) > 0;
       }},
      {"ReadNextBuffer", [](TnxCacheFileProcessor& p) { return p.ReadNextBuffer(); }},
  };
  // -1 is the run without a failure; with 40 the reads fail partway through the 100 bytes.
  for (const int64_t limit : {int64_t(-1), int64_t(40)}) {
    for (const auto& [name, step] : ways) {
      SCOPED_TRACE(std::string(name) + " with reads failing after " + std::to_string(limit));
      TnxCacheFileProcessor p;
      p.SetCacheSize(16);
      qdektest::FailingReads failing(limit);
      ASSERT_TRUE(p.OpenForReading(f));
      int steps = 0;
      // The cap of 1000 keeps a reader that never reports its end from hanging the test.
      while (!p.Eof() && step(p) && ++steps < 1000) {
      }
      EXPECT_LT(steps, 1000);
      EXPECT_TRUE(p.Eof());
      // Eof is true in both runs. ReadFailed tells them apart, as does a position that stays short
      // of the file size.
      EXPECT_EQ(p.ReadFailed(), limit >= 0);
      EXPECT_EQ(p.FilePosition() < p.FileSize(), limit >= 0);
    }
  }
}

TEST(CacheFileProcessor, MissingFileIsReportedAndLeavesItClosed) {
  TempDir dir;
  NxCapture capture;
  TnxCacheFileProcessor p;
  std::string f = dir.file("none.ycf");
  EXPECT_FALSE(p.OpenForReading(f));
  ASSERT_EQ(capture.errors.size(), 1u);
  EXPECT_EQ(capture.errors[0], "File named " + f + " does not exist.");
  EXPECT_EQ(p.Mode(), cfpNone);
  EXPECT_FALSE(p.CloseAndDelete());
}

TEST(CacheFileProcessor, WriteBufferingAndFileSize) {
  TempDir dir;
  std::string f = dir.file("w.bin");
  std::string data = counting(40);
  TnxCacheFileProcessor p;
  p.SetCacheSize(8);
  ASSERT_TRUE(p.CreateFile(f));
  ASSERT_TRUE(p.Write(data.data(), 8));  // fills the buffer exactly: still pending
  EXPECT_EQ(readAll(f).size(), 0u);
  ASSERT_TRUE(p.Write(data.data() + 8, 1));  // flushes the 8 first
  EXPECT_EQ(readAll(f), data.substr(0, 8));
  ASSERT_TRUE(p.Write(data.data() + 9, 2));
  // A block larger than the buffer: the 3 pending bytes go first, then the block.
  ASSERT_TRUE(p.Write(data.data() + 11, 20));
  // 8 + 1 + 2 + 20 = 31 bytes, all on disk without a flush.
  EXPECT_EQ(readAll(f), data.substr(0, 31));
  // While writing, the size is unknown (-1) until the flush below.
  EXPECT_EQ(p.FileSize(), -1);
  EXPECT_EQ(p.FilePosition(), 31);
  ASSERT_TRUE(p.WriteString(data.substr(31, 3)));
  // Writing an empty string returns false, yet it does not count as a failed write: the flush
  // after it succeeds.
  EXPECT_FALSE(p.WriteString(""));
  ASSERT_TRUE(p.Flush());
  EXPECT_EQ(p.FileSize(), p.FilePosition());
  // Patch the first byte, then close.
  ASSERT_TRUE(p.Seek(0, true));
  ASSERT_TRUE(p.Write("Z", 1));
  ASSERT_TRUE(p.Close());
  std::string expected = data.substr(0, 34);
  expected[0] = 'Z';
  EXPECT_EQ(readAll(f), expected);
}

TEST(CacheFileProcessor, ShortWriteIsAFailureUpToClose) {
  TnxCacheFileProcessor p;
  // /dev/full takes nothing: every write comes back short.
  ASSERT_TRUE(p.OpenForWriting("/dev/full") || p.CreateFile("/dev/full"));
  ASSERT_TRUE(p.Write("abc", 3));  // only buffered so far
  // One byte more than the buffer holds, so the data goes to the device at once and the failure
  // shows in this call.
  std::string big(p.CacheSize() + 1, 'x');
  EXPECT_FALSE(p.Write(big.data(), static_cast<int32_t>(big.size())));
  EXPECT_TRUE(p.WriteFailed());
  // The failure sticks: Flush and Close report it again, so a caller that checks only Close still
  // learns of it.
  EXPECT_FALSE(p.Flush());
  EXPECT_FALSE(p.Close());
}

TEST(CacheFileProcessor, RecordCountsAndInPlaceWalk) {
  TempDir dir;
  std::string f = dir.file("h.ycf");
  TnxCacheFileProcessor w;
  ASSERT_TRUE(w.CreateFile(f));
  for (uint32_t i = 0; i < 10; ++i) {
    uint8_t rec[12];
    EncodeHistoryCacheRecord({i * 10, i * 0.5}, rec);
    ASSERT_TRUE(w.Write(rec, 12));
  }
  // 10 records of 12 bytes plus 40 bytes of padding make the 160 bytes that the counts below
  // divide.
  std::string pad(40, '\0');
  ASSERT_TRUE(w.Write(pad.data(), 40));
  ASSERT_TRUE(w.Close());
  TnxCacheFileProcessor r;
  ASSERT_TRUE(r.OpenForReading(f));
  ASSERT_EQ(r.FileSize(), 160);
  // The count is the file size divided by ValueSize + 8: 160 / 16 = 10, and with 4 it is 160 / 12,
  // cut to 13. A ValueSize of 0 counts as 8. The records actually stored play no part in this.
  r.ValueSize = 8;
  EXPECT_EQ(r.GetRecordCount(), 10);
  r.ValueSize = 0;
  EXPECT_EQ(r.GetRecordCount(), 10);
  r.ValueSize = 4;
  EXPECT_EQ(r.GetRecordCount(), 13);
  // Walk the history records in the buffer without copying.
  r.Close();
  // The buffer size is a multiple of the 12-byte record, so no record is split between two buffers
  // and each can be decoded in place.
  r.SetCacheSize(12 * 4);
  ASSERT_TRUE(r.OpenForReading(f));
  uint32_t seen = 0;
  r.DataPointer = r.GetBuffer();
  while (seen < 10) {
    // The check comes before decoding, and after a refill the pointer goes back to the start of
    // the buffer. Four records fit, so ten of them need more than one buffer.
    if (r.DataPointerPastEnd()) {
      ASSERT_TRUE(r.ReadNextBuffer());
      r.DataPointer = r.GetBuffer();
    }
    THistoryCacheRecord rec = DecodeHistoryCacheRecord(r.DataPointer);
    EXPECT_EQ(rec.Time, seen * 10);
    EXPECT_DOUBLE_EQ(rec.Value, seen * 0.5);
    r.DataPointer += 12;
    ++seen;
  }
}

TEST(CacheFileProcessor, FilesBeyondTwoGiB) {
  // Sparse files: the bytes past 2 and 4 GiB cost no disk space.
  TempDir dir;
  std::string f = dir.file("big.ydd");
  const int64_t at2 = (int64_t(1) << 31) + 5;
  const int64_t at4 = (int64_t(1) << 32) + 9;
  {
    TPosixFile raw;
    ASSERT_TRUE(raw.Open(f, TPosixFile::fmCreateReadWrite));
    ASSERT_EQ(raw.WriteAt("MARK", 4, at2), 4);
    ASSERT_EQ(raw.WriteAt("END!", 4, at4), 4);
  }
  TnxCacheFileProcessor p;
  p.SetCacheSize(1 << 20);
  ASSERT_TRUE(p.OpenForReading(f));
  EXPECT_EQ(p.FileSize(), at4 + 4);
  EXPECT_EQ(p.GetRecordCount(), (at4 + 4) / 16);
  int64_t skipped = 0;
  while (skipped < at2) {
    // Skip takes a 32-bit count, so the distance is covered in pieces of at most 2^30 bytes: two
    // full ones and then 5. The check that n is positive keeps a stuck skip from looping forever.
    int32_t n = p.Skip(static_cast<int32_t>(std::min<int64_t>(at2 - skipped, 1 << 30)));
    ASSERT_GT(n, 0);
    skipped += n;
  }
  char buf[4];
  ASSERT_EQ(p.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "MARK");
  EXPECT_EQ(p.FilePosition(), at2 + 4);

  // Appending past 4 GiB, and a region placed past 4 GiB.
  ASSERT_TRUE(p.Close());
  ASSERT_TRUE(p.OpenForWriting(f));
  // Opening for writing keeps the existing content; the seek to the old end makes the two bytes
  // extend the file.
  ASSERT_TRUE(p.Seek(at4 + 4, true));
  ASSERT_TRUE(p.Write("++", 2));
  ASSERT_TRUE(p.Close());
  EXPECT_EQ(GetFileSize64(f), at4 + 6);

  TnxMultiCacheWriter w;
  std::string g = dir.file("big.mf4");
  ASSERT_TRUE(w.CreateFile(g));
  TnxCacheObject* far = w.AddRegion(static_cast<uint64_t>(at4));
  w.SelectRegion(far);
  ASSERT_TRUE(w.WriteLongWord(0x01020304));
  // A region's position counts from the start of the file, not from the start of the region.
  EXPECT_EQ(far->CurrentPosition(), static_cast<uint64_t>(at4) + 4);
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(GetFileSize64(g), at4 + 4);
}

TEST(MultiCacheWriter, RegionsLandAtTheirOwnOffsets) {
  TempDir dir;
  std::string f = dir.file("m.bin");
  TnxMultiCacheWriter w;
  ASSERT_TRUE(w.CreateFile(f));
  TnxCacheObject* region0 = w.CurrentRegion();
  TnxCacheObject* region1 = w.AddRegion(100);
  EXPECT_EQ(w.CurrentRegion(), region0);  // a new region does not become current
  w.SelectRegion(region1);
  ASSERT_TRUE(w.WriteString("xyz"));
  w.SelectRegion(region0);
  ASSERT_TRUE(w.Write("ABCDE", 5));
  // Region 1 started at 100 and took 3 bytes; the 5 bytes written to region 0 do not move it.
  EXPECT_EQ(region1->CurrentPosition(), 103u);

  TnxMultiCacheWriter other;
  TnxCacheObject* foreign = other.AddRegion(0);
  // A region belonging to another writer is refused, and the current one stays selected.
  w.SelectRegion(foreign);
  EXPECT_EQ(w.CurrentRegion(), region0);

  ASSERT_TRUE(w.Close());
  std::string bytes = readAll(f);
  ASSERT_EQ(bytes.size(), 103u);
  EXPECT_EQ(bytes.substr(0, 5), "ABCDE");
  EXPECT_EQ(bytes.substr(100, 3), "xyz");
  EXPECT_FALSE(w.WriteString("late"));  // no current region after Close
}

TEST(MultiCacheWriter, PatchingAHeaderAndWritingLargeBlocks) {
  TempDir dir;
  std::string f = dir.file("p.bin");
  TnxMultiCacheWriter w;
  ASSERT_TRUE(w.CreateFile(f));
  TnxCacheObject* head = w.CurrentRegion();
  ASSERT_TRUE(head->WriteLongWord(0));  // placeholder
  TnxCacheObject* data = w.AddRegion(4);
  // Larger than a region's buffer, so it bypasses it. The word written just before is still
  // pending and must reach the file ahead of the block.
  std::string block = counting(static_cast<size_t>(w.RegionCacheSize()) * 2 + 3);
  ASSERT_TRUE(data->WriteWord(0xBEEF));
  ASSERT_TRUE(data->Write(block.data(), static_cast<int32_t>(block.size())));  // straight to the file
  ASSERT_TRUE(data->WriteWords({1, 2}));
  // Back to the header: overwrite the placeholder with the data size.
  ASSERT_TRUE(head->Flush());
  // The placeholder is flushed before the offset goes back to 0, so the next write replaces it in
  // the file.
  head->SetOffset(0);
  // The position includes the two words still in the buffer; minus the start at 4 it gives the
  // size of the data.
  ASSERT_TRUE(head->WriteLongWord(static_cast<uint32_t>(data->CurrentPosition() - 4)));
  // The pending words must be on disk before the tail region looks for the end of the file, or it
  // would land on their place.
  ASSERT_TRUE(w.FlushAll());
  TnxCacheObject* tail = w.AddRegion(0);
  tail->MoveToEnd();
  ASSERT_TRUE(tail->WriteLongWords({0xA1B2C3D4}));
  ASSERT_TRUE(w.Close());

  std::string bytes = readAll(f);
  const size_t dataSize = 2 + block.size() + 4;
  ASSERT_EQ(bytes.size(), 4 + dataSize + 4);
  // Only the two low bytes, low byte first, are compared, so the check needs a data size below
  // 65536.
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8, static_cast<int>(dataSize));
  EXPECT_EQ(bytes.substr(4, 2), "\xEF\xBE");
  EXPECT_EQ(bytes.substr(6, block.size()), block);
  // The length is given explicitly because the literal contains zero bytes.
  EXPECT_EQ(bytes.substr(6 + block.size(), 4), std::string("\x01\x00\x02\x00", 4));
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "\xD4\xC3\xB2\xA1");
}

// A region's first write a large piece (straight to the file), small ones
// after it (buffered); a released region takes nothing more.
TEST(MultiCacheWriter, ARegionFirstWrittenInALargePieceBuffersTheSmallOnesAfter) {
  TempDir dir;
  std::string f = dir.file("l.bin");
  TnxMultiCacheWriter w;
  ASSERT_TRUE(w.CreateFile(f));
  // Starts at 2 to leave room for the "<>" that is written last but comes first in the file.
  TnxCacheObject* data = w.AddRegion(2);
  std::string block = counting(static_cast<size_t>(w.RegionCacheSize()) + 1);
  ASSERT_TRUE(data->Write(block.data(), static_cast<int32_t>(block.size())));
  ASSERT_TRUE(data->WriteString("end"));
  ASSERT_TRUE(w.WriteString("<>"));
  TnxCacheObject* spare = w.AddRegion(0);
  ASSERT_TRUE(spare->Release());
  EXPECT_FALSE(spare->WriteString("x"));
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(readAll(f), "<>" + block + "end");
}
