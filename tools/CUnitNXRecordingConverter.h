#pragma once
// The recording converter: writes the items shown in a scope (recording
// items, MDF channels, PIN channels, calculated signals) to files of another
// format, and brings MAT and CSV files back in as signals. One instance lives
// with the viewer state form; the dialogs, the progress window and the
// viewer's settings reach it through the services of ConverterServices.h.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/LastFailure.h"
#include "platform/Files.h"
#include "tools/ConverterServices.h"
#include "tools/MatFileWriter.h"
#include "tools/TamrixDataPlayer.h"

class TMDFWriter;
class TmdfCN;
class TmdfDG;
class TmdfSignalSet;
class TyvdSignalSet;
class TyvdSignal;
class TyvdRoot;
class TyvdMessagesReader;
class TcsSignalSet;
class TPinSignalSet;
class TPinChannel;
class TyddSignalSet;
class TyddRoot;
class TnxMultiCacheWriter;
class TnxCacheFileProcessor;
class TnxPointReader;
class TDynamicLibrary;

// Export format codes.
enum : uint8_t {
  rcfMdf = 3,
  rcfMat = 4,
  rcfMatStructure = 6,
  rcfMatStructureExt = 7,
  rcfCsv = 8,
};

// Results of an export; callers treat any non-zero value as success. An
// export the user ended in a merge dialog answers rcrFailed with Cancelled()
// set.
enum : uint8_t {
  rcrFailed = 0,
  rcrWritten = 1,
  rcrNothingToWrite = 2,
};

// MATLAB data types that double as the precision of spooled values.
enum : int32_t { rcpSingle = 7, rcpDouble = 9 };

// Export options, handed to the point reader as its processing settings.
struct TnxSampleProcessing {
  bool ProcessSamples = false;
  bool FixedRate = false;
  int32_t SamplingRate = 100;  // ms
  bool AlignBeginning = false;
  bool AlignEnd = false;
  uint8_t ConversionMethod = 0;  // 0 interpolation, 1 resampling, 2 none
  double StartTime = std::numeric_limits<double>::quiet_NaN();
  double EndTime = std::numeric_limits<double>::quiet_NaN();
  double Step = 0;
  double CurrentTime = 0;
};

// Parts of the output file name: "%path%file%rec%vol%ext".
struct TnxrcFileName {
  std::string Path;  // with a trailing delimiter
  std::string FileBase;
  std::string Ext;  // with its dot
  int32_t RecIndex = -1;
  int32_t RecCount = -1;
  std::string RecText;
  int32_t VolIndex = 0;
  std::string VolText;
};

// Texts of the export as the user sees them.
extern const char* const rcTextEmptyAnalysis;
extern const char* const rcTextMixedFormats;
extern const char* const rcTextWrongFormat;
extern const char* const rcTextFileNotCreated;
extern const char* const rcTextExportRunning;
extern const char* const rcTextMdfCaption;

class TRecordingConverter {
 public:
  // Why the last call failed: the error texts it reported, joined by a
  // space; empty after a call that reported none.
  const std::string& LastError() const { return lastFailure_.Text(); }
  TRecordingConverter();
  ~TRecordingConverter();
  TRecordingConverter(const TRecordingConverter&) = delete;
  TRecordingConverter& operator=(const TRecordingConverter&) = delete;

  // ---------------------------------------------------------------- object, options, dispatch

  std::unique_ptr<TnxMultiCacheWriter> CacheWriter;
  TnxSampleProcessing Processing;
  TnxrcFileName OutputName;
  uint8_t OutputFormat = 0;
  int32_t ValuePrecision = 0;
  // A MAT export of one MDF group's channels holds the whole output in
  // memory up to this many bytes of columns, decoded on one thread more for
  // every StretchRows records, up to three, in pieces of at most 8,192
  // records (StretchRows when that is fewer); a larger one goes a block of
  // records at a time.
  size_t WholeGroupMemory = size_t(64) << 20;
  uint32_t StretchRows = 32768;

