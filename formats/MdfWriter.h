#pragma once
// Writer of ASAM MDF 3.00/3.20 and MDF 4.11 files. The description of what
// to write uses the MDF block classes with the writer as their owner.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/MdfBlocks.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/LastFailure.h"
#include "platform/Files.h"

class TmdfSignalSet;

enum TmdfCombineSource { mdfcsNone, mdfcsLogic, mdfcsGroup };
enum TmdfWriterVersions { mdfwv320, mdfwv300 };
enum TmdfTimerType { mdfttUnknown, mdfttLocalPC, mdfttExternal, mdfttExternalAbsoluteSynchronized };

using TOnMDFWriteData = std::function<void(TmdfCN* signal, uint32_t recordId, std::vector<uint8_t>& data)>;
using TOnMDFInitWritingDataGroup = std::function<void(TmdfDG* dataGroup)>;
using TOnMDFFinishWritingDataGroup = std::function<void(TmdfDG* dataGroup)>;
using TOnMDFBeforeWriteRecord = std::function<void(TmdfDG* dataGroup, uint32_t recordId, bool& stopWriting)>;
using TOnMDFOnProgressChange = std::function<void(int progress)>;

class TMDFWriter {
 public:
  // Why the last call failed: the error texts it reported, joined by a
  // space; empty after a call that reported none.
  const std::string& LastError() const { return lastFailure_.Text(); }
  TMDFWriter();
  ~TMDFWriter();
  TMDFWriter(const TMDFWriter&) = delete;
  TMDFWriter& operator=(const TMDFWriter&) = delete;

  // Properties.
  const std::string& ProgramIdentifier() const { return programIdentifier_; }
  void SetProgramIdentifier(const std::string& value);
  double RecordingTime = 0;
  const std::string& Author() const { return author_; }
  void SetAuthor(const std::string& value) { author_ = Blanks(value, 32); }
  const std::string& Organization() const { return organization_; }
  void SetOrganization(const std::string& value) { organization_ = Blanks(value, 32); }
  const std::string& Project() const { return project_; }
  void SetProject(const std::string& value) { project_ = Blanks(value, 32); }
  const std::string& Subject() const { return subject_; }
  void SetSubject(const std::string& value) { subject_ = Blanks(value, 32); }
  const std::string& TimerIdentification() const { return timerIdentification_; }
  void SetTimerIdentification(const std::string& value) { timerIdentification_ = Blanks(value, 32); }
  int16_t UTCTimeOffset() const { return static_cast<int16_t>(standardOffsetMinutes_ / 60); }
  TmdfTimerType TimerType = mdfttLocalPC;
  std::string Comment;
  std::string ProgramData;
  TOnMDFWriteData OnWriteData;
  TOnMDFInitWritingDataGroup OnInitWritingDataGroup;
  TOnMDFFinishWritingDataGroup OnFinishWritingDataGroup;
  TOnMDFBeforeWriteRecord OnBeforeWriteData;
  TOnMDFOnProgressChange OnProgressChange;
  TmdfCombineSource CombineSignals = mdfcsLogic;
  uint32_t CacheSize = 5120;
  // A cache for exports of whole files: records reach the file in writes of
  // about this many bytes rather than a few kilobytes.
  static constexpr uint32_t kBulkCacheSize = 1 << 20;
  uint16_t FileVersion() const { return fileVersion_; }
  TmdfWriterVersions ExportVersion() const { return fileVersion_ == 320 ? mdfwv320 : mdfwv300; }
  void SetExportVersion(TmdfWriterVersions version) { fileVersion_ = version == mdfwv320 ? 320 : 300; }
  bool DaylightTime = false;
  // The local time zone as the operating system reported it at creation;
  // tests set it to fixed values.
  void SetTimeZone(int standardOffsetMinutes, bool daylightSaving);
  // Source of the file history's "now" (date-time value); the system clock by default.
  std::function<double()> Now;

  std::vector<std::unique_ptr<TmdfDG>> DataGroups;

