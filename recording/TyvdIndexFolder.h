#pragma once
// The index folder: the block index and statistics side files of recording
// working copies, listed in its "indexes.map" (one 374-byte entry per working
// copy: its name, size and age, and the names and age of its side files).
// Other instances of the program share the folder; the map is locked while
// it is read or written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One entry of "indexes.map".
struct TYvdIndexEntry {
  std::string fileName;
  int64_t fileSize = -1;
  int32_t fileAge = -1;
  std::string indexName;
  int32_t indexAge = -1;
  std::string statisticsName;
};

class TyvdIndexFolder {
 public:
  static constexpr size_t kEntrySize = 374;

  // A folder name relative to the program's data folder (ProgramPlaces), or an absolute path; an
  // empty text stands for "Indexes". A folder that cannot be made is not taken.
  void SetFolder(const std::string& value);
  // Absolute, with a trailing "/".
  std::string Folder() const;

  // The map's entries whose names stay inside the folder (those before a
  // failed read, when one fails).
  std::vector<TYvdIndexEntry> LoadMap() const;
  bool SaveMap(const std::vector<TYvdIndexEntry>& entries) const;
  // Drops entries whose index file is missing or changed, and deletes the
  // index files they leave; true when it dropped any.
  bool PurgeMap(std::vector<TYvdIndexEntry>& entries) const;

  // The side files of a working copy as it is now (same name, size and age);
  // empty when the map has none. The map is purged on the way.
  std::string FindIndexFileName(const std::string& workingFile) const;
  std::string FindStatisticsFileName(const std::string& workingFile) const;
  // Lists a working copy with its side files. Empty when listed; otherwise
  // the message saying the map could not be written (a map that could not be
  // read whole is not written over).
  std::string Register(const std::string& workingFile, const std::string& indexFile,
                       const std::string& statisticsFile) const;
  // Deletes the side files of every entry of that name, and the entries.
  void Forget(const std::string& fileName) const;
  // A free name in the folder for a side file of a working copy: its own name
  // with `extension`, numbered when taken, random when longer than 50.
  std::string MakeSideFileName(const std::string& workingFile, const std::string& extension) const;

  // Modification time in seconds; -1 for a missing file.
  static int64_t FileAge(const std::string& fileName);

 private:
  // False when a read of the map failed: the entries are those before it.
  bool loadMap(std::vector<TYvdIndexEntry>& entries) const;
  const TYvdIndexEntry* findEntry(const std::vector<TYvdIndexEntry>& entries, const std::string& workingFile) const;

  std::string folder_;
};
