/*
 * Tells signal objects apart by class name, keeps the time-stamped notes of a loaded file in an
 * ini file beside it, and copies source files to a local folder. A note passes through NoteTimeKey
 * and EscapeNote on its way into the ini file, and through NoteKeyTime and UnescapeNote on its way
 * out, so each pair must change together. TReaderNotes holds the open ini file and a changed flag
 * that decides whether Close has anything to save. CacheLocalCopy finds a folder, then a free
 * name, and only then copies.
 */
#include "foundation/SignalSourceReader.h"

#include <exception>

#include "foundation/CUnitNXUtils.h"
#include "platform/DriveType.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"

namespace {

// A null class name matches nothing.
bool Named(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

// The search goes on behind each match, so inserted text is not replaced again. The text searched
// for must not be empty, or the position would never advance.
std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(s, at, hit - at);
    out += to;
  }
  out.append(s, at, std::string::npos);
  return out;
}

// False, with readFailed set when a read of the source failed.
bool CopyFileContents(const std::string& from, const std::string& to, bool& readFailed) {
  TPosixFile in, out;
  readFailed = false;
  // Read only once complete: a copy cut short never takes the name.
  if (!in.Open(from, TPosixFile::fmOpenRead) || !out.Open(to, TPosixFile::fmReplace)) return false;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    int64_t n = in.Read(buffer.data(), buffer.size());
    // A short write, as on a full disk, counts as a failure.
    if (n > 0 && out.Write(buffer.data(), static_cast<size_t>(n)) != n) return false;
    // Tested before the end of the file is, so that a failed read is not taken for a complete
    // copy.
    if (in.ReadFailed()) {
      readFailed = true;
      return false;
    }
    if (n <= 0) break;
  }
  // The copy counts as made only if closing it succeeds too.
  return out.Close();
}

}  // namespace

bool IsYvdSignal(const TSourceObject* object) {
  return object && (Named(object->ClassName(), "TyvdSignal") || Named(object->ParentClassName(), "TyvdSignal"));
}

// Unlike the other kind tests, this one ignores the parent, so a class derived from TmdfCN does
// not count.
bool IsMdfChannel(const TSourceObject* object) { return object && Named(object->ClassName(), "TmdfCN"); }

bool IsCalculatedSignal(const TSourceObject* object) {
  return object && (Named(object->ClassName(), "TcsData") || Named(object->ParentClassName(), "TcsData"));
}

bool IsPinChannel(const TSourceObject* object) {
  // The parent test names another class than the first: whatever derives directly from TPinCore
  // counts as a PIN channel.
  return object && (Named(object->ClassName(), "TPinChannel") || Named(object->ParentClassName(), "TPinCore"));
}

bool IsOnFixedDrive(const std::string& path) { return GetDriveType(path) == DRIVE_FIXED; }

std::string NotesFileName(const std::string& fileRead) { return ChangeFileExt(fileRead, " notes.ini"); }

std::string NoteTimeKey(double time) { return FormatFloat("Time: 00000.000 sec", time); }

double NoteKeyTime(const std::string& key) {
  // From "Time: 00012.500 sec" the nine characters after the first six are "00012.500", giving
  // 12.5. The length test keeps substr from throwing on a short key.
  if (key.size() < 7) return -1;
  double value;
  return TryStrToFloat(Trim(key.substr(6, 9)), value) ? value : -1;
}

// A carriage return or "=" left in the value could be confused with the line and key syntax of an
// ini file.
std::string EscapeNote(const std::string& note) { return ReplaceAll(ReplaceAll(note, "\r", "\\n"), "=", "\\eq"); }

