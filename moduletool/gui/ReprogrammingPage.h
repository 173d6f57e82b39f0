#pragma once
// The Reprogramming page: Load opens an Intel HEX file and shows its file
// information, Commit starts the programming run (or stops a running one);
// the packages go out on the safety timer's ticks.
#include <functional>
#include <string>

#include "moduletool/gui/ParameterPage.h"

class QListWidget;

namespace qdek::moduletool {

class TReprogrammingPage : public TParameterPage {
  Q_OBJECT
 public:
  explicit TReprogrammingPage(TParameterPages& owner, QWidget* parent = nullptr);

  void ShowValues() override;
  void TakeValues() override {}
  bool OwnLoad() override;
  bool OwnCommit(bool fromUser) override;

  // Reads the file into a new image and lists its information; a file that
  // cannot be read is reported in a message box.
  bool LoadFirmwareFile(const std::string& fileName);
  // The open dialog: gets the initial folder, returns the chosen file or
  // empty for cancel. Without it the file dialog is shown.
  std::function<std::string(const std::string& folder)> ChooseFile;

 private:
  QListWidget* lbFileInfo_;
};

}  // namespace qdek::moduletool
