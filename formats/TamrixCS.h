#pragma once
// Calculated signals as the rest of the system sees them: TCCSReader owns
// every container (the loaded CCS files and the built-in "< Calculated
// Signals >"), TCCSWriter writes a set of signals as a CCS file, and
// TcsSignalSet is the list of calculated signals one viewer shows.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
#include "foundation/LastFailure.h"

using TOnCCSBeforeRemove = std::function<void(TcsRoot* cs)>;
using TOnCCSBeforeReadExternal =
    std::function<void(const std::string& csFileName, std::string& newCSTempPath, bool& allowReadingExternal)>;
using TOnCCSNoteRead = std::function<void(TcsData* signal, double time, const std::string& note)>;
using TOnCCSExternalSignal =
    std::function<void(TcsRoot* csRoot, PcsItemRecord itemRec, bool allowLoadExternal, bool& success)>;
using TOnCCSSelectSubItems = std::function<void(TcsData* cSignal)>;
using TOnCSCustomBeforeDelete = std::function<void(void* custom)>;

inline constexpr const char* kDefaultRootName = "< Calculated Signals >";

class TCCSReader;
class THistoryAccumulator;
class TnxCacheFileProcessor;

// One sample of a history cache of calculated values: the running value, at
// the sample's time in whole milliseconds (times before 0 at 0); a sample
// without a time or whose value is not a finite number gets no record.
void WriteCcsHistorySample(TnxCacheFileProcessor& file, THistoryAccumulator& history, double time, double value);
// Closes a history cache written through `file`: False, with the file
// removed (its reader then finds none and gives no value) and the failure
// reported by name, when it could not be created or written whole.
bool CloseCcsHistoryCache(TnxCacheFileProcessor& file, const std::string& fileName);

class TcsSignalSet {
 public:
  explicit TcsSignalSet(TCCSReader* reader) : Reader(reader) {}
  ~TcsSignalSet();
  TcsSignalSet(const TcsSignalSet&) = delete;
  TcsSignalSet& operator=(const TcsSignalSet&) = delete;

  TCCSReader* Reader;
  TOnCSCustomBeforeDelete OnCustomBeforeDelete;

  int32_t Add(TcsData* signal);
  void Clear();
  int32_t GetCount() const { return int32_t(signals_.size()); }
  TcsData* GetSignal(int32_t index) const;
  void* GetData(int32_t index) const;
  bool SetData(int32_t index, void* data);
  void* FindData(const TcsData* signal) const;
  bool Delete(int32_t index);
  bool Remove(TcsData* signal);
  bool Contains(const TcsData* signal) const;
  TcsData* FindByName(const std::string& name) const;
  void SortByName();

 private:
  int32_t IndexOf(const TcsData* signal) const;
  std::vector<TcsData*> signals_;
  std::vector<void*> data_;
};

class TCCSReader {
 public:
  // Why the last call failed: the error texts it reported, joined by a
  // space; empty after a call that reported none.
  const std::string& LastError() const { return lastFailure_.Text(); }
  TCCSReader();
  ~TCCSReader();
  TCCSReader(const TCCSReader&) = delete;
  TCCSReader& operator=(const TCCSReader&) = delete;

  bool AutoSortByShortName = true;
  TOnCCSBeforeRemove OnBeforeRemoveCS;
  TOnCCSBeforeReadExternal OnCSBeforeReadExternal;
  TOnCCSNoteRead OnCSNoteRead;
  TOnCCSExternalSignal OnCCSExternalSignal;
  TOnCCSSelectSubItems OnCCSSelectSubItems;

  void SetDefaultAppVersion(const std::string& v);
  void SetDefaultProjectName(const std::string& v);
  void SetDefaultDescription(const std::string& v);
  void SetDefaultAuthor(const std::string& v);
  void SetDefaultOrganization(const std::string& v);
  void SetDefaultFileName(const std::string& v);
  const std::string& DefaultFileName() const { return defaultFileName_; }

