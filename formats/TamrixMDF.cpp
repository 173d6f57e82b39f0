/*
 * Loads MDF measurement files and serves their channels, selections, notes and history caches.
 * TMDFReader owns one TmdfRoot per open file; OpenFile picks a local copy if needed, opens the
 * descriptor, then lets ReadStructure build the tree of data groups, channel groups and channels.
 * The blocks read through the root's Seek and Read, which share one sliding window over the file.
 * Raw channel pointers, such as those in channels and in resolved dependencies, point into that
 * tree and die with the root when the file is closed.
 */
#include "formats/TamrixMDF.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "formats/MdfBufferValues.h"
#include "formats/MdfConversion.h"
#include "formats/MdfReport.h"
#include "formats/MdfSignalSet.h"
#include "formats/TamrixCS.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CacheRecords.h"
#include "foundation/FileMessages.h"
#include "platform/Files.h"

namespace {

std::string Lower(std::string s) {
  // tolower takes only values an unsigned char can hold (or EOF), so a negative char must be cast
  // first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string WithoutFolder(const std::string& path) {
  // "/data/run1.mdf" gives "run1.mdf"; a path without a slash comes back whole.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 32-bit links address no byte at or beyond 4 GiB.
constexpr int64_t kLinkLimit = int64_t{1} << 32;

}  // namespace

// ---------------------------------------------------------------- root

TmdfRoot::TmdfRoot(TMDFReader* owner) : reader(owner) {}
TmdfRoot::~TmdfRoot() = default;

// True only on the first visit to a link. ReadStructure uses this to stop a chain of data groups
// that loops back on itself.
bool TmdfRoot::Visit(uint32_t link) { return visited_.insert(link).second; }

int64_t TmdfRoot::DataEndAfter(int64_t link) const {
  // The starts are kept in order, so the next one is found, not walked to:
  // every data group asks once, and a file of many groups opens in time that
  // grows with the file.
  const auto next = blockStarts_.upper_bound(link);
  // Strictly after: with starts at 64, 300 and 900, link 300 ends at 900, and link 900 ends at
  // fileSize. A start noted beyond the file is cut back to fileSize.
  return next != blockStarts_.end() && *next < fileSize ? *next : fileSize;
}

// Returns false only for faults that leave nothing usable: an unreadable identification or header
// block, no data group, or a broken dependency. A chain that ends early is noted as damage and the
// groups read so far are kept. All state from an earlier run is cleared first, so stale visited
// links cannot end the new chain.
bool TmdfRoot::ReadStructure() {
  // A clean structure.
  dataGroups.clear();
  channels.clear();
  visited_.clear();
  blockStarts_.clear();
  Damage.clear();
  hd.reset();
  // The identification block.
  id = std::make_unique<TmdfID>(reader, this, this);
  // Has to come before the other blocks, because Version() and BigEndian() answer from id.
  if (!id->Read()) {
    MdfError("Identification block cannot be read.");
    return false;
  }
  // The header block.
  hd = std::make_unique<TmdfHD>(reader, this, this);
  if (!hd->Read()) {
    MdfError("Header block cannot be read.");
    return false;
  }
  // At least one data group.
  const int count = hd->dgCount;
  if (count == 0) {
    MdfError("File must contain at least one data group.");
    return false;
  }
  // Every data group of the chain.
  uint32_t next = hd->firstDG;
  for (int number = 0; number < count; ++number) {
    // The messages' texts as they stand; the damage noted says where and
    // what is left out.
    if (next == 0 || !Visit(next)) {
      // With 5 groups declared and a zero link after the third, number is 3 here, and those three
      // groups stay loaded.
      const std::string text = "File must contain " + std::to_string(count) + " data groups, but there is only " +
                               std::to_string(number) + ".";
      NoteDamage("Header block: " + FileMessage(fileNameGiven, text));
      MdfWarning(text);
      // Zero keeps the surplus-link warning after the loop from firing for a chain that was cut
      // short.
      next = 0;
      break;
    }
    auto group = std::make_unique<TmdfDG>(reader, nullptr, next, this, this);
    group->index = number;
    if (!group->Read()) {
      const std::string text = "Only " + std::to_string(number) + " data groups from " + std::to_string(count) +
                               " are read. Next one cannot be read.";
      NoteDamage(FileMessage(fileNameGiven, text + LeftOutText(count - number, count, "data group",
                                                               " with its channels", " with their channels")));
      MdfError(text);
      next = 0;
      break;
    }
    // Taken before the move below, which leaves group empty.
    next = group->nextLink;
    dataGroups.push_back(std::move(group));
  }
  // No group past the declared count.
  if (next != 0) MdfWarning("There is link for data group which exceeds declared data groups count.");
  // A data block ends where the next block after it begins: records counted
  // past that would be read out of other blocks' bytes.
  for (auto& group : dataGroups) {
    // Done only after the whole chain is read, since the end of a group's data depends on block
    // starts noted by later groups too. When counts were cut, durations are worked out again from
    // the new last record.
    if (!group->LimitRecordCounts(DataEndAfter(group->dataLink), true)) continue;
    for (auto& cg : group->groups) {
      long double last = 0;
      if (cg->timeChannel && cg->recordCount > 0 && cg->TimeOfRecord(cg->recordCount - 1, last))
        cg->duration = static_cast<double>(last);
    }
  }
  // Channels that depend on others.
  if (!ResolveDependencies()) return false;
  // The channel list.
  BuildChannelList();
  // Names and notes.
  shortName = WithoutFolder(fileNameGiven);
  notes.Open(fileNameRead);
  return true;
}

bool TmdfRoot::ResolveDependencies() {
  // Keyed by the file position of each channel block. All channels are entered before any
  // dependency is looked up, so a dependency may point forward to a later group.
  std::unordered_map<int64_t, TmdfCN*> byLink;
  for (auto& dg : dataGroups)
    for (auto& cg : dg->groups)
      for (auto& cn : cg->channels) byLink.emplace(cn->link, cn.get());
  for (auto& dg : dataGroups)
    for (auto& cg : dg->groups)
      for (auto& cn : cg->channels) {
        if (!cn->dependency) continue;
        for (auto& entry : cn->dependency->entries) {
          auto found = byLink.find(entry.cnLink);
          if (found == byLink.end()) {
            MdfError("Dependency link not found.");
            return false;
          }
          TmdfCN* target = found->second;
          // The channel link alone is not enough: the entry must also name the group and data
          // group that really hold the channel. One mismatch fails the whole load.
          if (target->Group()->link != entry.cgLink || target->DataGroup()->link != entry.dgLink) {
            MdfError("Invalid dependency link.");
            return false;
          }
          entry.channel = target;
        }
      }
  return true;
}

// Lists borrowed pointers in file order: data group, then channel group, then channel. The list
// has to be rebuilt whenever dataGroups changes.
void TmdfRoot::BuildChannelList() {
  channels.clear();
  for (auto& dg : dataGroups)
    for (auto& cg : dg->groups)
      for (auto& cn : cg->channels) channels.push_back(cn.get());
}

// Sets the whole tree directly, time channels included, so no parent has to be worked out from its
// children as in TmdfCN::SetSelected.
void TmdfRoot::SetSelected(bool value) {
  selected = value;
  for (auto& dg : dataGroups) {
    dg->selected = value;
    for (auto& cg : dg->groups) {
      cg->selected = value;
      for (auto& cn : cg->channels) cn->selected = value;
    }
  }
}

// Selecting passes the mark upwards to group, data group and root. Clearing works each parent out
// again from its remaining children and stops at the first one still selected. Channels of kind 1
// ignore the call.
void TmdfCN::SetSelected(bool value) {
  if (kind == 1) return;
  selected = value;
  TmdfCG* g = Group();
  if (!g) return;
  TmdfDG* d = g->DataGroup();
  if (value) {
    // A group already selected is taken to have selected parents, so nothing above it is touched.
    if (!g->selected) {
      g->selected = true;
      if (g->timeChannel) g->timeChannel->selected = true;
      if (d) d->selected = true;
      if (root) root->selected = true;
    }
    return;
  }
  if (!g->selected) return;
  g->selected = false;
  if (g->timeChannel) g->timeChannel->selected = false;
  // Channels of kind 1 do not count, so they cannot keep a group selected on their own.
  for (auto& c : g->channels)
    if (c->selected && c->kind != 1) g->selected = true;
  if (g->selected || !d) return;
  d->selected = false;
  for (auto& other : d->groups)
    if (other->selected) d->selected = true;
  if (d->selected || !root) return;
  root->selected = false;
  for (auto& dg : root->dataGroups)
    if (dg->selected) root->selected = true;
}

// Compares names exactly, case included. If several groups hold a channel of that name, the first
// in file order wins; nullptr if there is none.
TmdfCN* TmdfRoot::FindChannel(const std::string& channelName) const {
  for (TmdfCN* c : channels)
    if (c->name == channelName) return c;
  return nullptr;
}

bool TmdfRoot::IsLocalCopy() const { return IsOnFixedDrive(fileNameRead) && !IsOnFixedDrive(fileNameGiven); }

double TmdfRoot::RecordingTime() const { return hd ? hd->recordingTime : 0; }

// ---------------------------------------------------------------- reader

TMDFReader::TMDFReader() = default;

TMDFReader::~TMDFReader() { CloseAll(); }

void TMDFReader::SetCacheSize(uint32_t size) {
  // At least one byte, because with an empty window Read would never find anything available.
  cacheSize_ = size == 0 ? 1 : size;
  // The window keeps its position; its content is refilled by the next read that leaves it.
  for (auto& root : roots_) {
    root->window.resize(cacheSize_);
    // Shrinking from 5120 to 1024 cuts the fill to 1024, so Read cannot copy past the smaller
    // buffer. A cursor at 3000 then lies beyond the fill, and the next Read slides the window to
    // it.
    if (root->windowFill > static_cast<int32_t>(cacheSize_)) root->windowFill = static_cast<int32_t>(cacheSize_);
  }
}

TmdfRoot* TMDFReader::GetFile(int index) const {
  return index >= 0 && index < GetCount() ? roots_[static_cast<size_t>(index)].get() : nullptr;
}

bool TMDFReader::OpenFile(const std::string& fileName) {
  TFailureScope failure(lastFailure_);
  // A file already open is not opened again.
  std::string name = Trim(fileName);
  for (auto& root : roots_) {
    if (Lower(root->fileNameRead) == Lower(name)) {
      MdfInfo("Loading file canceled. File is already loaded.");
      return false;
    }
  }
  // A new root.
  roots_.push_back(std::make_unique<TmdfRoot>(this));
  // The pointer stays good while roots_ grows or is sorted, since the vector moves only the owning
  // pointers.
  TmdfRoot* root = roots_.back().get();
  // Sized before OpenStream, whose first FillWindow reads as many bytes as the window holds.
  root->window.assign(cacheSize_, 0);
  root->fileNameRead = root->fileNameGiven = name;
  // A local copy of a file on a removable or network drive.
  root->localDrive = IsOnFixedDrive(name);
  if (!root->localDrive && !CacheLocalCopy(*root)) {
    // Failed loads leave through CloseFile as well, so OnBeforeRemoveMDF also fires for a root
    // that never finished loading.
    CloseFile(root);
    return false;
  }
  // The stream.
  if (!OpenStream(*root)) {
    CloseFile(root);
    return false;
  }
  // The structure.
  bool ok = false;
  // An exception thrown while parsing becomes an ordinary failed load, so the half-built root is
  // closed and does not stay in roots_.
  try {
    ok = root->ReadStructure();
    if (!ok) MdfError("MDF structure cannot be read. File is not loaded.");
  } catch (const std::exception&) {
    MdfError("Unexpected error occured while trying to read MDF structure. File is not loaded.");
    ok = false;
  }
  if (!ok) {
    CloseFile(root);
    return false;
  }
  // The roots in order.
  if (AutoSortByShortName) SortRoots();
  return true;
}

bool TMDFReader::OpenStream(TmdfRoot& root) {
  const std::string problem = FileReadProblem(root.fileNameRead);
  if (problem == "File does not exist.") {
    MdfError(problem);
    return false;
  }
  if (!problem.empty()) {
    MdfError("File \"" + ExtractFileName(root.fileNameRead) + "\" cannot be opened: " + problem + ".");
    return false;
  }
  // Read-only and nothing else: the user's file and its attributes stay as they are.
  // Not blocking: a FIFO put in the file's place since the check must not
  // hang the open (regular files read the same either way).
  int fd = ::open(root.fileNameRead.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    MdfError("File cannot be opened.");
    return false;
  }
  // Asks the open descriptor, not the path, so the type and size belong to the very file that will
  // be read.
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    MdfError("File cannot be opened.");
    return false;
  }
  // A size of 4294967295 bytes is the largest accepted; 4294967296 is refused.
  if (opened.st_size >= kLinkLimit) {
    ::close(fd);
    MdfError("File is larger than the 4 GiB its 32-bit links can address.");
    return false;
  }
  // From here the root owns the descriptor and CloseStream closes it; the error exits above had to
  // close it themselves.
  root.handle = fd;
  root.fileSize = opened.st_size;
  root.windowStart = 0;
  root.windowCursor = 0;
  root.windowFill = 0;
  return root.FillWindow();
}

