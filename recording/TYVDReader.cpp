#include "recording/TYVDReader.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/FileMessages.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "recording/TyvdGapSearch.h"
#include "recording/TyvdIndexingProgressGuard.h"
#include "recording/TyvdSignalSet.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The copy takes its name only when complete, so that a copy cut short by a
// kill is never found under the working copy's name. It is not flushed to
// the disk: most copies are rewritten by a pass right after. Until it is
// settled (SettleCopy) it must not pass for the recording's, so it never
// keeps the recording's modification time; `times` gets the recording's
// times as they were when the copy was complete.
bool CopyWholeFile(const std::string& from, const std::string& to, std::array<timespec, 2>& times) {
  TPosixFile in, out;
  bool ok = in.Open(from, TPosixFile::fmOpenRead) && out.Open(to, TPosixFile::fmReplace);
  // The system copies from file to file, with no pass through a buffer of
  // ours, which halves the time a large recording takes.
  struct stat st {};
  ok = ok && ::fstat(in.Handle(), &st) == 0;
  const int64_t size = ok ? int64_t(st.st_size) : 0;
  ok = ok && out.CopyFrom(in, 0, size, 0) == size && !out.WriteFailed();
  ok = ok && ::fstat(in.Handle(), &st) == 0;
  times = {st.st_atim, st.st_mtim};
  // A coarse clock can stamp a small copy with its recording's very time.
  struct stat made {};
  ok = ok && ::fstat(out.Handle(), &made) == 0;
  if (ok && made.st_mtim.tv_sec == st.st_mtim.tv_sec && made.st_mtim.tv_nsec == st.st_mtim.tv_nsec) {
    timespec other[2] = {made.st_atim, made.st_mtim};
    other[1].tv_nsec ^= 1;
    ok = ::futimens(out.Handle(), other) == 0;
  }
  if (!ok) {
    out.Discard();
    return false;
  }
  return out.Close(TPosixFile::TCloseFlush::Never);
}

// Makes a copy that is kept as it is durable, and only then gives it the
// recording's times, by which the next open accepts it: a crash before
// leaves a copy that is made anew.
bool SettleCopy(const std::string& copy, const std::array<timespec, 2>& times) {
  const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 && ::futimens(fd, times.data()) == 0;
  return ::close(fd) == 0 && ok;
}

// Keeps a thread that flushes files in the background from taking the core
// of the thread that woke it: the scheduler tends to put a woken thread on
// the waker's core and run it first, and flushing a small file after a
// rewritten copy starts the write-back of the whole copy, which held an
// open up for half a millisecond. A batch thread is never run ahead of the
// thread running, yet gets its fair share of the processors.
void NoPreemptingWakes() {
  sched_param none{};
  ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &none);
}

// Side files on their way to the disk, of every reader, in the order asked:
// one thread, started with the first and kept until the program ends,
// writes them one after the other, so an open does not wait for a thread
// to start. Each reader waits for its own.
class TSideFileWriter {
 public:
  // Whether `write` was queued; it is not when no thread could be started.
  bool Add(const void* owner, const std::string& working, const std::string& target,
           const std::function<void()>& write) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { Run(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    writes_.push_back(TWrite{owner, working, target, write});
    changed_.notify_all();
    return true;
  }

  // Waits for the writes of `owner` to the side files of `working` (all of
  // them when empty) or to the one name `target`.
  void Finish(const void* owner, const std::string& working, const std::string& target) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return std::none_of(writes_.begin(), writes_.end(), [&](const TWrite& w) {
        return w.owner == owner && (target.empty() ? working.empty() || w.working == working : w.target == target);
      });
    });
  }

 private:
  struct TWrite {
    const void* owner;
    std::string working, target;
    std::function<void()> write;
  };

  void Run() {
    NoPreemptingWakes();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !writes_.empty(); });
      // Only this thread takes writes away: the first stays while it is
      // written, for those who wait for it.
      const std::function<void()> write = writes_.front().write;
      lock.unlock();
      write();
      lock.lock();
      writes_.pop_front();
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TWrite> writes_;
  bool started_ = false;
};

// Never destroyed: readers that live as long as the program wait for their
// writes as they go, and the thread runs until the program ends.
TSideFileWriter& SideFileWriter() {
  static TSideFileWriter* writer = new TSideFileWriter;
  return *writer;
}

// A working copy is the recording's only when it is as long and as old.
bool SameFileContents(const struct stat& recording, const struct stat& copy) {
  return S_ISREG(copy.st_mode) && recording.st_size == copy.st_size &&
         recording.st_mtim.tv_sec == copy.st_mtim.tv_sec && recording.st_mtim.tv_nsec == copy.st_mtim.tv_nsec;
}

