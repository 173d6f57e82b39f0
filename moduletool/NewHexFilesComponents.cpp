#include "moduletool/NewHexFilesComponents.h"

#include <sys/stat.h>
#include <algorithm>
#include <cmath>

#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/HexDigits.h"

namespace qdek::moduletool {

// ---------------------------------------------------------------- sources

TFileProcess::TFileProcess(const std::string& fileName, Mode mode) : fileName_(fileName) {
  if (mode == Read) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (!in_.Open(fileName, TPosixFile::fmOpenRead)) return;
    // Sizes above 4 GiB are far beyond any firmware file; the percentage only
    // needs to stay sensible.
    sourceSize_ = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    buffer_.resize(BufferSize);
  } else {
    if (!out_.Open(fileName, TPosixFile::fmReplace)) openFailure_ = OpenFailureCause();
    buffer_.reserve(BufferSize + 1);
  }
}

uint8_t TFileProcess::ReadByte() {
  if (end_ || !in_.IsOpen()) {
    end_ = true;
    return 0xFF;
  }
  if (pos_ >= fill_) {
    const int64_t n = in_.Read(buffer_.data(), BufferSize);
    fill_ = n > 0 ? static_cast<size_t>(n) : 0;
    pos_ = 0;
    if (fill_ == 0) {
      end_ = true;
      if (in_.ReadFailed()) readFailure_ = ReadFailureMessage(fileName_);
      return 0xFF;
    }
  }
  ++bytesRead_;
  return buffer_[pos_++];
}

bool TFileProcess::WriteByte(uint8_t value) {
  if (!out_.IsOpen()) return false;
  if (bytesWritten_ > WriteLimit) {
    error_ = "Saved over " + std::to_string(WriteLimit) + " bytes.";
    return false;
  }
  buffer_.push_back(value);
  ++bytesWritten_;
  if (buffer_.size() > BufferSize) return Flush();
  return true;
}

bool TFileProcess::Flush() {
  if (!out_.IsOpen()) return false;
  const bool written = out_.Write(buffer_.data(), buffer_.size()) == static_cast<int64_t>(buffer_.size());
  buffer_.clear();
  if (!written && error_.empty()) error_ = "Error in saving Intel file";
  return written;
}

bool TFileProcess::Commit() { return Flush() && out_.Close(); }

TStreamProcess::TStreamProcess(std::istream& stream) : stream_(stream) {
  auto here = stream_.tellg();
  if (here >= 0) {
    stream_.seekg(0, std::ios::end);
    auto end = stream_.tellg();
    stream_.seekg(here);
    if (end > here) sourceSize_ = static_cast<uint32_t>(std::min<std::streamoff>(end - here, 0xFFFFFFFF));
  }
}

uint8_t TStreamProcess::ReadByte() {
  if (end_) return 0xFF;
  char c;
  if (!stream_.get(c)) {
    end_ = true;
    if (stream_.bad()) readFailure_ = "The data cannot be read.";
    return 0xFF;
  }
  ++bytesRead_;
  return static_cast<uint8_t>(c);
}

// ---------------------------------------------------------------- image

int TByteCollection::findBlock(uint32_t address) const {
  if (lastHit_ >= 0 && lastHit_ < static_cast<int>(blocks_.size())) {
    const auto& b = blocks_[static_cast<size_t>(lastHit_)];
    if (address >= b.StartAddress && address <= b.EndAddress) return lastHit_;
  }
  // Blocks are sorted and disjoint: the candidate is the last one starting at
  // or below the address.
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), address,
                             [](uint32_t a, const TByteBlock& b) { return a < b.StartAddress; });
  if (it == blocks_.begin()) return -1;
  --it;
  if (address > it->EndAddress) return -1;
  lastHit_ = static_cast<int>(it - blocks_.begin());
  return lastHit_;
}

bool TByteCollection::AddByte(uint32_t address, uint8_t value) {
  int held = findBlock(address);
  if (held >= 0) {
    auto& b = blocks_[static_cast<size_t>(held)];
    b.Data[address - b.StartAddress] = value;
    current_ = held;
    return true;
  }
  int before = address > 0 ? findBlock(address - 1) : -1;
  if (before >= 0 && blocks_[static_cast<size_t>(before)].EndAddress == address - 1) {
    // The buffer grows by halves of what it holds, so a long run is copied
    // a few times only and a short one keeps little room it never uses.
    auto& b = blocks_[static_cast<size_t>(before)];
    b.Data.push_back(value);
    b.EndAddress = address;
    current_ = before;
  } else {
    TByteBlock b;
    b.StartAddress = b.EndAddress = address;
    b.Data.push_back(value);
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), address,
                               [](uint32_t a, const TByteBlock& x) { return a < x.StartAddress; });
    current_ = static_cast<int>(blocks_.insert(it, std::move(b)) - blocks_.begin());
    lastHit_ = -1;
  }
  ++count_;
  if (count_ == 1 || address > maxAddress_) maxAddress_ = address;
  return true;
}