bool TmdfRoot::FillWindow() {
  // The reader keeps every window at its cache size.
  ssize_t got = ::pread(handle, window.data(), window.size(), windowStart);
  // A failed read leaves the window empty, so old bytes are not served as if they came from the
  // new position.
  windowFill = got < 0 ? 0 : static_cast<int32_t>(got);
  return got >= 0;
}

int64_t TmdfRoot::Position() const {
  if (windowStart < 0 || windowCursor < 0 || handle < 0) return -1;
  return windowStart + windowCursor;
}

// Moves the window only when the target lies outside the filled part. Seeking past the end of the
// file succeeds with nothing to read there, and the Read that follows fails. A negative target is
// refused before anything moves.
bool TmdfRoot::Seek(bool absolute, int64_t offset) {
  // The current position.
  int64_t current = Position();
  if (current < 0) {
    MdfError("Cannot locate file position. File is not opened.");
    return false;
  }
  // The target.
  int64_t target = absolute ? offset : current + offset;
  if (target < 0) return false;
  // Before the window: read it from the target.
  if (target < windowStart) {
    windowStart = target;
    windowCursor = 0;
    return FillWindow();
  }
  // Inside the window.
  windowCursor = target - windowStart;
  if (windowCursor < windowFill) return true;
  // Just past the window: slide it on.
  if (windowFill > 0 && windowCursor - windowFill < windowFill) {
    // With a full window of 5120 bytes at 0, target 6000 gives cursor 6000, so the window moves to
    // 5120 and the cursor to 880. A target of 10240 or more starts a new window instead.
    windowStart += windowFill;
    windowCursor -= windowFill;
    return FillWindow();
  }
  // Elsewhere: a new window.
  windowStart = target;
  windowCursor = 0;
  return FillWindow();
}