// A working copy that a pass rewrote (sorted, split at gaps) is neither as
// long nor as old as its recording. A note beside it names the recording it
// was made from and the copy as it was when finished, both by size and time.
// The note is the last thing written, as a whole new file, and goes before
// the copy is touched again, so a copy cut short by a kill never has a note
// that matches it.
constexpr char kSourceNoteTag[8] = {'Y', 'D', 'F', 'S', 'R', 'C', '0', '1'};
constexpr size_t kSourceNoteFields = 6;

std::string SourceNoteName(const std::string& copy) { return copy + ".source"; }

// The working copy beside a recording: its name with ".ydf", short enough
// that the names made from it (its note, a replacement's temporary name)
// stay within the file system's limit.
std::string BesideCopyName(const std::string& fileName) {
  const std::string copy = ChangeFileExt(fileName, ".ydf");
  return copy == fileName ? copy : FitFileName(copy, kWorkingNameBytes);
}

// Size, seconds and nanoseconds of modification of each file, in that order.
bool SourceNoteFields(const struct stat& a, const struct stat& b, std::array<int64_t, kSourceNoteFields>& fields) {
  if (!S_ISREG(a.st_mode) || !S_ISREG(b.st_mode)) return false;
  fields = {int64_t(a.st_size), int64_t(a.st_mtim.tv_sec), int64_t(a.st_mtim.tv_nsec),
            int64_t(b.st_size), int64_t(b.st_mtim.tv_sec), int64_t(b.st_mtim.tv_nsec)};
  return true;
}

std::string SourceNoteBytes(const std::array<int64_t, kSourceNoteFields>& fields) {
  std::string bytes(kSourceNoteTag, sizeof kSourceNoteTag);
  for (const int64_t field : fields)
    for (int k = 0; k < 8; ++k) bytes += char(uint8_t(uint64_t(field) >> (8 * k)));
  return bytes;
}

// Whether `copy` is a finished rewritten copy of `recording` as it is now,
// as both were found (`a`, `b`).
bool RewrittenFrom(const struct stat& a, const struct stat& b, const std::string& copy) {
  std::array<int64_t, kSourceNoteFields> fields{};
  if (!SourceNoteFields(a, b, fields)) return false;
  const std::string expected = SourceNoteBytes(fields);
  TPosixFile note;
  if (!note.Open(SourceNoteName(copy), TPosixFile::fmOpenRead)) return false;
  std::string read(expected.size() + 1, '\0');
  const int64_t n = note.Read(read.data(), read.size());
  return n == int64_t(expected.size()) && read.compare(0, expected.size(), expected) == 0;
}

// Whether `copy` serves as the working copy of `recording` as it is now: a
// plain copy of it, or a finished rewritten one. Each file is looked at once.
bool CopyServes(const std::string& recording, const std::string& copy) {
  struct stat a {
  }, b{};
  if (::stat(recording.c_str(), &a) != 0 || ::stat(copy.c_str(), &b) != 0) return false;
  return SameFileContents(a, b) || RewrittenFrom(a, b, copy);
}

}  // namespace

TYVDReader::TYVDReader() = default;

TYVDReader::~TYVDReader() {
  CloseAll();
  FinishSideFiles(std::string());
  for (auto& t : closers_) t.join();
}