bool TByteCollection::GetByte(uint32_t address, uint8_t& value) const {
  int i = findBlock(address);
  if (i < 0) return false;
  const auto& b = blocks_[static_cast<size_t>(i)];
  value = b.Data[address - b.StartAddress];
  return true;
}

bool TByteCollection::FirstBlock() { return SelectBlock(0); }
bool TByteCollection::LastBlock() { return SelectBlock(BlockCount() - 1); }
bool TByteCollection::NextBlock() {
  if (current_ < 0) return false;
  return SelectBlock(current_ + 1);
}

bool TByteCollection::SelectBlock(int index) {
  if (index < 0 || index >= BlockCount()) return false;
  current_ = index;
  return true;
}

void TByteCollection::Clear() {
  blocks_.clear();
  count_ = 0;
  maxAddress_ = 0;
  current_ = -1;
  lastHit_ = -1;
}

// ---------------------------------------------------------------- reader

namespace {

struct LoadError {
  std::string text;
  // The failure texts of the format's own table stand as they are; the
  // program's own refusals name the line.
  bool named = false;
};

// One byte as two hexadecimal characters. A source that ends gives endText,
// characters that are not hexadecimal give badText (or, without one, the
// number parser's own complaint naming the characters).
uint8_t readHexByte(TMemProcess& src, const char* endText, const char* badText) {
  uint8_t a = src.ReadByte();
  if (src.AtEnd()) throw LoadError{endText, true};
  uint8_t b = src.ReadByte();
  if (src.AtEnd()) throw LoadError{endText, true};
  const int hi = HexDigitValue(char(a)), lo = HexDigitValue(char(b));
  if (hi < 0 || lo < 0) {
    if (badText) throw LoadError{badText, true};
    throw LoadError{"'" + std::string{char(a), char(b)} + "' is not a valid hexadecimal number"};
  }
  return static_cast<uint8_t>(hi * 16 + lo);
}

}  // namespace

bool TNewIntelFile::LoadFromFile(const std::string& fileName, TByteCollection& image) {
  error_.clear();
  warning_.clear();
  errorLine_ = 0;
  missingEndLine_ = 0;
  endRecordLine_ = 0;
  recordAfterEndLine_ = 0;
  // A folder, FIFO or device is named as what it is; only a missing file is
  // "not found".
  const std::string problem = FileReadProblem(fileName);
  if (!problem.empty() && problem != "File does not exist.") {
    error_ = "File \"" + ExtractFileName(fileName) + "\" cannot be opened: " + problem + ".";
    return false;
  }
  TFileProcess source(fileName, TFileProcess::Read);
  if (!source.ok()) {
    error_ = "File not found!";
    return false;
  }
  return load(source, image);
}

bool TNewIntelFile::LoadFromStream(std::istream& stream, TByteCollection& image) {
  error_.clear();
  warning_.clear();
  errorLine_ = 0;
  missingEndLine_ = 0;
  endRecordLine_ = 0;
  recordAfterEndLine_ = 0;
  TStreamProcess source(stream);
  return load(source, image);
}