  // Services of the program around the converter (borrowed; may stay null:
  // then no dialog is shown, a new options dialog answers Cancel, the merge
  // dialogs end the export and progress is not shown).
  TMDFWriter* MDFWriter = nullptr;  // the shared writer; an own one when null
  ISaveDialog* SaveRecording = nullptr;
  IMergeDialogs* MergeDialogs = nullptr;
  std::function<std::unique_ptr<IDataExportOptionsDialog>()> CreateExportOptionsDialog;
  // ownedByMainForm: the MDF, CSV and text-table exports keep the main form
  // disabled while the window shows.
  std::function<std::unique_ptr<IConverterProgress>(bool ownedByMainForm)> CreateProgress;
  TConverterSettings Settings;
  // Source of "now" for the headers of MDF sets and PIN exports (date-time value).
  std::function<double()> Now;

  static std::string GetFormatExtension(uint8_t format);
  bool AskFileName(std::string& fileName, const std::string& filter, bool noDialog);
  bool ExecuteExportOptions(uint8_t format, int32_t rate, uint8_t flags, uint8_t method, IConverterScope* scope,
                            TExportItemSets& sets);
  uint8_t ExportRecording(const std::string& fileName, uint8_t format, TmdfSignalSet* mdfSet, TyvdSignalSet* yvdSet,
                          TcsSignalSet* csSet, TPinSignalSet* pinSet, int32_t tabIndex);
  // True while an export runs; a second one is refused meanwhile.
  bool Busy() const { return busy_; }
  // True when the user ended the last export in a merge dialog; nothing was written.
  bool Cancelled() const { return cancelled_; }
  // The message the caller shows for an export's result; false for a refused
  // format or an empty scope, which are reported before anything starts.
  static std::string ResultText(uint8_t result, bool cancelled, const std::string& fileName);
  // The warnings the last export reported (sources ended at damaged times,
  // rows cut short, items left out), in their order.
  const std::vector<std::string>& Warnings() const { return warnings_; }
  // The message of ResultText followed by the warnings, one a line (the
  // first kMaxListedWarnings of them and how many more there were).
  static std::string ResultText(uint8_t result, bool cancelled, const std::string& fileName,
                                const std::vector<std::string>& warnings);
  static constexpr size_t kMaxListedWarnings = 20;

  // ---------------------------------------------------------------- extraction, volumes, naming

  void SetOutputName(const std::string& fileName, int32_t recIndex, int32_t recCount);
  std::string BuildOutputName();
  uint8_t ExtractItems(TyddSignalSet& set);
  // The items' samples walked once, straight into a MAT file of matrices or
  // item structures, without temporary files: nothing when the export
  // needs them (resampling, volumes, two-value items, a source that cannot
  // be read again, more samples than a source states).
  std::optional<uint8_t> StreamItems(TyddSignalSet& set);
  // Items that are all whole number channels of one MDF channel group:
  // the group's records decoded a block at a time straight into the items'
  // columns of the streamed file, the times once for all of them. Redo when
  // a record holds what the walk treats otherwise (a time that is no sound
  // number or goes back, a value that is no finite number): the rows
  // written then stand for nothing.
  enum class TWholeGroup : uint8_t { None, Written, Redo };
  TWholeGroup StreamWholeGroup(const TnxPointReader& reader, TyddSignalSet& set, TMatFileWriter& mat, bool single);
  // The same for an output small enough to be held whole: every record
  // decoded first, times and values at once, in pieces up to three threads
  // take in turn, then each column written at once. `channels`: the group's
  // time channel, then the items' channels.
  TWholeGroup StreamWholeGroupInMemory(const std::vector<TmdfCN*>& channels, double latest, TyddSignalSet& set,
                                       TMatFileWriter& mat, bool single);
  bool StoreSample(TyddRoot& item, const void* value, double time);
  uint8_t WriteVolume(TyddSignalSet& set);

  // ---------------------------------------------------------------- MDF exports

  std::vector<TyvdMessagesReader*> MessageReaders;
  double MinTimeStep = 0;
  double LastTime = 0;

