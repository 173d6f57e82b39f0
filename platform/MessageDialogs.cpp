/*
 * Routes message box requests to one installed service and works out the answer of a box closed
 * without a choice. Callers get the service from MessageDialogService, which falls back to a
 * stderr writer while none is installed; that writer and the headless recorder share
 * ClosedWithoutChoice for their default answer.
 */
#include "platform/MessageDialogs.h"

#include <cstdio>

TModalResult ModalResultOf(TMsgDlgBtn button) {
  switch (button) {
    case mbYes:
      return mrYes;
    case mbNo:
      return mrNo;
    case mbOK:
      return mrOk;
    case mbCancel:
      return mrCancel;
    case mbAbort:
      return mrAbort;
    case mbRetry:
      return mrRetry;
    case mbIgnore:
      return mrIgnore;
    case mbAll:
      return mrAll;
    case mbNoToAll:
      return mrNoToAll;
    case mbYesToAll:
      return mrYesToAll;
    case mbHelp:
      return mrHelp;
    case mbClose:
      return mrClose;
  }
  return mrNone;
}

TModalResult DefaultModalResult(TMsgDlgButtons buttons) {
  // {mbYes, mbNo} gives mrNo here. {mbYes, mbYesToAll} has none of these four, so the scan below
  // takes the lowest enum value and gives mrYes; an empty set gives mrNone.
  for (TMsgDlgBtn b : {mbCancel, mbNo, mbOK, mbAbort})
    if (buttons.Contains(b)) return ModalResultOf(b);
  for (int b = mbYes; b <= mbClose; ++b)
    if (buttons.Contains(static_cast<TMsgDlgBtn>(b))) return ModalResultOf(static_cast<TMsgDlgBtn>(b));
  return mrNone;
}

TModalResult ClosedWithoutChoice(const TMessageDialogRequest& request) {
  return request.ClosedResult != mrNone ? request.ClosedResult : DefaultModalResult(request.Buttons);
}

namespace {

class TStderrMessageService : public IMessageDialogService {
 public:
  TModalResult ShowMessageDialog(const TMessageDialogRequest& request) override {
    // Indexed by TMsgDlgType, so the order must follow that enum: mtWarning is 0, mtCustom is 4
    // and prints "Message".
    static const char* const kinds[] = {"Warning", "Error", "Information", "Confirmation", "Message"};
    std::fprintf(stderr, "%s: %s\n", kinds[request.Type], request.Text.c_str());
    return ClosedWithoutChoice(request);
  }
};

TStderrMessageService fallbackService;
IMessageDialogService* installedService = nullptr;

}  // namespace

IMessageDialogService& MessageDialogService() {
  return installedService ? *installedService : static_cast<IMessageDialogService&>(fallbackService);
}

IMessageDialogService* SetMessageDialogService(IMessageDialogService* service) {
  // Handing back the old pointer lets TScopedMessageService restore it; nested scopes must end in
  // reverse order.
  IMessageDialogService* previous = installedService;
  installedService = service;
  return previous;
}

TModalResult THeadlessMessageService::ShowMessageDialog(const TMessageDialogRequest& request) {
  requests_.push_back(request);
  if (!answers_.empty()) {
    // Answers leave in the order they were queued and are not checked against the buttons of the
    // request.
    TModalResult r = answers_.front();
    answers_.pop_front();
    return r;
  }
  return ClosedWithoutChoice(request);
}
