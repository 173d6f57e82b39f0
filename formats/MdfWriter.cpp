#include "formats/MdfWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "formats/MdfConversion.h"
#include "formats/MdfRecordBlock.h"
#include "formats/MdfReport.h"
#include "formats/MdfSignalSet.h"
#include "formats/TXmlTextWriter.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/TextEncoding.h"

namespace {

struct Bytes {
  std::vector<uint8_t> b;
  void U8(uint8_t v) { b.push_back(v); }
  void U16(uint16_t v) {
    U8(v & 0xFF);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    U64(bits);
  }
  void Text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
  void Zeros(size_t n) { b.insert(b.end(), n, 0); }
};

// XML 1.0 text: markup characters escaped, control characters XML cannot carry dropped.
std::string XmlEscape(const std::string& s) { return TXmlTextWriter::Escape(s); }

uint8_t Mdf4DataType(uint8_t internal) {
  switch (internal) {
    case 1:
    case 14:
      return 0;
    case 2:
    case 15:
      return 2;
    case 3:
    case 4:
    case 16:
    case 17:
      return 4;
    case 8:
      return 6;
    case 10:
      return 1;
    case 11:
      return 3;
    case 12:
    case 13:
      return 5;
    default:
      return 10;  // VAX floats have no counterpart: their bytes are kept as a byte array
  }
}

// Start offset in bits of a channel in a written record (after the 8 time bytes when added).
uint32_t StartBits(const TmdfCN& c, bool timeAdded) {
  return c.bitShift + 8u * (c.additionalOffset + (timeAdded ? 8u : 0u));
}

constexpr double kUnixEpochDays = 25569.0;

}  // namespace

TMDFWriter::TMDFWriter() {
  SetAuthor("");
  SetOrganization("");
  SetProject("");
  SetSubject("");
  SetTimerIdentification("");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  SetTimeZone(static_cast<int>(local.tm_gmtoff / 60) - (local.tm_isdst > 0 ? 60 : 0), local.tm_isdst > 0);
  Now = [] {
    std::timespec ts{};
    std::timespec_get(&ts, TIME_UTC);
    std::tm lt{};
    localtime_r(&ts.tv_sec, &lt);
    return kUnixEpochDays + (static_cast<double>(ts.tv_sec) + lt.tm_gmtoff) / 86400.0;
  };
}

TMDFWriter::~TMDFWriter() { Discard(); }

void TMDFWriter::Discard() {
  // A file that no write operation finished is not left behind.
  file_.Discard();
}

void TMDFWriter::SetTimeZone(int standardOffsetMinutes, bool daylightSaving) {
  standardOffsetMinutes_ = standardOffsetMinutes;
  DaylightTime = daylightSaving;
}

void TMDFWriter::SetProgramIdentifier(const std::string& value) { programIdentifier_ = Blanks(value, 8); }

std::string TMDFWriter::Blanks(const std::string& value, size_t width) {
  // Characters, not bytes: a character of several UTF-8 bytes is one byte in
  // an MDF 3 file.
  std::string s = FirstCharacters(value, width);
  s.append(width - std::min(Utf8Length(s), width), ' ');
  return s;
}

namespace {

// A fixed-width text field of an MDF 3 block: single-byte, blank-padded.
std::string SingleByteField(const std::string& text, size_t width) {
  std::string s = Utf8ToMdf3Text(text);
  s.resize(width, ' ');
  return s;
}

}  // namespace

void TMDFWriter::PadString(std::string& s, size_t width) {
  if (width == 0) {
    s.clear();
    return;
  }
  s = s.substr(0, width - 1);
  s.resize(width, '\0');
}

uint64_t TMDFWriter::Mdf3TimeStamp(double localTime) const {
  double seconds = std::nearbyint((localTime - kUnixEpochDays) * 86400.0);
  int64_t ns = static_cast<int64_t>(seconds) * 1000000000LL;
  if (DaylightTime) ns -= 3600000000000LL;
  return static_cast<uint64_t>(ns);
}

uint64_t TMDFWriter::Mdf4TimeStamp(double localTime) const {
  double seconds = std::nearbyint((localTime - kUnixEpochDays) * 86400.0);
  int64_t utc = static_cast<int64_t>(seconds) - 60LL * (standardOffsetMinutes_ + (DaylightTime ? 60 : 0));
  return static_cast<uint64_t>(utc * 1000000000LL);
}

// ---------------------------------------------------------------- file

bool TMDFWriter::Open(const std::string& fileName) {
  // The file appears under its name only when it was written completely.
  if (!file_.Open(fileName, TPosixFile::fmReplace)) return false;
  fileName_ = fileName;
  end_ = 0;
  failed_ = false;
  buffer_.clear();
  lastProgress_ = -1;
  return true;
}

bool TMDFWriter::WriteAt(int64_t position, const void* data, size_t count) {
  if (!file_.IsOpen()) return false;
  if (file_.WriteAt(data, count, position) != static_cast<int64_t>(count)) {
    failed_ = true;
    return false;
  }
  return true;
}

bool TMDFWriter::FlushBuffer() {
  if (buffer_.empty()) return !failed_;
  bool ok = WriteAt(end_, buffer_.data(), buffer_.size());
  end_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
  return ok;
}

bool TMDFWriter::Append(const void* data, size_t count) {
  FlushBuffer();
  bool ok = WriteAt(end_, data, count);
  end_ += static_cast<int64_t>(count);
  return ok;
}