void TYVDReader::CloseLater(int fd) {
  // The one before has long finished: no more than one is kept.
  for (auto& t : closers_) t.join();
  closers_.clear();
  try {
    closers_.emplace_back([fd] { ::close(fd); });
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

int64_t TYVDReader::FileAge(const std::string& fileName) { return TyvdIndexFolder::FileAge(fileName); }

void TYVDReader::SetIndexFolder(const std::string& value) { indexFolder_.SetFolder(value); }

std::string TYVDReader::IndexFolder() const { return indexFolder_.Folder(); }

std::vector<TYvdIndexEntry> TYVDReader::LoadIndexMap() { return indexFolder_.LoadMap(); }

bool TYVDReader::SaveIndexMap(const std::vector<TYvdIndexEntry>& entries) { return indexFolder_.SaveMap(entries); }

void TYVDReader::PurgeIndexMap(std::vector<TYvdIndexEntry>& entries) { indexFolder_.PurgeMap(entries); }

std::string TYVDReader::FindIndexFileName(TyvdRoot* root) {
  return indexFolder_.FindIndexFileName(root->workingFileName);
}

std::string TYVDReader::FindStatisticsFileName(TyvdRoot* root) {
  return indexFolder_.FindStatisticsFileName(root->workingFileName);
}

void TYVDReader::RegisterIndex(TyvdRoot* root) {
  // A recording whose copy is rewritten right after (sorted, split at gaps)
  // is opened again, and the rewritten copy builds statistics of its own:
  // those of this one would go unread.
  if (!root->RewrittenOnOpen()) {
    LoadTabPointInfo(root);
  } else {
    // Nor are the statistics its pass gathered for it.
    if (writtenStatisticsFile_ == root->workingFileName) {
      writtenStatisticsFile_.clear();
      writtenStatistics_.reset();
    }
    root->statisticsFileName.clear();
    for (auto& s : root->signals) s->statistics.assign(root->tabs.size(), TyvdSignalTabPointInfoRec{});
  }
  // An index the map does not list is never found again: said, as the
  // recording opens all the same.
  const std::string failure =
      indexFolder_.Register(root->workingFileName, root->indexFileName, root->statisticsFileName);
  if (!failure.empty()) yvd::ReportWarning(failure);
}

void TYVDReader::ForgetIndexEntries(const std::string& fileName) {
  FinishSideFiles(fileName);
  indexFolder_.Forget(fileName);
}

bool TYVDReader::SaveSideFile(TyvdRoot* root, const std::string& fileName, const std::string& bytes) {
  FinishSideFiles(std::string(), fileName);
  TPosixFile out;
  if (!out.Open(fileName, TPosixFile::fmReplace) || out.Write(bytes.data(), bytes.size()) != int64_t(bytes.size()))
    return false;  // the replacement goes with `out`
  // Flushing even a small file waits for every byte written before it that
  // the file system orders ahead of it, as a rewritten copy's: the file takes
  // its name once flushed, on the thread that writes side files, off the
  // open's path.
  WriteLater(root->workingFileName, fileName, [file = std::make_shared<TPosixFile>(std::move(out))] { file->Close(); });
  return true;
}

void TYVDReader::WriteLater(const std::string& working, const std::string& target, const std::function<void()>& write) {
  FinishSideFiles(std::string(), target);
  if (!SideFileWriter().Add(this, working, target, write)) write();
}

void TYVDReader::FinishSideFiles(const std::string& working, const std::string& target) {
  SideFileWriter().Finish(this, working, target);
}

std::string TYVDReader::MakeSideFileName(TyvdRoot* root, const std::string& extension) {
  return indexFolder_.MakeSideFileName(root->workingFileName, extension);
}

bool TYVDReader::TakeWrittenIndex(TyvdRoot* root, yvd::TBlockIndexEntries& entries) {
  if (writtenIndexFile_.empty() || writtenIndexFile_ != root->workingFileName) return false;
  entries.swap(writtenIndex_);
  writtenIndex_.clear();
  writtenIndexFile_.clear();
  return true;
}

bool TYVDReader::TakeWrittenStatistics(TyvdRoot* root, std::unique_ptr<TyvdGatheredStatistics>& statistics) {
  if (!writtenStatistics_ || writtenStatisticsFile_ != root->workingFileName) return false;
  statistics = writtenStatistics_->Finish();
  writtenStatistics_.reset();
  writtenStatisticsFile_.clear();
  return true;
}

uint64_t TYVDReader::BytesRead() const {
  uint64_t n = directBytes_ + closedBytes_;
  for (const auto& f : files_) n += f->Channel().BytesFetched();
  return n;
}

// ---- properties ----

void TYVDReader::SetAlwaysCacheFiles(const std::string& value) {
  std::string text = Lower(Trim(value));
  alwaysCache_.clear();
  if (text.empty()) return;
  if (text.back() != ';') text += ';';
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ';') continue;
    std::string piece = text.substr(start, i - start);
    size_t at = piece.find("%apppath%");
    if (at != std::string::npos) piece.replace(at, 9, ExcludeTrailingPathDelimiter(ProgramFolder()));
    alwaysCache_.push_back(Lower(ExcludeTrailingPathDelimiter(piece)));
    start = i + 1;
  }
}

// ---- file list ----

bool TYVDReader::MakeLocalWorkingCopy(TyvdRoot* root) {
  const std::string copy = BesideCopyName(root->fileName);
  FinishSideFiles(copy);
  if (copy == root->fileName || CopyServes(root->fileName, copy)) {
    root->workingFileName = copy;
    return true;
  }
  DeleteFile(SourceNoteName(copy));
  std::array<timespec, 2> times{};
  if (!CopyWholeFile(root->fileName, copy, times)) {
    yvd::ReportError("An error occured while trying to create working cache file \"" + ExtractFileName(root->fileName) +
                     "\".");
    return false;
  }
  root->workingFileName = copy;
  unsettledCopies_[copy] = times;
  return true;
}

