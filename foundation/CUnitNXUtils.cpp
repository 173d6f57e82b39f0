/*
 * Carries the shared nxUtils object: it passes messages to the listeners, looks after the
 * temporary folder and its files, and fills in the request behind every message box shown from
 * here. A temporary file name starts in GetTempFolder, which makes a folder still pending and
 * marks it as in use, and ends in GetRandomFileName, which creates the file. One lock guards the
 * folder setting, the pending flag and the use mark while they are changed or resolved. The short
 * dialog functions at the end all lead to HookedMessageDlgPosHelp.
 */
#include "foundation/CUnitNXUtils.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "foundation/FileMessages.h"
#include "foundation/LastFailure.h"
#include "platform/Files.h"
#include "platform/ProgramPlaces.h"

int32_t MessageBoxColor = -1;
const char* const nxDateFormat = "dd/mm/yyyy";
const char* const nxTimeFormat = "hh:mm:ss.zzz";
const char* const nxDateTimeFormat = "dd/mm/yyyy hh:mm:ss.zzz";

TnxUtils nxUtils;

namespace {
// The default folder below the program is made when a temporary file is
// first asked for, not before: a run that writes none leaves no folder.
bool defaultTempFolderPending = false;
}  // namespace

TnxUtils::TnxUtils() {
  // The folder "Temp" below the program, made when a temporary file is first
  // asked for; where it cannot be made, the system's own temp folder stands
  // in, so temp names always point somewhere usable.
  tempFolder_ = "Temp";
  // nxUtils is defined above this flag, yet the value set here lasts: the flag's own False is a
  // constant put in place before any constructor runs, so it does not overwrite this later.
  defaultTempFolderPending = true;
}

// The text is kept before the switches are looked at, so the reason for a failure is still
// recorded while the error channel is off or has no listener.
void TnxUtils::ShowError(const std::string& text) const {
  const std::string message = InScopeFile(text);
  KeepFailureText(message);
  if (ErrorEnabled && OnError) OnError(message);
}

void TnxUtils::ShowWarning(const std::string& text) const {
  if (WarningEnabled && OnWarning) OnWarning(InScopeFile(text));
}

void TnxUtils::ShowInfo(const std::string& text) const {
  if (InfoEnabled && OnInfo) OnInfo(text);
}

void TnxUtils::EnableMessages(bool enabled) { InfoEnabled = ErrorEnabled = WarningEnabled = enabled; }

std::string TnxUtils::GetTempFolder() const {
  std::lock_guard<std::mutex> hold(tempFolderUseLock_);
  std::string folder = IsAbsolutePath(tempFolder_) ? tempFolder_ : ProgramPlaces().Data + tempFolder_ + PathDelim;
  // The /tmp/ fallback leaves the flag set, so each later call tries again to make the wanted
  // folder until that succeeds.
  if (defaultTempFolderPending) {
    if (DirectoryExists(folder) || CreateDir(folder))
      defaultTempFolderPending = false;
    else
      folder = "/tmp/";
  }
  tempFolderUse_.Enter(folder);
  return folder;
}

bool TnxUtils::CleanTempFolderWhenAlone(const std::function<void(const std::string& folder)>& clean) const {
  // Must come before the lock is taken: GetTempFolder takes the same mutex, which is not
  // recursive. For the same reason "clean" must not ask this object for a temporary folder or file
  // name, or set the folder, since it runs with the lock held.
  const std::string folder = GetTempFolder();
  std::lock_guard<std::mutex> hold(tempFolderUseLock_);
  return tempFolderUse_.CleanWhenAlone(folder, [&] { clean(folder); });
}

// Trimmed on both sides of removing the delimiter, so "data /" ends up as "data". An empty name or
// the bare root falls back to "Temp". When the folder neither exists nor can be made, the previous
// setting stays in force and the caller is not told.
void TnxUtils::SetTempFolder(const std::string& folder) {
  std::string name = Trim(ExcludeTrailingPathDelimiter(Trim(folder)));
  if (name == "/") name.clear();
  if (name.empty()) name = "Temp";
  std::lock_guard<std::mutex> hold(tempFolderUseLock_);
  if (IsAbsolutePath(name)) {
    if (DirectoryExists(name) || CreateDir(name)) {
      tempFolder_ = IncludeTrailingPathDelimiter(name);
      defaultTempFolderPending = false;
    }
  } else {
    std::string full = ProgramPlaces().Data + name;
    if (DirectoryExists(full) || CreateDir(full)) {
      tempFolder_ = name;
      defaultTempFolderPending = false;
    }
  }
}

