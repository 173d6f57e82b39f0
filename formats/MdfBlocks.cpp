/*
 * Reads the linked blocks of an MDF 3 measurement file into a tree of objects and decodes channel
 * samples from its data records. A block's Read loads its bytes through the stream, takes the
 * fields in file order and then follows the links it found: a data group reads its trigger and
 * channel groups, a channel group its channels, a channel its conversion, extension, dependency
 * and texts. Blocks below a parent share that parent's stream, and structure reads and sample
 * reads both move its position, so a sample read seeks first. For a sample, the data group turns a
 * record number into a file position, and the channel decodes the bytes there into decoderValue,
 * converts them and fills a bound buffer. The Copy methods make blocks without a reader, meant for
 * a writer.
 */
#include "formats/MdfBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "formats/MdfBufferValues.h"
#include "formats/MdfConversion.h"
#include "formats/MdfReport.h"
#include "formats/MdfStream.h"
#include "platform/DateTime.h"
#include "platform/FixedFormats.h"
#include "platform/TextEncoding.h"

namespace {

// Built from single bytes, so neither the host's byte order nor the pointer's alignment matters:
// the bytes 34 12 give 0x1234.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The high word is widened before the shift, because a word of 0x8000 or more would overflow a
// signed int.
uint32_t U32(const uint8_t* p) { return U16(p) | (static_cast<uint32_t>(U16(p + 2)) << 16); }

// "AA:BB:CCCC" style texts as three numbers.
bool ParseTriple(const std::string& text, int& a, int& b, int& c) {
  // Fixed-width fields may be padded with NULs, so the text ends at the first one.
  std::string t = text;
  size_t nul = t.find('\0');
  if (nul != std::string::npos) t.resize(nul);
  int parts[3] = {0, 0, 0};
  int index = 0;
  bool digit = false;
  for (char ch : t) {
    if (ch == ':') {
      // Each colon needs a digit since the last one, and a third colon is refused, which keeps
      // index inside parts.
      if (!digit || ++index > 2) return false;
      digit = false;
    } else if (ch >= '0' && ch <= '9') {
      // Checked before the multiplication: the largest value let through, 100000, grows to at most
      // 1000009 and cannot overflow.
      if (parts[index] > 100000) return false;
      parts[index] = parts[index] * 10 + (ch - '0');
      digit = true;
    } else if (ch != ' ') {
      return false;
    }
  }
  // Exactly two colons and a digit in the last part are required. The outputs are written only
  // after this, so a refused text leaves the caller's numbers alone. Spaces are skipped wherever
  // they stand.
  if (index != 2 || !digit) return false;
  a = parts[0];
  b = parts[1];
  c = parts[2];
  return true;
}

// VAX floats: 16-bit words, low byte first; sign and exponent in the first word.
long double VaxValue(const uint8_t* p, int words, int exponentBits) {
  // Room for four words, so words must not exceed 4; the callers pass 2 for F and 4 for G and D.
  uint16_t w[4] = {};
  for (int i = 0; i < words; ++i) w[i] = U16(p + 2 * i);
  // The first word holds the sign, the exponent and the top of the fraction: 8 exponent bits leave
  // 7 fraction bits here, 11 leave 4.
  int fractionHighBits = 15 - exponentBits;
  int exponent = (w[0] >> fractionHighBits) & ((1 << exponentBits) - 1);
  // A zero exponent gives 0 whatever the sign and fraction bits say, so no hidden bit is added for
  // it.
  if (exponent == 0) return 0;
  bool negative = (w[0] & 0x8000) != 0;
  // Hidden leading bit, then the fraction bits from the first word on.
  long double mantissa = 1.0L + (w[0] & ((1 << fractionHighBits) - 1)) / std::ldexp(1.0L, fractionHighBits);
  long double scale = std::ldexp(1.0L, -fractionHighBits);
  // Each further word carries the next 16 fraction bits, so its weight is 65536 times smaller than
  // that of the word before.
  for (int i = 1; i < words; ++i) {
    scale /= 65536.0L;
    mantissa += w[i] * scale;
  }
  int bias = 1 << (exponentBits - 1);
  // The mantissa is halved because VAX fractions lie between 0.5 and 1. The F-Float words 0x40C0
  // and 0 have exponent 129 and mantissa 1.5, which gives 0.75 times 2 to the power 129 - 128, or
  // 1.5.
  long double value = std::ldexp(mantissa * 0.5L, exponent - bias);
  return negative ? -value : value;
}

}  // namespace

// ---------------------------------------------------------------- base block

TmdfBlock::TmdfBlock(TMDFReader* AReader, TMDFWriter* AWriter, int64_t ALink, TmdfBlock* AParent, TmdfRoot* ARoot,
                     const char* ABlockName, const char* AExpectedId, TmdfStream* AStream)
    : reader(AReader),
      stream(AReader ? (AParent ? AParent->stream : AStream) : nullptr),
      writer(AWriter),
      parent(AParent),
      root(ARoot),
      blockName(ABlockName),
      expectedId(AExpectedId),
      link(ALink) {
  // A block with a parent uses the parent's stream and ignores AStream; a block without a reader
  // has no stream at all. Without a stream, version keeps its default and the version checks in
  // the Read methods mean nothing.
  if (stream) version = stream->Version();
}

TmdfBlock::~TmdfBlock() = default;

// The two texts serve two listeners: text goes to MdfError, while noted, if given, replaces it in
// the stream's damage notes, where a reader needs the place in the file as well. Callers return
// false themselves after this call.
void TmdfBlock::Error(const std::string& text, const std::string& noted) const {
  // Every error while the structure is read is damage the file carries.
  if (stream) stream->NoteDamage(blockName + ": " + (noted.empty() ? text : noted));
  MdfError(blockName + ": " + text);
}
// Notes damage as Error does but raises only a warning, for cases where the caller goes on with
// what it has read so far.
void TmdfBlock::Damaged(const std::string& text, const std::string& noted) const {
  if (stream) stream->NoteDamage(blockName + ": " + (noted.empty() ? text : noted));
  Warning(text);
}
// Unlike Damaged, this leaves no damage note on the stream.
void TmdfBlock::Warning(const std::string& text) const { MdfWarning(blockName + ": " + text); }

bool TmdfBlock::Read() { return ReadBase(); }

// Loads identifier, size and body, and sets read only when all three are good. Fields are not
// interpreted here; the Take methods do that from body afterwards.
bool TmdfBlock::ReadBase() {
  if (link == 0 || !stream) {
    Error("Block cannot be read because link is invalid.");
    return false;
  }
  uint8_t header[4];
  // The identifier is read and checked before the size, so a wrong link is reported as a wrong
  // block and not as an odd length. The later reads go on from this position.
  if (!stream->ReadAt(header, 2, link)) {
    Error("Block size is larger than available bytes in file.");
    return false;
  }
  idRead.assign(reinterpret_cast<char*>(header), 2);
  if (idRead != expectedId) {
    Error("Invalid block identification. Required " + expectedId + ", but found " + idRead + ".");
    return false;
  }
  if (!stream->Read(header + 2, 2)) {
    Error("Block size is larger than available bytes in file.");
    return false;
  }
  blockSize = U16(header + 2);
  // The size counts the four header bytes, so anything smaller would make the body length below
  // negative. A size of exactly 4 is a valid block with an empty body.
  if (blockSize < 4) {
    Error("Length of structure is larger than availible bytes in block.");
    return false;
  }
  body.assign(blockSize - 4, 0);
  if (!body.empty() && !stream->Read(body.data(), body.size())) {
    Error("Block size is larger than available bytes in file.");
    return false;
  }
  bytesConsumed = 0;
  read = true;
  return true;
}

// The start is noted before the read, so it is known even if the block turns out unreadable;
// LimitRecordCounts relies on noted starts to tell where a data block must end.
bool TmdfBlock::ReadHeaderOrFail() {
  if (stream) stream->NoteBlockStart(link);
  if (ReadBase()) return true;
  Error("Invalid header information.");
  return false;
}

// Copies the next count bytes of body and moves on. On a shortage nothing is consumed and
// destination stays as it was; one error states the shortage, a second names the field.
bool TmdfBlock::Take(void* destination, size_t count, const char* fieldMessage) {
  if (bytesConsumed + count > body.size()) {
    Error("Bytes in block are less than expected for reding required properties.");
    Error(fieldMessage);
    return false;
  }
  std::memcpy(destination, body.data() + bytesConsumed, count);
  // The cast loses nothing: a 16-bit block size limits body to 65531 bytes.
  bytesConsumed = static_cast<uint16_t>(bytesConsumed + count);
  return true;
}

bool TmdfBlock::TakeU16(uint16_t& v, const char* m) {
  uint8_t b[2];
  if (!Take(b, 2, m)) return false;
  v = U16(b);
  return true;
}

// The same 16 bits read as two's complement, so 0xFFC4 becomes -60.
bool TmdfBlock::TakeI16(int16_t& v, const char* m) {
  uint16_t u;
  if (!TakeU16(u, m)) return false;
  v = static_cast<int16_t>(u);
  return true;
}

bool TmdfBlock::TakeU32(uint32_t& v, const char* m) {
  uint8_t b[4];
  if (!Take(b, 4, m)) return false;
  v = U32(b);
  return true;
}

// The low half comes first in the file; the high half is widened before it is shifted by 32.
bool TmdfBlock::TakeU64(uint64_t& v, const char* m) {
  uint8_t b[8];
  if (!Take(b, 8, m)) return false;
  v = U32(b) | (static_cast<uint64_t>(U32(b + 4)) << 32);
  return true;
}

// The bytes are first put together as an integer and its bits then copied, which avoids a cast
// that would convert the number instead of reinterpreting it.
bool TmdfBlock::TakeF64(double& v, const char* m) {
  uint64_t bits;
  if (!TakeU64(bits, m)) return false;
  std::memcpy(&v, &bits, 8);
  return true;
}