bool TYVDReader::CacheToTempFolder(TyvdRoot* root) {
  const std::string folder = nxUtils.GetTempFolder();
  if (folder.empty() || !ForceDirectories(folder)) {
    yvd::ReportError("An error occured while trying to cache file \"" + ExtractFileName(root->fileName) + "\".");
    return false;
  }
  // Room for " (cached N)" within the working name's limit.
  const std::string base = ExtractFileName(FitFileName(ChangeFileExt(root->fileName, ".ydf"), kWorkingNameBytes - 16));
  std::string target = folder + ChangeFileExt(base, ".ydf");
  for (int i = 1; FileExists(target); ++i)
    target = folder + ChangeFileExt(base, " (cached " + std::to_string(i) + ").ydf");
  std::array<timespec, 2> times{};
  if (!CopyWholeFile(root->fileName, target, times)) {
    DeleteFile(target);
    yvd::ReportError("An error occured while trying to cache file \"" + ExtractFileName(root->fileName) + "\".");
    return false;
  }
  root->workingFileName = target;
  unsettledCopies_[target] = times;
  return true;
}

bool TYVDReader::SettleWorkingCopy(TyvdRoot* root) {
  const auto it = unsettledCopies_.find(root->workingFileName);
  if (it == unsettledCopies_.end()) return true;
  const bool settled = SettleCopy(it->first, it->second);
  unsettledCopies_.erase(it);
  return settled;
}

bool TYVDReader::LoadFile(const std::string& name, bool forceCache) { return LoadRecording(name, forceCache, true); }

bool TYVDReader::LoadRecording(const std::string& name, bool forceCache, bool fromRecording) {
  TFailureScope failure(lastFailure_);
  const std::string fileName = Trim(name);
  // What the open reports is about this recording, also where it reads a
  // working copy of it.
  TFileMessageScope fileMessages(fileName);
  // A copy that a pass of this load rewrote opens with the settings the
  // load read.
  if (rewrittenCopies_.count(fileName) == 0) {
    TMemIniFile ini(ChangeFileExt(ProgramFileName(), ".ini"));
    yvd::SetDebugFlag(ini.ReadBool("nxGeneral", "OutputDebugInfo", false) || (DebugKeysHeld && DebugKeysHeld()));
  }
  if (TyvdRoot* open = FindFile(fileName)) {
    // Opened again before a close that waited for a walk: it stays open.
    open->deferredClose = nullptr;
    return false;
  }
  files_.push_back(std::make_unique<TyvdRoot>(this, TyvdReaderLinks{this, this, this, this, this}));
  TyvdRoot* root = files_.back().get();
  root->fileName = root->workingFileName = fileName;
  root->fileAge = FileAge(fileName);
  // A recording in a folder the user cannot write to gets its working copy
  // in the temp folder, like one on a drive that is not fixed.
  const std::string folder = ExtractFileDir(fileName);
  const bool cached = forceCache ||
                      std::find(alwaysCache_.begin(), alwaysCache_.end(), Lower(fileName)) != alwaysCache_.end() ||
                      ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0;
  root->keptBeside = !cached;
  const std::string problem = FileReadProblem(fileName);
  if (!problem.empty()) {
    // The reader's words, with the cause after them (the file's name goes
    // before them as before every message of the open).
    std::string cause = problem;
    if (!cause.empty()) cause[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cause[0])));
    yvd::ReportError(problem == "File does not exist." ? problem : "File cannot be opened. " + cause + ".");
    RemoveFile(root);
    return false;
  }
  // An unsorted recording is read as it is, by the pass that writes its
  // sorted working copy, when no copy of it is at hand.
  const std::string besideCopy = BesideCopyName(fileName);
  if (!cached && fromRecording && besideCopy != fileName) {
    FinishSideFiles(besideCopy);
    root->readsRecording = !CopyServes(fileName, besideCopy);
  }
  if (root->readsRecording) {
    // A copy of other contents must not lend the recording its block index.
    ForgetIndexEntries(besideCopy);
    DeleteFile(SourceNoteName(besideCopy));
    DeleteFile(besideCopy);
    root->workingFileName = besideCopy;
  } else if (!(cached ? CacheToTempFolder(root) : MakeLocalWorkingCopy(root))) {
    RemoveFile(root);
    return false;
  }
  root->workingFileName = ChangeFileExt(root->workingFileName, ".ydf");
  // A recording that does not open leaves no working copy behind.
  const std::string working = root->workingFileName;
  const bool beside = root->keptBeside && working != fileName;
  auto failed = [&] {
    unsettledCopies_.erase(working);
    if (beside) rewrittenCopies_.erase(working);
    RemoveFile(root);
    if (beside) {
      DeleteFile(working);
      DeleteFile(SourceNoteName(working));
    }
    return false;
  };
  if (!root->Channel().Open(root->readsRecording ? fileName : root->workingFileName)) return failed();
  // The open of a rewritten copy, nested in this one, notes it for this one.
  if (beside) rewrittenCopies_.erase(working);
  passedDataOffsets_.erase(fileName);
  bool opened = false;
  try {
    opened = root->Open();
  } catch (...) {
    // Open may have replaced the object already: only the list knows.
    yvd::ReportError("Unexpected error occured while trying to read YVD structure. File is not loaded.");
    return failed();
  }
  // A failed open may have closed the object (the pass does once it has
  // sorted the data): it is read only while the list still holds it.
  if (!opened && WantsWorkingCopy(root)) {
    // Nothing was reported: the open starts again over a working copy, and
    // the host is not told that the recording goes.
    auto saved = OnBeforeRemoveYVD;
    OnBeforeRemoveYVD = nullptr;
    RemoveFile(root);
    OnBeforeRemoveYVD = saved;
    ForgetIndexEntries(working);
    return LoadRecording(fileName, forceCache, false);
  }
  if (!opened) {
    yvd::ReportError("YVD structure cannot be read.");
    return failed();
  }
  unsettledCopies_.erase(working);
  // A recording cut short ends inside a data block: its last messages are
  // lost. Its data start where its own header blocks end, which a sorted or
  // split copy may have rebuilt to another length. A copy a pass rewrote,
  // opened here for the open that wrote it, ends at a whole block: that open
  // looks at the recording.
  const bool reopened = working == fileName && rewrittenCopies_.count(working) > 0;
  // A pass that read the recording itself has read its header blocks.
  int64_t passed = -1;
  if (const auto it = passedDataOffsets_.find(fileName); it != passedDataOffsets_.end()) {
    passed = it->second;
    passedDataOffsets_.erase(it);
  }
  const int64_t size = reopened ? 0 : GetFileSize64(fileName);
  int64_t data = 0;
  if (!reopened) data = passed >= 0 ? passed : RecordingDataOffset(fileName, size);
  if (size > data && (size - data) % TyvdRoot::kBlockSize != 0)
    yvd::ReportWarning("The recording \"" + ExtractFileName(fileName) +
                       "\" ends inside a data block: it was cut short and its last messages are missing.");
  // A copy the open rewrote is kept for the next open of the same recording.
  if (beside && rewrittenCopies_.erase(working) > 0) NoteSourceLater(fileName, working);
  if (AutoSortByShortName) SortFilesByShortName();
  return true;
}