void TnxUtils::SetTempFolderWhenUsed(const std::string& folder) {
  std::string name = Trim(ExcludeTrailingPathDelimiter(Trim(folder)));
  if (name == "/") name.clear();
  if (name.empty()) name = "Temp";
  std::lock_guard<std::mutex> hold(tempFolderUseLock_);
  tempFolder_ = IsAbsolutePath(name) ? IncludeTrailingPathDelimiter(name) : name;
  // Set without looking at the disk; GetTempFolder later makes the folder, or answers /tmp/ while
  // it cannot.
  defaultTempFolderPending = true;
}

std::string TnxUtils::GetRandomFileName(const std::string& prefix, const std::string& suffix, int length) const {
  static std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<int> letter(0, 25);
  if (length <= 0) length = 20;
  // Drawing a name and creating the file are one step, so another instance
  // drawing in the same folder can never get the same name.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < length; ++i) name.push_back(static_cast<char>('a' + letter(generator)));
    name += suffix;
    if (FileExists(name)) continue;
    if (CreateFileExclusive(name)) return name;
    // Only a name that is already taken is worth another draw. Any other error, such as a missing
    // folder, would meet every name alike, so the loop ends with the empty text. errno has to be
    // read straight after the failed creation, before another call can change it.
    if (errno != EEXIST) break;
  }
  return std::string();
}

std::string TnxUtils::GetTempFileName(const std::string& extension) const {
  return GetRandomFileName(GetTempFolder(), extension, 20);
}

bool TnxUtils::IsNanDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // An exponent with all 11 bits set marks infinity and NaN alike. For 1.0 the field is 0x3FF, so
  // the answer is False; for infinity it is 0x7FF, so it is True.
  return ((bits >> 52) & 0x7FF) == 0x7FF;
}

bool TnxUtils::IsNanSingle(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return ((bits >> 23) & 0xFF) == 0xFF;
}

std::string TnxUtils::BufferToText(const void* bytes, size_t count, bool printable) {
  static const char digits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const uint8_t*>(bytes);
  std::string out;
  out.reserve(printable ? count : count * 2);
  for (size_t i = 0; i < count; ++i) {
    if (printable) {
      out.push_back(p[i] >= 33 && p[i] <= 126 ? static_cast<char>(p[i]) : ' ');
    } else {
      // High half first: the byte 0x3F gives "3F", so the text is twice as long as the input, as
      // reserved above.
      out.push_back(digits[p[i] >> 4]);
      out.push_back(digits[p[i] & 15]);
    }
  }
  return out;
}

std::string TnxUtils::BytesToText(const std::vector<uint8_t>& bytes, bool printable) {
  return BufferToText(bytes.data(), bytes.size(), printable);
}

std::string TnxUtils::StringToText(const std::string& text, bool printable) {
  return BufferToText(text.data(), text.size(), printable);
}

TModalResult TnxUtils::HookedMessageDlgPosHelp(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                                               int32_t helpContext, int32_t x, int32_t y, const std::string& helpFile,
                                               const std::string& caption, TModalResult closedResult) const {
  TMessageDialogRequest request;
  request.Text = text;
  request.Caption = caption;
  request.Type = type;
  request.Buttons = buttons;
  request.HelpContext = helpContext;
  request.HelpFile = helpFile;
  request.X = x;
  request.Y = y;
  request.Color = MessageBoxColor >= 0 ? MessageBoxColor : -1;
  request.ClosedResult = closedResult;
  return MessageDialogService().ShowMessageDialog(request);
}

// For the four key messages "handled" is overwritten, so a True passed in becomes False for a key
// other than Alt; for other messages it keeps the caller's value.
void TnxUtils::FilterAltKey(const TMsg& msg, bool& handled) {
  switch (msg.message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      handled = msg.wParam == VK_MENU;
      break;
    default:
      break;
  }
}

void TnxUtils::AppMessage(TMsg& msg, bool& handled) const {
  FilterAltKey(msg, handled);
  if (!handled && PreviousMessageHandler) PreviousMessageHandler(msg, handled);
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int32_t helpContext) {
  return nxUtils.HookedMessageDlgPosHelp(text, type, buttons, helpContext, -1, -1, "");
}

TModalResult CaptionedMessageDlg(const std::string& caption, const std::string& text, TMsgDlgType type,
                                 TMsgDlgButtons buttons) {
  return nxUtils.HookedMessageDlgPosHelp(text, type, buttons, 0, -1, -1, "", caption);
}

void ShowMessage(const std::string& text) { MessageDlg(text, mtCustom, {mbOK}, 0); }
