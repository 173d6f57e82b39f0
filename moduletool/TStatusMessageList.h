#pragma once
// The status message list under the module tool's pages: entries with their
// types, the save format, the progress bar rules and the scrolling rule. The
// grid that shows it belongs to the main window.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qdek::moduletool {

enum TStatusMsgType : uint8_t {
  smHint = 0,
  smReplyError = 1,
  smTrace = 2,
  smNoReply = 3,
  smWarning = 4,
  smDone = 5,
  smError = 6,
  smInfo = 7,
  smEdit = 8,
};

struct TStatusEntry {
  uint8_t MsgType = 0;
  int Icon = -1;  // index into the status image list; -1 none
  std::string Ident;
  std::string Data;
  std::string Comment;
  std::string TypeName;
  std::string Time;  // "hh:nn:ss"
};

struct TClockTime {
  int Hour = 0, Minute = 0, Second = 0;
  int Day = 1, Month = 1, Year = 2000;
};

class TStatusMessageList {
 public:
  using TClock = std::function<TClockTime()>;

  // clock defaults to the local wall clock; tests pass a fixed one.
  explicit TStatusMessageList(TClock clock = {});

  static int TypeIcon(uint8_t msgType);
  static std::string TypeName(uint8_t msgType);

  void AddStatusMessage(const std::string& data, const std::string& ident, uint8_t msgType, const std::string& comment);
  void ResetStatusList();
  void SetStatusMessagesOn(bool flag) { StatusMessagesOn_ = flag; }
  bool StatusMessagesOn() const { return StatusMessagesOn_; }

  // "Status_Messages_" + dd-mm-yy + ".txt"
  std::string ProposedFileName() const;
  // The lines of the saved file: header, dashes, one line per message.
  std::vector<std::string> SaveLines() const;
  // The file part of "Save ...": writes the lines; false when it could not.
  bool SaveToFile(const std::string& fileName) const;
  // "Clear" and "Save ..." are offered only with at least one message.
  bool HasMessages() const { return !entries_.empty(); }

  // During a firmware update the list scrolls once per 1000 messages.
  void SetProgramming(bool on);

  // The row selection: hidden while a sequence talks to the modules, shown
  // again at its end (the rows selected before are selected again).
  void SetRowSelection(bool on);
  bool RowSelection() const { return rowSelection_; }

  const std::vector<TStatusEntry>& Entries() const { return entries_; }
  // Raised for every appended entry and whenever the newest row should scroll
  // into view (the window scrolls only while visible).
  std::function<void(const TStatusEntry&)> OnAdded;
  std::function<void()> OnScroll;
  // Raised when the list was emptied.
  std::function<void()> OnReset;
  // Raised when the row selection is hidden (false) or shown (true).
  std::function<void(bool on)> OnRowSelection;

 private:
  TClock clock_;
  std::vector<TStatusEntry> entries_;
  bool StatusMessagesOn_ = true;
  bool programming_ = false;
  bool rowSelection_ = true;
  int scrollCountdown_ = 1000;
};

// Whether the firmware-version text of the Manufacturer page ("5.26": boot
// number, ".", flash number) names flash version 26 or later; "0" and empty
// texts count as current.
bool FirmwareAtLeast526(const std::string& firmwareVersionText);

// The progress bar rules: only every divider-th step moves the bar.
class TProgress {
 public:
  void ProgressStart(int max);
  void ProgressStep(int position);
  // The run is over: the bar goes, whatever step it showed last.
  void ProgressEnd();
  // The bar goes back to its start: position 0, hidden.
  void ProgressReset();

  int Max() const { return max_; }
  int Position() const { return position_; }
  bool Visible() const { return visible_; }
  int Divider() const { return divider_; }
  int Moves() const { return moves_; }

 private:
  int max_ = 100, position_ = 0, divider_ = 1, counter_ = 0, moves_ = 0;
  bool visible_ = false;
};

// The end of a save: with no failures a Done row (data, ident, done), else
// one Error row for each file that could not be written, its message naming
// it. True when nothing failed.
bool ReportSave(TStatusMessageList& status, const std::string& data, const std::string& ident, const std::string& done,
                const std::vector<std::string>& failures);

}  // namespace qdek::moduletool