void TYVDReader::RemoveFile(TyvdRoot* root) { CloseFile(root); }

int64_t TYVDReader::RecordingDataOffset(const std::string& fileName, int64_t otherwise) {
  TyvdRoot recording(this, TyvdReaderLinks{this, this, this, this, this});
  if (!recording.Channel().Open(fileName) || !recording.ReadHeaderBlocks(false)) return otherwise;
  return recording.GetDataOffset();
}

bool TYVDReader::ReopenRewritten(TyvdRoot* root, const std::function<bool()>& replaceCopy) {
  const std::string working = root->workingFileName;
  const std::string loaded = root->fileName;
  const int64_t age = root->fileAge;
  const bool kept = root->keptBeside;
  if (root->readsRecording) passedDataOffsets_[loaded] = root->GetDataOffset();
  // The recording comes back at once: the host is not told it goes.
  auto saved = OnBeforeRemoveYVD;
  OnBeforeRemoveYVD = nullptr;
  CloseFile(root);
  OnBeforeRemoveYVD = saved;
  FinishSideFiles(working);
  DeleteFile(SourceNoteName(working));
  // The copy the pass replaces was never settled, and never will be.
  unsettledCopies_.erase(working);
  if (!replaceCopy()) return false;
  rewrittenCopies_.insert(working);
  if (!OpenFile(working)) return false;
  if (TyvdRoot* fresh = FindFile(working)) {
    fresh->keptBeside = kept;
    fresh->fileName = loaded;
    fresh->fileAge = age;
    fresh->shortName = ExtractFileName(loaded);
  }
  return true;
}

