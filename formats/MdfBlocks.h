#pragma once
// The ASAM MDF 3.x blocks as the reader holds them, and the same classes as
// the writer composes them. All block fields are little-endian whatever the
// file's byte order; that order applies to the sample values only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SignalSourceReader.h"

class TMDFReader;
class TmdfStream;
class TMDFWriter;
class TmdfRoot;
class TmdfCC;
class TmdfCN;
class TmdfCG;
class TmdfDG;
class TmdfBufferValues;
class TmdfGroupWalk;
class TmdfGroupSummary;

// Internal data types: the MDF data type + 1; 0 is the virtual time channel.
enum : uint8_t {
  mdfVirtualTime = 0,
  mdfUnsigned = 1,
  mdfSigned = 2,
  mdfSingle = 3,
  mdfDouble = 4,
  mdfVaxF = 5,
  mdfVaxG = 6,
  mdfVaxD = 7,
  mdfString = 8,
  mdfByteArray = 9,
  mdfUnsignedBE = 10,
  mdfSignedBE = 11,
  mdfSingleBE = 12,
  mdfDoubleBE = 13,
  mdfUnsignedLE = 14,
  mdfSignedLE = 15,
  mdfSingleLE = 16,
  mdfDoubleLE = 17,
};

// Physical kinds of a channel's values.
enum : uint8_t { mdfPhysNumber = 1, mdfPhysText = 2, mdfPhysTime = 3 };

class TmdfBlock : public TSourceObject {
 public:
  // A block read from a file reads through its parent's stream, or through
  // `stream` when it has no parent.
  TmdfBlock(TMDFReader* reader, TMDFWriter* writer, int64_t link, TmdfBlock* parent, TmdfRoot* root,
            const char* blockName, const char* expectedId, TmdfStream* stream = nullptr);
  ~TmdfBlock() override;
  const char* ClassName() const override { return "TmdfBlock"; }
  const char* ParentClassName() const override { return "TObject"; }

  virtual bool Read();

  // The reader that opened the file and its root, for the block's hosts; the
  // block reads through `stream`, null for a block that is not read from a
  // file.
  TMDFReader* reader = nullptr;
  TmdfStream* stream = nullptr;
  TMDFWriter* writer = nullptr;
  TmdfBlock* parent = nullptr;
  TmdfRoot* root = nullptr;
  uint16_t version = 0;
  std::string blockName;
  std::string expectedId;
  uint16_t bytesConsumed = 0;
  int64_t link = 0;
  std::string idRead;
  uint16_t blockSize = 0;
  std::vector<uint8_t> body;
  bool read = false;
  // Bytes of a block prepared for writing (conversions, extensions, dependencies).
  std::vector<uint8_t> writeBytes;

  // `noted`: what the file notes as its damage when that says more than the
  // message (where in the file, what it leaves out); else the message's text.
  void Error(const std::string& text, const std::string& noted = std::string()) const;
  void Warning(const std::string& text) const;
  // A warning about damage the reading got past (a part left out, a count
  // cut to what the file holds): the file notes it as damaged.
  void Damaged(const std::string& text, const std::string& noted = std::string()) const;

 protected:
  // The common header and body read; every block's own read starts with it.
  bool ReadBase();
  bool ReadHeaderOrFail();
  // Takes the next field from the body; a short body fails with both messages.
  bool Take(void* destination, size_t count, const char* fieldMessage);
  bool TakeU16(uint16_t& v, const char* fieldMessage);
  bool TakeI16(int16_t& v, const char* fieldMessage);
  bool TakeU32(uint32_t& v, const char* fieldMessage);
  bool TakeU64(uint64_t& v, const char* fieldMessage);
  bool TakeF64(double& v, const char* fieldMessage);
  bool TakeChars(std::string& s, size_t width, const char* fieldMessage);
  bool Remaining() const { return bytesConsumed < body.size(); }
  // Reads a text block at a link into text; false after the block's own messages.
  bool ReadTextAt(uint32_t link, std::unique_ptr<class TmdfTX>& tx);
};

// Cuts a fixed-width text at its first NUL; warns through block when none.
std::string CutAtNul(const std::string& s, const TmdfBlock* block);
// The texts of MDF 3 files are single-byte (Windows-1252), held in memory as
// UTF-8. Files this program wrote before held UTF-8 texts: a text that is
// valid UTF-8 is taken as it stands.
std::string Mdf3TextToUtf8(const std::string& bytes);
// A character the code page lacks becomes "?".
std::string Utf8ToMdf3Text(const std::string& text);
// The first `characters` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t characters);