bool TNewIntelFile::load(TMemProcess& src, TByteCollection& image) {
  bool cancel = false;
  int lastPercent = 100;
  uint32_t highest = 0;
  if (OnBeforeReadFile) OnBeforeReadFile(cancel);
  if (src.SourceSize() == 0 || cancel) return false;

  uint32_t segment = 0, upper = 0;
  uint32_t line = 1;        // named in the error text
  uint32_t recordLine = 0;  // the line of the last record begun
  bool first = true;
  bool endRecord = false;
  // A line that holds no record and is not blank (text put in the file)
  // would leave a hole in the image: the file is refused.
  bool recordOnLine = false;
  uint8_t prev = 0;
  try {
    for (;;) {
      uint8_t c = src.ReadByte();
      if (src.AtEnd()) break;
      if (c == '\n') {
        ++line;
        recordOnLine = false;
      }
      const bool starts = c == ':' && (first || prev == '\n');
      first = false;
      prev = c;
      if (!starts) {
        if (!recordOnLine && c != ' ' && c != '\t' && c != '\r' && c != '\n')
          throw LoadError{"The line is not a record."};
        continue;
      }
      recordOnLine = true;
      recordLine = line;

      int percent = static_cast<int>(
          std::min(100.0, std::nearbyint(100.0 * static_cast<double>(src.BytesRead()) / src.SourceSize())));
      if (percent != lastPercent) {
        lastPercent = percent;
        if (OnProgressChange) OnProgressChange(percent, "Reading from File", cancel);
        if (cancel) break;
      }

      const uint8_t length =
          readHexByte(src, "Error in reading record length field.", "Error in reading record length field.");
      const uint8_t addrHi = readHexByte(src, "Error in address making.", "Error in determining address.");
      const uint8_t addrLo = readHexByte(src, "Error in address making.", "Error in determining address.");
      const uint8_t type = readHexByte(src, "Error in record type.", "Error in reading record type.");
      uint32_t sum = length + addrHi + addrLo + type;
      // Wide enough that an address past 4 GiB shows instead of wrapping
      // onto the start of memory.
      uint64_t address = ((addrHi << 8) | addrLo) + 16ull * segment + 65536ull * upper;
      bool endOfFile = false;

      switch (type) {
        case 0x00:
          for (int i = 0; i < length; ++i) {
            uint8_t value = readHexByte(src, "Error in reading data field.", nullptr);
            sum += value;
            if (address > 0xFFFFFFFFull) throw LoadError{"Record address is beyond 4 GiB."};
            bool skip = false;
            if (OnAfterReadByte) OnAfterReadByte(static_cast<uint32_t>(address), skip, value);
            if (skip) continue;
            // Two records that give one address different bytes leave no
            // way to tell which the module needs: the file is refused.
            uint8_t held = 0;
            if (image.GetByte(static_cast<uint32_t>(address), held) && held != value)
              throw LoadError{"Address 0x" + IntToHex(static_cast<uint32_t>(address), 8) +
                              " is given different data by two records."};
            image.AddByte(static_cast<uint32_t>(address), value);
            if (address > highest) highest = static_cast<uint32_t>(address);
            ++address;
          }
          break;
        case 0x01:
          endOfFile = true;
          break;
        case 0x02:
        case 0x04: {
          // Exactly two data bytes, high byte first, whatever the length says.
          uint8_t hi = readHexByte(src, "Error in reading data field.", nullptr);
          uint8_t lo = readHexByte(src, "Error in reading data field.", nullptr);
          sum += hi + lo;
          (type == 0x02 ? segment : upper) = (hi << 8) | lo;
          break;
        }
        case 0x05:
          for (int i = 0; i < length; ++i) sum += readHexByte(src, "Error in reading data field.", nullptr);
          break;
        default:
          throw LoadError{"Error in determining record type.   " + std::to_string(type), true};
      }

      const uint8_t checksum = readHexByte(src, "Error in reading cheksum.", nullptr);
      prev = 0;
      if (checksum != ((256 - (sum & 0xFF)) & 0xFF)) {
        bool ignored = false;
        if (OnCheckSumErrorEvent) OnCheckSumErrorEvent(ignored);
        // A corrupt record is never patched over with fill bytes: flashing an
        // image with holes where code should be bricks the module.
        throw LoadError{"Error in record checksum."};
      }
      if (endOfFile) {
        endRecord = true;
        break;
      }
    }
  } catch (const LoadError& e) {
    // A failed read is neither the end of the file nor bad content.
    if (!src.ReadFailure().empty()) {
      error_ = src.ReadFailure();
      return false;
    }
    error_ = e.text.empty() || e.named ? e.text : e.text + " (line " + std::to_string(line) + ")";
    errorLine_ = static_cast<int32_t>(line);
    return false;
  }
  if (cancel) return false;
  if (endRecord) {
    // The load ends at the end record; what follows it is read only to
    // see whether a record stands there: a file whose end record came
    // before the rest of its records would flash only its first part.
    endRecordLine_ = static_cast<int32_t>(recordLine);
    uint8_t before = 0;
    for (;;) {
      const uint8_t c = src.ReadByte();
      if (src.AtEnd()) break;
      if (c == '\n') {
        ++line;
      } else if (c == ':' && before == '\n') {
        recordAfterEndLine_ = static_cast<int32_t>(line);
        warning_ = "The end-of-file record at line " + std::to_string(endRecordLine_) +
                   " stands before the record at line " + std::to_string(line) + ": the records after line " +
                   std::to_string(endRecordLine_) + " are not part of the image.";
        break;
      }
      before = c;
    }
  }
  if (!src.ReadFailure().empty()) {
    error_ = src.ReadFailure();
    warning_.clear();
    return false;
  }
  if (!endRecord) {
    missingEndLine_ = static_cast<int32_t>(recordLine > 0 ? recordLine : line);
    warning_ = "The file ends without its end-of-file record (line " + std::to_string(missingEndLine_) +
               "): it may be cut, and the image may be partial.";
  }
  uint32_t consumed = static_cast<uint32_t>(src.BytesRead());
  if (OnAfterReadFile) OnAfterReadFile(consumed);
  return true;
}