  uint8_t ExportRecordingToMdf(const std::string& fileName, TyvdSignalSet& yvdSet);
  uint8_t ExportMdfToMdf(const std::string& fileName, TmdfSignalSet& mdfSet);
  uint8_t ExportPinsToMdf(const std::string& fileName, TPinSignalSet& pinSet);
  bool ResolveDuplicateSignals(TmdfSignalSet& mdfSet);
  // The event structure of a recording tab as the MDF program block carries it.
  static std::string BuildEventStructure(TyvdRoot& file, int32_t tab);

  // ---------------------------------------------------------------- outside format libraries

  // The nCode and TDM bridges are outside libraries loaded on demand; false,
  // with a message, when the library is not there. Nothing of these formats
  // is written.
  bool LoadNCodeLibrary(const std::string& libraryName);
  bool LoadTdmLibrary(const std::string& libraryName);

  // ---------------------------------------------------------------- CSV, LAB and CFF files

  uint8_t ExportCsv(TyddSignalSet& set, double startDate);
  uint8_t WriteCsv(TyddSignalSet& set, bool forceFullTimeAxis, bool showProgress, double startDate);
  void BuildCsvHeader(TyddSignalSet& set, std::string& text, double startDate);
  bool ImportCsv(const std::string& fileName, IConverterScope& scope);
  bool LoadFilterFile(const std::string& fileName, std::vector<std::string>& names);
  void SaveFilterFile(const std::string& fileName, const std::vector<std::string>& names);
  // The filter files' own save dialog (borrowed); without one the given name is written.
  ISaveDialog* FilterFileDialog = nullptr;

  // ---------------------------------------------------------------- MAT and CSV import

  bool ImportFiles(IConverterScope& scope);
  bool ImportMat(const std::string& fileName, IConverterScope& scope);
  bool CheckMatHeader(TnxCacheFileProcessor& file);

  // ---------------------------------------------------------------- MAT writers

  bool ExportMatMatrices(const std::string& fileName, TyddSignalSet& set);
  bool ExportMatStructure(const std::string& fileName, TyddSignalSet& set);
  bool ExportMatStructureExt(const std::string& fileName, TyddSignalSet& set);
  bool WriteMatFileHeader();
  std::string MakeMatlabName(const std::string& text);
  uint32_t GetMatValueSize() const;

  // ---------------------------------------------------------------- text tables

  void ExportMdfTextTable(const std::string& fileName, TmdfSignalSet* set);
  void ExportRecordingTextTable(const std::string& fileName, TyvdMessagesReader* reader, int64_t count);
  void ExportPinTextTable(const std::string& fileName, TPinChannel* channel);
  static std::string FormatNumberColumn(double value, int32_t width, int32_t point);
  static std::string FormatIntColumn(int64_t number, int32_t width, bool left);
  static std::string PadTextColumn(const std::string& text, int32_t width, bool left);

  // ---------------------------------------------------------------- logger data simulation

  // The simulated messages and the signals that fill them.
  TdsConfiguration Simulation;
  // Writes the items of `yvdSet` in recording tab `tab` (their values walked
  // in time, in the order of the set's handles, at the export's rates) as a
  // logger data simulation file: at each step every message of Simulation
  // whose channels all have values. The 18-byte records of
  // `rawMessagesFile` (in time order; empty: none) are merged in by time.
  // False, with nothing left behind, when nothing could be written.
  bool ExportSimulationFile(const std::string& fileName, TyvdSignalSet& yvdSet, int32_t tab, const TdsHeader& header,
                            const std::string& rawMessagesFile = {});

  // ---------------------------------------------------------------- KML route

  bool ExportGPSRoute(const std::string& defaultFileName, TyvdRoot* file);