// The sentence that says what a chain cut short leaves out of `total` parts
// (`what`: "channel", "channel group", "data group"): " Its last 3 channels
// are left out, from "f32" on." `with`: what goes along with one part and
// with several ("with its channels"); `first`: the name of the first part
// left out, empty when its block could not be read. Empty when none is.
std::string LeftOutText(int left, int total, const std::string& what, const std::string& withOne,
                        const std::string& withMany, const std::string& first = std::string());

class TmdfTX : public TmdfBlock {
 public:
  TmdfTX(TMDFReader* reader, int64_t link, TmdfBlock* parent);
  bool Read() override;
  std::string text;
};

class TmdfPR : public TmdfBlock {
 public:
  TmdfPR(TMDFReader* reader, int64_t link, TmdfBlock* parent);
  bool Read() override;
  std::string data;
  // Event records of a converted logger recording (55 bytes each).
  std::vector<std::array<uint8_t, 55>> events;
};

struct TmdfTRTrigger {
  double time = 0;
  double preTime = 0;
  double postTime = 0;
};
using TmdfTRTriggerArray = std::vector<TmdfTRTrigger>;

class TmdfTR : public TmdfBlock {
 public:
  TmdfTR(TMDFReader* reader, TMDFWriter* writer, int64_t link, TmdfBlock* parent);
  bool Read() override;
  std::unique_ptr<TmdfTX> comment;
  std::string commentText;  // writer copies keep the text only
  uint32_t commentLink = 0;
  uint16_t count = 0;
  TmdfTRTriggerArray events;

  std::string GetComment() const;
  bool SameAs(const TmdfTR& other) const;
  std::unique_ptr<TmdfTR> Copy(TMDFWriter* writer, TmdfBlock* parent, int64_t link) const;
};

class TmdfID : public TmdfBlock {
 public:
  TmdfID(TMDFReader* reader, TmdfRoot* root, TmdfStream* stream);
  bool Read() override;
  std::string fileId, formatId, programId;
  bool bigEndian = false;
  uint16_t floatFormat = 0;
  uint16_t versionNumber = 0;
  uint16_t reserved1 = 0;
};

class TmdfHD : public TmdfBlock {
 public:
  TmdfHD(TMDFReader* reader, TmdfRoot* root, TmdfStream* stream);
  bool Read() override;
  uint32_t firstDG = 0, commentLink = 0, programLink = 0;
  uint16_t dgCount = 0;
  std::string date, time, author, organization, project, subject, timerId;
  uint64_t timeStamp = 0;
  int16_t utcOffset = 0;
  uint16_t timeQuality = 0;
  double recordingTime = 0;  // TDateTime
  std::unique_ptr<TmdfTX> comment;
  std::unique_ptr<TmdfPR> program;

  std::string GetComment() const;
  std::string GetTimeQualityText() const;
  std::string GetRecordingTimeText() const;
};

struct TmdfCDEntry {
  uint32_t dgLink = 0, cgLink = 0, cnLink = 0;
  TmdfCN* channel = nullptr;
};

class TmdfCD : public TmdfBlock {
 public:
  TmdfCD(TMDFReader* reader, TMDFWriter* writer, int64_t link, TmdfBlock* parent);
  bool Read() override;
  uint8_t kind = 0;  // 0 none, 1 linear, 2 matrix, 3 multidimensional
  uint16_t dimensions = 0;
  uint16_t count = 0;
  std::vector<TmdfCDEntry> entries;
  std::vector<uint16_t> sizes;
  std::string GetDependencyTypeText() const;
  std::unique_ptr<TmdfCD> Copy(TMDFWriter* writer, TmdfBlock* parent, int64_t link) const;
};

class TmdfCE : public TmdfBlock {
 public:
  TmdfCE(TMDFReader* reader, TMDFWriter* writer, int64_t link, TmdfBlock* parent);
  bool Read() override;
  uint8_t kind = 0;  // 0 DIM, 1 CAN
  uint16_t module = 0;
  uint32_t address = 0;
  std::string description, ecu;
  uint32_t messageId = 0, channelIndex = 0;
  std::string messageName, senderName;
  std::string GetExtensionTypeText() const;
  std::unique_ptr<TmdfCE> Copy(TMDFWriter* writer, TmdfBlock* parent, int64_t link) const;
};

class TmdfCN : public TmdfBlock {
 public:
  TmdfCN(TMDFReader* reader, TMDFWriter* writer, int64_t link, TmdfBlock* parent);
  ~TmdfCN() override;
  const char* ClassName() const override { return "TmdfCN"; }
  const char* ParentClassName() const override { return "TmdfBlock"; }
  bool Read() override;

