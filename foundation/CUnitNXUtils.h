#pragma once
// The program-wide service object of the viewer framework (nxUtils): the
// error, warning and information channels, the temporary folder and its file
// names, the fixed formats, the one message-box routine, and small helpers.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/FixedFormats.h"
#include "platform/FolderUse.h"
#include "platform/MessageDialogs.h"

using TnxMessageEvent = std::function<void(const std::string& text)>;

// A window message as the Alt-key filter sees it.
struct TMsg {
  uint32_t message = 0;
  uintptr_t wParam = 0;  // the key code for key messages
  intptr_t lParam = 0;
};
constexpr uint32_t WM_KEYDOWN = 0x100, WM_KEYUP = 0x101, WM_SYSKEYDOWN = 0x104, WM_SYSKEYUP = 0x105;
constexpr uintptr_t VK_MENU = 18;
using TMessageEvent = std::function<void(TMsg& msg, bool& handled)>;

class TnxUtils {
 public:
  TnxUtils();
  TnxUtils(const TnxUtils&) = delete;
  TnxUtils& operator=(const TnxUtils&) = delete;

  // Channel listeners; none by default, and texts sent then are dropped. An
  // error text is also kept by the object whose call sent it (LastFailure.h).
  // Errors and warnings sent during a reader's call on a file name the file
  // (FileMessages.h).
  TnxMessageEvent OnError;
  TnxMessageEvent OnWarning;
  TnxMessageEvent OnInfo;
  bool InfoEnabled = true;
  bool ErrorEnabled = true;
  bool WarningEnabled = true;

  void ShowError(const std::string& text) const;
  void ShowWarning(const std::string& text) const;
  void ShowInfo(const std::string& text) const;
  void EnableMessages(bool enabled);

  // The temporary folder as set: an absolute path with a trailing "/", or a
  // folder name relative to the program's folder without one.
  const std::string& TempFolder() const { return tempFolder_; }
  // Always absolute, with a trailing "/". The process is marked as a user of
  // the folder from then on, so no other copy's start-up cleans it meanwhile.
  std::string GetTempFolder() const;
  // Runs `clean` on the temporary folder only when no other running process
  // uses it (see TFolderUse); True when it ran.
  bool CleanTempFolderWhenAlone(const std::function<void(const std::string& folder)>& clean) const;
  void SetTempFolder(const std::string& folder);
  // The folder SetTempFolder would take, made only when a temporary file is
  // first asked for (the system's temp folder standing in where it cannot be).
  void SetTempFolderWhenUsed(const std::string& folder);
  // prefix + `length` random letters a..z (20 when length <= 0) + suffix. The
  // file is created, empty and exclusively, so the name is the caller's alone;
  // the caller overwrites and in the end deletes it. Empty text when no such
  // file can be created (for instance the folder is missing).
  std::string GetRandomFileName(const std::string& prefix, const std::string& suffix, int length) const;
  // GetRandomFileName(GetTempFolder(), extension, 20).
  std::string GetTempFileName(const std::string& extension) const;

  // The fixed formats readers and writers pass to their conversions.
  const TFormatSettings& FormatSettings() const { return FixedFormatSettings(); }

  static bool IsNanDouble(double value);  // NaN or +-infinity
  static bool IsNanSingle(float value);
  // printable: bytes 33..126 as characters, every other byte a space;
  // otherwise two upper-case hex digits per byte.
  static std::string BufferToText(const void* bytes, size_t count, bool printable);
  static std::string BytesToText(const std::vector<uint8_t>& bytes, bool printable);
  static std::string StringToText(const std::string& text, bool printable);

  // The program's one message-box routine. X, Y < 0: centred on the screen;
  // one of them >= 0: that edge placed, the other the default. The box takes
  // MessageBoxColor when it is 0 or more, and the caption as its title when
  // one is given (else the title of its type). closedResult: the answer of
  // the box closed without one of its buttons (mrNone: as the buttons say).
  TModalResult HookedMessageDlgPosHelp(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                                       int32_t helpContext, int32_t x, int32_t y, const std::string& helpFile,
                                       const std::string& caption = {}, TModalResult closedResult = mrNone) const;

  // Message-loop filter: swallows the Alt key's own key messages; others go to
  // PreviousMessageHandler when the filter leaves them unhandled.
  void AppMessage(TMsg& msg, bool& handled) const;
  static void FilterAltKey(const TMsg& msg, bool& handled);
  TMessageEvent PreviousMessageHandler;

 private:
  std::string tempFolder_;
  mutable std::mutex tempFolderUseLock_;
  mutable TFolderUse tempFolderUse_;
};

// The one instance, alive for the whole run.
extern TnxUtils nxUtils;

// Collects what is reported on nxUtils' error and warning channels while it
// lives (a file being opened or imported, as a rule), one text a line, and
// puts the listeners before it back afterwards.
class TnxMessageCapture {
 public:
  TnxMessageCapture() : error_(nxUtils.OnError), warning_(nxUtils.OnWarning) {
    nxUtils.OnError = [this](const std::string& t) { Add(t); };
    nxUtils.OnWarning = [this](const std::string& t) { Add(t); };
  }
  ~TnxMessageCapture() {
    nxUtils.OnError = error_;
    nxUtils.OnWarning = warning_;
  }
  TnxMessageCapture(const TnxMessageCapture&) = delete;
  TnxMessageCapture& operator=(const TnxMessageCapture&) = delete;
  const std::string& Text() const { return text_; }

 private:
  void Add(const std::string& t) { text_ += (text_.empty() ? "" : "\n") + t; }
  TnxMessageEvent error_, warning_;
  std::string text_;
};

// Background colour of message boxes (0x00BBGGRR); -1 keeps the default.
extern int32_t MessageBoxColor;

extern const char* const nxDateFormat;      // "dd/mm/yyyy"
extern const char* const nxTimeFormat;      // "hh:mm:ss.zzz"
extern const char* const nxDateTimeFormat;  // "dd/mm/yyyy hh:mm:ss.zzz"

// Short forms of the message-box routine, centred on the screen.
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int32_t helpContext = 0);
// A box titled with its own caption (a box of the CAN interface library).
TModalResult CaptionedMessageDlg(const std::string& caption, const std::string& text, TMsgDlgType type,
                                 TMsgDlgButtons buttons);
void ShowMessage(const std::string& text);

// Payload of the viewer's note message.
struct TnxmsgNoteRead {
  const void* Signal = nullptr;  // the reader's signal object the note belongs to
  uint16_t TabIndex = 0;
  double Time = 0;
  std::string Note;
};

// One lap of a recording section (tab).
struct TnxLapInfo {
  int32_t LapNumber = 0;
  uint32_t StartTime = 0;  // ms within the tab
  uint32_t EndTime = 0;    // ms within the tab
  int64_t FirstDataBlock = -1;
  int64_t LastDataBlock = -1;
  std::vector<uint32_t> Sectors;
};
using TnxLaps = std::vector<TnxLapInfo>;
