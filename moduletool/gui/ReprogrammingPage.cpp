/*
 * Lets the user pick a firmware file, has the tool read it, lists the file information and starts
 * or stops the programming run. The image, its information lines and the run state live in the
 * tool reached through owner_; the page only shows them and switches Commit to match. A load has
 * to give a non-empty image before it enables Commit.
 */
#include "moduletool/gui/ReprogrammingPage.h"

#include <QListWidget>
#include <QVBoxLayout>

#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "moduletool/gui/ParameterPages.h"

namespace qdek::moduletool {

TReprogrammingPage::TReprogrammingPage(TParameterPages& owner, QWidget* parent)
    : TParameterPage(owner, pcReprogramming, "etsReprogramming", parent) {
  auto* layout = new QVBoxLayout(this);
  lbFileInfo_ = new QListWidget(this);
  lbFileInfo_->setObjectName("lbFileInfo");
  QFont mono("Monospace");
  // The hint steers Qt to a fixed-pitch font where no family is called Monospace.
  mono.setStyleHint(QFont::TypeWriter);
  lbFileInfo_->setFont(mono);
  // The file's reading and the run show their progress in the status bar.
  layout->addWidget(lbFileInfo_, 1);
}

bool TReprogrammingPage::OwnLoad() {
  const std::string folder = owner_.Tool().FHexFileDir;
  std::string file;
  if (ChooseFile) {
    file = ChooseFile(folder);
  } else {
    // The leading :: reaches the free function, since the member of the same name hides it here.
    file = ::ChooseFile(
        {.Filter =
             "Intel Hex Code (*.HEX *.H16 *.H32 *.hex *.h16 *.h32)|*.HEX;*.H16;*.H32;*.hex;*.h16;*.h32|All Files (*)|*",
         .Folder = folder,
         .Save = false},
        window());
  }
  if (!file.empty()) LoadFirmwareFile(file);
  return true;
}

bool TReprogrammingPage::LoadFirmwareFile(const std::string& fileName) {
  TModuleTool& tool = owner_.Tool();
  const bool ok = tool.LoadFirmwareFile(fileName);
  // Refreshed before the result is checked, so the list shows the tool's current lines after a
  // failure too.
  ShowValues();
  if (!ok) {
    MessageDlg(tool.FirmwareLoadError, mtError, {mbOK});
    owner_.SetCommitEnabled(false);
    return false;
  }
  owner_.SetCommitEnabled(tool.FFirmwareImage && !tool.FFirmwareImage->Empty());
  return true;
}

bool TReprogrammingPage::OwnCommit(bool /*fromUser*/) {
  TModuleTool& tool = owner_.Tool();
  if (tool.FProgramming) {
    tool.FinishReprogramming(false, true);
    return true;
  }
  // The channel opens again in the window's steps before the first package.
  owner_.RunSteps(tool.StartReprogrammingSteps(true), [this] {
    // The timer starts only if the steps have left a run active.
    if (owner_.Tool().FProgramming) owner_.StartSafetyTimer(100);
  });
  return true;
}

void TReprogrammingPage::ShowValues() {
  lbFileInfo_->clear();
  for (const auto& line : owner_.Tool().FileInfo) lbFileInfo_->addItem(QString::fromStdString(line));
}

}  // namespace qdek::moduletool