// Keeps all width characters, NULs included; cutting and decoding are left to the caller. If the
// block is too short, s is left as width NULs.
bool TmdfBlock::TakeChars(std::string& s, size_t width, const char* m) {
  s.assign(width, '\0');
  return Take(s.data(), width, m);
}

// The new text block gets this block as parent and so its stream and root. On failure tx is
// emptied, so a caller that finds tx set can use its text.
bool TmdfBlock::ReadTextAt(uint32_t textLink, std::unique_ptr<TmdfTX>& tx) {
  tx = std::make_unique<TmdfTX>(reader, textLink, this);
  if (tx->Read()) return true;
  tx.reset();
  return false;
}

// A null block means that a text filling its whole field is normal and raises no warning; the text
// is returned in full either way.
std::string CutAtNul(const std::string& s, const TmdfBlock* block) {
  size_t nul = s.find('\0');
  if (nul == std::string::npos) {
    if (block) block->Warning("String value is not null terminated.");
    return s;
  }
  return s.substr(0, nul);
}

// The choice is made for the whole string: a lone byte E9 is not valid UTF-8, so the string is
// taken as Windows-1252, while plain ASCII passes unchanged.
std::string Mdf3TextToUtf8(const std::string& bytes) { return IsValidUtf8(bytes) ? bytes : Windows1252ToUtf8(bytes); }

std::string Utf8ToMdf3Text(const std::string& text) { return Utf8ToWindows1252(text); }

std::string FirstCharacters(const std::string& text, size_t characters) {
  return text.substr(0, Utf8Offset(text, characters));
}

std::string LeftOutText(int left, int total, const std::string& what, const std::string& withOne,
                        const std::string& withMany, const std::string& first) {
  // The result starts with a space because it is appended to a sentence. With left 1 of total 3,
  // "channel" and first "Speed" it is: Its last channel "Speed" is left out. With 3 of 3 it is:
  // All 3 of its channels are left out, from "Speed" on.
  if (left <= 0) return std::string();
  const bool one = left == 1;
  std::string text = left == total ? (one ? " Its " : " All " + std::to_string(left) + " of its ")
                                   : (one ? " Its last " : " Its last " + std::to_string(left) + " ");
  text += what + (one ? "" : "s");
  if (one && !first.empty()) text += " \"" + first + "\"";
  text += one ? " is left out" + withOne : " are left out" + withMany;
  if (!one && !first.empty()) text += ", from \"" + first + "\" on";
  return text + ".";
}

// ---------------------------------------------------------------- TX, PR

TmdfTX::TmdfTX(TMDFReader* AReader, int64_t ALink, TmdfBlock* AParent)
    : TmdfBlock(AReader, nullptr, ALink, AParent, AParent ? AParent->root : nullptr, "Text block", "TX") {}

bool TmdfTX::Read() {
  if (!ReadHeaderOrFail()) {
    Error("Text cannot be read.");
    return false;
  }
  // The cut comes before the decoding, so leftover bytes behind the NUL cannot sway the choice
  // between UTF-8 and Windows-1252.
  text = Mdf3TextToUtf8(CutAtNul(std::string(body.begin(), body.end()), this));
  bytesConsumed = static_cast<uint16_t>(body.size());
  return true;
}

TmdfPR::TmdfPR(TMDFReader* AReader, int64_t ALink, TmdfBlock* AParent)
    : TmdfBlock(AReader, nullptr, ALink, AParent, AParent ? AParent->root : nullptr, "Program data bock", "PR") {}

bool TmdfPR::Read() {
  if (!ReadHeaderOrFail()) {
    Error("Program data cannot be read.");
    return false;
  }
  // The raw bytes are kept whatever they hold; the event table below is an extra that is filled
  // only if its signature matches.
  data.assign(body.begin(), body.end());
  static const char kEvents[] = "Tamrix Event Structure v1.0";
  // The signature takes 27 bytes and the count behind it 2, hence 29. The size is tested first, so
  // the count is not read past the end of a short block.
  if (data.size() >= 29 && data.compare(0, 27, kEvents) == 0) {
    uint16_t n = U16(body.data() + 27);
    // Each event takes 55 bytes, so 2 events need 139 in all. If the block is shorter than its
    // count asks for, events stays empty and the read still succeeds.
    if (data.size() >= 29 + 55u * n) {
      events.resize(n);
      for (uint16_t i = 0; i < n; ++i) std::memcpy(events[i].data(), body.data() + 29 + 55u * i, 55);
    }
  }
  return true;
}

// ---------------------------------------------------------------- TR

TmdfTR::TmdfTR(TMDFReader* AReader, TMDFWriter* AWriter, int64_t ALink, TmdfBlock* AParent)
    : TmdfBlock(AReader, AWriter, ALink, AParent, AParent ? AParent->root : nullptr, "Trigger block", "TR") {}

bool TmdfTR::Read() {
  if (!ReadHeaderOrFail()) return false;
  if (!TakeU32(commentLink, "Link to comment cannot be read.")) return false;
  if (!TakeU16(count, "Tirgger events count cannot be read.")) return false;
  // The events the block's bytes hold; those past its end stay 0.
  events.assign(count, TmdfTRTrigger{});
  for (TmdfTRTrigger& event : events)
    for (double* field : {&event.time, &event.preTime, &event.postTime}) {
      // The subtraction cannot wrap, as Take never moves bytesConsumed past the body. The break
      // leaves only the inner loop, but later events find the same shortage and keep their zeros.
      if (body.size() - bytesConsumed < 8) break;
      TakeF64(*field, "Trigger events data cannot be read.");
    }
  if (commentLink != 0) {
    if (!ReadTextAt(commentLink, comment)) {
      Error("Comment cannot be read.");
      return false;
    }
    // The text is held apart from the comment block because a copy carries only the text.
    commentText = comment->text;
  }
  return true;
}

std::string TmdfTR::GetComment() const { return Trim(commentText); }

// Compares the times exactly and ignores the comment. A NaN among them makes two blocks differ,
// even a block and itself.
bool TmdfTR::SameAs(const TmdfTR& other) const {
  if (count != other.count || events.size() != other.events.size()) return false;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].time != other.events[i].time || events[i].preTime != other.events[i].preTime ||
        events[i].postTime != other.events[i].postTime)
      return false;
  }
  return true;
}

// The copy has no reader and hence no stream, so it cannot be read again; it carries the trimmed
// comment as text and no comment block.
std::unique_ptr<TmdfTR> TmdfTR::Copy(TMDFWriter* w, TmdfBlock* p, int64_t l) const {
  auto copy = std::make_unique<TmdfTR>(nullptr, w, l, p);
  copy->commentText = GetComment();
  copy->count = count;
  copy->events = events;
  return copy;
}

// ---------------------------------------------------------------- ID

TmdfID::TmdfID(TMDFReader* AReader, TmdfRoot* ARoot, TmdfStream* AStream)
    : TmdfBlock(AReader, nullptr, 0, nullptr, ARoot, "Identification block", "MDF     ", AStream) {
  // The base constructor takes version from the stream, but the version is what this block is read
  // for, so it starts at 0 here; the number found ends up in versionNumber.
  version = 0;
}

// This block has no identifier and size header like the others, so it bypasses ReadBase and takes
// 64 raw bytes from the start of the file.
bool TmdfID::Read() {
  uint8_t b[64] = {};
  // A shorter file reads as if the missing bytes were zero.
  for (size_t i = 0; i < 64; ++i) {
    // Read one byte at a time so that everything up to the end of a short file is kept.
    if (!stream->ReadAt(b + i, 1, static_cast<int64_t>(i))) break;
  }
  fileId.assign(reinterpret_cast<char*>(b), 8);
  formatId.assign(reinterpret_cast<char*>(b + 8), 8);
  programId.assign(reinterpret_cast<char*>(b + 16), 8);
  // Any nonzero value counts as big-endian.
  bigEndian = U16(b + 24) != 0;
  floatFormat = U16(b + 26);
  versionNumber = U16(b + 28);
  reserved1 = U16(b + 30);
  if (fileId != "MDF     ") {
    Error("File identifier is invalid.");
    return false;
  }
  if (floatFormat > 2) {
    Error("Default floating point format is invalid.");
    return false;
  }
  std::string digits;
  // The dot is dropped so that the text can be compared with the number: "3.20" becomes 320.
  for (char c : Trim(formatId))
    if (c != '.') digits += c;
  int number = 0;
  // With at most 8 digits the number built below fits an int.
  bool ok = !digits.empty() && digits.size() < 9;
  for (char c : digits) {
    if (c < '0' || c > '9')
      ok = false;
    else
      number = number * 10 + (c - '0');
  }
  if (!ok) {
    Error("Format identifier is invalid.");
    return false;
  }
  // The text and the number must name the same version, such as "3.20" and 320. A mismatch raises
  // only a warning, yet the read fails and read stays unset.
  if (number != versionNumber) {
    Warning("File version do not match with Format identifier.");
    return false;
  }
  read = true;
  return true;
}

// ---------------------------------------------------------------- HD

TmdfHD::TmdfHD(TMDFReader* AReader, TmdfRoot* ARoot, TmdfStream* AStream)
    : TmdfBlock(AReader, nullptr, 64, nullptr, ARoot, "Header block", "HD", AStream) {}

