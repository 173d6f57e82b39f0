/*
 * Asks the user for files to open or save, or lets an installed handler answer instead.
 * ExecuteFileChoice uses one TFileChoice as both request and answer: it sets up a QFileDialog from
 * it, runs that through ExecuteCenteredDlg and writes the selection back. After a cancelled box
 * only FileNames has changed, being emptied.
 */
#include "foundation/gui/CUnitNXFileChoice.h"

#include <QFileDialog>
#include <QStringList>

#include "foundation/CUnitNXSystem.h"
#include "foundation/gui/CUnitNXCommonDialog.h"

namespace {

TFileChoiceHandler& Handler() {
  static TFileChoiceHandler handler;
  return handler;
}

}  // namespace

std::string QtFilterOf(const std::string& filter) {
  std::string result;
  for (const TFileFilterEntry& entry : FileFilterEntries(filter)) {
    std::string patterns = entry.Patterns;
    for (char& c : patterns)
      if (c == ';') c = ' ';
    std::string description = entry.Description;
    // The patterns are appended again below, so the description's own list is cut off: "Text
    // (*.txt)" with "*.txt;*.log" gives "Text (*.txt *.log)".
    const size_t paren = description.find(" (");
    if (paren != std::string::npos) description.resize(paren);
    if (!result.empty()) result += ";;";
    result += description + " (" + patterns + ")";
  }
  return result;
}

TFileChoiceHandler SetFileChoiceHandler(TFileChoiceHandler handler) {
  // Moving from a std::function leaves it in an unspecified state, so the slot must be assigned
  // before anything tests it.
  TFileChoiceHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

bool ExecuteFileChoice(TFileChoice& choice, QWidget* owner) {
  choice.FileNames.clear();
  if (Handler()) {
    const bool chosen = Handler()(choice);
    // A handler may set FileName alone; callers that read FileNames still get that file.
    if (chosen && choice.FileNames.empty() && !choice.FileName.empty()) choice.FileNames.push_back(choice.FileName);
    return chosen;
  }
  QFileDialog dialog(owner, QString::fromStdString(choice.Title), QString::fromStdString(choice.Folder));
  dialog.setAcceptMode(choice.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(choice.Save       ? QFileDialog::AnyFile
                     : choice.Multiple ? QFileDialog::ExistingFiles
                                       : QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !choice.ConfirmOverwrite);
  if (!choice.DefaultExt.empty()) dialog.setDefaultSuffix(QString::fromStdString(choice.DefaultExt));
  const QStringList filters = QString::fromStdString(QtFilterOf(choice.Filter)).split(";;", Qt::SkipEmptyParts);
  dialog.setNameFilters(filters);
  // FilterIndex counts from 1, so 2 selects filters[1]; an index out of range leaves the dialog's
  // own selection.
  if (choice.FilterIndex >= 1 && choice.FilterIndex <= filters.size())
    dialog.selectNameFilter(filters[choice.FilterIndex - 1]);
  if (!choice.FileName.empty()) dialog.selectFile(QString::fromStdString(choice.FileName));
  if (!ExecuteCenteredDlg(dialog, owner) || dialog.selectedFiles().isEmpty()) return false;
  for (const QString& file : dialog.selectedFiles()) choice.FileNames.push_back(file.toStdString());
  choice.FileName = choice.FileNames.front();
  // indexOf gives -1 for a filter not in the list, which is stored as 0.
  choice.FilterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
  return true;
}

std::string ChooseFile(TFileChoice choice, QWidget* owner) {
  return ExecuteFileChoice(choice, owner) ? choice.FileName : std::string();
}