// Copies count bytes from the cursor on and advances it. On false, part of the buffer may already
// be filled and the cursor moved.
bool TmdfRoot::Read(void* buffer, size_t count) {
  if (Position() < 0) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  auto slide = [&] {
    // Restarts the window exactly at the cursor. The result of FillWindow can be ignored, because
    // a failure leaves no bytes available and the loop below returns false.
    windowStart += windowCursor;
    windowCursor = 0;
    FillWindow();
  };
  // A spent window slides on.
  if (windowCursor >= windowFill) slide();
  // Whole windows while the request is larger.
  while (count > static_cast<size_t>(windowFill - windowCursor)) {
    // With a 5120-byte window and the cursor at 5000, a request for 8000 copies 120 bytes, then a
    // full 5120, and leaves 2760 for the copy after the loop.
    size_t available = static_cast<size_t>(windowFill - windowCursor);
    if (available == 0) return false;
    std::memcpy(out, window.data() + windowCursor, available);
    out += available;
    count -= available;
    windowCursor += static_cast<int64_t>(available);
    slide();
  }
  // The rest.
  std::memcpy(out, window.data() + windowCursor, count);
  windowCursor += static_cast<int64_t>(count);
  return true;
}

int64_t TMDFReader::GetStreamPosition(const TmdfRoot& root) const { return root.Position(); }