// One pass, so an escape never forms out of the result of another.
std::string UnescapeNote(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // compare stops at the end of the string, so a lone backslash there is copied unchanged.
    if (value.compare(i, 2, "\\n") == 0) {
      out += '\r';
      i += 1;
    } else if (value.compare(i, 3, "\\eq") == 0) {
      out += '=';
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

bool SaveNotesFile(TMemIniFile& notes) {
  if (notes.UpdateFile()) return true;
  nxUtils.ShowError("Notes file \"" + notes.FileName() + "\" cannot be written: " + notes.UpdateFailure() + ".");
  return false;
}

void TReaderNotes::Open(const std::string& fileRead) {
  ini_ = std::make_unique<TMemIniFile>(NotesFileName(fileRead));
  changed_ = false;
}

bool TReaderNotes::Close(bool save) {
  // Nothing open, nothing changed or saving not wanted all count as success. The save must come
  // before the reset, which drops the notes whatever its outcome.
  const bool saved = !(ini_ && changed_ && save) || SaveNotesFile(*ini_);
  ini_.reset();
  changed_ = false;
  return saved;
}

std::string TReaderNotes::Read(const std::string& section, double time) const {
  return ini_ ? UnescapeNote(ini_->ReadString(section, NoteTimeKey(time), "")) : std::string();
}

void TReaderNotes::ForEach(const std::string& section,
                           const std::function<void(double, const std::string&)>& fn) const {
  if (!ini_) return;
  std::vector<std::string> keys;
  ini_->ReadSection(section, keys);
  for (const auto& key : keys) {
    double time = NoteKeyTime(key);
    // Keys without a readable time come back as -1 and are skipped.
    if (time > -1) fn(time, UnescapeNote(ini_->ReadString(section, key, "")));
  }
}

bool TReaderNotes::Write(const std::string& section, double time, const std::string& note, bool saveNow) {
  if (!ini_) return true;
  ini_->WriteString(section, NoteTimeKey(time), EscapeNote(note));
  // Stays set even after a successful save here, so that Close writes the file again.
  changed_ = true;
  return !saveNow || SaveNotesFile(*ini_);
}

// Target is assigned only when the result is Copied; for ReadInPlace and Failed it keeps its old
// value.
TLocalCopyResult CacheLocalCopy(const std::string& fileName, const TBeforeReadExternal& beforeReadExternal,
                                TCopyNaming naming, const std::string& newExtension, std::string& target) {
  const std::string quoted = "\"" + ExtractFileName(fileName) + "\".";
  try {
    // The temporary folder, or where the caller says (or to read in place).
    std::string folder = nxUtils.GetTempFolder();
    // The callback is asked only when no temporary folder is set. Its permission to read in place
    // wins over a folder it names, and without a callback the result is Failed.
    if (folder.empty()) {
      bool allow = false;
      if (beforeReadExternal) beforeReadExternal(fileName, folder, allow);
      folder = Trim(folder);
      if (allow) return TLocalCopyResult::ReadInPlace;
      if (folder.empty()) return TLocalCopyResult::Failed;
      folder = IncludeTrailingPathDelimiter(folder);
      if (!DirectoryExists(folder) && !ForceDirectories(folder)) return TLocalCopyResult::Failed;
    }
    // A name there that is free.
    const std::string extension = newExtension.empty() ? ExtractFileExt(fileName) : newExtension;
    // Room for " (cached N)" suffixes within the working name's limit.
    const std::string plain =
        FitFileName(ChangeFileExt(folder + ExtractFileName(fileName), extension), kWorkingNameBytes - 32);
    std::string candidate = plain;
    // The loop ends at the first free name. ChangeFileExt replaces the old extension, which is why
    // the suffix carries the extension again.
    for (int n = 1; FileExists(candidate); ++n) {
      const std::string suffix = " (cached " + std::to_string(n) + ")" + extension;
      candidate = ChangeFileExt(naming == TCopyNaming::AccumulateSuffixes ? candidate : plain, suffix);
    }
    // The copy.
    if (bool readFailed; !CopyFileContents(fileName, candidate, readFailed)) {
      // Removes what a failed copy may have left under the candidate name, which was free before.
      DeleteFile(candidate);
      nxUtils.ShowError(readFailed ? ReadFailureMessage(fileName)
                                   : "An error occured while trying to cache file " + quoted);
      return TLocalCopyResult::Failed;
    }
    target = candidate;
    return TLocalCopyResult::Copied;
  } catch (const std::exception&) {
    nxUtils.ShowError("Unexpected error occures while trying to cache file " + quoted);
    return TLocalCopyResult::Failed;
  }
}
