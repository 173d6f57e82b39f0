#pragma once
// The MDF 3.x reader: one root per loaded file, each reading its file
// through a window of CacheSize bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "formats/MdfBlocks.h"
#include "formats/MdfStream.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/LastFailure.h"
#include "foundation/SignalSourceReader.h"

class TmdfSignalSet;

enum TmdfReadMethod { mdfrmBuffers, mdfrmEvents, mdfrmBuffersAndEvents };

using TOnMDFReadData = std::function<void(TmdfCN* signal, TmdfCN* timer, int lapId)>;
using TOnMDFBeforeRemove = std::function<void(TmdfRoot* mdf)>;
using TOnMDFBeforeReadExternal =
    std::function<void(const std::string& fileName, std::string& newTempPath, bool& allowReadingExternal)>;
using TOnMDFNoteRead = std::function<void(TmdfCN* channel, double time, const std::string& note)>;

// One loaded file; its blocks read it through the stream it is, a window of
// the reader's cache size moving over the file.
class TmdfRoot : public TmdfStream {
 public:
  explicit TmdfRoot(TMDFReader* reader);
  ~TmdfRoot() override;

  int64_t Position() const override;
  bool Seek(bool absolute, int64_t offset) override;
  bool Read(void* buffer, size_t count) override;
  uint16_t Version() const override { return id ? id->versionNumber : 0; }
  bool BigEndian() const override { return id && id->bigEndian; }
  int64_t Size() const override { return fileSize; }
  const std::string& FileName() const override { return fileNameGiven; }

  std::string fileNameRead;
  std::string fileNameGiven;
  int64_t fileSize = -1;
  int64_t windowStart = -1;
  std::vector<uint8_t> window;
  int32_t windowFill = 0;
  int64_t windowCursor = -1;
  TMDFReader* reader;
  bool selected = false;
  int handle = -1;
  std::unique_ptr<TmdfID> id;
  std::unique_ptr<TmdfHD> hd;
  std::vector<std::unique_ptr<TmdfDG>> dataGroups;
  std::vector<TmdfCN*> channels;
  bool localDrive = true;
  TReaderNotes notes;
  TnxLaps Laps;
  // The GPS map's route file of this file, chosen once (empty until then).
  std::string gpsMapScript;
  std::string shortName;
  int32_t JoinOrder = 0;

  // What reading the structure found damaged, each text naming its block;
  // empty for a sound file.
  std::vector<std::string> Damage;
  void NoteDamage(const std::string& text) override { Damage.push_back(text); }

  bool ReadStructure();
  void SetSelected(bool value);
  TmdfCN* FindChannel(const std::string& name) const;
  bool IsLocalCopy() const;
  double RecordingTime() const;
  bool Visit(uint32_t link) override;
  void NoteBlockStart(int64_t link) override { blockStarts_.insert(link); }
  int64_t DataEndAfter(int64_t link) const override;
  void OpenNotes();
  void CloseNotes();
  int LapCount() const;
  // Start and end of lap i in seconds.
  void LapBounds(int i, double& start, double& end) const;

 private:
  friend class TMDFReader;  // opens the stream
  bool ResolveDependencies();
  void BuildChannelList();
  bool FillWindow();
  std::unordered_set<uint32_t> visited_;
  std::set<int64_t> blockStarts_;
};

class TMDFReader {
 public:
  // Why the last call failed: the error texts it reported, joined by a
  // space; empty after a call that reported none.
  const std::string& LastError() const { return lastFailure_.Text(); }
  TMDFReader();
  ~TMDFReader();
  TMDFReader(const TMDFReader&) = delete;
  TMDFReader& operator=(const TMDFReader&) = delete;

  uint32_t GetCacheSize() const { return cacheSize_; }
  void SetCacheSize(uint32_t size);
  uint32_t PointBuffer = 2560;
  TmdfReadMethod ReadMethod = mdfrmBuffers;
  bool AutoSortByShortName = true;
  TOnMDFReadData OnReadData;
  TOnMDFBeforeRemove OnBeforeRemoveMDF;
  TOnMDFBeforeReadExternal OnMDFBeforeReadExternal;
  TOnMDFNoteRead OnMDFNoteRead;

  bool OpenFile(const std::string& fileName);
  int GetCount() const { return static_cast<int>(roots_.size()); }
  TmdfRoot* GetFile(int index) const;
  TmdfRoot* FindFile(const std::string& fileName) const;
  void SortRoots();
  bool CloseFileAt(int index);
  bool CloseFile(TmdfRoot* root);
  void CloseAll();
  std::unique_ptr<TmdfSignalSet> CreateSignalSet();
  std::unique_ptr<TmdfSignalSet> CreateSelectedSignalSet();
  void AddSelectedChannels(TmdfSignalSet& set);
  void SetAllSelected(bool value);
  void SuppressMessages();
  void RestoreMessages();
  int FindRecordByTime(TmdfCG& group, int hint, double time);
  bool SeekStream(TmdfRoot& root, bool absolute, int64_t offset);
  bool ReadStream(TmdfRoot& root, void* buffer, size_t count);
  bool ReadStreamAt(TmdfRoot& root, void* buffer, size_t count, int64_t position);
  int64_t GetStreamPosition(const TmdfRoot& root) const;
  // Reads count bytes at position straight from the file, past the window;
  // bytes beyond the file's end read as zero. False when the file cannot be read.
  bool ReadBlockAt(TmdfRoot& root, void* buffer, size_t count, int64_t position);

  // Services that belong with the signal set.
  bool CacheLocalCopy(TmdfRoot& root);
  void BuildHistoryCache(TmdfCN& channel, int kind, std::vector<std::string>& fileNames);
  void DeleteHistoryCaches();

 private:
  bool OpenStream(TmdfRoot& root);
  void CloseStream(TmdfRoot& root);
  uint32_t cacheSize_ = 5120;
  bool messagesSaved_ = false;
  bool savedError_ = true, savedInfo_ = true, savedWarning_ = true;
  std::vector<std::unique_ptr<TmdfRoot>> roots_;

 private:
  TLastFailure lastFailure_;
};
