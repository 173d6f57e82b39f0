#pragma once
// The data files that the readers hold and the items of the chosen one, as
// the item manager lists them when it picks one input item for a calculated
// signal: calculated-signal containers, MDF files and recordings, each item
// with the reference text a calculated signal keeps of it.
#include <cstdint>
#include <string>
#include <vector>

class TCCSReader;
class TMDFReader;
class TYVDReader;

enum TManagerKind : int32_t { mkCalculated = 0, mkMdf = 1, mkRecording = 2 };

struct TManagerEntry {
  std::string Text;
  int32_t Kind = mkCalculated;
  void* Object = nullptr;
  std::string Reference;  // items only
  bool Resolved = true;   // calculated signals whose inputs are all found
};

class TnxItemManager {
 public:
  TnxItemManager(TCCSReader* cs, TMDFReader* mdf, TYVDReader* yvd);

  std::string PreselectFile;
  std::vector<TManagerEntry> Files;
  std::vector<TManagerEntry> Items;
  int32_t FileIndex = -1;
  int32_t LastFileIndex = -1;

  // Lists the files and chooses the preselected one, else the first.
  void Refresh();
  void ChooseFile(int32_t index);
  // "Type", "Samples count", "Display name", "Description", "Sampling rate" of an item.
  std::vector<std::string> Information(int32_t item) const;

 private:
  TCCSReader* cs_;
  TMDFReader* mdf_;
  TYVDReader* yvd_;
};