// The header's link is the fixed offset 64, directly behind the identification bytes. Its fields
// must be taken in exactly this order, since Take only moves forward.
bool TmdfHD::Read() {
  if (!ReadHeaderOrFail()) return false;
  if (!TakeU32(firstDG, "Link to first data group cannot be read.") ||
      !TakeU32(commentLink, "Link to comment cannot be read.") ||
      !TakeU32(programLink, "Link to program data cannot be read.") ||
      !TakeU16(dgCount, "Data groups count cannot be read.") ||
      !TakeChars(date, 10, "Recording date cannot be read.") || !TakeChars(time, 8, "Recording time cannot be read.") ||
      !TakeChars(author, 32, "Author's name cannot be read.") ||
      !TakeChars(organization, 32, "Organization/Department name cannot be read.") ||
      !TakeChars(project, 32, "Project name cannot be read.") ||
      !TakeChars(subject, 32, "Subject/Measurement object information cannot be read."))
    return false;
  // These fields exist from 3.20 on. For older versions the members keep their defaults, and the
  // date and time texts decide the recording time.
  if (version >= 320) {
    if (!TakeU64(timeStamp, "Recording timestamp cannot be read.") ||
        !TakeI16(utcOffset, "UTC offset cannot be read.") ||
        !TakeU16(timeQuality, "Time quality class cannot be read.") ||
        !TakeChars(timerId, 32, "Timer identification cannot be read."))
      return false;
  }
  for (std::string* text : {&author, &organization, &project, &subject, &timerId}) *text = Mdf3TextToUtf8(*text);
  // A nonzero timestamp wins over the date and time texts, which are then not even parsed.
  if (timeStamp != 0) {
    recordingTime = NanosecondsToDateTime(static_cast<int64_t>(timeStamp));
  } else {
    int d, m, y, hh, mm, ss;
    // The date is day:month:year and the time hour:minute:second. Texts that do not parse, or that
    // name an impossible day or time, end the read with an exception instead of a false result.
    if (!ParseTriple(date, d, m, y) || !ParseTriple(time, hh, mm, ss) || !IsValidDate(y, m, d) ||
        !IsValidTime(hh, mm, ss, 0))
      throw std::runtime_error("recording date");
    recordingTime = EncodeDateTime(y, m, d, hh, mm, ss, 0);
  }
  if (firstDG == 0) {
    Error("There is no link for first data group.");
    return false;
  }
  if (commentLink != 0 && !ReadTextAt(commentLink, comment)) {
    Error("Comment cannot be read.");
    return false;
  }
  if (programLink != 0) {
    // A link of 0 means the file has no program data; a link that is set must lead to a readable
    // block, or the header fails as a whole.
    program = std::make_unique<TmdfPR>(reader, programLink, this);
    if (!program->Read()) {
      program.reset();
      Error("Program data cannot be read.");
      return false;
    }
  }
  return true;
}

std::string TmdfHD::GetComment() const { return comment ? Trim(comment->text) : std::string(); }

std::string TmdfHD::GetTimeQualityText() const {
  switch (timeQuality) {
    case 0:
      return "Local PC reference time";
    case 10:
      return "External time source";
    case 16:
      return "External absolute synchronized time";
    default:
      return "Unknown";
  }
}

std::string TmdfHD::GetRecordingTimeText() const {
  // A zero time is treated as not set rather than formatted as a date.
  if (recordingTime == 0) return "incorrect data";
  // The program's fixed settings: short date and long time.
  const TFormatSettings& fixed = FixedFormatSettings();
  return FormatDateTime(fixed.ShortDateFormat + " " + fixed.LongTimeFormat, recordingTime);
}

// ---------------------------------------------------------------- CD, CE

TmdfCD::TmdfCD(TMDFReader* AReader, TMDFWriter* AWriter, int64_t ALink, TmdfBlock* AParent)
    : TmdfBlock(AReader, AWriter, ALink, AParent, AParent ? AParent->root : nullptr, "Channel dependency block", "CD") {
}

bool TmdfCD::Read() {
  if (!ReadHeaderOrFail()) return false;
  uint16_t type;
  if (!TakeU16(type, "Dependency type cannot be read.")) return false;
  // Types 0 to 2 serve as both the kind and the number of dimensions.
  if (type <= 2) {
    kind = static_cast<uint8_t>(type);
    dimensions = type;
  } else if (type >= 256 && version >= 301) {
    // Type 256 stands for one dimension, so 258 gives 258 - 255 = 3. Before version 3.01 these
    // types are refused.
    kind = 3;
    dimensions = static_cast<uint16_t>(type - 255);
  } else {
    Error("Dependency type is invalid.");
    return false;
  }
  if (!TakeU16(count, "Dependencies count cannot be read.")) return false;
  // Each entry is three links that name a data group, channel group and channel. They are kept as
  // numbers and not followed here.
  entries.resize(count);
  for (auto& e : entries) {
    if (!TakeU32(e.dgLink, "Dependencies links data cannot be read.") ||
        !TakeU32(e.cgLink, "Dependencies links data cannot be read.") ||
        !TakeU32(e.cnLink, "Dependencies links data cannot be read."))
      return false;
  }
  // Only the multidimensional kind stores a size for each dimension behind the links.
  if (kind == 3) {
    sizes.resize(dimensions);
    for (auto& s : sizes)
      if (!TakeU16(s, "Dimension size block cannot be read.")) return false;
  }
  return true;
}

std::string TmdfCD::GetDependencyTypeText() const {
  switch (kind) {
    case 0:
      return "no dependency";
    case 1:
      return "linear dependency";
    case 2:
      return "matrix dependency";
    case 3:
      return "multidimensional dependency";
    default:
      return "Unknown";
  }
}

namespace {
// Rebuilds a whole block from its identifier and body. The size includes the four header bytes and
// goes low byte first: a body of 10 bytes gives size 14, stored as 0E 00.
std::vector<uint8_t> CopiedBlockBytes(const std::string& id, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> bytes(id.begin(), id.end());
  uint16_t size = static_cast<uint16_t>(body.size() + 4);
  bytes.push_back(size & 0xFF);
  bytes.push_back(size >> 8);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}
}  // namespace

std::unique_ptr<TmdfCD> TmdfCD::Copy(TMDFWriter* w, TmdfBlock* p, int64_t l) const {
  auto copy = std::make_unique<TmdfCD>(nullptr, w, l, p);
  copy->kind = kind;
  copy->dimensions = dimensions;
  copy->count = count;
  copy->entries = entries;
  copy->sizes = sizes;
  copy->writeBytes = CopiedBlockBytes("CD", body);
  return copy;
}

TmdfCE::TmdfCE(TMDFReader* AReader, TMDFWriter* AWriter, int64_t ALink, TmdfBlock* AParent)
    : TmdfBlock(AReader, AWriter, ALink, AParent, AParent ? AParent->root : nullptr, "Channel extension block", "CE") {}

bool TmdfCE::Read() {
  if (!ReadHeaderOrFail()) return false;
  uint16_t type;
  if (!TakeU16(type, "Extension type cannot be read.")) return false;
  // The type decides which fields follow, and the members of the other kind keep their defaults;
  // kind, not the file's type number, tells later code which set is filled.
  if (type == 2) {
    kind = 0;
    if (!TakeU16(module, "DIM module number cannot be read.") || !TakeU32(address, "DIM address cannot be read.") ||
        !TakeChars(description, 80, "DIM description cannot be read.") ||
        !TakeChars(ecu, 32, "DIM identification of ECU cannot be read."))
      return false;
    // The null block keeps CutAtNul quiet: a text that fills its field without a terminator is
    // accepted here.
    description = CutAtNul(description, nullptr);
    ecu = CutAtNul(ecu, nullptr);
  } else if (type == 19 && version >= 213) {
    kind = 1;
    if (!TakeU32(messageId, "CAN message identification cannot be read.") ||
        !TakeU32(channelIndex, "CAN channel index cannot be read.") ||
        !TakeChars(messageName, 36, "CAN message name cannot be read.") ||
        !TakeChars(senderName, 36, "CAM sender name cannot be read."))
      return false;
    messageName = CutAtNul(messageName, nullptr);
    senderName = CutAtNul(senderName, nullptr);
  } else {
    Error("Extension type is invalid.");
    return false;
  }
  return true;
}

std::string TmdfCE::GetExtensionTypeText() const {
  switch (kind) {
    case 0:
      return "DIM - ECU signals (CCP, XCP)";
    case 1:
      return "Vector CAN - CAN signals";
    default:
      return "Unknown";
  }
}

std::unique_ptr<TmdfCE> TmdfCE::Copy(TMDFWriter* w, TmdfBlock* p, int64_t l) const {
  auto copy = std::make_unique<TmdfCE>(nullptr, w, l, p);
  copy->kind = kind;
  copy->module = module;
  copy->address = address;
  copy->description = description;
  copy->ecu = ecu;
  copy->messageId = messageId;
  copy->channelIndex = channelIndex;
  copy->messageName = messageName;
  copy->senderName = senderName;
  // The body is taken over byte for byte, so bytes behind the fields read above are kept as well.
  copy->writeBytes = CopiedBlockBytes("CE", body);
  return copy;
}

// ---------------------------------------------------------------- DG

TmdfDG::TmdfDG(TMDFReader* AReader, TMDFWriter* AWriter, int64_t ALink, TmdfRoot* ARoot, TmdfStream* AStream)
    : TmdfBlock(AReader, AWriter, ALink, nullptr, ARoot, "Data group block", "DG", AStream) {}

