#pragma once
// The data files that the readers hold, the items of the chosen one and the
// items selected across all of them, as the item manager lists them: as the
// single-item picker of the calculated-signal editor (each item with the
// reference text a calculated signal keeps of it), or as the manager that
// sets the readers' selection flags, closes files and allows recording items
// of several files and chosen recordings ("mixed" content).
#include <cstdint>
#include <string>
#include <vector>

class TCCSReader;
class TMDFReader;
class TYVDReader;
class TyvdRoot;

enum TManagerKind : int32_t { mkCalculated = 0, mkMdf = 1, mkRecording = 2 };

struct TManagerEntry {
  std::string Text;
  int32_t Kind = mkCalculated;
  void* Object = nullptr;
  std::string Reference;  // items only
  bool Resolved = true;   // calculated signals whose inputs are all found
  bool Selected = false;  // items: the reader's selection flag
};

class TnxItemManager {
 public:
  TnxItemManager(TCCSReader* cs, TMDFReader* mdf, TYVDReader* yvd);

  std::string PreselectFile;
  bool SingleMode = false;
  std::vector<TManagerEntry> Files;
  std::vector<TManagerEntry> Items;
  // Every selected item of every file (manager mode).
  std::vector<TManagerEntry> Selected;
  // "Recording 01 at ..." per recording of the chosen recording file.
  std::vector<std::string> Recordings;
  int32_t FileIndex = -1;
  int32_t LastFileIndex = -1;

  // Lists the files and chooses the preselected one, else the first.
  void Refresh();
  void ChooseFile(int32_t index);
  const TManagerEntry* ChosenFile() const;
  // The chosen recording of the chosen recording file, which the file keeps
  // as its current recording index; -1 without one.
  int32_t RecordingIndex() const;
  void ChooseRecording(int32_t index);

  // "Type", "Samples count", "Display name", "Description", "Sampling rate"
  // of a file item or of a selected item.
  std::vector<std::string> Information(int32_t item) const;
  std::vector<std::string> SelectedInformation(int32_t item) const;

  // ---- manager mode ----
  // Marks the file items at these positions selected in their readers; a
  // recording item only where mixed content allows it.
  void Insert(const std::vector<int32_t>& items);
  void InsertAll();
  // Clears the selection flag of the selected items at these positions.
  void Remove(const std::vector<int32_t>& selected);
  void RemoveAll();
  void RebuildSelected();

  bool Mixed() const { return mixed_; }
  // False while recording items of more than one file are selected: mixed
  // content cannot be switched off then.
  bool MixedCanToggle() const { return mixedCanToggle_; }
  // Switches mixed content; false (and unchanged) when it cannot be switched off.
  bool SetMixed(bool on);
  // Recording panel shown: a recording file chosen with mixed content on.
  bool RecordingsShown() const;

  // The built-in container holds signals that were never saved.
  bool ChosenHoldsUnsaved() const;
  // Closes the chosen file: the built-in container is emptied, another
  // container unloaded, an MDF file or recording closed. The files'
  // references are resolved again and unresolved signals deselected.
  void CloseChosenFile();
  // Closes every MDF file and recording; containers stay.
  void CloseAllFiles();
  void ResolveAgain();
  // The diagnostic dump of the chosen recording: the proposed file (the
  // recording's with ".txt"), empty when no recording is chosen.
  std::string DebugDumpProposal() const;
  bool SaveDebugDump(const std::string& fileName) const;

 private:
  bool RecordingInsertAllowed(const TyvdRoot* root) const;
  bool AnyRecordingSelected() const;
  std::string SelectedRecordingText(const TManagerEntry& entry) const;
  std::vector<std::string> InformationOf(const TManagerEntry& entry, bool selectedList) const;
  // A recording file's current recording index within its recordings; -1 without any.
  static int32_t CurrentRecording(const TyvdRoot& root);
  TCCSReader* cs_;
  TMDFReader* mdf_;
  TYVDReader* yvd_;
  bool mixed_ = false;
  bool mixedCanToggle_ = true;
};