bool TMDFWriter::BufferedWrite(const void* data, size_t count) {
  bool ok = true;
  if (buffer_.size() + count > CacheSize) ok = FlushBuffer();
  if (count > CacheSize) {
    ok = WriteAt(end_, data, count) && ok;
    end_ += static_cast<int64_t>(count);
    return ok;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  buffer_.insert(buffer_.end(), p, p + count);
  return ok;
}

bool TMDFWriter::PatchU16(int64_t position, uint16_t value) {
  FlushBuffer();
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return WriteAt(position, b, 2);
}

bool TMDFWriter::PatchU32(int64_t position, uint32_t value) {
  FlushBuffer();
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  return WriteAt(position, b, 4);
}

bool TMDFWriter::PatchU64(int64_t position, uint64_t value) {
  FlushBuffer();
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  return WriteAt(position, b, 8);
}

bool TMDFWriter::Finish(bool success) {
  if (!file_.IsOpen()) return false;
  FlushBuffer();
  success = success && !failed_;
  if (!success)
    file_.Discard();
  else if (!file_.Close())
    success = false;
  if (!success)
    MdfError(WithWriteFailureCause("File " + fileName_ + " cannot be written") + ". The incomplete file is removed.");
  return success;
}

void TMDFWriter::CloseFile() {
  if (file_.IsOpen()) Finish(true);
}

void TMDFWriter::Clear() {
  Discard();
  DataGroups.clear();
  timeChannel_.reset();
}

bool TMDFWriter::CreateFile(const std::string& fileName) {
  TFailureScope failure(lastFailure_);
  Clear();
  if (!Open(fileName)) {
    MdfError(WithOpenFailure("File cannot be created.", fileName));
    return false;
  }
  WriteIdAndHeader();
  return true;
}

void TMDFWriter::WriteIdAndHeader() {
  Bytes id;
  id.Text("MDF     ");
  std::string format = std::to_string(fileVersion_ / 100) + "." + std::to_string(fileVersion_ % 100 / 10) +
                       std::to_string(fileVersion_ % 10);
  id.Text(Blanks(format, 8));
  id.Text(SingleByteField(programIdentifier_, 8));
  id.U16(0);
  id.U16(0);
  id.U16(fileVersion_);
  id.Zeros(34);
  Append(id.b);

  const bool v320 = fileVersion_ >= 320;
  Bytes hd;
  hd.Text("HD");
  hd.U16(v320 ? 208 : 164);
  hd.U32(0);
  hd.U32(0);
  hd.U32(0);
  hd.U16(0);
  // The fixed forms "DD:MM:YYYY" and "HH:MM:SS", whatever the date.
  std::string date = FormatDateTime("dd:mm:yyyy", RecordingTime);
  std::string time = FormatDateTime("hh:nn:ss", RecordingTime);
  date.resize(10, ' ');
  time.resize(8, ' ');
  hd.Text(date);
  hd.Text(time);
  hd.Text(SingleByteField(author_, 32));
  hd.Text(SingleByteField(organization_, 32));
  hd.Text(SingleByteField(project_, 32));
  hd.Text(SingleByteField(subject_, 32));
  if (v320) {
    hd.U64(Mdf3TimeStamp(RecordingTime));
    hd.U16(static_cast<uint16_t>(UTCTimeOffset()));
    static const uint16_t kQuality[] = {65535, 0, 10, 16};
    hd.U16(kQuality[TimerType]);
    hd.Text(SingleByteField(timerIdentification_, 32));
  }
  Append(hd.b);
  WriteTextBlock(72, Comment);
  if (!ProgramData.empty()) WriteProgramBlock(76, ProgramData);
}

uint32_t TMDFWriter::WriteTextBlock(int64_t linkOffset, const std::string& text) {
  const std::string t = Utf8ToMdf3Text(Trim(text));
  if (t.empty() || !file_.IsOpen()) return 0;
  FlushBuffer();
  uint32_t at = static_cast<uint32_t>(end_);
  Bytes b;
  b.Text("TX");
  b.U16(static_cast<uint16_t>(std::min<size_t>(t.size() + 5, 65535)));
  b.Text(t.substr(0, 65530));
  b.U8(0);
  Append(b.b);
  if (linkOffset != 0) PatchU32(linkOffset, at);
  return at;
}

uint32_t TMDFWriter::WriteProgramBlock(int64_t linkOffset, const std::string& data) {
  if (data.empty() || !file_.IsOpen()) return 0;
  FlushBuffer();
  uint32_t at = static_cast<uint32_t>(end_);
  Bytes b;
  b.Text("PR");
  b.U16(static_cast<uint16_t>(std::min<size_t>(data.size() + 4, 65535)));
  b.Text(data.substr(0, 65531));
  Append(b.b);
  if (linkOffset != 0) PatchU32(linkOffset, at);
  return at;
}

void TMDFWriter::ReportProgress(int progress) {
  if (progress > lastProgress_) {
    lastProgress_ = progress;
    if (OnProgressChange) OnProgressChange(progress);
  }
}

// ---------------------------------------------------------------- description

TmdfCN* TMDFWriter::Place(std::unique_ptr<TmdfCN> channel, const TmdfCN& timing, int32_t groupId,
                          const TmdfTR* sourceTrigger) {
  TmdfCG* target = nullptr;
  // A group of the same timing and trigger.
  for (auto& dg : DataGroups) {
    TmdfCG& cg = *dg->groups.front();
    if (cg.channels.empty()) continue;
    const TmdfCN& first = *cg.channels.front();
    bool same = false;
    if (CombineSignals == mdfcsLogic)
      same = SameMdfChannelTiming(first, timing);
    else if (CombineSignals == mdfcsGroup && groupId > 0)
      same = first.groupId == groupId;
    // A record holds at most 65535 bytes with the added time.
    if (same && cg.recordSize + channel->byteCount + 8u <= 65535u) {
      target = &cg;
      break;
    }
  }
  TmdfCN* placed = channel.get();
  // A channel added to an existing group.
  if (target) {
    channel->additionalOffset = target->recordSize;
    channel->parent = target;
    target->recordSize = static_cast<uint16_t>(target->recordSize + channel->byteCount);
    target->channels.push_back(std::move(channel));
    ++target->channelCount;
    return placed;
  }
  // Or a new data group of its own.
  auto dg = std::make_unique<TmdfDG>(nullptr, this, 0, nullptr, nullptr);
  auto cg = std::make_unique<TmdfCG>(nullptr, this, 0, dg.get());
  if (sourceTrigger) dg->trigger = sourceTrigger->Copy(this, dg.get(), 0);
  channel->additionalOffset = 0;
  channel->parent = cg.get();
  cg->recordSize = channel->byteCount;
  cg->commentText = std::to_string(static_cast<long long>(std::nearbyint(channel->samplingRate * 1000))) +
                    "ms sampling rate synchronized.";
  cg->channels.push_back(std::move(channel));
  cg->channelCount = 1;
  dg->cgCount = 1;
  dg->groups.push_back(std::move(cg));
  DataGroups.push_back(std::move(dg));
  return placed;
}

TmdfCN* TMDFWriter::AddSignal(const std::string& shortName, const std::string& longName, const std::string& displayName,
                              const std::string& description, const std::string& comment, uint8_t channelKind,
                              uint8_t startBit, uint16_t bitCount, uint16_t byteCount, uint8_t dataType,
                              double sampleRate, bool rangeValid, double minimum, double maximum, int32_t groupId) {
  auto c = std::make_unique<TmdfCN>(nullptr, this, 0, nullptr);
  c->shortName = shortName;
  c->longNameText = longName;
  c->displayNameText = displayName;
  c->description = description;
  c->commentText = comment;
  c->kind = channelKind;
  c->bitShift = startBit;
  c->bitCount = bitCount;
  c->byteCount = byteCount;
  c->dataType = dataType;
  c->rawKind = dataType;
  c->samplingRate = sampleRate;
  c->rangeValid = rangeValid ? 0xFFFF : 0;
  c->minimum = minimum;
  c->maximum = maximum;
  c->groupId = groupId;
  c->name = longName.empty() ? shortName : longName;
  TmdfCN& timing = *c;
  return Place(std::move(c), timing, groupId, nullptr);
}

TmdfCN* TMDFWriter::AddChannelCopy(TmdfCN& channel) {
  auto copy = channel.Copy(this, nullptr, 0);
  copy->source = &channel;
  copy->bitShift = static_cast<uint8_t>(channel.startOffset % 8);
  TmdfDG* sourceGroup = channel.DataGroup();
  return Place(std::move(copy), channel, channel.groupId, sourceGroup ? sourceGroup->trigger.get() : nullptr);
}

std::unique_ptr<TmdfCN> TMDFWriter::MakeTimeChannel() const {
  auto t = std::make_unique<TmdfCN>(nullptr, nullptr, 0, nullptr);
  t->kind = 1;
  t->shortName = "time";
  t->name = "time";
  t->description = "Virtual timer";
  t->bitCount = 64;
  t->byteCount = 8;
  t->dataType = mdfDouble;
  return t;
}

// ---------------------------------------------------------------- MDF 3 blocks

uint32_t TMDFWriter::WriteChannelBlock(TmdfCN& c, uint32_t next, uint16_t additionalBytes) {
  const bool v320 = fileVersion_ >= 320;
  uint32_t cc = 0, ce = 0;
  if (c.conversion && !c.conversion->writeBytes.empty()) {
    std::vector<uint8_t> bytes = c.conversion->writeBytes;
    // A copied range table gets its texts written anew in this file.
    const auto& texts = c.conversion->rangeTexts;
    for (size_t i = 0; i < texts.size() && 46 + 20 * i + 20 <= bytes.size(); ++i) {
      uint32_t link = WriteTextBlock(0, texts[i]);
      for (int k = 0; k < 4; ++k) bytes[46 + 20 * i + 16 + k] = static_cast<uint8_t>(link >> (8 * k));
    }
    FlushBuffer();
    cc = static_cast<uint32_t>(end_);
    Append(bytes);
  }
  if (v320 && c.extension && !c.extension->writeBytes.empty()) {
    FlushBuffer();
    ce = static_cast<uint32_t>(end_);
    Append(c.extension->writeBytes);
  }
  // Dependency blocks name channels by their place in the source file; copied
  // verbatim they would point anywhere in this one, so none is written.
  uint32_t comment = WriteTextBlock(0, c.commentText);
  uint32_t longName = WriteTextBlock(0, c.longNameText);
  uint32_t displayName = WriteTextBlock(0, c.displayNameText);
  Bytes b;
  b.Text("CN");
  b.U16(228);
  b.U32(next);
  b.U32(cc);
  b.U32(ce);
  b.U32(0);
  b.U32(comment);
  b.U16(c.kind == 1 ? 1 : 0);
  std::string s = Utf8ToMdf3Text(c.shortName);
  PadString(s, 32);
  b.Text(s);
  std::string d = Utf8ToMdf3Text(c.description);
  PadString(d, 128);
  b.Text(d);
  b.U16(static_cast<uint16_t>(c.startOffset));
  b.U16(c.bitCount);
  b.U16(static_cast<uint16_t>(c.dataType > 0 ? c.dataType - 1 : 0));
  b.U16(c.rangeValid ? 65535 : 0);
  b.F64(c.minimum);
  b.F64(c.maximum);
  b.F64(c.samplingRate);
  b.U32(longName);
  b.U32(displayName);
  b.U16(additionalBytes);
  FlushBuffer();
  uint32_t at = static_cast<uint32_t>(end_);
  Append(b.b);
  c.link = at;
  return at;
}

void TMDFWriter::WriteChannelChain(TmdfCG& group, bool addTime) {
  uint32_t next = 0;
  for (size_t i = group.channels.size(); i-- > 0;) {
    TmdfCN& c = *group.channels[i];
    // A channel whose bit position does not fit the start offset gives its
    // byte position as the additional byte offset.
    const uint32_t bits = StartBits(c, addTime);
    if (bits <= 0xFFFF) {
      c.startOffset = static_cast<uint16_t>(bits);
      next = WriteChannelBlock(c, next, 0);
    } else {
      c.startOffset = c.bitShift;
      next = WriteChannelBlock(c, next, static_cast<uint16_t>(c.additionalOffset + (addTime ? 8u : 0u)));
    }
  }
  if (addTime) {
    TmdfCN& t = *timeChannel_;
    t.samplingRate = group.channels.empty() ? 0.001 : group.channels.front()->samplingRate;
    t.startOffset = 0;
    next = WriteChannelBlock(t, next, 0);
  }
  group.firstCN = next;
}

uint32_t TMDFWriter::WriteChannelGroupBlock(TmdfCG& group) {
  uint32_t comment = WriteTextBlock(0, group.commentText);
  Bytes b;
  b.Text("CG");
  b.U16(26);
  b.U32(0);
  b.U32(group.firstCN);
  b.U32(comment);
  b.U16(0);
  b.U16(group.channelCount);
  b.U16(group.recordSize);
  b.U32(group.recordCount);
  FlushBuffer();
  uint32_t at = static_cast<uint32_t>(end_);
  Append(b.b);
  return at;
}

uint32_t TMDFWriter::WriteDataGroupBlock(TmdfDG& group, uint32_t next, uint32_t dataStart) {
  uint32_t trigger = 0;
  if (fileVersion_ >= 320 && group.trigger) {
    TmdfTR& tr = *group.trigger;
    uint32_t comment = WriteTextBlock(0, tr.commentText);
    Bytes t;
    t.Text("TR");
    t.U16(static_cast<uint16_t>(10 + 24 * tr.events.size()));
    t.U32(comment);
    t.U16(static_cast<uint16_t>(tr.events.size()));
    for (const auto& e : tr.events) {
      t.F64(e.time);
      t.F64(e.preTime);
      t.F64(e.postTime);
    }
    FlushBuffer();
    trigger = static_cast<uint32_t>(end_);
    Append(t.b);
  }
  uint32_t cg = WriteChannelGroupBlock(*group.groups.front());
  Bytes b;
  b.Text("DG");
  b.U16(28);
  b.U32(next);
  b.U32(cg);
  b.U32(trigger);
  b.U32(dataStart);
  b.U16(1);
  b.U16(0);
  b.U32(0);
  FlushBuffer();
  uint32_t at = static_cast<uint32_t>(end_);
  Append(b.b);
  return at;
}

// ---------------------------------------------------------------- record sources

uint32_t TMDFWriter::PullRecords(TmdfDG& group, TmdfCG& cg, const std::vector<TmdfCN*>& channels) {
  const size_t wanted = cg.recordSize + 8u;
  std::vector<uint8_t> record, part;
  uint32_t id = 1;
  for (;;) {
    bool stop = false;
    OnBeforeWriteData(&group, id, stop);
    if (stop || failed_) break;
    record.clear();
    for (TmdfCN* c : channels) {
      part.clear();
      OnWriteData(c, id, part);
      record.insert(record.end(), part.begin(), part.end());
    }
    if (record.size() != wanted) {
      // Asking again would get the same answer: the group ends here.
      MdfError("Record " + std::to_string(id) + " of data group " + std::to_string(group.index + 1) + " has " +
               std::to_string(record.size()) + " bytes instead of " + std::to_string(wanted) + ".");
      break;
    }
    BufferedWrite(record.data(), record.size());
    ++id;
  }
  return id - 1;
}

// Data groups go out only with an open file and both data events.
bool TMDFWriter::WriteGroupsGuarded(bool (TMDFWriter::*body)()) {
  if (!file_.IsOpen() || !OnWriteData || !OnBeforeWriteData) return false;
  try {
    return (this->*body)();
  } catch (...) {
    // An event that fails ends the file like a failed write.
    return Finish(false);
  }
}

bool TMDFWriter::WriteDataGroups() {
  TFailureScope failure(lastFailure_);
  return WriteGroupsGuarded(&TMDFWriter::WriteDataGroupsBody);
}

bool TMDFWriter::WriteDataGroupsBody() { return WriteGroupsOfVersion(false); }

// Both versions write a data group the same way: its records pulled from the
// sources, then the blocks that describe them; only the blocks differ.
bool TMDFWriter::WriteGroupsOfVersion(bool mdf4) {
  timeChannel_ = MakeTimeChannel();
  const size_t n = DataGroups.size();
  uint64_t previous = 0;
  for (size_t i = 0; i < n && !failed_; ++i) {
    TmdfDG& dg = *DataGroups[i];
    dg.index = static_cast<int>(i);
    TmdfCG& cg = *dg.groups.front();
    // Progress.
    ReportProgress(static_cast<int>(std::nearbyint(100.0 / n * i)));
    // The records, in a data block of their own in version 4.
    FlushBuffer();
    const int64_t dataStart = end_;
    if (mdf4) BeginMdf4DataBlock();
    if (OnInitWritingDataGroup) OnInitWritingDataGroup(&dg);
    std::vector<TmdfCN*> channels;
    for (auto& c : cg.channels) channels.push_back(c.get());
    const uint32_t records = PullRecords(dg, cg, channels);
    // Version 3 knows the count before the group is finished, version 4 once its blocks are written.
    if (!mdf4) cg.recordCount = records;
    FlushBuffer();
    if (mdf4) FinishMdf4DataBlock(dataStart);
    // The group's rate.
    cg.period = 0;
    if (OnFinishWritingDataGroup) OnFinishWritingDataGroup(&dg);
    const double rate = cg.period > 0 ? cg.period : 0.001;
    // The blocks that describe the records.
    previous = mdf4 ? WriteMdf4GroupBlocks(dg, records, rate, previous, dataStart)
                    : WriteMdf3GroupBlocks(dg, rate, static_cast<uint32_t>(previous), static_cast<uint32_t>(dataStart));
  }
  // The header's link to the groups (and their count in version 3).
  if (mdf4) {
    PatchU64(88, previous);
  } else {
    PatchU32(68, static_cast<uint32_t>(previous));
    PatchU16(80, static_cast<uint16_t>(n));
  }
  return Finish(true);
}

uint32_t TMDFWriter::WriteMdf3GroupBlocks(TmdfDG& dg, double rate, uint32_t previous, uint32_t dataStart) {
  TmdfCG& cg = *dg.groups.front();
  for (auto& c : cg.channels) c->samplingRate = rate;
  // The time channel is written in front of the group's own for the file only.
  const uint16_t size = cg.recordSize;
  cg.recordSize = static_cast<uint16_t>(size + 8);
  WriteChannelChain(cg, true);
  ++cg.channelCount;
  const uint32_t block = WriteDataGroupBlock(dg, previous, dataStart);
  cg.recordSize = size;
  --cg.channelCount;
  return block;
}

namespace {

// One source channel of a joined chain: the joined records [before, before +
// count) are its records 0 .. count - 1.
struct ChainLink {
  TmdfCN* channel;
  TmdfCG* group;
  int64_t before;
  int64_t count;
};

// A joined chain walked forward: the records of an export are asked for in
// rising order, so the link that holds one is found by moving on from the
// link of the one before instead of walking the chain from its head.
class JoinedChain {
 public:
  explicit JoinedChain(TmdfCN* head) {
    int64_t before = 0;
    for (TmdfCN* c = head; c; c = c->NextJoined) {
      TmdfCG* g = c->Group();
      const int64_t count = g ? g->recordCount : 0;
      links_.push_back({c, g, before, count});
      before += count;
    }
  }

  // The link that holds joined record k (k never below the one asked
  // before), its record there and whether that is the last of its file.
  const ChainLink* Locate(int64_t k, uint32_t& local, bool& lastOfFile) {
    while (at_ < links_.size() && k >= links_[at_].before + links_[at_].count) ++at_;
    if (at_ == links_.size()) return nullptr;
    const ChainLink& link = links_[at_];
    local = static_cast<uint32_t>(k - link.before);
    lastOfFile = local + 1 == link.count;
    return &link;
  }

 private:
  std::vector<ChainLink> links_;
  size_t at_ = 0;
};

// The source records of an export, a block at a time per source group: the
// time and the channels' bytes of a record come from one read instead of a
// seek and read per value.
class SourceRecords {
 public:
  explicit SourceRecords(TMDFReader* reader) : reader_(reader) {}

  const uint8_t* Record(TmdfCG& group, uint32_t r) {
    if (!reader_) return nullptr;
    // Consecutive values mostly come from the group of the value before.
    if (&group != lastGroup_) {
      auto& block = blocks_[&group];
      if (!block) {
        uint32_t extent = 0;
        for (auto& c : group.channels)
          if (c->HasBytes()) extent = std::max(extent, TmdfRecordBlock::ExtentOf(*c));
        block = std::make_unique<TmdfRecordBlock>(*reader_, group, extent);
      }
      lastGroup_ = &group;
      lastBlock_ = block.get();
      positionGroup_ = nullptr;
    }
    return lastBlock_->Record(r);
  }

  // The time of record r through the time channel's conversion, as the
  // group's own TimeOfRecord reads it.
  bool TimeOfRecord(TmdfCG& group, uint32_t r, long double& value) {
    if (!group.timeChannel) return false;
    TmdfCN& tc = *group.timeChannel;
    const uint8_t* record = Record(group, r);
    if (!record) return false;
    TmdfBufferValues* bound = tc.buffer;
    tc.SetBuffer(nullptr);
    tc.virtualRecord = r;
    const bool ok = tc.DecodeRecordFrom(record + tc.additionalOffset + tc.byteOffset, false);
    tc.SetBuffer(bound);
    value = tc.decoderValue;
    return ok;
  }

  // The channel's bytes in record r, little-endian; false (and no bytes) when
  // they do not lie wholly in the file, as a read of them alone would fail.
  bool RawBytes(const ChainLink& link, uint32_t r, std::vector<uint8_t>& bytes) {
    TmdfCN& channel = *link.channel;
    const uint8_t* record = Record(*link.group, r);
    if (!record || !channel.root) return false;
    if (positionGroup_ != link.group || positionRecord_ != r) {
      positionGroup_ = link.group;
      positionRecord_ = r;
      position_ = link.group->RecordPosition(r);
    }
    const int64_t at = position_ + channel.additionalOffset + channel.byteOffset;
    if (at + channel.byteCount > channel.root->fileSize) return false;
    channel.RawBytesFrom(record + channel.additionalOffset + channel.byteOffset, bytes);
    return true;
  }

 private:
  TMDFReader* reader_;
  std::map<TmdfCG*, std::unique_ptr<TmdfRecordBlock>> blocks_;
  TmdfCG* lastGroup_ = nullptr;
  TmdfRecordBlock* lastBlock_ = nullptr;
  // Where the record of the last value starts, for the values after it.
  TmdfCG* positionGroup_ = nullptr;
  uint32_t positionRecord_ = 0;
  int64_t position_ = 0;
};

}  // namespace

bool TMDFWriter::ExportSignalSet(const std::string& fileName, TmdfSignalSet& set, double startTime, double endTime) {
  TFailureScope failure(lastFailure_);
  try {
    return ExportSignalSetBody(fileName, set, startTime, endTime);
  } catch (...) {
    return Finish(false);
  }
}

bool TMDFWriter::ExportSignalSetBody(const std::string& fileName, TmdfSignalSet& set, double startTime,
                                     double endTime) {
  TMDFReader* reader = set.Reader;
  // A small read cache while the groups are copied.
  uint32_t savedCache = reader ? reader->GetCacheSize() : 0;
  if (reader) reader->SetCacheSize(8);
  struct Restore {
    TMDFReader* r;
    uint32_t size;
    ~Restore() {
      if (r) r->SetCacheSize(size);
    }
  } restore{reader, savedCache};
  // The file and the time channel.
  if (!CreateFile(fileName)) return false;
  timeChannel_ = MakeTimeChannel();
  // Copies of the set's channels.
  for (TmdfCN* c : set.Channels)
    if (c->kind == 0 && c->JoinHead) AddChannelCopy(*c);
  // Room for the time in each record.
  for (auto& dg : DataGroups) {
    TmdfCG& cg = *dg->groups.front();
    cg.recordSize = static_cast<uint16_t>(cg.recordSize + 8);
    WriteChannelChain(cg, true);
    ++cg.channelCount;
  }
  // Each group's records in the window.
  const bool window = !std::isnan(startTime);
  const size_t n = DataGroups.size();
  uint32_t previous = 0;
  uint16_t written = 0;
  std::vector<uint8_t> raw;
  SourceRecords blocks(reader);
  for (size_t i = 0; i < n && !failed_; ++i) {
    TmdfDG& dg = *DataGroups[i];
    TmdfCG& cg = *dg.groups.front();
    FlushBuffer();
    uint32_t dataStart = static_cast<uint32_t>(end_);
    TmdfCN* first = cg.channels.front().get();
    const int64_t total = first->JoinedRecordCount;
    if (total <= 0) continue;
    double offset = 0;
    uint32_t count = 0;
    std::vector<uint8_t> record(cg.recordSize, 0);
    std::vector<JoinedChain> chains;
    chains.reserve(cg.channels.size());
    for (auto& copy : cg.channels) chains.emplace_back(copy->source);
    for (int64_t k = 0; k < total && !failed_; ++k) {
      // The progress.
      double p = i * 100.0 / n + k * 100.0 / n / total;
      if (std::isfinite(p)) ReportProgress(static_cast<int>(std::nearbyint(p)));
      // The time comes from the first channel whose chain holds the record.
      uint32_t local = 0;
      bool last = false;
      const ChainLink* holder = nullptr;
      for (JoinedChain& chain : chains)
        if ((holder = chain.Locate(k, local, last)) != nullptr) break;
      if (!holder) break;
      TmdfCG* sourceGroup = holder->group;
      long double value = 0;
      if (!blocks.TimeOfRecord(*sourceGroup, local, value))
        value = static_cast<long double>(local) * sourceGroup->period;
      double time = static_cast<double>(value) + offset;
      if (last) offset += static_cast<double>(value);
      // Records outside the window are left out.
      if (window) {
        if (time < startTime || time > endTime) continue;
        time -= startTime;
      }
      // Channels whose chain lacks this record keep zero bytes, so the
      // record keeps its size.
      std::fill(record.begin(), record.end(), 0);
      std::memcpy(record.data(), &time, 8);
      for (size_t c = 0; c < chains.size(); ++c) {
        uint32_t at = 0;
        bool endOfFile = false;
        const ChainLink* src = chains[c].Locate(k, at, endOfFile);
        if (!src || !blocks.RawBytes(*src, at, raw)) continue;
        size_t place = 8u + cg.channels[c]->additionalOffset;
        std::memcpy(record.data() + place, raw.data(), std::min(raw.size(), record.size() - place));
      }
      BufferedWrite(record.data(), record.size());
      ++count;
    }
    FlushBuffer();
    cg.recordCount = count;
    previous = WriteDataGroupBlock(dg, previous, dataStart);
    ++written;
  }
  // The header's group link and count.
  PatchU32(68, previous);
  PatchU16(80, written);
  return Finish(true);
}

bool TMDFWriter::WriteCachedDataGroups(TnxCacheFileProcessorCollectionGroups& caches) {
  TFailureScope failure(lastFailure_);
  if (!file_.IsOpen()) return false;
  const size_t n = std::min(caches.size(), DataGroups.size());
  uint32_t previous = 0;
  std::vector<uint8_t> record;
  for (size_t i = 0; i < n && !failed_; ++i) {
    TmdfDG& dg = *DataGroups[i];
    TmdfCG& cg = *dg.groups.front();
    const TnxCacheFileProcessorCollection& columns = caches[i];
    // The records.
    FlushBuffer();
    uint32_t dataStart = static_cast<uint32_t>(end_);
    uint32_t records = 0;
    size_t size = 0;
    for (TnxCacheFileProcessor* column : columns) size += column->ValueSize;
    if (!columns.empty() && columns.front()->ValueSize > 0 && columns.front()->FileSize() > 0)
      records = static_cast<uint32_t>(columns.front()->FileSize() / columns.front()->ValueSize);
    // Each record from its caches.
    record.resize(size);
    uint32_t written = 0;
    for (uint32_t r = 0; r < records && !failed_; ++r) {
      size_t at = 0;
      TnxCacheFileProcessor* cut = nullptr;
      for (TnxCacheFileProcessor* column : columns) {
        if (!cut && column->Read(record.data() + at, column->ValueSize) != column->ValueSize) cut = column;
        at += column->ValueSize;
      }
      if (cut) {
        // The records were counted from the column's size: a short read is
        // a failed read, never the end, and the export fails.
        MdfError(ReadFailureMessage(cut->FileName()) + " The incomplete file is removed.");
        file_.Discard();
        return false;
      }
      BufferedWrite(record.data(), record.size());
      ++written;
    }
    FlushBuffer();
    cg.recordCount = written;
    cg.recordSize = static_cast<uint16_t>(size);
    // Channels and block.
    WriteChannelChain(cg, false);
    previous = WriteDataGroupBlock(dg, previous, dataStart);
  }
  // The header's group link and count.
  PatchU32(68, previous);
  PatchU16(80, static_cast<uint16_t>(n));
  return Finish(true);
}

// ---------------------------------------------------------------- MDF 4.11

namespace {

void Mdf4Header(Bytes& b, const char* type, uint64_t length, uint64_t links) {
  b.Text(type);
  b.U32(0);
  b.U64(length);
  b.U64(links);
}

}  // namespace

uint64_t TMDFWriter::WriteMdf4TextBlock(const std::string& text, int64_t linkOffset) {
  std::string t = Trim(text);
  if (t.empty() || !file_.IsOpen()) return 0;
  size_t padded = (t.size() + 1 + 7) / 8 * 8;
  Bytes b;
  Mdf4Header(b, "##TX", 24 + padded, 0);
  b.Text(t);
  b.Zeros(padded - t.size());
  FlushBuffer();
  uint64_t at = static_cast<uint64_t>(end_);
  Append(b.b);
  if (linkOffset != 0) PatchU64(linkOffset, at);
  return at;
}

uint64_t TMDFWriter::WriteMdf4MetadataBlock(const std::string& text) {
  if (!file_.IsOpen()) return 0;
  size_t padded = (text.size() + 1 + 7) / 8 * 8;
  Bytes b;
  Mdf4Header(b, "##MD", 24 + padded, 0);
  b.Text(text);
  b.Zeros(padded - text.size());
  FlushBuffer();
  uint64_t at = static_cast<uint64_t>(end_);
  Append(b.b);
  return at;
}

bool TMDFWriter::CreateMdf4File(const std::string& fileName) {
  TFailureScope failure(lastFailure_);
  Clear();
  if (!Open(fileName)) {
    MdfError(WithOpenFailure("File cannot be created.", fileName));
    return false;
  }
  WriteMdf4Prologue();
  return true;
}

void TMDFWriter::WriteMdf4Prologue() {
  Bytes id;
  id.Text("MDF     ");
  id.Text("4.11    ");
  id.Text(SingleByteField(programIdentifier_, 8));  // a fixed field of 8 bytes
  id.Zeros(4);
  id.U16(411);
  id.Zeros(34);
  Append(id.b);
  // The start time is UTC; the offsets of the local zone travel with it and
  // the flags say they are valid, so every reader shows the same local time.
  const int16_t zone = static_cast<int16_t>(standardOffsetMinutes_);
  const int16_t daylightMinutes = DaylightTime ? 60 : 0;
  constexpr uint8_t kOffsetsValid = 0x02;
  Bytes hd;
  Mdf4Header(hd, "##HD", 104, 6);
  hd.U64(0);
  hd.U64(168);
  hd.U64(0);
  hd.U64(0);
  hd.U64(0);
  hd.U64(0);
  hd.U64(Mdf4TimeStamp(RecordingTime));
  hd.U16(static_cast<uint16_t>(zone));
  hd.U16(static_cast<uint16_t>(daylightMinutes));
  hd.U8(kOffsetsValid);
  hd.U8(0);
  hd.U8(1);
  hd.U8(0);
  hd.F64(0);
  hd.F64(0);
  Append(hd.b);
  Bytes fh;
  Mdf4Header(fh, "##FH", 56, 2);
  fh.U64(0);
  fh.U64(224);
  fh.U64(Mdf4TimeStamp(Now ? Now() : RecordingTime));
  fh.U16(static_cast<uint16_t>(zone));
  fh.U16(static_cast<uint16_t>(daylightMinutes));
  fh.U8(kOffsetsValid);
  fh.Zeros(3);
  Append(fh.b);
  WriteMdf4MetadataBlock("<FHcomment><TX>created</TX><tool_id>" + XmlEscape(author_) +
                         "</tool_id><tool_vendor>Tamrix Technology LTD</tool_vendor><tool_version></tool_version>"
                         "<user_name>" +
                         XmlEscape(Comment) + "</user_name></FHcomment>");
}

uint64_t TMDFWriter::WriteMdf4Channel(TmdfCN& c, uint64_t next, bool master) {
  uint64_t cc = 0;
  if (c.conversion && c.conversion->mdf4Bytes.empty()) c.conversion->BuildMdf4FromConversion();
  if (c.conversion && !c.conversion->mdf4Bytes.empty()) {
    FlushBuffer();
    cc = static_cast<uint64_t>(end_);
    Append(c.conversion->mdf4Bytes);
  }
  uint64_t comment = WriteMdf4TextBlock(c.commentText, 0);
  uint64_t name = WriteMdf4TextBlock(c.shortName, 0);
  uint32_t bits = master ? 0 : StartBits(c, true);
  Bytes b;
  Mdf4Header(b, "##CN", 160, 8);
  b.U64(next);
  b.U64(0);
  b.U64(name);
  b.U64(0);
  b.U64(cc);
  b.U64(0);
  b.U64(0);
  b.U64(comment);
  b.U8(master ? 2 : 0);
  b.U8(master ? 1 : 0);
  b.U8(Mdf4DataType(c.dataType));
  b.U8(static_cast<uint8_t>(bits % 8));
  b.U32(bits / 8);
  b.U32(c.bitCount);
  b.U32(0);
  b.U32(0);
  b.U8(255);
  b.U8(0);
  b.U16(0);
  for (int i = 0; i < 6; ++i) b.U64(0xFFF8000000000000ull);
  FlushBuffer();
  uint64_t at = static_cast<uint64_t>(end_);
  Append(b.b);
  return at;
}

bool TMDFWriter::WriteMdf4DataGroups() {
  TFailureScope failure(lastFailure_);
  return WriteGroupsGuarded(&TMDFWriter::WriteMdf4DataGroupsBody);
}

bool TMDFWriter::WriteMdf4DataGroupsBody() { return WriteGroupsOfVersion(true); }

void TMDFWriter::BeginMdf4DataBlock() {
  Bytes dt;
  Mdf4Header(dt, "##DT", 24, 0);
  Append(dt.b);
}

void TMDFWriter::FinishMdf4DataBlock(int64_t dataStart) {
  // Padding and the data block's length.
  const int64_t end = end_;
  if (end % 8 != 0) {
    Bytes pad;
    pad.Zeros(static_cast<size_t>(8 - end % 8));
    Append(pad.b);
  }
  PatchU64(dataStart + 8, static_cast<uint64_t>(end - dataStart));
}

uint64_t TMDFWriter::WriteMdf4GroupBlocks(TmdfDG& dg, uint32_t records, double rate, uint64_t previous,
                                          int64_t dataStart) {
  TmdfCG& cg = *dg.groups.front();
  // Channels, time channel first.
  uint64_t next = 0;
  for (size_t k = cg.channels.size(); k-- > 0;) {
    cg.channels[k]->samplingRate = rate;
    next = WriteMdf4Channel(*cg.channels[k], next, false);
  }
  timeChannel_->samplingRate = rate;
  uint64_t firstChannel = WriteMdf4Channel(*timeChannel_, next, true);
  // The channel group.
  uint64_t comment = WriteMdf4TextBlock(cg.commentText, 0);
  Bytes g;
  Mdf4Header(g, "##CG", 104, 6);
  g.U64(0);
  g.U64(firstChannel);
  g.U64(0);
  g.U64(0);
  g.U64(0);
  g.U64(comment);
  g.U64(0);
  g.U64(records);
  g.U16(0);
  g.U16(0);
  g.U32(0);
  g.U32(cg.recordSize + 8u);
  g.U32(0);
  FlushBuffer();
  uint64_t cgAt = static_cast<uint64_t>(end_);
  Append(g.b);
  cg.recordCount = records;
  Bytes d;
  Mdf4Header(d, "##DG", 64, 4);
  d.U64(previous);
  d.U64(cgAt);
  d.U64(static_cast<uint64_t>(dataStart));
  d.U64(0);
  d.Zeros(8);
  FlushBuffer();
  previous = static_cast<uint64_t>(end_);
  Append(d.b);
  return previous;
}