bool TmdfDG::Read() {
  if (!ReadHeaderOrFail()) return false;
  if (!TakeU32(nextLink, "Link to next data group cannot be read.") ||
      !TakeU32(firstCG, "Link to first channel group cannot be read.") ||
      !TakeU32(trLink, "Link to trigger block cannot be read.") ||
      !TakeU32(dataLink, "Link to data block cannot be read.") ||
      !TakeU16(cgCount, "Channel groups count cannot be read.") ||
      !TakeU16(recordIds, "Number of Record IDs cannot be read."))
    return false;
  // The reserved bytes hold nothing read: writers of files below 3.20 end the
  // block before them.
  if (body.size() - bytesConsumed >= sizeof reserved) TakeU32(reserved, "Missing reserved bytes block.");
  // Record IDs.
  if (recordIds >= 3) {
    // At most two IDs are possible: one in front of each record and one behind it.
    Error("Number of Record IDs is invalid.");
    return false;
  }
  // The trigger block.
  if (trLink != 0) {
    trigger = std::make_unique<TmdfTR>(reader, nullptr, trLink, this);
    if (!trigger->Read()) {
      trigger.reset();
      Error("Trigger block cannot be read.");
      return false;
    }
  }
  // A first channel group.
  if (firstCG == 0) {
    Error("There is no link for first channel group.");
    return false;
  }
  if (cgCount == 0) Warning("Data group must contain at least one channel group.");
  // Every channel group of the chain.
  uint32_t next = firstCG;
  // Adds up the groups that are kept, because sorted groups lie side by side in one record and its
  // length is the sum of theirs.
  recordSize = 0;
  for (int number = 0; number < cgCount; ++number) {
    // The chain stops at a zero link or at a block Visit refuses, and the groups read until then
    // are kept.
    if (next == 0 || !stream->Visit(next)) {
      const std::string text = "Data group must contain " + std::to_string(cgCount) +
                               " channel groups, but there is only " + std::to_string(number) + ".";
      Damaged(text, Place() + ": " + text);
      // Cleared so that the check behind the loop does not also warn about groups past the
      // declared count.
      next = 0;
      break;
    }
    auto group = std::make_unique<TmdfCG>(reader, nullptr, next, this);
    group->index = number;
    // A group that fails is dropped along with whatever it had read, but the data group stays
    // usable with the ones before it.
    if (!group->Read()) {
      const std::string text = "Only " + std::to_string(number) + " channel groups from " + std::to_string(cgCount) +
                               " are read. Next one cannot be read.";
      Error(text,
            Place() + ": " + text +
                LeftOutText(cgCount - number, cgCount, "channel group", " with its channels", " with their channels"));
      next = 0;
      break;
    }
    recordSize += group->recordSize;
    // Taken before the group is moved into the list, after which the local pointer is empty.
    next = group->nextLink;
    groups.push_back(std::move(group));
  }
  // Record size and counts. A group without records needs no data block
  // (link 0); data that hold records end where the data of another group
  // begin, as other blocks bound them.
  recordSize += recordIds;
  // The ID bytes have just been added to recordSize, so it is now the full distance from one
  // sorted record to the next. Groups of 10 and 6 bytes with one ID give 17.
  const bool records = std::any_of(groups.begin(), groups.end(), [](const auto& g) { return g->recordCount > 0; });
  if (dataLink == 0 && records) {
    Error("Link to data block is invalid.");
    return false;
  }
  if (records) stream->NoteBlockStart(dataLink);
  // Counts are cut without a message here; the cut is remembered in each group, so a later call
  // with report set can still name it.
  LimitRecordCounts(stream->DataEndAfter(dataLink), false);
  // 6. Groups told apart by record IDs each have records of their own; only
  // groups without IDs lie side by side in one record.
  uint32_t offset = 0;
  for (auto& group : groups) {
    // Two sorted groups of 10 and 6 bytes get the offsets 0 and 10 within their common record.
    group->byteOffset = Unsorted() ? 0 : offset;
    offset += group->recordSize;
    if (group->timeChannel) {
      long double value = 0;
      // The last record's own time is the duration, and it stays 0 if that time cannot be read.
      // This needs the limited counts and the byte offset from above, because both go into finding
      // the record.
      group->duration = 0;
      if (group->recordCount > 0 && group->TimeOfRecord(group->recordCount - 1, value))
        group->duration = static_cast<double>(value);
    }
  }
  // No group past the declared count.
  if (next != 0) Warning("There is link for channel group which exceeds declared channel groups count.");
  return true;
}

// Lowers each record count to what the bytes up to dataEnd can hold. The result tells whether this
// call cut anything; a negative dataEnd means the end is unknown and nothing is changed.
bool TmdfDG::LimitRecordCounts(int64_t dataEnd, bool report) {
  // A records count is outside input like any other field: the data block
  // cannot hold more records than there are bytes after it, and every walk over
  // records (the duration, searches by time, reads to the end) trusts the count.
  if (!stream || dataEnd < 0) return false;
  bool changed = false;
  // An end in front of the data counts as no bytes, not as a negative number.
  const int64_t bytes = std::max<int64_t>(0, dataEnd - static_cast<int64_t>(dataLink));
  for (auto& group : groups) {
    // An unsorted record takes its own bytes plus an ID in front and perhaps one behind. With 1000
    // bytes of data, records of 8 bytes and two IDs, at most 100 fit. Each unsorted group is
    // measured as if the data were all its own, so this is an upper bound.
    const int64_t size = Unsorted() ? 1 + int64_t{group->recordSize} + (recordIds == 2 ? 1 : 0) : int64_t{recordSize};
    // Records without bytes take no room, but no more of them are counted
    // than the data have bytes: each is walked over by every read to the end.
    const int64_t room = bytes / std::max<int64_t>(size, 1);
    if (group->recordCount > room) {
      group->recordCount = static_cast<uint32_t>(room);
      group->duration = group->recordCount * group->period;
      group->recordCountCut = true;
      changed = true;
    }
    // A cut is reported once per group, possibly by a later call than the one that made it.
    if (!report || !group->recordCountCut || group->recordCountReported) continue;
    group->recordCountReported = true;
    Damaged(group->Place() + " declares " + std::to_string(group->declaredRecordCount) +
            " records, but the file holds at most " + std::to_string(group->recordCount) + ".");
  }
  return changed;
}

// Returns where the group's own bytes of record r begin, behind the leading ID. For sorted data
// this is arithmetic: data at 1000, one ID, a recordSize of 17 and r = 2 give 1000 + 1 + 34 =
// 1035. r is widened first so that large files do not overflow 32 bits.
int64_t TmdfDG::RecordPosition(const TmdfCG& group, uint32_t r) {
  if (!Unsorted())
    return static_cast<int64_t>(dataLink) + (recordIds ? 1 : 0) + static_cast<int64_t>(r) * recordSize +
           group.byteOffset;
  // Unsorted records have no fixed distance, so their positions are looked up in an index built on
  // first use. A record the index does not hold gives -1, which callers must check.
  if (!indexBuilt_) BuildRecordIndex();
  const auto& positions = recordIndex_[static_cast<size_t>(group.index)];
  return r < positions.size() ? positions[r] : -1;
}

// Walks the data from one ID to the next and notes where each group's records start. With data at
// 100, one ID, group 1 of 4 bytes and group 2 of 8, the sequence 1, 2, 1 begins at 100, 105 and
// 114 and stores 101 and 115 for group 1 and 106 for group 2.
bool TmdfDG::BuildRecordIndex() {
  // Set before the walk, so a walk that fails is not repeated for every lookup; the positions
  // found until then stay in use.
  indexBuilt_ = true;
  recordIndex_.assign(groups.size(), {});
  // Counts the records still wanted over all groups, so the walk ends once each group has its
  // share and does not interpret the bytes behind.
  uint64_t remaining = 0;
  for (auto& g : groups) remaining += g->recordCount;
  int64_t position = dataLink;
  while (remaining > 0) {
    uint8_t id;
    if (!stream->ReadAt(&id, 1, position)) break;
    TmdfCG* match = nullptr;
    for (auto& g : groups)
      if (g->recordId == id) match = g.get();
    // Without a group the record's length is unknown, and the next ID cannot be found.
    if (!match) {
      Error("Record ID " + std::to_string(id) + " of the data block belongs to no channel group.");
      return false;
    }
    auto& positions = recordIndex_[static_cast<size_t>(match->index)];
    // Records beyond a group's count are stepped over but neither stored nor counted as wanted.
    if (positions.size() < match->recordCount) {
      positions.push_back(position + 1);
      --remaining;
    }
    position += 1 + match->recordSize + (recordIds == 2 ? 1 : 0);
    if (position > stream->Size()) break;
  }
  return true;
}

// ---------------------------------------------------------------- CG

TmdfCG::TmdfCG(TMDFReader* AReader, TMDFWriter* AWriter, int64_t ALink, TmdfBlock* AParent)
    : TmdfBlock(AReader, AWriter, ALink, AParent, AParent ? AParent->root : nullptr, "Channel group block", "CG") {}

// The cast is unchecked: the parent of a channel group must be a data group or null.
TmdfDG* TmdfCG::DataGroup() const { return static_cast<TmdfDG*>(parent); }