  bool selected = false;
  TmdfBufferValues* buffer = nullptr;  // bound for a read, not owned
  uint32_t nextLink = 0;
  uint32_t ccLink = 0, ceLink = 0, cdLink = 0, commentLink = 0, longNameLink = 0, displayNameLink = 0;
  std::unique_ptr<TmdfCC> conversion;
  std::unique_ptr<TmdfCE> extension;
  std::unique_ptr<TmdfCD> dependency;
  std::unique_ptr<TmdfTX> comment;
  std::unique_ptr<TmdfTX> longName;
  std::unique_ptr<TmdfTX> displayName;
  uint16_t channelType = 0;
  uint8_t kind = 0;  // 0 data, 1 time, 2 GPS
  std::string shortName, description;
  uint16_t startOffset = 0, bitCount = 0;
  uint16_t mdfDataType = 0;
  uint8_t dataType = 0;  // internal
  uint16_t rangeValid = 0;
  double minimum = 0, maximum = 0, samplingRate = 0;
  uint16_t additionalOffset = 0;
  uint16_t byteOffset = 0;
  uint8_t bitShift = 0;
  uint16_t byteCount = 0;  // wider than a byte: long strings keep their length
  uint8_t leftShift = 0, rightShift = 0;
  std::string units, longNameText, name, displayNameText, commentText;
  uint8_t rawKind = 0;
  uint8_t physicalKind = mdfPhysNumber;
  long double rawValue = 0, physicalValue = 0, decoderValue = 0;
  double CursorValue;
  double CursorTime = 0;
  // Record from which an unbound virtual time channel takes its time.
  uint32_t virtualRecord = 0;

  // Members of the signal set.
  double TimeShift = 0;
  int32_t SetIndex = -1;
  bool JoinHead = false;
  TmdfCN* NextJoined = nullptr;
  int32_t JoinedRecordCount = -1;
  std::array<std::vector<std::string>, 5> HistoryCacheFiles;
  // A writer copy remembers the channel it was copied from.
  TmdfCN* source = nullptr;
  int32_t groupId = 0;

  TmdfCG* Group() const;
  TmdfDG* DataGroup() const;
  bool HasBytes() const { return dataType != mdfVirtualTime; }
  bool FileBigEndian() const;

  bool DecodeRecord(bool rawOnly);
  // The same from the channel's bytes in memory (ValueWidth() bytes from the
  // channel's own byte in its record), as bulk reads take them from a block.
  bool DecodeRecordFrom(const uint8_t* bytes, bool rawOnly);
  // Bytes a value of this channel takes from its record.
  size_t ValueWidth() const;
  // The raw number in the channel's bytes (not for texts); false for a type
  // without numbers.
  bool NumberFrom(const uint8_t* bytes, long double& value) const;
  bool ReadRawBytes(std::vector<uint8_t>& bytes);
  // The same from the channel's bytes in memory.
  void RawBytesFrom(const uint8_t* record, std::vector<uint8_t>& bytes) const;
  void ReadValueAt(bool physical);
  // The channel's value in record r (physical, or raw), false when it cannot be read.
  bool RecordValue(uint32_t r, bool physical, double& value);
  // The channel's value at `time` (seconds of the file) from the records
  // around it: interpolated between them when `linear`, else the one at or
  // before it held; the last record's value after the end, NaN before the
  // first record or when none can be read. A channel whose conversion gives
  // texts holds states: its value is always the one at or before the time.
  double ValueAtTime(double time, bool physical, bool linear);
  // The text the conversion gives the sample at or before `time`; false
  // when the channel's conversion gives no texts, or none for that sample.
  bool TextAtTime(double time, std::string& text);
  // Selects the channel, and its group, data group and file with it (the
  // reader's selection tree).
  void SetSelected(bool value);
  std::string GetDataTypeText() const;
  // Whether the channel's raw values are whole numbers (an integer data type).
  bool RawIsWhole() const;
  // Whether its physical values are those whole numbers unchanged: no
  // conversion, an identity, or a linear one of factor 1 and offset 0.
  bool PhysicalIsRawWhole() const;
  uint8_t GetValueKind(uint8_t fallback) const;
  void SetBuffer(TmdfBufferValues* buffer);
  std::string GetConversionTypeText() const;
  std::unique_ptr<TmdfCN> Copy(TMDFWriter* writer, TmdfBlock* parent, int64_t link) const;
  TmdfCC* CreateConversion(bool rangeValid, const std::string& units, double minimum, double maximum, uint8_t kind);