  bool LoadFromFile(const std::string& fileName);
  int32_t GetRootCount() const { return int32_t(roots_.size()); }
  TcsRoot* GetRoot(int32_t index) const;
  TcsRoot* FindRootByFileName(const std::string& fileName) const;
  TcsRoot* FindRootByDisplayName(const std::string& name) const;
  TcsRoot* GetDefaultRoot() const { return FindRootByDisplayName(kDefaultRootName); }
  bool ContainsRoot(const TcsRoot* root) const;
  bool Delete(int32_t index);
  bool Remove(TcsRoot* root);
  // Frees a loaded container's signals and conversions; the container stays.
  // Those who hold its signals hear of it first, as of its removal.
  void Empty(TcsRoot* root);
  std::unique_ptr<TcsSignalSet> CreateSignalSet();
  std::unique_ptr<TcsSignalSet> CreateSelectedSignalSet();
  void SelectAll(bool value);
  void ResolveExternalSignals(bool allowLoadExternal);
  void DeselectUnresolved();
  static bool ParseItemReference(const std::string& reference, TcsItemRecord& rec);
  static std::unique_ptr<TcsItemRecord> CreateItemRecord(const std::string& reference);
  bool BindDefaultToFile(const std::string& fileName);
  // What a move of the built-in container's signals did: the target, and the
  // built-in container's signals as they stood, each with its conversion.
  struct TDefaultMove {
    TcsRoot* Target = nullptr;
    std::vector<std::pair<TcsData*, TcsConversion*>> Signals;
  };
  // Moves the built-in container's signals to root. A signal whose name is
  // taken there stays in the built-in container, with a conversion that
  // container owns, and is reported.
  TDefaultMove MoveDefaultSignalsTo(TcsRoot* root);
  // Puts the signals a move took back into the built-in container, in their
  // order, with the conversions that went along with them (a save of the
  // target that failed). Nothing happens when the target is gone.
  void TakeBackDefaultSignals(const TDefaultMove& move);
  static std::string FoldExpressionCase(const std::string& expression);
  void BuildHistoryCache(TcsData* signal, int kind, std::vector<std::string>& fileNames);
  void DeleteHistoryCaches();
  void CloseHistoryReaders();
  // A signal changed (its expression, method, inputs, rate or conversion):
  // the history caches of it and of every calculated signal that reads it,
  // through its inputs at any depth, are deleted and their lists emptied, and
  // the history readers of those signals closed, so that the next evaluation
  // writes and reads them from the signals as they are now.
  void ForgetHistoryOf(TcsData* signal);

 private:
  void SetDefault(std::string& kept, std::string TcsRoot::*field, const std::string& v);
  // A new root's file made readable (copied where it is not on a fixed drive)
  // and checked; a root whose file is not is removed again.
  bool ReachFile(TcsRoot* root);
  bool CheckFile(TcsRoot* root);
  bool CacheLocalCopy(TcsRoot* root);
  void CloseNotes(TcsRoot* root);
  void SortRoots();
  int32_t IndexOf(const TcsRoot* root) const;
  TcsRoot* AppendRoot(const std::string& fileName);

  std::vector<std::unique_ptr<TcsRoot>> roots_;
  std::string defaultAppVersion_, defaultProjectName_, defaultDescription_, defaultAuthor_, defaultOrganization_,
      defaultFileName_;

 private:
  TLastFailure lastFailure_;
};

class TCCSWriter {
 public:
  TCCSWriter() = default;

  std::string Version = "1.0";
  std::string ApplicationName;
  std::string ApplicationVersion;
  std::string Project;
  std::string Description;
  std::string Author;
  std::string Organization;
  TcsSignalSet* SignalSet = nullptr;

  // Writes the set to a temporary file beside FileName and renames it over
  // FileName only when everything was written: a failed save leaves the
  // previous file as it was.
  bool SaveToFile(const std::string& fileName);
};
