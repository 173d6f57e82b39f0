#pragma once
// The two questions of an MDF export whose items come from several MDF
// files: which channels of one name to merge when they cannot all be merged,
// and in which order the files' data follow each other. The dialogs show this
// state; what the user settles stays in the signal set for the writer.
#include <string>
#include <vector>

class TmdfSignalSet;
class TmdfCN;
class TmdfRoot;

// One channel of the name in question.
struct TDuplicateSignalRow {
  TmdfCN* Channel = nullptr;
  std::string SourceFile, RecordingTime, SamplingRate, RecordsCount, Conversion;
  bool Selected = false;
};

class TnxDuplicateSignal {
 public:
  // Lists every channel of the set with the name, none selected.
  void Open(TmdfSignalSet& set, const std::string& name);
  const std::string& Name() const { return name_; }
  std::string Caption() const;
  std::string InformationText() const;
  const std::vector<TDuplicateSignalRow>& Rows() const { return rows_; }
  // A row whose channel cannot be merged with every other selected channel.
  bool Greyed(int row) const;
  // Toggles the row's selection unless it is greyed; false when nothing changed.
  bool Toggle(int row);
  bool MergeEnabled() const;
  // "Merge": the selected channels of the name stay and are merged, the
  // others of that name leave the export. Channels of other names are untouched.
  void ApplySelection();

 private:
  TmdfSignalSet* set_ = nullptr;
  std::string name_;
  std::vector<TDuplicateSignalRow> rows_;
};

struct TFileOrderRow {
  TmdfRoot* File = nullptr;
  std::string FileName, RecordingTime;
};

class TnxFileOrder {
 public:
  static const char* const InformationText;
  // Lists the set's joined files in their current order; row 0 selected.
  void Open(TmdfSignalSet& set);
  const std::vector<TFileOrderRow>& Rows() const { return rows_; }
  int Selected = 0;
  bool CanMoveUp() const { return Selected > 0 && Selected < int(rows_.size()); }
  bool CanMoveDown() const { return Selected >= 0 && Selected + 1 < int(rows_.size()); }
  // Swaps the selected file with its neighbour, in the rows and in the set;
  // the selection follows the file.
  void MoveUp();
  void MoveDown();

 private:
  void Swap(int a, int b);
  TmdfSignalSet* set_ = nullptr;
  std::vector<TFileOrderRow> rows_;
};