bool TMDFReader::SeekStream(TmdfRoot& root, bool absolute, int64_t offset) { return root.Seek(absolute, offset); }

bool TMDFReader::ReadStream(TmdfRoot& root, void* buffer, size_t count) { return root.Read(buffer, count); }

bool TMDFReader::ReadStreamAt(TmdfRoot& root, void* buffer, size_t count, int64_t position) {
  return root.ReadAt(buffer, count, position);
}

// Leaves the window and its cursor alone, so it can be mixed with sequential reads.
bool TMDFReader::ReadBlockAt(TmdfRoot& root, void* buffer, size_t count, int64_t position) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  bool ok = root.handle >= 0 && position >= 0;
  while (ok && done < count) {
    const int64_t got = ReadDescriptor(root.handle, out + done, count - done, position + int64_t(done));
    if (got <= 0) {
      // Zero bytes means the end of the file, which is no failure; a negative count is.
      ok = got == 0;
      break;
    }
    done += size_t(got);
  }
  // Clears the tail after a failure too, so the caller never sees unset bytes.
  std::fill(out + done, out + count, uint8_t{0});
  return ok;
}

TmdfRoot* TMDFReader::FindFile(const std::string& fileName) const {
  std::string wanted = Lower(fileName);
  for (auto& root : roots_) {
    // A local copy is read from a path the caller did not give, so it is matched by the name it
    // was opened with.
    const std::string& name = root->IsLocalCopy() ? root->fileNameGiven : root->fileNameRead;
    if (Lower(name) == wanted) return root.get();
  }
  return nullptr;
}