 private:
  // ---------------------------------------------------------------- dispatch and MDF internals
  TMDFWriter& Writer();
  std::unique_ptr<IConverterProgress> NewProgress(bool ownedByMainForm);
  uint8_t Dispatch(const std::string& fileName, uint8_t format, TmdfSignalSet* mdfSet, TyvdSignalSet* yvdSet,
                   TcsSignalSet* csSet, TPinSignalSet* pinSet, int32_t tabIndex);
  uint8_t RunPerTab(const std::string& fileName, uint8_t format, TmdfSignalSet* mdfSet, TyvdSignalSet& yvdSet,
                    TcsSignalSet* csSet, TPinSignalSet* pinSet, int32_t tabIndex, int32_t minSamples);
  uint8_t ExportTab(uint8_t format, TmdfSignalSet* mdfSet, TyvdRoot& file, TcsSignalSet* csSet, TPinSignalSet* pinSet,
                    int32_t tab, const std::vector<uint16_t>& handles, int32_t minSamples);
  uint8_t WriteExtracted(uint8_t format, TyddSignalSet& set, TmdfSignalSet* mdfSet, TPinSignalSet* pinSet,
                         double startDate);
  enum class TMdfSource { Recording, MdfSet, Pins };
  void SetupMdfWriter(const std::string& fileName, TMdfSource source);
  // The export's time range: false rejects the time, else shifts it to the range's start.
  bool AcceptTime(double& time) const;
  void PinInit(TmdfDG& dg);
  void PinBefore(TmdfDG& dg, bool& stop);
  void PinData(TmdfCN& channel, uint32_t id, std::vector<uint8_t>& data);
  void PinFinish(TmdfDG& dg);
  struct TRecordingChannel;
  void RecordingInit(TmdfDG& dg);
  void RecordingBefore(TmdfDG& dg, bool& stop);
  void RecordingData(TmdfCN& channel, uint32_t id, std::vector<uint8_t>& data);
  void RecordingFinish(TmdfDG& dg);
  bool NextRecordingSample(TRecordingChannel& channel);
  void ReleaseMessageReaders();
  bool SplitVolumes() const;
  bool LoadBridgeLibrary(std::unique_ptr<TDynamicLibrary>& library, const std::string& name, const std::string& kind);

  std::string saveFileName_;
  std::unique_ptr<TMDFWriter> ownWriter_;
  std::unique_ptr<IConverterProgress> progress_;
  // Every output file of the running export is held back until the whole
  // export has been written, so a cancel or a failure leaves the files of the
  // same names as they were, volumes included.
  std::unique_ptr<TReplacementBatch> staging_;
  bool busy_ = false;
  bool cancelled_ = false;
  std::vector<std::string> warnings_;
  // Channels of a data pass and the item each one stands for.
  struct TChannelItem {
    TyvdSignal* item = nullptr;
    int32_t tab = -1;
  };
  std::map<const TmdfCN*, TChannelItem> channelItems_;
  // The channels of the recording data group being written, each with its
  // messages reader and its next sample.
  struct TRecordingChannel {
    const TmdfCN* channel = nullptr;
    TyvdSignal* item = nullptr;
    int32_t tab = 0;
    bool gps = false;
    uint16_t bytes = 0;
    uint8_t signBits = 0;
    TyvdMessagesReader* reader = nullptr;
    bool ready = false;
    double time = 0;
    std::vector<uint8_t> value;
  };
  std::vector<TRecordingChannel> recordingPass_;
  int32_t progressBlocks_ = 0;
  std::unique_ptr<TDynamicLibrary> nCodeLibrary_;
  std::unique_ptr<TDynamicLibrary> tdmLibrary_;
  std::map<const TmdfCN*, TPinChannel*> channelPins_;
  bool useFinishHandler_ = false;
  TMdfSource source_ = TMdfSource::Recording;
  // The PIN channel of the data group being written and its next sample.
  struct TPinPass {
    TPinChannel* channel = nullptr;
    bool ready = false;
    double time = 0;
    std::vector<uint8_t> raw;
  } pinPass_;

  // ---------------------------------------------------------------- helpers of the CSV, MAT, text-table and KML
  // writers
  // The MAT writer on CacheWriter, set up from the export's precision, rate and settings.
  TMatFileWriter& MatWriter();
  // The export options as the point reader's processing settings, times compared exactly.
  void SetupPointReader(TnxPointReader& reader) const;
  // The rate, alignment and conversion part of those settings, and the
  // export range, which the reader applies to MDF and PIN channels.
  void SetProcessingRates(TnxPointReader& reader) const;
  std::unique_ptr<TMatFileWriter> matWriter_;

 private:
  TLastFailure lastFailure_;
};
