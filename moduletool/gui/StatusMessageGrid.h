#pragma once
// The status message list under the main form's pages: shows the entries of
// the tool's TStatusMessageList, with its pop-up menu "Clear" and "Save ...".
#include <QTableWidget>
#include <functional>
#include <string>
#include <vector>

#include "moduletool/TStatusMessageList.h"

class QAction;
class QMenu;

class TStatusMessageGrid : public QTableWidget {
  Q_OBJECT

 public:
  explicit TStatusMessageGrid(qdek::moduletool::TStatusMessageList& list, QWidget* parent = nullptr);
  ~TStatusMessageGrid() override;

  // ResetStatusList: headers and widths, no message rows.
  void ResetStatusList();
  // "Save ...": the proposed path in, the chosen one out (empty: cancelled).
  std::function<std::string(const std::string& proposed)> ChooseSaveFile;
  // Opens a written file with the program registered for it.
  std::function<void(const std::string& fileName)> OpenDocument;
  std::string LogFolder;

  QMenu* apmStatusMessages = nullptr;
  QAction* actStatMsgClear = nullptr;
  QAction* actStatMsgSave = nullptr;
  void actStatMsgSaveExecute();
  void apmStatusMessagesPopup();
  // Column widths as the list resets them (column 2 stretches over the rest).
  void RestoreColumnWidths();

 private:
  // The list's row selection hidden (no row shows selected, none can be
  // chosen) or shown again with the rows selected before.
  void showRowSelection(bool on);
  std::vector<int> hiddenRows_;
  void append(const qdek::moduletool::TStatusEntry& entry);
  void reloadAll();
  qdek::moduletool::TStatusMessageList& list_;
};