void TMDFReader::SortRoots() {
  // Sorting changes the indexes, so an index kept from before may name another file; root pointers
  // stay valid.
  SortRootsByShortName(roots_, [](const std::unique_ptr<TmdfRoot>& r) { return r->shortName; });
}

bool TMDFReader::CloseFileAt(int index) {
  TmdfRoot* root = GetFile(index);
  if (!root) return false;
  // Called while the root is still complete, so listeners can drop their pointers to its channels.
  // The erase below destroys them.
  if (OnBeforeRemoveMDF) OnBeforeRemoveMDF(root);
  CloseStream(*root);
  roots_.erase(roots_.begin() + index);
  return true;
}

bool TMDFReader::CloseFile(TmdfRoot* root) {
  for (size_t i = 0; i < roots_.size(); ++i)
    if (roots_[i].get() == root) return CloseFileAt(static_cast<int>(i));
  return false;
}

void TMDFReader::CloseAll() {
  while (!roots_.empty()) CloseFileAt(0);
}

void TMDFReader::CloseStream(TmdfRoot& root) {
  // Must precede the clearing of the names below, since IsLocalCopy compares them.
  root.notes.Close(!root.IsLocalCopy());
  if (root.handle >= 0) ::close(root.handle);
  root.handle = -1;
  root.fileSize = -1;
  // Makes Position() return -1, which Seek and Read take as a closed file.
  root.windowStart = -1;
  root.fileNameRead.clear();
  root.fileNameGiven.clear();
}

std::unique_ptr<TmdfSignalSet> TMDFReader::CreateSignalSet() { return std::make_unique<TmdfSignalSet>(this); }

std::unique_ptr<TmdfSignalSet> TMDFReader::CreateSelectedSignalSet() {
  auto set = CreateSignalSet();
  AddSelectedChannels(*set);
  return set;
}

// Skips whole branches whose parent is not selected, so it relies on SetSelected keeping the
// parents' marks in step. Only channels of kind 0 are added.
void TMDFReader::AddSelectedChannels(TmdfSignalSet& set) {
  for (auto& root : roots_) {
    if (!root->selected) continue;
    for (auto& dg : root->dataGroups) {
      if (!dg->selected) continue;
      for (auto& cg : dg->groups) {
        if (!cg->selected) continue;
        for (auto& cn : cg->channels)
          if (cn->selected && cn->kind == 0) set.Add(cn.get());
      }
    }
  }
}

void TMDFReader::SetAllSelected(bool value) {
  for (auto& root : roots_) root->SetSelected(value);
}

// There is one set of saved switches, so each call needs its RestoreMessages before the next.
void TMDFReader::SuppressMessages() {
  savedError_ = nxUtils.ErrorEnabled;
  savedInfo_ = nxUtils.InfoEnabled;
  savedWarning_ = nxUtils.WarningEnabled;
  messagesSaved_ = true;
  nxUtils.EnableMessages(false);
}

void TMDFReader::RestoreMessages() {
  // Without an earlier SuppressMessages the switches stay as they are.
  if (!messagesSaved_) return;
  nxUtils.ErrorEnabled = savedError_;
  nxUtils.InfoEnabled = savedInfo_;
  nxUtils.WarningEnabled = savedWarning_;
  messagesSaved_ = false;
}

int TMDFReader::FindRecordByTime(TmdfCG& group, int hint, double time) { return group.FindRecordByTime(hint, time); }

int TmdfRoot::LapCount() const { return static_cast<int>(Laps.size()); }

void TmdfRoot::LapBounds(int i, double& start, double& end) const {
  // Laps are kept in milliseconds: 92500 becomes 92.5 s. The index is not checked, so i must lie
  // between 0 and LapCount() - 1.
  start = Laps[static_cast<size_t>(i)].StartTime / 1000.0;
  end = Laps[static_cast<size_t>(i)].EndTime / 1000.0;
}

// ---------------------------------------------------------------- notes

void TmdfCN::GetNote(double time, std::string& note) const {
  // LoadNotes and SetNote build the same key, so the prefix must change in all three together.
  // Channels of one file that share a name share their notes.
  note = root ? root->notes.Read("Item: " + name, time) : std::string();
}