  bool CreateFile(const std::string& fileName);
  void CloseFile();
  void Clear();
  TmdfCN* AddSignal(const std::string& shortName, const std::string& longName, const std::string& displayName,
                    const std::string& description, const std::string& comment, uint8_t channelKind, uint8_t startBit,
                    uint16_t bitCount, uint16_t byteCount, uint8_t dataType, double sampleRate, bool rangeValid,
                    double minimum, double maximum, int32_t groupId);
  TmdfCN* AddChannelCopy(TmdfCN& channel);
  bool WriteDataGroups();
  bool ExportSignalSet(const std::string& fileName, TmdfSignalSet& set, double startTime, double endTime);
  bool WriteCachedDataGroups(TnxCacheFileProcessorCollectionGroups& caches);
  uint32_t WriteTextBlock(int64_t linkOffset, const std::string& text);
  uint32_t WriteProgramBlock(int64_t linkOffset, const std::string& data);
  static void PadString(std::string& s, size_t width);

  bool CreateMdf4File(const std::string& fileName);
  bool WriteMdf4DataGroups();
  uint64_t WriteMdf4TextBlock(const std::string& text, int64_t linkOffset);
  uint64_t WriteMdf4MetadataBlock(const std::string& text);

  // Time stamp of a local date-time value as MDF 3 stores it, and as MDF 4
  // stores it (UTC).
  uint64_t Mdf3TimeStamp(double localTime) const;
  uint64_t Mdf4TimeStamp(double localTime) const;

 private:
  static std::string Blanks(const std::string& value, size_t width);
  bool Open(const std::string& fileName);
  // Low-level output; every failure is remembered and fails the operation.
  bool WriteAt(int64_t position, const void* data, size_t count);
  bool Append(const void* data, size_t count);
  bool Append(const std::vector<uint8_t>& bytes) { return Append(bytes.data(), bytes.size()); }
  bool BufferedWrite(const void* data, size_t count);
  bool FlushBuffer();
  bool PatchU32(int64_t position, uint32_t value);
  bool PatchU16(int64_t position, uint16_t value);
  bool PatchU64(int64_t position, uint64_t value);
  // Ends the file: renamed into place when everything was written, removed otherwise.
  bool Finish(bool success);
  void Discard();
  bool WriteGroupsGuarded(bool (TMDFWriter::*body)());
  bool WriteDataGroupsBody();
  bool WriteMdf4DataGroupsBody();
  bool WriteGroupsOfVersion(bool mdf4);
  // The blocks of one group after its records; both answer the link to the
  // group's data group block.
  uint32_t WriteMdf3GroupBlocks(TmdfDG& dg, double rate, uint32_t previous, uint32_t dataStart);
  uint64_t WriteMdf4GroupBlocks(TmdfDG& dg, uint32_t records, double rate, uint64_t previous, int64_t dataStart);
  void BeginMdf4DataBlock();
  void FinishMdf4DataBlock(int64_t dataStart);
  bool ExportSignalSetBody(const std::string& fileName, TmdfSignalSet& set, double startTime, double endTime);
  void WriteIdAndHeader();
  void WriteMdf4Prologue();
  TmdfCN* Place(std::unique_ptr<TmdfCN> channel, const TmdfCN& timingSource, int32_t groupId,
                const TmdfTR* sourceTrigger);
  std::unique_ptr<TmdfCN> MakeTimeChannel() const;
  // The CN block; additionalBytes goes to its additional byte offset.
  uint32_t WriteChannelBlock(TmdfCN& channel, uint32_t next, uint16_t additionalBytes);
  uint32_t WriteChannelGroupBlock(TmdfCG& group);
  uint32_t WriteDataGroupBlock(TmdfDG& group, uint32_t next, uint32_t dataStart);
  void WriteChannelChain(TmdfCG& group, bool addTime);
  uint64_t WriteMdf4Channel(TmdfCN& channel, uint64_t next, bool master);
  void ReportProgress(int progress);
  // Reads the group's records through the events; false when none were asked for.
  uint32_t PullRecords(TmdfDG& group, TmdfCG& cg, const std::vector<TmdfCN*>& channels);

  std::string programIdentifier_ = "Tamrix  ";
  std::string author_, organization_, project_, subject_, timerIdentification_;
  uint16_t fileVersion_ = 300;
  int standardOffsetMinutes_ = 0;
  TPosixFile file_;
  std::string fileName_;  // the file being written, for the messages about it
  int64_t end_ = 0;
  bool failed_ = false;
  std::vector<uint8_t> buffer_;
  int lastProgress_ = -1;
  std::unique_ptr<TmdfCN> timeChannel_;

 private:
  TLastFailure lastFailure_;
};
