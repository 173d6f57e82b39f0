#pragma once
// What the four signal source readers (recordings, MDF, calculated signals,
// PIN files) have in common: the kind tests by which every consumer tells
// their signal objects apart, the notes side file of every loaded file,
// local copies of files that are not on a fixed drive, and the order of the
// loaded files.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"

// Base of every signal or channel object a reader hands out. The kind tests
// look at the class name and the parent's, as the consumers always have: a
// class derived further is not that kind any more.
class TSourceObject {
 public:
  virtual ~TSourceObject() = default;
  virtual const char* ClassName() const = 0;
  virtual const char* ParentClassName() const = 0;
};

bool IsYvdSignal(const TSourceObject* object);
bool IsMdfChannel(const TSourceObject* object);
bool IsCalculatedSignal(const TSourceObject* object);
bool IsPinChannel(const TSourceObject* object);

// True when a path lies on a fixed drive (not removable, not network).
bool IsOnFixedDrive(const std::string& path);

// ---------------------------------------------------------------- notes

// "C:/Data/run7.mdf" has its notes in "C:/Data/run7 notes.ini".
std::string NotesFileName(const std::string& fileRead);
// Key of a note: "Time: 00012.500 sec".
std::string NoteTimeKey(double time);
// Time of a key from its characters 7 to 15; -1 when they are no number.
double NoteKeyTime(const std::string& key);
// Carriage returns as "\n" and "=" as "\eq", and back.
std::string EscapeNote(const std::string& note);
std::string UnescapeNote(const std::string& value);

// Writes a notes file. A file that cannot be written is reported on the error
// channel, naming the file and the cause, and gives false; the notes stay in
// memory.
bool SaveNotesFile(TMemIniFile& notes);

// The notes side file of one loaded file.
class TReaderNotes {
 public:
  // Opens the notes of the file read; a missing notes file reads as empty.
  void Open(const std::string& fileRead);
  // Saves changed notes unless told not to (notes of local copies live only
  // while loaded); false when they could not be saved (reported).
  bool Close(bool save);
  bool IsOpen() const { return ini_ != nullptr; }
  bool Changed() const { return changed_; }
  TMemIniFile* Ini() const { return ini_.get(); }

  std::string Read(const std::string& section, double time) const;
  // Calls back for every key of the section whose time parses.
  void ForEach(const std::string& section, const std::function<void(double time, const std::string& note)>& fn) const;
  // Stores the note; saves the file at once when saveNow. False when the file
  // could not be saved (reported); the note is then kept in memory, and the
  // close tries again.
  bool Write(const std::string& section, double time, const std::string& note, bool saveNow);

 private:
  std::unique_ptr<TMemIniFile> ini_;
  bool changed_ = false;
};

// ---------------------------------------------------------------- local copies

using TBeforeReadExternal =
    std::function<void(const std::string& fileName, std::string& newTempPath, bool& allowReadingExternal)>;

enum class TCopyNaming {
  AccumulateSuffixes,  // a.mdf, a (cached 1).mdf, a (cached 1) (cached 2).mdf
  FromPlainName        // run.ydf, run (cached 1).ydf, run (cached 2).ydf
};

enum class TLocalCopyResult { Failed, Copied, ReadInPlace };

// Copies fileName into the temp folder of nxUtils (or, when that name is
// empty, the folder the before-read-external callback names), under a name
// not yet taken; newExtension replaces the file's extension when not empty.
// Failures are reported on the error channel.
TLocalCopyResult CacheLocalCopy(const std::string& fileName, const TBeforeReadExternal& beforeReadExternal,
                                TCopyNaming naming, const std::string& newExtension, std::string& target);

// ---------------------------------------------------------------- order of the files

// The readers' exchange sort of their roots by short name, ignoring case.
template <class Root, class ShortName>
void SortRootsByShortName(std::vector<Root>& roots, ShortName shortName) {
  for (size_t i = 0; i + 1 < roots.size(); ++i)
    for (size_t j = i + 1; j < roots.size(); ++j)
      if (LowerCase(shortName(roots[j])) < LowerCase(shortName(roots[i]))) std::swap(roots[i], roots[j]);
}