void TmdfCN::LoadNotes() {
  if (!root || !reader || !reader->OnMDFNoteRead) return;
  root->notes.ForEach("Item: " + name,
                      [&](double time, const std::string& note) { reader->OnMDFNoteRead(this, time, note); });
}

bool TmdfCN::SetNote(const std::string& note, double time) {
  if (!root) return true;
  const bool saved = root->notes.Write("Item: " + name, time, note, !root->IsLocalCopy());
  // Listeners hear of the note even when it could not be saved; only the return value tells.
  if (reader && reader->OnMDFNoteRead) reader->OnMDFNoteRead(this, time, note);
  return saved;
}

// ---------------------------------------------------------------- services of the signal set

bool TMDFReader::CacheLocalCopy(TmdfRoot& root) {
  std::string target;
  // The leading :: reaches the free function, which this member of the same name would otherwise
  // hide.
  switch (::CacheLocalCopy(root.fileNameGiven, OnMDFBeforeReadExternal, TCopyNaming::AccumulateSuffixes, "", target)) {
    case TLocalCopyResult::Copied:
      // Only the read name changes. fileNameGiven keeps the original path, which lets IsLocalCopy
      // tell the two apart.
      root.fileNameRead = target;
      return true;
    case TLocalCopyResult::ReadInPlace:
      return true;
    default:
      return false;
  }
}

// Fills fileNames with the channel's history cache for this kind, building the file on the first
// request and returning the listed name afterwards. A kind outside 0 to 4 yields an empty list.
void TMDFReader::BuildHistoryCache(TmdfCN& channel, int kind, std::vector<std::string>& fileNames) {
  // A kind of history that exists.
  if (kind < 0 || kind > 4) {
    fileNames.clear();
    return;
  }
  std::vector<std::string>& names = channel.HistoryCacheFiles[static_cast<size_t>(kind)];
  fileNames = names;
  if (!names.empty()) return;
  // A temporary file name.
  names.push_back(nxUtils.GetTempFileName(".ycf"));
  fileNames = names;
  const std::string& fileName = names.back();
  // The cache file.
  TnxCacheFileProcessor file;
  file.SetCacheSize(1048576);
  if (fileName.empty() || !file.CreateFile(fileName)) {
    MdfError("File named " + fileName + " cannot be created.");
    return;
  }
  // A signal set for the channel.
  auto set = CreateSignalSet();
  set->Add(&channel);
  TmdfCG* group = channel.Group();
  // Its history, chunk by chunk.
  if (channel.rawKind != mdfString && channel.rawKind != mdfByteArray && group && group->timeChannel) {
    THistoryAccumulator history(kind);
    // At least 1, since the next line divides by it.
    const uint32_t chunk = std::max<uint32_t>(1, set->BufferSize);
    // Rounds up so a partly filled last chunk is read too: 6000 records in chunks of 2560 give 3
    // chunks, and no records give none.
    const uint32_t chunks = (group->recordCount + chunk - 1) / chunk;
    TmdfBufferValues* times = set->GetTimeValuesOf(&channel);
    TmdfBufferValues* values = set->FindValues(&channel);
    const bool textual = channel.physicalKind != mdfPhysNumber;
    for (uint32_t c = 0; c < chunks; ++c) {
      // The start is multiplied as a double, so a large record number does not wrap in 32 bits.
      // The third chunk of 2560 starts at 5120.
      set->ReadData(-1, double(c) * chunk, chunk);
      for (int32_t i = 0; i < values->count && times && i < times->count; ++i) {
        const double t = times->Value(i);
        // A channel whose physical value is not a number is recorded by its raw value.
        const double v = textual ? static_cast<double>(values->GetRawValue(i)) : values->Value(i);
        // Times before 0 stand at 0, so that the records' times keep rising
        // for the search that reads them; a sample without a time or without a
        // finite value is left out.
        WriteCcsHistorySample(file, history, t, v);
      }
    }
  }
  // The file closed.
  set.reset();
  file.Flush();
  if (!file.Close()) MdfError("File named " + fileName + " cannot be created.");
}

// Finds the files through the loaded channels, so it has to run before the roots are closed; their
// name lists go with them.
void TMDFReader::DeleteHistoryCaches() {
  for (auto& root : roots_)
    for (TmdfCN* c : root->channels) {
      if (c->kind != 0) continue;
      for (auto& list : c->HistoryCacheFiles)
        for (auto& name : list) DeleteFile(name);
    }
}