bool TmdfCG::Read() {
  if (!ReadHeaderOrFail()) return false;
  if (!TakeU32(nextLink, "Link to next channel group cannot be read.") ||
      !TakeU32(firstCN, "Link to first channel cannot be read.") ||
      !TakeU32(commentLink, "Link to comment cannot be read.") || !TakeU16(recordId, "Record ID cannot be read.") ||
      !TakeU16(channelCount, "Channels count cannot be read.") ||
      !TakeU16(recordSize, "Size of data record cannot be read.") ||
      !TakeU32(recordCount, "Records count cannot be read."))
    return false;
  // Kept apart because recordCount may be lowered later, and the report names the number the file
  // declared.
  declaredRecordCount = recordCount;
  // Bytes past the fields read (a link to sample reduction blocks from 3.30
  // on, reserved bytes some writers add to any block) are left unread: a
  // block's size may state more than the fields this reader knows.
  // The comment.
  if (commentLink != 0) {
    if (!ReadTextAt(commentLink, comment)) {
      Error("Comment cannot be read.");
      return false;
    }
    commentText = comment->text;
  }
  // A first channel.
  if (firstCN == 0) {
    Error("There is no link for first channel.");
    return false;
  }
  if (channelCount == 0) Warning("Channel group must contain at least one channel.");
  // Every channel of the chain.
  int expected = channelCount;
  uint32_t next = firstCN;
  int number = 0;
  // number counts the channels kept and expected those still worth asking for, so both may move
  // while the chain is followed.
  while (number < expected) {
    if (next == 0 || !stream->Visit(next)) {
      const std::string text = "Channel group must contain " + std::to_string(channelCount) +
                               " channels, but there is only " + std::to_string(number) + ".";
      Damaged(text, Place() + ": " + text);
      next = 0;
      break;
    }
    auto channel = std::make_unique<TmdfCN>(reader, nullptr, next, this);
    // The failed channel still exists at this point, so its name can go into the damage note
    // before it is dropped.
    if (!channel->Read()) {
      // The channel's own name when its block was read.
      const std::string failed =
          channel->longNameText.empty() ? CutAtNul(channel->shortName, nullptr) : channel->longNameText;
      const std::string text = "Only " + std::to_string(number) + " channels from " + std::to_string(channelCount) +
                               " are read. Next one cannot be read.";
      Error(text, Place() + ": " + text + LeftOutText(expected - number, expected, "channel", "", "", failed));
      next = 0;
      break;
    }
    // Taken before the channel is either dropped or moved into the list.
    next = channel->nextLink;
    // One time channel per group.
    if (channel->kind == 1) {
      if (timeChannel) {
        Warning("Only one time channel is supported per channel group.");
        // A second time channel is dropped and no longer waited for. With 5 declared and one
        // dropped, the loop ends after 4 kept channels and has still followed 5 links.
        --expected;
        continue;
      }
      // The channel is appended further down, so the current size is the index it will get.
      timeIndex = static_cast<int>(channels.size());
      // The plain pointer stays valid, because moving the unique_ptr hands over ownership and
      // leaves the object where it is.
      timeChannel = channel.get();
    }
    channels.push_back(std::move(channel));
    ++number;
  }
  // No channel past the declared count.
  if (next != 0) Warning("There is link for channel which exceeds declared channels count.");
  // The group's period.
  if (timeChannel) {
    // samplingRate is the time step between records, not a frequency, which is why the duration
    // multiplies it by the count.
    period = timeChannel->samplingRate;
  } else {
    Warning("Channel group does not have a time channel.");
    period = channels.empty() ? 0 : channels.front()->samplingRate;
  }
  duration = recordCount * period;
  // Every channel must lie inside the group's record: a record size that
  // cannot hold one (0 bytes, say) would read the channel out of the bytes
  // of the records after it. Such a group's records are not read.
  for (const auto& channel : channels) {
    // end is the first byte behind the channel, computed in 32 bits so that the 16-bit parts
    // cannot wrap. A channel at byte 6 with 4 bytes ends at 10 and does not fit a record of 8; the
    // message then says bytes 6 to 9.
    const uint32_t end = uint32_t{channel->additionalOffset} + channel->byteOffset + channel->byteCount;
    if (end <= recordSize || recordCount == 0) continue;
    Damaged(Place() + ": its records of " + std::to_string(recordSize) + " bytes cannot hold channel \"" +
            channel->name + "\" (bytes " + std::to_string(end - channel->byteCount) + " to " + std::to_string(end - 1) +
            "); its " + std::to_string(recordCount) + " records are not read.");
    recordCount = 0;
    duration = 0;
    break;
  }
  return true;
}

std::string TmdfDG::Place() const {
  std::string place;
  if (stream) {
    const std::string& path = stream->FileName();
    // For a path without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole
    // name is used.
    place = "\"" + path.substr(path.find_last_of('/') + 1) + "\", ";
  }
  return place + "data group " + std::to_string(index + 1);
}

// Can be called in the middle of Read, and then names only the channels read up to that point.
std::string TmdfCG::Place() const {
  const TmdfDG* dg = DataGroup();
  std::string place = dg ? dg->Place() : "data group 1";
  if (dg && dg->cgCount > 1) place += ", channel group " + std::to_string(index + 1);
  // Its channels, a few by name.
  constexpr size_t kNamed = 4;
  std::string names;
  size_t named = 0;
  for (const auto& channel : channels) {
    if (channel.get() == timeChannel) continue;
    // named goes on counting past the limit, so 6 signals give four names and "and 2 more".
    if (named++ < kNamed) names += std::string(names.empty() ? "" : ", ") + "\"" + channel->name + "\"";
  }
  if (named > kNamed) names += " and " + std::to_string(named - kNamed) + " more";
  if (!names.empty()) place += " (" + names + ")";
  return place;
}

int TmdfCG::GetSignalCount() const { return static_cast<int>(channels.size()) - (timeChannel ? 1 : 0); }

std::string TmdfCG::GetComment() const { return Trim(commentText); }

int64_t TmdfCG::RecordPosition(uint32_t r) { return DataGroup()->RecordPosition(*this, r); }

// Borrows the time channel's own decoder to read one record's converted time. It moves the shared
// stream and overwrites the time channel's decoded values. value means something only if the
// result is true.
bool TmdfCG::TimeOfRecord(uint32_t r, long double& value) {
  if (!timeChannel || !stream) return false;
  TmdfCN& tc = *timeChannel;
  int64_t base = RecordPosition(r);
  if (base < 0) return false;
  TmdfBufferValues* bound = tc.buffer;
  // With a buffer bound, the decoding would store this time as a sample, and a computed time would
  // follow the buffer's record number instead of virtualRecord. The buffer is put back afterwards,
  // also when the read failed.
  tc.SetBuffer(nullptr);
  tc.virtualRecord = r;
  bool ok = stream->Seek(true, base + tc.additionalOffset + tc.byteOffset) && tc.DecodeRecord(false);
  tc.SetBuffer(bound);
  value = tc.decoderValue;
  return ok;
}

// Finds a record at or next to the given time by halving, so record times must not decrease.
// Without an exact hit the answer may lie on either side: for times 0, 1, 2, 3 and hint 0, a
// search for 0.5 ends at record 0 but one for 1.5 at record 2. ValueAtTime corrects for this.
int TmdfCG::FindRecordByTime(int hint, double time) {
  // The record count and a start near the hint.
  const int count = static_cast<int>(recordCount);
  // An empty group also answers 0, so callers must check the record count before they use the
  // result.
  if (count <= 0) return 0;
  int start = std::min(std::max(0, hint), count - 1);
  if (!timeChannel) return start;
  // A record time just above the time by its last bits only (a time rounded
  // to the millisecond) is taken as that record's; an exact earlier record
  // time still keeps its own.
  const double tolerance = std::max(1e-9, std::fabs(time) * 1e-12);
  // The tolerance is 1e-9 for times up to 1000 and grows beyond, to 1e-6 at 1000000. A record
  // slightly above the time is accepted unless the one before it matches exactly.
  const auto found = [&](int r, long double value) {
    if (static_cast<double>(value) == time) return true;
    if (!(static_cast<double>(value) > time && static_cast<double>(value) - time <= tolerance)) return false;
    long double before = 0;
    return r == 0 || !TimeOfRecord(static_cast<uint32_t>(r) - 1, before) || static_cast<double>(before) != time;
  };
  // The time at the start.
  long double value = 0;
  TimeOfRecord(static_cast<uint32_t>(start), value);
  if (found(start, value)) return start;
  // The half to search.
  int low, high;
  if (time > value) {
    low = start;
    high = count - 1;
  } else {
    low = 0;
    high = start;
  }
  // Binary search.
  for (;;) {
    int mid = low + (high - low) / 2;
    TimeOfRecord(static_cast<uint32_t>(mid), value);
    if (found(mid, value)) return mid;
    if (time > value) {
      // Nothing is left above mid, so mid is the last record below the time; without this return
      // the range would become empty.
      if (high == mid) return mid;
      low = mid + 1;
    } else {
      if (low == mid) return mid;
      high = mid - 1;
    }
  }
}

// ---------------------------------------------------------------- CN

TmdfCN::TmdfCN(TMDFReader* AReader, TMDFWriter* AWriter, int64_t ALink, TmdfBlock* AParent)
    : TmdfBlock(AReader, AWriter, ALink, AParent, AParent ? AParent->root : nullptr, "Channel block", "CN"),
      CursorValue(std::nan("")) {}

TmdfCN::~TmdfCN() = default;

// The cast is checked because a channel's parent may be something other than a channel group or
// null; callers must handle a null result.
TmdfCG* TmdfCN::Group() const { return dynamic_cast<TmdfCG*>(parent); }
TmdfDG* TmdfCN::DataGroup() const {
  TmdfCG* g = Group();
  return g ? g->DataGroup() : nullptr;
}
bool TmdfCN::FileBigEndian() const { return stream && stream->BigEndian(); }

// Splits the bit offset into whole bytes and a rest. A start of 12 with 10 bits gives byteOffset
// 1, bitShift 4, byteCount 21 / 8 = 2, leftShift 50 and rightShift 54.
void TmdfCN::ComputeLayout() {
  byteOffset = startOffset / 8;
  bitShift = startOffset % 8;
  byteCount = static_cast<uint16_t>((bitShift + bitCount + 7) / 8);
  // A field that reaches past 64 bits from its first byte cannot use the left shift and gets 0;
  // NumberFrom has a separate path for it.
  leftShift = static_cast<uint8_t>(bitCount + bitShift <= 64 ? 64 - bitCount - bitShift : 0);
  rightShift = static_cast<uint8_t>(bitCount <= 64 ? 64 - bitCount : 0);
}

