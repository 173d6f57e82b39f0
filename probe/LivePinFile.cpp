/*
 * Joins the temporary files of live channels into one PIN file, built whole in memory before the
 * output is opened. Each channel is flushed, read back by name and appended, with its fixed record
 * block patched from the values the live object holds. The first channel alone contributes the
 * file header. The output is opened last, so a channel that cannot be read leaves an existing
 * target untouched.
 */
#include "probe/LivePinFile.h"

#include <cstring>

#include "formats/PinFileLayout.h"
#include "formats/TPinChannelLive.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"

namespace probe {

namespace {

bool ReadWhole(const std::string& name, std::vector<uint8_t>& bytes) {
  TPosixFile f;
  if (!f.Open(name, TPosixFile::fmOpenRead)) return false;
  const int64_t size = f.Size();
  if (size < 0) return false;
  bytes.resize(size_t(size));
  return f.Read(bytes.data(), bytes.size()) == size;
}

// Appends the channel record and samples of a live file, with the counts and
// limits the live channel kept in memory.
bool AppendChannel(const TPinChannelLive& live, std::vector<uint8_t>& out, bool withHeader) {
  using namespace pin_layout;
  std::vector<uint8_t> bytes;
  if (!ReadWhole(live.FileName(), bytes) || bytes.size() < kSignatureSize + 2) return false;
  uint16_t headerLength;
  std::memcpy(&headerLength, &bytes[kSignatureSize], 2);
  // Both length fields count their own two bytes: with a header length of 40 the record starts 40
  // bytes after the signature, not 42.
  const size_t recordStart = kSignatureSize + headerLength;
  if (bytes.size() < recordStart + 2) return false;
  if (withHeader) out.insert(out.end(), bytes.begin(), bytes.begin() + long(recordStart));
  uint16_t recordLength;
  std::memcpy(&recordLength, &bytes[recordStart], 2);
  if (bytes.size() < recordStart + recordLength) return false;
  std::vector<uint8_t> record(bytes.begin() + long(recordStart), bytes.begin() + long(recordStart + recordLength));
  // Skips the record length and two fields that each start with a length byte. With lengths 4 and
  // 2, the second length byte is at 7 and the fixed block at 2+1+4+1+2 = 10.
  const size_t fixedAt = 2 + 1 + record[2] + 1 + record[3 + record[2]];
  if (fixedAt + sizeof(TPinChannelFixed) > record.size()) return false;
  TPinChannelFixed f;
  std::memcpy(&f, &record[fixedAt], sizeof f);
  f.SampleCount = live.SampleCount;
  // With no samples both times are 0 and the cache is not touched.
  f.FirstTime = live.SampleCount ? live.Cache->Times[size_t(live.Cache->Oldest)] : 0;
  f.LastTime = live.SampleCount ? live.LastWrittenTime : 0;
  f.Statistics[0] = live.Minimum;
  f.Statistics[1] = live.Maximum;
  std::memcpy(&record[fixedAt], &f, sizeof f);
  out.insert(out.end(), record.begin(), record.end());
  // A negative record size counts as 0, since converting it to size_t would give a huge length.
  const size_t samples = size_t(live.RecordSize > 0 ? live.RecordSize : 0) * live.SampleCount;
  const size_t dataStart = recordStart + recordLength;
  if (bytes.size() < dataStart + samples) return false;
  out.insert(out.end(), bytes.begin() + long(dataStart), bytes.begin() + long(dataStart + samples));
  return true;
}

}  // namespace

bool WriteLivePinFile(const std::vector<TPinChannelLive*>& channels, const std::string& file, std::string& error) {
  error.clear();
  if (channels.empty()) {
    error = "cannot write " + file + ": no live channel to write";
    return false;
  }
  std::vector<uint8_t> bytes;
  for (size_t c = 0; c < channels.size(); ++c) {
    channels[c]->FlushStream();
    if (!AppendChannel(*channels[c], bytes, c == 0)) {
      error = "cannot write " + file + ": the temporary file of live channel " + std::to_string(c + 1) + " (" +
              channels[c]->FileName() + ") cannot be read back";
      return false;
    }
  }
  TPosixFile f;
  if (!f.Open(file, TPosixFile::fmReplace)) {
    error = WithOpenFailure("cannot create the PIN file", file);
    return false;
  }
  // Close is part of the test because a write error may surface only then.
  if (f.Write(bytes.data(), bytes.size()) != int64_t(bytes.size()) || !f.Close()) {
    error = WithWriteFailureCause("cannot write the PIN file " + file);
    return false;
  }
  return true;
}

}  // namespace probe
