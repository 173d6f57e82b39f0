#pragma once
// The explorer beside the item grid: the other recordings of the shown
// recording's folder that share its configuration, and the switch that shows
// the same items of one of them in place of the shown recording's.
#include <string>
#include <vector>

class TnxScope;
class TyvdRoot;

class TnxScopeExplorer {
 public:
  explicit TnxScopeExplorer(TnxScope& scope) : scope_(scope) {}

  // The recording the list is made for: the only one the scope shows, while
  // it shows no MDF file; null otherwise.
  TyvdRoot* LoadedRecording() const;
  // Lists the recordings of its folder with the same structure (the loaded
  // one among them), sorted by name. False (the list empty) without a loaded
  // recording or when the folder holds none of them.
  bool Fill();
  // Row texts: the file names without folder and extension.
  std::vector<std::string> RowTexts() const;
  size_t Count() const { return files_.size(); }
  // The row of the loaded recording, -1 when it is not listed.
  int LoadedIndex() const;
  bool IsLoaded(size_t index) const;
  // The full name of the listed file.
  std::string PathOf(size_t index) const;

  // The listed file, opened when it is not open yet; null when it cannot be.
  TyvdRoot* OpenListed(size_t index);
  enum class TSwitch { Switched, SameFile, NotLoaded };
  // Opens the listed file and shows the same items of it, each as visible
  // as before, over the whole first tab.
  TSwitch SwitchTo(size_t index);

 private:
  TnxScope& scope_;
  std::string folder_;
  std::vector<std::string> files_;  // names in the folder, with extension
};