// The layout and decoder are settled before any link is followed, so a channel with an unusable
// type fails before its conversion and texts are read.
bool TmdfCN::Read() {
  if (!ReadHeaderOrFail()) return false;
  if (!TakeU32(nextLink, "Link to next channel cannot be read.") ||
      !TakeU32(ccLink, "Link to channel conversion block cannot be read.") ||
      !TakeU32(ceLink, "Link to channel extension block cannot be read.") ||
      !TakeU32(cdLink, "Link to channel dependency block cannot be read.") ||
      !TakeU32(commentLink, "Link to comment cannot be read.") ||
      !TakeU16(channelType, "Channel type cannot be read.") ||
      !TakeChars(shortName, 32, "Short name cannot be read.") ||
      !TakeChars(description, 128, "Description cannot be read.") ||
      !TakeU16(startOffset, "Start offset in bits cannot be read.") ||
      !TakeU16(bitCount, "Number of bits cannot be read.") || !TakeU16(mdfDataType, "Data type cannot be read.") ||
      !TakeU16(rangeValid, "Apply value range flag cannot be read.") ||
      !TakeF64(minimum, "Bottom level of range boundaries cannot be read.") ||
      !TakeF64(maximum, "Upper level of range boundaries cannot be read.") ||
      !TakeF64(samplingRate, "Sampling rate cannot be read."))
    return false;
  // The block grew with the versions, so a field is asked for only from the version that has it;
  // asking earlier would fail on the shorter blocks.
  if (version >= 212 && !TakeU32(longNameLink, "Link to long name cannot be read.")) return false;
  if (version >= 300 && (!TakeU32(displayNameLink, "Link to display name cannot be read.") ||
                         !TakeU16(additionalOffset, "Additional byte offset cannot be read.")))
    return false;
  shortName = Mdf3TextToUtf8(CutAtNul(shortName, this));
  description = Mdf3TextToUtf8(CutAtNul(description, this));
  // Byte and bit layout.
  ComputeLayout();
  // The channel type.
  if (channelType > 1) {
    Error("Channel type is invalid.");
    return false;
  }
  kind = static_cast<uint8_t>(channelType);
  // This short name overrides the channel type from the file, even type 1, so such a channel is
  // not taken as its group's time channel.
  if (shortName == "Sorva GPS") kind = 2;
  // The decoder.
  if (!ChooseDecoder()) return false;
  // Text and byte array types need 2.15.
  if ((dataType == mdfString || dataType == mdfByteArray) && version < 215) {
    Error("Read data type is not supported by current file version. Required version is 2.15 or higher.");
    return false;
  }
  // The types of explicit byte order came with 3.10; the field's writers of
  // 3.00 files give their integers the little-endian ones all the same, whose
  // meaning no version changes.
  const bool littleEndianIn300 = dataType >= mdfUnsignedLE && version >= 300;
  if (dataType >= mdfUnsignedBE && version < 310 && !littleEndianIn300) {
    Error("Read data type is not supported by current file version. Required version is 3.10 or higher.");
    return false;
  }
  rawKind = dataType;
  // The conversion.
  if (ccLink != 0) {
    conversion = std::make_unique<TmdfCC>(reader, nullptr, ccLink, this);
    if (!conversion->Read()) {
      conversion.reset();
      Error("Conversion block cannot be read.");
      return false;
    }
    // The unit belongs to the conversion in the file; a channel without one keeps its default.
    units = conversion->units;
  }
  if (ceLink != 0) {
    extension = std::make_unique<TmdfCE>(reader, nullptr, ceLink, this);
    if (!extension->Read()) {
      extension.reset();
      Error("Channel extension block cannot be read.");
      return false;
    }
  }
  if (cdLink != 0) {
    dependency = std::make_unique<TmdfCD>(reader, nullptr, cdLink, this);
    if (!dependency->Read()) {
      dependency.reset();
      Error("Channel dependency block cannot be read.");
      return false;
    }
  }
  if (commentLink != 0) {
    if (!ReadTextAt(commentLink, comment)) {
      Error("Comment cannot be read.");
      return false;
    }
    commentText = comment->text;
  }
  if (longNameLink != 0) {
    if (!ReadTextAt(longNameLink, longName)) {
      Error("Long name cannot be read.");
      return false;
    }
    longNameText = longName->text;
  }
  if (displayNameLink != 0) {
    if (!ReadTextAt(displayNameLink, displayName)) {
      Error("Display name cannot be read.");
      return false;
    }
    displayNameText = displayName->text;
  }
  // Set last, since it depends on the long name. A channel that fails earlier has no name yet,
  // which is why the channel group puts one together itself for its message.
  name = longNameText.empty() ? shortName : longNameText;
  return true;
}

// Maps the file's data type and bit count to the decoder type used by NumberFrom, and sets what
// kind of physical value comes out. It needs bitShift from ComputeLayout and kind from the channel
// type.
bool TmdfCN::ChooseDecoder() {
  physicalKind = mdfPhysNumber;
  // A time channel without bits stores nothing: its time is computed from the record number,
  // whatever data type the file states.
  if (kind == 1 && bitCount == 0) {
    dataType = mdfVirtualTime;
    physicalKind = mdfPhysTime;
    return true;
  }
  uint16_t t = mdfDataType;
  // The bit count has the last word: a single of 64 or 80 bits is read as a double, and a double
  // of 32 bits as a single, each with a warning. Other sizes, or a start inside a byte, are
  // errors.
  auto floatFamily = [&](uint8_t single, uint8_t dbl, bool isSingle) -> bool {
    const char* offsetText = isSingle ? "Invalid bit offset for IEEE 754 Single type."
                                      : "Invalid bit offset for IEEE 754 Double/Extended type.";
    if (bitShift != 0) {
      Error(offsetText);
      return false;
    }
    if (isSingle) {
      if (bitCount == 32)
        dataType = single;
      else if (bitCount == 64 || bitCount == 80) {
        Warning("Invalid bitcount for IEEE 754 Single type.");
        dataType = dbl;
      } else {
        Error("Invalid bitcount for IEEE 754 Single type.");
        return false;
      }
    } else {
      if (bitCount == 64 || bitCount == 80)
        dataType = dbl;
      else if (bitCount == 32) {
        Warning("Invalid bitcount for IEEE 754 Double/Extended type.");
        dataType = single;
      } else {
        Error("Invalid bitcount for IEEE 754 Single/Extended type.");
        return false;
      }
    }
    return true;
  };
  // For types of one exact size; unlike the IEEE types there is no second size to fall back on.
  auto fixedBits = [&](uint8_t type, uint16_t bits, const char* offsetText, const char* countText) {
    if (bitShift != 0) {
      Error(offsetText);
      return false;
    }
    if (bitCount != bits) {
      Error(countText);
      return false;
    }
    dataType = type;
    return true;
  };
  auto bytesOnly = [&](uint8_t type, const char* offsetText, const char* countText) {
    if (bitShift != 0) {
      Error(offsetText);
      return false;
    }
    // A field of no bytes is a text or array that is always empty.
    if (bitCount % 8 != 0) {
      Error(countText);
      return false;
    }
    dataType = type;
    return true;
  };
  bool ok;
  switch (t) {
    case 0:
    case 1:
    case 9:
    case 10:
    case 13:
    case 14:
      // A field of no bits holds the number 0, as a text of no bytes is
      // empty.
      if (bitCount > 64) {
        // The bit-field decoder gathers its result in one 64-bit integer.
        Error("Integer cannot exceed 64 bits.");
        return false;
      }
      // For these integer codes the internal type is the file's code plus one, so 0 becomes 1 and
      // 13 becomes 14.
      dataType = static_cast<uint8_t>(t + 1);
      ok = true;
      break;
    case 2:
      ok = floatFamily(mdfSingle, mdfDouble, true);
      break;
    case 11:
      ok = floatFamily(mdfSingleBE, mdfDoubleBE, true);
      break;
    case 15:
      ok = floatFamily(mdfSingleLE, mdfDoubleLE, true);
      break;
    case 3:
      ok = floatFamily(mdfSingle, mdfDouble, false);
      break;
    case 12:
      ok = floatFamily(mdfSingleBE, mdfDoubleBE, false);
      break;
    case 16:
      ok = floatFamily(mdfSingleLE, mdfDoubleLE, false);
      break;
    case 4:
      ok = fixedBits(mdfVaxF, 32, "Invalid bit offset for VAX F-Float type.", "Invalid bitcount for VAX F-Float type.");
      break;
    case 5:
      ok = fixedBits(mdfVaxG, 64, "Invalid bit offset for VAX G-Float type.", "Invalid bitcount for VAX G-Float type.");
      break;
    case 6:
      ok = fixedBits(mdfVaxD, 64, "Invalid bit offset for VAX D-Float type.", "Invalid bitcount for VAX D-Float type.");
      break;
    case 7:
      ok = bytesOnly(mdfString, "Invalid bit offset for String type.", "Invalid bitcount for String type.");
      break;
    case 8:
      ok = bytesOnly(mdfByteArray, "Invalid bit offset for ByteArray type.", "Invalid bitcount for ByteArray type.");
      break;
    default:
      Error("Data type is invalid.");
      return false;
  }
  if (!ok) return false;
  if (dataType == mdfString || dataType == mdfByteArray) physicalKind = mdfPhysText;
  // Comes last so that a time channel counts as time even if its data type is a text.
  if (kind == 1) physicalKind = mdfPhysTime;
  return true;
}

// Reads from the stream's current position, so the caller must have sought first.
bool TmdfCN::ReadBytesHere(uint8_t* destination, size_t count) {
  // Bytes missing at the end of the file read as zero.
  std::memset(destination, 0, count);
  if (!stream) return false;
  stream->Read(destination, count);
  return true;
}

// The number of bytes to hand to NumberFrom or DecodeFrom. It must agree with what those copy for
// each type, or they would read past the caller's memory.
size_t TmdfCN::ValueWidth() const {
  switch (dataType) {
    case mdfVirtualTime:
      return 0;
    case mdfSingle:
    case mdfSingleBE:
    case mdfSingleLE:
    case mdfVaxF:
      return 4;
    case mdfDouble:
    case mdfDoubleBE:
    case mdfDoubleLE:
      return bitCount == 80 ? 10 : 8;
    case mdfVaxG:
    case mdfVaxD:
      return 8;
    default:
      return byteCount;  // bit fields, texts and byte arrays
  }
}

