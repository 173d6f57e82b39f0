/*
 * Keeps the containers of calculated signals, moves signals between them, caches their computed
 * histories in temporary files and saves a set of signals as CCS XML. A load or a bind appends a
 * container first, then makes its file reachable, and takes the container out again on failure.
 * Containers own signals and conversions, while signal sets and move records hold plain pointers,
 * so their holders must let go when the removal handler is called. The history functions share
 * each signal's HistoryFiles lists, where a filled list counts as already built. Saving numbers
 * all conversions before it writes them and the signals that refer to those numbers.
 */
#include "formats/TamrixCS.h"
#include "foundation/CacheRecords.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>

#include "formats/TXmlTextWriter.h"
#include "formats/TcsDataCustom.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/FileMessages.h"
#include "foundation/SignalSourceReader.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/HexDigits.h"
#include "platform/IniFiles.h"

namespace {

// Folds only the ASCII letters A to Z, so the result doesn't depend on the locale; bytes of
// accented or multi-byte characters stay as they are.
std::string LowerAZ(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Orders two texts without regard to ASCII case and gives -1, 0 or 1; "abc" and "ABC" compare as
// 0.
int CompareTextAZ(const std::string& a, const std::string& b) {
  const std::string la = LowerAZ(a), lb = LowerAZ(b);
  return la < lb ? -1 : la > lb ? 1 : 0;
}

std::string ProgramBaseName() { return ChangeFileExt(ExtractFileName(ProgramFileName()), ""); }

}  // namespace

// ---------------------------------------------------------------- TcsSignalSet

TcsSignalSet::~TcsSignalSet() { Clear(); }

// Compares addresses, not names, so two signals of the same name are different entries. The -1 for
// an unknown signal is passed on to GetData and Delete, which reject it by their range check.
int32_t TcsSignalSet::IndexOf(const TcsData* signal) const {
  for (size_t i = 0; i < signals_.size(); ++i)
    if (signals_[i] == signal) return int32_t(i);
  return -1;
}

// Each signal can be in the set once; a second Add of it gives -1, not its existing index.
// signals_ and data_ are parallel lists, so a slot for the data must be added along with the
// signal. The set doesn't own the signal.
int32_t TcsSignalSet::Add(TcsData* signal) {
  if (IndexOf(signal) >= 0) return -1;
  signals_.push_back(signal);
  data_.push_back(nullptr);
  return int32_t(signals_.size()) - 1;
}

// Both lists are emptied before the handler is first called, so a handler that looks at the set
// finds it empty. The handler is called for each slot, also with null where no data was set.
void TcsSignalSet::Clear() {
  signals_.clear();
  std::vector<void*> data;
  data.swap(data_);
  if (OnCustomBeforeDelete)
    for (void* d : data) OnCustomBeforeDelete(d);
}

TcsData* TcsSignalSet::GetSignal(int32_t index) const {
  return index >= 0 && index < GetCount() ? signals_[size_t(index)] : nullptr;
}

void* TcsSignalSet::GetData(int32_t index) const {
  return index >= 0 && index < GetCount() ? data_[size_t(index)] : nullptr;
}

// The handler gets the old data while it is still in its slot, and only when there was some. An
// index out of range changes nothing, and the caller then still holds the new data.
bool TcsSignalSet::SetData(int32_t index, void* data) {
  if (index < 0 || index >= GetCount()) return false;
  void* old = data_[size_t(index)];
  if (old && OnCustomBeforeDelete) OnCustomBeforeDelete(old);
  data_[size_t(index)] = data;
  return true;
}

// Null means either that the signal isn't in the set or that it has no data; Contains tells the
// two apart.
void* TcsSignalSet::FindData(const TcsData* signal) const { return GetData(IndexOf(signal)); }

// Removes the entry from both lists, so later entries move down by one and indexes kept by callers
// become stale. The handler is called even when the entry's data is null.
bool TcsSignalSet::Delete(int32_t index) {
  if (index < 0 || index >= GetCount()) return false;
  signals_.erase(signals_.begin() + index);
  void* d = data_[size_t(index)];
  if (OnCustomBeforeDelete) OnCustomBeforeDelete(d);
  data_.erase(data_.begin() + index);
  return true;
}

bool TcsSignalSet::Remove(TcsData* signal) { return Delete(IndexOf(signal)); }

bool TcsSignalSet::Contains(const TcsData* signal) const { return IndexOf(signal) >= 0; }

TcsData* TcsSignalSet::FindByName(const std::string& name) const {
  for (TcsData* s : signals_)
    if (s->Name == name) return s;
  return nullptr;
}

// Exchange sort that swaps the data together with the signals, which keeps each signal's data at
// its index. Indexes returned by Add no longer hold afterwards.
void TcsSignalSet::SortByName() {
  for (size_t i = 0; i + 1 < signals_.size(); ++i)
    for (size_t j = i + 1; j < signals_.size(); ++j)
      if (CompareTextAZ(signals_[i]->Name, signals_[j]->Name) > 0) {
        std::swap(signals_[i], signals_[j]);
        std::swap(data_[i], data_[j]);
      }
}

// ---------------------------------------------------------------- TCCSReader

void WriteCcsHistorySample(TnxCacheFileProcessor& file, THistoryAccumulator& history, double time, double value) {
  uint32_t stamp;
  double out;
  // The order of the tests matters: a sample without a usable time returns before Next is called,
  // so it doesn't enter the running value.
  if (!HistoryCacheTime(time, stamp) || !history.Next(time, value, out)) return;
  // A record is 12 bytes, 4 of time and 8 of value, without padding. Writing a struct of both
  // instead could add padding bytes and change the layout.
  file.Write(&stamp, 4);
  file.Write(&out, 8);
}

bool CloseCcsHistoryCache(TnxCacheFileProcessor& file, const std::string& fileName) {
  // The mode is read before Close and used again for the message: a file that was never opened for
  // writing gets the plain text, one that failed while being written also gets the cause of the
  // write failure.
  const bool created = file.Mode() == cfpWriting;
  if (created && file.Close()) return true;
  DeleteFile(fileName);
  const std::string text = "File named " + fileName + " cannot be created.";
  nxUtils.ShowError(created ? WithWriteFailureCause(text) : text);
  return false;
}

TCCSReader::TCCSReader() {
  // The built-in container is an ordinary entry of roots_, found again by its display name alone.
  // Giving it another name would make GetDefaultRoot return null.
  auto root = std::make_unique<TcsRoot>(this);
  root->Version = "1.0";
  root->ApplicationName = ProgramBaseName();
  root->DisplayName = kDefaultRootName;
  roots_.push_back(std::move(root));
}

// Goes through Delete rather than clearing the list, so the removal handler is called and modified
// notes are saved for each container.
TCCSReader::~TCCSReader() {
  while (!roots_.empty()) Delete(0);
}

// Keeps the value in the reader and also puts it into the built-in container, when there is one,
// through the pointer to member. The public setters differ only in the two fields they pass.
void TCCSReader::SetDefault(std::string& kept, std::string TcsRoot::*field, const std::string& v) {
  kept = v;
  if (TcsRoot* r = GetDefaultRoot()) r->*field = v;
}
void TCCSReader::SetDefaultAppVersion(const std::string& v) {
  SetDefault(defaultAppVersion_, &TcsRoot::ApplicationVersion, v);
}
void TCCSReader::SetDefaultProjectName(const std::string& v) { SetDefault(defaultProjectName_, &TcsRoot::Project, v); }
void TCCSReader::SetDefaultDescription(const std::string& v) {
  SetDefault(defaultDescription_, &TcsRoot::Description, v);
}
void TCCSReader::SetDefaultAuthor(const std::string& v) { SetDefault(defaultAuthor_, &TcsRoot::Author, v); }
void TCCSReader::SetDefaultOrganization(const std::string& v) {
  SetDefault(defaultOrganization_, &TcsRoot::Organization, v);
}
void TCCSReader::SetDefaultFileName(const std::string& v) { SetDefault(defaultFileName_, &TcsRoot::FileName, v); }

TcsRoot* TCCSReader::GetRoot(int32_t index) const {
  return index >= 0 && index < GetRootCount() ? roots_[size_t(index)].get() : nullptr;
}

int32_t TCCSReader::IndexOf(const TcsRoot* root) const {
  for (size_t i = 0; i < roots_.size(); ++i)
    if (roots_[i].get() == root) return int32_t(i);
  return -1;
}

bool TCCSReader::ContainsRoot(const TcsRoot* root) const { return IndexOf(root) >= 0; }

// For a container read from a local copy, FileName is the path of the copy, so the search uses the
// original path kept in SourceFileName.
TcsRoot* TCCSReader::FindRootByFileName(const std::string& fileName) const {
  for (const auto& r : roots_)
    if (SameText(r->IsLocalCopy() ? r->SourceFileName : r->FileName, fileName)) return r.get();
  return nullptr;
}

TcsRoot* TCCSReader::FindRootByDisplayName(const std::string& name) const {
  for (const auto& r : roots_)
    if (SameText(r->DisplayName, name)) return r.get();
  return nullptr;
}

// Both names start as the given path; CacheLocalCopy later changes only FileName. The returned
// pointer stays valid while roots_ grows or is sorted, since the list holds owning pointers, but
// not once the container is removed.
TcsRoot* TCCSReader::AppendRoot(const std::string& fileName) {
  roots_.push_back(std::make_unique<TcsRoot>(this));
  TcsRoot* root = roots_.back().get();
  root->FileName = root->SourceFileName = fileName;
  root->OnFixedDrive = IsOnFixedDrive(fileName);
  return root;
}

bool TCCSReader::LoadFromFile(const std::string& fileName) {
  TFailureScope failure(lastFailure_);
  const std::string name = Trim(fileName);
  TFileMessageScope fileMessages(name);
  for (const auto& r : roots_) {
    if (SameText(r->FileName, name)) {
      nxUtils.ShowInfo("Loading file canceled. File is already loaded.");
      return false;
    }
  }
  TcsRoot* root = AppendRoot(name);
  if (!ReachFile(root)) return false;
  // A document the parser could not read to its end (its "xmlParser: " texts
  // already sent) fails the load as any other failure of the reading does.
  bool loaded = false;
  try {
    loaded = root->LoadFromFile();
  } catch (const std::exception&) {
    loaded = false;
  }
  if (!loaded) {
    nxUtils.ShowError("Unexpected error occured while trying to read CCS structure. File is not loaded.");
    // Destroys the container after calling the removal handler, so root must not be used from here
    // on.
    Remove(root);
    return false;
  }
  if (AutoSortByShortName) SortRoots();
  return true;
}

bool TCCSReader::ReachFile(TcsRoot* root) {
  // The copy is made before the check, so that CheckFile examines the file that will really be
  // read and changes the read-only attribute on the copy, not on the original. On False the
  // container is already destroyed.
  if ((!root->OnFixedDrive && !CacheLocalCopy(root)) || !CheckFile(root)) {
    Remove(root);
    return false;
  }
  return true;
}

bool TCCSReader::CheckFile(TcsRoot* root) {
  const std::string problem = FileReadProblem(root->FileName);
  if (problem == "File does not exist.") {
    nxUtils.ShowError(problem);
    return false;
  }
  if (!problem.empty()) {
    nxUtils.ShowError("File \"" + ExtractFileName(root->FileName) + "\" cannot be opened: " + problem + ".");
    return false;
  }
  // A read-only file is made writable, so that its container can be saved
  // where it lies; a file whose attribute cannot be changed is not loaded.
  return ClearReadOnlyAttribute(root->FileName);
}

bool TCCSReader::CacheLocalCopy(TcsRoot* root) {
  std::string target;
  // The leading "::" picks the free function; without it the name would mean this method. After a
  // copy only FileName changes. A file to be read in place keeps its path, and every other result
  // makes ReachFile remove the container.
  switch (::CacheLocalCopy(root->FileName, OnCSBeforeReadExternal, TCopyNaming::AccumulateSuffixes, "", target)) {
    case TLocalCopyResult::Copied:
      root->FileName = target;
      return true;
    case TLocalCopyResult::ReadInPlace:
      return true;
    default:
      return false;
  }
}

void TCCSReader::CloseNotes(TcsRoot* root) {
  if (root->Notes) {
    // Notes of a local copy are not written, and unmodified notes are left alone. The save has to
    // come before the reset that frees them.
    if (!root->IsLocalCopy() && root->NotesModified) SaveNotesFile(*root->Notes);
    root->Notes.reset();
  }
  root->FileName.clear();
  root->SourceFileName.clear();
}

// The built-in container takes part in the sort, so it has no fixed index: a container named
// "1.ccs" comes before it, because "1" sorts before "<". Use GetDefaultRoot to find it.
void TCCSReader::SortRoots() {
  for (size_t i = 0; i + 1 < roots_.size(); ++i)
    for (size_t j = i + 1; j < roots_.size(); ++j)
      if (LowerAZ(roots_[j]->DisplayName) < LowerAZ(roots_[i]->DisplayName)) std::swap(roots_[i], roots_[j]);
}

// The handler is called first, while the container still has its signals, notes and file names.
// Then the notes are closed, and erasing the entry destroys the container.
bool TCCSReader::Delete(int32_t index) {
  if (index < 0 || index >= GetRootCount()) return false;
  TcsRoot* root = roots_[size_t(index)].get();
  if (OnBeforeRemoveCS) OnBeforeRemoveCS(root);
  CloseNotes(root);
  roots_.erase(roots_.begin() + index);
  return true;
}

bool TCCSReader::Remove(TcsRoot* root) { return Delete(IndexOf(root)); }

void TCCSReader::Empty(TcsRoot* root) {
  if (!ContainsRoot(root)) return;
  if (OnBeforeRemoveCS) OnBeforeRemoveCS(root);
  root->Clear();
}

std::unique_ptr<TcsSignalSet> TCCSReader::CreateSignalSet() { return std::make_unique<TcsSignalSet>(this); }

// Takes signals that are selected themselves and lie in a selected container, in the order of the
// containers. The set holds plain pointers into them, so it must not outlive the signals.
std::unique_ptr<TcsSignalSet> TCCSReader::CreateSelectedSignalSet() {
  auto set = CreateSignalSet();
  for (const auto& r : roots_) {
    if (!r->Selected) continue;
    for (const auto& s : r->Signals)
      if (s->Selected) set->Add(s.get());
  }
  return set;
}

void TCCSReader::SelectAll(bool value) {
  for (const auto& r : roots_) r->SelectAll(value);
}

void TCCSReader::ResolveExternalSignals(bool allowLoadExternal) {
  for (const auto& r : roots_) r->ResolveExternalSignals(allowLoadExternal);
}

// Goes by the Resolved flags as they stand and resolves nothing itself.
void TCCSReader::DeselectUnresolved() {
  for (const auto& r : roots_)
    for (const auto& s : r->Signals)
      if (!s->Resolved) s->SetSelected(false);
}

// The number of parts between the bars decides the kind: "Speed" is a calculated signal,
// "a.mdf|Speed" a channel of a measurement file, and "a.yvd|0A1F|Speed" a signal of a recording.
// On False the record may already be partly filled; CreateItemRecord then drops it.
bool TCCSReader::ParseItemReference(const std::string& reference, TcsItemRecord& rec) {
  rec.Reference = reference;
  std::vector<std::string> parts;
  if (!reference.empty()) {
    // The added bar ends the last part like the others, so the loop needs no extra step for it.
    // "a|" gives two parts, the second one empty, while an empty reference gives none.
    const std::string text = reference + "|";
    size_t start = 0;
    for (size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
      parts.push_back(text.substr(start, bar - start));
      start = bar + 1;
    }
  }
  switch (parts.size()) {
    case 1:
      rec.Source = csSourceCalculated;
      rec.SignalName = parts[0];
      return true;
    case 2: {
      rec.FileName = parts[0];
      rec.SignalName = parts[1];
      const std::string ext = LowerAZ(ExtractFileExt(rec.FileName));
      // A PIN file's channel is named like an MDF channel: file and name.
      if (ext == ".pin") {
        rec.Source = csSourcePin;
        return true;
      }
      // The source is set before the extension is judged, so the record names it even when the
      // result is False.
      rec.Source = csSourceMdf;
      return ext == ".dat" || ext == ".mdf";
    }
    case 3: {
      rec.Source = csSourceRecording;
      rec.FileName = parts[0];
      rec.SignalName = parts[2];
      uint64_t id = 0;
      const std::string& hex = parts[1];
      if (hex.empty()) return false;
      // Builds the id digit by digit, four bits each: "0A1F" gives 2591. A single character that
      // isn't a hex digit fails the whole reference.
      for (char c : hex) {
        const int d = HexDigitValue(c);
        if (d < 0) return false;
        id = (id << 4) | uint64_t(d);
      }
      rec.SignalId = uint16_t(id);
      return LowerAZ(ExtractFileExt(rec.FileName)) == ".yvd";
    }
    default:
      // Reached with no parts or with more than three; only Reference has been set then.
      return true;
  }
}

std::unique_ptr<TcsItemRecord> TCCSReader::CreateItemRecord(const std::string& reference) {
  auto rec = std::make_unique<TcsItemRecord>();
  if (!ParseItemReference(reference, *rec)) return nullptr;
  return rec;
}

// Nothing is read from the file here: a new container is tied to it and takes over the built-in
// container's signals. The file must already exist, since ReachFile fails otherwise. The move
// record isn't kept, so a caller that may need TakeBackDefaultSignals has to call
// MoveDefaultSignalsTo itself.
bool TCCSReader::BindDefaultToFile(const std::string& fileName) {
  const std::string name = Trim(fileName);
  TFileMessageScope fileMessages(name);
  TcsRoot* root = AppendRoot(name);
  root->DisplayName = ExtractFileName(name);
  if (!ReachFile(root)) return false;
  MoveDefaultSignalsTo(root);
  if (AutoSortByShortName) SortRoots();
  return true;
}

// A missing container, or a move onto itself, gives a record with a null Target, which
// TakeBackDefaultSignals ignores.
TCCSReader::TDefaultMove TCCSReader::MoveDefaultSignalsTo(TcsRoot* root) {
  TDefaultMove move;
  TcsRoot* def = GetDefaultRoot();
  if (!def || !root || def == root) return move;
  move.Target = root;
  // Recorded before anything moves: the order and the conversion pointers are changed below, and
  // the way back needs both as they were.
  for (const auto& s : def->Signals) move.Signals.emplace_back(s.get(), s->Conversion);
  std::vector<std::unique_ptr<TcsData>> kept;
  std::vector<std::unique_ptr<TcsData>> signals;
  signals.swap(def->Signals);
  for (auto& s : signals) {
    def->Signals.push_back(std::move(s));  // visible to AddSignal's conversion check
    std::unique_ptr<TcsData> moving = std::move(def->Signals.back());
    def->Signals.pop_back();
    // AddSignal takes the pointer by reference. When it refuses the signal, the signal is still
    // held here and goes to the kept list in its old order.
    if (!root->AddSignal(moving)) {
      nxUtils.ShowWarning("Calculated signal \"" + moving->Name + "\" already exists in " + root->DisplayName +
                          "; it stays in " + std::string(kDefaultRootName) + ".");
      kept.push_back(std::move(moving));
    }
  }
  def->Signals = std::move(kept);
  // A signal that stays keeps a conversion of its own container: one that
  // went along with a signal sharing it is copied back, once for all that
  // shared it.
  std::vector<std::pair<TcsConversion*, TcsConversion*>> copies;
  for (const auto& s : def->Signals) {
    TcsConversion* conv = s->Conversion;
    if (!conv || !conv->Root || conv->Root == def) continue;
    // The list maps each conversion that left to its clone. If A moved with a conversion that B
    // and C also use, B gets a clone and C finds that same clone, so B and C go on sharing one.
    auto copy = std::find_if(copies.begin(), copies.end(), [&](const auto& c) { return c.first == conv; });
    if (copy == copies.end()) copy = copies.insert(copies.end(), {conv, def->AdoptConversion(conv->Clone())});
    s->Conversion = copy->second;
  }
  // Conversions that moved along are gone from the built-in container; those
  // still used there stay.
  for (auto it = def->Conversions.begin(); it != def->Conversions.end();) {
    if (!def->UsesConversion(it->get()))
      it = def->Conversions.erase(it);
    else
      ++it;
  }
  return move;
}

// Undoes a move, also when signals have been added or deleted since. The recorded pointers may be
// stale by now, so they are only compared as addresses until a living object with that address is
// found.
void TCCSReader::TakeBackDefaultSignals(const TDefaultMove& move) {
  TcsRoot* def = GetDefaultRoot();
  TcsRoot* target = move.Target;
  if (!def || !target || def == target || !ContainsRoot(target)) return;
  const auto wasMoved = [&](const TcsData* s) {
    return std::any_of(move.Signals.begin(), move.Signals.end(), [&](const auto& m) { return m.first == s; });
  };
  // The signals out of the target.
  std::vector<std::unique_ptr<TcsData>> back;
  for (auto it = target->Signals.begin(); it != target->Signals.end();) {
    if (wasMoved(it->get())) {
      back.push_back(std::move(*it));
      it = target->Signals.erase(it);
    } else {
      ++it;
    }
  }
  // Their conversions, which no signal of the target's own uses.
  for (auto it = target->Conversions.begin(); it != target->Conversions.end();) {
    TcsConversion* conv = it->get();
    // The returning signals have already been taken out of the target, so UsesConversion sees only
    // the signals that remain there. A conversion one of those needs stays.
    const bool theirs = std::any_of(back.begin(), back.end(), [&](const auto& s) { return s->Conversion == conv; });
    if (theirs && !target->UsesConversion(conv)) {
      def->AdoptConversion(std::move(*it));
      it = target->Conversions.erase(it);
    } else {
      ++it;
    }
  }
  // The built-in container in its old order; a signal that stayed shares its
  // conversion again when that came back.
  std::vector<std::unique_ptr<TcsData>> rest;
  // Collects what is in the built-in container now, followed by the returning signals, and picks
  // from it in the recorded order. If A, B, C stood there, B stayed and D was added since, rest is
  // B, D, A, C and the result A, B, C, D.
  rest.swap(def->Signals);
  for (auto& s : back) rest.push_back(std::move(s));
  for (const auto& moved : move.Signals) {
    auto* const signal = moved.first;
    auto* const conversion = moved.second;
    auto it = std::find_if(rest.begin(), rest.end(), [&](const auto& s) { return s.get() == signal; });
    if (it == rest.end()) continue;
    // The recorded conversion is set only when the built-in container owns it again; otherwise the
    // signal keeps the one it has.
    if (std::any_of(def->Conversions.begin(), def->Conversions.end(),
                    [&](const auto& c) { return c.get() == conversion; }))
      signal->Conversion = conversion;
    signal->Root = def;
    def->Signals.push_back(std::move(*it));
    rest.erase(it);
  }
  for (auto& s : rest) def->Signals.push_back(std::move(s));
  // Removes conversions without a user, such as a clone made by the move whose signal has just
  // gone back to the original conversion.
  for (auto it = def->Conversions.begin(); it != def->Conversions.end();) {
    if (!def->UsesConversion(it->get()))
      it = def->Conversions.erase(it);
    else
      ++it;
  }
  // Signals have changed containers, so the references are resolved again in both.
  def->ResolveExternalSignals(true);
  target->ResolveExternalSignals(true);
}

// Lowers the ASCII letters outside braces and keeps what is inside, where case can matter:
// "SIN({Speed}) + A" becomes "sin({Speed}) + a". Braces may be nested; after one that is never
// closed the rest stays as written.
std::string TCCSReader::FoldExpressionCase(const std::string& expression) {
  std::string out = expression;
  int depth = 0;
  for (char& c : out) {
    if (c == '{')
      ++depth;
    else if (c == '}')
      --depth;
    if (depth == 0 && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Builds one file for each recording on first use and gives the stored names after that. An empty
// list means not built yet, and kind must be 0 to 4, the index into HistoryFiles. Without
// OnCollectTimeArray nothing can be built, and the result is the list as it is, empty.
void TCCSReader::BuildHistoryCache(TcsData* signal, int kind, std::vector<std::string>& fileNames) {
  fileNames.clear();
  if (!signal || kind < 0 || kind > 4) return;
  std::vector<std::string>& list = signal->HistoryFiles[kind];
  if (!list.empty() || !signal->OnCollectTimeArray) {
    fileNames = list;
    return;
  }
  csTimeArray times;
  signal->OnCollectTimeArray(signal, times);
  for (size_t r = 0; r < times.size(); ++r) {
    const std::string name = nxUtils.GetTempFileName(".ycf");
    // Added before the file is written, whatever comes of it, so that position r in the list
    // always belongs to recording r.
    list.push_back(name);
    TnxCacheFileProcessor file;
    file.SetCacheSize(1048576);
    // A cache that is not whole is not kept: its name stays listed, so that
    // it is not built again for every value.
    if (!file.CreateFile(name)) {
      CloseCcsHistoryCache(file, name);
      continue;
    }
    signal->RecordingIndex = uint16_t(r);
    THistoryAccumulator history(kind);
    for (double t : times[r]) {
      // The time and the recording index are set on the signal before the evaluator, which is
      // handed the signal, is called. Both keep their last values after the loop.
      signal->CurrentTime = t;
      // Without an evaluator the value is not a number, so the next line skips the sample and the
      // file gets no records.
      double v = signal->Evaluator ? signal->Evaluator(*signal, int32_t(r)) : std::nan("");
      if (!std::isfinite(v)) continue;
      // With a text conversion the raw number is stored, since the cache holds only numbers; other
      // values are stored converted.
      if (!signal->HasTextConversion()) v = signal->ApplyConversion(v);
      WriteCcsHistorySample(file, history, t, v);
    }
    CloseCcsHistoryCache(file, name);
  }
  fileNames = list;
}

// Deletes the files but leaves their names listed, so BuildHistoryCache won't build them again
// after this. ForgetHistoryOf is the call that also empties the lists.
void TCCSReader::DeleteHistoryCaches() {
  for (const auto& r : roots_)
    for (const auto& s : r->Signals)
      for (const auto& kind : s->HistoryFiles)
        for (const std::string& name : kind) DeleteFile(name);
}

void TCCSReader::CloseHistoryReaders() {
  for (const auto& r : roots_)
    for (const auto& s : r->Signals)
      if (auto* c = dynamic_cast<TcsDataCustom*>(s.get())) c->CloseHistoryReaders();
}

void TCCSReader::ForgetHistoryOf(TcsData* signal) {
  if (!signal) return;
  // The signal and, round by round, every signal whose calculated input is
  // one of those found.
  std::set<const TcsData*> changed{signal};
  // Repeats until a round finds nothing new, because a reader may come before its input in the
  // list. If C reads B, B reads the changed A, and C comes first, round one finds B, round two C,
  // and round three ends the search. Signals that read each other in a circle can't keep it going,
  // as each is added once.
  for (bool more = true; more;) {
    more = false;
    for (const auto& r : roots_)
      for (const auto& s : r->Signals) {
        if (changed.count(s.get())) continue;
        // The source is tested before the cast: only for a calculated input is Item taken as a
        // TcsData.
        for (const TcsItemRecord* item : s->InputItems())
          if (item && item->Source == csSourceCalculated && changed.count(static_cast<const TcsData*>(item->Item))) {
            changed.insert(s.get());
            more = true;
            break;
          }
      }
  }
  auto forget = [](TcsData& s) {
    for (auto& kind : s.HistoryFiles) {
      for (const std::string& name : kind) DeleteFile(name);
      kind.clear();
    }
    if (auto* c = dynamic_cast<TcsDataCustom*>(&s)) c->CloseHistoryReaders();
  };
  // Handled apart from the loop, so that a signal which no container holds is covered too.
  forget(*signal);
  for (const auto& r : roots_)
    for (const auto& s : r->Signals)
      if (s.get() != signal && changed.count(s.get())) forget(*s);
}

// ---------------------------------------------------------------- TCCSWriter

namespace {

// Any Kind other than 0 and 1 is written as the bitwise type.
const char* SignalType(const TcsData& s) {
  switch (s.Kind) {
    case 0:
      return "GENERIC";
    case 1:
      return "PREDEFINED";
    default:
      return "BITWISE-LOGIC";
  }
}

// A rate taken from another item wins over the fixed number.
std::string RateText(const TcsData& s) { return !s.RateItem.empty() ? s.RateItem : IntToStr(s.Rate); }

// Finds the kind by trying the casts in turn. WriteId must have been set before, as SaveToFile
// does. An unknown kind gives False before anything is written; a new kind of conversion needs its
// own branch here.
bool WriteConversion(TXmlTextWriter& w, const TcsConversion& c) {
  const std::string id = IntToStr(c.WriteId);
  if (auto* l = dynamic_cast<const TcsConversionLinear*>(&c)) {
    w.StartElement("LINEAR");
    w.Leaf("CONVERSION-ID", id);
    w.Leaf("PARAMETER-A", CsFloatToText(l->A));
    w.Leaf("PARAMETER-B", CsFloatToText(l->B));
    w.EndElement("LINEAR");
  } else if (auto* r = dynamic_cast<const TcsConversionRational*>(&c)) {
    w.StartElement("RATIONAL");
    w.Leaf("CONVERSION-ID", id);
    const double p[6] = {r->A, r->B, r->C, r->D, r->E, r->F};
    const char* names[6] = {"PARAMETER-A", "PARAMETER-B", "PARAMETER-C", "PARAMETER-D", "PARAMETER-E", "PARAMETER-F"};
    for (int i = 0; i < 6; ++i) w.Leaf(names[i], CsFloatToText(p[i]));
    w.EndElement("RATIONAL");
  } else if (auto* t = dynamic_cast<const TcsConversionNumberTable*>(&c)) {
    // Both number tables share this branch and have the same records; only the MODE attribute
    // tells them apart.
    w.StartElement("TABULAR", "MODE", dynamic_cast<const TcsConversionInterpolation*>(&c) ? "INTERPOLATION" : "SIMPLE");
    w.Leaf("CONVERSION-ID", id);
    for (int32_t i = 0; i < t->GetCount(); ++i) {
      w.StartElement("RECORD");
      w.Leaf("INPUT", CsFloatToText(t->GetInput(i)));
      w.Leaf("OUTPUT", CsFloatToText(t->GetOutput(i)));
      w.EndElement("RECORD");
    }
    w.EndElement("TABULAR");
  } else if (auto* x = dynamic_cast<const TcsConversionText*>(&c)) {
    w.StartElement("TABULAR", "MODE", "TEXT");
    w.Leaf("CONVERSION-ID", id);
    for (int32_t i = 0; i < x->GetCount(); ++i) {
      w.StartElement("RECORD");
      w.Leaf("INPUT", IntToStr(x->GetValue(i)));
      w.Leaf("OUTPUT", x->GetText(i));
      w.EndElement("RECORD");
    }
    w.EndElement("TABULAR");
  } else if (auto* g = dynamic_cast<const TcsConversionTextRange*>(&c)) {
    w.StartElement("RANGE");
    w.Leaf("CONVERSION-ID", id);
    for (int32_t i = 0; i < g->GetCount(); ++i) {
      w.StartElement("RECORD");
      w.Leaf("LOW-BOUND", CsFloatToText(g->GetLowBound(i)));
      w.Leaf("HIGH-BOUND", CsFloatToText(g->GetHighBound(i)));
      w.Leaf("OUTPUT", g->GetText(i));
      w.EndElement("RECORD");
    }
    w.EndElement("RANGE");
  } else {
    return false;
  }
  return true;
}

// Writes the name and units, then what the signal's class needs. On False the SIGNAL element is
// left open, so the caller has to give up the whole document. A signal of none of the three
// classes gets only its name and units.
bool WriteSignal(TXmlTextWriter& w, const TcsData& s) {
  w.StartElement("SIGNAL", "TYPE", SignalType(s));
  w.Leaf("NAME", s.Name);
  w.Leaf("UNITS", s.Units);
  // Refers to the entry in the CONVERSIONS section by the same WriteId; a signal without a
  // conversion gets no such element.
  auto conversionId = [&] {
    if (s.Conversion) w.Leaf("CONVERSION-ID", IntToStr(s.Conversion->WriteId));
  };
  if (auto* f = dynamic_cast<const TcsDataFormula*>(&s)) {
    // A formula without a data type is written as FLOAT64, so the element is never empty.
    w.Leaf("TYPE", f->GetDataTypeKeyword().empty() ? "FLOAT64" : f->GetDataTypeKeyword());
    w.Leaf("DESCRIPTION", f->Description);
    w.Leaf("RATE", RateText(s));
    conversionId();
    w.Leaf("EXPRESSION", f->Expression);
  } else if (auto* c = dynamic_cast<const TcsDataCustom*>(&s)) {
    w.Leaf("RATE", RateText(s));
    conversionId();
    if (!c->HasMethod()) {
      nxUtils.ShowError("Custom method is not set!");
      return false;
    }
    // Gives False when the input isn't set. Where several are joined with "&&", the first one
    // missing stops the rest; constants may still be written after it, which does no harm as the
    // document is then dropped.
    auto input = [&](const char* name, const std::unique_ptr<TcsItemRecord>& r) {
      if (!r) return false;
      w.Leaf(name, r->Reference);
      return true;
    };
    auto real = [&](const char* name, double v) { w.Leaf(name, CsFloatToText(v)); };
    const std::string mask = IntToHex(c->Mask, 8);
    w.Leaf("METHOD", CsMethodXmlName(c->Method));
    bool ok = true;
    switch (c->Method) {
      case csmAverage:
      case csmIntegral:
      case csmMaximum:
      case csmMinimum:
        ok = input("INPUT", c->Input1);
        break;
      case csmBinaryAND:
      case csmBinaryXOR:
        ok = input("INPUT", c->Input1);
        w.Leaf("MASK", mask);
        break;
      case csmConst:
        real("CONSTANT", c->Constant1);
        break;
      case csmDelta:
      case csmGradient:
      case csmPhaseShift:
        ok = input("INPUT", c->Input1);
        w.Leaf("COUNT", IntToStr(c->Count));
        break;
      case csmMultiplex:
        ok = input("INPUT-1", c->Input1) && input("INPUT-2", c->Input2) && input("INPUT-3", c->Input3);
        break;
      case csmThreshold1:
        ok = input("INPUT-1", c->Input1) && input("INPUT-2", c->Input2);
        real("CONSTANT-1", c->Constant1);
        real("CONSTANT-2", c->Constant2);
        real("CONSTANT-3", c->Constant3);
        break;
      case csmThreshold2:
      case csmThreshold4:
        ok = input("INPUT-1", c->Input1) && input("INPUT-2", c->Input2);
        real("CONSTANT-1", c->Constant1);
        real("CONSTANT-2", c->Constant2);
        break;
      case csmThreshold3:
        ok = input("INPUT-1", c->Input1) && input("INPUT-2", c->Input2) && input("INPUT-3", c->Input3);
        real("CONSTANT-1", c->Constant1);
        real("CONSTANT-2", c->Constant2);
        break;
      case csmWeightedCounter:
        ok = input("INPUT", c->Input1);
        real("CONSTANT-1", c->Constant1);
        real("CONSTANT-2", c->Constant2);
        real("FACTOR", c->Factor);
        break;
      default:
        // A method without a case above can't be saved; a new one has to be added to this switch.
        ok = false;
        break;
    }
    if (!ok) return false;
  } else if (auto* b = dynamic_cast<const TcsDataBitwise*>(&s)) {
    w.Leaf("DESCRIPTION", b->Description);
    conversionId();
    w.Leaf("METHOD", b->GetModeName());
    if (!b->Input) return false;
    w.Leaf("SIGNAL-ITEM", b->Input->Reference);
    w.Leaf("MASK", IntToHex(b->Mask, 8));
  }
  w.EndElement("SIGNAL");
  return true;
}

}  // namespace

// Builds the whole document in memory and touches the target only at the end. A missing set is
// refused, but a set without signals is still written, with empty sections.
bool TCCSWriter::SaveToFile(const std::string& fileName) {
  if (!SignalSet) {
    nxUtils.ShowError("Cannot export empty CCS structure!");
    return false;
  }
  TXmlTextWriter w;
  w.StartDocument("\r\n Tamrix Technology LTD\r\n Container for Calculated Signals\r\n www.tamrix.example\r\n");
  w.StartElement("CCS", "FILENAME", ExtractFileName(fileName));
  w.StartElement("CCS-HEADER");
  w.Leaf("VERSION", Version);
  w.Leaf("APPLICATION-NAME", ApplicationName);
  w.Leaf("APPLICATION-VERSION", ApplicationVersion);
  w.Leaf("PROJECT", Project);
  w.Leaf("DESCRIPTION", Description);
  w.Leaf("AUTHOR", Author);
  w.Leaf("ORGANIZATION", Organization);
  w.EndElement("CCS-HEADER");

  const int32_t n = SignalSet->GetCount();
  // This pass must finish before anything is written. A shared conversion ends up with the index
  // of its last user: if signals 0 and 2 share one and signal 1 has another, their ids are 2 and
  // 1. Ids are therefore unique but may have gaps. Written is cleared because an earlier save
  // leaves it set.
  for (int32_t i = 0; i < n; ++i) {
    TcsData* s = SignalSet->GetSignal(i);
    if (s && s->Conversion) {
      s->Conversion->Written = false;
      s->Conversion->WriteId = i;
    }
  }
  bool ok = true;
  w.StartElement("CCS-BODY");
  w.StartElement("CONVERSIONS");
  for (int32_t i = 0; i < n && ok; ++i) {
    TcsData* s = SignalSet->GetSignal(i);
    // Written keeps a shared conversion from being output once for each of its users; it appears
    // at the place of its first one.
    if (!s || !s->Conversion || s->Conversion->Written) continue;
    s->Conversion->Written = true;
    if (!WriteConversion(w, *s->Conversion)) {
      nxUtils.ShowError("An error occured while trying to write signal conversion.");
      ok = false;
    }
  }
  // After a failed conversion the signals are skipped and the open elements stay unclosed, since
  // the text is thrown away below.
  if (ok) {
    w.EndElement("CONVERSIONS");
    w.StartElement("CALCULATED-SIGNALS");
    for (int32_t i = 0; i < n && ok; ++i) {
      TcsData* s = SignalSet->GetSignal(i);
      if (s && !WriteSignal(w, *s)) {
        nxUtils.ShowError("An error occured while trying to write signal configuration.");
        ok = false;
      }
    }
  }
  if (!ok) {
    // Comes on top of the more exact message already shown, so one failure reports at least two
    // texts.
    nxUtils.ShowError("An error occured while trying to save BODY section.");
    return false;
  }
  w.EndElement("CALCULATED-SIGNALS");
  w.EndElement("CCS-BODY");
  w.EndElement("CCS");
  w.EndDocument();

  // Written beside the target and renamed over it only when complete, so a
  // failure never leaves a cut-off file where the old one was.
  if (!WriteWholeFile(fileName, w.Text())) {
    nxUtils.ShowError("CCS file " + fileName + " cannot be written.");
    return false;
  }
  return true;
}
