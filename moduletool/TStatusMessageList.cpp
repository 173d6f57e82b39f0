/*
 * Keeps the log of status messages, tells its display about changes through callbacks, and writes
 * the log as a text table of fixed columns. AddStatusMessage stamps each entry from the clock,
 * stores it, then calls OnAdded and, when due, OnScroll; SaveLines lays the entries out with line
 * and pad. Beside the log stand a firmware version check, a progress counter that thins out its
 * updates, and ReportSave, which logs the outcome of a save.
 */
#include "moduletool/TStatusMessageList.h"

#include "foundation/CommonFunc.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/TextEncoding.h"

#include <cstdio>
#include <ctime>

namespace qdek::moduletool {

namespace {

TClockTime wallClock() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900};
}

std::string two(int v) {
  // Keeps the last two digits, so the year 2024 becomes "24" in file names.
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v % 100);
  return b;
}

std::string pad(const std::string& s, size_t width) {
  // Counts characters, not bytes, so non-ASCII text still lines up. Text longer than its column is
  // not cut and pushes the later columns right.
  size_t n = Utf8Length(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

std::string line(const std::string& type, const std::string& ident, const std::string& data, const std::string& comment,
                 const std::string& time) {
  return pad(type, 8) + pad(ident, 10) + pad(data, 26) + pad(comment, 60) + pad(time, 12);
}

}  // namespace

TStatusMessageList::TStatusMessageList(TClock clock) : clock_(clock ? std::move(clock) : TClock(wallClock)) {}

int TStatusMessageList::TypeIcon(uint8_t msgType) {
  static const int icons[] = {-1, 8, 9, 10, 4, 5, 6, 7, -1};
  return msgType < 9 ? icons[msgType] : -1;
}

std::string TStatusMessageList::TypeName(uint8_t msgType) {
  switch (msgType) {
    case smWarning:
      return "Warning";
    case smDone:
      return "Done";
    case smError:
      return "Error";
    case smInfo:
      return "Info";
    case smEdit:
      return "Edit";
    default:
      return {};
  }
}

void TStatusMessageList::AddStatusMessage(const std::string& data, const std::string& ident, uint8_t msgType,
                                          const std::string& comment) {
  if (!StatusMessagesOn_) return;
  TStatusEntry e;
  e.MsgType = msgType;
  e.Icon = TypeIcon(msgType);
  TClockTime t = clock_();
  e.Time = two(t.Hour) + ":" + two(t.Minute) + ":" + two(t.Second);
  e.Ident = ident;
  e.Data = data;
  e.Comment = comment;
  e.TypeName = TypeName(msgType);
  entries_.push_back(e);
  if (OnAdded) OnAdded(entries_.back());

  bool scroll = true;
  // While programming, only every 1000th message scrolls the list. Hints and edits scroll at once,
  // yet count towards the 1000 as well.
  if (programming_) {
    scroll = --scrollCountdown_ <= 0;
    if (scroll) scrollCountdown_ = 1000;
  }
  if (msgType == smHint || msgType == smEdit) scroll = true;
  if (scroll && OnScroll) OnScroll();
}

void TStatusMessageList::ResetStatusList() {
  entries_.clear();
  if (OnReset) OnReset();
}

void TStatusMessageList::SetProgramming(bool on) {
  // Switching either way restarts the countdown in full.
  programming_ = on;
  scrollCountdown_ = 1000;
}

void TStatusMessageList::SetRowSelection(bool on) {
  if (on == rowSelection_) return;
  rowSelection_ = on;
  if (OnRowSelection) OnRowSelection(on);
}

std::string TStatusMessageList::ProposedFileName() const {
  TClockTime t = clock_();
  return "Status_Messages_" + two(t.Day) + "-" + two(t.Month) + "-" + two(t.Year) + ".txt";
}

std::vector<std::string> TStatusMessageList::SaveLines() const {
  std::vector<std::string> lines;
  lines.push_back(line("Type", "Ident", "Data", "Comment", "Time"));
  lines.push_back(std::string(Utf8Length(lines.front()), '-'));
  for (const auto& e : entries_) lines.push_back(line(e.TypeName, e.Ident, e.Data, e.Comment, e.Time));
  return lines;
}

bool TStatusMessageList::SaveToFile(const std::string& fileName) const {
  // The list was always saved with CR LF line ends; readers of old logs and
  // new ones see the same file.
  std::string text;
  for (const auto& l : SaveLines()) text += l + "\r\n";
  return WriteWholeFile(fileName, text);
}

bool FirmwareAtLeast526(const std::string& firmwareVersionText) {
  // "0" is treated as no version: the empty text has no dot and goes to the hex comparison at the
  // end, as does a flash part that is no number.
  const std::string text = firmwareVersionText == "0" ? std::string() : firmwareVersionText;
  // The field reads boot number, ".", flash number, both decimal. Reading two
  // characters of it as a hex byte would call 5.100 older than 5.26 and offer
  // a downgrade; the flash number is compared as the number it is.
  const auto dot = text.find('.');
  if (dot != std::string::npos) {
    int32_t flash = 0;
    if (TryStrToInt(text.substr(dot + 1), flash) && flash >= 0) return flash >= 26;
  }
  return HexPairToByte(text, 2) >= HexPairToByte("5.26", 2);
}

void TProgress::ProgressStart(int max) {
  max_ = max;
  position_ = 0;
  visible_ = false;
  // The divider grows with the range to limit the moves: a max of 3000 gives 10, so 3000 steps
  // make 300 moves.
  if (max <= 100)
    divider_ = 1;
  else if (max <= 5000)
    divider_ = 10;
  else if (max <= 10000)
    divider_ = 50;
  else if (max <= 50000)
    divider_ = 100;
  else if (max <= 100000)
    divider_ = 500;
  else
    divider_ = 1000;
  counter_ = 0;
  moves_ = 0;
}

void TProgress::ProgressStep(int position) {
  // Only every divider_-th call moves the bar, to the position passed in that call. With a divider
  // of 10, nine calls change nothing but the counter, so the last steps may show only through
  // ProgressEnd.
  if (++counter_ < divider_) return;
  position_ = position;
  visible_ = position_ < max_;
  counter_ = 0;
  ++moves_;
}

void TProgress::ProgressReset() {
  // max_, divider_ and moves_ survive, so stepping can go on without a new ProgressStart.
  position_ = 0;
  visible_ = false;
  counter_ = 0;
}

void TProgress::ProgressEnd() {
  position_ = max_;
  visible_ = false;
  counter_ = 0;
}

bool ReportSave(TStatusMessageList& status, const std::string& data, const std::string& ident, const std::string& done,
                const std::vector<std::string>& failures) {
  if (failures.empty()) {
    // An empty done text logs nothing but still counts as success; otherwise each failure gets its
    // own error entry.
    if (!done.empty()) status.AddStatusMessage(data, ident, smDone, done);
    return true;
  }
  for (const std::string& failure : failures) status.AddStatusMessage(data, ident, smError, failure);
  return false;
}

}  // namespace qdek::moduletool