// Turns the channel's stored bytes into a number without touching the stream. The plain types
// follow the file's byte order, while the explicit BE and LE types pass their own order and ignore
// it. Texts and byte arrays give false.
bool TmdfCN::NumberFrom(const uint8_t* bytes, long double& value) const {
  const bool reverse = FileBigEndian();
  uint8_t b[16];
  auto bitField = [&](bool isSigned, bool rev) {
    // Without this case the shift by rightShift, 64 for an empty field, would be undefined.
    if (bitCount == 0) {
      value = 0;
      return;
    }
    // Up to 9 bytes: a field of 64 bits that starts past its first byte's
    // lowest bit reaches into a ninth.
    const size_t n = byteCount;
    std::memcpy(b, bytes, n);
    // All bytes the field touches are reversed together, before the bits are picked out.
    if (rev) ReverseBytes(b, n);
    uint64_t w = 0;
    std::memcpy(&w, b, std::min<size_t>(n, 8));
    uint64_t field;
    // The left shift pushes out the bits above the field and the right shift those below: with the
    // shifts 50 and 54, the word 0x1230 gives 0x123. With nine bytes the last one supplies the top
    // bits; bitShift is at least 1 then, so no shift reaches 64.
    if (n <= 8)
      field = (w << leftShift) >> rightShift;
    else
      field = (((w >> bitShift) | (uint64_t{b[8]} << (64 - bitShift))) << rightShift) >> rightShift;
    if (!isSigned) {
      value = static_cast<long double>(field);
    } else if (bitCount < 64 && (field >> (bitCount - 1)) & 1) {
      // Fills the bits above the field with the sign: a 10-bit field of 0x3FF becomes -1. At 64
      // bits there is nothing to fill, and the plain cast is enough.
      value = static_cast<long double>(static_cast<int64_t>(field | (~uint64_t{0} << bitCount)));
    } else {
      value = static_cast<long double>(static_cast<int64_t>(field));
    }
  };
  auto single = [&](bool rev) {
    std::memcpy(b, bytes, 4);
    if (rev) ReverseBytes(b, 4);
    float f;
    std::memcpy(&f, b, 4);
    value = f;
  };
  auto dbl = [&](bool rev) {
    if (bitCount == 80) {
      std::memcpy(b, bytes, 10);
      if (rev) ReverseBytes(b, 10);
      // The type's storage may be wider than the ten bytes, so the rest is cleared before the copy
      // and no stray bytes get into it.
      std::memset(b + 10, 0, 6);
      long double e;
      std::memcpy(&e, b, sizeof e < 16 ? sizeof e : 16);
      value = e;
    } else {
      std::memcpy(b, bytes, 8);
      if (rev) ReverseBytes(b, 8);
      double d;
      std::memcpy(&d, b, 8);
      value = d;
    }
  };
  switch (dataType) {
    case mdfVirtualTime:
      // Record number times step: record 250 at 0.01 is 2.5. A bound buffer supplies the record
      // number, otherwise the caller must have set virtualRecord.
      value = static_cast<long double>(buffer ? buffer->recordNumber : virtualRecord) * samplingRate;
      break;
    case mdfUnsigned:
      bitField(false, reverse);
      break;
    case mdfSigned:
      bitField(true, reverse);
      break;
    case mdfSingle:
      single(reverse);
      break;
    case mdfDouble:
      dbl(reverse);
      break;
    case mdfVaxF:
      // VaxValue has a word order of its own, so the file's byte order plays no part here.
      value = VaxValue(bytes, 2, 8);
      break;
    case mdfVaxG:
      value = VaxValue(bytes, 4, 11);
      break;
    case mdfVaxD:
      value = VaxValue(bytes, 4, 8);
      break;
    case mdfUnsignedBE:
      bitField(false, true);
      break;
    case mdfSignedBE:
      bitField(true, true);
      break;
    case mdfSingleBE:
      single(true);
      break;
    case mdfDoubleBE:
      dbl(true);
      break;
    case mdfUnsignedLE:
      bitField(false, false);
      break;
    case mdfSignedLE:
      bitField(true, false);
      break;
    case mdfSingleLE:
      single(false);
      break;
    case mdfDoubleLE:
      dbl(false);
      break;
    default:
      return false;
  }
  return true;
}

// The stream must stand on the channel's first byte. Values of up to 16 bytes use the stack, which
// spares an allocation per sample; a width of 0 reads nothing.
bool TmdfCN::Decode() {
  const size_t width = ValueWidth();
  if (width <= 16) {
    uint8_t b[16];
    if (width > 0) ReadBytesHere(b, width);
    return DecodeFrom(b);
  }
  std::vector<uint8_t> bytes(width);
  ReadBytesHere(bytes.data(), width);
  return DecodeFrom(bytes.data());
}

// The common end of both decoding ways, from the stream and from memory. It leaves the raw number
// in decoderValue, 0 for a text, and stores into the buffer only if Advance agrees.
bool TmdfCN::DecodeFrom(const uint8_t* bytes) {
  const bool text = dataType == mdfString || dataType == mdfByteArray;
  long double value = 0;
  if (!text && !NumberFrom(bytes, value)) return false;
  decoderValue = value;
  stored_ = buffer && buffer->Advance();
  if (stored_) {
    if (text) {
      const std::string raw(reinterpret_cast<const char*>(bytes), byteCount);
      // The raw text keeps all bytes, NULs included, while the physical text of a string ends at
      // the first NUL, or is the whole field if there is none.
      buffer->PutRawText(raw);
      if (dataType == mdfString)
        buffer->PutPhysicalText(raw.substr(0, raw.find('\0')));
      else
        buffer->PutPhysicalText(buffer->GetRawText(buffer->count - 1));
      // A buffer that expects numbers still needs an entry for this record, and NaN marks it as
      // having none.
      if (buffer->physicalKind != mdfPhysText) buffer->PutPhysical(std::nanl(""));
    } else {
      buffer->PutBoth(value);
    }
  }
  return true;
}

bool TmdfCN::DecodeRecord(bool rawOnly) {
  if (!Decode()) return false;
  Convert(rawOnly);
  return true;
}

// Like DecodeRecord, but on bytes already in memory: they must begin at the channel's first byte,
// not at the record's.
bool TmdfCN::DecodeRecordFrom(const uint8_t* bytes, bool rawOnly) {
  if (!DecodeFrom(bytes)) return false;
  Convert(rawOnly);
  return true;
}

void TmdfCN::Convert(bool rawOnly) {
  // Saved before the evaluator runs, as that replaces decoderValue. Afterwards decoderValue and
  // physicalValue agree, and with rawOnly both are the raw number.
  rawValue = decoderValue;
  if (conversion && conversion->evaluator && !rawOnly) conversion->evaluator->Convert(*this);
  physicalValue = decoderValue;
}

// Reads the field's bytes without decoding, from the stream's current position. Unlike
// ReadBytesHere, it fails when the file ends too early instead of supplying zeros.
bool TmdfCN::ReadRawBytes(std::vector<uint8_t>& bytes) {
  bytes.assign(byteCount, 0);
  if (!stream || bytes.empty()) return byteCount == 0;
  if (!stream->Read(bytes.data(), bytes.size())) return false;
  ToLittleEndian(bytes);
  return true;
}

// No offset is added, so the pointer must already be at this channel's first byte.
void TmdfCN::RawBytesFrom(const uint8_t* record, std::vector<uint8_t>& bytes) const {
  bytes.assign(record, record + byteCount);
  ToLittleEndian(bytes);
}

void TmdfCN::ToLittleEndian(std::vector<uint8_t>& bytes) const {
  // Little-endian whatever the source: types of the file's order follow the
  // file, the explicitly big-endian types are big-endian in every file.
  bool fileOrder = dataType >= mdfUnsigned && dataType <= mdfDouble;
  bool bigEndian = dataType >= mdfUnsignedBE && dataType <= mdfDoubleBE;
  // VAX floats, texts, byte arrays and the explicit little-endian types are left as stored.
  if ((fileOrder && FileBigEndian()) || bigEndian) ReverseBytes(bytes.data(), bytes.size());
}

// Reads the sample near CursorTime into CursorValue. If the group is empty or the seek fails,
// CursorValue keeps its old content; only a failed decoding makes it NaN. A bound buffer stays
// bound during this read.
void TmdfCN::ReadValueAt(bool physical) {
  if (samplingRate == 0) samplingRate = 0.001;
  TmdfCG* group = Group();
  if (!group || group->recordCount == 0 || !stream) return;
  int r = group->FindRecordByTime(0, CursorTime);
  if (r < 0) r = 0;
  if (static_cast<uint32_t>(r) >= group->recordCount) return;
  int64_t base = group->RecordPosition(static_cast<uint32_t>(r));
  // Set after the search, because the search changes virtualRecord when this channel is itself the
  // time channel.
  virtualRecord = static_cast<uint32_t>(r);
  if (base < 0 || !stream->Seek(true, base + additionalOffset + byteOffset)) {
    MdfError("Reading data exception.");
    return;
  }
  if (DecodeRecord(!physical))
    CursorValue = static_cast<double>(decoderValue);
  else
    CursorValue = std::nan("");
}

// Reads one record by number without adding it to a bound buffer, which is detached and put back
// just as in TimeOfRecord. It returns false for a record outside the group.
bool TmdfCN::RecordValue(uint32_t r, bool physical, double& value) {
  TmdfCG* group = Group();
  if (!group || r >= group->recordCount || !stream) return false;
  const int64_t base = group->RecordPosition(r);
  if (base < 0) return false;
  TmdfBufferValues* bound = buffer;
  SetBuffer(nullptr);
  virtualRecord = r;
  const bool ok = stream->Seek(true, base + additionalOffset + byteOffset) && DecodeRecord(!physical);
  SetBuffer(bound);
  value = static_cast<double>(decoderValue);
  return ok;
}

