#pragma once
// The message-dialog service. Every message box of the program goes through
// one routine (TnxUtils::HookedMessageDlgPosHelp in the foundation), which
// hands the request to the service installed here: the Qt dialog in the
// program, a recorder in tests and headless tools.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose
};

// A set of buttons, e.g. TMsgDlgButtons{mbYes, mbNo}.
class TMsgDlgButtons {
 public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (auto b : buttons) bits_ |= 1u << b;
  }
  constexpr bool Contains(TMsgDlgBtn b) const { return (bits_ >> b) & 1u; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint32_t Bits() const { return bits_; }
  constexpr bool operator==(const TMsgDlgButtons&) const = default;

 private:
  uint32_t bits_ = 0;
};

// Modal results: what a box returns for the button that closed it.
using TModalResult = int32_t;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
                       mrClose = 8, mrHelp = 9, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14;

TModalResult ModalResultOf(TMsgDlgBtn button);
// The answer of a box closed without a choice: Cancel, No, OK or Abort when
// offered (in that order), else the first button's result.
TModalResult DefaultModalResult(TMsgDlgButtons buttons);

struct TMessageDialogRequest {
  std::string Text;
  std::string Caption;  // the box's title; empty: the title of its type
  TMsgDlgType Type = mtInformation;
  TMsgDlgButtons Buttons{mbOK};
  int32_t HelpContext = 0;
  std::string HelpFile;
  int32_t X = -1;      // left edge; < 0 with Y < 0: centred on the screen
  int32_t Y = -1;      // top edge; < 0: the dialog's default
  int32_t Color = -1;  // background colour (0x00BBGGRR); < 0: the default
  // The answer of the box closed without one of its buttons (its close box,
  // Esc); mrNone: DefaultModalResult(Buttons). A box whose one button is OK
  // tells that closing from OK this way.
  TModalResult ClosedResult = mrNone;
};

// The answer of the box closed without a choice.
TModalResult ClosedWithoutChoice(const TMessageDialogRequest& request);

class IMessageDialogService {
 public:
  virtual ~IMessageDialogService() = default;
  // Shows the box modally and returns the modal result.
  virtual TModalResult ShowMessageDialog(const TMessageDialogRequest& request) = 0;
};

// The installed service; without one, a fallback that writes the text to
// standard error and answers as a box closed without a choice.
IMessageDialogService& MessageDialogService();
// Installs a service (borrowed; nullptr restores the fallback). Returns the
// previously installed one (nullptr for the fallback).
IMessageDialogService* SetMessageDialogService(IMessageDialogService* service);

// Records every request and answers from a queue (then as a box closed
// without a choice).
class THeadlessMessageService : public IMessageDialogService {
 public:
  TModalResult ShowMessageDialog(const TMessageDialogRequest& request) override;
  void QueueAnswer(TModalResult answer) { answers_.push_back(answer); }
  const std::vector<TMessageDialogRequest>& Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }

 private:
  std::vector<TMessageDialogRequest> requests_;
  std::deque<TModalResult> answers_;
};

// Installs a service for the lifetime of the object (tests).
class TScopedMessageService {
 public:
  explicit TScopedMessageService(IMessageDialogService& service) : previous_(SetMessageDialogService(&service)) {}
  ~TScopedMessageService() { SetMessageDialogService(previous_); }
  TScopedMessageService(const TScopedMessageService&) = delete;
  TScopedMessageService& operator=(const TScopedMessageService&) = delete;

 private:
  IMessageDialogService* previous_;
};