// ---------------------------------------------------------------- writer

bool TNewIntelFile::SaveToFile(const std::string& fileName, const TByteCollection& image) {
  error_.clear();
  bool cancel = false;
  if (OnBeforeSaveFile) OnBeforeSaveFile(cancel);
  if (image.Empty()) error_ = "The image holds no data to save.";
  if (cancel || image.Empty()) return false;
  TFileProcess sink(fileName, TFileProcess::Write);
  // The file and the cause stand beside the message.
  if (!sink.ok()) {
    error_ = "Error in saving Intel file (" + fileName + ": " + sink.openFailure() + ")";
    return false;
  }
  bool ok = save(sink, image) && sink.Commit();
  if (!ok && error_.empty()) {
    const std::string cause = WriteFailureCause();
    error_ = (sink.error().empty() ? std::string("Error in saving Intel file") : sink.error()) + " (" + fileName +
             (cause.empty() ? std::string() : ": " + cause) + ")";
  }
  return ok;
}

bool TNewIntelFile::save(TMemProcess& sink, const TByteCollection& image) {
  static const char digits[] = "0123456789ABCDEF";
  uint32_t characters = 0;
  auto put = [&](char ch) {
    if (!sink.WriteByte(static_cast<uint8_t>(ch))) throw LoadError{};
    ++characters;
  };
  auto record = [&](uint16_t offset, uint8_t type, const uint8_t* data, size_t n) {
    uint32_t sum = static_cast<uint32_t>(n) + (offset >> 8) + (offset & 0xFF) + type;
    auto byte = [&](uint8_t b) {
      put(digits[b >> 4]);
      put(digits[b & 15]);
    };
    put(':');
    byte(static_cast<uint8_t>(n));
    byte(static_cast<uint8_t>(offset >> 8));
    byte(static_cast<uint8_t>(offset & 0xFF));
    byte(type);
    for (size_t i = 0; i < n; ++i) {
      sum += data[i];
      byte(data[i]);
    }
    byte(static_cast<uint8_t>((256 - (sum & 0xFF)) & 0xFF));
    put('\r');
    put('\n');
  };

  try {
    const uint64_t last = image.MaxAddress();
    const uint64_t first = image.Block(0).StartAddress;
    const double span = static_cast<double>(last - first + 1);
    uint64_t addr = first;
    int64_t page = -1;
    int lastPercent = -1;
    bool cancel = false;
    std::vector<uint8_t> data;
    while (addr <= last && !cancel) {
      data.clear();
      uint64_t start = addr;
      bool exhausted = false;
      while (!cancel) {
        const uint64_t limit = std::min({last + 1, start + RecordLength, (start | 0xFFFF) + 1});
        if (addr >= limit) break;
        uint8_t value = 0;
        const bool present = image.GetByte(static_cast<uint32_t>(addr), value);
        bool skip = !present;
        if (present && OnBeforeSaveByte) OnBeforeSaveByte(static_cast<uint32_t>(addr), skip, value, cancel);
        if (cancel) break;
        if (!skip) {
          data.push_back(value);
          ++addr;
          continue;
        }
        if (!data.empty()) break;
        // Nothing collected yet: move on to where the next bytes are.
        if (present) {
          ++addr;
        } else {
          int next = -1;
          for (int i = 0; i < image.BlockCount(); ++i)
            if (image.Block(i).StartAddress > addr) {
              next = i;
              break;
            }
          if (next < 0) {
            exhausted = true;
            break;
          }
          addr = image.Block(next).StartAddress;
        }
        start = addr;
      }
      if (exhausted || cancel || data.empty()) break;

      const int64_t recordPage = static_cast<int64_t>(start >> 16);
      if (recordPage != page) {
        page = recordPage;
        const uint8_t p[2] = {static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page & 0xFF)};
        record(0, 0x04, p, 2);
      }
      record(static_cast<uint16_t>(start & 0xFFFF), 0x00, data.data(), data.size());

      int percent = static_cast<int>(std::min(100.0, std::nearbyint(100.0 * static_cast<double>(addr - first) / span)));
      if (percent != lastPercent) {
        lastPercent = percent;
        if (OnProgressChange) OnProgressChange(percent, "Saving to File", cancel);
      }
    }
    // A save stopped by the user is not a complete file.
    if (cancel) return false;
    record(0, 0x01, nullptr, 0);
    if (!sink.Flush()) throw LoadError{};
  } catch (const LoadError&) {
    return false;
  }
  if (OnAfterSaveFile) OnAfterSaveFile(characters);
  return true;
}

}  // namespace qdek::moduletool