// Gives the value that holds at a time: that of the last record at or before it, or with linear a
// value between two records. The result is NaN for a time before the first record, and a time
// after the last one gets the last value.
double TmdfCN::ValueAtTime(double time, bool physical, bool linear) {
  const double none = std::nan("");
  TmdfCG* group = Group();
  if (!group || group->recordCount == 0 || !stream || std::isnan(time)) return none;
  const uint32_t count = group->recordCount;
  long double at = 0, next = 0;
  // The record at or before the time: the search's answer, moved over equal
  // or unordered neighbours.
  uint32_t r = static_cast<uint32_t>(std::clamp(group->FindRecordByTime(0, time), 0, static_cast<int>(count) - 1));
  if (!group->TimeOfRecord(r, at)) return none;
  // The search may answer with the record just after the time, so step back until one is not
  // later.
  while (r > 0 && at > time)
    if (!group->TimeOfRecord(--r, at)) return none;
  if (at > time) return none;
  // Moves on over records of the same time, so that of several equal ones the last counts.
  while (r + 1 < count && group->TimeOfRecord(r + 1, next) && next <= time) {
    ++r;
    at = next;
  }
  double before = 0, after = 0;
  if (!RecordValue(r, physical, before)) return none;
  // Behind a text the numbers are mere codes, and a value between two codes would pick a wrong
  // text.
  if (physicalKind == mdfPhysText) linear = false;
  // An exact hit, the last record or a next time that is not later leaves nothing to interpolate;
  // the last test also keeps the division below from a zero or negative span.
  if (at == time || !linear || r + 1 >= count || !group->TimeOfRecord(r + 1, next) || next <= at) return before;
  if (!RecordValue(r + 1, physical, after)) return before;
  // With 10 at 1.0 and 20 at 2.0, the time 1.25 gives 10 + 10 * 0.25 = 12.5.
  return before + (after - before) * static_cast<double>((time - at) / (next - at));
}

// The conversion looks a text up by the raw number, so the value is fetched unconverted and not
// interpolated. False means there is no text at that time.
bool TmdfCN::TextAtTime(double time, std::string& text) {
  if (physicalKind != mdfPhysText || !conversion) return false;
  const double raw = ValueAtTime(time, false, false);
  return !std::isnan(raw) && conversion->TextOfValue(raw, text);
}

std::string TmdfCN::GetDataTypeText() const { return DataTypeText(dataType, FileBigEndian()); }

bool TmdfCN::RawIsWhole() const {
  switch (dataType) {
    case mdfUnsigned:
    case mdfSigned:
    case mdfUnsignedBE:
    case mdfSignedBE:
    case mdfUnsignedLE:
    case mdfSignedLE:
      return true;
    default:
      return false;
  }
}

// True when the physical value is the stored integer itself: there is no conversion, an identical
// one, or a linear one with factor 1 and offset 0.
bool TmdfCN::PhysicalIsRawWhole() const {
  if (!RawIsWhole() || physicalKind != mdfPhysNumber) return false;
  const TmdfConversionData* evaluator = conversion ? conversion->evaluator.get() : nullptr;
  if (!evaluator || dynamic_cast<const TmdfConversionDataIdentical*>(evaluator)) return true;
  const auto* linear = dynamic_cast<const TmdfConversionDataLinear*>(evaluator);
  return linear && linear->p2 == 1 && linear->p1 == 0;
}

// Sorts the decoder types into classes regardless of byte order: 3 for unsigned and 2 for signed
// integers, 1 for floating point, 0 for texts, byte arrays and type 0.
uint8_t TmdfCN::GetValueKind(uint8_t fallback) const {
  switch (rawKind) {
    case 0:
    case 8:
    case 9:
      return 0;
    case 1:
    case 10:
    case 14:
      return 3;
    case 2:
    case 11:
    case 15:
      return 2;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 12:
    case 13:
    case 16:
    case 17:
      return 1;
    default:
      return fallback;
  }
}

// The channel and its evaluator must work on the same buffer, so change it through here and not by
// setting the member alone.
void TmdfCN::SetBuffer(TmdfBufferValues* value) {
  buffer = value;
  if (conversion && conversion->evaluator) conversion->evaluator->SetBuffer(value);
}

std::string TmdfCN::GetConversionTypeText() const {
  return conversion ? conversion->GetConversionTypeText() : std::string("(none)");
}

// The copy has no reader or stream, so it can describe a channel but not read samples. Child
// blocks are copied with the new channel as parent and link 0, and the texts go over as strings
// without their blocks.
std::unique_ptr<TmdfCN> TmdfCN::Copy(TMDFWriter* w, TmdfBlock* p, int64_t l) const {
  auto c = std::make_unique<TmdfCN>(nullptr, w, l, p);
  if (conversion) c->conversion = conversion->Copy(w, c.get(), 0);
  if (extension) c->extension = extension->Copy(w, c.get(), 0);
  if (dependency) c->dependency = dependency->Copy(w, c.get(), 0);
  c->kind = kind;
  c->channelType = channelType;
  c->shortName = shortName;
  c->description = description;
  c->startOffset = startOffset;
  c->bitShift = startOffset % 8;
  c->bitCount = bitCount;
  // Written files are little-endian MDF 3.00/3.20, which know no types of
  // explicit byte order: those become the file-order types (their bytes are
  // turned little-endian by ReadRawBytes).
  c->dataType = dataType >= mdfUnsignedBE && dataType <= mdfDoubleBE   ? dataType - 9
                : dataType >= mdfUnsignedLE && dataType <= mdfDoubleLE ? dataType - 13
                                                                       : dataType;
  // Follows the type just mapped and not the source's rawKind: types 11 and 15 both become 2.
  c->rawKind = c->dataType;
  c->physicalKind = physicalKind;
  c->rangeValid = rangeValid;
  c->minimum = minimum;
  c->maximum = maximum;
  c->samplingRate = samplingRate;
  c->longNameText = longNameText;
  c->name = name;
  c->displayNameText = displayNameText;
  c->commentText = commentText;
  c->units = units;
  TmdfCG* g = Group();
  // A negative count means none has been set, and the group's own record count is used instead; a
  // count already set is passed on through further copies.
  c->JoinedRecordCount = JoinedRecordCount >= 0 ? JoinedRecordCount : (g ? static_cast<int32_t>(g->recordCount) : 0);
  c->byteCount = static_cast<uint16_t>((bitCount + c->bitShift + 7) / 8);
  return c;
}

// ---------------------------------------------------------------- free helpers

std::string DataTypeText(uint8_t t, bool bigEndian) {
  // The same four names serve three runs of types, starting at 1, 10 and 14, so type 11 is the
  // second name, a signed integer. The bigEndian argument matters only for the first run.
  static const char* kNames[] = {"Unsigned Integer", "Signed Integer", "IEEE 754 - Single", "IEEE 754 - Double"};
  if (t >= 1 && t <= 4) return std::string(kNames[t - 1]) + (bigEndian ? " (Big Endian)" : " (Little Endian)");
  switch (t) {
    case 5:
      return "VAX F-Float (Middle Endian)";
    case 6:
      return "VAX G-Float (Middle Endian)";
    case 7:
      return "VAX D-Float (Middle Endian)";
    case 8:
      return "String value";
    case 9:
      return "Byte array value";
    default:
      break;
  }
  if (t >= 10 && t <= 13) return std::string(kNames[t - 10]) + " (Big Endian)";
  if (t >= 14 && t <= 17) return std::string(kNames[t - 14]) + " (Little Endian)";
  return "Unknown";
}

namespace {
const TmdfTR* TriggerOf(const TmdfCN& c) {
  TmdfDG* d = c.DataGroup();
  return d ? d->trigger.get() : nullptr;
}
bool SameTriggers(const TmdfCN& a, const TmdfCN& b) {
  const TmdfTR* ta = TriggerOf(a);
  const TmdfTR* tb = TriggerOf(b);
  // Two channels without triggers agree; a trigger on just one side is a difference.
  if (!ta || !tb) return !ta && !tb;
  return ta->SameAs(*tb);
}
}  // namespace

bool SameMdfChannelTiming(const TmdfCN& a, const TmdfCN& b) {
  return a.samplingRate == b.samplingRate && a.JoinedRecordCount == b.JoinedRecordCount && SameTriggers(a, b);
}

// Compares how samples are stored and converted, not the names or the position in the record.
// Conversions must be absent on both sides or equal.
bool SameMdfChannelLayout(const TmdfCN& a, const TmdfCN& b) {
  if (a.bitCount != b.bitCount || a.dataType != b.dataType || a.samplingRate != b.samplingRate) return false;
  if (!a.conversion || !b.conversion) {
    if (a.conversion || b.conversion) return false;
  } else if (!a.conversion->SameAs(*b.conversion)) {
    return false;
  }
  return SameTriggers(a, b);
}

// The result counts days: 0 gives 25569.0, and the nanoseconds of 12 hours add 0.5. Both value and
// divisor are halved, which costs at most the last nanosecond.
double NanosecondsToDateTime(int64_t value) { return 25569.0 + static_cast<double>(value >> 1) / 43200000000000.0; }

void ReverseBytes(uint8_t* buffer, size_t count) {
  // Swaps from both ends inward and leaves a middle byte in place. Testing i + 1 < j keeps a count
  // of 0 from wrapping below zero.
  for (size_t i = 0, j = count; i + 1 < j; ++i, --j) std::swap(buffer[i], buffer[j - 1]);
}
