/*
 * MessageDlg hands each box to the dialog function kept in a function-local static, or, when none
 * is installed, writes the text to standard error and returns ClosedAnswer.
 */
#include "platform/MessageDialog.h"

#include <cstdio>

namespace ferrowyn {
namespace {

TMessageDialogService& Service() {
  static TMessageDialogService service;
  return service;
}

} // namespace

TModalResult ClosedAnswer(TMsgDlgButtons buttons) {
  // Offering mbYes alone gives mrCancel.
  if ((buttons & mbNo) != 0) return mrNo;
  if ((buttons & mbCancel) != 0) return mrCancel;
  return (buttons & mbOK) != 0 ? mrOk : mrCancel;
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
  if (Service()) return Service()(text, type, buttons);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  return ClosedAnswer(buttons);
}

void SetMessageDialogService(TMessageDialogService service) { Service() = std::move(service); }

} // namespace ferrowyn