  // Notes of the channel in its file's notes side file.
  void GetNote(double time, std::string& note) const;
  void LoadNotes();
  // False when the notes file could not be written (reported); the note is kept while loaded.
  bool SetNote(const std::string& note, double time);

  void ComputeLayout();
  bool SampleStored() const { return stored_; }

 private:
  bool ChooseDecoder();
  bool Decode();
  bool DecodeFrom(const uint8_t* bytes);
  void ToLittleEndian(std::vector<uint8_t>& bytes) const;
  void Convert(bool rawOnly);
  bool ReadBytesHere(uint8_t* destination, size_t count);
  bool stored_ = false;
};

class TmdfCG : public TmdfBlock {
 public:
  TmdfCG(TMDFReader* reader, TMDFWriter* writer, int64_t link, TmdfBlock* parent);
  bool Read() override;

  uint32_t nextLink = 0, firstCN = 0, commentLink = 0;
  uint16_t recordId = 0, channelCount = 0, recordSize = 0;
  uint32_t recordCount = 0;
  // The records count as the block states it, and whether the data block
  // was found to hold fewer (the count then cut to them).
  uint32_t declaredRecordCount = 0;
  bool recordCountCut = false, recordCountReported = false;
  int index = 0;
  std::unique_ptr<TmdfTX> comment;
  std::string commentText;
  std::vector<std::unique_ptr<TmdfCN>> channels;
  int timeIndex = -1;
  TmdfCN* timeChannel = nullptr;
  double period = 0;
  double duration = 0;
  uint32_t byteOffset = 0;
  bool selected = false;
  // The summaries of the group's channels for the scope's overview, built
  // at its first overview of the group; kept while the file is open.
  std::shared_ptr<TmdfGroupSummary> summary;
  // Working members of the signal set's reads.
  long double ReadStep = 0;
  int32_t ReadPointCount = 0;
  int32_t ReadStartRecord = 0;
  double MaxTimeShift = 0, MinTimeShift = 0;
  // The forward walk over the records that cursors on this group's channels
  // share while any of them lives (TmdfGroupWalk::Of).
  std::weak_ptr<TmdfGroupWalk> walk;

  TmdfDG* DataGroup() const;
  int GetSignalCount() const;
  std::string GetComment() const;
  // File position of record r's first data byte (after a leading record ID).
  int64_t RecordPosition(uint32_t r);
  // The group as a user finds it: the file, the data group counted from 1
  // (and the channel group when its data group has several) and its channels.
  std::string Place() const;
  // Time value (through its conversion) of record r, NaN when it cannot be read.
  bool TimeOfRecord(uint32_t r, long double& value);
  // The record of `time` (seconds) by a halving search from `hint`: the one
  // with that time (or one just above it by its last bits only), else a
  // record next to it on whichever side the halving ends.
  int FindRecordByTime(int hint, double time);
};

class TmdfDG : public TmdfBlock {
 public:
  TmdfDG(TMDFReader* reader, TMDFWriter* writer, int64_t link, TmdfRoot* root, TmdfStream* stream);
  bool Read() override;

  uint32_t nextLink = 0, firstCG = 0, trLink = 0, dataLink = 0;
  uint16_t cgCount = 0, recordIds = 0;
  uint32_t reserved = 0;
  int index = 0;
  std::unique_ptr<TmdfTR> trigger;
  std::vector<std::unique_ptr<TmdfCG>> groups;
  uint32_t recordSize = 0;
  bool selected = false;

  // True when the records of several channel groups are told apart by record IDs.
  bool Unsorted() const { return groups.size() > 1 && recordIds > 0; }
  int64_t RecordPosition(const TmdfCG& group, uint32_t r);
  // Cuts each group's records count to what the data block can hold when it
  // ends at `dataEnd` (the file's end, or the next block or data after it);
  // false when no count changed. With `report`, a count cut now or before
  // is noted as damage (once).
  bool LimitRecordCounts(int64_t dataEnd, bool report);
  // The file and the data group counted from 1, as a user finds them.
  std::string Place() const;

 private:
  bool BuildRecordIndex();
  bool indexBuilt_ = false;
  std::vector<std::vector<int64_t>> recordIndex_;
};

std::string DataTypeText(uint8_t internalType, bool bigEndian);
bool SameMdfChannelTiming(const TmdfCN& a, const TmdfCN& b);
bool SameMdfChannelLayout(const TmdfCN& a, const TmdfCN& b);
double NanosecondsToDateTime(int64_t value);
void ReverseBytes(uint8_t* buffer, size_t count);