void TYVDReader::NoteSourceLater(const std::string& recording, const std::string& copy) {
  const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // The copy as opened is the copy the note describes.
  struct stat source {
  }, opened{};
  std::array<int64_t, kSourceNoteFields> fields{};
  if (::fstat(fd, &opened) != 0 || ::stat(recording.c_str(), &source) != 0 ||
      !SourceNoteFields(source, opened, fields)) {
    ::close(fd);
    return;
  }
  // The rewritten copy has not been flushed: the note that lets the next
  // open accept it is written only once it is on the disk, off the open's
  // path. Until then a crash only means that the next open rewrites it.
  auto note = [fd, copy, fields, opened] {
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    // Not when the copy under the name is no longer the one flushed.
    struct stat now {};
    ok = ok && ::stat(copy.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino &&
         int64_t(now.st_size) == fields[3] && int64_t(now.st_mtim.tv_sec) == fields[4] &&
         int64_t(now.st_mtim.tv_nsec) == fields[5];
    if (ok) WriteWholeFile(SourceNoteName(copy), SourceNoteBytes(fields));
  };
  WriteLater(copy, SourceNoteName(copy), note);
}

TyvdRoot* TYVDReader::FindFile(const std::string& fileName) const {
  for (const auto& f : files_) {
    if (f->IsTemporaryCopy()) {
      if (Lower(f->fileName) == Lower(fileName) && FileAge(fileName) == f->fileAge) return f.get();
    } else if (Lower(f->workingFileName) == Lower(BesideCopyName(fileName))) {
      return f.get();
    }
  }
  return nullptr;
}

int TYVDReader::IndexOfFile(const TyvdRoot* root) const {
  for (size_t i = 0; i < files_.size(); ++i)
    if (files_[i].get() == root) return static_cast<int>(i);
  return -1;
}

bool TYVDReader::CloseFileAt(int index) {
  if (index < 0 || size_t(index) >= files_.size()) return false;
  TyvdRoot* root = files_[index].get();
  // A recording in use by a walk that lets the host's messages run is
  // closed when the walk and its caller are done with it.
  if (root->Held()) {
    root->deferredClose = [this](TyvdRoot* r) { CloseFile(r); };
    return true;
  }
  if (OnBeforeRemoveYVD) {
    try {
      OnBeforeRemoveYVD(root);
    } catch (...) {
    }
  }
  const std::string working = root->workingFileName, indexName = root->indexFileName;
  const bool temporary = root->IsTemporaryCopy();
  // A closed recording's copy is left with its note, if it is to have one.
  FinishSideFiles(working);
  CloseIndexFile(root);
  root->notes.Close(!temporary);
  closedBytes_ += root->Channel().BytesFetched();
  root->Channel().Close();
  if (temporary && !working.empty() && working != root->fileName && DeleteFile(working) && !indexName.empty())
    DeleteFile(indexName);
  if (root->header && root->header->present && (root->header->flags & 0x81) != 0x81 && !indexName.empty())
    DeleteFile(indexName);
  files_.erase(files_.begin() + index);
  return true;
}

bool TYVDReader::CloseFile(TyvdRoot* root) { return CloseFileAt(IndexOfFile(root)); }

bool TYVDReader::HasSelectedSignals() const {
  for (const auto& root : files_)
    if (root->hasSelection) return true;
  return false;
}

void TYVDReader::RefreshLiveData() {
  // Every recording of this reader comes from a file: none is live
  // (TyvdRoot::live), so none has new data to take in.
}

void TYVDReader::CloseAll() {
  std::vector<TyvdRoot*> roots;
  for (const auto& f : files_) roots.push_back(f.get());
  for (TyvdRoot* root : roots) CloseFile(root);
}

void TYVDReader::SortFilesByShortName() {
  std::stable_sort(files_.begin(), files_.end(), [](const auto& a, const auto& b) {
    return Lower(ExtractFileName(a->fileName)) < Lower(ExtractFileName(b->fileName));
  });
}

// ---- signal sets ----

std::unique_ptr<TyvdSignalSet> TYVDReader::CreateSignalSet() { return std::make_unique<TyvdSignalSet>(this, this); }

std::unique_ptr<TyvdSignalSet> TYVDReader::CreateSelectedSignalSet() {
  auto set = CreateSignalSet();
  for (const auto& f : files_)
    if (f->hasSelection)
      for (const auto& s : f->signals)
        if (s->selected && !s->IsGpsPosition()) set->Add(s.get());
  return set;
}

std::unique_ptr<TyvdSignalSet> TYVDReader::CreateSignalSetForHandles(TyvdRoot* root,
                                                                     const std::vector<uint16_t>& handles) {
  auto set = CreateSignalSet();
  TyvdSignal* gps = root->GetGpsPositionSignal();
  bool gpsAdded = false;
  for (uint16_t h : handles) {
    TyvdSignal* s = h == 0 ? gps : root->FindSignalByHandle(h);
    if (!s) continue;
    if (s == gps) {
      if (gpsAdded) continue;
      gpsAdded = true;
    }
    set->Add(s);
  }
  return set;
}

void TYVDReader::SetRecordingForAll(int tab) {
  for (auto& f : files_) f->SetSignalsRecording(tab);
}

// ---- block index ----

bool TYVDReader::ReadIndexEntry(const TyvdRoot* root, int64_t block, uint16_t& tab, uint32_t& blockInTab,
                                uint32_t& time) const {
  uint8_t e[9];
  const yvd::TBlockIndexEntries& written = root->writtenIndex;
  if (!written.empty() && block >= 0 && uint64_t(block) < written.size() / 9)
    std::memcpy(e, written.data() + block * 9, 9);
  else if (root->indexReadHandle < 0 || ReadDescriptor(root->indexReadHandle, e, 9, block * 9) != 9)
    return false;
  tab = yvd::GetLE16(e);
  blockInTab = e[2] | uint32_t(e[3]) << 8 | uint32_t(e[4]) << 16;
  time = yvd::GetLE32(e + 5);
  return true;
}

bool TYVDReader::OpenIndexFile(TyvdRoot* root) {
  // The entries the pass wrote serve while the tabs are found, no longer.
  yvd::TBlockIndexEntries written = std::move(root->writtenIndex);
  root->writtenIndex = yvd::TBlockIndexEntries();
  if (!FileExists(root->indexFileName)) {
    yvd::ReportError("Index file does not exist.");
    return false;
  }
  CloseIndexFile(root);
  root->indexReadHandle = ::open(root->indexFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (root->indexReadHandle < 0) {
    yvd::ReportError("Index file cannot be opened.");
    return false;
  }
  struct stat opened {};
  root->blockCount = (::fstat(root->indexReadHandle, &opened) == 0 ? int64_t(opened.st_size) : -1) / 9;
  // Only while they are as many as the file holds.
  if (written.size() == uint64_t(root->blockCount) * 9) root->writtenIndex.swap(written);
  root->tabs.clear();
  int64_t first = root->blockCount > 0 ? 0 : -1;
  while (first >= 0 && root->tabs.size() < 65536) {
    TyvdTab t;
    t.firstBlock = first;
    root->tabs.push_back(t);
    first = FindTabFirstBlock(root, static_cast<uint16_t>(root->tabs.size()));
    if (first >= 0 && first <= root->tabs.back().firstBlock) break;
  }
  root->writtenIndex = yvd::TBlockIndexEntries();
  uint64_t bytes = 0;
  const bool read = root->ReadTabStarts(bytes);
  directBytes_ += bytes;
  return read;
}

void TYVDReader::CloseIndexFile(TyvdRoot* root) {
  if (root->indexReadHandle >= 0) ::close(root->indexReadHandle);
  root->indexReadHandle = -1;
}

int64_t TYVDReader::FindTabFirstBlock(const TyvdRoot* root, uint16_t tab) const {
  if (root->blockCount <= 0) return -1;
  int64_t low = 0, high = root->blockCount - 1;
  uint16_t t;
  uint32_t inTab, time;
  while (low <= high) {
    const int64_t probe = (low + high) / 2;
    if (!ReadIndexEntry(root, probe, t, inTab, time)) return -1;
    if (t == tab) return probe - int64_t(inTab) >= 0 ? probe - int64_t(inTab) : -1;
    if (t < tab)
      low = probe + 1;
    else
      high = probe - 1;
  }
  return -1;
}

int64_t TYVDReader::FindBlockByTime(const TyvdRoot* root, uint16_t tab, int64_t lastBlock, int64_t firstBlock,
                                    double time) const {
  const bool known = tab < root->tabs.size();
  if (firstBlock < 0) firstBlock = known ? root->tabs[tab].firstBlock : 0;
  if (lastBlock < 0) lastBlock = known ? root->tabs[tab].lastBlock : root->blockCount - 1;
  if (lastBlock < firstBlock) return -1;
  const uint32_t first = known ? root->tabs[tab].firstTimeStamp : 0;
  const uint32_t target = time <= 0 ? 0 : time * 1000 >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(time * 1000);
  int64_t low = firstBlock, high = lastBlock, probe = low;
  uint16_t t;
  uint32_t inTab, stamp;
  while (low <= high) {
    probe = (low + high) / 2;
    if (!ReadIndexEntry(root, probe, t, inTab, stamp)) return probe;
    const uint32_t value = stamp - first;
    if (value == target) return probe;
    if (value < target) {
      if (probe == high) break;
      low = probe + 1;
    } else {
      if (probe == low) break;
      high = probe - 1;
    }
  }
  return probe;
}

// ---- index folder ----

void TYVDReader::LoadTabPointInfo(TyvdRoot* root) {
  // The statistics the pass gathered of the copy it wrote are the copy's: the
  // map lost its entries of the copy's name when the pass put it in place.
  const bool gathered = writtenStatistics_ && writtenStatisticsFile_ == root->workingFileName;
  root->statisticsFileName = gathered ? std::string() : FindStatisticsFileName(root);
  TPosixFile f;
  const size_t tabs = root->tabs.size(), signals = root->signals.size();
  bool ok = !root->statisticsFileName.empty() && f.Open(root->statisticsFileName, TPosixFile::fmOpenRead);
  std::vector<uint8_t> bytes;
  if (ok) {
    bytes.resize(tabs * signals * 76);
    ok = f.Read(bytes.data(), bytes.size()) == int64_t(bytes.size());
    directBytes_ += bytes.size();
  }
  if (!ok) {
    root->BuildTabPointInfo();
    return;
  }
  size_t at = 0;
  auto take = [&](void* p, size_t n) {
    std::memcpy(p, bytes.data() + at, n);
    at += n;
  };
  for (auto& s : root->signals) s->statistics.assign(tabs, TyvdSignalTabPointInfoRec{});
  for (int field = 0; field < 11; ++field)
    for (auto& s : root->signals)
      for (auto& R : s->statistics) {
        switch (field) {
          case 0:
            take(&R.firstTime, 4);
            break;
          case 1:
            take(&R.lastTime, 4);
            break;
          case 2:
            take(&R.lowest, 8);
            break;
          case 3:
            take(&R.highest, 8);
            break;
          case 4:
            take(&R.smallestInterval, 8);
            break;
          case 5:
            take(&R.largestInterval, 8);
            break;
          case 6:
            take(&R.meanInterval, 8);
            break;
          case 7:
            take(&R.samples, 4);
            break;
          case 8:
            take(&R.sum, 8);
            break;
          case 9:
            take(&R.sumOfSquares, 8);
            break;
          default:
            take(&R.sumOfSquaredIntervals, 8);
            break;
        }
      }
  root->UpdateTabDurations();
}

// ---- files of the same structure ----

std::vector<std::string> TYVDReader::FindFilesWithSameStructure(TyvdRoot* root) {
  std::vector<std::string> names;
  if (!root || !root->yvs) return names;
  const std::string own = root->yvs->Block();
  const std::string folder = ExtractFilePath(root->fileName);
  std::vector<std::string> candidates;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code fileEc;
    if (name.empty() || name[0] == '.' || !entry.is_regular_file(fileEc)) continue;
    if (name.size() < 4 || LowerCase(name.substr(name.size() - 4)) != ".yvd") continue;
    candidates.push_back(name);
  }
  std::sort(candidates.begin(), candidates.end());
  auto sameAsOpen = [&](const TyvdRoot* other) { return other && other->yvs && other->yvs->Block() == own; };
  for (const auto& name : candidates) {
    const std::string path = folder + name;
    if (TyvdRoot* open = FindFile(path)) {
      if (sameAsOpen(open)) names.push_back(name);
      continue;
    }
    std::string head(own.size(), '\0');
    int64_t size = -1;
    {
      TPosixFile f;
      if (!f.Open(path, TPosixFile::fmOpenRead)) continue;
      size = f.Size();
      if (f.Read(head.data(), head.size()) != int64_t(head.size()) || head != own) continue;
    }
    // A file too short to be sure of by its first bytes is loaded and
    // compared as an open one; it stays open.
    if (size >= int64_t(own.size()) + 131072 || (OpenFile(path) && sameAsOpen(FindFile(path)))) names.push_back(name);
  }
  return names;
}

bool TYVDReader::SearchGaps(TyvdRoot* root) {
  TFailureScope failure(lastFailure_);
  const std::string working = root->workingFileName;
  const int64_t size = GetFileSize64(working);
  const int64_t free = FreeSpace ? FreeSpace(working) : yvd::FreeBytesOnDriveOf(working);
  if (free < size) {
    yvd::ReportError("There is not enough space on drive " + ExtractFileDir(working) +
                     " to process data gaps in YVD file.");
    return false;
  }
  TyvdIndexingProgressGuard progress(*this);
  const std::string dataName = nxUtils.GetTempFileName(".chunk");
  TnxCacheFileProcessor data;
  data.SetCacheSize(0x500000);
  if (dataName.empty() || !data.CreateFile(dataName)) return false;
  std::string head;
  if (!yvd::SplitAtGaps(root, *this, *this, *this, data, head)) {
    data.CloseAndDelete();
    DeleteFile(dataName);
    return false;
  }
  return ReopenRewritten(root, [&] {
    // The working copy is replaced only by a whole rewritten one.
    const bool copied = ReplaceWithCopyOf(working, dataName, head);
    DeleteFile(dataName);
    if (OnYvdIndexingEnd) OnYvdIndexingEnd();
    indexFolder_.Forget(working);
    return copied;
  });
}
